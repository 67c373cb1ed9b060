// The idle detector's watch record, shared by the detector, the reset after a restore and the
// safe point's inline answer. Not for other modules.
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/mmio.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/exec/idle_skip.h"
#include "runtime/exec/interp_calls.h"

// Cycles between two observations of one loop beyond which it is no busy-wait.
constexpr uint32_t kPsxIdleMaxQuantum = 32768;

struct PsxIdleWatch {
    uint32_t pc;      // resume address under watch; 0 for none
    uint32_t streak;  // consecutive iterations matching the recorded pattern
    uint8_t have_snap;
    uint32_t gpr[32];  // registers 1 to 31 at the last observation
    uint32_t hi, lo;
    uint64_t last_cycle, last_stores, last_mmio;
    uint32_t quantum;        // cycles per iteration of the recorded pattern
    int32_t progress_reg;    // -1 nothing changes, 1..31 counts down, -2 no pattern
    int32_t progress_delta;  // -1 for a register pattern, 0 for -1
    uint64_t last_quiet, last_quiet_stores;
    uint32_t inner_pc[3];  // other safe points the watched loop passes, in the order first met
    uint8_t inner_count;
    uint8_t inner_seen;  // bit i: inner_pc[i] was passed since the last observation
};
extern PsxIdleWatch g_idle_watch;
// The watch of code run by an exception handler that cannot be interrupted, for the handler's
// run it belongs to (the handlers' entry count and nesting depth), and the quiet limit it took
// from the interrupted code's watch (held: not yet given back).
extern PsxIdleWatch g_idle_watch_handler;
extern uint64_t g_idle_handler_epoch;
extern int32_t g_idle_handler_depth;
extern uint64_t g_idle_handler_quiet_until;
extern uint8_t g_idle_handler_quiet_held;

// ---- The detector's short answers, shared with the safe point's inline check ----

inline void psx_idle_record_observation(PsxIdleWatch& w, uint64_t now) {
    w.last_cycle = now;
    w.last_stores = g_guest_store_count;
    w.last_mmio = g_mmio_access_count;
    w.last_quiet = g_mmio_quiet_count;
    w.last_quiet_stores = g_mmio_quiet_stores;
    g_mmio_quiet_until = UINT64_MAX;
    w.inner_seen = 0;
}

inline void psx_idle_clear_pattern(PsxIdleWatch& w) {
    w.inner_count = 0;
    w.streak = 0;
    w.quantum = 0;
    w.progress_reg = -2;
    w.progress_delta = 0;
}

// Whether every store and register access since the last observation was one its device
// noted quiet: such a loop only polls registers that keep their value until a known cycle.
inline bool psx_idle_only_quiet_accesses(const PsxIdleWatch& w) {
    return g_guest_store_count - w.last_stores == g_mmio_quiet_stores - w.last_quiet_stores &&
           g_mmio_access_count - w.last_mmio == g_mmio_quiet_count - w.last_quiet;
}

// Notes `pc` as passed inside the watched loop's iteration; false, with nothing changed, when
// it cannot be one of the loop's safe points: a fourth, or one passed twice since the last
// observation.
__attribute__((always_inline)) inline bool psx_idle_pass_inner(PsxIdleWatch& w, uint32_t pc) {
    int i = 0;
    while (i < w.inner_count && w.inner_pc[i] != pc) ++i;
    if (i == w.inner_count) {
        if (i == 3) return false;
        w.inner_pc[i] = pc;
        ++w.inner_count;
    }
    const uint8_t bit = (uint8_t)(1u << i);
    if (w.inner_seen & bit) return false;
    w.inner_seen |= bit;
    return true;
}

// Watches `pc` afresh from `now`: the common answer at a loop that stores or touches a device.
__attribute__((always_inline)) inline void psx_idle_restart_watch(PsxIdleWatch& w, uint32_t pc, uint64_t now) {
    w.pc = pc;
    psx_idle_clear_pattern(w);
    w.have_snap = 0;
    psx_idle_record_observation(w, now);
}

// Whether `pc` is another safe point inside the watched loop's iteration, noted as passed: the
// loop is judged where it was first seen, from one visit there to the next.
__attribute__((always_inline)) inline bool psx_idle_note_inner(PsxIdleWatch& w, uint32_t pc, uint64_t now) {
    return pc != w.pc && w.pc != 0 && now - w.last_cycle <= kPsxIdleMaxQuantum && psx_idle_pass_inner(w, pc);
}

// One observation of `w` at `pc` past the gates, where it is short: an inner safe point, or a
// restart (another pc, or accesses that were not all quiet). False: the watched loop's
// iteration, with nothing changed, for the register pattern.
__attribute__((always_inline)) inline bool psx_idle_note_short(PsxIdleWatch& w, uint32_t pc, uint64_t now) {
    if (pc == w.pc && psx_idle_only_quiet_accesses(w)) return false;
    if (!psx_idle_note_inner(w, pc, now)) psx_idle_restart_watch(w, pc, now);
    return true;
}

// Whether the watch outside handlers may be answered without the full detector at `pc`: none
// of its own gates is shut and no handler's watch holds the quiet limit. The caller has passed
// the detector's switch and is outside any handler.
__attribute__((always_inline)) inline bool psx_idle_note_open(uint32_t pc) {
    return (g_ls_replay_active | g_idle_note_suppress | g_psx_call_bail | g_precise_mode | g_ls_mode) == 0 &&
           g_idle_handler_quiet_held == 0 && pc != 0;
}

// psx_idle_note_check for the safe point to answer inline, where it is short: with
// `kRestart`, every short answer (psx_idle_note_short), else only an inner safe point. Same
// caller as psx_idle_note_open. True: noted as the full answer notes it; false: nothing
// changed, the full answer decides.
extern "C++" template <bool kRestart>
__attribute__((always_inline)) inline bool psx_idle_note_quick(uint32_t pc, uint64_t now) {
    if (!psx_idle_note_open(pc)) return false;
    if (kRestart) return psx_idle_note_short(g_idle_watch, pc, now);
    return psx_idle_note_inner(g_idle_watch, pc, now);
}

// The quiet limit is one accumulator, restarted by each observation: the interrupted code's
// watch must find in it every quiet access since its own last observation, so what the
// handler's watch restarts is kept aside for it.
__attribute__((always_inline)) inline void psx_idle_handler_hold_quiet() {
    if (g_mmio_quiet_until < g_idle_handler_quiet_until) g_idle_handler_quiet_until = g_mmio_quiet_until;
    g_idle_handler_quiet_held = 1;
}

// psx_idle_note_handler_check for the safe point to answer itself, where it is short (as
// psx_idle_note_quick<true>) and the watch is of the handler's run in progress, `epoch` and
// `depth` (the handlers' entry count and nesting depth). Same contract.
__attribute__((always_inline)) inline bool psx_idle_note_handler_quick(uint32_t pc, uint64_t now, uint64_t epoch,
                                                                       int32_t depth) {
    PsxIdleWatch& w = g_idle_watch_handler;
    if ((g_ls_replay_active | g_idle_note_suppress | g_psx_call_bail | g_precise_mode | g_ls_mode) != 0 || pc == 0 ||
        g_idle_handler_epoch != epoch || g_idle_handler_depth != depth ||
        (pc == w.pc && psx_idle_only_quiet_accesses(w)))
        return false;
    psx_idle_handler_hold_quiet();
    return psx_idle_note_short(w, pc, now);
}
