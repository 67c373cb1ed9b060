/*
 * Binds one constant table of references to the execution core's diagnostic globals, and holds the
 * setters that arm the watches among them. Readers go through exec_view() and see each change at
 * once, because nothing is copied. Writes take the other way: the exec_watch_* functions assign
 * the globals directly, so a newly armed value shows in the view at the next read. Where a watch
 * has hit state, its setter stores the target or bounds first and clears that state after them.
 */
#include "runtime/exec/exec_view.h"

namespace {

// constinit makes the compiler reject an initializer that would need code at start-up, so the
// table is ready before dynamic initializers elsewhere run. Designators must follow the
// declaration order in ExecView, and a reference member left out does not compile, so a new field
// needs its line at the same place here. A wrong pairing is not caught: two globals of the same
// type can be swapped without an error.
constinit const ExecView kView = {
    .async_rfe_fire_count = g_async_rfe_fire_count,
    .async_rfe_resume_pc = g_async_rfe_resume_pc,
    .async_rfe_set_count = g_async_rfe_set_count,
    .bail_first_frame = g_bail_first_frame,
    .bail_first_in_exc = g_bail_first_in_exc,
    .bail_first_site_ra = g_bail_first_site_ra,
    .bail_first_wild_pc = g_bail_first_wild_pc,
    .callret_hi = g_callret_hi,
    .callret_lo = g_callret_lo,
    .callret_ring = g_callret_ring,
    .callret_seq = g_callret_seq,
    .dirty_pump_count = g_dirty_pump_count,
    .dirty_pump_max_gap_insns = g_dirty_pump_max_gap_insns,
    .dirty_ram_aborts = g_dirty_ram_aborts,
    .dirty_ram_block_log = g_dirty_ram_block_log,
    .dirty_ram_block_log_seq = g_dirty_ram_block_log_seq,
    .dirty_ram_blocks_run = g_dirty_ram_blocks_run,
    .dirty_ram_flow_log = g_dirty_ram_flow_log,
    .dirty_ram_flow_log_seq = g_dirty_ram_flow_log_seq,
    .dirty_ram_guard_yields = g_dirty_ram_guard_yields,
    .dirty_ram_insn_log = g_dirty_ram_insn_log,
    .dirty_ram_insn_log_seq = g_dirty_ram_insn_log_seq,
    .dirty_ram_insns_run = g_dirty_ram_insns_run,
    .dirty_ram_last_unsupported_entry = g_dirty_ram_last_unsupported_entry,
    .dirty_ram_last_unsupported_entry_ra = g_dirty_ram_last_unsupported_entry_ra,
    .dirty_ram_last_unsupported_entry_sp = g_dirty_ram_last_unsupported_entry_sp,
    .dirty_ram_last_unsupported_insn = g_dirty_ram_last_unsupported_insn,
    .dirty_ram_last_unsupported_insns = g_dirty_ram_last_unsupported_insns,
    .dirty_ram_last_unsupported_pc = g_dirty_ram_last_unsupported_pc,
    .dirty_ram_last_unsupported_reason = g_dirty_ram_last_unsupported_reason,
    .dirty_ram_native_handoffs = g_dirty_ram_native_handoffs,
    .dirty_ram_pc_table = g_dirty_ram_pc_table,
    .dirty_ram_unsupported_midblock = g_dirty_ram_unsupported_midblock,
    .dirty_window_dispatches = g_dirty_window_dispatches,
    .disp_tail = g_disp_tail,
    .disp_tail_seq = g_disp_tail_seq,
    .dispatch_static_hits = g_dispatch_static_hits,
    .fntrace_ring = g_fntrace_ring,
    .fntrace_seq = g_fntrace_seq,
    .freeze_snap_gpr = g_freeze_snap_gpr,
    .freeze_snap_insn = g_freeze_snap_insn,
    .freeze_snap_pc = g_freeze_snap_pc,
    .freeze_snap_tcb = g_freeze_snap_tcb,
    .freeze_snap_valid = g_freeze_snap_valid,
    .insn_freeze_addr = g_insn_freeze_addr,
    .insn_freeze_hits = g_insn_freeze_hits,
    .insn_freeze_nth = g_insn_freeze_nth,
    .insn_freeze_on_target = g_insn_freeze_on_target,
    .insn_gate_hi = g_insn_gate_hi,
    .insn_gate_lo = g_insn_gate_lo,
    .insn_log_frozen = g_insn_log_frozen,
    .irqctx_ring = g_irqctx_ring,
    .irqctx_seq = g_irqctx_seq,
    .pczero_addr = g_pczero_addr,
    .pczero_async_rfe = g_pczero_async_rfe,
    .pczero_count = g_pczero_count,
    .pczero_dirty_safe = g_pczero_dirty_safe,
    .pczero_in_exc = g_pczero_in_exc,
    .pczero_ra = g_pczero_ra,
    .psx_bail_first = g_psx_bail_first,
    .psx_bail_flattened = g_psx_bail_flattened,
    .psx_bail_resolved = g_psx_bail_resolved,
    .psx_fatal_reason = g_psx_fatal_reason,
    .psx_safe_point = g_psx_safe_point,
    .psx_safe_point_stats = g_psx_safe_point_stats,
    .ra_load_snap_before_ra = g_ra_load_snap_before_ra,
    .ra_load_snap_gpr = g_ra_load_snap_gpr,
    .ra_load_snap_insn = g_ra_load_snap_insn,
    .ra_load_snap_pc = g_ra_load_snap_pc,
    .ra_load_snap_srcaddr = g_ra_load_snap_srcaddr,
    .ra_load_snap_valid = g_ra_load_snap_valid,
    .ra_load_watch = g_ra_load_watch,
    .ra_tw_frame = g_ra_tw_frame,
    .ra_tw_in_exc = g_ra_tw_in_exc,
    .ra_tw_latched = g_ra_tw_latched,
    .ra_tw_pc = g_ra_tw_pc,
    .ra_tw_prev_ra = g_ra_tw_prev_ra,
    .ra_tw_site = g_ra_tw_site,
    .ra_tw_sp = g_ra_tw_sp,
    .s3_smear_excl = g_s3_smear_excl,
    .s3_smear_frame = g_s3_smear_frame,
    .s3_smear_hi = g_s3_smear_hi,
    .s3_smear_insn = g_s3_smear_insn,
    .s3_smear_lo = g_s3_smear_lo,
    .s3_smear_new = g_s3_smear_new,
    .s3_smear_old = g_s3_smear_old,
    .s3_smear_pc = g_s3_smear_pc,
    .s3_smear_tgt = g_s3_smear_tgt,
    .s3_smear_valid = g_s3_smear_valid,
    .sentinel_reach_async = g_sentinel_reach_async,
    .sentinel_reach_dirty = g_sentinel_reach_dirty,
    .sentinel_reach_traps = g_sentinel_reach_traps,
    .slice_entry_deliverable = g_slice_entry_deliverable,
    .slice_exit_pc = g_slice_exit_pc,
    .slice_exit_reason = g_slice_exit_reason,
    .slice_exit_iter = g_slice_exit_iter,
    .slice_exit_dispatchable = g_slice_exit_dispatchable,
    .slice_exit_dirty = g_slice_exit_dirty,
    .slice_exit_in_text = g_slice_exit_in_text,
    .slice_exit_want = g_slice_exit_want,
    .slice_fired = g_slice_fired,
    .slice_irq_taken = g_slice_irq_taken,
    .slice_last_block = g_slice_last_block,
    .slice_last_committed = g_slice_last_committed,
    .slice_last_first_insn = g_slice_last_first_insn,
    .slice_last_first_pc = g_slice_last_first_pc,
    .slice_last_imask = g_slice_last_imask,
    .slice_last_istat = g_slice_last_istat,
    .slice_last_sr = g_slice_last_sr,
    .spdom_ring = g_spdom_ring,
    .spdom_seq = g_spdom_seq,
    .thread_ctx_ring = g_thread_ctx_ring,
    .thread_ctx_ring_seq = g_thread_ctx_ring_seq,
};

}  // namespace

const ExecView& exec_view(void) { return kView; }

// Moves the two bounds and nothing else: log sequence numbers, the frozen flag and any snapshot
// stay as they were, so records made under the old bounds remain readable.
void exec_watch_set_insn_gate(uint32_t lo, uint32_t hi) {
    g_insn_gate_lo = lo;
    g_insn_gate_hi = hi;
}

// The count restarts with the new address, so hits made on an earlier address do not count towards
// nth. The freeze snapshot's valid flag is not touched here; a snapshot already held stays marked
// valid.
void exec_watch_arm_insn_freeze(uint32_t addr, uint32_t nth) {
    g_insn_freeze_addr = addr;
    g_insn_freeze_nth = nth;
    g_insn_freeze_hits = 0;
    // fntrace_record tests this same flag before it records a function entry, so clearing it also
    // lets that trace run again.
    g_insn_log_frozen = 0;
}

// Shares the frozen flag with exec_watch_arm_insn_freeze but leaves that watch's address, nth and
// hit count alone, so both can be set at once.
void exec_watch_arm_freeze_on_target(uint32_t target) {
    g_insn_freeze_on_target = target;
    g_insn_log_frozen = 0;
    // Only the flag is cleared. The registers, pc and instruction of the former snapshot keep
    // their values, so they mean nothing until the flag is set again.
    g_freeze_snap_valid = 0;
}

// Sets both bounds and the exclusion before it drops the valid flag. The other s3_smear fields
// keep their former values.
void exec_watch_arm_s3_smear(uint32_t lo, uint32_t hi, uint32_t excl) {
    g_s3_smear_lo = lo;
    g_s3_smear_hi = hi;
    g_s3_smear_excl = excl;
    g_s3_smear_valid = 0;
}

// Restarting the sequence leaves the ring's contents in place, so a reader must go by callret_seq
// to tell new records from old ones.
void exec_watch_arm_callret(uint32_t lo, uint32_t hi) {
    g_callret_lo = lo;
    g_callret_hi = hi;
    g_callret_seq = 0;
}

// Replaces the one watched value; there is no list, so a second call drops the first value. Of the
// snapshot, only the valid flag changes.
void exec_watch_arm_ra_load(uint32_t value) {
    g_ra_load_watch = value;
    g_ra_load_snap_valid = 0;
}
