// Dirty-RAM dispatch: code that no compiled segment covers (overlays, changed game text, code
// written to RAM) is routed to compiled game code, a native overlay library, a mod hook or the
// interpreter, and interpreted runs hand control back as soon as native code may take over.
// Also the interpreter's pending load-delay slot and the execution-state words. The phase word,
// the safe resume pc and the bitmaps of executed and dispatched RAM words are the bus's
// (runtime/bus/interrupts.h, runtime/bus/text_guard.h), which tests and clears them.
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"
#include "runtime/bus/text_guard.h"

extern "C" {

// Last unsupported instruction of an interpreted run (read by the crash report).
struct PsxInterpUnsupported {
    uint64_t midblock_count;
    uint32_t pc, insn;
    const char* reason;
    uint32_t block_entry, entry_ra, entry_sp, insns_into_block;
};

struct DirtyRamLoadDelaySlot {
    uint32_t rt, value, age, armed;
};

enum : uint32_t {
    DIRTY_SPAN_PC_ZERO = 1,
    DIRTY_SPAN_LEFT = 2,
    DIRTY_SPAN_BAIL = 3,
    DIRTY_SPAN_BUDGET = 4,
    DIRTY_SPAN_REFUSED = 5,
    DIRTY_SPAN_INVALID = 6,
    DIRTY_SPAN_WRONG_RETURN = 7,
};

struct DirtyRamSpanFailure {
    uint32_t reason, pc, start, end, ra, detail;
    uint64_t instructions;
};

// Pump site codes written to g_cosim_dirty_pump_site while an interrupt check runs.
enum : uint32_t {
    DIRTY_PUMP_BRANCH = 1,
    DIRTY_PUMP_STOP = 2,
    DIRTY_PUMP_BOUNDARY = 3,
    DIRTY_PUMP_GUARD = 4,
    DIRTY_PUMP_CALL_RETURN = 5,
    DIRTY_PUMP_END = 6,
    DIRTY_PUMP_PRECISE = 7,
};

enum : uint32_t {
    DIRTY_RAM_PC_TABLE_SIZE = 262144,
    DIRTY_RAM_INSN_GUARD = 1000000,
};

struct DirtyRamPcEntry {
    uint32_t phys;  // 0 = free
    uint64_t dispatches;
    uint64_t instructions;
    uint64_t cold_entries;
    uint32_t overlay_crc;
    uint8_t overlay_flag;
    uint32_t cold_ra;
};

// Execution state.
extern int32_t g_dirty_interp_active;
extern uint32_t g_cosim_dirty_pump_site;
extern int32_t g_insn_log_frozen;
extern uint32_t g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_hits;
// Watches the debug commands arm and report; nothing fills their snapshots in this interpreter,
// so they stay invalid and zero.
extern uint32_t g_insn_gate_lo, g_insn_gate_hi;
extern uint32_t g_insn_freeze_on_target;
extern uint32_t g_freeze_snap_valid, g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb, g_freeze_snap_gpr[32];
extern uint32_t g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl;
extern uint32_t g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old, g_s3_smear_new, g_s3_smear_tgt, g_s3_smear_frame,
    g_s3_smear_valid;
extern uint32_t g_ra_load_watch;
extern uint32_t g_ra_load_snap_valid, g_ra_load_snap_pc, g_ra_load_snap_insn, g_ra_load_snap_before_ra,
    g_ra_load_snap_srcaddr, g_ra_load_snap_gpr[32];

// Pending load-delay slot of the interpreter.
extern uint32_t s_ld_pend_rt, s_ld_pend_val, s_ld_pend_age, s_ld_pend_armed;

// Run counters.
extern uint64_t g_dirty_ram_insns_run, g_dirty_ram_blocks_run, g_dirty_window_dispatches, g_dirty_ram_aborts,
    g_dirty_ram_guard_yields, g_dirty_ram_native_handoffs, g_dirty_pump_max_gap_insns, g_dirty_pump_count,
    g_dirty_ram_unsupported_midblock, g_async_rfe_fire_count, g_sentinel_reach_dirty, g_pczero_count;
extern uint32_t g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra,
    g_dirty_ram_last_unsupported_entry_sp, g_dirty_ram_last_unsupported_insns, g_dirty_ram_last_unsupported_pc,
    g_dirty_ram_last_unsupported_insn;
extern const char* g_dirty_ram_last_unsupported_reason;
extern PsxInterpUnsupported g_interp_unsupported;
extern uint32_t g_pczero_latched, g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_dirty_safe;
extern uint32_t g_dirty_interp_chain_target;
extern DirtyRamPcEntry g_dirty_ram_pc_table[DIRTY_RAM_PC_TABLE_SIZE];
void dirty_ram_exec_bitmaps_clear(void);

// 1 handled (pc names the continuation, 0 included), 0 not handled.
int dirty_ram_dispatch(CPUState* ctx, uint32_t target, uint32_t stop_at);
bool dirty_ram_run_span(CPUState* ctx, uint32_t start, uint32_t end, uint64_t max_instructions);
void dirty_ram_span_get(uint32_t* out_start, uint32_t* out_end);
void dirty_ram_span_set(uint32_t start, uint32_t end);
void dirty_ram_span_last_failure(DirtyRamSpanFailure* out);

void dirty_ram_ld_delay_save(DirtyRamLoadDelaySlot* out);
void dirty_ram_ld_delay_restore(const DirtyRamLoadDelaySlot* in);
void dirty_ram_ld_delay_discard(void);
void dirty_ram_ld_delay_flush(CPUState* ctx);
void dirty_ram_irq_ambient_resync_after_restore(void);

int dirty_ram_interp_is_active(void);
int32_t psx_exec_phase(void);
uint32_t fetch_word(uint32_t address);
// Runs compiled game code for `target` as a nested host call; the dispatcher's answer.
int dirty_ram_run_compiled(CPUState* ctx, uint32_t target);
// Checks interrupts with `resume` as the place to come back to, at pump site `site`.
void dirty_ram_pump(CPUState* ctx, uint32_t resume, uint32_t site);
// Leaves an interpreted run at `address`: 1 when an interrupt or a bail moved control away.
int dirty_ram_pump_boundary(CPUState* ctx, uint32_t address, uint32_t site);
// psx_check_interrupts with the pending load-delay slot held aside, so that a handler run in
// between neither sees nor commits it; the slot comes back when control returns to `resume`.
void dirty_ram_check_interrupts_keeping_slot(CPUState* ctx, uint32_t resume);
// Notes the instruction count at an interrupt check (the pump reference).
void dirty_ram_note_pump_reference(void);
// The follow-up of an interpreted instruction that set pc to `h` on the page its run is on, for
// a run that may cross branches there (not a kernel entry, a span or a run begun in the game's
// text): 1 when the full follow-up would only count the instruction, find nothing to take at the
// safe point and continue at h, all of which is done; 0 leaves the instruction uncounted for the
// full follow-up (at most the batch was settled, which it does first anyway).
int dirty_ram_follow_on_page(CPUState* ctx, uint32_t h);

// Limit of the dispatcher nesting depth (PSX_RECURSION_LIMIT, at least 32, default 256).
uint32_t dirty_ram_recursion_limit(void);

// Diagnostics of the boundary between interpreted and native code.
int32_t dirty_ram_re954_json(char* buf, uint32_t cap);
int32_t dirty_ram_xprobe_json(char* buf, uint32_t cap);

// Test support: clears counters, tables, the slot, the span and the cached switches.
void dirty_ram_reset_for_tests(void);

}  // extern "C"
