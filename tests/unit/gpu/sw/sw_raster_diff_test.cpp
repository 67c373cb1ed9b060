// The rasteriser's triangles, rectangles and lines against their plain form (sw_raster_reference.cpp,
// sw_rect_reference.cpp) over generated cases: random vertices (thin, wide, off the draw area, degenerate), colours,
// texture pages of every depth with random palettes and windows, modulation, raw texturing, filtering, blending, the
// mask bits and draw areas. Both must leave video memory exactly alike and mark the same rows as written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "runtime/gpu/gpu_dirty.h"
#include "runtime/gpu/sw/sw_backend.h"
#include "tests/unit/gpu/sw/sw_raster_reference.h"

namespace {

struct Gen {
    std::mt19937 rng;
    explicit Gen(uint32_t seed) : rng(seed) {}
    int range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    bool chance(int percent) { return range(0, 99) < percent; }
};

// Switches and draw area for one case, set the same way before each side draws.
struct Switches {
    int semi, semi_mode, mask_set, mask_check;
    uint32_t window;
    int mod_r, mod_g, mod_b, raw;
    int area[4];
    int offset[2];
    int filter;
};

Switches random_setup(Gen& g) {
    Switches s{};
    s.semi = g.chance(30);
    s.semi_mode = g.range(0, 3);
    s.mask_set = g.chance(20);
    s.mask_check = g.chance(20);
    s.window = g.chance(30) ? (uint32_t)g.range(0, 0xFFFFF) : 0;
    const int pick = g.range(0, 3);
    s.mod_r = pick == 0 ? 128 : g.range(0, 255);
    s.mod_g = pick == 0 ? 128 : g.range(0, 255);
    s.mod_b = pick == 0 ? 128 : g.range(0, 255);
    s.raw = g.chance(20);
    if (g.chance(50)) {
        s.area[0] = 0, s.area[1] = 0, s.area[2] = 1023, s.area[3] = 511;
    } else {
        s.area[0] = g.range(0, 600), s.area[1] = g.range(0, 300);
        s.area[2] = s.area[0] + g.range(0, 423), s.area[3] = s.area[1] + g.range(0, 211);
    }
    s.offset[0] = g.chance(70) ? 0 : g.range(-64, 64);
    s.offset[1] = g.chance(70) ? 0 : g.range(-64, 64);
    s.filter = g.chance(15);
    return s;
}

void apply(const Switches& s) {
    sw_set_semi_transparency(s.semi, s.semi_mode);
    sw_set_mask_bits(s.mask_set, s.mask_check);
    sw_set_texture_window(s.window);
    sw_set_color_modulation(s.mod_r, s.mod_g, s.mod_b, s.raw);
    sw_set_draw_area(s.area[0], s.area[1], s.area[2], s.area[3]);
    sw_set_draw_offset(s.offset[0], s.offset[1]);
    sw_set_texture_filter(s.filter);
}

// Random video memory; in percent of the cases, with transparent texels strewn over it.
void random_memory(Gen& g, int percent, std::vector<uint16_t>* vram) {
    for (uint16_t& p : *vram) p = (uint16_t)g.range(0, 0xFFFF);
    if (g.chance(percent))
        for (size_t k = 0; k < vram->size(); k += (size_t)g.range(1, 6)) (*vram)[k] = 0;
}

// Draws once with the plain form and once with the runtime's rasteriser, each on a copy of start
// with dirty-row tracking on; both must leave video memory alike and mark the same rows.
template <class DrawFn>
void expect_both_sides_alike(const std::vector<uint16_t>& start, uint32_t seed, DrawFn&& draw) {
    std::vector<uint16_t> vram[2];
    std::vector<uint64_t> rows[2];
    for (int side = 0; side < 2; ++side) {
        vram[side] = start;
        gpu_vram_dirty_set_tracking(1);
        gpu_vram_dirty_clear();
        sw_renderer_init(vram[side].data());
        sw_renderer_set_scale(1);
        draw(side == 0);
        const uint64_t* m = gpu_vram_dirty_mask();
        rows[side].assign(m, m + 8);
        gpu_vram_dirty_set_tracking(0);
    }
    for (size_t k = 0; k < start.size(); ++k) {
        ASSERT_EQ(vram[0][k], vram[1][k]) << "seed " << seed << " pixel (" << k % 1024 << ", " << k / 1024 << ")";
    }
    ASSERT_EQ(rows[0], rows[1]) << "seed " << seed << ": rows marked as written";
}

// Runs fn(form) under each form of the textured spans this CPU runs, then leaves the fastest.
template <class Fn>
void for_each_span_form(Fn&& fn) {
    for (int form = 0; form < SW_SPAN_FORMS; ++form) {
        if (!sw_use_span_form(form)) continue;
        SCOPED_TRACE(testing::Message() << "span form " << form);
        fn();
        if (testing::Test::HasFatalFailure()) break;
    }
    if (!sw_use_span_form(SW_SPAN_AVX2)) sw_use_span_form(SW_SPAN_BASELINE);
}

// Generated scenes numbered seed_base + 1 to seed_base + count: random video memory (with
// transparent texels in zero_percent of them) and switches, then scene(g, s), which may adjust
// the switches and answers the drawing, a function of the side (true: the plain form). Both
// sides must draw each scene alike, under every span form where every_form is set.
template <class SceneFn>
void expect_generated_scenes_alike(uint32_t count, uint32_t seed_base, int zero_percent, bool every_form,
                                   SceneFn&& scene) {
    std::vector<uint16_t> start(1024 * 512);
    for (uint32_t seed = 1; seed <= count; ++seed) {
        Gen g(seed + seed_base);
        random_memory(g, zero_percent, &start);
        Switches s = random_setup(g);
        const auto draw = scene(g, s);
        const auto both = [&] {
            ASSERT_NO_FATAL_FAILURE(expect_both_sides_alike(start, seed, [&](bool ref) {
                apply(s);
                draw(ref);
            }));
        };
        if (every_form)
            for_each_span_form(both);
        else
            both();
        if (testing::Test::HasFatalFailure()) return;
    }
}

struct Tri {
    int x[3], y[3], u[3], v[3];
    uint16_t c15[3];
    uint32_t c24[3];
    uint16_t clut_x, clut_y, texpage;
    int raw;
};

Tri random_triangle(Gen& g) {
    Tri t{};
    const int kind = g.range(0, 9);
    const int cx = g.range(-100, 1100), cy = g.range(-60, 560);
    const int spread = kind < 3 ? 8 : kind < 7 ? 64 : kind < 9 ? 300 : 1100;
    for (int k = 0; k < 3; ++k) {
        t.x[k] = cx + g.range(-spread, spread);
        t.y[k] = cy + g.range(-spread / 2, spread / 2);
        t.u[k] = g.range(0, 255);
        t.v[k] = g.range(0, 255);
        t.c15[k] = (uint16_t)g.range(0, 0x7FFF);
        t.c24[k] = (uint32_t)g.range(0, 0xFFFFFF);
    }
    if (g.chance(10)) t.y[1] = t.y[0];  // a flat top or bottom
    if (g.chance(5)) {                  // degenerate: all on a line
        t.x[2] = t.x[0] + 2 * (t.x[1] - t.x[0]);
        t.y[2] = t.y[0] + 2 * (t.y[1] - t.y[0]);
    }
    t.clut_x = (uint16_t)(g.range(0, 63) * 16);
    t.clut_y = (uint16_t)g.range(0, 511);
    const int depth = g.range(0, 2);
    t.texpage = (uint16_t)(g.range(0, 15) | (g.range(0, 1) << 4) | (depth << 7) | (g.range(0, 3) << 5));
    t.raw = g.chance(20);
    return t;
}

void draw(const Tri& t, int what, bool reference) {
    switch (what) {
    case 0:
        (reference ? ref_sw_draw_flat_triangle : sw_draw_flat_triangle)(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2],
                                                                        t.c15[0]);
        break;
    case 1:
        (reference ? ref_sw_draw_gouraud_triangle : sw_draw_gouraud_triangle)(t.x[0], t.y[0], t.c15[0], t.x[1], t.y[1],
                                                                              t.c15[1], t.x[2], t.y[2], t.c15[2]);
        break;
    case 2:
        (reference ? ref_sw_draw_textured_triangle : sw_draw_textured_triangle)(
            t.x[0], t.y[0], t.u[0], t.v[0], t.x[1], t.y[1], t.u[1], t.v[1], t.x[2], t.y[2], t.u[2], t.v[2], t.clut_x,
            t.clut_y, t.texpage);
        break;
    default:
        (reference ? ref_sw_draw_shaded_textured_triangle : sw_draw_shaded_textured_triangle)(
            t.x[0], t.y[0], t.u[0], t.v[0], t.c24[0], t.x[1], t.y[1], t.u[1], t.v[1], t.c24[1], t.x[2], t.y[2], t.u[2],
            t.v[2], t.c24[2], t.clut_x, t.clut_y, t.texpage, t.raw);
        break;
    }
}

// `t` with the corners given: one triangle of a quad.
Tri with_corners(Tri t, const int (&x)[3], const int (&y)[3], const int (&u)[3], const int (&v)[3]) {
    for (int i = 0; i < 3; ++i) t.x[i] = x[i], t.y[i] = y[i], t.u[i] = u[i], t.v[i] = v[i];
    return t;
}

// A scene's drawing: every triangle as its kind.
auto draw_all(std::vector<Tri> tris, std::vector<int> kinds) {
    return [tris = std::move(tris), kinds = std::move(kinds)](bool ref) {
        for (size_t k = 0; k < tris.size(); ++k) draw(tris[k], kinds[k], ref);
    };
}

TEST(SwRasterDiff, GeneratedTrianglesDrawAsThePlainForm) {
    expect_generated_scenes_alike(120, 0, 20, true, [](Gen& g, Switches&) {
        std::vector<Tri> tris;
        std::vector<int> kinds;
        for (int k = 0; k < 24; ++k) {
            tris.push_back(random_triangle(g));
            kinds.push_back(g.range(0, 3));
        }
        return draw_all(std::move(tris), std::move(kinds));
    });
}

TEST(SwRasterDiff, GeneratedRectanglesDrawAsThePlainForm) {
    expect_generated_scenes_alike(120, 1000, 30, false, [](Gen& g, Switches&) {
        struct Rect {
            int x, y, w, h, u, v;
            uint16_t colour, clut_x, clut_y, texpage;
            bool textured;
        };
        std::vector<Rect> rects;
        for (int k = 0; k < 32; ++k) {
            Rect r{};
            r.x = g.range(-40, 1040);
            r.y = g.range(-40, 540);
            r.w = g.chance(50) ? 16 : g.range(0, 300);
            r.h = g.chance(50) ? 16 : g.range(0, 200);
            r.u = g.range(0, 255);
            r.v = g.range(0, 255);
            r.colour = (uint16_t)g.range(0, 0x7FFF);
            r.clut_x = (uint16_t)(g.range(0, 63) * 16);
            r.clut_y = (uint16_t)g.range(0, 511);
            r.texpage = (uint16_t)(g.range(0, 15) | (g.range(0, 1) << 4) | (g.range(0, 2) << 7) | (g.range(0, 3) << 5));
            r.textured = g.chance(75);
            rects.push_back(r);
        }
        return [rects](bool ref) {
            for (const Rect& r : rects) {
                if (!r.textured)
                    (ref ? ref_sw_draw_flat_rect : sw_draw_flat_rect)(r.x, r.y, r.w, r.h, r.colour);
                else
                    (ref ? ref_sw_draw_textured_rect : sw_draw_textured_rect)(r.x, r.y, r.w, r.h, r.u, r.v, r.clut_x,
                                                                              r.clut_y, r.texpage);
            }
        };
    });
}

TEST(SwRasterDiff, GeneratedLinesAndStretchedRectanglesDrawAsThePlainForm) {
    expect_generated_scenes_alike(80, 3000, 30, false, [](Gen& g, Switches&) {
        struct Item {
            int kind, x0, y0, x1, y1, w, h, u0, v0, u1, v1;
            uint16_t c0, c1, clut_x, clut_y, texpage;
        };
        std::vector<Item> items;
        for (int k = 0; k < 32; ++k) {
            Item it{};
            it.kind = g.range(0, 2);
            it.x0 = g.range(-60, 1080), it.y0 = g.range(-40, 550);
            const int reach = g.chance(50) ? 12 : 400;
            it.x1 = it.x0 + g.range(-reach, reach), it.y1 = it.y0 + g.range(-reach / 2, reach / 2);
            it.w = g.range(0, 200), it.h = g.range(0, 120);
            it.u0 = g.range(0, 255), it.v0 = g.range(0, 255), it.u1 = g.range(0, 255), it.v1 = g.range(0, 255);
            it.c0 = (uint16_t)g.range(0, 0x7FFF), it.c1 = (uint16_t)g.range(0, 0x7FFF);
            it.clut_x = (uint16_t)(g.range(0, 63) * 16);
            it.clut_y = (uint16_t)g.range(0, 511);
            it.texpage = (uint16_t)(g.range(0, 15) | (g.range(0, 1) << 4) | (g.range(0, 2) << 7));
            items.push_back(it);
        }
        return [items](bool ref) {
            for (const Item& it : items) {
                if (it.kind == 0)
                    (ref ? ref_sw_draw_line : sw_draw_line)(it.x0, it.y0, it.x1, it.y1, it.c0);
                else if (it.kind == 1)
                    (ref ? ref_sw_draw_shaded_line : sw_draw_shaded_line)(it.x0, it.y0, it.c0, it.x1, it.y1, it.c1);
                else
                    (ref ? ref_sw_draw_textured_rect_scaled : sw_draw_textured_rect_scaled)(
                        it.x0, it.y0, it.w, it.h, it.u0, it.v0, it.u1, it.v1, it.clut_x, it.clut_y, it.texpage);
            }
        };
    });
}

// Switches for plain writes, with modulation neutral in some channels only in half the scenes.
void make_plain(Gen& g, Switches& s) {
    s.semi = s.mask_set = s.mask_check = 0;
    if (g.chance(50)) {
        s.mod_r = g.chance(50) ? 128 : g.range(0, 255);
        s.mod_g = g.chance(50) ? 128 : g.range(0, 255);
        s.mod_b = g.chance(50) ? 128 : g.range(0, 255);
    }
}

// Plain triangles drawn over their own texture page: texels that the triangle's earlier pixels
// have drawn must be read as drawn. The texture coordinates follow the pixels at a small offset
// (so that many pixels read a texel on their own row, just left or right of them) or are random;
// the palette lies on the triangle's rows or away from them.
TEST(SwRasterDiff, PlainTrianglesOverTheirOwnPageDrawAsThePlainForm) {
    expect_generated_scenes_alike(160, 5000, 30, true, [](Gen& g, Switches& s) {
        make_plain(g, s);
        if (g.chance(60)) s.area[0] = 0, s.area[1] = 0, s.area[2] = 1023, s.area[3] = 511;
        std::vector<Tri> tris;
        std::vector<int> kinds;
        for (int k = 0; k < 24; ++k) {
            Tri t = random_triangle(g);
            const int depth = g.range(0, 2), page_x = g.range(0, 15), page_y = g.range(0, 1);
            t.texpage = (uint16_t)(page_x | (page_y << 4) | (depth << 7));
            const int texels_per_word = depth == 0 ? 4 : depth == 1 ? 2 : 1;
            const int spread = g.chance(50) ? 24 : 160;
            const int cx = page_x * 64 + g.range(0, 256 / texels_per_word), cy = page_y * 256 + g.range(0, 255);
            const bool follow = g.chance(60);
            const int du = g.range(-3, 3), dv = g.chance(70) ? 0 : g.range(-2, 2);
            for (int i = 0; i < 3; ++i) {
                t.x[i] = cx + g.range(-spread, spread);
                t.y[i] = cy + g.range(-spread / 2, spread / 2);
                if (follow) {
                    t.u[i] = ((t.x[i] - page_x * 64) * texels_per_word + du) & 255;
                    t.v[i] = (t.y[i] - page_y * 256 + dv) & 255;
                }
            }
            if (g.chance(50)) t.clut_y = (uint16_t)std::clamp(cy + g.range(-8, 8), 0, 511);
            if (g.chance(50)) t.clut_x = (uint16_t)(std::clamp(cx + g.range(-40, 40), 0, 1008) & ~15);
            tris.push_back(t);
            kinds.push_back(g.range(2, 3));
        }
        return draw_all(std::move(tris), std::move(kinds));
    });
}

// Textured triangles through each kind of write: every blend, the mask bit set, tested, or both,
// blending with the mask bits; each scene's triangles of every depth, raw or modulated, shaded or
// not, over their own texture page or away from it, long spans and short ones, some ending on the
// last row and column of video memory. Video memory is random, so texels and pixels have bit 15
// set and clear alike.
TEST(SwRasterDiff, TexturedTrianglesThroughEveryWriteDrawAsThePlainForm) {
    struct Writes {
        int semi, semi_mode, mask_set, mask_check;
    };
    const Writes cases[] = {{1, 0, 0, 0}, {1, 1, 0, 0}, {1, 2, 0, 0}, {1, 3, 0, 0},
                            {0, 0, 1, 0}, {0, 0, 0, 1}, {0, 0, 1, 1}, {1, 3, 1, 1}};
    for (size_t c = 0; c < std::size(cases); ++c) {
        const Writes w = cases[c];
        SCOPED_TRACE(testing::Message() << "semi " << w.semi << " mode " << w.semi_mode << " mask set " << w.mask_set
                                        << " check " << w.mask_check);
        expect_generated_scenes_alike(16, 30000 + 100 * (uint32_t)c, 20, true, [&](Gen& g, Switches& s) {
            s.semi = w.semi, s.semi_mode = w.semi_mode, s.mask_set = w.mask_set, s.mask_check = w.mask_check;
            s.filter = 0;
            if (g.chance(60)) s.area[0] = 0, s.area[1] = 0, s.area[2] = 1023, s.area[3] = 511;
            std::vector<Tri> tris;
            std::vector<int> kinds;
            for (int k = 0; k < 18; ++k) {
                Tri t = random_triangle(g);
                const int depth = g.range(0, 2), page_x = g.range(0, 15), page_y = g.range(0, 1);
                t.texpage = (uint16_t)(page_x | (page_y << 4) | (depth << 7));
                const int place = g.range(0, 2);
                if (place > 0) {
                    // Over its own page, or in the corner where spans end on the surface's last row.
                    const int cx = place == 1 ? page_x * 64 + g.range(0, 63) : 1023 - g.range(0, 12);
                    const int cy = place == 1 ? page_y * 256 + g.range(0, 255) : 511 - g.range(0, 6);
                    const int spread = g.chance(50) ? 10 : 60;
                    for (int i = 0; i < 3; ++i) {
                        t.x[i] = cx + g.range(-spread, spread);
                        t.y[i] = cy + g.range(-spread / 2, spread / 2);
                    }
                }
                tris.push_back(t);
                kinds.push_back(g.range(2, 3));
            }
            return draw_all(std::move(tris), std::move(kinds));
        });
        if (testing::Test::HasFatalFailure()) return;
    }
}

// Texels of every channel value modulated by colours at the ends of the range and around the
// neutral 128 (one colour a triangle, shaded and as the draw's modulation), so that every product
// from 0 to past the clamp at 31 is met sixteen pixels a step: along texel rows (block loads)
// and across them (gathers), through plain writes, every blend of the semi-transparent texels
// and the mask bits.
TEST(SwRasterDiff, ModulationAtTheEndsOfItsRangeDrawsAsThePlainForm) {
    const uint32_t colours[] = {0x000000, 0x070707, 0x080808, 0x7F7F7F, 0x808080, 0x818181,
                                0xF7F7F7, 0xF8F8F8, 0xFFFFFF, 0x00FF80, 0xFF0088, 0x88FF00};
    struct Writes {
        int semi, semi_mode, mask_set, mask_check;
    };
    const Writes writes[] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {1, 2, 0, 0}, {1, 3, 0, 0}, {0, 0, 1, 1}};
    // Triangles far from the page: texel rows one per pixel row, u one a pixel; and u three a
    // pixel with v moving along the row.
    const int x[2][3] = {{300, 556, 300}, {300, 385, 330}};
    const int y[2][3] = {{100, 100, 356}, {100, 160, 300}};
    const int u[2][3] = {{0, 255, 0}, {0, 255, 40}};
    const int v[2][3] = {{0, 0, 255}, {10, 200, 255}};
    std::vector<uint16_t> start(1024 * 512);
    Gen g(45000);
    for (uint16_t& p : start) p = (uint16_t)g.range(0, 0xFFFF);
    // The 15-bit page at 0, 0: red u, green v, blue from both, bit 15 every other texel; texel
    // (0, 0) is 0, transparent.
    for (int tv = 0; tv < 256; ++tv)
        for (int tu = 0; tu < 256; ++tu)
            start[(size_t)tv * 1024 + tu] = (uint16_t)((tu & 31) | (tv & 31) << 5 |
                                                       (((tu >> 5) + 8 * (tv >> 5)) & 31) << 10 | ((tu ^ tv) & 1) << 15);
    for (const Writes& w : writes) {
        for (uint32_t colour : colours) {
            SCOPED_TRACE(testing::Message() << "colour " << std::hex << colour << std::dec << " semi " << w.semi
                                            << " mode " << w.semi_mode << " mask " << w.mask_set);
            for_each_span_form([&] {
                ASSERT_NO_FATAL_FAILURE(expect_both_sides_alike(start, colour, [&](bool ref) {
                    sw_set_semi_transparency(w.semi, w.semi_mode);
                    sw_set_mask_bits(w.mask_set, w.mask_check);
                    sw_set_draw_area(0, 0, 1023, 511);
                    for (int k = 0; k < 2; ++k) {
                        Tri t{};
                        for (int i = 0; i < 3; ++i) t.c24[i] = colour;
                        t = with_corners(t, x[k], y[k], u[k], v[k]);
                        t.texpage = 2 << 7;
                        sw_set_color_modulation(colour & 255, (colour >> 8) & 255, colour >> 16, 0);
                        draw(t, 2, ref);
                        for (int i = 0; i < 3; ++i) t.x[i] += 300;
                        draw(t, 3, ref);
                    }
                }));
            });
            if (testing::Test::HasFatalFailure()) return;
        }
    }
}

// Quads mapped as games map sprites and walls: rows read along one texel row (or a slanted
// one), a quarter texel to two texels a pixel, u rising or falling, on pages at every edge of
// video memory (texel words wrapping past column 1023, the last rows), many against the right
// and bottom edges of the draw area and of video memory, so that spans end on the last row.
TEST(SwRasterDiff, MappedQuadsDrawAsThePlainForm) {
    expect_generated_scenes_alike(150, 15000, 30, true, [](Gen& g, Switches& s) {
        if (g.chance(80)) make_plain(g, s);
        if (g.chance(60)) s.area[0] = 0, s.area[1] = 0, s.area[2] = 1023, s.area[3] = 511;
        std::vector<Tri> tris;
        std::vector<int> kinds;
        for (int k = 0; k < 16; ++k) {
            Tri a = random_triangle(g);
            const int depth = g.range(0, 2);
            const int page_x = g.chance(40) ? 15 : g.range(0, 15), page_y = g.chance(40) ? 1 : g.range(0, 1);
            a.texpage = (uint16_t)(page_x | (page_y << 4) | (depth << 7) | (g.range(0, 3) << 5));
            if (g.chance(10)) a.clut_x = (uint16_t)g.range(1009, 1023), a.clut_y = 511;  // wrapping at the last row
            const int w = g.range(1, 48), h = g.range(1, 24);
            const bool at_edge = g.chance(40);
            const int x = at_edge ? 1024 - w + g.range(-4, 4) : g.range(-20, 1000);
            const int y = at_edge ? 512 - h + g.range(-2, 2) : g.range(-10, 500);
            const int texels = std::max(1, w * g.range(1, 8) / 4);
            const int u0 = g.chance(40) ? std::max(0, 255 - texels + g.range(-2, 2)) : g.range(0, 255);
            const int v0 = g.chance(40) ? std::max(0, 255 - h) : g.range(0, 255 - std::min(h, 255));
            const int ua = u0, ub = std::min(u0 + texels, 255);
            const int ul = g.chance(50) ? ua : ub, ur = ul == ua ? ub : ua;
            const int slant = g.chance(20) ? g.range(-3, 3) : 0;
            const int vr = std::clamp(v0 + slant, 0, 255), vb = std::min(v0 + h, 255),
                      vbr = std::clamp(vb + slant, 0, 255);
            const int ax[3] = {x, x + w, x}, ay[3] = {y, y, y + h}, au[3] = {ul, ur, ul}, av[3] = {v0, vr, vb};
            const int bx[3] = {x + w, x, x + w}, by[3] = {y, y + h, y + h}, bu[3] = {ur, ul, ur}, bv[3] = {vr, vb, vbr};
            const int kind = g.chance(75) ? 2 : 3;
            tris.push_back(with_corners(a, ax, ay, au, av)), kinds.push_back(kind);
            tris.push_back(with_corners(a, bx, by, bu, bv)), kinds.push_back(kind);
        }
        return draw_all(std::move(tris), std::move(kinds));
    });
}

// Quads mapped along texel rows at about the most texels a pixel for which eight pixels' texels
// still lie within eight words (26, 12 and 5 texels over seven pixels at 4, 8 and 15 bits), just
// under it and just over it, u rising or falling, spans short and long, on pages at the right
// and bottom edges of video memory as well.
TEST(SwRasterDiff, QuadsNearTheBlockLimitDrawAsThePlainForm) {
    expect_generated_scenes_alike(120, 21000, 30, true, [](Gen& g, Switches& s) {
        make_plain(g, s);
        if (g.chance(70)) s.area[0] = 0, s.area[1] = 0, s.area[2] = 1023, s.area[3] = 511;
        s.window = g.chance(10) ? s.window : 0;
        std::vector<Tri> tris;
        std::vector<int> kinds;
        for (int k = 0; k < 16; ++k) {
            Tri a = random_triangle(g);
            const int depth = g.range(0, 2);
            const int page_x = g.chance(30) ? 15 : g.range(0, 15), page_y = g.chance(30) ? 1 : g.range(0, 1);
            a.texpage = (uint16_t)(page_x | (page_y << 4) | (depth << 7));
            const int limit = 7 * (depth == 0 ? 4 : depth == 1 ? 2 : 1) - 2;  // texels over seven pixels
            const double ratio = (limit + g.range(-3, 3) * 0.25) / 7.0;
            const int w = g.chance(30) ? g.range(1, 8) : g.range(9, 64), h = g.range(1, 20);
            const int texels = std::clamp((int)(w * ratio + g.range(-1, 1)), 1, 255);
            const int x = g.chance(30) ? 1024 - w + g.range(-2, 2) : g.range(-10, 1000);
            const int y = g.chance(30) ? 512 - h + g.range(-2, 1) : g.range(-5, 500);
            const int u0 = g.range(0, 255 - texels), v0 = g.chance(30) ? 255 - h : g.range(0, 255 - h);
            const int ul = g.chance(50) ? u0 : u0 + texels, ur = ul == u0 ? u0 + texels : u0;
            const int ax[3] = {x, x + w, x}, ay[3] = {y, y, y + h}, au[3] = {ul, ur, ul}, av[3] = {v0, v0, v0 + h};
            const int bx[3] = {x + w, x, x + w}, by[3] = {y, y + h, y + h}, bu[3] = {ur, ul, ur};
            const int bv[3] = {v0, v0 + h, v0 + h};
            const int kind = g.chance(75) ? 2 : 3;
            tris.push_back(with_corners(a, ax, ay, au, av)), kinds.push_back(kind);
            tris.push_back(with_corners(a, bx, by, bu, bv)), kinds.push_back(kind);
        }
        return draw_all(std::move(tris), std::move(kinds));
    });
}

// Pages whose texel rows reach the end of a row of video memory, the window off and on: rows
// whose last texel lies in column 1023 and rows whose texels past it wrap to the row's start.
// Spans steep in u and slanted in v (so that sixteen pixels a step are taken), u rising and
// falling, widths on both sides of 128 pixels, on both halves of video memory, plain and blended.
TEST(SwRasterDiff, TexelColumnsAtTheRowsEndDrawAsThePlainForm) {
    struct Case {
        const char* what;
        int depth, page_x;  // page_x in units of 64 words
        uint32_t window;    // mask x, mask y, offset x, offset y: 5 bits each, in units of 8 texels
    };
    constexpr uint32_t kU128 = 16, kSetU128 = 16 << 10, kVWindow = (5 << 5) | (4 << 15);  // v's bit 5 set
    const Case cases[] = {
        {"15-bit page at 768: u 255 in column 1023", 2, 12, 0},
        {"15-bit page at 832: u from 192 wraps", 2, 13, 0},
        {"8-bit page at 896: u 254 and 255 in column 1023", 1, 14, 0},
        {"8-bit page at 960: u from 128 wraps", 1, 15, 0},
        {"4-bit page at 960: u 252 to 255 in column 1023", 0, 15, 0},
        {"15-bit page at 832, u kept below 128: column 959 at most", 2, 13, kU128},
        {"15-bit page at 832, u's bit 7 set: wraps", 2, 13, kU128 | kSetU128},
        {"15-bit page at 768, u's bit 7 set: ends in column 1023", 2, 12, kU128 | kSetU128 | kVWindow},
        {"8-bit page at 960, u kept below 128: ends in column 1023", 1, 15, kU128 | kVWindow},
        {"8-bit page at 960, u's bit 7 set: wraps", 1, 15, kU128 | kSetU128},
        {"8-bit page at 896, u's bits 3 and 4 from the window", 1, 14, 3 | (1 << 10) | kVWindow},
        {"15-bit page at 768, u's bits 3 and 4 from the window", 2, 12, 3 | (2 << 10)},
    };
    const int widths[] = {17, 40, 64, 100, 127, 128, 129, 160};
    std::vector<uint16_t> start(1024 * 512);
    Gen g(8500);
    random_memory(g, 0, &start);
    for_each_span_form([&] {
        for (const Case& c : cases) {
            for (int page_y = 0; page_y < 2; ++page_y) {
                for (int blend = 0; blend < 2; ++blend) {
                    SCOPED_TRACE(testing::Message() << c.what << ", page y " << page_y << ", blend " << blend);
                    Switches s{};
                    s.semi = blend, s.window = c.window, s.mod_r = s.mod_g = s.mod_b = 128;
                    s.area[2] = 1023, s.area[3] = 511;
                    std::vector<Tri> tris;
                    std::vector<int> kinds;
                    for (size_t k = 0; k < std::size(widths); ++k) {
                        Tri a{};
                        a.texpage = (uint16_t)(c.page_x | (page_y << 4) | (c.depth << 7));
                        a.clut_x = 16, a.clut_y = 300;
                        for (uint32_t& colour : a.c24) colour = (uint32_t)g.range(0, 0xFFFFFF);
                        const int w = widths[k], h = 14, x = 20 + 30 * (int)(k % 3), y = 10 + 18 * (int)k;
                        // The last quad reads texel row 255 (row 511 in the lower half).
                        const int v0 = k + 1 == std::size(widths) ? 255 - h - 40 : g.range(0, 255 - h - 40);
                        const int ul = k % 2 ? 255 : 0, ur = 255 - ul, vr = v0 + 40;
                        const int ax[3] = {x, x + w, x}, ay[3] = {y, y, y + h}, au[3] = {ul, ur, ul};
                        const int av[3] = {v0, vr, v0 + h};
                        const int bx[3] = {x + w, x, x + w}, by[3] = {y, y + h, y + h}, bu[3] = {ur, ul, ur};
                        const int bv[3] = {vr, v0 + h, vr + h};
                        const int kind = 2 + (int)(k / 2 % 2);
                        tris.push_back(with_corners(a, ax, ay, au, av)), kinds.push_back(kind);
                        tris.push_back(with_corners(a, bx, by, bu, bv)), kinds.push_back(kind);
                    }
                    const auto scene = draw_all(std::move(tris), std::move(kinds));
                    ASSERT_NO_FATAL_FAILURE(expect_both_sides_alike(start, 0, [&](bool ref) {
                        apply(s);
                        scene(ref);
                    }));
                }
            }
        }
    });
}

// Plain rectangles drawn over their own texture page, reading texel rows a few rows above or
// below their own (rows drawn before them, after them, or the row itself), with the palette on
// their rows or away from them.
TEST(SwRasterDiff, PlainRectanglesOverTheirOwnPageDrawAsThePlainForm) {
    expect_generated_scenes_alike(120, 9000, 30, false, [](Gen& g, Switches& s) {
        make_plain(g, s);
        struct Rect {
            int x, y, w, h, u, v;
            uint16_t clut_x, clut_y, texpage;
        };
        std::vector<Rect> rects;
        for (int k = 0; k < 24; ++k) {
            Rect r{};
            const int depth = g.range(0, 2), page_x = g.range(0, 15), page_y = g.range(0, 1);
            const int texels_per_word = depth == 0 ? 4 : depth == 1 ? 2 : 1;
            r.texpage = (uint16_t)(page_x | (page_y << 4) | (depth << 7));
            r.w = g.chance(50) ? 16 : g.range(1, 120);
            r.h = g.chance(50) ? 16 : g.range(1, 40);
            r.x = page_x * 64 + g.range(-r.w, 256 / texels_per_word);
            r.y = page_y * 256 + g.range(-r.h, 255);
            r.u = g.chance(60) ? ((r.x - page_x * 64) * texels_per_word + g.range(-3, 3)) & 255 : g.range(0, 255);
            r.v = g.chance(60) ? (r.y - page_y * 256 + g.range(-3, 3)) & 255 : g.range(0, 255);
            r.clut_x =
                (uint16_t)(g.chance(50) ? std::clamp(r.x + g.range(-20, 20), 0, 1008) & ~15 : g.range(0, 63) * 16);
            r.clut_y = (uint16_t)(g.chance(50) ? std::clamp(r.y + g.range(0, r.h), 0, 511) : g.range(0, 511));
            rects.push_back(r);
        }
        return [rects](bool ref) {
            for (const Rect& r : rects)
                (ref ? ref_sw_draw_textured_rect : sw_draw_textured_rect)(r.x, r.y, r.w, r.h, r.u, r.v, r.clut_x,
                                                                          r.clut_y, r.texpage);
        };
    });
}

// Video memory copies against their plain form: overlapping in every direction, wrapping at the
// right and bottom edges, with the mask bits.
TEST(SwRasterDiff, GeneratedCopiesMoveAsThePlainForm) {
    std::vector<uint16_t> start(1024 * 512);
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        Gen g(seed + 12000);
        for (uint16_t& p : start) p = (uint16_t)g.range(0, 0xFFFF);
        const int mask_set = g.chance(30), mask_check = g.chance(30);
        struct Copy {
            int sx, sy, dx, dy, w, h;
        };
        std::vector<Copy> copies;
        for (int k = 0; k < 16; ++k) {
            Copy c{};
            c.w = g.chance(20) ? g.range(900, 1100) : g.range(0, 200);
            c.h = g.chance(20) ? g.range(300, 520) : g.range(0, 100);
            c.sx = g.range(0, 1100);
            c.sy = g.range(0, 600);
            c.dx = g.chance(50) ? c.sx + g.range(-8, 8) : g.range(0, 1100);  // overlapping or anywhere
            c.dy = g.chance(50) ? c.sy + g.range(-3, 3) : g.range(0, 600);
            copies.push_back(c);
        }
        ASSERT_NO_FATAL_FAILURE(expect_both_sides_alike(start, seed, [&](bool ref) {
            sw_set_mask_bits(mask_set, mask_check);
            for (const Copy& c : copies) (ref ? ref_sw_copy_rect : sw_copy_rect)(c.sx, c.sy, c.dx, c.dy, c.w, c.h);
        }));
    }
}

// Plain draws over their own texels or palette read each texel after the pixels before it are
// drawn: every pixel reads the one its left neighbour has just written, for each depth and for
// a palette under the drawing, under every span form.
TEST(SwRasterDiff, DrawingOverItsOwnTexelsReadsThemAsDrawn) {
    struct Case {
        const char* what;
        int depth, x, y;     // page depth, where the drawing starts
        int clut_x, clut_y;  // palette
        int u;               // first texel column
    };
    const Case cases[] = {
        {"15-bit page under itself", 2, 65, 3, 0, 500, 0},   // page at x 64: pixel x reads column x - 1
        {"8-bit page under itself", 1, 65, 3, 0, 500, 0},    // two texels a word
        {"4-bit page under itself", 0, 65, 3, 0, 500, 0},    // four texels a word
        {"8-bit palette under it", 1, 300, 10, 290, 12, 0},  // palette entries on the drawn row
        {"4-bit palette under it", 0, 300, 10, 296, 12, 0},
    };
    std::vector<uint16_t> start(1024 * 512), want(1024 * 512), got(1024 * 512);
    Gen g(77);
    for (uint16_t& p : start) p = (uint16_t)g.range(1, 0xFFFF);
    for_each_span_form([&] {
        for (const Case& c : cases) {
            const uint16_t texpage = (uint16_t)(1 | (c.depth << 7));  // page at x 64, y 0
            for (int shape = 0; shape < 3; ++shape) {
                for (int side = 0; side < 2; ++side) {
                    std::vector<uint16_t>& vram = side == 0 ? want : got;
                    vram = start;
                    sw_renderer_init(vram.data());
                    sw_renderer_set_scale(1);
                    sw_set_color_modulation(128, 128, 128, 0);
                    const bool ref = side == 0;
                    const int x = c.x, y = c.y, w = 96, h = 6;
                    if (shape == 0) {
                        (ref ? ref_sw_draw_textured_rect : sw_draw_textured_rect)(
                            x, y, w, h, c.u, y, (uint16_t)c.clut_x, (uint16_t)c.clut_y, texpage);
                    } else {
                        // A quad's two triangles, texels one to one with the pixels.
                        const int u0 = c.u, u1 = c.u + w, v0 = y, v1 = y + h;
                        auto tri = ref ? ref_sw_draw_textured_triangle : sw_draw_textured_triangle;
                        auto shaded = ref ? ref_sw_draw_shaded_textured_triangle : sw_draw_shaded_textured_triangle;
                        if (shape == 1) {
                            tri(x, y, u0, v0, x + w, y, u1, v0, x, y + h, u0, v1, (uint16_t)c.clut_x,
                                (uint16_t)c.clut_y, texpage);
                            tri(x + w, y, u1, v0, x, y + h, u0, v1, x + w, y + h, u1, v1, (uint16_t)c.clut_x,
                                (uint16_t)c.clut_y, texpage);
                        } else {
                            shaded(x, y, u0, v0, 0x808080u, x + w, y, u1, v0, 0x406080u, x, y + h, u0, v1, 0x80A040u,
                                   (uint16_t)c.clut_x, (uint16_t)c.clut_y, texpage, 0);
                        }
                    }
                }
                for (size_t k = 0; k < want.size(); ++k) {
                    ASSERT_EQ(want[k], got[k])
                        << c.what << ", shape " << shape << ", pixel (" << k % 1024 << ", " << k / 1024 << ")";
                }
                EXPECT_NE(want, start) << c.what << ", shape " << shape;
            }
        }
    });
}

}  // namespace
