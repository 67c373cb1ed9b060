// Stack walks of another thread and the names of what they find.
#include "platform/stack_walk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/host_clock.h"

namespace {

// Handshake between the two threads: the walked thread sets g_blocked once it is inside wait_here,
// and stays there until the test sets g_release.
std::atomic<int> g_release{0}, g_blocked{0};
std::atomic<uint64_t> g_return_address{0};

// Must not be inlined: it needs a frame of its own for its return address to point into
// known_caller.
__attribute__((noinline)) void wait_here() {
    // Stored before g_blocked, so a test that has seen the flag reads the finished address.
    g_return_address.store(reinterpret_cast<uint64_t>(__builtin_return_address(0)));
    g_blocked.store(1);
    while (!g_release.load()) psx_host_sleep_micros(500);
}

__attribute__((noinline)) void known_caller() {
    wait_here();
    asm volatile("" ::: "memory");  // no tail call
}

}  // namespace

TEST(StackWalk, FindsTheReturnIntoTheBlockedFunction) {
    uint64_t frames[PSX_STACK_WALK_MAX_FRAMES];
    std::thread t([] {
        ASSERT_EQ(psx_stack_walk_watch_self(), 1);
        EXPECT_EQ(psx_stack_walk_is_watched_thread(), 1);
        uint64_t own[4];
        EXPECT_EQ(psx_stack_walk(own, 4, 100), -1) << "a thread does not walk itself";
        known_caller();
    });
    while (!g_blocked.load()) psx_host_sleep_micros(500);
    EXPECT_EQ(psx_stack_walk_is_watched_thread(), 0);
    for (int round = 0; round < 20; ++round) {  // repeated walks see the same frame each time
        const int n = psx_stack_walk(frames, PSX_STACK_WALK_MAX_FRAMES, 1000);
        ASSERT_GT(n, 1);
        bool found = false;
        // The sleep call adds frames of its own on top, so the address is looked for at any depth.
        for (int i = 0; i < n; ++i) found = found || frames[i] == g_return_address.load();
        EXPECT_TRUE(found) << "round " << round;
    }
    EXPECT_EQ(psx_stack_walk(frames, 1, 1000), 1) << "at most cap frames";
    // The thread is still blocked at this point, so the failed walk below comes from forgetting it
    // and not from its end.
    psx_stack_walk_forget();
    EXPECT_EQ(psx_stack_walk(frames, 8, 100), -1) << "no thread watched";
    g_release = 1;
    t.join();
}

// known_caller has internal linkage: the dynamic loader has no name for it, the program's own
// symbol table has. The return address lies inside it, past its first instruction.
TEST(StackWalk, FunctionsTheLoaderDoesNotKnowAreNamedFromTheProgramsTable) {
    // The test above leaves both flags at 1. When both run in one process, stale flags would let
    // the thread run straight through and the wait below end before a new address is stored.
    g_release = 0;
    g_blocked = 0;
    std::thread t([] {
        ASSERT_EQ(psx_stack_walk_watch_self(), 1);
        known_caller();
    });
    while (!g_blocked.load()) psx_host_sleep_micros(500);
    const uint64_t at = g_return_address.load();
    char name[256];
    uint64_t off = 0;
    ASSERT_EQ(psx_symbol_of(at, name, sizeof name, &off), 1);
    EXPECT_STREQ(name, "(anonymous namespace)::known_caller()");
    EXPECT_EQ(off, at - reinterpret_cast<uint64_t>(&known_caller));
    EXPECT_GT(off, 0u);
    psx_stack_walk_forget();
    g_release = 1;
    t.join();
}

TEST(StackWalk, ExportedSymbolsAreNamedAndDemangled) {
    char name[128];
    uint64_t off = 99;
    // One byte past the start, so the lookup has to find the symbol that contains the address and
    // report offset 1. The 99 set before shows that the offset was written.
    const uint64_t at = reinterpret_cast<uint64_t>(&std::snprintf) + 1;
    ASSERT_EQ(psx_symbol_of(at, name, sizeof name, &off), 1);
    EXPECT_NE(std::strstr(name, "snprintf"), nullptr) << name;
    EXPECT_EQ(off, 1u);
    EXPECT_EQ(psx_symbol_of(0, name, sizeof name, &off), 0);
    EXPECT_EQ(psx_symbol_of(at, nullptr, 0, &off), 0);
}
