// Video application at start-up: the scale ceiling of each renderer and the environment switches
// whose values are kept within a range (thread slots, frames in flight, scanline strength).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "main/shell/launch_options.h"
#include "main/shell/renderer_choice.h"
#include "main/shell/video_settings.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/gpu_backend.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// The fixture unsets these around each test, so a value inherited from the shell or left by
// another test cannot override the stored settings. A test that sets another switch needs it
// listed here.
const char* const kSwitches[] = {"PSX_INTERNAL_RESOLUTION",  "PSX_SUPERSAMPLE",       "PSX_PRESENT_THREAD_SLOTS",
                                 "PSX_RENDER_THREAD_FRAMES", "PSX_SCANLINE_STRENGTH", "PSX_SCANLINES"};

// Settings and headless flags are process-wide globals, so the tests pass input by writing them or
// the environment, call apply(), then read the globals back.
class VideoApplication : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kSwitches) unsetenv(name);
        g_headless = g_headless_opengl = 0;
        g_settings.video_renderer = 1;
        g_settings.video_scale = 1;
        g_settings.video_internal_res = 0;
        g_settings.video_internal_res_env = 0;
        g_settings.video_ss_milli = 1000;
    }
    // GoogleTest also runs this after a failed assertion, so a switch still set when a test stops
    // early does not reach the next one.
    void TearDown() override {
        for (const char* name : kSwitches) unsetenv(name);
        g_headless = g_headless_opengl = 0;
        g_settings.video_scale = 1;
    }
    // Standard output of the application.
    static std::string apply() {
        // GoogleTest allows one stdout capture at a time; GetCapturedStdout ends it, so each
        // apply() must finish the pair before another starts.
        CaptureStdout();
        apply_video_settings(0);
        return GetCapturedStdout();
    }
};

}  // namespace

// The ceiling follows the renderer that really runs, not the stored one: renderer 1 with headless
// set gives 8 -> 4, while adding the hidden OpenGL flag gives 40 -> 32.
TEST_F(VideoApplication, ScaleIsClampedToTheMaximumOfTheRendererInUse) {
    struct Case {
        const char* why;
        int renderer, headless, hidden_gl, scale, want;
        const char* line;  // empty: no clamp line
    } cases[] = {
        {"OpenGL allows 32", 1, 0, 0, 40, 32, "morvex: supersampling 40x clamped to 32x (opengl maximum)\n"},
        {"32 itself is kept", 1, 0, 0, 32, 32, ""},
        {"software allows 4", 0, 0, 0, 8, 4, "morvex: supersampling 8x clamped to 4x (software maximum)\n"},
        {"headless renders in software whatever was asked", 1, 1, 0, 8, 4,
         "morvex: supersampling 8x clamped to 4x (software maximum)\n"},
        {"the hidden OpenGL mode renders with OpenGL", 1, 1, 1, 40, 32,
         "morvex: supersampling 40x clamped to 32x (opengl maximum)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Every row writes all four inputs, since the globals would otherwise carry over from the
        // row before.
        g_settings.video_renderer = c.renderer;
        g_headless = c.headless;
        g_headless_opengl = c.hidden_gl;
        g_settings.video_scale = c.scale;
        const std::string out = apply();
        EXPECT_EQ(g_settings.video_requested_scale, c.want);
        // Other start-up lines may be printed too, so the clamp line is searched for within the
        // output; a row without one requires that "clamped" appears nowhere.
        if (*c.line)
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        else
            EXPECT_EQ(out.find("clamped"), std::string::npos) << out;
    }
}

// In every integer row `before` differs from `want`, so an untouched setting fails: with "0" the
// stored 5 must become 3.
TEST_F(VideoApplication, RangedSwitchesFallBackOrKeepTheStoredValue) {
    struct Case {
        const char* name;
        const char* text;
        int* target;
        int before, want;
    } ints[] = {
        {"PSX_PRESENT_THREAD_SLOTS", "0", &g_settings.present_thread_slots, 5, 3},   // 0 or less: three slots
        {"PSX_PRESENT_THREAD_SLOTS", "-2", &g_settings.present_thread_slots, 5, 3},  //
        {"PSX_PRESENT_THREAD_SLOTS", "6", &g_settings.present_thread_slots, 3, 6},   // taken as given
        {"PSX_RENDER_THREAD_FRAMES", "-1", &g_settings.render_thread_frames, 4, 2},  // 0 or less: two frames
        {"PSX_RENDER_THREAD_FRAMES", "0", &g_settings.render_thread_frames, 4, 2},   //
        {"PSX_RENDER_THREAD_FRAMES", "3", &g_settings.render_thread_frames, 2, 3},   // taken as given
    };
    for (const Case& c : ints) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.text);
        setenv(c.name, c.text, 1);
        *c.target = c.before;
        apply();
        EXPECT_EQ(*c.target, c.want);
        unsetenv(c.name);
    }

    struct Strength {
        const char* text;
        float want;
    } strengths[] = {
        {"1.5", 0.25f},   // above 1: the stored strength stays
        {"-0.1", 0.25f},  // below 0: likewise
        {"0", 0.0f},      // both ends are accepted
        {"1", 1.0f},     {"0.6", 0.6f},
    };
    setenv("PSX_SCANLINES", "1", 1);
    for (const Strength& s : strengths) {
        SCOPED_TRACE(std::string("PSX_SCANLINE_STRENGTH=") + s.text);
        setenv("PSX_SCANLINE_STRENGTH", s.text, 1);
        // Stored again for each row because an accepted value replaces it. No accepted row uses
        // 0.25, and clamping 1.5 or -0.1 would give 1 or 0, so 0.25 proves the switch was ignored.
        g_settings.video_scanline_strength = 0.25f;
        apply();
        EXPECT_FLOAT_EQ(g_settings.video_scanline_strength, s.want);
        // The renderer is handed the same flag and strength.
        float handed = -1.0f;
        // `handed` starts at -1, which no row expects, so a strength that is never written fails
        // the comparison below.
        EXPECT_EQ(gl_renderer_get_scanlines(&handed), 1);
        EXPECT_FLOAT_EQ(handed, s.want);
    }
}

TEST(RendererInstall, BackendChoiceLines) {
    testing::internal::CaptureStdout();
    renderer_install(RENDERER_VULKAN);
    std::string out = testing::internal::GetCapturedStdout();
    // Whole-output comparison: any extra line fails. The escapes are the UTF-8 bytes of a dash.
    EXPECT_EQ(out, "morvex: renderer = vulkan requested but unavailable \xE2\x80\x94 falling back to software\n");
    EXPECT_EQ(gr_hardware(), 0);
    // Compares addresses: the fallback must install the software table itself, not a copy.
    EXPECT_EQ(gr_active_backend(), &SW_BACKEND);
    testing::internal::CaptureStdout();
    // Asking for software directly is no fallback, so nothing may be printed.
    renderer_install(RENDERER_SOFTWARE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
