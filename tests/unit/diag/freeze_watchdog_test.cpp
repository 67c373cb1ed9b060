// The freeze watchdog driven pass by pass: its sample source, clock and the fatal reason are
// the test's, and it writes its status file and dumps into a scratch working folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "diag/diag.h"
#include "diag/freeze_dump.h"
#include "diag/freeze_watchdog.h"
#include "tests/unit/diag/diag_test_util.h"
#include "tests/unit/scratch_dir.h"

namespace {

using diag_test::count_of;
using diag_test::read_file;

// Feeds the watchdog invented samples and checks which stall it names, how many dumps it writes
// and what its status file reports. A test shapes these globals, pass() or run() advances g_next
// and steps the watchdog once per sample, and the step reads the globals through the links that
// SetUp installs. A verdict compares the newest sample with the one 19 passes before it, so the
// sequences are sized around a window of 20 samples. Stepping happens on the test's own thread,
// which makes the pass counts exact.
FreezeSample g_next{};
int g_movie = 0;
const char* g_fatal = nullptr;

void fake_sample(FreezeSample* out) { *out = g_next; }
int64_t fake_wall(void) { return 1000; }
int fake_movie(uint32_t) { return g_movie; }
const char* fake_fatal(void) { return g_fatal; }

class FreezeWatchdog : public ::testing::Test {
protected:
    // Dumps and the status file go to the current folder, so the working folder moves into the
    // scratch directory before any pass runs. The globals are cleared as well, because they
    // outlive a single test. With no CPU registered, the register fields come out as zeros.
    void SetUp() override {
        old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir.path);
        freeze_heartbeat_reset();
        freeze_dump_reset();
        const FreezeHeartbeatLinks links = {
            .sample = fake_sample, .wall_seconds = fake_wall, .movie_active = fake_movie, .fatal_reason = fake_fatal};
        freeze_heartbeat_set_links(&links);
        g_next = FreezeSample{};
        g_movie = 0;
        g_fatal = nullptr;
        debug_cpu_ptr = nullptr;
    }
    void TearDown() override {
        freeze_heartbeat_reset();
        freeze_dump_reset();
        std::filesystem::current_path(old_cwd);
    }
    // One pass with the frame counter at `frame`; the guest's position moves unless `still`, and
    // it draws unless it is still and not `drawing`.
    void pass(uint64_t frame, bool still = false, bool drawing = false) {
        g_next.frame = frame;
        if (!still) {
            g_next.cur_fn += 4;
            g_next.store_pc += 4;
        }
        if (!still || drawing) g_next.gpu_work += 40;
        freeze_heartbeat_step();
    }
    // `n` passes at `per` frames a pass, from the frame counter's current value.
    void run(int n, uint64_t per) {
        for (int i = 0; i < n; ++i) pass(g_next.frame + per);
    }
    // The 1000 in the name is the time fake_wall returns, which is why the tests can predict the
    // file; `seq` counts dump attempts, including failed ones.
    std::filesystem::path dump(uint32_t seq) const {
        return dir / ("psx_freeze_dump_psx-runtime_1000_" + std::to_string(seq) + ".json");
    }
    const FreezeDumpPolicy& policy() const { return *freeze_heartbeat_policy(); }
    std::string status() const { return read_file(dir / "psx_freeze_heartbeat.json"); }

    test_util::ScratchDir dir{"freeze_watchdog"};
    std::filesystem::path old_cwd;
};

}  // namespace

TEST(FreezeClassify, WindowsOfTwoSamples) {
    // `frames` and `exc_re` are differences between the two samples, not counter values. The storm
    // limit is per frame: 200010 over 10 frames is 20001 and trips it, while 200000 is exactly
    // 20000 and does not.
    struct Case {
        uint64_t frames, exc_re;
        bool still, drawing, movie;
        uint32_t want;
        const char* why;
    } cases[] = {
        {0, 0, false, true, false, WEDGE_HARD_FREEZE, "no frame completed"},
        {9, 0, false, true, false, WEDGE_SLOW_FRAMES, "9 frames"},
        {10, 0, false, true, false, WEDGE_NONE, "10 frames"},
        {10, 200010, false, true, false, WEDGE_REENTRY_STORM, "over 20,000 re-entries a frame"},
        {10, 200000, false, true, false, WEDGE_NONE, "20,000 a frame is not excessive"},
        {12, 0, true, false, false, WEDGE_SPIN_FREEZE, "frames but no progress and no drawing"},
        {12, 0, true, true, false, WEDGE_NONE, "a game idling in its vertical-blank wait between the frames it draws"},
        {12, 0, false, false, false, WEDGE_NONE, "the guest moves without drawing"},
        {12, 0, true, false, true, WEDGE_NONE, "frames and no progress while a movie plays"},
        {3, 0, true, false, false, WEDGE_SLOW_FRAMES, "slow before spinning"},
    };
    for (const Case& c : cases) {
        // Non-zero starting values make the classifier work from differences; its verdict would go
        // wrong if it read a counter as an absolute value.
        FreezeSample o{}, n{};
        o.frame = 100;
        o.exc_re = 50;
        o.cur_fn = n.cur_fn = 0x80010000u;
        o.gpu_work = n.gpu_work = 7000;
        n.frame = 100 + c.frames;
        n.exc_re = 50 + c.exc_re;
        // One changed position field is enough to count as progress; cur_fn stays equal in every
        // case.
        if (!c.still) n.store_pc = 4;
        if (c.drawing) n.gpu_work += 1;
        g_movie = c.movie;
        EXPECT_EQ(freeze_classify(&o, &n, fake_movie), c.want) << c.why;
    }
    // This test has no fixture to clear the global, so it puts back what the loop left there.
    g_movie = 0;
    FreezeSample o{}, n{};
    o.frame = 5;
    n.frame = 4;  // the counter went back (a savestate load)
    EXPECT_EQ(freeze_classify(&o, &n, fake_movie), WEDGE_HARD_FREEZE);
    EXPECT_STREQ(freeze_wedge_kind_name(5), "spin_freeze");
    EXPECT_STREQ(freeze_wedge_kind_name(6), "unknown");
}

TEST_F(FreezeWatchdog, NineFramesAcrossTheWindowIsSlowTenIsHealthy) {
    pass(0);
    // Eighteen samples at frame 1 follow the one at frame 0. When the window slides by one, its
    // oldest frame goes from 0 to 1 and the difference drops from 10 to 9, just under the limit.
    for (int i = 1; i < 19; ++i) pass(1);
    pass(10);  // the 20th sample, 19 after the first: 10 frames
    EXPECT_EQ(policy().dumps_written, 0u);
    pass(10);  // compared with the second sample: 9 frames
    EXPECT_EQ(policy().dumps_written, 1u);
    EXPECT_EQ(freeze_heartbeat_last_kind(), (uint32_t)WEDGE_SLOW_FRAMES);
    const std::string d = read_file(dump(0));
    EXPECT_NE(d.find("\"wedge_kind\":3,\n  \"wedge_kind_name\":\"slow_frames\""), std::string::npos);
}

TEST_F(FreezeWatchdog, SpinningFramesWithoutAMovie) {
    run(25, 1);  // healthy
    g_movie = 1;
    for (int i = 0; i < 25; ++i) pass(g_next.frame + 1, true);
    EXPECT_EQ(policy().dumps_written, 0u) << "a movie plays";
    g_movie = 0;
    // The 25 still passes already fill the window, so one pass after the movie ends is enough: the
    // movie is asked about when the verdict is made, not stored with the samples.
    pass(g_next.frame + 1, true);
    EXPECT_EQ(policy().dumps_written, 1u);
    EXPECT_EQ(freeze_heartbeat_last_kind(), (uint32_t)WEDGE_SPIN_FREEZE);
}

// A game that waits for the vertical blank between the frames it draws samples the same function,
// last store and interpreted count every time; only its drawing moves. It is healthy for as long
// as it plays, so a real spin after it is a new episode and a later one is counted as suppressed.
TEST_F(FreezeWatchdog, IdlingInTheVerticalBlankWaitWhileDrawingIsHealthy) {
    run(5, 10);
    for (int i = 0; i < 200; ++i) pass(g_next.frame + 10, true, true);
    EXPECT_EQ(policy().dumps_written, 0u);
    EXPECT_EQ(policy().episode, 0u) << "no episode runs during healthy play";
    EXPECT_FALSE(std::filesystem::exists(dump(0)));

    // The 19th pass is the first whose window starts at the last drawing sample, so gpu_work is
    // equal at both ends only then.
    for (int i = 0; i < 19; ++i) pass(g_next.frame + 10, true, false);  // the guest stops drawing
    EXPECT_EQ(policy().dumps_written, 1u);
    EXPECT_EQ(freeze_heartbeat_last_kind(), (uint32_t)WEDGE_SPIN_FREEZE);
    EXPECT_NE(read_file(dump(0)).find("\"wedge_kind_name\":\"spin_freeze\""), std::string::npos);

    for (int i = 0; i < 40; ++i) pass(g_next.frame + 10, true, true);  // drawing again
    EXPECT_EQ(policy().episode, 0u) << "20 healthy samples end the episode";
    // Passes 19 to 25 all see a spin, yet the suppressed count rises by one because it counts
    // episodes, not samples.
    for (int i = 0; i < 25; ++i) pass(g_next.frame + 10, true, false);
    EXPECT_EQ(policy().dumps_written, 1u);
    EXPECT_EQ(policy().suppressed, 1u) << "the second spin is its own episode, suppressed once";
    EXPECT_NE(status().find("\"suppressed_freeze_events\":1,"), std::string::npos);
    EXPECT_NE(status().find("\"gpu_work\":"), std::string::npos) << "the ring shows the drawing";
}

TEST_F(FreezeWatchdog, SlowFramesThatStopGetASecondDumpAsAHardFreeze) {
    for (int i = 0; i < 20; ++i) pass(i / 4);  // 4 frames in the window
    ASSERT_EQ(policy().dumps_written, 1u);
    EXPECT_EQ(freeze_heartbeat_last_kind(), (uint32_t)WEDGE_SLOW_FRAMES);
    // Frame 4 was already sampled four times, so the 16th of these passes fills the window with it
    // and turns slow frames into a hard freeze. The change of kind earns a second dump inside the
    // running episode.
    run(25, 0);  // and then no frames at all
    EXPECT_EQ(policy().dumps_written, 2u);
    EXPECT_EQ(freeze_heartbeat_last_kind(), (uint32_t)WEDGE_HARD_FREEZE);
    EXPECT_EQ(policy().episode, 1u) << "the same episode";
    EXPECT_NE(read_file(dump(1)).find("\"wedge_kind_name\":\"hard_freeze\""), std::string::npos);
    EXPECT_NE(status().find("\"automatic_freeze_dumps\":2,"), std::string::npos);
}

TEST_F(FreezeWatchdog, LaterEpisodeOfADumpedClassIsSuppressed) {
    for (int i = 0; i < 20; ++i) pass(i / 4);
    ASSERT_EQ(policy().dumps_written, 1u);  // slow_frames
    // The window still holds slow samples at first and turns healthy at the 7th pass (frame 11
    // against frame 1), which leaves 34 healthy passes, more than the 20 needed.
    run(40, 1);                             // 20 healthy samples end the episode
    EXPECT_EQ(policy().episode, 0u);
    for (int i = 0; i < 3; ++i) {
        // Even one such step over the 19 frames of a window is about 263,000 re-entries a frame.
        // The storm is suppressed although only slow frames were dumped, so the two kinds share
        // one dump allowance.
        g_next.exc_re += 5000000;  // a re-entry storm
        pass(g_next.frame + 1);
    }
    EXPECT_EQ(policy().dumps_written, 1u);
    EXPECT_EQ(policy().suppressed, 1u) << "one episode, counted once";
    EXPECT_NE(status().find("\"suppressed_freeze_events\":1,"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dump(1)));
}

TEST_F(FreezeWatchdog, ThreeFailedDumpsDisableTheClass) {
    // Each attempt takes the next sequence number even when it fails, so three occupied names make
    // three attempts fail in a row.
    for (uint32_t seq = 0; seq < 3; ++seq) std::ofstream(dump(seq)) << "taken";
    for (int i = 0; i < 19; ++i) pass(i / 4);
    // The first of these is the 20th sample; all four see 4 frames in the window, giving three
    // failed attempts and then a suppressed one.
    for (int i = 0; i < 4; ++i) pass(4);
    EXPECT_EQ(policy().dumps_failed, 3u);
    EXPECT_EQ(policy().dumps_written, 0u);
    EXPECT_EQ(policy().disabled_other, 1u);
    EXPECT_EQ(policy().suppressed, 1u) << "the fourth stall sample finds the class disabled";
    EXPECT_FALSE(std::filesystem::exists(dump(3)));
    EXPECT_EQ(read_file(dump(0)), "taken") << "an existing file is never overwritten";
    EXPECT_NE(status().find("\"failed_freeze_dumps\":3,"), std::string::npos);
}

TEST_F(FreezeWatchdog, NoStallWhilePausedNorInTheNineteenSamplesAfter) {
    run(25, 1);
    freeze_heartbeat_set_paused(1);
    for (int i = 0; i < 30; ++i) pass(g_next.frame);
    freeze_heartbeat_set_paused(0);
    // Samples from the pause do not count towards the window: 19 later ones are still one short,
    // and the 20th gives the first verdict.
    for (int i = 0; i < 19; ++i) pass(g_next.frame);
    EXPECT_EQ(policy().dumps_written, 0u);
    EXPECT_EQ(policy().episode, 0u);
    pass(g_next.frame);
    EXPECT_EQ(policy().dumps_written, 1u);
    EXPECT_EQ(freeze_heartbeat_last_kind(), (uint32_t)WEDGE_HARD_FREEZE);
}

TEST_F(FreezeWatchdog, FatalReasonIsShownEscapedAndStopsAutomaticDumps) {
    // Quotes and the backslash gain a backslash, while the newline and the tab each become a
    // space, hence the two spaces before `end`.
    g_fatal = "bad \"x\"\\\n\tend";
    run(30, 0);
    EXPECT_EQ(policy().dumps_written, 0u);
    EXPECT_FALSE(std::filesystem::exists(dump(0)));
    EXPECT_NE(status().find("  \"fatal\":\"bad \\\"x\\\"\\\\  end\",\n"), std::string::npos) << status();
}

TEST_F(FreezeWatchdog, StatusFileShape) {
    g_next.cur_fn = 0x80012344u;
    // Seventy passes overflow the ring of 64, so frames 1 to 6 are gone and the oldest entry is
    // frame 7.
    run(70, 1);
    const std::string s = status();
    EXPECT_EQ(s.rfind("{\n  \"backend\":\"psx-runtime\",\n  \"wall_clock_epoch\":1000,\n", 0), 0u) << s.substr(0, 200);
    EXPECT_EQ(s.substr(s.size() - 3), "\n}\n");
    EXPECT_NE(s.find("  \"fatal\":null,\n  \"ring\":[\n    {\"wall\":1000,\"frame\":7,"), std::string::npos)
        << "the ring holds the last 64 samples, oldest first";
    EXPECT_EQ(count_of(s, "{\"wall\":"), 64u);
    EXPECT_NE(s.find("\"frame\":70,"), std::string::npos);
    EXPECT_NE(s.find("\"tcp_send_stall_ms\":0,\n  \"tcp_clients_dropped\":0,"), std::string::npos);
    EXPECT_NE(s.find("\"automatic_freeze_dump_limit\":2,"), std::string::npos);
    EXPECT_NE(s.find("\"tcp_ms\":0,\"gpu_work\":2800}\n  ],\n  \"cpu\":{\"pc\":\"0x00000000\","), std::string::npos)
        << "70 passes of 40 commands each";
    const size_t cpu = s.find("\"cpu\":{"), pad = s.find("\"scratchpad\"");
    ASSERT_LT(cpu, pad);
    EXPECT_EQ(count_of(s.substr(cpu, pad - cpu), "\"0x00000000\""), 38u) << "no CPU: pc, hi, lo, sr, cause, epc, 32 gpr";
    EXPECT_EQ(count_of(s.substr(cpu, pad - cpu), "\"gpr\":["), 1u);
    const size_t sp = s.find("\"scratchpad\":\"");
    ASSERT_NE(sp, std::string::npos);
    // The search starts after the 14 characters of the key and opening quote; 2048 hex digits are
    // the 1024 bytes of the scratchpad.
    EXPECT_EQ(s.find('"', sp + 14) - (sp + 14), 2048u);
}

TEST(FreezeHeartbeat, FatalDumpWithoutAWatchdogWritesNone) {
    test_util::ScratchDir dir("freeze_fatal_alone");
    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    // No links or samples are set up here, so the call must leave the empty folder untouched,
    // status file included.
    freeze_heartbeat_fatal_dump("no watchdog");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
    std::filesystem::current_path(old);
}
