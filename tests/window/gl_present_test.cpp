// Presentation to the window: the image rectangle, the log line, the skip rule and its probes,
// the presentation ring's window probe, display read-outs, the display planes' layout and the
// wide-aspect fit, on the hidden test window under Xvfb.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gl_fixture_stream.h"
#include "gl_window_env.h"
#include "platform/sdl_compat.h"
#include "render/gl/gl_internal.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/sw/sw_backend.h"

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
    // Drawn at 16x under a dynamic-resolution ceiling of 32x: the ceiling decides.
    int saved_alloc = g_glr.alloc_scale;
    g_glr.out_scale = 16;
    g_glr.alloc_scale = 32;
    num = 21;
    den = 9;
    EXPECT_EQ(gl_renderer_fit_wide_aspect(&num, &den, 320), 1);
    EXPECT_EQ(num, 511);
    EXPECT_EQ(den, 240);
    g_glr.alloc_scale = saved_alloc;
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
    std::snprintf(want, sizeof want, "BRINDLE_PRESENT path=0 source=320x240 drawable=%dx%d image_rect=%d,%d,%d,%d\n",
                  ww, wh, x, y, w, h);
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
    b->draw_flat_rect(500, 300, 8, 8, 0x1F);         // outside the rectangle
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
        {-1, 0, 4, 4, 32, 4096}, {0, 0, 0, 4, 32, 4096}, {1021, 0, 4, 4, 32, 4096}, {0, 509, 4, 4, 32, 4096},
        {0, 0, 4, 4, 30, 4096},  {0, 0, 4, 4, 28, 4096}, {0, 0, 4, 4, 32, 63},
    };
    for (const Row& r : rows)
        EXPECT_EQ(gl_read_display_argb(r.x, r.y, r.w, r.h, buf.data(), r.stride, r.cap, &w, &h), 0)
            << r.x << "," << r.y << " " << r.w << "x" << r.h << " stride " << r.stride << " cap " << r.cap;
    EXPECT_EQ(gl_read_display_argb(0, 0, 4, 4, buf.data(), 32, 64, &w, &h), 64);
    EXPECT_EQ(buf[0] >> 24, 0xFFu);
}

// The read-out reaches the caller's memory even with a pixel-pack buffer bound, and leaves the
// caller's pack state as it found it.
TEST(GlPresent, ReadOutKeepsTheCallersPackState) {
    bring_up_window(1, 320, 240);
    gl_backend_get()->fill_rect(0, 0, 16, 4, 0x001F);
    GLuint pbo = 0;
    p_glGenBuffers(1, &pbo);
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo);
    p_glBufferData(GL_PIXEL_PACK_BUFFER, 4096, nullptr, GL_STREAM_READ);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glPixelStorei(GL_PACK_ROW_LENGTH, 7);
    std::vector<uint32_t> buf(16 * 4, 0);
    int w = 0, h = 0;
    EXPECT_EQ(gl_read_display_argb(0, 0, 16, 4, buf.data(), 64, 64, &w, &h), 64);
    EXPECT_EQ(buf[0] & 0xFFF8F8F8u, 0xFFF80000u) << std::hex << buf[0];
    EXPECT_EQ(buf[63] & 0xFFF8F8F8u, 0xFFF80000u) << std::hex << buf[63];
    GLint bound = 0, align = 0, row = 0;
    p_glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &bound);
    p_glGetIntegerv(GL_PACK_ALIGNMENT, &align);
    p_glGetIntegerv(GL_PACK_ROW_LENGTH, &row);
    EXPECT_EQ((GLuint)bound, pbo);
    EXPECT_EQ(align, 1);
    EXPECT_EQ(row, 7);
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    p_glDeleteBuffers(1, &pbo);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
}

namespace {

uint32_t s_plane[4 * 2];

// One present of the 320 x 240 picture at (0, 0) with a screenshot asked for.
void present_with_shot() {
    gl_test_shot_next();
    testing::internal::CaptureStdout();
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    testing::internal::GetCapturedStdout();
}

int plane_image(const uint32_t** px, int* w, int* h) {
    *px = s_plane;
    *w = 4;
    *h = 2;
    return 1;
}

// 8-bit channel of a 15-bit colour, as the top five bits.
int c5(uint16_t c, int shift) { return (c >> shift) & 0x1F; }

// Fills whose colour and place are the fixture's own: quadrants, a one-column line and a
// one-row line, so a picture shifted, flipped or scaled by a pixel shows up.
uint16_t fixture_colour(int x, int y) {
    if (x == 37) return 0x7C00;                     // blue column
    if (y == 201) return 0x03E0;                    // green row
    if (x < 160) return y < 120 ? 0x001F : 0x4210;  // red / grey
    return y < 120 ? 0x7FFF : 0x1234;
}

void draw_fixture() {
    const GpuBackend* b = gl_backend_get();
    b->fill_rect(0, 0, 160, 120, 0x001F);
    b->fill_rect(0, 120, 160, 120, 0x4210);
    b->fill_rect(160, 0, 160, 120, 0x7FFF);
    b->fill_rect(160, 120, 160, 120, 0x1234);
    b->draw_flat_rect(37, 0, 1, 240, 0x7C00);
    b->draw_flat_rect(0, 201, 37, 1, 0x03E0);
    b->draw_flat_rect(38, 201, 282, 1, 0x03E0);
}

}  // namespace

TEST(GlPresent, ScreenshotOfTheWindowShowsTheDisplayedMemory) {
    struct Row {
        int scale, ww, wh;
    } rows[] = {{1, 320, 240}, {2, 640, 480}};
    for (const Row& r : rows) {
        bring_up_window(r.scale, r.ww, r.wh);
        GlPresentLinks links = gl_test_shot_links();
        gl_renderer_set_present_links(&links);
        draw_fixture();
        present_with_shot();
        gl_renderer_set_present_links(nullptr);
        ASSERT_EQ(gl_test_shot().done, 1) << r.scale;
        ASSERT_EQ(gl_test_shot().w, (uint32_t)r.ww);
        ASSERT_EQ(gl_test_shot().h, (uint32_t)r.wh);
        int bad = 0;
        for (int y = 0; y < r.wh && bad < 5; ++y)
            for (int x = 0; x < r.ww && bad < 5; ++x) {
                const uint16_t c = fixture_colour(x / r.scale, y / r.scale);
                const uint8_t* p = &gl_test_shot().rgb[((size_t)y * r.ww + x) * 3];
                if ((p[0] >> 3) != c5(c, 0) || (p[1] >> 3) != c5(c, 5) || (p[2] >> 3) != c5(c, 10)) {
                    ADD_FAILURE() << r.scale << "x: window pixel (" << x << ", " << y << ") is " << (int)p[0] << ","
                                  << (int)p[1] << "," << (int)p[2] << ", memory holds 0x" << std::hex << c;
                    ++bad;
                }
            }
    }
}

// A screenshot whose writing fails leaves no file behind: a cut PNG would pass for a picture.
TEST(GlPresent, AFailedScreenshotLeavesNoFile) {
    static std::string s_path;
    static int s_pending, s_done;
    s_path = (std::filesystem::path(::testing::TempDir()) / "gl_present_failed_shot.png").string();
    std::filesystem::remove(s_path);
    s_pending = 1;
    s_done = -1;
    bring_up_window(1, 320, 240);
    GlPresentLinks links = gl_test_shot_links();
    links.shot_take = [](char* path, int size) {
        if (!s_pending) return 0;
        s_pending = 0;
        std::snprintf(path, (size_t)size, "%s", s_path.c_str());
        return 1;
    };
    links.shot_done = [](int ok) { s_done = ok; };
    links.png_write_rgb = [](FILE* f, const uint8_t*, uint32_t, uint32_t) {
        std::fputs("half a picture", f);  // what a full disk leaves of one
        return 0;
    };
    gl_renderer_set_present_links(&links);
    draw_fixture();
    testing::internal::CaptureStdout();
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    testing::internal::GetCapturedStdout();
    gl_renderer_set_present_links(nullptr);
    EXPECT_EQ(s_done, 0);
    EXPECT_FALSE(std::filesystem::exists(s_path));
}

// A GP0 fixture frame presented at 1x in a 320 x 240 window and at 2x in a 640 x 480 window:
// the screenshot's rows equal the software scan-out of the same stream (at 2x its enlarged
// image) on the top five bits of each channel. The two streams that draw lines are left out
// (OpenGL's line rule).
TEST(GlPresent, ScreenshotOfAFixtureFrameEqualsTheSoftwareScanOut) {
    struct Row {
        int scale, ww, wh;
    } rows[] = {{1, 320, 240}, {2, 640, 480}};
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(GPU_FIXTURE_DIR))
        if (e.path().extension() == ".gpu") files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    auto run = [](const std::vector<Step>& steps) {
        for (const Step& st : steps) {
            if (st.op == '0')
                for (uint32_t w : st.words) gp0({w});
            else if (st.op == '1')
                gp1(st.words[0]);
        }
    };
    for (const Row& r : rows) {
        bring_up_window(r.scale, r.ww, r.wh);
        std::vector<uint32_t> ref((size_t)r.ww * r.wh);
        for (const std::string& f : files) {
            if (f == "lines.gpu" || f == "pipeline_rejection.gpu") continue;
            std::vector<Step> steps = read_fixture(f);
            fresh_gpu();
            sw_renderer_set_scale(r.scale);
            run(steps);
            ASSERT_EQ(sw_render_display_hires(ref.data(), r.ww * 4, 0, 0, 320, 240), r.ww * r.wh);
            sw_renderer_set_scale(1);
            fresh_gl_gpu();
            run(steps);
            GlPresentLinks links = gl_test_shot_links();
            gl_renderer_set_present_links(&links);
            present_with_shot();
            gl_renderer_set_present_links(nullptr);
            ASSERT_EQ(gl_test_shot().done, 1) << f;
            ASSERT_EQ(gl_test_shot().w, (uint32_t)r.ww) << f;
            ASSERT_EQ(gl_test_shot().h, (uint32_t)r.wh) << f;
            int bad = 0;
            for (int y = 0; y < r.wh; ++y)
                for (int x = 0; x < r.ww; ++x) {
                    const uint8_t* p = &gl_test_shot().rgb[((size_t)y * r.ww + x) * 3];
                    uint32_t c = ref[(size_t)y * r.ww + x];
                    if ((p[0] >> 3) == ((c >> 19) & 31) && (p[1] >> 3) == ((c >> 11) & 31) &&
                        (p[2] >> 3) == ((c >> 3) & 31))
                        continue;
                    if (bad++ < 3)
                        ADD_FAILURE() << f << " at " << r.scale << "x: window pixel (" << x << ", " << y << ") is "
                                      << (int)p[0] << "," << (int)p[1] << "," << (int)p[2] << ", scan-out " << std::hex
                                      << (c & 0xFFFFFFu);
                }
        }
    }
    gr_install_backend(nullptr);
}

TEST(GlPresent, DisplayPlaneLiesOverThePictureAtItsMargin) {
    bring_up_window(1, 640, 480);
    for (uint32_t& p : s_plane) p = 0xFF00FF00u;  // opaque green, BGRA
    s_plane[0] = 0xFFFF0000u;                     // the top-left texel red
    GlPresentLinks links = gl_test_shot_links();
    links.osd_image = plane_image;
    gl_renderer_set_present_links(&links);
    gl_backend_get()->fill_rect(0, 0, 320, 240, 0x7C00);  // blue picture
    present_with_shot();
    gl_renderer_set_present_links(nullptr);
    ASSERT_EQ(gl_test_shot().done, 1);
    auto at = [](int x, int y) {
        const uint8_t* p = &gl_test_shot().rgb[((size_t)y * gl_test_shot().w + x) * 3];
        return (p[0] << 16) | (p[1] << 8) | p[2];
    };
    // A 480-line window: scale 1, margin 8; the 4 x 2 plane covers (8..11, 8..9), rows top first.
    EXPECT_EQ(at(8, 8), 0xFF0000);
    EXPECT_EQ(at(9, 8), 0x00FF00);
    EXPECT_EQ(at(11, 9), 0x00FF00);
    EXPECT_EQ(at(7, 8) & 0xF8F8F8, 0x0000F8);
    EXPECT_EQ(at(12, 8) & 0xF8F8F8, 0x0000F8);
    EXPECT_EQ(at(8, 10) & 0xF8F8F8, 0x0000F8);
}

// The native-wide frame: its margins come from the wide target and its 4:3 centre from the
// surface, side by side in the window; a base without a target is refused.
TEST(GlPresent, WideFrameShowsTheMarginsBesideTheCentre) {
    setenv("PS1_BRINDLE_FILL_SCREEN", "1", 1);
    bring_up_window(1, 426, 240);
    const GpuBackend* b = gl_backend_get();
    b->wide_configure(426, 53);
    b->wide_set_target(0);
    b->wide_clear(0, 0, 240, 0x7C00);  // blue margins
    b->fill_rect(0, 0, 320, 240, 0x001F);
    EXPECT_EQ(gl_renderer_present_wide_fbo(64, 0, 240, 0), 0);
    GlPresentLinks links = gl_test_shot_links();
    gl_renderer_set_present_links(&links);
    gl_test_shot_next();
    gl_renderer_invalidate_present();
    std::string out;
    testing::internal::CaptureStdout();
    int presented = gl_renderer_present_wide_fbo(0, 0, 240, 0);
    out = testing::internal::GetCapturedStdout();
    gl_renderer_set_present_links(nullptr);
    unsetenv("PS1_BRINDLE_FILL_SCREEN");
    b->wide_configure(0, 0);
    EXPECT_EQ(presented, 1);
    EXPECT_NE(out.find("BRINDLE_PRESENT path=1 source=426x240 drawable=426x240 image_rect=0,0,426,240"),
              std::string::npos)
        << out;
    ASSERT_EQ(gl_test_shot().done, 1);
    ASSERT_EQ(gl_test_shot().w, 426u);
    for (int x : {0, 52, 373, 425}) {
        const uint8_t* p = &gl_test_shot().rgb[((size_t)100 * 426 + x) * 3];
        EXPECT_EQ((p[0] >> 3) * 1000 + (p[1] >> 3) * 100 + (p[2] >> 3), 31) << "margin column " << x;
    }
    for (int x : {53, 200, 372}) {
        const uint8_t* p = &gl_test_shot().rgb[((size_t)100 * 426 + x) * 3];
        EXPECT_EQ((p[0] >> 3) * 1000 + (p[1] >> 3) * 100 + (p[2] >> 3), 31000) << "centre column " << x;
    }
}

// ---- the hold surface ----

TEST(GlHoldRules, HeldWindowPictureKeepsItsShape) {
    struct Row {
        int ww, wh, tw, th, x, y, w, h;
    } rows[] = {
        {1920, 1080, 640, 480, 240, 0, 1440, 1080},  // narrower than the window: pillars
        {640, 480, 640, 480, 0, 0, 640, 480},        // the same shape: the whole window
        {640, 480, 640, 240, 0, 120, 640, 240},      // wider than the window: bars
        {1000, 10, 1, 1000, 499, 0, 1, 10},          // never below one pixel
        {640, 480, 0, 0, 0, 0, 640, 480},            // no size: the whole window
    };
    for (const Row& r : rows) {
        int x, y, w, h;
        gl_hold_rect(r.ww, r.wh, r.tw, r.th, &x, &y, &w, &h);
        EXPECT_EQ(x, r.x) << r.ww << "x" << r.wh << " " << r.tw << "x" << r.th;
        EXPECT_EQ(y, r.y) << r.ww << "x" << r.wh << " " << r.tw << "x" << r.th;
        EXPECT_EQ(w, r.w) << r.ww << "x" << r.wh << " " << r.tw << "x" << r.th;
        EXPECT_EQ(h, r.h) << r.ww << "x" << r.wh << " " << r.tw << "x" << r.th;
    }
}

namespace {

// The window's picture during the next swap, compared with the fixture; returns the number
// of pixels that differ on the top five bits.
int held_mismatches() {
    int bad = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const uint16_t c = fixture_colour(x, y);
            const uint8_t* p = &gl_test_shot().rgb[((size_t)y * 320 + x) * 3];
            bad += (p[0] >> 3) != c5(c, 0) || (p[1] >> 3) != c5(c, 5) || (p[2] >> 3) != c5(c, 10);
        }
    return bad;
}

}  // namespace

// Nothing is held until a present; afterwards the held picture (the present's source rectangle,
// kind 3) is shown again although video memory has changed since, and a native capture is shown
// and then held as a window picture.
TEST(GlPresent, HeldPictureIsShownAgain) {
    bring_up_window(1, 320, 240);
    GlPresentLinks links = gl_test_shot_links();
    gl_renderer_set_present_links(&links);
    uint64_t skipped, swaps;
    gl_renderer_present_probe_take(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(gl_renderer_present_hold_last(), 0);
    gl_renderer_present_probe_take(&skipped, &swaps, nullptr, nullptr);
    EXPECT_EQ(swaps, 0u) << "nothing held: no swap";
    EXPECT_EQ(gl_renderer_hold_kind(), 0);

    draw_fixture();
    testing::internal::CaptureStdout();
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(gl_renderer_hold_kind(), 3);
    gl_backend_get()->fill_rect(0, 0, 320, 240, 0x03E0);
    gl_test_shot_next();
    ASSERT_EQ(gl_renderer_present_hold_last(), 1);
    ASSERT_EQ(gl_test_shot().done, 1);
    ASSERT_EQ(gl_test_shot().w, 320u);
    EXPECT_EQ(held_mismatches(), 0) << "the window picture of the last present";

    draw_fixture();
    gl_renderer_flush_cpu_uploads();
    hold_capture_native_fbo(g_glr.hr_fbo, 0, 0, 320, 240, 1, 0);
    EXPECT_EQ(gl_renderer_hold_kind(), 2);
    gl_backend_get()->fill_rect(0, 0, 320, 240, 0x03E0);
    gl_test_shot_next();
    ASSERT_EQ(gl_renderer_present_hold_last(), 1);
    ASSERT_EQ(gl_test_shot().done, 1);
    EXPECT_EQ(held_mismatches(), 0) << "the native picture";
    EXPECT_EQ(gl_renderer_hold_kind(), 1);
    gl_renderer_set_present_links(nullptr);
}

// The held source rectangle is shown again as the present showed it, pixel for pixel: at scales
// whose texel edges fall on pixel centres, smoothed (which reads a texel beyond the rectangle),
// from the second buffer and from a surface drawn at twice the scale.
TEST(GlPresent, HeldSourceIsShownAsItWasPresented) {
    struct Row {
        int scale, ww, wh, x, aa;
    } rows[] = {
        {1, 1000, 750, 0, 0}, {1, 1000, 750, 0, 1}, {1, 700, 500, 320, 1}, {2, 640, 480, 320, 0}, {2, 500, 400, 0, 1},
    };
    GlPresentLinks links = gl_test_shot_links();
    for (const Row& r : rows) {
        const std::string name = std::to_string(r.scale) + "x " + std::to_string(r.ww) + "x" + std::to_string(r.wh) +
                                 " x=" + std::to_string(r.x) + " aa=" + std::to_string(r.aa);
        bring_up_window(r.scale, r.ww, r.wh);
        gl_renderer_set_present_links(&links);
        const GpuBackend* b = gl_backend_get();
        draw_fixture();
        b->copy_rect(0, 0, 320, 0, 320, 240);
        b->fill_rect(330, 10, 5, 200, 0x7C1F);
        testing::internal::CaptureStdout();
        gl_renderer_invalidate_present();
        gl_test_shot_next();
        gl_renderer_present_vram(r.x, 0, 320, 240, r.aa, 1);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(gl_test_shot().done, 1) << name;
        const std::vector<uint8_t> shown = gl_test_shot().rgb;
        EXPECT_EQ(gl_renderer_hold_kind(), 3) << name;
        b->fill_rect(0, 0, 1024, 512, 0x03E0);
        gl_test_shot_next();
        ASSERT_EQ(gl_renderer_present_hold_last(), 1) << name;
        ASSERT_EQ(gl_test_shot().done, 1) << name;
        ASSERT_EQ(gl_test_shot().rgb.size(), shown.size()) << name;
        size_t bad = 0;
        for (size_t i = 0; i < shown.size(); ++i) bad += gl_test_shot().rgb[i] != shown[i];
        EXPECT_EQ(bad, 0u) << name;
    }
    gl_renderer_set_present_links(nullptr);
}

// Whatever makes the window's picture stale forces the next presents and drops the held
// picture, which would show what came before.
TEST(GlPresent, StalePictureForcesPresentsAndDropsTheHeldOne) {
    struct Row {
        const char* name;
        void (*make_stale)();
        int forced;
    };
    const Row rows[] = {
        {"invalidate", [] { gl_renderer_invalidate_present(); }, 8},
        {"gamma change", [] { gl_renderer_set_post_gamma(1.5f); }, 2},
        {"the display leaves 24-bit mode",
         [] {
             gp1(0x08000010);
             gl_backend_get()->vram_read(0, 0);
             gp1(0x08000000);
             gl_backend_get()->vram_read(0, 0);
         },
         8},
    };
    for (const Row& r : rows) {
        bring_up_window(1, 320, 240);
        fresh_gl_gpu();
        gl_renderer_set_post_gamma(1.0f);
        testing::internal::CaptureStdout();
        gl_renderer_invalidate_present();
        for (int i = 0; i < 8; ++i) gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        testing::internal::GetCapturedStdout();
        int forced = -1;
        gl_renderer_present_probe_take(nullptr, nullptr, nullptr, &forced);
        ASSERT_EQ(forced, 0) << r.name;
        ASSERT_EQ(gl_renderer_hold_kind(), 3) << r.name;
        r.make_stale();
        gl_renderer_present_probe_take(nullptr, nullptr, nullptr, &forced);
        EXPECT_EQ(forced, r.forced) << r.name;
        EXPECT_EQ(gl_renderer_hold_kind(), 0) << r.name;
    }
    gl_renderer_set_post_gamma(1.0f);
    gr_install_backend(nullptr);
}

// The upload statistics count flushes, rectangles and pixels when PSX_RUNTIME_PERF_DIAG asks.
TEST(GlCoherence, UploadStatisticsFollowThePerfDiagnosticsVariable) {
    struct Row {
        const char* value;
        bool kept;
    };
    const Row rows[] = {{"1", true}, {"yes", true}, {"0", false}, {"", false}, {nullptr, false}};
    std::vector<uint16_t> px(40 * 10, 0x1234);
    for (const Row& r : rows) {
        if (r.value)
            setenv("PSX_RUNTIME_PERF_DIAG", r.value, 1);
        else
            unsetenv("PSX_RUNTIME_PERF_DIAG");
        bring_up_window(1, 320, 240);
        unsetenv("PSX_RUNTIME_PERF_DIAG");
        const GpuBackend* b = gl_backend_get();
        gl_renderer_flush_cpu_uploads();
        uint64_t before[6], after[6];
        gl_renderer_runtime_diag(before);
        b->vram_transfer_in(0, 0, 40, 10, px.data());
        b->vram_transfer_in(500, 300, 20, 10, px.data());
        gl_renderer_flush_cpu_uploads();
        gl_renderer_runtime_diag(after);
        const char* name = r.value ? r.value : "unset";
        EXPECT_EQ(after[0] - before[0], r.kept ? 1u : 0u) << name << ": flushes";
        EXPECT_EQ(after[1] - before[1], r.kept ? 2u : 0u) << name << ": rectangles";
        EXPECT_EQ(after[2] - before[2], r.kept ? 600u : 0u) << name << ": pixels";
    }
}

// The presentation line of a 320 x 240 display in a full-HD window, with the picture at 4:3 and
// filling the screen, and of a 176-line CPU frame, which keeps the height of its lines.
TEST(GlPresent, PresentationLinesInLargerWindows) {
    struct Row {
        int ww, wh;
        const char* fill;
        int cpu_h;  // 0: video memory at 1x
        const char* want;
    };
    const Row rows[] = {
        {1920, 1080, nullptr, 0,
         "BRINDLE_PRESENT path=0 source=320x240 drawable=1920x1080 image_rect=240,0,1440,1080\n"},
        {1920, 1080, "1", 0, "BRINDLE_PRESENT path=0 source=320x240 drawable=1920x1080 image_rect=0,0,1920,1080\n"},
        {960, 720, nullptr, 176, "BRINDLE_PRESENT path=2 source=320x176 drawable=960x720 image_rect=0,96,960,528\n"},
    };
    std::vector<uint32_t> frame(320 * 176, 0xFF204080u);
    for (const Row& r : rows) {
        bring_up_window(1, r.ww, r.wh);
        if (r.fill) setenv("PS1_BRINDLE_FILL_SCREEN", r.fill, 1);
        testing::internal::CaptureStdout();
        gl_renderer_invalidate_present();
        if (r.cpu_h)
            gl_renderer_present(frame.data(), 320, r.cpu_h, 0, 1, 0);
        else
            gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        std::string out = testing::internal::GetCapturedStdout();
        unsetenv("PS1_BRINDLE_FILL_SCREEN");
        EXPECT_NE(out.find(r.want), std::string::npos) << "want " << r.want << "got " << out;
    }
    psx_sdl_set_window_size(gl_test_window(), 320, 240);
}

// The presentation ring keeps each present's path and rectangles; with PSX_GL_PRESENT_PROBE=1
// it also keeps the window's colour at the picture's centre and the surface's colour there.
TEST(GlPresent, RingRecordsEachPresentAndItsProbe) {
    for (int probe : {1, 0}) {
        if (probe) setenv("PSX_GL_PRESENT_PROBE", "1", 1);
        bring_up_window(1, 320, 240);
        gl_backend_get()->fill_rect(0, 0, 320, 240, 0x001F);
        const uint64_t n0 = gl_renderer_pres_total();
        testing::internal::CaptureStdout();
        gl_renderer_invalidate_present();
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        gl_renderer_present_blank();
        testing::internal::GetCapturedStdout();
        unsetenv("PSX_GL_PRESENT_PROBE");
        ASSERT_EQ(gl_renderer_pres_total(), n0 + 2);
        GlPresentRecord r{};
        ASSERT_EQ(gl_renderer_pres_get(n0, &r), 1);
        EXPECT_EQ(r.path, 0);
        EXPECT_EQ(r.src[2], 320);
        EXPECT_EQ(r.src[3], 240);
        EXPECT_EQ(r.img[0], 0);
        EXPECT_EQ(r.img[2], 320);
        EXPECT_EQ(r.img[3], 240);
        EXPECT_EQ(r.win_rgb[0] >> 3, probe ? 31 : 0) << "probe " << probe;
        EXPECT_EQ(r.win_rgb[2], 0);
        EXPECT_EQ(r.hr_valid, probe);
        EXPECT_EQ(r.hr_rgb[0] >> 3, probe ? 31 : 0);
        EXPECT_EQ(r.gl_error, 0);
        ASSERT_EQ(gl_renderer_pres_get(n0 + 1, &r), 1);
        EXPECT_EQ(r.path, 3);
        EXPECT_EQ(gl_renderer_pres_get(n0 + 2, &r), 0) << "not presented yet";
    }
}

// A capture whose stride the read-out cannot take comes from the software scan-out, after the
// CPU image has caught up with what OpenGL drew.
TEST(GlPresent, CaptureFallsBackToTheSoftwareScanOut) {
    bring_up_window(1, 320, 240);
    gl_backend_get()->fill_rect(0, 0, 16, 16, 0x7C00);
    for (int stride : {64, 66}) {
        std::vector<uint8_t> buf((size_t)stride * 16, 0);
        EXPECT_EQ(gl_renderer_capture_display_hires((uint32_t*)buf.data(), stride, 0, 0, 16, 16), 256) << stride;
        for (int row : {0, 15}) {
            uint32_t px = 0;
            std::memcpy(&px, &buf[(size_t)row * stride + 15 * 4], 4);
            EXPECT_EQ(px & 0xF8F8F8u, 0x0000F8u) << "stride " << stride << " row " << row << ": " << std::hex << px;
        }
    }
}

// A bezel fills the window around a picture narrower than the window, under the picture; with
// the bezel cleared the sides are black.
TEST(GlPresent, BezelFillsTheWindowBesideThePicture) {
    const uint8_t green[4 * 4] = {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
    struct Row {
        bool bezel;
        int side_g;
    } rows[] = {{true, 255}, {false, 0}};
    for (const Row& r : rows) {
        bring_up_window(1, 640, 360);
        gl_backend_get()->fill_rect(0, 0, 320, 240, 0x001F);
        ASSERT_EQ(gl_renderer_set_bezel(r.bezel ? green : nullptr, r.bezel ? 2 : 0, r.bezel ? 2 : 0), 1);
        GlPresentLinks links = gl_test_shot_links();
        gl_renderer_set_present_links(&links);
        present_with_shot();
        gl_renderer_set_present_links(nullptr);
        ASSERT_EQ(gl_test_shot().done, 1);
        ASSERT_EQ(gl_test_shot().w, 640u);
        // The picture is 480 x 360 at x 80.
        for (int x : {10, 630}) {
            const uint8_t* p = &gl_test_shot().rgb[((size_t)180 * 640 + (size_t)x) * 3];
            EXPECT_EQ(p[0], 0) << x;
            EXPECT_EQ(p[1], r.side_g) << "bezel " << r.bezel << " at x " << x;
        }
        const uint8_t* c = &gl_test_shot().rgb[((size_t)180 * 640 + 320) * 3];
        EXPECT_EQ(c[0] >> 3, 31);
        EXPECT_EQ(c[1], 0);
    }
    gl_renderer_set_bezel(nullptr, 0, 0);
    psx_sdl_set_window_size(gl_test_window(), 320, 240);
}
