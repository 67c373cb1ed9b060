#include <gtest/gtest.h>

#include <vector>

#include "runtime/devices/sio.h"
#include "tests/unit/devices/sio_harness.h"

using namespace sio_harness;

namespace {

std::vector<uint8_t> snap() {
    std::vector<uint8_t> v(sio_snapshot_bytes());
    sio_snapshot_write(v.data());
    return v;
}

class SioSnapshot : public ::testing::Test {
protected:
    void SetUp() override {
        sio_init();
        sio_set_pad_connected(0, 1);
        sio_set_pad_type(0, 1, 0x80, 0x80, 0x80, 0x80);
    }
};

TEST_F(SioSnapshot, LayoutAndSectionEnds) {
    EXPECT_EQ(sio_snapshot_bytes(), 565u);
    uint32_t ends[5];
    sio_snapshot_section_ends(ends);
    EXPECT_EQ(std::vector<uint32_t>(ends, ends + 5), (std::vector<uint32_t>{10, 38, 475, 533, 565}));
    std::vector<uint8_t> s = snap();
    EXPECT_EQ(s[1], 0xFF);                  // rx data
    EXPECT_EQ(s[2] | s[3] << 8, 0x0005);    // stat
    EXPECT_EQ(s[10], 1);                    // slot 0 analog
    EXPECT_EQ(s[12], 1);                    // connected bits
    EXPECT_EQ(s[34] | s[35] << 8, 0xFFFF);  // no pending request, sign-extended
    EXPECT_EQ(s[185 + 142], 0x08);          // parked flag of slot 0
    EXPECT_EQ(s[328 + 142], 0x08);
    EXPECT_EQ(s[541], 0xFF);  // motor map
    EXPECT_EQ(s[563], 1);     // analog device
}

TEST_F(SioSnapshot, RoundTripMidTransaction) {
    // Stop in the middle of a poll with a byte shifting and configuration mode on.
    run(0, {0x01, 0x43, 0x00, 0x01, 0x00});
    run(0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    run(0, {0x01, 0x44, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00});
    select(0);
    xfer(0x01);
    xfer(0x42);
    sio_write(kData, 0x00);
    sio_advance(500);
    std::vector<uint8_t> a = snap();
    sio_init();
    ASSERT_TRUE(sio_snapshot_validate(a.data(), a.size()));
    ASSERT_TRUE(sio_snapshot_read(a.data(), a.size()));
    EXPECT_EQ(snap(), a);
    // The restored transfer finishes where it left off.
    sio_set_pad_connected(0, 1);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 588u);
    sio_advance(588);
    EXPECT_EQ(sio_read(kData), 0x5Au);
    EXPECT_EQ(sio_get_pad_mode_locked(0), 1);
}

TEST_F(SioSnapshot, OlderLayoutsLoadWithDefaults) {
    run(0, {0x01, 0x43, 0x00, 0x01, 0x00});
    run(0, {0x01, 0x44, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00});  // lock
    run(0, {0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    std::vector<uint8_t> a = snap();
    a.resize(541);
    ASSERT_TRUE(sio_snapshot_validate(a.data(), 541));
    ASSERT_TRUE(sio_snapshot_read(a.data(), 541));
    std::vector<uint8_t> b = snap();
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 541, b.begin() + 547),
              (std::vector<uint8_t>{0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(sio_get_pad_mode_locked(0), 0);
    EXPECT_EQ(b[563], 1);
    // The default map sends the first two poll parameters to the small and large motor.
    uint8_t small, large;
    // Parameter k - 2 arrives with reply byte k: bytes 3 and 4 of the sequence.
    run(0, {0x01, 0x42, 0x00, 0x40, 0x80, 0x00, 0x00, 0x00, 0x00});
    sio_get_pad_rumble(0, &small, &large);
    EXPECT_EQ(small, 0x40);
    EXPECT_EQ(large, 0x80);
}

TEST_F(SioSnapshot, RefusedSizesAndIdleProtocol) {
    std::vector<uint8_t> a = snap();
    uint16_t stat_before = sio_peek_stat();
    std::vector<uint8_t> bad = a;
    bad[2] = 0xAB;
    for (size_t n : {564u, 566u, 0u, 540u}) {
        bad.resize(std::max<size_t>(n, 1));
        EXPECT_FALSE(sio_snapshot_validate(bad.data(), n)) << n;
        EXPECT_FALSE(sio_snapshot_read(bad.data(), n)) << n;
    }
    EXPECT_FALSE(sio_snapshot_read(nullptr, 565));
    EXPECT_EQ(sio_peek_stat(), stat_before);
    // A reply length beyond the buffer loads with the protocol idle.
    a[13] = 2;   // replying
    a[29] = 12;  // length
    a[30] = 5;
    ASSERT_TRUE(sio_snapshot_read(a.data(), a.size()));
    std::vector<uint8_t> b = snap();
    EXPECT_EQ(b[13], 0);
    EXPECT_EQ(b[29], 0);
    EXPECT_EQ(b[30], 0);
    EXPECT_EQ(run(0, {0x01, 0x42}), (std::vector<Reply>{{0xFF, true}, {0x73, true}}));
}

TEST_F(SioSnapshot, ReplyForASlotOutsideTheTwoEndsTheTransaction) {
    // A damaged payload: a poll reply in progress for slot 5, which does not exist.
    select(0);
    xfer(0x01);
    xfer(0x42);
    std::vector<uint8_t> a = snap();
    ASSERT_EQ(a[13], 2);  // replying
    a[17] = 5;
    ASSERT_TRUE(sio_snapshot_read(a.data(), a.size()));
    std::vector<uint8_t> pads_before(snap());
    EXPECT_EQ(xfer(0x00), (Reply{0xFF, false}));
    std::vector<uint8_t> b = snap();
    EXPECT_EQ(b[13], 0);  // protocol idle
    // Per-slot pad state (analog type, configuration, pending requests) is untouched.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 10, b.begin() + 12),
              std::vector<uint8_t>(pads_before.begin() + 10, pads_before.begin() + 12));
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 32, b.begin() + 38),
              std::vector<uint8_t>(pads_before.begin() + 32, pads_before.begin() + 38));
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 541, b.end()),
              std::vector<uint8_t>(pads_before.begin() + 541, pads_before.end()));
    deselect();
    // The next transaction on a real slot works again.
    EXPECT_EQ(run(0, {0x01, 0x42}), (std::vector<Reply>{{0xFF, true}, {0x73, true}}));
}

}  // namespace
