// Speed control: turbo loads, fast-forward pacing and thinning, movie auto-skip and the audio
// gate around it. The pacer runs on an injected 1 MHz clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "main/frontend/frontend_settings.h"
#include "main/frontend/present_cadence.h"
#include "main/frontend/present_speed.h"
#include "runtime/audio/host_audio.h"
#include "runtime/bus/memory.h"
#include "runtime/spu/spu.h"

namespace {

// The link callbacks are lambdas without captures, so what they record and what they answer has to
// live in globals. SetUp clears both for each test.
std::vector<std::string> g_osd;
int g_key_down;

class Speed : public ::testing::Test {
protected:
    void SetUp() override {
        fake_clock_install();
        g_fake_clock.step = 1;
        // The links are set after the reset, here and again in the case loop further down. Keep
        // that order when adding a test that resets the module itself.
        present_speed_reset_for_tests();
        static const PresentSpeedLinks links = {
            .osd_push = [](const char* m, int) { g_osd.push_back(m); },
            .turbo_key_down = [] { return g_key_down; },
        };
        present_speed_set_links(&links);
        g_osd.clear();
        g_key_down = 0;
        // A fresh pacer has deadline 0, which lets tests recognise that no pacing took place.
        s_frame_pacer = FramePacer{};
        g_frame_period_ms = PSX_NTSC_FRAME_MS;
        g_turbo_loads_enabled = 1;
        g_turbo_load_release_frames = 6;
        g_turbo_load_wall_multiplier = 0;
    }
    void TearDown() override {
        present_speed_set_links(nullptr);
        present_clock_set_links(nullptr);
        unsetenv("PSX_FAST_FORWARD_SPEED");
    }
};

// Writes one character per blank, T for turbo, with a bar between the loading and the idle blanks.
// The module's state carries over from one call to the next, so the order of calls within a test
// is part of the test.
std::string run_turbo(int loading_blanks, int idle_blanks) {
    std::string s;
    for (int i = 0; i < loading_blanks; i++) s += turbo_load_step(1, 0) ? 'T' : '.';
    s += '|';
    for (int i = 0; i < idle_blanks; i++) s += turbo_load_step(0, 0) ? 'T' : '.';
    return s;
}

}  // namespace

TEST_F(Speed, TurboStartsOnTheFourthLoadingBlankAndHoldsSixMore) {
    // Three loading blanks do not reach the threshold of four. In the next run the fourth one
    // does, and the six T after the bar are g_turbo_load_release_frames.
    EXPECT_EQ(run_turbo(3, 8), "...|........");
    EXPECT_EQ(run_turbo(4, 8), "...T|TTTTTT..");
    // A load within the hold turns turbo on at once.
    EXPECT_EQ(run_turbo(5, 2), "...TT|TT");
    // The run before used up only two of the six hold blanks, so turbo is still held and a single
    // loading blank is enough.
    EXPECT_EQ(run_turbo(1, 0), "T|");
}

TEST_F(Speed, TurboOffOrBlockedNeverTurbos) {
    g_turbo_loads_enabled = 0;
    EXPECT_EQ(run_turbo(10, 2), "..........|..");
    g_turbo_loads_enabled = 1;
    // The second argument blocks turbo even though it is enabled and a load is reported on ten
    // blanks in a row.
    for (int i = 0; i < 10; i++) EXPECT_EQ(turbo_load_step(1, 1), 0);
}

// 90 blanks at one in thirty make 3 presents. With the multiplier at 0 the pacer is left alone, so
// its deadline stays 0.
TEST_F(Speed, TurboPresentsOneInThirtyUnpacedWithoutMultiplier) {
    int presented = 0, paced = 0;
    for (int i = 0; i < 90; i++) presented += turbo_present_step(&paced);
    EXPECT_EQ(presented, 3);
    EXPECT_EQ(paced, 0);
    EXPECT_EQ(s_frame_pacer.deadline, 0u);
}

TEST_F(Speed, TurboWithMultiplierPacesAtTheFraction) {
    g_turbo_load_wall_multiplier = 4;
    // A clock that stands still makes the deadline exact: a quarter of an NTSC frame, about 4170
    // ticks at 1 MHz, after the time read below.
    g_fake_clock.step = 0;
    int paced = 0;
    const uint64_t now = g_fake_clock.now;
    turbo_present_step(&paced);
    EXPECT_EQ(paced, 1);
    EXPECT_EQ(s_frame_pacer.deadline, now + (uint64_t)(PSX_NTSC_FRAME_MS / 4 / 1000.0 * 1e6));
}

// "1" and "17" are outside the accepted speeds and fall back to 4x, as does an unset variable,
// while "0" means the same as "max". Speeds 3 and 4 present every second blank, 8 and max every
// fourth.
TEST_F(Speed, FastForwardSpeedPacingAndThinning) {
    struct Case {
        const char* env;
        int speed;
        const char* shown;  // 8 held vertical blanks: P presented, . thinned
        const char* message;
    } cases[] = {
        {"3", 3, ".P.P.P.P", "Fast forward: 3x"},     {"8", 8, "...P...P", "Fast forward: 8x"},
        {"max", -1, "...P...P", "Fast forward: max"}, {"0", -1, "...P...P", "Fast forward: max"},
        {"17", 4, ".P.P.P.P", "Fast forward: 4x"},    {"1", 4, ".P.P.P.P", "Fast forward: 4x"},
        {nullptr, 4, ".P.P.P.P", "Fast forward: 4x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env ? c.env : "unset");
        // The message appears once per press, so a case needs a fresh start to see its own; the
        // links, the message list and the pacer are then set up again.
        present_speed_reset_for_tests();
        static const PresentSpeedLinks links = {
            .osd_push = [](const char* m, int) { g_osd.push_back(m); },
            .turbo_key_down = [] { return g_key_down; },
        };
        present_speed_set_links(&links);
        if (c.env)
            setenv("PSX_FAST_FORWARD_SPEED", c.env, 1);
        else
            unsetenv("PSX_FAST_FORWARD_SPEED");
        g_osd.clear();
        s_frame_pacer = FramePacer{};
        g_key_down = 1;
        EXPECT_EQ(manual_fast_forward_multiplier(), c.speed);
        std::string shown;
        int paced = 0;
        const uint64_t armed_at = g_fake_clock.now;
        for (int i = 0; i < 8; i++) shown += fast_forward_step(&paced) ? 'P' : '.';
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(g_osd, std::vector<std::string>{c.message});
        if (c.speed == -1) {
            EXPECT_EQ(paced, 0);
            EXPECT_EQ(s_frame_pacer.deadline, 0u);
        } else {
            // One guest frame divided by the speed, about 5560 ticks at 3x. The deadline moves by
            // this on all eight blanks, thinned ones included, so thinning does not change the
            // speed. The 100 ticks of slack allow for the clock moving between the reading above
            // and the first paced blank.
            const uint64_t p = (uint64_t)(PSX_NTSC_FRAME_MS / c.speed / 1000.0 * 1e6);
            EXPECT_EQ(paced, 1);
            EXPECT_GE(s_frame_pacer.deadline, armed_at + 8 * p);
            EXPECT_LE(s_frame_pacer.deadline, armed_at + 8 * p + 100);
        }
        EXPECT_EQ(s_presentation_fast_forward, 1);
    }
}

// Five held blanks count as one press, and the release and second press bring the total to two
// messages. The latch then runs fast-forward with the key up and must add none.
TEST_F(Speed, FastForwardMessageOncePerPressAndNotForTheLatch) {
    g_key_down = 1;
    int paced = 0;
    for (int i = 0; i < 5; i++) fast_forward_step(&paced);
    g_key_down = 0;
    EXPECT_EQ(fast_forward_step(&paced), 1);  // released: presents, no pacing change
    g_key_down = 1;
    fast_forward_step(&paced);
    EXPECT_EQ(g_osd.size(), 2u);
    g_key_down = 0;
    fast_forward_step(&paced);
    g_manual_turbo_latched = 1;
    for (int i = 0; i < 3; i++) fast_forward_step(&paced);
    g_manual_turbo_latched = 0;
    EXPECT_EQ(g_osd.size(), 2u);
}

TEST_F(Speed, XaMovieIsSkippedWithinOneBlankThroughTheTotalsTable) {
    g_settings.auto_skip_fmv = 1;
    g_settings.fmv_skip_total_table = 0x80100000;
    g_settings.fmv_skip_movie_id = 0x80100100;
    g_settings.fmv_skip_end_total = 0x1234;
    // The guest address 0x80100100 is offset 0x100100 in RAM, with the segment bits dropped. The
    // movie number selects the table entry to overwrite.
    g_psx_ram[0x100100] = 3;            // movie number 3
    EXPECT_EQ(fmv_skip_step(0, 1), 0);  // no frame decoded yet
    EXPECT_EQ(fmv_skip_step(1, 1), 1);  // the first decoded frame
    // The game's table entry for movie 3 (2 x 3 bytes past the table) now reads the end total.
    EXPECT_EQ(g_psx_ram[0x100006] | g_psx_ram[0x100007] << 8, 0x1234);
    // Entry 0 keeps its value: only the entry of the movie being played is written, low byte
    // first.
    EXPECT_EQ(g_psx_ram[0x100000] | g_psx_ram[0x100001] << 8, 0);
    // Three more skipped blanks without new frames, then the hold runs out.
    std::string s;
    // The frame count stays at 1, so no new frame renews the hold: three more blanks are skipped
    // and the fourth is not.
    for (int i = 0; i < 5; i++) s += fmv_skip_step(1, 1) ? 'S' : '.';
    EXPECT_EQ(s, "SSS..");
    // A movie without XA is left alone unless asked for.
    EXPECT_EQ(fmv_skip_step(2, 0), 0);
    // The fixture does not restore g_settings, so the skip is switched off by hand for the tests
    // that follow.
    g_settings.auto_skip_fmv = 0;
    g_settings.fmv_skip_total_table = 0;
}

TEST_F(Speed, MovieSkipMutesUntilEightBlanksAfterThenFadesIn) {
    spu_init();
    sdl_audio_fadein_left = 0;
    sdl_audio_update(1, 0);
    EXPECT_EQ(host_audio_gate(), 1);
    sdl_audio_update(1, 0);
    EXPECT_EQ(host_audio_gate(), 1);
    // Gate 1 must hold for all eight blanks after the skip, with no fade started yet. The ninth
    // opens the gate, starts the fade and asks for a resync.
    for (int i = 0; i < 8; i++) {
        sdl_audio_update(0, 0);
        EXPECT_EQ(host_audio_gate(), 1) << i;
        EXPECT_EQ(sdl_audio_fadein_left, 0u);
    }
    sdl_audio_update(0, 0);
    EXPECT_EQ(host_audio_gate(), 0);
    EXPECT_EQ(sdl_audio_fadein_left, 1764u);  // no device: the pump applies none of it
    EXPECT_EQ(g_audio_unmute_resync, 1);
}

TEST_F(Speed, TurboSinkGatesAudioAndFadesInAfter) {
    spu_init();
    g_turbo_audio_sink_enabled = 1;
    sdl_audio_fadein_left = 0;
    sdl_audio_update(0, 1);
    EXPECT_EQ(host_audio_gate(), 2);
    EXPECT_EQ(g_turbo_audio_sink_active, 1);
    // Unlike after a movie skip there is no delay: the first blank without turbo opens the gate
    // and starts a fade of the same length.
    sdl_audio_update(0, 0);
    EXPECT_EQ(host_audio_gate(), 0);
    EXPECT_EQ(g_turbo_audio_sink_active, 0);
    EXPECT_EQ(sdl_audio_fadein_left, 1764u);
    g_turbo_audio_sink_enabled = 0;
}
