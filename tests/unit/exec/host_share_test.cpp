// Host time shares: off unless the benchmark switch is on; nested parts keep their own time.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/host_clock.h"
#include "runtime/exec/host_share.h"

namespace {

void spin_ticks(uint64_t n) {
    const uint64_t start = psx_host_ticks();
    while (psx_host_ticks() - start < n) {
    }
}

TEST(HostShare, OffUnlessTheSwitchIsOn) {
    unsetenv("PSX_BENCH_PROFILE");
    host_share_start();
    double shares[HOST_PARTS];
    EXPECT_FALSE(host_share_fractions(shares));
    EXPECT_EQ(host_share_enter(HOST_PART_SPU), 0xFF);  // nothing to go back to
    host_share_leave(0xFF);
    EXPECT_EQ(g_host_share.part, HOST_PART_GUEST);
}

TEST(HostShare, NestedPartsKeepTheirOwnTime) {
    setenv("PSX_BENCH_PROFILE", "1", 1);
    host_share_start();
    const uint8_t outer = host_share_enter(HOST_PART_DEVICES);
    spin_ticks(200000);
    const uint8_t inner = host_share_enter(HOST_PART_GPU);
    EXPECT_EQ(g_host_share.part, HOST_PART_GPU);
    spin_ticks(2000000);
    host_share_leave(inner);
    EXPECT_EQ(g_host_share.part, HOST_PART_DEVICES);
    host_share_leave(outer);
    EXPECT_EQ(g_host_share.part, HOST_PART_GUEST);
    double shares[HOST_PARTS];
    ASSERT_TRUE(host_share_fractions(shares));
    double sum = 0;
    for (double s : shares) sum += s;
    EXPECT_NEAR(sum, 1.0, 1e-9);
    EXPECT_GT(shares[HOST_PART_GPU], shares[HOST_PART_DEVICES]);  // the inner span is ten times the outer's own
    EXPECT_GT(shares[HOST_PART_DEVICES], 0.0);
    EXPECT_EQ(shares[HOST_PART_SPU], 0.0);
    unsetenv("PSX_BENCH_PROFILE");
}

}  // namespace
