/*
 * Answers some BIOS entry points in place of the guest's own BIOS code: the event calls on vector
 * 0xB0 and, once per configuration, the entry to the shell. Configuration reads the BIOS image
 * record, sets the two switches and installs the dispatch hook, so that record must be filled in
 * first. The hook returns 1 for a call it carried out and 0 for one it left alone. Event state
 * lives only in guest RAM, so calls handled here and calls run by the BIOS itself work on the same
 * table. Vector calls and the shell skip are also noted in a diagnostic ring.
 */
#include "runtime/exec/bios_hle.h"

#include "runtime/bus/bios_image.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/safe_point.h"

extern "C" {
PsxBiosHleHook g_psx_bios_hle_hook;
}

namespace {

constexpr uint32_t kEvTable = 0xA0000120u, kEvSize = 0xA0000124u;
// Words used in an entry: +0 class, +4 status, +8 spec, +12 mode, +16 handler.
constexpr uint32_t kEvBytes = 28;
constexpr uint32_t kFree = 0, kDisabled = 0x1000, kEnabled = 0x2000, kDelivered = 0x4000;
constexpr uint32_t kModeCall = 0x1000, kModeMark = 0x2000;

uint32_t s_call_hle_on;
uint32_t s_boot_skip_on;
uint8_t s_shell_skipped;
PsxHleCallRecord s_ring[PSX_HLE_RING_SIZE];
// Counts records made, not calls, since repeats are merged; the newest record sits at (s_ring_seq
// - 1) % PSX_HLE_RING_SIZE.
uint64_t s_ring_seq;

// Follows the pointer at 0x108 to its first word; 0 when that pointer is null or lies beyond RAM.
uint32_t current_tcb(CPUState* ctx) {
    const uint32_t pcb = ctx->read_word(0xA0000108u);
    if (pcb == 0 || (pcb & 0x1FFFFFFFu) >= g_psx_ram_size) return 0;
    return ctx->read_word(0xA0000000u | (pcb & 0x1FFFFFFFu));
}

void hle_record(uint32_t vector, uint32_t function, CPUState* ctx, uint32_t result, uint8_t outcome) {
    const uint32_t tcb = current_tcb(ctx);
    const uint8_t in_exc = static_cast<uint8_t>(psx_get_in_exception() != 0);
    const uint64_t now = psx_get_cycle_count();
    const uint32_t* g = ctx->gpr;
    // Looks back over at most 8 records, so a polling loop that alternates a few calls raises
    // their repeat counts instead of flushing the ring.
    const uint64_t look = s_ring_seq < 8 ? s_ring_seq : 8;
    for (uint64_t i = 1; i <= look; ++i) {
        PsxHleCallRecord& r = s_ring[(s_ring_seq - i) % PSX_HLE_RING_SIZE];
        if (r.vector == vector && r.function == function && r.outcome == outcome && r.a0 == g[4] && r.a1 == g[5] &&
            r.a2 == g[6] && r.a3 == g[7] && r.ra == g[31] && r.result == result && r.tcb == tcb &&
            r.in_exception == in_exc) {
            r.repeat += 1;
            r.cycle_last = now;
            return;
        }
    }
    s_ring[s_ring_seq % PSX_HLE_RING_SIZE] = PsxHleCallRecord{
        s_ring_seq, now, now, vector, function, g[4], g[5], g[6], g[7], g[31], result, 1, tcb, outcome, in_exc};
    s_ring_seq += 1;
}

void hle_set_event_status(CPUState* ctx, uint32_t address, uint32_t status) { ctx->write_word(address + 4, status); }

// Runs a guest event handler for DeliverEvent; it returns to the image's anchor.
void call_handler(CPUState* ctx, uint32_t handler) {
    // The handler returns through ra, so ra must hold the same anchor the dispatch waits for. Only
    // ra and the phase are put back; other registers stay as the handler left them.
    const uint32_t anchor = psx_bios_image.deliver_event_ret;
    const uint32_t saved_ra = ctx->gpr[31];
    const int32_t saved_phase = g_exec_phase;
    ctx->gpr[31] = anchor;
    g_exec_phase = 3;
    psx_dispatch_call(ctx, handler, anchor);
    g_exec_phase = saved_phase;
    ctx->gpr[31] = saved_ra;
}

// Carries out B0 function f on the table at b with n entries; answers v0 and the cycle charge.
uint32_t run_event_call(CPUState* ctx, uint32_t f, uint32_t b, uint32_t n, uint32_t* cycles) {
    // Copied before any handler runs, because a handler may overwrite the argument registers while
    // the loop still compares against them.
    const uint32_t a0 = ctx->gpr[4], a1 = ctx->gpr[5], a2 = ctx->gpr[6], a3 = ctx->gpr[7];
    // The low half of a handle is the entry index: 0xF1000002 gives b + 56.
    const uint32_t h = b + (a0 & 0xFFFFu) * kEvBytes;
    switch (f) {
    case 7:  // DeliverEvent
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t e = b + i * kEvBytes;
            // Every enabled match is served, not just the first. A marked entry is no longer
            // kEnabled, so further deliveries pass it by until it is enabled again.
            if (ctx->read_word(e + 4) != kEnabled || ctx->read_word(e) != a0 || ctx->read_word(e + 8) != a1) continue;
            const uint32_t mode = ctx->read_word(e + 12);
            const uint32_t handler = ctx->read_word(e + 16);
            if (mode == kModeCall && handler != 0)
                call_handler(ctx, handler);
            else if (mode == kModeMark)
                hle_set_event_status(ctx, e, kDelivered);
        }
        *cycles = 36 + 12 * n;
        return 0;
    case 8:  // OpenEvent
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t e = b + i * kEvBytes;
            if (ctx->read_word(e + 4) != kFree) continue;
            ctx->write_word(e, a0);
            ctx->write_word(e + 8, a1);
            ctx->write_word(e + 12, a2);
            ctx->write_word(e + 16, a3);
            // A new event starts disabled and receives nothing until EnableEvent.
            hle_set_event_status(ctx, e, kDisabled);
            *cycles = 40 + 6 * (i + 1);
            return 0xF1000000u | i;
        }
        *cycles = 40 + 6 * n;
        return 0xFFFFFFFFu;
    case 9:  // CloseEvent
        hle_set_event_status(ctx, h, kFree);
        *cycles = 36;
        return 1;
    case 11:  // TestEvent
        *cycles = 40;
        if (ctx->read_word(h + 4) != kDelivered) return 0;
        // A successful test consumes the delivery and re-arms the event.
        hle_set_event_status(ctx, h, kEnabled);
        return 1;
    case 12:  // EnableEvent
        // A free entry must stay free, or OpenEvent could no longer hand it out; the answer is 1
        // either way.
        if (ctx->read_word(h + 4) != kFree) hle_set_event_status(ctx, h, kEnabled);
        *cycles = 40;
        return 1;
    default:  // 13 DisableEvent
        if (ctx->read_word(h + 4) != kFree) hle_set_event_status(ctx, h, kDisabled);
        *cycles = 40;
        return 1;
    }
}

}  // namespace

extern "C" {

void psx_bios_hle_plan(PsxBiosHlePlan* out, const PsxBiosHleRequest* in) {
    *out = PsxBiosHlePlan{};
    if (in->event_tier) {
        if (in->has_anchor)
            out->event_tier_on = 1;
        else
            out->event_tier_unavailable = 1;
    }
    // The event tier implies the boot skip unless the intro is kept; an explicit boot_skip wins
    // over keep_intro.
    const bool wanted = (in->event_tier && !in->keep_intro) || in->boot_skip;
    if (!wanted || !in->game_entry_known) return;
    if (in->has_shell)
        out->boot_skip_on = 1;
    else
        out->boot_skip_unavailable = 1;
}

void psx_bios_hle_configure(int event_tier, int boot_skip) {
    s_call_hle_on = event_tier && psx_bios_image.deliver_event_ret != 0;
    s_boot_skip_on = boot_skip && psx_bios_image.shell_entry_phys != 0;
    s_shell_skipped = 0;
    // With both switches off no hook is installed, so nothing is recorded either.
    g_psx_bios_hle_hook = (s_call_hle_on || s_boot_skip_on) ? bios_hle_dispatch : nullptr;
}

int bios_hle_dispatch(CPUState* ctx, uint32_t physical) {
    if (physical == 0xA0u || physical == 0xC0u) {
        hle_record(physical, ctx->gpr[9], ctx, 0, 0);
        return 0;
    }
    if (physical == 0xB0u) {
        const uint32_t f = ctx->gpr[9];
        const uint32_t b = ctx->read_word(kEvTable);
        const uint32_t s = ctx->read_word(kEvSize);
        // The size limits give 1 to 4096 entries (114715 / 28 rounds down to 4096), which bounds
        // the table loops. With 10 excluded, only 13 reaches the default case of run_event_call.
        if (!s_call_hle_on || b == 0 || s < 28 || s > 114715 || f < 7 || f > 13 || f == 10) {
            hle_record(0xB0u, f, ctx, 0, 0);
            return 0;
        }
        uint32_t cycles = 0;
        const uint32_t v0 = run_event_call(ctx, f, b, s / kEvBytes, &cycles);
        // Set after the call has run, so a handler's own v0 does not replace the result.
        ctx->gpr[2] = v0;
        psx_cpu_charge(cycles);
        hle_record(0xB0u, f, ctx, v0, 1);
        return 1;
    }
    const uint32_t shell = psx_bios_image.shell_entry_phys;
    if (shell != 0 && physical == shell) {
        // Skips one arrival only; a later one gets 0 even if the game has not started.
        if (s_boot_skip_on && !s_shell_skipped && !fntrace_is_game_started()) {
            s_shell_skipped = 1;
            ctx->gpr[2] = 0;
            hle_record(shell, 0, ctx, 0, 2);
            return 1;
        }
    }
    return 0;
}

uint32_t psx_bios_hle_enabled(void) { return s_call_hle_on; }
uint32_t psx_bios_hle_boot_skip_enabled(void) { return s_boot_skip_on; }
// Lasts until the game starts, not merely until the shell is skipped.
uint32_t psx_bios_hle_boot_turbo_active(void) { return s_boot_skip_on && !fntrace_is_game_started(); }
const char* psx_bios_hle_backend_name(void) { return s_call_hle_on ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)"; }

uint64_t psx_hle_ring_seq(void) { return s_ring_seq; }
const PsxHleCallRecord* psx_hle_ring_entry(uint64_t n) {
    // The first test keeps the subtraction from wrapping; the second refuses records already
    // overwritten.
    if (n >= s_ring_seq || s_ring_seq - n > PSX_HLE_RING_SIZE) return nullptr;
    return &s_ring[n % PSX_HLE_RING_SIZE];
}

void psx_bios_hle_reset_ring_for_tests(void) { s_ring_seq = 0; }

}  // extern "C"
