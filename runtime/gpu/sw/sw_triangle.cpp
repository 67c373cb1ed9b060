// Software backend: triangle rasterisation (flat, Gouraud, textured, shaded-textured).
// Edges are stepped in 32.32 fixed point with the GPU's rounding; spans are half-open on
// the right and the bottom row is never drawn, so triangles sharing an edge never overlap.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "runtime/gpu/sw/sw_backend.h"
#include "runtime/gpu/sw/sw_internal.h"

#if SW_SSE2 && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SW_AVX2_FORM 1
#endif

namespace {

struct TriVertex {
    int x, y;
    int c[3];    // 5-bit channels (flat and Gouraud)
    float u, v;  // texture coordinates
    float q, uq, vq;
    float fc[3];  // 5-bit channels in single precision (shaded-textured)
};

struct Edge {
    int64_t xa;
    int ya;
    int64_t slope;
};

Edge make_edge(const TriVertex& a, const TriVertex& b) {
    Edge e{a.x, a.y, 0};
    int64_t dx = (int64_t)b.x - a.x;
    int64_t dy = (int64_t)b.y - a.y;
    if (dy > 0) {
        int64_t r = dx > 0 ? dy - 1 : (dx < 0 ? -(dy - 1) : 0);
        e.slope = (dx * (int64_t(1) << 32) + r) / dy;
    }
    return e;
}

inline int edge_x(const Edge& e, int y) {
    int64_t v = e.xa * (int64_t(1) << 32) + (int64_t)0xFFFFF800 + e.slope * (int64_t)(y - e.ya);
    return (int)(v >> 32);
}

struct RowInfo {
    int y;
    int x_long, x_short;
    float t_long;         // position along the long edge
    float t_short;        // position along the short edge in use
    const TriVertex* s0;  // short edge start and end
    const TriVertex* s1;
};

// The rows of a triangle: its vertices sorted by y (equal ys keeping their order), its edges
// and the drawable rows y0 to y1 - 1.
struct TriRows {
    const TriVertex* top;
    const TriVertex* mid;
    const TriVertex* bot;
    Edge el, eu, ed;
    int y0, y1;
    float fh, fu, fd;
};

// Answers false for a triangle without height.
inline bool tri_rows(const RasterTarget& t, const TriVertex& a, const TriVertex& b, const TriVertex& c, TriRows* w) {
    const TriVertex* v[3] = {&a, &b, &c};
    if (v[1]->y < v[0]->y) std::swap(v[0], v[1]);
    if (v[2]->y < v[1]->y) {
        std::swap(v[1], v[2]);
        if (v[1]->y < v[0]->y) std::swap(v[0], v[1]);
    }
    const TriVertex& top = *v[0];
    const TriVertex& mid = *v[1];
    const TriVertex& bot = *v[2];
    const int H = bot.y - top.y;
    if (H <= 0) return false;
    w->top = &top, w->mid = &mid, w->bot = &bot;
    w->el = make_edge(top, bot);
    w->eu = make_edge(top, mid);
    w->ed = make_edge(mid, bot);
    int y0 = top.y, y1 = bot.y;
    if (y0 < t.clip_y1) y0 = t.clip_y1;
    if (y0 < 0) y0 = 0;
    if (y1 > t.clip_y2 + 1) y1 = t.clip_y2 + 1;
    if (y1 > t.height) y1 = t.height;
    w->y0 = y0, w->y1 = y1;
    w->fh = (float)H;
    const int du = mid.y - top.y, dd = bot.y - mid.y;
    w->fu = (float)(du > 1 ? du : 1), w->fd = (float)(dd > 1 ? dd : 1);
    return true;
}

inline RowInfo tri_row(const TriRows& w, int y) {
    RowInfo r;
    r.y = y;
    r.x_long = edge_x(w.el, y);
    r.t_long = (float)(y - w.top->y) / w.fh;
    if (y < w.mid->y) {
        r.x_short = edge_x(w.eu, y);
        r.t_short = (float)(y - w.top->y) / w.fu;
        r.s0 = w.top;
        r.s1 = w.mid;
    } else {
        r.x_short = edge_x(w.ed, y);
        r.t_short = (float)(y - w.mid->y) / w.fd;
        r.s0 = w.mid;
        r.s1 = w.bot;
    }
    return r;
}

// Walks the rows of a triangle and hands each drawable row to fn.
template <class Fn>
void walk_triangle(const RasterTarget& t, const TriVertex& a, const TriVertex& b, const TriVertex& c, Fn&& fn) {
    TriRows w;
    if (!tri_rows(t, a, b, c, &w)) return;
    for (int y = w.y0; y < w.y1; ++y) fn(tri_row(w, y), *w.top, *w.bot);
}

inline void span_bounds(const RasterTarget& t, int left, int right, int* xs, int* xe) {
    int a = left, b = right;
    if (a < t.clip_x1) a = t.clip_x1;
    if (a < 0) a = 0;
    if (b > t.clip_x2 + 1) b = t.clip_x2 + 1;
    if (b > t.width) b = t.width;
    *xs = a;
    *xe = b;
}

void raster_flat_triangle(const RasterTarget& t, const TriVertex& a, const TriVertex& b, const TriVertex& c,
                          uint16_t colour) {
    walk_triangle(t, a, b, c, [&](const RowInfo& r, const TriVertex&, const TriVertex&) {
        int left = std::min(r.x_long, r.x_short), right = std::max(r.x_long, r.x_short);
        int xs, xe;
        span_bounds(t, left, right, &xs, &xe);
        if (xs < xe) sw_put_untextured_run(t, r.y, xs, xe, nullptr, colour);
    });
}

inline int clamp31(int v) { return v < 0 ? 0 : (v > 31 ? 31 : v); }

// The span form in use: the fastest the CPU offers unless a caller chose one.
int s_span_form = -1;

bool span_form_runs(int form) {
    if (form == SW_SPAN_BASELINE) return true;
#if SW_AVX2_FORM
    if (form == SW_SPAN_AVX2) {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2");
    }
#endif
    return false;
}

inline int span_form() {
    if (s_span_form < 0) s_span_form = span_form_runs(SW_SPAN_AVX2) ? SW_SPAN_AVX2 : SW_SPAN_BASELINE;
    return s_span_form;
}

#if SW_SSE2
// Four pixels' positions along a span as fractions, each the single-precision quotient the
// per-pixel form takes: a packed division rounds each lane exactly as a scalar one does.
inline __m128 span_fractions(int first, float d) {
    const __m128i k = _mm_add_epi32(_mm_set1_epi32(first), _mm_setr_epi32(0, 1, 2, 3));
    return _mm_div_ps(_mm_cvtepi32_ps(k), _mm_set1_ps(d));
}
inline __m128i clamp31x4(__m128i v) {
    v = _mm_and_si128(v, _mm_cmpgt_epi32(v, _mm_setzero_si128()));
    const __m128i over = _mm_cmpgt_epi32(v, _mm_set1_epi32(31));
    return _mm_or_si128(_mm_andnot_si128(over, v), _mm_and_si128(over, _mm_set1_epi32(31)));
}
#endif

// A Gouraud span's ends: its left end, its width d (at least 1) and each channel's colour at
// the left end and its difference to the right end.
struct GouraudSpan {
    int left;
    float d;
    int cl[3];
    float diff[3];
};

inline uint16_t gouraud_pixel(const GouraudSpan& g, int x) {
    const float f = (float)(x - g.left) / g.d;
    int ch[3];
    for (int k = 0; k < 3; ++k) ch[k] = clamp31((int)(f * g.diff[k]) + g.cl[k]);
    return (uint16_t)(ch[0] | (ch[1] << 5) | (ch[2] << 10));
}

// The colours of pixels xs to xe - 1 (xe - xs of them, at least 8) into out, each OR set, eight
// at a time; the last eight end at xe, drawing again pixels the group before drew: the colours
// are a function of the pixel alone.
#if SW_SSE2
inline __m128i gouraud_half(const GouraudSpan& g, int first) {
    const __m128 f = span_fractions(first, g.d);
    __m128i c = _mm_setzero_si128();
    for (int k = 0; k < 3; ++k) {
        const __m128i ch =
            _mm_add_epi32(_mm_cvttps_epi32(_mm_mul_ps(f, _mm_set1_ps(g.diff[k]))), _mm_set1_epi32(g.cl[k]));
        c = _mm_or_si128(c, _mm_slli_epi32(clamp31x4(ch), 5 * k));
    }
    return c;
}
void gouraud_run_baseline(const GouraudSpan& g, int xs, int xe, uint16_t* out, uint16_t set) {
    const __m128i bit = _mm_set1_epi16((int16_t)set);
    for (int x = xs;; x += 8) {
        if (x > xe - 8) x = xe - 8;
        const __m128i c = _mm_packs_epi32(gouraud_half(g, x - g.left), gouraud_half(g, x + 4 - g.left));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (x - xs)), _mm_or_si128(c, bit));
        if (x == xe - 8) break;
    }
}
#endif

#if SW_AVX2_FORM
__attribute__((target("avx2"))) inline __m256i gouraud_channel(__m256 f, __m256 diff, __m256i cl) {
    const __m256i c = _mm256_add_epi32(_mm256_cvttps_epi32(_mm256_mul_ps(f, diff)), cl);
    return _mm256_min_epi32(_mm256_max_epi32(c, _mm256_setzero_si256()), _mm256_set1_epi32(31));
}
// No FMA in the target: each product and sum is rounded on its own, as in the per-pixel form.
__attribute__((target("avx2"))) void gouraud_run_avx2(const GouraudSpan& g, int xs, int xe, uint16_t* out,
                                                      uint16_t set) {
    const __m256 d = _mm256_set1_ps(g.d);
    const __m256 dr = _mm256_set1_ps(g.diff[0]), dg = _mm256_set1_ps(g.diff[1]), db = _mm256_set1_ps(g.diff[2]);
    const __m256i cr = _mm256_set1_epi32(g.cl[0]), cg = _mm256_set1_epi32(g.cl[1]), cb = _mm256_set1_epi32(g.cl[2]);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i bit = _mm_set1_epi16((int16_t)set);
    for (int x = xs;; x += 8) {
        if (x > xe - 8) x = xe - 8;
        const __m256 f = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x - g.left), lanes)), d);
        const __m256i c = _mm256_or_si256(
            _mm256_or_si256(gouraud_channel(f, dr, cr), _mm256_slli_epi32(gouraud_channel(f, dg, cg), 5)),
            _mm256_slli_epi32(gouraud_channel(f, db, cb), 10));
        const __m128i p = _mm_packs_epi32(_mm256_castsi256_si128(c), _mm256_extracti128_si256(c, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (x - xs)), _mm_or_si128(p, bit));
        if (x == xe - 8) break;
    }
}
#endif

// The colours of a Gouraud span's pixels from xs to xe, as the per-pixel form gives them, each
// OR set.
void gouraud_span_colours(const GouraudSpan& g, int xs, int xe, uint16_t* out, uint16_t set) {
    if (xe - xs >= 8) {
#if SW_AVX2_FORM
        if (span_form() == SW_SPAN_AVX2) return gouraud_run_avx2(g, xs, xe, out, set);
#endif
#if SW_SSE2
        return gouraud_run_baseline(g, xs, xe, out, set);
#endif
    }
    for (int x = xs; x < xe; ++x) out[x - xs] = (uint16_t)(gouraud_pixel(g, x) | set);
}

void raster_gouraud_triangle(const RasterTarget& t, const TriVertex& a, const TriVertex& b, const TriVertex& c) {
    // Every pixel is written where nothing is tested or blended, so the colours go straight to the row.
    const bool plain = !g_sw.mask_check_bit && !g_sw.semi_trans_enabled;
    const uint16_t set = g_sw.mask_set_bit ? 0x8000 : 0;
    walk_triangle(t, a, b, c, [&](const RowInfo& r, const TriVertex& top, const TriVertex& bot) {
        int cl_long[3], cl_short[3];
        for (int k = 0; k < 3; ++k) {
            cl_long[k] = (int)(r.t_long * (float)(bot.c[k] - top.c[k])) + top.c[k];
            cl_short[k] = r.s0->c[k] + (int)((float)(r.s1->c[k] - r.s0->c[k]) * r.t_short);
        }
        bool short_left = r.x_short < r.x_long;
        int left = short_left ? r.x_short : r.x_long;
        int right = short_left ? r.x_long : r.x_short;
        const int* cl = short_left ? cl_short : cl_long;
        const int* cr = short_left ? cl_long : cl_short;
        int xs, xe;
        span_bounds(t, left, right, &xs, &xe);
        if (xs >= xe) return;
        // A span with pixels has its ends apart.
        GouraudSpan g{left,
                      (float)(right - left),
                      {cl[0], cl[1], cl[2]},
                      {(float)(cr[0] - cl[0]), (float)(cr[1] - cl[1]), (float)(cr[2] - cl[2])}};
        if (plain) {
            gouraud_span_colours(g, xs, xe, t.surface + (int64_t)r.y * t.width + xs, set);
            sw_mark_written(t, r.y);
            return;
        }
        uint16_t colours[1024];
        for (int x0 = xs; x0 < xe; x0 += 1024) {
            const int x1 = xe - x0 < 1024 ? xe : x0 + 1024;
            gouraud_span_colours(g, x0, x1, colours, 0);
            sw_put_untextured_run(t, r.y, x0, x1, colours, 0);
        }
    });
}

struct TexArgs {
    uint16_t clut_x, clut_y, texpage;
    int perspective;
    int filter;
    float offset;
};

inline float lerp_long(float tl, float top, float bot) { return tl * (bot - top) + top; }
inline float lerp_short(float ts, float s0, float s1) { return s0 + (s1 - s0) * ts; }

// One run of a span's pixels, worked out before any is drawn: window-applied texel column,
// VRAM row and (shaded) colour of each pixel. The arithmetic is the per-pixel form, pixel by
// pixel, so the values are exactly those of a pixel-at-a-time walk.
constexpr int kRun = 64;
struct SpanRun {
    int32_t u[kRun], row[kRun];
    int32_t c[3][kRun];
};

struct SpanEnds {
    int left;
    float D;
    float uL, uR, vL, vR, qL, qR, uqL, uqR, vqL, vqR;
    const float* cL;
    const float* cR;
};

template <bool Shaded, bool Perspective>
void span_run_coords(const SpanEnds& e, const SwTexelSource& src, int x0, int n, SpanRun* r) {
    const float du = e.uR - e.uL, dv = e.vR - e.vL;
    int i = 0;
#if SW_SSE2
    if (!Perspective) {
        const __m128 vdu = _mm_set1_ps(du), vdv = _mm_set1_ps(dv), vul = _mm_set1_ps(e.uL), vvl = _mm_set1_ps(e.vL);
        const __m128i b255 = _mm_set1_epi32(255), b511 = _mm_set1_epi32(511);
        const __m128i uand = _mm_set1_epi32(src.u_and), uor = _mm_set1_epi32(src.u_or);
        const __m128i vand = _mm_set1_epi32(src.v_and), vor = _mm_set1_epi32(src.v_or);
        const __m128i py = _mm_set1_epi32(src.page_y);
        for (; i + 4 <= n; i += 4) {
            const __m128 f = span_fractions(x0 + i - e.left, e.D);
            const __m128i u = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(vdu, f), vul));
            const __m128i v = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(vdv, f), vvl));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(r->u + i),
                             _mm_or_si128(_mm_and_si128(_mm_and_si128(u, b255), uand), uor));
            const __m128i row = _mm_or_si128(_mm_and_si128(_mm_and_si128(v, b255), vand), vor);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(r->row + i), _mm_and_si128(_mm_add_epi32(row, py), b511));
            if (Shaded) {
                for (int k = 0; k < 3; ++k) {
                    const __m128 c = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(e.cR[k] - e.cL[k]), f), _mm_set1_ps(e.cL[k]));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(r->c[k] + i), clamp31x4(_mm_cvttps_epi32(c)));
                }
            }
        }
    }
#endif
    for (; i < n; ++i) {
        const float f = (float)(x0 + i - e.left) / e.D;
        float u = du * f + e.uL;
        float v = dv * f + e.vL;
        if (Perspective) {
            const float q = (e.qR - e.qL) * f + e.qL;
            if ((double)q > 1e-12) {
                u = ((e.uqR - e.uqL) * f + e.uqL) / q;
                v = ((e.vqR - e.vqL) * f + e.vqL) / q;
            }
        }
        r->u[i] = (((int)u & 255) & src.u_and) | src.u_or;
        r->row[i] = (((((int)v & 255) & src.v_and) | src.v_or) + src.page_y) & 511;
        if (Shaded) {
            for (int k = 0; k < 3; ++k) r->c[k][i] = clamp31((int)((e.cR[k] - e.cL[k]) * f + e.cL[k]));
        }
    }
}

// Plain: no mask test, no blending and no mask bit, so a texel's colour is simply stored.
template <int Depth, bool Shaded, bool Raw, bool Plain>
bool span_run_draw(const SwTexelSource& src, const SwPixelWriter& w, uint16_t* dst, int n, const SpanRun& r, int mod_r,
                   int mod_g, int mod_b) {
    bool wrote = false;
    for (int i = 0; i < n; ++i) {
        const uint16_t texel = sw_texel_in_row<Depth>(src, r.u[i], r.row[i]);
        if (texel == 0) continue;
        if (Plain) {
            if (Raw)
                dst[i] = (uint16_t)(texel & 0x7FFF);
            else if (Shaded)
                dst[i] = sw_modulate(texel, r.c[0][i], r.c[1][i], r.c[2][i]);
            else
                dst[i] = sw_modulate(texel, mod_r, mod_g, mod_b);
            wrote = true;
        } else if (Shaded) {
            wrote |= sw_write_textured(w, dst + i, texel, r.c[0][i], r.c[1][i], r.c[2][i], Raw);
        } else {
            wrote |= sw_write_textured(w, dst + i, texel, mod_r, mod_g, mod_b, Raw);
        }
    }
    return wrote;
}

template <bool Shaded, bool Raw, bool Plain>
bool span_run_draw_depth(const SwTexelSource& src, const SwPixelWriter& w, uint16_t* dst, int n, const SpanRun& r,
                         int mod_r, int mod_g, int mod_b) {
    switch (src.depth) {
    case 0:
        return span_run_draw<0, Shaded, Raw, Plain>(src, w, dst, n, r, mod_r, mod_g, mod_b);
    case 1:
        return span_run_draw<1, Shaded, Raw, Plain>(src, w, dst, n, r, mod_r, mod_g, mod_b);
    default:
        return span_run_draw<2, Shaded, Raw, Plain>(src, w, dst, n, r, mod_r, mod_g, mod_b);
    }
}

// A 4-bit source whose palette cannot change while the triangle is drawn, with one colour
// for every pixel and plain writes: each palette entry's stored colour is worked out once.
// An entry is 0 for a transparent texel, else 0x8000 | the colour (plain writes never set bit 15).
bool span_run_draw_palette(const SwTexelSource& src, uint16_t* dst, int n, const SpanRun& r, const uint16_t* stored) {
    bool wrote = false;
    for (int i = 0; i < n; ++i) {
        const int u = r.u[i];
        const uint16_t word = src.vram[r.row[i] * 1024 + ((src.xbase + (u >> 2)) & 1023)];
        const uint16_t e = stored[(word >> (4 * (u & 3))) & 15];
        if (e) {
            dst[i] = (uint16_t)(e & 0x7FFF);
            wrote = true;
        }
    }
    return wrote;
}

template <bool Shaded>
bool span_run_draw_any(const SwTexelSource& src, const SwPixelWriter& w, uint16_t* dst, int n, const SpanRun& r,
                       int mod_r, int mod_g, int mod_b, bool raw, bool plain) {
    if (raw) {
        return plain ? span_run_draw_depth<Shaded, true, true>(src, w, dst, n, r, mod_r, mod_g, mod_b)
                     : span_run_draw_depth<Shaded, true, false>(src, w, dst, n, r, mod_r, mod_g, mod_b);
    }
    return plain ? span_run_draw_depth<Shaded, false, true>(src, w, dst, n, r, mod_r, mod_g, mod_b)
                 : span_run_draw_depth<Shaded, false, false>(src, w, dst, n, r, mod_r, mod_g, mod_b);
}

// Plain writes of a run whose texels cannot be changed by the run's own writes: the texels are
// read first, then stored eight at a time.
template <int Depth, bool Shaded>
bool span_run_draw_gathered(const SwTexelSource& src, uint16_t* dst, int n, const SpanRun& r, int mod_r, int mod_g,
                            int mod_b, bool raw) {
    uint16_t tex[kRun];
    for (int i = 0; i < n; ++i) tex[i] = sw_texel_in_row<Depth>(src, r.u[i], r.row[i]);
    const int32_t* const c[3] = {r.c[0], r.c[1], r.c[2]};
    return raw ? sw_store_plain<Shaded, true>(dst, tex, n, c, mod_r, mod_g, mod_b)
               : sw_store_plain<Shaded, false>(dst, tex, n, c, mod_r, mod_g, mod_b);
}

template <bool Shaded>
bool span_run_draw_gathered_depth(const SwTexelSource& src, uint16_t* dst, int n, const SpanRun& r, int mod_r,
                                  int mod_g, int mod_b, bool raw) {
    switch (src.depth) {
    case 0:
        return span_run_draw_gathered<0, Shaded>(src, dst, n, r, mod_r, mod_g, mod_b, raw);
    case 1:
        return span_run_draw_gathered<1, Shaded>(src, dst, n, r, mod_r, mod_g, mod_b, raw);
    default:
        return span_run_draw_gathered<2, Shaded>(src, dst, n, r, mod_r, mod_g, mod_b, raw);
    }
}

#if SW_SSE2
// A span without perspective, eight pixels at a time: the float rule's coordinates (and
// colours), the texel and the written colour in one pass. Lanes past the
// span's end are worked out and not stored; their texel addresses are masked into video memory
// like any other.
struct AffineSpan {
    // Per triangle.
    __m128i u_keep, u_or, v_keep, v_or, xbase;  // v_or carries the page's row
    __m128i mr, mg, mb;                         // one colour for every pixel
    const SwTexelSource* src;
    SwPixelWriter w;               // the mask test, blending and mask bit
    bool plain;                    // none of them: colours are simply stored
    const uint16_t* stored;        // the palette's stored colours (4-bit sources with one colour)
    __m128i stored_lo, stored_hi;  // their low and high bytes, for byte-shuffle look-ups
    // Per row.
    __m128 D, du, uL, dv, vL, dc[3], cL[3];
    // Checked spans: the video memory addresses the span writes, lo to lo + len - 1.
    __m128i written_lo, written_len;
};

inline __m128i affine_column(const AffineSpan& a, __m128 f) {
    const __m128i u = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(a.du, f), a.uL));
    return _mm_or_si128(_mm_and_si128(u, a.u_keep), a.u_or);
}
inline __m128i affine_row(const AffineSpan& a, __m128 f) {
    const __m128i v = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(a.dv, f), a.vL));
    return _mm_or_si128(_mm_and_si128(v, a.v_keep), a.v_or);
}
// Eight shaded channels, clamped to 0..31 (the saturating packing keeps the clamp's answer).
inline __m128i affine_channel(const AffineSpan& a, int k, __m128 f0, __m128 f1) {
    const __m128i lo = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(a.dc[k], f0), a.cL[k]));
    const __m128i hi = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(a.dc[k], f1), a.cL[k]));
    return _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128()), _mm_set1_epi16(31));
}
inline __m128i affine_written(const AffineSpan& a, __m128i at) {
    const __m128i d = _mm_sub_epi32(at, a.written_lo);
    return _mm_and_si128(_mm_cmpgt_epi32(d, _mm_set1_epi32(-1)), _mm_cmpgt_epi32(a.written_len, d));
}

// Eight texels' colours: raw (mode 0), modulated by one colour (1) or by the shaded channels
// r, g, b (2).
template <int Mode>
inline __m128i affine_colour(const AffineSpan& a, __m128i t, __m128i r, __m128i g, __m128i b) {
    if (Mode == 0) return _mm_and_si128(t, _mm_set1_epi16(0x7FFF));
    if (Mode == 1) return sw_modulate8(t, a.mr, a.mg, a.mb);
    return sw_modulate8(t, r, g, b);
}

// Writes the colours of the opaque ones of the first `left` (fewer than eight) of eight texels at
// dst lane by lane through writer; sets *wrote if one is written.
template <bool Plain>
inline void affine_store8_lanes(const SwPixelWriter& writer, uint16_t* dst, int left, __m128i t, __m128i colour,
                                bool* wrote) {
    alignas(16) uint16_t tex[8], col[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(tex), t);
    _mm_store_si128(reinterpret_cast<__m128i*>(col), colour);
    const SwPixelWriter w = Plain ? SwPixelWriter{0, 0, 0, 0} : writer;
    for (int j = 0; j < left; ++j) {
        if (!tex[j]) continue;
        if (w.mask_check && (dst[j] & 0x8000)) continue;
        uint16_t c = col[j];
        if (w.semi && (tex[j] & 0x8000)) c = sw_blend(dst[j], c, w.semi_mode);
        dst[j] = w.mask_set ? (uint16_t)(c | 0x8000) : c;
        *wrote = true;
    }
}
// The same for eight texels, or the first `left` where fewer remain, through the span's writer; the
// lanes of a whole group written join *any.
template <bool Plain>
inline void affine_store8(const AffineSpan& a, uint16_t* dst, int left, __m128i t, __m128i colour, __m128i* any,
                          bool* wrote) {
    if (left >= 8) {
        *any = _mm_or_si128(*any, Plain ? sw_store8_opaque(dst, t, colour)
                                        : sw_write8_textured(a.w, dst, t, colour, _mm_set1_epi16(-1)));
        return;
    }
    affine_store8_lanes<Plain>(a.w, dst, left, t, colour, wrote);
}

// Mode 0: raw texels (or palette entries), 1: one colour for every pixel, 2: shaded. Checked:
// the span may draw over texels it reads; it stops before the first eight pixels that read an
// address it writes, and answers how many pixels it drew, so that the rest is drawn pixel by
// pixel (the pixels before read no address the span writes, so they read what a pixel-by-pixel
// walk reads). room: how many pixels from dst the surface holds, as span_affine_avx2 takes it.
template <int Depth, int Mode, bool Palette, bool Checked, bool Plain>
int span_affine(const AffineSpan& a, uint16_t* dst, int k0, int n, int room, bool* wrote) {
    const SwTexelSource& src = *a.src;
    constexpr int kShift = Depth >= 2 ? 0 : (Depth == 1 ? 1 : 2);
    const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3), four = _mm_set1_epi32(4), cols = _mm_set1_epi32(1023);
    __m128i any = _mm_setzero_si128();
    *wrote = false;
    int i = 0;
    for (; i < n; i += 8) {
        const __m128i k = _mm_add_epi32(_mm_set1_epi32(k0 + i), lanes);
        const __m128 f0 = _mm_div_ps(_mm_cvtepi32_ps(k), a.D);
        const __m128 f1 = _mm_div_ps(_mm_cvtepi32_ps(_mm_add_epi32(k, four)), a.D);
        const __m128i u0 = affine_column(a, f0), u1 = affine_column(a, f1);
        alignas(16) uint32_t at[8], sh[8];
        const __m128i i0 = _mm_or_si128(_mm_slli_epi32(affine_row(a, f0), 10),
                                        _mm_and_si128(_mm_add_epi32(_mm_srli_epi32(u0, kShift), a.xbase), cols));
        const __m128i i1 = _mm_or_si128(_mm_slli_epi32(affine_row(a, f1), 10),
                                        _mm_and_si128(_mm_add_epi32(_mm_srli_epi32(u1, kShift), a.xbase), cols));
        if (Checked) {
            __m128i hit = _mm_or_si128(affine_written(a, i0), affine_written(a, i1));
            if (n - i < 8) {  // lanes past the end read nothing
                const __m128i m = _mm_set1_epi32(n - i);
                hit =
                    _mm_or_si128(_mm_and_si128(affine_written(a, i0), _mm_cmpgt_epi32(m, lanes)),
                                 _mm_and_si128(affine_written(a, i1), _mm_cmpgt_epi32(m, _mm_add_epi32(lanes, four))));
            }
            if (_mm_movemask_epi8(hit)) break;
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(at), i0);
        _mm_store_si128(reinterpret_cast<__m128i*>(at + 4), i1);
        if (Depth < 2) {
            const __m128i part = _mm_set1_epi32((1 << kShift) - 1);
            _mm_store_si128(reinterpret_cast<__m128i*>(sh), _mm_slli_epi32(_mm_and_si128(u0, part), 4 - kShift));
            _mm_store_si128(reinterpret_cast<__m128i*>(sh + 4), _mm_slli_epi32(_mm_and_si128(u1, part), 4 - kShift));
        }
        const auto fetch = [&](int j) -> int {
            const uint16_t w = src.vram[at[j]];
            if (Depth >= 2) return w;
            const int index = (w >> sh[j]) & (Depth == 1 ? 255 : 15);
            return Palette ? a.stored[index] : src.clut_row[(src.clut_x + index) & 1023];
        };
        __m128i t = _mm_cvtsi32_si128(fetch(0));
        t = _mm_insert_epi16(t, fetch(1), 1);
        t = _mm_insert_epi16(t, fetch(2), 2);
        t = _mm_insert_epi16(t, fetch(3), 3);
        t = _mm_insert_epi16(t, fetch(4), 4);
        t = _mm_insert_epi16(t, fetch(5), 5);
        t = _mm_insert_epi16(t, fetch(6), 6);
        t = _mm_insert_epi16(t, fetch(7), 7);
        __m128i cr = t, cg = t, cb = t;
        if (Mode == 2)
            cr = affine_channel(a, 0, f0, f1), cg = affine_channel(a, 1, f0, f1), cb = affine_channel(a, 2, f0, f1);
        const __m128i colour = affine_colour<Mode>(a, t, cr, cg, cb);
        if (n - i < 8 && room - i >= 8) {
            // A last group with eight pixels of room writes those past the span's end back unchanged.
            const __m128i keep =
                _mm_cmpgt_epi16(_mm_set1_epi16((int16_t)(n - i)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
            if (Plain) {
                const __m128i put = _mm_andnot_si128(_mm_cmpeq_epi16(t, _mm_setzero_si128()), keep);
                __m128i* q = reinterpret_cast<__m128i*>(dst + i);
                _mm_storeu_si128(q,
                                 _mm_or_si128(_mm_and_si128(put, colour), _mm_andnot_si128(put, _mm_loadu_si128(q))));
                any = _mm_or_si128(any, put);
            } else {
                any = _mm_or_si128(any, sw_write8_textured(a.w, dst + i, t, colour, keep));
            }
        } else {
            affine_store8<Plain>(a, dst + i, n - i, t, colour, &any, wrote);
        }
    }
    if (_mm_movemask_epi8(any)) *wrote = true;
    return i < n ? i : n;
}

#if SW_AVX2_FORM
// The same span, eight pixels in one register: nibbles and bytes picked by per-lane shifts, the
// 4-bit palette looked up with byte shuffles. No FMA in the target, so every product and sum is
// rounded on its own as in the baseline form. The words come from one gather of the aligned
// pairs that hold them, so that no lane reads past either end of video memory; on the hosts
// measured it beats eight loads and inserts, whose inserts queue on one port.
__attribute__((target("avx2"))) inline __m256i avx2_words(const uint16_t* base, __m256i at) {
    const __m256i pairs = _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), _mm256_srli_epi32(at, 1), 4);
    const __m256i half = _mm256_slli_epi32(_mm256_and_si256(at, _mm256_set1_epi32(1)), 4);
    return _mm256_and_si256(_mm256_srlv_epi32(pairs, half), _mm256_set1_epi32(0xFFFF));
}
// The same eight words where they lie within eight words of one another (most groups of a span
// a texel or less apart): one block load and a byte shuffle. The block is moved back from the
// end of video memory, which only moves the words it covers.
// Constants of the AVX2 span, made once a triangle and hidden from the optimiser, which would
// otherwise build each again for every span of the row loop.
struct Avx2Consts {
    __m256i lanes, zero, seven, cols, last_block, pick, part, index_mask, pair_cols, pair_part, low16;
    __m256 eight;
    __m128i lanes16, colour_bits;
    // The sixteen-pixel steps: each register's pixels (0-3 and 8-11), as floats and as integers.
    __m256 split, four, sixteen;
    __m256i split_lanes, colour_bits16, max31;
};

template <class T>
__attribute__((target("avx2"))) inline T avx2_opaque(T v) {
    asm("" : "+x"(v));
    return v;
}

template <int Depth>
__attribute__((target("avx2"))) inline Avx2Consts avx2_consts() {
    constexpr int kShift = Depth >= 2 ? 0 : (Depth == 1 ? 1 : 2);
    Avx2Consts k;
    k.lanes = avx2_opaque(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    k.zero = avx2_opaque(_mm256_setzero_si256());
    k.seven = avx2_opaque(_mm256_set1_epi32(7));
    k.cols = avx2_opaque(_mm256_set1_epi32(1023));
    k.last_block = avx2_opaque(_mm256_set1_epi32(1024 * 512 - 8));
    k.pick = avx2_opaque(_mm256_set1_epi32((int)0x80800100));
    k.part = avx2_opaque(_mm256_set1_epi32((1 << kShift) - 1));
    k.index_mask = avx2_opaque(_mm256_set1_epi32(Depth == 1 ? 255 : 15));
    k.pair_cols = avx2_opaque(_mm256_set1_epi32(511));
    k.pair_part = avx2_opaque(_mm256_set1_epi32((2 << kShift) - 1));
    k.low16 = avx2_opaque(_mm256_set1_epi32(0xFFFF));
    k.eight = avx2_opaque(_mm256_set1_ps(8.0f));
    k.lanes16 = avx2_opaque(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    k.colour_bits = avx2_opaque(_mm_set1_epi16(0x7FFF));
    k.split_lanes = avx2_opaque(_mm256_setr_epi32(0, 1, 2, 3, 8, 9, 10, 11));
    k.split = avx2_opaque(_mm256_setr_ps(0, 1, 2, 3, 8, 9, 10, 11));
    k.four = avx2_opaque(_mm256_set1_ps(4.0f));
    k.sixteen = avx2_opaque(_mm256_set1_ps(16.0f));
    k.colour_bits16 = avx2_opaque(_mm256_set1_epi16(0x7FFF));
    k.max31 = avx2_opaque(_mm256_set1_epi16(31));
    return k;
}

// first: the lane of the lowest word unless the texels wrap (0 where u rises, 7 where it falls).
__attribute__((target("avx2"))) inline __m256i avx2_texel_words(const uint16_t* vram, __m256i at, __m256i first,
                                                                const Avx2Consts& k) {
    const __m256i start = _mm256_min_epu32(_mm256_permutevar8x32_epi32(at, first), k.last_block);
    const __m256i d = _mm256_sub_epi32(at, start);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_min_epu32(d, k.seven), d)) != -1) return avx2_words(vram, at);
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vram + _mm256_cvtsi256_si32(start)));
    // Bytes 2d and 2d + 1 of the block, then two zero bytes.
    const __m256i twice = _mm256_add_epi32(d, d);
    const __m256i pick = _mm256_or_si256(_mm256_or_si256(twice, _mm256_slli_epi32(twice, 8)), k.pick);
    return _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(block), pick);
}
__attribute__((target("avx2"))) inline __m128i avx2_pack16(__m256i v) {
    return _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}
__attribute__((target("avx2"))) inline __m128i avx2_channel(__m256 dc, __m256 cl, __m256 f) {
    const __m256i c = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(dc, f), cl));
    const __m128i p = _mm_packs_epi32(_mm256_castsi256_si128(c), _mm256_extracti128_si256(c, 1));
    return _mm_min_epi16(_mm_max_epi16(p, _mm_setzero_si128()), _mm_set1_epi16(31));
}

// Sixteen shaded channels, at positions f0 and then f1, clamped to 0..31 (the saturating
// packing keeps the clamp's answer).
__attribute__((target("avx2"))) inline __m256i avx2_channel16(__m256 dc, __m256 cl, __m256 f0, __m256 f1) {
    const __m256i c0 = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(dc, f0), cl));
    const __m256i c1 = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(dc, f1), cl));
    // The packing interleaves the two by halves; the permutation puts them back in order.
    const __m256i p = _mm256_permute4x64_epi64(_mm256_packs_epi32(c0, c1), _MM_SHUFFLE(3, 1, 2, 0));
    return _mm256_min_epi16(_mm256_max_epi16(p, _mm256_setzero_si256()), _mm256_set1_epi16(31));
}
// Sixteen texels modulated by sixteen factors a channel, with sw_modulate's steps. Each channel
// and factor are moved so that their product sits 12 bits up, and the high half of the product
// is the channel times the factor shifted down by 4: the channel's own bits take the place of a
// shift down to them.
__attribute__((target("avx2"))) inline __m256i avx2_modulate16(__m256i t, __m256i mr, __m256i mg, __m256i mb) {
    const __m256i m31 = _mm256_set1_epi16(31);
    const __m256i r = _mm256_min_epu16(_mm256_mulhi_epu16(_mm256_slli_epi16(t, 11), _mm256_slli_epi16(mr, 1)), m31);
    const __m256i g = _mm256_min_epu16(
        _mm256_mulhi_epu16(_mm256_and_si256(t, _mm256_set1_epi16(31 << 5)), _mm256_slli_epi16(mg, 7)), m31);
    const __m256i b = _mm256_min_epu16(
        _mm256_mulhi_epu16(_mm256_and_si256(t, _mm256_set1_epi16(31 << 10)), _mm256_slli_epi16(mb, 2)), m31);
    return _mm256_or_si256(r, _mm256_or_si256(_mm256_slli_epi16(g, 5), _mm256_slli_epi16(b, 10)));
}

// The high halves of four 64-bit lanes of a, then of b, in order.
__attribute__((target("avx2"))) inline __m256i avx2_high_halves(__m256i a, __m256i b) {
    const __m256 h = _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(3, 1, 3, 1));
    return _mm256_permute4x64_epi64(_mm256_castps_si256(h), _MM_SHUFFLE(3, 1, 2, 0));
}

// What the AVX2 span keeps over a whole triangle, so that the row loop holds it in registers
// rather than reading it back from memory its stores may alias.
struct Avx2Span {
    Avx2Consts k;
    __m256i u_keep, u_or, v_keep, v_or, xbase, half_xbase, clut_x;
    __m128i stored_lo, stored_hi, mr, mg, mb;
    __m256i stored_lo2, stored_hi2, mr16, mg16, mb16;  // the same in both halves
    const uint16_t* vram;
    const uint16_t* clut_row;
    // 15-bit texels are gathered as 32 bits from their own word: from the page's word and the one
    // after it in the upper half of video memory, from the word before it and the page's in the
    // lower half, so that no lane reads past either end. word_pick takes the page's word.
    const void* word_base;
    __m256i word_pick;
    const float* frac;  // the positions of spans 1 pixel wide, where every width's start
    // The window and page folded into the texel addresses of the sixteen-pixel steps, from the
    // integer coordinates: v's kept bits and the bits it gets (shifted to pair and word rows), u's
    // kept bits and what is added to them (shifted to pair and word columns; see avx2_pair_index).
    __m256i v_keep9, v_or9, v_keep10, v_or10, u_keep_pair, u_add_pair, u_keep_word, u_add_word;
    // Where no texel column wraps past the row's end (every 4-bit page), the bits added to the
    // kept bits are the same for every texel: the gathers start there (folded_base), and a texel's
    // index is its kept bits alone.
    bool folded;
    const void* folded_base;
};

template <int Depth>
__attribute__((target("avx2"))) inline Avx2Span avx2_span(const AffineSpan& a) {
    Avx2Span c;
    c.k = avx2_consts<Depth>();
    c.u_keep = avx2_opaque(_mm256_broadcastd_epi32(a.u_keep)), c.u_or = avx2_opaque(_mm256_broadcastd_epi32(a.u_or));
    c.v_keep = avx2_opaque(_mm256_broadcastd_epi32(a.v_keep)), c.v_or = avx2_opaque(_mm256_broadcastd_epi32(a.v_or));
    c.xbase = avx2_opaque(_mm256_broadcastd_epi32(a.xbase));
    c.half_xbase = avx2_opaque(_mm256_set1_epi32(a.src->xbase >> 1));
    c.clut_x = avx2_opaque(_mm256_set1_epi32(a.src->clut_x));
    c.stored_lo = avx2_opaque(a.stored_lo), c.stored_hi = avx2_opaque(a.stored_hi);
    c.mr = avx2_opaque(a.mr), c.mg = avx2_opaque(a.mg), c.mb = avx2_opaque(a.mb);
    c.stored_lo2 = avx2_opaque(_mm256_broadcastsi128_si256(a.stored_lo));
    c.stored_hi2 = avx2_opaque(_mm256_broadcastsi128_si256(a.stored_hi));
    c.mr16 = avx2_opaque(_mm256_broadcastsi128_si256(a.mr));
    c.mg16 = avx2_opaque(_mm256_broadcastsi128_si256(a.mg));
    c.mb16 = avx2_opaque(_mm256_broadcastsi128_si256(a.mb));
    c.vram = a.src->vram;
    c.clut_row = a.src->clut_row;
    const bool lower = a.src->page_y != 0;
    c.frac = sw_span_positions(1);
    c.word_base = reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(a.src->vram) - (lower ? 2 : 0));
    // Bytes 0 and 1 (upper half) or 2 and 3 (lower half) of each 32-bit lane, then two zero bytes.
    const int8_t b = lower ? 2 : 0, z = -128;
    c.word_pick = avx2_opaque(_mm256_setr_epi8(b, b + 1, z, z, b + 4, b + 5, z, z, b + 8, b + 9, z, z, b + 12, b + 13,
                                               z, z, b, b + 1, z, z, b + 4, b + 5, z, z, b + 8, b + 9, z, z, b + 12,
                                               b + 13, z, z));
    constexpr int kShift = Depth >= 2 ? 0 : (Depth == 1 ? 1 : 2);
    const SwTexelSource& src = *a.src;
    const int u_keep = 255 & src.u_and, v_keep = 255 & src.v_and, v_or = src.v_or | src.page_y;
    c.v_keep9 = avx2_opaque(_mm256_set1_epi32(v_keep << 9)), c.v_or9 = avx2_opaque(_mm256_set1_epi32(v_or << 9));
    c.v_keep10 = avx2_opaque(_mm256_set1_epi32(v_keep << 10)), c.v_or10 = avx2_opaque(_mm256_set1_epi32(v_or << 10));
    // A 4-bit page's columns never wrap, so its rows' bits are added with the column's.
    c.u_keep_pair = avx2_opaque(_mm256_set1_epi32(u_keep >> (kShift + 1)));
    c.u_add_pair = avx2_opaque(
        _mm256_set1_epi32((src.u_or >> (kShift + 1)) + (src.xbase >> 1) + (Depth == 0 ? v_or << 9 : 0)));
    c.u_keep_word = avx2_opaque(_mm256_set1_epi32(u_keep >> kShift));
    c.u_add_word = avx2_opaque(_mm256_set1_epi32((src.u_or >> kShift) + src.xbase + (Depth == 0 ? v_or << 10 : 0)));
    c.folded = Depth == 0 || (u_keep >> kShift) + (src.u_or >> kShift) + src.xbase <= 1023;
    if (Depth >= 2)
        c.folded_base =
            reinterpret_cast<const uint16_t*>(c.word_base) + (src.u_or >> kShift) + src.xbase + (v_or << 10);
    else
        c.folded_base =
            reinterpret_cast<const int32_t*>(src.vram) + (src.u_or >> (kShift + 1)) + (src.xbase >> 1) + (v_or << 9);
    return c;
}

// The eight texels of eight palette indices.
template <bool Palette>
__attribute__((target("avx2"))) inline __m128i avx2_texels_of_index(const Avx2Span& c, __m256i index) {
    if (Palette) {
        const __m128i bytes = _mm_packus_epi16(avx2_pack16(index), _mm_setzero_si128());
        return _mm_unpacklo_epi8(_mm_shuffle_epi8(c.stored_lo, bytes), _mm_shuffle_epi8(c.stored_hi, bytes));
    }
    const __m256i entry = _mm256_and_si256(_mm256_add_epi32(c.clut_x, index), c.k.cols);
    return avx2_pack16(avx2_words(c.clut_row, entry));
}

// The eight texels of eight pixels from their words and texel columns u.
template <int Depth, bool Palette>
__attribute__((target("avx2"))) inline __m128i avx2_texels(const Avx2Span& c, __m256i words, __m256i u) {
    constexpr int kShift = Depth >= 2 ? 0 : (Depth == 1 ? 1 : 2);
    if (Depth >= 2) return avx2_pack16(words);
    const __m256i part = _mm256_and_si256(u, c.k.part);
    const __m256i index =
        _mm256_and_si256(_mm256_srlv_epi32(words, _mm256_slli_epi32(part, 4 - kShift)), c.k.index_mask);
    return avx2_texels_of_index<Palette>(c, index);
}

// The eight texels of eight pixels at texel columns u and video memory rows v (window and page
// applied), gathered as the aligned pairs of words that hold them. A page starts on a word a
// multiple of 64, so a texel's place in its pair follows from u alone.
template <int Depth, bool Palette>
__attribute__((target("avx2"))) inline __m128i avx2_texels_far(const Avx2Span& c, __m256i u, __m256i v) {
    constexpr int kShift = Depth >= 2 ? 0 : (Depth == 1 ? 1 : 2);
    const __m256i pair = _mm256_or_si256(
        _mm256_slli_epi32(v, 9),
        _mm256_and_si256(_mm256_add_epi32(_mm256_srli_epi32(u, kShift + 1), c.half_xbase), c.k.pair_cols));
    const __m256i pairs = _mm256_i32gather_epi32(reinterpret_cast<const int*>(c.vram), pair, 4);
    const __m256i bits = _mm256_srlv_epi32(pairs, _mm256_slli_epi32(_mm256_and_si256(u, c.k.pair_part), 4 - kShift));
    if (Depth >= 2) return avx2_pack16(_mm256_and_si256(bits, c.k.low16));
    return avx2_texels_of_index<Palette>(c, _mm256_and_si256(bits, c.k.index_mask));
}

// Eight texels' colours (see affine_colour), the shaded channels at positions f.
template <int Mode>
__attribute__((target("avx2"))) inline __m128i avx2_colour(const Avx2Span& c, __m128i t, const __m256* dc,
                                                           const __m256* cl, __m256 f) {
    if (Mode == 0) return _mm_and_si128(t, c.k.colour_bits);
    if (Mode == 1) return sw_modulate8(t, c.mr, c.mg, c.mb);
    return sw_modulate8(t, avx2_channel(dc[0], cl[0], f), avx2_channel(dc[1], cl[1], f), avx2_channel(dc[2], cl[2], f));
}

// One row's span values, broadcast, as the AVX2 span takes them: its width, u's and v's left
// ends and differences, the shaded channels' and, for Checked spans, the addresses it writes.
struct Avx2Row {
    __m256 D, du, uL, dv, vL, dc[3], cl[3];
    __m256i written_lo, written_len;
    const float* frac;  // the positions k / D from k = 0 (sw_span_positions), or null: D is wider
};

// Eight pixels' texel columns and rows (window and page applied) at positions f.
__attribute__((target("avx2"), always_inline)) inline __m256i avx2_column(const Avx2Span& c, const Avx2Row& r,
                                                                          __m256 f) {
    return _mm256_or_si256(_mm256_and_si256(_mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(r.du, f), r.uL)), c.u_keep),
                           c.u_or);
}
__attribute__((target("avx2"), always_inline)) inline __m256i avx2_row(const Avx2Span& c, const Avx2Row& r, __m256 f) {
    return _mm256_or_si256(_mm256_and_si256(_mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(r.dv, f), r.vL)), c.v_keep),
                           c.v_or);
}
// The video memory word that holds each of eight texels at columns u and positions f; FlatV:
// every pixel's row is the left end's, row_of_v (shifted to a word address).
template <int Depth, bool FlatV>
__attribute__((target("avx2"), always_inline)) inline __m256i avx2_texel_at(const Avx2Span& c, const Avx2Row& r,
                                                                            __m256i row_of_v, __m256i u, __m256 f) {
    constexpr int kShift = Depth >= 2 ? 0 : (Depth == 1 ? 1 : 2);
    const __m256i row_at = FlatV ? row_of_v : _mm256_slli_epi32(avx2_row(c, r, f), 10);
    return _mm256_or_si256(row_at, _mm256_and_si256(_mm256_add_epi32(_mm256_srli_epi32(u, kShift), c.xbase), c.k.cols));
}

// The lanes of eight texel addresses that the span writes (Checked spans).
__attribute__((target("avx2"), always_inline)) inline __m256i avx2_hits(const Avx2Row& r, __m256i at) {
    const __m256i d = _mm256_sub_epi32(at, r.written_lo);
    return _mm256_and_si256(_mm256_cmpgt_epi32(d, _mm256_set1_epi32(-1)), _mm256_cmpgt_epi32(r.written_len, d));
}

// room: how many pixels from dst on the surface holds; a last group with eight of them writes
// the pixels past the span's end back unchanged instead of storing lane by lane. FlatV: the span
// reads along one texel row (v's difference is zero, so every pixel's v is its left end's).
// Near: a group's texels are likely to lie within eight words, so a block load is tried first.
template <int Depth, int Mode, bool Palette, bool Checked, bool Plain, bool FlatV, bool Near>
__attribute__((target("avx2"))) inline int span_affine_avx2(const Avx2Row& r, const Avx2Span& c, const SwPixelWriter& w,
                                                            uint16_t* dst, int k0, int n, int room, bool* wrote) {
    const Avx2Consts& kc = c.k;
    const __m256i lanes = kc.lanes;
    const __m256 D = r.D;
    const __m256i first = _mm_cvtss_f32(_mm256_castps256_ps128(r.du)) < 0.0f ? kc.seven : kc.zero;
    const __m256i row_of_v =
        _mm256_slli_epi32(_mm256_or_si256(_mm256_and_si256(_mm256_cvttps_epi32(r.vL), c.v_keep), c.v_or), 10);
    __m128i any = _mm_setzero_si128();
    *wrote = false;
    // The pixels' positions as floats, stepped by an exact addition (they stay far below 2^24).
    __m256 k = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(k0), lanes));
    // The eight texels of the pixels at positions f, not Checked.
    const auto texels = [&](__m256 f) __attribute__((target("avx2"), always_inline)) {
        const __m256i u = avx2_column(c, r, f);
        if (!Near) return avx2_texels_far<Depth, Palette>(c, u, avx2_row(c, r, f));
        return avx2_texels<Depth, Palette>(
            c, avx2_texel_words(c.vram, avx2_texel_at<Depth, FlatV>(c, r, row_of_v, u, f), first, kc), u);
    };
    // The same from the words at addresses at, of columns u (Checked).
    const auto texels_at = [&](__m256i at, __m256i u) __attribute__((target("avx2"), always_inline)) {
        return avx2_texels<Depth, Palette>(c, Near ? avx2_texel_words(c.vram, at, first, kc) : avx2_words(c.vram, at),
                                           u);
    };
    int i = 0;
    if (Mode == 2) {
        // Sixteen pixels a step while they last: their channels and the modulation in one
        // register of sixteen lanes, half the steps eight at a time would take. A Checked span
        // leaves sixteen pixels that read an address it writes to the steps of eight, which stop
        // at the first eight that do.
        for (; n - i >= 16; i += 16, k = _mm256_add_ps(_mm256_add_ps(k, kc.eight), kc.eight)) {
            const __m256 f0 = r.frac ? _mm256_loadu_ps(r.frac + k0 + i) : _mm256_div_ps(k, D);
            const __m256 f1 =
                r.frac ? _mm256_loadu_ps(r.frac + k0 + i + 8) : _mm256_div_ps(_mm256_add_ps(k, kc.eight), D);
            __m128i t0, t1;
            if (Checked) {
                const __m256i u0 = avx2_column(c, r, f0), u1 = avx2_column(c, r, f1);
                const __m256i at0 = avx2_texel_at<Depth, FlatV>(c, r, row_of_v, u0, f0);
                const __m256i at1 = avx2_texel_at<Depth, FlatV>(c, r, row_of_v, u1, f1);
                if (_mm256_movemask_epi8(_mm256_or_si256(avx2_hits(r, at0), avx2_hits(r, at1)))) break;
                t0 = texels_at(at0, u0), t1 = texels_at(at1, u1);
            } else {
                t0 = texels(f0), t1 = texels(f1);
            }
            const __m256i t = _mm256_inserti128_si256(_mm256_castsi128_si256(t0), t1, 1);
            const __m256i colour =
                avx2_modulate16(t, avx2_channel16(r.dc[0], r.cl[0], f0, f1), avx2_channel16(r.dc[1], r.cl[1], f0, f1),
                                avx2_channel16(r.dc[2], r.cl[2], f0, f1));
            const __m128i c0 = _mm256_castsi256_si128(colour), c1 = _mm256_extracti128_si256(colour, 1);
            if (Plain) {
                any = _mm_or_si128(any, sw_store8_opaque(dst + i, t0, c0));
                any = _mm_or_si128(any, sw_store8_opaque(dst + i + 8, t1, c1));
            } else {
                any = _mm_or_si128(any, sw_write8_textured(w, dst + i, t0, c0, _mm_set1_epi16(-1)));
                any = _mm_or_si128(any, sw_write8_textured(w, dst + i + 8, t1, c1, _mm_set1_epi16(-1)));
            }
        }
    }
    for (; i < n; i += 8, k = _mm256_add_ps(k, kc.eight)) {
        const __m256 f = r.frac ? _mm256_loadu_ps(r.frac + k0 + i) : _mm256_div_ps(k, D);
        __m128i t;
        if (!Checked) {
            t = texels(f);
        } else {
            const __m256i u = avx2_column(c, r, f);
            const __m256i at = avx2_texel_at<Depth, FlatV>(c, r, row_of_v, u, f);
            __m256i hit = avx2_hits(r, at);
            if (n - i < 8) hit = _mm256_and_si256(hit, _mm256_cmpgt_epi32(_mm256_set1_epi32(n - i), lanes));
            if (_mm256_movemask_epi8(hit)) break;
            t = texels_at(at, u);
        }
        const __m128i colour = avx2_colour<Mode>(c, t, r.dc, r.cl, f);
        if (n - i >= 8) {
            any = _mm_or_si128(any, Plain ? sw_store8_opaque(dst + i, t, colour)
                                          : sw_write8_textured(w, dst + i, t, colour, _mm_set1_epi16(-1)));
        } else if (room - i >= 8) {
            const __m128i keep = _mm_cmpgt_epi16(_mm_set1_epi16((int16_t)(n - i)), kc.lanes16);
            if (Plain) {
                const __m128i put = _mm_andnot_si128(_mm_cmpeq_epi16(t, _mm_setzero_si128()), keep);
                __m128i* q = reinterpret_cast<__m128i*>(dst + i);
                _mm_storeu_si128(q, _mm_blendv_epi8(_mm_loadu_si128(q), colour, put));
                any = _mm_or_si128(any, put);
            } else {
                any = _mm_or_si128(any, sw_write8_textured(w, dst + i, t, colour, keep));
            }
        } else {
            affine_store8_lanes<Plain>(w, dst + i, n - i, t, colour, wrote);
        }
    }
    if (_mm_movemask_epi8(any)) *wrote = true;
    return i < n ? i : n;
}

// Sixteen channels from two registers of eight positions split as span16_avx2 splits them,
// clamped to 0..31: the unsigned packing sends a negative channel to 0 and keeps pixel order.
__attribute__((target("avx2"), always_inline)) inline __m256i avx2_channel_split(const Avx2Consts& k, __m256 dc,
                                                                                 __m256 cl, __m256 fa, __m256 fb) {
    const __m256i a = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(dc, fa), cl));
    const __m256i b = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(dc, fb), cl));
    return _mm256_min_epu16(_mm256_packus_epi32(a, b), k.max31);
}

// The aligned pair (Pair) or the word that holds each of eight texels, from the integer
// coordinates u and v before the window and page: the window keeps some bits of each and sets
// others, so the bits it sets can be added, and a column shifted after the window is the kept
// bits shifted plus the set bits shifted (the set bits are multiples of 8). A 4-bit page's
// columns stay inside its row (at most 480 + 31 pairs, 960 + 63 words), so the row's set bits
// join the column's sum; the other depths wrap their columns at the row's end.
template <int Depth, bool Pair>
__attribute__((target("avx2"), always_inline)) inline __m256i avx2_texel_index(const Avx2Span& c, __m256i u, __m256i v) {
    constexpr int kShift = (Depth >= 2 ? 0 : (Depth == 1 ? 1 : 2)) + (Pair ? 1 : 0);
    const __m256i row = _mm256_and_si256(_mm256_slli_epi32(v, Pair ? 9 : 10), Pair ? c.v_keep9 : c.v_keep10);
    const __m256i col = _mm256_add_epi32(
        _mm256_and_si256(kShift ? _mm256_srli_epi32(u, kShift) : u, Pair ? c.u_keep_pair : c.u_keep_word),
        Pair ? c.u_add_pair : c.u_add_word);
    if (Depth == 0) return _mm256_add_epi32(row, col);
    return _mm256_or_si256(_mm256_or_si256(row, Pair ? c.v_or9 : c.v_or10),
                           _mm256_and_si256(col, Pair ? c.k.pair_cols : c.k.cols));
}

// The aligned pairs of words at index (in pairs) from base.
__attribute__((target("avx2"), always_inline)) inline __m256i avx2_gather_pairs(const void* base, __m256i index) {
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), index, 4);
}

// Eight pixels' texel values at integer coordinates u and v (before the window and page) as
// 32-bit lanes: the texel itself for 15-bit sources, the palette index for the others. at: the
// texel words' addresses, where they are worked out already (Checked spans), else null.
template <int Depth>
__attribute__((target("avx2"), always_inline)) inline __m256i avx2_values8(const Avx2Span& c, __m256i u, __m256i v,
                                                                           const __m256i* at, bool folded) {
    constexpr int kShift = Depth >= 2 ? 0 : (Depth == 1 ? 1 : 2);
    if (Depth >= 2 && !at && folded) {
        const __m256i word = _mm256_add_epi32(_mm256_and_si256(_mm256_slli_epi32(v, 10), c.v_keep10),
                                              _mm256_and_si256(u, c.u_keep_word));
        return _mm256_shuffle_epi8(_mm256_i32gather_epi32(reinterpret_cast<const int*>(c.folded_base), word, 2),
                                   c.word_pick);
    }
    if (Depth >= 2) {
        const __m256i word = at ? *at : avx2_texel_index<Depth, false>(c, u, v);
        return _mm256_shuffle_epi8(_mm256_i32gather_epi32(reinterpret_cast<const int*>(c.word_base), word, 2),
                                   c.word_pick);
    }
    // Gathered in a function: without optimisation the gather is a macro, and a template's comma
    // in its arguments splits them.
    const __m256i pairs =
        Depth == 0 || folded
            ? avx2_gather_pairs(c.folded_base,
                                _mm256_add_epi32(_mm256_and_si256(_mm256_slli_epi32(v, 9), c.v_keep9),
                                                 _mm256_and_si256(_mm256_srli_epi32(u, kShift + 1), c.u_keep_pair)))
            : avx2_gather_pairs(c.vram, avx2_texel_index<Depth, true>(c, u, v));
    // The window sets no bit of u below 8, so the texel's place in its pair is u's.
    const __m256i bits = _mm256_srlv_epi32(pairs, _mm256_slli_epi32(_mm256_and_si256(u, c.k.pair_part), 4 - kShift));
    return _mm256_and_si256(bits, c.k.index_mask);
}

// Sixteen texels in pixel order from the values of pixels 0-3 and 8-11 (a) and 4-7 and 12-15 (b).
template <int Depth, bool Palette>
__attribute__((target("avx2"), always_inline)) inline __m256i avx2_texels16(const Avx2Span& c, __m256i a, __m256i b) {
    if (Depth >= 2) return _mm256_packus_epi32(a, b);
    if (Palette) {
        const __m256i index = _mm256_packus_epi32(a, b);
        // Each half's eight indices as bytes, looked up in the low and the high bytes of the entries.
        const __m256i bytes = _mm256_packus_epi16(index, index);
        return _mm256_unpacklo_epi8(_mm256_shuffle_epi8(c.stored_lo2, bytes), _mm256_shuffle_epi8(c.stored_hi2, bytes));
    }
    const __m256i ea = _mm256_and_si256(_mm256_add_epi32(c.clut_x, a), c.k.cols);
    const __m256i eb = _mm256_and_si256(_mm256_add_epi32(c.clut_x, b), c.k.cols);
    return _mm256_packus_epi32(avx2_words(c.clut_row, ea), avx2_words(c.clut_row, eb));
}

// A span whose groups are not expected to lie within eight words, sixteen pixels a step. Each
// step works out two registers of eight lanes, pixels 0-3 and 8-11 in the first and 4-7 and 12-15
// in the second, so that packing the two to sixteen 16-bit lanes puts the pixels in order with no
// permutation. A last step with sixteen pixels of room writes those past the span's end back
// unchanged; the eight-pixel steps take the rest of the span otherwise, and from a Checked span's
// first sixteen pixels that read an address it writes (see span_affine_avx2, whose arguments
// these are).
template <int Depth, int Mode, bool Palette, bool Checked, bool Plain>
__attribute__((target("avx2"))) inline int span16_avx2(const Avx2Row& r, const Avx2Span& c, const SwPixelWriter& w,
                                                       uint16_t* dst, int k0, int n, int room, bool* wrote) {
    const Avx2Consts& kc = c.k;
    __m256i any = _mm256_setzero_si256();
    __m256 ka = _mm256_add_ps(_mm256_set1_ps((float)k0), kc.split);
    const bool folded = c.folded;  // kept in a register: the stores may alias c
    int i = 0;
    // One step at pixel i; last: fewer than sixteen pixels are left. Answers false where a
    // Checked step would read what the span writes.
    const auto step = [&](bool last) __attribute__((target("avx2"), always_inline)) {
        __m256 fa, fb;
        if (r.frac) {
            const float* f = r.frac + k0 + i;
            fa = _mm256_loadu2_m128(f + 8, f), fb = _mm256_loadu2_m128(f + 12, f + 4);
        } else {
            fa = _mm256_div_ps(ka, r.D), fb = _mm256_div_ps(_mm256_add_ps(ka, kc.four), r.D);
        }
        const __m256i ua = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(r.du, fa), r.uL));
        const __m256i ub = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(r.du, fb), r.uL));
        const __m256i va = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(r.dv, fa), r.vL));
        const __m256i vb = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(r.dv, fb), r.vL));
        __m256i at[2];
        if (Checked) {
            at[0] = avx2_texel_index<Depth, false>(c, ua, va), at[1] = avx2_texel_index<Depth, false>(c, ub, vb);
            __m256i hit = _mm256_or_si256(avx2_hits(r, at[0]), avx2_hits(r, at[1]));
            if (last) {  // lanes past the end read nothing
                const __m256i left = _mm256_set1_epi32(n - i);
                const __m256i in_a = _mm256_cmpgt_epi32(left, kc.split_lanes);
                const __m256i in_b = _mm256_cmpgt_epi32(left, _mm256_add_epi32(kc.split_lanes, _mm256_set1_epi32(4)));
                hit = _mm256_or_si256(_mm256_and_si256(avx2_hits(r, at[0]), in_a),
                                      _mm256_and_si256(avx2_hits(r, at[1]), in_b));
            }
            if (!_mm256_testz_si256(hit, hit)) return false;
        }
        const __m256i t =
            avx2_texels16<Depth, Palette>(c, avx2_values8<Depth>(c, ua, va, Checked ? &at[0] : nullptr, folded),
                                          avx2_values8<Depth>(c, ub, vb, Checked ? &at[1] : nullptr, folded));
        __m256i colour;
        if (Mode == 0)
            colour = _mm256_and_si256(t, kc.colour_bits16);
        else if (Mode == 1)
            colour = avx2_modulate16(t, c.mr16, c.mg16, c.mb16);
        else
            colour = avx2_modulate16(t, avx2_channel_split(kc, r.dc[0], r.cl[0], fa, fb),
                                     avx2_channel_split(kc, r.dc[1], r.cl[1], fa, fb),
                                     avx2_channel_split(kc, r.dc[2], r.cl[2], fa, fb));
        __m256i keep = _mm256_set1_epi16(-1);
        if (last) {
            const __m256i lanes16 = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
            keep = _mm256_cmpgt_epi16(_mm256_set1_epi16((int16_t)(n - i)), lanes16);
        }
        __m256i* q = reinterpret_cast<__m256i*>(dst + i);
        if (Plain && !last) {
            _mm256_storeu_si256(q, _mm256_blendv_epi8(colour, _mm256_loadu_si256(q), _mm256_cmpeq_epi16(t, kc.zero)));
            any = _mm256_or_si256(any, t);
        } else if (Plain) {
            const __m256i put = _mm256_andnot_si256(_mm256_cmpeq_epi16(t, kc.zero), keep);
            _mm256_storeu_si256(q, _mm256_blendv_epi8(_mm256_loadu_si256(q), colour, put));
            any = _mm256_or_si256(any, put);
        } else {
            const __m128i p0 = sw_write8_textured(w, dst + i, _mm256_castsi256_si128(t),
                                                  _mm256_castsi256_si128(colour), _mm256_castsi256_si128(keep));
            const __m128i p1 =
                sw_write8_textured(w, dst + i + 8, _mm256_extracti128_si256(t, 1), _mm256_extracti128_si256(colour, 1),
                                   _mm256_extracti128_si256(keep, 1));
            any = _mm256_or_si256(any, _mm256_inserti128_si256(_mm256_castsi128_si256(p0), p1, 1));
        }
        return true;
    };
    bool stopped = false;
    for (; n - i >= 16; i += 16, ka = _mm256_add_ps(ka, kc.sixteen)) {
        if (!step(false)) {
            stopped = true;
            break;
        }
    }
    if (!stopped && i < n) {
        if (Plain && !Checked && i > 0) {
            // The last step ends at the span's end, over pixels the step before drew: drawing a
            // pixel again gives it the same colour, as the span reads nothing it writes.
            i = n - 16;
            ka = _mm256_add_ps(_mm256_set1_ps((float)(k0 + i)), kc.split);
            step(false);
            i = n;
        } else if (room - i >= 16 && step(true)) {
            i = n;
        }
    }
    *wrote = !_mm256_testz_si256(any, any);
    if (i >= n) return n;
    bool more;
    const int done = span_affine_avx2<Depth, Mode, Palette, Checked, Plain, false, false>(r, c, w, dst + i, k0 + i,
                                                                                        n - i, room - i, &more);
    *wrote |= more;
    return i + done;
}

#endif

// Texture coordinates and colours of an edge's start, and their steps to its end, in the lanes
// u, v, red, green (a) and blue (b).
struct EdgeAttrs {
    __m128 base_a, step_a, base_b, step_b;
};

EdgeAttrs edge_attrs(const TriVertex& from, const TriVertex& to) {
    EdgeAttrs e;
    e.base_a = _mm_setr_ps(from.u, from.v, (float)from.c[0], (float)from.c[1]);
    e.step_a = _mm_setr_ps(to.u - from.u, to.v - from.v, (float)(to.c[0] - from.c[0]), (float)(to.c[1] - from.c[1]));
    e.base_b = _mm_set_ss((float)from.c[2]);
    e.step_b = _mm_set_ss((float)(to.c[2] - from.c[2]));
    return e;
}

template <int Lane>
inline __m128 lane(__m128 v) {
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(Lane, Lane, Lane, Lane));
}
#endif

// The filtered span: bilinear texels from the unrounded coordinates, a pixel at a time.
template <bool Shaded>
bool span_filtered(const SpanEnds& e, const TexArgs& ta, const SwPixelWriter& w, uint16_t* row, int xs, int xe,
                   int mod_r, int mod_g, int mod_b, int raw) {
    bool wrote = false;
    for (int x = xs; x < xe; ++x) {
        float f = (float)(x - e.left) / e.D;
        float u = (e.uR - e.uL) * f + e.uL;
        float v = (e.vR - e.vL) * f + e.vL;
        if (ta.perspective) {
            float q = (e.qR - e.qL) * f + e.qL;
            if ((double)q > 1e-12) {
                u = ((e.uqR - e.uqL) * f + e.uqL) / q;
                v = ((e.vqR - e.vqL) * f + e.vqL) / q;
            }
        }
        uint16_t texel = texel_fetch_bilinear(u + ta.offset, v + ta.offset, ta.texpage, ta.clut_x, ta.clut_y);
        if (texel == 0) continue;
        int fr = mod_r, fg = mod_g, fb = mod_b;
        if (Shaded) {
            fr = clamp31((int)((e.cR[0] - e.cL[0]) * f + e.cL[0]));
            fg = clamp31((int)((e.cR[1] - e.cL[1]) * f + e.cL[1]));
            fb = clamp31((int)((e.cR[2] - e.cL[2]) * f + e.cL[2]));
        }
        wrote |= sw_write_textured(w, row + x, texel, fr, fg, fb, raw);
    }
    return wrote;
}

// Pixels xs to xe of a span through writer w (plain: w does nothing), each texel read after the
// pixels before it are drawn; stored is the palette's stored colours (plain writes) or null.
template <bool Shaded, bool Perspective>
bool span_in_order(const SwTexelSource& src, const SpanEnds& e, uint16_t* row, int xs, int xe, const uint16_t* stored,
                   int mod_r, int mod_g, int mod_b, bool as_raw, const SwPixelWriter& w, bool plain) {
    SpanRun run;
    bool wrote = false;
    for (int x0 = xs; x0 < xe; x0 += kRun) {
        const int n = xe - x0 < kRun ? xe - x0 : kRun;
        span_run_coords<Shaded, Perspective>(e, src, x0, n, &run);
        if (stored)
            wrote |= span_run_draw_palette(src, row + x0, n, run, stored);
        else
            wrote |= span_run_draw_any<Shaded>(src, w, row + x0, n, run, mod_r, mod_g, mod_b, as_raw, plain);
    }
    return wrote;
}

#if SW_SSE2

// A triangle drawn by fused spans: its rows, the attributes of its long edge and of its two
// short ones, and the span's per-triangle state.
struct AffineTri {
    const RasterTarget* t;
    TriRows rows;
    EdgeAttrs lng, upper, lower;
    AffineSpan as;
    const uint16_t* stored;  // the palette's stored colours, or null
    int mod_r, mod_g, mod_b;
    bool as_raw, checked;
    bool mark_rows;  // rows written are marked (video memory, with dirty rows tracked)
};

// The rest of a stopped span, pixel by pixel, from the span's ends as the per-pixel form takes them.
template <bool Shaded>
bool affine_rest(const AffineTri& at, const RowInfo& r, const EdgeAttrs& shrt, bool short_left, int left, int right,
                 __m128 left_a, __m128 right_a, uint16_t* row, int from, int xe) {
    alignas(16) float l[4], rt[4], lb[4] = {}, rb[4] = {};
    _mm_store_ps(l, left_a);
    _mm_store_ps(rt, right_a);
    if (Shaded) {
        const __m128 tl = _mm_set1_ps(r.t_long), ts = _mm_set1_ps(r.t_short);
        const __m128 lbv = _mm_add_ss(_mm_mul_ss(tl, at.lng.step_b), at.lng.base_b);
        const __m128 sbv = _mm_add_ss(_mm_mul_ss(ts, shrt.step_b), shrt.base_b);
        lb[0] = _mm_cvtss_f32(short_left ? sbv : lbv);
        rb[0] = _mm_cvtss_f32(short_left ? lbv : sbv);
    }
    const float cl[3] = {l[2], l[3], lb[0]}, cr[3] = {rt[2], rt[3], rb[0]};
    SpanEnds e{};
    e.left = left;
    e.D = r.x_short == r.x_long ? 1.0f : (float)(right - left);
    e.uL = l[0], e.uR = rt[0], e.vL = l[1], e.vR = rt[1];
    e.cL = cl;
    e.cR = cr;
    return span_in_order<Shaded, false>(*at.as.src, e, row, from, xe, at.stored, at.mod_r, at.mod_g, at.mod_b,
                                        at.as_raw, at.as.w, at.as.plain);
}

// A row's u, v, red and green at the long edge (*la) and at the short edge shrt (*sa), each as
// the per-pixel form has it: t times the step, plus the start.
inline void row_attrs(const AffineTri& at, const RowInfo& r, const EdgeAttrs& shrt, __m128* la, __m128* sa) {
    *la = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(r.t_long), at.lng.step_a), at.lng.base_a);
    *sa = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(r.t_short), shrt.step_a), shrt.base_a);
}

// The rest of row y of a triangle from pixel `from` on, pixel by pixel, its ends worked out as
// affine_row works them out: for a span that stopped before reading what it writes.
template <int Mode>
__attribute__((noinline)) bool affine_row_rest(const AffineTri& at, int y, int from) {
    const RowInfo r = tri_row(at.rows, y);
    const EdgeAttrs& shrt = r.s0 == at.rows.top ? at.upper : at.lower;
    const bool short_left = r.x_short < r.x_long;
    const int left = short_left ? r.x_short : r.x_long, right = short_left ? r.x_long : r.x_short;
    int xs, xe;
    span_bounds(*at.t, left, right, &xs, &xe);
    __m128 la, sa;
    row_attrs(at, r, shrt, &la, &sa);
    return affine_rest<Mode == 2>(at, r, shrt, short_left, left, right, short_left ? sa : la, short_left ? la : sa,
                                  at.t->surface + (int64_t)y * at.t->width, from, xe);
}

// One row of a fused triangle; Span::run draws the span. Inlined into each form's row loop, so
// that the span is inlined too. Colours are worked out only where they modulate the texels.
template <int Mode, class Span>
SW_ALWAYS_INLINE void affine_row(AffineTri& at, int y, const Span& span) {
    constexpr bool Shaded = Mode == 2;
    const RasterTarget& t = *at.t;
    const RowInfo r = tri_row(at.rows, y);
    const EdgeAttrs& lng = at.lng;
    const EdgeAttrs& shrt = r.s0 == at.rows.top ? at.upper : at.lower;
    AffineSpan& as = at.as;
    const bool short_left = r.x_short < r.x_long;
    const int left = short_left ? r.x_short : r.x_long, right = short_left ? r.x_long : r.x_short;
    int xs, xe;
    span_bounds(t, left, right, &xs, &xe);
    if (xs >= xe) return;
    __m128 la, sa;
    row_attrs(at, r, shrt, &la, &sa);
    const __m128 tl = _mm_set1_ps(r.t_long), ts = _mm_set1_ps(r.t_short);
    const __m128 left_a = short_left ? sa : la, right_a = short_left ? la : sa;
    const __m128 diff_a = _mm_sub_ps(right_a, left_a);
    as.D = _mm_set1_ps(r.x_short == r.x_long ? 1.0f : (float)(right - left));
    as.uL = lane<0>(left_a);
    as.du = lane<0>(diff_a);
    as.vL = lane<1>(left_a);
    as.dv = lane<1>(diff_a);
    if (Shaded) {
        const __m128 lb = _mm_add_ss(_mm_mul_ss(tl, lng.step_b), lng.base_b);
        const __m128 sb = _mm_add_ss(_mm_mul_ss(ts, shrt.step_b), shrt.base_b);
        const __m128 left_b = short_left ? sb : lb, right_b = short_left ? lb : sb;
        as.cL[0] = lane<2>(left_a);
        as.dc[0] = lane<2>(diff_a);
        as.cL[1] = lane<3>(left_a);
        as.dc[1] = lane<3>(diff_a);
        as.cL[2] = lane<0>(left_b);
        as.dc[2] = lane<0>(_mm_sub_ss(right_b, left_b));
    }
    uint16_t* row = t.surface + (int64_t)r.y * t.width;
    if (at.checked) {
        as.written_lo = _mm_set1_epi32(r.y * 1024 + xs);
        as.written_len = _mm_set1_epi32(xe - xs);
    }
    bool wrote = false;
    // Only the surface's last row ends where the surface does.
    const int room = r.y + 1 < t.height ? 1 << 30 : t.width - xs;
    const int done = span.run(as, row + xs, xs - left, xe - xs, room, &wrote);
    if (done < xe - xs)
        wrote |= affine_rest<Shaded>(at, r, shrt, short_left, left, right, left_a, right_a, row, xs + done, xe);
    if (wrote && at.mark_rows) gpu_vram_dirty_mark_row_impl((uint32_t)r.y);
}

using AffineTriFn = void (*)(AffineTri&);

template <int Depth, int Mode, bool Palette, bool Checked, bool Plain>
struct BaselineTri {
    SW_ALWAYS_INLINE int run(const AffineSpan& a, uint16_t* dst, int k0, int n, int room, bool* wrote) const {
        return span_affine<Depth, Mode, Palette, Checked, Plain>(a, dst, k0, n, room, wrote);
    }
    static void draw(AffineTri& at) {
        const BaselineTri form;
        for (int y = at.rows.y0; y < at.rows.y1; ++y) affine_row<Mode>(at, y, form);
    }
};

#if SW_AVX2_FORM
template <int Depth, int Mode, bool Palette, bool Checked, bool Plain>
struct Avx2Tri {
    Avx2Span c;
    // near: a group's texels are likely to lie within eight words; flat_v: v's difference is 0.
    __attribute__((target("avx2"), always_inline)) inline int run_row(const Avx2Row& r, const SwPixelWriter& w,
                                                                      bool near, bool flat_v, uint16_t* dst, int k0,
                                                                      int n, int room, bool* wrote) const {
        if (!near) return span16_avx2<Depth, Mode, Palette, Checked, Plain>(r, c, w, dst, k0, n, room, wrote);
        if (flat_v)
            return span_affine_avx2<Depth, Mode, Palette, Checked, Plain, true, true>(r, c, w, dst, k0, n, room, wrote);
        return span_affine_avx2<Depth, Mode, Palette, Checked, Plain, false, true>(r, c, w, dst, k0, n, room, wrote);
    }
    __attribute__((target("avx2"))) static void draw(AffineTri& at) {
        const Avx2Tri form{avx2_span<Depth>(at.as)};
        const TriRows& w = at.rows;
        const int mid_y = w.mid->y;
        form.part(at, w.y0, std::min(mid_y, w.y1), w.eu, w.top->y, w.fu, at.upper);
        form.part(at, std::max(w.y0, mid_y), w.y1, w.ed, mid_y, w.fd, at.lower);
    }

    // Rows ya to yb - 1 of a triangle between the long edge and the short edge es (from row s0y,
    // over fs rows), eight rows at a time.
    __attribute__((target("avx2"))) void part(AffineTri& at, int ya, int yb, const Edge& es, int s0y, float fs,
                                              const EdgeAttrs& shrt) const {
        if (ya >= yb) return;
        RowBatch rb;
        RowWalk rw = row_walk(at, ya, yb, es, s0y, fs, shrt);
        const bool mark = at.mark_rows;
        const int64_t width = at.t->width;
        uint16_t* line = at.t->surface + ya * width;
        uint32_t mark_from = 0, mark_to = 0;  // rows written and not yet marked, a run
        for (int y0 = ya; y0 < yb; y0 += 8) {
            row_batch(rw, y0, &rb);
            const int rows = std::min(8, yb - y0);
            for (int j = 0; j < rows; ++j, line += width) {
                if (rb.n[j] <= 0) continue;
                const uint32_t y = (uint32_t)(y0 + j);
                uint16_t* dst = line + rb.xs[j];
                if (!((rb.fast >> j) & 1 ? flat_span(rb, j, dst) : other_span(at, rb, j, (int)y, dst))) continue;
                if (y != mark_to) {
                    if (mark && mark_to != mark_from) gpu_vram_dirty_mark_rows(mark_from, mark_to - mark_from);
                    mark_from = y;
                }
                mark_to = y + 1;
            }
        }
        if (mark && mark_to != mark_from) gpu_vram_dirty_mark_rows(mark_from, mark_to - mark_from);
    }

    // Eight rows' spans, each lane worked out as affine_row works its row out.
    struct RowBatch {
        alignas(32) int32_t xs[8], n[8], k0[8], rowx[8], first[8];
        alignas(32) int32_t frac[8];  // the row's sw_span_positions_row, or -1
        alignas(32) float D[8], uL[8], du[8], vL[8], dv[8];
        alignas(32) float cL[3][8], dc[3][8];
        uint32_t fast;          // rows whose span takes flat_span
        uint32_t near, flat_v;  // the other rows' forms (see run_row)
    };
    // What row_batch steps over a part of a triangle.
    struct RowWalk {
        __m256i acc_l[2], acc_s[2];  // rows' 32.32 edge positions, rows 0 to 3 and 4 to 7 of a batch
        __m256i step_l, step_s;      // eight rows' steps
        __m256 fh, fs;
        __m256 base_l[5], step_al[5], base_s[5], step_as[5];  // u, v, red, green, blue
        int top_y, s0y, yb, x_lo, x_hi, height, width, v_keep, v_or, xbase, blocks;
    };

    __attribute__((target("avx2"))) static RowWalk row_walk(const AffineTri& at, int ya, int yb, const Edge& es,
                                                            int s0y, float fs, const EdgeAttrs& shrt) {
        constexpr int kShift = Depth >= 2 ? 0 : (Depth == 1 ? 1 : 2);
        const RasterTarget& t = *at.t;
        const TriRows& w = at.rows;
        RowWalk rw;
        alignas(32) int64_t l[8], sh[8];
        const int64_t bias = (int64_t)0xFFFFF800;
        int64_t al = w.el.xa * (int64_t(1) << 32) + bias + w.el.slope * (int64_t)(ya - w.el.ya);
        int64_t as = es.xa * (int64_t(1) << 32) + bias + es.slope * (int64_t)(ya - es.ya);
        for (int j = 0; j < 8; ++j, al += w.el.slope, as += es.slope) l[j] = al, sh[j] = as;
        for (int h = 0; h < 2; ++h) {
            rw.acc_l[h] = _mm256_load_si256(reinterpret_cast<const __m256i*>(l + 4 * h));
            rw.acc_s[h] = _mm256_load_si256(reinterpret_cast<const __m256i*>(sh + 4 * h));
        }
        rw.step_l = _mm256_set1_epi64x(w.el.slope * 8);
        rw.step_s = _mm256_set1_epi64x(es.slope * 8);
        rw.fh = _mm256_set1_ps(w.fh);
        rw.fs = _mm256_set1_ps(fs);
        alignas(16) float lb[4], ls[4], sb[4], ss[4];
        _mm_store_ps(lb, at.lng.base_a), _mm_store_ps(ls, at.lng.step_a);
        _mm_store_ps(sb, shrt.base_a), _mm_store_ps(ss, shrt.step_a);
        for (int k = 0; k < (Mode == 2 ? 4 : 2); ++k) {
            rw.base_l[k] = _mm256_set1_ps(lb[k]), rw.step_al[k] = _mm256_set1_ps(ls[k]);
            rw.base_s[k] = _mm256_set1_ps(sb[k]), rw.step_as[k] = _mm256_set1_ps(ss[k]);
        }
        if (Mode == 2) {
            rw.base_l[4] = _mm256_broadcastss_ps(at.lng.base_b), rw.step_al[4] = _mm256_broadcastss_ps(at.lng.step_b);
            rw.base_s[4] = _mm256_broadcastss_ps(shrt.base_b), rw.step_as[4] = _mm256_broadcastss_ps(shrt.step_b);
        }
        rw.top_y = w.top->y, rw.s0y = s0y, rw.yb = yb;
        rw.x_lo = std::max(t.clip_x1, 0), rw.x_hi = std::min(t.clip_x2 + 1, t.width);
        rw.height = t.height, rw.width = t.width;
        const SwTexelSource& src = *at.as.src;
        rw.v_keep = 255 & src.v_and, rw.v_or = src.v_or | src.page_y, rw.xbase = src.xbase;
        // Spans read by one block load a group: texel columns rising or falling with the pixel
        // (no window on u) and texel words that do not wrap past column 1023.
        // Plain writes only, on spans that cannot draw over what they read: such a span draws some
        // pixels twice.
        rw.blocks =
            Plain && !Checked && (src.u_and & 255) == 255 && src.u_or == 0 && src.xbase + (255 >> kShift) <= 1023;
        return rw;
    }

    // Rows y0 to y0 + 7 of a part (those past its end get no pixels).
    __attribute__((target("avx2"))) static void row_batch(RowWalk& rw, int y0, RowBatch* rb) {
        constexpr bool Shaded = Mode == 2;
        constexpr int kShift = Depth >= 2 ? 0 : (Depth == 1 ? 1 : 2);
        const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        const __m256i y = _mm256_add_epi32(_mm256_set1_epi32(y0), lanes);
        const __m256i x_long = avx2_high_halves(rw.acc_l[0], rw.acc_l[1]);
        const __m256i x_short = avx2_high_halves(rw.acc_s[0], rw.acc_s[1]);
        for (int h = 0; h < 2; ++h) {
            rw.acc_l[h] = _mm256_add_epi64(rw.acc_l[h], rw.step_l);
            rw.acc_s[h] = _mm256_add_epi64(rw.acc_s[h], rw.step_s);
        }
        const __m256i short_left = _mm256_cmpgt_epi32(x_long, x_short);
        const __m256 sl = _mm256_castsi256_ps(short_left);
        const __m256i left = _mm256_min_epi32(x_long, x_short), right = _mm256_max_epi32(x_long, x_short);
        const __m256i xs = _mm256_max_epi32(left, _mm256_set1_epi32(rw.x_lo));
        __m256i n = _mm256_sub_epi32(_mm256_min_epi32(right, _mm256_set1_epi32(rw.x_hi)), xs);
        n = _mm256_and_si256(n, _mm256_cmpgt_epi32(_mm256_set1_epi32(rw.yb), y));
        // A span that is not empty has its ends apart, so D is their distance.
        const __m256 D = _mm256_cvtepi32_ps(_mm256_sub_epi32(right, left));
        const __m256 tl = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(y, _mm256_set1_epi32(rw.top_y))), rw.fh);
        const __m256 ts = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(y, _mm256_set1_epi32(rw.s0y))), rw.fs);
        __m256 lft[5], dif[5];
        for (int k = 0; k < (Shaded ? 5 : 2); ++k) {
            const __m256 la = _mm256_add_ps(_mm256_mul_ps(tl, rw.step_al[k]), rw.base_l[k]);
            const __m256 sa = _mm256_add_ps(_mm256_mul_ps(ts, rw.step_as[k]), rw.base_s[k]);
            lft[k] = _mm256_blendv_ps(la, sa, sl);
            dif[k] = _mm256_sub_ps(_mm256_blendv_ps(sa, la, sl), lft[k]);
        }
        const __m256i rowx = _mm256_add_epi32(
            _mm256_slli_epi32(
                _mm256_or_si256(_mm256_and_si256(_mm256_cvttps_epi32(lft[1]), _mm256_set1_epi32(rw.v_keep)),
                                _mm256_set1_epi32(rw.v_or)),
                10),
            _mm256_set1_epi32(rw.xbase));
        // flat_span's spans: along one texel row, u moving at most 7 * texels-per-word - 2 across
        // eight pixels, the block of eight words inside video memory, and eight pixels to write
        // from the span's start unless the span has them.
        const __m256 abs_du = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), dif[0]);
        const __m256 K = _mm256_set1_ps((float)(7 * (4 >> (2 - kShift)) - 2));
        const __m256i room = _mm256_or_si256(
            _mm256_cmpgt_epi32(_mm256_set1_epi32(rw.height), _mm256_add_epi32(y, _mm256_set1_epi32(1))),
            _mm256_cmpgt_epi32(_mm256_sub_epi32(_mm256_set1_epi32(rw.width), xs), _mm256_set1_epi32(7)));
        const __m256i fast = _mm256_and_si256(
            _mm256_and_si256(
                _mm256_castps_si256(_mm256_and_ps(
                    _mm256_cmp_ps(dif[1], _mm256_setzero_ps(), _CMP_EQ_OQ),
                    _mm256_cmp_ps(_mm256_mul_ps(_mm256_set1_ps(7.0f), abs_du), _mm256_mul_ps(K, D), _CMP_LE_OQ))),
                _mm256_cmpgt_epi32(_mm256_set1_epi32(1024 * 512 - 7 - (255 >> kShift)), rowx)),
            _mm256_or_si256(room, _mm256_cmpgt_epi32(n, _mm256_set1_epi32(7))));
        rb->fast = rw.blocks ? (uint32_t)_mm256_movemask_ps(_mm256_castsi256_ps(fast)) : 0;
        // The choice run_row makes from the same values, with the same roundings.
        constexpr float kTexelsPerWord = Depth >= 2 ? 1.0f : (Depth == 1 ? 2.0f : 4.0f);
        const __m256 abs_dv = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), dif[1]);
        rb->near = (uint32_t)_mm256_movemask_ps(
            _mm256_and_ps(_mm256_cmp_ps(_mm256_mul_ps(_mm256_set1_ps(7.0f), abs_du),
                                        _mm256_mul_ps(_mm256_set1_ps(6.0f * kTexelsPerWord), D), _CMP_LE_OQ),
                          _mm256_cmp_ps(_mm256_mul_ps(_mm256_set1_ps(8.0f), abs_dv), D, _CMP_LE_OQ)));
        rb->flat_v = (uint32_t)_mm256_movemask_ps(_mm256_cmp_ps(dif[1], _mm256_setzero_ps(), _CMP_EQ_OQ));
        _mm256_store_si256(reinterpret_cast<__m256i*>(rb->xs), xs);
        _mm256_store_si256(reinterpret_cast<__m256i*>(rb->n), n);
        _mm256_store_si256(reinterpret_cast<__m256i*>(rb->k0), _mm256_sub_epi32(xs, left));
        _mm256_store_si256(reinterpret_cast<__m256i*>(rb->rowx), rowx);
        _mm256_store_si256(reinterpret_cast<__m256i*>(rb->first),
                           _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(dif[0], _mm256_setzero_ps(), _CMP_LT_OQ)),
                                            _mm256_set1_epi32(7)));
        _mm256_store_ps(rb->D, D);
        // Each width's sw_span_positions_row; rows without pixels (the only ones whose ends meet)
        // are never drawn.
        const __m256i width = _mm256_sub_epi32(right, left);
        const __m256i frac_at = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(width, _mm256_set1_epi32(1)),
                                                                     _mm256_add_epi32(width, _mm256_set1_epi32(32))),
                                                  1);
        const __m256i tabled = _mm256_cmpgt_epi32(_mm256_set1_epi32(kSwSpanPositionsWidest + 1), width);
        _mm256_store_si256(reinterpret_cast<__m256i*>(rb->frac),
                           _mm256_blendv_epi8(_mm256_set1_epi32(-1), frac_at, tabled));
        _mm256_store_ps(rb->uL, lft[0]), _mm256_store_ps(rb->du, dif[0]);
        _mm256_store_ps(rb->vL, lft[1]), _mm256_store_ps(rb->dv, dif[1]);
        if (Shaded)
            for (int k = 0; k < 3; ++k) _mm256_store_ps(rb->cL[k], lft[2 + k]), _mm256_store_ps(rb->dc[k], dif[2 + k]);
    }

    // A span flat_span does not take, through run_row. Inlined into the row loop: a call kept the
    // row values in memory and spent a call and the choice of form on every row.
    __attribute__((target("avx2"), always_inline)) inline bool other_span(AffineTri& at, const RowBatch& rb, int j,
                                                                          int y, uint16_t* dst) const {
        Avx2Row r;
        r.D = _mm256_broadcast_ss(&rb.D[j]);
        r.frac = rb.frac[j] >= 0 ? c.frac + rb.frac[j] : nullptr;
        r.uL = _mm256_broadcast_ss(&rb.uL[j]), r.du = _mm256_broadcast_ss(&rb.du[j]);
        r.vL = _mm256_broadcast_ss(&rb.vL[j]), r.dv = _mm256_broadcast_ss(&rb.dv[j]);
        if (Mode == 2)
            for (int k = 0; k < 3; ++k)
                r.cl[k] = _mm256_broadcast_ss(&rb.cL[k][j]), r.dc[k] = _mm256_broadcast_ss(&rb.dc[k][j]);
        // Only the surface's last row ends where the surface does.
        const int room = y + 1 < at.t->height ? 1 << 30 : at.t->width - rb.xs[j];
        if (Checked) {
            r.written_lo = _mm256_set1_epi32(y * 1024 + rb.xs[j]);
            r.written_len = _mm256_set1_epi32(rb.n[j]);
        }
        bool wrote;
        const int done =
            run_row(r, at.as.w, (rb.near >> j) & 1, (rb.flat_v >> j) & 1, dst, rb.k0[j], rb.n[j], room, &wrote);
        if (Checked && done < rb.n[j]) wrote |= affine_row_rest<Mode>(at, y, rb.xs[j] + done);
        return wrote;
    }

    // A span along one texel row (rowx: the row's first word of the page) whose eight pixels'
    // words lie within eight words of one another: u moves at most 7 * texels-per-word - 2
    // across them, so their columns, with rounding, at most 7 * texels-per-word - 1. Each group
    // lies wholly in the span, the last overlapping the one before (drawing a pixel again gives
    // it the same colour: the span reads nothing it writes); a span of fewer than eight pixels
    // works its lanes past the end as its last pixel and leaves their pixels as they were.
    __attribute__((target("avx2"))) inline bool flat_span(const RowBatch& rb, int j, uint16_t* dst) const {
        const Avx2Consts& kc = c.k;
        const int k0 = rb.k0[j], n = rb.n[j];
        __m256 dc[3], cl[3];
        if (Mode == 2)
            for (int k = 0; k < 3; ++k) dc[k] = _mm256_set1_ps(rb.dc[k][j]), cl[k] = _mm256_set1_ps(rb.cL[k][j]);
        const FlatSpan fs{_mm256_set1_ps(rb.D[j]),
                          _mm256_set1_ps(rb.du[j]),
                          _mm256_set1_ps(rb.uL[j]),
                          _mm256_set1_epi32(rb.rowx[j]),
                          _mm256_set1_epi32(rb.first[j]),
                          c.vram,
                          c.stored_lo,
                          c.stored_hi,
                          dc,
                          cl};
        __m256 k = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(k0), kc.lanes));
        __m128i t;
        if (n < 8) {
            const __m128i colour = flat_group(fs, _mm256_min_ps(k, _mm256_set1_ps((float)(k0 + n - 1))), &t);
            const __m128i put = _mm_andnot_si128(_mm_cmpeq_epi16(t, _mm_setzero_si128()),
                                                 _mm_cmpgt_epi16(_mm_set1_epi16((int16_t)n), kc.lanes16));
            __m128i* q = reinterpret_cast<__m128i*>(dst);
            _mm_storeu_si128(q, _mm_blendv_epi8(_mm_loadu_si128(q), colour, put));
            return !_mm_testz_si128(put, put);
        }
        __m128i any = _mm_setzero_si128();
        int i = 0;
        for (; i + 8 < n; i += 8, k = _mm256_add_ps(k, kc.eight)) {
            const __m128i colour = flat_group(fs, k, &t);
            any = _mm_or_si128(any, t);
            flat_store(dst + i, t, colour);
        }
        const __m128i colour = flat_group(fs, _mm256_add_ps(k, _mm256_set1_ps((float)(n - 8 - i))), &t);
        any = _mm_or_si128(any, t);
        flat_store(dst + n - 8, t, colour);
        return !_mm_testz_si128(any, any);
    }

    // What flat_span keeps over a span, held apart from the form so that the span's stores,
    // which may alias any memory, leave it in registers.
    struct FlatSpan {
        __m256 D, du, uL;
        __m256i row;
        __m256i first;  // the lane of the lowest word: u rises or falls with the pixel
        const uint16_t* vram;
        __m128i stored_lo, stored_hi;
        const __m256* dc;
        const __m256* cl;
    };
    // Eight pixels' colours from positions k; their texels go to *texels.
    __attribute__((target("avx2"))) inline __m128i flat_group(const FlatSpan& s, __m256 k, __m128i* texels) const {
        constexpr int kShift = Depth >= 2 ? 0 : (Depth == 1 ? 1 : 2);
        const __m256 f = _mm256_div_ps(k, s.D);
        const __m256i u = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(s.du, f), s.uL));
        const __m256i at = _mm256_add_epi32(_mm256_srli_epi32(u, kShift), s.row);
        const __m256i start = _mm256_permutevar8x32_epi32(at, s.first);
        // Bytes 2d and 2d + 1 of the block, then two zero bytes (d is at most 7).
        const __m256i pick = _mm256_or_si256(_mm256_mullo_epi16(_mm256_sub_epi32(at, start), _mm256_set1_epi32(0x0202)),
                                             _mm256_set1_epi32((int)0x80800100));
        const __m128i block =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.vram + (uint32_t)_mm256_cvtsi256_si32(start)));
        const __m256i words = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(block), pick);
        if (Depth == 0 && Palette) {
            const __m256i index = _mm256_and_si256(
                _mm256_srlv_epi32(words, _mm256_slli_epi32(_mm256_and_si256(u, _mm256_set1_epi32(3)), 2)),
                _mm256_set1_epi32(15));
            const __m128i bytes = _mm_packus_epi16(avx2_pack16(index), _mm_setzero_si128());
            *texels = _mm_unpacklo_epi8(_mm_shuffle_epi8(s.stored_lo, bytes), _mm_shuffle_epi8(s.stored_hi, bytes));
        } else {
            *texels = avx2_texels<Depth, Palette>(c, words, u);
        }
        return avx2_colour<Mode>(c, *texels, s.dc, s.cl, f);
    }
    // Stores the colours of the opaque ones of eight texels t at p.
    __attribute__((target("avx2"))) static inline void flat_store(uint16_t* p, __m128i t, __m128i colour) {
        __m128i* q = reinterpret_cast<__m128i*>(p);
        _mm_storeu_si128(q, _mm_blendv_epi8(colour, _mm_loadu_si128(q), _mm_cmpeq_epi16(t, _mm_setzero_si128())));
    }
};
#endif

// The triangle function of one form for a depth, a mode, plain writes or not, and a 4-bit
// palette's stored colours (plain writes only).
template <template <int, int, bool, bool, bool> class Form, bool Checked, bool Plain>
AffineTriFn affine_pick_writes(int depth, int mode) {
    static constexpr AffineTriFn kByDepth[3][3] = {
        {Form<0, 0, false, Checked, Plain>::draw, Form<0, 1, false, Checked, Plain>::draw,
         Form<0, 2, false, Checked, Plain>::draw},
        {Form<1, 0, false, Checked, Plain>::draw, Form<1, 1, false, Checked, Plain>::draw,
         Form<1, 2, false, Checked, Plain>::draw},
        {Form<2, 0, false, Checked, Plain>::draw, Form<2, 1, false, Checked, Plain>::draw,
         Form<2, 2, false, Checked, Plain>::draw},
    };
    return kByDepth[depth < 2 ? depth : 2][mode];
}

template <template <int, int, bool, bool, bool> class Form, bool Checked>
AffineTriFn affine_pick(int depth, int mode, bool palette, bool plain) {
    if (palette) return Form<0, 0, true, Checked, true>::draw;
    return plain ? affine_pick_writes<Form, Checked, true>(depth, mode)
                 : affine_pick_writes<Form, Checked, false>(depth, mode);
}

template <bool Checked>
AffineTriFn affine_triangle_fn(int depth, int mode, bool palette, bool plain) {
#if SW_AVX2_FORM
    if (span_form() == SW_SPAN_AVX2) return affine_pick<Avx2Tri, Checked>(depth, mode, palette, plain);
#endif
    return affine_pick<BaselineTri, Checked>(depth, mode, palette, plain);
}
#endif

// Textured and shaded-textured triangles share the texture walk; shaded adds colours.
template <bool Shaded>
void raster_tex_triangle(const RasterTarget& t, const TriVertex& a, const TriVertex& b, const TriVertex& c,
                         const TexArgs& ta, int raw) {
    const SwTexelSource src = sw_texel_source(ta.texpage, ta.clut_x, ta.clut_y);
    const SwPixelWriter w = sw_pixel_writer();
    const int mod_r = g_sw.mod_r, mod_g = g_sw.mod_g, mod_b = g_sw.mod_b;
    // Modulation by the neutral 16 gives each channel back unchanged, as raw texturing does.
    const bool as_raw = raw || (!Shaded && mod_r == 16 && mod_g == 16 && mod_b == 16);
    const bool plain = !w.mask_check && !w.semi && !w.mask_set;
    // Drawing into video memory over the palette would change it mid-triangle (edges may step one
    // pixel past the vertices).
    const int x_min = std::max(std::min({a.x, b.x, c.x}) - 1, 0), x_max = std::min(std::max({a.x, b.x, c.x}) + 1, 1023);
    bool palette_kept = true;
    if (src.depth < 2 && t.surface == g_sw.vram) {
        const int clut_row = ta.clut_y & 511;
        if (clut_row >= std::min({a.y, b.y, c.y}) && clut_row <= std::max({a.y, b.y, c.y}))
            palette_kept = x_min > x_max || !sw_ring_meets(src.clut_x, src.depth == 1 ? 256 : 16, 1024, x_min, x_max);
    }
    uint16_t stored[16];
    bool by_palette = false;
    if (!Shaded && plain && src.depth == 0 && !ta.filter) {
        if (palette_kept) {
            int i = 0;
#if SW_SSE2
            // Both halves at once where the palette does not wrap past the row's end.
            const int first = src.clut_x & 1023;
            if (first <= 1024 - 16) {
                const __m128i mr = _mm_set1_epi16((int16_t)mod_r), mg = _mm_set1_epi16((int16_t)mod_g);
                const __m128i mb = _mm_set1_epi16((int16_t)mod_b);
                for (; i < 16; i += 8) {
                    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src.clut_row + first + i));
                    const __m128i colour =
                        as_raw ? _mm_and_si128(t, _mm_set1_epi16(0x7FFF)) : sw_modulate8(t, mr, mg, mb);
                    const __m128i entry = _mm_andnot_si128(_mm_cmpeq_epi16(t, _mm_setzero_si128()),
                                                           _mm_or_si128(colour, _mm_set1_epi16((int16_t)0x8000)));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(stored + i), entry);
                }
            }
#endif
            for (; i < 16; ++i) {
                const uint16_t texel = src.clut_row[(src.clut_x + i) & 1023];
                const uint16_t colour = as_raw ? (uint16_t)(texel & 0x7FFF) : sw_modulate(texel, mod_r, mod_g, mod_b);
                stored[i] = texel ? (uint16_t)(0x8000 | colour) : 0;
            }
            by_palette = true;
        }
    }
    // Plain writes may read a run's texels before drawing it where the triangle cannot draw over
    // its own texels or palette (edges may step one pixel past the vertices).
    bool apart = !ta.filter;  // the triangle cannot draw over its own texels or palette
    if (apart && t.surface == g_sw.vram) {
        const int y0 = std::max(std::min({a.y, b.y, c.y}), 0), y1 = std::min(std::max({a.y, b.y, c.y}), 511);
        apart = x_min > x_max || y0 > y1 || !sw_source_meets(src, x_min, y0, x_max, y1);
    }
    const bool gathered = plain && apart;
#if SW_SSE2
    // Spans without perspective take the fused walk; where the triangle may draw over its own
    // texels (not its palette), each span checks the addresses it reads.
    AffineTriFn affine = nullptr;
    if (!ta.filter && !ta.perspective) {
        const int mode = as_raw ? 0 : (Shaded ? 2 : 1);
        if (apart)
            affine = affine_triangle_fn<false>(src.depth, mode, by_palette, plain);
        else if (palette_kept)
            affine = affine_triangle_fn<true>(src.depth, mode, by_palette, plain);
    }
    AffineTri at;
    if (affine && tri_rows(t, a, b, c, &at.rows)) {
        AffineSpan& as = at.as;
        as.u_keep = _mm_set1_epi32(255 & src.u_and);
        as.u_or = _mm_set1_epi32(src.u_or);
        // The window keeps a row within 0..255, so adding the page's row is an or.
        as.v_keep = _mm_set1_epi32(255 & src.v_and);
        as.v_or = _mm_set1_epi32(src.v_or | src.page_y);
        as.xbase = _mm_set1_epi32(src.xbase);
        as.mr = _mm_set1_epi16((int16_t)mod_r);
        as.mg = _mm_set1_epi16((int16_t)mod_g);
        as.mb = _mm_set1_epi16((int16_t)mod_b);
        as.src = &src;
        as.w = w;
        as.plain = plain;
        as.stored = stored;
        if (by_palette) {
            const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stored));
            const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stored + 8));
            const __m128i low_bytes = _mm_set1_epi16(0xFF);
            as.stored_lo = _mm_packus_epi16(_mm_and_si128(lo, low_bytes), _mm_and_si128(hi, low_bytes));
            as.stored_hi = _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8));
        }
        at.t = &t;
        at.lng = edge_attrs(*at.rows.top, *at.rows.bot);
        at.upper = edge_attrs(*at.rows.top, *at.rows.mid);
        at.lower = edge_attrs(*at.rows.mid, *at.rows.bot);
        at.stored = by_palette ? stored : nullptr;
        at.mod_r = mod_r, at.mod_g = mod_g, at.mod_b = mod_b;
        at.as_raw = as_raw;
        at.checked = !apart;
        at.mark_rows = t.surface == g_sw.vram && g_psx_vram_dirty_tracking;
        affine(at);
        return;
    }
#endif
    walk_triangle(t, a, b, c, [&](const RowInfo& r, const TriVertex& top, const TriVertex& bot) {
        float ul = lerp_long(r.t_long, top.u, bot.u), us = lerp_short(r.t_short, r.s0->u, r.s1->u);
        float vl = lerp_long(r.t_long, top.v, bot.v), vs = lerp_short(r.t_short, r.s0->v, r.s1->v);
        float ql = 0, qs = 0, uql = 0, uqs = 0, vql = 0, vqs = 0;
        if (ta.perspective) {
            ql = lerp_long(r.t_long, top.q, bot.q);
            qs = lerp_short(r.t_short, r.s0->q, r.s1->q);
            uql = lerp_long(r.t_long, top.uq, bot.uq);
            uqs = lerp_short(r.t_short, r.s0->uq, r.s1->uq);
            vql = lerp_long(r.t_long, top.vq, bot.vq);
            vqs = lerp_short(r.t_short, r.s0->vq, r.s1->vq);
        }
        float cll[3] = {0, 0, 0}, cls[3] = {0, 0, 0};
        if (Shaded) {
            for (int k = 0; k < 3; ++k) {
                cll[k] = r.t_long * (float)(bot.c[k] - top.c[k]) + (float)top.c[k];
                cls[k] = (float)(r.s1->c[k] - r.s0->c[k]) * r.t_short + (float)r.s0->c[k];
            }
        }
        bool short_left = r.x_short < r.x_long;
        SpanEnds e;
        e.left = short_left ? r.x_short : r.x_long;
        int right = short_left ? r.x_long : r.x_short;
        e.uL = short_left ? us : ul, e.uR = short_left ? ul : us;
        e.vL = short_left ? vs : vl, e.vR = short_left ? vl : vs;
        e.qL = short_left ? qs : ql, e.qR = short_left ? ql : qs;
        e.uqL = short_left ? uqs : uql, e.uqR = short_left ? uql : uqs;
        e.vqL = short_left ? vqs : vql, e.vqR = short_left ? vql : vqs;
        e.cL = short_left ? cls : cll;
        e.cR = short_left ? cll : cls;
        e.D = r.x_short == r.x_long ? 1.0f : (float)(right - e.left);
        int xs, xe;
        span_bounds(t, e.left, right, &xs, &xe);
        if (xs >= xe) return;
        uint16_t* row = t.surface + (int64_t)r.y * t.width;
        bool wrote = false;
        if (ta.filter) {
            wrote = span_filtered<Shaded>(e, ta, w, row, xs, xe, mod_r, mod_g, mod_b, raw);
        } else {
            SpanRun run;
            for (int x0 = xs; x0 < xe; x0 += kRun) {
                const int n = xe - x0 < kRun ? xe - x0 : kRun;
                if (ta.perspective)
                    span_run_coords<Shaded, true>(e, src, x0, n, &run);
                else
                    span_run_coords<Shaded, false>(e, src, x0, n, &run);
                if (by_palette)
                    wrote |= span_run_draw_palette(src, row + x0, n, run, stored);
                else if (gathered)
                    wrote |= span_run_draw_gathered_depth<Shaded>(src, row + x0, n, run, mod_r, mod_g, mod_b, as_raw);
                else
                    wrote |= span_run_draw_any<Shaded>(src, w, row + x0, n, run, mod_r, mod_g, mod_b, as_raw, plain);
            }
        }
        if (wrote) sw_mark_written(t, r.y);
    });
}

// Vertex positions of the three targets.
struct TriPos {
    int x[3], y[3];
};

TriPos pos_hr(const TriPos& p1, int s) {
    TriPos p;
    for (int i = 0; i < 3; ++i) {
        if (g_sw.precise_valid) {
            p.x[i] = sw_round_fixed(g_sw.precise_x16[i], s);
            p.y[i] = sw_round_fixed(g_sw.precise_y16[i], s);
        } else {
            p.x[i] = p1.x[i] * s;
            p.y[i] = p1.y[i] * s;
        }
    }
    return p;
}

TriPos pos_wide(const TriPos& p1, int s) {
    TriPos p;
    int d = sw_wide_d();
    bool stretch = !g_sw.precise_valid && sw_backdrop_stretch_active();
    for (int i = 0; i < 3; ++i) {
        if (g_sw.precise_valid) {
            p.x[i] = sw_round_fixed(g_sw.precise_x16[i], s) + d * s;
            p.y[i] = sw_round_fixed(g_sw.precise_y16[i], s);
        } else {
            int x = stretch ? sw_backdrop_stretch_x(p1.x[i]) : p1.x[i];
            p.x[i] = (x + d) * s;
            p.y[i] = p1.y[i] * s;
        }
    }
    return p;
}

void place(TriVertex v[3], const TriPos& p) {
    for (int i = 0; i < 3; ++i) {
        v[i].x = p.x[i];
        v[i].y = p.y[i];
    }
}

template <class DrawFn>
void draw_all_targets(const TriPos& p1, TriVertex v[3], DrawFn&& draw) {
    place(v, p1);
    draw(sw_target_1x(), v);
    if (g_sw.hr) {
        place(v, pos_hr(p1, g_sw.scale));
        draw(sw_target_hr(), v);
    }
    if (g_sw.wide_cur) {
        place(v, pos_wide(p1, g_sw.scale));
        draw(sw_target_wide(), v);
    }
}

void consume_triangle_state() {
    g_sw.precise_valid = 0;
    g_sw.perspective_valid = 0;
}

void unpack15(uint16_t c, int out[3]) {
    out[0] = c & 31;
    out[1] = (c >> 5) & 31;
    out[2] = (c >> 10) & 31;
}

void tex_triangle(const TriPos& p1, const int u[3], const int v[3], const uint32_t* c24, uint16_t clut_x,
                  uint16_t clut_y, uint16_t texpage, int raw) {
    int64_t lhs = (int64_t)(p1.x[1] - p1.x[0]) * (p1.y[2] - p1.y[0]);
    int64_t rhs = (int64_t)(p1.x[2] - p1.x[0]) * (p1.y[1] - p1.y[0]);
    if (lhs == rhs) {
        consume_triangle_state();
        return;
    }
    TexArgs ta{clut_x, clut_y, texpage, g_sw.perspective_valid, g_sw.texture_filter, 0.0f};
    if (ta.filter) sw_tri_uv_limits(p1.x, p1.y, u, v);
    TriVertex tv[3]{};
    for (int i = 0; i < 3; ++i) {
        tv[i].u = (float)u[i];
        tv[i].v = (float)v[i];
        if (ta.perspective) {
            tv[i].q = g_sw.perspective_q[i];
            tv[i].uq = (float)u[i] * tv[i].q;
            tv[i].vq = (float)v[i] * tv[i].q;
        }
        if (c24) {
            tv[i].c[0] = (int)((c24[i] & 0xFF) >> 3);
            tv[i].c[1] = (int)(((c24[i] >> 8) & 0xFF) >> 3);
            tv[i].c[2] = (int)(((c24[i] >> 16) & 0xFF) >> 3);
        }
    }
    draw_all_targets(p1, tv, [&](const RasterTarget& t, TriVertex* vv) {
        TexArgs a = ta;
        a.offset = sw_filter_offset(t.scale);
        if (c24) {
            raster_tex_triangle<true>(t, vv[0], vv[1], vv[2], a, raw);
        } else {
            raster_tex_triangle<false>(t, vv[0], vv[1], vv[2], a, raw);
        }
    });
    consume_triangle_state();
}

}  // namespace

const float* sw_span_positions(int width) {
    static const std::vector<float> table = [] {
        std::vector<float> t((size_t)sw_span_positions_row(kSwSpanPositionsWidest + 1));
        for (int d = 1; d <= kSwSpanPositionsWidest; ++d)
            for (int k = 0; k < d + 16; ++k) t[(size_t)(sw_span_positions_row(d) + k)] = (float)k / (float)d;
        return t;
    }();
    if (width < 1 || width > kSwSpanPositionsWidest) return nullptr;
    return table.data() + sw_span_positions_row(width);
}

int sw_use_span_form(int form) {
    if (!span_form_runs(form)) return 0;
    s_span_form = form;
    return 1;
}

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    TriPos p1{{x0, x1, x2}, {y0, y1, y2}};
    TriVertex v[3]{};
    draw_all_targets(
        p1, v, [&](const RasterTarget& t, TriVertex* vv) { raster_flat_triangle(t, vv[0], vv[1], vv[2], colour); });
    consume_triangle_state();
}

void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
    TriPos p1{{x0, x1, x2}, {y0, y1, y2}};
    TriVertex v[3]{};
    unpack15(c0, v[0].c);
    unpack15(c1, v[1].c);
    unpack15(c2, v[2].c);
    draw_all_targets(p1, v,
                     [&](const RasterTarget& t, TriVertex* vv) { raster_gouraud_triangle(t, vv[0], vv[1], vv[2]); });
    consume_triangle_state();
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    TriPos p1{{x0, x1, x2}, {y0, y1, y2}};
    const int u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    tex_triangle(p1, u, v, nullptr, clut_x, clut_y, texpage, g_sw.raw_texture);
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t texpage, int raw) {
    TriPos p1{{x0, x1, x2}, {y0, y1, y2}};
    const int u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    const uint32_t c[3] = {c0, c1, c2};
    tex_triangle(p1, u, v, c, clut_x, clut_y, texpage, raw);
}
