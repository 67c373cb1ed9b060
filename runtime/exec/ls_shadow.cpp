// Load/store shadow verifier.
#include "runtime/exec/ls_shadow.h"

#include <cstring>

#include "runtime/bus/cycles.h"
#include "runtime/bus/json_out.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/interpreter.h"
#include "runtime/exec/safe_point.h"
#include "runtime/links/diag_links.h"

namespace {

// The bus reaches the verifier only through its hook table: filled before any mode is set.
void ls_mode_set(int32_t mode) {
    g_bus_hooks.ls_load = ls_read_hook;
    g_bus_hooks.ls_store = ls_write_hook;
    g_bus_hooks.ls_unreplayable = ls_shadow_record_unreplayable;
    g_ls_mode = mode;
}

// Step limits for one replay. Reaching the limit is itself reported as path-cap, so a block replay
// passes with at most 510 steps. A branch and its delay slot run in one call and count as one
// step.
constexpr uint32_t kFuncStepCap = 250000;
constexpr uint32_t kBlockStepCap = 511;

// One trace serves the overlay check and both lockstep levels, so just one of them may record or
// replay at a time; the begin and enter functions test for the others. s_ls_trace_n is the append
// position, s_ls_trace_idx the replay cursor.
LsTraceEntry s_ls_trace[LS_TRACE_CAPACITY];
uint32_t s_ls_trace_n, s_ls_trace_idx;
// The first two flags describe the recording and last until trace_clear; the other two describe a
// replay and are also reset by replay_state_clear.
bool s_ls_overflow, s_ls_unreplayable, s_ls_replay_done, s_ls_mismatch;
uint32_t s_ls_m_kind, s_ls_m_pc, s_ls_m_addr, s_ls_m_exp, s_ls_m_act;
uint32_t s_ls_cur_pc;
uint32_t s_ls_shadow_owner;  // 0 none, 1 recording, 2 replaying
bool s_ls_shadow_saw_exception;

// A latched divergence with the trace around it.
struct TraceCopy {
    LsTraceEntry items[LS_DIVERGE_TRACE_ITEMS];
    uint32_t count;
    // Index into items of the entry under the replay cursor, or -1 when the cursor is outside the
    // copied part.
    int32_t div_idx;
};

// Function-level lockstep.
uint32_t s_lsf_frame_lo, s_lsf_frame_hi;
// Two stages: active from ls_func_enter to ls_func_exit, recording from the moment the entry's
// block leader is reached.
bool s_lsf_record_only, s_lsf_active, s_lsf_recording, s_lsf_saw_irq, s_lsf_dispatch_entry;
uint32_t s_lsf_entry, s_lsf_frame;
CPUState s_lsf_R0;
struct FuncDivergence {
    // Once found is set, ls_func_enter arms nothing more, so the first divergence stays readable
    // until ls_shadow_reset_for_tests.
    uint32_t found, kind, frame, entry, pc, address, expected, actual, reg;
    uint64_t segments_checked, skipped_irq, skipped_overflow, skipped_unhandled, skipped_conflict, skipped_disabled;
    uint32_t trace_ops, replay_ops, steps;
    TraceCopy trace;
} s_lsf_div;

// Block-level lockstep.
uint32_t s_ls_frame_lo, s_ls_frame_hi;
// s_ls_prev_valid means a block recording is open: s_ls_R0, s_ls_block and the trace belong to a
// block whose end has not been reached yet.
bool s_ls_record_only, s_ls_prev_valid;
CPUState s_ls_R0;
uint32_t s_ls_block;
struct BlockDivergence {
    uint32_t found, kind, frame, block, pc, address, expected, actual;
    uint64_t blocks_checked;
    TraceCopy trace;
} s_ls_div;

// Indexed by the kind passed to lsf_latch, so order matters. The block table below has its own
// numbering: write-val is 5 here and 4 there.
const char* const kFuncKinds[] = {
    "none",           "gpr",      "hi",         "lo", "pc", "write-val", "read-addr", "write-addr", "trace-exhausted",
    "trace-leftover", "path-cap", "unsupported"};
const char* const kBlockKinds[] = {
    "none",    "reg", "hi", "lo", "write-val", "read-addr", "write-addr", "trace-exhausted", "compiled-extra-ops",
    "path-cap"};

// Starts a new recording. Old entries stay in the array but are out of reach, since readers stop
// at s_ls_trace_n.
void trace_clear() {
    s_ls_trace_n = s_ls_trace_idx = 0;
    s_ls_overflow = s_ls_unreplayable = s_ls_replay_done = s_ls_mismatch = false;
    s_ls_m_kind = s_ls_m_pc = s_ls_m_addr = s_ls_m_exp = s_ls_m_act = 0;
}

// Rewinds to the first entry while keeping the recording and its overflow and unreplayable flags.
void replay_state_clear() {
    s_ls_trace_idx = 0;
    s_ls_replay_done = s_ls_mismatch = false;
    s_ls_m_kind = s_ls_m_pc = s_ls_m_addr = s_ls_m_exp = s_ls_m_act = 0;
}

void record(uint8_t kind, uint32_t address, uint32_t size, uint32_t value) {
    if (s_ls_trace_n >= LS_TRACE_CAPACITY) {
        // The first 65536 entries are kept and the rest dropped; the flag makes replayable()
        // refuse the whole trace, because a replay would run dry at the cut.
        s_ls_overflow = true;
        return;
    }
    s_ls_trace[s_ls_trace_n++] = LsTraceEntry{kind, static_cast<uint8_t>(size), address, value};
}

void latch(uint32_t kind, uint32_t address, uint32_t expected, uint32_t actual) {
    // The first mismatch wins: after it the replay works with values that differ from the recorded
    // run, so later ones may be mere consequences.
    if (s_ls_mismatch) return;
    s_ls_mismatch = true;
    s_ls_m_kind = kind;
    s_ls_m_pc = s_ls_cur_pc;
    s_ls_m_addr = address;
    s_ls_m_exp = expected;
    s_ls_m_act = actual;
}

bool replayable() { return !s_ls_unreplayable && !s_ls_overflow; }

uint32_t frame_now() { return static_cast<uint32_t>(s_frame_count); }

// Because hi 0 means off, a window holding nothing but frame 0 cannot be expressed. With lo 10 and
// hi 12, frames 10, 11 and 12 match.
bool in_window(uint32_t frame, uint32_t lo, uint32_t hi) { return hi != 0 && frame >= lo && frame <= hi; }

void copy_trace(TraceCopy* out) {
    const uint32_t n = s_ls_trace_n;
    // Keeps the newest entries: with n = 100, first is 52 and entries 52 to 99 are copied.
    const uint32_t first = n > LS_DIVERGE_TRACE_ITEMS ? n - LS_DIVERGE_TRACE_ITEMS : 0;
    out->count = n - first;
    for (uint32_t i = 0; i < out->count; ++i) out->items[i] = s_ls_trace[first + i];
    // Signed, because the cursor can lie before the copied part: with first = 52, cursor 60 gives
    // 8, while cursor 50 gives -2 and is stored as -1. A cursor at the end of the trace also gives
    // -1.
    const int64_t at = static_cast<int64_t>(s_ls_trace_idx) - first;
    out->div_idx = at >= 0 && at < static_cast<int64_t>(out->count) ? static_cast<int32_t>(at) : -1;
}

// Interprets `r` from `start` in replay mode until pc reaches `stop` (low 29 bits; with the
// trace consumed when `consume_all`), or, for stop 0, until the trace is exhausted or
// mismatches; at most `cap` steps. Returns the steps run; *unsupported is set when an
// instruction could not be run.
uint32_t replay_interp(CPUState* r, uint32_t start, uint32_t stop, uint32_t cap, bool consume_all, bool* unsupported) {
    // The load-delay state lives outside the CPU record, so copying the record does not isolate
    // it. It is set aside here and put back at the end, keeping the replay from disturbing the run
    // that called it.
    DirtyRamLoadDelaySlot slot;
    dirty_ram_ld_delay_save(&slot);
    dirty_ram_ld_delay_discard();
    replay_state_clear();
    g_ls_replay_active = 1;
    ls_mode_set(2);
    uint32_t pc = start, steps = 0;
    *unsupported = false;
    while (steps < cap) {
        // Masking makes mirrors of one address equal: 0x80010000 and 0xA0010000 both match
        // 0x00010000. With consume_all, passing the stop address while entries remain does not end
        // the run, which lets code go through that address before its real end.
        if (stop != 0 && ((pc ^ stop) & 0x1FFFFFFFu) == 0 && (!consume_all || s_ls_trace_idx >= s_ls_trace_n)) break;
        // Without a stop address the trace is the sole guide to where the compiled run ended, so
        // the replay ends with its last entry.
        if (stop == 0 && (s_ls_replay_done || s_ls_mismatch || s_ls_trace_idx >= s_ls_trace_n)) break;
        s_ls_cur_pc = pc;
        // Cleared before each instruction so that the test below speaks for this one alone.
        g_unsupported_seen = 0;
        r->pc = pc;
        uint32_t next = pc + 4;
        const int set_pc = exec_one_fetched(r, pc, fetch_word(pc), &next);
        steps += 1;
        if (g_unsupported_seen) {
            *unsupported = true;
            // Leaves pc on the instruction that could not be run, which is the address the caller
            // then reports.
            break;
        }
        // This moves past a mismatching access, so the caller reports s_ls_m_pc for mismatches
        // instead of r.pc.
        pc = set_pc ? r->pc : next;
        if (s_ls_mismatch || s_ls_replay_done) break;
    }
    // Must come before the caller compares registers, so that r does not lack a load still held in
    // the delay state.
    dirty_ram_ld_delay_flush(r);
    r->pc = pc;
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    dirty_ram_ld_delay_restore(&slot);
    return steps;
}

void lsf_latch(uint32_t kind, uint32_t pc, uint32_t address, uint32_t expected, uint32_t actual, uint32_t reg,
               uint32_t steps) {
    FuncDivergence& d = s_lsf_div;
    d.found = 1;
    d.kind = kind;
    d.frame = s_lsf_frame;
    d.entry = s_lsf_entry;
    d.pc = pc;
    d.address = address;
    d.expected = expected;
    d.actual = actual;
    d.reg = reg;
    // Trace length, cursor and items are read from the shared state, so this has to run before the
    // next trace_clear or replay.
    d.trace_ops = s_ls_trace_n;
    d.replay_ops = s_ls_trace_idx;
    d.steps = steps;
    copy_trace(&d.trace);
}

// The compiled run is in ctx; the interpreter replays it from the snapshot.
void lsf_replay_and_compare(const CPUState* ctx) {
    // Works on a copy, so neither the snapshot nor the compiled run's ctx is changed by the
    // replay.
    CPUState r = s_lsf_R0;
    bool unsupported = false;
    const uint32_t final_pc = ctx->pc;
    const uint32_t steps = replay_interp(&r, s_lsf_entry, final_pc, kFuncStepCap, true, &unsupported);
    s_lsf_div.segments_checked += 1;
    // Turns an LsMismatchKind into an index of kFuncKinds: LS_MISMATCH_STORE_VALUE (3) becomes 5,
    // write-val. The mask at the use keeps the index within the four entries.
    static const uint32_t kByMismatch[] = {0, 6, 7, 5};  // read-addr, write-addr, write-val
    // Tested from cause to effect: a replay that mismatched or stopped early has not reached the
    // end state, so its pc and registers would differ for that reason alone. Registers are
    // compared last.
    if (s_ls_mismatch) {
        lsf_latch(kByMismatch[s_ls_m_kind & 3u], s_ls_m_pc, s_ls_m_addr, s_ls_m_exp, s_ls_m_act, 0, steps);
    } else if (unsupported) {
        lsf_latch(11, r.pc, 0, 0, 0, 0, steps);
    } else if (s_ls_replay_done) {
        lsf_latch(8, r.pc, 0, 0, 0, 0, steps);
    } else if (steps >= kFuncStepCap) {
        lsf_latch(10, r.pc, 0, 0, 0, 0, steps);
    } else if (s_ls_trace_idx < s_ls_trace_n) {
        lsf_latch(9, r.pc, s_ls_trace[s_ls_trace_idx].address, 0, 0, 0, steps);
    } else if (final_pc != 0 && ((r.pc ^ final_pc) & 0x1FFFFFFFu) != 0) {
        lsf_latch(4, r.pc, 0, r.pc, final_pc, 0, steps);
    } else {
        for (uint32_t i = 0; i < 32; ++i) {
            if (r.gpr[i] != ctx->gpr[i]) {
                // Reports the lowest-numbered differing register and stops. As in all these
                // records, expected is the interpreter's value and actual the compiled one.
                lsf_latch(1, r.pc, 0, r.gpr[i], ctx->gpr[i], i, steps);
                return;
            }
        }
        if (r.hi != ctx->hi)
            lsf_latch(2, r.pc, 0, r.hi, ctx->hi, 0, steps);
        else if (r.lo != ctx->lo)
            lsf_latch(3, r.pc, 0, r.lo, ctx->lo, 0, steps);
    }
}

void block_latch(uint32_t kind, uint32_t pc, uint32_t address, uint32_t expected, uint32_t actual) {
    BlockDivergence& d = s_ls_div;
    d.found = 1;
    d.kind = kind;
    // The frame in which the block is checked, whereas the function level stores the frame of
    // entry. s_ls_block still names the replayed block, as ls_at_leader moves it on after the
    // comparison.
    d.frame = frame_now();
    d.block = s_ls_block;
    d.pc = pc;
    d.address = address;
    d.expected = expected;
    d.actual = actual;
    copy_trace(&d.trace);
}

// Replays the previous block up to the current leader and compares it with the compiled run.
void block_replay_and_compare(uint32_t leader, const CPUState* ctx) {
    CPUState r = s_ls_R0;
    bool unsupported = false;
    // Without consume_all the replay ends at the first arrival at the leader; entries left over
    // then mean the compiled block made accesses the interpreter did not, reported below as
    // compiled-extra-ops.
    const uint32_t steps = replay_interp(&r, s_ls_block, leader, kBlockStepCap, false, &unsupported);
    s_ls_div.blocks_checked += 1;
    // Same mapping as at function level but into kBlockKinds, where a store-value mismatch is 4.
    static const uint32_t kByMismatch[] = {0, 5, 6, 4};  // read-addr, write-addr, write-val
    if (s_ls_mismatch) {
        block_latch(kByMismatch[s_ls_m_kind & 3u], s_ls_m_pc, s_ls_m_addr, s_ls_m_exp, s_ls_m_act);
    } else if (s_ls_replay_done) {
        block_latch(7, r.pc, 0, 0, 0);
    } else if (unsupported || steps >= kBlockStepCap) {
        // The block table has no name for an unsupported instruction, so both cases share
        // path-cap.
        block_latch(9, r.pc, 0, 0, 0);
    } else if (s_ls_trace_idx < s_ls_trace_n) {
        block_latch(8, r.pc, s_ls_trace[s_ls_trace_idx].address, 0, 0);
    } else {
        for (uint32_t i = 0; i < 32; ++i) {
            if (r.gpr[i] != ctx->gpr[i]) {
                block_latch(1, r.pc, 0, r.gpr[i], ctx->gpr[i]);
                return;
            }
        }
        if (r.hi != ctx->hi)
            block_latch(2, r.pc, 0, r.hi, ctx->hi);
        else if (r.lo != ctx->lo)
            block_latch(3, r.pc, 0, r.lo, ctx->lo);
    }
}

void trace_items_json(JsonOut* o, const TraceCopy& t) {
    // An item takes at most 23 characters, so stopping below 48 leaves room for the closing
    // brackets. A short buffer costs trailing items.
    for (uint32_t i = 0; i < t.count && o->room() >= 48; ++i) {
        const LsTraceEntry& e = t.items[i];
        o->add("%s\"%c%d:%08X=%08X\"", i ? "," : "", e.kind ? 'W' : 'R', e.size, e.address, e.value);
    }
    // Closes the array and object that the callers' format strings leave open.
    o->add("]}");
}

}  // namespace

extern "C" {

uint32_t ls_read_hook(uint32_t address, uint32_t size, uint32_t value) {
    if (g_ls_mode == 1) {
        record(0, address, size, value);
        return value;
    }
    if (g_ls_mode != 2) return value;
    if (s_ls_trace_idx >= s_ls_trace_n) {
        // Running out of entries is kept apart from a mismatch, since there is no recorded access
        // to compare with. The 0 merely stands in for a value the trace cannot supply.
        s_ls_replay_done = true;
        return 0;
    }
    const LsTraceEntry& e = s_ls_trace[s_ls_trace_idx];
    // All 32 address bits must agree, unlike the masked pc comparison in replay_interp.
    if (e.kind == 0 && e.size == size && e.address == address) {
        s_ls_trace_idx += 1;
        return e.value;
    }
    // The cursor stays on the disputed entry. When just the kind or size differs, both reported
    // addresses are the same.
    latch(LS_MISMATCH_LOAD, address, address, e.address);
    return 0;
}

void ls_write_hook(uint32_t address, uint32_t size, uint32_t value) {
    if (g_ls_mode == 1) {
        record(1, address, size, value);
        return;
    }
    if (g_ls_mode != 2) return;
    if (s_ls_trace_idx >= s_ls_trace_n) {
        s_ls_replay_done = true;
        return;
    }
    const LsTraceEntry& e = s_ls_trace[s_ls_trace_idx];
    if (e.kind == 1 && e.size == size && e.address == address) {
        // A store at the right place consumes its entry even if the value is wrong, so the
        // accesses after it still line up with the trace.
        s_ls_trace_idx += 1;
        if (value != e.value) latch(LS_MISMATCH_STORE_VALUE, address, value, e.value);
        return;
    }
    latch(LS_MISMATCH_STORE, address, address, e.address);
}

void ls_shadow_record_unreplayable(void) { s_ls_unreplayable = true; }

int ls_shadow_record_begin(void) {
    // An armed function check or an open block recording also refuses, even though the owner is 0
    // for both; starting here would wipe or mix their trace.
    if (s_ls_shadow_owner != 0 || g_ls_mode != 0 || g_ls_replay_active || s_lsf_active || s_ls_prev_valid) return 0;
    trace_clear();
    s_ls_shadow_saw_exception = false;
    s_ls_shadow_owner = 1;
    ls_mode_set(1);
    return 1;
}

int ls_shadow_record_end(uint32_t* out_count, uint32_t* out_saw_exception) {
    if (s_ls_shadow_owner != 1) return 0;
    g_ls_mode = 0;
    s_ls_shadow_owner = 0;
    // The outputs are filled in even when the result is 0, so a caller can still see how far a
    // rejected recording got. For a non-owner they stay untouched.
    if (out_count) *out_count = s_ls_trace_n;
    if (out_saw_exception) *out_saw_exception = s_ls_shadow_saw_exception ? 1 : 0;
    return replayable() ? 1 : 0;
}

int ls_shadow_replay_begin(void) {
    // Replays whatever the last recording left in the trace, so no other recording may start
    // between record_end and this call.
    if (s_ls_shadow_owner != 0 || g_ls_mode != 0 || g_ls_replay_active || !replayable()) return 0;
    replay_state_clear();
    s_ls_shadow_owner = 2;
    g_ls_replay_active = 1;
    ls_mode_set(2);
    return 1;
}

int ls_shadow_replay_end(uint32_t* out_index, uint32_t* out_kind, uint32_t* out_pc, uint32_t* out_address,
                         uint32_t* out_expected, uint32_t* out_actual) {
    if (s_ls_shadow_owner != 2) return 0;
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    s_ls_shadow_owner = 0;
    if (out_index) *out_index = s_ls_trace_idx;
    if (out_kind) *out_kind = s_ls_m_kind;
    if (out_pc) *out_pc = s_ls_m_pc;
    if (out_address) *out_address = s_ls_m_addr;
    if (out_expected) *out_expected = s_ls_m_exp;
    if (out_actual) *out_actual = s_ls_m_act;
    return !s_ls_mismatch && !s_ls_replay_done && s_ls_trace_idx == s_ls_trace_n ? 1 : 0;
}

void ls_shadow_abort(void) {
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    s_ls_shadow_owner = 0;
    s_ls_shadow_saw_exception = false;
}

void ls_note_exception_entry(void) {
    // Accesses made by a handler would land in the trace, although the interpreter replays the
    // function alone; ls_func_exit therefore skips such a run.
    if (s_lsf_active) s_lsf_saw_irq = true;
    if (g_ls_mode == 1) s_ls_shadow_saw_exception = true;
}

// A depth, not a flag: nested sections each need their own end before recording resumes.
void ls_suppress_begin(void) { g_ls_suppress_record += 1; }

void ls_suppress_end(void) {
    if (g_ls_suppress_record > 0) g_ls_suppress_record -= 1;
}

void ls_set_window(uint32_t lo, uint32_t hi) {
    s_ls_frame_lo = lo;
    s_ls_frame_hi = hi;
    if (hi == 0 && s_ls_prev_valid) {  // a pending block recording ends with the window
        s_ls_prev_valid = false;
        if (g_ls_mode == 1 && s_ls_shadow_owner == 0) g_ls_mode = 0;
    }
}

void ls_set_record_only(int flag) { s_ls_record_only = flag != 0; }

// Affects future entries; a function already armed still runs to its check in ls_func_exit.
void ls_func_set_window(uint32_t lo, uint32_t hi) {
    s_lsf_frame_lo = lo;
    s_lsf_frame_hi = hi;
}

void ls_func_set_record_only(int flag) { s_lsf_record_only = flag != 0; }

int ls_func_window_set(void) { return s_lsf_frame_hi != 0 ? 1 : 0; }

void ls_func_enter(uint32_t entry, CPUState* ctx) {
    (void)ctx;
    if (s_lsf_frame_hi == 0 || s_lsf_div.found) return;
    // Includes compiled functions called from the armed one, so the outermost is checked and its
    // callees' accesses belong to its trace.
    if (s_lsf_active || s_ls_shadow_owner != 0 || g_ls_mode != 0 || g_ls_replay_active || s_ls_prev_valid) {
        s_lsf_div.skipped_conflict += 1;
        return;
    }
    if (psx_get_in_exception()) {
        s_lsf_div.skipped_irq += 1;
        return;
    }
    const uint32_t frame = frame_now();
    // Entry 0x80010000 becomes 0x00010000 and is accepted; 0x8000FFFC becomes 0x0000FFFC and is
    // below the range.
    const uint32_t phys = entry & 0x1FFFFFFFu;
    if (!in_window(frame, s_lsf_frame_lo, s_lsf_frame_hi) || phys < 0x10000u || phys >= g_psx_ram_size) {
        s_lsf_div.skipped_disabled += 1;
        return;
    }
    // This only arms the check. The snapshot waits for the entry's block leader in ls_at_leader,
    // where recording starts.
    s_lsf_active = true;
    s_lsf_recording = false;
    s_lsf_saw_irq = false;
    s_lsf_dispatch_entry = true;
    s_lsf_entry = entry;
    s_lsf_frame = frame;
}

void ls_at_leader(uint32_t address, CPUState* ctx) {
    if (s_lsf_active) {
        // Coming back to the entry, as in a loop, does not restart a recording already under way.
        if (!s_lsf_recording && address == s_lsf_entry) {
            // Registers are captured together with an empty trace, so the replay starts from
            // exactly the state in which the first recorded access was made.
            s_lsf_R0 = *ctx;
            trace_clear();
            ls_mode_set(1);
            s_lsf_recording = true;
        }
        // The block lockstep rests while a function is armed, since it would overwrite the
        // function's trace.
        return;
    }
    if (s_ls_shadow_owner != 0 || s_ls_div.found || !in_window(frame_now(), s_ls_frame_lo, s_ls_frame_hi)) return;
    // Each leader closes one block and opens the next: with leaders A, B, C, reaching B checks A
    // up to B and then records B, which is checked at C.
    if (s_ls_prev_valid) {
        // Recording has to stop before the replay, which reads the same trace through the same
        // mode word.
        g_ls_mode = 0;
        if (s_ls_record_only || !replayable())
            s_ls_div.blocks_checked += 1;
        else
            block_replay_and_compare(address, ctx);
        // No new recording is opened after a divergence, and giving up the pending one lets the
        // other users start again.
        if (s_ls_div.found) {
            s_ls_prev_valid = false;
            return;
        }
    }
    s_ls_R0 = *ctx;
    s_ls_block = address;
    trace_clear();
    ls_mode_set(1);
    s_ls_prev_valid = true;
}

void ls_func_exit(uint32_t entry, CPUState* ctx, int handled) {
    // Exits of other functions called inside the armed one are ignored here.
    if (!s_lsf_active || entry != s_lsf_entry) return;
    const bool recorded = s_lsf_recording;
    if (recorded) g_ls_mode = 0;
    s_lsf_active = false;
    s_lsf_recording = false;
    // Each armed run raises one counter. The tests go from not run, through disturbed, to not
    // replayable, and a comparison is made just when none of these applies.
    if (!recorded || !handled)
        s_lsf_div.skipped_unhandled += 1;
    else if (s_lsf_saw_irq)
        s_lsf_div.skipped_irq += 1;
    else if (!replayable())
        s_lsf_div.skipped_overflow += 1;
    else if (s_lsf_record_only)
        s_lsf_div.segments_checked += 1;
    else
        lsf_replay_and_compare(ctx);
}

int32_t ls_get_diverge_json(char* buf, uint32_t size) {
    JsonOut o = json_out(buf, size);
    const BlockDivergence& d = s_ls_div;
    // The reg field is a constant 0, as the block record does not store a register number; a reg
    // divergence shows its two values.
    o.add(
        "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"blocks_checked\":%llu,"
        "\"window\":[%u,%u],\"div_idx\":%d,\"trace\":[",
        static_cast<int>(d.found), d.kind < 10 ? kBlockKinds[d.kind] : "none", d.frame, d.block, d.pc, d.address,
        d.expected, d.actual, 0, static_cast<unsigned long long>(d.blocks_checked), s_ls_frame_lo, s_ls_frame_hi,
        d.trace.div_idx);
    trace_items_json(&o, d.trace);
    return static_cast<int32_t>(o.len);
}

int32_t ls_get_func_json(char* buf, uint32_t size) {
    JsonOut o = json_out(buf, size);
    const FuncDivergence& d = s_lsf_div;
    o.add(
        "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"segments_checked\":%llu,"
        "\"skipped_irq\":%llu,\"skipped_overflow\":%llu,\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,"
        "\"skipped_disabled\":%llu,\"window\":[%u,%u],\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%u,"
        "\"div_idx\":%d,\"trace\":[",
        static_cast<int>(d.found), d.kind < 12 ? kFuncKinds[d.kind] : "none", d.frame, d.entry, d.pc, d.address,
        d.expected, d.actual, static_cast<int>(d.reg), static_cast<unsigned long long>(d.segments_checked),
        static_cast<unsigned long long>(d.skipped_irq), static_cast<unsigned long long>(d.skipped_overflow),
        static_cast<unsigned long long>(d.skipped_unhandled), static_cast<unsigned long long>(d.skipped_conflict),
        static_cast<unsigned long long>(d.skipped_disabled), s_lsf_frame_lo, s_lsf_frame_hi, d.trace_ops, d.replay_ops,
        d.steps, d.trace.div_idx);
    trace_items_json(&o, d.trace);
    return static_cast<int32_t>(o.len);
}

uint32_t ls_trace_count(void) { return s_ls_trace_n; }

// Points into the shared trace, so the entry's content changes with the next recording.
const LsTraceEntry* ls_trace_entry(uint32_t index) { return index < s_ls_trace_n ? &s_ls_trace[index] : nullptr; }

void ls_shadow_reset_for_tests(void) {
    // The register snapshots and old trace entries are left as they are, because a new recording
    // writes them before anything reads them.
    g_ls_mode = g_ls_replay_active = g_ls_suppress_record = 0;
    trace_clear();
    s_ls_cur_pc = 0;
    s_ls_shadow_owner = 0;
    s_ls_shadow_saw_exception = false;
    s_lsf_frame_lo = s_lsf_frame_hi = 0;
    s_lsf_record_only = s_lsf_active = s_lsf_recording = s_lsf_saw_irq = s_lsf_dispatch_entry = false;
    s_lsf_entry = s_lsf_frame = 0;
    s_lsf_div = FuncDivergence{};
    // Zero would point at the first trace item, so an empty record needs -1 set explicitly.
    s_lsf_div.trace.div_idx = -1;
    s_ls_frame_lo = s_ls_frame_hi = 0;
    s_ls_record_only = s_ls_prev_valid = false;
    s_ls_block = 0;
    s_ls_div = BlockDivergence{};
    s_ls_div.trace.div_idx = -1;
}

}  // extern "C"
