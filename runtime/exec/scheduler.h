// Guest thread scheduler: the loop in which the whole guest runs, the thread change of the
// kernel's ChangeThread system call (deterministic TCB switching or host fibers), context saves
// and restores on the kernel's 192-byte TCBs, savestate resumes and the lobby request.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "runtime/bus/cpu_state.h"

extern "C" {

struct PsxSchedEscape {
    int32_t state;  // 0 run current, 1 switch, 2 resume at, 3 stop, 4 lobby, 5 structured fatal
    uint32_t target_tcb;
    uint32_t resume_pc;
};

struct PsxSchedEscapeRecord {
    uint32_t seq, frame, kind, from_tcb, to_tcb, zero, pc, ra, sp;
};

struct PsxThreadCtxRecord {
    uint32_t seq, frame;
    uint8_t kind;  // 0 save, 1 restore
    uint32_t tcb, resume, sp, ra, sr, epc;
};

enum : uint32_t {
    PSX_SCHED_RING_SIZE = 256,
    PSX_TCB_BYTES = 192,
    PSX_TCB_IN_USE = 0x4000,
    PSX_TCB_FREE = 0x1000,
};

extern PsxSchedEscape g_sched_escape;
extern jmp_buf g_scheduler_jmpbuf;
extern uint8_t g_in_scheduler_run;
extern uint32_t g_sched_return_tcb;
extern uint8_t g_sched_top_level_resume;
extern uint8_t g_return_to_lobby_req;
extern PsxSchedEscapeRecord g_sched_escape_ring[PSX_SCHED_RING_SIZE];
extern uint64_t g_sched_escape_seq;
extern PsxThreadCtxRecord g_thread_ctx_ring[PSX_SCHED_RING_SIZE];
extern uint64_t g_thread_ctx_ring_seq;

// Runs the guest from ctx->pc until it stops.
void psx_scheduler_run(CPUState* ctx);
// Names the CPU record whose kernel tables the TCB queries read (psx_scheduler_run does it too).
void psx_scheduler_attach(CPUState* ctx);

// 1 deterministic TCB scheduler, 0 host fibers (PSX_HLE_SCHEDULER, else the default).
int psx_hle_scheduler_enabled(void);
void psx_hle_scheduler_set_default(int flag);

void psx_save_context_to_tcb(CPUState* ctx, uint32_t tcb, uint32_t resume);
void psx_sched_save_context(CPUState* ctx, uint32_t tcb, uint32_t resume);
uint32_t psx_restore_context_from_tcb(CPUState* ctx, uint32_t tcb);
uint32_t psx_tcb_state(CPUState* ctx, uint32_t tcb);
int psx_tcb_valid(CPUState* ctx, uint32_t tcb);
uint32_t psx_sched_current_tcb(void);
void psx_sched_set_current_tcb(uint32_t tcb);

// System call 3 (a1 = new TCB): the return value is psx_syscall's.
int psx_sched_change_thread(CPUState* ctx);
// The fallback when the requested TCB is not used.
int psx_sched_change_thread_fallback(CPUState* ctx);

[[noreturn]] void psx_scheduler_resume_at(uint32_t address);
int psx_scheduler_top_level_resume_active(void);
void psx_scheduler_top_level_resume_clear(void);

void psx_request_return_to_lobby(void);
uint8_t psx_return_to_lobby_requested(void);
void psx_clear_return_to_lobby(void);

// Appends a switch record to the escape ring.
void psx_sched_note_switch(CPUState* ctx, uint32_t from, uint32_t to);

// --- host fibers (thread_fibers.cpp) ---
struct PsxFiber;
struct PsxHostThread {
    uint32_t tcb;
    PsxFiber* fiber;
    PsxFiber* return_fiber;
    uint32_t return_tcb;
    CPUState* ctx;
    uint32_t in_use;
    uint32_t owns_fiber;
    uint32_t finished;
};
enum : uint32_t { PSX_HOST_THREAD_MAX = 32 };

PsxHostThread* psx_find_host_thread(uint32_t tcb);
PsxHostThread* psx_alloc_host_thread(void);
void psx_thread_fiber_entry(void* record);
int psx_fiber_change_thread(CPUState* ctx);
// Stack size of thread fibers in bytes (PSX_FIBER_STACK_KB, read once).
size_t psx_thread_fiber_stack_bytes(void);

// Test support: forgets the cached mode, the escape state and all fiber records (fibers are
// not freed).
void psx_scheduler_reset_for_tests(void);
void psx_thread_fibers_reset_for_tests(void);

}  // extern "C"
