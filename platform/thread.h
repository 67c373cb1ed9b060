// Thin host threads, mutexes, reader/writer locks and condition variables. The lock records are
// plain storage so they can live inside other records; init before use, destroy after.
#pragma once

#include <cstdint>

struct PsxThread;
typedef int (*PsxThreadMain)(void* arg);

// Above normal needs rights on Linux; a refusal is ignored and the thread runs at normal priority.
enum PsxThreadPriority {
    PSX_THREAD_PRIORITY_NORMAL = 0,
    PSX_THREAD_PRIORITY_BELOW_NORMAL = 1,
    PSX_THREAD_PRIORITY_ABOVE_NORMAL = 2,
};

// Starts `fn(arg)` on a new thread; `name` (may be null) is shown by debuggers, cut to 15
// characters. Null when the thread could not be made.
PsxThread* psx_thread_start(const char* name, PsxThreadMain fn, void* arg, PsxThreadPriority priority);
// Waits for the thread to end, frees the handle and answers its main's result (-1 for null).
int psx_thread_join(PsxThread* thread);
// Lets the thread end on its own; the handle is freed.
void psx_thread_detach(PsxThread* thread);
void psx_thread_yield(void);
// A processor hint for spin-wait loops; does not yield the thread.
void psx_cpu_pause(void);
// A number that identifies the calling thread while it runs.
uint64_t psx_thread_self_id(void);
// The highest address of the calling thread's stack (stacks grow down); 0 when unknown.
uintptr_t psx_thread_stack_base(void);

struct PsxMutex {
    alignas(16) unsigned char opaque[64];
};
void psx_mutex_init(PsxMutex* m);
void psx_mutex_destroy(PsxMutex* m);
void psx_mutex_lock(PsxMutex* m);
bool psx_mutex_try_lock(PsxMutex* m);
void psx_mutex_unlock(PsxMutex* m);

struct PsxRwLock {
    alignas(16) unsigned char opaque[64];
};
void psx_rwlock_init(PsxRwLock* l);
void psx_rwlock_destroy(PsxRwLock* l);
void psx_rwlock_read_lock(PsxRwLock* l);
void psx_rwlock_read_unlock(PsxRwLock* l);
void psx_rwlock_write_lock(PsxRwLock* l);
void psx_rwlock_write_unlock(PsxRwLock* l);

// Condition variables time their waits on the monotonic clock.
struct PsxCond {
    alignas(16) unsigned char opaque[64];
};
void psx_cond_init(PsxCond* c);
void psx_cond_destroy(PsxCond* c);
void psx_cond_wait(PsxCond* c, PsxMutex* m);
// Waits at most `timeout_ms`; false when the time ran out without a wake-up.
bool psx_cond_wait_ms(PsxCond* c, PsxMutex* m, uint32_t timeout_ms);
void psx_cond_signal(PsxCond* c);
void psx_cond_broadcast(PsxCond* c);

// Counting semaphores. Posting is safe inside a signal handler, so a handler can wake a thread
// that does the work a handler must not do.
struct PsxSemaphore {
    alignas(16) unsigned char opaque[32];
};
void psx_semaphore_init(PsxSemaphore* s, unsigned initial);
void psx_semaphore_destroy(PsxSemaphore* s);
void psx_semaphore_post(PsxSemaphore* s);
// Takes one count, waiting at most `timeout_ms` on the monotonic clock; false when none came.
bool psx_semaphore_wait_ms(PsxSemaphore* s, uint32_t timeout_ms);
// Takes one count if there is one, without waiting.
bool psx_semaphore_try_wait(PsxSemaphore* s);

// Holds a mutex for the rest of a scope.
struct PsxMutexGuard {
    explicit PsxMutexGuard(PsxMutex* m) : mutex(m) { psx_mutex_lock(m); }
    ~PsxMutexGuard() { psx_mutex_unlock(mutex); }
    PsxMutexGuard(const PsxMutexGuard&) = delete;
    PsxMutexGuard& operator=(const PsxMutexGuard&) = delete;
    PsxMutex* mutex;
};
