// What OpenGL draws, read back at 1x, against the software backend: the GP0 fixtures and
// seeded random untextured primitives, fills and copies, at scales 1, 2 and 4. Allowed
// differences: one 5-bit step per channel where blending made the value (the surface keeps
// 8-bit values); line pixels (OpenGL's line rule at 1x, the line quad above); the part of a
// copy past column 1023 or row 511, which OpenGL does not wrap. The allowed pixels are counted
// and printed; the mask bit is otherwise always exact.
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
    int tolerated = 0, excepted = 0, faults = 0;
    std::string first;
};

// `except`, when given, marks the pixels allowed to differ in any way.
Diff compare(const uint16_t* gl, const uint16_t* sw, bool tolerant, const uint8_t* except = nullptr) {
    Diff d;
    for (int i = 0; i < 1024 * 512; ++i) {
        if (gl[i] == sw[i]) continue;
        if (except && except[i]) {
            ++d.excepted;
            continue;
        }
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

// The pixels where the two backends may differ: those a line may cover under either line
// rule (within 1.5 pixels of the segment), and the part of a copy that the OpenGL side does
// not wrap past column 1023 or row 511. A copy carries the marks of its source along.
struct Exceptions {
    std::vector<uint8_t> at = std::vector<uint8_t>(1024 * 512, 0);

    void line(int x0, int y0, int x1, int y1) {
        double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
        for (int y = std::max(0, std::min(y0, y1) - 2); y <= std::min(511, std::max(y0, y1) + 2); ++y)
            for (int x = std::max(0, std::min(x0, x1) - 2); x <= std::min(1023, std::max(x0, x1) + 2); ++x) {
                double t = len2 > 0 ? ((x - x0) * dx + (y - y0) * dy) / len2 : 0;
                t = t < 0 ? 0 : t > 1 ? 1 : t;
                double ex = x0 + t * dx - x, ey = y0 + t * dy - y;
                if (ex * ex + ey * ey <= 2.25) at[(size_t)y * 1024 + (size_t)x] = 1;
            }
    }

    void copy(int sx, int sy, int dx, int dy, int w, int h) {
        if (w <= 0 || h <= 0) return;
        // Where the OpenGL copy stops: both rectangles inside video memory, no wrapping.
        int gw = std::min({w, 1024 - sx, 1024 - dx}), gh = std::min({h, 512 - sy, 512 - dy});
        std::vector<uint8_t> row((size_t)w);
        for (int i = 0; i < h; ++i) {
            for (int j = 0; j < w; ++j) row[(size_t)j] = at[(size_t)((sy + i) & 511) * 1024 + ((sx + j) & 1023)];
            for (int j = 0; j < w; ++j) {
                uint8_t& d = at[(size_t)((dy + i) & 511) * 1024 + ((dx + j) & 1023)];
                d |= row[(size_t)j] | (i >= gh || j >= gw ? 1 : 0);
            }
        }
    }
};

// ---- GP0 fixture streams ----

// The software pass marks the pixels of every line it draws, for the OpenGL pass to leave out.
Exceptions* g_line_marks = nullptr;

const GpuBackend* line_marking_backend() {
    static GpuBackend b = [] {
        GpuBackend t = SW_BACKEND;
        t.draw_line = [](int x0, int y0, int x1, int y1, uint16_t c) {
            g_line_marks->line(x0, y0, x1, y1);
            SW_BACKEND.draw_line(x0, y0, x1, y1, c);
        };
        t.draw_shaded_line = [](int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
            g_line_marks->line(x0, y0, x1, y1);
            SW_BACKEND.draw_shaded_line(x0, y0, c0, x1, y1, c1);
        };
        return t;
    }();
    return &b;
}

void run_stream(const std::vector<Step>& steps, bool gl, std::vector<std::string>* misses, const Exceptions* ex) {
    for (const Step& s : steps) {
        if (s.op == '0')
            for (uint32_t w : s.words) gp0({w});
        else if (s.op == '1')
            gp1(s.words[0]);
        else if (gl && misses && !ex->at[(size_t)(s.words[1] & 511) * 1024 + (s.words[0] & 1023)]) {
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

std::vector<std::string> fixture_files() {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(GPU_FIXTURE_DIR))
        if (e.path().extension() == ".gpu") files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    return files;
}

// A fixture's software pass, marking its line pixels, into s_ref.
void software_pass(const std::vector<Step>& steps, Exceptions* ex) {
    g_line_marks = ex;
    fresh_gpu();
    gr_install_backend_for_test(line_marking_backend(), 0);
    gpu_init();
    run_stream(steps, false, nullptr, ex);
    std::copy(vram, vram + 1024 * 512, s_ref.begin());
    g_line_marks = nullptr;
}

class GlFixtures : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(GlFixtures, EveryStreamMatchesTheSoftwareBackend) {
    ASSERT_NE(gl_test_window(), nullptr);
    ASSERT_EQ(gl_test_bring_up(GetParam()), 1);
    std::vector<std::string> files = fixture_files();
    ASSERT_FALSE(files.empty());
    int line_pixels = 0;
    for (const std::string& f : files) {
        // Line pixels follow OpenGL's line rule (the line quad from 2x): they are left out.
        std::vector<Step> steps = read_fixture(f);
        Exceptions ex;
        software_pass(steps, &ex);
        fresh_gl_gpu();
        std::vector<std::string> misses;
        run_stream(steps, true, &misses, &ex);
        gl_renderer_sync_cpu();
        for (const std::string& m : misses) ADD_FAILURE() << f << " at " << GetParam() << "x: " << m;
        Diff d = compare(vram, s_ref.data(), false, ex.at.data());
        EXPECT_EQ(d.faults, 0) << f << " at " << GetParam() << "x: first " << d.first;
        line_pixels += d.excepted;
    }
    std::printf("gl fixtures at %dx: %d line pixels differ\n", GetParam(), line_pixels);
    gr_install_backend(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Scales, GlFixtures, ::testing::Values(1, 2, 4));

// ---- random primitives ----

namespace {

struct RandomRun {
    std::mt19937 rng;
    explicit RandomRun(uint32_t seed) : rng(seed) {}
    int in(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
};

enum PrimKind { K_FLAT, K_GOURAUD, K_RECT, K_FILL, K_COPY, K_LINE, K_SHADED_LINE, K_EDGE_COPY };

// What one random run draws, at which scale, with how many seeds of four primitives each.
struct RandomSet {
    const char* name;
    int scale;
    bool triangles, lines, edge_copies;
    int seeds;
};

struct Prim {
    int kind, semi, mode, mset, mcheck;
    int x[3], y[3], w, h, sx, sy;
    uint16_t c[3];
};

// A coordinate of an edge copy: just before the last column (or row), so that the rectangle
// runs past it and wraps, or near the start, where the wrapped part lands.
int edge_coord(RandomRun& r, int size) { return r.in(0, 1) ? r.in(size - 64, size - 1) : r.in(0, 191); }

Prim make_prim(RandomRun& r, const RandomSet& set) {
    std::vector<int> kinds = {K_RECT, K_FILL, K_COPY};
    if (set.triangles) kinds.insert(kinds.end(), {K_FLAT, K_GOURAUD});
    if (set.lines) kinds.insert(kinds.end(), {K_LINE, K_SHADED_LINE});
    if (set.edge_copies) kinds.insert(kinds.end(), {K_EDGE_COPY, K_EDGE_COPY});
    Prim p{};
    p.kind = kinds[(size_t)r.in(0, (int)kinds.size() - 1)];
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
    if (p.kind == K_EDGE_COPY) {
        p.w = r.in(1, 64);
        p.h = r.in(1, 64);
        p.sx = edge_coord(r, 1024);
        p.sy = edge_coord(r, 512);
        p.x[0] = edge_coord(r, 1024);
        p.y[0] = edge_coord(r, 512);
    }
    return p;
}

void draw_prim(const Prim& p, const GpuBackend* b) {
    b->set_semi_transparency(p.semi, p.mode);
    b->set_mask_bits(p.mset, p.mcheck);
    switch (p.kind) {
    case K_FLAT:
        b->draw_flat_triangle(p.x[0], p.y[0], p.x[1], p.y[1], p.x[2], p.y[2], p.c[0]);
        break;
    case K_GOURAUD:
        b->draw_gouraud_triangle(p.x[0], p.y[0], p.c[0], p.x[1], p.y[1], p.c[1], p.x[2], p.y[2], p.c[2]);
        break;
    case K_RECT:
        b->draw_flat_rect(p.x[0], p.y[0], p.w, p.h, p.c[0]);
        break;
    case K_FILL:
        b->fill_rect(p.x[0] & ~15, p.y[0], (p.w + 15) & ~15, p.h, p.c[0]);
        break;
    case K_LINE:
        b->draw_line(p.x[0], p.y[0], p.x[1], p.y[1], p.c[0]);
        break;
    case K_SHADED_LINE:
        b->draw_shaded_line(p.x[0], p.y[0], p.c[0], p.x[1], p.y[1], p.c[1]);
        break;
    case K_EDGE_COPY:
        b->copy_rect(p.sx, p.sy, p.x[0], p.y[0], p.w, p.h);
        break;
    default:
        b->copy_rect(p.sx, p.sy, p.x[0] < 0 ? 0 : p.x[0], p.y[0] < 0 ? 0 : p.y[0], p.w, p.h);
        break;
    }
}

void note_prim(Exceptions* ex, const Prim& p) {
    if (p.kind == K_LINE || p.kind == K_SHADED_LINE) ex->line(p.x[0], p.y[0], p.x[1], p.y[1]);
    if (p.kind == K_COPY) ex->copy(p.sx, p.sy, std::max(p.x[0], 0), std::max(p.y[0], 0), p.w, p.h);
    if (p.kind == K_EDGE_COPY) ex->copy(p.sx, p.sy, p.x[0], p.y[0], p.w, p.h);
}

// Edge copies read and write these bands besides the seed's own 256 x 256 corner.
const int kEdgeBands[3][4] = {{896, 0, 128, 256}, {0, 384, 256, 128}, {896, 384, 128, 128}};

struct RandomResult {
    int seeds, faulty, tolerated, excepted;
};

std::string describe(const std::vector<Prim>& prims) {
    std::string desc;
    for (const Prim& p : prims) {
        char b[200];
        std::snprintf(b, sizeof b,
                      "\n  kind %d semi %d/%d mask %d%d v (%d,%d) (%d,%d) (%d,%d) wh %dx%d src %d,%d c %04X %04X %04X",
                      p.kind, p.semi, p.mode, p.mset, p.mcheck, p.x[0], p.y[0], p.x[1], p.y[1], p.x[2], p.y[2], p.w,
                      p.h, p.sx, p.sy, p.c[0], p.c[1], p.c[2]);
        desc += b;
    }
    return desc;
}

// At scale k the OpenGL surface keeps the walk on the enlarged grid, and the 1x image read
// back holds its top-left sample of each pixel. The expected colours are then the software
// rasteriser's enlarged image at those samples (mask bits from its 1x image): the enlarged walk
// may shade a steep Gouraud slope several steps away from the 1x walk.
void enlarged_samples(int k, bool edges, const std::vector<uint16_t>& one_x, std::vector<uint16_t>* out) {
    *out = one_x;
    std::vector<int> regions = {0, 0, 256, 256};
    if (edges)
        for (const auto& b : kEdgeBands) regions.insert(regions.end(), b, b + 4);
    std::vector<uint32_t> argb;
    for (size_t n = 0; n < regions.size(); n += 4) {
        int rx = regions[n], ry = regions[n + 1], rw = regions[n + 2], rh = regions[n + 3], W = rw * k;
        argb.assign((size_t)W * (size_t)(rh * k), 0);
        ASSERT_EQ(sw_render_display_hires(argb.data(), W * 4, rx, ry, rw, rh), W * rh * k);
        for (int y = 0; y < rh; ++y)
            for (int x = 0; x < rw; ++x) {
                uint32_t c = argb[(size_t)(y * k) * (size_t)W + (size_t)(x * k)];
                uint16_t& o = (*out)[(size_t)(ry + y) * 1024 + (size_t)(rx + x)];
                o = (uint16_t)((o & 0x8000) | ((c >> 19) & 31) | ((c >> 11) & 31) << 5 | ((c >> 3) & 31) << 10);
            }
    }
}

// Every seed: the same background and four primitives on both backends, then the OpenGL image
// read back at 1x against the software one. With `dual` the OpenGL backend runs in dual
// authority: its 1x image must then equal the software image exactly, and the renderer's own
// comparison of its surface with that image must count exactly the differences a full peek
// shows, all of them allowed ones.
RandomResult run_random(const RandomSet& set, bool dual = false) {
    const int scale = set.scale;
    const GpuBackend* gl = gl_backend_get();
    std::vector<uint16_t> sw_img(1024 * 512, 0), expected, peek(1024 * 512);
    std::fill(s_gl_img.begin(), s_gl_img.end(), 0);
    gl->init(s_gl_img.data());
    gl->set_draw_area(0, 0, 1023, 511);
    gl_renderer_restage_vram_after_savestate();
    RandomResult res{set.seeds, 0, 0, 0};
    for (int seed = 0; seed < set.seeds; ++seed) {
        RandomRun r((uint32_t)(seed * 7919 + scale));
        std::vector<Prim> prims;
        for (int i = 0; i < 4; ++i) prims.push_back(make_prim(r, set));
        uint16_t bg = (uint16_t)r.in(0, 0x7FFF);
        bool tolerant = false, edges = false;
        Exceptions ex;
        for (const Prim& p : prims) {
            // Blending keeps 8-bit values on the surface.
            tolerant |= p.semi && (p.kind <= K_RECT || p.kind == K_LINE);
            edges |= p.kind == K_EDGE_COPY;
            note_prim(&ex, p);
        }
        // Everything a seed draws lies inside the background fills, which also clear the mask
        // bits, so the images start equal without a restage.
        const GpuBackend* backs[2] = {&SW_BACKEND, gl};
        uint16_t* imgs[2] = {sw_img.data(), s_gl_img.data()};
        for (int k = 0; k < 2; ++k) {
            sw_renderer_rebind_vram(imgs[k]);
            if (k == 0 && scale > 1) sw_renderer_set_scale(scale);
            backs[k]->set_draw_area(0, 0, 1023, 511);
            backs[k]->set_mask_bits(0, 0);
            backs[k]->fill_rect(0, 0, 256, 256, bg);
            if (edges)
                for (const auto& b : kEdgeBands) backs[k]->fill_rect(b[0], b[1], b[2], b[3], (uint16_t)(bg ^ 0x1CE7));
            for (const Prim& p : prims) draw_prim(p, backs[k]);
            if (k == 0) {
                if (scale > 1) {
                    enlarged_samples(scale, edges, sw_img, &expected);
                    sw_renderer_set_scale(1);
                } else {
                    expected = sw_img;
                }
            }
        }
        gl_renderer_sync_cpu();
        Diff d;
        if (dual) {
            d = compare(s_gl_img.data(), sw_img.data(), false, nullptr);
            EXPECT_EQ(d.faults, 0) << "dual authority 1x image, seed " << seed << ": first " << d.first;
            uint32_t count = 99;
            int box[4];
            EXPECT_GE(gl_renderer_vram_diff(&count, box, nullptr, nullptr), 1);
            EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, peek.data()), 1);
            uint32_t peeked = 0;
            for (int i = 0; i < 1024 * 512; ++i) peeked += peek[(size_t)i] != s_gl_img[(size_t)i];
            EXPECT_EQ(count, peeked) << "seed " << seed;
            d = compare(peek.data(), expected.data(), tolerant, ex.at.data());
        } else {
            d = compare(s_gl_img.data(), expected.data(), tolerant, ex.at.data());
        }
        res.tolerated += d.tolerated;
        res.excepted += d.excepted;
        if (d.faults && res.faulty++ < 5)
            ADD_FAILURE() << set.name << " seed " << seed << " at " << scale << "x: " << d.faults << " pixels, first "
                          << d.first << " bg " << std::hex << bg << describe(prims);
        if (edges)
            for (int k = 0; k < 2; ++k) {
                // What the OpenGL side left unwrapped must not reach later seeds.
                sw_renderer_rebind_vram(imgs[k]);
                backs[k]->set_mask_bits(0, 0);
                for (const auto& b : kEdgeBands) backs[k]->fill_rect(b[0], b[1], b[2], b[3], 0);
            }
    }
    gl_renderer_sync_cpu();
    std::printf("gl random %s at %dx%s: %d seeds, %d faulty, %d pixels a step off, %d line or edge-copy exceptions\n",
                set.name, scale, dual ? " (dual authority)" : "", res.seeds, res.faulty, res.tolerated, res.excepted);
    return res;
}

// Over 2,000 seeds of untextured primitives in all. At higher scales the Gouraud walk runs on
// the enlarged grid, so its colours are allowed a step off there.
const RandomSet kRandomSets[] = {
    {"rectangles, fills and copies", 1, false, false, false, 700},
    {"rectangles, fills and copies", 2, false, false, false, 500},
    {"rectangles, fills and copies", 4, false, false, false, 200},
    {"triangles", 1, true, false, false, 700},
    {"triangles", 2, true, false, false, 400},
    {"triangles", 4, true, false, false, 200},
    {"lines", 1, true, true, false, 300},
    {"lines", 2, true, true, false, 200},
    {"lines", 4, true, true, false, 100},
    {"edge copies", 1, true, false, true, 300},
    {"edge copies", 2, true, false, true, 200},
    {"edge copies", 4, true, false, true, 100},
};

}  // namespace

class GlRandom : public ::testing::TestWithParam<RandomSet> {};

TEST_P(GlRandom, MatchesTheSoftwareBackendBeyondTheExceptions) {
    ASSERT_NE(gl_test_window(), nullptr);
    ASSERT_EQ(gl_test_bring_up(GetParam().scale), 1);
    RandomResult r = run_random(GetParam());
    EXPECT_EQ(r.faulty, 0);
    if (GetParam().lines || GetParam().edge_copies) {
        EXPECT_GT(r.excepted, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, GlRandom, ::testing::ValuesIn(kRandomSets),
                         [](const ::testing::TestParamInfo<RandomSet>& i) {
                             std::string n = i.param.name;
                             n = n.substr(0, n.find(','));
                             n.erase(std::remove(n.begin(), n.end(), ' '), n.end());
                             return n + "_" + std::to_string(i.param.scale) + "x";
                         });

// With dual authority the software rasteriser keeps the 1x image and nothing is read back:
// the renderer's own comparison then sees only the allowed differences.
TEST(GlDualAuthority, VramDiffFindsOnlyTheAllowedDifferences) {
    ASSERT_NE(gl_test_window(), nullptr);
    for (int scale : {1, 2}) {
        ASSERT_EQ(gl_test_bring_up(scale), 1);
        ASSERT_EQ(gl_renderer_set_cpu_auth_dual(1), 1);
        RandomResult r = run_random(RandomSet{"every untextured primitive", scale, true, true, true, 120}, true);
        EXPECT_EQ(r.faulty, 0) << scale << "x";
        gl_renderer_set_cpu_auth_dual(0);
    }
    // The GP0 fixtures at 1x: the comparison counts the line pixels and nothing else.
    ASSERT_EQ(gl_test_bring_up(1), 1);
    ASSERT_EQ(gl_renderer_set_cpu_auth_dual(1), 1);
    std::vector<uint16_t> peek(1024 * 512);
    for (const std::string& f : fixture_files()) {
        std::vector<Step> steps = read_fixture(f);
        Exceptions ex;
        software_pass(steps, &ex);
        fresh_gl_gpu();
        run_stream(steps, true, nullptr, &ex);
        Diff one_x = compare(vram, s_ref.data(), false);
        EXPECT_EQ(one_x.faults, 0) << f << ": the 1x image, first " << one_x.first;
        uint32_t count = 99;
        int box[4];
        EXPECT_GE(gl_renderer_vram_diff(&count, box, nullptr, nullptr), 1) << f;
        ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, peek.data()), 1);
        Diff d = compare(peek.data(), vram, false, ex.at.data());
        EXPECT_EQ(d.faults, 0) << f << ": first " << d.first;
        EXPECT_EQ(count, (uint32_t)d.excepted) << f;
    }
    gl_renderer_set_cpu_auth_dual(0);
    gr_install_backend(nullptr);
}

// ---- dithering ----

namespace {

// The 4 x 4 offsets, rows y = 0..3, added to the 8-bit channel before it drops to 5 bits.
const int kDitherTable[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};

struct DitherCase {
    const char* name;
    int scale, mode, accurate;
};

}  // namespace

// A shaded triangle of one colour has the 8-bit channels k x 8, so the table alone decides:
// k - 1 where its offset is negative (never below 0), k elsewhere. The native-pixel pattern
// follows video-memory pixels at any scale; the window-pixel pattern follows the surface's
// pixels, so at 2x the top-left sample of pixel (x, y) takes the offset of (2x, 2y).
TEST(GlDither, OneColourShadedTriangleFollowsTheTable) {
    const DitherCase cases[] = {
        {"native pattern", 1, 1, 1},
        {"native pattern, plain blending", 1, 1, 0},
        {"native pattern at 2x", 2, 1, 1},
        {"window pattern at 2x", 2, 2, 1},
    };
    std::vector<uint16_t> img(1024 * 512);
    const uint16_t c = 0 | 17 << 5 | 31 << 10;
    for (const DitherCase& t : cases) {
        const GpuBackend* gl = gl_test_backend(t.scale, img.data());
        ASSERT_NE(gl, nullptr) << t.name;
        gl_renderer_set_accurate_blending(t.accurate);
        gl_renderer_set_dithering(t.mode);
        gl->set_dither(1);
        gl->draw_gouraud_triangle(0, 0, c, 64, 0, c, 0, 64, c);
        gl_renderer_sync_cpu();
        int faults = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x + y < 60; ++x) {
                int px_ = t.mode == 2 ? x * t.scale : x, py_ = t.mode == 2 ? y * t.scale : y;
                int down = kDitherTable[py_ & 3][px_ & 3] < 0;
                uint16_t want = (uint16_t)(0 | (17 - down) << 5 | (31 - down) << 10);
                uint16_t got = img[(size_t)y * 1024 + (size_t)x];
                if (got != want && faults++ < 3)
                    ADD_FAILURE() << t.name << " at (" << x << "," << y << "): " << std::hex << got << " want " << want;
            }
        EXPECT_EQ(faults, 0) << t.name;
        gl->set_dither(0);
        gl_renderer_set_accurate_blending(1);
    }
    gl_renderer_set_dithering(1);
}

// Against the software rasteriser, which does not dither: shaded pixels within one step of its
// colour, exactly its colour for a flat triangle (never dithered) and with dithering switched
// off in the settings.
TEST(GlDither, OnlyShadedPrimitivesAreDitheredAndOnlyWhenEnabled) {
    std::vector<uint16_t> sw_img(1024 * 512, 0);
    struct Row {
        const char* name;
        int shaded, mode;
        bool exact;
    };
    const Row rows[] = {
        {"Gouraud, dithering on", 1, 1, false},
        {"flat, dithering on", 0, 1, true},
        {"Gouraud, dithering off in the settings", 1, 0, true},
    };
    for (const Row& row : rows) {
        const GpuBackend* gl = gl_test_backend(1, s_gl_img.data());
        ASSERT_NE(gl, nullptr);
        gl_renderer_set_dithering(row.mode);
        std::fill(sw_img.begin(), sw_img.end(), 0);
        int dithered = 0, faults = 0;
        for (int seed = 0; seed < 40; ++seed) {
            RandomRun r((uint32_t)seed * 31u + 5u);
            int x[3], y[3];
            uint16_t c[3];
            for (int i = 0; i < 3; ++i) {
                x[i] = r.in(0, 120);
                y[i] = r.in(0, 120);
                c[i] = (uint16_t)r.in(0, 0x7FFF);
            }
            const GpuBackend* backs[2] = {&SW_BACKEND, gl};
            uint16_t* imgs[2] = {sw_img.data(), s_gl_img.data()};
            for (int k = 0; k < 2; ++k) {
                sw_renderer_rebind_vram(imgs[k]);
                backs[k]->set_draw_area(0, 0, 1023, 511);
                backs[k]->fill_rect(0, 0, 128, 128, 0x4210);
                if (backs[k]->set_dither) backs[k]->set_dither(1);
                if (row.shaded)
                    backs[k]->draw_gouraud_triangle(x[0], y[0], c[0], x[1], y[1], c[1], x[2], y[2], c[2]);
                else
                    backs[k]->draw_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], c[0]);
            }
            gl_renderer_sync_cpu();
            Diff d = compare(s_gl_img.data(), sw_img.data(), !row.exact);
            dithered += d.tolerated;
            faults += d.faults;
        }
        gl->set_dither(0);
        EXPECT_EQ(faults, 0) << row.name;
        if (row.exact) {
            EXPECT_EQ(dithered, 0) << row.name;
        } else {
            EXPECT_GT(dithered, 0) << row.name;
        }
    }
    gl_renderer_set_dithering(1);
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

// Draws `seeds` random seeds of the row through both backends at 1x and reports each faulty
// seed (the first three); returns how many were faulty.
int textured_one_x_faults(const TexCase& t, int seeds) {
    if (!gl_test_window() || gl_test_bring_up(1) != 1) {
        ADD_FAILURE() << "no OpenGL context";
        return seeds;
    }
    const GpuBackend* gl = gl_backend_get();
    std::vector<uint16_t> sw_img(1024 * 512, 0);
    std::fill(s_gl_img.begin(), s_gl_img.end(), 0);
    gl->init(s_gl_img.data());
    gl->set_draw_area(0, 0, 1023, 511);
    gl_renderer_restage_vram_after_savestate();
    int faulty = 0;
    for (int seed = 0; seed < seeds; ++seed) {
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
    return faulty;
}

}  // namespace

class GlTextured : public ::testing::TestWithParam<TexCase> {};

TEST_P(GlTextured, OneXMatchesTheSoftwareBackend) {
    const TexCase& t = GetParam();
    EXPECT_EQ(textured_one_x_faults(t, 150), 0) << t.name;
}

INSTANTIATE_TEST_SUITE_P(Table, GlTextured, ::testing::ValuesIn(kTexCases));

// Uploads through the pixel-unpack buffer land where the direct ones do: textures sampled from
// uploaded pages give the software picture.
TEST(GlTexturedUpload, PixelUnpackBufferGivesTheSamePicture) {
    setenv("PSX_GL_PBO_UPLOAD", "1", 1);
    for (int row : {1, 5, 13}) EXPECT_EQ(textured_one_x_faults(kTexCases[row], 40), 0) << kTexCases[row].name;
    unsetenv("PSX_GL_PBO_UPLOAD");
}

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

// ---- fixture pictures at higher scales ----

namespace {

struct FixturePictureCase {
    int scale;
    bool window;  // a GPU limit of 2048 keeps the surface at 1x and draws into two window tiles
};

class GlFixturePictures : public ::testing::TestWithParam<FixturePictureCase> {};

}  // namespace

// The whole of video memory at the internal scale, read from the surface (or from the window
// tiles that cover it), equals the software rasteriser's enlarged image of every GP0 fixture on
// the top five bits of each channel; only line pixels may differ.
TEST_P(GlFixturePictures, EveryStreamMatchesTheEnlargedSoftwareImage) {
    const int k = GetParam().scale;
    const bool window = GetParam().window;
    ASSERT_NE(gl_test_window(), nullptr);
    if (window) setenv("PSX_GL_MAX_DIM", "2048", 1);
    int up = gl_test_bring_up(k);
    unsetenv("PSX_GL_MAX_DIM");
    ASSERT_EQ(up, 1);
    const int W = 1024 * k, H = 512 * k;
    std::vector<uint32_t> sw((size_t)W * H), gl((size_t)W * H);
    int line_pixels = 0;
    for (const std::string& f : fixture_files()) {
        std::vector<Step> steps = read_fixture(f);
        Exceptions ex;
        g_line_marks = &ex;
        fresh_gpu();
        gr_install_backend_for_test(line_marking_backend(), 0);
        gpu_init();
        sw_renderer_set_scale(k);
        run_stream(steps, false, nullptr, &ex);
        g_line_marks = nullptr;
        ASSERT_EQ(sw_render_display_hires(sw.data(), W * 4, 0, 0, 1024, 512), W * H);
        sw_renderer_set_scale(1);
        fresh_gl_gpu();
        if (window) {
            ASSERT_NE(hiw_ensure(0, 512), nullptr);
            ASSERT_NE(hiw_ensure(512, 1024), nullptr);
            gl_renderer_restage_vram_after_savestate();
        }
        run_stream(steps, true, nullptr, &ex);
        int got_w = 0, got_h = 0;
        if (window) {
            // Each tile holds 512 columns: read them side by side into the one picture.
            for (int half = 0; half < 2; ++half)
                ASSERT_EQ(gl_read_display_argb(512 * half, 0, 512, 512, gl.data() + (size_t)half * 512 * k, W * 4,
                                               W * H, &got_w, &got_h),
                          W * H / 2)
                    << f;
        } else {
            ASSERT_EQ(gl_read_display_argb(0, 0, 1024, 512, gl.data(), W * 4, W * H, &got_w, &got_h), W * H) << f;
        }
        int faults = 0;
        std::string first;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                size_t i = (size_t)y * W + (size_t)x;
                if ((gl[i] & 0xF8F8F8u) == (sw[i] & 0xF8F8F8u)) continue;
                if (ex.at[(size_t)(y / k) * 1024 + (size_t)(x / k)]) {
                    ++line_pixels;
                    continue;
                }
                if (!faults++) {
                    char b[96];
                    std::snprintf(b, sizeof b, "(%d,%d) gl %06X sw %06X", x, y, gl[i] & 0xFFFFFFu, sw[i] & 0xFFFFFFu);
                    first = b;
                }
            }
        EXPECT_EQ(faults, 0) << f << " at " << k << "x" << (window ? " (window tiles)" : "") << ": first " << first;
    }
    std::printf("gl fixture pictures at %dx%s: %d line samples differ\n", k, window ? " (window tiles)" : "",
                line_pixels);
    gr_install_backend(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Scales, GlFixturePictures,
                         ::testing::Values(FixturePictureCase{2, false}, FixturePictureCase{4, false},
                                           FixturePictureCase{4, true}),
                         [](const ::testing::TestParamInfo<FixturePictureCase>& i) {
                             return std::to_string(i.param.scale) + (i.param.window ? "xWindowTiles" : "x");
                         });
