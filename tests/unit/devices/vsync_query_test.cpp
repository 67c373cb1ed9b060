// VSync query shortcut: declines, the performed query's results and stack traffic, site
// lists and the statistics text.
#include <gtest/gtest.h>

#include <string>

#include "runtime/bus/memory.h"
#include "runtime/bus/mmio.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/timers.h"
#include "runtime/devices/vsync_query.h"
#include "tests/unit/bus/bus_fixture.h"

namespace {

constexpr uint32_t kFunc = 0x80050000u;
constexpr uint32_t kGpuStatPtr = 0x80100000u;
constexpr uint32_t kTimer1Ptr = 0x80100004u;
constexpr uint32_t kCache = 0x80100008u;
constexpr uint32_t kCounter = 0x8010000Cu;
constexpr uint32_t kRa = 0x80020010u;
constexpr uint32_t kSp = 0x801FFF00u;

std::string stats() {
  char buf[1024];
  psx_vsync_query_hle_stats_json(buf, sizeof buf);
  return buf;
}

class VsyncQuery : public bus_test::Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    timers_init();
    dma_init();
    psx_vsync_query_hle_reset();
    psx_write_word(kGpuStatPtr, 0x1F801814u);
    psx_write_word(kTimer1Ptr, 0x1F801110u);
    psx_write_word(kCache, 0x55u);
    psx_write_word(kCounter, 1234u);
    cpu.gpr[4] = 0xFFFFFFFFu;
    cpu.gpr[16] = 0x111u;
    cpu.gpr[17] = 0x222u;
    cpu.gpr[29] = kSp;
    cpu.gpr[31] = kRa;
  }
  void TearDown() override {
    psx_vsync_query_hle_reset();
    Machine::TearDown();
  }
  int enter() { return psx_vsync_query_hle_enter(&cpu, kFunc, kCounter, kGpuStatPtr, kTimer1Ptr, kCache); }
};

TEST_F(VsyncQuery, UnconfiguredRoutineIsNeverTaken) {
  for (uint32_t pc : {0u, kFunc, 0xBFC00000u}) EXPECT_EQ(psx_vsync_query_hle_try(&cpu, pc), 0);
  EXPECT_NE(stats().find("\"calls\":0,"), std::string::npos);
  psx_vsync_query_hle_configure(kFunc, kCounter, kGpuStatPtr, kTimer1Ptr, kCache);
  EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kFunc + 4), 0);
  EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kFunc), 1);
  EXPECT_EQ(cpu.pc, kRa);
}

TEST_F(VsyncQuery, DeclinesAndTheirCounters) {
  cpu.gpr[4] = 0;
  EXPECT_EQ(enter(), 0);
  cpu.gpr[4] = 0xFFFFFFFFu;
  psx_vsync_query_hle_set_enabled(0);
  EXPECT_EQ(enter(), 0);
  psx_vsync_query_hle_set_enabled(1);
  psx_write_word(kTimer1Ptr, 0x1F801100u);  // counter 0, not counter 1
  EXPECT_EQ(enter(), 0);
  psx_write_word(kTimer1Ptr, 0x1F801110u);
  psx_write_word(kGpuStatPtr, 0x1F801810u);
  EXPECT_EQ(enter(), 0);
  const std::string s = stats();
  EXPECT_NE(s.find("\"calls\":4,\"handled\":0,\"fallback_mode\":2,\"fallback_diagnostic\":0,"
                   "\"fallback_layout\":2"),
            std::string::npos)
      << s;
  EXPECT_EQ(cpu.gpr[29], kSp);
  EXPECT_EQ(cpu.gpr[31], kRa);
}

TEST_F(VsyncQuery, QueryReturnsTheCounterWithoutTouchingDevices) {
  const uint64_t mmio_before = g_mmio_access_count;
  const uint64_t clock_before = psx_get_cycle_count();
  ASSERT_EQ(enter(), 1);
  EXPECT_EQ(cpu.pc, kRa);
  EXPECT_EQ(cpu.gpr[2], 1234u);    // v0: the counter word
  EXPECT_EQ(cpu.gpr[3], 0x55u);    // v1: the cache word
  EXPECT_EQ(cpu.gpr[16], 0x111u);  // s0, s1, sp and ra as before
  EXPECT_EQ(cpu.gpr[17], 0x222u);
  EXPECT_EQ(cpu.gpr[29], kSp);
  EXPECT_EQ(cpu.gpr[31], kRa);
  // The routine's frame: ra, s1 and s0 at sp - 32 + 24, + 20 and + 16.
  EXPECT_EQ(psx_read_word(kSp - 8), kRa);
  EXPECT_EQ(psx_read_word(kSp - 12), 0x222u);
  EXPECT_EQ(psx_read_word(kSp - 16), 0x111u);
  EXPECT_EQ(g_mmio_access_count, mmio_before);
  EXPECT_GT(psx_get_cycle_count(), clock_before + 20);  // at least one cycle per instruction
  EXPECT_NE(stats().find("\"handled\":1,"), std::string::npos);
  uint64_t hits = 9, cycles = 9;
  psx_vsync_query_hle_horizon_totals(&hits, &cycles);
  EXPECT_EQ(hits, 0u);  // the drive is not loading
  EXPECT_EQ(cycles, 0u);
}

TEST_F(VsyncQuery, SiteListsAndStatisticsText) {
  psx_vsync_query_hle_add_event_horizon_site(0);
  psx_vsync_query_hle_add_event_horizon_site(0x80010000u);
  psx_vsync_query_hle_add_event_horizon_site(0x80010000u);
  for (uint32_t k = 0; k < 60; ++k) psx_vsync_query_hle_add_extra_event_horizon_site(0x80020000u + 4 * k);
  EXPECT_EQ(psx_vsync_query_hle_set_horizon_any(5), 1);
  EXPECT_EQ(psx_vsync_query_hle_set_extra_horizon_enabled(0), 0);
  EXPECT_EQ(stats(),
            "\"enabled\":1,\"horizon_enabled\":1,\"extra_horizon_enabled\":0,\"horizon_any\":1,"
            "\"calls\":0,\"handled\":0,\"fallback_mode\":0,\"fallback_diagnostic\":0,"
            "\"fallback_layout\":0,\"horizon_sites\":1,\"horizon_hits\":0,\"horizon_cycles\":0,"
            "\"extra_horizon_sites\":48,\"extra_horizon_hits\":0,\"extra_horizon_cycles\":0");
  char small[8];
  EXPECT_GT(psx_vsync_query_hle_stats_json(small, sizeof small), 8);  // bounded, reports the need
  EXPECT_EQ(std::string(small), "\"enable");
}

}  // namespace
