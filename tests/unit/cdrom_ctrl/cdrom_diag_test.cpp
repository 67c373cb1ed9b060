// Trace ring, histories, bursts, timing records and the state queries.
#include <string>

#include "runtime/cdrom/cdrom_diag.h"
#include "tests/unit/cdrom_ctrl/cd_harness.h"

using namespace cdh;

namespace {

// Drives the controller through its registers on the fake clock and checks what its diagnostics
// recorded: trace entries, command history, timing records, bursts and load state. Each test
// starts from a reset harness and a newly initialised drive over one 64-sector image that the
// suite shares. Burst totals outlive a test, so the burst tests compare with a total taken earlier
// and move the frame stamp far past the ones used before.
class CdDiag : public RawDiscTest<64> {
protected:
    void SetUp() override {
        reset_fake();
        cdrom_init(s_raw.c_str());
    }
    // Tests that select speed 0 or an instant rate of 4096 leave them set, so both go back here to
    // 1 and 32, the values the snapshot suite expects in a block.
    void TearDown() override {
        cdrom_set_speed(1);
        cdrom_set_instant_rate(32);
        cdrom_set_links(nullptr);
    }
    // Pause answers twice: issue() takes and acknowledges the INT3, then the second response is
    // waited for and acknowledged too, so its flag does not hold up the next command.
    void pause() {
        issue(0x09);
        wait_flag(10000000);
        ack();
    }
};

// Disarmed (no debug server), register accesses and commands leave the ring as it was.
TEST_F(CdDiag, TraceRecordsOnlyWhileArmed) {
    cdrom_debug_clear_trace();
    reg_read(0);
    reg_write(0, 1);
    issue(0x01);
    EXPECT_EQ(cdrom_debug_get_trace(nullptr), 0u);
    cdrom_debug_arm_trace(1);
    reg_read(0);
    cdrom_debug_arm_trace(0);
    reg_read(0);
    const CdromTraceEntry* base = nullptr;
    ASSERT_EQ(cdrom_debug_get_trace(&base), 1u);
    EXPECT_EQ(base[0].kind, 'R');
}

TEST_F(CdDiag, TraceRingWrapsBySequence) {
    cdrom_debug_arm_trace(1);
    cdrom_init(s_raw.c_str());
    const CdromTraceEntry* base = nullptr;
    ASSERT_EQ(cdrom_debug_get_trace(&base), 1u);  // the init entry
    EXPECT_EQ(base[0].kind, 'N');
    EXPECT_EQ(base[0].b, 1);
    // The init entry has sequence 0, so the last of these 65,536 reads has sequence 65,536 and
    // lands in slot 0 again, over the init entry.
    for (int i = 0; i < 65536; i++) reg_read(0);
    EXPECT_EQ(cdrom_debug_get_trace(&base), 65537u);
    EXPECT_EQ(base[0].seq, 65536u);
    EXPECT_EQ(base[0].kind, 'R');
    EXPECT_EQ(base[0].a, (int32_t)0x1F801800);
    EXPECT_EQ(base[0].width, 1);
    const auto all_clear = [&] {
        for (uint32_t i = 0; i < CDROM_TRACE_SLOTS; ++i)
            if (base[i].seq != 0 || base[i].kind != 0 || base[i].a != 0) return false;
        return true;
    };
    cdrom_debug_clear_trace();  // after a wrap: every slot
    EXPECT_EQ(cdrom_debug_get_trace(nullptr), 0u);
    EXPECT_TRUE(all_clear());
    for (int i = 0; i < 3; i++) reg_read(0);
    ASSERT_EQ(cdrom_debug_get_trace(&base), 3u);
    // Slots 0 to 2 hold reads here. Init has to empty all three before it writes its own entry to
    // slot 0, or slots 1 and 2 would still show an 'R'.
    cdrom_init(s_raw.c_str());  // a reset clears what was written since
    ASSERT_EQ(cdrom_debug_get_trace(&base), 1u);
    EXPECT_EQ(base[0].kind, 'N');
    EXPECT_EQ(base[1].kind, 0);
    EXPECT_EQ(base[2].kind, 0);
    cdrom_debug_clear_trace();
    EXPECT_TRUE(all_clear());
    cdrom_debug_arm_trace(0);
}

TEST_F(CdDiag, CommandHistoryHoldsTheFirstResponse) {
    issue(0x19, {0x20});
    const CdromCommandRecord* base = nullptr;
    ASSERT_EQ(cdrom_debug_get_command_history(&base), 1u);
    EXPECT_EQ(base[0].kind, 'C');
    EXPECT_EQ(base[0].cmd, 0x19);
    EXPECT_EQ(base[0].param_count, 1);
    EXPECT_EQ(base[0].params[0], 0x20);
    EXPECT_EQ(base[0].response_count, 4);
    EXPECT_EQ(base[0].response[0], 0x94);
    EXPECT_EQ(base[0].cycle, g_now);
}

TEST_F(CdDiag, TimingRecordsExpireAfterTheRingLength) {
    cdrom_set_speed(0);
    cdrom_set_instant_rate(4096);
    uint64_t before = cdrom_timing_total();
    start_read(0);
    // The ring holds 4,096 records. Going to at least 4,100 keeps total - 4097 from wrapping below
    // zero and makes it an index that was written and then overwritten.
    while (cdrom_timing_total() < before + 4100) {
        ASSERT_NE(wait_flag(100000), 0u);
        ack();
    }
    uint64_t total = cdrom_timing_total();
    CdromTimingRecord r;
    EXPECT_EQ(cdrom_timing_record(total - 4097, &r), 0);
    EXPECT_EQ(cdrom_timing_record(~0ull, &r), 0);
    EXPECT_EQ(cdrom_timing_record(total, &r), 0);
    ASSERT_EQ(cdrom_timing_record(total - 1, &r), 1);
    EXPECT_EQ(r.flags & (CD_TIMING_ANNOUNCED | CD_TIMING_ARMED), CD_TIMING_ANNOUNCED | CD_TIMING_ARMED);
    EXPECT_EQ(r.scheduled, r.service);
    EXPECT_EQ(cdrom_timing_record(total - 1, nullptr), 0);
}

TEST_F(CdDiag, BurstsAreNewestFirstAndCappedAt128) {
    cdrom_set_speed(0);
    g_frame = 1000000;  // bursts live for the process: start well after any earlier one
    uint32_t before = cdrom_get_burst_total();
    start_read(0);
    for (int i = 0; i < 130; i++) {
        ASSERT_NE(wait_flag(100000), 0u);
        ack();
        g_frame += 31;  // every sector a new burst
    }
    EXPECT_EQ(cdrom_get_burst_total() - before, 130u);
    static CdromBurst out[500];
    EXPECT_EQ(cdrom_get_bursts(out, 500), 128);
    // The stamp moves after each sector, so sector i lands at frame 1,000,000 + 31 * i: 1,003,999
    // for the last and 1,003,968 for the one before.
    EXPECT_EQ(out[0].first_frame, 1000000u + 129 * 31);
    EXPECT_EQ(out[1].first_frame, 1000000u + 128 * 31);
    EXPECT_EQ(out[0].sectors, 1);
    EXPECT_EQ(out[0].divisor, 0);
    EXPECT_EQ(cdrom_get_bursts(out, 0), 0);
}

TEST_F(CdDiag, ReadRestartedWithinThirtyFramesContinuesTheBurst) {
    g_frame = 3000000;
    start_read(0);
    wait_flag(2000000);
    ack();
    pause();
    g_frame += 30;
    // Taken once the first burst exists, so an equal total later proves that the second ReadN
    // opened none; the 31-frame gaps of the test above do open new ones.
    uint32_t total = cdrom_get_burst_total();
    issue(0x06);
    wait_flag(2000000);
    ack();
    EXPECT_EQ(cdrom_get_burst_total(), total);
    CdromBurst b;
    ASSERT_EQ(cdrom_get_bursts(&b, 1), 1);
    EXPECT_EQ(b.sectors, 2);
    EXPECT_EQ(b.first_frame, 3000000u);
    EXPECT_EQ(b.last_frame, 3000030u);
}

TEST_F(CdDiag, LoadInProgressLingersThirtyFrames) {
    g_frame = 5000000;
    start_read(0);
    EXPECT_EQ(cdrom_load_in_progress(), 1);
    EXPECT_EQ(cdrom_data_read_active(), 1);
    wait_flag(2000000);
    ack();
    pause();
    EXPECT_EQ(cdrom_data_read_active(), 0);
    g_frame += 30;
    EXPECT_EQ(cdrom_load_in_progress(), 1);
    g_frame += 1;
    EXPECT_EQ(cdrom_load_in_progress(), 0);
}

TEST_F(CdDiag, CopyLastSectorStopsAtItsSize) {
    start_read(2);
    wait_flag(2000000);
    uint8_t buf[1000];
    CdromLastSectorInfo info;
    // From offset 2,000 a 2,048-byte sector has 48 bytes left, though 1,000 were asked for.
    EXPECT_EQ(cdrom_debug_copy_last_sector(2000, 1000, buf, &info), 48u);
    EXPECT_EQ(buf[0], data_byte(2, 2000));
    EXPECT_EQ(info.lba, 2);
    EXPECT_EQ(info.size, 2048);
    EXPECT_EQ(info.slot_count, 2048);
    EXPECT_EQ(cdrom_debug_copy_last_sector(2048, 10, buf, nullptr), 0u);
    EXPECT_EQ(cdrom_debug_copy_last_sector(0, 10, nullptr, nullptr), 0u);
}

TEST_F(CdDiag, TimingStatsJsonShape) {
    cdrom_timing_reset();
    start_read(0);
    wait_flag(2000000);
    ack();
    char buf[4096];
    cdrom_timing_stats_json(buf, sizeof buf);
    std::string j = buf;
    // With position 0, rfind can match at the start alone, so this is a prefix test that also
    // fixes the order of the leading fields.
    EXPECT_EQ(j.rfind("\"stream_starts\":1,\"records\":1,\"dropped\":0,\"data_sectors\":1,", 0), 0u) << j;
    EXPECT_NE(j.find("\"late_bins\":[1,0,0,0,0],"), std::string::npos) << j;
    // 903,168 is two sector periods of 451,584 cycles at speed 1, the time from ReadN to its first
    // sector.
    EXPECT_NE(j.find("\"read_start_count\":1,\"read_start_cycles\":903168,"), std::string::npos) << j;
    EXPECT_NE(j.find("\"latency_upper_cycles\":903168"), std::string::npos) << j;
    char tiny[8];
    cdrom_timing_stats_json(tiny, sizeof tiny);
    EXPECT_EQ(strlen(tiny), 7u);
}

}  // namespace
