// Post effects on the hidden test window: a blur pass over a one-pixel line gives the Gaussian's
// weights, anti-aliasing touches only pixels beside a hard edge, bloom stays inside the mask of an
// additive rectangle and only brightens, and a pass that does not compile turns its chain off with
// one line. Pictures are caught by the screenshot service before the swap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "gl_window_env.h"
#include "platform/sdl_compat.h"
#include "render/effects/post_effects.h"
#include "render/gl/gl_internal.h"
#include "runtime/gpu/gpu_backend.h"
#include "tests/unit/scratch_dir.h"

namespace {

uint16_t s_vram[1024 * 512];

const GpuBackend* bring_up() { return gl_test_picture_window(s_vram); }

// The window after one present of the 320 x 240 picture at (0, 0); what the present printed.
std::string present(std::vector<uint8_t>* rgb) {
    gl_test_shot_next();
    testing::internal::CaptureStdout();
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    const GlTestShot& shot = gl_test_shot();
    EXPECT_EQ(shot.done, 1);
    EXPECT_EQ(shot.w, 320u);
    EXPECT_EQ(shot.h, 240u);
    *rgb = shot.rgb;
    return out;
}

int at(const std::vector<uint8_t>& rgb, int x, int y, int c) { return rgb[((size_t)y * 320 + x) * 3 + c]; }

std::string write_chain(const test_util::ScratchDir& dir, const char* name, const std::string& text) {
    const std::string path = (dir / name).string();
    std::ofstream(path) << text;
    return path;
}

void effects_off() {
    gl_renderer_set_post_shader(nullptr);
    gl_renderer_set_post_aa(0);
    gl_renderer_set_bloom(0.0f);
    gl_renderer_set_present_links(nullptr);
}

}  // namespace

TEST(GlPostEffects, BlurPassGivesTheNineTapWeights) {
    const GpuBackend* b = bring_up();
    ASSERT_NE(b, nullptr);
    test_util::ScratchDir dir("postfx");
    const std::string chain = write_chain(
        dir, "blur.pfx", "pfx 1\npass b\n  shader builtin:blur\n  input u_tex source\n  uniform u_dir 1 0\n");
    b->fill_rect(0, 0, 320, 240, 0x0000);
    b->draw_flat_rect(160, 0, 1, 240, 0x7FFF);
    std::vector<uint8_t> rgb;
    present(&rgb);
    const double line = at(rgb, 160, 120, 0);  // the line as the window shows it unblurred
    ASSERT_GT(line, 200.0);
    testing::internal::CaptureStdout();
    gl_renderer_set_post_shader(chain.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "morvex: post shader '" + chain + "' (1 passes)\n");
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 1);
    present(&rgb);
    // The nine-tap kernel the five linear reads stand for, by distance from the line.
    const double k[5] = {0.2270270, 0.1945946, 0.1216216, 0.0540541, 0.0162162};
    for (int y : {20, 120, 230})
        for (int d = -6; d <= 6; ++d) {
            const double want = std::abs(d) < 5 ? line * k[std::abs(d)] : 0.0;
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(at(rgb, 160 + d, y, c), want, 1.0) << "column offset " << d << ", row " << y;
        }
    effects_off();
}

TEST(GlPostEffects, AntiAliasingTouchesOnlyPixelsBesideAHardEdge) {
    const GpuBackend* b = bring_up();
    ASSERT_NE(b, nullptr);
    // A white staircase on grey, and a smooth ramp of small steps that is no edge.
    b->fill_rect(0, 0, 320, 240, 0x2108);
    for (int i = 0; i < 80; ++i) b->draw_flat_rect(40 + i, 40 + i / 2, 60, 1, 0x7FFF);
    for (int x = 200; x < 300; ++x) {
        const uint16_t v = (uint16_t)(4 + (x - 200) / 10);
        b->draw_flat_rect(x, 150, 1, 60, (uint16_t)(v | v << 5 | v << 10));
    }
    std::vector<uint8_t> plain, fxaa;
    present(&plain);
    for (int mode : {1, 2}) {
        gl_renderer_set_post_aa(mode);
        present(&fxaa);
        int changed = 0;
        for (int y = 1; y < 239; ++y)
            for (int x = 1; x < 319; ++x) {
                bool differs = false;
                for (int c = 0; c < 3; ++c) differs = differs || at(fxaa, x, y, c) != at(plain, x, y, c);
                if (!differs) continue;
                ++changed;
                // Only where the anti-aliasing's own test finds an edge: the luma range of the pixel
                // and its four neighbours reaches max(t, 0.125 x the brightest).
                auto luma = [&](int px, int py) {
                    return (0.299 * at(plain, px, py, 0) + 0.587 * at(plain, px, py, 1) +
                            0.114 * at(plain, px, py, 2)) /
                           255.0;
                };
                const double l[5] = {luma(x, y), luma(x, y - 1), luma(x, y + 1), luma(x - 1, y), luma(x + 1, y)};
                const double hi = *std::max_element(l, l + 5), lo = *std::min_element(l, l + 5);
                const double t = mode == 2 ? 0.0417 : 0.0625;
                EXPECT_GE(hi - lo, std::max(t, 0.125 * hi) - 1.0 / 255.0)
                    << "mode " << mode << ": pixel (" << x << ", " << y << ") changed away from an edge";
            }
        EXPECT_GT(changed, 40) << "mode " << mode << ": the staircase was not smoothed";
    }
    effects_off();
}

TEST(GlPostEffects, BloomStaysInsideTheAdditiveMaskAndOnlyBrightens) {
    const GpuBackend* b = bring_up();
    ASSERT_NE(b, nullptr);
    auto draw = [&] {
        b->set_semi_transparency(0, 0);
        b->fill_rect(0, 0, 320, 240, 0x0842);
        b->draw_flat_rect(20, 20, 40, 40, 0x7FFF);  // bright but opaque: no bloom source
        b->set_semi_transparency(1, 1);             // additive
        b->draw_flat_rect(120, 80, 80, 60, 0x6318);
        b->set_semi_transparency(0, 0);
    };
    draw();
    std::vector<uint8_t> plain, bloom;
    present(&plain);
    gl_renderer_set_bloom(1.0f);
    ASSERT_EQ(g_glr.bcls_on, 1);
    draw();  // again, now marking the bloom sources
    present(&bloom);
    int brighter = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const bool inside = x >= 120 && x < 200 && y >= 80 && y < 140;
            for (int c = 0; c < 3; ++c) {
                if (!inside)
                    ASSERT_EQ(at(bloom, x, y, c), at(plain, x, y, c)) << "outside the mask at (" << x << ", " << y << ")";
                else
                    ASSERT_GE(at(bloom, x, y, c), at(plain, x, y, c)) << "darker inside at (" << x << ", " << y << ")";
                brighter += inside && at(bloom, x, y, c) > at(plain, x, y, c);
            }
        }
    EXPECT_GT(brighter, 1000) << "the additive rectangle did not glow";
    effects_off();
}

TEST(GlPostEffects, APassThatDoesNotCompileTurnsItsChainOffOnce) {
    const GpuBackend* b = bring_up();
    ASSERT_NE(b, nullptr);
    test_util::ScratchDir dir("postfx");
    std::ofstream(dir / "bad.glsl") << "void main() { o = vec4(no_such_thing); }\n";
    const std::string chain = write_chain(dir, "two.pfx",
                                          "pfx 1\npass a\n  shader builtin:blur\n  input u_tex source\n"
                                          "  uniform u_dir 1 0\npass b\n  shader bad.glsl\n  input u_tex previous\n");
    b->fill_rect(0, 0, 320, 240, 0x0000);
    b->draw_flat_rect(160, 0, 1, 240, 0x7FFF);
    std::vector<uint8_t> plain, first, second;
    present(&plain);
    testing::internal::CaptureStdout();
    gl_renderer_set_post_shader(chain.c_str());
    testing::internal::GetCapturedStdout();
    std::string out = present(&first);
    out += present(&second);
    const std::string line = "morvex: post effect '" + chain + "' pass 'b' did not compile; effect off\n";
    ASSERT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(out.find(line), out.rfind(line)) << "printed once:\n" << out;
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
    EXPECT_EQ(first, plain) << "the earlier pass drew only into its own texture";
    EXPECT_EQ(second, plain);

    // A chain that does not load leaves the picture as it is too.
    const std::string v2 = write_chain(dir, "v2.pfx", "pfx 2\n");
    testing::internal::CaptureStdout();
    gl_renderer_set_post_shader(v2.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "morvex: post effect '" + v2 + "' not loaded: line 1: expected 'pfx 1' first\n");
    present(&first);
    EXPECT_EQ(first, plain);
    effects_off();
}
