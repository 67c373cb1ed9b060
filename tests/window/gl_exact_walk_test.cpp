// The fragment stage's software walk: its integer divisions against 64-bit integer arithmetic,
// and the primitive drawn around each triangle, which must reach every pixel the walk keeps,
// against the software rasteriser on triangles whose kept pixels lie on or just inside an edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gl_window_env.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_shaders.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/sw/sw_backend.h"

namespace {

struct DivCase {
    int32_t n, d;
};

// Dividends at, one below and one above multiples of each divisor, of both signs, past 2^24
// where a float no longer holds every dividend, with quotients up to 2^22. The walk's quotients
// stay below 2^14: a span end lies at most 1023 pixels from its vertex at scale 16.
std::vector<DivCase> division_cases() {
    std::vector<DivCase> v;
    const int32_t divisors[] = {1, 2, 3, 7, 64, 255, 1000, 4093, 8176};
    const int64_t quotients[] = {0, 1, 2, 5, 77, 1023, 16368, 1048577, 4194303};
    for (int32_t d : divisors)
        for (int64_t q : quotients)
            for (int sign : {1, -1})
                for (int off : {-1, 0, 1}) {
                    const int64_t n = sign * q * d + off;
                    if (n > (1 << 28) || n < -(1 << 28)) continue;
                    v.push_back({(int32_t)n, d});
                }
    // Dividends beside the powers of two where a float's step grows past one.
    for (int32_t n : {(1 << 24) - 1, (1 << 24) + 1, (1 << 24) + 3, (1 << 27) - 1, (1 << 27) + 5})
        for (int32_t d : {37, 1001, 8175}) {
            v.push_back({n, d});
            v.push_back({-n, d});
        }
    return v;
}

int64_t ceil_quotient(int64_t n, int64_t d) {
    int64_t q = n / d;
    return q * d < n ? q + 1 : q;
}

}  // namespace

// The two division helpers are cut from the textured program itself and run on every case.
TEST(GlExactWalk, DivisionsGiveTheIntegerQuotients) {
    ASSERT_NE(gl_test_window(), nullptr);
    ASSERT_EQ(gl_test_bring_up(1), 1);
    const std::string src = GLSH_TEX_FS;
    const size_t from = src.find("int ceil_div("), to = src.find("bool exact_span(");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    ASSERT_LT(from, to);
    const std::string fs = "#version 330 core\nuniform isampler2D u_in;\nout ivec4 o;\n" + src.substr(from, to - from) +
                           "void main() {\n"
                           "    ivec2 nd = texelFetch(u_in, ivec2(gl_FragCoord.xy), 0).xy;\n"
                           "    o = ivec4(ceil_div(nd.x, nd.y), div_trunc(ivec2(nd.x, -nd.x), ivec2(nd.y)), 1);\n"
                           "}\n";
    const GLuint prog = build_program_ex(GLSH_FULL_VS, fs.c_str(), 0);
    ASSERT_NE(prog, 0u);
    const std::vector<DivCase> cases = division_cases();
    const int w = (int)cases.size();
    std::vector<int32_t> in(4 * (size_t)w, 0), out(4 * (size_t)w, 0);
    for (int i = 0; i < w; ++i) {
        in[4 * (size_t)i] = cases[(size_t)i].n;
        in[4 * (size_t)i + 1] = cases[(size_t)i].d;
    }
    const GLuint tin = make_tex(GL_RGBA32I, w, 1, GL_RGBA_INTEGER, GL_INT, GL_NEAREST);
    const GLuint tout = make_tex(GL_RGBA32I, w, 1, GL_RGBA_INTEGER, GL_INT, GL_NEAREST);
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    p_glBindTexture(GL_TEXTURE_2D, tin);
    p_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, 1, GL_RGBA_INTEGER, GL_INT, in.data());
    GLuint fbo = 0;
    ASSERT_EQ(make_fbo(&fbo, tout, 0), 1);
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    p_glDisable(GL_SCISSOR_TEST);
    p_glDisable(GL_BLEND);
    p_glDisable(GL_STENCIL_TEST);
    p_glDisable(GL_DEPTH_TEST);
    p_glViewport(0, 0, w, 1);
    p_glUseProgram(prog);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, tin);
    p_glUniform1i(p_glGetUniformLocation(prog, "u_in"), 0);
    p_glBindVertexArray(g_glr.empty_vao);
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glReadPixels(0, 0, w, 1, GL_RGBA_INTEGER, GL_INT, out.data());
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glDeleteFramebuffers(1, &fbo);
    p_glDeleteTextures(1, &tin);
    p_glDeleteTextures(1, &tout);
    p_glDeleteProgram(prog);
    int wrong = 0;
    for (int i = 0; i < w; ++i) {
        const DivCase& c = cases[(size_t)i];
        const int32_t* r = &out[4 * (size_t)i];
        const int64_t want[3] = {ceil_quotient(c.n, c.d), (int64_t)c.n / c.d, -(int64_t)c.n / c.d};
        if (r[3] != 1 || r[0] != want[0] || r[1] != want[1] || r[2] != want[2]) {
            if (wrong++ < 5)
                ADD_FAILURE() << c.n << " / " << c.d << ": ceil " << r[0] << " (want " << want[0] << "), toward zero "
                              << r[1] << " and " << r[2] << " (want " << want[1] << " and " << want[2] << ")";
        }
    }
    EXPECT_EQ(wrong, 0) << "of " << w << " cases";
}

namespace {

struct EdgeTri {
    const char* why;
    int x[3], y[3];
};

// A kept pixel's sample sits 1/64 of a native pixel right of and below its point, so the walk
// keeps pixels whose samples lie outside the triangle itself (up to 0.016 of a pixel in these,
// at 1x): beside an edge facing right or down, just inside it. Left and top edges keep their
// lattice points, and slivers and spikes take the bounding box.
const EdgeTri kEdgeTris[] = {
    {"bottom edge one part in 109 off the horizontal, its points just above it", {100, 189, 80}, {150, 191, 190}},
    {"edge facing down and right, its points just inside", {20, 119, 20}, {20, 20, 118}},
    {"near-vertical right edge, its points just left of it", {40, 41, 5}, {5, 235, 120}},
    {"steep left edge through lattice points", {260, 261, 300}, {10, 119, 60}},
    {"shallow lower-left edge through lattice points", {140, 200, 170}, {150, 170, 210}},
    {"flat top, the top row kept", {200, 260, 230}, {150, 150, 190}},
    {"sliver one pixel wide at its base", {30, 130, 131}, {160, 229, 229}},
    {"acute spike, drawn as its box", {10, 110, 112}, {10, 80, 81}},
};

enum { EPAGE_X = 512, EPAGE_Y = 256, ECLUT_X = 768, ECLUT_Y = 300 };

// An 8-bit page of scattered texels, every palette entry opaque.
void upload_edge_page(const GpuBackend* b) {
    std::vector<uint16_t> tex(128 * 256), clut(256);
    for (size_t i = 0; i < tex.size(); ++i) tex[i] = (uint16_t)((uint32_t)i * 2654435761u >> 9);
    for (size_t i = 0; i < clut.size(); ++i) clut[i] = (uint16_t)(0x8001 | (uint32_t)i * 97u);
    b->vram_transfer_in(EPAGE_X, EPAGE_Y, 128, 256, tex.data());
    b->vram_transfer_in(ECLUT_X, ECLUT_Y, 256, 1, clut.data());
}

void draw_edge_tri(const GpuBackend* b, const EdgeTri& t, bool textured) {
    b->set_texture_window(0);
    b->set_color_modulation(128, 128, 128, 0);
    b->fill_rect(0, 0, 320, 240, 0x0421);
    if (!textured) {
        b->draw_gouraud_triangle(t.x[0], t.y[0], 0x001F, t.x[1], t.y[1], 0x03E0, t.x[2], t.y[2], 0x7C00);
        return;
    }
    b->draw_textured_triangle(t.x[0], t.y[0], 3, 5, t.x[1], t.y[1], 200, 17, t.x[2], t.y[2], 40, 250, ECLUT_X, ECLUT_Y,
                              (uint16_t)(EPAGE_X / 64 | EPAGE_Y / 256 << 4 | 1 << 7));
}

}  // namespace

class GlExactEdges : public ::testing::TestWithParam<int> {};

// Each edge triangle, shaded and textured, at each scale equals the software rasteriser's picture
// of it at that scale.
TEST_P(GlExactEdges, KeptPixelsBesideEdgesAreDrawn) {
    const int k = GetParam();
    // The renderer reads its image back into this one when it is next brought up.
    static std::vector<uint16_t> gl_vram(1024 * 512), sw_vram(1024 * 512);
    std::fill(sw_vram.begin(), sw_vram.end(), (uint16_t)0);
    const GpuBackend* gl = gl_test_backend(k, gl_vram.data());
    ASSERT_NE(gl, nullptr);
    gl->set_draw_area(0, 0, 1023, 511);
    gl_renderer_restage_vram_after_savestate();
    // The software rasteriser draws into the image it is bound to, also for the OpenGL
    // backend's 1x image: each backend draws with its own bound, the software one at the scale.
    sw_renderer_rebind_vram(sw_vram.data());
    SW_BACKEND.set_draw_area(0, 0, 1023, 511);
    SW_BACKEND.set_semi_transparency(0, 0);
    SW_BACKEND.set_mask_bits(0, 0);
    sw_renderer_rebind_vram(gl_vram.data());
    upload_edge_page(gl);
    const int W = 320 * k, H = 240 * k;
    std::vector<uint32_t> sw((size_t)W * H), got((size_t)W * H);
    int faulty = 0;
    for (bool textured : {false, true})
        for (const EdgeTri& t : kEdgeTris) {
            sw_renderer_rebind_vram(sw_vram.data());
            sw_renderer_set_scale(k);
            upload_edge_page(&SW_BACKEND);
            draw_edge_tri(&SW_BACKEND, t, textured);
            ASSERT_EQ(sw_render_display_hires(sw.data(), W * 4, 0, 0, 320, 240), W * H);
            sw_renderer_set_scale(1);
            sw_renderer_rebind_vram(gl_vram.data());
            draw_edge_tri(gl, t, textured);
            int gw = 0, gh = 0;
            ASSERT_EQ(gl_read_display_argb(0, 0, 320, 240, got.data(), W * 4, W * H, &gw, &gh), W * H);
            int faults = 0;
            char first[96] = "";
            for (size_t i = 0; i < got.size(); ++i) {
                if ((got[i] & 0xF8F8F8u) == (sw[i] & 0xF8F8F8u)) continue;
                if (!faults++)
                    std::snprintf(first, sizeof first, "(%zu,%zu) gl %06X sw %06X", i % (size_t)W, i / (size_t)W,
                                  got[i] & 0xFFFFFFu, sw[i] & 0xFFFFFFu);
            }
            if (faults) {
                ++faulty;
                ADD_FAILURE() << (textured ? "textured " : "shaded ") << t.why << " at " << k << "x: " << faults
                              << " pixels, first " << first;
            }
        }
    EXPECT_EQ(faulty, 0);
}

INSTANTIATE_TEST_SUITE_P(Scales, GlExactEdges, ::testing::Values(1, 2, 4),
                         [](const ::testing::TestParamInfo<int>& i) { return std::to_string(i.param) + "x"; });
