// Diagnostic ledgers: segment misses, bails and the function-entry trace arming.
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/exec/fntrace.h"
#include "runtime/exec/segment_miss.h"
#include "runtime/exec/traps.h"

namespace {

// Exercises the process-wide diagnostic ledgers through their own counters and getters. Each test
// resets its ledger first, because the expected totals are absolute and records from an earlier
// test would shift them. The lookup defined here owns a single address, so a segment miss can find
// a home only there.
int only_80012340(uint32_t a) { return a == 0x80012340u; }

TEST(SegmentMiss, NoteFindsTheHomeInAnotherSegment) {
    psx_segment_miss_reset();
    // 0x00012340, 0x80012340 and 0xA0012340 name the same physical address in three MIPS segments,
    // so the lookup succeeds under the second name.
    EXPECT_EQ(psx_segment_miss_note(0x00012340u, only_80012340, 1, 2, 3), 0x80012340u);
    EXPECT_EQ(psx_segment_miss_total(), 1u);
    EXPECT_EQ(psx_segment_miss_get(0).kind, PSX_SEGMENT_MISS_GAME);
    EXPECT_EQ(psx_segment_miss_note(0x80012340u, only_80012340, 1, 2, 3), 0u);  // its own home
    EXPECT_EQ(psx_segment_miss_note(0xA0012344u, only_80012340, 1, 2, 3), 0u);  // no home
    EXPECT_EQ(psx_segment_miss_note(0xA0012340u, nullptr, 1, 2, 3), 0u);
    // The three calls that returned 0 recorded nothing.
    EXPECT_EQ(psx_segment_miss_total(), 1u);
    EXPECT_EQ(psx_segment_miss_home(0xA0012340u, only_80012340), 0x80012340u);
}

TEST(SegmentMiss, UniqueTableKeepsFirstHomeAndSummarySorts) {
    psx_segment_miss_reset();
    psx_segment_miss_record_kind(0x1FC01234u, 0xBFC01234u, 0, 0, 0, PSX_SEGMENT_MISS_BIOS);
    psx_segment_miss_record_kind(0x1FC01234u, 0x9FC01234u, 0, 0, 0, PSX_SEGMENT_MISS_BIOS);
    for (int i = 0; i < 3; ++i) psx_segment_miss_record(0x00010000u, 0x80010000u, 0, 0, 0);
    psx_segment_miss_record(0x00010004u, 0x80010004u, 0, 0, 0);
    psx_segment_miss_record(0, 0, 0, 0, 0);  // ring only
    // Two BIOS records, three repeats, one single and the all-zero one make 7, while the all-zero
    // one adds no row to the 3 unique entries.
    EXPECT_EQ(psx_segment_miss_total(), 7u);
    EXPECT_EQ(psx_segment_miss_unique(), 3u);
    uint32_t pcs[50], homes[50], kinds[50];
    uint64_t counts[50];
    // Rows come out by falling count: 3, 2, 1.
    ASSERT_EQ(psx_segment_miss_summary(pcs, homes, counts, kinds, 50), 3u);
    EXPECT_EQ(pcs[0], 0x00010000u);
    EXPECT_EQ(counts[0], 3u);
    EXPECT_EQ(pcs[1], 0x1FC01234u);
    EXPECT_EQ(homes[1], 0xBFC01234u);
    EXPECT_EQ(counts[1], 2u);
    EXPECT_STREQ(psx_segment_miss_kind_name(kinds[1]), "bios");
    EXPECT_EQ(pcs[2], 0x00010004u);
    EXPECT_EQ(psx_segment_miss_summary(nullptr, nullptr, counts, nullptr, 0), 0u);
}

TEST(BailLedger, SeventeenthKeyOnOneHomeSlotAddsToTheHomeRecord) {
    psx_traps_reset_for_tests();
    // site * 433 with sites 1024 apart share a home slot (433 is odd, so it is 433 each time).
    for (uint32_t i = 0; i < 17; ++i) psx_bail_record(1 + 1024 * i, 0, 0, 0);
    uint32_t site = 0, unique = 0;
    uint64_t count = 0;
    psx_bail_ledger_top(&site, nullptr, nullptr, nullptr, &count, &unique);
    // The 17th site, 16385, finds 16 records already in use and gets none of its own. Its bail is
    // added to site 1's record, which therefore shows 2.
    EXPECT_EQ(unique, 16u);
    EXPECT_EQ(site, 1u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(g_bail_first_site_ra, 1u);
}

TEST(Fntrace, ArmingFromTheEnvironmentAndLimits) {
    fntrace_reset_for_tests();
    setenv("PSX_FNTRACE_ARM", "0x80012345, all;junk 0x80012345", 1);
    fntrace_arm_from_env("PSX_FNTRACE_ARM");
    unsetenv("PSX_FNTRACE_ARM");
    // Of the four entries only one address is armed: the words add none and the repeat is not
    // counted twice.
    EXPECT_EQ(fntrace_arm_count(), 1u);
    EXPECT_EQ(fntrace_arm_get(0), 0x80012345u);
    EXPECT_EQ(fntrace_arm_get(1), 0u);
    // Arming address 0 empties the list.
    fntrace_arm(0);
    EXPECT_EQ(fntrace_arm_count(), 0u);
    // The 33 distinct addresses exceed the list by one, and the count stays at 32.
    for (uint32_t i = 1; i <= 33; ++i) fntrace_arm(0x80010000u + 4 * i);
    EXPECT_EQ(fntrace_arm_count(), 32u);
    fntrace_arm_clear();
}

}  // namespace
