// Software backend: flat, textured and stretched rectangles, and lines stepped at 1x with
// each point written as a block into the enlarged images.
#include <cstdlib>

#include "runtime/gpu/sw/sw_backend.h"
#include "runtime/gpu/sw/sw_internal.h"

namespace {

// Clips columns x to x + w - 1 to the clip area and the surface, giving a half-open range. clip_x2
// is inclusive, hence the + 1. With a clip of 0 to 319, x = -5 and w = 20 give 0 to 15. A
// rectangle wholly outside comes back with xs >= xe, which callers must take as empty.
void row_span(const RasterTarget& t, int x, int w, int* xs, int* xe) {
    int a = x, b = x + w;  // b exclusive
    if (a < t.clip_x1) a = t.clip_x1;
    if (a < 0) a = 0;
    if (b > t.clip_x2 + 1) b = t.clip_x2 + 1;
    if (b > t.width) b = t.width;
    *xs = a;
    *xe = b;
}

// Rows are tested one at a time instead of clipping the range, so a caller's i stays the distance
// from the unclipped top and texel rows do not shift.
bool row_ok(const RasterTarget& t, int r) { return r >= 0 && r < t.height && r >= t.clip_y1 && r <= t.clip_y2; }

void raster_flat_rect(const RasterTarget& t, int x, int y, int w, int h, uint16_t colour) {
    if (w <= 0 || h <= 0 || !t.surface) return;
    int xs, xe;
    row_span(t, x, w, &xs, &xe);
    if (xs >= xe) return;
    for (int i = 0; i < h; ++i) {
        int r = y + i;
        if (!row_ok(t, r)) continue;
        // The run call does the mask test, blending and row marking itself, so nothing is marked
        // here.
        sw_put_untextured_run(t, r, xs, xe, nullptr, colour);
    }
}

// Palette position and page word as the drawing call gave them; sw_texel_source or the fetch
// functions decode them.
struct RectTex {
    uint16_t clut_x, clut_y, texpage;
};

// One row of a rectangle at texel row tv, its texel columns from u on at a step of one texel per
// s pixels; the source, switches and colour are read once for the rectangle.
template <int Scale>
bool textured_rect_row(const SwTexelSource& src, const SwPixelWriter& pw, uint16_t* row, int x, int xs, int xe, int u,
                       int tv, int s, int fr, int fg, int fb, int raw) {
    bool wrote = false;
    // Each texel is fetched after the pixel before it was written, so a rectangle drawn over its
    // own texels or palette reads back what it has just drawn. The batched path cannot give that
    // result.
    for (int c = xs; c < xe; ++c) {
        // Counted from the unclipped x, so a clipped left edge skips texels instead of shifting
        // the picture.
        const int j = c - x;
        // Scale 1 drops the division; the other instance, 0, divides by s. The mask wraps u within
        // 256 texels before the window applies.
        const uint16_t texel = sw_texel_at(src, (u + (Scale == 1 ? j : j / s)) & 255, tv);
        wrote |= sw_write_textured(pw, row + c, texel, fr, fg, fb, raw);
    }
    return wrote;
}

// The texel columns of a rectangle's pixel columns c0 to c1, the same on every row: the word of
// a texel row each pixel reads and, below 15 bits, where its texel lies in that word.
constexpr int kRectCols = 1024;
// Entries count from the chunk's first column, not from x. Words are 0 to 1023 and shifts at most
// 12, so the narrow types hold them.
struct RectColumns {
    int16_t word[kRectCols];
    uint8_t shift[kRectCols];
};

void rect_columns(const SwTexelSource& src, int x, int c0, int c1, int u, int s, RectColumns* out) {
    const int per_word = src.depth >= 2 ? 0 : (src.depth == 1 ? 1 : 2);  // log2 of texels a word
    for (int c = c0; c < c1; ++c) {
        const int j = c - x;
        // Same order as sw_texel_at: wrap to 256 first, then the texture window. Both paths must
        // agree, since rows of one rectangle may take either.
        const int uu = (((u + j / s) & 255) & src.u_and) | src.u_or;
        // For 4-bit texels with xbase 64, uu = 5 lies in word 64 + (5 >> 2) = 65 at shift (5 & 3)
        // << 2 = 4. For 15-bit texels the word is xbase + uu and the shift is 0.
        out->word[c - c0] = (int16_t)((src.xbase + (uu >> per_word)) & 1023);
        out->shift[c - c0] = (uint8_t)((uu & ((1 << per_word) - 1)) << (4 - per_word));
    }
}

// Plain writes of a row's pixels from its columns' texels; stored: the palette's stored colours
// (0 for a transparent texel, else 0x8000 | the colour) or null.
template <int Depth, bool Palette>
bool rect_row_plain(const SwTexelSource& src, const RectColumns& cols, int n, int texel_row, uint16_t* dst,
                    const uint16_t* stored, int fr, int fg, int fb, bool raw) {
    const uint16_t* line = src.vram + texel_row * 1024;
    bool wrote = false;
    uint16_t tex[64];
    // Up to 64 texels are gathered before any of them is stored, so the caller must have ruled out
    // that this row draws over its own texels or palette.
    for (int j0 = 0; j0 < n; j0 += 64) {
        const int m = n - j0 < 64 ? n - j0 : 64;
        for (int j = 0; j < m; ++j) {
            const uint16_t w = line[cols.word[j0 + j]];
            if (Depth >= 2) {
                tex[j] = w;
            } else {
                const int index = (w >> cols.shift[j0 + j]) & (Depth == 1 ? 255 : 15);
                tex[j] = Palette ? stored[index] : src.clut_row[(src.clut_x + index) & 1023];
            }
        }
        // Palette entries are already modulated, so they take the raw store, which skips 0 and
        // strips the 0x8000 marker. The factor table may be null because the unshaded forms do not
        // read it.
        wrote |= raw || Palette ? sw_store_plain<false, true>(dst + j0, tex, m, nullptr, fr, fg, fb)
                                : sw_store_plain<false, false>(dst + j0, tex, m, nullptr, fr, fg, fb);
    }
    return wrote;
}

// Position and size are in target pixels, u and v in texels; t.scale pixels share one texel in
// each direction. There are three ways through: filtered, plain rows in batches, and pixel by
// pixel.
void raster_textured_rect(const RasterTarget& t, int x, int y, int w, int h, int u, int v, const RectTex& tx) {
    if (w <= 0 || h <= 0 || !t.surface) return;
    int s = t.scale;
    int xs, xe;
    row_span(t, x, w, &xs, &xe);
    if (g_sw.texture_filter) {
        const float o = sw_filter_offset(s);
        for (int i = 0; i < h; ++i) {
            int r = y + i;
            if (!row_ok(t, r)) continue;
            for (int c = xs; c < xe; ++c) {
                int j = c - x;
                // The sample point is the pixel's left/top edge in texels plus the offset.
                uint16_t texel =
                    texel_fetch_bilinear((float)j / (float)s + (float)u + o, (float)i / (float)s + (float)v + o,
                                         tx.texpage, tx.clut_x, tx.clut_y);
                sw_put_textured_unchecked(t, c, r, texel, g_sw.mod_r, g_sw.mod_g, g_sw.mod_b, g_sw.raw_texture);
            }
        }
        return;
    }
    // The overlap tests below take xe - 1 as an inclusive last column, so they need a span that is
    // not empty.
    if (xs >= xe) return;
    const SwTexelSource src = sw_texel_source(tx.texpage, tx.clut_x, tx.clut_y);
    const SwPixelWriter pw = sw_pixel_writer();
    const int fr = g_sw.mod_r, fg = g_sw.mod_g, fb = g_sw.mod_b, raw = g_sw.raw_texture;
    // The mask bit counts too: sw_store_plain writes bit 15 clear and does not look at the pixel
    // beneath.
    const bool plain = !pw.mask_check && !pw.semi && !pw.mask_set;
    // Plain writes may read a row's texels before drawing it where the row cannot draw over them:
    // its texel row and palette lie on other rows of video memory or in other columns.
    const bool in_vram = t.surface == g_sw.vram;
    const int clut_row = (int)((src.clut_row - src.vram) / 1024);
    // Words that 256 texels span: one, two or four texels a word.
    const int words = src.depth >= 2 ? 256 : (src.depth == 1 ? 128 : 64);
    // Page columns wrap at 1024, hence the ring test. A 15-bit page at xbase 960 covers 960 to
    // 1023 and 0 to 191, so a span starting at column 100 meets it.
    const bool page_cols = in_vram && sw_ring_meets(src.xbase, words, 1024, xs, xe - 1);
    const bool clut_cols =
        in_vram && src.depth < 2 && sw_ring_meets(src.clut_x, src.depth == 1 ? 256 : 16, 1024, xs, xe - 1);
    // Modulation by the neutral 16 gives each channel back unchanged, as raw texturing does.
    const bool as_raw = raw || (fr == 16 && fg == 16 && fb == 16);
    uint16_t stored[16];
    const uint16_t* palette = nullptr;
    // The rows that could be drawn, cut to the surface but not to the clip area. The range may be
    // too large, which only costs the use of the table below.
    const int y0 = y < 0 ? 0 : y, y1 = y + h - 1 > t.height - 1 ? t.height - 1 : y + h - 1;
    // The table is read once for the whole rectangle, so no row of it may draw over the palette.
    // Otherwise palette stays null and each row reads the palette as it then stands.
    if (plain && src.depth == 0 && !(clut_cols && clut_row >= y0 && clut_row <= y1)) {
        for (int i = 0; i < 16; ++i) {
            const uint16_t texel = src.clut_row[(src.clut_x + i) & 1023];
            const uint16_t colour = as_raw ? (uint16_t)(texel & 0x7FFF) : sw_modulate(texel, fr, fg, fb);
            // The marker keeps an opaque texel whose colour comes out black apart from a
            // transparent one: 0x8000 gives colour 0, is kept as 0x8000 and is drawn as 0.
            stored[i] = texel ? (uint16_t)(0x8000 | colour) : 0;
        }
        palette = stored;
    }
    RectColumns cols;
    // Enlarged images can have spans of more than 1024 columns. A span that fits has its columns
    // worked out once for all rows; a longer one refills cols for each chunk of each row.
    const bool one_chunk = xe - xs <= kRectCols;
    if (plain && one_chunk) rect_columns(src, x, xs, xe, u, s, &cols);
    for (int i = 0; i < h; ++i) {
        int r = y + i;
        if (!row_ok(t, r)) continue;
        uint16_t* row = t.surface + (int64_t)r * t.width;
        const int tv = (v + i / s) & 255;
        // The video memory row that sw_texel_at would read for tv, needed here to compare with the
        // row being drawn.
        const int texel_row = ((((tv & src.v_and) | src.v_or)) + src.page_y) & 511;
        bool wrote = false;
        // Decided row by row: only a row that may draw over its own texel row or palette goes
        // pixel by pixel. Off video memory both column flags are false, so each plain row is
        // batched.
        if (plain && !(page_cols && r == texel_row) && !(clut_cols && r == clut_row)) {
            for (int c0 = xs; c0 < xe; c0 += kRectCols) {
                const int c1 = xe - c0 < kRectCols ? xe : c0 + kRectCols;
                if (!one_chunk) rect_columns(src, x, c0, c1, u, s, &cols);
                switch (src.depth) {
                case 0:
                    wrote |= palette ? rect_row_plain<0, true>(src, cols, c1 - c0, texel_row, row + c0, palette, fr, fg,
                                                               fb, as_raw)
                                     : rect_row_plain<0, false>(src, cols, c1 - c0, texel_row, row + c0, nullptr, fr,
                                                                fg, fb, as_raw);
                    break;
                case 1:
                    wrote |=
                        rect_row_plain<1, false>(src, cols, c1 - c0, texel_row, row + c0, nullptr, fr, fg, fb, as_raw);
                    break;
                default:
                    // Depths 2 and 3 both read 15-bit texels directly.
                    wrote |=
                        rect_row_plain<2, false>(src, cols, c1 - c0, texel_row, row + c0, nullptr, fr, fg, fb, as_raw);
                    break;
                }
            }
        } else {
            wrote = s == 1 ? textured_rect_row<1>(src, pw, row, x, xs, xe, u, tv, s, fr, fg, fb, raw)
                           : textured_rect_row<0>(src, pw, row, x, xs, xe, u, tv, s, fr, fg, fb, raw);
        }
        if (wrote) sw_mark_written(t, r);
    }
}

// Maps the w by h pixels onto texels u0 to u1 and v0 to v1, the ends exclusive, whatever the
// ratio; t.scale serves only for the filter offset.
void raster_textured_rect_scaled(const RasterTarget& t, int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                 const RectTex& tx) {
    if (w <= 0 || h <= 0 || !t.surface) return;
    float o = sw_filter_offset(t.scale);
    int xs, xe;
    row_span(t, x, w, &xs, &xe);
    for (int i = 0; i < h; ++i) {
        int r = y + i;
        if (!row_ok(t, r)) continue;
        // Multiplied in 64 bits before dividing, to keep the fraction: 16 texels over h = 32 give
        // row 5 * 16 / 32 = 2 at i = 5 and 15 at i = 31. A v1 below v0 steps backwards.
        int64_t vi = (int64_t)i * (v1 - v0) / h;
        for (int c = xs; c < xe; ++c) {
            int j = c - x;
            uint16_t texel;
            if (g_sw.texture_filter) {
                float fu = (float)j * (float)(u1 - u0) / (float)w + (float)u0 + o;
                float fv = (float)i * (float)(v1 - v0) / (float)h + (float)v0 + o;
                texel = texel_fetch_bilinear(fu, fv, tx.texpage, tx.clut_x, tx.clut_y);
            } else {
                int64_t ui = (int64_t)j * (u1 - u0) / w;
                // The mask brings coordinates that ran below 0 or past 255 back into the page.
                texel = texel_fetch((int)((u0 + ui) & 255), (int)((v0 + vi) & 255), tx.texpage, tx.clut_x, tx.clut_y);
            }
            sw_put_textured_unchecked(t, c, r, texel, g_sw.mod_r, g_sw.mod_g, g_sw.mod_b, g_sw.raw_texture);
        }
    }
}

// Left and right edge of a rectangle on the wide surface, in 1x units before scaling.
struct WideSpan {
    int left, width;
    bool stretched;
};

// When stretching, both edges go through the same mapping and the width is their difference, so
// rectangles that share an edge in 1x still share it on the wide surface.
WideSpan wide_span(int x, int w) {
    int d = sw_wide_d();
    if (sw_backdrop_stretch_active()) {
        int xl = sw_backdrop_stretch_x(x), xr = sw_backdrop_stretch_x(x + w);
        return WideSpan{d + xl, xr - xl, true};
    }
    return WideSpan{x + d, w, false};
}

// Each pixel of the block is tested against the target, so points outside the image or clip area
// may be passed in.
void hr_put_block_opaque(int x, int y, uint16_t colour) {
    if (!g_sw.hr) return;
    RasterTarget t = sw_target_hr();
    int s = g_sw.scale;
    for (int i = 0; i < s; ++i)
        for (int j = 0; j < s; ++j) sw_put_untextured(t, x * s + j, y * s + i, colour);
}

void wide_put_block_opaque(int x, int y, uint16_t colour) {
    if (!g_sw.wide_cur) return;
    RasterTarget t = sw_target_wide();
    int s = g_sw.scale;
    // The offset is in 1x pixels, so it is added to x before scaling.
    int d = sw_wide_d();
    for (int i = 0; i < s; ++i)
        for (int j = 0; j < s; ++j) sw_put_untextured(t, (x + d) * s + j, y * s + i, colour);
}

// The bounds check that sw_put_untextured_unchecked leaves to its caller, for the 1024 x 512
// image.
bool point_in_1x(int x, int y) {
    return x >= 0 && x <= 1023 && y >= 0 && y <= 511 && x >= g_sw.clip_x1 && x <= g_sw.clip_x2 && y >= g_sw.clip_y1 &&
           y <= g_sw.clip_y2;
}

// Bresenham's walk, both end points included. From (0, 0) to (4, 2) it visits (1, 1), (2, 1), (3,
// 2) and (4, 2). colour_at gets the step number and both distances.
template <class ColourAt>
void step_line(int x0, int y0, int x1, int y1, ColourAt&& colour_at) {
    int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx - dy;
    int x = x0, y = y0;
    RasterTarget t1 = sw_target_1x();
    for (int k = 0;; ++k) {
        uint16_t c = colour_at(k, dx, dy);
        // Clipped points are skipped but still stepped and coloured, so clipping changes neither
        // the slope nor the shading.
        if (point_in_1x(x, y)) sw_put_untextured_unchecked(t1, x, y, c);
        hr_put_block_opaque(x, y, c);
        wide_put_block_opaque(x, y, c);
        // Tested after drawing, so a line of zero length still gives one point.
        if (x == x1 && y == y1) break;
        // Both tests must use the error from before the step; add collects the changes until both
        // are done.
        int e = 2 * err;
        int add = 0;
        if (e <= dx) {
            y += sy;
            add += dx;
        }
        if (e >= -dy) {
            x += sx;
            add -= dy;
        }
        err += add;
    }
}

}  // namespace

void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    raster_flat_rect(sw_target_1x(), x, y, w, h, colour);
    int s = g_sw.scale;
    if (g_sw.hr) raster_flat_rect(sw_target_hr(), x * s, y * s, w * s, h * s, colour);
    if (g_sw.wide_cur) {
        int g = g_sw.wide_w - 2 * g_sw.wide_off;
        // A fill covering the whole view, the surface less wide_off on each side, is widened to
        // the full surface so the sides are filled too. With wide_w 400 and wide_off 40, g is 320:
        // x = 0, w = 320 at base 0 fills all 400 columns, while x = 10 takes the ordinary path.
        if (g >= 1 && x <= g_sw.wide_cur_base && x + w - g_sw.wide_cur_base >= g) {
            raster_flat_rect(sw_target_wide(), 0, y * s, g_sw.wide_w * s, h * s, colour);
        } else {
            WideSpan ws = wide_span(x, w);
            raster_flat_rect(sw_target_wide(), ws.left * s, y * s, ws.width * s, h * s, colour);
        }
    }
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t texpage) {
    if (g_sw.texture_filter) sw_rect_uv_limits(u, u + w, v, v + h);
    RectTex tx{clut_x, clut_y, texpage};
    raster_textured_rect(sw_target_1x(), x, y, w, h, u, v, tx);
    int s = g_sw.scale;
    // Only the position and size are scaled; u and v stay in texels because the rasteriser divides
    // by the target's scale.
    if (g_sw.hr) raster_textured_rect(sw_target_hr(), x * s, y * s, w * s, h * s, u, v, tx);
    if (g_sw.wide_cur) {
        WideSpan ws = wide_span(x, w);
        if (ws.stretched) {
            // A stretched width no longer has s pixels to a texel, so the end coordinates are
            // passed and the step follows from the width.
            raster_textured_rect_scaled(sw_target_wide(), ws.left * s, y * s, ws.width * s, h * s, u, v, u + w, v + h,
                                        tx);
        } else {
            raster_textured_rect(sw_target_wide(), ws.left * s, y * s, w * s, h * s, u, v, tx);
        }
    }
}

void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage) {
    if (w <= 0 || h <= 0) return;
    if (g_sw.texture_filter) sw_rect_uv_limits(u0, u1, v0, v1);
    RectTex tx{clut_x, clut_y, texpage};
    raster_textured_rect_scaled(sw_target_1x(), x, y, w, h, u0, v0, u1, v1, tx);
    int s = g_sw.scale;
    if (g_sw.hr) raster_textured_rect_scaled(sw_target_hr(), x * s, y * s, w * s, h * s, u0, v0, u1, v1, tx);
    if (g_sw.wide_cur) {
        WideSpan ws = wide_span(x, w);
        // This form takes any width, so a stretched and a merely shifted span need no separate
        // calls.
        raster_textured_rect_scaled(sw_target_wide(), ws.left * s, y * s, ws.width * s, h * s, u0, v0, u1, v1, tx);
    }
}

void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) {
    step_line(x0, y0, x1, y1, [colour](int, int, int) { return colour; });
}

void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    int a[3] = {c0 & 31, (c0 >> 5) & 31, (c0 >> 10) & 31};
    int b[3] = {c1 & 31, (c1 >> 5) & 31, (c1 >> 10) & 31};
    // The longer axis moves on every step, so k runs from 0 to n and the last point gets c1's
    // channels exactly. A channel going from 0 to 31 over n = 4 is 62 / 4 = 15 at k = 2. Bit 15 of
    // the end colours is dropped.
    step_line(x0, y0, x1, y1, [&](int k, int dx, int dy) {
        int n = dx > dy ? dx : dy;
        // A single point has n = 0; 1 avoids dividing by zero and leaves c0's channels.
        if (n == 0) n = 1;
        int ch[3];
        for (int i = 0; i < 3; ++i) ch[i] = a[i] + (k * (b[i] - a[i])) / n;
        return (uint16_t)(ch[0] | (ch[1] << 5) | (ch[2] << 10));
    });
}

// A 16 x 16 texel tile straight into the current wide surface.
void sw_wide_emit_tile(int clip_top, int x, int y, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t texpage,
                       uint32_t modulation, int semi, int mode, int raw) {
    // The rasteriser reads modulation and blending from the shared state, so they are set first.
    // They stay set after the call, and are set even when there is no wide surface.
    sw_set_color_modulation((int)(modulation & 0xFF), (int)((modulation >> 8) & 0xFF), (int)((modulation >> 16) & 0xFF),
                            raw);
    sw_set_semi_transparency(semi, mode);
    if (!g_sw.wide_cur) return;
    int s = g_sw.scale;
    RasterTarget t = sw_target_wide();
    // The tile replaces the target's clip area with the full surface width and a band of 240 rows
    // from clip_top. At scale 2, clip_top 256 gives rows 512 to 991.
    t.clip_x1 = 0;
    t.clip_x2 = t.width - 1;
    t.clip_y1 = s * clip_top;
    t.clip_y2 = s * (clip_top + 240) - 1;
    RectTex tx{clut_x, clut_y, texpage};
    // The same shift as sw_wide_d, without the backdrop stretch.
    raster_textured_rect(t, (x + g_sw.wide_off + g_sw.view_shift - g_sw.wide_cur_base) * s, y * s, 16 * s, 16 * s, u, v,
                         tx);
}
