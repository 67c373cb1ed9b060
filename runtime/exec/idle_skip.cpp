// Idle skipping: the busy-wait detector run at quiet safe points, the skip it makes, and the
// detector's counters, switch and watch record, which the safe point tests inline.
#include <cstdlib>
#include <cstring>

#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/device_ports.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/mmio.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/exec/env_switch.h"
#include "runtime/exec/idle_skip.h"
#include "runtime/exec/idle_skip_state.h"
#include "runtime/exec/interp_calls.h"
#include "runtime/exec/neighbours.h"
#include "runtime/exec/safe_point.h"
#include "runtime/links/savestate_links.h"

extern "C" {
int32_t g_idle_skip_enabled = -1;
int32_t g_idle_note_suppress = 0;
uint64_t g_idle_skip_count = 0;
uint64_t g_idle_skip_cycles = 0;
uint32_t g_idle_skip_last_pc = 0;
uint32_t g_idle_skip_last_quantum = 0;
}

PsxIdleWatch g_idle_watch = {0, 0, 0, {}, 0, 0, 0, 0, 0, 0, -2, 0};
PsxIdleWatch g_idle_watch_handler = {0, 0, 0, {}, 0, 0, 0, 0, 0, 0, -2, 0};
uint64_t g_idle_handler_epoch = UINT64_MAX;
int32_t g_idle_handler_depth = 0;
uint64_t g_idle_handler_quiet_until = UINT64_MAX;
uint8_t g_idle_handler_quiet_held = 0;

namespace {

constexpr uint32_t kMaxQuantum = kPsxIdleMaxQuantum;
constexpr uint32_t kMaxSkip = 1200000;
constexpr uint32_t kMaxStreak = 1000000;

// ---- Idle detector ----

void take_snapshot(PsxIdleWatch& w, const CPUState* ctx) {
    for (int r = 1; r < 32; ++r) w.gpr[r] = ctx->gpr[r];
    w.hi = ctx->hi;
    w.lo = ctx->lo;
    w.have_snap = 1;
}

void forget_loop(PsxIdleWatch& w) {
    w.pc = 0;
    w.streak = 0;
    w.have_snap = 0;
}

// -1: nothing changed; k: only register k dropped by one; -2: anything else. Leaves the
// snapshot holding the registers as they are now (the detector's next baseline), writing only
// what changed: a polling loop changes one register or none.
int32_t classify_and_snapshot(PsxIdleWatch& w, const CPUState* ctx) {
    if (ctx->hi == w.hi && ctx->lo == w.lo) {
        int r = 1;
        while (r < 32 && ctx->gpr[r] == w.gpr[r]) ++r;
        if (r == 32) return -1;
        if (ctx->gpr[r] == w.gpr[r] - 1u &&
            std::memcmp(&ctx->gpr[r + 1], &w.gpr[r + 1], sizeof(uint32_t) * (31 - r)) == 0) {
            w.gpr[r] = ctx->gpr[r];
            return r;
        }
    }
    take_snapshot(w, ctx);
    return -2;
}

// The detector's own gate: the switch (read once), netplay and the self-check.
inline bool detector_on() {
    if (g_idle_skip_enabled <= 0) return g_idle_skip_enabled < 0 && psx_idle_skip_is_enabled();
    return !psx_netplay_active() && !g_psx_selfcheck_active;
}

inline uint32_t umin(uint32_t a, uint32_t b) { return a < b ? a : b; }

// The rest of an observation at the watched pc after quiet accesses only: the register pattern
// and, once it repeats, the skip. Out of line: the common answers above stay short.
[[gnu::noinline]] void observe_iteration(PsxIdleWatch& w, CPUState* ctx, uint32_t pc, uint64_t now);

// One observation of `w` at the safe point `pc`, past the gates.
inline void note_at(PsxIdleWatch& w, CPUState* ctx, uint32_t pc) {
    const uint64_t now = psx_get_cycle_count();
    if (!psx_idle_note_short(w, pc, now)) observe_iteration(w, ctx, pc, now);
}

uint32_t skip_horizon() {
    const uint32_t mask = i_mask;
    // A held vertical blank is taken where its hold ends: a transfer's events end the skip by the
    // polls' quiet limit, and its stall by this distance.
    uint32_t h = interrupts_cycles_to_vblank_release();
    h = umin(h, g_psx_device_ops.timers_cycles_to_irq(mask));
    h = umin(h, g_psx_device_ops.cdrom_cycles_to_irq(mask));
    h = umin(h, g_psx_device_ops.dma_cycles_to_deliverable_irq(mask));
    h = umin(h, g_psx_device_ops.sio_cycles_to_irq(mask));
    if (mask & (1u << 9)) h = umin(h, psx_spu_sample_event_cycles_to_next());
    return h ? h : 1;
}

}  // namespace

extern "C" {

int psx_idle_skip_is_enabled(void) {
    if (g_idle_skip_enabled < 0) g_idle_skip_enabled = env_switch_is_one("PSX_IDLE_SKIP") ? 1 : 0;
    if (!g_idle_skip_enabled) return 0;
    return psx_netplay_active() || g_psx_selfcheck_active ? 0 : 1;
}

uint32_t psx_idle_cycles_to_next_observable_event(void) { return skip_horizon(); }

void psx_idle_note_check(CPUState* ctx, uint32_t pc) {
    // The switch answers for netplay and the self-check too.
    if (g_ls_replay_active || g_idle_note_suppress || !detector_on()) return;
    PsxIdleWatch& w = g_idle_watch;
    if (pc == 0 || g_psx_safe_point.in_exception || g_psx_call_bail || g_precise_mode || g_ls_mode) {
        forget_loop(w);
        return;
    }
    if (__builtin_expect(g_idle_handler_quiet_held != 0, 0)) {
        // What the handler's own watch took from the quiet limit goes back to this one.
        if (g_idle_handler_quiet_until < g_mmio_quiet_until) g_mmio_quiet_until = g_idle_handler_quiet_until;
        g_idle_handler_quiet_until = UINT64_MAX;
        g_idle_handler_quiet_held = 0;
    }
    note_at(w, ctx, pc);
}

void psx_idle_note_handler_check(CPUState* ctx, uint32_t pc) {
    if (g_ls_replay_active || g_idle_note_suppress || !detector_on()) return;
    PsxIdleWatch& w = g_idle_watch_handler;
    if (pc == 0 || g_psx_call_bail || g_precise_mode || g_ls_mode) {
        forget_loop(w);
        return;
    }
    // One handler's run is watched on its own: a loop is never judged across an entry or a
    // return, nor a nested handler's.
    const int32_t depth = g_psx_safe_point.nest_depth;
    if (g_idle_handler_epoch != g_exc_setjmp_epoch || g_idle_handler_depth != depth) {
        forget_loop(w);
        g_idle_handler_epoch = g_exc_setjmp_epoch;
        g_idle_handler_depth = depth;
    }
    psx_idle_handler_hold_quiet();
    note_at(w, ctx, pc);
}

}  // extern "C"

namespace {

void observe_iteration(PsxIdleWatch& w, CPUState* ctx, uint32_t pc, uint64_t now) {
    // A quiet poll's answer holds only until its device's next event: every skipped iteration
    // must read before that cycle, as the one just observed did.
    const uint64_t quiet_until = g_mmio_quiet_until;
    const bool inner_seen = w.inner_seen != 0;
    if (!w.have_snap) {
        take_snapshot(w, ctx);
        psx_idle_clear_pattern(w);
        psx_idle_record_observation(w, now);
        return;
    }
    const int32_t pattern = classify_and_snapshot(w, ctx);
    const uint32_t elapsed = (uint32_t)(now - w.last_cycle);
    if (pattern == -2 || elapsed < 1 || elapsed > kMaxQuantum) {
        psx_idle_clear_pattern(w);
        psx_idle_record_observation(w, now);
        return;
    }
    const int32_t delta = pattern > 0 ? -1 : 0;
    bool ready = false;
    if (elapsed == w.quantum && pattern == w.progress_reg &&
        delta == w.progress_delta) {
        const uint32_t s = w.streak;
        if (s < kMaxStreak) w.streak = s + 1;
        ready = s >= 3;
    } else {
        w.quantum = elapsed;
        w.progress_reg = pattern;
        w.progress_delta = delta;
        w.streak = 1;
    }
    psx_idle_record_observation(w, now);
    if (!ready) return;

    const uint32_t quantum = w.quantum;
    // Device distances count from the cycle the devices were last serviced at; bring them
    // to now first, as any register access would.
    psx_devices_mmio_sync();
    const uint32_t h = skip_horizon();
    if (h <= quantum) return;  // the event falls within the next iteration
    // An event is taken at the first safe point after it. With only the loop's own safe point,
    // that ends the iteration it falls in, so that iteration may be skipped too; with another
    // safe point or a poll inside, the skip stops short of the event.
    uint64_t n =
        (inner_seen || quiet_until != UINT64_MAX) ? ((uint64_t)h - 1) / quantum : ((uint64_t)h + quantum - 1) / quantum;
    if (quiet_until != UINT64_MAX) {
        const uint64_t at = psx_get_cycle_count();
        const uint64_t quiet_n = quiet_until > at ? (quiet_until - at - 1) / quantum : 0;
        if (quiet_n < n) n = quiet_n;
    }
    if (n == 0) return;
    if (pattern > 0) {
        const uint32_t left = ctx->gpr[pattern];
        const uint64_t room = left > 1 ? left - 1u : 0u;
        if (room < n) n = room;
        if (n == 0) return;
    }
    const uint64_t skip = (uint64_t)quantum * n;
    if (skip > kMaxSkip) return;
    if (pattern > 0) ctx->gpr[pattern] -= (uint32_t)n;
    ++g_idle_skip_count;
    g_idle_skip_cycles += skip;
    g_idle_skip_last_pc = pc;
    g_idle_skip_last_quantum = quantum;
    psx_advance_cycles((uint32_t)skip);
    w.streak = 0;
    take_snapshot(w, ctx);
    psx_idle_record_observation(w, psx_get_cycle_count());
}

}  // namespace

extern "C" {

void psx_idle_skip_reset_after_restore(uint64_t now) {
    g_idle_watch.pc = 0;
    g_idle_watch.streak = 0;
    g_idle_watch.have_snap = 0;
    g_idle_watch.progress_reg = -2;
    g_idle_watch.last_cycle = now;
    g_idle_watch_handler.pc = 0;
    g_idle_handler_epoch = UINT64_MAX;
}

}  // extern "C"
