/*
 * Binds one constant table of references to the bus's live globals and gives diagnostics small
 * setters for the few values they change. Nothing is copied, so a setter's write shows at once
 * through any view field bound to that global.
 */
#include "runtime/bus/bus_view.h"

namespace {

// constinit has the references bound at compile time, so static initialisers elsewhere can use the
// view whatever order they run in.
constinit const BusView kView = {
    .plp_adv_calls = g_plp_adv_calls,
    .plp_adv_max_chunk = g_plp_adv_max_chunk,
    .plp_adv_sum = g_plp_adv_sum,
    .plp_svc_calls = g_plp_svc_calls,
    .d44_ring = g_d44_ring,
    .d44_seq = g_d44_seq,
    .debug_current_func_addr = g_debug_current_func_addr,
    .debug_last_store_pc = g_debug_last_store_pc,
    .dirty_safe_resume_pc = g_dirty_safe_resume_pc,
    .psx_cyc_batch = g_psx_cyc_batch,
    .psx_hblank_cycles = g_psx_hblank_cycles,
    .psx_last_fn_entry = g_psx_last_fn_entry,
    .psx_lines_per_frame = g_psx_lines_per_frame,
    .psx_ram = g_psx_ram,
    .psx_ram_mask = g_psx_ram_mask,
    .psx_ram_size = g_psx_ram_size,
    .psx_store_traces = g_psx_store_traces,
    .psx_vblank_cycles = g_psx_vblank_cycles,
    .vblank_ack_count = g_vblank_ack_count,
    .vblank_raise_count = g_vblank_raise_count,
    .i_mask = i_mask,
    .i_stat = i_stat,
    .psx_exact_switches = g_psx_exact_switches,
    .psx_bios_image = psx_bios_image,
    .psx_cycle_count = psx_cycle_count,
    .psx_cycle_sample_hook = psx_cycle_sample_hook,
    .psx_cycle_sample_period = psx_cycle_sample_period,
};

}  // namespace

const BusView& bus_view(void) { return kView; }

void bus_set_store_trace_bits(uint32_t bits, int on) {
    // Other bits keep their value: with the mask at 5, bits 3 gives 7 when on and 4 when off.
    g_psx_store_traces = on ? g_psx_store_traces | bits : g_psx_store_traces & ~bits;
}

// The clock samples only while both are set, so a null hook or a period of 0 stops the calls.
void bus_set_cycle_sample_hook(PsxCycleSampleHook hook, uint32_t period) {
    psx_cycle_sample_hook = hook;
    psx_cycle_sample_period = period;
}

void bus_set_last_fn_entry(uint32_t address) { g_psx_last_fn_entry = address; }

void bus_set_event_step_conservative(int32_t on) { g_event_step_conservative = on; }

void bus_set_read_watch(int32_t on) { g_psx_read_watch_exact = on; }

uint64_t bus_cycle_now(void) { return psx_get_cycle_count(); }

void bus_set_plp_cycle_diag(int32_t on) {
    g_plp_cycle_diag = on;
    // Switching off keeps the totals readable; switching on clears them, even if counting was
    // already on.
    if (!on) return;
    g_plp_svc_calls = g_plp_adv_calls = g_plp_adv_sum = 0;
    g_plp_adv_max_chunk = 0;
}
