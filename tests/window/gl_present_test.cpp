// Presentation to the window: the image rectangle, the log line, the skip rule and its probes,
// the presentation ring's window probe, display read-outs, the display planes' layout and the
// wide-aspect fit, on the hidden test window under Xvfb.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gl_window_env.h"
#include "platform/sdl_compat.h"
#include "render/gl/gl_internal.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/sw_backend.h"

TEST(GlPresentRules, ImageRectangleFitsTheAspect) {
    struct Row {
        int ww, wh, fixed43;
        const char* aspect_env;
        const char* fill_env;
        int x, y, w, h;
    } rows[] = {
        {1920, 1080, 1, nullptr, nullptr, 240, 0, 1440, 1080},
        {1920, 1080, 1, nullptr, "1", 0, 0, 1920, 1080},
        {1920, 1080, 1, nullptr, "0", 240, 0, 1440, 1080},
        {960, 720, 1, nullptr, nullptr, 0, 0, 960, 720},
        {800, 1000, 1, nullptr, nullptr, 0, 200, 800, 600},
        {1920, 1080, 1, "16:9", nullptr, 0, 0, 1920, 1080},
        {1920, 1080, 0, "21:9", nullptr, 0, 129, 1920, 822},
        {1921, 1080, 1, nullptr, nullptr, 240, 0, 1440, 1080},  // offsets halved down
    };
    for (const Row& r : rows) {
        if (r.aspect_env) setenv("PS1_BRINDLE_OUTPUT_ASPECT", r.aspect_env, 1);
        if (r.fill_env) setenv("PS1_BRINDLE_FILL_SCREEN", r.fill_env, 1);
        int x, y, w, h;
        gl_present_image_rect(r.fixed43, r.ww, r.wh, &x, &y, &w, &h);
        EXPECT_EQ(x, r.x) << r.ww << "x" << r.wh;
        EXPECT_EQ(y, r.y) << r.ww << "x" << r.wh;
        EXPECT_EQ(w, r.w) << r.ww << "x" << r.wh;
        EXPECT_EQ(h, r.h) << r.ww << "x" << r.wh;
        unsetenv("PS1_BRINDLE_OUTPUT_ASPECT");
        unsetenv("PS1_BRINDLE_FILL_SCREEN");
    }
}

TEST(GlPresentRules, DisplayPlanesScaleWithTheWindowHeight) {
    const int rows[][3] = {{240, 1, 8}, {479, 1, 8}, {960, 2, 16}, {1080, 2, 16}, {4000, 8, 64}};
    for (const auto& r : rows) {
        int n, m;
        gl_osd_plane_layout(r[0], &n, &m);
        EXPECT_EQ(n, r[1]) << r[0];
        EXPECT_EQ(m, r[2]) << r[0];
    }
}

TEST(GlPresentRules, WideAspectFitsTheDeviceLimit) {
    ASSERT_NE(gl_test_window(), nullptr);
    ASSERT_EQ(gl_test_bring_up(1), 1);
    // A window-mode renderer at scale 32 on a 16,384-pixel device: 512 native columns.
    int saved_scale = g_glr.out_scale, saved_dim = g_glr.gl_max_dim;
    g_glr.out_scale = 32;
    g_glr.gl_max_dim = 16384;
    int num = 21, den = 9;
    EXPECT_EQ(gl_renderer_fit_wide_aspect(&num, &den, 320), 1);
    EXPECT_EQ(num, 511);
    EXPECT_EQ(den, 240);
    num = 16;
    den = 9;
    EXPECT_EQ(gl_renderer_fit_wide_aspect(&num, &den, 320), 0);
    EXPECT_EQ(num, 16);
    EXPECT_EQ(den, 9);
    g_glr.out_scale = saved_scale;
    g_glr.gl_max_dim = saved_dim;
}

namespace {

std::string present_line(void (*fn)()) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

uint16_t s_vram[1024 * 512];

void bring_up_window(int scale, int w, int h) {
    ASSERT_NE(gl_test_window(), nullptr);
    psx_sdl_set_window_size(gl_test_window(), w, h);
    ASSERT_EQ(gl_test_bring_up(scale), 1);
    gl_backend_get()->init(s_vram);
    gl_backend_get()->set_draw_area(0, 0, 1023, 511);
}

}  // namespace

TEST(GlPresent, VideoMemoryPresentPrintsItsRectangleOnce) {
    bring_up_window(1, 320, 240);
    int ww, wh;
    psx_sdl_gl_drawable_size(gl_test_window(), &ww, &wh);
    gl_renderer_invalidate_present();
    std::string out = present_line([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 1); });
    char want[160];
    int x, y, w, h;
    gl_present_image_rect(1, ww, wh, &x, &y, &w, &h);
    std::snprintf(want, sizeof want, "BRINDLE_PRESENT path=0 source=320x240 drawable=%dx%d image_rect=%d,%d,%d,%d\n", ww,
                  wh, x, y, w, h);
    EXPECT_NE(out.find(want), std::string::npos) << out;
    // The same rectangle again prints nothing.
    out = present_line([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 1); });
    EXPECT_EQ(out, "");
    out = present_line([] { gl_renderer_present_blank(); });
    EXPECT_NE(out.find("BRINDLE_PRESENT path=3 source=0x0"), std::string::npos) << out;
}

TEST(GlPresent, UnchangedRectangleIsSkippedAfterTheForcedPresents) {
    bring_up_window(1, 320, 240);
    const GpuBackend* b = gl_backend_get();
    testing::internal::CaptureStdout();
    gl_renderer_invalidate_present();
    gl_renderer_present_probe_reset();
    for (int i = 0; i < 8; ++i) gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    uint64_t skips, swaps, marks;
    int forced;
    gl_renderer_present_probe_take(&skips, &swaps, &marks, &forced);
    EXPECT_EQ(skips, 0u);
    EXPECT_EQ(swaps, 8u);
    EXPECT_EQ(forced, 0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);  // nothing changed
    b->draw_flat_rect(500, 300, 8, 8, 0x1F);          // outside the rectangle
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_renderer_present_probe_take(&skips, &swaps, &marks, &forced);
    EXPECT_EQ(skips, 2u);
    EXPECT_EQ(swaps, 0u);
    b->draw_flat_rect(100, 100, 8, 8, 0x1F);  // inside
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 320, 240), 1);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_renderer_present_probe_take(&skips, &swaps, &marks, &forced);
    EXPECT_EQ(skips, 0u);
    EXPECT_EQ(swaps, 1u);
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 320, 240), 0);
    // Another rectangle is never a repeat.
    gl_renderer_present_vram(0, 0, 256, 240, 0, 1);
    gl_renderer_present_probe_take(&skips, &swaps, &marks, &forced);
    EXPECT_EQ(swaps, 1u);
    testing::internal::GetCapturedStdout();
}

TEST(GlPresent, ReadOutRefusesWhatDoesNotFit) {
    bring_up_window(2, 320, 240);
    std::vector<uint32_t> buf(64 * 64);
    int w, h;
    struct Row {
        int x, y, w, h, stride, cap;
    } rows[] = {
        {-1, 0, 4, 4, 32, 4096}, {0, 0, 0, 4, 32, 4096},  {1021, 0, 4, 4, 32, 4096},
        {0, 509, 4, 4, 32, 4096}, {0, 0, 4, 4, 30, 4096}, {0, 0, 4, 4, 28, 4096},
        {0, 0, 4, 4, 32, 63},
    };
    for (const Row& r : rows)
        EXPECT_EQ(gl_read_display_argb(r.x, r.y, r.w, r.h, buf.data(), r.stride, r.cap, &w, &h), 0)
            << r.x << "," << r.y << " " << r.w << "x" << r.h << " stride " << r.stride << " cap " << r.cap;
    EXPECT_EQ(gl_read_display_argb(0, 0, 4, 4, buf.data(), 32, 64, &w, &h), 64);
    EXPECT_EQ(buf[0] >> 24, 0xFFu);
}
