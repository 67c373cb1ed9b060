// Dynamic resolution in the OpenGL renderer: steps keep the picture (every native pixel becomes a
// block of scale x scale surface pixels of its colour, whatever the scale it came from), the
// ceiling is the scale at bring-up, and through the render thread a step travels as a record.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gl_fixture_stream.h"
#include "gl_window_env.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_rth.h"
#include "runtime/gpu/thread/render_ring.h"

namespace {

// A 320 x 240 display: blue everywhere, a red 16 x 16 square at (16, 16), and a red 16 x 8 strip
// at (608, 304) outside the display and the drawing area.
void draw_picture() {
    gp1(0x05000000u);                         // display start 0, 0
    gp1(0x06000000u | (3168u << 12) | 608u);  // horizontal range for 320 pixels
    gp1(0x07000000u | (256u << 10) | 16u);    // 240 lines
    gp1(0x08000001u);                         // 320 wide, 15-bit
    gp1(0x03000000u);                         // display on
    gp0({0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0xE5000000u});
    gp0({0x02F80000u, 0x00000000u, 0x00F00140u});  // blue fill
    gp0({0x020000F8u, 0x00100010u, 0x00100010u});  // red fill at (16, 16)
    gp0({0x020000F8u, 0x01300260u, 0x00080010u});  // red fill at (608, 304)
}

// One colour per native pixel of a rectangle, read from the surface before any step.
struct NativeMap {
    int x, y, w, h;
    std::vector<uint32_t> c;
};

std::vector<uint32_t> read_surface(int x, int y, int w, int h, int* scale) {
    std::vector<uint32_t> px((size_t)w * h * 64);
    int ow = 0, oh = 0;
    const int got = gl_renderer_read_display_hires(x, y, w, h, px.data(), (int)px.size(), &ow, &oh);
    *scale = got > 0 ? ow / w : 0;
    px.resize(got > 0 ? (size_t)got : 0);
    return px;
}

NativeMap native_map(int x, int y, int w, int h) {
    NativeMap m{x, y, w, h, {}};
    int S = 0;
    const std::vector<uint32_t> px = read_surface(x, y, w, h, &S);
    if (!S) return m;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) m.c.push_back(px[(size_t)r * S * w * S + (size_t)c * S]);
    return m;
}

// Every surface pixel carries the colour of its native pixel.
void expect_picture(const NativeMap& m, const char* what) {
    int S = 0;
    const std::vector<uint32_t> px = read_surface(m.x, m.y, m.w, m.h, &S);
    ASSERT_GT(S, 0) << what;
    int wrong = 0;
    const int ow = m.w * S;
    for (int r = 0; r < m.h * S && wrong < 5; ++r)
        for (int c = 0; c < ow && wrong < 5; ++c) {
            const uint32_t want = m.c[(size_t)(r / S) * m.w + (size_t)(c / S)];
            const uint32_t got = px[(size_t)r * ow + c];
            if (got != want) {
                ADD_FAILURE() << what << " at scale " << S << ": surface pixel (" << c << ", " << r << ") is "
                              << std::hex << got << ", its native pixel " << want;
                ++wrong;
            }
        }
}

// Both colours occur, so a uniform surface cannot pass.
bool two_colours(const NativeMap& m) {
    for (uint32_t v : m.c)
        if (v != m.c[0]) return true;
    return false;
}

GlDynresStats stats() {
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    return st;
}

}  // namespace

TEST(GlDynamicResolution, AvailableFromTheBringUpScaleOnly) {
    ASSERT_NE(gl_test_window(), nullptr);
    gl_renderer_set_dynamic_resolution(1, 1);
    std::string log;
    ASSERT_EQ(gl_test_bring_up(1, &log), 1);
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0) << "no steps below 2x";
    EXPECT_EQ(gl_renderer_step_internal_scale_now(1), 0);
    ASSERT_EQ(gl_test_bring_up(3, &log), 1);
    EXPECT_NE(log.find("morvex: GL dynamic resolution: levels 1x..3x (surfaces allocated at the level, ceiling 3x)\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 3);
    gl_renderer_set_dynamic_resolution(0, 1);
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0);
    gr_install_backend(nullptr);
}

TEST(GlDynamicResolution, StepsKeepThePicture) {
    ASSERT_NE(gl_test_window(), nullptr);
    gl_renderer_set_dynamic_resolution(1, 1);
    ASSERT_EQ(gl_test_bring_up(4), 1);
    fresh_gl_gpu();
    draw_picture();
    const NativeMap inside = native_map(0, 0, 48, 48), outside = native_map(600, 296, 32, 24);
    ASSERT_TRUE(two_colours(inside) && two_colours(outside));
    const struct { int asked, got; } steps[] = {{2, 2}, {3, 3}, {9, 4}, {1, 1}, {3, 3}};
    uint64_t count = stats().steps;
    for (const auto& k : steps) {
        ASSERT_EQ(gl_renderer_step_internal_scale_now(k.asked), 1) << k.asked;
        ++count;
        const GlDynresStats st = stats();
        EXPECT_EQ(st.scale, k.got) << k.asked;
        EXPECT_EQ(st.ceiling, 4);
        EXPECT_EQ(st.steps, count);
        EXPECT_EQ(st.last_to, k.got);
        EXPECT_EQ(st.rects_carried, 1) << "the display (the drawing area lies inside it)";
        expect_picture(inside, "display, carried at full detail");
        expect_picture(outside, "outside the display, reseeded from the native image");
    }
    EXPECT_EQ(gl_renderer_step_internal_scale_now(3), 1) << "already there";
    EXPECT_EQ(stats().steps, count);
    gl_renderer_set_dynamic_resolution(0, 1);
    gr_install_backend(nullptr);
}

TEST(GlDynamicResolution, ThroughTheRenderThreadAStepIsARecord) {
    ASSERT_NE(gl_test_window(), nullptr);
    gl_renderer_set_dynamic_resolution(1, 1);
    ASSERT_EQ(gl_test_bring_up(4), 1);
    fresh_gl_gpu();
    draw_picture();
    const NativeMap inside = native_map(0, 0, 48, 48);
    ASSERT_TRUE(two_colours(inside));
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    gp0({0x02F80000u, 0x00800080u, 0x00100010u});  // recorded: a blue fill away from the checked area
    const uint64_t steps = stats().steps;
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    EXPECT_FALSE(rt_held()) << "the guest did not take the context";
    EXPECT_EQ(stats().scale, 2) << "the guest answers from its mirror";
    EXPECT_EQ(gr_scale(), 2);
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_render_thread_sync("test");
    const GlDynresStats st = stats();
    EXPECT_EQ(st.scale, 2);
    EXPECT_EQ(st.steps, steps + 1) << "applied once, on the render thread";
    expect_picture(inside, "after a step on the render thread");
    gl_renderer_render_thread_stop();
    gl_renderer_set_dynamic_resolution(0, 1);
    gr_install_backend(nullptr);
}

namespace {

// The whole native-wide target of base 0 and its scale (0 when there is none).
std::vector<uint32_t> wide_dump(int* scale) {
    std::vector<uint32_t> px((size_t)426 * 4 * 512 * 4);
    uint32_t w = 0, h = 0;
    const int n = gl_backend_get()->wide_dump_full(px.data(), (int)px.size(), &w, &h, 0);
    *scale = n > 0 ? (int)w / 426 : 0;
    px.resize(n > 0 ? (size_t)n : 0);
    return px;
}

}  // namespace

TEST(GlDynamicResolution, NativeWideTargetsFollowAStep) {
    ASSERT_NE(gl_test_window(), nullptr);
    gl_renderer_set_dynamic_resolution(1, 1);
    ASSERT_EQ(gl_test_bring_up(2), 1);
    fresh_gl_gpu();
    const GpuBackend* b = gl_backend_get();
    b->set_draw_area(0, 0, 319, 239);
    b->wide_configure(426, 53);
    b->wide_set_target(0);
    b->wide_clear(0, 0, 240, 0x001F);
    b->draw_flat_triangle(-40, 0, -10, 0, -40, 100, 0x03E0);  // in the left margin
    b->draw_flat_rect(300, 20, 60, 30, 0x7C00);               // across the right edge of the centre
    int S = 0;
    const std::vector<uint32_t> at2 = wide_dump(&S);
    ASSERT_EQ(S, 2);
    // One colour per native pixel: the top-left sample of its block.
    std::vector<uint32_t> native((size_t)426 * 512);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 426; ++x) native[(size_t)y * 426 + x] = at2[(size_t)(2 * y) * 852 + 2 * x];
    ASSERT_NE(std::count(native.begin(), native.end(), native[0]), (long)native.size());
    const uint64_t reallocs = stats().wide_reallocs;
    for (int scale : {1, 2}) {
        ASSERT_EQ(gl_renderer_step_internal_scale_now(scale), 1);
        const std::vector<uint32_t> px = wide_dump(&S);
        ASSERT_EQ(S, scale) << "the target was not made again at the new scale";
        int wrong = 0;
        for (int y = 0; y < 512 * S && wrong < 5; ++y)
            for (int x = 0; x < 426 * S && wrong < 5; ++x)
                if (px[(size_t)y * 426 * S + x] != native[(size_t)(y / S) * 426 + x / S]) {
                    ADD_FAILURE() << "at " << scale << "x: target pixel (" << x << ", " << y << ")";
                    ++wrong;
                }
    }
    EXPECT_EQ(stats().wide_reallocs, reallocs + 2);
    b->wide_configure(0, 0);
    gl_renderer_set_dynamic_resolution(0, 1);
    gr_install_backend(nullptr);
}
