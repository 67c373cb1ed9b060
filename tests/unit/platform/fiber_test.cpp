/*
 * Drives fibers from the test's own thread, which must first be converted to a fiber so that
 * others can switch back to it. The ring test shares one record between the test body and three
 * fibers: the body switches in, each fiber logs its turn and hands control on, and the last one
 * returns it to the body. Cases that must end the process run as death tests, so the crash happens
 * in a child process.
 */
#include "platform/fiber.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

TEST(Fiber, ConvertTwiceAnswersTheSameFiberAndNullIsIgnored) {
    PsxFiber* first = psx_fiber_convert_thread();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(psx_fiber_convert_thread(), first);
    EXPECT_EQ(psx_fiber_current(), first);
    psx_fiber_destroy(nullptr);
    psx_fiber_destroy(first);  // the running fiber is refused, not freed
    EXPECT_EQ(psx_fiber_current(), first);
    psx_fiber_switch(first);  // to itself: returns at once
}

TEST(Fiber, CreateRejectsAMissingStartRoutine) { EXPECT_EQ(psx_fiber_create(65536, nullptr, nullptr), nullptr); }

// Three fibers pass control round a ring and back to the main fiber, twice. Each keeps a large
// patterned array on its own stack across the switches, which only separate stacks preserve.
struct Ring {
    PsxFiber* main = nullptr;
    PsxFiber* fibers[3] = {};
    // A capital and a digit mark a turn, a small letter a finished loop: "B1" is fiber 1 in its
    // second round, "b" the same fiber after it.
    std::string log;
    const void* stack_marks[3] = {};
    bool intact[3] = {true, true, true};
};

// Start argument of one fiber. The fiber keeps using it after each switch, so the array that holds
// it must outlive the fibers.
struct Member {
    Ring* ring;
    int index;
};

void ring_member(void* param) {
    Member* m = static_cast<Member*>(param);
    Ring* r = m->ring;
    volatile unsigned char pattern[48 * 1024];
    // The index shifts the values, so the fibers hold different bytes at the same offset: 0, 31
    // and 62 at offset 0. A shared stack would then show as a mismatch.
    for (size_t i = 0; i < sizeof pattern; ++i) pattern[i] = static_cast<unsigned char>(i * 7 + m->index * 31);
    r->stack_marks[m->index] = const_cast<unsigned char*>(&pattern[0]);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(psx_fiber_current(), r->fibers[m->index]);
        r->log += static_cast<char>('A' + m->index);
        r->log += static_cast<char>('0' + round);
        psx_fiber_switch(m->index == 2 ? r->main : r->fibers[m->index + 1]);
        for (size_t i = 0; i < sizeof pattern; ++i)
            if (pattern[i] != static_cast<unsigned char>(i * 7 + m->index * 31)) r->intact[m->index] = false;
    }
    r->log += static_cast<char>('a' + m->index);
    // A start routine must not return, since that ends the process, so a finished fiber gives
    // control away for good.
    psx_fiber_switch(r->main);
    ADD_FAILURE() << "finished fiber resumed";
    for (;;) psx_fiber_switch(r->main);
}

TEST(Fiber, ThreeFibersSwitchRoundAndBackEachOnItsOwnStack) {
    Ring r;
    r.main = psx_fiber_convert_thread();
    ASSERT_NE(r.main, nullptr);
    Member members[3] = {{&r, 0}, {&r, 1}, {&r, 2}};
    for (int i = 0; i < 3; ++i) {
        r.fibers[i] = psx_fiber_create(256 * 1024, ring_member, &members[i]);
        ASSERT_NE(r.fibers[i], nullptr);
    }
    int local = 0;
    // One switch runs all three fibers, 0 to 1 to 2 and back here, because only fiber 2 hands over
    // to main.
    psx_fiber_switch(r.fibers[0]);
    EXPECT_EQ(r.log, "A0B0C0");
    EXPECT_EQ(psx_fiber_current(), r.main);
    psx_fiber_switch(r.fibers[0]);
    EXPECT_EQ(r.log, "A0B0C0A1B1C1");
    // Each fiber now leaves its loop and goes straight to main instead of to its neighbour, so
    // each needs a switch of its own.
    for (int i = 0; i < 3; ++i) psx_fiber_switch(r.fibers[i]);
    EXPECT_EQ(r.log, "A0B0C0A1B1C1abc");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(r.intact[i]) << "fiber " << i;

    // Every stack is distinct from the others and from the thread's own.
    const auto addr = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
    for (int i = 0; i < 3; ++i) {
        for (int j = i + 1; j < 3; ++j) {
            // The addresses are unsigned, so the smaller is taken from the larger to keep the
            // difference from wrapping.
            uintptr_t lo = std::min(addr(r.stack_marks[i]), addr(r.stack_marks[j]));
            uintptr_t hi = std::max(addr(r.stack_marks[i]), addr(r.stack_marks[j]));
            EXPECT_GE(hi - lo, 48u * 1024u);
        }
        uintptr_t d = addr(r.stack_marks[i]) > addr(&local) ? addr(r.stack_marks[i]) - addr(&local)
                                                            : addr(&local) - addr(r.stack_marks[i]);
        EXPECT_GE(d, 48u * 1024u);
    }
    for (PsxFiber* f : r.fibers) psx_fiber_destroy(f);
}

// Touches the stack page by page from the top down, far past its end.
void overflow_stack(void*) {
    volatile unsigned char big[512 * 1024];
    for (size_t i = sizeof big; i >= 4096; i -= 4096) big[i - 1] = 1;
    big[0] = 1;
    // Returning would also end the process and could pass for a hit guard page.
    for (;;) {}
}

void return_from_start(void*) {}

TEST(FiberDeathTest, OverflowHitsTheGuardPage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            psx_fiber_convert_thread();
            PsxFiber* f = psx_fiber_create(64 * 1024, overflow_stack, nullptr);
            psx_fiber_switch(f);
        },
        "");
}

TEST(FiberDeathTest, ReturningFromTheStartRoutineEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            psx_fiber_convert_thread();
            PsxFiber* f = psx_fiber_create(64 * 1024, return_from_start, nullptr);
            psx_fiber_switch(f);
        },
        "fiber start routine returned");
}

}  // namespace
