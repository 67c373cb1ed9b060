/*
 * Tests the render ring: the test thread writes variable-sized records into a ring buffer, and a
 * render thread executes them in order through a callback. A fake renderer logs the headers it
 * receives and tracks which thread holds the graphics context, counting a fault when a record runs
 * without it or a hand-over does not match. The context starts with the test thread, passes to the
 * render thread on start, can be borrowed back, and must be home again after the stop. The fixture
 * checks those rules after each test, so the tests themselves concentrate on sizes, wrapping,
 * frame limits, borrowing and ticks.
 */
#include "runtime/gpu/thread/render_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace {

// A fake renderer: records what ran, checks that records run only where the context is.
struct Fake {
    std::atomic<uint64_t> ctx_owner{0};  // thread id holding the context, 0 for none
    std::atomic<int> ctx_faults{0};
    std::atomic<int> exec_without_ctx{0};
    std::atomic<int> gate_closed{0};
    std::atomic<int> gated_done{0};
    PsxMutex lock;
    std::vector<RtCmdHeader> seen;  // under the lock
    // Runs parallel to seen: entry i is the first payload byte of record i, or 0 when that record
    // has no payload.
    std::vector<uint8_t> first_bytes;
};

Fake* g_fake = nullptr;

void fake_exec(void* user, const RtCmdHeader* h, const void* payload) {
    Fake* f = static_cast<Fake*>(user);
    if (f->ctx_owner.load() != psx_thread_self_id()) f->exec_without_ctx.fetch_add(1);
    if (h->op == 2) {  // a slow record: waits for the test to open the gate
        while (f->gate_closed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Set once the gate has let the record through, so a test can tell that a call which
        // returned really waited for it.
        f->gated_done.store(1);
    }
    // Locked after the gate wait, so seen() can still be called while a slow record is stuck.
    PsxMutexGuard g(&f->lock);
    f->seen.push_back(*h);
    f->first_bytes.push_back(h->payload_bytes ? *static_cast<const uint8_t*>(payload) : 0);
}

void fake_ctx(void* user, int32_t take) {
    Fake* f = static_cast<Fake*>(user);
    const uint64_t me = psx_thread_self_id();
    if (take) {
        uint64_t none = 0;
        // A take succeeds only from 0, so taking a context that somebody already holds, even the
        // same thread, counts as a fault.
        if (!f->ctx_owner.compare_exchange_strong(none, me)) f->ctx_faults.fetch_add(1);
    } else {
        uint64_t mine = me;
        // Only the holding thread can give the context back; a release from elsewhere leaves the
        // owner as it is and counts a fault.
        if (!f->ctx_owner.compare_exchange_strong(mine, 0)) f->ctx_faults.fetch_add(1);
    }
}

class RenderRing : public ::testing::Test {
protected:
    void SetUp() override {
        psx_mutex_init(&fake.lock);
        g_fake = &fake;
        fake.ctx_owner.store(psx_thread_self_id());  // the caller starts with the context
    }
    void TearDown() override {
        // Comes first because the render thread uses the fake and its mutex until it has stopped,
        // and because the stop returns the context that the checks below look for. Tests that stop
        // the ring themselves rely on a second stop being harmless.
        rt_stop();
        EXPECT_EQ(fake.ctx_faults.load(), 0);
        EXPECT_EQ(fake.exec_without_ctx.load(), 0);
        EXPECT_EQ(fake.ctx_owner.load(), psx_thread_self_id());
        psx_mutex_destroy(&fake.lock);
    }
    bool start(uint64_t bytes, int32_t ahead = 2) {
        RtConfig c{bytes, ahead, fake_exec, fake_ctx, &fake, nullptr};
        return rt_start(&c) == 1;
    }
    std::vector<RtCmdHeader> seen() {
        // Copies under the lock, so the caller can inspect the result while the render thread goes
        // on appending.
        PsxMutexGuard g(&fake.lock);
        return fake.seen;
    }
    Fake fake;
};

// Commits one record with payload bytes set to `fill`; answers the payload address.
uint8_t* put(int16_t op, uint32_t bytes, uint8_t fill = 0xA5) {
    uint8_t* p = static_cast<uint8_t*>(rt_cmd_begin(op, 0, bytes));
    if (!p) return nullptr;
    std::memset(p, fill, bytes);
    // Publishes the record. From here the render thread may run it and the space may be reused, so
    // callers use the returned pointer as an address or a success mark, not to write through.
    rt_cmd_commit();
    return p;
}

TEST_F(RenderRing, StartRefusals) {
    RtConfig good{1048576, 2, fake_exec, fake_ctx, &fake, nullptr};
    struct Case {
        uint64_t bytes;
        bool exec, ctx;
        const char* why;
    } cases[] = {
        {1048575, true, true, "below 1 MiB"},
        {3 * 1048576, true, true, "3 MiB is not a power of two"},
        {1048576, false, true, "no exec"},
        {1048576, true, false, "no ctx"},
    };
    EXPECT_EQ(rt_start(nullptr), 0);
    for (const Case& c : cases) {
        // Starts from the good configuration and spoils one field, so a refusal can only come from
        // that field.
        RtConfig cfg = good;
        cfg.ring_bytes = c.bytes;
        if (!c.exec) cfg.exec = nullptr;
        if (!c.ctx) cfg.ctx = nullptr;
        EXPECT_EQ(rt_start(&cfg), 0) << c.why;
        EXPECT_EQ(rt_running(), 0) << c.why;
    }
    ASSERT_EQ(rt_start(&good), 1);
    EXPECT_EQ(rt_start(&good), 0) << "already running";
    EXPECT_EQ(rt_running(), 1);
}

TEST_F(RenderRing, RecordSizesAndOversize) {
    ASSERT_TRUE(start(32u << 20));
    // A record is a 16-byte header plus the payload, rounded up to 16. For 17 bytes: 16 + 17 = 33,
    // which becomes 48; for 100 bytes: 116 becomes 128.
    struct Case {
        uint32_t payload, size;
    } cases[] = {{0, 16}, {1, 32}, {15, 32}, {16, 32}, {17, 48}, {100, 128}};
    for (const Case& c : cases) ASSERT_NE(put(1, c.payload), nullptr);
    // Half of 32 MiB is 16,777,216; less the 16-byte header that leaves 16,777,200, the largest
    // payload accepted.
    ASSERT_NE(put(1, 16777200), nullptr) << "half the ring minus the header fits";
    EXPECT_EQ(rt_cmd_begin(1, 0, 16777201), nullptr);
    // In 32 bits, 0xFFFFFFF0 + 16 is 0, so the limit has to be tested without that wrap.
    EXPECT_EQ(rt_cmd_begin(1, 0, 0xFFFFFFF0u), nullptr) << "a size near 4 GiB must not wrap to a small record";
    rt_drain();
    const auto s = seen();
    ASSERT_EQ(s.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(s[i].size, cases[i].size) << cases[i].payload;
        EXPECT_EQ(s[i].payload_bytes, cases[i].payload);
    }
    EXPECT_EQ(s.back().size, 16777216u);
    RtStats st;
    rt_get_stats(&st);
    EXPECT_EQ(st.oversize, 2u);
    EXPECT_EQ(st.records, std::size(cases) + 1);
}

TEST_F(RenderRing, WrapPaddingSequenceAndMarkers) {
    ASSERT_TRUE(start(1048576));
    // An empty payload begins right behind its 16-byte header, so stepping back 16 gives the
    // ring's base address, from which later offsets are checked.
    uint8_t* base = put(1, 0) - 16;  // the first record opens the ring
    // 1 MiB - 16 - 16 - 524,288 leaves 524,256 bytes up to the end.
    ASSERT_NE(put(1, 524272), nullptr);  // size 524,288: ends at 524,304
    rt_frame_end();                      // marker at 524,304
    uint64_t marker;
    std::memcpy(&marker, base + 524304, 8);
    // Read as a little-endian word: the low half is 16, the marker's size, which puts whatever
    // follows at 524,320. The top bit is set as well.
    EXPECT_EQ(marker, 0x8000000000000010ull);
    RtCmdHeader mh;
    std::memcpy(&mh, base + 524304, 16);
    // Markers draw from the same sequence as records: the two records took 0 and 1.
    EXPECT_EQ(mh.seq, 2u);
    // 524,256 bytes remain before the end; a 524,288-byte record must start at 0 after padding.
    uint8_t* p = static_cast<uint8_t*>(rt_cmd_begin(3, 7, 524260));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, base + 16) << "the record starts at ring offset 0";
    RtCmdHeader pad;
    std::memcpy(&pad, base + 524320, 16);
    EXPECT_EQ(pad.size, 1048576u - 524320u) << "padding reaches exactly to the end";
    EXPECT_EQ(pad.op, 0);
    EXPECT_EQ(pad.flags, 0);
    EXPECT_EQ(pad.payload_bytes, 0u);
    // Padding takes no sequence number, so the record after it gets 3, right after the marker's 2.
    EXPECT_EQ(pad.seq, 0u);
    EXPECT_EQ(rt_cmd_begin(1, 0, 4), nullptr) << "one open record at a time";
    p[0] = 0x5C;
    rt_cmd_commit();
    rt_cmd_commit();  // nothing open: no effect
    put(1, 4);
    rt_drain();
    const auto s = seen();
    ASSERT_EQ(s.size(), 4u);
    // The gap at 2 is the marker, which is counted as a frame but never handed to the exec
    // callback.
    const uint32_t seqs[] = {0, 1, 3, 4};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(s[i].seq, seqs[i]) << i;
    EXPECT_EQ(s[2].op, 3);
    EXPECT_EQ(s[2].flags, 7);
    EXPECT_EQ(s[2].size, 524288u);
    EXPECT_EQ(fake.first_bytes[2], 0x5C);
    RtStats st;
    rt_get_stats(&st);
    EXPECT_EQ(st.records, 4u);
    EXPECT_EQ(st.bytes, 16u + 524288u + 524288u + 32u) << "padding and markers are not counted";
    EXPECT_EQ(st.frames_produced, 1u);
    EXPECT_EQ(st.frames_consumed, 1u);
}

TEST_F(RenderRing, FramesAheadLimit) {
    // A limit of 0 is raised to 1, so both values must behave alike.
    for (int32_t given : {0, 1}) {
        ASSERT_TRUE(start(1048576, given));
        RtStats st;
        rt_get_stats(&st);
        EXPECT_EQ(st.max_frames_ahead, 1) << given;
        fake.gate_closed.store(1);
        fake.gated_done.store(0);
        put(2, 0);       // the render thread is stuck in this record
        rt_frame_end();  // frame 1: one ahead is allowed
        // The second frame end blocks this thread, so another one has to open the gate.
        std::thread opener([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            fake.gate_closed.store(0);
        });
        rt_frame_end();  // frame 2 may end only after frame 1's marker ran
        // Frame 1's marker lies behind the gated record, so returning from the second frame end
        // implies that record has finished.
        EXPECT_EQ(fake.gated_done.load(), 1);
        rt_get_stats(&st);
        // Lower bounds, because frame 2's marker may or may not have run by now.
        EXPECT_GE(st.frames_consumed, 1u);
        EXPECT_GE(st.frame_ahead_waits, 1u);
        EXPECT_GE(rt_frames_ahead(), 0);
        opener.join();
        rt_stop();
        EXPECT_EQ(rt_frames_ahead(), 0);
    }
}

TEST_F(RenderRing, BorrowParksTheRenderThread) {
    ASSERT_TRUE(start(1048576, 1));
    for (int i = 0; i < 50; ++i) put(1, 8);
    rt_acquire("vram_read");
    EXPECT_EQ(rt_held(), 1);
    EXPECT_EQ(fake.ctx_owner.load(), psx_thread_self_id());
    EXPECT_EQ(seen().size(), 50u) << "the borrow drains first";
    rt_acquire("again");                          // already held: nothing
    // With a limit of one frame and a parked render thread, a real wait here would never end.
    // Frames are therefore counted as produced and consumed on the spot.
    for (int i = 0; i < 10; ++i) rt_frame_end();  // never blocks while held
    RtStats st;
    rt_get_stats(&st);
    EXPECT_EQ(st.frames_produced, 10u);
    EXPECT_EQ(st.frames_consumed, 10u);
    EXPECT_EQ(st.acquires, 1u);
    rt_release();
    rt_release();  // not held: nothing
    rt_get_stats(&st);
    EXPECT_EQ(st.releases, 1u);
    EXPECT_EQ(rt_held(), 0);
    // Shows that the render thread resumes after the release and runs records with the context
    // back in its hands.
    put(1, 8);
    rt_drain();
    EXPECT_EQ(seen().size(), 51u);
}

TEST_F(RenderRing, SeventyBorrowsKeepTheNewestSixtyFour) {
    ASSERT_TRUE(start(1048576));
    RtAcquireEvent none[1];
    EXPECT_EQ(rt_acquire_events(none, 1), 0);
    static const char* kReasons[] = {"vram_read", "depth24", nullptr};
    for (int i = 0; i < 70; ++i) {
        rt_frame_end();
        // Borrow i happens in frame i + 1, since the frame end comes first.
        rt_acquire(kReasons[i % 3]);
        rt_release();
    }
    RtAcquireEvent ev[100];
    ASSERT_EQ(rt_acquire_events(ev, 100), 64);
    for (int i = 0; i < 64; ++i) {
        // Events come newest first: ev[0] is borrow 69 in frame 70 and ev[63] is borrow 6 in frame
        // 7. The six oldest are gone. A null reason is reported as "?".
        EXPECT_EQ(ev[i].frame, static_cast<uint64_t>(70 - i)) << i;
        const char* want = kReasons[(69 - i) % 3];
        EXPECT_STREQ(ev[i].reason, want ? want : "?") << i;
    }
    // A smaller buffer gets the newest events, not the oldest.
    EXPECT_EQ(rt_acquire_events(ev, 3), 3);
    EXPECT_EQ(ev[0].frame, 70u);
    EXPECT_EQ(rt_acquire_events(ev, 0), 0);
}

TEST_F(RenderRing, StopExecutesEverythingPublished) {
    ASSERT_TRUE(start(1048576));
    // Fewer than the wake thresholds: nothing has woken a sleeping render thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 0; i < 100; ++i) put(1, 12, static_cast<uint8_t>(i));
    rt_stop();
    EXPECT_EQ(rt_running(), 0);
    const auto s = seen();
    ASSERT_EQ(s.size(), 100u);
    // The fill byte equals the record's index, so this checks order as well as completeness.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(fake.first_bytes[i], i);
    EXPECT_EQ(rt_cmd_begin(1, 0, 4), nullptr) << "not running";
}

TEST_F(RenderRing, StopWhileHeldLeavesTheContextWithTheCaller) {
    ASSERT_TRUE(start(1048576));
    put(1, 4);
    rt_acquire("test");
    // The caller already holds the context, so the stop must not hand it over again; a second take
    // would be counted as a fault and caught in TearDown.
    rt_stop();
    EXPECT_EQ(rt_running(), 0);
    EXPECT_EQ(rt_held(), 0);
    EXPECT_EQ(seen().size(), 1u);
}

std::atomic<uint64_t> g_ticks{0};
uint64_t tick_once_then_stop(void*, uint64_t) {
    g_ticks.fetch_add(1);
    // Returning 0 asks for no further tick, which is why the test expects exactly one.
    return 0;
}

void exec_asks_tick(void* user, const RtCmdHeader* h, const void* p) {
    // Runs inside a record, so the request comes from the render thread, and the current time
    // makes the tick due at once.
    rt_tick_at(rt_now_ns());
    fake_exec(user, h, p);
}

TEST_F(RenderRing, TickRunsWhenAskedFromTheRenderThreadOnly) {
    RtConfig c{1048576, 2, exec_asks_tick, fake_ctx, &fake, tick_once_then_stop};
    ASSERT_EQ(rt_start(&c), 1);
    // Time 1 is long past, so if the request were accepted the tick would fire during the sleep
    // below.
    rt_tick_at(1);  // not the render thread: ignored
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    rt_drain();
    EXPECT_EQ(g_ticks.load(), 0u);
    put(1, 0);
    rt_frame_end();
    // Polls for up to about a second (200 times 5 ms) but leaves as soon as the tick has run.
    for (int i = 0; i < 200 && g_ticks.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    rt_stop();
    EXPECT_EQ(g_ticks.load(), 1u);
    EXPECT_EQ(rt_on_render_thread(), 0);
}

}  // namespace
