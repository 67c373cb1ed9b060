/*
 * Checks the cycle clock by charging cycles and watching three things: the clock, the batch of
 * cycles not yet added to it, and the spans handed to a fake root counter. A charge either waits
 * in the batch or moves the clock; once the clock reaches psx_next_service_cycle, the devices are
 * advanced and a new deadline is set. The tests arm the fake event first, then charge, then
 * compare. Clock state lives in globals, so the fixture or the test itself must put back what it
 * changes.
 */
#include "runtime/bus/mmio.h"
#include "tests/unit/bus/bus_fixture.h"
#include "tests/unit/bus/fake_devices.h"

extern "C" {
extern int32_t g_plp_cycle_diag;
extern uint64_t g_plp_svc_calls;
}

namespace {

class Clock : public bus_test::Machine {
protected:
    // The fakes go in after the boot, and the service count is zeroed last, so that each test
    // counts only its own services.
    void SetUp() override {
        Machine::SetUp();
        fake_dev::install();
        g_plp_cycle_diag = 1;
        g_plp_svc_calls = 0;
    }
    // These globals outlive a test. Several tests leave the deferral depth or the stepping flag
    // set, which would change how charges behave in the next one.
    void TearDown() override {
        g_plp_cycle_diag = 0;
        g_event_step_conservative = 0;
        g_psx_cyc_bb_defer = 0;
        fake_dev::uninstall();
        Machine::TearDown();
    }
    // Fake root-counter event n cycles from now, deadline recomputed.
    void event_in(uint32_t n, uint32_t rearm = PSX_NO_EVENT) {
        fake_dev::g_event_in = n;
        fake_dev::g_event_rearm = rearm;
        // Changing the countdown does not move the deadline by itself; without this call the clock
        // would still run to the old one.
        psx_devices_recompute_deadline();
    }
};

TEST_F(Clock, OutsideFunctionsChargesBatchUntilTheDeadline) {
    event_in(40);
    ASSERT_EQ(psx_next_service_cycle, psx_cycle_count + 40);
    uint64_t start = psx_cycle_count;
    // 39 charges stay one short of the deadline, so they wait in the batch and only
    // psx_get_cycle_count() sees them. The fortieth moves all 40 to the clock and services once.
    for (int i = 0; i < 39; ++i) psx_cyc_charge(1);
    EXPECT_EQ(psx_cycle_count, start);
    EXPECT_EQ(g_psx_cyc_batch, 39u);
    EXPECT_EQ(psx_get_cycle_count(), start + 39);
    EXPECT_EQ(g_plp_svc_calls, 0u);
    psx_cyc_charge(1);
    EXPECT_EQ(psx_cycle_count, start + 40);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(g_plp_svc_calls, 1u);
}

TEST_F(Clock, DeviceServiceLandsOnTheEventCycle) {
    struct Row {
        uint32_t event_in, rearm, charge;
        // Expected spans, which add up to the charge. In the last row the event at 100 re-arms at
        // 50, so 200 cycles split at 99, 100, 149, 150, 199 and 200.
        std::vector<uint32_t> advances;
    } rows[] = {
        {100, 1000, 500, {99, 1, 400}},  // the event cycle is an advance of its own
        {1, 1000, 1, {1}},               // an event one cycle ahead is one advance of 1
        {100, 50, 200, {99, 1, 49, 1, 49, 1}},
    };
    for (const Row& r : rows) {
        // A new boot puts the clock back to 0 for each row, which the comparison with r.charge
        // relies on; install() empties the recorded spans.
        boot(false);
        fake_dev::install();
        event_in(r.event_in, r.rearm);
        psx_advance_cycles(r.charge);
        EXPECT_EQ(fake_dev::g_advances, r.advances) << r.event_in << "/" << r.charge;
        EXPECT_EQ(psx_cycle_count, r.charge);
    }
}

TEST_F(Clock, DeadlineIsNeverFurtherThan16384Cycles) {
    psx_devices_recompute_deadline();
    // With no event armed the deadline is still set, at the cap of 16384 cycles.
    EXPECT_EQ(psx_next_service_cycle, psx_cycle_count + 16384);
    event_in(0);  // due now: at least one cycle ahead
    EXPECT_EQ(psx_next_service_cycle, psx_cycle_count + 1);
}

TEST_F(Clock, ZeroDeadlineServicesAtTheNextCharge) {
    // A deadline of 0 is already passed, so even 3 cycles cause a service, in one span since no
    // event divides them.
    psx_next_service_cycle = 0;
    psx_advance_cycles(3);
    EXPECT_EQ(g_plp_svc_calls, 1u);
    EXPECT_EQ(fake_dev::g_advances, std::vector<uint32_t>{3});
}

TEST_F(Clock, InsideFunctionsTheBatchGrowsWithoutLimitUntilFlushed) {
    event_in(10);
    // A nonzero depth holds back the deadline check: the batch runs past the event at 10 without a
    // service. The flush still splits the 25 cycles at the event, as 9, 1 and 15.
    g_psx_cyc_bb_defer = 1;
    for (int i = 0; i < 25; ++i) psx_cyc_charge(1);
    EXPECT_EQ(psx_get_cycle_count(), 25u);
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_EQ(g_plp_svc_calls, 0u);
    psx_cyc_batch_flush();
    EXPECT_EQ(psx_cycle_count, 25u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(fake_dev::g_advances, (std::vector<uint32_t>{9, 1, 15}));
}

TEST_F(Clock, LocalAccumulatorCollectsAndFlushes) {
    uint32_t acc = 0;
    // While this pointer is set, charges collect in acc instead of the batch. A flush empties acc
    // but leaves the pointer in place.
    g_psx_cyc_local_acc = &acc;
    g_psx_cyc_bb_defer = 1;
    psx_cyc_charge(7);
    psx_cyc_charge(5);
    EXPECT_EQ(acc, 12u);
    EXPECT_EQ(psx_get_cycle_count(), 12u);
    psx_cyc_batch_flush();
    EXPECT_EQ(acc, 0u);
    EXPECT_EQ(g_psx_cyc_local_acc, &acc);
    EXPECT_EQ(psx_cycle_count, 12u);
    // acc is a local of this test, so the pointer must be cleared before it goes out of scope, or
    // later charges would write to dead stack memory.
    g_psx_cyc_local_acc = nullptr;
}

TEST_F(Clock, OverflowingAmountsAddTheOlderPartFirst) {
    g_psx_cyc_bb_defer = 1;
    g_psx_cyc_batch = 0xFFFFFFF0u;
    // 0xFFFFFFF0 + 0x20 does not fit in 32 bits, so both parts go to the clock and the batch ends
    // empty.
    psx_cyc_charge(0x20);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_cycle_count, 0xFFFFFFF0ull + 0x20);

    // The accumulator holds at most 0x0FFFFFFF: the older value goes to the clock first.
    uint32_t acc = 0x0FFFFFF0u;
    g_psx_cyc_local_acc = &acc;
    uint64_t before = psx_cycle_count;
    // 0x0FFFFFF0 + 0x20 would exceed the accumulator's limit. Unlike the batch case, only the
    // older value moves on and the new 0x20 stays in acc.
    psx_cyc_charge(0x20);
    EXPECT_EQ(psx_cycle_count, before + 0x0FFFFFF0u);
    EXPECT_EQ(acc, 0x20u);
    EXPECT_EQ(g_psx_cyc_local_acc, &acc);
    g_psx_cyc_local_acc = nullptr;
}

TEST_F(Clock, ScaledChargesKeepTheirFractionAndAreNeverBatched) {
    const uint32_t saved = g_psx_gcs_recip_q16;
    // The factor is 16.16 fixed point: 0x8000 is one half. A charge of 3 gives 0x18000, so 1 whole
    // cycle and a fraction of 0x8000.
    g_psx_gcs_recip_q16 = (65536 + 1) / 2;  // scale 2
    g_psx_gcs_frac = 0;
    psx_cyc_charge(3);  // 1.5 cycles
    EXPECT_EQ(psx_cycle_count, 1u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(g_psx_gcs_frac, 0x8000u);
    psx_cyc_charge(1);  // the two halves make one
    EXPECT_EQ(psx_cycle_count, 2u);
    EXPECT_EQ(g_psx_gcs_frac, 0u);
    psx_cpu_charge(1);  // half a cycle: nothing yet
    EXPECT_EQ(psx_cycle_count, 2u);
    // Busy times are scaled when they are set; their stall is charged as is.
    psx_muldiv_set(&cpu, 37);
    // Half of 37 is 18.5, and the expected busy time is 19 whole cycles, counted from the clock at
    // 2.
    EXPECT_EQ(cpu.muldiv_ready_cycle, 2u + 19);
    psx_advance_cycles(4);  // device time is never scaled
    EXPECT_EQ(psx_cycle_count, 6u);
    // TearDown does not restore the scale, so it is put back here for later tests.
    g_psx_gcs_recip_q16 = saved;
    g_psx_gcs_frac = 0;
}

TEST_F(Clock, MmioSyncAtTheClockOnlyRecomputesTheDeadline) {
    psx_advance_cycles(16384);  // reaches the deadline: devices synced to the clock
    fake_dev::g_advances.clear();
    // Set directly, without a recompute, so that only the register read can bring the deadline to
    // 7.
    fake_dev::g_event_in = 7;
    mmio_read32(0x1F801074u);
    EXPECT_TRUE(fake_dev::g_advances.empty());
    EXPECT_EQ(psx_next_service_cycle, psx_cycle_count + 7);
}

TEST_F(Clock, MmioSyncFlushesTheBatchAndCatchesTheDevicesUp) {
    event_in(1000);
    psx_cyc_charge(10);
    ASSERT_EQ(g_psx_cyc_batch, 10u);
    // The event is still 990 cycles away, yet the read hands the 10 batched cycles to the devices
    // first, so that they are current when read.
    mmio_read32(0x1F801074u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(fake_dev::g_advances, std::vector<uint32_t>{10});
}

TEST_F(Clock, FreezeWindowRestoresClockDeadlineBatchAndDepth) {
    event_in(5000);
    psx_advance_cycles(100);
    g_psx_cyc_bb_defer = 2;
    psx_cyc_charge(9);
    const uint64_t clock = psx_cycle_count, deadline = psx_next_service_cycle;
    const uint32_t batch = g_psx_cyc_batch;
    fake_dev::g_advances.clear();
    PsxCycleFreezeState st;
    ASSERT_EQ(psx_cycle_freeze_begin(&st, 0, nullptr), 1);
    EXPECT_EQ(g_psx_render_pass_active, 1);
    PsxCycleFreezeState other;
    EXPECT_EQ(psx_cycle_freeze_begin(&other, 0, nullptr), 0);  // windows do not nest
    EXPECT_EQ(psx_cycle_uncharged_begin(&other, 0), 0);
    // 100000 cycles go far past the deadline at 5000, but no device may advance inside the window.
    for (int i = 0; i < 100; ++i) psx_advance_cycles(1000);
    mmio_read32(0x1F801074u);
    // Code run inside the window leaves its own nesting and batch behind.
    g_psx_cyc_bb_defer = 0;
    psx_cyc_charge(3);
    g_psx_cyc_bb_defer = 1;
    psx_cyc_charge(4);
    EXPECT_TRUE(fake_dev::g_advances.empty());
    psx_cycle_freeze_end(&st);
    EXPECT_EQ(psx_cycle_count, clock);
    EXPECT_EQ(psx_next_service_cycle, deadline);
    EXPECT_EQ(g_psx_cyc_batch, batch);
    EXPECT_EQ(g_psx_cyc_bb_defer, 2);
    EXPECT_EQ(g_psx_render_pass_active, 0);
    EXPECT_EQ(g_psx_guest_time_frozen, 0);
}

// The overrun callback captures nothing, so it reports through these.
uint64_t g_overrun_limit = 0;
int g_overruns = 0;

TEST_F(Clock, FreezeWindowOverrunCallsBackOnce) {
    g_overruns = 0;
    PsxCycleFreezeState st;
    ASSERT_EQ(psx_cycle_freeze_begin(&st, 20000,
                                     [](uint64_t l) {
                                         g_overrun_limit = l;
                                         ++g_overruns;
                                     }),
              1);
    // One cycle over the limit. The second round goes further over and must not call back again;
    // ending the window still returns the clock to 0.
    psx_advance_cycles(20001);
    psx_devices_mmio_sync();
    psx_advance_cycles(20000);
    psx_devices_mmio_sync();
    EXPECT_EQ(g_overruns, 1);
    EXPECT_EQ(g_overrun_limit, 20000u);
    psx_cycle_freeze_end(&st);
    EXPECT_EQ(psx_cycle_count, 0u);
}

TEST_F(Clock, UnchargedSpanRollsBackOrThawsPastItsLimit) {
    PsxCycleFreezeState st;
    ASSERT_EQ(psx_cycle_uncharged_begin(&st, 1000), 1);
    EXPECT_EQ(g_psx_render_pass_active, 0);
    psx_advance_cycles(600);
    EXPECT_EQ(psx_cycle_uncharged_counted(), 600u);
    // 600 is within the limit of 1000, so the end returns 1 and the clock goes back as if the span
    // had not run. After a thaw it returns 0 and the cycles stay.
    EXPECT_EQ(psx_cycle_uncharged_end(&st), 1);
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_TRUE(fake_dev::g_advances.empty());

    ASSERT_EQ(psx_cycle_uncharged_begin(&st, 1000), 1);
    psx_advance_cycles(1001);
    psx_devices_mmio_sync();  // the deadline check thaws the span
    EXPECT_EQ(g_psx_guest_time_frozen, 0);
    EXPECT_TRUE(fake_dev::g_advances.empty());
    psx_advance_cycles(1);  // services the devices over the whole span
    EXPECT_EQ(fake_dev::g_advances, std::vector<uint32_t>{1002});
    EXPECT_EQ(psx_cycle_uncharged_end(&st), 0);
    EXPECT_EQ(psx_cycle_count, 1002u);
}

TEST_F(Clock, ReplayIsRefusedOutsideAShadowReplay) {
    psx_advance_cycles(50);
    EXPECT_EQ(psx_cycle_replay_begin(7), 0);
    EXPECT_EQ(psx_cycle_count, 50u);
    // With no replay begun, the end just returns the current clock.
    EXPECT_EQ(psx_cycle_replay_end(), 50u);
    EXPECT_EQ(psx_cycle_count, 50u);
}

TEST_F(Clock, ConservativeSteppingAdvancesOneCycleAtATime) {
    g_event_step_conservative = 1;
    // Five cycles are far from the deadline, yet each one becomes a device advance of its own.
    psx_advance_cycles(5);
    EXPECT_EQ(fake_dev::g_advances, (std::vector<uint32_t>{1, 1, 1, 1, 1}));
    EXPECT_EQ(psx_cycle_count, 5u);
}

TEST_F(Clock, SnapshotSectionFlushesAndRefusesOtherSizes) {
    psx_advance_cycles(1234);
    g_psx_cyc_bb_defer = 1;
    psx_cyc_charge(6);
    g_psx_cyc_bb_defer = 0;
    uint8_t buf[8];
    ASSERT_EQ(psx_cycles_snapshot_bytes(), 8u);
    // The 6 deferred cycles are still in the batch; the write flushes them, giving 1234 + 6 =
    // 1240, stored low byte first.
    psx_cycles_snapshot_write(buf);
    EXPECT_EQ(buf[0] | (buf[1] << 8), 1240);
    psx_cycles_reset_for_boot();
    EXPECT_EQ(psx_cycles_snapshot_read(buf, 7), 0);
    EXPECT_EQ(psx_cycle_count, 0u);
    g_psx_gcs_frac = 123;
    ASSERT_EQ(psx_cycles_snapshot_read(buf, 8), 1);
    EXPECT_EQ(psx_cycle_count, 1240u);
    EXPECT_EQ(g_psx_gcs_frac, 0u);
}

TEST_F(Clock, ResyncAfterRestoreResetsCpuTimingUnlessItWasRestored) {
    psx_advance_cycles(777);
    cpu.ld_credit[5] = 3;
    cpu.ld_pending_reg = 7;
    cpu.muldiv_ready_cycle = 5;
    psx_cycles_resync_after_restore(&cpu);
    EXPECT_EQ(cpu.ld_credit[5], 0);
    // 32 is outside the register numbers 0 to 31, so it matches no register.
    EXPECT_EQ(cpu.ld_pending_reg, 32);
    EXPECT_EQ(cpu.ld_last_reg, 32);
    EXPECT_EQ(cpu.muldiv_ready_cycle, 777u);
    EXPECT_EQ(cpu.gte_ready_cycle, 777u);
    EXPECT_EQ(psx_next_service_cycle, 0u);
    // The flag works once: this resync keeps the load credit and clears the flag.
    g_boot_state_cpu_timing_restored = 1;
    cpu.ld_credit[5] = 3;
    psx_cycles_resync_after_restore(&cpu);
    EXPECT_EQ(cpu.ld_credit[5], 3);
    EXPECT_EQ(g_boot_state_cpu_timing_restored, 0);
}

}  // namespace
