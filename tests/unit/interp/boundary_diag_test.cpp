// Interpreter boundary diagnostics: crossing-site histories, the probe's watch list, trip and
// per-frame depth, the call/return ring, the instruction-log marker and the JSON they give the
// crash report.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "runtime/exec/boundary_diag.h"
#include "runtime/exec/crash_report.h"
#include "tests/unit/exec/json_check.h"
#include "tests/unit/interp/interp_fixture.h"

namespace {

using interp_test::Interp;

// Resets the diagnostics, the frame number and the nesting depth before and after each test, as
// these are globals that would carry counts and watched addresses into the next one. The base
// SetUp runs first and the base TearDown last, so the resets happen while the machine still
// exists.
class Boundary : public Interp {
protected:
    void SetUp() override {
        Interp::SetUp();
        boundary_diag_reset_for_tests();
        s_frame_count = 0;
        g_mixed_depth = 0;
    }
    void TearDown() override {
        for (const char* v : {"PSX_XPROBE_WATCH", "PSX_XPROBE_FRAME_TRIP", "PSX_XPROBE_STK_KB", "PSX_XPROBE_WARMUP"})
            unsetenv(v);
        boundary_diag_reset_for_tests();
        g_mixed_depth = 0;
        s_frame_count = 0;
        Interp::TearDown();
    }
    // Deletes what an earlier run left under this name, so that a report found there later was
    // written by this run.
    std::string fresh_dir(const std::string& name) {
        const std::string dir = exec_test::temp_path(name);
        std::system(("rm -rf '" + dir + "'").c_str());
        mkdir(dir.c_str(), 0755);
        return dir;
    }
};

// A frame enters the history only when a count arrives in a later frame. Two counts in frame 10
// and one in frame 11 leave {10, 2} in the history, while frame 11 is still the current one with
// count 1.
TEST_F(Boundary, SiteRecordKeepsOneHistoryEntryPerFinishedFrame) {
    XingSiteRecord& s = g_site_dd954;
    // The value before the first count. Leaving it for frame 10 adds no history entry, so
    // history_count is 1 below and not 2.
    EXPECT_EQ(s.cur_frame, 0xFFFFFFFFu);
    s_frame_count = 10;
    xing_site_count(&s);
    xing_site_count(&s);
    s_frame_count = 11;
    xing_site_count(&s);
    EXPECT_EQ(s.history_count, 1u);
    EXPECT_EQ(s.history[0].frame, 10u);
    EXPECT_EQ(s.history[0].count, 2u);
    EXPECT_EQ(s.cur_frame, 11u);
    EXPECT_EQ(s.cur_count, 1u);
    EXPECT_EQ(s.max_per_frame, 2u);
}

// Parsing ends at the first text that is not a number: "next" is dropped, and "x1 2" yields
// nothing although a 2 follows. Each new text replaces the previous list, and an address is kept
// as its low 29 bits, so 0xA0001000 becomes 0x00001000.
TEST_F(Boundary, WatchListParsing) {
    struct Case {
        const char* text;
        std::vector<uint32_t> watched;
    } cases[] = {
        {"0x80010000, 0x80020000;next", {0x00010000u, 0x00020000u}},
        {"\t010 12;;0xA0001000", {8u, 12u, 0x00001000u}},  // octal, decimal, masked to 29 bits
        {"x1 2", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        dirty_ram_xprobe_watch_set(c.text);
        // ASSERT, because the loop below reads that many entries by index.
        ASSERT_EQ(dirty_ram_xprobe_watch_count(), static_cast<int>(c.watched.size())) << c.text;
        for (size_t i = 0; i < c.watched.size(); ++i) {
            uint32_t v = 0;
            EXPECT_EQ(dirty_ram_xprobe_watch_get(static_cast<int>(i), &v), 1);
            EXPECT_EQ(v, c.watched[i]) << c.text;
        }
    }
    uint32_t v = 0;
    EXPECT_EQ(dirty_ram_xprobe_watch_get(-1, &v), 0);
    std::string forty;
    // Forty distinct addresses, 4 to 160, of which the list keeps 32.
    for (int i = 1; i <= 40; ++i) forty += std::to_string(i * 4) + " ";
    dirty_ram_xprobe_watch_set(forty.c_str());
    EXPECT_EQ(dirty_ram_xprobe_watch_count(), 32);
    dirty_ram_xprobe_watch_set(nullptr);
    EXPECT_EQ(dirty_ram_xprobe_watch_count(), 0);

    // After a reset the list comes from the environment variable, with no call to
    // dirty_ram_xprobe_watch_set, so the variable has to be set before the first query.
    boundary_diag_reset_for_tests();
    setenv("PSX_XPROBE_WATCH", "0x80010000, 0x80020000;next", 1);
    EXPECT_EQ(g_xprobe_watch(0x80010000u), 1);
    EXPECT_EQ(g_xprobe_watch(0xA0020000u), 1) << "the same physical address";
    EXPECT_EQ(g_xprobe_watch(0x80030000u), 0);
    EXPECT_EQ(dirty_ram_xprobe_watch_count(), 2);
}

// The trip ends the process, so the crossings run in a child and the parent reads the report it
// wrote. Exit code 1 is the trip, 3 a failed chdir and 4 a fourth crossing that did not trip. The
// stderr line is printed after the third crossing, so matching it shows that the limit of 3 itself
// is still allowed.
TEST_F(Boundary, FourthWatchedCrossingInAFrameTripsTheProbe) {
    const std::string dir = fresh_dir("trip");
    setenv("PSX_XPROBE_WATCH", "0x80010000", 1);
    setenv("PSX_XPROBE_FRAME_TRIP", "3", 1);
    setenv("PSX_XPROBE_WARMUP", "0", 1);
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0) std::_Exit(3);
            s_frame_count = 4;
            dirty_ram_xprobe_call_note(&cpu, 0x80020000u, 0x80030000u, 1);  // not watched: nothing
            for (int i = 0; i < 3; ++i) dirty_ram_xprobe_call_note(&cpu, 0x80010000u, 0x80030000u, 1);
            std::fprintf(stderr, "three crossings allowed\n");
            dirty_ram_xprobe_call_note(&cpu, 0x80010000u, 0x80030000u, 1);
            std::_Exit(4);
        },
        ::testing::ExitedWithCode(1), "three crossings allowed");
    const std::string text = exec_test::read_file(dir + "/psx_last_run_report.json");
    json_check::Reader r(text);
    ASSERT_TRUE(r.parse()) << text.substr(0, 2000);
    // The reader's members hold raw JSON text, so the quotes around the string are part of the
    // expected value.
    EXPECT_EQ(r.members().at("reason"),
              "\"xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed threshold "
              "\xE2\x80\x94 see xprobe rings)\"");
    EXPECT_NE(r.members().at("xprobe").find("\"tripped\": 1, \"trip_frame\": 4"), std::string::npos);
}

// Moving from frame 5 to frame 6 starts new per-frame counts but must leave g_mixed_depth alone,
// since calls that are still open span frames. Frame 6 therefore shows "dmax" 2 although nothing
// nested further in it.
TEST_F(Boundary, NewProbeFrameKeepsTheLiveNestingCount) {
    dirty_ram_xprobe_watch_set("0x80010000");
    g_mixed_depth = 2;
    s_frame_count = 5;
    dirty_ram_xprobe_call_note(&cpu, 0x80010000u, 0x80030000u, 0);
    s_frame_count = 6;
    dirty_ram_xprobe_call_note(&cpu, 0x80010000u, 0x80030000u, 0);
    EXPECT_EQ(g_mixed_depth, 2);
    std::string text(1 << 20, '\0');
    // Cuts the buffer to the returned length, so the parser does not meet the zero bytes after the
    // text.
    text.resize(static_cast<size_t>(dirty_ram_xprobe_json(text.data(), static_cast<uint32_t>(text.size()))));
    json_check::Reader r(text);
    ASSERT_TRUE(r.parse()) << text;
    EXPECT_NE(text.find("{\"f\":5,\"cr\":1,\"a954\":0,\"dmax\":2,"), std::string::npos) << text;
    EXPECT_NE(text.find("{\"f\":6,\"cr\":1,\"a954\":0,\"dmax\":2,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"first_depth_frame\": 5,"), std::string::npos);
    EXPECT_NE(text.find("\"op\":\"RES\",\"site\":20,"), std::string::npos) << "watched lists the probe's entries";
    EXPECT_NE(text.find("\"op\":\"?\",\"site\":20,"), std::string::npos) << "detail names codes 0 to 5 only";
}

TEST_F(Boundary, CallReturnRingRecordsOnlyInsideTheArmedRange) {
    EXPECT_EQ(callret_armed(), 0);
    EXPECT_EQ(callret_begin(&cpu, 0x80010000u, 0x80020000u), -1);
    // Slot -1 means that nothing was recorded, so callers can pass it straight on and the end call
    // leaves the ring untouched.
    callret_end(-1, &cpu, 5);
    EXPECT_EQ(g_callret_seq, 0u);
    EXPECT_EQ(g_callret_ring[0].outcome, 0u);

    // Setting the bounds arms the ring. The range includes lo and excludes hi, and it is compared
    // with the call site, not with the target.
    g_callret_lo = 0x80010000u;
    g_callret_hi = 0x80010100u;
    EXPECT_EQ(callret_begin(&cpu, 0x80010100u, 0x80020000u), -1) << "hi is outside";
    cpu.gpr[29] = 0x801FF000u;
    const int slot = callret_begin(&cpu, 0x80010010u, 0x80020000u);
    ASSERT_EQ(slot, 0);
    // Changed between begin and end to show that v0 is read when the call ends, while sp was
    // stored with the value from its start.
    cpu.gpr[2] = 0x77u;
    callret_end(slot, &cpu, 5 | (1u << 8));
    const CallretRecord& r = g_callret_ring[0];
    EXPECT_EQ(r.site, 0x80010010u);
    EXPECT_EQ(r.target, 0x80020000u);
    EXPECT_EQ(r.sp, 0x801FF000u);
    EXPECT_EQ(r.outcome, 0x105u);
    EXPECT_EQ(r.v0_after, 0x77u);
    EXPECT_EQ(g_callret_seq, 1u);
}

// A JALR that links to another register is followed without a native call (outcome 14).
TEST_F(Boundary, InterpretedJalrRecordsItsOutcome) {
    constexpr uint32_t kAt = 0x80020000u;
    code(kAt, {0x01001009u /* jalr v0, t0 */, interp_test::kNop});
    g_callret_lo = kAt;
    // The range covers just the word of the jump.
    g_callret_hi = kAt + 4;
    cpu.gpr[8] = 0x80030000u;
    uint32_t next = 0;
    EXPECT_EQ(step(kAt, &next), 1);
    EXPECT_EQ(cpu.pc, 0x80030000u);
    ASSERT_EQ(g_callret_seq, 1u);
    EXPECT_EQ(g_callret_ring[0].outcome, 14u);
}

TEST_F(Boundary, MarkerWritesTheInstructionLogUnlessFrozen) {
    s_frame_count = 3;
    dirty_ram_log_marker(1, 2, 0x4D);
    ASSERT_EQ(g_dirty_ram_insn_log_seq, 1u);
    EXPECT_EQ(g_dirty_ram_insn_log[0].a, 1u);
    EXPECT_EQ(g_dirty_ram_insn_log[0].frame, 3u);
    EXPECT_EQ(g_dirty_ram_insn_log[0].marker, 0x4Du);
    g_insn_log_frozen = 1;
    dirty_ram_log_marker(3, 4, 5);
    // A marker that arrives while the log is frozen is dropped, not held back: the sequence number
    // is still 1 after the flag is cleared.
    g_insn_log_frozen = 0;
    EXPECT_EQ(g_dirty_ram_insn_log_seq, 1u);
    EXPECT_EQ(g_dirty_ram_block_log_seq, 0u);
}

// Fills the records over many frames so that the report has long lists to write, then checks that
// it is still valid JSON. The sites are counted only in the first loop, so their current frame
// stays 40 while the probe goes on to 600.
TEST_F(Boundary, CrashReportWithFilledRecordsParses) {
    for (uint32_t f = 1; f <= 40; ++f) {
        s_frame_count = f;
        xing_site_count(&g_site_interp);
        xing_site_count(&g_site_dd264);
    }
    // This address also feeds the "a954" count, which is 1 in the report below but 0 for the
    // address watched in the nesting test.
    dirty_ram_xprobe_watch_set("0x8001A954");
    g_mixed_depth = 1;
    for (uint32_t f = 1; f <= 600; ++f) {
        s_frame_count = f;
        dirty_ram_xprobe_call_note(&cpu, 0x8001A954u, 0x80030000u, 0);
    }
    const std::string dir = fresh_dir("report");
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0) std::_Exit(3);
            psx_fatal_halt("filled diagnostics");
        },
        ::testing::ExitedWithCode(1), "");
    const std::string text = exec_test::read_file(dir + "/psx_last_run_report.json");
    json_check::Reader r(text);
    ASSERT_TRUE(r.parse()) << text.substr(0, 4000);
    EXPECT_NE(r.members().at("reentry_interp_8001A954").find("\"max_per_frame\":1,\"cur_frame\":40"),
              std::string::npos);
    EXPECT_NE(r.members().find("dispatch_80046264"), r.members().end());
    EXPECT_NE(r.members().at("xprobe").find("\"a954\":1,\"dmax\":1"), std::string::npos);
}

// The returned length must equal the length of the text and be less than the buffer size, which
// leaves room for the terminator. With size 1 that allows only an empty text and a return value of
// 0.
TEST_F(Boundary, ShortBuffersGetATerminatedTextAndNothingPastTheirEnd) {
    s_frame_count = 1;
    xing_site_count(&g_site_dd954);
    dirty_ram_xprobe_watch_set("0x80010000");
    dirty_ram_xprobe_call_note(&cpu, 0x80010000u, 0, 0);
    for (uint32_t size : {1u, 2u, 50u, 300u}) {
        for (auto writer : {dirty_ram_re954_json, dirty_ram_xprobe_json}) {
            std::unique_ptr<char[]> buf(new char[size]);  // exact size: ASan sees any write past it
            const int32_t n = writer(buf.get(), size);
            EXPECT_LT(n, static_cast<int32_t>(size));
            EXPECT_EQ(std::strlen(buf.get()), static_cast<size_t>(n));
        }
    }
}

}  // namespace
