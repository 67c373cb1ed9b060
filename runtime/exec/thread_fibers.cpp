// Guest threads on host fibers: every guest thread keeps its host call chain on a fiber of its
// own, so a thread change switches fibers instead of unwinding the host stack.
#include <cstdlib>
#include <cstring>

#include "platform/fiber.h"
#include "runtime/bus/bios_image.h"
#include "runtime/exec/env_table.h"
#include "runtime/exec/neighbours.h"
#include "runtime/exec/safe_point.h"
#include "runtime/exec/scheduler.h"
#include "runtime/exec/traps.h"
#include "runtime/links/diag_links.h"

namespace {

// One record per guest thread, looked up by its TCB address. A record's address is handed to its
// fiber as the entry argument, so records must stay where they are while fibers run.
PsxHostThread s_host_threads[PSX_HOST_THREAD_MAX];
// Null until the first real thread change turns the host thread into a fiber.
PsxFiber* s_main_fiber;
size_t s_stack_bytes;

void make_current_and_restore(CPUState* ctx, uint32_t tcb) {
    psx_sched_set_current_tcb(tcb);
    psx_restore_context_from_tcb(ctx, tcb);
}

}  // namespace

extern "C" {

// The setting is read once and then cached, with 0 meaning not read yet. Unset or empty gives 1024
// KiB; a value of 64, or text that strtol reads as 0, is raised to 256 KiB.
size_t psx_thread_fiber_stack_bytes(void) {
    if (s_stack_bytes == 0) {
        const char* v = env_get("PSX_FIBER_STACK_KB");
        long kb = 1024;
        if (v && v[0]) {
            kb = std::strtol(v, nullptr, 10);
            if (kb < 256) kb = 256;
        }
        s_stack_bytes = static_cast<size_t>(kb) * 1024u;
    }
    return s_stack_bytes;
}

PsxHostThread* psx_find_host_thread(uint32_t tcb) {
    for (PsxHostThread& t : s_host_threads)
        if (t.in_use && t.tcb == tcb) return &t;
    return nullptr;
}

// The slot comes back cleared apart from in_use, so the caller must fill in tcb before the record
// can be found again. A full table stops the run, so callers need no null check.
PsxHostThread* psx_alloc_host_thread(void) {
    for (PsxHostThread& t : s_host_threads) {
        if (t.in_use) continue;
        t = PsxHostThread{};
        t.in_use = 1;
        return &t;
    }
    trap_crash("BIOS thread fiber table full");
}

// Runs a guest thread from the context saved in its TCB until the dispatcher returns, then hands
// control to the thread that last switched to it. The function must not return, so having no fiber
// to go back to is fatal.
void psx_thread_fiber_entry(void* param) {
    PsxHostThread* r = static_cast<PsxHostThread*>(param);
    CPUState* ctx = r->ctx;
    g_diag_links.debug_server_log_thread_event(10, ctx, r->tcb, r->tcb, ctx->pc);
    psx_sched_set_current_tcb(r->tcb);
    const uint32_t a = psx_restore_context_from_tcb(ctx, r->tcb);
    g_pc0_reason = 0;
    if (a != 0) psx_dispatch(ctx, a);
    g_diag_links.debug_server_log_thread_event(psx_get_in_exception() ? 26 : 13, ctx, r->tcb, r->tcb, g_pc0_reason);
    g_diag_links.debug_server_log_thread_event(11, ctx, r->tcb, r->tcb, ctx->pc);
    // Set before switching away, because the next change to this TCB reads it to decide on
    // building a new fiber.
    r->finished = 1;
    if (r->return_fiber) {
        if (psx_tcb_valid(ctx, r->return_tcb)) make_current_and_restore(ctx, r->return_tcb);
        g_diag_links.debug_server_log_thread_event(12, ctx, r->tcb, r->return_tcb, ctx->pc);
        psx_fiber_switch(r->return_fiber);
    }
    trap_crash("BIOS thread fiber returned with no scheduler target");
}

// The target TCB comes in $a1. A change that completes returns 0 with pc 0, but only once some
// other fiber switches back to this one; until then the call stays suspended in the middle of the
// function.
int psx_fiber_change_thread(CPUState* ctx) {
    const uint32_t n = ctx->gpr[5];
    const uint32_t c = psx_sched_current_tcb();
    g_core_overlay_links.note_thread_switch();
    g_diag_links.debug_server_log_thread_event(3, ctx, c, n, ctx->pc);
    if (!psx_tcb_valid(ctx, c) || !psx_tcb_valid(ctx, n)) {
        g_diag_links.debug_server_log_thread_event(4, ctx, c, n, ctx->pc);
        return psx_sched_change_thread_fallback(ctx);
    }
    if (c == n) {
        g_diag_links.debug_server_log_thread_event(5, ctx, c, n, ctx->pc);
        g_pc0_reason = 1;
        ctx->pc = 0;
        return 0;
    }
    // Asked before any record or TCB is touched, so leaving here has nothing to undo.
    if (g_core_overlay_links.shadow_native_thread_switch_bail()) return 1;
    if (!s_main_fiber) {
        s_main_fiber = psx_fiber_convert_thread();
        if (!s_main_fiber) trap_crash("psx_fiber_convert_thread failed");
    }
    PsxFiber* const me = psx_fiber_current();
    PsxHostThread* C = psx_find_host_thread(c);
    if (!C) C = psx_alloc_host_thread();
    C->tcb = c;
    C->fiber = me;
    C->ctx = ctx;
    C->in_use = 1;
    // The main fiber is never marked as owned, which keeps the cleanup below from destroying it.
    C->owns_fiber = me != s_main_fiber;
    C->finished = 0;
    bool saved = false;
    const uint32_t c_state = ctx->read_word(c);
    if (c_state == PSX_TCB_IN_USE) {
        psx_save_context_to_tcb(ctx, c, ctx->gpr[31]);
        saved = true;
    } else {
        // The guest has freed the TCB of the running thread. Marking the record finished makes a
        // later thread at the same TCB address start on a new fiber instead of resuming this old
        // call chain.
        if (c_state == PSX_TCB_FREE) C->finished = 1;
        g_diag_links.debug_server_log_thread_event(6, ctx, c, n, ctx->pc);
    }
    PsxHostThread* N = psx_find_host_thread(n);
    if (ctx->read_word(n) != PSX_TCB_IN_USE) {
        g_diag_links.debug_server_log_thread_event(7, ctx, c, n, ctx->pc);
        return psx_sched_change_thread_fallback(ctx);
    }
    if (!(N && N->fiber && !N->finished)) {
        // A finished fiber is destroyed only now, from another fiber, since the stack in use
        // cannot be freed.
        if (N && N->finished && N->owns_fiber && N->fiber && N->fiber != me) psx_fiber_destroy(N->fiber);
        if (!N) N = psx_alloc_host_thread();
        N->tcb = n;
        N->ctx = ctx;
        N->return_fiber = nullptr;
        N->return_tcb = 0;
        N->owns_fiber = 1;
        N->finished = 0;
        N->fiber = psx_fiber_create(psx_thread_fiber_stack_bytes(), psx_thread_fiber_entry, N);
        if (!N->fiber) trap_crash("psx_fiber_create failed for BIOS thread");
    }
    // Refreshed on every switch, so a thread that ends returns to its latest switcher, not to the
    // one that first started it.
    N->return_fiber = C->fiber;
    N->return_tcb = c;
    make_current_and_restore(ctx, n);
    g_diag_links.debug_server_log_thread_event(8, ctx, c, n, ctx->pc);
    psx_fiber_switch(N->fiber);

    // Execution resumes here when another fiber switches back. The local flag lives on this
    // fiber's own stack, so it still tells whether this TCB received a context above.
    if (saved && psx_tcb_valid(ctx, c)) make_current_and_restore(ctx, c);
    // A longjmp is only valid on the stack that holds the matching setjmp frame, so the jump waits
    // until its owner fiber runs again. The pending value is cleared first so that it is delivered
    // once.
    if (g_pending_exception_longjmp && psx_fiber_current() == g_exception_owner_fiber) {
        const int v = g_pending_exception_longjmp;
        g_pending_exception_longjmp = 0;
        g_core_overlay_links.shadow_escape_fixup(g_exc_setjmp_epoch);
        longjmp(exception_jmpbuf, v);
    }
    g_diag_links.debug_server_log_thread_event(9, ctx, c, n, ctx->pc);
    g_pc0_reason = 2;
    ctx->pc = 0;
    return 0;
}

void psx_thread_fibers_reset_for_tests(void) {
    std::memset(s_host_threads, 0, sizeof s_host_threads);
    s_main_fiber = nullptr;
    s_stack_bytes = 0;
}

}  // extern "C"
