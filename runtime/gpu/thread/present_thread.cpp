/*
 * Passes swap slots between one producer and a present thread through a small FIFO guarded by a
 * single lock. pt_submit queues the slot the producer holds and picks the next free one, while
 * present_main takes queued slots in order, calls the present callback without the lock and frees
 * the slot with its result stored. One condition variable carries the wake-ups both ways, so
 * waiters test their own condition again after each one. pt_start has to succeed before the
 * producer can use a slot, and pt_stop lets the queue run empty before it joins the thread.
 */
#include "runtime/gpu/thread/present_thread.h"

#include "platform/host_clock.h"
#include "platform/thread.h"

namespace {

constexpr int kMaxSlots = 4;
// A slot goes from FREE to HELD when the producer gets it, to QUEUED on submission, to PRESENTING
// when the thread takes it, and back to FREE.
enum SlotState { SLOT_FREE = 0, SLOT_HELD = 1, SLOT_QUEUED = 2, SLOT_PRESENTING = 3 };

struct PtSlot {
    int32_t state;
    uint64_t submitted;
    // Outlives the presentation: it stays with the free slot until pt_submit picks that slot again
    // or the thread ends.
    uint64_t result;
};

// Everything but `running` is read and written under the lock.
struct PtState {
    PtConfig config = {};
    PsxMutex lock;
    PsxCond cond;  // both directions: work for the thread, free slots and drain for the producer
    // Set by the first successful check in pt_start and kept across stops, so the getters can tell
    // whether the lock may be used at all.
    bool sync_ready = false;
    PsxThread* thread = nullptr;
    int32_t running = 0;  // written only by the thread that starts and stops
    int32_t stop = 0;
    int32_t started = 0;
    int32_t ctx_result = 0;
    PtSlot slots[kMaxSlots] = {};
    // Slot indices in order of submission. A slot can be queued once at a time, so kMaxSlots
    // entries cannot overflow.
    int32_t queue[kMaxSlots] = {};
    int32_t queue_head = 0;
    int32_t queue_count = 0;
    int32_t current = 0;
    PtStats stats = {};
};

PtState g_pt;

uint64_t now_ns(void) { return psx_host_mono_ns(); }

int present_main(void*) {
    PtState& s = g_pt;
    const int32_t ok = s.config.ctx(s.config.user, 1);
    psx_mutex_lock(&s.lock);
    // Set together with ctx_result under the lock, so pt_start, which waits for this flag, reads a
    // finished answer.
    s.started = 1;
    s.ctx_result = ok;
    psx_cond_broadcast(&s.cond);
    if (!ok) {
        psx_mutex_unlock(&s.lock);
        return 0;
    }
    for (;;) {
        while (s.queue_count == 0 && !s.stop) psx_cond_wait(&s.cond, &s.lock);
        if (s.queue_count == 0) break;  // stop takes effect only once the queue is empty
        const int32_t slot = s.queue[s.queue_head];
        s.queue_head = (s.queue_head + 1) % kMaxSlots;
        s.queue_count -= 1;
        s.slots[slot].state = SLOT_PRESENTING;
        const uint64_t value = s.slots[slot].submitted;
        s.slots[slot].submitted = 0;
        // Presenting can take long, so the lock is released and the producer can go on submitting.
        // The PRESENTING state keeps the slot from being picked and keeps pt_drain waiting,
        // although the slot has already left the queue.
        psx_mutex_unlock(&s.lock);
        const uint64_t t0 = now_ns();
        const uint64_t result = s.config.present(s.config.user, static_cast<uint32_t>(slot), value);
        const uint64_t took = now_ns() - t0;
        psx_mutex_lock(&s.lock);
        s.stats.presents += 1;
        s.stats.present_ns_total += took;
        if (took > s.stats.present_ns_max) s.stats.present_ns_max = took;
        s.slots[slot].result = result;
        s.slots[slot].state = SLOT_FREE;
        psx_cond_broadcast(&s.cond);
    }
    // Runs before the context is released below, so dispose can still use it.
    for (int i = 0; i < s.config.slot_count; ++i) {
        if (s.slots[i].result == 0) continue;
        if (s.config.dispose) s.config.dispose(s.config.user, s.slots[i].result);
        s.slots[i].result = 0;
    }
    psx_mutex_unlock(&s.lock);
    s.config.ctx(s.config.user, 0);
    return 0;
}

}  // namespace

int pt_start(const PtConfig* config) {
    PtState& s = g_pt;
    if (!config || s.running || !config->ctx || !config->present) return 0;
    if (config->slot_count < 2 || config->slot_count > kMaxSlots) return 0;
    if (!s.sync_ready) {
        psx_mutex_init(&s.lock);
        psx_cond_init(&s.cond);
        s.sync_ready = true;
    }
    psx_mutex_lock(&s.lock);
    s.config = *config;
    s.queue_head = 0;
    s.queue_count = 0;
    s.current = 0;
    s.stop = 0;
    s.started = 0;
    s.ctx_result = 0;
    for (PtSlot& slot : s.slots) slot = PtSlot{};
    // Matches `current` = 0: the producer owns slot 0 before its first submission.
    s.slots[0].state = SLOT_HELD;
    s.stats = PtStats{};
    s.stats.slot_count = config->slot_count;
    psx_mutex_unlock(&s.lock);
    s.thread = psx_thread_start("morvex-present", present_main, nullptr, PSX_THREAD_PRIORITY_ABOVE_NORMAL);
    if (!s.thread) return 0;
    // Waits for the thread's verdict on its context. On failure the thread returns by itself and
    // is only joined here, with `running` still 0.
    psx_mutex_lock(&s.lock);
    while (!s.started) psx_cond_wait(&s.cond, &s.lock);
    const int32_t ok = s.ctx_result;
    if (ok) s.running = 1;
    psx_mutex_unlock(&s.lock);
    if (ok) return 1;
    psx_thread_join(s.thread);
    s.thread = nullptr;
    return 0;
}

void pt_stop(void) {
    PtState& s = g_pt;
    if (!s.running) return;
    // The thread needs the lock to finish, so it is let go before the join.
    psx_mutex_lock(&s.lock);
    s.stop = 1;
    psx_cond_broadcast(&s.cond);
    psx_mutex_unlock(&s.lock);
    psx_thread_join(s.thread);
    s.thread = nullptr;
    psx_mutex_lock(&s.lock);
    s.running = 0;
    psx_mutex_unlock(&s.lock);
}

int pt_running(void) {
    PtState& s = g_pt;
    if (!s.sync_ready) return 0;
    psx_mutex_lock(&s.lock);
    const int r = s.running;
    psx_mutex_unlock(&s.lock);
    return r;
}

int pt_current(void) {
    PtState& s = g_pt;
    if (!s.sync_ready) return -1;
    psx_mutex_lock(&s.lock);
    const int r = s.running ? s.current : -1;
    psx_mutex_unlock(&s.lock);
    return r;
}

int pt_submit(uint64_t value, uint64_t* prev_result, uint64_t* wait_ns) {
    PtState& s = g_pt;
    if (prev_result) *prev_result = 0;
    if (wait_ns) *wait_ns = 0;
    if (!pt_running()) return -1;
    psx_mutex_lock(&s.lock);
    const int32_t n = s.config.slot_count;
    PtSlot& cur = s.slots[s.current];
    cur.submitted = value;
    cur.state = SLOT_QUEUED;
    // The tail wraps around the array: with head 3 and two entries queued, the new one goes to (3
    // + 2) % 4 = 1.
    s.queue[(s.queue_head + s.queue_count) % kMaxSlots] = s.current;
    s.queue_count += 1;
    s.stats.submits += 1;
    if (s.queue_count > s.stats.queue_high_water) s.stats.queue_high_water = s.queue_count;
    psx_cond_broadcast(&s.cond);
    int32_t chosen = -1;
    uint64_t t0 = 0;
    bool waited = false;
    for (;;) {
        for (int32_t i = 0; i < n && chosen < 0; ++i) {
            // Searches from the slot after the current one: with 3 slots and current 1 it tries 2,
            // 0, then 1.
            const int32_t cand = (s.current + 1 + i) % n;
            if (s.slots[cand].state == SLOT_FREE) chosen = cand;
        }
        if (chosen >= 0) break;
        // Counts one wait and takes one start time per call, however often the condition wakes it.
        if (!waited) {
            waited = true;
            t0 = now_ns();
            s.stats.submit_waits += 1;
        }
        psx_cond_wait(&s.cond, &s.lock);
    }
    if (waited) {
        const uint64_t took = now_ns() - t0;
        s.stats.submit_wait_ns += took;
        if (wait_ns) *wait_ns = took;
    }
    PtSlot& next = s.slots[chosen];
    next.state = SLOT_HELD;
    s.current = chosen;
    // With `prev_result` the caller takes over the stored value; otherwise dispose runs here, on
    // the producer's thread and under the lock. Clearing the field afterwards keeps the value from
    // being handed out twice.
    if (prev_result) {
        *prev_result = next.result;
    } else if (next.result != 0 && s.config.dispose) {
        s.config.dispose(s.config.user, next.result);
    }
    next.result = 0;
    psx_mutex_unlock(&s.lock);
    return chosen;
}

void pt_drain(void) {
    PtState& s = g_pt;
    if (!pt_running()) return;
    psx_mutex_lock(&s.lock);
    for (;;) {
        bool presenting = false;
        // An empty queue is not enough, because the slot being presented was removed from it
        // beforehand.
        for (int i = 0; i < s.config.slot_count; ++i) presenting |= s.slots[i].state == SLOT_PRESENTING;
        if (s.queue_count == 0 && !presenting) break;
        psx_cond_wait(&s.cond, &s.lock);
    }
    psx_mutex_unlock(&s.lock);
}

void pt_get_stats(PtStats* out) {
    if (!out) return;
    PtState& s = g_pt;
    // Before the first start there is no lock to take. After a stop the last run's figures remain
    // until the next pt_start clears them.
    if (!s.sync_ready) {
        *out = PtStats{};
        return;
    }
    psx_mutex_lock(&s.lock);
    *out = s.stats;
    psx_mutex_unlock(&s.lock);
}
