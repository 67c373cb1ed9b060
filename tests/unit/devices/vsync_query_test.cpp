// VSync query shortcut: declines, the performed query's results and stack traffic, site
// lists and the statistics text.
#include <gtest/gtest.h>

#include <string>

#include "runtime/bus/device_ports.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/mmio.h"
#include "runtime/cdrom/cdrom_state.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/timers.h"
#include "runtime/exec/vsync_query.h"
#include "tests/unit/bus/bus_fixture.h"

namespace {

// Sets up in guest memory the words a VSync routine reads, puts -1 in a0 to ask for the counter,
// and calls the shortcut directly. A return of 1 means the query was performed, with results in v0
// and v1 and the pc at ra; 0 means it was declined. Switches, site lists and counters are global,
// so the fixture resets them around each test. The derived fixture adds a reading drive and a
// timer to measure the cycles a query skips.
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
        // The two pointer words must name GPUSTAT and timer 1's counter, or the layout check
        // declines the query.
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
    // Passes the addresses straight in, so no configure call is needed; the try path is the one
    // that compares the pc with a configured routine.
    int enter() { return psx_vsync_query_hle_enter(&cpu, kFunc, kCounter, kGpuStatPtr, kTimer1Ptr, kCache); }
};

TEST_F(VsyncQuery, UnconfiguredRoutineIsNeverTaken) {
    // Address 0 is tried too, since it must not match a routine that was never set. These misses
    // do not count as calls.
    for (uint32_t pc : {0u, kFunc, 0xBFC00000u}) EXPECT_EQ(psx_vsync_query_hle_try(&cpu, pc), 0);
    EXPECT_NE(stats().find("\"calls\":0,"), std::string::npos);
    psx_vsync_query_hle_configure(kFunc, kCounter, kGpuStatPtr, kTimer1Ptr, kCache);
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kFunc + 4), 0);
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kFunc), 1);
    EXPECT_EQ(cpu.pc, kRa);
}

TEST_F(VsyncQuery, DeclinesAndTheirCounters) {
    // Two declines by mode (a0 of 0, then the switch off) and two by layout give 4 calls, split 2
    // and 2. Each condition is restored before the next, so every decline has one cause.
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
    // Starting at 9 shows that both outputs are really written with zero.
    uint64_t hits = 9, cycles = 9;
    psx_vsync_query_hle_horizon_totals(&hits, &cycles);
    EXPECT_EQ(hits, 0u);  // the drive is not loading
    EXPECT_EQ(cycles, 0u);
}

// While the drive reads, a query from a listed site first jumps to the next event.
class VsyncHorizon : public VsyncQuery {
protected:
    // Static because the device hooks are lambdas that capture nothing. The value outlives a test,
    // so each test sets it before querying.
    static inline uint32_t cd_distance = PSX_NO_EVENT;
    void SetUp() override {
        VsyncQuery::SetUp();
        // Starts from the current table so the other hooks stay in place; the empty advance keeps
        // the real drive from running when the clock jumps.
        PsxDeviceOps o = g_psx_device_ops;
        o.cdrom_cycles_to_irq = [](uint32_t) { return cd_distance; };
        o.cdrom_advance = [](uint32_t) {};
        psx_device_ops_use(&o);
        saved_reading = g_cd.reading;
        g_cd.reading = 1;
        i_mask = 1u << 4;
        psx_vsync_query_hle_add_event_horizon_site(kRa);
        psx_vsync_query_hle_add_extra_event_horizon_site(0x80030000u);
    }
    void TearDown() override {
        g_cd.reading = saved_reading;
        psx_device_ops_reset();
        i_mask = 0;
        VsyncQuery::TearDown();
    }
    // Counter 0 on the system clock raises line 4 after `cycles`.
    void timer_in(uint32_t cycles) {
        // The target goes in before the mode, because a mode write restarts the count from zero.
        // Mode 0x0050 asks for an interrupt at the target, in repeat mode.
        timers_write(0x1F801108u, cycles);
        timers_write(0x1F801104u, 0x0050u);
    }
    // Runs the query and answers the cycles charged by the horizon alone.
    uint64_t horizon_cycles() {
        // The totals accumulate, so the difference isolates this query. A query that skips nothing
        // is still handled, hence the 1 expected from enter().
        uint64_t before = 0;
        psx_vsync_query_hle_horizon_totals(nullptr, &before);
        EXPECT_EQ(enter(), 1);
        uint64_t after = 0;
        psx_vsync_query_hle_horizon_totals(nullptr, &after);
        return after - before;
    }
    int32_t saved_reading = 0;
};

TEST_F(VsyncHorizon, NearEventFallsBackToTheDrivesOwnInterrupt) {
    struct Case {
        uint32_t timer, cd;
        uint64_t charged;
    };
    const Case cases[] = {
        {64, 500, 500},    // the next event is too near: the drive's 500 is used
        {64, 40, 0},       // both at or below 64
        {300, 5000, 300},  // the next event itself
        {60000, 1300000, 60000},
    };
    for (const Case& c : cases) {
        timer_in(c.timer);
        cd_distance = c.cd;
        const uint64_t clock = psx_get_cycle_count();
        EXPECT_EQ(horizon_cycles(), c.charged) << c.timer << "/" << c.cd;
        EXPECT_GE(psx_get_cycle_count() - clock, c.charged);
        cpu.gpr[31] = kRa;
    }
    i_mask = 0;
    cd_distance = 1300000;  // the only event is beyond the limit
    EXPECT_EQ(horizon_cycles(), 0u);
}

TEST_F(VsyncHorizon, OnlyListedSitesWhileTheDriveLoads) {
    timer_in(1000);
    cd_distance = PSX_NO_EVENT;
    cpu.gpr[31] = 0x80040000u;  // not a listed site
    EXPECT_EQ(horizon_cycles(), 0u);
    cpu.gpr[31] = 0x80030000u;  // an extra site: counted apart
    uint64_t hits_before = 0;
    psx_vsync_query_hle_horizon_totals(&hits_before, nullptr);
    EXPECT_EQ(horizon_cycles(), 1000u);
    // The totals call includes extra sites, as the helper has just measured 1000 through it, while
    // the text reports them in fields of their own.
    EXPECT_NE(stats().find("\"extra_horizon_hits\":1,\"extra_horizon_cycles\":1000"), std::string::npos) << stats();
    psx_vsync_query_hle_set_extra_horizon_enabled(0);
    timer_in(1000);
    cpu.gpr[31] = 0x80030000u;
    EXPECT_EQ(horizon_cycles(), 0u);
    psx_vsync_query_hle_set_horizon_any(1);  // any caller
    cpu.gpr[31] = 0x80040000u;
    EXPECT_EQ(horizon_cycles(), 1000u);
    // The return address is listed and any caller is allowed, so the idle drive alone stops the
    // jump.
    g_cd.reading = 0;  // not loading: never
    timer_in(1000);
    cpu.gpr[31] = kRa;
    EXPECT_EQ(horizon_cycles(), 0u);
}

TEST_F(VsyncQuery, SiteListsAndStatisticsText) {
    // Zero and the repeated address are dropped, so three calls leave one site. The extra list
    // stops at 48 of the 60 distinct addresses.
    psx_vsync_query_hle_add_event_horizon_site(0);
    psx_vsync_query_hle_add_event_horizon_site(0x80010000u);
    psx_vsync_query_hle_add_event_horizon_site(0x80010000u);
    for (uint32_t k = 0; k < 60; ++k) psx_vsync_query_hle_add_extra_event_horizon_site(0x80020000u + 4 * k);
    EXPECT_EQ(psx_vsync_query_hle_set_horizon_any(5), 1);
    EXPECT_EQ(psx_vsync_query_hle_set_extra_horizon_enabled(0), 0);
    // The exact match fixes the field order too. The text has no outer braces, so it must be
    // placed inside an object to be valid JSON.
    EXPECT_EQ(stats(),
              "\"enabled\":1,\"horizon_enabled\":1,\"extra_horizon_enabled\":0,\"horizon_any\":1,"
              "\"calls\":0,\"handled\":0,\"fallback_mode\":0,\"fallback_diagnostic\":0,"
              "\"fallback_layout\":0,\"horizon_sites\":1,\"horizon_hits\":0,\"horizon_cycles\":0,"
              "\"extra_horizon_sites\":48,\"extra_horizon_hits\":0,\"extra_horizon_cycles\":0");
    char small[8];
    EXPECT_GT(psx_vsync_query_hle_stats_json(small, sizeof small), 8);  // bounded, reports the need
    // Seven characters and the terminator fill the 8 bytes, while the return value still tells the
    // full length.
    EXPECT_EQ(std::string(small), "\"enable");
}

}  // namespace
