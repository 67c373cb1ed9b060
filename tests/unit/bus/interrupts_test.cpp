/*
 * Exercises the interrupt registers, vblank scheduling, SPU sample events, video timing and the
 * interrupt snapshot, and compares the globals they leave behind with exact cycle counts. The
 * tests share a fixture that installs fake devices on top of the machine and zeroes the pump
 * counter. A typical test places the clock by setting psx_cycle_count or the cycles since vblank,
 * calls a service function, then checks i_stat, i_mask, CAUSE, a counter or the fake device log.
 * Vblank counters run on from test to test, so they are saved first and compared as differences.
 */
#include <cstring>

#include "runtime/bus/mmio.h"
#include "tests/unit/bus/bus_fixture.h"
#include "tests/unit/bus/fake_devices.h"

namespace {

int g_pumps = 0;
void count_pump() { ++g_pumps; }

class Interrupts : public bus_test::Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        fake_dev::install();
        g_pumps = 0;
    }
    void TearDown() override {
        // The pump and the PAL setting are process-wide. A leftover PAL frame of 677376 cycles
        // would break the tests here that count in NTSC frames of 564480.
        psx_set_midframe_audio_pump(nullptr);
        psx_video_timing_set_pal(0);
        fake_dev::uninstall();
        Machine::TearDown();
    }
    uint32_t cause() const { return cpu.cop0[PSX_COP0_CAUSE]; }
};

TEST_F(Interrupts, CauseBit10MirrorsPendingEnabledLines) {
    cpu.cop0[PSX_COP0_CAUSE] = 0x300;  // software interrupt bits must survive
    psx_irq_raise(PSX_IRQ_DMA, 0);
    EXPECT_EQ(i_stat, 8u);
    EXPECT_EQ(cause() & PSX_CAUSE_IP2, 0u);
    // The line was raised while masked, so unmasking alone has to refresh CAUSE; nothing raises it
    // a second time.
    psx_write_word(0x1F801074u, 8);
    EXPECT_EQ(cause(), 0x300u | PSX_CAUSE_IP2);
    // A status write is ANDed into i_stat, so a zero bit acknowledges and a one bit keeps: 8 & ~8
    // = 0.
    psx_write_word(0x1F801070u, ~8u);  // acknowledge line 3
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(cause(), 0x300u);
    // A line above 10 sets its bit but never reaches CAUSE.
    psx_write_word(0x1F801074u, 0xFFFFFFFFu);
    EXPECT_EQ(i_mask, 0x7FFu);
    psx_irq_raise(12, 0);
    EXPECT_EQ(i_stat, 1u << 12);
    EXPECT_EQ(cause() & PSX_CAUSE_IP2, 0u);
}

TEST_F(Interrupts, WordAcknowledgeClearsOnlyZeroBitsAndCountsVblankAcks) {
    i_stat = 0x7FF;
    uint64_t acks = g_vblank_ack_count;
    // 0x7FF & 0xFFFFFFFE = 0x7FE. The acknowledge count rises only when bit 0 goes from set to
    // clear.
    psx_write_word(0x1F801070u, 0xFFFFFFFEu);
    EXPECT_EQ(i_stat, 0x7FEu);
    EXPECT_EQ(g_vblank_ack_count, acks + 1);
    psx_write_word(0x1F801070u, 0xFFFFFFFEu);  // bit 0 already clear: no second count
    EXPECT_EQ(g_vblank_ack_count, acks + 1);
}

TEST_F(Interrupts, OverdueVblankRunsEveryEventAndCarriesTheRemainder) {
    uint64_t raised = g_vblank_raise_count;
    // 1200000 = 2 * 564480 + 71040, so one service call owes two vblanks and must keep 71040
    // cycles for the next frame.
    interrupts_set_cycles_since_vblank(1200000);
    interrupts_service_scheduled_events();
    EXPECT_EQ(g_vblank_raise_count, raised + 2);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 71040u);
    EXPECT_EQ(i_stat & 1u, 1u);
    std::vector<std::string> ticks = {"vblank_tick", "vblank_tick"};
    EXPECT_EQ(fake_dev::g_log, ticks);
    EXPECT_EQ(interrupts_cycles_to_vblank(), 564480u - 71040u);
}

TEST_F(Interrupts, ResetReturnsToPowerOn) {
    psx_write_word(0x1F801074u, 0x7FFu);
    psx_irq_raise(PSX_IRQ_TIMER1, 0);
    interrupts_set_cycles_since_vblank(1000);
    // Shows that CAUSE really was set before the reset; otherwise the last check could pass
    // without the reset doing anything.
    ASSERT_NE(cause() & PSX_CAUSE_IP2, 0u);
    interrupts_reset();
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(i_mask, 0u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
    EXPECT_EQ(interrupts_cycles_to_vblank(), 564480u);
    EXPECT_EQ(cause() & PSX_CAUSE_IP2, 0u);
}

TEST_F(Interrupts, CardTransferHoldsTheFrameForTenFramesWithoutProgress) {
    fake_dev::g_card_active = 1;
    interrupts_init();  // progress seen at cycle 0
    uint64_t raised = g_vblank_raise_count;
    // Below the limit of 10 * 564480 = 5644800 cycles since the last progress, so the due vblank
    // is held back.
    psx_cycle_count = 5000000;
    interrupts_set_cycles_since_vblank(564480);
    interrupts_service_scheduled_events();
    EXPECT_EQ(g_vblank_raise_count, raised);
    psx_cycle_count = 5644800;  // ten NTSC frames without a byte
    // The held vblank is still due, so the cycles since vblank need not be set again.
    interrupts_service_scheduled_events();
    EXPECT_EQ(g_vblank_raise_count, raised + 1);
    // Progress restarts the wait.
    fake_dev::g_sio_seq = 1;
    psx_cycle_count = 6000000;
    // Counted from cycle 0, 6000000 would already be past the ten-frame limit; the vblank is held
    // only because the new sequence number counts as progress.
    interrupts_set_cycles_since_vblank(564480);
    interrupts_service_scheduled_events();
    EXPECT_EQ(g_vblank_raise_count, raised + 1);
    fake_dev::g_card_active = 0;
    interrupts_service_scheduled_events();
    EXPECT_EQ(g_vblank_raise_count, raised + 2);
}

TEST_F(Interrupts, SpuSampleEventsFollowTheInterruptEnable) {
    psx_cycle_count = 7680;                                          // exactly on a sample boundary
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), PSX_NO_EVENT);  // no pump yet
    psx_set_midframe_audio_pump(count_pump);
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), PSX_NO_EVENT);  // enable clear
    fake_dev::g_spu_ctrl = 0x40;
    // 7680 is 10 * 768. On a boundary the answer is the distance to the following one, 768, and
    // not 0.
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 768u);
    psx_cycle_count = 7681;
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 767u);
    psx_spu_sample_event_service();  // off a boundary: no pump
    EXPECT_EQ(g_pumps, 0);
    psx_cycle_count = 8448;
    psx_spu_sample_event_service();
    EXPECT_EQ(g_pumps, 1);
}

TEST_F(Interrupts, VblankRunsTheAudioPump) {
    psx_set_midframe_audio_pump(count_pump);
    interrupts_advance_cycles(564480);
    EXPECT_EQ(g_pumps, 1);
}

TEST_F(Interrupts, VideoTimingSwitchesOnceAndCountsGenerations) {
    uint32_t gen = psx_video_timing_generation();
    EXPECT_EQ(psx_video_timing_set_pal(1), 1);
    // Setting the mode already in use returns 0 and leaves the generation alone, so the two calls
    // add just one.
    EXPECT_EQ(psx_video_timing_set_pal(1), 0);
    EXPECT_EQ(psx_video_timing_generation(), gen + 1);
    EXPECT_EQ(g_psx_vblank_cycles, 677376u);
    // The line length is rounded down: 677376 / 314 = 2157.25 for PAL and 564480 / 263 = 2146.3
    // for NTSC.
    EXPECT_EQ(g_psx_hblank_cycles, 2157u);
    EXPECT_EQ(g_psx_lines_per_frame, 314u);
    EXPECT_EQ(psx_video_timing_set_pal(0), 1);
    EXPECT_EQ(g_psx_vblank_cycles, 564480u);
    EXPECT_EQ(g_psx_hblank_cycles, 2146u);
    EXPECT_EQ(g_psx_lines_per_frame, 263u);
}

TEST_F(Interrupts, NextEnabledInterruptConsidersTheVblankOnlyWhenMasked) {
    interrupts_set_cycles_since_vblank(564000);
    EXPECT_EQ(cycles_to_next_event(), PSX_NO_EVENT);
    i_mask = 1;
    EXPECT_EQ(cycles_to_next_event(), 480u);
    fake_dev::g_event_in = 100;
    // The nearest event wins: the device's 100 cycles against 564480 - 564000 = 480 for the
    // vblank.
    EXPECT_EQ(cycles_to_next_event(), 100u);
}

TEST_F(Interrupts, SnapshotRoundTripsAndAcceptsTheShortForm) {
    i_stat = 0x205;
    i_mask = 0x004;
    interrupts_set_cycles_since_vblank(12345);
    uint8_t buf[12];
    ASSERT_EQ(interrupts_snapshot_bytes(), 12u);
    interrupts_snapshot_write(buf);
    i_stat = i_mask = 0;
    interrupts_set_cycles_since_vblank(0);
    // A wrong size must be refused before any field is written, which the zero i_stat below
    // confirms.
    EXPECT_EQ(interrupts_snapshot_read(buf, 11), 0);
    EXPECT_EQ(interrupts_snapshot_read(buf, 13), 0);
    EXPECT_EQ(i_stat, 0u);
    ASSERT_EQ(interrupts_snapshot_read(buf, 12), 1);
    EXPECT_EQ(i_stat, 0x205u);
    EXPECT_EQ(i_mask, 0x004u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 12345u);
    // The read has to rebuild CAUSE from the restored registers: 0x205 & 0x004 = 4, so an enabled
    // line is pending.
    EXPECT_NE(cause() & PSX_CAUSE_IP2, 0u);
    // The 8-byte form ends before the cycle count, which then loads as 0 and does not keep the old
    // 12345.
    ASSERT_EQ(interrupts_snapshot_read(buf, 8), 1);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
}

// About 4e9 cycles since vblank used to be paid out as thousands of vblanks in one service.
TEST_F(Interrupts, SnapshotRefusesMoreThanASecondSinceVblankWithoutChange) {
    interrupts_set_cycles_since_vblank(777);
    uint8_t buf[12];
    interrupts_snapshot_write(buf);
    for (uint32_t since : {33868800u + 1u, 0xFFFFFFFFu}) {
        // Only bytes 8 to 11, the cycles since vblank, are replaced. The first eight stay valid,
        // so a refusal can come only from the count.
        std::memcpy(buf + 8, &since, 4);
        EXPECT_EQ(interrupts_snapshot_read(buf, 12), 0) << since;
        EXPECT_EQ(interrupts_get_cycles_since_vblank(), 777u);
    }
    const uint32_t most = 33868800u;  // one second of the 33.8688 MHz clock
    std::memcpy(buf + 8, &most, 4);
    EXPECT_EQ(interrupts_snapshot_read(buf, 12), 1);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), most);
}

}  // namespace
