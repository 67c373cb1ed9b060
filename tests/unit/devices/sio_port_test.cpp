#include <gtest/gtest.h>

#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/mmio.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/sio_diag.h"
#include "tests/unit/devices/sio_harness.h"

using namespace sio_harness;

namespace {

class SioPort : public ::testing::Test {
protected:
    void SetUp() override {
        sio_init();
        sio_set_pad_connected(0, 1);
        i_stat = 0;
    }
};

TEST_F(SioPort, ResetState) {
    EXPECT_EQ(sio_read(kStat), 0x0005u);
    EXPECT_EQ(sio_read(kData), 0xFFu);
    EXPECT_EQ(sio_read(kCtrl), 0u);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 0xFFFFFFFFu);
}

TEST_F(SioPort, ByteTimingAckAndInterrupt) {
    sio_write(kCtrl, 0x1003);
    sio_write(kData, 0x01);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 1088u);
    EXPECT_EQ(sio_cycles_to_irq(0x7F), 0xFFFFFFFFu);  // line 7 masked: no event
    EXPECT_EQ(sio_peek_stat() & 0x5, 0u);
    sio_advance(1087);
    EXPECT_EQ(sio_peek_stat() & 0x7, 0u);  // not done yet
    sio_advance(1);                        // cycle 1,088: byte complete
    EXPECT_EQ(sio_peek_stat() & 0x7, 0x7u);
    EXPECT_EQ(sio_peek_rx_data(), 0xFF);
    EXPECT_EQ(sio_peek_stat() & 0x280, 0u);  // ACK not visible yet
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 170u);
    sio_advance(169);
    EXPECT_EQ(i_stat & 0x80, 0u);
    sio_advance(1);  // cycle 1,258
    EXPECT_EQ(i_stat & 0x80, 0x80u);
    EXPECT_EQ(sio_peek_stat() & 0x280, 0x280u);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 0xFFFFFFFFu);
    // Bit 7 stays visible for exactly two STAT reads.
    EXPECT_TRUE(sio_read(kStat) & 0x80);
    EXPECT_TRUE(sio_read(kStat) & 0x80);
    EXPECT_FALSE(sio_read(kStat) & 0x80);
    EXPECT_TRUE(sio_read(kStat) & 0x200);  // the interrupt flag waits for the acknowledge
    sio_write(kCtrl, 0x1013);
    EXPECT_FALSE(sio_read(kStat) & 0x200);
}

// The window a status read was noted quiet for (0: not noted quiet).
uint64_t stat_quiet_window() {
    g_mmio_quiet_until = UINT64_MAX;
    (void)sio_read(kStat);
    const uint64_t until = g_mmio_quiet_until;
    g_mmio_quiet_until = UINT64_MAX;
    return until == UINT64_MAX ? 0 : until - psx_devices_synced_cycle();
}

TEST_F(SioPort, StatusPollIsQuietUntilTheNextByteEvent) {
    EXPECT_EQ(stat_quiet_window(), 0xFFFFFFFFu) << "idle port";
    sio_write(kCtrl, 0x1003);
    sio_write(kData, 0x01);
    EXPECT_EQ(stat_quiet_window(), 1088u) << "byte on the wire";
    sio_advance(1000);
    EXPECT_EQ(stat_quiet_window(), 88u);
    sio_advance(88);
    EXPECT_EQ(stat_quiet_window(), 170u) << "waiting for the ACK";
    g_mmio_quiet_until = UINT64_MAX;
    (void)sio_read(kData);
    EXPECT_EQ(g_mmio_quiet_until, UINT64_MAX) << "a data read is never quiet";
    sio_advance(170);
    // The ACK bit shows for two status reads: each of them changes what the next one answers.
    EXPECT_EQ(stat_quiet_window(), 0u);
    EXPECT_EQ(stat_quiet_window(), 0u);
    EXPECT_EQ(stat_quiet_window(), 0xFFFFFFFFu);
}

TEST_F(SioPort, SecondByteBufferedThirdDropped) {
    sio_write(kCtrl, 0x1003);
    uint64_t dropped = g_sio_counters.pace_tx_writes_dropped_busy;
    sio_write(kData, 0x01);
    sio_write(kData, 0x42);
    EXPECT_EQ(sio_peek_stat() & 0x4, 0u);
    sio_write(kData, 0x77);
    EXPECT_EQ(g_sio_counters.pace_tx_writes_dropped_busy, dropped + 1);
    sio_advance(1088);
    EXPECT_EQ(sio_read(kData), 0xFFu);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 170u);  // the ACK of byte 1 comes first
    sio_advance(170);
    sio_write(kCtrl, 0x1013);
    sio_advance(1088 - 170);
    EXPECT_EQ(sio_read(kData), 0x41u);  // the buffered 0x42 reached the pad
    sio_advance(170);
    // The dropped byte never shifts.
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 0xFFFFFFFFu);
}

TEST_F(SioPort, GatedWriteAndAckWithoutInterrupt) {
    sio_write(kCtrl, 0x0002);  // transmit disabled
    uint32_t gated = sio_get_tx_gated();
    sio_write(kData, 0x01);
    EXPECT_EQ(sio_get_tx_gated(), gated + 1);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 0xFFFFFFFFu);
    sio_write(kCtrl, 0x0003);  // ACK interrupt disabled
    sio_write(kData, 0x01);
    sio_advance(1088 + 170);
    EXPECT_TRUE(sio_peek_stat() & 0x80);
    EXPECT_FALSE(sio_peek_stat() & 0x200);
    EXPECT_EQ(i_stat & 0x80, 0u);
}

TEST_F(SioPort, ControlResetClearsEverything) {
    sio_write(kCtrl, 0x1003);
    sio_write(kData, 0x01);
    sio_write(kCtrl, 0x1043);
    EXPECT_EQ(sio_read(kCtrl), 0u);
    EXPECT_EQ(sio_read(kStat), 0x0005u);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 0xFFFFFFFFu);
}

TEST_F(SioPort, RegisterMap) {
    sio_write(0x1F801048, 0x000D);
    sio_write(0x1F80104E, 0x0088);
    EXPECT_EQ(sio_read(0x1F801048), 0x000Du);
    EXPECT_EQ(sio_read(0x1F80104E), 0x0088u);
    for (uint32_t a : {0x1F801042u, 0x1F801046u, 0x1F80104Cu, 0x1F801041u, 0x1F801050u, 0x1F80105Eu})
        EXPECT_EQ(sio_read(a), 0u) << std::hex << a;
}

TEST_F(SioPort, ControllerKeepsSelectionUntilSelectFalls) {
    // A finished pad transaction keeps the pad as owner: 0x81 reaches it and dies.
    std::vector<Reply> r = run(0, {0x01, 0x42, 0x00, 0x00, 0x00, 0x81}, true);
    EXPECT_EQ(r.back(), (Reply{0xFF, false}));
    deselect();
}

TEST_F(SioPort, UnansweredByteGivesNoAck) {
    std::vector<Reply> r = run(1, {0x01});  // no pad on slot 1
    EXPECT_EQ(r[0], (Reply{0xFF, false}));
    r = run(0, {0x33});
    EXPECT_EQ(r[0], (Reply{0xFF, false}));
}

TEST_F(SioPort, TraceRingWraps) {
    const SioTraceRecord* buf;
    uint32_t idx;
    uint32_t start = sio_get_trace(&buf, &idx);
    ASSERT_LT(start, 1000u);
    sio_write(kCtrl, 0x0001);  // transmit without select: nobody answers
    for (uint32_t i = 0; i < kSioTraceCap + 1; i++) {
        sio_write(kData, (uint8_t)i);
        sio_advance(1088);
    }
    EXPECT_EQ(sio_get_trace(&buf, &idx), start + kSioTraceCap + 1);
    EXPECT_EQ(idx, start + 1);
    // The oldest slot was overwritten by the record of the last byte.
    EXPECT_EQ(buf[start].seq, start + kSioTraceCap);
    EXPECT_EQ(buf[start].sent, (uint8_t)kSioTraceCap);
    EXPECT_EQ(buf[start].reply, 0xFF);
}

}  // namespace
