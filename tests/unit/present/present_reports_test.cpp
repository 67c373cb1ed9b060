// Frame reports and the post-load probe: the environment readers, the periodic frame report,
// the frame-rate readout, the bench window line and the probe's throttling and stall reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "main/frontend/post_load_probe.h"
#include "main/frontend/present_cadence.h"
#include "main/frontend/present_driver.h"
#include "main/frontend/present_reports.h"
#include "main/frontend/runtime_perf_scope.h"
#include "main/shell/launch_options.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/bus/interrupts.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/links/diag_links.h"

// Numbers outside 250 to 600000 are pulled to the nearer end without a word: "100" and "-5" both
// give 250, "10000000" gives 600000. Text that is not a number from end to end gives -1, and only
// then is the line on standard error expected, with the refused text quoted in it.
TEST(RuntimePerf, IntervalIsClampedOrRefused) {
    struct Case {
        const char* text;
        long want;
    } cases[] = {
        {"5000", 5000}, {"100", 250}, {"250", 250}, {"600000", 600000}, {"10000000", 600000},
        {"-5", 250},    {"12ab", -1}, {"", -1},     {"ab", -1},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(runtime_perf_parse_interval(c.text), c.want) << c.text;
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.want < 0)
            EXPECT_EQ(err, std::string("morvex: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='") + c.text + "'\n");
        else
            EXPECT_EQ(err, "");
    }
}

// The start must be at least 1 and below the end, so "1:2" is the smallest window and both "0:100"
// and "100:100" are refused. Text after the second number refuses the whole value. The outputs are
// compared only for accepted texts, so what a refusal leaves in them is not pinned down here.
TEST(RuntimePerf, BenchWindowNeedsStartBelowEnd) {
    struct Case {
        const char* text;
        int ok;
        uint64_t start, end;
    } cases[] = {
        {"100:200", 1, 100, 200}, {"1:2", 1, 1, 2},  {"0:100", 0, 0, 0},  {"100:100", 0, 0, 0},
        {"100", 0, 0, 0},         {"100:", 0, 0, 0}, {"100:2x", 0, 0, 0}, {":5", 0, 0, 0},
    };
    for (const Case& c : cases) {
        uint64_t s = 0, e = 0;
        EXPECT_EQ(runtime_perf_parse_bench_window(c.text, &s, &e), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(s, c.start);
            EXPECT_EQ(e, c.end);
        }
    }
}

TEST(RuntimePerf, BenchWindowPrintsOneLineAtItsEnd) {
    fake_clock_install();
    g_fake_clock.step = 10;
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    // Both variables are in place before the reset and the first frame, and are removed before the
    // second reset, so that tests running later in the same process do not start with diagnostics
    // on.
    setenv("PSX_BENCH_WINDOW", "100:200", 1);
    present_reports_reset_for_tests();
    testing::internal::CaptureStdout();
    // 250 frames run well past the end of the window, so a line repeated after frame 200 would be
    // counted below.
    for (uint64_t f = 1; f <= 250; f++) {
        s_frame_count = f;
        present_reports_frame_begin();
        // The scope object is declared last in the loop body, so its destructor runs after the
        // frame start and closes the frame on each pass.
        RuntimePerfFrameScope end_of_frame;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("PSX_RUNTIME_PERF_DIAG");
    unsetenv("PSX_BENCH_WINDOW");
    present_reports_reset_for_tests();
    present_clock_set_links(nullptr);
    EXPECT_NE(out.find("morvex: runtime perf diagnostics enabled: interval=5000 ms, bench=100:200\n"),
              std::string::npos);
    size_t n = 0;
    // Searching again from one past the last hit counts the lines; just one may appear for the
    // whole run. The wall time is left out of the comparison further down because it depends on
    // how often the fake clock is read.
    for (size_t at = out.find("[BENCH] "); at != std::string::npos; at = out.find("[BENCH] ", at + 1)) n++;
    EXPECT_EQ(n, 1u);
    EXPECT_NE(out.find("[BENCH] window=100:200 frames=100 wall_ms="), std::string::npos) << out;
}

namespace {

// Runs the frame start for frames 0..last, the fake counter moving so that frame f starts at
// f x 1,000,000 / fps ticks (1 MHz) after frame 0, each frame adding `wait` pacer ticks.
void run_frames(uint64_t last, uint64_t fps, uint64_t wait = 0) {
    const uint64_t start = g_fake_clock.now;
    for (uint64_t f = 0; f <= last; f++) {
        // Each time is computed from the frame number instead of being added up, so rounding does
        // not pile up: at 60 fps frame 1 starts at 16666 ticks, yet frame 60 starts at exactly
        // 1,000,000.
        g_fake_clock.now = start + f * 1000000 / fps;
        s_frame_count = f;
        // Frame 0 ends no interval and so adds no wait. The wait is added before the frame start
        // runs, which puts it into the interval that this start may report.
        if (f) g_frame_report_wait_ticks += wait;
        present_reports_frame_begin();
    }
}

}  // namespace

// Frames 0 to 120 at 50 fps cover 2.4 seconds, so reports fall at frames 50 and 100 and the last
// 20 frames complete no third one. 5000 of 20000 ticks waiting leaves 15000 busy, the expected
// 75.0%.
TEST(FrameReport, EveryIntervalWithRatesAndTheShareOfTimeNotWaiting) {
    fake_clock_install();
    g_frame_report_wait_ticks = 0;
    setenv("PSX_FRAME_REPORT_MS", "1000", 1);
    present_reports_reset_for_tests();
    testing::internal::CaptureStdout();
    run_frames(120, 50, 5000);  // 50 fps, 5 ms of every 20 spent in the pacer
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("PSX_FRAME_REPORT_MS");
    present_reports_reset_for_tests();
    present_clock_set_links(nullptr);
    // The pattern has to match the whole output, so an extra line fails the test too. The dynres
    // and load numbers may take different values because this test does not set what they come
    // from.
    const std::regex want(
        "morvex: frame report every 1000 ms\n"
        "morvex: frames=50 elapsed_ms=1000 fps=50\\.0 avg_fps=50\\.0 emu_busy=75\\.0% render_busy=0\\.0% "
        "dynres=-?[0-9]+ load=[0-9.]+ gen_fps=0\\.0 real_fps=0\\.0\n"
        "morvex: frames=100 elapsed_ms=2000 fps=50\\.0 avg_fps=50\\.0 emu_busy=75\\.0% render_busy=0\\.0% "
        "dynres=-?[0-9]+ load=[0-9.]+ gen_fps=0\\.0 real_fps=0\\.0\n");
    EXPECT_TRUE(std::regex_match(out, want)) << out;
}

TEST(FrameReport, ZeroNegativeOrNotANumberIsOff) {
    for (const char* text : {"0", "-250", "soon"}) {
        SCOPED_TRACE(text);
        fake_clock_install();
        setenv("PSX_FRAME_REPORT_MS", text, 1);
        present_reports_reset_for_tests();
        testing::internal::CaptureStdout();
        // 201 frames at 50 fps last four seconds, long enough for a report to show up if the text
        // had been taken as some short interval. The output must be empty, so the announcement
        // line has to be missing as well.
        run_frames(200, 50);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    unsetenv("PSX_FRAME_REPORT_MS");
    present_reports_reset_for_tests();
    present_clock_set_links(nullptr);
}

// 60 frames a second is full speed for an NTSC guest (59.94 Hz) and 1.2 times it for a PAL one.
TEST(FpsReadout, SpeedIsAgainstTheGuestStandard) {
    struct Case {
        int pal;
        const char* line;
    } cases[] = {
        {0, "[FPS] game: 60.0 fps (1.00x) | frames: 60\n"},
        {1, "[FPS] game: 60.0 fps (1.20x) | frames: 60\n"},
    };
    const int headless = g_headless;
    g_headless = 1;  // the line on standard error only
    setenv("PSX_FPS_TELEMETRY", "1", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pal ? "PAL" : "NTSC");
        fake_clock_install();
        present_reports_reset_for_tests();
        psx_video_timing_set_pal(c.pal);
        testing::internal::CaptureStderr();
        // Frame 60 starts exactly one second after frame 0, which yields one readout for 60
        // frames. 60 / 59.94 prints as 1.00x and 60 / 50 as 1.20x.
        run_frames(60, 60);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
    // The video standard is global state, so it goes back to NTSC for the tests that follow.
    psx_video_timing_set_pal(0);
    unsetenv("PSX_FPS_TELEMETRY");
    g_headless = headless;
    present_reports_reset_for_tests();
    present_clock_set_links(nullptr);
}

namespace {

// Stands in for the GPU command counter. The probe reads it through the link, and a blank during
// which it does not move is a stalled one.
uint64_t g_gp0;
uint64_t fake_gp0() { return g_gp0; }

// Runs the probe over `n` vertical blanks; `stalled(i)` says whether blank i (from 1) saw no
// GPU command. Returns standard error.
template <typename F>
std::string run_probe(int n, F stalled) {
    // Static, so that the address handed over stays valid after this function returns.
    static const PostLoadProbeLinks links = {.gp0_count = fake_gp0};
    post_load_probe_set_links(&links);
    // The count starts at 1000 and not 0 to show that the probe totals the commands since it was
    // armed: 300 blanks of 7 must give 2100, not 3100. It therefore has to be set before arming.
    g_gp0 = 1000;
    post_load_probe_arm(n);
    testing::internal::CaptureStderr();
    for (int i = 1; i <= n; i++) {
        // The predicate runs and the counter moves before the blank is closed; tests rely on this
        // when their predicate also changes the current function address.
        if (!stalled(i)) g_gp0 += 7;
        post_load_probe_end(0, 1);
    }
    post_load_probe_set_links(nullptr);
    return testing::internal::GetCapturedStderr();
}

// Collects the blank numbers from the per-blank lines. The number sign must follow the prefix
// directly, so STALL_END, stall_pcs and DONE lines are passed over.
std::vector<int> probe_numbers(const std::string& err) {
    std::vector<int> out;
    std::istringstream in(err);
    std::string line;
    const std::regex re("^post_load_probe #([0-9]+): ");
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_search(line, m, re)) out.push_back(std::stoi(m[1]));
    return out;
}

}  // namespace

TEST(PostLoadProbe, WithoutStallsPrintsTheFirst32ThenEveryFifteenthAndTheLast) {
    const std::string err = run_probe(300, [](int) { return false; });
    std::vector<int> want;
    for (int i = 1; i <= 32; i++) want.push_back(i);
    // Gives 45, 60 and so on up to 285. Blank 300 is both a multiple of 15 and the last, and is
    // added once by hand, so printing it twice would fail.
    for (int i = 45; i < 300; i += 15) want.push_back(i);
    want.push_back(300);
    EXPECT_EQ(probe_numbers(err), want);
    EXPECT_NE(err.find("post_load_probe DONE: n=300 swap_tot=0 skip_tot=0 dirty_tot=0 gp0_tot=2100\n"),
              std::string::npos);
    EXPECT_EQ(err.find("STALL_END"), std::string::npos);
    EXPECT_EQ(post_load_probe_left(), 0);
}

TEST(PostLoadProbe, FiveBlankStallIsReportedWhenItEnds) {
    g_debug_current_func_addr = 0x80012340;
    CPUState cpu{};
    // The function address and the live program counter differ on purpose, so the two fields and
    // the two address lists below cannot be swapped unnoticed.
    cpu.pc = 0x80045670;
    debug_cpu_ptr = &cpu;
    // Stall from blank 41 to 45 (outside the first 32, so the throttle would hide them).
    const std::string err = run_probe(60, [](int i) { return i >= 41 && i <= 45; });
    // The CPU state lives on this test's stack, so the global pointer must be cleared before the
    // test returns.
    debug_cpu_ptr = nullptr;
    g_debug_current_func_addr = 0;
    const std::vector<int> n = probe_numbers(err);
    // Blank 45 would be printed as a multiple of 15 in any case; 41 to 44 appear only because they
    // stalled. The stall is reported at 46, the first blank with commands again.
    for (int i = 41; i <= 45; i++) EXPECT_NE(std::find(n.begin(), n.end(), i), n.end()) << i;
    EXPECT_NE(err.find("post_load_probe STALL_END at #46 after 5 vblanks (irq_pc=0x00000000 resume=0x00000000 "
                       "func=0x80012340 live=0x80045670"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("post_load_probe stall_pcs (end): 0x80012340\u00D75\n"), std::string::npos);
    EXPECT_NE(err.find("post_load_probe live_pcs (end): 0x80045670\u00D75\n"), std::string::npos);
}

// Blanks 8, 9 and 10 stall, hence the count of 3. No later blank with commands ends the stall, so
// the last blank has to dump the addresses under a label of its own, ahead of the DONE line.
TEST(PostLoadProbe, StallAtTheEndDumpsBeforeDone) {
    g_debug_current_func_addr = 0x80010000;
    const std::string err = run_probe(10, [](int i) { return i >= 8; });
    g_debug_current_func_addr = 0;
    const size_t dump = err.find("post_load_probe stall_pcs (done-still-stalled): 0x80010000\u00D73\n");
    const size_t done = err.find("post_load_probe DONE: n=10 ");
    ASSERT_NE(dump, std::string::npos) << err;
    ASSERT_NE(done, std::string::npos);
    EXPECT_LT(dump, done);
}

TEST(PostLoadProbe, OnlyEightDistinctStallAddressesAreCounted) {
    const std::string err = run_probe(12, [](int i) {
        // Ten stalled blanks bring ten different addresses, 0x80020010 to 0x800200A0, two more
        // than are listed. Blank 11 sends commands again and so triggers the dump labelled "end".
        g_debug_current_func_addr = 0x80020000 + 0x10 * (uint32_t)i;
        return i <= 10;
    });
    g_debug_current_func_addr = 0;
    const size_t at = err.find("post_load_probe stall_pcs (end):");
    ASSERT_NE(at, std::string::npos) << err;
    const std::string line = err.substr(at, err.find('\n', at) - at);
    size_t entries = 0;
    for (size_t p = line.find(" 0x"); p != std::string::npos; p = line.find(" 0x", p + 1)) entries++;
    EXPECT_EQ(entries, 8u) << line;
}
