// Long randomised runs of the render ring and the present thread, meant for ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/thread.h"
#include "runtime/gpu/thread/present_thread.h"
#include "runtime/gpu/thread/render_ring.h"

namespace {

// A zero state would stay zero for good, so seeds must be non-zero. Fixed seeds make the generated
// sequence repeatable.
uint32_t xorshift(uint32_t* s) {
    uint32_t x = *s;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return *s = x;
}

// Each payload opens with the producer's record index and the number of frame markers written
// before it, then bytes from a generator seeded by the index.
struct Checker {
    std::atomic<uint64_t> ctx_owner{0};
    std::atomic<int> faults{0};
    uint64_t executed = 0;  // render thread only, read after the stop
};

// Depends on both the record and the position, so stale or shifted bytes are likely to show. For
// index 0 and i = 16: 648,048 >> 7 is 5,062, whose low byte is 198.
uint8_t pattern(uint64_t index, uint32_t i) { return static_cast<uint8_t>((index * 2654435761u + i * 40503u) >> 7); }

void check_exec(void* user, const RtCmdHeader* h, const void* payload) {
    Checker* c = static_cast<Checker*>(user);
    if (c->ctx_owner.load() != psx_thread_self_id()) c->faults.fetch_add(1);
    const uint8_t* p = static_cast<const uint8_t*>(payload);
    // Too short to hold the two 8-byte words, so it returns before reading them. The producer
    // writes at least 16 bytes with op 1, so such a record with that op is a fault.
    if (h->payload_bytes < 16) {
        c->faults.fetch_add(h->op == 1 ? 1 : 0);
        ++c->executed;
        return;
    }
    uint64_t index, markers;
    std::memcpy(&index, p, 8);
    std::memcpy(&markers, p + 8, 8);
    // The count of executed records doubles as the expected index, so a lost, repeated or
    // reordered record is caught.
    if (index != c->executed) c->faults.fetch_add(1);
    // Records and markers share one sequence: record index 5 written after 2 markers must carry 7.
    if (h->seq != static_cast<uint32_t>(index + markers)) c->faults.fetch_add(1);
    // Adds the 16-byte header and rounds up to 16 in one step: 17 + 31 = 48, and 16 + 31 = 47
    // becomes 32.
    if (h->size != ((h->payload_bytes + 31u) & ~15u)) c->faults.fetch_add(1);
    for (uint32_t i = 16; i < h->payload_bytes; ++i)
        if (p[i] != pattern(index, i)) {
            c->faults.fetch_add(1);
            break;
        }
    ++c->executed;
}

void check_ctx(void* user, int32_t take) {
    Checker* c = static_cast<Checker*>(user);
    // A take must find the context free and a release must find it held by this thread; any other
    // owner makes the exchange fail and counts a fault.
    uint64_t expect = take ? 0 : psx_thread_self_id();
    if (!c->ctx_owner.compare_exchange_strong(expect, take ? psx_thread_self_id() : 0)) c->faults.fetch_add(1);
}

uint64_t tick_soon(void*, uint64_t now) { return now + 2000000; }

TEST(RenderThreadStress, RandomRecordsMarkersDrainsAndBorrows) {
    Checker c;
    c.ctx_owner.store(psx_thread_self_id());
    RtConfig cfg{1048576, 3, check_exec, check_ctx, &c, tick_soon};
    ASSERT_EQ(rt_start(&cfg), 1);
    uint32_t rng = 0x1234567u;
    uint64_t index = 0, markers = 0, borrows = 0;
    constexpr uint64_t kRecords = 1000000;
    while (index < kRecords) {
        const uint32_t r = xorshift(&rng);
        uint32_t bytes;
        if ((r & 1023) == 0) {
            // At most 400,015 bytes, which stays below half the 1 MiB ring, so begin has to wait
            // for space and not refuse. The minimum of 16 in all three branches leaves room for
            // the two leading words.
            bytes = 16 + (xorshift(&rng) % 400000);  // large: forces waits for space
        } else if ((r & 15) == 0) {
            bytes = 16 + (xorshift(&rng) % 4096);
        } else {
            bytes = 16 + (xorshift(&rng) % 48);
        }
        uint8_t* p = static_cast<uint8_t*>(rt_cmd_begin(1, 0, bytes));
        ASSERT_NE(p, nullptr);
        std::memcpy(p, &index, 8);
        std::memcpy(p + 8, &markers, 8);
        for (uint32_t i = 16; i < bytes; ++i) p[i] = pattern(index, i);
        rt_cmd_commit();
        ++index;
        // Uses bits 10 to 19, apart from the low ten that chose the size, so actions are not tied
        // to record sizes. About one record in 128 is followed by a frame end.
        const uint32_t act = (r >> 10) & 1023;
        if (act < 8) {
            rt_frame_end();
            // Raised after the marker is written, so only later records carry the new count,
            // matching the sequence check.
            ++markers;
        } else if (act == 8) {
            rt_drain();
        } else if (act == 9) {
            rt_acquire("stress");
            // Markers stays unchanged here: a frame ended during a borrow takes no sequence
            // number, yet it does count as a frame, hence the sum in the final checks.
            ++borrows;
            if (c.ctx_owner.load() != psx_thread_self_id()) c.faults.fetch_add(1);
            rt_frame_end();  // counted at once, no marker while held
            rt_release();
        }
    }
    rt_stop();
    EXPECT_EQ(c.faults.load(), 0);
    // Executed is a plain integer, readable here because the render thread has stopped.
    EXPECT_EQ(c.executed, kRecords);
    EXPECT_EQ(c.ctx_owner.load(), psx_thread_self_id());
    RtStats st;
    rt_get_stats(&st);
    EXPECT_EQ(st.records, kRecords);
    EXPECT_EQ(st.acquires, borrows);
    EXPECT_EQ(st.frames_produced, markers + borrows);
    EXPECT_EQ(st.frames_consumed, markers + borrows);
}

struct SlowPresenter {
    std::atomic<uint32_t> rng{77};
    std::atomic<uint64_t> last{0};
    std::atomic<int> faults{0};
    std::atomic<uint64_t> outstanding{0};  // results handed out minus results collected or disposed
};

void random_pause(std::atomic<uint32_t>* rng) {
    // Load and store are separate steps, so a generator must be advanced by one thread only: the
    // presenter's by the present callback, the test's own by the submitting loop.
    uint32_t s = rng->load();
    const uint32_t v = xorshift(&s);
    rng->store(s);
    // Sleeps on odd values only, for less than 300 microseconds, so pauses mix with back-to-back
    // runs.
    if (v & 1) std::this_thread::sleep_for(std::chrono::microseconds(v % 300));
}

int32_t sp_ctx(void*, int32_t) { return 1; }
uint64_t sp_present(void* user, uint32_t, uint64_t value) {
    SlowPresenter* p = static_cast<SlowPresenter*>(user);
    if (value != p->last.load() + 1) p->faults.fetch_add(1);  // shown in submission order
    p->last.store(value);
    random_pause(&p->rng);
    p->outstanding.fetch_add(1);
    // Returns the value itself, which starts at 1, so a result is never 0 and the test can read 0
    // as "none".
    return value;
}
void sp_dispose(void* user, uint64_t) { static_cast<SlowPresenter*>(user)->outstanding.fetch_sub(1); }

TEST(RenderThreadStress, PresentThreadUnderRandomDelays) {
    for (int32_t slots = 2; slots <= 4; ++slots) {
        SlowPresenter p;
        PtConfig cfg{slots, sp_ctx, sp_present, sp_dispose, &p};
        ASSERT_EQ(pt_start(&cfg), 1);
        std::atomic<uint32_t> rng{static_cast<uint32_t>(slots) * 991u};
        uint64_t collected = 0;
        for (uint64_t v = 1; v <= 3000; ++v) {
            const int cur = pt_current();
            uint64_t prev = 0;
            // Odd values collect the previous result and even ones pass null, so both ways of
            // parting with a result are exercised.
            const bool collect = v & 1;
            const int next = pt_submit(v, collect ? &prev : nullptr, nullptr);
            // The slot just submitted must not be handed straight back for drawing, and the index
            // has to lie within the configured count.
            if (next == cur || next < 0 || next >= slots) p.faults.fetch_add(1);
            // The first picks of unused slots yield 0, as nothing was presented from them yet.
            if (prev) ++collected;
            random_pause(&rng);
        }
        pt_stop();
        EXPECT_EQ(p.faults.load(), 0) << slots;
        EXPECT_EQ(p.last.load(), 3000u) << slots;
        // Disposal lowers outstanding but collecting does not, so after the stop what remains must
        // equal the collected count.
        EXPECT_EQ(p.outstanding.load(), collected) << "every result is collected or disposed of";
    }
}

}  // namespace
