// Sector timing, the speed divisor and instant mode, holds, warm routes and the state-load boost.
#include <string>

#include "runtime/bus/cycles.h"
#include "runtime/bus/memory.h"
#include "runtime/cdrom/cdrom_diag.h"
#include "runtime/links/diag_links.h"
#include "tests/unit/bus/bus_fixture.h"
#include "tests/unit/cdrom_ctrl/cd_harness.h"

using namespace cdh;

namespace {

class CdTiming : public RawDiscTest<400> {
protected:
    void SetUp() override {
        reset_fake();
        cdrom_init(s_raw.c_str());
        cdrom_set_instant_rate(32);
    }
    void TearDown() override {
        cdrom_set_speed(1);
        cdrom_set_links(nullptr);
    }
    std::string warm_json() {
        char buf[1024];
        cdrom_warm_route_stats_json(buf, sizeof buf);
        return buf;
    }
};

TEST_F(CdTiming, SectorPeriodsBySpeedSetting) {
    struct Row {
        const char* name;
        int divisor, budget;
        uint8_t mode;
        uint64_t first, period;
    };
    const Row rows[] = {
        {"single speed", 1, 32, 0x00, 903168, 451584},
        {"double speed", 1, 32, 0x80, 451584, 225792},
        {"divisor 4", 4, 32, 0x00, 225792, 112896},
        {"divisor 2 double", 2, 32, 0x80, 225792, 112896},
        {"instant budget 32", 0, 32, 0x00, 17640, 17640},
        {"instant budget 4096 floor", 0, 4096, 0x00, 500, 500},
        {"xa mode ignores divisor", 4, 32, 0x40, 903168, 451584},
        {"filter mode ignores divisor", 0, 32, 0x08, 903168, 451584},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        reset_fake();
        cdrom_init(s_raw.c_str());
        cdrom_set_speed(r.divisor);
        cdrom_set_instant_rate(r.budget);
        issue(0x0E, {r.mode});
        uint64_t t0 = start_read(0);
        uint64_t prev = wait_flag(2000000);
        EXPECT_EQ(prev - t0, r.first);
        EXPECT_EQ(response(), (std::vector<uint8_t>{0x22}));
        ack();
        for (int k = 0; k < 3; k++) {
            uint64_t at = wait_flag(2000000);
            EXPECT_EQ(at - prev, r.period);
            prev = at;
            ack();
        }
    }
}

TEST_F(CdTiming, FirstInt1ReachesLineTwoFiveThousandCyclesAfterTheFlag) {
    uint64_t t0 = start_read(0);
    EXPECT_EQ(wait_raise(2000000), t0 + 903168 + 5000);
    EXPECT_EQ(g_raises.back().detail, 1u);
}

TEST_F(CdTiming, LateServiceCarriesTheRemainder) {
    uint64_t t0 = start_read(0);
    g_now = t0 + 903168 + 1000;
    cdrom_advance(903168 + 1000);
    ack();
    EXPECT_EQ(cdrom_get_delivered_lba(), 0);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFF), 451584u - 1000u);
}

TEST_F(CdTiming, TwoSectorsDueInOneStepReadOnlyOne) {
    uint64_t t0 = start_read(0);
    uint32_t step = 903168 + 451584 + 1000;
    g_now = t0 + step;
    cdrom_advance(step);
    ack();
    EXPECT_EQ(cdrom_get_delivered_lba(), 0);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFF), 451584u);  // more than a period late: a whole period
}

TEST_F(CdTiming, MaskWithoutBitTwoReportsNothing) {
    start_read(0);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFF), 903168u);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFB), 0xFFFFFFFFu);
}

TEST_F(CdTiming, AcceleratedReadWaitsAtMostOnePeriodThenDefersInt1) {
    cdrom_set_speed(4);
    start_read(0);
    wait_flag(2000000);
    ack();
    uint64_t t1 = wait_flag(2000000);  // second sector's INT1, left unacknowledged
    ASSERT_NE(t1, 0u);
    cdrom_debug_state st;
    // Held for one native period (in device steps), then one accelerated period, then deferred.
    run(451584 + 112896 - 1);
    cdrom_debug_snapshot(&st);
    EXPECT_EQ(st.pending_dataready, 0);
    run(16384 + 1);
    cdrom_debug_snapshot(&st);
    EXPECT_EQ(st.pending_dataready, 1);
    EXPECT_EQ(st.int1_pended, 1u);
    EXPECT_EQ(st.last_sector_lba, 2);
    uint64_t t_ack = g_now;
    ack();
    EXPECT_EQ(flag(), 0);
    EXPECT_EQ(wait_flag(100000), t_ack + 500);
    EXPECT_EQ(response(), (std::vector<uint8_t>{0x22}));
}

TEST_F(CdTiming, PauseWhileReadingUsesTheBlockFormula) {
    start_read(0);
    wait_flag(2000000);  // sector 0 read; the read position is block 1
    ack();
    uint64_t t = g_now;
    auto [f, bytes] = issue(0x09);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x02}));
    EXPECT_EQ(wait_flag(10000000), t + (1 * 42596 / 4500 + 1124584) * 2);
    EXPECT_EQ(response(), (std::vector<uint8_t>{0x02}));
}

TEST_F(CdTiming, SeekDelaysNearFarAndDivided) {
    struct Row {
        const char* name;
        int divisor;
        int from, to;
        uint64_t delay;
    };
    const Row rows[] = {
        {"near", 1, 0, 16, 2048},
        {"far", 1, 0, 17, 1806336},
        {"far divisor 2", 2, 0, 300, 903168},
        {"near instant floor", 0, 0, 3, 17640},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        reset_fake();
        cdrom_init(s_raw.c_str());
        cdrom_set_speed(r.divisor);
        setloc(r.to);
        uint64_t t = g_now;
        auto [f, bytes] = issue(0x15);
        EXPECT_EQ(bytes, (std::vector<uint8_t>{0x42}));
        EXPECT_EQ(wait_flag(4000000), t + r.delay);
        EXPECT_EQ(response(), (std::vector<uint8_t>{0x22}));
        ack();
    }
}

TEST_F(CdTiming, WarmRouteActivatesAndAMismatchReturnsToNativeTiming) {
    const int32_t lbas[] = {200, 201};
    cdrom_register_warm_route(100, lbas, 2, 64);
    issue(0x02, {0x00, 0x03, 0x25});  // block 100: armed
    uint64_t t0 = start_read(200);    // the route's first position: active
    EXPECT_NE(warm_json().find("\"active\":1"), std::string::npos);
    uint64_t at = wait_flag(2000000);
    EXPECT_EQ(at - t0, 564480u / 64);
    ack();
    EXPECT_EQ(wait_flag(2000000) - at, 564480u / 64);
    ack();
    issue(0x09);
    wait_flag(10000000);
    ack();
    t0 = start_read(350);
    std::string j = warm_json();
    EXPECT_NE(j.find("\"active\":0"), std::string::npos) << j;
    EXPECT_NE(j.find("\"matches\":1,\"mismatches\":1"), std::string::npos) << j;
    EXPECT_EQ(wait_flag(2000000) - t0, 903168u);
}

TEST_F(CdTiming, WarmRouteRegistrationRefusals) {
    const int32_t lbas[] = {1, 2};
    cdrom_register_warm_route(-1, lbas, 2, 10);
    cdrom_register_warm_route(5, nullptr, 2, 10);
    cdrom_register_warm_route(5, lbas, 0, 10);
    cdrom_register_warm_route(5, lbas, 65, 10);
    EXPECT_NE(warm_json().find("\"configured\":0,\"enabled\":0,\"armed\":0,\"active\":0,\"routes\":0"),
              std::string::npos);
    cdrom_register_warm_route(5, lbas, 2, 99999);
    EXPECT_NE(warm_json().find("\"routes\":1,\"active_route\":-1,\"arm_lba\":5,\"route_entries\":2,\"rate\":4096"),
              std::string::npos)
        << warm_json();
}

TEST_F(CdTiming, StateLoadBoostCapsAPendingSecondResponse) {
    start_read(0);
    wait_flag(2000000);
    ack();
    issue(0x09);  // Pause: over two million cycles away
    uint64_t t = g_now;
    cdrom_accelerate_after_savestate();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180);
    EXPECT_EQ(wait_flag(100000), t + 4096);
    cdrom_savestate_boost_vblank();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 179);
}

TEST_F(CdTiming, GameSpeedTakesEffectWhenTheGameStarts) {
    cdrom_set_game_speed(4);
    uint64_t t0 = start_read(0);
    EXPECT_EQ(wait_flag(2000000) - t0, 903168u);
    ack();
    cdrom_notify_game_started();
    issue(0x09);
    wait_flag(10000000);
    ack();
    t0 = start_read(10);
    EXPECT_EQ(wait_flag(2000000) - t0, 225792u);
    cdrom_set_game_speed(1);
}

}  // namespace

namespace {

// The drive on the machine's clock and device service, reached by guest stores and loads.
class CdService : public RawDiscTest<64> {
protected:
    void SetUp() override {
        bus_test::boot_memory_and_cpu(bus_test::write_bios_file("morvex_test_bios.bin", 524288), &cpu);
        cdrom_set_links(nullptr);
        cdrom_init(s_raw.c_str());
        psx_devices_recompute_deadline();
    }
    void TearDown() override {
        cdrom_set_links(nullptr);
        bus_test::release_cpu();
    }
    static void put(uint32_t reg, uint8_t v) { psx_write_byte(0xBF801800u + reg, v); }
    static uint8_t get(uint32_t reg) { return psx_read_byte(0xBF801800u + reg); }
    // `cycles` in charges of up to 997, each followed by the BIOS's poll (index 1, flag read),
    // which moves nothing; a raised flag is acknowledged. After every poll the deadline the
    // service carried must be the one a search asking every device afresh finds. Returns the
    // number of flags seen.
    int poll_for(uint32_t cycles, const char* what) {
        int seen = 0;
        for (uint32_t done = 0; done < cycles;) {
            const uint32_t k = cycles - done < 997 ? cycles - done : 997;
            psx_advance_cycles(k);
            done += k;
            put(0, 1);
            const uint8_t flag = get(3) & 7;
            psx_devices_mmio_sync();
            const uint64_t carried = psx_next_service_cycle;
            psx_devices_recompute_deadline();
            EXPECT_EQ(carried, psx_next_service_cycle) << what << " at " << psx_cycle_count;
            if (flag) {
                put(3, 0x1F);
                ++seen;
            }
        }
        return seen;
    }
    CPUState cpu;
};

uint64_t g_drive_raised_at = 0;

// A command written between two polls moves the drive's next event nearer than the deadline the
// service worked out before it; a guest that charges past that event without looking, then
// polls, must see the drive raise its line on the event's own cycle, as when it polls often.
TEST_F(CdService, AnswerAfterAnUnwatchedSpanIsRaisedOnItsOwnCycle) {
    DiagLinks watch{};
    watch.device_trace_note = [](uint32_t line, uint32_t) {
        if (line == 2 && !g_drive_raised_at) g_drive_raised_at = psx_get_cycle_count();
    };
    diag_set_links(&watch);
    uint64_t offsets[2] = {};
    for (int unwatched = 0; unwatched < 2; ++unwatched) {
        put(0, 0);
        g_drive_raised_at = 0;
        const uint64_t issued = psx_get_cycle_count();
        put(1, 0x01);  // Getstat
        if (unwatched) {
            psx_advance_cycles(8000);  // past the answer, short of the deadline worked out before it
            (void)get(0);
        } else {
            for (int k = 0; k < 80; ++k) {
                psx_advance_cycles(100);
                (void)get(0);  // the status: a look that moves nothing, only syncs
            }
        }
        ASSERT_NE(g_drive_raised_at, 0u) << unwatched;
        offsets[unwatched] = g_drive_raised_at - issued;
        put(0, 1);
        put(3, 0x1F);
        poll_for(20000, "settle");
    }
    diag_set_links(nullptr);
    EXPECT_EQ(offsets[1], offsets[0]);
    EXPECT_LT(offsets[0], 8000u);
}

TEST_F(CdService, CarriedDeadlineMatchesAFreshSearch) {
    put(0, 0);
    put(1, 0x01);  // Getstat: its answer is presented 5,000 cycles on
    EXPECT_EQ(poll_for(12000, "getstat"), 1);
    put(0, 0);
    put(1, 0x1A);  // GetID: a second answer scheduled after the first
    EXPECT_EQ(poll_for(60000, "getid"), 2);
    put(0, 0);
    put(2, 0x00);
    put(2, 0x02);
    put(2, 0x00);
    put(1, 0x02);  // Setloc 00:02:00
    EXPECT_EQ(poll_for(8000, "setloc"), 1);
    put(0, 0);
    put(1, 0x06);  // ReadN: the first sector after two periods of 451,584 cycles, then one a period
    EXPECT_EQ(poll_for(1400000, "read"), 3);  // its first answer and two sectors
    put(0, 0);
    put(1, 0x09);  // Pause
    EXPECT_EQ(poll_for(3000000, "pause"), 2);
}

}  // namespace
