/*
 * Drives the present thread through its C-style calls, with a fake presenter standing behind the
 * callbacks. The test thread submits a value for the current slot and gets back the index of the
 * next slot to draw into, while the fake records on its side what was shown and disposed of. A
 * present's result stays with its slot until a later submission picks that slot, or is disposed
 * of. A closed gate in the fake holds presents back, which lets the tests fill the queue and
 * observe blocking in a controlled order.
 */
#include "runtime/gpu/thread/present_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct FakePresenter {
    std::atomic<int> gate_closed{0};
    std::atomic<int> ctx_ok{1};
    std::atomic<int> takes{0}, releases{0};
    // Guards the three vectors below, which the callbacks append to.
    std::mutex m;
    std::vector<uint32_t> shown;   // slots in present order
    std::vector<uint64_t> values;  // submitted values in present order
    std::vector<uint64_t> disposed;
};

int32_t fp_ctx(void* user, int32_t take) {
    FakePresenter* f = static_cast<FakePresenter*>(user);
    if (take) {
        // Counted before the answer is read, so a refused take still shows up in takes.
        f->takes.fetch_add(1);
        return f->ctx_ok.load();
    }
    f->releases.fetch_add(1);
    return 1;
}

// The result is the submitted value + 1000, so tests can tell whose result comes back.
uint64_t fp_present(void* user, uint32_t slot, uint64_t value) {
    FakePresenter* f = static_cast<FakePresenter*>(user);
    while (f->gate_closed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Taken only after the gate wait, so a held-up present does not keep the mutex. Slot and value
    // are pushed under one lock, so the same index in both vectors describes the same present.
    std::lock_guard<std::mutex> g(f->m);
    f->shown.push_back(slot);
    f->values.push_back(value);
    return value + 1000;
}

void fp_dispose(void* user, uint64_t value) {
    FakePresenter* f = static_cast<FakePresenter*>(user);
    std::lock_guard<std::mutex> g(f->m);
    f->disposed.push_back(value);
}

PtConfig config(FakePresenter* f, int32_t slots) { return PtConfig{slots, fp_ctx, fp_present, fp_dispose, f}; }

TEST(PresentThread, CurrentIsMinusOneBeforeTheFirstStartAndAfterAStop) {
    EXPECT_EQ(pt_current(), -1);
    EXPECT_EQ(pt_submit(1, nullptr, nullptr), -1);
    PtStats st;
    pt_get_stats(&st);
    EXPECT_EQ(st.submits, 0u);
    FakePresenter f;
    PtConfig c = config(&f, 2);
    ASSERT_EQ(pt_start(&c), 1);
    EXPECT_EQ(pt_current(), 0);
    pt_stop();
    EXPECT_EQ(pt_current(), -1);
    EXPECT_EQ(pt_running(), 0);
    // Seeded with 7 so the checks below prove that a refused submit writes 0 to both out-values.
    uint64_t prev = 7, wait = 7;
    EXPECT_EQ(pt_submit(1, &prev, &wait), -1);
    EXPECT_EQ(prev, 0u);
    EXPECT_EQ(wait, 0u);
    EXPECT_EQ(f.takes.load(), 1);
    EXPECT_EQ(f.releases.load(), 1);
}

TEST(PresentThread, StartRefusals) {
    FakePresenter f;
    struct Case {
        int32_t slots;
        bool ctx, present;
        const char* why;
    } cases[] = {
        {1, true, true, "one slot"},
        {5, true, true, "five slots"},
        {3, false, true, "no ctx"},
        {3, true, false, "no present"},
    };
    EXPECT_EQ(pt_start(nullptr), 0);
    for (const Case& k : cases) {
        PtConfig c = config(&f, k.slots);
        if (!k.ctx) c.ctx = nullptr;
        if (!k.present) c.present = nullptr;
        EXPECT_EQ(pt_start(&c), 0) << k.why;
    }
    // Bad configurations are turned down before the context callback is called at all.
    EXPECT_EQ(f.takes.load(), 0);
    f.ctx_ok.store(0);
    PtConfig c = config(&f, 3);
    EXPECT_EQ(pt_start(&c), 0) << "the shared context could not be taken";
    EXPECT_EQ(pt_running(), 0);
    f.ctx_ok.store(1);
    ASSERT_EQ(pt_start(&c), 1);
    EXPECT_EQ(pt_start(&c), 0) << "already running";
    pt_stop();
}

TEST(PresentThread, ThreeSlotsWithASlowPresent) {
    FakePresenter f;
    f.gate_closed.store(1);
    PtConfig c = config(&f, 3);
    ASSERT_EQ(pt_start(&c), 1);
    uint64_t wait = 99;
    EXPECT_EQ(pt_submit(10, nullptr, &wait), 1);
    EXPECT_EQ(wait, 0u);
    EXPECT_EQ(pt_submit(11, nullptr, &wait), 2);
    EXPECT_EQ(wait, 0u);
    // The gate has to open from another thread: the third submit blocks this one, so opening it
    // here afterwards would never be reached.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        f.gate_closed.store(0);
    });
    uint64_t prev = 0;
    // Values 10 and 11 sit in slots 0 and 1 behind the gate and 12 fills slot 2, so no slot is
    // free. Slot 0 is the oldest and comes back first.
    EXPECT_EQ(pt_submit(12, &prev, &wait), 0) << "waits until slot 0 was shown";
    EXPECT_GT(wait, 0u);
    EXPECT_EQ(prev, 1010u) << "slot 0's result goes to the submission that picks it";
    opener.join();
    PtStats st;
    pt_get_stats(&st);
    EXPECT_EQ(st.submits, 3u);
    EXPECT_EQ(st.submit_waits, 1u);
    EXPECT_EQ(st.slot_count, 3);
    EXPECT_GE(st.queue_high_water, 2);
    pt_stop();
}

TEST(PresentThread, ResultsGoToTheNextPickerOrAreDisposedOf) {
    FakePresenter f;
    PtConfig c = config(&f, 2);
    ASSERT_EQ(pt_start(&c), 1);
    EXPECT_EQ(pt_submit(1, nullptr, nullptr), 1);
    pt_drain();  // slot 0 is free again, holding result 1001
    uint64_t prev = 0;
    EXPECT_EQ(pt_submit(2, &prev, nullptr), 0);
    EXPECT_EQ(prev, 1001u);
    pt_drain();                                    // slot 1 holds 1002
    EXPECT_EQ(pt_submit(3, nullptr, nullptr), 1);  // no out-value: 1002 is disposed of at once
    pt_drain();                                    // slot 0 holds 1003, left for the stop
    pt_stop();
    std::lock_guard<std::mutex> g(f.m);
    // 1002 was dropped by the third submit and 1003 by the stop. 1001 is absent because the second
    // submit collected it.
    EXPECT_EQ(f.disposed, (std::vector<uint64_t>{1002, 1003}));
    EXPECT_EQ(f.values, (std::vector<uint64_t>{1, 2, 3}));
    // Value 3 was drawn into slot 0, the slot the second submit returned.
    EXPECT_EQ(f.shown, (std::vector<uint32_t>{0, 1, 0}));
}

TEST(PresentThread, StopPresentsTheQueuedSlotsFirst) {
    FakePresenter f;
    f.gate_closed.store(1);
    PtConfig c = config(&f, 4);
    ASSERT_EQ(pt_start(&c), 1);
    EXPECT_EQ(pt_submit(5, nullptr, nullptr), 1);
    EXPECT_EQ(pt_submit(6, nullptr, nullptr), 2);
    // Three queued slots out of four still leave slot 3 free, so none of these submits waits even
    // though the gate is shut.
    EXPECT_EQ(pt_submit(7, nullptr, nullptr), 3);
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        f.gate_closed.store(0);
    });
    // Blocks until the opener lets the three presents through.
    pt_stop();
    opener.join();
    PtStats st;
    pt_get_stats(&st);
    EXPECT_EQ(st.presents, 3u);
    std::lock_guard<std::mutex> g(f.m);
    EXPECT_EQ(f.values, (std::vector<uint64_t>{5, 6, 7}));
    // No later submission picked these slots, so their results fall to the stop, oldest first.
    EXPECT_EQ(f.disposed, (std::vector<uint64_t>{1005, 1006, 1007}));
}

}  // namespace
