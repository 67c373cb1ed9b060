// The presenter in a real window (run under xvfb-run), brought up as the program brings it up
// (software renderer, 640 x 480, no smoothing filter): a picture in video memory through the
// vertical blank to the window and into a screenshot, the blank-display rule, headless runs,
// the cadence lines, the slow-present rule, the fullscreen round trip and the adaptive aspect.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "main/frontend/present_cadence.h"
#include "main/frontend/present_driver.h"
#include "main/frontend/present_shots.h"
#include "main/frontend/present_window.h"
#include "main/shell/host_bringup.h"
#include "main/shell/host_shell.h"
#include "main/shell/launch_options.h"
#include "main/shell/video_settings.h"
#include "platform/sdl_compat.h"
#include "runtime/gpu/gpu_vblank.h"
#include "tests/unit/gpu/gpu_test_util.h"

namespace {

int g_presents;
uint64_t g_present_ms;  // how long each watched present takes on the fake clock
// Starts at one second: 1000000 ticks at the frequency below, which fake_ticks reports as 1000 ms.
uint64_t g_fake_now = 1000000;

// Every read moves the counter one tick, so that the pacer's spin ends.
uint64_t fake_counter() { return g_fake_now++; }
// One tick is a microsecond, hence the factor 1000 in fake_sleep and the division by 1000 in
// fake_ticks.
uint64_t fake_frequency() { return 1000000; }
void fake_sleep(uint32_t ms) { g_fake_now += (uint64_t)ms * 1000; }
uint64_t fake_ticks() { return g_fake_now / 1000; }

// Moves the fake clock before the real present, inside the call the driver makes, so that the
// present seems to last g_present_ms: 300 adds 300000 ticks. The picture still reaches the window.
void watched_present(SDL_Renderer* r) {
    g_presents++;
    g_fake_now += g_present_ms * 1000;
    psx_sdl_render_present(r);
}

// Mixes x and y so that neighbouring pixels differ and a shifted or swapped picture shows up. The
// mask keeps bit 15 clear, leaving three 5-bit channels. For x = 1, y = 0 the word is 5 + 331 =
// 336: red 16, green 10, blue 0.
uint16_t picture_word(uint32_t x, uint32_t y) { return (uint16_t)((x * 5 + y * 97 + (x ^ y) * 331) & 0x7FFF); }

// The window and renderer are brought up once for the suite and shared by its tests, while SetUp
// renews the clock, the GPU and the picture for each one. A test that changes the window, the
// aspect or another global that SetUp leaves alone must put it back itself.
class Window : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_headless = g_headless_opengl = g_hidden_window = 0;
        g_settings.video_renderer = 0;
        g_settings.video_aa = 0;
        // Only the width is set; the height of 480 checked below comes from the aspect, 640 * 3 /
        // 4.
        g_settings.video_win_w = 640;
        g_settings.video_aspect_num = 4;
        g_settings.video_aspect_den = 3;
        g_settings.video_scale = 1;
        StartupState st;
        st.argv0 = "present_window_test";
        // Captured to check the display line, and to show the start-up messages when an assertion
        // fails.
        testing::internal::CaptureStdout();
        const int status = host_bringup(&st);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(status, 0) << out;
        EXPECT_NE(out.find("BRINDLE_DISPLAY renderer=0 requested_scale=1\n"), std::string::npos) << out;
        ASSERT_NE(sdl_window, nullptr);
        ASSERT_NE(sdl_renderer, nullptr);
        int w = 0, h = 0;
        psx_sdl_window_size(sdl_window, &w, &h);
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 480);
        EXPECT_EQ(g_logical_w, 640);
    }
    void SetUp() override {
        g_headless = 0;
        g_settings.video_aa = 0;
        g_settings.video_scale = 1;
        g_fake_now = 1000000;
        g_present_ms = 0;
        g_presents = 0;
        // Static, so that the addresses handed to the setters stay valid after SetUp returns.
        static const PresentClockLinks clock = {
            .counter = fake_counter, .frequency = fake_frequency, .sleep_ms = fake_sleep, .ticks_ms = fake_ticks};
        present_clock_set_links(&clock);
        static const PresentSdlLinks sdl = {.render_present = watched_present};
        present_sdl_set_links(&sdl);
        // No wall-clock pacing: the fake clock never moves on its own.
        g_frame_period_ms = 0.0;
        fresh_gpu();
        for (uint32_t y = 0; y < 240; y++)
            for (uint32_t x = 0; x < 320; x++) vram[y * 1024 + x] = picture_word(x, y);
        gp1(0x08000001u);                         // 320 wide, NTSC, 15-bit
        // 3168 - 608 = 2560 video clocks; at 8 clocks per pixel in this mode that is 320 pixels.
        gp1(0x06000000u | 608u | (3168u << 12));  // horizontal range
        // 256 - 16 = 240 lines, matching the rows filled above.
        gp1(0x07000000u | 16u | (256u << 10));    // 240 lines
        gp1(0x05000000u);                         // display at (0, 0)
        gp1(0x03000000u);                         // display on
        present_session_reset();
        present_driver_install();
    }
    // Undoes SetUp in reverse order: the vertical-blank callback goes first, so no present can
    // start while the clock and present hooks are being taken out.
    void TearDown() override {
        gpu_set_vblank_callback(nullptr);
        present_sdl_set_links(nullptr);
        present_clock_set_links(nullptr);
    }
};

std::string temp_dir() {
    // Inside the run's scratch folder, which goes with the run.
    std::string tmpl = ::testing::TempDir() + "present_window_XXXXXX";
    // mkdtemp writes the unique name over the X characters in place, so it needs the string's own
    // buffer. On failure the shared scratch folder serves instead.
    const char* d = mkdtemp(tmpl.data());
    return d ? std::string(d) : ::testing::TempDir();
}

bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

// The picture as the window shows it at 2x: each video-memory pixel becomes 2 x 2, each 5-bit
// channel the top of an 8-bit one.
void write_expected(const std::string& png) {
    std::vector<uint8_t> rgb(640 * 480 * 3);
    for (uint32_t y = 0; y < 480; y++)
        for (uint32_t x = 0; x < 640; x++) {
            const uint16_t w = picture_word(x / 2, y / 2);
            uint8_t* p = &rgb[(y * 640 + x) * 3];
            // The shift leaves the low three bits zero, so full intensity 31 becomes 248, not 255.
            // The word 336 gives the bytes 128, 80, 0.
            p[0] = (uint8_t)((w & 31) << 3);
            p[1] = (uint8_t)(((w >> 5) & 31) << 3);
            p[2] = (uint8_t)(((w >> 10) & 31) << 3);
        }
    // Swaps the last four characters for the new extension: shot.png gets shot.rgb beside it. The
    // path must therefore end in a three-letter extension.
    FILE* f = std::fopen((png.substr(0, png.size() - 4) + ".rgb").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(rgb.data(), 1, rgb.size(), f);
    std::fclose(f);
}

}  // namespace

TEST_F(Window, EveryVerticalBlankPresentsOneRecordedFrame) {
    // Both counters run on across tests, so the checks use differences; g_presents starts at 0 in
    // SetUp and is compared directly.
    const uint64_t frames = s_frame_count, records = present_ring_total();
    for (int i = 0; i < 5; i++) gpu_vblank_tick();
    EXPECT_EQ(s_frame_count, frames + 5);
    EXPECT_EQ(present_ring_total(), records + 5);
    EXPECT_EQ(g_presents, 5);
    for (uint64_t s = records; s < records + 5; s++) {
        PresRecord r;
        ASSERT_EQ(present_ring_get(s, &r), 1);
        EXPECT_STREQ(pres_path_name(r.kind), "native43");  // the widescreen stand-in's answer
        EXPECT_EQ(r.display_width, 320);
        EXPECT_EQ(r.height, 240);
        EXPECT_EQ(r.present_width, 320);
    }
}

TEST_F(Window, ScreenshotFromAnotherThreadIsThePictureAtTwiceTheSize) {
    const std::string dir = temp_dir();
    const std::string path = dir + "/shot.png";
    const unsigned seq = present_shot_seq();
    int queued = 0;
    // The request is made off the presenting thread, but joined before the tick. The shot is thus
    // surely queued when the vertical blank comes, and reading queued afterwards is no race.
    std::thread requester([&] { queued = present_shot_request(path.c_str()); });
    requester.join();
    ASSERT_EQ(queued, 1);
    gpu_vblank_tick();
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1u);
    write_expected(path);
    // The checker is run through the shell and reports by exit status; 0 means the picture
    // matched.
    const std::string cmd = std::string(PRESENT_PYTHON) + " " + PRESENT_PNG_CHECK + " " + path;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST_F(Window, SecondRequestWhilePendingGivesOneFileAtTheNewPath) {
    const std::string dir = temp_dir();
    const std::string first = dir + "/first.png", second = dir + "/second.png";
    const unsigned seq = present_shot_seq();
    // Each thread is joined before the next starts, which fixes the order: first is pending when
    // second arrives.
    std::thread a([&] { present_shot_request(first.c_str()); });
    a.join();
    std::thread b([&] { present_shot_request(second.c_str()); });
    b.join();
    gpu_vblank_tick();
    // A second blank gives a leftover request the chance to be written; the sequence number would
    // then have moved by two.
    gpu_vblank_tick();
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_FALSE(exists(first));
    EXPECT_TRUE(exists(second));
}

TEST_F(Window, DisabledDisplayPresentsOneBlackFrameThenNothingUntilVisible) {
    // A visible frame comes first, so that the blank period begins from a known state with one
    // present counted.
    gpu_vblank_tick();
    ASSERT_EQ(g_presents, 1);
    gp1(0x03000001u);  // display off
    const uint64_t records = present_ring_total();
    // Four blanks add one present but four records: a blank vertical blank is recorded even when
    // nothing goes to the window.
    for (int i = 0; i < 4; i++) gpu_vblank_tick();
    EXPECT_EQ(g_presents, 2);  // one black frame for the whole blank period
    EXPECT_EQ(present_ring_total(), records + 4);
    for (uint64_t s = records; s < records + 4; s++) {
        PresRecord r;
        ASSERT_EQ(present_ring_get(s, &r), 1);
        EXPECT_STREQ(pres_path_name(r.kind), "blank");
    }
    // A savestate load asks for one more black frame.
    s_force_present_after_load = 1;
    // The display is still off, so without the request above the count would stay at 2.
    gpu_vblank_tick();
    EXPECT_EQ(g_presents, 3);
    gp1(0x03000000u);
    gpu_vblank_tick();
    EXPECT_EQ(g_presents, 4);
    gp1(0x03000001u);
    gpu_vblank_tick();
    EXPECT_EQ(g_presents, 5);  // a new blank period after a visible frame
}

// The guest's frame count still advances without a window to show it; only the present and its
// record are left out.
TEST_F(Window, HeadlessSkipsEveryVerticalBlank) {
    g_headless = 1;
    const uint64_t frames = s_frame_count, records = present_ring_total();
    for (int i = 0; i < 3; i++) {
        gpu_vblank_tick();
        EXPECT_EQ(present_last_outcome().presentation_skipped, 1);
    }
    EXPECT_EQ(s_frame_count, frames + 3);
    EXPECT_EQ(present_ring_total(), records);
    EXPECT_EQ(g_presents, 0);
    g_headless = 0;
}

TEST_F(Window, CadenceFollowsTheHostRefreshOverride) {
    // The 60 Hz panel is close enough to the guest's 59.94 Hz for the frame period to move to the
    // panel's, 1000 / 60 = 16.6667 ms, with driver vsync on. 144 Hz is not, so the guest's 16.6834
    // ms stays and the swap interval is 0.
    struct Case {
        const char* hz;
        double guest_ms;
        std::string lines;
        double period;
        int swap;
    } cases[] = {
        {"60", PSX_NTSC_FRAME_MS,
         "morvex: sync-to-host-refresh: pacing to 60.0 Hz panel (16.6667 ms/frame)\n"
         "morvex: present cadence: driver vsync (60.0 Hz panel; wall-clock cap 16.6667 ms/frame)\n",
         1000.0 / 60.0, 1},
        {"144", PSX_NTSC_FRAME_MS,
         "morvex: host panel 144.0 Hz does not match guest cadence; keeping 59.94 Hz pacing\n"
         "morvex: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off on 144 Hz panel\n",
         PSX_NTSC_FRAME_MS, 0},
        {"50", PSX_PAL_FRAME_MS,
         "morvex: sync-to-host-refresh: pacing to 50.0 Hz panel (20.0000 ms/frame)\n"
         "morvex: present cadence: driver vsync (50.0 Hz panel; wall-clock cap 20.0000 ms/frame)\n",
         20.0, 1},
    };
    g_settings.video_vsync = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        setenv("PSX_HOST_REFRESH_HZ", c.hz, 1);
        g_guest_frame_period_ms = c.guest_ms;
        testing::internal::CaptureStdout();
        refresh_host_display_cadence(1, 1);
        log_present_cadence();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.lines);
        EXPECT_DOUBLE_EQ(g_frame_period_ms, c.period);
        EXPECT_EQ(present_effective_swap_interval(), c.swap);
    }
    // The override and both periods are process-wide; left as they are, they would pace the tests
    // that follow. A frame period of 0 is what SetUp uses for no pacing.
    unsetenv("PSX_HOST_REFRESH_HZ");
    g_guest_frame_period_ms = PSX_NTSC_FRAME_MS;
    g_frame_period_ms = 0.0;
}

TEST_F(Window, ThreeSlowPresentsInARowSwitchDriverVsyncOff) {
    g_present_vsync_disabled = 0;
    g_present_slow_count = 0;
    // Alternating slow and fast presents never do.
    for (int i = 0; i < 8; i++) {
        // Even rounds are slow, giving four slow presents in all but no two in a row. A plain
        // total would reach three at i = 4; the last round is fast, so the run below starts from
        // zero.
        g_present_ms = (i % 2 == 0) ? 300 : 10;
        gpu_vblank_tick();
    }
    EXPECT_EQ(g_present_vsync_disabled, 0);
    g_present_ms = 300;
    gpu_vblank_tick();
    gpu_vblank_tick();
    // Two in a row must not be enough; the next present is the third.
    EXPECT_EQ(g_present_vsync_disabled, 0);
    gpu_vblank_tick();
    EXPECT_EQ(g_present_vsync_disabled, 1);
    g_present_vsync_disabled = 0;
    g_present_ms = 0;
}

TEST_F(Window, FullscreenAndBackRestoresTheWindow) {
    psx_sdl_set_window_position(sdl_window, 100, 80);
    psx_sdl_set_window_size(sdl_window, 640, 480);
    // A window manager may apply changes later, so the test waits for them before reading the
    // geometry.
    psx_sdl_sync_window(sdl_window);
    int x0, y0, w0, h0;
    // The position and size are read back, not assumed: the window manager may have placed the
    // window elsewhere than at 100, 80.
    psx_sdl_window_position(sdl_window, &x0, &y0);
    psx_sdl_window_size(sdl_window, &w0, &h0);
    // The same record goes into both calls, so the way back can rely on what entering fullscreen
    // stored in it.
    PsxWindowFullscreen record{};
    ASSERT_EQ(psx_window_fullscreen_set(sdl_window, &record, 1), 0);
    EXPECT_EQ(record.mode, 1);
    PsxSdlRect bounds;
    ASSERT_EQ(psx_sdl_display_bounds(psx_sdl_display_for_window(sdl_window), &bounds), 0);
    int w, h;
    psx_sdl_window_size(sdl_window, &w, &h);
    EXPECT_EQ(w, bounds.w);
    EXPECT_EQ(h, bounds.h);
    EXPECT_EQ(psx_sdl_window_flags(sdl_window) & PSX_SDL_WIN_RESIZABLE, 0u);
    ASSERT_EQ(psx_window_fullscreen_set(sdl_window, &record, 0), 0);
    EXPECT_EQ(record.mode, 0);
    int x, y;
    psx_sdl_window_position(sdl_window, &x, &y);
    psx_sdl_window_size(sdl_window, &w, &h);
    EXPECT_EQ(x, x0);
    EXPECT_EQ(y, y0);
    EXPECT_EQ(w, w0);
    EXPECT_EQ(h, h0);
    EXPECT_NE(psx_sdl_window_flags(sdl_window) & PSX_SDL_WIN_RESIZABLE, 0u);
    // An unknown mode and a null window are both refused with -1.
    EXPECT_EQ(psx_window_fullscreen_set(sdl_window, &record, 3), -1);
    EXPECT_EQ(psx_window_fullscreen_set(nullptr, &record, 1), -1);
}

// Exclusive fullscreen takes a requested refresh only when the display lists a mode of the
// desktop's size at that rate; otherwise it says so and keeps the desktop's.
TEST_F(Window, ExclusiveFullscreenTakesOnlyARefreshTheDisplayLists) {
    const uint32_t d = psx_sdl_display_for_window(sdl_window);
    PsxSdlMode desktop{};
    ASSERT_EQ(psx_sdl_desktop_display_mode(d, &desktop), 0);
    PsxSdlMode modes[64];
    const int n = psx_sdl_fullscreen_display_modes(d, modes, 64);
    // Compares whole rates after rounding, so a 59.94 Hz mode counts as 60 (59.94 + 0.5 cut to
    // 60). The second bound keeps the loop inside the array should the count exceed 64.
    auto listed = [&](int hz) {
        for (int i = 0; i < n && i < 64; ++i)
            if (modes[i].w == desktop.w && modes[i].h == desktop.h && (int)(modes[i].refresh_hz + 0.5f) == hz)
                return true;
        return false;
    };
    // The expected answer comes from the display's own mode list, so the test holds whether or not
    // either rate is offered.
    for (int hz : {500, 60}) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", hz);
        setenv("PS1_BRINDLE_REFRESH_HZ", text, 1);
        PsxWindowFullscreen record{};
        testing::internal::CaptureStdout();
        const int status = psx_window_fullscreen_set(sdl_window, &record, 2);
        const std::string out = testing::internal::GetCapturedStdout();
        // Removed before the assertions, since a failing ASSERT leaves the test at once and would
        // pass the override on to later ones.
        unsetenv("PS1_BRINDLE_REFRESH_HZ");
        ASSERT_EQ(status, 0) << out;
        const bool accepted = out.find("requested refresh " + std::string(text) + " Hz accepted") != std::string::npos;
        const bool refused = out.find("refresh " + std::string(text) + " Hz unsupported") != std::string::npos;
        EXPECT_EQ(accepted, listed(hz)) << hz << " Hz: " << out;
        // Exactly one of the two messages must appear; neither or both is a failure.
        EXPECT_NE(accepted, refused) << out;
        ASSERT_EQ(psx_window_fullscreen_set(sdl_window, &record, 0), 0);
    }
}

// The display aspect follows the window's shape: 4:3 up to a 4:3 window, the configured maximum
// when the window is at least that wide, else the window's own reduced ratio; the software
// path's logical width follows.
TEST_F(Window, AdaptiveAspectFollowsTheWindowShape) {
    // Logical width is 480 * num / den, cut to a whole number: 16:9 gives 853 (853.33), and 2:1
    // gives 960. A 700 x 480 window divides by 20 to 35:24, which gives 700 back. A maximum of 0/0
    // means no upper limit.
    struct Case {
        const char* why;
        int w, h, max_num, max_den;
        int num, den, logical_w;
    } cases[] = {
        {"a 4:3 window", 800, 600, 16, 9, 4, 3, 640},
        {"one column wider than 4:3 still counts as 4:3", 641, 480, 16, 9, 4, 3, 640},
        {"between 4:3 and the maximum: the window's ratio", 700, 480, 16, 9, 35, 24, 700},
        {"exactly the maximum", 1280, 720, 16, 9, 16, 9, 853},
        {"wider than the maximum: the maximum", 1000, 500, 16, 9, 16, 9, 853},
        {"no maximum: the window's ratio", 1000, 500, 0, 0, 2, 1, 960},
    };
    g_ws_adaptive_view = 1;
    g_ws_native_wide = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        g_ws_adaptive_max_num = c.max_num;
        g_ws_adaptive_max_den = c.max_den;
        psx_sdl_set_window_size(sdl_window, c.w, c.h);
        psx_sdl_sync_window(sdl_window);
        int w = 0, h = 0;
        psx_sdl_window_size(sdl_window, &w, &h);
        // Stops here if the window manager gave another size, because the expected ratios hold
        // only for the requested one.
        ASSERT_EQ(w, c.w);
        ASSERT_EQ(h, c.h);
        testing::internal::CaptureStdout();
        adaptive_display_aspect_tick();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_settings.video_aspect_num, c.num);
        EXPECT_EQ(g_settings.video_aspect_den, c.den);
        EXPECT_EQ(g_logical_w, c.logical_w);
    }
    // SetUp does not reset the aspect, the logical size or the window size, so they are put back
    // here; the screenshot test, for one, relies on a 640 x 480 picture.
    g_ws_adaptive_view = 0;
    g_ws_adaptive_max_num = 16;
    g_ws_adaptive_max_den = 9;
    g_settings.video_aspect_num = 4;
    g_settings.video_aspect_den = 3;
    g_logical_w = 640;
    psx_sdl_set_logical_presentation(sdl_renderer, 640, 480);
    psx_sdl_set_window_size(sdl_window, 640, 480);
    psx_sdl_sync_window(sdl_window);
}
