// Registers, the command set, the command queue and interrupt presentation.
#include "runtime/bus/cycles.h"
#include "runtime/bus/mmio.h"
#include "runtime/machine/machine.h"
#include "tests/unit/cdrom_ctrl/cd_harness.h"

using namespace cdh;

namespace {

class CdRegs : public RawDiscTest<300> {
protected:
    void SetUp() override { reset_fake(); }
    void TearDown() override { cdrom_set_links(nullptr); }
    void with_disc() { cdrom_init(s_raw.c_str()); }
    void without_disc() { cdrom_init(s_dir->file("missing.bin").c_str()); }
};

TEST_F(CdRegs, GetstatAnswersAndLineTwoWaitsFiveThousandCycles) {
    with_disc();
    ASSERT_EQ(cdrom_has_disc(), 1);
    uint64_t t0 = g_now;
    command(0x01);
    EXPECT_EQ(flag(), 3);
    EXPECT_TRUE(g_raises.empty());  // not before the presentation delay
    run(4999);
    EXPECT_TRUE(g_raises.empty());
    uint64_t at = wait_raise(100000);
    EXPECT_EQ(at, t0 + 5000);
    EXPECT_EQ(g_raises.back().detail, 3u);
    EXPECT_EQ(response(), (std::vector<uint8_t>{0x02}));
    EXPECT_EQ(reg_read(1), 0);  // past the end of the response
}

TEST_F(CdRegs, StatusRegisterBits) {
    with_disc();
    EXPECT_EQ(reg_read(0) & 0xFF, 0x18);  // index 0, parameters empty and not full
    reg_write(0, 0);
    for (int i = 0; i < 16; i++) reg_write(2, (uint8_t)i);
    EXPECT_EQ(reg_read(0) & 0x18, 0x00);  // full
    reg_write(2, 0x99);                   // the 17th is dropped
    reg_write(0, 2);
    EXPECT_EQ(reg_read(0) & 3, 2);
    reg_write(0, 1);
    EXPECT_EQ(reg_read(3), 0xE0);  // no flag
    reg_write(0, 0);
    EXPECT_EQ(reg_read(3), 0x1F);  // enable after init
}

struct Row {
    const char* name;
    bool disc;
    uint8_t cmd;
    std::vector<uint8_t> params;
    uint8_t flag;
    std::vector<uint8_t> bytes;
};

TEST_F(CdRegs, FirstResponsesTable) {
    const Row rows[] = {
        {"test 20", true, 0x19, {0x20}, 3, {0x94, 0x09, 0x19, 0xC0}},
        {"test other", true, 0x19, {0x04}, 3, {0x02}},
        {"test none", true, 0x19, {}, 3, {0x02}},
        {"gettn no image", false, 0x13, {}, 3, {0x10, 0x01, 0x01}},
        {"gettn data disc", true, 0x13, {}, 3, {0x02, 0x01, 0x01}},
        {"gettd lead-out", true, 0x14, {0xAA}, 3, {0x02, 0x00, 0x06}},  // 300 + 150 = 00:06:00
        {"gettd zero", true, 0x14, {0x00}, 3, {0x02, 0x00, 0x06}},
        {"gettd track 1", true, 0x14, {0x01}, 3, {0x02, 0x00, 0x02}},
        {"gettd no disc", false, 0x14, {0x01}, 5, {0x11, 0x80}},
        {"getparam", true, 0x0F, {}, 3, {0x02, 0x00, 0x00, 0x00, 0x00}},
        {"setloc two params", true, 0x02, {0x00, 0x02}, 3, {0x02}},
        {"mute", true, 0x0B, {}, 3, {0x02}},
        {"unknown 0x12", true, 0x12, {}, 5, {0x03}},
        {"unknown 0x1F", true, 0x1F, {}, 5, {0x03}},
        {"unknown 0x00", false, 0x00, {}, 5, {0x11}},
        {"readn no disc", false, 0x06, {}, 5, {0x11}},
        {"reads no disc", false, 0x1B, {}, 5, {0x11}},
        {"play no disc", false, 0x03, {}, 5, {0x11}},
        {"play data track", true, 0x03, {0x01}, 5, {0x03, 0x10}},
        {"play beyond last", true, 0x03, {0x05}, 5, {0x03, 0x10}},
        {"seekl no disc", false, 0x15, {}, 5, {0x15}},
        {"seekp no disc", false, 0x16, {}, 5, {0x15}},
        {"motoron while on", true, 0x07, {}, 5, {0x03, 0x20}},
        {"init no disc", false, 0x0A, {}, 3, {0x10}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        reset_fake();
        if (r.disc)
            with_disc();
        else
            without_disc();
        auto [f, bytes] = issue(r.cmd, r.params);
        EXPECT_EQ(f, r.flag);
        EXPECT_EQ(bytes, r.bytes);
    }
}

TEST_F(CdRegs, PlayWithoutTrackOnDataSetsPlayingBitButNoAudio) {
    with_disc();
    issue(0x02, {0x00, 0x02, 0x10});
    auto [f, bytes] = issue(0x03);
    EXPECT_EQ(f, 3);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x82}));
    run(451584 * 3);
    EXPECT_TRUE(g_pushed.empty());
}

TEST_F(CdRegs, SecondResponses) {
    struct Second {
        const char* name;
        bool disc;
        uint8_t cmd;
        uint32_t delay;
        uint8_t flag;
        std::vector<uint8_t> bytes;
    };
    const Second rows[] = {
        {"getid", true, 0x1A, 33868, 2, {0x02, 0x00, 0x20, 0x00, 'M', 'R', 'V', 'X'}},
        {"getid no disc", false, 0x1A, 33868, 5, {0x18, 0x80}},
        {"init", true, 0x0A, 131072, 2, {0x02}},
        {"readtoc", true, 0x1E, 30000000, 2, {0x02}},
        {"stop", true, 0x08, 30000, 2, {0x00}},
    };
    for (const Second& r : rows) {
        SCOPED_TRACE(r.name);
        reset_fake();
        if (r.disc)
            with_disc();
        else
            without_disc();
        uint64_t t0 = g_now;
        issue(r.cmd);
        uint64_t at = wait_raise(40000000);
        // The due cycle, or the first response's presentation if that is later, then 5,000 more.
        EXPECT_EQ(at, t0 + r.delay + 5000);
        EXPECT_EQ(flag(), r.flag);
        EXPECT_EQ(response(), r.bytes);
        ack();
    }
}

TEST_F(CdRegs, QueuedCommandWaitsForAcknowledgeAndKeepsItsParameters) {
    with_disc();
    command(0x01);  // INT3 left unacknowledged
    ASSERT_EQ(flag(), 3);
    response();
    command(0x0E, {0x20});  // Setmode 0x20 queued
    EXPECT_EQ(reg_read(0) & 0x80, 0x80);
    EXPECT_EQ(reg_read(0) & 0x08, 0x08);  // its parameter left the queue
    run(20000);
    EXPECT_EQ(reg_read(0) & 0x80, 0x80);  // still waiting
    ack();
    EXPECT_EQ(reg_read(0) & 0x80, 0x00);
    EXPECT_EQ(flag(), 3);  // the queued Setmode answered
    ack();
    auto [f, bytes] = issue(0x0F);
    EXPECT_EQ(bytes[1], 0x20);
}

TEST_F(CdRegs, AcknowledgeBitSixEmptiesParametersOnly) {
    with_disc();
    command(0x01);
    reg_write(0, 0);
    reg_write(2, 0x11);
    reg_write(2, 0x22);
    ack(0x40);
    EXPECT_EQ(flag(), 3);
    EXPECT_EQ(reg_read(0) & 0x08, 0x08);
}

TEST_F(CdRegs, MaskedFlagsAreReadableButNeverRaised) {
    with_disc();
    reg_write(0, 1);
    reg_write(2, 0x00);
    command(0x01);
    EXPECT_EQ(flag(), 3);
    run(200000);
    EXPECT_TRUE(g_raises.empty());
    EXPECT_EQ(cdrom_cycles_to_irq(0xFF), 0xFFFFFFFFu);
}

TEST_F(CdRegs, AcknowledgeLetsDueSecondResponseThroughAfterPresentationDelay) {
    with_disc();
    command(0x1A);  // GetID, INT3 not yet acknowledged
    run(100000);    // the second response is long due
    ASSERT_EQ(g_raises.size(), 1u);
    EXPECT_EQ(flag(), 3);
    uint64_t t_ack = g_now;
    ack(0x07);
    EXPECT_EQ(flag(), 2);
    EXPECT_EQ(wait_raise(100000), t_ack + 5000);
}

TEST_F(CdRegs, NewCommandCancelsPendingSecondResponse) {
    with_disc();
    issue(0x09);  // Pause, INT3 acknowledged
    issue(0x01);  // Getstat before the pause delay passed
    run(20000000);
    EXPECT_EQ(flag(), 0);
    EXPECT_TRUE(g_raises.empty());  // both first responses were taken in time; no INT2
}

TEST_F(CdRegs, SetlocWithTwoParametersChangesNothing) {
    with_disc();
    issue(0x02, {0x00, 0x02, 0x05});
    issue(0x02, {0x00, 0x03});
    EXPECT_EQ(cdrom_get_setloc_lba(), 5);
}

// Reset returns the drive to its power-on state with the disc left in; shutdown takes the
// disc out (Getstat then reports the open shell) and may be called again.
TEST_F(CdRegs, ResetKeepsTheDiscAndShutdownTakesItOut) {
    with_disc();
    issue(0x02, {0x00, 0x02, 0x05});
    ASSERT_EQ(cdrom_get_setloc_lba(), 5);
    reg_write(0, 0);
    reg_write(2, 0x11);  // a parameter left waiting
    reg_write(0, 1);

    cdrom_reset();
    EXPECT_EQ(cdrom_has_disc(), 1);
    EXPECT_EQ(cdrom_get_setloc_lba(), -1);
    EXPECT_EQ(reg_read(0) & 0xFF, 0x18);  // index 0, parameters empty
    EXPECT_EQ(issue(0x01).second, (std::vector<uint8_t>{0x02}));

    for (int round = 0; round < 2; ++round) {
        cdrom_shutdown();
        EXPECT_EQ(cdrom_has_disc(), 0);
        EXPECT_EQ(cdrom_get_setloc_lba(), -1);
        EXPECT_EQ(issue(0x01).second, (std::vector<uint8_t>{0x10}));
    }
}

// Stopping the machine shuts its drive down, so a machine started again without a disc has
// none (the drive used to keep the last machine's disc).
TEST_F(CdRegs, MachineStopTakesTheDiscOutBeforeTheNextStart) {
    CPUState cpu;
    MachineOptions m{};
    m.leave_out = MACHINE_CARDS;
    m.disc_path = s_raw.c_str();
    machine_start(&m, &cpu);
    EXPECT_EQ(cdrom_has_disc(), 1);
    machine_stop();
    EXPECT_EQ(cdrom_has_disc(), 0);
    machine_stop();  // a second stop changes nothing

    m.disc_path = nullptr;
    machine_start(&m, &cpu);
    EXPECT_EQ(cdrom_has_disc(), 0);
    m.disc_path = s_raw.c_str();
    machine_start(&m, &cpu);  // a start without a stop first stops the running machine
    EXPECT_EQ(cdrom_has_disc(), 1);
    machine_stop();
    EXPECT_EQ(cdrom_has_disc(), 0);
}

// The window a register access was noted quiet for (0: not noted quiet).
template <class Access>
uint64_t quiet_window(Access access) {
    g_mmio_quiet_until = UINT64_MAX;
    access();
    const uint64_t until = g_mmio_quiet_until;
    g_mmio_quiet_until = UINT64_MAX;
    return until == UINT64_MAX ? 0 : until - psx_devices_synced_cycle();
}

TEST_F(CdRegs, FlagPollIsQuietUntilTheSecondResponse) {
    with_disc();
    const uint64_t t0 = g_now;
    issue(0x1A);  // GetID: its second response is due 33,868 cycles on
    run(1000);
    EXPECT_EQ(quiet_window([] { reg_write(0, 1); }), 0xFFFFFFFFu) << "storing the index it holds";
    EXPECT_EQ(quiet_window([] { reg_read(3); }), 32868u) << "flag read";
    EXPECT_EQ(quiet_window([] { reg_read(0); }), 0u) << "status read";
    EXPECT_EQ(quiet_window([] { reg_write(0, 0); }), 0u) << "storing another index";
    EXPECT_EQ(quiet_window([] { reg_read(3); }), 0u) << "interrupt enable read";
    // The flags change exactly where the window ends.
    run(32867);
    EXPECT_EQ(flag(), 0);
    run(1);
    EXPECT_EQ(g_now, t0 + 33868);
    EXPECT_EQ(flag(), 2);
    EXPECT_EQ(quiet_window([] { reg_read(1); }), 0u) << "response read";
}

}  // namespace
