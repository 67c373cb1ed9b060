// The per-pixel stage in its plain form, written from the hardware's rules and sharing no code
// with the runtime's stage: the three targets, texel fetch through the window, page and palette,
// the bilinear filter and its clamp limits, modulation, blending and the mask bits. The plain
// triangles, rectangles and lines are built on it; it reads the backend's state and writes
// nothing of it.
#pragma once

#include <cmath>
#include <cstdint>

#include "runtime/gpu/gpu_dirty.h"
#include "runtime/gpu/sw/sw_internal.h"

namespace plain {

// Where a pixel may be written: a surface, its size in its own pixels, its scale against 1x, and
// the clip rectangle. The put functions below take one of these by reference and work the same way
// on video memory, the scaled surface and the wide one; the three makers read the backend's state
// anew at each call.
struct Target {
    uint16_t* surface;
    int width, height, scale;
    int clip_x1, clip_y1, clip_x2, clip_y2;  // inclusive
};

inline Target target_1x() {
    return Target{g_sw.vram, 1024, 512, 1, g_sw.clip_x1, g_sw.clip_y1, g_sw.clip_x2, g_sw.clip_y2};
}

inline Target target_hr() {
    const int s = g_sw.scale;
    // The clip's far edge takes in the whole scaled pixel: at scale 2 a clip_x2 of 319 becomes 2 x
    // 319 + 1 = 639.
    return Target{g_sw.hr,           1024 * s,          512 * s,           s, s * g_sw.clip_x1, s * g_sw.clip_y1,
                  s * g_sw.clip_x2 + s - 1, s * g_sw.clip_y2 + s - 1};
}

// Columns bounded by the view pads, rows by the draw area.
inline Target target_wide() {
    const int s = g_sw.scale;
    // The right pad is a width, so the last column is one before it begins. At scale 2, width 400
    // and pads of 10, columns 20 to 779 are open.
    return Target{g_sw.wide_cur,
                  s * g_sw.wide_w,
                  512 * s,
                  s,
                  s * g_sw.view_pad_left,
                  s * g_sw.clip_y1,
                  s * (g_sw.wide_w - g_sw.view_pad_right) - 1,
                  s * g_sw.clip_y2 + s - 1};
}

// The wide surface's horizontal offset in 1x pixels.
inline int wide_d() { return g_sw.view_shift + g_sw.wide_off - g_sw.wide_cur_base; }

// A 16.16 value times s, to the nearest integer with halves away from zero.
inline int round_fixed(int32_t v16, int s) {
    // The product is taken in 64 bits because a 16.16 value times the scale can pass 32.
    const int64_t p = (int64_t)v16 * s;
    // A right shift rounds a negative number down, so negatives are rounded as positives and
    // negated: 2.5 gives 3 and -2.5 gives -3, where adding a half and shifting would give -2.
    return p >= 0 ? (int)((p + 0x8000) >> 16) : (int)-((0x8000 - p) >> 16);
}

// Tests the surface bounds as well as the clip, so a clip reaching past the surface cannot let a
// write out of it.
inline bool inside(const Target& t, int x, int y) {
    return x >= 0 && y >= 0 && x < t.width && y < t.height && x >= t.clip_x1 && x <= t.clip_x2 && y >= t.clip_y1 &&
           y <= t.clip_y2;
}

inline void mark(const Target& t, int y) {
    // Dirty rows are kept for video memory alone, where y is a 1x row; writes to the other
    // surfaces mark nothing.
    if (t.surface == g_sw.vram) gpu_vram_dirty_mark_row((uint32_t)y);
}

// k is 0 for red, 1 for green, 2 for blue; bit 15 is dropped.
inline int channel(uint16_t c, int k) { return (c >> (5 * k)) & 31; }
// Does not mask, so each channel must already lie in 0 to 31 or it spills into the next. Bit 15
// comes out clear.
inline uint16_t pack(const int ch[3]) { return (uint16_t)(ch[0] | (ch[1] << 5) | (ch[2] << 10)); }

inline uint16_t blend(uint16_t back, uint16_t front, int mode) {
    int ch[3];
    for (int k = 0; k < 3; ++k) {
        const int b = channel(back, k), f = channel(front, k);
        int r;
        // Channels are worked out separately, with no carry between them. Mode 0 halves the sum
        // rounding down, so 10 and 21 give 15; mode 3 cuts the front to a quarter first, so 7 adds
        // 1.
        if (mode == 0)
            r = (b + f) >> 1;
        else if (mode == 1)
            r = b + f > 31 ? 31 : b + f;
        else if (mode == 2)
            r = b - f < 0 ? 0 : b - f;
        else
            r = b + (f >> 2) > 31 ? 31 : b + (f >> 2);
        ch[k] = r;
    }
    return pack(ch);
}

inline uint16_t modulate(uint16_t texel, int fr, int fg, int fb) {
    const int f[3] = {fr, fg, fb};
    int ch[3];
    for (int k = 0; k < 3; ++k) {
        // A factor of 16 changes nothing and 31 nearly doubles: 10 x 24 / 16 = 15, while 31 x 31 /
        // 16 = 60 is capped below.
        const int c = (channel(texel, k) * f[k]) >> 4;
        ch[k] = c > 31 ? 31 : c;
    }
    return pack(ch);
}

// An untextured pixel: mask test, blend when semi-transparency is on, mask set.
inline void put_untextured(const Target& t, int x, int y, uint16_t colour) {
    // Has to come before the address is formed, since x and y may lie off the surface.
    if (!inside(t, x, y)) return;
    uint16_t* p = t.surface + (int64_t)y * t.width + x;
    // Looks at the pixel already there, not at the new colour, so it must run before anything is
    // stored.
    if (g_sw.mask_check_bit && (*p & 0x8000)) return;
    uint16_t c = colour;
    // A blended colour comes back with bit 15 clear; without blending the caller's bit 15 is
    // stored as given.
    if (g_sw.semi_trans_enabled) c = blend(*p, c, g_sw.semi_trans_mode & 3);
    *p = g_sw.mask_set_bit ? (uint16_t)(c | 0x8000) : c;
    mark(t, y);
}

// A textured pixel: texel 0 draws nothing; blended only where the texel's bit 15 is set.
inline void put_textured(const Target& t, int x, int y, uint16_t texel, int fr, int fg, int fb, int raw) {
    if (!inside(t, x, y)) return;
    uint16_t* p = t.surface + (int64_t)y * t.width + x;
    if (g_sw.mask_check_bit && (*p & 0x8000)) return;
    if (texel == 0) return;
    // Both branches drop the texel's bit 15, which is why the blend test below asks texel and not
    // c.
    uint16_t c = raw ? (uint16_t)(texel & 0x7FFF) : modulate(texel, fr, fg, fb);
    if (g_sw.semi_trans_enabled && (texel & 0x8000)) c = blend(*p, c, g_sw.semi_trans_mode & 3);
    *p = g_sw.mask_set_bit ? (uint16_t)(c | 0x8000) : c;
    mark(t, y);
}

// An offset without a mask has no effect, because texel_fetch ANDs the offset with the mask.
inline bool window_active() { return g_sw.tw_mask_x != 0 || g_sw.tw_mask_y != 0; }

inline uint16_t texel_fetch(int u, int v, uint16_t texpage, uint16_t clut_x, uint16_t clut_y) {
    if (window_active()) {
        // Mask and offset count in steps of 8 texels. With both at 31, u 100 becomes 4 OR 248 =
        // 252.
        u = (u & ~(g_sw.tw_mask_x * 8)) | ((g_sw.tw_off_x & g_sw.tw_mask_x) * 8);
        v = (v & ~(g_sw.tw_mask_y * 8)) | ((g_sw.tw_off_y & g_sw.tw_mask_y) * 8);
    }
    const int xbase = (texpage & 15) * 64;
    // Bit 4 of the page adds 256 rows, and the AND keeps the row within the 512 there are.
    const int row = (v + ((texpage & 0x10) ? 256 : 0)) & 511;
    const int depth = (texpage >> 7) & 3;
    const uint16_t* vram = g_sw.vram;
    // Depths 2 and 3 both read the colour directly. A column past 1023 wraps to the start of the
    // same row.
    if (depth >= 2) return vram[row * 1024 + ((xbase + u) & 1023)];
    int index;
    if (depth == 1) {
        // Two texels share a word, the even u in the low byte.
        const uint16_t word = vram[row * 1024 + ((xbase + u / 2) & 1023)];
        index = (word >> (8 * (u & 1))) & 255;
    } else {
        // Four texels share a word, lowest nibble first: u 7 is the top nibble of the second word.
        const uint16_t word = vram[row * 1024 + ((xbase + u / 4) & 1023)];
        index = (word >> (4 * (u & 3))) & 15;
    }
    return vram[(clut_y & 511) * 1024 + ((clut_x + index) & 1023)];
}

// Clamp limits of the filter: u minimum, v minimum, u maximum, v maximum.
struct Limits {
    int lim[4] = {0, 0, 255, 255};
};

inline void settle(int* lo, int* hi) {
    // True for non-negative ends that lie in different blocks of 256: 250 and 259 open the whole
    // range, as the span wraps, while 260 and 270 become 4 and 14.
    if ((*lo ^ *hi) > 255) {
        *lo = 0, *hi = 255;
    } else {
        *lo &= 255, *hi &= 255;
    }
}

inline Limits triangle_limits(const int x[3], const int y[3], const int u[3], const int v[3], bool perspective) {
    Limits l;
    const int64_t area = (int64_t)(x[1] - x[0]) * (y[2] - y[0]) - (int64_t)(x[2] - x[0]) * (y[1] - y[0]);
    for (int axis = 0; axis < 2; ++axis) {
        const int* t = axis == 0 ? u : v;
        int lo = t[0], hi = t[0];
        for (int k = 1; k < 3; ++k) lo = t[k] < lo ? t[k] : lo, hi = t[k] > hi ? t[k] : hi;
        if (!perspective) {
            // nx and ny are the coordinate's slope along x and along y, each multiplied by the
            // signed area, so no division is needed.
            const int64_t nx = (int64_t)t[0] * (y[1] - y[2]) + (int64_t)t[1] * (y[2] - y[0]) + (int64_t)t[2] * (y[0] - y[1]);
            const int64_t ny = (int64_t)t[0] * (x[2] - x[1]) + (int64_t)t[1] * (x[0] - x[2]) + (int64_t)t[2] * (x[1] - x[0]);
            // A slope counts when the coordinate changes along just one screen axis; if it changes
            // along both, g is 0 and the range stays whole.
            int64_t g = nx == 0 ? ny : (ny == 0 ? nx : 0);
            // The winding sets the sign of the area and so of the product; this gives the slope
            // its true sign back.
            if (area < 0) g = -g;
            // The far end of a rising coordinate is not reached: 0 to 16 becomes 0 to 15. A
            // falling one loses its lowest value instead.
            if (g > 0 && lo < hi) hi -= 1;
            if (g < 0 && lo < hi) lo += 1;
        }
        settle(&lo, &hi);
        l.lim[axis] = lo, l.lim[axis + 2] = hi;
    }
    return l;
}

// A texture span from a to b on each axis.
inline Limits rect_limits(int u0, int u1, int v0, int v1) {
    Limits l;
    for (int axis = 0; axis < 2; ++axis) {
        const int a = axis == 0 ? u0 : v0, b = axis == 0 ? u1 : v1;
        // A rising span loses its top and a falling one its bottom: 16 to 32 gives 16..31, 32 to
        // 16 gives 17..32. Equal ends stay as they are.
        int hi = (a > b ? a : b) - (b > a ? 1 : 0);
        int lo = a < b ? a : b;
        if (lo < hi && b < a) lo += 1;
        settle(&lo, &hi);
        l.lim[axis] = lo, l.lim[axis + 2] = hi;
    }
    return l;
}

inline float filter_offset(int scale) { return scale >= 1 ? 0.5f / (float)scale - 0.015625f : 0.484375f; }

inline uint16_t texel_fetch_bilinear(const Limits& l, float u, float v, uint16_t texpage, uint16_t clut_x,
                                     uint16_t clut_y) {
    const float fl_u = std::floor(u), fl_v = std::floor(v);
    const int ub = (int)fl_u & 255, vb = (int)fl_v & 255;
    const int fu = (int)((u - fl_u) * 256.0f), fv = (int)((v - fl_v) * 256.0f);
    // The neighbour lies on the side of the texel's centre that the sample falls on: below one
    // half it is the previous texel, otherwise the next.
    const int du = fu < 128 ? -1 : 1, dv = fv < 128 ? -1 : 1;
    // The weight is the distance from the centre, at most 128 of 256, so the base texel keeps at
    // least half on each axis. A fraction of 192 gives the neighbour 64.
    const int wu = std::abs(fu - 128) < 128 ? std::abs(fu - 128) : 128;
    const int wv = std::abs(fv - 128) < 128 ? std::abs(fv - 128) : 128;
    const bool clamp = !window_active();
    const auto fetch = [&](int uu, int vv) {
        // Keeps neighbours inside the primitive's own texels: with a maximum of 15, a neighbour at
        // 16 reads 15 again. With a window active the window alone decides what is read.
        if (clamp) {
            uu = uu < l.lim[0] ? l.lim[0] : (uu > l.lim[2] ? l.lim[2] : uu);
            vv = vv < l.lim[1] ? l.lim[1] : (vv > l.lim[3] ? l.lim[3] : vv);
        }
        return texel_fetch(uu, vv, texpage, clut_x, clut_y);
    };
    const uint16_t t00 = fetch(ub, vb);
    // A transparent base makes the whole sample transparent. Past this point the base weight is at
    // least 128 x 128, so total cannot be 0 in the division below.
    if (t00 == 0) return 0;
    const uint16_t t[4] = {t00, fetch((ub + du) & 255, vb), fetch(ub, (vb + dv) & 255),
                           fetch((ub + du) & 255, (vb + dv) & 255)};
    int w[4] = {(256 - wu) * (256 - wv), wu * (256 - wv), (256 - wu) * wv, wu * wv};
    int total = 0, masked = 0;
    for (int k = 0; k < 4; ++k) {
        // A transparent neighbour leaves both the sum and the total, so it does not darken the
        // edge of an image.
        if (t[k] == 0) w[k] = 0;
        total += w[k];
        if (t[k] & 0x8000) masked += w[k];
    }
    int ch[3];
    for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int k = 0; k < 4; ++k) sum += w[k] * channel(t[k], c);
        ch[c] = sum / total;
    }
    // Bit 15 is set when texels carrying it hold at least half of the weight that counted.
    return (uint16_t)(pack(ch) | (2 * masked >= total ? 0x8000 : 0));
}

}  // namespace plain
