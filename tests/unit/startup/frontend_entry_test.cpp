// The frontend's entry points for mods, savestates and diagnostics, and the start-up's netplay
// decisions: argument checks with their lines, stored values, savestate notices and the stack
// profile's JSON (never past the caller's buffer).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "main/frontend/host_events.h"
#include "main/frontend/host_ui.h"
#include "main/frontend/netplay_stubs.h"
#include "main/frontend/pad_claims.h"
#include "main/frontend/present_cadence.h"
#include "main/shell/frontend_entry.h"
#include "main/shell/netplay_prep.h"
#include "main/shell/project_tables.h"
#include "main/shell/video_settings.h"
#include "main/frontend/widescreen_projection.h"
#include "mods/mod_netplay.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "render/gl/gl_renderer.h"
#include "runtime/audio/host_audio.h"
#include "runtime/exec/scheduler.h"
#include "runtime/exec/stack_profile.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_sites.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/motion.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// Text printed by a call, kept per stream, because the entry points announce an accepted value on
// stdout and a refused one on stderr, and the tests check which stream was used.
struct Lines {
    std::string out, err;
};

// Runs f with both streams redirected and hands back what it printed. GoogleTest allows one
// capture per stream at a time, so f must not start a capture of its own. GoogleTest also reports
// failed expectations on stdout, so one that fails inside f still counts, but its message ends up
// in out.
template <typename F>
Lines capture(F f) {
    CaptureStdout();
    CaptureStderr();
    f();
    Lines l;
    l.out = GetCapturedStdout();
    l.err = GetCapturedStderr();
    return l;
}

// Puts back the fixed 4:3 view the aspect tests start from. The settings are process-wide, so a
// test calls this around its changes. The upper limit of the adaptive view is left as it was.
void reset_aspect() {
    g_settings.video_aspect_num = 4;
    g_settings.video_aspect_den = 3;
    g_ws_adaptive_view = 0;
}

// The ratio is compared with 4:3 and each term has its own limits: 5:4 fails because 5 * 3 = 15 is
// less than 4 * 4 = 16, while 100:9 is wide enough but its width is past the accepted 99. Zero
// terms are refused as well.
TEST(FrontendEntry, FixedDisplayAspectAcceptsOnlyFourThirdsOrWider) {
    struct Case {
        unsigned w, h;
        bool ok;
    } cases[] = {{16, 9, true},   {4, 3, true},  {99, 1, true},  {5, 4, false},   {4, 5, false},
                 {100, 9, false}, {0, 0, false}, {16, 0, false}, {21, 100, false}};
    for (const Case& c : cases) {
        reset_aspect();
        // Starts in the adaptive view, so that an accepted aspect is seen to switch it off and a
        // refused one to leave it on.
        g_ws_adaptive_view = 1;
        // Neither answer is -1, so a call that did not run would show.
        int r = -1;
        const Lines l = capture([&] { r = psx_mod_set_fixed_display_aspect(c.w, c.h); });
        const std::string a = std::to_string(c.w) + ":" + std::to_string(c.h);
        SCOPED_TRACE(a);
        EXPECT_EQ(r, c.ok ? 1 : 0);
        if (c.ok) {
            EXPECT_EQ(l.out, "morvex: mod selected fixed display aspect " + a + "\n");
            EXPECT_EQ(l.err, "");
            EXPECT_EQ(g_settings.video_aspect_num, (int)c.w);
            EXPECT_EQ(g_settings.video_aspect_den, (int)c.h);
            EXPECT_EQ(g_ws_adaptive_view, 0);
        } else {
            EXPECT_EQ(l.err, "morvex: mod rejected invalid display aspect " + a + "\n");
            EXPECT_EQ(l.out, "");
            EXPECT_EQ(g_settings.video_aspect_num, 4);
            EXPECT_EQ(g_ws_adaptive_view, 1);
        }
    }
}

// The two arguments are the upper limit of the adaptive range, not the aspect to start with. The
// start comes from the fixed aspect held in the settings, and 0:0 asks for no upper limit.
TEST(FrontendEntry, AdaptiveDisplayAspectReportsTheCurrentFixedOneAsInitial) {
    reset_aspect();
    Lines l = capture([] { EXPECT_EQ(psx_mod_set_adaptive_display_aspect(0, 0), 1); });
    EXPECT_EQ(l.out,
              "morvex: mod selected adaptive display aspect (initial 4:3, fit to window, no upper aspect limit)\n");
    EXPECT_EQ(g_ws_adaptive_view, 1);
    EXPECT_EQ(g_ws_adaptive_max_num, 0);

    // Changes the fixed aspect between the calls, which is why the next line printed says initial
    // 16:9 and no longer 4:3.
    g_settings.video_aspect_num = 16;
    g_settings.video_aspect_den = 9;
    l = capture([] { EXPECT_EQ(psx_mod_set_adaptive_display_aspect(21, 9), 1); });
    EXPECT_EQ(l.out, "morvex: mod selected adaptive display aspect (initial 16:9, range 4:3 through 21:9)\n");
    EXPECT_EQ(g_ws_adaptive_max_num, 21);
    EXPECT_EQ(g_ws_adaptive_max_den, 9);

    // The limit obeys the same bounds as a fixed aspect: too narrow, a zero term, and a term past
    // the range.
    const unsigned bad[][2] = {{5, 4}, {0, 9}, {100, 9}};
    for (const auto& wh : bad) {
        l = capture([&] { EXPECT_EQ(psx_mod_set_adaptive_display_aspect(wh[0], wh[1]), 0); });
        EXPECT_EQ(l.err, "morvex: mod rejected invalid adaptive display aspect " + std::to_string(wh[0]) + ":" +
                             std::to_string(wh[1]) + "\n");
    }
    // The three refusals left the limit of the last accepted call in place.
    EXPECT_EQ(g_ws_adaptive_max_num, 21);
    reset_aspect();
}

// Accepted rates are 0, for no cap, and 60 to 1000. The frame period is 1000 / fps milliseconds,
// so 61 gives 16.3934, and 0 gives a period of 0. Any accepted rate other than 60 also turns vsync
// off.
TEST(FrontendEntry, NativeVblankRateKeepsVsyncOnlyAtSixty) {
    struct Case {
        unsigned fps;
        int ok;
        int vsync_after;
        double period;
        const char* line;
    } cases[] = {
        {60, 1, 1, 1000.0 / 60, "morvex: mod selected native guest VBlank pacing at 60 FPS (16.6667 ms/frame)\n"},
        {61, 1, 0, 1000.0 / 61, "morvex: mod selected native guest VBlank pacing at 61 FPS (16.3934 ms/frame)\n"},
        {1000, 1, 0, 1.0, "morvex: mod selected native guest VBlank pacing at 1000 FPS (1.0000 ms/frame)\n"},
        {0, 1, 0, 0.0, "morvex: mod selected uncapped native guest VBlank pacing\n"},
        {59, 0, 1, 7.0, "morvex: mod rejected invalid native VBlank rate 59 FPS\n"},
        {1001, 0, 1, 7.0, "morvex: mod rejected invalid native VBlank rate 1001 FPS\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fps);
        g_settings.video_vsync = 1;
        g_mod_native_vblank_rate = 0;
        // 7.0 matches no period in the table, so a refused rate can be seen to leave both periods
        // untouched.
        g_guest_frame_period_ms = g_frame_period_ms = 7.0;
        const Lines l = capture([&] { EXPECT_EQ(psx_mod_set_native_vblank_rate(c.fps), c.ok); });
        EXPECT_EQ(c.ok ? l.out : l.err, c.line);
        EXPECT_EQ(g_settings.video_vsync, c.vsync_after);
        // Despite its name this holds a flag: it becomes 1 for each accepted rate, the uncapped 0
        // included, and does not hold the rate.
        EXPECT_EQ(g_mod_native_vblank_rate, c.ok);
        EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, c.period);
        EXPECT_DOUBLE_EQ(g_frame_period_ms, c.period);
    }
    // The last accepted rates cleared vsync along the way; later tests expect it on.
    g_settings.video_vsync = 1;
}

TEST(FrontendEntry, FrameInterpolationSwitchesToOpenGlWithoutVsync) {
    // Both settings start at the opposite of what interpolation needs, so the switch to renderer 1
    // and the loss of vsync can be observed.
    g_settings.video_renderer = 0;
    g_settings.video_vsync = 1;
    Lines l = capture([] { EXPECT_EQ(psx_mod_set_frame_interpolation(120), 1); });
    EXPECT_EQ(l.out,
              "morvex: mod selected presentation-only temporal blending at 120 presents/s; guest timing remains stock "
              "(no motion vectors)\n");
    EXPECT_EQ(g_settings.video_renderer, 1);
    EXPECT_EQ(g_settings.video_vsync, 0);
    EXPECT_EQ(g_settings.frame_interpolation, 1);
    EXPECT_EQ(g_settings.frame_interpolation_fps, 120);
    // A refused rate must not disturb the 120 already stored.
    l = capture([] { EXPECT_EQ(psx_mod_set_frame_interpolation(30), 0); });
    EXPECT_EQ(l.err, "morvex: mod rejected invalid interpolated frame rate 30 FPS\n");
    EXPECT_EQ(g_settings.frame_interpolation_fps, 120);

    // The position in this list is the blend number a mod passes, so the order has to match the
    // numbering of the setter. The first number past the list, 3, is refused below.
    const char* blends[] = {"linear crossfade", "motion-adaptive clarity",
                            "hold (render passes supply in-between frames)"};
    for (unsigned b = 0; b < 3; b++) {
        l = capture([&] { EXPECT_EQ(psx_mod_set_frame_interpolation_blend(b), 1); });
        EXPECT_EQ(l.out, std::string("morvex: frame-interpolation blend = ") + blends[b] + "\n");
        EXPECT_EQ(g_settings.frame_interpolation_blend, (int)b);
    }
    l = capture([] { EXPECT_EQ(psx_mod_set_frame_interpolation_blend(3), 0); });
    EXPECT_EQ(l.err, "morvex: mod rejected invalid frame-interpolation blend 3\n");
    l = capture([] { EXPECT_EQ(psx_mod_set_frame_interpolation_source(1), 1); });
    EXPECT_EQ(l.out, "morvex: frame-interpolation source = guest frame flips\n");
    // Sources 0 and 1 exist; the refused 2 leaves source 1 selected, as checked two lines on.
    l = capture([] { EXPECT_EQ(psx_mod_set_frame_interpolation_source(2), 0); });
    EXPECT_EQ(l.err, "morvex: mod rejected invalid frame-interpolation source 2\n");
    EXPECT_EQ(g_settings.frame_interpolation_source, 1);
    // Interpolation is switched off again and vsync restored, because both are process-wide and
    // other tests read them.
    g_settings.frame_interpolation = g_settings.frame_interpolation_fps = g_settings.frame_interpolation_source = 0;
    g_settings.video_vsync = 1;
}

TEST(FrontendEntry, SmallSettersCheckTheirRanges) {
    Lines l = capture([] { EXPECT_EQ(psx_mod_set_auto_skip_fmv(2), 0); });
    EXPECT_EQ(l.err, "morvex: mod rejected invalid auto-skip-FMV value 2\n");
    l = capture([] { EXPECT_EQ(psx_mod_set_auto_skip_fmv(1), 1); });
    EXPECT_EQ(l.out, "morvex: mod enabled automatic FMV skipping\n");
    l = capture([] { EXPECT_EQ(psx_mod_set_bezel_artwork(""), 0); });
    EXPECT_EQ(l.err, "morvex: mod rejected empty bezel artwork path\n");
    l = capture([] { EXPECT_EQ(psx_mod_set_bezel_artwork(nullptr), 0); });
    EXPECT_EQ(l.err, "morvex: mod rejected empty bezel artwork path\n");
    // Bezel artwork also moves the renderer to 1, so the setting is first put at 0 to make that
    // visible.
    g_settings.video_renderer = 0;
    l = capture([] { EXPECT_EQ(psx_mod_set_bezel_artwork("art/frame.png"), 1); });
    EXPECT_EQ(l.out, "morvex: mod selected bezel artwork art/frame.png\n");
    EXPECT_EQ(g_bezel_path, "art/frame.png");
    EXPECT_EQ(g_settings.video_renderer, 1);

    // Returns the load values to -1, the mark for a value no mod has set. The two refusals below
    // can then be told from a stored 0.
    frontend_entry_reset_mod_values();
    l = capture([] { EXPECT_EQ(psx_mod_set_load_acceleration(1025, 0), 0); });
    EXPECT_EQ(l.err, "morvex: mod rejected load acceleration (multiplier 1025, release frames 0)\n");
    l = capture([] { EXPECT_EQ(psx_mod_set_load_acceleration(4, 61), 0); });
    EXPECT_EQ(l.err, "morvex: mod rejected load acceleration (multiplier 4, release frames 61)\n");
    EXPECT_EQ(g_mod_load_wall_multiplier, -1);
    // Both ends of the range in one call: multiplier 0 is a real choice and differs from the unset
    // -1, and 60 is the longest release accepted, one below the 61 refused above.
    EXPECT_EQ(psx_mod_set_load_acceleration(0, 60), 1);
    EXPECT_EQ(g_mod_load_wall_multiplier, 0);
    EXPECT_EQ(g_mod_load_release_frames, 60);

    // This setter reports nothing back. A filter out of range is dropped silently, which shows in
    // the value still being -1.
    psx_mod_set_texture_filter(3);
    EXPECT_EQ(g_mod_texfilter, -1);
    psx_mod_set_texture_filter(2);
    EXPECT_EQ(g_mod_texfilter, 2);

    // The allowed shortcuts form a bit mask, one bit for each shortcut number, and calls add to
    // it. Starting from 0, shortcuts 3 and 0 give 8 + 1 = 9, and the refused 4 adds no bit.
    g_direct_shortcut_allowed = 0;
    EXPECT_EQ(psx_mod_allow_direct_shortcut(4), 0);
    EXPECT_EQ(psx_mod_allow_direct_shortcut(3), 1);
    EXPECT_EQ(psx_mod_allow_direct_shortcut(0), 1);
    EXPECT_EQ(g_direct_shortcut_allowed, 0x9u);

    EXPECT_EQ(psx_mod_set_widescreen_hud_size(2), 0);
    EXPECT_EQ(psx_mod_set_widescreen_hud_size(1), 1);
    EXPECT_EQ(ws_auto_ui_proportional, 1);
    // The last two lines undo values that the reset of the mod values was not asked to clear here.
    g_settings.auto_skip_fmv = 0;
    g_direct_shortcut_allowed = 0;
}

// A divisor from 1 to 1024 wins and the budget beside it is ignored, even one out of range: 4,999
// stores 4 and leaves the budget at -1. With divisor 0 the budget decides: 256 is stored, while
// 300 and 0 are refused.
TEST(FrontendEntry, DiscSpeedDivisorOrInstantBudget) {
    struct Case {
        unsigned divisor, budget;
        int ok, stored_divisor, stored_budget;
    } cases[] = {{0, 300, 0, -1, -1}, {0, 256, 1, 0, 256}, {0, 1, 1, 0, 1},        {0, 0, 0, -1, -1},
                 {4, 999, 1, 4, -1},  {1, 0, 1, 1, -1},    {1024, 5, 1, 1024, -1}, {1025, 5, 0, -1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.divisor) + "," + std::to_string(c.budget));
        // Each case has to start from -1 in both values, otherwise a refusal could not be told
        // from a value left by the case before.
        frontend_entry_reset_mod_values();
        const Lines l = capture([&] { EXPECT_EQ(psx_mod_set_disc_speed(c.divisor, c.budget), c.ok); });
        EXPECT_EQ(g_mod_disc_speed_divisor, c.stored_divisor);
        EXPECT_EQ(g_mod_disc_instant_rate, c.stored_budget);
        if (!c.ok) {
            EXPECT_EQ(l.err, "morvex: mod rejected disc speed (divisor " + std::to_string(c.divisor) +
                                 ", instant budget " + std::to_string(c.budget) + ")\n");
        }
    }
}

// Stands in as a policy callback. The test compares its address after registration and does not
// depend on the 1 it returns.
uint32_t policy_a(const PSXModControllerPolicyState*) { return 1; }

// Players are numbered 0 and 1 and modes end at 2. Refusals name the player and the mode, so each
// bad argument is tried beside a good one.
TEST(FrontendEntry, ControllerOverridesAndPolicies) {
    frontend_entry_reset_mod_values();
    Lines l = capture([] { EXPECT_EQ(psx_mod_set_controller_mode_override(2, 1), 0); });
    EXPECT_EQ(l.err, "morvex: mod rejected controller-mode override (player 2, mode 1)\n");
    l = capture([] { EXPECT_EQ(psx_mod_set_controller_mode_override(1, 3), 0); });
    EXPECT_EQ(l.err, "morvex: mod rejected controller-mode override (player 1, mode 3)\n");
    EXPECT_EQ(psx_mod_set_controller_mode_override(1, 2), 1);
    // An override touches just the player it names; the other keeps the unset -1.
    EXPECT_EQ(g_mod_controller_mode_override[0], -1);
    EXPECT_EQ(g_mod_controller_mode_override[1], 2);

    const PSXModControllerPolicyFn fn = &policy_a;
    // A policy needs both a callback and a usable initial mode. The first call lacks the callback,
    // the second passes mode 0, which an override range might suggest but a policy refuses.
    l = capture([] { EXPECT_EQ(psx_mod_set_controller_presentation_policy(0, nullptr, 1, 0), 0); });
    EXPECT_EQ(l.err, "morvex: mod rejected controller-presentation policy (player 0, initial mode 1)\n");
    l = capture([&] { EXPECT_EQ(psx_mod_set_controller_presentation_policy(0, fn, 0, 0), 0); });
    EXPECT_EQ(l.err, "morvex: mod rejected controller-presentation policy (player 0, initial mode 0)\n");
    EXPECT_EQ(psx_mod_set_controller_presentation_policy(0, fn, 2, 7), 1);
    EXPECT_EQ(g_mod_controller_policy[0].callback, fn);
    EXPECT_EQ(g_mod_controller_policy[0].initial_mode, 2);
    // The 7 passed as the last argument is stored as a plain 1.
    EXPECT_EQ(g_mod_controller_policy[0].config_capable, 1);
    frontend_entry_reset_mod_values();
}

// The small motor is on or off, so 7 becomes 1. The large one has a strength, so 300 is held at
// 255 and does not wrap to 44.
TEST(FrontendEntry, HostRumbleCapsStrengthAndStampsTheVblank) {
    frontend_entry_reset_mod_values();
    // The current VBlank count is copied into the stamp at the time of the call, so it has to be
    // set first.
    g_rumble_vblank = 4242;
    EXPECT_EQ(psx_mod_set_host_rumble(1, 7, 300), 1);
    EXPECT_EQ(g_mod_rumble[1].small_on, 1);
    EXPECT_EQ(g_mod_rumble[1].large, 255);
    EXPECT_EQ(g_mod_rumble[1].active, 1);
    EXPECT_EQ(g_mod_rumble[1].stamp, 4242u);
    EXPECT_EQ(psx_mod_set_host_rumble(0, 0, 255), 1);
    EXPECT_EQ(g_mod_rumble[0].small_on, 0);
    EXPECT_EQ(g_mod_rumble[0].large, 255);
    // Player 2 does not exist, so the call is refused.
    EXPECT_EQ(psx_mod_set_host_rumble(2, 1, 10), 0);
    frontend_entry_reset_mod_values();
    // The reset must also stop a rumble that is still active.
    EXPECT_EQ(g_mod_rumble[1].active, 0);
}

// Notices pushed by the code under test, as text and duration in milliseconds. It lives at
// namespace scope because the callbacks in the links capture nothing.
std::vector<std::pair<std::string, int>> s_osd;
// The time the fake ticks_ms reports; a test sets it to make deadlines exact.
uint64_t s_now_ms;

// The arguments are load or save, the slot counted from 0, and success. The text counts slots from
// 1, so slot 11 reads as 12, and the call returns the length of the text it showed.
TEST(FrontendEntry, SavestateNoticesShowSlotNumbersFromOne) {
    HostUiLinks links{};
    links.osd_push = [](const char* text, int ms) { s_osd.emplace_back(text, ms); };
    links.ticks_ms = [] { return s_now_ms; };
    host_ui_set_links(&links);
    s_osd.clear();
    s_now_ms = 10000;
    // Cleared first, because the test reads a 0 here as proof that a failed load or save arms no
    // input guard.
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;

    EXPECT_EQ(psx_frontend_on_savestate_notify(1, 0, 0), (int)std::strlen("Load failed slot 1"));
    EXPECT_EQ(psx_frontend_on_savestate_notify(0, 11, 0), (int)std::strlen("Save failed slot 12"));
    EXPECT_EQ(g_savestate_input_guard_min_until, 0u);
    EXPECT_EQ(psx_frontend_on_savestate_notify(1, 4, 1), (int)std::strlen("Loaded slot 5"));
    // A successful load at 10000 ms sets two deadlines, 90 ms and 700 ms later, for guarding
    // input.
    EXPECT_EQ(g_savestate_input_guard_min_until, 10090u);
    EXPECT_EQ(g_savestate_input_guard_max_until, 10700u);
    // A refusal shows its reason as given, without a slot number, and stays for 3000 ms where the
    // other notices stay for 2000.
    psx_frontend_on_savestate_refused(0, 3, "Save states are unavailable in this game mode");
    const std::vector<std::pair<std::string, int>> want = {{"Load failed slot 1", 2000},
                                                           {"Save failed slot 12", 2000},
                                                           {"Loaded slot 5", 2000},
                                                           {"Save states are unavailable in this game mode", 3000}};
    EXPECT_EQ(s_osd, want);
    host_ui_set_links(nullptr);
}

// Each hook appends its own number here, so the contents give both the order and the number of
// calls.
std::vector<int> s_hook_calls;

// Both kinds of load end the projection capture of the session and ask the audio pump to
// resynchronise with the restored clock.
TEST(FrontendEntry, LoadsResetTheProjectionSessionAndResyncAudio) {
    // The test owns the set for its whole length. The load ends the capture but does not free the
    // set, which is destroyed at the end.
    PSXProjectionSet* set = psx_projection_create(8);
    ASSERT_NE(set, nullptr);
    psx_projection_capture_begin(set);
    // Without a running capture, the check for null after the load would pass without proving
    // anything.
    ASSERT_NE(g_psx_projection_command, nullptr);
    g_audio_cycle_resync = 0;
    capture([] { psx_frontend_on_savestate_loaded(); });
    EXPECT_EQ(g_psx_projection_command, nullptr) << "capture ends with the session";
    EXPECT_EQ(g_audio_cycle_resync, 1);
    // Cleared between the two loads so that the second has to raise the request itself. The
    // capture is already over by then, so the second load is checked for the audio request alone.
    g_audio_cycle_resync = 0;
    capture([] { psx_frontend_on_rb_snap_loaded(); });
    EXPECT_EQ(g_audio_cycle_resync, 1);
    g_audio_cycle_resync = 0;
    psx_projection_destroy(set);
}

TEST(FrontendEntry, FrameHooksRunInRegistrationOrderWithDuplicates) {
    // The hook list is shared by the whole process; hooks left by another test would change the
    // count and run here.
    frontend_entry_reset_for_tests();
    s_hook_calls.clear();
    mod_register_frame_hook([] { s_hook_calls.push_back(1); });
    // A null hook is dropped at registration: five calls leave four hooks.
    mod_register_frame_hook(nullptr);
    mod_register_frame_hook([] { s_hook_calls.push_back(2); });
    ModFrameHook again = [] { s_hook_calls.push_back(3); };
    mod_register_frame_hook(again);
    // Registering the same function twice is allowed and makes it run twice in each pass.
    mod_register_frame_hook(again);
    EXPECT_EQ(mod_frame_hook_count(), 4);
    mod_frame_hooks_run();
    EXPECT_EQ(s_hook_calls, (std::vector<int>{1, 2, 3, 3}));
    // Removes the hooks again, since they write to this test's list whenever hooks are run.
    frontend_entry_reset_for_tests();
}

TEST(FrontendEntry, NativeWideFlagRefreshesTheProjection) {
    // 77 is a marker that the refresh has to replace. The check needs no knowledge of which mode
    // is chosen.
    g_ws_projection_mode = 77;
    // Any nonzero value reads back as 1.
    psx_ws_set_native_wide(5);
    EXPECT_EQ(psx_ws_get_native_wide(), 1);
    EXPECT_NE(g_ws_projection_mode, 77);
    psx_ws_set_native_wide(0);
    EXPECT_EQ(psx_ws_get_native_wide(), 0);
    // Without a window the debug server cannot resize anything.
    EXPECT_EQ(psx_debug_window_size(640, 480), 0);
    EXPECT_EQ(psx_debug_window_size(63, 480), 0);
}

// The presenter's sampling: one sample every 128 frames into a ring of 512.
void take_samples(uint32_t n) {
    // Writes the ring directly, the way the presenter fills it. The sequence number keeps counting
    // and is reduced to a slot when used, so after 600 samples the first 88 have been overwritten.
    g_stack_prof_seq = 0;
    for (uint32_t i = 0; i < n; i++) {
        // The size follows from the index, which lets a test tie a frame number to the value
        // stored with it.
        g_stack_prof[g_stack_prof_seq % STACK_PROFILE_RING] = StackSample{i * 128, 100 + i % 7};
        g_stack_prof_seq++;
    }
    // Five frames after the last sample: for 600 samples that is 599 * 128 + 5 = 76677. n has to
    // be at least 1, since n - 1 is unsigned.
    g_stack_frame_now = (n - 1) * 128 + 5;
    g_stack_used_now_kb = 33;
    g_stack_used_max_kb = 99;
}

// Collects the frame numbers of the sample list in the order of the text. The search starts at the
// list itself, because the leading now object also contains an f field that must not be counted.
// Text without a samples list would break that: npos + 1 wraps to 0 and the search would begin at
// the front.
std::vector<uint32_t> sample_frames(const std::string& json) {
    std::vector<uint32_t> frames;
    size_t at = json.find("\"samples\":[");
    while ((at = json.find("{\"f\":", at + 1)) != std::string::npos)
        frames.push_back((uint32_t)std::stoul(json.substr(at + 5)));
    return frames;
}

// Of 600 samples the ring holds indexes 88 to 599, and the text must list them from oldest to
// newest although index 88 does not lie in slot 0.
TEST(FrontendEntry, StackProfileKeepsTheNewest512Samples) {
    take_samples(600);
    std::vector<char> buf(64 * 1024);
    const int32_t n = stack_profile_json(buf.data(), (uint32_t)buf.size());
    const std::string json(buf.data());
    // The result is the length of the text without its terminator.
    EXPECT_EQ(n, (int32_t)json.size());
    // rfind with position 0 can match at the very start alone, so a result of 0 means that the
    // text begins with this header.
    EXPECT_EQ(
        json.rfind("{\"now\":{\"f\":76677,\"kb\":33},\"max_kb\":99,\"stride\":128,\"count\":512,\"samples\":[", 0), 0u);
    EXPECT_EQ(json.substr(json.size() - 2), "]}");
    const std::vector<uint32_t> frames = sample_frames(json);
    ASSERT_EQ(frames.size(), 512u);
    EXPECT_EQ(frames.front(), 88u * 128);  // the 89th sample taken
    EXPECT_EQ(frames.back(), 599u * 128);
    // Ties a frame to its size: sample 88 lies at frame 88 * 128 = 11264 and holds 100 + 88 % 7 =
    // 104 KB.
    EXPECT_NE(json.find("{\"f\":11264,\"kb\":" + std::to_string(100 + 88 % 7) + "},"), std::string::npos);
}

// Tries each capacity from 0 to 64 in an array of 96 bytes, so at least 32 bytes behind the stated
// end stay under watch.
TEST(FrontendEntry, StackProfileNeverWritesPastTheBuffer) {
    take_samples(600);
    char full[64 * 1024];
    // The full length is kept to show later that the small buffer really had to cut the list.
    const int32_t whole = stack_profile_json(full, sizeof full);
    for (uint32_t cap = 0; cap <= 64; cap++) {
        SCOPED_TRACE(cap);
        char buf[96];
        // Fills the array with a known byte, so that a write past cap changes it and is found
        // below.
        std::memset(buf, 0x5A, sizeof buf);
        // With capacity 0 a null pointer is a legal argument; the call still returns a length.
        const int32_t n = stack_profile_json(cap ? buf : nullptr, cap);
        if (cap) {
            for (uint32_t i = cap; i < sizeof buf; i++) ASSERT_EQ(buf[i], 0x5A) << "byte " << i;
            EXPECT_EQ(buf[std::strlen(buf)], '\0');
            // The terminator has to fit inside cap too, so the text is at most cap - 1 characters
            // long.
            EXPECT_LT(std::strlen(buf), cap);
        }
        // Below 49 bytes no sample fits the rule; the length is the header plus "]}".
        if (cap <= 48) {
            // The result is the length the text needs, not what was written: the header and its
            // closing brackets take 77 characters, more than any capacity tested in this branch.
            EXPECT_EQ(n, (int32_t)std::strlen("{\"now\":{\"f\":76677,\"kb\":33},\"max_kb\":99,\"stride\":128,"
                                              "\"count\":512,\"samples\":[]}"));
        }
    }
    // A buffer with room for a few samples ends the text properly.
    char small[200];
    // 200 bytes hold the header and a handful of samples. The writer must stop at a whole sample
    // and still leave room for the closing brackets.
    stack_profile_json(small, sizeof small);
    const std::string s(small);
    EXPECT_EQ(s.substr(s.size() - 2), "]}");
    EXPECT_GT(sample_frames(s).size(), 0u);
    EXPECT_LT(sample_frames(s).size(), 512u);
    EXPECT_GT(whole, (int32_t)sizeof small);
}

// A configured player of 0 or 1 is taken as it is. Any other number, such as -1 or 7, lets the
// devices decide: the second player is chosen when the first has no device and the second has one,
// as in -1,0,2, and in the remaining cases it is player 0.
TEST(NetplayPrep, InputPlayerFollowsTheDevices) {
    struct Case {
        int configured, p1, p2, want;
    } cases[] = {{1, 0, 0, 1}, {0, 0, 2, 0}, {-1, 0, 2, 1}, {-1, 1, 2, 0}, {-1, 0, 0, 0}, {7, 0, 1, 1}, {-1, 2, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(netplay_input_player(c.configured, c.p1, c.p2), c.want) << c.configured << " " << c.p1 << " " << c.p2;
}

// A result of 1 means the session has to stop. That takes all three conditions together; each
// further case breaks at least one of them and must also print nothing.
TEST(NetplayPrep, TextureBankGateStopsOnlyANetplaySessionWhoseProfileNeedsMissingBanks) {
    const std::string line =
        "morvex: this title's netplay profile requires OpenGL retained texture banks; the backend is unavailable\n";
    struct Case {
        bool netplay;
        int requires_banks, supported, want;
    } cases[] = {{true, 1, 0, 1}, {true, 1, 1, 0}, {true, 0, 0, 0}, {false, 1, 0, 0}, {false, 0, 1, 0}};
    for (const Case& c : cases) {
        CaptureStderr();
        EXPECT_EQ(netplay_texture_bank_gate(c.netplay, c.requires_banks, c.supported), c.want)
            << c.netplay << " " << c.requires_banks << " " << c.supported;
        EXPECT_EQ(GetCapturedStderr(), c.want ? line : "");
    }
}

// The fingerprint is a text of 64 hex digits. A scale other than 1 changes its last 8 digits, so
// that plans run at different scales do not compare equal, while the first 56 remain readable as
// the original plan.
TEST(NetplayPrep, CycleScaleMixesTheLastEightDigits) {
    const std::string plan(64, 'a');
    // Scale 1 is the neutral one and hands the text back unchanged, whatever its length.
    EXPECT_EQ(netplay_plan_fp_for_scale(plan, 1), plan);
    EXPECT_EQ(netplay_plan_fp_for_scale("", 1), "");
    const std::string two = netplay_plan_fp_for_scale(plan, 2);
    const std::string three = netplay_plan_fp_for_scale(plan, 3);
    ASSERT_EQ(two.size(), 64u);
    EXPECT_EQ(two.substr(0, 56), plan.substr(0, 56));
    EXPECT_NE(two, three);
    // The mixed digits have to stay lower-case hex, like the rest of the text.
    for (char c : two.substr(56)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << c;
    // Mixing is an exclusive or: doing it twice with the same scale restores the plan.
    EXPECT_EQ(netplay_plan_fp_for_scale(two, 2), plan);
    // Without a 64-digit plan every peer starts from the same pattern.
    const std::string none2 = netplay_plan_fp_for_scale("", 2);
    // A text of the wrong length is not mixed but replaced, so its content has no influence on the
    // result.
    EXPECT_EQ(none2, netplay_plan_fp_for_scale("short", 2));
    EXPECT_EQ(none2.size(), 64u);
    EXPECT_NE(none2, netplay_plan_fp_for_scale("", 4));
}

// Starts from the general expectation and swaps in the fingerprint listed for the disc, if there
// is one. Other fields, such as require_cue, are carried over.
TEST(NetplayPrep, DiscExpectationTakesTheFingerprintListedForTheDisc) {
    g_netplay_disc_expect = MorvexV4::NetplayDiscExpect{};
    g_netplay_disc_expect.require_cue = true;
    g_netplay_disc_expect.required_disc_fp = "00";
    g_disc_netplay_fps.clear();
    // Entries are keyed by the file name in upper case without folder or extension, which is how
    // /x/y/Game Disc 2.cue finds this one.
    g_disc_netplay_fps["GAME DISC 2"] = "ab12";
    MorvexV4::NetplayDiscExpect e = netplay_expect_for_disc("/x/y/Game Disc 2.cue");
    EXPECT_TRUE(e.require_cue);
    EXPECT_EQ(e.required_disc_fp, "ab12");
    // Disc 1 has no entry and keeps the general fingerprint.
    e = netplay_expect_for_disc("/x/y/Game Disc 1.cue");
    EXPECT_EQ(e.required_disc_fp, "00");
    g_disc_netplay_fps.clear();
    g_netplay_disc_expect = MorvexV4::NetplayDiscExpect{};
}

// Code 1 forces 16:9 and 2 forces 21:9. Code 3 starts at 16:9 and adapts up to a width term of 21.
// Code 4 keeps the aspect already set, so 21:9 stays, but a 4:3 start is widened to 16:9. An
// unknown code such as 9 changes no aspect.
TEST(NetplayPrep, LocalViewportAspects) {
    g_netplay_local_viewport = 1;
    struct Case {
        int config, start_num, start_den;
        int num, den, adaptive, max_num;
    } cases[] = {{1, 4, 3, 16, 9, 0, 0},  {2, 4, 3, 21, 9, 0, 0}, {3, 4, 3, 16, 9, 1, 21},
                 {4, 21, 9, 21, 9, 0, 0}, {4, 4, 3, 16, 9, 0, 0}, {9, 4, 3, 4, 3, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        g_netplay_local_viewport_aspect = c.config;
        g_settings.video_aspect_num = c.start_num;
        g_settings.video_aspect_den = c.start_den;
        // The adaptive values are cleared for each case, because code 3 sets them and the cases
        // after it expect 0.
        g_ws_adaptive_view = 0;
        g_ws_adaptive_max_num = 0;
        capture([] { apply_netplay_local_viewport_aspect(true); });
        EXPECT_EQ(ws_local_viewport_cfg, 1);
        EXPECT_EQ(g_settings.video_aspect_num, c.num);
        EXPECT_EQ(g_settings.video_aspect_den, c.den);
        EXPECT_EQ(g_ws_adaptive_view, c.adaptive);
        EXPECT_EQ(g_ws_adaptive_max_num, c.max_num);
    }
    // The same call with false takes the viewport out of use again.
    apply_netplay_local_viewport_aspect(false);
    EXPECT_EQ(ws_local_viewport_cfg, 0);
    g_netplay_local_viewport = 0;
    g_netplay_local_viewport_aspect = 0;
    reset_aspect();
}

}  // namespace

namespace {

// A recognised pair gives 1000 plus a mask with one bit for the button: button 4 gives 1000 + 16 =
// 1016 and button 13 gives 1000 + 8192 = 9192. An unknown shortcut or button gives 0.
TEST(ProjectTables, DirectShortcutNamesAButtonBelow26) {
    struct Case {
        const char* shortcut;
        const char* button;
        int32_t* target;
        int32_t code;
    } cases[] = {
        {"rewind", "a", &g_hotkey_pad_rewind, 1000 + 1},
        {"save_state_menu", "back", &g_hotkey_pad_save_state_menu, 1000 + (1 << 4)},
        {"fast_forward", "rightshoulder", &g_hotkey_pad_fast_forward, 1000 + (1 << 10)},
        {"fast_forward_toggle", "dpleft", &g_hotkey_pad_fast_forward_toggle, 1000 + (1 << 13)},
        {"rewind", "nosuch", nullptr, 0},
        {"rewind", "", nullptr, 0},
        {"pause", "a", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shortcut) + "/" + c.button);
        // Starts at null, so the table can check that a pair that is not recognised leaves the
        // pointer alone.
        int32_t* target = nullptr;
        EXPECT_EQ(direct_shortcut_code(c.shortcut, c.button, &target), c.code);
        EXPECT_EQ(target, c.target);
    }

    // The hotkey is a live setting, saved here and written back at the end of the test.
    const int32_t before = g_hotkey_pad_rewind;
    MorvexV4::RuntimeConfig r;
    r.direct_shortcut = "rewind";
    r.direct_shortcut_button = "nosuch";
    const Lines l = capture([&] { handoff_direct_shortcut(r); });
    EXPECT_EQ(l.err, "morvex: [controller] direct_shortcut 'rewind' / button 'nosuch' not recognised; ignored\n");
    // An unknown button reports the pair and leaves the binding as it was; it does not clear it.
    EXPECT_EQ(g_hotkey_pad_rewind, before);
    r.direct_shortcut_button = "y";
    handoff_direct_shortcut(r);
    EXPECT_EQ(g_hotkey_pad_rewind, 1000 + (1 << 3));
    g_hotkey_pad_rewind = before;
}

// Follows one project configuration into the netplay globals, then a changed one, then a default
// one, to show that each handoff replaces what the one before it stored.
TEST(ProjectTables, NetplayBlockReachesItsOwners) {
    const std::pair<const char*, int> aspects[] = {{"16:9", 1},  {"21:9", 2}, {"adaptive", 3},
                                                   {"fixed", 4}, {"", 0},     {"4:3", 0}};
    // Names outside the list, 4:3 among them, map to 0, the code for no special aspect.
    for (const auto& a : aspects) EXPECT_EQ(netplay_viewport_aspect_code(a.first), a.second) << a.first;

    MorvexV4::GameConfig g;
    g.discs = {"/games/Disc One.cue", "/games/Disc Two.cue"};
    // Runs parallel to discs, position by position. Disc Two gets its own beef, while the lookups
    // below show Disc One ending up with the general cafe.
    g.required_disc_fps = {"", "beef"};
    g.require_cue = true;
    g.required_tracks = 2;
    g.has_required_leadout_lba = true;
    g.required_leadout_lba = 1234;
    g.required_disc_fp = "cafe";
    g.local_viewport = "vertical_split";
    g.local_viewport_aspect = "adaptive";
    g.local_viewport_renderer = "native_wide";
    g.local_viewport_state_addr = 0x80001000;
    g.local_viewport_state_values = {3, 4};
    g.content_negotiation = true;
    handoff_netplay_block(g);
    EXPECT_TRUE(g_netplay_disc_expect.require_cue);
    EXPECT_EQ(g_netplay_disc_expect.required_tracks, 2);
    EXPECT_TRUE(g_netplay_disc_expect.require_leadout);
    EXPECT_EQ(g_netplay_disc_expect.required_leadout_lba, 1234u);
    // The lookup ignores the extension, so the .bin of a disc listed as .cue still finds its
    // expectation.
    EXPECT_EQ(netplay_expect_for_disc("/x/Disc One.bin").required_disc_fp, "cafe");
    EXPECT_EQ(netplay_expect_for_disc("/x/Disc Two.cue").required_disc_fp, "beef");
    EXPECT_EQ(g_netplay_local_viewport, 1);
    EXPECT_EQ(g_netplay_local_viewport_projection, 0);
    EXPECT_EQ(g_netplay_local_viewport_aspect, 3);
    EXPECT_EQ(ws_local_viewport_native, 1);
    EXPECT_EQ(ws_local_viewport_state_addr, 0x80001000u);
    // The number of values travels separately from the address they are compared at; two were
    // given.
    EXPECT_EQ(ws_local_viewport_state_value_count, 2);
    EXPECT_EQ(g_netplay_content_negotiation, 1);

    // A projection viewport is not native wide.
    g.local_viewport_renderer = "projection";
    // The same configuration is handed over again with a different renderer, so the native flag
    // set by the first handoff has to be cleared by the second.
    g.local_viewport_width_sites = {0x80010000, 0x80010040};
    handoff_netplay_block(g);
    EXPECT_EQ(g_netplay_local_viewport_projection, 1);
    EXPECT_EQ(ws_local_viewport_native, 0);
    EXPECT_EQ(psx_ws_is_local_viewport_width_site(0x80010000), 1);
    EXPECT_EQ(psx_ws_is_local_viewport_width_site(0xA0010040), 1);  // one site in every segment
    EXPECT_EQ(psx_ws_is_local_viewport_width_site(0x80010044), 0);

    // A default configuration must switch everything off, including the fingerprints stored per
    // disc, or a project without netplay would inherit them.
    handoff_netplay_block(MorvexV4::GameConfig{});
    EXPECT_EQ(g_netplay_local_viewport, 0);
    EXPECT_EQ(g_netplay_content_negotiation, 0);
    EXPECT_TRUE(g_disc_netplay_fps.empty());
}

// A title profile that names a settings package negotiates mod content even when game.toml does
// not ask for it; a profile without one, or none, leaves the project's choice.
TEST(ProjectTables, TitleProfileWithASettingsPackageNegotiatesContent) {
    // Both sources of the answer are cleared first: the choice of the project and the registered
    // profile.
    handoff_netplay_block(MorvexV4::GameConfig{});
    MorvexV4::netplay_profile_reset_for_tests();
    netplay_content_negotiation_from_profile();
    EXPECT_EQ(g_netplay_content_negotiation, 0) << "no profile";
    const PSXModNetplayProfile plain{.plugin = "sim", .version = "1"};
    // Registration is asserted, because the checks after it would mean nothing without a profile
    // in place.
    ASSERT_EQ(psx_mod_register_netplay_profile(&plain), 1);
    netplay_content_negotiation_from_profile();
    EXPECT_EQ(g_netplay_content_negotiation, 0) << "a profile without a settings package";
    EXPECT_FALSE(MorvexV4::mod_runtime_netplay_content_negotiation());

    // Removes the plain profile, so the next result comes from the settings package alone.
    MorvexV4::netplay_profile_reset_for_tests();
    const PSXModNetplayProfile settings{
        .plugin = "sim", .version = "1", .settings_package = "title.settings", .settings_feature = "rules"};
    ASSERT_EQ(psx_mod_register_netplay_profile(&settings), 1);
    netplay_content_negotiation_from_profile();
    EXPECT_EQ(g_netplay_content_negotiation, 1);
    EXPECT_TRUE(MorvexV4::mod_runtime_netplay_content_negotiation());
    // Profile and negotiation flag are global and would otherwise affect later netplay tests.
    MorvexV4::netplay_profile_reset_for_tests();
    handoff_netplay_block(MorvexV4::GameConfig{});
}

// Every table of the project's widescreen group reaches its owner: each site is found through
// another segment's alias of its address, matched sites only with their instruction word.
TEST(ProjectTables, WidescreenGroupReachesItsOwners) {
    // Used for all matched sites. The immediate is 0x140, so word + 1 is a different instruction
    // and serves as the mismatch below.
    const uint32_t word = 0x28420140;  // slti v0, v0, 320
    MorvexV4::GameConfig g;
    g.auto_ui_squash = true;
    g.auto_ui_anchor = 1;
    g.full_2d = true;
    g.nw_hud_corners = true;
    g.nw_left_hud_packet_lo = 0x80100000;
    g.nw_left_hud_packet_hi = 0x80100100;
    g.nw_textured_edges = true;
    g.nw_textured_edge_scale = 150;
    g.nw_full_mirror = true;
    g.guard_pixels = 12;
    g.activation_guard_pixels = 7;
    // From here the plain site lists take addresses 4 bytes apart, in the same order as the lookup
    // functions in tables below. The loop there derives each address from its index, so a list
    // added or moved here needs the same change there.
    g.bias_sites = {0x80010000};
    g.slti_sites = {0x80010004};
    g.range_sites = {0x80010008};
    g.bias_lower_sites = {0x8001000C};
    g.slti_lower_sites = {0x80010010};
    g.negsub_sites = {0x80010014};
    g.vxrange_sites = {0x80010018};
    g.depth_sites = {0x8001001C};
    g.plane_nx_sites = {0x80010020};
    g.xclip_load_sites = {0x80010024};
    g.bltz_sites = {0x80010028};
    g.bgez_sites = {0x8001002C};
    g.branch_keep_sites = {0x80010030};
    g.clip_edge_x_load_sites = {0x80010034};
    g.signed_x_bound = {{0x80010040, word}};
    g.keep = {{0x80010044, word, 1}};
    g.masked_reject = {{0x80010048, word, 0x10}};
    g.scale = {{0x8001004C, word, 1, 64}};
    g.angle = {{0x80010050, word}};
    // Two sites that differ in their immediate and their last flag; what is checked is that both
    // arrive.
    g.aspect_cone.sites = {{0x80010054, word, 320, 4, 5, 6, 7, true}, {0x80010058, word, 100, 4, 5, 6, 7, false}};
    g.aspect_cone.forward_addr = 0x80020000;
    g.screen_w_imms = {320, 321, 384};
    g.backdrop_x_sites = {0x80010060};
    g.draw_distance_clamps = {{0x80031234, 0x00851021, 4, 100}};  // addu v0, a0, a1
    g.auto_screen_x = true;
    handoff_widescreen_block(g);

    EXPECT_EQ(ws_auto_ui_squash, 1);
    EXPECT_EQ(ws_auto_ui_in_place, 1);
    EXPECT_EQ(ws_full_2d, 1);
    EXPECT_EQ(g_ws_native_wide, 1);  // absent from the table: on
    EXPECT_EQ(ws_nw_hud_corners, 1);
    EXPECT_EQ(ws_nw_left_hud_packet_lo, 0x00100000u);  // kept as physical addresses
    EXPECT_EQ(ws_nw_left_hud_packet_hi, 0x00100100u);
    EXPECT_EQ(g_ws_tex_edge_pct, 150);
    EXPECT_EQ(gl_renderer_get_wide_fast(), 0);  // full mirroring asked for
    EXPECT_EQ(ws_cull_guard_pixels, 12);
    EXPECT_EQ(ws_activation_guard_pixels, 7);

    // One lookup for each plain list, ordered by the address given to that list above: entry 3
    // answers for 0x8001000C, entry 13 for 0x80010034.
    int (*const tables[])(uint32_t) = {psx_ws_is_cull_bias_site,        psx_ws_is_cull_slti_site,
                                       psx_ws_is_cull_range_site,       psx_ws_is_cull_bias_lower_site,
                                       psx_ws_is_cull_slti_lower_site,  psx_ws_is_cull_negsub_site,
                                       psx_ws_is_cull_vxrange_site,     psx_ws_is_cull_depth_site,
                                       psx_ws_is_cull_plane_nx_site,    psx_ws_is_cull_xclip_load_site,
                                       psx_ws_is_cull_bltz_site,        psx_ws_is_cull_bgez_site,
                                       psx_ws_is_cull_branch_keep_site, psx_ws_is_cull_clip_edge_x_load_site};
    for (size_t i = 0; i < sizeof tables / sizeof tables[0]; ++i) {
        // 0xA0010000 and 0x00010000 are the uncached and the user-segment alias of 0x80010000.
        // Code may run through any of them, so the lookup has to ignore the segment bits.
        EXPECT_EQ(tables[i](0xA0010000u + 4u * (uint32_t)i), 1) << "table " << i;
        EXPECT_EQ(tables[i](0x00010000u + 4u * (uint32_t)i), 1) << "table " << i;
        // The offset of 0x100 lies past every site configured above, so a lookup that says yes to
        // everything fails here.
        EXPECT_EQ(tables[i](0x80010000u + 4u * (uint32_t)i + 0x100u), 0) << "table " << i;
    }
    EXPECT_EQ(psx_ws_clip_edge_width(), 320);  // no width given

    EXPECT_EQ(psx_ws_is_signed_x_bound_site(0xA0010040, word), 1);
    // The address matches but the instruction does not. Without this check, other code loaded at
    // the same address would be altered.
    EXPECT_EQ(psx_ws_is_signed_x_bound_site(0xA0010040, word + 1), 0);
    int out = -1;
    EXPECT_EQ(psx_ws_cull_keep_site(0x00010044, word, 0, &out), 1);
    EXPECT_EQ(psx_ws_cull_keep_site(0x00010044, word + 1, 0, &out), 0);
    // At 4:3 a matched masked-reject site answers "value != 0"; elsewhere the branch stands.
    EXPECT_EQ(psx_ws_masked_reject_site(0x80010048, word, 0, 1), 0);
    EXPECT_EQ(psx_ws_masked_reject_site(0x80010048, word + 1, 0, 1), 1);
    EXPECT_EQ(psx_ws_cull_scale_site(0x8001004C, word, 10, 20, &out), 1);
    uint32_t angle = 0;
    EXPECT_EQ(psx_ws_angle_site(0x80010050, word, &angle), 1);
    EXPECT_EQ(ws_aspect_cone_site_count(), 2);
    EXPECT_EQ(psx_ws_is_cull_w_imm(384), 1);
    EXPECT_EQ(psx_ws_auto_cull_on(), 1);
    EXPECT_EQ(psx_ws_is_backdrop_site(0xA0010060), 1);
    // The clamp is looked up by address and instruction word together, again through another
    // segment's alias.
    const PSXDrawDistanceClampSite* clamp = psx_draw_distance_clamp_find(0xA0031234, 0x00851021);
    ASSERT_NE(clamp, nullptr);
    EXPECT_EQ(clamp->reg, 4u);
    EXPECT_EQ(clamp->maximum, 100);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);  // only a plugin switches the clamp on
    EXPECT_NE(g_ws_interp_hooks, 0);

    // The layer keeps 256 sites of a longer list and says so; so does the clamp table.
    MorvexV4::GameConfig many;
    // Builds 300 entries, 44 past the limit. Index 255, at 0x800403FC, is the last one kept and
    // index 256, at 0x80040400, the first one dropped.
    for (uint32_t i = 0; i < 300; ++i) {
        many.bias_sites.push_back(0x80040000 + 4 * i);
        many.draw_distance_clamps.push_back({0x80040000 + 4 * i, 0x00851021, 4, 100});
    }
    const Lines l = capture([&] { handoff_widescreen_block(many); });
    EXPECT_NE(l.err.find("[widescreen] bias_sites: 300 sites exceed the interpreter cap of 256; sites past the cap "
                         "stay vanilla in interpreted code\n"),
              std::string::npos)
        << l.err;
    EXPECT_NE(l.err.find("morvex: [[draw_distance.clamp]] lists 300 sites; keeping the first 256\n"), std::string::npos)
        << l.err;
    EXPECT_EQ(psx_ws_is_cull_bias_site(0x80040000 + 4 * 255), 1);
    EXPECT_EQ(psx_ws_is_cull_bias_site(0x80040000 + 4 * 256), 0);
    EXPECT_EQ(psx_ws_is_cull_slti_site(0x80010004), 0);  // the earlier tables were replaced
    EXPECT_NE(psx_draw_distance_clamp_find(0x80040000 + 4 * 255, 0x00851021), nullptr);
    EXPECT_EQ(psx_draw_distance_clamp_find(0x80040000 + 4 * 256, 0x00851021), nullptr);
    // The clamp of the first configuration is gone too; a handoff replaces the table and does not
    // add to it.
    EXPECT_EQ(psx_draw_distance_clamp_find(0x80031234, 0x00851021), nullptr);

    // Clears the tables again, since later tests share them, and shows that the fast wide path
    // returns once full mirroring is no longer asked for.
    handoff_widescreen_block(MorvexV4::GameConfig{});
    EXPECT_EQ(gl_renderer_get_wide_fast(), 1);
    EXPECT_EQ(ws_full_2d, 0);
    EXPECT_EQ(psx_ws_auto_cull_on(), 0);
}

}  // namespace

namespace {

// Ending a game while staying in the lobby has to drop each netplay mode the session had switched
// on, or the next local game would start with them.
TEST(NetplayPrep, KeepingTheLobbyLeavesTheNetplayModes) {
    s_netplay_gl_present = s_netplay_sim_native_scale = s_netplay_sw_gpu_locked = 1;
    gl_renderer_set_cpu_auth_dual(1);
    // The request is raised before the teardown, which has to consume it; a request left standing
    // would send the next session back at once.
    psx_request_return_to_lobby();
    EXPECT_EQ(teardown_game_session_keep_lobby(), -1);
    EXPECT_EQ(s_netplay_gl_present, 0);
    EXPECT_EQ(s_netplay_sim_native_scale, 0);
    EXPECT_EQ(s_netplay_sw_gpu_locked, 0);
    EXPECT_EQ(gl_renderer_cpu_auth_dual(), 0);
    EXPECT_EQ(psx_return_to_lobby_requested(), 0);
}

// A few members of the inactive stub family, one per kind of answer.
TEST(NetplayStubs, AnswerAsInactive) {
    EXPECT_EQ(psx_netplay_poll_admit(), 1);
    EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 1500);
    EXPECT_EQ(psx_lobby_spectator_slot_base(), 64);
    // Seats run from 0 to 7, so the stub still checks the range although no lobby exists.
    EXPECT_EQ(psx_lobby_seat_valid(7), 1);
    EXPECT_EQ(psx_lobby_seat_valid(8), 0);
    EXPECT_EQ(psx_lobby_seat_valid(-1), 0);
    EXPECT_EQ(psx_lobby_connect(), -1);
    EXPECT_EQ(psx_lobby_in_lobby(), 0);
    EXPECT_STREQ(psx_lobby_game_version(), "0.0.0");
    EXPECT_STREQ(psx_lobby_disc_fp(), "");
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    // The capabilities come back as an empty record and not as null, so callers can read the
    // fields without a check.
    ASSERT_NE(caps, nullptr);
    EXPECT_EQ(caps->present, 0u);
    EXPECT_EQ(caps->mod_count, 0);
    EXPECT_EQ(caps->plan_fingerprint[0], '\0');
    // Filled beforehand to prove that the stub writes a terminator: a caller that prints the
    // buffer after a result of 0 must not show old text.
    char buf[4] = "abc";
    EXPECT_EQ(psx_lobby_mod_xfer_failed(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    // A null buffer of size 0 has to be accepted without a write.
    EXPECT_EQ(psx_lobby_mod_xfer_failed(nullptr, 0), 0);
}

}  // namespace

namespace {

// Changes a setting through each of several mod calls, then checks that one reset undoes them all,
// so that a mod which is no longer loaded leaves no trace.
TEST(FrontendEntry, ResetBeforeThePluginsClearsWhatModsOwn) {
    // Captured to keep the lines these calls print out of the test log; the text itself is not
    // checked.
    capture([] {
        psx_mod_set_bezel_artwork("b.png");
        psx_mod_set_native_vblank_rate(120);
        psx_mod_set_adaptive_display_aspect(21, 9);
        psx_mod_set_frame_interpolation_blend(2);
        psx_mod_set_frame_interpolation_source(1);
        psx_mod_allow_direct_shortcut(1);
        psx_mod_set_disc_speed(4, 0);
        psx_mod_set_controller_mode_override(0, 1);
    });
    // The argument 1 selects the reset made before plugins load. It also turns on the
    // local-view-only state checked below, which the plain call at the end turns off again.
    frontend_entry_reset_mod_values(1);
    EXPECT_EQ(g_bezel_path, "");
    EXPECT_EQ(g_mod_native_vblank_rate, 0);
    EXPECT_EQ(g_ws_adaptive_view, 0);
    // The upper limit goes back to 16:9 and not to 0, which would mean no limit.
    EXPECT_EQ(g_ws_adaptive_max_num, 16);
    EXPECT_EQ(g_ws_adaptive_max_den, 9);
    EXPECT_EQ(g_settings.frame_interpolation_blend, 0);
    EXPECT_EQ(g_settings.frame_interpolation_source, 0);
    EXPECT_EQ(g_direct_shortcut_allowed, 0u);
    EXPECT_EQ(g_mod_disc_speed_divisor, -1);
    EXPECT_EQ(g_mod_controller_mode_override[0], -1);
    EXPECT_EQ(g_mod_controller_policy[1].initial_mode, 1);
    // Player 1 had no policy set here, and must come out with the defaults: initial mode 1 and no
    // callback.
    EXPECT_EQ(g_mod_controller_policy[1].callback, nullptr);
    EXPECT_EQ(gpu_ws_local_view_only(), 1);
    frontend_entry_reset_mod_values();
    EXPECT_EQ(gpu_ws_local_view_only(), 0);
    // The calls above also reached ordinary settings: 120 is not 60, so vsync went off and both
    // periods changed. They are set by hand here so that later tests start from known values.
    g_settings.video_vsync = 1;
    g_settings.video_renderer = 1;
    g_guest_frame_period_ms = g_frame_period_ms = 0;
}

}  // namespace
