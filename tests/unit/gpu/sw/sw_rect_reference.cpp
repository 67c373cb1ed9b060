// Rectangles and lines in their plain form, a pixel at a time through the plain per-pixel stage:
// the model the runtime's rectangles and lines are tested against.
#include <cstdlib>

#include "runtime/gpu/sw/sw_backend.h"
#include "tests/unit/gpu/sw/sw_plain_stage.h"
#include "tests/unit/gpu/sw/sw_raster_reference.h"

namespace {

using plain::Target;

// Narrows columns x to x + w - 1 to the clip window and the surface. clip_x2 is inclusive and xe
// exclusive, hence the + 1. With x = -5, w = 20, a clip of 0 to 9 and a wider surface, the span is
// 0 to 10, so columns 0 to 9 are drawn. A rectangle wholly outside gives xs >= xe, and the
// callers' loops then run zero times.
void row_span(const Target& t, int x, int w, int* xs, int* xe) {
    int a = x, b = x + w;  // b exclusive
    if (a < t.clip_x1) a = t.clip_x1;
    if (a < 0) a = 0;
    if (b > t.clip_x2 + 1) b = t.clip_x2 + 1;
    if (b > t.width) b = t.width;
    *xs = a;
    *xe = b;
}

// Both clip rows are inclusive, while height is one past the last row.
bool row_ok(const Target& t, int r) { return r >= 0 && r < t.height && r >= t.clip_y1 && r <= t.clip_y2; }

void raster_flat_rect(const Target& t, int x, int y, int w, int h, uint16_t colour) {
    if (w <= 0 || h <= 0 || !t.surface) return;
    int xs, xe;
    row_span(t, x, w, &xs, &xe);
    for (int i = 0; i < h; ++i) {
        int r = y + i;
        if (!row_ok(t, r)) continue;
        for (int c = xs; c < xe; ++c) plain::put_untextured(t, c, r, colour);
    }
}

// limits is read only on the filtered path, so it may stay zeroed when texture_filter is off.
struct RectTex {
    uint16_t clut_x, clut_y, texpage;
    plain::Limits limits;
};

// Position and size are in the target's own pixels, u and v in texels: each texel covers scale by
// scale pixels.
void raster_textured_rect(const Target& t, int x, int y, int w, int h, int u, int v, const RectTex& tx) {
    if (w <= 0 || h <= 0 || !t.surface) return;
    int s = t.scale;
    float o = plain::filter_offset(s);
    int xs, xe;
    row_span(t, x, w, &xs, &xe);
    for (int i = 0; i < h; ++i) {
        int r = y + i;
        if (!row_ok(t, r)) continue;
        for (int c = xs; c < xe; ++c) {
            // Counted from the unclipped left edge, so clipping hides texels without sliding the
            // texture: with x = -5 the first visible column, 0, has j = 5.
            int j = c - x;
            uint16_t texel;
            if (g_sw.texture_filter) {
                // The sample point is the pixel's left/top edge in texels plus the offset.
                texel = plain::texel_fetch_bilinear(tx.limits, (float)j / (float)s + (float)u + o, (float)i / (float)s + (float)v + o,
                                             tx.texpage, tx.clut_x, tx.clut_y);
            } else {
                // The integer division repeats a texel over s pixels, and the mask wraps within
                // 256 texels. With u = 254 and s = 3, j = 0 to 2 reads 254, 3 to 5 reads 255 and 6
                // reads 0.
                texel = plain::texel_fetch((u + j / s) & 255, (v + i / s) & 255, tx.texpage, tx.clut_x, tx.clut_y);
            }
            plain::put_textured(t, c, r, texel, g_sw.mod_r, g_sw.mod_g, g_sw.mod_b, g_sw.raw_texture);
        }
    }
}

// Spreads the texel range u0 to u1, v0 to v1 over w by h target pixels, whatever the scale. As j
// stays below w, u1 itself is not reached: for 0 to 16 over 32 pixels, j = 31 gives 31 * 16 / 32 =
// 15. A range with u1 below u0 runs backwards, from u0 downwards.
void raster_textured_rect_scaled(const Target& t, int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                 const RectTex& tx) {
    if (w <= 0 || h <= 0 || !t.surface) return;
    float o = plain::filter_offset(t.scale);
    int xs, xe;
    row_span(t, x, w, &xs, &xe);
    for (int i = 0; i < h; ++i) {
        int r = y + i;
        if (!row_ok(t, r)) continue;
        // Multiplied in 64 bits before dividing, so the product cannot overflow an int.
        int64_t vi = (int64_t)i * (v1 - v0) / h;
        for (int c = xs; c < xe; ++c) {
            int j = c - x;
            uint16_t texel;
            if (g_sw.texture_filter) {
                float fu = (float)j * (float)(u1 - u0) / (float)w + (float)u0 + o;
                float fv = (float)i * (float)(v1 - v0) / (float)h + (float)v0 + o;
                texel = plain::texel_fetch_bilinear(tx.limits, fu, fv, tx.texpage, tx.clut_x, tx.clut_y);
            } else {
                int64_t ui = (int64_t)j * (u1 - u0) / w;
                texel = plain::texel_fetch((int)((u0 + ui) & 255), (int)((v0 + vi) & 255), tx.texpage, tx.clut_x, tx.clut_y);
            }
            plain::put_textured(t, c, r, texel, g_sw.mod_r, g_sw.mod_g, g_sw.mod_b, g_sw.raw_texture);
        }
    }
}

// Left and right edge of a rectangle on the wide surface, in 1x units before scaling.
struct WideSpan {
    int left, width;
    // Tells a textured caller that width may differ from the rectangle's own, so one texel per 1x
    // pixel no longer holds.
    bool stretched;
};

// The stretched width is the difference of the two stretched ends, not a stretched w, so
// rectangles that share an edge at 1x still share it here.
WideSpan wide_span(int x, int w) {
    int d = plain::wide_d();
    if (sw_backdrop_stretch_active()) {
        int xl = sw_backdrop_stretch_x(x), xr = sw_backdrop_stretch_x(x + w);
        return WideSpan{d + xl, xr - xl, true};
    }
    return WideSpan{x + d, w, false};
}

void hr_put_block_opaque(int x, int y, uint16_t colour) {
    if (!g_sw.hr) return;
    Target t = plain::target_hr();
    int s = g_sw.scale;
    for (int i = 0; i < s; ++i)
        for (int j = 0; j < s; ++j) plain::put_untextured(t, x * s + j, y * s + i, colour);
}

// The shift d is in 1x units and so is added before scaling: x = 10, d = 53, s = 2 fills columns
// 126 and 127.
void wide_put_block_opaque(int x, int y, uint16_t colour) {
    if (!g_sw.wide_cur) return;
    Target t = plain::target_wide();
    int s = g_sw.scale;
    int d = plain::wide_d();
    for (int i = 0; i < s; ++i)
        for (int j = 0; j < s; ++j) plain::put_untextured(t, (x + d) * s + j, y * s + i, colour);
}

bool point_in_1x(int x, int y) {
    return x >= 0 && x <= 1023 && y >= 0 && y <= 511 && x >= g_sw.clip_x1 && x <= g_sw.clip_x2 && y >= g_sw.clip_y1 &&
           y <= g_sw.clip_y2;
}

// Integer error stepping with both end points drawn; a line of one point draws once and stops.
// From (0,0) to (3,1) err starts at 2 and the points are (0,0), (1,0), (2,1), (3,1). k counts the
// steps from 0 up to the larger of dx and dy.
template <class ColourAt>
void step_line(int x0, int y0, int x1, int y1, ColourAt&& colour_at) {
    int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx - dy;
    int x = x0, y = y0;
    Target t1 = plain::target_1x();
    for (int k = 0;; ++k) {
        uint16_t c = colour_at(k, dx, dy);
        if (point_in_1x(x, y)) plain::put_untextured(t1, x, y, c);
        hr_put_block_opaque(x, y, c);
        wide_put_block_opaque(x, y, c);
        if (x == x1 && y == y1) break;
        // Both tests use the same e, and add gathers their changes, so one pass can move in x and
        // y together.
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

void ref_sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    raster_flat_rect(plain::target_1x(), x, y, w, h, colour);
    int s = g_sw.scale;
    if (g_sw.hr) raster_flat_rect(plain::target_hr(), x * s, y * s, w * s, h * s, colour);
    if (g_sw.wide_cur) {
        // g is the width left between the two side margins. A rectangle that covers all of it
        // fills the whole wide row, margins included: wide_w = 426 and wide_off = 53 give g = 320,
        // so with wide_cur_base 0, x = 0 and w = 320 fills 426 columns, while w = 319 goes through
        // wide_span.
        int g = g_sw.wide_w - 2 * g_sw.wide_off;
        if (g >= 1 && x <= g_sw.wide_cur_base && x + w - g_sw.wide_cur_base >= g) {
            raster_flat_rect(plain::target_wide(), 0, y * s, g_sw.wide_w * s, h * s, colour);
        } else {
            WideSpan ws = wide_span(x, w);
            raster_flat_rect(plain::target_wide(), ws.left * s, y * s, ws.width * s, h * s, colour);
        }
    }
}

void ref_sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                               uint16_t texpage) {
    RectTex tx{clut_x, clut_y, texpage, {}};
    // Worked out once from the texel range, then shared by all the targets.
    if (g_sw.texture_filter) tx.limits = plain::rect_limits(u, u + w, v, v + h);
    raster_textured_rect(plain::target_1x(), x, y, w, h, u, v, tx);
    int s = g_sw.scale;
    if (g_sw.hr) raster_textured_rect(plain::target_hr(), x * s, y * s, w * s, h * s, u, v, tx);
    if (g_sw.wide_cur) {
        WideSpan ws = wide_span(x, w);
        if (ws.stretched) {
            // w texels now cover ws.width * s pixels, so the step comes from the ratio rather than
            // from s.
            raster_textured_rect_scaled(plain::target_wide(), ws.left * s, y * s, ws.width * s, h * s, u, v, u + w, v + h,
                                        tx);
        } else {
            raster_textured_rect(plain::target_wide(), ws.left * s, y * s, w * s, h * s, u, v, tx);
        }
    }
}

void ref_sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t texpage) {
    if (w <= 0 || h <= 0) return;
    RectTex tx{clut_x, clut_y, texpage, {}};
    if (g_sw.texture_filter) tx.limits = plain::rect_limits(u0, u1, v0, v1);
    raster_textured_rect_scaled(plain::target_1x(), x, y, w, h, u0, v0, u1, v1, tx);
    int s = g_sw.scale;
    if (g_sw.hr) raster_textured_rect_scaled(plain::target_hr(), x * s, y * s, w * s, h * s, u0, v0, u1, v1, tx);
    if (g_sw.wide_cur) {
        WideSpan ws = wide_span(x, w);
        raster_textured_rect_scaled(plain::target_wide(), ws.left * s, y * s, ws.width * s, h * s, u0, v0, u1, v1, tx);
    }
}

void ref_sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) {
    step_line(x0, y0, x1, y1, [colour](int, int, int) { return colour; });
}

// Each 5-bit channel moves from c0 to c1 in n steps, so the last point has exactly c1's channels.
// Division truncates towards zero: 0 to 31 over four steps gives 0, 7, 15, 23, 31. Bit 15 of both
// colours is dropped.
void ref_sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    int a[3] = {c0 & 31, (c0 >> 5) & 31, (c0 >> 10) & 31};
    int b[3] = {c1 & 31, (c1 >> 5) & 31, (c1 >> 10) & 31};
    step_line(x0, y0, x1, y1, [&](int k, int dx, int dy) {
        int n = dx > dy ? dx : dy;
        // A single point has no steps; this avoids dividing by zero.
        if (n == 0) n = 1;
        int ch[3];
        for (int i = 0; i < 3; ++i) ch[i] = a[i] + (k * (b[i] - a[i])) / n;
        return (uint16_t)(ch[0] | (ch[1] << 5) | (ch[2] << 10));
    });
}

// A 16 x 16 texel tile straight into the current wide surface.
void ref_sw_wide_emit_tile(int clip_top, int x, int y, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t texpage,
                           uint32_t modulation, int semi, int mode, int raw) {
    // These two setters run before the surface test, so they take effect even when nothing is
    // drawn, and nothing here puts the earlier settings back.
    sw_set_color_modulation((int)(modulation & 0xFF), (int)((modulation >> 8) & 0xFF), (int)((modulation >> 16) & 0xFF),
                            raw);
    sw_set_semi_transparency(semi, mode);
    if (!g_sw.wide_cur) return;
    int s = g_sw.scale;
    Target t = plain::target_wide();
    // The tile ignores the target's own clip window: full width, and 240 lines from clip_top. With
    // s = 2 and clip_top = 0 that is rows 0 to 479.
    t.clip_x1 = 0;
    t.clip_x2 = t.width - 1;
    t.clip_y1 = s * clip_top;
    t.clip_y2 = s * (clip_top + 240) - 1;
    RectTex tx{clut_x, clut_y, texpage, {}};
    raster_textured_rect(t, (x + g_sw.wide_off + g_sw.view_shift - g_sw.wide_cur_base) * s, y * s, 16 * s, 16 * s, u, v,
                         tx);
}

// Each row read whole before it is written; rows in order, so a copy onto rows it has still to
// read reads them as copied.
void ref_sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (w <= 0 || h <= 0) return;
    // Matches both rowbuf and the length of a video memory row.
    if (w > 1024) w = 1024;
    uint16_t rowbuf[1024];
    for (int i = 0; i < h; ++i) {
        // Rows wrap at 512 and columns at 1024, for source and destination alike: sy = 510 reads
        // rows 510, 511, 0.
        int srow = (sy + i) & 511;
        for (int j = 0; j < w; ++j) rowbuf[j] = g_sw.vram[srow * 1024 + ((sx + j) & 1023)];
        int drow = (dy + i) & 511;
        uint16_t set = g_sw.mask_set_bit ? 0x8000 : 0;
        for (int j = 0; j < w; ++j) {
            uint16_t* p = g_sw.vram + drow * 1024 + ((dx + j) & 1023);
            // With checking on, a destination pixel whose bit 15 is already set is kept.
            if (g_sw.mask_check_bit && (*p & 0x8000)) continue;
            *p = rowbuf[j] | set;
        }
        // Marked even if the mask check kept every pixel in the row.
        gpu_vram_dirty_mark_row((uint32_t)drow);
    }
}
