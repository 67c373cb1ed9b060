/*
 * Runs the threading wrappers on real threads and checks what each thread can see of the other.
 * Workers get their shared state through the void* argument, a capture or a static, and the tests
 * with state on the stack join before it is destroyed. Results come back through the exit code, an
 * atomic, or fields guarded by a mutex. Assertions about blocking rely on one side holding a lock
 * across the other side's whole run, not on sleeps.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/host_clock.h"

namespace {

// A bounded buffer whose items, count and done are touched only with mutex held. count is both the
// number of items and the next free index, so it stays within 0..64.
struct Queue {
    PsxMutex mutex;
    PsxCond cond;
    int items[64];
    int count = 0;
    bool done = false;
};

int producer(void* arg) {
    Queue* q = static_cast<Queue*>(arg);
    for (int i = 1; i <= 1000; ++i) {
        // Scoped to one pass, so the mutex is released between items and the consumer can get in.
        PsxMutexGuard g(&q->mutex);
        while (q->count == 64) psx_cond_wait(&q->cond, &q->mutex);
        q->items[q->count++] = i;
        psx_cond_broadcast(&q->cond);
    }
    PsxMutexGuard g(&q->mutex);
    // Set under the mutex and then broadcast, so the consumer cannot test done, miss the change
    // and sleep for good.
    q->done = true;
    psx_cond_broadcast(&q->cond);
    return 7;
}

TEST(Thread, ProducerAndConsumerMeetThroughMutexAndCondition) {
    Queue q;
    psx_mutex_init(&q.mutex);
    psx_cond_init(&q.cond);
    PsxThread* t = psx_thread_start("producer-test", producer, &q, PSX_THREAD_PRIORITY_BELOW_NORMAL);
    ASSERT_NE(t, nullptr);
    long long sum = 0;
    int received = 0;
    for (;;) {
        PsxMutexGuard g(&q.mutex);
        while (q.count == 0 && !q.done) psx_cond_wait(&q.cond, &q.mutex);
        // Both conditions are needed: done may already be set while the last items are still
        // queued, and those must be summed first.
        if (q.count == 0 && q.done) break;
        for (int i = 0; i < q.count; ++i) sum += q.items[i];
        received += q.count;
        q.count = 0;
        psx_cond_broadcast(&q.cond);
    }
    EXPECT_EQ(psx_thread_join(t), 7);
    EXPECT_EQ(received, 1000);
    // 500500; checked beside the count, it shows an item lost and another doubled.
    EXPECT_EQ(sum, 1000LL * 1001 / 2);
    psx_cond_destroy(&q.cond);
    psx_mutex_destroy(&q.mutex);
}

TEST(Thread, TimedWaitTimesOutAndTryLockSeesAHeldMutex) {
    PsxMutex m;
    PsxCond c;
    psx_mutex_init(&m);
    psx_cond_init(&c);
    psx_mutex_lock(&m);
    // Nobody signals c, so the wait can only time out. It returns with m held again, which the
    // unlock below relies on.
    EXPECT_FALSE(psx_cond_wait_ms(&c, &m, 5));
    psx_mutex_unlock(&m);

    // -1 tells a worker that never ran from one whose try-lock failed (0).
    std::atomic<int> seen{-1};
    struct Arg {
        PsxMutex* m;
        std::atomic<int>* seen;
    } arg{&m, &seen};
    psx_mutex_lock(&m);
    PsxThread* t = psx_thread_start(
        nullptr,
        [](void* p) {
            Arg* a = static_cast<Arg*>(p);
            bool got = psx_mutex_try_lock(a->m);
            a->seen->store(got ? 1 : 0);
            if (got) psx_mutex_unlock(a->m);
            return 0;
        },
        &arg, PSX_THREAD_PRIORITY_NORMAL);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(psx_thread_join(t), 0);
    EXPECT_EQ(seen.load(), 0);
    psx_mutex_unlock(&m);
    EXPECT_TRUE(psx_mutex_try_lock(&m));
    psx_mutex_unlock(&m);
    psx_cond_destroy(&c);
    psx_mutex_destroy(&m);
}

TEST(Thread, ReaderWriterLockAdmitsReadersTogether) {
    PsxRwLock l;
    psx_rwlock_init(&l);
    // Held until after the join, so the two read locks must overlap.
    psx_rwlock_read_lock(&l);
    std::atomic<int> ok{0};
    struct Arg {
        PsxRwLock* l;
        std::atomic<int>* ok;
    } arg{&l, &ok};
    PsxThread* t = psx_thread_start(
        "reader",
        [](void* p) {
            Arg* a = static_cast<Arg*>(p);
            psx_rwlock_read_lock(a->l);  // would block forever if readers excluded each other
            a->ok->store(1);
            psx_rwlock_read_unlock(a->l);
            return 0;
        },
        &arg, PSX_THREAD_PRIORITY_NORMAL);
    ASSERT_NE(t, nullptr);
    psx_thread_join(t);
    psx_rwlock_read_unlock(&l);
    EXPECT_EQ(ok.load(), 1);
    // Would block if either read lock had not been given back.
    psx_rwlock_write_lock(&l);
    psx_rwlock_write_unlock(&l);
    psx_rwlock_destroy(&l);
}

TEST(Thread, DetachedThreadRunsToItsEnd) {
    // Static because nothing joins the thread, so it must not refer to this stack frame.
    static std::atomic<int> ran{0};
    PsxThread* t = psx_thread_start(
        "detached",
        [](void*) {
            ran.store(1);
            return 0;
        },
        nullptr, PSX_THREAD_PRIORITY_NORMAL);
    ASSERT_NE(t, nullptr);
    psx_thread_detach(t);
    for (int i = 0; i < 5000 && ran.load() == 0; ++i) psx_thread_yield();
    while (ran.load() == 0) psx_thread_yield();
    EXPECT_NE(psx_thread_self_id(), 0u);
}

TEST(Semaphore, CountsPostsAndTimesOut) {
    PsxSemaphore s;
    psx_semaphore_init(&s, 1);
    EXPECT_TRUE(psx_semaphore_try_wait(&s));
    EXPECT_FALSE(psx_semaphore_try_wait(&s));
    const uint64_t t0 = psx_host_mono_ms();
    EXPECT_FALSE(psx_semaphore_wait_ms(&s, 30));
    // The count is 0 and no one posts, so the full 30 ms must pass.
    EXPECT_GE(psx_host_mono_ms() - t0, 30u);
    std::thread poster([&] { psx_semaphore_post(&s); });
    // The post may land before or during the wait; the count keeps it either way, and 10000 is
    // only a ceiling.
    EXPECT_TRUE(psx_semaphore_wait_ms(&s, 10000));
    poster.join();
    psx_semaphore_destroy(&s);
}

}  // namespace
