/*
 * Checks the pad protocol on slot 0 byte by byte: host setters prepare the pad, run() sends one
 * whole transaction, and the tests compare the reply bytes, the acknowledges and the state the
 * getters report. A reply carries the pad's id at index 1 and, in a normal answer, 0x5A at index 2
 * before the data. Type, lock, configuration mode and motor map outlive a transaction, so the
 * order of the run() calls within a test matters.
 */
#include <gtest/gtest.h>

#include "runtime/devices/sio.h"
#include "tests/unit/devices/sio_harness.h"

using namespace sio_harness;

namespace {

class Pad : public ::testing::Test {
protected:
    // The stick values all differ so that a swapped axis shows in a reply. The buttons 0xBEEF
    // travel low byte first, as 0xEF, 0xBE.
    void SetUp() override {
        sio_init();
        sio_set_pad_connected(0, 1);
        sio_set_pad_state_slot(0, 0xBEEF);
        sio_set_pad_sticks(0, 0x11, 0x22, 0x33, 0x44);  // LX LY RX RY
    }
};

// The length of the reply also sets how many bytes the test sends.
struct PollCase {
    const char* what;
    int type;
    std::vector<uint8_t> reply;
};

TEST_F(Pad, PollRepliesByType) {
    const PollCase cases[] = {
        {"digital", 0, {0xFF, 0x41, 0x5A, 0xEF, 0xBE}},
        {"analog", 1, {0xFF, 0x73, 0x5A, 0xEF, 0xBE, 0x33, 0x44, 0x11, 0x22}},
        {"negcon", 3, {0xFF, 0x23, 0x5A, 0xEF, 0xBE, 0x11, 0x07, 0x08, 0x09}},
    };
    // The low digit of the id counts the 16-bit units after 0x5A: 0x41 brings one (2 bytes), 0x73
    // and 0x23 bring three (6 bytes). The analog reply sends the right stick before the left,
    // hence 0x33, 0x44, 0x11, 0x22.
    for (const PollCase& c : cases) {
        sio_set_pad_type(0, c.type, 0x11, 0x22, 0x33, 0x44);
        sio_set_pad_negcon(0, 7, 8, 9);
        std::vector<uint8_t> send(c.reply.size(), 0x00);
        send[0] = 0x01;
        send[1] = 0x42;
        std::vector<Reply> r = run(0, send);
        EXPECT_EQ(bytes_of(r), c.reply) << c.what;
        std::vector<bool> acks(c.reply.size(), true);
        acks.back() = false;  // the last byte is not acknowledged
        EXPECT_EQ(acks_of(r), acks) << c.what;
    }
}

TEST_F(Pad, ConfigurationModeAndAnalogLock) {
    sio_set_pad_type(0, 1, 0x11, 0x22, 0x33, 0x44);
    std::vector<Reply> r = run(0, {0x01, 0x43, 0x00, 0x01, 0x00});
    // The command that enters configuration mode is still answered with the normal id; 0xF3
    // appears from the next transaction on.
    EXPECT_EQ(bytes_of(r)[1], 0x73);
    r = run(0, {0x01, 0x42, 0x00, 0x00, 0x00});
    EXPECT_EQ(bytes_of(r)[1], 0xF3);
    EXPECT_EQ(bytes_of(r)[2], 0x5A);
    // Pad information reports an analog pad.
    r = run(0, {0x01, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(bytes_of(r), (std::vector<uint8_t>{0xFF, 0xF3, 0x5A, 0x03, 0x01, 0x01, 0x02, 0x01, 0x00}));
    // Digital with lock, then leave configuration mode.
    run(0, {0x01, 0x44, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00});
    // In the 0x44 command the byte at index 3 picks the mode and the one at index 4 the lock: 0 is
    // digital, 3 locks.
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    EXPECT_EQ(sio_get_pad_mode_locked(0), 1);
    r = run(0, {0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    // The leaving command is itself still answered in configuration mode, and the following poll
    // shows 0x41.
    EXPECT_EQ(bytes_of(r)[1], 0xF3);
    r = run(0, {0x01, 0x42, 0x00, 0x00, 0x00});
    EXPECT_EQ(bytes_of(r)[1], 0x41);
    // Locked: a host change between types 0 and 1 waits; entering the neGcon does not.
    sio_request_pad_type(0, 1);
    run(0, {0x01, 0x42, 0x00, 0x00, 0x00});
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    sio_request_pad_type(0, 3);
    // The address byte alone is enough for a waiting request to take effect, and the change of
    // type also clears the lock.
    run(0, {0x01});
    EXPECT_EQ(sio_get_pad_analog(0), 3);
    EXPECT_EQ(sio_get_pad_mode_locked(0), 0);
}

TEST_F(Pad, SetAnalogModeChoosesTheRememberedDeviceAndLocks) {
    sio_set_pad_type(0, 2, 0x80, 0x80, 0x80, 0x80);  // JogCon: the analog device is 2
    run(0, {0x01, 0x43, 0x00, 0x01, 0x00});
    struct Case {
        uint8_t mode, lock;
        int type, locked;
    } const cases[] = {
        {0x00, 0x03, 0, 1},  // digital, locked
        {0x01, 0x02, 2, 0},  // analog mode gives the remembered JogCon; 2 unlocks
        {0x01, 0x03, 2, 1},
        {0x07, 0x00, 0, 1},  // any other mode byte is digital; other lock bytes keep the lock
    };
    // The rows build on each other: the last expects the lock set by the row before it, because
    // lock byte 0x00 changes nothing.
    for (const Case& c : cases) {
        std::vector<Reply> r = run(0, {0x01, 0x44, 0x00, c.mode, c.lock, 0x00, 0x00, 0x00, 0x00});
        EXPECT_EQ(bytes_of(r), (std::vector<uint8_t>{0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(sio_get_pad_analog(0), c.type) << (int)c.mode << " " << (int)c.lock;
        EXPECT_EQ(sio_get_pad_mode_locked(0), c.locked) << (int)c.mode << " " << (int)c.lock;
    }
    // 0x44 also drops a request made while in configuration mode.
    sio_request_pad_type(0, 3);
    run(0, {0x01, 0x44, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00});
    run(0, {0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    run(0, {0x01});
    // A surviving request would have made the type 3 at the address byte just sent.
    EXPECT_EQ(sio_get_pad_analog(0), 0);
}

// A request made in configuration mode is kept, not lost: the poll inside the mode leaves type 0,
// and the first byte after leaving applies type 3.
TEST_F(Pad, NoTypeChangeWhileInConfigurationMode) {
    run(0, {0x01, 0x43, 0x00, 0x01, 0x00});
    sio_request_pad_type(0, 3);
    run(0, {0x01, 0x42, 0x00, 0x00, 0x00});
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    run(0, {0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    run(0, {0x01});
    EXPECT_EQ(sio_get_pad_analog(0), 3);
}

TEST_F(Pad, MotorMapDrivesRumble) {
    sio_set_pad_type(0, 1, 0x80, 0x80, 0x80, 0x80);
    // Starting at 1 lets the zeros below prove that the call wrote both values.
    uint8_t small = 1, large = 1;
    run(0, {0x01, 0x42, 0x00, 0x40, 0x80, 0x00, 0x00, 0x00, 0x00});
    sio_get_pad_rumble(0, &small, &large);
    EXPECT_EQ(small, 0);  // map all 0xFF: no motor
    EXPECT_EQ(large, 0);
    run(0, {0x01, 0x43, 0x00, 0x01, 0x00});
    // Each of the six parameters names the motor fed by the poll byte at the same place: 0x00
    // gives the first to the small motor, 0x01 the second to the large one, and 0xFF feeds none.
    std::vector<Reply> r = run(0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    // The reply shows the map before this command.
    EXPECT_EQ(bytes_of(r), (std::vector<uint8_t>{0xFF, 0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    run(0, {0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    run(0, {0x01, 0x42, 0x00, 0x40, 0x80, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0x40);
    EXPECT_EQ(large, 0x80);
    // Disconnecting silences both motors although the last poll asked for 0x40 and 0x80.
    sio_set_pad_connected(0, 0);
    EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0);
    EXPECT_EQ(large, 0);
}

TEST_F(Pad, UnansweredCommands) {
    struct Case {
        const char* what;
        int type;
        std::vector<uint8_t> send;
        std::vector<Reply> want;
    } cases[] = {
        {"neGcon answers 0x43 with its id, no ack", 3, {0x01, 0x43}, {{0xFF, true}, {0x23, false}}},
        {"0x45 outside configuration mode", 1, {0x01, 0x45}, {{0xFF, true}, {0xFF, false}}},
        {"unknown command", 0, {0x01, 0x40}, {{0xFF, true}, {0xFF, false}}},
    };
    // An unanswered byte reads 0xFF without an acknowledge. The neGcon row differs: its id does
    // come back, but the missing acknowledge ends the exchange there.
    for (const auto& c : cases) {
        sio_set_pad_type(0, c.type, 0x80, 0x80, 0x80, 0x80);
        EXPECT_EQ(run(0, c.send), c.want) << c.what;
    }
    sio_set_pad_connected(0, 0);
    EXPECT_EQ(run(0, {0x01}), (std::vector<Reply>{{0xFF, false}})) << "disconnected";
}

TEST_F(Pad, JogconSteering) {
    sio_set_pad_type(0, 2, 0x80, 0x80, 0x80, 0x80);
    std::vector<uint8_t> poll = {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // The first poll records the centred wheel, since the direction byte compares each position
    // with that of the previous poll.
    run(0, poll);
    sio_set_pad_sticks(0, 0x90, 0x80, 0x80, 0x80);
    std::vector<uint8_t> r = bytes_of(run(0, poll));
    EXPECT_EQ(r[1], 0xE3);
    // Bytes 5 and 6 hold the offset from centre as a signed 16-bit value, low byte first: 0x90 -
    // 0x80 is 0x0010.
    EXPECT_EQ(r[5], 0x10);
    EXPECT_EQ(r[6], 0x00);
    EXPECT_EQ(r[7], 0x01);  // turned right
    r = bytes_of(run(0, poll));
    EXPECT_EQ(r[7], 0x00);  // unchanged
    sio_set_pad_sticks(0, 0x70, 0x80, 0x80, 0x80);
    r = bytes_of(run(0, poll));
    // 0x70 - 0x80 is -16, or 0xFFF0, sent as 0xF0, 0xFF. Coming from 0x90 the wheel moved left,
    // which reads as 2.
    EXPECT_EQ(r[5], 0xF0);
    EXPECT_EQ(r[6], 0xFF);
    EXPECT_EQ(r[7], 0x02);
}

TEST_F(Pad, LegacyConfigReplies) {
    sio_set_legacy_cfg(1);
    sio_set_pad_type(0, 1, 0x80, 0x80, 0x80, 0x80);
    // Answered in any mode, and 0x43 does not enter configuration mode.
    std::vector<Reply> r = run(0, {0x01, 0x46, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(bytes_of(r), (std::vector<uint8_t>{0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}));
    r = run(0, {0x01, 0x43, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
    // The reply bears the configuration id, yet the next poll answers 0x73, so the mode was never
    // entered.
    EXPECT_EQ(bytes_of(r)[1], 0xF3);
    r = run(0, {0x01, 0x42, 0x00, 0x00, 0x00});
    EXPECT_EQ(bytes_of(r)[1], 0x73);
    r = run(0, {0x01, 0x44});
    EXPECT_EQ(r[1], (Reply{0xFF, false}));
}

}  // namespace
