/*
 * Decides at each safe point whether the guest takes an interrupt, and runs the handler as a
 * nested dispatch. Quiet checks return early from check(); the rest go through check_full(), which
 * services due events, picks an outcome and calls deliver(). A handler ends by returning from its
 * dispatch or by a long jump to exception_jmpbuf, which must be made on the fiber that set it.
 * deliver() then puts back registers, mode stack and nesting, and may leave by a long jump to the
 * scheduler when the handler chose another thread. Latches, nesting and counts live in
 * g_psx_safe_point, which compiled code also updates inline.
 */
#include "runtime/exec/safe_point.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fiber.h"
#include "runtime/bus/bios_image.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/crash_report.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/exec/env_switch.h"
#include "runtime/exec/env_table.h"
#include "runtime/exec/ls_shadow.h"
#include "runtime/exec/neighbours.h"
#include "runtime/exec/traps.h"
#include "runtime/links/diag_links.h"
#include "runtime/links/mod_links.h"
#include "runtime/links/savestate_links.h"

extern "C" {
// Jump point of the innermost running handler. enter_handler_context copies the outer one into its
// EntrySave and leave_handler_context copies it back, so nested handlers each end at their own
// frame.
jmp_buf exception_jmpbuf;
// Grows by one for each handler context entered and is not put back on leaving, so a value
// identifies one particular entry.
uint64_t g_exc_setjmp_epoch;
// The fiber whose stack holds the frame exception_jmpbuf points into. escape() compares it with
// the running fiber before it jumps.
void* g_exception_owner_fiber;
// The jump code escape() leaves behind when it is called on another fiber and has to switch to the
// owner first.
int g_pending_exception_longjmp;
// Set by psx_rfe_mark_escape and consumed by psx_rfe_escape_check, so the jump is made at the
// later check rather than at the RFE itself. While it is set, no further interrupt is nested.
int g_rfe_escape_pending;
int g_exc_escape_reason;
uint32_t g_exception_real_epc;
// Number of the next delivery record; its slot is this value modulo the ring size, so old records
// are overwritten in turn.
uint64_t g_irqctx_seq;
PsxIrqCtxRecord g_irqctx_ring[PSX_IRQCTX_RING_SIZE];
PsxSafePointState g_psx_safe_point;
PsxSafePointStats g_psx_safe_point_stats;
}

namespace {

constexpr uint32_t kSr = PSX_COP0_SR, kCause = PSX_COP0_CAUSE, kEpc = PSX_COP0_EPC;
constexpr uint32_t kSentinel = PSX_EXCEPTION_RETURN_SENTINEL;
constexpr uint32_t kMaintenancePeriod = PSX_SAFE_POINT_MAINTENANCE_PERIOD;

constexpr SafePointLinks kMachineLinks = {
    .idle_skip_enabled = psx_idle_skip_is_enabled,
    .idle_note_check = psx_idle_note_check,
    .idle_note_handler_check = psx_idle_note_handler_check,
};
int idle_skip_off(void) { return 0; }
void no_idle_note(CPUState*, uint32_t) {}
SafePointLinks s_links = kMachineLinks;

PsxSafePointState& st = g_psx_safe_point;
PsxSafePointStats& stats = g_psx_safe_point_stats;

// Whether a handler starts with the interpreter's resume address cleared. The value -2 stands for
// not yet read; an unset variable gives 1, and text that is not a number gives 0 through atoi.
int clear_resume_latch() {
    if (st.clear_resume_latch == -2) {
        const char* v = env_get("PSX_EXC_CLEAR_RESUME_LATCH");
        st.clear_resume_latch = (v && v[0]) ? std::atoi(v) : 1;
    }
    return st.clear_resume_latch;
}

// Reads the override once. A value outside -1 to 3 becomes -1, which leaves the choice to
// returns_to_same_thread: 7 gives -1, 2 stays 2. Since -2 is outside the range too, the unread
// mark cannot come back and cause another read.
int same_thread_mode() {
    if (st.same_thread_mode == -2) {
        const char* v = env_get("PSX_SAME_THREAD_RESTORE");
        const int n = v ? std::atoi(v) : -1;
        st.same_thread_mode = (n >= -1 && n <= 3) ? n : -1;
    }
    return st.same_thread_mode;
}

bool defer_switch_enabled() {
    if (st.defer_switch < 0) {
        st.defer_switch = env_switch_read("PSX_DEFER_SWITCH", true) ? 1 : 0;
    }
    return st.defer_switch == 1;
}

// Where the guest would go on if interrupted now. The interpreter's address wins over the one
// compiled code armed; 0 means neither is known, and enter_exception then looks further.
uint32_t resume_pc() { return g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : st.compiled_resume_pc; }

void record_last_check(uint32_t pc) {
    st.last_check_pc = pc;
    st.last_check_cycle = psx_get_cycle_count();
}

constexpr int kPollCap = 8;
PsxSafePointPoll s_state_polls[kPollCap];
int s_state_poll_count;
void (*s_maintenance_polls[kPollCap])(void);
int s_maintenance_poll_count;

void state_polls(CPUState* ctx, uint32_t pc) {
    for (int i = 0; i < s_state_poll_count; ++i) s_state_polls[i](ctx, pc);
}

void maintenance_polls(CPUState* ctx, uint32_t pc) {
    state_polls(ctx, pc);
    psx_safe_point_maintenance();
}

// Appends a poll and answers 1, or answers 0 for null, a full list or a poll already there. Polls
// run in the order they were added, and registering one twice does not make it run twice.
template <typename F>
int add_poll(F* list, int* count, F poll) {
    if (!poll || *count >= kPollCap) return 0;
    for (int i = 0; i < *count; ++i)
        if (list[i] == poll) return 0;
    list[(*count)++] = poll;
    return 1;
}

[[gnu::noinline]] void maintenance_polls_here(CPUState* ctx) { maintenance_polls(ctx, resume_pc()); }

// Counts a quiet check and runs the polls on each one that brings the count to a multiple of the
// period. The count has to include the checks made in compiled chains, which is why check() folds
// them in first.
inline void fast_maintenance(CPUState* ctx) {
    if (__builtin_expect(++st.fast_maintenance % kMaintenancePeriod == 0, 0)) maintenance_polls_here(ctx);
}

// Records an event only when the outcome changes to something other than nothing pending. The last
// outcome is stored in either case, so cooldown, nothing, cooldown gives two events, while
// cooldown twice running gives one.
void note_outcome(PsxSafePointOutcome code) {
    if (code != PSX_OUTCOME_NOTHING_PENDING && code != st.last_outcome)
        g_diag_links.event_ring_record(2, static_cast<uint8_t>(code & 0xFF));
    st.last_outcome = code;
}

// Follows the kernel's pointers: the word at 0x108 leads to the process block, whose first word is
// the current thread's block. The mask drops the segment bits to give a physical address. Answers
// 0 while the kernel has not set up the process block.
uint32_t current_tcb(CPUState* ctx) {
    const uint32_t pcb = ctx->read_word(0x108);
    return pcb ? ctx->read_word(pcb & 0x1FFFFFFFu) : 0;
}

// An address can serve as EPC when it is nonzero, word aligned and either in RAM or a dispatchable
// address in the BIOS ROM. 0xBFC00180 masks to 0x1FC00180 and so falls in the ROM range, where it
// must also be dispatchable; 0x80010002 fails on alignment.
bool valid_epc(uint32_t pc) {
    if (pc == 0 || (pc & 3u)) return false;
    const uint32_t p = pc & 0x1FFFFFFFu;
    if (p < g_psx_ram_size) return true;
    return p >= 0x1FC00000u && p <= 0x1FC7FFFFu && psx_is_dispatchable(pc);
}

uint32_t sext16(uint32_t w) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w & 0xFFFFu))); }

// The handler the vector at 0x80000080 jumps to, when it is the kernel's LUI/ADDIU/JR form;
// any other code there is run as it stands.
uint32_t vector_handler(CPUState* ctx) {
    const uint32_t w0 = ctx->read_word(0x80000080u);
    const uint32_t w1 = ctx->read_word(0x80000084u);
    const uint32_t w2 = ctx->read_word(0x80000088u);
    // The register LUI loads. ADDIU must read and write this same register and JR must jump
    // through it, or the three words do not add up to a plain jump to a constant.
    const uint32_t r = (w0 >> 16) & 31u;
    const bool lui = (w0 >> 26) == 15;
    const bool addiu = (w1 >> 26) == 9 && ((w1 >> 21) & 31u) == r && ((w1 >> 16) & 31u) == r;
    const bool jr = (w2 & 0xFC1FFFFFu) == 8u && ((w2 >> 21) & 31u) == r;
    if (!lui || !addiu || !jr) return 0x80000080u;
    // The shift drops the opcode half of the LUI word, and ADDIU's immediate is signed. LUI 0x8001
    // with ADDIU 0xFFF0 gives 0x80010000 - 0x10 = 0x8000FFF0; without the sign extension it would
    // land 0x10000 too high.
    const uint32_t handler = (w0 << 16) + sext16(w1);
    // The three instructions are skipped, so the register they would have loaded is set here.
    // deliver() has already copied the registers by then, so a later restore gives the interrupted
    // code its own value. Register 0 must stay zero.
    if (r != 0) ctx->gpr[r] = handler;
    return handler;
}

// Everything an entry saves and its exit restores. Plain data: the long jumps that end a
// handler pass over the frames that hold it.
struct EntrySave {
    uint32_t gpr[32];
    uint32_t hi, lo;
    // Taken before the mode stack is pushed, so it holds the interrupted code's own mode bits.
    uint32_t sr;
    // The thread current at entry; a different one after the handler means the kernel switched
    // threads.
    uint32_t tcb_entry;
    // Interrupt status at entry. leave_exception compares it with the status at exit to tell
    // whether the handler acknowledged anything.
    uint32_t istat_entry;
    uint32_t lines_entry;
    uint64_t cycle_entry;
    uint8_t prev_in_exception;
    void* owner_fiber;
    int pending_longjmp;
    int32_t dirty_interp_active;
    uint32_t dirty_safe_resume_pc;
    int32_t exec_phase;
    int32_t dispatch_depth;
    jmp_buf jmpbuf;
    ModFunctionEntryContext mod_ctx;
    uint32_t snapshot_depth;
    // The record's running number rather than a pointer; users take it modulo the ring size.
    uint64_t ring_index;
    uint32_t handler;
    uint32_t epc;
};

// Saves the dispatch context a handler interrupts and gives the handler a fresh one; the
// caller sets its own jump point right after.
void enter_handler_context(EntrySave& save) {
    save.owner_fiber = g_exception_owner_fiber;
    save.pending_longjmp = g_pending_exception_longjmp;
    // The jump point about to be set lives on this fiber's stack, so the owner is recorded
    // together with it.
    g_exception_owner_fiber = psx_fiber_current();
    g_pending_exception_longjmp = 0;
    save.dirty_interp_active = g_dirty_interp_active;
    g_dirty_interp_active = 0;
    save.dirty_safe_resume_pc = g_dirty_safe_resume_pc;
    // An address latched for the interrupted code would otherwise win in resume_pc() at the
    // handler's own safe points, and a nested interrupt would resume in the wrong code.
    if (clear_resume_latch()) g_dirty_safe_resume_pc = 0;
    save.exec_phase = g_exec_phase;
    g_exec_phase = 3;
    save.dispatch_depth = g_psx_dispatch_depth;
    g_psx_dispatch_depth = 0;
    // Must come before the caller's setjmp, which overwrites the global buffer. Until that setjmp
    // runs, the global still points at the outer handler's frame, so nothing that may escape can
    // be called in between.
    std::memcpy(save.jmpbuf, exception_jmpbuf, sizeof(jmp_buf));
    g_mod_links.mod_runtime_function_entry_context_save(&save.mod_ctx);
    // Put back only on the long jump paths, where the host calls that would have counted the depth
    // down were jumped over.
    save.snapshot_depth = st.snapshot_host_call_depth;
    g_exc_setjmp_epoch += 1;
}

// Puts back what enter_handler_context saved.
void leave_handler_context(const EntrySave& save) {
    // The mod entry context and the snapshot depth are not restored here. Whoever catches the long
    // jump restores them, because a handler that returns normally has unwound them itself.
    g_exception_owner_fiber = save.owner_fiber;
    g_pending_exception_longjmp = save.pending_longjmp;
    g_dirty_interp_active = save.dirty_interp_active;
    std::memcpy(exception_jmpbuf, save.jmpbuf, sizeof(jmp_buf));
    if (clear_resume_latch()) g_dirty_safe_resume_pc = save.dirty_safe_resume_pc;
    g_exec_phase = save.exec_phase;
    g_psx_dispatch_depth = save.dispatch_depth;
}

void deliver(CPUState* ctx, uint32_t lines, uint32_t resume);

// Completes a switch that switch_thread_after put off. It either drops the request, leaves it
// pending for a later check, or saves the running thread and jumps to the scheduler without
// returning.
void try_deferred_switch(CPUState* ctx) {
    if (!psx_hle_scheduler_enabled()) return;
    const uint32_t from = st.defer_switch_from, to = st.defer_switch_target;
    // The request names the thread it was made for. If another thread has become current since,
    // saving this context under the old one would overwrite that thread's registers, so the
    // request is dropped.
    if (from == 0 || to == 0 || psx_sched_current_tcb() != from) {
        st.defer_switch_pending = 0;
        g_diag_links.debug_server_log_thread_event(0x21, ctx, from, to, st.last_check_pc);
        return;
    }
    const uint32_t pc = st.last_check_pc;
    // The thread will be resumed by dispatching this address, so it must be known, aligned and
    // dispatchable, and the interpreter must not be in one of its pump sites. Otherwise the
    // request stays pending and the next full check tries again.
    if (g_cosim_dirty_pump_site != 0 || pc == 0 || (pc & 3u) || !psx_is_dispatchable(pc)) return;
    if (g_core_overlay_links.shadow_native_thread_switch_bail()) return;
    st.defer_switch_pending = 0;
    psx_sched_save_context(ctx, from, pc);
    psx_sched_set_current_tcb(to);
    g_diag_links.debug_server_log_thread_event(0x20, ctx, from, to, pc);
    g_dirty_interp_active = 0;
    // The long jump passes over check_at's restoring line, so the armed address is cleared here
    // rather than carried into the next thread.
    st.compiled_resume_pc = 0;
    g_sched_escape = PsxSchedEscape{1, to, 0};
    longjmp(g_scheduler_jmpbuf, 1);
}

// The idle slot's answer; the machine's own gate is read inline (psx_idle_skip_is_enabled once
// the switch is read): every safe point asks it.
int idle_gate() {
    // A negative switch has not been read yet, so the first question goes through the link.
    // Replaced links are asked each time as well, since the inline answer holds only for the
    // machine's own gate.
    if (!st.idle_links_machine || g_idle_skip_enabled < 0) return s_links.idle_skip_enabled();
    return g_idle_skip_enabled != 0 && !psx_netplay_active() && !g_psx_selfcheck_active;
}

// The check past its quiet paths: the full check (events, polls) and the decision. Kept out of
// line so that the quiet paths, taken at nearly every safe point, stay short.
[[gnu::noinline]] void check_full(CPUState* ctx);

__attribute__((always_inline)) inline void check(CPUState* ctx) {
    // Done before anything is counted or polled, so that the maintenance poll falls on the same
    // check as it would without chains.
    psx_safe_point_fold_chain();
    if (psx_crash_soft_exit_flag) psx_crash_trace_poll_soft_exit();
    if (g_psx_guest_time_frozen) return;
    // Settling batched cycles may run devices and raise a line, so the interrupt status is read
    // only after this. The frozen return above comes first and leaves the batch unsettled.
    psx_cyc_batch_flush();

    stats.path_entry += 1;
    const uint32_t sr = ctx->cop0[kSr];
    // A line is pending but the status register does not let it in, so the decision is already
    // known. This path makes no idle note and leaves the last check's address and cycle as they
    // were.
    if (!st.in_exception && !st.defer_switch_pending && (i_stat & i_mask) != 0 &&
        (!(sr & PSX_SR_IEC) || !(sr & PSX_CAUSE_IP2))) {
        stats.path_fast_sr += 1;
        fast_maintenance(ctx);
        return;
    }
    const int idle = idle_gate();
    if (st.in_exception) {
        if (!(sr & PSX_SR_IEC)) {
            // Nothing can be taken here; a handler's own busy-wait (the serial port's bytes) may
            // still be skipped.
            if (idle) s_links.idle_note_handler_check(ctx, resume_pc());
            return;
        }
    } else if ((i_stat & i_mask) == 0 && (ctx->cop0[kCause] & sr & 0x300u) == 0 && !st.defer_switch_pending) {
        // Runs before the second test because the idle note may move the machine forward.
        if (idle) {
            const uint32_t pc = resume_pc();
            record_last_check(pc);
            s_links.idle_note_check(ctx, pc);
        }
        // All the inputs are read again from memory, not from the local copy of the status
        // register. If the idle note brought an interrupt due, the quiet return is skipped and
        // check_full handles it at this same safe point.
        if ((i_stat & i_mask) == 0 && (ctx->cop0[kCause] & ctx->cop0[kSr] & 0x300u) == 0) {
            stats.path_fast_none += 1;
            fast_maintenance(ctx);
            return;
        }
    }
    check_full(ctx);
}

// The check inside a handler that cannot be interrupted, where the handler's busy-wait watch
// answers short: all check() does there is count the entry and ask that watch.
__attribute__((always_inline)) inline bool handler_quiet(const CPUState* ctx, uint32_t resume) {
    // Each term stands for something check() would have to do first: fold a chain, settle a batch,
    // answer an exit request or ask a replaced link. With none of them due, only the watch's
    // answer is left, and it is asked last.
    if (!st.in_exception || (ctx->cop0[kSr] & PSX_SR_IEC) || psx_crash_soft_exit_flag || g_psx_guest_time_frozen ||
        st.chain_quiet || g_psx_cyc_batch != 0 || (g_psx_cyc_local_acc != nullptr && *g_psx_cyc_local_acc != 0) ||
        !st.idle_links_machine || !st.idle_notes_machine || g_idle_skip_enabled <= 0 || psx_netplay_active() ||
        g_psx_selfcheck_active)
        return false;
    // The same preference as resume_pc(), but with the caller's address, because check_at has not
    // armed it yet.
    const uint32_t pc = g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : resume;
    if (!psx_idle_note_handler_quick(pc, psx_get_cycle_count(), g_exc_setjmp_epoch, st.nest_depth)) return false;
    stats.path_entry += 1;
    return true;
}

[[gnu::noinline]] void check_at(CPUState* ctx, uint32_t resume) {
    // A handler run inside this check arms addresses of its own, so the outer one is kept here and
    // put back. A jump to the scheduler skips that, and the code making the jump clears the latch
    // itself.
    const uint32_t saved = st.compiled_resume_pc;
    st.compiled_resume_pc = resume;
    check(ctx);
    st.compiled_resume_pc = saved;
}

void check_full(CPUState* ctx) {
    uint32_t& sr = ctx->cop0[kSr];
    uint32_t soft;
    bool raised_suppress = false;
    // An interrupt already waiting outside a handler goes straight to the decision, without
    // servicing more events first. Every other case takes the second arm, which lets due events
    // raise lines before the decision.
    if (!st.in_exception && (i_stat & i_mask) != 0 && !st.defer_switch_pending) {
        const uint32_t pc = resume_pc();
        record_last_check(pc);
        // Holds off the shadow recording while polls, events and a handler run; the matching
        // decrement is the function's last statement.
        g_ls_suppress_record += 1;
        raised_suppress = true;
        if (++stats.checks % kMaintenancePeriod == 0) maintenance_polls(ctx, pc);
    } else {
        const uint32_t pc = resume_pc();
        record_last_check(pc);
        g_ls_suppress_record += 1;
        raised_suppress = true;
        // Only the maintenance list runs here, since the state polls follow below on every check
        // outside a handler. Calling maintenance_polls would run them twice.
        if (++stats.checks % kMaintenancePeriod == 0) psx_safe_point_maintenance();
        interrupts_service_scheduled_events();
        // Asked only when the events raised nothing, because a wait that is about to be
        // interrupted is not idle.
        if ((i_stat & i_mask) == 0) s_links.idle_note_check(ctx, st.last_check_pc);
        if (!st.in_exception) {
            state_polls(ctx, st.last_check_pc);
            // May leave by a long jump to the scheduler, in which case nothing below runs for this
            // check.
            if (st.defer_switch_pending) try_deferred_switch(ctx);
            st.dispatch_count += 1;
        }
        if (i_stat != st.last_istat) {
            st.last_istat = i_stat;
            g_diag_links.event_ring_record(4, 0);
        }
    }

    // Decision.
    stats.path_eval += 1;
    // Computed after the events and polls, so that a line raised by them is delivered at this
    // check and not the next.
    const uint32_t pending = i_stat & i_mask;
    soft = ctx->cop0[kCause] & sr & 0x300u;
    PsxSafePointOutcome outcome = PSX_OUTCOME_NOTHING_PENDING;
    bool go = false;
    if (pending == 0 && soft == 0) {
        outcome = PSX_OUTCOME_NOTHING_PENDING;
    } else if (st.in_exception &&
               (st.nest_depth >= 2 || g_rfe_escape_pending || g_exc_escape_reason || !(sr & PSX_SR_IEC))) {
        if (st.nest_depth >= 2)
            stats.nestgate_depth += 1;
        else if (g_rfe_escape_pending)
            stats.nestgate_rfepend += 1;
        else if (g_exc_escape_reason)
            stats.nestgate_escreason += 1;
        else
            stats.nestgate_iec += 1;
        stats.reentry_blocks += 1;
        // A pause set by the last exit holds back delivery until its cycle is reached: with
        // cooldown_until at 5000, a check at 4999 waits and one at 5000 goes on. Zero means no
        // pause.
        outcome = PSX_OUTCOME_HANDLER_BUSY;
    } else if (st.cooldown_until != 0 && psx_get_cycle_count() < st.cooldown_until) {
        outcome = PSX_OUTCOME_COOLDOWN;
    } else {
        if (st.cooldown_until != 0) st.cooldown_until = 0;
        if (!(sr & PSX_SR_IEC)) {
            // As on the CPU, interrupts must be enabled globally, and the hardware lines also need
            // their own mask bit. The software bits were already masked with the status register
            // when soft was computed.
            outcome = PSX_OUTCOME_IEC_OFF;
        } else if ((pending != 0 && (sr & PSX_CAUSE_IP2)) || soft != 0) {
            go = true;
            outcome = PSX_OUTCOME_DELIVER;
        } else {
            outcome = PSX_OUTCOME_NOT_ENABLED;
        }
    }
    note_outcome(outcome);
    if (go) deliver(ctx, pending, resume_pc());
    if (raised_suppress && g_ls_suppress_record > 0) g_ls_suppress_record -= 1;
}

// Opens the delivery's record in the context ring and counts it.
PsxIrqCtxRecord& open_record(CPUState* ctx, uint32_t lines, uint32_t resume, EntrySave& save) {
    g_diag_links.event_ring_record_aux(1, 0, resume);
    stats.deliveries += 1;
    if (lines & 1u) stats.vblank_deliveries += 1;
    if (lines & 4u) stats.cdrom_deliveries += 1;

    save.ring_index = g_irqctx_seq;
    PsxIrqCtxRecord& rec = g_irqctx_ring[g_irqctx_seq % PSX_IRQCTX_RING_SIZE];
    // Clears what an earlier delivery left in the slot, so exit fields stay zero until this one
    // ends.
    rec = PsxIrqCtxRecord{};
    rec.seq = g_irqctx_seq;
    rec.cycle_entry = psx_get_cycle_count();
    rec.frame = static_cast<uint32_t>(s_frame_count);
    rec.i_stat = i_stat;
    rec.i_mask = i_mask;
    rec.sr_before = ctx->cop0[kSr];
    rec.word_80079d44 = ctx->read_word(0x80079D44u);
    rec.vblank = i_stat & i_mask & 1u;
    rec.dma_depth = static_cast<uint32_t>(g_dma_exec_depth);
    rec.v0_entry = ctx->gpr[2];
    rec.v1_entry = ctx->gpr[3];
    rec.ra_entry = ctx->gpr[31];
    g_irqctx_seq += 1;
    ls_note_exception_entry();
    return rec;
}

// The hardware's side of the entry: the mode stack pushed, the cause cleared, EPC chosen.
// Answers EPC.
uint32_t enter_exception(CPUState* ctx, uint32_t lines, uint32_t resume, EntrySave& save, PsxIrqCtxRecord& rec) {
    uint32_t& sr = ctx->cop0[kSr];
    save.prev_in_exception = st.in_exception;
    // The depth counts nested handlers while in_exception is a plain flag; check_full refuses a
    // further delivery from a depth of 2.
    st.nest_depth += 1;
    st.in_exception = 1;
    stats.exception_entries += 1;
    save.istat_entry = i_stat;
    save.lines_entry = lines;
    save.cycle_entry = rec.cycle_entry;
    save.sr = sr;

    // Clears the exception code field, bits 2 to 6, and code 0 is an interrupt.
    ctx->cop0[kCause] &= ~0x7Cu;
    psx_irq_refresh_cause_ip2();
    // Pushes the three-level mode stack: the lower two pairs move up and the current pair becomes
    // kernel mode with interrupts off. A status of 0x401 becomes 0x404.
    sr = (sr & ~0x3Fu) | ((sr & 0xFu) << 2);
    g_rfe_escape_pending = 0;

    uint32_t candidate = resume;
    // With no address armed, the scheduler's top level keeps the true guest address in pc, so that
    // serves instead.
    if (candidate == 0 && psx_scheduler_top_level_resume_active()) candidate = ctx->pc;
    uint32_t epc;
    if (valid_epc(candidate)) {
        epc = candidate;
        g_exc_escape_reason = PSX_ESCAPE_NONE;
    } else {
        // No valid place to come back to: the handler returns to the sentinel, which ends it.
        // Guest memory is left alone.
        epc = kSentinel;
        g_exc_escape_reason = PSX_ESCAPE_SENTINEL;
    }
    ctx->cop0[kEpc] = epc;
    g_exception_real_epc = epc;
    rec.resume_candidate = candidate;
    rec.epc = epc;
    rec.sp_entry = ctx->gpr[29];
    rec.pump_site = g_cosim_dirty_pump_site;
    return epc;
}

// Runs the handler in a nested dispatch until it returns from the exception; a restored thread
// context goes on running under a fresh jump point until that one returns too. The jump points
// live in this frame, which the dispatch runs under.
void run_handler(CPUState* ctx, EntrySave& save) {
    int code;
    // The result is only switched on, since standard C does not allow setjmp's value to be
    // assigned directly. Each arm sets code afresh, so no local changed before a jump is relied on
    // after it.
    switch (setjmp(exception_jmpbuf)) {
    case 0:
        code = 0;
        break;
    case PSX_JUMP_RFE:
        code = PSX_JUMP_RFE;
        break;
    default:
        code = PSX_JUMP_RESTORED;
        break;
    }
    for (;;) {
        // The first pass, with nothing jumped yet. If the dispatch simply returns, the handler is
        // over and its frames have unwound normally.
        if (code == 0) {
            psx_dispatch(ctx, save.handler);
            return;
        }
        // Reached only by a long jump, which skipped the exits of the handler's nested calls.
        // Their depth and mod context are therefore put back by hand.
        g_mod_links.mod_runtime_function_entry_context_restore(&save.mod_ctx);
        st.snapshot_host_call_depth = save.snapshot_depth;
        g_psx_dispatch_depth = 0;
        if (code == PSX_JUMP_RFE) {
            g_diag_links.debug_server_log_restore_event(4, ctx->pc, 1);
            return;
        }
        g_irqctx_ring[save.ring_index % PSX_IRQCTX_RING_SIZE].restore_escapes += 1;
        g_diag_links.debug_server_log_restore_event(3, ctx->pc, 2);
        int again;
        // Sets a new jump point for the restored context, so that its own end comes back into this
        // loop. Several restores in a row reuse this one frame instead of nesting deeper.
        switch (setjmp(exception_jmpbuf)) {
        case 0:
            again = 0;
            break;
        case PSX_JUMP_RFE:
            again = PSX_JUMP_RFE;
            break;
        default:
            again = PSX_JUMP_RESTORED;
            break;
        }
        if (again == 0) {
            psx_dispatch(ctx, ctx->pc);
            return;
        }
        code = again;
    }
}

// Whether the code the interrupt stopped goes on as the same thread, so that its registers come
// back as they were at the entry. A handler that ended at the sentinel on the same thread goes
// on where the interrupted code was checked, or ends the dispatch.
bool returns_to_same_thread(CPUState* ctx, const EntrySave& save, uint32_t tcb_now, int reason) {
    int mode = same_thread_mode();
    // Without an override, netplay and self-check runs decide by thread block and exit reason;
    // ordinary runs decide by whether the handler came back to EPC.
    if (mode < 0) mode = (psx_netplay_active() || g_psx_selfcheck_active) ? 3 : 1;
    const uint32_t epc = save.epc;
    const bool tcb_same = save.tcb_entry != 0 && save.tcb_entry == tcb_now;
    // Compares physical addresses, so a return to 0x00012340 matches an EPC of 0x80012340. An exit
    // through the sentinel never counts.
    const bool mode1 = reason != PSX_ESCAPE_SENTINEL && epc != 0 && ((ctx->pc ^ epc) & 0x1FFFFFFFu) == 0;
    bool same = false;
    switch (mode) {
    case 1:
        same = mode1;
        break;
    case 2:
        same = mode1 && tcb_same;
        break;
    case 3:
        same = (reason == PSX_ESCAPE_RFE || reason == PSX_ESCAPE_RESTORED) && tcb_same;
        break;
    default:
        same = false;
        break;
    }
    // Applies in every mode: with the sentinel as EPC, the handler's return address says nothing
    // about the interrupted code, so the thread block decides.
    if (tcb_same && epc == kSentinel && (reason == PSX_ESCAPE_RFE || reason == PSX_ESCAPE_RESTORED)) {
        same = true;
        if (psx_scheduler_top_level_resume_active()) {
            // The address armed for this check comes first, then the last one checked; with
            // neither, pc stays as the handler left it.
            const uint32_t back = st.compiled_resume_pc ? st.compiled_resume_pc : st.last_check_pc;
            if (back) ctx->pc = back;
        } else {
            ctx->pc = 0;
        }
    }
    return same;
}

void restore_registers(CPUState* ctx, const EntrySave& save) {
    std::memcpy(ctx->gpr, save.gpr, sizeof save.gpr);
    ctx->hi = save.hi;
    ctx->lo = save.lo;
}

// Closes the delivery's record and counts its cycles by interrupt line. Answers the exit cycle.
uint64_t close_record(CPUState* ctx, const EntrySave& save, int reason, bool same, bool restore_regs) {
    const uint64_t now = psx_get_cycle_count();
    PsxIrqCtxRecord& out = g_irqctx_ring[save.ring_index % PSX_IRQCTX_RING_SIZE];
    out.pc_exit = ctx->pc;
    out.reason_exit = static_cast<uint32_t>(reason);
    out.same_thread = same ? 1 : 0;
    out.regs_restored = restore_regs ? 1 : 0;
    out.cycle_exit = now;
    const uint64_t spent = now - save.cycle_entry;
    stats.exc_cycles += spent;
    stats.exc_exits += 1;
    // Slot 11 takes deliveries with no hardware line, which are those made for a software
    // interrupt alone.
    if ((save.lines_entry & 0x7FFu) == 0) {
        stats.src_deliveries[11] += 1;
        stats.src_cycles[11] += spent;
    } else {
        for (int line = 0; line <= 10; ++line)
            if (save.lines_entry & (1u << line)) {
                stats.src_deliveries[line] += 1;
                stats.src_cycles[line] += spent;
            }
    }
    return now;
}

// The hardware's side of the exit (the mode stack popped unless the handler did) and the pause
// before the next delivery: long when the same lines are still pending, none after a
// controller/card line change, short otherwise.
void leave_exception(CPUState* ctx, const EntrySave& save, uint64_t now) {
    g_rfe_escape_pending = 0;
    g_exc_escape_reason = PSX_ESCAPE_NONE;
    uint32_t& sr = ctx->cop0[kSr];
    // Interrupts were enabled when the delivery was made, so finding them off suggests the stack
    // is still pushed: 0x404 becomes 0x401. When the handler's RFE has already popped it, a second
    // pop would lose a level.
    if (!(sr & PSX_SR_IEC)) sr = (sr & ~0x3Fu) | ((sr >> 2) & 0xFu);
    st.in_exception = save.prev_in_exception;
    if (st.nest_depth > 0) st.nest_depth -= 1;

    // At exit cycle 10000, an unchanged status with a line still pending gives a pause until
    // 18192, and the ordinary case gives 10128. The whole status register is compared, so any
    // newly raised or acknowledged line counts as a change.
    if ((i_stat & i_mask) != 0 && i_stat == save.istat_entry)
        st.cooldown_until = now + 8192;
    else if ((i_stat & (1u << 7)) || ((save.istat_entry & (1u << 7)) && !(i_stat & (1u << 7))))
        st.cooldown_until = 0;
    else
        st.cooldown_until = now + 128;
}

// A handler that left another thread current: the switch is made now by a long jump to the
// scheduler, or, when compiled code is nested below, deferred to the next safe point at a
// dispatchable address with the interrupted thread's state put back.
void switch_thread_after(CPUState* ctx, const EntrySave& save, uint32_t tcb_now) {
    // Only the outermost handler may switch, and only between two known, different threads. The
    // new thread block's first word must also carry the state value tested here.
    if (save.prev_in_exception != 0 || !psx_hle_scheduler_enabled() || save.tcb_entry == 0 || tcb_now == 0 ||
        save.tcb_entry == tcb_now || ctx->read_word(tcb_now & 0x1FFFFFFFu) != 0x4000u)
        return;
    if (g_core_overlay_links.shadow_native_thread_switch_bail()) return;
    const uint32_t epc = save.epc;
    // leave_handler_context has already put the dispatch depth back, so this describes the
    // interrupted code and not the handler.
    const bool nested = g_call_unit_depth != 0 || g_psx_dispatch_depth != 0;
    if (defer_switch_enabled() && nested && epc != kSentinel && valid_epc(epc) && (epc & 0x1FFFFFFFu) >= 0x10000u) {
        // Makes the interrupted thread look untouched, current thread block included, so the
        // compiled frames below can run on. try_deferred_switch later requires that same block to
        // be current.
        restore_registers(ctx, save);
        ctx->cop0[kSr] = save.sr;
        ctx->pc = epc;
        psx_sched_set_current_tcb(save.tcb_entry);
        st.defer_switch_pending = 1;
        st.defer_switch_from = save.tcb_entry;
        st.defer_switch_target = tcb_now;
        st.compiled_resume_pc = 0;
        g_diag_links.debug_server_log_thread_event(0x1F, ctx, save.tcb_entry, tcb_now, ctx->pc);
    } else {
        g_diag_links.debug_server_log_thread_event(0x1E, ctx, save.tcb_entry, tcb_now, ctx->pc);
        st.compiled_resume_pc = 0;
        g_dirty_interp_active = 0;
        g_sched_escape = PsxSchedEscape{1, tcb_now, 0};
        longjmp(g_scheduler_jmpbuf, 1);
    }
}

// Takes the pending interrupt `lines`: the handler runs nested and the interrupted code goes on
// at `resume` (or wherever the handler sent it).
void deliver(CPUState* ctx, uint32_t lines, uint32_t resume) {
    EntrySave save;
    PsxIrqCtxRecord& rec = open_record(ctx, lines, resume, save);
    const uint32_t epc = enter_exception(ctx, lines, resume, save, rec);

    // Must come before vector_handler, which may write the handler's address into a register.
    std::memcpy(save.gpr, ctx->gpr, sizeof save.gpr);
    save.hi = ctx->hi;
    save.lo = ctx->lo;
    save.tcb_entry = current_tcb(ctx);
    // The status bit for boot vectors selects the ROM vector, which is run as it stands; the RAM
    // vector is decoded.
    save.handler = (ctx->cop0[kSr] & PSX_SR_BEV) ? 0xBFC00180u : vector_handler(ctx);
    save.epc = epc;

    // A bail request still set here would make the handler's calls unwind at once, so it is
    // counted and dropped.
    if (g_psx_call_bail) {
        stats.bail_anomaly += 1;
        g_psx_call_bail = 0;
    }
    enter_handler_context(save);
    run_handler(ctx, save);
    leave_handler_context(save);

    const uint32_t tcb_now = current_tcb(ctx);
    // Read before leave_exception resets it.
    const int reason = g_exc_escape_reason;
    const bool same = returns_to_same_thread(ctx, save, tcb_now, reason);
    // A handler that reached the sentinel had no valid address to return to, so its registers are
    // not carried into the interrupted code, even when the thread test says no.
    const bool restore_regs = same || reason == PSX_ESCAPE_SENTINEL;
    PsxIrqCtxRecord& out = g_irqctx_ring[save.ring_index % PSX_IRQCTX_RING_SIZE];
    // Recorded before the registers are put back, so the log can show the handler's values beside
    // the saved ones.
    out.v0_exit = ctx->gpr[2];
    out.v1_exit = ctx->gpr[3];
    out.ra_exit = ctx->gpr[31];
    if (restore_regs) restore_registers(ctx, save);
    const uint64_t now = close_record(ctx, save, reason, same, restore_regs);
    leave_exception(ctx, save, now);
    // Comes last because it may not return: the nesting, mode stack, pause and record must all be
    // settled before a jump to the scheduler.
    switch_thread_after(ctx, save, tcb_now);
}

// A handler entered by an exception the guest raised itself (SYSCALL): it runs as an interrupt
// handler does, under its own jump buffer, so its RFE ends the nested dispatch instead of leaving
// it running the rest of the program one level deeper. The registers stay as the handler left
// them (v0 carries the service's answer) and pc is where its return jumped.
void run_raised_handler(CPUState* ctx, uint32_t handler) {
    // Only the fields of the handler context and prev_in_exception are filled on this path. The
    // delivery helpers that read registers, thread or record number must not be given this save.
    EntrySave save;
    save.prev_in_exception = st.in_exception;
    // A guest exception raised inside an interrupt handler must not consume that handler's own
    // pending escape, so both values are kept here and put back at the end.
    const int prev_rfe_pending = g_rfe_escape_pending;
    const int prev_reason = g_exc_escape_reason;
    st.nest_depth += 1;
    st.in_exception = 1;
    g_rfe_escape_pending = 0;
    g_exc_escape_reason = PSX_ESCAPE_NONE;

    enter_handler_context(save);

    if (setjmp(exception_jmpbuf) == 0) {
        psx_dispatch(ctx, handler);
    } else {
        // RFE, the sentinel or a restored thread context: pc is where the guest goes on.
        g_mod_links.mod_runtime_function_entry_context_restore(&save.mod_ctx);
        st.snapshot_host_call_depth = save.snapshot_depth;
    }

    leave_handler_context(save);
    g_rfe_escape_pending = prev_rfe_pending;
    g_exc_escape_reason = prev_reason;
    st.in_exception = save.prev_in_exception;
    if (st.nest_depth > 0) st.nest_depth -= 1;
}

// A long jump cannot cross stacks. On a foreign fiber the code is left in
// g_pending_exception_longjmp and the owner is switched in; on the owner's own stack the jump is
// made directly.
[[noreturn]] void escape(PsxEscapeJump code) {
    g_core_overlay_links.shadow_escape_fixup(g_exc_setjmp_epoch);
    PsxFiber* owner = static_cast<PsxFiber*>(g_exception_owner_fiber);
    if (owner && psx_fiber_current() != owner) {
        g_pending_exception_longjmp = code;
        psx_fiber_switch(owner);
    }
    longjmp(exception_jmpbuf, code);
}

}  // namespace

extern "C" {

int psx_safe_point_add_state_poll(PsxSafePointPoll poll) { return add_poll(s_state_polls, &s_state_poll_count, poll); }

int psx_safe_point_add_maintenance_poll(void (*poll)(void)) {
    return add_poll(s_maintenance_polls, &s_maintenance_poll_count, poll);
}

void psx_safe_point_maintenance(void) {
    for (int i = 0; i < s_maintenance_poll_count; ++i) s_maintenance_polls[i]();
}

void psx_safe_point_clear_polls(void) {
    s_state_poll_count = 0;
    s_maintenance_poll_count = 0;
}

// Copies the table, so the caller need not keep it. Null brings back the machine's links, and a
// null member becomes a function that does nothing, so the callers need no tests.
void psx_safe_point_set_links(const SafePointLinks* links) {
    s_links = links ? *links : kMachineLinks;
    if (!s_links.idle_skip_enabled) s_links.idle_skip_enabled = idle_skip_off;
    if (!s_links.idle_note_check) s_links.idle_note_check = no_idle_note;
    if (!s_links.idle_note_handler_check) s_links.idle_note_handler_check = no_idle_note;
    // These marks let idle_gate and handler_quiet use inline answers. They must be cleared when a
    // link is replaced, or the replacement would be bypassed.
    st.idle_links_machine = s_links.idle_skip_enabled == kMachineLinks.idle_skip_enabled ? 1 : 0;
    st.idle_notes_machine = s_links.idle_note_check == kMachineLinks.idle_note_check &&
                                    s_links.idle_note_handler_check == kMachineLinks.idle_note_handler_check
                                ? 1
                                : 0;
}

void psx_check_interrupts(CPUState* ctx) { check(ctx); }

void psx_check_interrupts_at(CPUState* ctx, uint32_t resume) {
    // Callers without the inline quiet check (the BIOS's compiled code, chains that ran out)
    // take its answers here, with the detector's restarts, before the full check's frame is set up.
    if (psx_safe_point_quiet_core<PSX_QUIET_AT_RESTART>(ctx, resume) || handler_quiet(ctx, resume)) return;
    check_at(ctx, resume);
}

void psx_check_interrupts_watched(CPUState* ctx, uint32_t resume) {
    // As psx_check_interrupts_at from the detector on: the watch's inner answer was no, so what
    // is short is a restart; its iteration, and a batch to settle, go to the full check.
    if (g_psx_cyc_batch == 0 && (g_psx_cyc_local_acc == nullptr || *g_psx_cyc_local_acc == 0)) {
        const uint32_t pc = g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : resume;
        PsxIdleWatch& w = g_idle_watch;
        // At a new address, or after an access that was not quiet, the watch just starts again.
        // The address and cycle are recorded as a full check would record them, and the check is
        // still counted.
        if (pc != w.pc || !psx_idle_only_quiet_accesses(w)) {
            const uint64_t now = psx_get_cycle_count();
            psx_idle_restart_watch(w, pc, now);
            st.last_check_pc = pc;
            st.last_check_cycle = now;
            psx_safe_point_count_quiet(2);
            return;
        }
    }
    check_at(ctx, resume);
}

void psx_check_interrupts_dispatch_entry(CPUState* ctx, uint32_t pc) {
    if (psx_interrupts_checked_at_current_cycle(pc)) return;
    psx_check_interrupts_at(ctx, pc);
}

int psx_interrupts_checked_at_current_cycle(uint32_t pc) {
    // Answers yes only for a check at the same cycle and physical address, so a dispatch right
    // after a safe point does not check twice.
    return st.last_check_cycle == psx_get_cycle_count() && ((pc ^ st.last_check_pc) & 0x1FFFFFFFu) == 0;
}

// Predicts whether a check would have something to deliver, without servicing events or changing
// guest state. A deferred switch counts as work. The terms are asked in a fixed order, and each
// call adds to just one of the counters.
int psx_interrupt_delivery_needed(CPUState* ctx) {
    if (g_psx_guest_time_frozen) return 0;
    if (st.defer_switch_pending) {
        stats.need_defer += 1;
        return 1;
    }
    const uint32_t sr = ctx->cop0[kSr];
    const uint32_t pending = i_stat & i_mask;
    const uint32_t soft = ctx->cop0[kCause] & sr & 0x300u;
    if (pending == 0 && soft == 0) {
        stats.skip_none += 1;
        return 0;
    }
    if (!(sr & PSX_SR_IEC) || (soft == 0 && !(sr & PSX_CAUSE_IP2))) {
        stats.skip_sr += 1;
        return 0;
    }
    if (st.cooldown_until != 0 && psx_get_cycle_count() < st.cooldown_until) {
        stats.skip_cooldown += 1;
        return 0;
    }
    if (st.in_exception && (st.nest_depth > 1 || g_rfe_escape_pending || g_exc_escape_reason)) {
        stats.skip_nested += 1;
        return 0;
    }
    stats.need_irq += 1;
    return 1;
}

void psx_exception_run_raised(CPUState* ctx, uint32_t handler) { run_raised_handler(ctx, handler); }

void psx_rfe_mark_escape(void) {
    // Outside a handler there is no jump point to return to, so an RFE there is left as an
    // ordinary instruction.
    if (st.in_exception != 1) return;
    g_rfe_escape_pending = 1;
    // The sentinel reason is kept for now; psx_rfe_escape_check turns it into an RFE if the
    // handler returned to some other address.
    if (g_exc_escape_reason != PSX_ESCAPE_SENTINEL) g_exc_escape_reason = PSX_ESCAPE_RFE;
}

void psx_rfe_escape_check(CPUState* ctx) {
    // At the sentinel no jump is made here, and the pending mark stays. The fiber test below
    // likewise leaves the mark for a check made on the owner.
    if (!g_rfe_escape_pending || !st.in_exception || ctx->pc == kSentinel) return;
    if (psx_fiber_current() != static_cast<PsxFiber*>(g_exception_owner_fiber)) return;
    g_rfe_escape_pending = 0;
    if (g_exc_escape_reason == PSX_ESCAPE_SENTINEL) g_exc_escape_reason = PSX_ESCAPE_RFE;
    g_core_overlay_links.shadow_escape_fixup(g_exc_setjmp_epoch);
    longjmp(exception_jmpbuf, PSX_JUMP_RFE);
}

void psx_exception_longjmp(void) {
    g_diag_links.debug_server_log_restore_event(2, debug_cpu_ptr ? debug_cpu_ptr->pc : 0, 1);
    escape(PSX_JUMP_RFE);
}

void psx_restore_state_escape(void) {
    // Returns to the caller when no handler is running; inside one, this call does not come back.
    if (st.in_exception != 1) return;
    g_exc_escape_reason = PSX_ESCAPE_RESTORED;
    g_diag_links.debug_server_log_restore_event(1, debug_cpu_ptr ? debug_cpu_ptr->pc : 0, 2);
    escape(PSX_JUMP_RESTORED);
}

void psx_irq_arm_compiled_resume_pc(uint32_t pc) {
    if (pc == 0 || (pc & 3u)) return;
    st.compiled_resume_pc = pc;
    st.last_check_pc = pc;
}

void psx_irq_clear_resume_latches(void) {
    st.compiled_resume_pc = 0;
    st.last_check_pc = 0;
    // A cycle the clock does not reach, so that psx_interrupts_checked_at_current_cycle cannot
    // take the cleared latches for a check made at cycle 0.
    st.last_check_cycle = ~0ull;
}

int psx_irq_resume_context_snapshot_safe_at(uint32_t pc) {
    if (g_mod_links.psx_mod_function_entry_active() || st.snapshot_host_call_depth != 0) return 0;
    const uint32_t site = g_cosim_dirty_pump_site;
    // Outside the interpreter's pump sites the first test is enough; at a site, the latched
    // address must also match pc and no handler may be running.
    if (site == 0) return 1;
    if (st.in_exception || g_call_unit_depth != 0 || g_psx_dispatch_depth > 1 || pc == 0 || (pc & 3u) ||
        g_dirty_safe_resume_pc == 0 || ((g_dirty_safe_resume_pc ^ pc) & 0x1FFFFFFFu) != 0 || site >= 7)
        return 0;
    static const uint8_t kSafe[6] = {1, 1, 1, 1, 0, 1};
    // Sites count from 1 and the test above keeps them below 7, so the index stays between 0 and
    // 5. Site 5 reads kSafe[4], which refuses, and site 6 reads kSafe[5], which allows.
    return kSafe[site - 1];
}

int psx_irq_resume_context_snapshot_safe(void) {
    return psx_irq_resume_context_snapshot_safe_at(g_dirty_safe_resume_pc);
}
uint32_t psx_irq_resume_context_snapshot_site(void) { return g_cosim_dirty_pump_site; }
uint32_t psx_irq_resume_context_snapshot_pc(void) { return g_dirty_safe_resume_pc; }

void psx_snapshot_host_call_begin(void) { st.snapshot_host_call_depth += 1; }
uint32_t psx_snapshot_host_call_end(void) {
    // Stops at zero, so an end without its begin does not wrap the depth to a huge value that
    // would block snapshots.
    if (st.snapshot_host_call_depth > 0) st.snapshot_host_call_depth -= 1;
    return st.snapshot_host_call_depth;
}
void psx_snapshot_host_call_reset(void) { st.snapshot_host_call_depth = 0; }
uint32_t psx_snapshot_host_call_depth(void) { return st.snapshot_host_call_depth; }
void psx_snapshot_host_call_restore(uint32_t depth) { st.snapshot_host_call_depth = depth; }

int psx_get_in_exception(void) { return st.in_exception; }
uint32_t psx_last_irq_check_pc(void) { return st.last_check_pc; }
uint32_t psx_compiled_irq_resume_pc(void) { return st.compiled_resume_pc; }
uint64_t psx_last_irq_check_cycle(void) { return st.last_check_cycle; }
uint64_t psx_interrupt_total_checks(void) { return stats.checks; }
uint32_t psx_interrupt_fast_maintenance(void) {
    // Checks made in compiled chains are counted separately until folded, so a reader would see
    // too low a count without this.
    psx_safe_point_fold_chain();
    return st.fast_maintenance;
}
uint64_t psx_exception_setjmp_epoch(void) { return g_exc_setjmp_epoch; }
uint64_t psx_post_exception_cooldown_until(void) { return st.cooldown_until; }

void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_irq, uint64_t* skip_none, uint64_t* skip_sr,
                                 uint64_t* skip_cooldown, uint64_t* skip_nested) {
    // Each pointer may be null when the caller does not want that count.
    if (need_defer) *need_defer = stats.need_defer;
    if (need_irq) *need_irq = stats.need_irq;
    if (skip_none) *skip_none = stats.skip_none;
    if (skip_sr) *skip_sr = stats.skip_sr;
    if (skip_cooldown) *skip_cooldown = stats.skip_cooldown;
    if (skip_nested) *skip_nested = stats.skip_nested;
}

void psx_interrupt_check_path_diag(uint64_t* entry, uint64_t* fast_sr, uint64_t* fast_none, uint64_t* total,
                                   uint64_t* eval, uint64_t* delivered) {
    psx_safe_point_fold_chain();
    if (entry) *entry = stats.path_entry;
    if (fast_sr) *fast_sr = stats.path_fast_sr;
    if (fast_none) *fast_none = stats.path_fast_none;
    if (total) *total = stats.checks;
    if (eval) *eval = stats.path_eval;
    if (delivered) *delivered = stats.deliveries;
}

void psx_get_freeze_diag(uint64_t* checks, uint32_t* dispatches, uint32_t* in_exc, uint64_t* cooldown_left,
                         uint64_t* entries, uint64_t* reentry_blocks) {
    const uint64_t now = psx_get_cycle_count();
    if (checks) *checks = stats.checks;
    if (dispatches) *dispatches = st.dispatch_count;
    if (in_exc) *in_exc = st.in_exception;
    if (cooldown_left)
        *cooldown_left = (st.cooldown_until != 0 && st.cooldown_until > now) ? st.cooldown_until - now : 0;
    if (entries) *entries = stats.exception_entries;
    if (reentry_blocks) *reentry_blocks = stats.reentry_blocks;
}

void interrupts_log_last_vblank_irqctx(const char* tag) {
    const uint64_t n = g_irqctx_seq < uint64_t{PSX_IRQCTX_RING_SIZE} ? g_irqctx_seq : uint64_t{PSX_IRQCTX_RING_SIZE};
    for (uint64_t i = 0; i < n; ++i) {
        // Walks from newest to oldest: with three deliveries made, it looks at records 2, 1 and 0.
        // The count is capped at the ring size, so no slot is visited twice.
        const PsxIrqCtxRecord& r = g_irqctx_ring[(g_irqctx_seq - 1 - i) % PSX_IRQCTX_RING_SIZE];
        if (!r.vblank) continue;
        std::fprintf(stderr,
                     "morvex: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x "
                     "epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                     tag ? tag : "?", static_cast<unsigned long long>(r.seq),
                     static_cast<unsigned long long>(r.cycle_entry), r.regs_restored, r.same_thread, r.reason_exit,
                     r.pc_exit, r.epc, r.v0_exit, r.v0_entry, r.v1_exit, r.v1_entry);
        std::fflush(stderr);
        return;
    }
}

// dispatch_count thus counts the full checks made outside handlers since the last vertical blank.
void psx_safe_point_note_vblank(void) { st.dispatch_count = 0; }

void psx_safe_point_resync_after_restore(void) {
    // The restored machine has none of the handlers that were running, so nesting, latches, the
    // pause and any deferred switch are dropped together. One left over would refer to host frames
    // or threads of the old state.
    st.in_exception = 0;
    st.nest_depth = 0;
    st.compiled_resume_pc = 0;
    st.last_check_pc = 0;
    st.last_check_cycle = ~0ull;
    st.cooldown_until = 0;
    st.defer_switch_pending = 0;
    st.defer_switch_from = st.defer_switch_target = 0;
    g_rfe_escape_pending = 0;
    g_exc_escape_reason = PSX_ESCAPE_NONE;
    g_pending_exception_longjmp = 0;
    g_exception_owner_fiber = nullptr;
    st.dispatch_count = 0;
}

void psx_safe_point_reset(void) {
    psx_safe_point_fold_chain();
    // Power-on state; only the links' mark and the last interrupt status seen survive.
    const uint8_t links_machine = st.idle_links_machine, notes_machine = st.idle_notes_machine;
    const uint32_t last_istat = st.last_istat;
    st = PsxSafePointState{};
    st.idle_links_machine = links_machine;
    st.idle_notes_machine = notes_machine;
    st.last_istat = last_istat;
    g_rfe_escape_pending = 0;
    g_exc_escape_reason = PSX_ESCAPE_NONE;
    g_pending_exception_longjmp = 0;
    g_exception_owner_fiber = nullptr;
    // Only these three totals restart; the other statistics run on across a reset.
    stats.checks = 0;
    stats.exception_entries = 0;
    stats.reentry_blocks = 0;
}

}  // extern "C"
