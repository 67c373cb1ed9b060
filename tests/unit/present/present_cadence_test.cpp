// Display cadence: the re-sync to the guest's video standard, who owns the cadence, the pacer against an injected 1 MHz
// clock, the pacer's sleep rule and 60 FPS smoothing.
#include <gtest/gtest.h>

#include <vector>

#include "fake_clock.h"
#include "main/frontend/present_cadence.h"
#include "main/shell/host_shell.h"
#include "runtime/bus/interrupts.h"

namespace {

constexpr uint64_t P = 16683;  // one NTSC period at 1 MHz, truncated

class Pacer : public ::testing::Test {
protected:
    void SetUp() override {
        fake_clock_install();
        pacer = FramePacer{};
    }
    void TearDown() override { present_clock_set_links(nullptr); }
    FramePacer pacer;
};

}  // namespace

TEST_F(Pacer, FirstCallOnlyArms) {
    frame_pacer_wait(&pacer, PSX_NTSC_FRAME_MS);
    EXPECT_EQ(pacer.deadline, 1000000 + P);
    EXPECT_TRUE(g_fake_clock.sleeps.empty());
}

TEST_F(Pacer, LateCallsNeverWait) {
    struct Case {
        const char* why;
        uint64_t late_periods;
        bool rearm;
    } cases[] = {
        {"twelve periods late abandons the schedule", 12, true},
        {"eleven periods late keeps it", 11, false},
        {"exactly on time keeps it", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        pacer.deadline = 2000000;
        g_fake_clock.now = pacer.deadline + c.late_periods * P;
        g_fake_clock.sleeps.clear();
        frame_pacer_wait(&pacer, PSX_NTSC_FRAME_MS);
        EXPECT_EQ(pacer.deadline, c.rearm ? g_fake_clock.now + P : 2000000 + P);
        EXPECT_TRUE(g_fake_clock.sleeps.empty());
    }
}

TEST_F(Pacer, EarlyCallSleepsWholeMillisecondsThenReachesTheDeadline) {
    pacer.deadline = 2000000;
    // 10 ms early at the second counter read (every read moves the counter one tick).
    g_fake_clock.now = 2000000 - 10002;
    g_fake_clock.step = 1;
    frame_pacer_wait(&pacer, PSX_NTSC_FRAME_MS);
    // One sleep one millisecond short of the remaining 10 ms; the rest is spun.
    EXPECT_EQ(g_fake_clock.sleeps, std::vector<uint32_t>{9});
    EXPECT_GE(g_fake_clock.now, 2000000u);
    EXPECT_EQ(pacer.deadline, 2000000 + P);
}

TEST(PacingSleep, WholeMillisecondsOneShortAndCapped) {
    struct Case {
        uint64_t now, deadline, frequency, cap;
        uint32_t ms;
    } cases[] = {
        {0, 1999, 1000000, 1u << 30, 0},     // under 2 ms: spin only
        {0, 2000, 1000000, 1u << 30, 1},     // 2 ms: sleep 1
        {0, 10000, 1000000, 1u << 30, 9},    // 10 ms: sleep 9
        {0, 10000, 1000000, 5000, 4},        // capped at 5 ms
        {0, 10000, 1000000, 1500, 0},        // the cap leaves under 2 ms
        {5000, 5000, 1000000, 1u << 30, 0},  // at the deadline
        {6000, 5000, 1000000, 1u << 30, 0},  // past it
        {0, 10000, 0, 1u << 30, 0},          // no counter frequency
    };
    for (const Case& c : cases)
        EXPECT_EQ(frame_pacing_sleep_ms(c.now, c.deadline, c.frequency, c.cap), c.ms)
            << c.now << " " << c.deadline << " " << c.cap;
}

TEST(VsyncOwnership, PanelWithinTwoPercentOfTheGuest) {
    struct Case {
        const char* why;
        int vsync;
        double panel_hz, guest_ms;
        int disabled, interpolation;
        int owns, swap;
    } cases[] = {
        {"60 Hz panel, NTSC guest", 1, 60.0, PSX_NTSC_FRAME_MS, 0, 0, 1, 1},
        {"144 Hz panel", 1, 144.0, PSX_NTSC_FRAME_MS, 0, 0, 0, 0},
        {"PAL on 50 Hz", 1, 50.0, PSX_PAL_FRAME_MS, 0, 0, 1, 1},
        {"PAL on 60 Hz", 1, 60.0, PSX_PAL_FRAME_MS, 0, 0, 0, 0},
        {"adaptive keeps its value", -1, 60.0, PSX_NTSC_FRAME_MS, 0, 0, 1, -1},
        {"off never owns", 0, 60.0, PSX_NTSC_FRAME_MS, 0, 0, 0, 0},
        {"vrr never owns", 2, 60.0, PSX_NTSC_FRAME_MS, 0, 0, 0, 0},
        {"slow presents switched it off", 1, 60.0, PSX_NTSC_FRAME_MS, 1, 0, 0, 0},
        {"frame interpolation paces", 1, 60.0, PSX_NTSC_FRAME_MS, 0, 1, 0, 0},
        {"refresh unknown", 1, 0.0, PSX_NTSC_FRAME_MS, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        g_settings.video_vsync = c.vsync;
        g_host_refresh_hz = c.panel_hz;
        g_guest_frame_period_ms = c.guest_ms;
        g_frame_period_ms = c.guest_ms;
        g_present_vsync_disabled = c.disabled;
        g_settings.frame_interpolation = c.interpolation;
        EXPECT_EQ(psx_present_vsync_owns_cadence(), c.owns);
        EXPECT_EQ(present_effective_swap_interval(), c.swap);
    }
    g_present_vsync_disabled = 0;
    g_settings.frame_interpolation = 0;
}

namespace {

constexpr uint32_t W = 16, H = 8;

std::vector<uint32_t> flat(uint32_t argb) { return std::vector<uint32_t>(W * H, argb); }

// The even mix of two grey levels, channel by channel, rounding each half down.
uint32_t mix(uint32_t a, uint32_t b) {
    uint32_t out = 0xFF000000u;
    for (int s = 0; s < 24; s += 8) out |= ((((a >> s) & 0xFF) / 2 + ((b >> s) & 0xFF) / 2) & 0xFF) << s;
    return out;
}

std::vector<uint32_t> present_sequence(const std::vector<uint32_t>& greys) {
    smooth_60_reset();
    std::vector<uint32_t> shown;
    for (uint32_t g : greys) {
        std::vector<uint32_t> frame = flat(g);
        smooth_60_present(frame.data(), W, H, 1);
        shown.push_back(frame[0]);
        for (uint32_t px : frame) EXPECT_EQ(px, frame[0]);
    }
    return shown;
}

}  // namespace

TEST(Smooth60, ThirtyFpsPairsAreMixedAtTheChange) {
    g_settings.smooth_60fps = 1;
    const uint32_t A = 0xFF101010, B = 0xFF203040, C = 0xFF302A20;
    const std::vector<uint32_t> want = {A, A, mix(A, B), B, mix(B, C), C};
    EXPECT_EQ(present_sequence({A, A, B, B, C, C}), want);
    g_settings.smooth_60fps = 0;
}

TEST(Smooth60, SceneCutAndUnrepeatedFramesStayUnmixed) {
    g_settings.smooth_60fps = 1;
    const uint32_t black = 0xFF000000, white = 0xFFFFFFFF, A = 0xFF101010, B = 0xFF202020;
    EXPECT_EQ(present_sequence({black, black, white, white}), (std::vector<uint32_t>{black, black, white, white}));
    // A new frame that follows a new frame is shown as it is.
    EXPECT_EQ(present_sequence({A, B, A, B}), (std::vector<uint32_t>{A, B, A, B}));
    g_settings.smooth_60fps = 0;
}

TEST(Smooth60, NotAllowedOrOffPassesFramesThrough) {
    const uint32_t A = 0xFF101010, B = 0xFF202020;
    for (int pass = 0; pass < 2; pass++) {
        g_settings.smooth_60fps = pass;  // pass 1: on, but the frame is not allowed
        smooth_60_reset();
        std::vector<uint32_t> seq = {A, A, B};
        for (uint32_t g : seq) {
            std::vector<uint32_t> frame = flat(g);
            smooth_60_present(frame.data(), W, H, 0);
            EXPECT_EQ(frame[0], g);
        }
        EXPECT_EQ(g_smooth_60_state.armed, 0);
    }
    g_settings.smooth_60fps = 0;
}

// The guest switching between NTSC and PAL, with no window: each change of standard re-derives
// both periods once, with its line; a mod that owns the vertical-blank rate keeps them.
TEST(GuestCadence, FollowsTheVideoStandardUnlessAModOwnsTheRate) {
    struct Step {
        const char* why;
        int pal_flips;  // psx_video_timing_set_pal calls before the re-sync: 0, 1 or 2 (there and back)
        uint8_t mod_rate;
        double period;
        const char* line;
    } steps[] = {
        {"to PAL", 1, 0, PSX_PAL_FRAME_MS, "morvex: guest video standard PAL: pacing 50.00 Hz\n"},
        {"no change since", 0, 0, PSX_PAL_FRAME_MS, ""},
        {"there and back: a new generation, the same standard", 2, 0, PSX_PAL_FRAME_MS, ""},
        {"to NTSC while a mod owns the rate", 1, 1, PSX_PAL_FRAME_MS, ""},
        {"that change was already seen", 0, 0, PSX_PAL_FRAME_MS, ""},
        {"to PAL and back to NTSC: the standard differs from the pacing", 2, 0, PSX_NTSC_FRAME_MS,
         "morvex: guest video standard NTSC: pacing 59.94 Hz\n"},
    };
    psx_video_timing_set_pal(0);
    g_video_timing_generation_seen = (int)psx_video_timing_generation();
    g_guest_frame_period_ms = g_frame_period_ms = PSX_NTSC_FRAME_MS;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.why);
        for (int i = 0; i < s.pal_flips; i++) psx_video_timing_set_pal(!psx_video_timing_is_pal());
        g_mod_native_vblank_rate = s.mod_rate;
        testing::internal::CaptureStdout();
        sync_guest_cadence_to_video_standard();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), s.line);
        EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, s.period);
        EXPECT_DOUBLE_EQ(g_frame_period_ms, s.period);
    }
    g_mod_native_vblank_rate = 0;
    psx_video_timing_set_pal(0);
    g_guest_frame_period_ms = g_frame_period_ms = PSX_NTSC_FRAME_MS;
}
