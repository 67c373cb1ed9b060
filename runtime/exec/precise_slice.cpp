// Precise interrupt slices.
#include "runtime/exec/precise_slice.h"

#include <cstdlib>

#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/text_guard.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dispatch_tables.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/exec/env_switch.h"
#include "runtime/exec/env_table.h"
#include "runtime/exec/interp_calls.h"
#include "runtime/exec/interpreter.h"
#include "runtime/exec/safe_point.h"

extern "C" {
// Slices entered, and interrupts taken inside them; a slice takes at most one, so the second never
// exceeds the first.
uint64_t g_slice_fired, g_slice_irq_taken;
uint32_t g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn;
uint32_t g_slice_last_committed, g_slice_last_istat, g_slice_last_imask, g_slice_last_sr;
uint32_t g_slice_entry_deliverable;
uint32_t g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter, g_slice_exit_dispatchable, g_slice_exit_dirty,
    g_slice_exit_in_text, g_slice_exit_want;
}

namespace {

// Minus one means not read yet. The margin is 64 bits wide so that every 32-bit value remains
// distinct from that mark.
int s_slice_always = -1;
int64_t s_slice_margin = -1;

bool slice_always() {
    if (s_slice_always < 0) s_slice_always = env_switch_is_one("PSX_PRECISE_ALWAYS") ? 1 : 0;
    return s_slice_always == 1;
}

// An interrupt the CPU would take at the next instruction boundary.
bool deliverable(const CPUState* ctx) {
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    // Software interrupts: bits 8 and 9 must be set in both Cause and SR. They need no device
    // line.
    const uint32_t soft = ctx->cop0[PSX_COP0_CAUSE] & sr & 0x300u;
    if ((i_stat & i_mask) == 0 && soft == 0) return false;
    if (psx_get_in_exception() || !(sr & PSX_SR_IEC)) return false;
    // A device interrupt also needs its mask bit in SR (0x400); a software one has already passed
    // its own mask.
    return (sr & 0x400u) != 0 || soft != 0;
}

// Cycles until the next device interrupt, counted from now: the devices measure from the
// cycle they were last brought to, and charges not yet added to the clock have passed too.
uint32_t event_distance() {
    const uint32_t d = cycles_to_next_event();
    // The all-ones value means no event is due and must not be reduced by the elapsed cycles.
    if (d == 0xFFFFFFFFu) return d;
    const uint64_t now = psx_get_cycle_count(), synced = psx_devices_synced_cycle();
    const uint64_t gone = now > synced ? now - synced : 0;
    // With an event 500 cycles after a sync at 1000, a clock of 1200 leaves 300; a clock of 1600
    // gives 0 rather than wrapping.
    return gone >= d ? 0 : d - static_cast<uint32_t>(gone);
}

// Inside unchanged text only a function entry qualifies, so a slice that stands in the middle of a
// compiled function keeps interpreting.
bool dispatchable(uint32_t pc) {
    return !psx_game_address_in_text(pc) || dirty_ram_is_dirty(pc) || psx_game_is_function_entry(pc);
}

// Takes the deliverable interrupt with `pc` as the next instruction; returns where the flow
// continues (the handler's return, or pc again when it came back with none).
uint32_t take_interrupt(CPUState* ctx, uint32_t pc) {
    g_slice_last_committed = pc;
    // Recorded before the pump, because the handler can change these registers.
    g_slice_last_istat = i_stat;
    g_slice_last_imask = i_mask;
    g_slice_last_sr = ctx->cop0[PSX_COP0_SR];
    ctx->pc = pc;
    dirty_ram_pump(ctx, pc, DIRTY_PUMP_PRECISE);
    g_slice_irq_taken += 1;
    // A zero pc means the handler left no address, so the flow resumes at the interrupted
    // instruction.
    if (ctx->pc == 0) {
        g_async_rfe_fire_count += 1;
        return pc;
    }
    return ctx->pc;
}

}  // namespace

extern "C" {

void psx_precise_slice_init_from_env(void) { g_psx_precise_slice = env_switch_is_one("PSX_PRECISE_SLICE") ? 1 : 0; }

uint32_t psx_precise_slice_margin(void) {
    if (s_slice_margin < 0) {
        const char* v = env_get("PSX_PRECISE_MARGIN");
        long long m = (v && v[0]) ? std::strtoll(v, nullptr, 10) : 0;
        if (m < 0) m = 0;
        // The clamp makes the later cast lossless; text that is not a number parses as 0.
        if (m > 0xFFFFFFFFll) m = 0xFFFFFFFFll;
        s_slice_margin = m;
    }
    return static_cast<uint32_t>(s_slice_margin);
}

int psx_slice_block_impl(CPUState* ctx, uint32_t block, uint32_t count, int force) {
    // The g_precise_mode test stops a slice from starting inside another; returning 0 here leaves
    // the context unchanged.
    if (!g_psx_precise_slice || g_precise_mode || psx_get_in_exception()) return 0;
    const bool deliv = deliverable(ctx);
    if (!slice_always() && !deliv && !force) {
        // Summed in 64 bits so a large margin cannot wrap. With count 12 and margin 0, an event 13
        // cycles away lets the block run natively, while one 12 away starts the slice.
        uint64_t horizon = uint64_t{count} + psx_precise_slice_margin();
        if (horizon > 0xFFFFFFFFu) horizon = 0xFFFFFFFFu;
        if (event_distance() > horizon) return 0;
    }

    g_slice_fired += 1;
    g_slice_entry_deliverable = deliv ? 1 : 0;
    ctx->pc = block;
    // Saved so that the caller's state comes back at the end, whichever way the loop is left.
    const int32_t saved_mode = g_precise_mode, saved_active = g_dirty_interp_active, saved_phase = g_exec_phase;
    g_precise_mode = 1;
    g_dirty_interp_active = 1;
    g_exec_phase = 1;
    g_slice_last_block = block;
    g_slice_last_first_pc = block;
    g_slice_last_first_insn = fetch_word(block);
    g_slice_exit_pc = block;
    g_slice_exit_reason = PSX_SLICE_EXIT_NONE;
    g_slice_exit_iter = 0;
    g_slice_exit_dispatchable = 0;
    g_slice_exit_dirty = dirty_ram_is_dirty(block) ? 1 : 0;
    g_slice_exit_in_text = psx_game_address_in_text(block) ? 1 : 0;
    g_slice_exit_want = 0;

    uint32_t pc = block;
    // Stands if the loop runs out; each break sets its own reason.
    uint32_t reason = PSX_SLICE_EXIT_CAP;
    bool taken = false;
    uint32_t iter = 0;
    for (; iter < PSX_SLICE_ITERATION_CAP; ++iter) {
        // Catches an interrupt already deliverable at block entry, before any instruction has run;
        // later ones are caught after the instruction that exposes them.
        if (!taken && deliverable(ctx)) {
            pc = take_interrupt(ctx, pc);
            taken = true;
            if (g_psx_call_bail) {
                reason = PSX_SLICE_EXIT_BAIL;
                break;
            }
            if (dispatchable(pc)) {
                reason = PSX_SLICE_EXIT_DISPATCHABLE;
                break;
            }
            // The handler returned into the middle of a compiled function, so interpretation goes
            // on from there.
            continue;
        }
        g_unsupported_seen = 0;
        ctx->pc = pc;
        uint32_t next = pc + 4;
        const int set_pc = exec_one_fetched(ctx, pc, fetch_word(pc), &next);
        g_dirty_ram_insns_run += 1;
        if (set_pc) next = ctx->pc;
        // Tested before the interrupt check, so no interrupt is taken after an unsupported
        // instruction.
        if (g_unsupported_seen) {
            pc = next;
            reason = PSX_SLICE_EXIT_UNSUPPORTED;
            break;
        }
        bool moved = set_pc != 0;
        if (!taken && deliverable(ctx)) {
            // The instruction has finished, so next is the first one not run and becomes the
            // resume address.
            next = take_interrupt(ctx, next);
            taken = true;
            // Makes the handler's return address a candidate for hand-over even if it merely
            // follows in sequence.
            moved = true;
        }
        pc = next;
        if (g_psx_call_bail) {
            reason = PSX_SLICE_EXIT_BAIL;
            break;
        }
        // Falling through to the next address does not end the slice, even at a function entry; a
        // jump or an interrupt must have come first.
        if (moved && dispatchable(pc)) {
            reason = PSX_SLICE_EXIT_DISPATCHABLE;
            break;
        }
    }

    dirty_ram_ld_delay_flush(ctx);  // compiled code has no pending slot
    ctx->pc = pc;
    g_slice_exit_pc = pc;
    g_slice_exit_reason = reason;
    g_slice_exit_iter = iter;
    g_slice_exit_dirty = dirty_ram_is_dirty(pc) ? 1 : 0;
    g_slice_exit_in_text = psx_game_address_in_text(pc) ? 1 : 0;
    g_slice_exit_dispatchable = dispatchable(pc) ? 1 : 0;
    // Can be 0 while the dispatchable flag is 1, for instance when the cap stopped the loop at
    // such an address.
    g_slice_exit_want = reason == PSX_SLICE_EXIT_DISPATCHABLE ? 1 : 0;
    g_precise_mode = saved_mode;
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return 1;
}

void psx_precise_slice_reset_for_tests(void) {
    // Makes the next query read the environment again; g_async_rfe_fire_count is not cleared here.
    s_slice_always = -1;
    s_slice_margin = -1;
    g_psx_precise_slice = 0;
    g_precise_mode = 0;
    g_slice_fired = g_slice_irq_taken = 0;
    g_slice_last_block = g_slice_last_first_pc = g_slice_last_first_insn = 0;
    g_slice_last_committed = g_slice_last_istat = g_slice_last_imask = g_slice_last_sr = 0;
    g_slice_entry_deliverable = 0;
    g_slice_exit_pc = g_slice_exit_reason = g_slice_exit_iter = g_slice_exit_dispatchable = 0;
    g_slice_exit_dirty = g_slice_exit_in_text = g_slice_exit_want = 0;
}

}  // extern "C"
