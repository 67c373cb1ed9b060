/*
 * Carries variable-sized records from one producer thread to one render thread through a
 * power-of-two byte ring. The producer fills a record between rt_cmd_begin and rt_cmd_commit and
 * publishes it by advancing `head`; render_main executes it in place and gives the space back by
 * advancing `tail`. Sleeping on either side goes through a flag, a lock and a condition variable,
 * while the normal path uses atomics alone. rt_acquire drains the ring and parks the render thread
 * so that the producer can use the context, and rt_release undoes it. rt_start and rt_stop frame
 * all of this and move the context between the threads.
 */
#include "runtime/gpu/thread/render_ring.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/host_clock.h"
#include "platform/thread.h"

namespace {

constexpr uint64_t kMinRingBytes = 1048576;
// Commits wake a sleeping render thread only after this many bytes or kWakeRecords records, which
// spares a lock and a broadcast for each small record. Frame ends, drains and waits wake it
// regardless of the count.
constexpr uint64_t kWakeBytes = 131072;
constexpr uint32_t kWakeRecords = 256;
constexpr int kSpinPolls = 4096;
// Must stay a power of two: event indices are reduced with `kEventSlots - 1` as a mask.
constexpr int kEventSlots = 64;

using A64 = std::atomic<uint64_t>;
using A32 = std::atomic<int32_t>;

struct RtState {
    uint8_t* ring = nullptr;
    uint64_t ring_bytes = 0;
    uint64_t mask = 0;
    int32_t max_ahead = 1;
    RtExecFn exec = nullptr;
    RtCtxFn ctx = nullptr;
    void* user = nullptr;
    RtTickFn tick = nullptr;
    // Due time in ns, 0 for none. During a run it is written on the render thread alone, so a new
    // time needs no wake-up.
    A64 next_tick{0};
    // `head` and `tail` are running byte counts that are masked only to address the ring. Their
    // difference is therefore the space in use, and a full ring (difference equal to ring_bytes)
    // is distinct from an empty one.
    A64 head{0};
    A64 tail{0};
    A64 produced{0};
    A64 consumed{0};
    A32 sleeping{0};
    A32 producer_waiting{0};
    A32 running{0};
    A32 parked{0};
    A32 park_requested{0};  // written under the lock
    A32 stop_requested{0};  // written under the lock
    A32 held{0};            // written by the producer
    // From here to `seq` the fields are the producer's own during a run and need no atomics.
    int32_t record_open = 0;
    uint64_t open_start = 0;
    uint32_t open_size = 0;
    uint64_t pending_bytes = 0;
    uint32_t pending_records = 0;
    uint32_t seq = 0;
    // Statistics: both threads write some and readers take them without the lock.
    A64 records{0}, bytes{0}, acquires{0}, releases{0}, oversize{0};
    A64 frame_ahead_waits{0}, ring_full_waits{0}, frame_ahead_wait_ns{0}, ring_full_wait_ns{0};
    A64 acquire_wait_ns{0}, busy_ns{0}, idle_ns{0}, high_water{0}, backpressure{0};
    RtAcquireEvent events[kEventSlots] = {};
    A64 event_count{0};
    PsxThread* thread = nullptr;
    PsxMutex lock;
    PsxCond work;   // the render thread waits on it
    PsxCond space;  // the producer waits on it
    bool sync_ready = false;
};

RtState g_rt;
// Per thread, so rt_tick_at can ignore calls from other threads without comparing thread handles.
thread_local int32_t t_on_render_thread = 0;

void reset_state(void) {
    RtState& s = g_rt;
    s.next_tick = 0;
    s.head = 0;
    s.tail = 0;
    s.produced = 0;
    s.consumed = 0;
    s.sleeping = 0;
    s.producer_waiting = 0;
    s.running = 0;
    s.parked = 0;
    s.park_requested = 0;
    s.stop_requested = 0;
    s.held = 0;
    s.record_open = 0;
    s.open_start = 0;
    s.open_size = 0;
    s.pending_bytes = 0;
    s.pending_records = 0;
    s.seq = 0;
    for (A64* a : {&s.records, &s.bytes, &s.acquires, &s.releases, &s.oversize, &s.frame_ahead_waits,
                   &s.ring_full_waits, &s.frame_ahead_wait_ns, &s.ring_full_wait_ns, &s.acquire_wait_ns, &s.busy_ns,
                   &s.idle_ns, &s.high_water, &s.backpressure, &s.event_count})
        a->store(0);
    std::memset(s.events, 0, sizeof s.events);
    s.thread = nullptr;
}

void add(A64& a, uint64_t v) { a.fetch_add(v, std::memory_order_relaxed); }

void wake_render_if_sleeping(void) {
    // The render thread sets `sleeping` before it tests `head` again, and the producer stores
    // `head` before it reads the flag. With sequentially consistent atomics at least one side sees
    // the other. Taking the lock then keeps the broadcast from falling between that test and the
    // wait.
    if (!g_rt.sleeping.load()) return;
    psx_mutex_lock(&g_rt.lock);
    psx_cond_broadcast(&g_rt.work);
    psx_mutex_unlock(&g_rt.lock);
}

void clear_pending_and_wake(void) {
    g_rt.pending_bytes = 0;
    g_rt.pending_records = 0;
    wake_render_if_sleeping();
}

// The producer's one way to wait: producer-waiting is set under the lock before the condition is
// tested, and the render thread publishes before it reads the flag, so no wake-up is lost.
template <typename Done>
void producer_wait(Done done) {
    psx_mutex_lock(&g_rt.lock);
    g_rt.producer_waiting.exchange(1);
    while (!done()) psx_cond_wait(&g_rt.space, &g_rt.lock);
    g_rt.producer_waiting.exchange(0);
    psx_mutex_unlock(&g_rt.lock);
}

void write_header(uint64_t at, uint32_t size, int16_t op, int16_t flags, uint32_t payload, uint32_t seq) {
    RtCmdHeader h{size, op, flags, payload, seq};
    std::memcpy(g_rt.ring + (at & g_rt.mask), &h, sizeof h);
}

void wake_producer_if_waiting(void) {
    if (!g_rt.producer_waiting.load()) return;
    psx_mutex_lock(&g_rt.lock);
    psx_cond_broadcast(&g_rt.space);
    psx_mutex_unlock(&g_rt.lock);
}

void run_tick(void) {
    RtState& s = g_rt;
    if (!s.tick) return;
    const uint64_t due = s.next_tick.load();
    const uint64_t now = rt_now_ns();
    if (due == 0 || due > now) return;
    // Cleared before the callback, so that a time set by rt_tick_at inside it is kept and then
    // compared with the returned one.
    s.next_tick.store(0);
    const uint64_t next = s.tick(s.user, now);
    if (next) {
        // An earlier time stored by rt_tick_at meanwhile wins.
        uint64_t cur = s.next_tick.load();
        // Keeps the earlier of the two times; a failed exchange reloads `cur`, and the test is
        // made again.
        while ((cur == 0 || next < cur) && !s.next_tick.compare_exchange_weak(cur, next)) {}
    }
    add(s.busy_ns, rt_now_ns() - now);
}

int render_main(void*) {
    RtState& s = g_rt;
    t_on_render_thread = 1;
    s.ctx(s.user, 1);
    bool have_ctx = true;
    uint64_t r = s.tail.load();
    for (;;) {
        // Runs before each record, so a steady stream of work does not hold back a due tick.
        run_tick();
        if (s.head.load() != r) {
            const uint64_t t0 = rt_now_ns();
            RtCmdHeader h;
            std::memcpy(&h, s.ring + (r & s.mask), sizeof h);
            if (h.op != 0) {
                // The callback gets pointers into the ring itself. rt_cmd_begin keeps a record in
                // one piece, so the payload follows the header without a wrap.
                s.exec(s.user, reinterpret_cast<const RtCmdHeader*>(s.ring + (r & s.mask)),
                       s.ring + ((r + sizeof h) & s.mask));
            } else if (static_cast<uint16_t>(h.flags) & RT_FLAG_FRAME_MARKER) {
                s.consumed.fetch_add(1);
            }
            r += h.size;
            // Stored only after the callback has returned, because from this moment the producer
            // may overwrite the record. A marker has raised `consumed` by then as well, so one
            // wake-up serves waits for space, drain and frames.
            s.tail.exchange(r);
            add(s.busy_ns, rt_now_ns() - t0);
            wake_producer_if_waiting();
            continue;
        }
        bool arrived = false;
        // Polls briefly before sleeping, to catch records that follow closely without the cost of
        // a sleep and a wake-up. This time counts as neither busy nor idle.
        for (int i = 0; i < kSpinPolls && !arrived; ++i) {
            psx_cpu_pause();
            arrived = s.head.load() != r;
        }
        if (arrived) continue;

        const uint64_t t0 = rt_now_ns();
        psx_mutex_lock(&s.lock);
        s.sleeping.exchange(1);
        // A stop or park request ends the sleep even when records remain; the outer loop then
        // executes them first and comes back here.
        while (s.head.load() == r && !s.stop_requested.load() && !s.park_requested.load()) {
            const uint64_t due = s.next_tick.load();
            if (due == 0) {
                psx_cond_wait(&s.work, &s.lock);
                continue;
            }
            const uint64_t now = rt_now_ns();
            if (due <= now) break;
            // Rounded up to whole milliseconds so the wait does not end short of the due time:
            // 1,500,000 ns gives 2 ms, not 1.
            uint64_t ms = (due - now + 999999) / 1000000;
            if (ms < 1) ms = 1;
            psx_cond_wait_ms(&s.work, &s.lock, ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(ms));
        }
        s.sleeping.exchange(0);
        // Parks only with an empty ring, so the borrower finds all published work executed.
        if (s.park_requested.load() && s.head.load() == r) {
            psx_mutex_unlock(&s.lock);
            s.ctx(s.user, 0);
            have_ctx = false;
            psx_mutex_lock(&s.lock);
            // Set after the context is released, since rt_acquire takes the context as soon as it
            // sees this flag.
            s.parked.exchange(1);
            psx_cond_broadcast(&s.space);
            while (s.park_requested.load() && !s.stop_requested.load()) psx_cond_wait(&s.work, &s.lock);
            // Cleared in the same lock hold that saw the request withdrawn. An rt_acquire right
            // after rt_release thus finds either 1, and the thread stays parked, or 0, and waits
            // for a new park.
            s.parked.exchange(0);
            // On a stop while parked the context stays with the borrower; `have_ctx` remains
            // false, and the release at the end is skipped.
            if (!s.stop_requested.load()) {
                psx_mutex_unlock(&s.lock);
                s.ctx(s.user, 1);
                have_ctx = true;
                psx_mutex_lock(&s.lock);
            }
        }
        const bool end = s.stop_requested.load() && s.head.load() == r;
        psx_mutex_unlock(&s.lock);
        add(s.idle_ns, rt_now_ns() - t0);
        if (end) break;
    }
    if (have_ctx) s.ctx(s.user, 0);
    t_on_render_thread = 0;
    return 0;
}

}  // namespace

uint64_t rt_now_ns(void) { return psx_host_mono_ns(); }

int rt_start(const RtConfig* config) {
    RtState& s = g_rt;
    if (!config || s.running.load() || !config->exec || !config->ctx) return 0;
    const uint64_t n = config->ring_bytes;
    // A power of two shares no bit with the number below it: 1048576 & 1048575 is 0, while 1572864
    // & 1572863 is not and is refused.
    if (n < kMinRingBytes || (n & (n - 1)) != 0) return 0;
    uint8_t* ring = static_cast<uint8_t*>(std::malloc(n));
    if (!ring) return 0;
    reset_state();
    s.ring = ring;
    s.ring_bytes = n;
    s.mask = n - 1;
    s.max_ahead = config->max_frames_ahead < 2 ? 1 : config->max_frames_ahead;
    s.exec = config->exec;
    s.ctx = config->ctx;
    s.user = config->user;
    s.tick = config->tick;
    if (!s.sync_ready) {
        psx_mutex_init(&s.lock);
        psx_cond_init(&s.work);
        psx_cond_init(&s.space);
        s.sync_ready = true;
    }
    // The caller lets go of the context before the thread exists, because render_main takes it
    // first. If no thread can be started, the failure path takes it back.
    s.ctx(s.user, 0);
    s.running.exchange(1);
    s.thread = psx_thread_start("morvex-render", render_main, nullptr, PSX_THREAD_PRIORITY_NORMAL);
    if (!s.thread) {
        s.running.exchange(0);
        s.ctx(s.user, 1);
        std::free(s.ring);
        s.ring = nullptr;
        return 0;
    }
    return 1;
}

void rt_stop(void) {
    RtState& s = g_rt;
    if (!s.running.load()) return;
    // A caller that has borrowed the context keeps it. In that case the drain is skipped, as the
    // render thread is parked, and the context is not taken a second time below.
    const bool was_held = s.held.load() != 0;
    if (!was_held) rt_drain();
    // The thread needs the lock to finish, so it is let go before the join.
    psx_mutex_lock(&s.lock);
    s.park_requested.store(0);
    s.stop_requested.store(1);
    psx_cond_broadcast(&s.work);
    psx_mutex_unlock(&s.lock);
    psx_thread_join(s.thread);
    s.thread = nullptr;
    s.running.exchange(0);
    s.held.store(0);
    if (!was_held) s.ctx(s.user, 1);
    std::free(s.ring);
    s.ring = nullptr;
    s.record_open = 0;
}

int rt_running(void) { return g_rt.running.load(); }
int rt_on_render_thread(void) { return t_on_render_thread; }
int rt_held(void) { return g_rt.held.load(); }

void* rt_cmd_begin(int16_t op, int16_t flags, uint32_t payload_bytes) {
    RtState& s = g_rt;
    if (op == 0 || !s.running.load() || s.record_open) return nullptr;
    // Sized in 64 bits: a payload near 4 GiB must not wrap into a tiny record.
    const uint64_t size = (static_cast<uint64_t>(payload_bytes) + 31) & ~uint64_t{15};
    // Padding is smaller than the record that causes it, so record and padding together stay below
    // the ring size, and the wait for space can be met once the ring has emptied.
    if (size > s.ring_bytes / 2) {
        add(s.oversize, 1);
        return nullptr;
    }
    const uint64_t head = s.head.load(std::memory_order_relaxed);
    const uint64_t pos = head & s.mask;
    // A record that would cross the end starts at offset 0 instead. In a 1 MiB ring, 48 bytes at
    // position 1048544 would end at 1048592, so 32 bytes of padding come first.
    const uint64_t padding = pos + size > s.ring_bytes ? s.ring_bytes - pos : 0;
    const uint64_t start = head + padding;
    const uint64_t end = start + size;
    if (end - s.tail.load() > s.ring_bytes) {
        const uint64_t t0 = rt_now_ns();
        add(s.ring_full_waits, 1);
        if (end - s.tail.load() > s.ring_bytes) {
            // The render thread may be asleep on records that were below the wake threshold; it
            // has to be woken before this thread waits for it to free space.
            clear_pending_and_wake();
            producer_wait([&] { return end - s.tail.load() <= s.ring_bytes; });
        }
        add(s.ring_full_wait_ns, rt_now_ns() - t0);
        add(s.backpressure, 1);
    }
    // Neither header is visible to the render thread yet: `head` moves in rt_cmd_commit, past
    // padding and record at once.
    if (padding) write_header(head, static_cast<uint32_t>(padding), 0, 0, 0, 0);
    write_header(start, static_cast<uint32_t>(size), op, flags, payload_bytes, s.seq++);
    s.open_start = start;
    s.open_size = static_cast<uint32_t>(size);
    s.record_open = 1;
    return s.ring + ((start + sizeof(RtCmdHeader)) & s.mask);
}

void rt_cmd_commit(void) {
    RtState& s = g_rt;
    if (!s.record_open) return;
    s.record_open = 0;
    const uint64_t head = s.open_start + s.open_size;
    // Publishes the record, so the payload must be complete by now.
    s.head.exchange(head);
    add(s.records, 1);
    add(s.bytes, s.open_size);
    // `tail` may advance meanwhile, so this is the use at the moment of reading; the plain load
    // and store suffice because the producer alone writes the mark.
    const uint64_t used = head - s.tail.load();
    if (used > s.high_water.load(std::memory_order_relaxed)) s.high_water.store(used, std::memory_order_relaxed);
    s.pending_bytes += s.open_size;
    s.pending_records += 1;
    if (s.pending_bytes >= kWakeBytes || s.pending_records >= kWakeRecords) clear_pending_and_wake();
}

void rt_frame_end(void) {
    RtState& s = g_rt;
    if (!s.running.load()) return;
    s.produced.fetch_add(1);
    // A parked render thread cannot consume a marker, so the frame is counted as consumed at once
    // and the distance stays unchanged.
    if (s.held.load()) {
        s.consumed.fetch_add(1);
        return;
    }
    const uint64_t head = s.head.load(std::memory_order_relaxed);
    if (head + 16 - s.tail.load() > s.ring_bytes) {
        if (head + 16 - s.tail.load() > s.ring_bytes) {
            clear_pending_and_wake();
            producer_wait([&] { return head + 16 - s.tail.load() <= s.ring_bytes; });
        }
    }
    // Needs no padding check: positions are multiples of 16 and the marker is exactly 16 bytes. It
    // also takes a sequence number, like a record.
    write_header(head, 16, 0, static_cast<int16_t>(RT_FLAG_FRAME_MARKER), 0, s.seq++);
    s.head.exchange(head + 16);
    clear_pending_and_wake();
    const uint64_t limit = static_cast<uint64_t>(s.max_ahead);
    // With a limit of 1, produced 6 and consumed 4 make the producer wait until consumed reaches
    // 5.
    auto within = [&] { return s.produced.load() - s.consumed.load() <= limit; };
    if (!within()) {
        const uint64_t t0 = rt_now_ns();
        add(s.frame_ahead_waits, 1);
        if (!within()) {
            clear_pending_and_wake();
            producer_wait(within);
        }
        add(s.frame_ahead_wait_ns, rt_now_ns() - t0);
        add(s.backpressure, 1);
    }
}

void rt_drain(void) {
    RtState& s = g_rt;
    if (!s.running.load() || s.held.load()) return;
    const uint64_t h = s.head.load();
    if (s.tail.load() == h) return;
    clear_pending_and_wake();
    // `tail` stops exactly at `h`, because the only thread that could publish more is the one
    // waiting here.
    producer_wait([&] { return s.tail.load() == h; });
}

void rt_acquire(const char* reason) {
    RtState& s = g_rt;
    if (!s.running.load() || s.held.load()) return;
    const uint64_t t0 = rt_now_ns();
    // Drained before the park request, so the render thread normally has nothing left and can park
    // directly.
    rt_drain();
    psx_mutex_lock(&s.lock);
    s.park_requested.store(1);
    psx_cond_broadcast(&s.work);
    psx_mutex_unlock(&s.lock);
    if (!s.parked.load()) {
        clear_pending_and_wake();
        producer_wait([&] { return s.parked.load() != 0; });
    }
    s.ctx(s.user, 1);
    s.held.store(1);
    const uint64_t waited = rt_now_ns() - t0;
    add(s.acquires, 1);
    add(s.acquire_wait_ns, waited);
    const uint64_t n = s.event_count.load();
    // The 65th borrow overwrites the first, as 64 & 63 is 0. The count is raised after the entry
    // is written. The reason is stored as a pointer, not as a copy.
    s.events[n & (kEventSlots - 1)] = RtAcquireEvent{s.produced.load(), waited, reason ? reason : "?"};
    s.event_count.store(n + 1);
}

void rt_release(void) {
    RtState& s = g_rt;
    if (!s.running.load() || !s.held.load()) return;
    // Released before the request is withdrawn, because the render thread takes the context back
    // as soon as it leaves its park.
    s.ctx(s.user, 0);
    psx_mutex_lock(&s.lock);
    s.park_requested.store(0);
    psx_cond_broadcast(&s.work);
    psx_mutex_unlock(&s.lock);
    s.held.store(0);
    add(s.releases, 1);
}

int64_t rt_frames_ahead(void) {
    // The frame in progress on the render thread is not counted as ahead: a difference of 2 gives
    // 1, and differences of 1 or 0 give 0.
    const int64_t d = static_cast<int64_t>(g_rt.produced.load() - g_rt.consumed.load()) - 1;
    return d > 0 ? d : 0;
}

void rt_tick_at(uint64_t due_ns) {
    if (!t_on_render_thread || due_ns == 0) return;
    uint64_t cur = g_rt.next_tick.load();
    // Can only bring the due time forward; a later time than the stored one is dropped.
    while ((cur == 0 || due_ns < cur) && !g_rt.next_tick.compare_exchange_weak(cur, due_ns)) {}
}

void rt_get_stats(RtStats* out) {
    if (!out) return;
    // Each counter is loaded on its own, so values read during a run need not belong to the same
    // moment.
    const RtState& s = g_rt;
    *out = RtStats{};
    out->records = s.records.load();
    out->bytes = s.bytes.load();
    out->frames_produced = s.produced.load();
    out->frames_consumed = s.consumed.load();
    out->acquires = s.acquires.load();
    out->releases = s.releases.load();
    out->oversize = s.oversize.load();
    out->frame_ahead_waits = s.frame_ahead_waits.load();
    out->ring_full_waits = s.ring_full_waits.load();
    out->frame_ahead_wait_ns = s.frame_ahead_wait_ns.load();
    out->ring_full_wait_ns = s.ring_full_wait_ns.load();
    out->acquire_wait_ns = s.acquire_wait_ns.load();
    out->render_busy_ns = s.busy_ns.load();
    out->render_idle_ns = s.idle_ns.load();
    out->high_water = s.high_water.load();
    out->max_frames_ahead = s.max_ahead;
    out->running = s.running.load();
    out->held = s.held.load();
}

int32_t rt_acquire_events(RtAcquireEvent* out, int32_t capacity) {
    if (!out || capacity <= 0) return 0;
    const uint64_t written = g_rt.event_count.load();
    uint64_t n = written < kEventSlots ? written : kEventSlots;
    if (n > static_cast<uint64_t>(capacity)) n = static_cast<uint64_t>(capacity);
    // Walks back from the last entry: after 70 borrows the newest is at 69 & 63 = 5, and the
    // oldest one kept, number 6 counting from 0, is at index 6.
    for (uint64_t i = 0; i < n; ++i) out[i] = g_rt.events[(written - 1 - i) & (kEventSlots - 1)];
    return static_cast<int32_t>(n);
}

uint64_t rt_render_idle_ns(void) { return g_rt.idle_ns.load(); }
uint64_t rt_backpressure_events(void) { return g_rt.backpressure.load(); }
