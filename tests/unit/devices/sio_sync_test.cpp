// The synchronous controller mode (PSX_SIO_PAD_SYNC_RX=1). The switch is read once per
// process, so this program sets it before anything runs.
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/bus/interrupts.h"
#include "runtime/devices/sio.h"
#include "tests/unit/devices/sio_harness.h"

using namespace sio_harness;

namespace {

const int kSetEnv = [] { return setenv("PSX_SIO_PAD_SYNC_RX", "1", 1); }();

class SioSync : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(kSetEnv, 0);
        sio_init();
        sio_set_pad_connected(0, 1);
        i_stat = 0;
    }
};

TEST_F(SioSync, PadBytesAnswerAtOnceAckAfter1258) {
    sio_write(kCtrl, 0x1003);
    sio_write(kData, 0x01);
    EXPECT_EQ(sio_peek_rx_data(), 0xFF);
    EXPECT_EQ(sio_peek_stat() & 0x85, 0u);  // ready bits and ACK wait for the scheduled ACK
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 1258u);
    sio_advance(1257);
    EXPECT_EQ(i_stat & 0x80, 0u);
    sio_advance(1);
    EXPECT_EQ(i_stat & 0x80, 0x80u);
    EXPECT_EQ(sio_peek_stat() & 0x280, 0x280u);
    sio_write(kCtrl, 0x1013);
    sio_write(kData, 0x42);
    EXPECT_EQ(sio_peek_rx_data(), 0x41);  // owned by the pad: answered at once too
}

TEST_F(SioSync, AckWithoutInterruptEnableIsVisibleAtOnce) {
    sio_write(kCtrl, 0x0003);
    sio_write(kData, 0x01);
    EXPECT_EQ(sio_peek_stat() & 0x85, 0x85u);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 0xFFFFFFFFu);
}

TEST_F(SioSync, CardBytesKeepThePacedTiming) {
    sio_write(kCtrl, 0x1003);
    sio_write(kData, 0x81);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 1088u);
}

}  // namespace
