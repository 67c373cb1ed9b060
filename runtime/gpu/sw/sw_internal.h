// Shared state and the per-pixel stage of the software rasteriser (its own files only).
#pragma once

#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define SW_SSE2 1
#endif

#include "runtime/gpu/gpu_dirty.h"

struct RasterTarget {
    uint16_t* surface;
    int32_t width;
    int32_t height;
    int32_t scale;
    int32_t clip_x1, clip_y1, clip_x2, clip_y2;  // inclusive
};

struct SwState {
    uint16_t* vram;  // the 1x image drawn into and read for texels
    int32_t clip_x1, clip_y1, clip_x2, clip_y2;
    int32_t semi_trans_enabled, semi_trans_mode;
    int32_t mask_set_bit, mask_check_bit;
    uint8_t tw_mask_x, tw_mask_y, tw_off_x, tw_off_y;
    uint8_t mod_r, mod_g, mod_b;
    int32_t raw_texture;
    int32_t texture_filter_req, texture_filter, faithful_authority;
    int32_t precise_valid, precise_x16[3], precise_y16[3];
    int32_t perspective_valid;
    float perspective_q[3];
    int32_t perspective_triangles;
    int32_t scale;
    uint16_t* hr;
    int32_t hr_w, hr_h;
    int32_t uv_lim[4];  // u min, v min, u max, v max
    // Wide surfaces.
    uint16_t* wide_cur;
    int32_t wide_w, wide_off, wide_cur_base;
    int32_t view_enabled, view_shift, view_pad_left, view_pad_right;
    uint16_t* wide_surf[4];
    int32_t wide_base[4];
};

extern SwState g_sw;

// Targets of one drawing operation.
RasterTarget sw_target_1x();
RasterTarget sw_target_hr();
RasterTarget sw_target_wide();
// Horizontal offset of the wide surface in 1x pixels.
inline int32_t sw_wide_d() { return g_sw.view_shift + g_sw.wide_off - g_sw.wide_cur_base; }
// Rounds a 16.16 value times s to the nearest integer, halves away from zero.
int32_t sw_round_fixed(int32_t v16, int32_t s);
// The backdrop stretch of the wide target: returns 1 and the stretched x when it applies.
int sw_backdrop_stretch_active();
int32_t sw_backdrop_stretch_x(int32_t x);

// Releases every wide surface and the current target.
void sw_wide_free_all();

// Pixels' positions along a span of width pixels, from 1 to kSwSpanPositionsWidest: k / width
// as the division rounds it, k from 0 to width + 15 (the lanes of a last step of sixteen past the
// span's end); null for other widths. The AVX2 spans load them in place of the divisions, which
// queue on one unit. The widths' positions lie one after another, width's at
// sw_span_positions_row(width) from width 1's.
constexpr int kSwSpanPositionsWidest = 128;
constexpr int sw_span_positions_row(int width) { return (width - 1) * (width + 32) / 2; }
const float* sw_span_positions(int width);

// ---- per-pixel stage ----

inline bool sw_in_target(const RasterTarget& t, int x, int y) {
    return x >= 0 && y >= 0 && x < t.width && y < t.height && x >= t.clip_x1 && x <= t.clip_x2 && y >= t.clip_y1 &&
           y <= t.clip_y2;
}

inline uint16_t sw_blend(uint16_t back, uint16_t front, int mode) {
    int br = back & 31, bg = (back >> 5) & 31, bb = (back >> 10) & 31;
    int fr = front & 31, fg = (front >> 5) & 31, fb = (front >> 10) & 31;
    int r, g, b;
    switch (mode & 3) {
    case 0:
        r = (br + fr) >> 1;
        g = (bg + fg) >> 1;
        b = (bb + fb) >> 1;
        break;
    case 1:
        r = br + fr > 31 ? 31 : br + fr;
        g = bg + fg > 31 ? 31 : bg + fg;
        b = bb + fb > 31 ? 31 : bb + fb;
        break;
    case 2:
        r = br - fr < 0 ? 0 : br - fr;
        g = bg - fg < 0 ? 0 : bg - fg;
        b = bb - fb < 0 ? 0 : bb - fb;
        break;
    default:
        r = br + (fr >> 2) > 31 ? 31 : br + (fr >> 2);
        g = bg + (fg >> 2) > 31 ? 31 : bg + (fg >> 2);
        b = bb + (fb >> 2) > 31 ? 31 : bb + (fb >> 2);
        break;
    }
    return (uint16_t)(r | (g << 5) | (b << 10));
}

inline void sw_mark_written(const RasterTarget& t, int y) {
    if (t.surface == g_sw.vram) gpu_vram_dirty_mark_row((uint32_t)y);
}

// Writes one untextured pixel; the caller has checked that (x, y) lies in the target.
inline void sw_put_untextured_unchecked(const RasterTarget& t, int x, int y, uint16_t colour) {
    uint16_t* p = t.surface + (int64_t)y * t.width + x;
    if (g_sw.mask_check_bit && (*p & 0x8000)) return;
    uint16_t c = colour;
    if (g_sw.semi_trans_enabled) c = sw_blend(*p, c, g_sw.semi_trans_mode);
    *p = g_sw.mask_set_bit ? (uint16_t)(c | 0x8000) : c;
    sw_mark_written(t, y);
}

// Untextured pixels xs to xe of row y, each colours[x - xs] (or `colour` where colours is null),
// with the switches read once and the row marked once.
inline void sw_put_untextured_run(const RasterTarget& t, int y, int xs, int xe, const uint16_t* colours,
                                  uint16_t colour) {
    const int32_t mask_check = g_sw.mask_check_bit, semi = g_sw.semi_trans_enabled, mode = g_sw.semi_trans_mode;
    const uint16_t set = g_sw.mask_set_bit ? 0x8000 : 0;
    uint16_t* p = t.surface + (int64_t)y * t.width;
    if (!mask_check && !semi) {  // every pixel is written
        if (colours)
            for (int x = xs; x < xe; ++x) p[x] = (uint16_t)(colours[x - xs] | set);
        else
            for (int x = xs; x < xe; ++x) p[x] = (uint16_t)(colour | set);
        if (xs < xe) sw_mark_written(t, y);
        return;
    }
    bool wrote = false;
    for (int x = xs; x < xe; ++x) {
        if (mask_check && (p[x] & 0x8000)) continue;
        uint16_t c = colours ? colours[x - xs] : colour;
        if (semi) c = sw_blend(p[x], c, mode);
        p[x] = (uint16_t)(c | set);
        wrote = true;
    }
    if (wrote) sw_mark_written(t, y);
}

inline void sw_put_untextured(const RasterTarget& t, int x, int y, uint16_t colour) {
    if (sw_in_target(t, x, y)) sw_put_untextured_unchecked(t, x, y, colour);
}

inline uint16_t sw_modulate(uint16_t texel, int fr, int fg, int fb) {
    int r = ((texel & 31) * fr) >> 4;
    int g = (((texel >> 5) & 31) * fg) >> 4;
    int b = (((texel >> 10) & 31) * fb) >> 4;
    if (r > 31) r = 31;
    if (g > 31) g = 31;
    if (b > 31) b = 31;
    return (uint16_t)(r | (g << 5) | (b << 10));
}

// The per-pixel switches of one drawing operation, read once.
struct SwPixelWriter {
    int32_t mask_check, semi, semi_mode, mask_set;
};

inline SwPixelWriter sw_pixel_writer() {
    return SwPixelWriter{g_sw.mask_check_bit, g_sw.semi_trans_enabled, g_sw.semi_trans_mode, g_sw.mask_set_bit};
}

// Writes one textured pixel at p; answers whether it was written (texel 0 and masked pixels are not).
inline bool sw_write_textured(const SwPixelWriter& w, uint16_t* p, uint16_t texel, int fr, int fg, int fb, int raw) {
    if (texel == 0) return false;
    if (w.mask_check && (*p & 0x8000)) return false;
    uint16_t c = raw ? (uint16_t)(texel & 0x7FFF) : sw_modulate(texel, fr, fg, fb);
    if (w.semi && (texel & 0x8000)) c = sw_blend(*p, c, w.semi_mode);
    *p = w.mask_set ? (uint16_t)(c | 0x8000) : c;
    return true;
}

// Writes one textured pixel; the caller has checked that (x, y) lies in the target.
inline void sw_put_textured_unchecked(const RasterTarget& t, int x, int y, uint16_t texel, int fr, int fg, int fb,
                                      int raw) {
    if (sw_write_textured(sw_pixel_writer(), t.surface + (int64_t)y * t.width + x, texel, fr, fg, fb, raw))
        sw_mark_written(t, y);
}

inline void put_textured(const RasterTarget& t, int x, int y, uint16_t texel, int fr, int fg, int fb, int raw) {
    if (sw_in_target(t, x, y)) sw_put_textured_unchecked(t, x, y, texel, fr, fg, fb, raw);
}

// Where the texels of one drawing operation come from: window, page and palette, decoded once.
struct SwTexelSource {
    const uint16_t* vram;
    const uint16_t* clut_row;
    int32_t clut_x;
    int32_t u_and, u_or, v_and, v_or;
    int32_t xbase, page_y, depth;
};

inline SwTexelSource sw_texel_source(uint16_t texpage, uint16_t clut_x, uint16_t clut_y) {
    SwTexelSource s;
    s.vram = g_sw.vram;
    s.clut_row = g_sw.vram + (clut_y & 511) * 1024;
    s.clut_x = clut_x;
    s.u_and = ~(g_sw.tw_mask_x * 8);
    s.u_or = (g_sw.tw_off_x & g_sw.tw_mask_x) * 8;
    s.v_and = ~(g_sw.tw_mask_y * 8);
    s.v_or = (g_sw.tw_off_y & g_sw.tw_mask_y) * 8;
    s.xbase = (texpage & 15) * 64;
    s.page_y = (texpage & 0x10) ? 256 : 0;
    s.depth = (texpage >> 7) & 3;
    return s;
}

// Texel at integer coordinates (0 to 255) through the source's window, page and palette.
inline uint16_t sw_texel_at(const SwTexelSource& s, int u, int v) {
    u = (u & s.u_and) | s.u_or;
    v = (v & s.v_and) | s.v_or;
    const uint16_t* line = s.vram + ((v + s.page_y) & 511) * 1024;
    if (s.depth >= 2) return line[(s.xbase + u) & 1023];
    int index;
    if (s.depth == 1) {
        uint16_t w = line[(s.xbase + u / 2) & 1023];
        index = (w >> (8 * (u & 1))) & 255;
    } else {
        uint16_t w = line[(s.xbase + u / 4) & 1023];
        index = (w >> (4 * (u & 3))) & 15;
    }
    return s.clut_row[(s.clut_x + index) & 1023];
}

// Texel of a source of depth Depth (0: 4-bit, 1: 8-bit, 2 and 3: 15-bit) at u (0 to 255,
// window applied) on video memory row `row` (window and page applied).
template <int Depth>
inline uint16_t sw_texel_in_row(const SwTexelSource& s, int u, int row) {
    const uint16_t* line = s.vram + row * 1024;
    if (Depth >= 2) return line[(s.xbase + u) & 1023];
    int index;
    if (Depth == 1) {
        index = (line[(s.xbase + (u >> 1)) & 1023] >> (8 * (u & 1))) & 255;
    } else {
        index = (line[(s.xbase + (u >> 2)) & 1023] >> (4 * (u & 3))) & 15;
    }
    return s.clut_row[(s.clut_x + index) & 1023];
}

inline uint16_t texel_fetch(int u, int v, uint16_t texpage, uint16_t clut_x, uint16_t clut_y) {
    return sw_texel_at(sw_texel_source(texpage, clut_x, clut_y), u, v);
}

uint16_t texel_fetch_bilinear(float u, float v, uint16_t texpage, uint16_t clut_x, uint16_t clut_y);
// The filter's sample offset for a target of scale s.
float sw_filter_offset(int scale);
void sw_tri_uv_limits(const int x[3], const int y[3], const int u[3], const int v[3]);
void sw_rect_uv_limits(int u0, int u1, int v0, int v1);

// Whether cells a to a + len - 1 of a ring of m cells (m a power of two) meet cells b0 to b1.
inline bool sw_ring_meets(int a, int len, int m, int b0, int b1) {
    a &= m - 1;
    const int end = a + len - 1;
    if (end < m) return a <= b1 && b0 <= end;
    return a <= b1 || b0 <= end - m;
}

// Whether drawing into video memory over columns x0..x1 and rows y0..y1 (inclusive, inside video
// memory) can change a texel or palette entry that the source reads. Where it cannot, a run's
// texels may all be read before any of its pixels is written.
bool sw_source_meets(const SwTexelSource& s, int x0, int y0, int x1, int y1);

#if SW_SSE2
// The eight-pixel steps below are forced inline: a copy of its own, compiled for the baseline,
// would be called from the AVX2 spans with every live register spilled around the call.
#if defined(__GNUC__) || defined(__clang__)
#define SW_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define SW_ALWAYS_INLINE inline
#endif

// Eight texels modulated by eight factors a channel (0 to 31 each), with sw_modulate's steps.
SW_ALWAYS_INLINE __m128i sw_modulate8(__m128i t, __m128i mr, __m128i mg, __m128i mb) {
    const __m128i m31 = _mm_set1_epi16(31);
    // A channel times a factor of at most 31 fits a 16-bit lane.
    const __m128i r = _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(t, m31), mr), 4), m31);
    const __m128i g =
        _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(t, 5), m31), mg), 4), m31);
    const __m128i b =
        _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(t, 10), m31), mb), 4), m31);
    return _mm_or_si128(r, _mm_or_si128(_mm_slli_epi16(g, 5), _mm_slli_epi16(b, 10)));
}

// Stores colour over the eight pixels at p except where texel t is 0; answers the lanes written.
SW_ALWAYS_INLINE __m128i sw_store8_opaque(uint16_t* p, __m128i t, __m128i colour) {
    const __m128i clear = _mm_cmpeq_epi16(t, _mm_setzero_si128());
    __m128i* q = reinterpret_cast<__m128i*>(p);
    _mm_storeu_si128(q, _mm_or_si128(_mm_and_si128(clear, _mm_loadu_si128(q)), _mm_andnot_si128(clear, colour)));
    return _mm_andnot_si128(clear, _mm_set1_epi16(-1));
}

// Eight blends of back and front by mode, each channel as sw_blend has it.
SW_ALWAYS_INLINE __m128i sw_blend8(__m128i back, __m128i front, int mode) {
    const __m128i m31 = _mm_set1_epi16(31);
    __m128i out = _mm_setzero_si128();
    for (int s = 0; s <= 10; s += 5) {
        const __m128i b = _mm_and_si128(_mm_srli_epi16(back, s), m31);
        const __m128i f = _mm_and_si128(_mm_srli_epi16(front, s), m31);
        __m128i c;
        switch (mode & 3) {
        case 0:
            c = _mm_srli_epi16(_mm_add_epi16(b, f), 1);
            break;
        case 1:
            c = _mm_min_epi16(_mm_add_epi16(b, f), m31);
            break;
        case 2:
            c = _mm_subs_epu16(b, f);
            break;
        default:
            c = _mm_min_epi16(_mm_add_epi16(b, _mm_srli_epi16(f, 2)), m31);
            break;
        }
        out = _mm_or_si128(out, _mm_slli_epi16(c, s));
    }
    return out;
}

// Eight textured pixels at p, as sw_write_textured writes each: where keep is set and texel t is
// not 0, colour (raw or modulated, bit 15 clear) goes through the mask test, the blend of
// texels with bit 15 and the mask bit; the other pixels are stored back unchanged. Answers the
// lanes written.
SW_ALWAYS_INLINE __m128i sw_write8_textured(const SwPixelWriter& w, uint16_t* p, __m128i t, __m128i colour,
                                            __m128i keep) {
    __m128i* q = reinterpret_cast<__m128i*>(p);
    const __m128i back = _mm_loadu_si128(q);
    __m128i put = _mm_andnot_si128(_mm_cmpeq_epi16(t, _mm_setzero_si128()), keep);
    if (w.mask_check) put = _mm_andnot_si128(_mm_srai_epi16(back, 15), put);
    __m128i c = colour;
    if (w.semi) {
        const __m128i semi = _mm_srai_epi16(t, 15);
        c = _mm_or_si128(_mm_and_si128(semi, sw_blend8(back, c, w.semi_mode)), _mm_andnot_si128(semi, c));
    }
    if (w.mask_set) c = _mm_or_si128(c, _mm_set1_epi16((int16_t)0x8000));
    _mm_storeu_si128(q, _mm_or_si128(_mm_and_si128(put, c), _mm_andnot_si128(put, back)));
    return put;
}
#endif

// Plain writes (no mask test, no blending, no mask bit) of n texels: an opaque texel's colour,
// raw or modulated by c[k][i] (shaded) or fr, fg, fb, is stored, a transparent one leaves its
// pixel; answers whether any pixel was written. The integer steps are sw_modulate's.
template <bool Shaded, bool Raw>
inline bool sw_store_plain(uint16_t* dst, const uint16_t* tex, int n, const int32_t* const* c, int fr, int fg, int fb) {
    int i = 0;
    bool wrote = false;
#if SW_SSE2
    const __m128i vr = _mm_set1_epi16((int16_t)fr), vg = _mm_set1_epi16((int16_t)fg), vb = _mm_set1_epi16((int16_t)fb);
    __m128i opaque_any = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tex + i));
        __m128i colour;
        if (Raw) {
            colour = _mm_and_si128(t, _mm_set1_epi16(0x7FFF));
        } else if (Shaded) {
            // Channels are 0 to 31, so the signed packing keeps them.
            const __m128i mr = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c[0] + i)),
                                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(c[0] + i + 4)));
            const __m128i mg = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c[1] + i)),
                                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(c[1] + i + 4)));
            const __m128i mb = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c[2] + i)),
                                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(c[2] + i + 4)));
            colour = sw_modulate8(t, mr, mg, mb);
        } else {
            colour = sw_modulate8(t, vr, vg, vb);
        }
        opaque_any = _mm_or_si128(opaque_any, sw_store8_opaque(dst + i, t, colour));
    }
    wrote = _mm_movemask_epi8(opaque_any) != 0;
#endif
    for (; i < n; ++i) {
        const uint16_t texel = tex[i];
        if (texel == 0) continue;
        if (Raw)
            dst[i] = (uint16_t)(texel & 0x7FFF);
        else if (Shaded)
            dst[i] = sw_modulate(texel, c[0][i], c[1][i], c[2][i]);
        else
            dst[i] = sw_modulate(texel, fr, fg, fb);
        wrote = true;
    }
    return wrote;
}
