// Snapshot block, disc roster, disc change and the lid cycle.
#include <cstring>

#include "tests/unit/cdrom_ctrl/cd_harness.h"

using namespace cdh;

namespace {

// Saves the controller into a block, disturbs drive and clock, and checks that reading the block
// back restores the same state with its deadlines moved to the new cycle, or refuses a damaged
// block whole. The other tests follow the disc roster and the lid cycle, in which a disc change
// raises INT5 and the lid closes kLid cycles later. Several tests patch or compare bytes at fixed
// offsets, so a change to the block's layout has to be carried into those numbers.
constexpr uint64_t kLid = 67737600;

// The two images differ in length, 40 and 60 sectors, so the mounted sector count tells which disc
// is in. Every test starts with the first one mounted.
class CdSnap : public ::testing::Test {
protected:
    static inline Scratch* s_dir = nullptr;
    static inline std::string s_a, s_b;
    static void SetUpTestSuite() {
        s_dir = new Scratch;
        s_a = s_dir->file("a.bin");
        s_b = s_dir->file("b.bin");
        write_file(s_a, raw_image(40));
        write_file(s_b, raw_image(60));
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override {
        reset_fake();
        cdrom_init(s_a.c_str());
    }
    void TearDown() override {
        cdrom_disc_roster_set(nullptr, 0, 0);
        cdrom_set_links(nullptr);
    }
    // Does not move the clock, so two blocks taken around an operation can be compared byte for
    // byte to show whether it changed anything.
    std::vector<uint8_t> snap() {
        std::vector<uint8_t> b(cdrom_snapshot_bytes());
        cdrom_snapshot_write(b.data());
        return b;
    }
};

TEST_F(CdSnap, BlockSizeAndOffsetsOfKeyFields) {
    EXPECT_EQ(cdrom_snapshot_bytes(), 4935u);
    issue(0x0E, {0xA0});
    issue(0x02, {0x00, 0x02, 0x07});
    auto b = snap();
    EXPECT_EQ(b[1], 0x02);     // status
    EXPECT_EQ(b[3], 0x1F);     // interrupt enable
    EXPECT_EQ(b[4819], 0xA0);  // mode
    EXPECT_EQ(b[4792], 0x00);
    EXPECT_EQ(b[4793], 0x02);
    EXPECT_EQ(b[4794], 0x07);
    EXPECT_EQ(b[4795], 7);  // the Setloc block
    // The divisor is a four-byte value at 4883, stored low byte first, so a 1 is followed by this
    // zero.
    EXPECT_EQ(b[4884], 0);
    EXPECT_EQ(b[4883], 1);   // divisor
    EXPECT_EQ(b[4891], 32);  // instant budget
}

TEST_F(CdSnap, RoundTripRebasesDeadlinesAndKeepsTheSlot) {
    issue(0x02, {0x00, 0x02, 0x03});
    issue(0x06);
    ASSERT_NE(wait_flag(2000000), 0u);  // INT1 of block 3, not yet presented nor acknowledged
    reg_write(0, 0);
    reg_write(3, 0x80);
    for (int i = 0; i < 10; i++) reg_read(2);
    uint32_t due_before = cdrom_cycles_to_irq(0xFF);
    auto saved = snap();

    cdrom_init(s_a.c_str());  // scramble
    g_now += 123456789;
    ASSERT_EQ(cdrom_snapshot_read(saved.data(), (uint32_t)saved.size()), 1);
    EXPECT_EQ(snap(), saved);  // same block at the new cycle
    EXPECT_EQ(cdrom_cycles_to_irq(0xFF), due_before);
    EXPECT_EQ(flag(), 1);
    reg_write(0, 0);
    // Ten bytes were taken before the save, so byte 10 comes next: 3 * 7 + 10 * 13 = 151.
    EXPECT_EQ(reg_read(2), data_byte(3, 10));  // the slot continues where it was
    uint64_t t = g_now;
    EXPECT_EQ(wait_raise(100000), t + due_before);
    ack();
    // The block was saved on the very cycle of the first INT1, and t stands for that moment after
    // the restore, so the next sector is one full period of 451,584 cycles away.
    EXPECT_EQ(wait_flag(1000000) - t, 451584u);  // the read goes on at its schedule
}

TEST_F(CdSnap, DeferredInt1SavedAfterItsAcknowledgeIsStillDelivered) {
    cdrom_set_speed(4);
    issue(0x02, {0x00, 0x02, 0x00});
    issue(0x06);
    ASSERT_NE(wait_flag(2000000), 0u);
    ack();
    ASSERT_NE(wait_flag(2000000), 0u);  // second INT1 left pending: the third sector is deferred
    run(451584 + 112896 + 16384);
    ack();  // the deferred INT1 is now due 500 cycles later
    auto saved = snap();
    cdrom_init(s_a.c_str());
    g_now += 777;
    ASSERT_EQ(cdrom_snapshot_read(saved.data(), (uint32_t)saved.size()), 1);
    uint64_t t = g_now;
    // No cycles passed between the acknowledge and the save, so the whole 500 remain and count
    // from the restored clock, whatever it reads.
    EXPECT_EQ(wait_flag(100000), t + 500);
    cdrom_set_speed(1);
}

TEST_F(CdSnap, RefusesOtherSizesAndEmptiesAnOversizedSlot) {
    auto b = snap();
    EXPECT_EQ(cdrom_snapshot_read(b.data(), 4934), 0);
    EXPECT_EQ(cdrom_snapshot_read(nullptr, 4935), 0);
    EXPECT_EQ(cdrom_snapshot_read(b.data(), 0), 0);
    b[2] = 0x80;  // request bit
    // Bytes 2413 and 2414 hold a slot count, low byte first; 3,000 is more than the slot takes.
    // Unlike a wrong block size this does not fail the read: the slot alone is emptied, so the
    // request bit finds no data ready.
    b[2413] = 3000 & 0xFF;
    b[2414] = 3000 >> 8;
    ASSERT_EQ(cdrom_snapshot_read(b.data(), (uint32_t)b.size()), 1);
    EXPECT_EQ(cdrom_dma_ready(), 0);
    EXPECT_EQ(cdrom_dma_sector_word_count(), 512u);
}

// Values no drive can hold: each used to divide by zero or overflow once the drive ran.
TEST_F(CdSnap, RefusesValuesOutsideTheDrivesRangeWithoutChange) {
    struct Damage {
        const char* what;
        uint32_t offset;
        int32_t value;
    };
    const Damage cases[] = {
        {"instant budget 0", 4891, 0},
        {"instant budget past the most per frame", 4891, 4097},
        {"negative disc speed divisor", 4883, -1},
        {"read minute past a byte", 4807, 256},
        {"negative read minute", 4807, -1},
        {"read second 60", 4811, 60},
        {"read sector 75", 4815, 75},
        {"read sector near the top of int", 4815, 0x7FFFFFF0},
        {"Setloc target below the lead-in", 4795, -151},
        {"Setloc target near the top of int", 4795, 0x7FFFFFFF},
        {"last sector far below zero", 4757, (int32_t)0x80000000u},
        {"audio position near the top of int", 4836, 0x7FFFFFF0},
        {"audio track 100", 4832, 100},
    };
    issue(0x0E, {0x80});
    start_read(5);
    ASSERT_NE(wait_flag(2000000), 0u);
    const auto good = snap();
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        // Each case breaks one field of a fresh copy, so a refusal can be put down to that field,
        // and the drive must still match the undamaged block afterwards.
        auto bad = good;
        memcpy(bad.data() + d.offset, &d.value, 4);
        EXPECT_EQ(cdrom_snapshot_read(bad.data(), (uint32_t)bad.size()), 0);
        EXPECT_EQ(snap(), good);
    }
    // The edges the drive does reach are kept.
    auto edge = good;
    const int32_t budget = 4096, minute = 255, second = 59, sector = 74, lead_in = -150;
    memcpy(edge.data() + 4891, &budget, 4);
    memcpy(edge.data() + 4807, &minute, 4);
    memcpy(edge.data() + 4811, &second, 4);
    memcpy(edge.data() + 4815, &sector, 4);
    memcpy(edge.data() + 4795, &lead_in, 4);
    EXPECT_EQ(cdrom_snapshot_read(edge.data(), (uint32_t)edge.size()), 1);
}

// A refused zero budget leaves instant mode working: the reader used to take it and the next
// sector delay divided by it.
TEST_F(CdSnap, ZeroInstantBudgetIsRefusedAndInstantReadsGoOn) {
    cdrom_set_speed(0);
    auto bad = snap();
    const int32_t zero = 0;
    memcpy(bad.data() + 4891, &zero, 4);
    EXPECT_EQ(cdrom_snapshot_read(bad.data(), (uint32_t)bad.size()), 0);
    start_read(3);
    ASSERT_NE(wait_flag(2000000), 0u);
    reg_write(0, 0);
    reg_write(3, 0x80);
    EXPECT_EQ(reg_read(2), data_byte(3, 0));
    cdrom_set_speed(1);
}

TEST_F(CdSnap, LidOpenBlockRestartsTheLidCycleWithoutAnotherInterrupt) {
    debug_force_cd_reinsert();
    EXPECT_EQ(flag(), 5);
    EXPECT_EQ(response(), (std::vector<uint8_t>{0x11, 0x08}));
    ack();
    run(kLid / 2);
    auto saved = snap();
    cdrom_init(s_a.c_str());
    g_now += 1000;
    g_raises.clear();
    ASSERT_EQ(cdrom_snapshot_read(saved.data(), (uint32_t)saved.size()), 1);
    uint64_t t = g_now;
    // The block was saved halfway through the lid time, yet a full kLid counts from the restore:
    // 20,000 cycles before its end the lid is still open. The next run covers those last 20,000,
    // since issue() takes no cycles.
    run(kLid - 20000);
    EXPECT_EQ(issue(0x01).second, (std::vector<uint8_t>{0x11}));  // still open
    run(t + kLid - g_now);
    EXPECT_EQ(issue(0x01).second, (std::vector<uint8_t>{0x12}));
    EXPECT_EQ(issue(0x01).second, (std::vector<uint8_t>{0x02}));
    EXPECT_TRUE(g_raises.empty());
}

TEST_F(CdSnap, GetstatReportsShellOpenOnceAfterALidCycle) {
    debug_force_cd_reinsert();
    // Without this the ReadN would queue behind the lid's own INT5, and the 5 read next would not
    // be its answer.
    ack();
    EXPECT_EQ(issue(0x06).first, 5);  // no disc while open
    run(kLid);
    EXPECT_EQ(issue(0x01).second, (std::vector<uint8_t>{0x12}));
    EXPECT_EQ(issue(0x01).second, (std::vector<uint8_t>{0x02}));
}

TEST_F(CdSnap, RosterKeepsValidEntriesOfTheFirstEight) {
    std::string long_path(1024, 'x');
    const char* paths[10] = {"d1", nullptr, "d3", long_path.c_str(), "d5", "d6", "d7", "d8", "d9", "d10"};
    // Of the first eight paths the null one and the 1,024-character one are dropped, which leaves
    // six. Numbers start at 1 and count the kept entries, so 2 is "d3" and 6 is "d8". The
    // selection 9 fits no entry and becomes 0.
    cdrom_disc_roster_set(paths, 10, 9);
    EXPECT_EQ(cdrom_disc_roster_count(), 6);
    EXPECT_EQ(cdrom_disc_selected(), 0);
    EXPECT_STREQ(cdrom_disc_roster_path(2), "d3");
    EXPECT_STREQ(cdrom_disc_roster_path(6), "d8");
    EXPECT_EQ(cdrom_disc_roster_path(7), nullptr);
    EXPECT_EQ(cdrom_disc_roster_path(0), nullptr);
    cdrom_disc_roster_set(paths, 10, 2);
    EXPECT_EQ(cdrom_disc_selected(), 2);
}

TEST_F(CdSnap, SelectingADiscRunsAWholeLidCycle) {
    const char* paths[2] = {s_a.c_str(), s_b.c_str()};
    cdrom_disc_roster_set(paths, 2, 1);
    issue(0x02, {0x00, 0x02, 0x05});
    EXPECT_EQ(cdrom_disc_select(1), 1);  // the current disc again
    EXPECT_EQ(flag(), 5);
    EXPECT_EQ(response(), (std::vector<uint8_t>{0x11, 0x08}));
    ack();
    EXPECT_EQ(cdrom_get_setloc_lba(), -1);
    run(kLid);
    EXPECT_EQ(issue(0x01).second, (std::vector<uint8_t>{0x12}));
    EXPECT_EQ(cdrom_disc_select(2), 1);
    ack();
    run(kLid);
    // 60 sectors is the length of the second image, so the disc really changed.
    EXPECT_EQ(cdrom_mounted_sector_count(), 60u);
    EXPECT_EQ(cdrom_disc_selected(), 2);
    EXPECT_EQ(cdrom_disc_select(3), 0);
}

TEST_F(CdSnap, SelectingAnUnopenableDiscLeavesAnEmptyDrive) {
    std::string missing = s_dir->file("missing.bin");
    const char* paths[2] = {s_a.c_str(), missing.c_str()};
    cdrom_disc_roster_set(paths, 2, 1);
    EXPECT_EQ(cdrom_disc_select(2), 0);
    EXPECT_EQ(cdrom_disc_selected(), 0);
    ack();
    run(kLid);
    // The status stays 0x10, as in a drive started without a disc, where a mounted disc would give
    // 0x12 here.
    EXPECT_EQ(issue(0x01).second, (std::vector<uint8_t>{0x10}));
    EXPECT_EQ(cdrom_has_disc(), 0);
}

TEST_F(CdSnap, LidInterruptWaitsForAPendingFlag) {
    command(0x01);  // INT3 pending
    debug_force_cd_reinsert();
    EXPECT_EQ(flag(), 3);
    response();
    ack();
    // The clock has not moved since the lid opened, so the acknowledge itself lets the waiting
    // INT5 through.
    EXPECT_EQ(flag(), 5);
    EXPECT_EQ(response(), (std::vector<uint8_t>{0x11, 0x08}));
}

}  // namespace
