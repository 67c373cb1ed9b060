/*
 * Runs the guest as one loop that picks a thread, dispatches it and decides what follows when the
 * dispatch returns or a long jump lands back at the loop's setjmp. Code deeper in the host stack
 * leaves by filling g_sched_escape first and then jumping, so the loop knows why it was
 * re-entered. A running thread's registers are in the CPU record, a waiting one's in its TCB in
 * guest memory. A deterministic thread change saves the first, names the new TCB in the PCB and
 * leaves loading it to the loop, so the jumps need psx_scheduler_run active below them.
 */
#include "runtime/exec/scheduler.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/bus/bios_image.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/exec/crash_report.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/exec/env_switch.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/interp_calls.h"
#include "runtime/exec/neighbours.h"
#include "runtime/exec/safe_point.h"
#include "runtime/exec/traps.h"
#include "runtime/links/diag_links.h"
#include "runtime/links/mod_links.h"

extern "C" {

PsxSchedEscape g_sched_escape;
jmp_buf g_scheduler_jmpbuf;
uint8_t g_in_scheduler_run;
uint32_t g_sched_return_tcb;
uint8_t g_sched_top_level_resume;
uint8_t g_return_to_lobby_req;
PsxSchedEscapeRecord g_sched_escape_ring[PSX_SCHED_RING_SIZE];
uint64_t g_sched_escape_seq;
PsxThreadCtxRecord g_thread_ctx_ring[PSX_SCHED_RING_SIZE];
uint64_t g_thread_ctx_ring_seq;

}  // extern "C"

namespace {

// The exception-return sentinel, refused as a resume address by the context save, the context
// restore and psx_scheduler_resume_at.
constexpr uint32_t kSentinel = 0x80000048u;
// Guest word that points to the PCB, whose own first word is the current TCB. Two reads lead to
// the running thread, and a null first pointer means there is none.
constexpr uint32_t kPcbWord = 0x108u;
constexpr uint32_t kTcbTableWord = 0x110u;
constexpr uint32_t kTcbSizeWord = 0x114u;
// Byte offsets within a TCB. The state word is at 0 and register n at 8 + 4n, so register 31 sits
// at 0x84 and the resume address follows at 0x88.
constexpr uint32_t kTcbResume = 0x88u, kTcbHi = 0x8Cu, kTcbLo = 0x90u, kTcbSr = 0x94u, kTcbCause = 0x98u;

// -1 until psx_hle_scheduler_enabled first asks; the answer is then kept, so a default set later
// changes nothing.
int s_mode = -1;
int s_mode_default = 1;
CPUState* s_ctx;  // the record the running scheduler drives

uint32_t reg_off(uint32_t n) { return 0x08u + 4u * n; }

CPUState* ctx_or_running(CPUState* c) { return c ? c : s_ctx; }

// Leaves the reason on disk before halting; if the file cannot be opened, the halt goes ahead
// without it.
[[noreturn]] void crash_stop(const char* reason) {
    if (std::FILE* f = std::fopen("psx_crash.txt", "w")) {
        std::fprintf(f, "%s\n", reason);
        std::fclose(f);
    }
    psx_fatal_halt(reason);
}

[[noreturn]] void sentinel_stop(uint32_t tcb, const char* where) {
    char reason[160];
    std::snprintf(reason, sizeof reason, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                  kSentinel, tcb, where);
    crash_stop(reason);
}

// Keeps the last 256 saves and restores, the slot being the sequence number modulo the ring size:
// record 256 overwrites record 0.
void ctx_ring(CPUState* ctx, uint8_t kind, uint32_t tcb, uint32_t resume) {
    PsxThreadCtxRecord& r = g_thread_ctx_ring[g_thread_ctx_ring_seq % PSX_SCHED_RING_SIZE];
    r.seq = static_cast<uint32_t>(g_thread_ctx_ring_seq);
    r.frame = static_cast<uint32_t>(s_frame_count);
    r.kind = kind;
    r.tcb = tcb;
    r.resume = resume;
    r.sp = ctx->gpr[29];
    r.ra = ctx->gpr[31];
    r.sr = ctx->cop0[PSX_COP0_SR];
    r.epc = ctx->cop0[PSX_COP0_EPC];
    g_thread_ctx_ring_seq += 1;
}

// The per-call state that host frames abandoned by a long jump leave behind.
void reset_abandoned_frames() {
    psx_snapshot_host_call_reset();
    const ModFunctionEntryContext zero{};
    g_mod_links.mod_runtime_function_entry_context_restore(&zero);
    g_core_overlay_links.shadow_scheduler_escape_fixup();
    g_psx_dispatch_depth = 0;
    g_psx_call_bail = 0;
    g_precise_mode = 0;  // a slice or nested calls the escape unwound
    g_mixed_depth = 0;
    psx_in_device_service = 0;
    g_call_unit_depth = 0;
    // Cycles not yet settled are dropped here, not added to the clock. The accumulator is zeroed
    // through the pointer before the pointer is cleared.
    if (g_psx_cyc_local_acc) {
        *g_psx_cyc_local_acc = 0;
        g_psx_cyc_local_acc = nullptr;
    }
    g_psx_cyc_bb_defer = 0;
    g_psx_cyc_batch = 0;
}

}  // namespace

extern "C" {

int psx_hle_scheduler_enabled(void) {
    if (s_mode < 0) {
        s_mode = env_switch_read("PSX_HLE_SCHEDULER", s_mode_default != 0) ? 1 : 0;
    }
    return s_mode;
}

void psx_hle_scheduler_set_default(int flag) { s_mode_default = flag != 0; }

// True only for an address exactly on a TCB inside the kernel's table. With a table size of 768
// the offsets 0, 192, 384 and 576 pass, while 100 and 768 fail. The subtraction is unsigned, so an
// address below the table wraps to a large offset and fails too. A null ctx means the attached
// record.
int psx_tcb_valid(CPUState* ctx, uint32_t tcb) {
    ctx = ctx_or_running(ctx);
    if (!ctx) return 0;
    const uint32_t table = ctx->read_word(kTcbTableWord);
    const uint32_t size = ctx->read_word(kTcbSizeWord);
    if (table == 0 || size == 0) return 0;
    const uint32_t off = tcb - table;
    return off < size && off % PSX_TCB_BYTES == 0;
}

uint32_t psx_tcb_state(CPUState* ctx, uint32_t tcb) {
    ctx = ctx_or_running(ctx);
    return psx_tcb_valid(ctx, tcb) ? ctx->read_word(tcb) : 0;
}

// Reads through the attached record, not an argument, so it answers 0 until psx_scheduler_attach,
// psx_scheduler_run or a thread change has set one.
uint32_t psx_sched_current_tcb(void) {
    if (!s_ctx) return 0;
    const uint32_t pcb = s_ctx->read_word(kPcbWord);
    return pcb ? s_ctx->read_word(pcb) : 0;
}

void psx_sched_set_current_tcb(uint32_t tcb) {
    if (!s_ctx) return;
    const uint32_t pcb = s_ctx->read_word(kPcbWord);
    if (pcb) s_ctx->write_word(pcb, tcb);
}

void psx_save_context_to_tcb(CPUState* ctx, uint32_t tcb, uint32_t resume) {
    if (resume == kSentinel) sentinel_stop(tcb, "save_context_to_tcb");
    // Register 0 is constant, and 26 is skipped on both ways because the restore puts the resume
    // address in it.
    for (uint32_t n = 1; n < 32; ++n)
        if (n != 26) ctx->write_word(tcb + reg_off(n), ctx->gpr[n]);
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    ctx->write_word(tcb + kTcbResume, resume);
    ctx->write_word(tcb + kTcbHi, ctx->hi);
    ctx->write_word(tcb + kTcbLo, ctx->lo);
    // Stores SR as if an exception had just been entered: the low mode and interrupt-enable pairs
    // move up by two bits, and the oldest pair is lost. Low bits 0x01 are stored as 0x04, and the
    // restore shifts them back to 0x01.
    ctx->write_word(tcb + kTcbSr, (sr & ~0x3Fu) | ((sr & 0xFu) << 2));
    ctx->write_word(tcb + kTcbCause, ctx->cop0[PSX_COP0_CAUSE]);
    ctx_ring(ctx, 0, tcb, resume);
    g_diag_links.debug_server_log_thread_event(1, ctx, tcb, tcb, resume);
}

void psx_sched_save_context(CPUState* ctx, uint32_t tcb, uint32_t resume) { psx_save_context_to_tcb(ctx, tcb, resume); }

// Loads everything but the pc, which the caller must set from the returned address. The sentinel
// is checked before any register changes, but a resume address of 0 is returned as it is, for the
// caller to judge.
uint32_t psx_restore_context_from_tcb(CPUState* ctx, uint32_t tcb) {
    const uint32_t resume = ctx->read_word(tcb + kTcbResume);
    if (resume == kSentinel) sentinel_stop(tcb, "restore_context_from_tcb");
    for (uint32_t n = 1; n < 32; ++n)
        if (n != 26) ctx->gpr[n] = ctx->read_word(tcb + reg_off(n));
    ctx->hi = ctx->read_word(tcb + kTcbHi);
    ctx->lo = ctx->read_word(tcb + kTcbLo);
    const uint32_t v = ctx->read_word(tcb + kTcbSr);
    ctx->cop0[PSX_COP0_SR] = (v & ~0x3Fu) | ((v >> 2) & 0xFu);
    ctx->cop0[PSX_COP0_CAUSE] = ctx->read_word(tcb + kTcbCause);
    // The CAUSE just loaded dates from the save, so IP2 is refreshed after it; done earlier, the
    // load would overwrite the result.
    psx_irq_refresh_cause_ip2();
    ctx->gpr[26] = resume;
    ctx_ring(ctx, 1, tcb, resume);
    g_diag_links.debug_server_log_thread_event(2, ctx, tcb, tcb, resume);
    return resume;
}

void psx_sched_note_switch(CPUState* ctx, uint32_t from, uint32_t to) {
    PsxSchedEscapeRecord& r = g_sched_escape_ring[g_sched_escape_seq % PSX_SCHED_RING_SIZE];
    r = PsxSchedEscapeRecord{static_cast<uint32_t>(g_sched_escape_seq),
                             static_cast<uint32_t>(s_frame_count),
                             1,
                             from,
                             to,
                             0,
                             ctx->pc,
                             ctx->gpr[31],
                             ctx->gpr[29]};
    g_sched_escape_seq += 1;
}

void psx_scheduler_run(CPUState* ctx) {
    s_ctx = ctx;
    g_in_scheduler_run = 1;
    // The previous run left its stop state (3 or 4) here, which would end this one at once.
    g_sched_escape = PsxSchedEscape{0, 0, 0};
    for (;;) {
        // A loop-back below re-arms the jump point without the reset: only a long jump abandons frames.
        if (setjmp(g_scheduler_jmpbuf) != 0) reset_abandoned_frames();

        const PsxSchedEscape e = g_sched_escape;
        if (e.state == 3 || e.state == 4) {
            g_in_scheduler_run = 0;
            return;
        }
        if (e.state == 5) {
            g_in_scheduler_run = 0;
            crash_stop("scheduler: structured FATAL escape");
        }
        uint32_t a;
        // A resume at an address keeps the registers already in the CPU record and sets only the
        // pc. Every other case loads the current TCB, whose contents would overwrite those
        // registers. Without a valid TCB, as before the kernel has built its table, the guest
        // starts from ctx->pc.
        if (e.state == 2 && e.resume_pc != 0) {
            a = e.resume_pc;
            ctx->pc = a;
            // Cleared before the dispatch, so that a later pass does not act on the same request
            // twice.
            g_sched_escape.state = 0;
            psx_irq_arm_compiled_resume_pc(a);
        } else {
            const uint32_t t = psx_sched_current_tcb();
            if (psx_tcb_valid(ctx, t)) {
                a = psx_restore_context_from_tcb(ctx, t);
                if (a == 0) {
                    char reason[112];
                    std::snprintf(reason, sizeof reason, "scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X",
                                  t, a);
                    crash_stop(reason);
                }
            } else {
                a = ctx->pc;
            }
            ctx->pc = a;
            g_sched_escape.state = 0;
        }

        psx_dispatch(ctx, a);

        // The dispatch returned normally, so the thread ran to its end. If a thread change noted
        // who it switched from, that thread becomes current and the next pass loads its TCB;
        // otherwise the run stops.
        const uint32_t r = g_sched_return_tcb;
        const uint32_t cur = psx_sched_current_tcb();
        if (psx_tcb_valid(ctx, r) && r != cur) {
            g_sched_return_tcb = 0;
            psx_sched_set_current_tcb(r);
            g_sched_escape = PsxSchedEscape{1, r, 0};
            psx_sched_note_switch(ctx, psx_sched_current_tcb(), r);
            continue;
        }
        // A nonzero answer is an address to go on from with the registers as they stand, hence
        // state 2 and no TCB load.
        const uint32_t recover = psx_netplay_rb_recover_null_pc(ctx);
        if (recover != 0) {
            g_sched_escape = PsxSchedEscape{2, 0, recover};
            continue;
        }
        g_sched_escape.state = 3;
        g_in_scheduler_run = 0;
        return;
    }
}

int psx_sched_change_thread_fallback(CPUState* ctx) {
    const uint32_t pcb = ctx->read_word(kPcbWord);
    const uint32_t cur = pcb ? ctx->read_word(pcb) : 0;
    uint32_t& sr = ctx->cop0[PSX_COP0_SR];
    if (cur == 0) {
        // With no current TCB this acts as a return from exception: the SR pairs move down by two
        // bits, bits 4 and 5 stay, and the guest goes on at EPC.
        sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
        ctx->pc = ctx->cop0[PSX_COP0_EPC];
        return 1;
    }
    // Reloads the current TCB, not the one requested in a1, and takes register 26 from it as well.
    for (uint32_t n = 1; n < 32; ++n) ctx->gpr[n] = ctx->read_word(cur + reg_off(n));
    ctx->hi = ctx->read_word(cur + kTcbHi);
    ctx->lo = ctx->read_word(cur + kTcbLo);
    const uint32_t v = ctx->read_word(cur + kTcbSr);
    sr = (v & ~0x3Fu) | ((v >> 2) & 0xFu);
    ctx->pc = ctx->read_word(cur + kTcbResume);
    // Inside a handler the nested dispatch must be abandoned, as the registers now belong to the
    // restored thread. The reason is set before the jump, which does not return.
    if (psx_get_in_exception()) {
        g_exc_escape_reason = PSX_ESCAPE_RESTORED;
        g_rfe_escape_pending = 0;
        psx_exception_longjmp();
    }
    return 1;
}

int psx_sched_change_thread(CPUState* ctx) {
    s_ctx = ctx;
    const uint32_t n = ctx->gpr[5];
    const uint32_t c = psx_sched_current_tcb();
    const bool in_exc = psx_get_in_exception() != 0;
    g_diag_links.debug_server_log_thread_event(in_exc ? 24 : 20, ctx, c, n, ctx->pc);
    // Checked before the scheduler mode, so a change requested inside a handler takes the fallback
    // in both modes.
    if (in_exc) return psx_sched_change_thread_fallback(ctx);
    if (!psx_hle_scheduler_enabled()) return psx_fiber_change_thread(ctx);
    g_diag_links.debug_server_log_thread_event(3, ctx, c, n, ctx->pc);
    if (!psx_tcb_valid(ctx, c) || !psx_tcb_valid(ctx, n)) {
        g_diag_links.debug_server_log_thread_event(4, ctx, c, n, ctx->pc);
        return psx_sched_change_thread_fallback(ctx);
    }
    if (c == n) {
        g_diag_links.debug_server_log_thread_event(5, ctx, c, n, ctx->pc);
        ctx->pc = 0;
        return 0;
    }
    if (ctx->read_word(n) != PSX_TCB_IN_USE) {
        g_diag_links.debug_server_log_thread_event(7, ctx, c, n, ctx->pc);
        return psx_sched_change_thread_fallback(ctx);
    }
    if (g_core_overlay_links.shadow_native_thread_switch_bail()) return 1;
    // The thread will go on at its return address, as if the system call's caller had returned. A
    // TCB no longer in use is not written. The save must come before the PCB names the new thread
    // and before the jump, since the loop then loads the new registers over these.
    if (ctx->read_word(c) == PSX_TCB_IN_USE) psx_save_context_to_tcb(ctx, c, ctx->gpr[31]);
    psx_sched_set_current_tcb(n);
    g_sched_return_tcb = c;
    g_sched_escape = PsxSchedEscape{1, n, 0};
    psx_sched_note_switch(ctx, c, n);
    g_diag_links.debug_server_log_thread_event(8, ctx, c, n, ctx->pc);
    if (g_diag_links.parity_trace_is_armed())
        g_diag_links.parity_trace_record(3, ctx->pc, ctx->gpr[31], ctx->gpr[29], n, traps_parity_rw, ctx);
    longjmp(g_scheduler_jmpbuf, 1);
}

// Does not return: the loop goes on at `address` with the registers the caller has already put in
// the CPU record. psx_scheduler_run must be active, since the jump lands in its setjmp.
void psx_scheduler_resume_at(uint32_t address) {
    if (address == 0 || address == kSentinel) {
        char reason[96];
        std::snprintf(reason, sizeof reason, "savestate restore: non-dispatchable resume PC 0x%08X", address);
        crash_stop(reason);
    }
    g_sched_escape = PsxSchedEscape{2, 0, address};
    g_sched_top_level_resume = 1;
    psx_irq_arm_compiled_resume_pc(address);
    longjmp(g_scheduler_jmpbuf, 1);
}

int psx_scheduler_top_level_resume_active(void) { return g_sched_top_level_resume; }
void psx_scheduler_top_level_resume_clear(void) { g_sched_top_level_resume = 0; }

void psx_scheduler_attach(CPUState* ctx) { s_ctx = ctx; }

// The rings, their sequence numbers, the lobby request and the attached CPU record keep their
// values.
void psx_scheduler_reset_for_tests(void) {
    psx_thread_fibers_reset_for_tests();
    s_mode = -1;
    s_mode_default = 1;
    g_sched_return_tcb = 0;
    g_sched_escape = PsxSchedEscape{0, 0, 0};
    g_sched_top_level_resume = 0;
    g_in_scheduler_run = 0;
}

// While the scheduler runs this does not return to its caller; the loop sees state 4 and ends.
// Outside a run it only sets the flag, which stays set until psx_clear_return_to_lobby.
void psx_request_return_to_lobby(void) {
    g_return_to_lobby_req = 1;
    if (g_in_scheduler_run) {
        g_sched_escape = PsxSchedEscape{4, 0, 0};
        longjmp(g_scheduler_jmpbuf, 1);
    }
}
uint8_t psx_return_to_lobby_requested(void) { return g_return_to_lobby_req; }
void psx_clear_return_to_lobby(void) { g_return_to_lobby_req = 0; }

}  // extern "C"
