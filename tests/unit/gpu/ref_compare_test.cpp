// The software backend against the independent model: seeded random primitives with random
// drawing state, whole-image CRCs compared per seed. A failing seed is narrowed down to its
// first differing primitive, which is printed so that it can become a fixture.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ref_model.h"
#include "runtime/cdrom/digest.h"
#include "runtime/gpu/sw/sw_backend.h"
#include "runtime/gpu/sw/sw_internal.h"

namespace {

// Carries the drawing state along with the shape, so a primitive can be applied again or printed
// without knowing what came before it. All fields are filled whatever the kind, and apply() reads
// the ones it needs.
struct Prim {
    // 0 to 3 are triangles (flat, gouraud, textured, shaded textured), 4 to 6 rectangles (flat,
    // textured, scaled), 7 and 8 lines (flat, shaded), 9 a fill and 10 a copy.
    int kind;
    int x[3], y[3], u[3], v[3];
    uint16_t c15[3];
    uint32_t c24[3];
    int clut_x, clut_y, page, raw;
    int rx, ry, rw, rh, ru0, rv0, ru1, rv1;
    // state
    int semi, mode, mask_set, mask_check, cl, ct, cr, cb;
    uint32_t window;
    // mraw belongs to the modulation state, while raw above is an argument of the shaded textured
    // triangle.
    int mr, mg, mb, mraw;
    int persp;
    int filter;
    int precise;
    // Vertex positions in 16.16 fixed point, used when precise is set.
    int x16[3], y16[3];
    float q[3];
    std::string describe() const {
        char b[512];
        std::snprintf(
            b, sizeof b,
            "kind %d v (%d,%d) (%d,%d) (%d,%d) uv (%d,%d) (%d,%d) (%d,%d) c15 %04X %04X %04X "
            "c24 %06X %06X %06X clut %d,%d page %03X raw %d rect %d,%d %dx%d uv %d,%d-%d,%d "
            "semi %d/%d mask %d%d clip %d,%d-%d,%d win %05X mod %d,%d,%d raw %d persp %d filter %d precise %d",
            kind, x[0], y[0], x[1], y[1], x[2], y[2], u[0], v[0], u[1], v[1], u[2], v[2], c15[0], c15[1], c15[2],
            c24[0], c24[1], c24[2], clut_x, clut_y, page, raw, rx, ry, rw, rh, ru0, rv0, ru1, rv1, semi, mode, mask_set,
            mask_check, cl, ct, cr, cb, window, mr, mg, mb, mraw, persp, filter, precise);
        return b;
    }
};

// The result depends on the exact sequence of draws from rng: adding, removing or moving one
// changes this primitive and those after it for the same seed. The standard does not fix the
// algorithm of its distributions, so a seed may also give other primitives with another standard
// library.
Prim random_prim(std::mt19937& rng) {
    // Both ends are included, so r(0, 3) == 0 holds one time in four.
    auto r = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Prim p{};
    p.kind = r(0, 10);
    int span = r(0, 3) == 0 ? 400 : 90;  // mostly small, sometimes large
    // The centre may lie up to 40 columns or rows outside the 1024 by 512 image, so clipping at
    // its borders is exercised too.
    int cx = r(-40, 1060), cy = r(-40, 540);
    for (int i = 0; i < 3; ++i) {
        p.x[i] = cx + r(-span, span);
        p.y[i] = cy + r(-span, span);
        p.u[i] = r(0, 255);
        p.v[i] = r(0, 255);
        p.c15[i] = (uint16_t)r(0, 0x7FFF);
        p.c24[i] = (uint32_t)r(0, 0xFFFFFF);
        // Kept away from zero, the smallest value being 0.05.
        p.q[i] = std::uniform_real_distribution<float>(0.05f, 1.0f)(rng);
    }
    p.clut_x = r(0, 63) * 16;
    p.clut_y = r(0, 511);
    p.page = r(0, 0x1FF);
    p.raw = r(0, 1);
    p.rx = r(-20, 1040);
    p.ry = r(-20, 530);
    // Half of the sizes are at most 24; zero is among them, so empty rectangles are compared as
    // well.
    p.rw = r(0, 1) ? r(0, 24) : r(0, 200);
    p.rh = r(0, 1) ? r(0, 24) : r(0, 200);
    if (r(0, 4) == 0) {
        // Rectangles about as wide as a frame buffer, starting near one of its bases.
        p.rx = r(0, 2) * 320 - r(0, 2);
        // Widths on both sides of 320, with the left edge from up to two columns before a base.
        p.rw = r(318, 324);
    }
    p.ru0 = r(0, 255);
    p.rv0 = r(0, 255);
    p.ru1 = r(0, 255);
    p.rv1 = r(0, 255);
    p.semi = r(0, 2) == 0;
    p.mode = r(0, 3);
    p.mask_set = r(0, 5) == 0;
    p.mask_check = r(0, 5) == 0;
    // Each edge stays at the image border three times in four. Otherwise the edges are drawn
    // independently, so left can exceed right, and both renderers have to agree on such an area
    // too.
    p.cl = r(0, 3) ? 0 : r(0, 1023);
    p.ct = r(0, 3) ? 0 : r(0, 511);
    p.cr = r(0, 3) ? 1023 : r(0, 1023);
    p.cb = r(0, 3) ? 511 : r(0, 511);
    p.window = r(0, 4) == 0 ? (uint32_t)r(0, 0xFFFFF) : 0;
    p.mr = r(0, 255);
    p.mg = r(0, 255);
    p.mb = r(0, 255);
    p.mraw = r(0, 3) == 0;
    p.persp = r(0, 3) == 0;
    p.filter = r(0, 3) == 0;
    p.precise = r(0, 2) == 0;
    bool quarters = r(0, 1);       // quarter pixels make exact halves at scales 1 and 2
    for (int i = 0; i < 3; ++i) {  // sub-pixel positions within a pixel or two of the vertex
        // 16384 is a quarter pixel and 98304 is one and a half, so both forms move the vertex by
        // at most 1.5 pixels. For x 10 and -6 quarters the result is 655360 - 98304 = 557056,
        // which is 8.5.
        p.x16[i] = p.x[i] * 65536 + (quarters ? r(-6, 6) * 16384 : r(-98304, 98304));
        p.y16[i] = p.y[i] * 65536 + (quarters ? r(-6, 6) * 16384 : r(-98304, 98304));
    }
    return p;
}

// Applies one primitive, with its state, to both the backend and the model.
void apply(const Prim& p, ref::Model& m) {
    // All state is set on both sides before each draw, so nothing in this group depends on the
    // previous primitive.
    sw_set_semi_transparency(p.semi, p.mode);
    m.st.semi = p.semi;
    m.st.mode = p.mode;
    sw_set_mask_bits(p.mask_set, p.mask_check);
    m.st.mask_set = p.mask_set;
    m.st.mask_check = p.mask_check;
    sw_set_draw_area(p.cl, p.ct, p.cr, p.cb);
    m.st.clip_l = p.cl;
    m.st.clip_t = p.ct;
    m.st.clip_r = p.cr;
    m.st.clip_b = p.cb;
    sw_set_texture_window(p.window);
    ref::set_window(m, p.window);
    sw_set_color_modulation(p.mr, p.mg, p.mb, p.mraw);
    ref::set_modulation(m, p.mr, p.mg, p.mb, p.mraw);
    sw_set_texture_filter(p.filter);
    m.st.filter = p.filter;
    bool textured = p.kind == 2 || p.kind == 3;
    // The positions are handed over for triangles alone. Neither side is told to switch them off
    // afterwards, so the comparison also covers how long they stay in force.
    if (p.kind <= 3 && p.precise) {
        sw_set_precise_triangle(1, p.x16[0], p.y16[0], p.x16[1], p.y16[1], p.x16[2], p.y16[2]);
        m.st.precise = true;
        for (int i = 0; i < 3; ++i) {
            m.st.x16[i] = p.x16[i];
            m.st.y16[i] = p.y16[i];
        }
    }
    // The q values matter to textured kinds only, and follow the same pattern as the precise
    // positions.
    if (textured && p.persp) {
        sw_set_perspective_triangle(1, p.q[0], p.q[1], p.q[2]);
        m.st.persp = true;
        for (int i = 0; i < 3; ++i) m.st.q[i] = p.q[i];
    }
    switch (p.kind) {
    case 0:
        sw_draw_flat_triangle(p.x[0], p.y[0], p.x[1], p.y[1], p.x[2], p.y[2], p.c15[0]);
        ref::flat_triangle(m, p.x, p.y, p.c15[0]);
        break;
    case 1:
        sw_draw_gouraud_triangle(p.x[0], p.y[0], p.c15[0], p.x[1], p.y[1], p.c15[1], p.x[2], p.y[2], p.c15[2]);
        ref::gouraud_triangle(m, p.x, p.y, p.c15);
        break;
    case 2:
        sw_draw_textured_triangle(p.x[0], p.y[0], p.u[0], p.v[0], p.x[1], p.y[1], p.u[1], p.v[1], p.x[2], p.y[2],
                                  p.u[2], p.v[2], (uint16_t)p.clut_x, (uint16_t)p.clut_y, (uint16_t)p.page);
        ref::textured_triangle(m, p.x, p.y, p.u, p.v, p.clut_x, p.clut_y, p.page);
        break;
    case 3:
        sw_draw_shaded_textured_triangle(p.x[0], p.y[0], p.u[0], p.v[0], p.c24[0], p.x[1], p.y[1], p.u[1], p.v[1],
                                         p.c24[1], p.x[2], p.y[2], p.u[2], p.v[2], p.c24[2], (uint16_t)p.clut_x,
                                         (uint16_t)p.clut_y, (uint16_t)p.page, p.raw);
        ref::shaded_textured_triangle(m, p.x, p.y, p.u, p.v, p.c24, p.clut_x, p.clut_y, p.page, p.raw);
        break;
    case 4:
        sw_draw_flat_rect(p.rx, p.ry, p.rw, p.rh, p.c15[0]);
        ref::flat_rect(m, p.rx, p.ry, p.rw, p.rh, p.c15[0]);
        break;
    case 5:
        sw_draw_textured_rect(p.rx, p.ry, p.rw, p.rh, p.ru0, p.rv0, (uint16_t)p.clut_x, (uint16_t)p.clut_y,
                              (uint16_t)p.page);
        ref::textured_rect(m, p.rx, p.ry, p.rw, p.rh, p.ru0, p.rv0, p.clut_x, p.clut_y, p.page);
        break;
    case 6:
        sw_draw_textured_rect_scaled(p.rx, p.ry, p.rw, p.rh, p.ru0, p.rv0, p.ru1, p.rv1, (uint16_t)p.clut_x,
                                     (uint16_t)p.clut_y, (uint16_t)p.page);
        ref::textured_rect_scaled(m, p.rx, p.ry, p.rw, p.rh, p.ru0, p.rv0, p.ru1, p.rv1, p.clut_x, p.clut_y, p.page);
        break;
    case 7:
        sw_draw_line(p.x[0], p.y[0], p.x[1], p.y[1], p.c15[0]);
        ref::line(m, p.x[0], p.y[0], p.x[1], p.y[1], p.c15[0]);
        break;
    case 8:
        sw_draw_shaded_line(p.x[0], p.y[0], p.c15[0], p.x[1], p.y[1], p.c15[1]);
        ref::shaded_line(m, p.x[0], p.y[0], p.c15[0], p.x[1], p.y[1], p.c15[1]);
        break;
    case 9: {
        // Fills get a left edge and a width in steps of 16: a width of 17 becomes 32, and rx -20
        // becomes 992 after the mask.
        int w = (p.rw + 15) & ~15;
        sw_fill_rect(p.rx & 0x3F0, p.ry & 511, w, p.rh, p.c15[0]);
        ref::fill(m, p.rx & 0x3F0, p.ry & 511, w, p.rh, p.c15[0]);
        break;
    }
    default: {
        // One is added so that a copy has no zero size. The masks bring both corners into the
        // image, but the areas may still overlap or run over its edge.
        int w = p.rw + 1, h = p.rh + 1;
        sw_copy_rect(p.rx & 1023, p.ry & 511, p.x[0] & 1023, p.y[0] & 511, w, h);
        ref::copy(m, p.rx & 1023, p.ry & 511, p.x[0] & 1023, p.y[0] & 511, w, h);
        break;
    }
    }
}

void seed_images(std::mt19937& rng, std::vector<uint16_t>& vram) {
    for (auto& px : vram) {
        // One random number serves twice: bits 12 to 15 choose about one pixel in sixteen to be
        // zero, and the separate upper half supplies the value otherwise.
        uint32_t r = rng();
        px = (r & 0xF000) == 0 ? 0 : (uint16_t)(r >> 16);  // some transparent texels
    }
}

uint32_t crc(const std::vector<uint16_t>& v) { return crc32_compute(v.data(), v.size() * 2); }

// The backend draws straight into impl through the pointer that start() gives it, so a Run has to
// outlive the draws made after start().
struct Run {
    std::vector<uint16_t> impl = std::vector<uint16_t>(1024 * 512);
    ref::Model model;
};

// Brings both sides to the same starting point. It takes numbers from rng, so a replay must pass a
// fresh generator with the same seed to get the same image and wide surface.
void start(Run& run, uint32_t seed, int scale, std::mt19937& rng) {
    seed_images(rng, run.impl);
    run.model = ref::Model{};
    // Copied after seeding, so both sides begin with equal pixels.
    run.model.vram = run.impl;
    sw_renderer_init(run.impl.data());
    sw_renderer_set_scale(scale);
    run.model.scale = scale;
    // Switches off the wide surface of an earlier seed, since the branch below configures one for
    // only some of them.
    sw_wide_configure(0, 0);
    sw_wide_set_view(0, 0, 0, 0);
    if (rng() % 2) {
        // Half the seeds also draw into a wide surface of one frame buffer.
        ref::Wide& w = run.model.wide;
        w.on = true;
        // A margin of 0 to 64 on each side gives a width of 320 to 448.
        w.margin = (int)(rng() % 65);
        w.width = 320 + 2 * w.margin;
        w.base = (int)(rng() % 3) * 320;
        w.shift = (int)(rng() % 33) - 16;
        w.pad_left = (int)(rng() % 21);
        w.pad_right = (int)(rng() % 21);
        w.px.assign((size_t)w.width * scale * 512 * scale, 0);
        sw_wide_configure(w.width, w.margin);
        sw_wide_set_view(1, w.shift, w.pad_left, w.pad_right);
    }
    // From scale 2 on the model also keeps an enlarged image, 2048 by 1024 at scale 2, which
    // begins as zeros and not as an enlarged copy of vram.
    if (scale >= 2) {
        run.model.hr.scale = scale;
        run.model.hr.w = 1024 * scale;
        run.model.hr.h = 512 * scale;
        run.model.hr.px.assign((size_t)run.model.hr.w * run.model.hr.h, 0);
    }
    // The target is chosen last, once scale, size and view are in place.
    if (run.model.wide.on) sw_wide_set_target(run.model.wide.base);
    (void)seed;
}

bool images_equal(const Run& run, int scale) {
    if (run.impl != run.model.vram) return false;
    // A backend without a current wide surface counts as a difference. The lengths come from the
    // model's images, so the backend's buffers must be at least as large.
    if (run.model.wide.on &&
        (!g_sw.wide_cur || !std::equal(run.model.wide.px.begin(), run.model.wide.px.end(), g_sw.wide_cur)))
        return false;
    if (scale < 2) return true;
    return std::equal(run.model.hr.px.begin(), run.model.hr.px.end(), g_sw.hr);
}

// Compares once per seed, after all its primitives, because comparing whole images after each one
// would be slow. Only a differing seed is run again step by step. The loop ends early after three
// such seeds.
void compare_seeds(uint32_t first_seed, int seeds, int prims_per_seed, int scale) {
    Run run;
    int failures = 0, wide_seeds = 0;
    for (uint32_t seed = first_seed; seed < first_seed + (uint32_t)seeds && failures < 3; ++seed) {
        std::mt19937 rng(seed);
        start(run, seed, scale, rng);
        std::vector<Prim> prims;
        for (int i = 0; i < prims_per_seed; ++i) {
            prims.push_back(random_prim(rng));
            apply(prims.back(), run.model);
        }
        bool same = crc(run.impl) == crc(run.model.vram) && images_equal(run, scale);
        if (run.model.wide.on) ++wide_seeds;
        if (same) continue;
        ++failures;
        // Replay to find the first primitive after which the images differ.
        std::mt19937 rng2(seed);
        // A new generator with the same seed makes start() repeat the first pass exactly; the
        // primitives themselves come from the stored list.
        start(run, seed, scale, rng2);
        for (int i = 0; i < prims_per_seed; ++i) {
            (void)random_prim(rng2);
            apply(prims[i], run.model);
            if (!images_equal(run, scale)) {
                ADD_FAILURE() << "seed " << seed << " scale " << scale << " primitive " << i << ": "
                              << prims[i].describe();
                break;
            }
        }
    }
    // Guards against a run in which no seed happened to use the wide surface, which would
    // otherwise pass without testing it.
    EXPECT_GT(wide_seeds, 0);
    // The backend's state is global, so it is put back for the tests that follow.
    sw_renderer_set_scale(1);
    sw_set_texture_filter(0);
    sw_wide_configure(0, 0);
    sw_wide_set_view(0, 0, 0, 0);
}

}  // namespace

TEST(RasteriserModel, RandomPrimitivesAt1xMatchTheModel) { compare_seeds(1, 120, 100, 1); }

// Uses fewer primitives than the 1x test, 12 times 60, as each image holds four times the pixels.
TEST(RasteriserModel, RandomPrimitivesAtScale2MatchTheModel) { compare_seeds(5000, 12, 60, 2); }

// 4-bit textured triangles with plain writes whose palette lies in or next to the rows they
// draw: rows drawn after the palette row was drawn over must see the palette as it is then.
TEST(RasteriserModel, TexturedTrianglesDrawnOverTheirOwnPaletteMatchTheModel) {
    struct Case {
        int y0, y1;    // rows spanned by the triangle (flat top, bottom row not drawn)
        int clut_y;    // palette row
        int mr, mraw;  // modulation (same on every channel) and raw flag
        const char* why;
    };
    const Case cases[] = {
        {100, 140, 110, 128, 0, "palette row inside, neutral modulation"},
        {100, 140, 110, 200, 0, "palette row inside, brightened"},
        {100, 140, 100, 90, 1, "palette row is the top row, raw"},
        {100, 140, 140, 128, 0, "palette row just below the drawn rows"},
        {100, 140, 99, 60, 0, "palette row just above the triangle"},
    };
    for (const Case& c : cases) {
        std::mt19937 rng(77);
        ::Run run;  // not the test's own Run()
        start(run, 77, 1, rng);
        Prim p{};
        p.kind = 2;
        // At row 110 the triangle spans columns 185 to 275, a quarter of the way down, and so
        // covers the palette at columns 208 to 223.
        p.x[0] = 180, p.y[0] = c.y0, p.x[1] = 300, p.y[1] = c.y0, p.x[2] = 200, p.y[2] = c.y1;
        p.u[0] = 0, p.v[0] = 0, p.u[1] = 120, p.v[1] = 10, p.u[2] = 20, p.v[2] = 90;
        p.clut_x = 208;  // the palette's 16 entries are drawn over
        p.clut_y = c.clut_y;
        // With u up to 120 and four texels per word, the texels lie in columns 128 to 158 and rows
        // 0 to 90. The triangle starts at row 100, so the palette is the only source it can draw
        // over.
        p.page = 0x002;  // 4-bit page at x 128
        // The Prim starts zeroed, so without these the drawing area would end at column 0 and row
        // 0.
        p.cr = 1023, p.cb = 511;
        p.mr = p.mg = p.mb = c.mr;
        p.mraw = c.mraw;
        apply(p, run.model);
        EXPECT_TRUE(images_equal(run, 1)) << c.why;
    }
}
