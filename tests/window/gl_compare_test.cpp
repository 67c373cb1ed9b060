// What OpenGL draws, read back at 1x, against the software backend: the GP0 fixtures and
// seeded random untextured primitives, fills and copies, at scales 1, 2 and 4. Allowed
// differences: one 5-bit step per channel where blending made the value (the surface keeps
// 8-bit values); the mask bit is always exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gl_fixture_stream.h"
#include "gl_window_env.h"
#include "gpu_test_util.h"
#include "render/gl/gl_internal.h"

namespace {

std::vector<uint16_t> s_ref(1024 * 512), s_gl_img(1024 * 512);

bool within_step(uint16_t a, uint16_t b) {
    if ((a ^ b) & 0x8000) return false;
    for (int sh = 0; sh < 15; sh += 5) {
        int d = (int)((a >> sh) & 31) - (int)((b >> sh) & 31);
        if (d < -1 || d > 1) return false;
    }
    return true;
}

struct Diff {
    int exact = 0, tolerated = 0, faults = 0;
    std::string first;
};

Diff compare(const uint16_t* gl, const uint16_t* sw, bool tolerant) {
    Diff d;
    for (int i = 0; i < 1024 * 512; ++i) {
        if (gl[i] == sw[i]) continue;
        if (tolerant && within_step(gl[i], sw[i])) {
            ++d.tolerated;
            continue;
        }
        if (!d.faults++) {
            char b[96];
            std::snprintf(b, sizeof b, "(%d,%d) gl %04X sw %04X", i % 1024, i / 1024, gl[i], sw[i]);
            d.first = b;
        }
    }
    return d;
}

// ---- GP0 fixture streams ----

void run_stream(const std::vector<Step>& steps, bool gl, std::vector<std::string>* misses) {
    for (const Step& s : steps) {
        if (s.op == '0')
            for (uint32_t w : s.words) gp0({w});
        else if (s.op == '1')
            gp1(s.words[0]);
        else if (gl && misses) {
            gl_renderer_sync_cpu();
            if (px((int)s.words[0], (int)s.words[1]) != s.words[2]) {
                char b[80];
                std::snprintf(b, sizeof b, "expect %u %u %04X got %04X", s.words[0], s.words[1], s.words[2],
                              px((int)s.words[0], (int)s.words[1]));
                misses->push_back(b);
            }
        }
    }
}

class GlFixtures : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(GlFixtures, EveryStreamMatchesTheSoftwareBackend) {
    ASSERT_NE(gl_test_window(), nullptr);
    ASSERT_EQ(gl_test_bring_up(GetParam()), 1);
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(GPU_FIXTURE_DIR))
        if (e.path().extension() == ".gpu") files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    for (const std::string& f : files) {
        // Line pixels follow OpenGL's line rule, so streams that draw lines are left out.
        if (f == "lines.gpu" || f == "pipeline_rejection.gpu") continue;
        std::vector<Step> steps = read_fixture(f);
        fresh_gpu();
        run_stream(steps, false, nullptr);
        std::copy(vram, vram + 1024 * 512, s_ref.begin());
        fresh_gl_gpu();
        std::vector<std::string> misses;
        run_stream(steps, true, &misses);
        gl_renderer_sync_cpu();
        for (const std::string& m : misses) ADD_FAILURE() << f << " at " << GetParam() << "x: " << m;
        Diff d = compare(vram, s_ref.data(), false);
        EXPECT_EQ(d.faults, 0) << f << " at " << GetParam() << "x: first " << d.first;
    }
    gr_set_backend(GR_BACKEND_SOFTWARE);
}

INSTANTIATE_TEST_SUITE_P(Scales, GlFixtures, ::testing::Values(1, 2, 4));

// ---- random primitives ----

namespace {

struct RandomRun {
    std::mt19937 rng;
    explicit RandomRun(uint32_t seed) : rng(seed) {}
    int in(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
};

// One primitive with random state on the active backend; returns whether its colours may
// be a step off (shading or blending).
bool g_triangles = true;

struct Prim {
    int kind, semi, mode, mset, mcheck, dither;
    int x[3], y[3], w, h, sx, sy;
    uint16_t c[3];
};

Prim make_prim(RandomRun& r) {
    Prim p{};
    p.kind = r.in(0, 4);  // flat, gouraud, rect, fill, copy
    if (!g_triangles && p.kind < 2) p.kind += 2;
    p.semi = r.in(0, 2) == 0;
    p.mode = r.in(0, 3);
    p.mset = r.in(0, 3) == 0;
    p.mcheck = r.in(0, 3) == 0;
    for (int i = 0; i < 3; ++i) {
        p.x[i] = r.in(-8, 140);
        p.y[i] = r.in(-8, 140);
        p.c[i] = (uint16_t)r.in(0, 0x7FFF);
    }
    p.w = r.in(0, 70);
    p.h = r.in(0, 70);
    p.sx = r.in(0, 120);
    p.sy = r.in(0, 120);
    return p;
}

void draw_prim(const Prim& p, const GpuBackend* b) {
    b->set_semi_transparency(p.semi, p.mode);
    b->set_mask_bits(p.mset, p.mcheck);
    switch (p.kind) {
    case 0:
        b->draw_flat_triangle(p.x[0], p.y[0], p.x[1], p.y[1], p.x[2], p.y[2], p.c[0]);
        break;
    case 1:
        b->draw_gouraud_triangle(p.x[0], p.y[0], p.c[0], p.x[1], p.y[1], p.c[1], p.x[2], p.y[2], p.c[2]);
        break;
    case 2:
        b->draw_flat_rect(p.x[0], p.y[0], p.w, p.h, p.c[0]);
        break;
    case 3:
        b->fill_rect(p.x[0] & ~15, p.y[0], (p.w + 15) & ~15, p.h, p.c[0]);
        break;
    default:
        b->copy_rect(p.sx, p.sy, p.x[0] < 0 ? 0 : p.x[0], p.y[0] < 0 ? 0 : p.y[0], p.w, p.h);
        break;
    }
}

}  // namespace

namespace {

struct RandomResult {
    int seeds, faulty, tolerated;
};

RandomResult run_random(int scale, bool triangles) {
    g_triangles = triangles;
    const GpuBackend* gl = gl_backend_get();
    std::vector<uint16_t> sw_img(1024 * 512);
    std::fill(s_gl_img.begin(), s_gl_img.end(), 0);
    gl->init(s_gl_img.data());
    gl->set_draw_area(0, 0, 1023, 511);
    gl_renderer_restage_vram_after_savestate();
    int seeds = 700, faulty = 0, tolerated = 0;
    for (int seed = 0; seed < seeds; ++seed) {
        RandomRun r((uint32_t)(seed * 7919 + scale));
        std::vector<Prim> prims;
        for (int i = 0; i < 4; ++i) prims.push_back(make_prim(r));
        uint16_t bg = (uint16_t)r.in(0, 0x7FFF);
        bool tolerant = false;
        // Gouraud channels are exact at 1x; blending keeps 8-bit values on the surface.
        for (const Prim& p : prims) tolerant |= (p.kind == 1 && scale > 1) || (p.semi && p.kind <= 2);
        // Software first, into its own image.
        sw_renderer_rebind_vram(sw_img.data());
        SW_BACKEND.set_draw_area(0, 0, 1023, 511);
        SW_BACKEND.fill_rect(0, 0, 256, 256, bg);
        for (const Prim& p : prims) draw_prim(p, &SW_BACKEND);
        // Then OpenGL, from the same start.
        // Everything a seed draws lies inside the background fill, which also clears the mask
        // bits, so the images start equal without a restage.
        sw_renderer_rebind_vram(s_gl_img.data());
        gl->fill_rect(0, 0, 256, 256, bg);
        for (const Prim& p : prims) draw_prim(p, gl);
        gl_renderer_sync_cpu();
        Diff d = compare(s_gl_img.data(), sw_img.data(), tolerant);
        tolerated += d.tolerated;
        if (d.faults) {
            if (faulty++ < 5) {
                std::string desc;
                for (const Prim& p : prims) {
                    char b[200];
                    std::snprintf(b, sizeof b,
                                  "\n  kind %d semi %d/%d mask %d%d v (%d,%d) (%d,%d) (%d,%d) wh %dx%d src %d,%d c "
                                  "%04X %04X %04X",
                                  p.kind, p.semi, p.mode, p.mset, p.mcheck, p.x[0], p.y[0], p.x[1], p.y[1], p.x[2],
                                  p.y[2], p.w, p.h, p.sx, p.sy, p.c[0], p.c[1], p.c[2]);
                    desc += b;
                }
                ADD_FAILURE() << "seed " << seed << " at " << scale << "x: " << d.faults << " pixels, first " << d.first
                              << " bg " << std::hex << bg << desc;
            }
        }
    }
    std::printf("gl random %dx%s: %d seeds, %d faulty, %d pixels a step off\n", scale,
                triangles ? " with triangles" : "", seeds, faulty, tolerated);
    return {seeds, faulty, tolerated};
}

}  // namespace

class GlRandom : public ::testing::TestWithParam<int> {};

TEST_P(GlRandom, RectanglesFillsAndCopies) {
    ASSERT_NE(gl_test_window(), nullptr);
    ASSERT_EQ(gl_test_bring_up(GetParam()), 1);
    RandomResult r = run_random(GetParam(), false);
    EXPECT_EQ(r.faulty, 0);
}

INSTANTIATE_TEST_SUITE_P(Scales, GlRandom, ::testing::Values(1, 2, 4));

// Triangles with their edges through sample points (ties between neighbours) and Gouraud
// shading, whose 5-bit channels are truncated at the row ends and again across the span. At
// higher scales the walk runs on the enlarged grid, so its colours are not the 1x image's.
TEST(GlRandomTriangles, OneXMatchesTheSoftwareBackend) {
    ASSERT_NE(gl_test_window(), nullptr);
    ASSERT_EQ(gl_test_bring_up(1), 1);
    RandomResult r = run_random(1, true);
    EXPECT_EQ(r.faulty, 0);
}

// ---- textured primitives ----

namespace {

// One row of the textured table: the page, the palette, the window and the blending that
// every seed of the row draws with.
struct TexCase {
    const char* name;
    int depth;        // 0 4-bit, 1 8-bit, 2 15-bit
    uint32_t window;  // texture window word
    int semi;         // -1 opaque, else blend mode
    int raw;
    int mod;  // modulation of all three channels (128 is neutral)
    int mask_set, mask_check;
};

const TexCase kTexCases[] = {
    {"4-bit raw", 0, 0, -1, 1, 128, 0, 0},
    {"4-bit modulated", 0, 0, -1, 0, 200, 0, 0},
    {"8-bit neutral", 1, 0, -1, 0, 128, 0, 0},
    {"8-bit dark", 1, 0, -1, 0, 37, 0, 0},
    {"15-bit raw", 2, 0, -1, 1, 128, 0, 0},
    {"15-bit modulated", 2, 0, -1, 0, 90, 0, 0},
    {"window 4-bit", 0, 0x3 | 0x2 << 5 | 0x1 << 10 | 0x1 << 15, -1, 0, 128, 0, 0},
    {"window 15-bit", 2, 0x7 | 0x7 << 5 | 0x2 << 10 | 0x5 << 15, -1, 1, 128, 0, 0},
    {"average", 1, 0, 0, 0, 128, 0, 0},
    {"add", 2, 0, 1, 1, 128, 0, 0},
    {"subtract", 0, 0, 2, 0, 128, 0, 0},
    {"quarter add", 1, 0, 3, 0, 160, 0, 0},
    {"mask set", 2, 0, -1, 1, 128, 1, 0},
    {"mask check", 1, 0, -1, 0, 128, 0, 1},
    {"average with check", 0, 0, 0, 1, 128, 1, 1},
};

enum { PAGE_X = 512, PAGE_Y = 256, CLUT_X = 768, CLUT_Y = 300 };

uint16_t page_word(int depth) { return (uint16_t)((PAGE_X / 64) | (PAGE_Y / 256) << 4 | depth << 7); }

// Texels and palette entries with transparent zeros and mask bits among them.
void upload_texture(const GpuBackend* b, RandomRun& r) {
    std::vector<uint16_t> tex(256 * 256), clut(256);
    for (uint16_t& t : tex) t = (uint16_t)r.in(0, 0xFFFF);
    for (int i = 0; i < 256; i += 7) tex[(size_t)r.in(0, 65535)] = 0;
    for (uint16_t& c : clut) c = r.in(0, 9) == 0 ? 0 : (uint16_t)r.in(0, 0xFFFF);
    b->vram_transfer_in(PAGE_X, PAGE_Y, 256, 256, tex.data());
    b->vram_transfer_in(CLUT_X, CLUT_Y, 256, 1, clut.data());
}

struct TexPrim {
    int kind;  // 0 flat textured, 1 shaded textured, 2 sprite, 3 mirrored or scaled sprite
    int x[3], y[3], u[3], v[3], w, h;
    uint32_t c[3];
};

TexPrim make_tex_prim(RandomRun& r) {
    TexPrim p{};
    p.kind = r.in(0, 3);
    for (int i = 0; i < 3; ++i) {
        p.x[i] = r.in(-8, 140);
        p.y[i] = r.in(-8, 140);
        p.u[i] = r.in(0, 255);
        p.v[i] = r.in(0, 255);
        p.c[i] = (uint32_t)r.in(0, 0xFFFFFF);
    }
    p.w = r.in(1, 64);
    p.h = r.in(1, 64);
    if (r.in(0, 1)) {
        // A sprite-like mapping: texels follow the screen one to one.
        p.u[1] = (p.u[0] + p.x[1] - p.x[0]) & 255;
        p.v[2] = (p.v[0] + p.y[2] - p.y[0]) & 255;
    }
    return p;
}

void draw_tex_prim(const TexPrim& p, const TexCase& t, const GpuBackend* b) {
    uint16_t page = page_word(t.depth);
    switch (p.kind) {
    case 0:
        b->draw_textured_triangle(p.x[0], p.y[0], p.u[0], p.v[0], p.x[1], p.y[1], p.u[1], p.v[1], p.x[2], p.y[2],
                                  p.u[2], p.v[2], CLUT_X, CLUT_Y, page);
        break;
    case 1:
        b->draw_shaded_textured_triangle(p.x[0], p.y[0], p.u[0], p.v[0], p.c[0], p.x[1], p.y[1], p.u[1], p.v[1], p.c[1],
                                         p.x[2], p.y[2], p.u[2], p.v[2], p.c[2], CLUT_X, CLUT_Y, page, t.raw);
        break;
    case 2:
        b->draw_textured_rect(p.x[0], p.y[0], p.w, p.h, p.u[0] & 0xC0, p.v[0] & 0xC0, CLUT_X, CLUT_Y, page);
        break;
    default:
        // Mirrored along u, and along v when the height is odd.
        b->draw_textured_rect_scaled(p.x[0], p.y[0], p.w, p.h, (p.u[0] & 0x7F) + p.w, p.v[0] & 0x7F, p.u[0] & 0x7F,
                                     (p.v[0] & 0x7F) + ((p.h & 1) ? -p.h : p.h), CLUT_X, CLUT_Y, page);
        break;
    }
}

}  // namespace

class GlTextured : public ::testing::TestWithParam<TexCase> {};

TEST_P(GlTextured, OneXMatchesTheSoftwareBackend) {
    const TexCase& t = GetParam();
    ASSERT_NE(gl_test_window(), nullptr);
    ASSERT_EQ(gl_test_bring_up(1), 1);
    const GpuBackend* gl = gl_backend_get();
    std::vector<uint16_t> sw_img(1024 * 512, 0);
    std::fill(s_gl_img.begin(), s_gl_img.end(), 0);
    gl->init(s_gl_img.data());
    gl->set_draw_area(0, 0, 1023, 511);
    gl_renderer_restage_vram_after_savestate();
    int faulty = 0;
    for (int seed = 0; seed < 150; ++seed) {
        const GpuBackend* backs[2] = {&SW_BACKEND, gl};
        uint16_t* imgs[2] = {sw_img.data(), s_gl_img.data()};
        std::vector<TexPrim> prims;
        uint16_t bg = 0;
        for (int k = 0; k < 2; ++k) {
            RandomRun r((uint32_t)seed * 104729u + 17u);
            sw_renderer_rebind_vram(imgs[k]);
            const GpuBackend* b = backs[k];
            b->set_draw_area(0, 0, 1023, 511);
            upload_texture(b, r);
            bg = (uint16_t)r.in(0, 0x7FFF);
            b->set_mask_bits(0, 0);
            b->fill_rect(0, 0, 256, 256, bg);
            // Some background pixels carry the mask bit, for the checking rows.
            b->set_semi_transparency(0, 0);
            b->draw_flat_rect(r.in(0, 100), r.in(0, 100), 40, 40, (uint16_t)r.in(0, 0x7FFF));
            b->set_mask_bits(t.mask_set, t.mask_check);
            b->set_texture_window(t.window);
            b->set_color_modulation(t.mod, t.mod, t.mod, t.raw);
            b->set_semi_transparency(t.semi >= 0, t.semi < 0 ? 0 : t.semi);
            prims.clear();
            for (int i = 0; i < 3; ++i) prims.push_back(make_tex_prim(r));
            for (const TexPrim& p : prims) draw_tex_prim(p, t, b);
            b->set_mask_bits(0, 0);
            b->set_texture_window(0);
        }
        gl_renderer_sync_cpu();
        Diff d = compare(s_gl_img.data(), sw_img.data(), t.semi >= 0);
        if (d.faults && faulty++ < 3) {
            std::string desc;
            for (const TexPrim& p : prims) {
                char b[200];
                std::snprintf(b, sizeof b, "\n  kind %d v (%d,%d) (%d,%d) (%d,%d) uv (%d,%d) (%d,%d) (%d,%d) wh %dx%d",
                              p.kind, p.x[0], p.y[0], p.x[1], p.y[1], p.x[2], p.y[2], p.u[0], p.v[0], p.u[1], p.v[1],
                              p.u[2], p.v[2], p.w, p.h);
                desc += b;
            }
            ADD_FAILURE() << t.name << " seed " << seed << ": " << d.faults << " pixels, first " << d.first << desc;
        }
    }
    EXPECT_EQ(faulty, 0) << t.name;
}

INSTANTIATE_TEST_SUITE_P(Table, GlTextured, ::testing::ValuesIn(kTexCases));

// ---- textured pictures at higher scales ----

namespace {

// Both pictures as ARGB; equal on the top five bits of each channel, or within one 5-bit
// step where blending made the value.
int count_faults(const std::vector<uint32_t>& gl, const std::vector<uint32_t>& sw, bool tolerant, std::string* first,
                 int width) {
    int faults = 0;
    for (size_t i = 0; i < gl.size(); ++i) {
        if ((gl[i] & 0xF8F8F8u) == (sw[i] & 0xF8F8F8u)) continue;
        bool step = tolerant;
        for (int sh = 3; sh < 24 && step; sh += 8) {
            int d = (int)((gl[i] >> sh) & 31) - (int)((sw[i] >> sh) & 31);
            step = d >= -1 && d <= 1;
        }
        if (step) continue;
        if (!faults++) {
            char b[96];
            std::snprintf(b, sizeof b, "(%zu,%zu) gl %06X sw %06X", i % (size_t)width, i / (size_t)width,
                          gl[i] & 0xFFFFFFu, sw[i] & 0xFFFFFFu);
            *first = b;
        }
    }
    return faults;
}

}  // namespace

struct ScaledCase {
    int scale;
    bool window;  // a GPU limit of 2048 keeps the surface at 1x and draws 4x into a window tile
};

class GlTexturedScaled : public ::testing::TestWithParam<ScaledCase> {};

// At 2x and 4x the displayed area read from the surface (or from its window tile) equals the
// software rasteriser's own enlarged image of the same primitives.
TEST_P(GlTexturedScaled, DisplayedAreaMatchesTheEnlargedSoftwareImage) {
    const int k = GetParam().scale;
    ASSERT_NE(gl_test_window(), nullptr);
    std::string log;
    if (GetParam().window) setenv("PSX_GL_MAX_DIM", "2048", 1);
    int up = gl_test_bring_up(k, &log);
    unsetenv("PSX_GL_MAX_DIM");
    ASSERT_EQ(up, 1);
    if (GetParam().window) {
        EXPECT_NE(log.find("GPU max texture 2048"), std::string::npos) << log;
        EXPECT_NE(log.find("keeping VRAM at 1x and the displayed area at 4x (high-resolution window)"),
                  std::string::npos)
            << log;
        EXPECT_EQ(g_glr.hr_scale, 1);
        // The displayed columns get their tile, as the first present makes it.
        ASSERT_NE(hiw_ensure(0, 256), nullptr);
    }
    const GpuBackend* gl = gl_backend_get();
    std::vector<uint16_t> sw_img(1024 * 512, 0);
    const int W = 256 * k, H = 256 * k;
    std::vector<uint32_t> a((size_t)W * H), b((size_t)W * H);
    int faulty = 0;
    for (const TexCase& t : kTexCases) {
        for (int seed = 0; seed < 8; ++seed) {
            const GpuBackend* backs[2] = {&SW_BACKEND, gl};
            uint16_t* imgs[2] = {sw_img.data(), s_gl_img.data()};
            for (int n = 0; n < 2; ++n) {
                RandomRun r((uint32_t)seed * 7877u + (uint32_t)k);
                sw_renderer_rebind_vram(imgs[n]);
                if (n == 0) sw_renderer_set_scale(k);
                const GpuBackend* g = backs[n];
                if (n == 1) gl->init(s_gl_img.data());
                g->set_draw_area(0, 0, 1023, 511);
                upload_texture(g, r);
                g->set_mask_bits(0, 0);
                g->fill_rect(0, 0, 256, 256, (uint16_t)r.in(0, 0x7FFF));
                g->set_mask_bits(t.mask_set, t.mask_check);
                g->set_texture_window(t.window);
                g->set_color_modulation(t.mod, t.mod, t.mod, t.raw);
                g->set_semi_transparency(t.semi >= 0, t.semi < 0 ? 0 : t.semi);
                for (int i = 0; i < 3; ++i) draw_tex_prim(make_tex_prim(r), t, g);
                g->set_mask_bits(0, 0);
                g->set_texture_window(0);
                if (n == 0) {
                    ASSERT_EQ(sw_render_display_hires(a.data(), W * 4, 0, 0, 256, 256), W * H);
                    sw_renderer_set_scale(1);
                }
            }
            int got_w = 0, got_h = 0;
            ASSERT_EQ(gl_read_display_argb(0, 0, 256, 256, b.data(), W * 4, W * H, &got_w, &got_h), W * H);
            std::string first;
            int f = count_faults(b, a, t.semi >= 0, &first, W);
            if (f && faulty++ < 3)
                ADD_FAILURE() << t.name << " seed " << seed << " at " << k << "x: " << f << " pixels, first " << first;
        }
    }
    sw_renderer_rebind_vram(s_gl_img.data());
    EXPECT_EQ(faulty, 0);
    if (GetParam().window) {
        EXPECT_EQ(g_glr.hiw_n, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, GlTexturedScaled,
                         ::testing::Values(ScaledCase{2, false}, ScaledCase{4, false}, ScaledCase{4, true}),
                         [](const ::testing::TestParamInfo<ScaledCase>& i) {
                             return std::to_string(i.param.scale) + (i.param.window ? "xWindowTile" : "x");
                         });
