// The service table handed to generated native code, and the services that exist only for it:
// the probed guest call, the interrupt safe points, the cycle charge and the bad-entry report.
#include <cstring>

#include "runtime/bus/bios_image.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/exec/boundary_diag.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dispatch_tables.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/exec/neighbours.h"
#include "runtime/exec/precise_slice.h"
#include "runtime/exec/safe_point.h"
#include "runtime/exec/traps.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_sites.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/gte_precision.h"
#include "runtime/overlay/overlay_internal.h"
#include "runtime/overlay/overlay_loader.h"

extern "C" {
// Raised to 1 by psx_native_bad_entry, which never lowers it, so it stays up until other code
// clears it.
int32_t g_native_bad_entry = 0;
}

// The ~0ull is last_check_cycle and means that no check has been made yet. With 0 there, a start
// near cycle 0 would look like a check just made, and the cycle budget would hold back the first
// one.
OverlayIrqVars g_ovli = {0, 0, 0, 0, 0, 0, 0, ~0ull, 0, 0, 0, 0, 0, 0, 0};

namespace {

// One static table for the whole process: overlay_loader_callbacks refills it and hands out the
// same address on each call, so the caller does not own it.
overlay_callbacks s_callbacks;
// Owner and pc describe the latest bad entry only, since each report overwrites them. The count is
// the running total.
int32_t s_bad_entry_owner = 0;
uint32_t s_bad_entry_pc = 0;
uint64_t s_bad_entry_count = 0;

// The five precision hooks, in the order generated code indexes them.
void* s_pgxp_hooks_table[5];

// Inline services get one out-of-line copy each so that their addresses can be handed out.
uint32_t cyc_load_byte(CPUState* c, uint32_t a, uint32_t rt, uint32_t m) { return psx_cyc_load_byte(c, a, rt, m); }
void muldiv_set(CPUState* c, uint32_t l) { psx_muldiv_set(c, l); }
void muldiv_stall(CPUState* c) { psx_muldiv_stall(c); }
uint32_t mult_latency_s(uint32_t x) { return psx_mult_latency_s(x); }
uint32_t mult_latency_u(uint32_t x) { return psx_mult_latency_u(x); }
void gte_stall(CPUState* c) { psx_gte_stall(c); }
void gte_read(CPUState* c, uint32_t rt) { psx_gte_read(c, rt); }
void gte_exec(CPUState* c, uint32_t cmd) { gte_execute(c, cmd); }

// The template deduces the exact function type, so services of any signature can go into the
// untyped slots. Generated code has to cast each slot back to that same signature.
template <typename T>
void* fn_ptr(T f) {
    return reinterpret_cast<void*>(f);
}

// Steps 1 to 6 of an interrupt safe point; true when the check may go on.
bool ci_may_check(CPUState* ctx) {
    OverlayIrqVars& v = g_ovli;
    // The tests run in a fixed order and the first that fails ends the check. One call therefore
    // raises exactly one of skip_unit, skip_supp, skip_none, skip_sr, skip_deliv and enter, and
    // those six add up to the number of calls.
    if (g_call_unit_depth > 0) {
        v.skip_unit += 1;
        return false;
    }
    bool suppress = overlay_loader_shadow_active() != 0;
    if (!suppress && v.suppress) {
        // A rate limit of 0 holds back every check. Otherwise one check in ratelimit passes: with
        // 4, calls 1, 2 and 3 are held back and call 4 goes on, because 4 % 4 is 0.
        if (v.ratelimit == 0) {
            suppress = true;
        } else {
            v.callcount += 1;
            suppress = (v.callcount % v.ratelimit) != 0;
        }
    }
    // Holds back only when the CD-ROM bit is the sole enabled request. With another one pending
    // too, say 5, the check goes on.
    if (!suppress && v.suppress_cdrom_only && (i_stat & i_mask) == 4u) suppress = true;
    // Spaces checks at least budget_cycles apart. With a budget of 1000 and the last check at
    // 5000, cycle 5999 is held back while 6000 passes and opens the next window. The window opens
    // here, before the later tests, so a check that then finds nothing pending still uses it up.
    if (!suppress && v.budget_cycles != 0) {
        const uint64_t now = psx_get_cycle_count();
        if (v.last_check_cycle != ~0ull && now - v.last_check_cycle < v.budget_cycles) {
            suppress = true;
        } else {
            v.last_check_cycle = now;
        }
    }
    if (suppress) {
        v.suppressed += 1;
        v.skip_supp += 1;
        return false;
    }
    if ((i_stat & i_mask) == 0) {
        v.skip_none += 1;
        return false;
    }
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    // Bit 0 of SR is the current interrupt enable and bit 10 the mask of the hardware interrupt
    // line. Both must be set before the CPU can take the interrupt.
    if (!(sr & 1u) || !(sr & 0x400u)) {
        v.skip_sr += 1;
        return false;
    }
    if (!psx_interrupt_delivery_needed(ctx)) {
        v.skip_deliv += 1;
        return false;
    }
    v.enter += 1;
    return true;
}

}  // namespace

extern "C" {

overlay_callbacks* overlay_loader_callbacks(void) {
    s_pgxp_hooks_table[0] = fn_ptr(&psx_pgxp_load);
    s_pgxp_hooks_table[1] = fn_ptr(&psx_pgxp_store);
    s_pgxp_hooks_table[2] = fn_ptr(&psx_pgxp_alu);
    s_pgxp_hooks_table[3] = fn_ptr(&psx_pgxp_muldiv);
    s_pgxp_hooks_table[4] = fn_ptr(&psx_pgxp_cop2);
    void** s = s_callbacks.slot;
    // Any slot without an assignment below reads as null. Generated code finds services by slot
    // number, so an entry must keep its number.
    std::memset(s, 0, sizeof s_callbacks);
    s[0] = fn_ptr(&overlay_dispatch_call_probed);
    s[1] = fn_ptr(&overlay_ci_wrapper);
    s[2] = fn_ptr(&overlay_ci_at_wrapper);
    s[3] = fn_ptr(&overlay_cpu_charge);
    s[4] = fn_ptr(&gte_exec);
    s[5] = fn_ptr(&psx_syscall);
    s[6] = fn_ptr(&psx_unknown_dispatch);
    s[7] = nullptr;  // reserved
    s[8] = fn_ptr(&psx_restore_state_escape);
    // Slots 9 to 11, and 46 further down, hold addresses of variables, not functions: native code
    // works on the runtime's own live values through them.
    s[9] = &g_psx_call_bail;
    s[10] = &g_psx_bail_first;
    s[11] = &g_psx_bail_resolved;
    s[12] = fn_ptr(&psx_ws_backdrop_x);
    s[13] = fn_ptr(&psx_ws_x_margin);
    s[14] = fn_ptr(&psx_ws_sprite_tag);
    s[15] = fn_ptr(&psx_ws_backdrop_value);
    s[16] = fn_ptr(&psx_native_bad_entry);
    s[17] = fn_ptr(&psx_cyc_load_word_slow);
    s[18] = fn_ptr(&psx_cyc_load_half_slow);
    s[19] = fn_ptr(&cyc_load_byte);
    s[20] = fn_ptr(&psx_cyc_lwc2_read);
    s[21] = fn_ptr(&psx_icache_fetch_fn);
    s[22] = fn_ptr(&muldiv_set);
    s[23] = fn_ptr(&muldiv_stall);
    s[24] = fn_ptr(&mult_latency_s);
    s[25] = fn_ptr(&mult_latency_u);
    s[26] = fn_ptr(&gte_stall);
    s[27] = fn_ptr(&gte_read);
    s[28] = fn_ptr(&psx_slice_block_impl);
    s[29] = fn_ptr(&gte_read_data);
    s[30] = fn_ptr(&gte_read_ctrl);
    s[31] = fn_ptr(&gte_write_data);
    s[32] = fn_ptr(&gte_write_ctrl);
    s[33] = fn_ptr(&psx_rfe_mark_escape);
    s[34] = fn_ptr(&psx_ws_player_x_bound);
    s[35] = fn_ptr(&gte_precision_store_word);
    s[36] = fn_ptr(&psx_ws_depth_bound);
    s[37] = fn_ptr(&psx_ws_plane_nx);
    s[38] = fn_ptr(&psx_ws_xclip_bound);
    s[39] = fn_ptr(&psx_ws_cull_keep_result);
    s[40] = fn_ptr(&psx_ws_aspect_cone_result);
    s[41] = fn_ptr(&psx_ws_angle_widen);
    s[42] = fn_ptr(&psx_game_text_native_ok);
    s[43] = s_pgxp_hooks_table;
    s[44] = fn_ptr(&psx_ws_screen_x_bound);
    s[45] = fn_ptr(&mod_links_function_entry);
    s[46] = &g_debug_last_store_pc;
    s[47] = fn_ptr(&psx_ws_masked_reject);
    s[48] = fn_ptr(&psx_ws_nclip_branch);
    s[49] = fn_ptr(&psx_ws_cull_scale);
    s[50] = fn_ptr(&gte_nclip_exact_sign);
    s[51] = fn_ptr(&mod_links_instruction);
    return &s_callbacks;
}

int overlay_dispatch_call_probed(CPUState* ctx, uint32_t target, uint32_t return_addr) {
    dirty_ram_xprobe_call_note(ctx, target, return_addr, 0);
    // The phase is saved and put back around the dispatch, so a nested call returns its caller to
    // the phase it had. The two probe notes, 0 before and 1 after, bracket the same call.
    const int32_t phase = g_exec_phase;
    g_exec_phase = 3;
    psx_dispatch_call(ctx, target, return_addr);
    g_exec_phase = phase;
    dirty_ram_xprobe_call_note(ctx, target, return_addr, 1);
    return 0;
}

void overlay_ci_wrapper(CPUState* ctx) {
    if (!ci_may_check(ctx)) return;
    if (g_ovli.defer_cdrom && (i_stat & 4u)) {
        // The CD-ROM request is hidden for the length of the check, so only the other sources can
        // be delivered. It is put back with an OR, which keeps bits that were raised meanwhile.
        i_stat &= ~4u;
        psx_check_interrupts(ctx);
        i_stat |= 4u;
    } else {
        psx_check_interrupts(ctx);
    }
}

void overlay_ci_at_wrapper(CPUState* ctx, uint32_t resume) {
    if (!ci_may_check(ctx)) return;
    // True when the resume address is the caller's return address or lies in the active overlay
    // code. The suppression is a counter, so nested checks balance, and both delivery paths below
    // must reach the decrement.
    const bool quiet = resume == ctx->gpr[31] || overlay_loader_active_covers(resume);
    if (quiet) g_idle_note_suppress += 1;
    if (g_ovli.defer_cdrom && (i_stat & 4u)) {
        i_stat &= ~4u;
        psx_check_interrupts_at(ctx, resume);
        i_stat |= 4u;
    } else {
        psx_check_interrupts_at(ctx, resume);
    }
    if (quiet) g_idle_note_suppress -= 1;
}

void overlay_cpu_charge(uint32_t cycles) {
    // Scales the charge by a 16.16 factor, where 0x10000 means unchanged, and carries the fraction
    // over. With 0x8000, two charges of 3 give 1 (remainder 0x8000) and then 2, so no half cycle
    // is lost.
    if (g_psx_gcs_recip_q16 != 0x10000u) {
        const uint64_t t = static_cast<uint64_t>(cycles) * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
        g_psx_gcs_frac = static_cast<uint32_t>(t & 0xFFFFu);
        cycles = static_cast<uint32_t>(t >> 16);
        if (cycles == 0) return;
    }
    const uint32_t batch = g_psx_cyc_batch;
    if (batch != 0) {
        // The pending batch is taken and cleared before the clock moves, so the same cycles cannot
        // be added twice by code that the device service reaches.
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        // The joint sum would not fit in 32 bits: 0xFFFFFFF0 + 0x20 would wrap to 0x10. The batch
        // then goes onto the clock by itself first, and the new charge follows below.
        if (static_cast<uint64_t>(batch) + cycles > 0xFFFFFFFFull) {
            psx_cycle_count += batch;
            if (!psx_in_device_service && (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle))
                psx_devices_service_to_now();
        } else {
            cycles += batch;
        }
    } else if (cycles == 0) {
        return;
    }
    if (g_event_step_conservative || g_ls_replay_active) {
        psx_advance_cycles_slow(cycles);
        return;
    }
    psx_cycle_count += cycles;
    // Devices are served only when their deadline has come, with 0 meaning at once. The
    // psx_in_device_service test keeps cycles charged inside a service from starting another one.
    if (!psx_in_device_service && (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle))
        psx_devices_service_to_now();
}

void psx_native_bad_entry(CPUState*, int32_t owner, uint32_t pc) {
    g_native_bad_entry = 1;
    s_bad_entry_owner = owner;
    s_bad_entry_pc = pc;
    s_bad_entry_count += 1;
}

void overlay_loader_bad_entry_stats(int32_t* owner, uint32_t* pc, uint64_t* count) {
    // Null pointers are skipped here and in the getters below, so a caller may ask for a single
    // value.
    if (owner) *owner = s_bad_entry_owner;
    if (pc) *pc = s_bad_entry_pc;
    if (count) *count = s_bad_entry_count;
}

int overlay_loader_set_irq_suppress(int flag, uint32_t ratelimit) {
    g_ovli.suppress = flag ? 1 : 0;
    g_ovli.ratelimit = ratelimit;
    // Restarting the call count makes the next check number 1 of a fresh rate-limit period. The
    // suppressed total then covers only the present setting.
    g_ovli.callcount = 0;
    g_ovli.suppressed = 0;
    return g_ovli.suppress;
}

void overlay_loader_get_irq_suppress(int* flag, uint32_t* ratelimit, uint64_t* suppressed) {
    if (flag) *flag = g_ovli.suppress;
    if (ratelimit) *ratelimit = g_ovli.ratelimit;
    if (suppressed) *suppressed = g_ovli.suppressed;
}

void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* supp, uint64_t* none, uint64_t* sr, uint64_t* deliv,
                                     uint64_t* enter) {
    if (unit) *unit = g_ovli.skip_unit;
    if (supp) *supp = g_ovli.skip_supp;
    if (none) *none = g_ovli.skip_none;
    if (sr) *sr = g_ovli.skip_sr;
    if (deliv) *deliv = g_ovli.skip_deliv;
    if (enter) *enter = g_ovli.enter;
}

// While this is above 0, ci_may_check refuses every safe point.
int32_t overlay_loader_call_unit_depth(void) { return g_call_unit_depth; }

}  // extern "C"
