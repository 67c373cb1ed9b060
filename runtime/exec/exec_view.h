// A read-only view of the execution core's diagnostic records (traces, latches, counters, rings)
// for the diagnostics and the shell's exit report above it, so that they name none of its
// globals. Each field refers to the live global, so a read through the view sees exactly what a
// direct read would.
#pragma once

#include "runtime/exec/async_rfe.h"
#include "runtime/exec/boundary_diag.h"
#include "runtime/exec/crash_report.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/precise_slice.h"
#include "runtime/exec/safe_point.h"
#include "runtime/exec/scheduler.h"
#include "runtime/exec/traps.h"

// Each field takes its type from its global through decltype, so a changed type or array bound
// carries over without an edit here, and sizeof on an array field still gives the whole array. The
// const stops writes through the view but does not hold the value still: two reads of one field
// may differ. Reference members also make the struct unassignable, and a copy of it would still
// refer to the same globals. Keep the field order in step with the initializer of kView.
struct ExecView {
  const decltype(::g_async_rfe_fire_count)& async_rfe_fire_count;
  const decltype(::g_async_rfe_resume_pc)& async_rfe_resume_pc;
  const decltype(::g_async_rfe_set_count)& async_rfe_set_count;
  const decltype(::g_bail_first_frame)& bail_first_frame;
  const decltype(::g_bail_first_in_exc)& bail_first_in_exc;
  const decltype(::g_bail_first_site_ra)& bail_first_site_ra;
  const decltype(::g_bail_first_wild_pc)& bail_first_wild_pc;
  // Window bound set together with callret_lo by exec_watch_arm_callret; both are zero when the
  // watch is disarmed.
  const decltype(::g_callret_hi)& callret_hi;
  const decltype(::g_callret_lo)& callret_lo;
  const decltype(::g_callret_ring)& callret_ring;
  // Goes back to zero at each arming while the ring is not wiped, so slots not yet rewritten since
  // then hold older records.
  const decltype(::g_callret_seq)& callret_seq;
  const decltype(::g_dirty_pump_count)& dirty_pump_count;
  const decltype(::g_dirty_pump_max_gap_insns)& dirty_pump_max_gap_insns;
  const decltype(::g_dirty_ram_aborts)& dirty_ram_aborts;
  const decltype(::g_dirty_ram_block_log)& dirty_ram_block_log;
  const decltype(::g_dirty_ram_block_log_seq)& dirty_ram_block_log_seq;
  const decltype(::g_dirty_ram_blocks_run)& dirty_ram_blocks_run;
  const decltype(::g_dirty_ram_flow_log)& dirty_ram_flow_log;
  const decltype(::g_dirty_ram_flow_log_seq)& dirty_ram_flow_log_seq;
  const decltype(::g_dirty_ram_guard_yields)& dirty_ram_guard_yields;
  const decltype(::g_dirty_ram_insn_log)& dirty_ram_insn_log;
  const decltype(::g_dirty_ram_insn_log_seq)& dirty_ram_insn_log_seq;
  const decltype(::g_dirty_ram_insns_run)& dirty_ram_insns_run;
  const decltype(::g_dirty_ram_last_unsupported_entry)& dirty_ram_last_unsupported_entry;
  const decltype(::g_dirty_ram_last_unsupported_entry_ra)& dirty_ram_last_unsupported_entry_ra;
  const decltype(::g_dirty_ram_last_unsupported_entry_sp)& dirty_ram_last_unsupported_entry_sp;
  const decltype(::g_dirty_ram_last_unsupported_insn)& dirty_ram_last_unsupported_insn;
  const decltype(::g_dirty_ram_last_unsupported_insns)& dirty_ram_last_unsupported_insns;
  const decltype(::g_dirty_ram_last_unsupported_pc)& dirty_ram_last_unsupported_pc;
  const decltype(::g_dirty_ram_last_unsupported_reason)& dirty_ram_last_unsupported_reason;
  const decltype(::g_dirty_ram_native_handoffs)& dirty_ram_native_handoffs;
  const decltype(::g_dirty_ram_pc_table)& dirty_ram_pc_table;
  const decltype(::g_dirty_ram_unsupported_midblock)& dirty_ram_unsupported_midblock;
  const decltype(::g_dirty_window_dispatches)& dirty_window_dispatches;
  // Holds the last 128 dispatches, with no switch to turn it off. The newest is at (disp_tail_seq
  // - 1) % 128: with a sequence of 130 that is slot 1, and the oldest is in slot 2.
  const decltype(::g_disp_tail)& disp_tail;
  // Counts records written, not slots, so it runs past 128. Below 128 only the slots under it are
  // filled; at zero there is no newest record.
  const decltype(::g_disp_tail_seq)& disp_tail_seq;
  const decltype(::g_dispatch_static_hits)& dispatch_static_hits;
  // Has 4194304 records of nine 32-bit words, 144 MiB in all, so walk it through the reference and
  // do not copy it. Records carry no sequence number; their order follows from fntrace_seq alone.
  const decltype(::g_fntrace_ring)& fntrace_ring;
  // Stands still while the trace is frozen or nothing asks for entries. fntrace_clear sets it to
  // zero and leaves the records in place.
  const decltype(::g_fntrace_seq)& fntrace_seq;
  const decltype(::g_freeze_snap_gpr)& freeze_snap_gpr;
  const decltype(::g_freeze_snap_insn)& freeze_snap_insn;
  const decltype(::g_freeze_snap_pc)& freeze_snap_pc;
  const decltype(::g_freeze_snap_tcb)& freeze_snap_tcb;
  // Test this before the other freeze_snap fields. exec_watch_arm_freeze_on_target clears it,
  // exec_watch_arm_insn_freeze does not.
  const decltype(::g_freeze_snap_valid)& freeze_snap_valid;
  const decltype(::g_insn_freeze_addr)& insn_freeze_addr;
  // Hits counted since the last exec_watch_arm_insn_freeze, which sets it to zero.
  const decltype(::g_insn_freeze_hits)& insn_freeze_hits;
  const decltype(::g_insn_freeze_nth)& insn_freeze_nth;
  const decltype(::g_insn_freeze_on_target)& insn_freeze_on_target;
  const decltype(::g_insn_gate_hi)& insn_gate_hi;
  const decltype(::g_insn_gate_lo)& insn_gate_lo;
  // Not set by the freeze watches' targets alone: fntrace_record also sets it on a dispatch to the
  // first 64 bytes of physical memory. While it is nonzero, function entries are not recorded.
  const decltype(::g_insn_log_frozen)& insn_log_frozen;
  const decltype(::g_irqctx_ring)& irqctx_ring;
  const decltype(::g_irqctx_seq)& irqctx_seq;
  const decltype(::g_pczero_addr)& pczero_addr;
  const decltype(::g_pczero_async_rfe)& pczero_async_rfe;
  const decltype(::g_pczero_count)& pczero_count;
  const decltype(::g_pczero_dirty_safe)& pczero_dirty_safe;
  const decltype(::g_pczero_in_exc)& pczero_in_exc;
  const decltype(::g_pczero_ra)& pczero_ra;
  const decltype(::g_psx_bail_first)& psx_bail_first;
  // A running count. fntrace_record compares it with the value it last saw to notice new bails, so
  // a change matters more than the number itself.
  const decltype(::g_psx_bail_flattened)& psx_bail_flattened;
  const decltype(::g_psx_bail_resolved)& psx_bail_resolved;
  const decltype(::g_psx_fatal_reason)& psx_fatal_reason;
  // The live safe-point state, including the exception flag and nesting depth that the idle
  // detector reads, so its parts may change between two reads.
  const decltype(::g_psx_safe_point)& psx_safe_point;
  const decltype(::g_psx_safe_point_stats)& psx_safe_point_stats;
  const decltype(::g_ra_load_snap_before_ra)& ra_load_snap_before_ra;
  const decltype(::g_ra_load_snap_gpr)& ra_load_snap_gpr;
  const decltype(::g_ra_load_snap_insn)& ra_load_snap_insn;
  const decltype(::g_ra_load_snap_pc)& ra_load_snap_pc;
  const decltype(::g_ra_load_snap_srcaddr)& ra_load_snap_srcaddr;
  // Zero after exec_watch_arm_ra_load, although the other ra_load_snap fields may still hold an
  // earlier catch.
  const decltype(::g_ra_load_snap_valid)& ra_load_snap_valid;
  const decltype(::g_ra_load_watch)& ra_load_watch;
  const decltype(::g_ra_tw_frame)& ra_tw_frame;
  const decltype(::g_ra_tw_in_exc)& ra_tw_in_exc;
  const decltype(::g_ra_tw_latched)& ra_tw_latched;
  const decltype(::g_ra_tw_pc)& ra_tw_pc;
  const decltype(::g_ra_tw_prev_ra)& ra_tw_prev_ra;
  const decltype(::g_ra_tw_site)& ra_tw_site;
  const decltype(::g_ra_tw_sp)& ra_tw_sp;
  const decltype(::g_s3_smear_excl)& s3_smear_excl;
  const decltype(::g_s3_smear_frame)& s3_smear_frame;
  const decltype(::g_s3_smear_hi)& s3_smear_hi;
  const decltype(::g_s3_smear_insn)& s3_smear_insn;
  const decltype(::g_s3_smear_lo)& s3_smear_lo;
  const decltype(::g_s3_smear_new)& s3_smear_new;
  const decltype(::g_s3_smear_old)& s3_smear_old;
  const decltype(::g_s3_smear_pc)& s3_smear_pc;
  const decltype(::g_s3_smear_tgt)& s3_smear_tgt;
  // Zero after exec_watch_arm_s3_smear. Read the recorded s3_smear values only when this is set;
  // the bounds and the exclusion are settings and hold either way.
  const decltype(::g_s3_smear_valid)& s3_smear_valid;
  const decltype(::g_sentinel_reach_async)& sentinel_reach_async;
  const decltype(::g_sentinel_reach_dirty)& sentinel_reach_dirty;
  const decltype(::g_sentinel_reach_traps)& sentinel_reach_traps;
  const decltype(::g_slice_entry_deliverable)& slice_entry_deliverable;
  const decltype(::g_slice_exit_pc)& slice_exit_pc;
  const decltype(::g_slice_exit_reason)& slice_exit_reason;
  const decltype(::g_slice_exit_iter)& slice_exit_iter;
  const decltype(::g_slice_exit_dispatchable)& slice_exit_dispatchable;
  const decltype(::g_slice_exit_dirty)& slice_exit_dirty;
  const decltype(::g_slice_exit_in_text)& slice_exit_in_text;
  const decltype(::g_slice_exit_want)& slice_exit_want;
  const decltype(::g_slice_fired)& slice_fired;
  const decltype(::g_slice_irq_taken)& slice_irq_taken;
  const decltype(::g_slice_last_block)& slice_last_block;
  const decltype(::g_slice_last_committed)& slice_last_committed;
  const decltype(::g_slice_last_first_insn)& slice_last_first_insn;
  const decltype(::g_slice_last_first_pc)& slice_last_first_pc;
  const decltype(::g_slice_last_imask)& slice_last_imask;
  const decltype(::g_slice_last_istat)& slice_last_istat;
  const decltype(::g_slice_last_sr)& slice_last_sr;
  // Holds the last 512 moves of sp into another 64 KB region. Each record stores its own sequence
  // number, so a slot's age can be read from the record itself.
  const decltype(::g_spdom_ring)& spdom_ring;
  // The first dispatch only sets the starting sp, so this stays zero until sp has changed region
  // once.
  const decltype(::g_spdom_seq)& spdom_seq;
  const decltype(::g_thread_ctx_ring)& thread_ctx_ring;
  const decltype(::g_thread_ctx_ring_seq)& thread_ctx_ring_seq;
};

// The view; it never changes, so callers may keep the reference.
const ExecView& exec_view(void);

// The watches diagnostics arm. Each sets its window or target and clears what the last catch
// left, so that the next catch is the first one after the call.
void exec_watch_set_insn_gate(uint32_t lo, uint32_t hi);
void exec_watch_arm_insn_freeze(uint32_t addr, uint32_t nth);  // clears the hit count and the frozen flag
// The hit count of the other freeze watch is kept.
void exec_watch_arm_freeze_on_target(uint32_t target);       // clears the frozen flag and the snapshot
void exec_watch_arm_s3_smear(uint32_t lo, uint32_t hi, uint32_t excl);
void exec_watch_arm_callret(uint32_t lo, uint32_t hi);  // restarts the ring; lo == hi == 0 disarms
// The watch compares against a value, not an address window, so it takes no bounds.
void exec_watch_arm_ra_load(uint32_t value);
