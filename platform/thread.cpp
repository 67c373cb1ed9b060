/*
 * Implements host threads and locks on POSIX threads, POSIX semaphores and a few Linux calls. Each
 * lock record is raw storage that the as_* casts treat as the matching system object, so its init
 * must run before other calls on it. A started thread shares one heap record with its creator,
 * counted by refs, and the creator settles its share with one join or detach. Timed waits turn
 * milliseconds into an absolute monotonic deadline, so wall-clock changes neither stretch nor cut
 * them.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <semaphore.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/crash_signals.h"
#include "platform/host_clock.h"

// The casts below place a system object inside opaque, so a platform with a larger object must
// fail to compile here instead of overrunning the record.
static_assert(sizeof(pthread_mutex_t) <= sizeof(PsxMutex::opaque), "PsxMutex too small");
static_assert(sizeof(pthread_rwlock_t) <= sizeof(PsxRwLock::opaque), "PsxRwLock too small");
static_assert(sizeof(pthread_cond_t) <= sizeof(PsxCond::opaque), "PsxCond too small");
static_assert(sizeof(sem_t) <= sizeof(PsxSemaphore::opaque), "PsxSemaphore too small");

struct PsxThread {
    pthread_t handle;
    PsxThreadMain fn;
    void* arg;
    PsxThreadPriority priority;
    char name[16];
    std::atomic<int> refs;  // the thread and its handle; the last to let go frees the record
};

static pthread_mutex_t* as_mutex(PsxMutex* m) { return reinterpret_cast<pthread_mutex_t*>(m->opaque); }
static pthread_rwlock_t* as_rwlock(PsxRwLock* l) { return reinterpret_cast<pthread_rwlock_t*>(l->opaque); }
static pthread_cond_t* as_cond(PsxCond* c) { return reinterpret_cast<pthread_cond_t*>(c->opaque); }
static sem_t* as_sem(PsxSemaphore* s) { return reinterpret_cast<sem_t*>(s->opaque); }

static void* thread_entry(void* p) {
    PsxThread* t = static_cast<PsxThread*>(p);
    // Uses pthread_self() because pthread_create may not have stored t->handle yet when this runs.
    if (t->name[0]) pthread_setname_np(pthread_self(), t->name);
    // Linux applies nice values per thread; 10 is the customary "below normal".
    if (t->priority == PSX_THREAD_PRIORITY_BELOW_NORMAL) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
    // A negative nice value needs CAP_SYS_NICE; without it the call fails and normal stays.
    if (t->priority == PSX_THREAD_PRIORITY_ABOVE_NORMAL) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -1);
    int result = t->fn(t->arg);
    // The result is already in a local, since the record may be gone after this line: once
    // detached, the count falls from 1 to 0 here.
    if (t->refs.fetch_sub(1) == 1) delete t;
    return reinterpret_cast<void*>(static_cast<intptr_t>(result));
}

PsxThread* psx_thread_start(const char* name, PsxThreadMain fn, void* arg, PsxThreadPriority priority) {
    if (!fn) return nullptr;
    PsxThread* t = new (std::nothrow) PsxThread{};
    if (!t) return nullptr;
    t->fn = fn;
    t->arg = arg;
    t->priority = priority;
    // Set before pthread_create, because the new thread may finish and drop its share before this
    // function returns.
    t->refs.store(2);
    // The record starts zeroed, so copying at most 15 bytes leaves a closing zero.
    if (name) std::strncpy(t->name, name, sizeof t->name - 1);
    if (pthread_create(&t->handle, nullptr, thread_entry, t) != 0) {
        delete t;
        return nullptr;
    }
    return t;
}

int psx_thread_join(PsxThread* thread) {
    if (!thread) return -1;
    void* result = nullptr;
    // Once the join returns, the thread has dropped its share, so the joiner holds the last one
    // and deletes without counting.
    pthread_join(thread->handle, &result);
    delete thread;
    return static_cast<int>(reinterpret_cast<intptr_t>(result));
}

void psx_thread_detach(PsxThread* thread) {
    if (!thread) return;
    // The handle is read before the share is dropped, since the thread may delete the record right
    // afterwards.
    pthread_detach(thread->handle);
    if (thread->refs.fetch_sub(1) == 1) delete thread;
}

void psx_thread_yield(void) { sched_yield(); }

void psx_cpu_pause(void) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

uint64_t psx_thread_self_id(void) { return static_cast<uint64_t>(gettid()); }

void psx_mutex_init(PsxMutex* m) { pthread_mutex_init(as_mutex(m), nullptr); }
void psx_mutex_destroy(PsxMutex* m) { pthread_mutex_destroy(as_mutex(m)); }
void psx_mutex_lock(PsxMutex* m) { pthread_mutex_lock(as_mutex(m)); }
bool psx_mutex_try_lock(PsxMutex* m) { return pthread_mutex_trylock(as_mutex(m)) == 0; }
void psx_mutex_unlock(PsxMutex* m) { pthread_mutex_unlock(as_mutex(m)); }

void psx_rwlock_init(PsxRwLock* l) { pthread_rwlock_init(as_rwlock(l), nullptr); }
void psx_rwlock_destroy(PsxRwLock* l) { pthread_rwlock_destroy(as_rwlock(l)); }
void psx_rwlock_read_lock(PsxRwLock* l) { pthread_rwlock_rdlock(as_rwlock(l)); }
void psx_rwlock_read_unlock(PsxRwLock* l) { pthread_rwlock_unlock(as_rwlock(l)); }
void psx_rwlock_write_lock(PsxRwLock* l) { pthread_rwlock_wrlock(as_rwlock(l)); }
void psx_rwlock_write_unlock(PsxRwLock* l) { pthread_rwlock_unlock(as_rwlock(l)); }

void psx_cond_init(PsxCond* c) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // psx_cond_wait_ms passes a monotonic deadline, while a condition variable measures against
    // the realtime clock by default.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(as_cond(c), &attr);
    pthread_condattr_destroy(&attr);
}
void psx_cond_destroy(PsxCond* c) { pthread_cond_destroy(as_cond(c)); }
void psx_cond_wait(PsxCond* c, PsxMutex* m) { pthread_cond_wait(as_cond(c), as_mutex(m)); }

// The mutex must be held on entry and is held again on return, even after a time-out. A spurious
// wake-up answers true, so callers recheck their condition.
bool psx_cond_wait_ms(PsxCond* c, PsxMutex* m, uint32_t timeout_ms) {
    // Widened before multiplying: 5,000,000 ms is 5,000,000,000 microseconds, more than 32 bits
    // hold.
    const timespec deadline = psx_host_mono_deadline_micros(static_cast<uint64_t>(timeout_ms) * 1000u);
    return pthread_cond_timedwait(as_cond(c), as_mutex(m), &deadline) != ETIMEDOUT;
}

void psx_cond_signal(PsxCond* c) { pthread_cond_signal(as_cond(c)); }
void psx_cond_broadcast(PsxCond* c) { pthread_cond_broadcast(as_cond(c)); }

uintptr_t psx_thread_stack_base(void) {
    uint64_t base = 0;
    return psx_crash_thread_stack(&base, nullptr) ? (uintptr_t)base : 0;
}

void psx_semaphore_init(PsxSemaphore* s, unsigned initial) { sem_init(as_sem(s), 0, initial); }
void psx_semaphore_destroy(PsxSemaphore* s) { sem_destroy(as_sem(s)); }
void psx_semaphore_post(PsxSemaphore* s) { sem_post(as_sem(s)); }

bool psx_semaphore_wait_ms(PsxSemaphore* s, uint32_t timeout_ms) {
    const timespec deadline = psx_host_mono_deadline_micros(static_cast<uint64_t>(timeout_ms) * 1000u);
    // A signal can interrupt the wait; the deadline is absolute, so retrying does not extend it.
    for (;;) {
        if (sem_clockwait(as_sem(s), CLOCK_MONOTONIC, &deadline) == 0) return true;
        if (errno != EINTR) return false;
    }
}

bool psx_semaphore_try_wait(PsxSemaphore* s) {
    while (sem_trywait(as_sem(s)) != 0)
        if (errno != EINTR) return false;
    return true;
}
