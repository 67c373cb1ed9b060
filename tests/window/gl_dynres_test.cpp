// Dynamic resolution in the OpenGL renderer: steps keep the picture (every native pixel becomes a
// block of scale x scale surface pixels of its colour, whatever the scale it came from), the
// ceiling is the scale at bring-up, and through the render thread a step travels as a record;
// the debug command that steps through a list and puts the level back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "diag/debug_server.h"
#include "gl_fixture_stream.h"
#include "gl_window_env.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_rth.h"
#include "runtime/gpu/gpu.h"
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

namespace {

// The 320 x 240 display at (0, 0) and a drawing area; the rectangles the next step carries.
int carried_with_area(int x1, int y1, int x2, int y2) {
    gl_backend_get()->set_draw_area(x1, y1, x2, y2);
    const int to = stats().scale == 4 ? 2 : 4;
    EXPECT_EQ(gl_renderer_step_internal_scale_now(to), 1);
    return stats().rects_carried;
}

std::string present_vram_line() {
    testing::internal::CaptureStdout();
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(GlDynamicResolution, StepRules) {
    ASSERT_NE(gl_test_window(), nullptr);
    gl_renderer_set_dynamic_resolution(1, 1);
    ASSERT_EQ(gl_test_bring_up(4), 1);
    fresh_gl_gpu();
    draw_picture();
    const NativeMap inside = native_map(0, 0, 48, 48), outside = native_map(600, 296, 32, 24);
    // The drawing area below the display reaches outside it: both are carried at full detail;
    // inside the display only the display is.
    EXPECT_EQ(carried_with_area(0, 240, 319, 479), 2);
    EXPECT_EQ(carried_with_area(0, 0, 319, 239), 1);
    ASSERT_EQ(stats().scale, 4);

    // A surface that cannot be made: 4 -> 2 draws into the scale-4 surface it keeps.
    gl_dynres_test_refuse(1, 0);
    const uint64_t refused = stats().refused;
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    EXPECT_EQ(stats().scale, 2);
    EXPECT_EQ(g_glr.hr_alloc, 4) << "the larger surface is kept";
    expect_picture(inside, "2x inside a surface made at 4x");
    expect_picture(outside, "2x inside a surface made at 4x, outside the display");
    // ... and back to 4 in the same surface.
    ASSERT_EQ(gl_renderer_step_internal_scale_now(4), 1);
    expect_picture(inside, "back at 4x");
    gl_dynres_test_refuse(0, 0);
    // 2 -> 4 from a surface made at 2 is refused with its line.
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    ASSERT_EQ(g_glr.hr_alloc, 2);
    gl_dynres_test_refuse(1, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_step_internal_scale_now(4), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "morvex: dynamic resolution 2x -> 4x refused (the surface could not be allocated)\n");
    EXPECT_EQ(stats().scale, 2);
    EXPECT_EQ(stats().refused, refused + 1);
    expect_picture(inside, "after the refusal");
    gl_dynres_test_refuse(0, 0);

    // Switched off at 2 with a ceiling of 4: the next present steps back to 4.
    gl_renderer_set_dynamic_resolution(0, 1);
    EXPECT_EQ(stats().pending, 4);
    present_vram_line();
    EXPECT_EQ(stats().scale, 4);
    gl_renderer_set_dynamic_resolution(1, 1);

    // An open render-pass transaction defers a step to the next present.
    const uint64_t deferred = stats().deferred;
    g_glr.pass_active = 1;
    EXPECT_EQ(gl_renderer_step_internal_scale_now(3), 0);
    EXPECT_EQ(stats().deferred, deferred + 1);
    EXPECT_EQ(stats().scale, 4);
    g_glr.pass_active = 0;
    present_vram_line();
    EXPECT_EQ(stats().scale, 3);
    expect_picture(inside, "the deferred step");

    // The drain counts its flushes at the step's own sites, one per batch holding primitives.
    gl_backend_get()->draw_flat_rect(200, 200, 8, 8, 0x03E0);
    uint32_t sites[128];
    uint64_t counts[128];
    auto site_count = [&](int flat, uint32_t site) {
        const int n = gl_renderer_batch_sites(flat, sites, counts, 128);
        for (int i = 0; i < n; ++i)
            if (sites[i] == site) return counts[i];
        return (uint64_t)0;
    };
    const uint64_t flat_before = site_count(1, 10586);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    EXPECT_EQ(site_count(1, 10586), flat_before + 1);
    EXPECT_EQ(site_count(0, 10587), 0u) << "the textured batch was empty";
    EXPECT_EQ(g_glr.stencil_stale.valid, 1);
    EXPECT_EQ(g_glr.stencil_stale.x1, 1023);
    EXPECT_EQ(g_glr.stencil_stale.y1, 511);
    gl_renderer_set_dynamic_resolution(0, 1);
    gr_install_backend(nullptr);
}

TEST(GlDynamicResolution, AWideSlotThatCannotBeMadeAgainIsRescaledInBands) {
    ASSERT_NE(gl_test_window(), nullptr);
    gl_renderer_set_dynamic_resolution(1, 1);
    ASSERT_EQ(gl_test_bring_up(4), 1);
    fresh_gl_gpu();
    const GpuBackend* b = gl_backend_get();
    b->set_draw_area(0, 0, 319, 511);
    b->wide_configure(426, 53);
    b->wide_set_target(0);
    b->wide_clear(0, 0, 512, 0x001F);
    // Blocks of whole native pixels, so that any sample of a block stands for it.
    b->draw_flat_rect(-40, 100, 30, 190, 0x03E0);  // in the left margin
    b->draw_flat_rect(300, 120, 60, 150, 0x7C00);  // across the right edge of the centre
    // Presents of rows [100, 300) only.
    testing::internal::CaptureStdout();
    for (int y : {100, 200}) {
        gl_renderer_invalidate_present();
        gl_renderer_present_wide_fbo(0, y, 100, 0);
    }
    testing::internal::GetCapturedStdout();
    int y0 = 0, y1 = 0;
    gl_dynres_wide_rows(0, &y0, &y1);
    ASSERT_EQ(y0, 100);
    ASSERT_EQ(y1, 300);
    int S = 0;
    const std::vector<uint32_t> at4 = wide_dump(&S);
    ASSERT_EQ(S, 4);
    std::vector<uint32_t> native((size_t)426 * 512);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 426; ++x) native[(size_t)y * 426 + x] = at4[(size_t)(4 * y) * 1704 + 4 * x];
    std::vector<uint32_t> colours(native);
    std::sort(colours.begin(), colours.end());
    ASSERT_GE(std::unique(colours.begin(), colours.end()) - colours.begin(), 3) << "margin, centre and background";
    gl_dynres_test_refuse(0, 1);
    struct Step {
        int to;
        int bands[4][2];
    } steps[] = {{2, {{100, 164}, {164, 228}, {228, 292}, {292, 300}}},   // shrinking: from the top
                 {4, {{292, 300}, {228, 292}, {164, 228}, {100, 164}}}};  // growing: from the bottom
    for (const Step& st : steps) {
        ASSERT_EQ(gl_renderer_step_internal_scale_now(st.to), 1);
        int bands[8][2];
        ASSERT_EQ(gl_dynres_last_bands(bands, 8), 4) << st.to;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(bands[i][0], st.bands[i][0]) << st.to << " band " << i;
            EXPECT_EQ(bands[i][1], st.bands[i][1]) << st.to << " band " << i;
        }
        EXPECT_EQ(g_glr.wide_as[0], 4) << "the slot keeps its surface";
        // The presented rows show the native picture enlarged to the new scale.
        uint32_t w = 0, h = 0;
        std::vector<uint32_t> px((size_t)426 * 4 * 512 * 4);
        ASSERT_GT(b->wide_dump_full(px.data(), (int)px.size(), &w, &h, 0), 0);
        ASSERT_EQ(w, 426u * st.to);
        int wrong = 0;
        for (int y = 100 * st.to; y < 300 * st.to && wrong < 5; ++y)
            for (int x = 0; x < 426 * st.to && wrong < 5; ++x)
                if (px[(size_t)y * w + x] != native[(size_t)(y / st.to) * 426 + x / st.to]) {
                    ADD_FAILURE() << "at " << st.to << "x: wide pixel (" << x << ", " << y << ")";
                    ++wrong;
                }
    }
    gl_dynres_test_refuse(0, 0);
    b->wide_configure(0, 0);
    gl_renderer_set_dynamic_resolution(0, 1);
    gr_install_backend(nullptr);
}

namespace {

// FNV-1a 64 over video memory as the CPU copy holds it, each pixel low byte first.
uint64_t fnv1a_vram() {
    gl_renderer_sync_cpu();
    const uint16_t* v = gpu_get_vram();
    uint64_t h = 0x14650FB0739D0383ull;
    for (size_t i = 0; i < 1024 * 512; ++i)
        for (int b = 0; b < 2; ++b) {
            h ^= (v[i] >> (8 * b)) & 0xFFu;
            h *= 0x100000001B3ull;
        }
    return h;
}

}  // namespace

TEST(GlDynamicResolution, DebugCheckStepsAndPutsTheLevelBack) {
    ASSERT_NE(gl_test_window(), nullptr);
    gl_renderer_set_dynamic_resolution(1, 1);
    ASSERT_EQ(gl_test_bring_up(4), 1);
    fresh_gl_gpu();
    draw_picture();
    ASSERT_EQ(gl_renderer_step_internal_scale_now(3), 1);
    char hash[32];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a_vram()));
    static char out[1 << 16];
    debug_server_run_line(R"({"cmd":"dynres_check","seq":"2,1","id":5})", out, sizeof out);
    const std::string r = out;
    EXPECT_EQ(r.rfind(std::string("{\"id\":5,\"ok\":true,\"hash0\":\"") + hash + "\",\"mismatches\":0,\"restored\":3,"
                                                                               "\"steps\":[{\"to\":2,\"ok\":1,\"level\":2,\"same\":1,",
                      0),
              0u)
        << r;
    EXPECT_NE(r.find("},{\"to\":1,\"ok\":1,\"level\":1,\"same\":1,"), std::string::npos) << r;
    EXPECT_EQ(r.find("},{", r.find("\"to\":1")), std::string::npos) << "two steps: " << r;
    EXPECT_EQ(stats().scale, 3);
    debug_server_run_line(R"({"cmd":"video_info"})", out, sizeof out);
    EXPECT_NE(std::string(out).find("\"backend\":\"opengl\","), std::string::npos) << out;
    EXPECT_NE(std::string(out).find("\"gl\":1,"), std::string::npos) << out;
    gl_renderer_set_dynamic_resolution(0, 1);
    gr_install_backend(nullptr);
}
