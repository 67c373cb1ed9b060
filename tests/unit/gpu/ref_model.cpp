/*
 * Draws triangles, rectangles, lines, fills and copies into the 16-bit images a Model holds.
 * `targets` lists those images as the 1x memory, the enlarged copy and the wide surface, and a
 * drawing call visits them in turn; triangles pass through `tri_all`, which scales the vertices,
 * and `tri`, which walks the rows and hands both edges to a pixel callback. Pixels end in
 * `write_plain` or `write_texel`, where clipping, mask check, blending and mask set happen in that
 * order. Texels come from the 1x memory whatever the target. State in `m.st` must be set before
 * the call, and a triangle clears `persp` and `precise` when it ends. `fill` and `copy` go around
 * the target list and its clipping.
 */
#include "ref_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ref {
namespace {

// A view of one image, holding a raw pointer into the Model's vectors, so it must not outlive a
// resize of them. The clip edges are inclusive and in the image's own pixels, not in 1x pixels.
struct Tgt {
    uint16_t* px;
    int w, h, s;
    int cl, ct, cr, cb;
    int ox = 0;  // x offset in 1x pixels before scaling (wide surface)
    bool wide = false;
};

std::vector<Tgt> targets(Model& m) {
    std::vector<Tgt> t;
    const State& s = m.st;
    // The 1x memory comes first. Since texels are read from it, a primitive drawn over its own
    // texture feeds the changed texels to the images after it.
    t.push_back(Tgt{m.vram.data(), 1024, 512, 1, s.clip_l, s.clip_t, s.clip_r, s.clip_b});
    if (m.hr.scale >= 2) {
        int k = m.hr.scale;
        // Right and bottom take the last enlarged pixel of the clip pixel's block: clip_r = 99 at
        // scale 2 gives 2 * 99 + 1 = 199, so columns 198 and 199 both stay inside.
        t.push_back(Tgt{m.hr.px.data(), m.hr.w, m.hr.h, k, k * s.clip_l, k * s.clip_t, k * s.clip_r + k - 1,
                        k * s.clip_b + k - 1});
    }
    if (m.wide.on) {
        int k = m.scale;
        const Wide& w = m.wide;
        // Across, the wide surface is clipped by its pads and not by clip_l and clip_r, so a
        // primitive left or right of the drawing area can still land on it. Rows follow clip_t and
        // clip_b as on the other images.
        Tgt wt{
            m.wide.px.data(),    w.width * k, 512 * k, k, k * w.pad_left, k * s.clip_t, k * (w.width - w.pad_right) - 1,
            k * s.clip_b + k - 1};
        // Moves a video-memory x to a surface column. With base 320, margin 40 and shift 5 the
        // offset is -275, so x = 330 lands in column 55 before scaling.
        wt.ox = w.shift + w.margin - w.base;
        wt.wide = true;
        t.push_back(wt);
    }
    return t;
}

bool inside(const Tgt& t, int x, int y) {
    // The image bounds are tested apart from the clip edges because the callers index `px`
    // straight after this, and the clip values come from state that nothing here limits.
    if (x < 0 || y < 0 || x >= t.w || y >= t.h) return false;
    return x >= t.cl && x <= t.cr && y >= t.ct && y <= t.cb;
}

// Channel k of a pixel: 0 is red in the low five bits, 1 green, 2 blue. Bit 15 is left out, and
// `pack` leaves it clear too, so a colour taken apart and rebuilt loses its mask bit. `pack` needs
// values of 0 to 31, or a channel spills into the next.
int ch(uint16_t p, int k) { return (p >> (5 * k)) & 31; }
uint16_t pack(int r, int g, int b) { return (uint16_t)(r | (g << 5) | (b << 10)); }

// Combines the two pixels channel by channel. For back 10 and front 20, mode 0 gives 15, mode 1
// gives 30, mode 2 gives 0 (held at zero) and any other mode gives 10 + 20 / 4 = 15.
uint16_t blend(uint16_t back, uint16_t front, int mode) {
    int out[3];
    for (int k = 0; k < 3; ++k) {
        int B = ch(back, k), F = ch(front, k), r;
        if (mode == 0)
            r = (B + F) / 2;
        else if (mode == 1)
            r = std::min(31, B + F);
        else if (mode == 2)
            r = std::max(0, B - F);
        else
            r = std::min(31, B + F / 4);
        out[k] = r;
    }
    return pack(out[0], out[1], out[2]);
}

void write_plain(Model& m, const Tgt& t, int x, int y, uint16_t colour) {
    if (!inside(t, x, y)) return;
    uint16_t& p = t.px[y * t.w + x];
    // The check looks at the pixel already in this image, before blending, so a masked pixel is
    // kept whatever the colour.
    if (m.st.mask_check && (p & 0x8000)) return;
    // A blended result comes out with bit 15 clear, while an unblended colour keeps the bit it was
    // given. Mask set therefore has to come after this line.
    uint16_t c = m.st.semi ? blend(p, colour, m.st.mode) : colour;
    if (m.st.mask_set) c |= 0x8000;
    p = c;
}

void write_texel(Model& m, const Tgt& t, int x, int y, uint16_t texel, int fr, int fg, int fb, bool raw) {
    // Only the value 0 is transparent. A texel of 0x8000 has black channels too but is drawn.
    if (!inside(t, x, y) || texel == 0) return;
    uint16_t& p = t.px[y * t.w + x];
    if (m.st.mask_check && (p & 0x8000)) return;
    uint16_t c;
    if (raw) {
        c = texel & 0x7FFF;
    } else {
        int f[3] = {fr, fg, fb};
        int o[3];
        // The factor 16 leaves a texel as it is: (20 * 16) >> 4 = 20. Larger factors brighten, and
        // the cap stops overflow into the next channel: (20 * 31) >> 4 = 38 becomes 31.
        for (int k = 0; k < 3; ++k) o[k] = std::min(31, (ch(texel, k) * f[k]) >> 4);
        c = pack(o[0], o[1], o[2]);
    }
    // Bit 15 of the texel selects blending per pixel and is not stored itself. What is written has
    // it set only through `mask_set`.
    if (m.st.semi && (texel & 0x8000)) c = blend(p, c, m.st.mode);
    if (m.st.mask_set) c |= 0x8000;
    p = c;
}

uint16_t texel(const Model& m, int u, int v, int clut_x, int clut_y, int page) {
    const State& s = m.st;
    // The window replaces the masked bits of the coordinate in steps of 8 texels. With mask 1 and
    // offset 1, u = 3 becomes 11 and u = 16 becomes 24. Offset bits outside the mask have no
    // effect.
    if (s.tw_mx || s.tw_my) {
        u = (u & ~(s.tw_mx * 8)) | ((s.tw_ox & s.tw_mx) * 8);
        v = (v & ~(s.tw_my * 8)) | ((s.tw_oy & s.tw_my) * 8);
    }
    // The page word gives the column in steps of 64 (bits 0 to 3), the lower half of memory (bit
    // 4) and the texel depth (bits 7 and 8). Page 0x108 is column 512 at depth 2, where pixels are
    // read directly.
    int base_x = (page & 15) * 64;
    int row = v;
    if (page & 16) row += 256;
    row &= 511;
    int depth = (page >> 7) & 3;
    // Wraps both ways, because a page near the right edge reaches past column 1023: 960 + 255 =
    // 1215 reads column 191.
    auto at = [&](int col, int r) { return m.vram[(r & 511) * 1024 + (col & 1023)]; };
    if (depth == 2 || depth == 3) return at(base_x + u, row);
    int index;
    if (depth == 1) {
        uint16_t word = at(base_x + u / 2, row);
        index = (u % 2 == 0) ? (word & 0xFF) : (word >> 8);
    } else {
        // Four indices share a word, the lowest bits first: u = 5 reads word 1 and takes bits 4 to
        // 7. At depth 1 two indices share a word, the low byte holding the even u.
        uint16_t word = at(base_x + u / 4, row);
        index = (word >> ((u % 4) * 4)) & 0xF;
    }
    return at(clut_x + index, clut_y);
}

int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Bilinear sample at (u, v): the base texel and its nearer neighbours, weighted by distance
// to their centres; transparent texels take no weight; no sample if the base is transparent.
uint16_t bilinear(const Model& m, float u, float v, int clut_x, int clut_y, int page) {
    const State& s = m.st;
    bool window = s.tw_mx || s.tw_my;
    auto fetch = [&](int uu, int vv) {
        // Neighbours are held within the primitive's own texel range so that the filter does not
        // bleed in texels from beside it. With a texture window the limits are not applied, and
        // the window folds the coordinate instead.
        if (!window) {
            uu = clampi(uu, s.lim[0], s.lim[2]);
            vv = clampi(vv, s.lim[1], s.lim[3]);
        }
        return texel(m, uu, vv, clut_x, clut_y, page);
    };
    float fu0 = std::floor(u), fv0 = std::floor(v);
    int ub = (int)fu0 & 255, vb = (int)fv0 & 255;
    // Fractions are in 1/256 of a texel, with the centre at 128. For u = 10.75, fu is 192, the
    // neighbour is texel 11 and wu is 64, so texel 10 weighs 192 and texel 11 weighs 64. For u =
    // 10.25 the neighbour is texel 9 with the same weights.
    int fu = (int)((u - fu0) * 256.0f), fv = (int)((v - fv0) * 256.0f);
    int du = fu < 128 ? -1 : 1, dv = fv < 128 ? -1 : 1;
    int wu = std::min(std::abs(fu - 128), 128), wv = std::min(std::abs(fv - 128), 128);
    uint16_t t[4];
    t[0] = fetch(ub, vb);
    // Besides keeping the outline of a cut-out texture, this return makes `total` positive: the
    // base weight is at least 128 * 128, as wu and wv stop at 128.
    if (t[0] == 0) return 0;
    t[1] = fetch((ub + du) & 255, vb);
    t[2] = fetch(ub, (vb + dv) & 255);
    t[3] = fetch((ub + du) & 255, (vb + dv) & 255);
    int w[4] = {(256 - wu) * (256 - wv), wu * (256 - wv), (256 - wu) * wv, wu * wv};
    long total = 0, acc[3] = {0, 0, 0}, masked = 0;
    for (int i = 0; i < 4; ++i) {
        // Dropping the weight, and not just the colour, keeps edges from darkening, since the sums
        // are divided by the weight that remains.
        if (i > 0 && t[i] == 0) w[i] = 0;
        total += w[i];
        for (int k = 0; k < 3; ++k) acc[k] += (long)w[i] * ch(t[i], k);
        if (t[i] & 0x8000) masked += w[i];
    }
    uint16_t out = pack((int)(acc[0] / total), (int)(acc[1] / total), (int)(acc[2] / total));
    // The mask bit cannot be averaged, so it is set when texels carrying it hold at least half of
    // the weight. It decides later whether `write_texel` blends.
    if (2 * masked >= total) out |= 0x8000;
    return out;
}

// Half an output pixel less 1/64 of a texel: 0.484375 at scale 1, 0.234375 at scale 2. The sample
// thus falls just short of the middle of the output pixel.
float sample_offset(int scale) { return scale >= 1 ? 0.5f / (float)scale - 1.0f / 64.0f : 0.484375f; }

void finish_limits(int& lo, int& hi) {
    // Coordinates wrap at 256. If the ends lie in different blocks of 256, as 250 and 260 do, the
    // wrapped range has no single low and high end and the full 0 to 255 is allowed. Ends in one
    // block are just reduced: 260 to 300 becomes 4 to 44.
    if ((lo ^ hi) > 255) {
        lo = 0;
        hi = 255;
    } else {
        lo &= 255;
        hi &= 255;
    }
}

// Finds the range of one texture coordinate over a triangle. Coverage stops before the right and
// bottom ends, so a coordinate that changes along one axis only does not reach its value at the
// far end. For (0,0), (4,0), (0,4) with t = 0, 4, 0 the limits are 0 to 3; with t = 4, 0, 4 they
// are 1 to 4.
void triangle_limits(Model& m, const int x[3], const int y[3], const int* t, int& lo, int& hi) {
    lo = std::min({t[0], t[1], t[2]});
    hi = std::max({t[0], t[1], t[2]});
    if (!m.st.persp) {
        long long area = (long long)(x[1] - x[0]) * (y[2] - y[0]) - (long long)(x[2] - x[0]) * (y[1] - y[0]);
        // nx and ny are the gradients in x and y times the signed area, kept as integers so the
        // tests against zero are exact. If both are nonzero, g stays 0 and the vertex range is
        // used whole.
        long long nx =
            (long long)t[0] * (y[1] - y[2]) + (long long)t[1] * (y[2] - y[0]) + (long long)t[2] * (y[0] - y[1]);
        long long ny =
            (long long)t[0] * (x[2] - x[1]) + (long long)t[1] * (x[0] - x[2]) + (long long)t[2] * (x[1] - x[0]);
        long long g = 0;
        if (nx == 0)
            g = ny;
        else if (ny == 0)
            g = nx;
        // The opposite winding has a negative area, which would turn the gradient's sign around.
        if (area < 0) g = -g;
        if (g > 0 && lo < hi) hi -= 1;
        if (g < 0 && lo < hi) lo += 1;
    }
    finish_limits(lo, hi);
}

// The same rule for a rectangle side running from a up to, but not reaching, b: 0 to 8 gives 0 to
// 7, and the mirrored 8 to 0 gives 1 to 8.
void span_limits(int a, int b, int& lo, int& hi) {
    hi = std::max(a, b) - (b > a ? 1 : 0);
    lo = std::min(a, b);
    if (lo < hi && b < a) lo += 1;
    finish_limits(lo, hi);
}

// x of the edge a->b on row y: 32.32 fixed point, slope rounded away from zero, position
// rounded up except within 2^-21 of an integer.
int edge_x(int xa, int ya, int xb, int yb, int y) {
    long long dx = xb - xa, dy = yb - ya;
    long long bias = 0;
    // The bias turns the truncating division into rounding away from zero: a slope of 1/3 becomes
    // 1431655766 and not 1431655765. dy must be positive, which `tri` ensures by picking only
    // edges that span the row.
    if (dx > 0) bias = dy - 1;
    if (dx < 0) bias = 1 - dy;
    long long slope = (dx * 4294967296LL + bias) / dy;
    long long pos = (long long)xa * 4294967296LL + 4294965248LL + slope * (long long)(y - ya);
    return (int)(pos >> 32);
}

// A vertex in the pixels of one target. uq and vq are u and v times the weight q; these products
// and q are interpolated in a straight line, and dividing them gives the perspective-correct
// coordinate.
struct V {
    int x, y;
    int ci[3];
    float u, v, q, uq, vq;
    float cf[3];
};

// Visits every covered pixel of a triangle with the values along both edges.
template <class Pixel>
void tri(const Tgt& t, V a, V b, V c, Pixel&& pixel) {
    V s[3] = {a, b, c};
    // insertion sort by y, keeping the order of equal rows
    for (int i = 1; i < 3; ++i)
        for (int j = i; j > 0 && s[j].y < s[j - 1].y; --j) std::swap(s[j], s[j - 1]);
    const V& T = s[0];
    const V& M = s[1];
    const V& B = s[2];
    int H = B.y - T.y;
    if (H <= 0) return;
    // The bottom row is left out, as the right end is in the pixel callbacks, so two triangles
    // sharing an edge do not both draw it. That matters when pixels blend.
    for (int y = T.y; y < B.y; ++y) {
        // Rows are clipped here; columns are left to the write functions, so interpolation still
        // starts from the true edge.
        if (y < 0 || y >= t.h || y < t.ct || y > t.cb) continue;
        int xl = edge_x(T.x, T.y, B.x, B.y, y);
        const V* s0;
        const V* s1;
        // On row M.y the lower edge takes over. A flat top (T.y == M.y) thus skips the upper edge,
        // and the chosen edge has a height above zero for `edge_x` to divide by.
        if (y < M.y) {
            s0 = &T;
            s1 = &M;
        } else {
            s0 = &M;
            s1 = &B;
        }
        int xs = edge_x(s0->x, s0->y, s1->x, s1->y, y);
        float tl = (float)(y - T.y) / (float)H;
        int sdy = s1->y - s0->y;
        float ts = (float)(y - s0->y) / (float)(sdy < 1 ? 1 : sdy);
        // xl belongs to the long edge and xs to the short one. Either can be the left one, so each
        // callback has to order them.
        pixel(t, y, xl, xs, tl, ts, T, B, *s0, *s1);
    }
}

// A 16.16 value times s, to the nearest integer with halves away from zero.
int scaled_round(int v16, int s) {
    // Converted to double before multiplying, so a large coordinate times the scale does not
    // overflow an int. 5.5 in 16.16 at scale 2 gives 11.
    double v = (double)v16 * s / 65536.0;
    return v >= 0 ? (int)std::floor(v + 0.5) : -(int)std::floor(-v + 0.5);
}

void tri_all(Model& m, const int x[3], const int y[3], V v[3], void (*draw)(Model&, const Tgt&, V, V, V, void*),
             void* ctx) {
    for (const Tgt& t : targets(m)) {
        V w[3] = {v[0], v[1], v[2]};
        for (int i = 0; i < 3; ++i) {
            // The 1x image is recognised by its pixel pointer and keeps the integer vertices even
            // in precise mode. The wide surface takes the precise ones at scale 1 too.
            bool one_x = t.px == m.vram.data();
            if (m.st.precise && !one_x) {
                w[i].x = scaled_round(m.st.x16[i], t.s) + t.ox * t.s;
                w[i].y = scaled_round(m.st.y16[i], t.s);
            } else {
                w[i].x = (x[i] + t.ox) * t.s;
                w[i].y = y[i] * t.s;
            }
        }
        draw(m, t, w[0], w[1], w[2], ctx);
    }
}

struct FlatCtx {
    uint16_t c;
};

void draw_flat(Model& m, const Tgt& t, V a, V b, V c, void* ctx) {
    uint16_t col = ((FlatCtx*)ctx)->c;
    tri(t, a, b, c, [&](const Tgt& tt, int y, int xl, int xs, float, float, const V&, const V&, const V&, const V&) {
        for (int x = std::min(xl, xs); x < std::max(xl, xs); ++x) write_plain(m, tt, x, y, col);
    });
}

void draw_gouraud(Model& m, const Tgt& t, V a, V b, V c, void*) {
    tri(t, a, b, c,
        [&](const Tgt& tt, int y, int xl, int xs, float tl, float ts, const V& T, const V& B, const V& s0,
            const V& s1) {
            int cl[3], cs[3];
            for (int k = 0; k < 3; ++k) {
                // The change is truncated toward zero before the start is added, here and again
                // along the row. Going from 31 to 0, the halfway value is 31 - 15 = 16, where
                // truncating the sum would give 15.
                cl[k] = T.ci[k] + (int)(tl * (float)(B.ci[k] - T.ci[k]));
                cs[k] = s0.ci[k] + (int)((float)(s1.ci[k] - s0.ci[k]) * ts);
            }
            int left, right;
            const int *cL, *cR;
            if (xs < xl) {
                left = xs, right = xl, cL = cs, cR = cl;
            } else {
                left = xl, right = xs, cL = cl, cR = cs;
            }
            for (int x = left; x < right; ++x) {
                int o[3];
                for (int k = 0; k < 3; ++k) {
                    float f = (float)(x - left) / (float)(right - left);
                    int val = cL[k] + (int)(f * (float)(cR[k] - cL[k]));
                    o[k] = std::clamp(val, 0, 31);
                }
                write_plain(m, tt, x, y, pack(o[0], o[1], o[2]));
            }
        });
}

// What `draw_tex` needs beyond the Model. `raw` counts only when `shaded` is set; otherwise the
// state's own flag and modulation are used.
struct TexCtx {
    int clut_x, clut_y, page;
    bool shaded;
    bool raw;
};

void draw_tex(Model& m, const Tgt& t, V a, V b, V c, void* vctx) {
    TexCtx* ctx = (TexCtx*)vctx;
    bool persp = m.st.persp;
    tri(t, a, b, c,
        [&](const Tgt& tt, int y, int xl, int xs, float tl, float ts, const V& T, const V& B, const V& s0,
            const V& s1) {
            auto along_long = [&](float top, float bot) { return tl * (bot - top) + top; };
            auto along_short = [&](float p0, float p1) { return p0 + (p1 - p0) * ts; };
            float L[5] = {along_long(T.u, B.u), along_long(T.v, B.v), along_long(T.q, B.q), along_long(T.uq, B.uq),
                          along_long(T.vq, B.vq)};
            float S[5] = {along_short(s0.u, s1.u), along_short(s0.v, s1.v), along_short(s0.q, s1.q),
                          along_short(s0.uq, s1.uq), along_short(s0.vq, s1.vq)};
            float CL[3], CS[3];
            for (int k = 0; k < 3; ++k) {
                CL[k] = tl * (float)(B.ci[k] - T.ci[k]) + (float)T.ci[k];
                CS[k] = (float)(s1.ci[k] - s0.ci[k]) * ts + (float)s0.ci[k];
            }
            bool short_left = xs < xl;
            int left = short_left ? xs : xl, right = short_left ? xl : xs;
            const float* AL = short_left ? S : L;
            const float* AR = short_left ? L : S;
            const float* cL = short_left ? CS : CL;
            const float* cR = short_left ? CL : CS;
            // The divisor 1 stands in for an empty row, whose loop does not run.
            float D = (xs == xl) ? 1.0f : (float)(right - left);
            for (int x = left; x < right; ++x) {
                float f = (float)(x - left) / D;
                float val[5];
                for (int k = 0; k < 5; ++k) val[k] = (AR[k] - AL[k]) * f + AL[k];
                float u = val[0], v = val[1];
                // With u from 0 to 64 and q from 1 to 0.5, halfway gives uq = 16 and q = 0.75, so
                // u is 21.3 and not 32. A weight too small to divide by falls back to the
                // straight-line u and v.
                if (persp && (double)val[2] > 1e-12) {
                    u = val[3] / val[2];
                    v = val[4] / val[2];
                }
                uint16_t tex;
                if (m.st.filter) {
                    float o = sample_offset(tt.s);
                    tex = bilinear(m, u + o, v + o, ctx->clut_x, ctx->clut_y, ctx->page);
                } else {
                    tex = texel(m, (int)u & 255, (int)v & 255, ctx->clut_x, ctx->clut_y, ctx->page);
                }
                int fr = m.st.mod_r, fg = m.st.mod_g, fb = m.st.mod_b;
                bool raw = m.st.raw;
                if (ctx->shaded) {
                    int o[3];
                    // Here the edge colours stay fractional and are truncated once, after the
                    // start is added, unlike in `draw_gouraud`.
                    for (int k = 0; k < 3; ++k) o[k] = std::clamp((int)((cR[k] - cL[k]) * f + cL[k]), 0, 31);
                    fr = o[0], fg = o[1], fb = o[2];
                    raw = ctx->raw;
                }
                write_texel(m, tt, x, y, tex, fr, fg, fb, raw);
            }
        });
}

void tex_common(Model& m, const int x[3], const int y[3], const int u[3], const int v[3], const uint32_t* c24,
                int clut_x, int clut_y, int page, bool raw) {
    long long lhs = (long long)(x[1] - x[0]) * (y[2] - y[0]);
    long long rhs = (long long)(x[2] - x[0]) * (y[1] - y[0]);
    // Collinear vertices have no area and draw nothing, judged on the integer vertices even in
    // precise mode. The flags below are still cleared, so they cannot leak into the next triangle.
    if (lhs != rhs) {
        V vv[3]{};
        for (int i = 0; i < 3; ++i) {
            vv[i].u = (float)u[i];
            vv[i].v = (float)v[i];
            vv[i].q = m.st.q[i];
            vv[i].uq = (float)u[i] * m.st.q[i];
            vv[i].vq = (float)v[i] * m.st.q[i];
            if (c24)
                for (int k = 0; k < 3; ++k) vv[i].ci[k] = (int)((c24[i] >> (8 * k)) & 0xFF) >> 3;
        }
        // Must come before `tri_all`, as `bilinear` reads these limits, and before `persp` is
        // cleared, as `triangle_limits` depends on it.
        if (m.st.filter) {
            triangle_limits(m, x, y, u, m.st.lim[0], m.st.lim[2]);
            triangle_limits(m, x, y, v, m.st.lim[1], m.st.lim[3]);
        }
        TexCtx ctx{clut_x, clut_y, page, c24 != nullptr, raw};
        tri_all(m, x, y, vv, draw_tex, &ctx);
    }
    m.st.persp = false;
    m.st.precise = false;
}

}  // namespace

void set_window(Model& m, uint32_t word) {
    m.st.tw_mx = word & 31;
    m.st.tw_my = (word >> 5) & 31;
    m.st.tw_ox = (word >> 10) & 31;
    m.st.tw_oy = (word >> 15) & 31;
}

void set_modulation(Model& m, int r8, int g8, int b8, bool raw) {
    // Eight bits become five, so 128 gives 16, the factor that leaves texels unchanged.
    m.st.mod_r = r8 / 8;
    m.st.mod_g = g8 / 8;
    m.st.mod_b = b8 / 8;
    m.st.raw = raw;
}

void flat_triangle(Model& m, const int x[3], const int y[3], uint16_t c) {
    V v[3]{};
    FlatCtx ctx{c};
    tri_all(m, x, y, v, draw_flat, &ctx);
    // Cleared even though a flat triangle has no use for weights, so that they do not apply to a
    // later textured one.
    m.st.persp = false;
    m.st.precise = false;
}

void gouraud_triangle(Model& m, const int x[3], const int y[3], const uint16_t c[3]) {
    V v[3]{};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) v[i].ci[k] = ch(c[i], k);
    tri_all(m, x, y, v, draw_gouraud, nullptr);
    m.st.persp = false;
    m.st.precise = false;
}

void textured_triangle(Model& m, const int x[3], const int y[3], const int u[3], const int v[3], int clut_x, int clut_y,
                       int page) {
    tex_common(m, x, y, u, v, nullptr, clut_x, clut_y, page, m.st.raw);
}

void shaded_textured_triangle(Model& m, const int x[3], const int y[3], const int u[3], const int v[3],
                              const uint32_t c24[3], int clut_x, int clut_y, int page, bool raw) {
    tex_common(m, x, y, u, v, c24, clut_x, clut_y, page, raw);
}

void flat_rect(Model& m, int x, int y, int w, int h, uint16_t c) {
    if (w <= 0 || h <= 0) return;
    for (const Tgt& t : targets(m)) {
        int c0 = (x + t.ox) * t.s, c1 = (x + t.ox + w) * t.s;
        int guest = m.wide.width - 2 * m.wide.margin;
        // For width 400 and margin 40 the frame buffer is 320 columns. A rectangle from x = base
        // or further left that reaches 320 columns past it also covers the margins; the pads still
        // clip it in `write_plain`.
        if (t.wide && guest >= 1 && x <= m.wide.base && x + w - m.wide.base >= guest) {
            c0 = 0;  // a rectangle across the whole frame buffer spans the whole surface
            c1 = m.wide.width * t.s;
        }
        for (int r = y * t.s; r < (y + h) * t.s; ++r)
            for (int col = c0; col < c1; ++col) write_plain(m, t, col, r, c);
    }
}

void textured_rect(Model& m, int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int page) {
    if (m.st.filter) {
        span_limits(u, u + w, m.st.lim[0], m.st.lim[2]);
        span_limits(v, v + h, m.st.lim[1], m.st.lim[3]);
    }
    if (w <= 0 || h <= 0) return;
    for (const Tgt& t : targets(m))
        for (int i = 0; i < h * t.s; ++i)
            for (int j = 0; j < w * t.s; ++j) {
                uint16_t tex;
                if (m.st.filter) {
                    float o = sample_offset(t.s);
                    tex = bilinear(m, (float)j / (float)t.s + (float)u + o, (float)i / (float)t.s + (float)v + o,
                                   clut_x, clut_y, page);
                } else {
                    // The integer division repeats each texel over an s by s block, so an enlarged
                    // image shows the same texels as the 1x one.
                    tex = texel(m, (u + j / t.s) & 255, (v + i / t.s) & 255, clut_x, clut_y, page);
                }
                write_texel(m, t, (x + t.ox) * t.s + j, y * t.s + i, tex, m.st.mod_r, m.st.mod_g, m.st.mod_b, m.st.raw);
            }
}

void textured_rect_scaled(Model& m, int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y,
                          int page) {
    if (w <= 0 || h <= 0) return;
    if (m.st.filter) {
        span_limits(u0, u1, m.st.lim[0], m.st.lim[2]);
        span_limits(v0, v1, m.st.lim[1], m.st.lim[3]);
    }
    for (const Tgt& t : targets(m)) {
        int W = w * t.s, Hh = h * t.s;
        for (int i = 0; i < Hh; ++i)
            for (int j = 0; j < W; ++j) {
                uint16_t tex;
                if (m.st.filter) {
                    float o = sample_offset(t.s);
                    float fu = (float)j * (float)(u1 - u0) / (float)W + (float)u0 + o;
                    float fv = (float)i * (float)(v1 - v0) / (float)Hh + (float)v0 + o;
                    tex = bilinear(m, fu, fv, clut_x, clut_y, page);
                } else {
                    // u1 is an exclusive end and may be below u0, which mirrors the texture.
                    // Stretching 0 to 8 over 16 pixels puts texel 2 at j = 5; going 8 to 0 over 8
                    // pixels reads 8 down to 1.
                    long long du = (long long)j * (u1 - u0) / W;
                    long long dv = (long long)i * (v1 - v0) / Hh;
                    tex = texel(m, (int)((u0 + du) & 255), (int)((v0 + dv) & 255), clut_x, clut_y, page);
                }
                write_texel(m, t, (x + t.ox) * t.s + j, y * t.s + i, tex, m.st.mod_r, m.st.mod_g, m.st.mod_b, m.st.raw);
            }
    }
}

static void line_points(Model& m, int x0, int y0, int x1, int y1, uint16_t c0, uint16_t c1, bool shaded) {
    int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    int n = std::max(dx, dy);
    // A single point has no length; 1 keeps the colour division below valid.
    if (n == 0) n = 1;
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx - dy, x = x0, y = y0;
    std::vector<Tgt> ts = targets(m);
    for (int k = 0;; ++k) {
        uint16_t c = c0;
        if (shaded) {
            int o[3];
            for (int q = 0; q < 3; ++q) o[q] = ch(c0, q) + (k * (ch(c1, q) - ch(c0, q))) / n;
            c = pack(o[0], o[1], o[2]);
        }
        for (const Tgt& t : ts)
            for (int i = 0; i < t.s; ++i)
                for (int j = 0; j < t.s; ++j) write_plain(m, t, (x + t.ox) * t.s + j, y * t.s + i, c);
        if (x == x1 && y == y1) break;
        // Both tests use the same e, so one pass can step both ways. From (0,0) to (3,1) the
        // points are (0,0), (1,0), (2,1), (3,1), both ends included. Each point becomes a full
        // block at scale.
        int e = err * 2;
        bool stepy = e <= dx, stepx = e >= -dy;
        if (stepy) y += sy, err += dx;
        if (stepx) x += sx, err -= dy;
    }
}

void line(Model& m, int x0, int y0, int x1, int y1, uint16_t c) { line_points(m, x0, y0, x1, y1, c, c, false); }

void shaded_line(Model& m, int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    line_points(m, x0, y0, x1, y1, c0, c1, true);
}

// Stores the colour as given, with no clipping, mask check or blending, and wraps at the memory's
// edges. The wide surface is not touched.
void fill(Model& m, int x, int y, int w, int h, uint16_t c) {
    if (w <= 0 || h <= 0) return;
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) m.vram[((y + i) & 511) * 1024 + ((x + j) & 1023)] = c;
    if (m.hr.scale >= 2) {
        int s = m.hr.scale;
        for (int i = 0; i < h * s; ++i)
            for (int j = 0; j < w * s; ++j)
                m.hr.px[(size_t)((s * (y & 511) + i) % m.hr.h) * m.hr.w + (s * (x & 1023) + j) % m.hr.w] = c;
    }
}

void copy(Model& m, int sx, int sy, int dx, int dy, int w, int h) {
    int s = m.hr.scale;
    for (int i = 0; i < h; ++i) {
        // Each row is read in full before it is written, so sideways overlap does not smear.
        // Overlap between rows is not buffered: copying down by one row repeats the first row.
        std::vector<uint16_t> row(w);
        std::vector<uint16_t> hrow;
        int srow = (sy + i) & 511, drow = (dy + i) & 511;
        for (int j = 0; j < w; ++j) row[j] = m.vram[srow * 1024 + ((sx + j) & 1023)];
        if (s >= 2) {
            hrow.resize((size_t)s * s * w);
            // hrow keeps the s * s pixels of one source pixel together, row by row: at scale 2,
            // pixel 3, sub-row 1, sub-column 0 is entry 14.
            for (int j = 0; j < w; ++j)
                for (int k = 0; k < s; ++k)
                    for (int l = 0; l < s; ++l)
                        hrow[((size_t)j * s + k) * s + l] =
                            m.hr.px[(size_t)(s * srow + k) * m.hr.w + s * ((sx + j) & 1023) + l];
        }
        for (int j = 0; j < w; ++j) {
            int dcol = (dx + j) & 1023;
            uint16_t& p = m.vram[drow * 1024 + dcol];
            // The 1x destination pixel decides for its whole enlarged block, which keeps the two
            // images in step.
            if (m.st.mask_check && (p & 0x8000)) continue;
            p = row[j] | (m.st.mask_set ? 0x8000 : 0);
            if (s >= 2)
                for (int k = 0; k < s; ++k)
                    for (int l = 0; l < s; ++l)
                        m.hr.px[(size_t)(s * drow + k) * m.hr.w + s * dcol + l] =
                            hrow[((size_t)j * s + k) * s + l] | (m.st.mask_set ? 0x8000 : 0);
        }
    }
}

}  // namespace ref
