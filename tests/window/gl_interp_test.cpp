// Temporal blending on the hidden test window: its switch lines, blends of two solid captures
// against the blend formulas, the present path handing whole guest frames to it, the reset on
// other presents, and the suspension travelling through the render ring.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gl_fixture_stream.h"
#include "gl_window_env.h"
#include "platform/sdl_compat.h"
#include "render/gl/gl_internal.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/thread/render_ring.h"

namespace {

uint16_t s_vram[1024 * 512];

const GpuBackend* bring_up() { return gl_test_picture_window(s_vram); }

std::string set_interpolation(int on, double host, int fps, double guest, int blend) {
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(on, host, fps, guest, blend);
    return testing::internal::GetCapturedStdout();
}

struct Rgb {
    double r, g, b;
};

Rgb pixel(const GlTestShot& s, int x, int y) {
    const uint8_t* p = &s.rgb[((size_t)y * s.w + x) * 3];
    return {(double)p[0], (double)p[1], (double)p[2]};
}

// Two solid frames captured from the main surface: `a` then `b`, each with its halves apart.
void capture_two(const GpuBackend* b, uint16_t a_left, uint16_t a_right, uint16_t b_left, uint16_t b_right) {
    b->fill_rect(0, 0, 160, 240, a_left);
    b->fill_rect(160, 0, 160, 240, a_right);
    gl_renderer_flush_cpu_uploads();
    ASSERT_EQ(interp_capture(g_glr.hr_fbo, 0, 0, 320, 240, 0, 1, 0, 0, 0, 1), 1);
    b->fill_rect(0, 0, 160, 240, b_left);
    b->fill_rect(160, 0, 160, 240, b_right);
    gl_renderer_flush_cpu_uploads();
    ASSERT_EQ(interp_capture(g_glr.hr_fbo, 0, 0, 320, 240, 0, 1, 0, 0, 0, 1), 1);
}

// One blend of the two captures (the older in texture 0, the newer in texture 1), caught.
GlTestShot blend(float alpha, int mode) {
    gl_test_shot_next();
    testing::internal::CaptureStdout();
    EXPECT_EQ(interp_present_pair(g_glr.interp_tex[0], g_glr.interp_tex[1], alpha, mode), 1);
    testing::internal::GetCapturedStdout();
    return gl_test_shot();
}

// The colour a plain present of a solid 15-bit colour shows.
Rgb shown(const GpuBackend* b, uint16_t c) {
    b->fill_rect(0, 0, 320, 240, c);
    gl_test_shot_next();
    testing::internal::CaptureStdout();
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    testing::internal::GetCapturedStdout();
    return pixel(gl_test_shot(), 100, 100);
}

void expect_near(const Rgb& got, const Rgb& want, double tol, const char* what) {
    EXPECT_NEAR(got.r, want.r, tol) << what;
    EXPECT_NEAR(got.g, want.g, tol) << what;
    EXPECT_NEAR(got.b, want.b, tol) << what;
}

Rgb mix(const Rgb& a, const Rgb& b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

}  // namespace

TEST(GlTemporalBlending, SwitchLines) {
    struct Row {
        int on;
        double host;
        int fps;
        double guest;
        int blend;
        const char* line;
    } rows[] = {
        {1, 60.0, 0, 59.94, 0,
         "morvex: GL temporal frame blending enabled: 60.0 presents/s from 59.940 guest frames/s on the render thread "
         "(linear blend; no motion vectors)\n"},
        {1, 60.0, 120, 59.94, 1,
         "morvex: GL temporal frame blending enabled: 120.0 presents/s from 59.940 guest frames/s on the render thread "
         "(change-adaptive blend; no motion vectors)\n"},
        {1, 144.0, 0, 50.0, 2,
         "morvex: GL temporal frame blending enabled: 144.0 presents/s from 50.000 guest frames/s on the render thread "
         "(hold, in-between frames from render passes; no motion vectors)\n"},
        {1, 0.0, 0, 59.94, 0,  // a display of unknown rate: one present per guest frame
         "morvex: GL temporal frame blending enabled: 59.9 presents/s from 59.940 guest frames/s on the render thread "
         "(linear blend; no motion vectors)\n"},
        {1, 60.0, 1200, 59.94, 0, "morvex: GL temporal frame blending disabled (host 60.0 Hz)\n"},
        {1, 60.0, 0, 0.5, 0, "morvex: GL temporal frame blending disabled (host 60.0 Hz)\n"},
        {0, 60.0, 120, 59.94, 0, "morvex: GL temporal frame blending disabled (host 60.0 Hz)\n"},
    };
    for (const Row& r : rows) EXPECT_EQ(set_interpolation(r.on, r.host, r.fps, r.guest, r.blend), r.line);
    int enabled = -1;
    double target = -1.0;
    gl_renderer_interpolation_diag(&enabled, nullptr, nullptr, nullptr, &target, nullptr);
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(target, 0.0) << "the rates read 0 while off";
}

TEST(GlTemporalBlending, BlendsOfTwoSolidCaptures) {
    const GpuBackend* b = bring_up();
    ASSERT_NE(b, nullptr);
    // The frames' colours as the window shows them unblended.
    const uint16_t kRed = 0x001F, kBlue = 0x7C00, kGrey = 0x4210, kGrey2 = 0x4631;
    const Rgb red = shown(b, kRed), blue = shown(b, kBlue), grey = shown(b, kGrey), grey2 = shown(b, kGrey2);
    set_interpolation(1, 60.0, 120, 60.0, 0);
    // Left: red, then blue (a strong change). Right: grey, then a slightly lighter grey.
    capture_two(b, kRed, kGrey, kBlue, kGrey2);
    GlTestShot s = blend(0.25f, 0);
    expect_near(pixel(s, 80, 120), mix(red, blue, 0.25), 1.0, "linear: left");
    expect_near(pixel(s, 240, 120), mix(grey, grey2, 0.25), 1.0, "linear: right");
    // Change-adaptive: the strongly changed pixel snaps to the nearer frame; the slight change
    // still blends.
    s = blend(0.25f, 1);
    expect_near(pixel(s, 80, 120), red, 1.0, "adaptive at 0.25: the older frame");
    expect_near(pixel(s, 240, 120), mix(grey, grey2, 0.25), 1.0, "adaptive: a slight change blends");
    s = blend(0.75f, 1);
    expect_near(pixel(s, 80, 120), blue, 1.0, "adaptive at 0.75: the newer frame");
    // Hold: the interval's presents show the newest capture.
    set_interpolation(1, 60.0, 120, 60.0, 2);
    gl_test_shot_next();
    testing::internal::CaptureStdout();
    interp_present_source_interval();
    testing::internal::GetCapturedStdout();
    expect_near(pixel(gl_test_shot(), 80, 120), blue, 1.0, "hold");
    set_interpolation(0, 60.0, 0, 60.0, 0);
    gl_renderer_set_present_links(nullptr);
}

TEST(GlTemporalBlending, PresentsHandTheirFramesToTheBlend) {
    const GpuBackend* b = bring_up();
    ASSERT_NE(b, nullptr);
    set_interpolation(1, 60.0, 120, 60.0, 0);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
    uint64_t captures0 = 0, swaps0 = 0;
    gl_renderer_interpolation_source_diag(nullptr, nullptr, &captures0, nullptr);
    gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &swaps0);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i) {
        b->fill_rect(0, 0, 320, 240, (uint16_t)(0x0010 + i));
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    uint64_t captures = 0, swaps = 0;
    int valid = 0;
    gl_renderer_interpolation_source_diag(nullptr, nullptr, &captures, nullptr);
    gl_renderer_interpolation_diag(nullptr, nullptr, &valid, nullptr, nullptr, &swaps);
    EXPECT_EQ(captures - captures0, 3u);
    EXPECT_EQ(valid, 2);
    // Two presents in each interval at 120 from 60; a late interval may skip one.
    EXPECT_GE(swaps - swaps0, 4u);
    EXPECT_LE(swaps - swaps0, 6u);
    EXPECT_NE(out.find("BRINDLE_PRESENT path=4 "), std::string::npos) << out;
    EXPECT_EQ(out.find("BRINDLE_PRESENT path=0 "), std::string::npos) << "the frames are shown blended only";
    // Other presents start blending afresh.
    testing::internal::CaptureStdout();
    gl_renderer_present_blank();
    testing::internal::GetCapturedStdout();
    gl_renderer_interpolation_diag(nullptr, nullptr, &valid, nullptr, nullptr, nullptr);
    EXPECT_EQ(valid, 0);
    // While suspended the present draws the frame itself.
    gl_renderer_set_interpolation_suspended(1);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
    testing::internal::CaptureStdout();
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("BRINDLE_PRESENT path=0 "), std::string::npos);
    gl_renderer_set_interpolation_suspended(0);
    set_interpolation(0, 60.0, 0, 60.0, 0);
    gl_renderer_set_present_links(nullptr);
}

TEST(GlTemporalBlending, SuspensionTravelsInOrderThroughTheRenderRing) {
    ASSERT_NE(bring_up(), nullptr);
    fresh_gl_gpu();  // the render thread runs behind the GPU
    set_interpolation(1, 60.0, 120, 60.0, 0);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    gl_renderer_set_interpolation_suspended(1);
    EXPECT_FALSE(rt_held()) << "recorded, not borrowed";
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_render_thread_sync("test");
    int suspended = 0;
    gl_renderer_interpolation_diag(nullptr, &suspended, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(suspended, 1);
    gl_renderer_render_thread_stop();
    gl_renderer_set_interpolation_suspended(0);
    set_interpolation(0, 60.0, 0, 60.0, 0);
    gl_renderer_set_present_links(nullptr);
    gr_install_backend(nullptr);
}
