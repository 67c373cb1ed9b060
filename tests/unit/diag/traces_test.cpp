// The armed traces and the state the debug commands set: the parity trace, the device trace,
// the memory-card watches, run control and input injection, probes, the range parser and the
// per-frame records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diag/device_trace.h"
#include "diag/diag.h"
#include "diag/frame_history.h"
#include "diag/parity_trace.h"
#include "diag/probes.h"
#include "diag/run_control.h"
#include "diag/trace_ranges.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/store_fast.h"

namespace {

// Guest words for the parity trace's reader: 0x108 points at 0x110, which holds the current TCB.
uint32_t g_current_tcb = 0xA000E35Cu;
uint32_t g_watched_value = 0x55;
uint32_t fake_read(CPUState*, uint32_t address) {
    if (address == 0x108u) return 0x110u;
    if (address == 0x110u) return g_current_tcb;
    return g_watched_value;
}

class ParityTrace : public ::testing::Test {
protected:
    void SetUp() override {
        const uint32_t watch[2] = {0x800CD3F8u, 0x801FEB78u};
        parity_trace_config(0, 0x800CD3F8u, 136, 0, watch, 2);
        parity_trace_reset();
        parity_trace_arm(1);
        g_current_tcb = 0xA000E35Cu;
    }
    void TearDown() override {
        parity_trace_arm(0);
        parity_trace_config(0, 0, 136, 0, nullptr, 0);
        parity_trace_reset();
    }
};

}  // namespace

// A store trace wants every RAM store: while one is armed, compiled code's stores that would
// go straight into RAM take the bus instead, where the trace sees them.
TEST(StoreTraces, ArmedTracesSendEveryStoreToTheBus) {
    ASSERT_FALSE(psx_store_observed());
    parity_trace_arm(1);
    EXPECT_TRUE(psx_store_observed()) << "parity trace armed";
    card_data_writes_arm(0x5A, 0, 0, 0);
    parity_trace_arm(0);
    EXPECT_TRUE(psx_store_observed()) << "the card-data check still armed";
    card_data_writes_check(0x100, 0x5A, 1);  // its one record: disarmed
    EXPECT_FALSE(psx_store_observed()) << "the card-data check fired";
    card_data_writes_arm(0x5A, 0, 0, 0);
    card_data_writes_reset();
    EXPECT_FALSE(psx_store_observed()) << "the card-data check reset";
}

TEST_F(ParityTrace, TriggerFreezesUntilReset) {
    parity_trace_record(0, 0x80010000u, 1, 2, 0x80010000u, fake_read, nullptr);
    parity_trace_record(0, 0x800CD3F8u, 1, 2, 0x800CD3F8u, fake_read, nullptr);  // the trigger
    parity_trace_record(0, 0x80010004u, 1, 2, 0x80010004u, fake_read, nullptr);  // frozen: dropped
    parity_trace_note_write(0xCD3F8u, 4, 0x80099999u);                           // and so is this
    EXPECT_EQ(parity_trace_total(), 2u);
    EXPECT_EQ(parity_trace_is_frozen(), 1);
    std::vector<ParityRecord> out(10);
    ASSERT_EQ(parity_trace_get(out.data(), 10), 2u);  // asked for 10, 2 exist
    EXPECT_EQ(out[1].kind, PARITY_TRIGGER);
    EXPECT_STREQ(parity_kind_str(out[1].kind), "trigger");
    EXPECT_EQ(out[1].current_tcb, 0xA000E35Cu);
    EXPECT_EQ(out[1].watched[0], 0x55u);
    EXPECT_EQ(out[1].writer_pc[0], 0u);
    parity_trace_reset();
    EXPECT_EQ(parity_trace_is_frozen(), 0);
    parity_trace_record(3, 0x80010008u, 0, 0, 0, fake_read, nullptr);
    EXPECT_EQ(parity_trace_total(), 1u);
    parity_trace_record(3, 0x80010008u, 0, 0, 0, nullptr, nullptr);  // no reader: nothing
    EXPECT_EQ(parity_trace_total(), 1u);
}

TEST_F(ParityTrace, StoresUpdateTheLastWriterOfTheWordsTheyTouch) {
    struct Case {
        uint32_t address, width;
        bool touches;
        const char* why;
    } cases[] = {
        {0xCD3FAu, 1, true, "the third byte of the watched word"},
        {0xCD3FCu, 1, false, "the byte after the word"},
        {0xCD3F6u, 2, false, "the half before the word"},
        {0xCD3F7u, 2, true, "a half straddling its first byte"},
        {0xCD3F8u, 0, true, "a count of 0 counts as 1"},
        {0x800CD3F8u, 4, true, "compared as physical addresses"},
    };
    uint32_t pc = 0x80050000u;
    for (const Case& c : cases) {
        parity_trace_reset();
        parity_trace_note_write(c.address, c.width, ++pc);
        parity_trace_record(0, 0, 0, 0, 0, fake_read, nullptr);
        ParityRecord r{};
        ASSERT_EQ(parity_trace_get(&r, 1), 1u);
        EXPECT_EQ(r.writer_pc[0], c.touches ? pc : 0u) << c.why;
        EXPECT_EQ(r.writer_pc[1], 0u) << c.why;
    }
}

TEST_F(ParityTrace, WatchedThreadAndListLimits) {
    const uint32_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    parity_trace_config(0xA000E35Cu, 0, 136, 0, eight, 8);
    g_current_tcb = 0xA000F000u;  // another thread runs
    parity_trace_record(0, 0x80010000u, 0, 0, 0, fake_read, nullptr);
    EXPECT_EQ(parity_trace_total(), 0u);
    g_current_tcb = 0xA000E35Cu;
    parity_trace_record(0, 0x80010000u, 0, 0, 0, fake_read, nullptr);
    ParityRecord r{};
    ASSERT_EQ(parity_trace_get(&r, 1), 1u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r.watched[i], 0x55u) << "the first six of eight are kept";
    EXPECT_EQ(r.epc, 0x55u);
}

TEST(DeviceTrace, ArmedOnlyAndKeptWhenDisarmed) {
    device_trace_reset();
    device_trace_note(2, 7);  // not armed
    EXPECT_EQ(device_trace_total(), 0u);
    device_trace_arm(1);
    device_trace_note(2, 7);
    device_trace_note(0, 0);
    device_trace_arm(0);
    device_trace_note(4, 1);
    EXPECT_EQ(device_trace_total(), 2u);
    DeviceTraceRecord r[4]{};
    ASSERT_EQ(device_trace_get(r, 4), 2u);
    EXPECT_STREQ(device_source_str(r[0].source), "cdrom");
    EXPECT_EQ(r[0].value, 7u);
    EXPECT_STREQ(device_source_str(11), "?");
    device_trace_reset();
}

TEST(CardWatches, SummaryFillsOnceAndWritesAreCaughtOncePerArming) {
    card_read_summary_reset();
    uint8_t sector[128];
    for (int i = 0; i < 128; ++i) sector[i] = (uint8_t)i;
    for (uint32_t i = 0; i < 33; ++i) card_read_summary_record(0, 0x52, i, 0xAA, 3, sector);
    const CardReadSummaryEntry* e = nullptr;
    ASSERT_EQ(card_read_summary_get(&e), 32u);  // the 33rd read is ignored
    EXPECT_EQ(e[31].sector, 31u);
    EXPECT_EQ(e[5].head[15], 15u);
    card_read_summary_reset();
    card_read_summary_record(1, 0x52, 99, 0, 0, nullptr);
    ASSERT_EQ(card_read_summary_get(&e), 1u);
    EXPECT_EQ(e[0].sector, 99u);
    card_read_summary_reset();

    card_data_writes_reset();
    card_data_writes_arm(0x5A, 11, 4, 0);
    card_data_writes_check(0x1000, 0x12, 1);   // another byte
    card_data_writes_check(0x1004, 0x5A, 1);   // recorded
    card_data_writes_check(0x1008, 0x5A, 1);   // before the next card byte: not
    const CardDataWriteRecord* ring = nullptr;
    uint64_t seq = 0;
    uint32_t head = 0;
    ASSERT_EQ(card_data_writes_get(&ring, &seq, &head), 1u);
    EXPECT_EQ(ring[0].address, 0x1004u);
    EXPECT_EQ(ring[0].card_state, 11u);
    EXPECT_EQ(head, 1u);
    card_data_writes_reset();
}

namespace {

class RunControl : public ::testing::Test {
protected:
    void SetUp() override {
        run_control_reset();
        s_frame_count = 0;
    }
    void TearDown() override {
        run_control_reset();
        s_frame_count = 0;
    }
};

}  // namespace

TEST_F(RunControl, OneShotOverrides) {
    EXPECT_EQ(debug_server_get_input_override(), -1);
    debug_server_set_input_override(1, 0xFFBF, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(debug_server_get_input_override(), 0xFFBF) << i;
    EXPECT_EQ(debug_server_get_input_override(), -1);
    debug_server_set_input_override(2, 0xEFFF, 0);  // held until cleared
    for (int i = 0; i < 5; ++i) EXPECT_EQ(debug_server_get_input_override_port2(), 0xEFFF);
    debug_server_set_input_override(2, -1, 0);
    EXPECT_EQ(debug_server_get_input_override_port2(), -1);
}

TEST_F(RunControl, RouteOfTwoStepsThenThePlainOverride) {
    debug_server_set_input_override(1, 0x1234, 0);
    ASSERT_EQ(input_route_append(2, 0xAAAA), 1);
    ASSERT_EQ(input_route_append(2, 0xBBBB), 1);
    input_route_start(5);
    EXPECT_EQ(debug_server_get_input_override(), 0x1234) << "the route's start frame lies ahead";
    s_frame_count = 5;
    const int32_t want[] = {0xAAAA, 0xAAAA, 0xBBBB, 0xBBBB, 0x1234, 0x1234};
    for (int32_t w : want) EXPECT_EQ(debug_server_get_input_override(), w);
    InputRouteStatus st{};
    input_route_status(&st);
    EXPECT_EQ(st.active, 0u);
    EXPECT_EQ(st.index, 2u);
    for (int i = 0; i < 4096 - 2; ++i) input_route_append(1, 0);
    EXPECT_EQ(input_route_append(1, 0), 0) << "the route holds 4,096 steps";
}

TEST_F(RunControl, ColdBootPadTypeAndHostLayer) {
    debug_server_apply_cold_boot_pad_type(3);  // not a pad type
    EXPECT_EQ(debug_server_get_pad_type_override(), -1);
    debug_server_apply_cold_boot_pad_type(1);
    EXPECT_EQ(debug_server_get_pad_type_override(), 1);
    EXPECT_EQ(debug_server_get_input_override(), 0xFFFF);
    uint32_t axes = 0;
    ASSERT_EQ(debug_server_get_axis_override(&axes), 1);
    EXPECT_EQ(axes, 0x80808080u);
    EXPECT_EQ(debug_server_get_host_pad(nullptr, nullptr, nullptr, nullptr), 0);
    debug_server_set_host_pad(1, 0xFFFE, 0x01020304u, 9, 10);
    uint16_t b = 0;
    uint8_t lt = 0;
    ASSERT_EQ(debug_server_get_host_pad(&b, &axes, &lt, nullptr), 1);
    EXPECT_EQ(b, 0xFFFEu);
    EXPECT_EQ(axes, 0x01020304u);
    EXPECT_EQ(lt, 9u);
}

TEST_F(RunControl, DirtyBreakFiresOnceInsideItsRange) {
    debug_server_dirty_break_set(0x80010000u, 0x80010010u);
    CPUState cpu{};
    cpu.gpr[31] = 0x80020000u;
    cpu.gpr[29] = 0x801FFF00u;
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010010u, &cpu), 0) << "hi is outside";
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010000u, &cpu), 1) << "lo is inside";
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010004u, &cpu), 0) << "only once";
    DirtyBreakState st{};
    debug_server_dirty_break_state(&st);
    EXPECT_EQ(st.hits, 1u);
    EXPECT_EQ(st.ra, 0x80020000u);
    EXPECT_EQ(st.sp, 0x801FFF00u);
    debug_server_dirty_break_set(0, 4);
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0, nullptr), 1);
    debug_server_dirty_break_state(&st);
    EXPECT_EQ(st.ra, 0u);
}

TEST_F(RunControl, CycleWatchCountsEachPcAndCycleOnce) {
    psx_cycle_count = 1000;
    g_psx_cyc_batch = 0;
    debug_server_cyc_watch_arm(0x80010000u, 0, 2);  // point mode, two hits
    debug_server_dirty_break_maybe_pause(0x80010000u, nullptr);
    debug_server_dirty_break_maybe_pause(0x80010000u, nullptr);  // same pc, same cycle
    CycWatchState st{};
    debug_server_cyc_watch_state(&st);
    EXPECT_EQ(st.hits, 1u);
    EXPECT_EQ(st.anchor, 0x00010000u);
    psx_cycle_count = 2000;
    debug_server_dirty_break_maybe_pause(0xA0010000u, nullptr);  // any segment of the anchor
    debug_server_cyc_watch_state(&st);
    EXPECT_EQ(st.hits, 2u);
    EXPECT_EQ(st.armed, 0u) << "disarmed at its limit";
    EXPECT_EQ(st.ring[1].cycles, 2000u);

    debug_server_cyc_watch_arm(0x80010000u, 0x80010100u, 0);  // region mode; limit clamped to 1
    psx_cycle_count = 3000;
    debug_server_dirty_break_maybe_pause(0x80010100u, nullptr);  // an end outside a region
    psx_cycle_count = 3100;
    debug_server_dirty_break_maybe_pause(0x80010000u, nullptr);
    psx_cycle_count = 3350;
    debug_server_dirty_break_maybe_pause(0x80010100u, nullptr);
    debug_server_cyc_watch_state(&st);
    EXPECT_EQ(st.hits, 1u);
    EXPECT_EQ(st.ring[0].cycles, 250u);
    EXPECT_EQ(st.armed, 0u);
    psx_cycle_count = 0;
}

TEST(TraceRanges, Parser) {
    struct Case {
        const char* text;
        int32_t capacity, want;
        const char* why;
    } cases[] = {
        {"0x100,0x200; 0x300,0x400", 4, 2, "two ranges"},
        {"0x100,0x200;", 4, -1, "a trailing semicolon"},
        {"0x100,0x200;   ", 4, -1, "a semicolon followed by blanks"},
        {"1,2;3,4;5,6", 2, -2, "three ranges in capacity 2"},
        {"", 4, 0, "empty"},
        {"  \t ", 4, 0, "blank"},
        {" 256 , 512 ", 4, 1, "blanks around every token, decimal"},
        {"0x200,0x100", 4, -1, "hi below lo"},
        {"0x100,0x100", 4, -1, "hi equal to lo"},
        {"-1,5", 4, -1, "a minus sign"},
        {"1,-5", 4, -1, "a minus sign for hi"},
        {"1 2", 4, -1, "no comma"},
        {",2", 4, -1, "no lo"},
        {"1,", 4, -1, "no hi"},
        {"1,2 x", 4, -1, "junk after hi"},
        {"1,0x100000000", 4, -1, "out of range"},
        {"0x20000000,0x20000100", 4, 1, "masked to 29 bits: 0 to 0x100"},
        {"0x30000000,0x10000000", 4, -1, "both mask to 0x10000000"},
        {"010,011", 4, 1, "octal"},
    };
    for (const Case& c : cases) {
        PsxTraceRange out[4] = {};
        EXPECT_EQ(psx_debug_parse_trace_ranges(c.text, out, c.capacity), c.want) << c.why;
    }
    PsxTraceRange out[2];
    ASSERT_EQ(psx_debug_parse_trace_ranges("0x100,0x200; 0x300,0x400", out, 2), 2);
    EXPECT_EQ(out[1].lo, 0x300u);
    EXPECT_EQ(out[1].hi, 0x400u);
    ASSERT_EQ(psx_debug_parse_trace_ranges("0x20000000,0x20000100", out, 2), 1);
    EXPECT_EQ(out[0].lo, 0u);
    EXPECT_EQ(psx_debug_parse_trace_ranges(nullptr, out, 2), -1);
    EXPECT_EQ(psx_debug_parse_trace_ranges("1,2", nullptr, 2), -1);
    EXPECT_EQ(psx_debug_parse_trace_ranges("1,2", out, -1), -1);
}

TEST(PcProbes, PresetsAndLists) {
    probes_reset();
    EXPECT_EQ(pc_probe_arm_from("0", nullptr), 0);
    EXPECT_EQ(pc_probe_table()->n, 0);
    EXPECT_EQ(pc_probe_table()->sample_max, 32u) << "left untouched";
    EXPECT_EQ(pc_probe_arm_from("2", "0x440A0, 0x20000000,0x80044DA4 0x1"), 9) << "repeats once; 0x20000000 is 0";
    EXPECT_EQ(pc_probe_table()->armed, 1u);
    EXPECT_EQ(pc_probe_table()->sample_max, 48u);
    EXPECT_EQ(pc_probe_table()->probes[8].pc, 1u);
    pc_probe_parse_list("0x10 0x14\t0x18\n0x1C,0x20,0x24,0x28,0x2C,0x30");
    EXPECT_EQ(pc_probe_table()->n, 16) << "a list stops at 16";
    EXPECT_EQ(pc_probe_arm_from("9", nullptr), 9) << "any other preset number is the default one";
    EXPECT_EQ(pc_probe_table()->probes[0].pc, 0x44580u);
    probes_reset();
}

TEST(PhaseSampler, HotTableDropsAfterSixteenForeignSlots) {
    probes_reset();
    std::vector<uint32_t> addr(PHASE_HOT_SLOTS);
    std::vector<uint64_t> cnt(PHASE_HOT_SLOTS);
    uint64_t drops = 0;
    const uint32_t a = 0x80012340u;
    const uint32_t h = (a / 4) * 2481u;
    for (uint32_t k = 0; k < 16; ++k) addr[(h + k) % PHASE_HOT_SLOTS] = 0x90000000u + k * 4;
    const std::vector<uint32_t> before = addr;
    phot_add_to(addr.data(), cnt.data(), &drops, a);
    EXPECT_EQ(drops, 1u);
    EXPECT_EQ(addr, before);
    phot_add_to(addr.data(), cnt.data(), &drops, 0);  // ignored
    EXPECT_EQ(drops, 1u);
    addr[(h + 15) % PHASE_HOT_SLOTS] = 0;
    phot_add_to(addr.data(), cnt.data(), &drops, a);
    phot_add_to(addr.data(), cnt.data(), &drops, a);
    EXPECT_EQ(cnt[(h + 15) % PHASE_HOT_SLOTS], 2u);

    phase_sampler_sample(5000);
    phase_sampler_sample(5999);
    phase_sampler_sample(69000);  // 64 seconds later: the same slot, taken over
    EXPECT_EQ(phase_sampler_state()->total[5], 1u);
    EXPECT_EQ(phase_sampler_state()->samples_all, 3u);
    EXPECT_EQ(host_sampler_supported(), 0);
    HostSample s{};
    EXPECT_EQ(host_sampler_get(0, &s), 0);
    probes_reset();
}

namespace {

class FrameRecords : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("PSX_DEBUG_FMV_QUIET");
        setenv("PSX_DISPLAY_RING", "0", 1);  // the display ring needs a GPU
        frame_history_reset();
        s_frame_count = 0;
    }
    void TearDown() override {
        unsetenv("PSX_DEBUG_FMV_QUIET");
        unsetenv("PSX_DISPLAY_RING");
        frame_history_reset();
        debug_cpu_ptr = nullptr;
        s_frame_count = 0;
    }
};

std::string history_json(uint32_t max) {
    char* text = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&text, &len);
    debug_server_freeze_dump_frame_history_json(f, max);
    std::fclose(f);
    std::string out(text, len);
    std::free(text);
    return out;
}

}  // namespace

TEST_F(FrameRecords, RamReadsOfTheChosenFrame) {
    debug_server_set_read_watch(0x100, 0x100);  // hi equal to lo arms nothing
    EXPECT_EQ(g_ram_read_watch_active, 0);
    debug_server_set_read_watch(0x100, 0x200);
    EXPECT_EQ(g_ram_read_watch_active, 1);
    debug_server_set_record_frame(3);
    debug_server_trace_ram_read_watch(0x104, 1);  // frame 0 is not the chosen one
    s_frame_count = 3;
    debug_server_trace_ram_read_watch(0x200, 1);  // outside [lo, hi)
    for (uint32_t i = 0; i < 400001; ++i) debug_server_trace_ram_read_watch(0x100 + (i & 0xFC), i);
    const RamReadRecord* r = nullptr;
    uint32_t overflow = 0;
    EXPECT_EQ(debug_server_ram_reads(&r, &overflow), 400000u);
    EXPECT_EQ(overflow, 1u);
    EXPECT_EQ(r[5].kind, RAM_REC_RAMR);
    EXPECT_EQ(r[5].value, 5u);
    debug_server_set_record_frame(3);  // re-arming clears the counts
    EXPECT_EQ(debug_server_ram_reads(nullptr, &overflow), 0u);
    EXPECT_EQ(overflow, 0u);
}

TEST_F(FrameRecords, HistoryFragmentAndFmvQuiet) {
    EXPECT_EQ(history_json(3600), "[]");
    CPUState cpu{};
    debug_cpu_ptr = &cpu;
    debug_server_record_frame();  // no history store: nothing, and the counter stays
    EXPECT_EQ(s_frame_count, 0u);
    ASSERT_EQ(frame_history_alloc(), 1);
    cpu.cop0[PSX_COP0_SR] = 0x40000401u;
    for (int i = 0; i < 3; ++i) debug_server_record_frame();
    EXPECT_EQ(s_frame_count, 3u);
    const std::string json = history_json(2);
    EXPECT_EQ(json.find("{\"frame\":0,"), std::string::npos) << "only the last two";
    EXPECT_EQ(json.rfind("[{\"frame\":1,\"verify\":-1,\"sr\":\"0x40000401\",", 0), 0u) << json;
    EXPECT_NE(json.find("\"last_func\":\"(no tracking)\"}]"), std::string::npos) << json;
    EXPECT_EQ(history_json(0), "[]");
    FingerprintEntry e{};
    ASSERT_EQ(frame_fingerprint_get(2, &e), 1);
    EXPECT_EQ(e.frame, 3u);
    EXPECT_EQ(e.words[FP_WR], 0x14650FB0739D0383ull);

    EXPECT_EQ(debug_server_set_fmv_quiet(1), 1);
    debug_server_record_frame();
    EXPECT_EQ(s_frame_count, 4u);
    EXPECT_EQ(frame_fingerprint_total(), 3u) << "FMV quiet records nothing";

    debug_server_note_savestate_loaded();
    EXPECT_EQ(frame_fingerprint_total(), 3u) << "the reset on load is not armed";
    frame_fingerprint_reset_on_load(1);
    debug_server_note_savestate_loaded();
    EXPECT_EQ(frame_fingerprint_total(), 0u);

    frame_history_reset();
    setenv("PSX_DEBUG_FMV_QUIET", "0", 1);
    EXPECT_EQ(debug_server_set_fmv_quiet(1), 0);
}
