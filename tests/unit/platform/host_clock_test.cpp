#include "platform/host_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace {

using Clock = std::chrono::steady_clock;

int64_t elapsed_us(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - since).count();
}

TEST(HostClock, MonoMsNeverDecreasesAndFollowsTheSteadyClock) {
    uint64_t prev = psx_host_mono_ms();
    for (int i = 0; i < 10000; ++i) {
        uint64_t now = psx_host_mono_ms();
        ASSERT_GE(now, prev);
        prev = now;
    }
    const uint64_t before = psx_host_mono_ms();
    const auto t0 = Clock::now();
    psx_host_sleep_micros(20000);
    const int64_t real_us = elapsed_us(t0);
    const uint64_t after = psx_host_mono_ms();
    // Truncation to whole milliseconds can lose at most one on each side.
    EXPECT_GE(after - before, 20u);
    EXPECT_LE(static_cast<int64_t>(after - before), real_us / 1000 + 1);
}

TEST(HostClock, ZeroSleepsDoNotBlock) {
    // Even the shortest real sleep costs tens of microseconds; a thousand of them would be
    // far beyond this bound, which only a non-sleeping call stays under.
    const auto t0 = Clock::now();
    for (int i = 0; i < 1000; ++i) {
        psx_host_sleep_micros(0);
        psx_host_sleep_ms(0);
    }
    EXPECT_LT(elapsed_us(t0), 20000);
}

TEST(HostClock, SleepsAreNeverShorterThanAsked) {
    struct Case {
        const char* what;
        void (*sleep)(uint32_t);
        uint32_t amount;
        int64_t min_us;
    };
    const Case cases[] = {
        {"micros 1", psx_host_sleep_micros, 1, 1},
        {"micros 500", psx_host_sleep_micros, 500, 500},
        {"micros 2000", psx_host_sleep_micros, 2000, 2000},
        {"micros 2500", psx_host_sleep_micros, 2500, 2500},
        {"micros 1000001", psx_host_sleep_micros, 1000001, 1000001},
        {"ms 2", psx_host_sleep_ms, 2, 2000},
    };
    for (const Case& c : cases) {
        const int rounds = c.min_us > 100000 ? 1 : 20;
        for (int r = 0; r < rounds; ++r) {
            const auto t0 = Clock::now();
            c.sleep(c.amount);
            ASSERT_GE(elapsed_us(t0), c.min_us) << c.what << " round " << r;
        }
    }
}

}  // namespace
