// The safe point, the only place where the emulated CPU takes an interrupt, and guest
// exception entry: the guest's handler runs in a nested dispatch under a setjmp and leaves by
// a long jump with a PsxEscapeJump code.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "platform/crash_signals.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/idle_skip_state.h"
#include "runtime/exec/netplay_inactive.h"
#include "runtime/links/savestate_links.h"

extern "C" {

struct PsxIrqCtxRecord {
    uint64_t seq;
    uint64_t cycle_entry;
    uint32_t frame, i_stat, i_mask, sr_before, word_80079d44, cdrom_dma_active, vblank, dma_depth;
    uint32_t resume_candidate, epc, pc_exit, reason_exit, same_thread, regs_restored;
    uint32_t v0_exit, v0_entry, v1_exit, v1_entry, ra_exit, ra_entry, restore_escapes, sp_entry;
    uint32_t pump_site;
    uint64_t cycle_exit;
};

enum : uint32_t { PSX_IRQCTX_RING_SIZE = 4096 };

// Why the running handler is leaving (g_exc_escape_reason).
enum PsxEscapeReason : int {
    PSX_ESCAPE_NONE = 0,
    PSX_ESCAPE_RFE = 1,       // return from exception
    PSX_ESCAPE_RESTORED = 2,  // a thread context was restored
    PSX_ESCAPE_SENTINEL = 3,  // no valid place to return to: EPC is the exception-return sentinel
};

// Codes of the long jump out of a handler (0 is setjmp's own return).
enum PsxEscapeJump : int {
    PSX_JUMP_RFE = 1,       // RFE or the exception-return sentinel
    PSX_JUMP_RESTORED = 2,  // a thread context restored
};

// What one safe-point decision came to, recorded in the event ring when it changes.
enum PsxSafePointOutcome : uint16_t {
    PSX_OUTCOME_NOTHING_PENDING = 0,
    PSX_OUTCOME_DELIVER = 0x100,
    PSX_OUTCOME_HANDLER_BUSY = 0x201,  // inside a handler that cannot take another
    PSX_OUTCOME_COOLDOWN = 0x202,      // just after an exception returned
    PSX_OUTCOME_IEC_OFF = 0x203,       // interrupts disabled
    PSX_OUTCOME_NOT_ENABLED = 0x204,   // the pending line is masked off in SR
};

enum : uint32_t { PSX_SAFE_POINT_MAINTENANCE_PERIOD = 16384 };  // checks between maintenance polls

// Everything the safe point keeps between checks.
struct PsxSafePointState {
    uint8_t in_exception;            // 1 while the guest exception handler runs
    uint8_t defer_switch_pending;    // a thread switch waits for a dispatchable resume point
    uint8_t idle_links_machine = 1;  // the idle slot is the machine's, so g_idle_skip_enabled answers it
    uint8_t idle_notes_machine = 1;  // the detector's slots are the machine's: its inline answer stands for them
    int32_t nest_depth;              // handlers entered and not yet left
    uint32_t compiled_resume_pc;     // where compiled code goes on after this check
    uint32_t last_check_pc;
    uint64_t last_check_cycle = ~0ull;
    uint32_t fast_maintenance;  // quick checks; every period-th polls the maintenance hooks
    // Quiet checks a chain of compiled fast copies made on `chain_path` and has not counted
    // yet (psx_safe_point_fold_chain counts them).
    uint32_t chain_quiet;
    int32_t chain_path;
    uint32_t dispatch_count;  // full checks outside handlers since the last vertical blank
    uint64_t cooldown_until;  // no delivery before this cycle (0: none)
    uint32_t defer_switch_from, defer_switch_target;
    uint32_t snapshot_host_call_depth;
    uint16_t last_outcome = 0xFFFF;  // a PsxSafePointOutcome, 0xFFFF before the first
    uint32_t last_istat;
    // Settings read from the environment on first use (-2 / -1: not read yet).
    int32_t clear_resume_latch = -2, same_thread_mode = -2, defer_switch = -1;
};

// What the safe point counts; diagnostics only, nothing decides on them but the maintenance poll.
struct PsxSafePointStats {
    uint64_t checks;  // full checks
    uint64_t path_entry, path_fast_sr, path_fast_none, path_eval;
    uint64_t need_defer, need_irq, skip_none, skip_sr, skip_cooldown, skip_nested;
    uint64_t exception_entries, reentry_blocks;
    uint64_t deliveries, vblank_deliveries, cdrom_deliveries;
    uint64_t nestgate_iec, nestgate_depth, nestgate_rfepend, nestgate_escreason;
    uint64_t exc_cycles, exc_exits;
    uint64_t src_deliveries[12], src_cycles[12];  // by interrupt line; [11]: none of lines 0-10
    uint64_t bail_anomaly;                        // a call bail still set when a handler was entered
};

extern PsxSafePointState g_psx_safe_point;
extern PsxSafePointStats g_psx_safe_point_stats;

extern jmp_buf exception_jmpbuf;
extern uint64_t g_exc_setjmp_epoch;
extern void* g_exception_owner_fiber;
extern int g_pending_exception_longjmp;
extern int g_rfe_escape_pending;
extern int g_exc_escape_reason;  // a PsxEscapeReason
extern uint32_t g_exception_real_epc;
extern uint64_t g_irqctx_seq;
extern PsxIrqCtxRecord g_irqctx_ring[PSX_IRQCTX_RING_SIZE];

// The safe point's neighbours in idle skipping.
struct SafePointLinks {
    int (*idle_skip_enabled)(void);
    void (*idle_note_check)(CPUState* ctx, uint32_t pc);
    // Inside an exception handler that cannot be interrupted.
    void (*idle_note_handler_check)(CPUState* ctx, uint32_t pc);
};
// Copies `links`; an empty slot answers "idle skipping off" or notes nothing. Null restores
// the machine's services.
void psx_safe_point_set_links(const SafePointLinks* links);

// Safe-point work of the layers above the runtime (savestates, the self-check, rewind, the debug
// server), added by its owner when it is installed and run in the order added.
typedef void (*PsxSafePointPoll)(CPUState* ctx, uint32_t pc);
// Runs where the machine may be saved, restored or checked: at each full check outside an
// exception handler, and before the maintenance polls. At most 8; 1 added, 0 when full or
// already there.
int psx_safe_point_add_state_poll(PsxSafePointPoll poll);
// Runs every PSX_SAFE_POINT_MAINTENANCE_PERIOD checks, and whenever psx_safe_point_maintenance
// is called (the dirty-RAM interpreter's long runs, a fatal halt waiting for a debugger). At
// most 8; 1 added, 0 when full or already there.
int psx_safe_point_add_maintenance_poll(void (*poll)(void));
void psx_safe_point_maintenance(void);
// Removes every poll (tests).
void psx_safe_point_clear_polls(void);

void psx_check_interrupts(CPUState* ctx);
void psx_check_interrupts_at(CPUState* ctx, uint32_t resume_pc);
// psx_check_interrupts_at right after psx_safe_point_quiet_core<PSX_QUIET_AT_INNER> answered -1,
// with nothing run since: the gates it passed still stand, so this starts from the detector's
// own answer.
void psx_check_interrupts_watched(CPUState* ctx, uint32_t resume_pc);
// The safe point's common case, inline: no handler running, no deferred switch, nothing that
// could be taken (nothing pending, or pending but masked off in SR), idle skipping off, no
// maintenance poll due. It settles the batch and counts as the full check would and answers
// the path it took (1: pending but masked off, 2: nothing pending); anything else answers 0
// with the batch settled, for the full check to decide.
// Counts the quiet checks a chain made and left uncounted, as each would have counted; every
// reader of the counts folds them first.
__attribute__((always_inline)) inline void psx_safe_point_fold_chain() {
    PsxSafePointState& sp = g_psx_safe_point;
    if (__builtin_expect(sp.chain_quiet != 0, 0)) {
        PsxSafePointStats& n = g_psx_safe_point_stats;
        const uint32_t k = sp.chain_quiet;
        if (sp.chain_path == 1)
            n.path_fast_sr += k;
        else
            n.path_fast_none += k;
        n.path_entry += k;
        sp.fast_maintenance += k;
        sp.chain_quiet = 0;
    }
}

// What a quiet check that took `path` (1: pending but masked off, 2: nothing pending) counts.
__attribute__((always_inline)) inline int psx_safe_point_count_quiet(int path) {
    PsxSafePointStats& n = g_psx_safe_point_stats;
    if (path == 1)
        n.path_fast_sr += 1;
    else
        n.path_fast_none += 1;
    n.path_entry += 1;
    g_psx_safe_point.fast_maintenance += 1;
    return path;
}

// How much of the check at a known resume pc the quiet check answers.
enum PsxQuietAt : int {
    PSX_QUIET_PLAIN = 0,        // none: idle skipping on is left to the full check
    PSX_QUIET_AT_INNER = 1,     // idle skipping on, where the detector notes an inner safe point
    PSX_QUIET_AT_RESTART = 2,   // that, and where the detector restarts its watch
};

// With `kAt` past PSX_QUIET_PLAIN, also the check at `resume_pc` with idle skipping on where the
// busy-wait detector answers inline (psx_idle_note_quick): recorded as the last check as the full
// check records it, and counted as nothing pending (path 2, which a chain must not take again:
// the detector's answer depends on where the check is). PSX_QUIET_AT_RESTART leaves a batch to
// settle to the full check, so that this check calls nothing. PSX_QUIET_AT_INNER answers -1
// where only the detector's answer kept it from answering (psx_check_interrupts_watched's case).
extern "C++" template <int kAt>
__attribute__((always_inline)) inline int psx_safe_point_quiet_core(const CPUState* ctx, uint32_t resume_pc) {
    PsxSafePointState& sp = g_psx_safe_point;
    psx_safe_point_fold_chain();
    if (__builtin_expect(psx_crash_soft_exit_flag != 0 || g_psx_guest_time_frozen != 0 || sp.in_exception != 0 ||
                             sp.defer_switch_pending != 0 ||
                             ((sp.fast_maintenance + 1u) & (PSX_SAFE_POINT_MAINTENANCE_PERIOD - 1u)) == 0,
                         0))
        return 0;
    if (kAt == PSX_QUIET_AT_RESTART) {
        if (g_psx_cyc_batch != 0 || (g_psx_cyc_local_acc != nullptr && *g_psx_cyc_local_acc != 0)) return 0;
    } else {
        psx_cyc_batch_flush_if_due();
    }
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    if ((i_stat & i_mask) != 0) {
        if ((sr & PSX_SR_IEC) && (sr & PSX_CAUSE_IP2)) return 0;
        return psx_safe_point_count_quiet(1);
    }
    if ((ctx->cop0[PSX_COP0_CAUSE] & sr & 0x300u) != 0 || !sp.idle_links_machine) return 0;
    if (g_idle_skip_enabled != 0) {
        if (kAt == PSX_QUIET_PLAIN || g_idle_skip_enabled < 0 || !sp.idle_notes_machine || psx_netplay_active() ||
            g_psx_selfcheck_active)
            return 0;
        const uint32_t pc = g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : resume_pc;
        const uint64_t now = psx_get_cycle_count();
        if (kAt == PSX_QUIET_AT_RESTART) {
            if (!psx_idle_note_quick<true>(pc, now)) return 0;
        } else {
            if (!psx_idle_note_open(pc)) return 0;
            if (!psx_idle_note_inner(g_idle_watch, pc, now)) return -1;
        }
        sp.last_check_pc = pc;
        sp.last_check_cycle = now;
    }
    return psx_safe_point_count_quiet(2);
}

__attribute__((always_inline)) inline int psx_safe_point_quiet(const CPUState* ctx) {
    return psx_safe_point_quiet_core<PSX_QUIET_PLAIN>(ctx, 0);
}

// The quiet check again where, since one took `path`, only code that touches no device, no
// COP0 register and no handler state has run (a chain of compiled fast copies, a quiet
// stretch of the interpreter), and the batch is empty: what it reads but the asynchronous
// flags and its own count is as that check found it. Answers nonzero counted as that check
// counted, or 0 for the full quiet check to decide.
__attribute__((always_inline)) inline int psx_safe_point_quiet_again(int path) {
    psx_safe_point_fold_chain();
    if (__builtin_expect(psx_crash_soft_exit_flag != 0 || g_psx_guest_time_frozen != 0 ||
                             ((g_psx_safe_point.fast_maintenance + 1u) & (PSX_SAFE_POINT_MAINTENANCE_PERIOD - 1u)) == 0,
                         0))
        return 0;
    return psx_safe_point_count_quiet(path);
}

// psx_check_interrupts_at with the common case inline.
__attribute__((always_inline)) inline void psx_safe_point_at(CPUState* ctx, uint32_t resume_pc) {
    const int quiet = psx_safe_point_quiet_core<PSX_QUIET_AT_INNER>(ctx, resume_pc);
    if (quiet < 0)
        psx_check_interrupts_watched(ctx, resume_pc);
    else if (quiet == 0)
        psx_check_interrupts_at(ctx, resume_pc);
}

void psx_check_interrupts_dispatch_entry(CPUState* ctx, uint32_t pc);
int psx_interrupts_checked_at_current_cycle(uint32_t pc);
int psx_interrupt_delivery_needed(CPUState* ctx);

// Runs the handler of an exception raised by the guest itself (SYSCALL) until its return from
// exception; registers are left as the handler set them, pc where it returned to.
void psx_exception_run_raised(CPUState* ctx, uint32_t handler);

void psx_rfe_mark_escape(void);
void psx_rfe_escape_check(CPUState* ctx);
[[noreturn]] void psx_exception_longjmp(void);
void psx_restore_state_escape(void);

void psx_irq_arm_compiled_resume_pc(uint32_t pc);
void psx_irq_clear_resume_latches(void);
int psx_irq_resume_context_snapshot_safe_at(uint32_t pc);
int psx_irq_resume_context_snapshot_safe(void);
uint32_t psx_irq_resume_context_snapshot_site(void);
uint32_t psx_irq_resume_context_snapshot_pc(void);

void psx_snapshot_host_call_begin(void);
uint32_t psx_snapshot_host_call_end(void);
void psx_snapshot_host_call_reset(void);
uint32_t psx_snapshot_host_call_depth(void);
void psx_snapshot_host_call_restore(uint32_t depth);

int psx_get_in_exception(void);  // 1 while the guest exception handler runs
uint32_t psx_last_irq_check_pc(void);
uint32_t psx_compiled_irq_resume_pc(void);
uint64_t psx_last_irq_check_cycle(void);
uint64_t psx_interrupt_total_checks(void);
uint32_t psx_interrupt_fast_maintenance(void);
uint64_t psx_exception_setjmp_epoch(void);
uint64_t psx_post_exception_cooldown_until(void);
void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_irq, uint64_t* skip_none, uint64_t* skip_sr,
                                 uint64_t* skip_cooldown, uint64_t* skip_nested);
void psx_interrupt_check_path_diag(uint64_t* entry, uint64_t* fast_sr, uint64_t* fast_none, uint64_t* total,
                                   uint64_t* eval, uint64_t* delivered);
void psx_get_freeze_diag(uint64_t* total_checks, uint32_t* dispatch_count, uint32_t* in_exc, uint64_t* cooldown_left,
                         uint64_t* entries, uint64_t* reentry_blocks);
void interrupts_log_last_vblank_irqctx(const char* tag);

// Power-on reset of the safe-point state (called by interrupts_init).
void psx_safe_point_reset(void);
// Reset after a savestate load; keeps the entry and block counters and the dispatch depth
// (called by interrupts_resync_after_restore).
void psx_safe_point_resync_after_restore(void);
// The safe-point dispatch count restarts at every vertical-blank event.
void psx_safe_point_note_vblank(void);

}  // extern "C"
