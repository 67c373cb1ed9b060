// The triangle rasteriser in its plain form: the rows and spans of each triangle from its
// edges, and every pixel's colour and texture coordinates worked out on their own, one pixel at
// a time, in single precision, through the plain per-pixel stage. Nothing is shared with the
// runtime's rasteriser but the backend's state (and the widescreen backdrop answer); the
// runtime must draw exactly what this draws.
#include "tests/unit/gpu/sw/sw_raster_reference.h"

#include "runtime/gpu/sw/sw_backend.h"
#include "tests/unit/gpu/sw/sw_plain_stage.h"

namespace {

using plain::Target;

struct Vertex {
    int x, y;
    int c[3];  // 5-bit channels
    float u, v, q;
};

// 32.32 fixed point: the slope's magnitude rounded up, the position at a row rounded up to the
// next integer unless it lies less than 2^-21 above one.
struct Edge {
    int xa, ya;
    int64_t slope;
};

Edge edge(const Vertex& a, const Vertex& b) {
    Edge e{a.x, a.y, 0};
    const int64_t dx = (int64_t)b.x - a.x, dy = (int64_t)b.y - a.y;
    if (dy > 0) {
        const int64_t r = dx > 0 ? dy - 1 : (dx < 0 ? -(dy - 1) : 0);
        e.slope = (dx * ((int64_t)1 << 32) + r) / dy;
    }
    return e;
}

int edge_x(const Edge& e, int y) {
    const uint64_t sum = (uint64_t)((int64_t)e.xa * ((int64_t)1 << 32)) + 0xFFFFF800ull +
                         (uint64_t)e.slope * (uint64_t)(int64_t)(y - e.ya);
    return (int)(int32_t)(uint32_t)(sum >> 32);
}

// What one row of a triangle gives its pixels: the span's ends and the two edges' positions.
struct Row {
    int y, left, right;
    bool short_left;  // the short edge is the left end
    float t_long, t_short;
    const Vertex *top, *bot, *s0, *s1;  // long edge top to bottom, short edge s0 to s1
    bool same_x;                        // the two edges meet at this row
};

template <class PixelFn>
void walk(const Target& t, const Vertex& a, const Vertex& b, const Vertex& c, PixelFn&& pixel) {
    // Sorted by y; equal ys keep their order.
    const Vertex* v[3] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j + 1 < 3 - i; ++j)
            if (v[j + 1]->y < v[j]->y) {
                const Vertex* s = v[j];
                v[j] = v[j + 1];
                v[j + 1] = s;
            }
    const Vertex &top = *v[0], &mid = *v[1], &bot = *v[2];
    const int H = bot.y - top.y;
    if (H <= 0) return;
    const Edge lng = edge(top, bot), upper = edge(top, mid), lower = edge(mid, bot);
    for (int y = top.y; y < bot.y; ++y) {
        if (y < 0 || y >= t.height || y < t.clip_y1 || y > t.clip_y2) continue;
        Row r;
        r.y = y;
        r.top = &top, r.bot = &bot;
        const int x_long = edge_x(lng, y);
        r.t_long = (float)(y - top.y) / (float)H;
        int x_short;
        if (y < mid.y) {
            x_short = edge_x(upper, y);
            const int dy = mid.y - top.y;
            r.t_short = (float)(y - top.y) / (float)(dy > 1 ? dy : 1);
            r.s0 = &top, r.s1 = &mid;
        } else {
            x_short = edge_x(lower, y);
            const int dy = bot.y - mid.y;
            r.t_short = (float)(y - mid.y) / (float)(dy > 1 ? dy : 1);
            r.s0 = &mid, r.s1 = &bot;
        }
        r.short_left = x_short < x_long;
        r.left = r.short_left ? x_short : x_long;
        r.right = r.short_left ? x_long : x_short;
        r.same_x = x_short == x_long;
        for (int x = r.left; x < r.right; ++x)
            if (plain::inside(t, x, y)) pixel(r, x);
    }
}

void flat(const Target& t, const Vertex* v, uint16_t colour) {
    walk(t, v[0], v[1], v[2], [&](const Row& r, int x) { plain::put_untextured(t, x, r.y, colour); });
}

void gouraud(const Target& t, const Vertex* v) {
    walk(t, v[0], v[1], v[2], [&](const Row& r, int x) {
        int ch[3];
        for (int k = 0; k < 3; ++k) {
            const int c_long = (int)(r.t_long * (float)(r.bot->c[k] - r.top->c[k])) + r.top->c[k];
            const int c_short = r.s0->c[k] + (int)((float)(r.s1->c[k] - r.s0->c[k]) * r.t_short);
            const int cl = r.short_left ? c_short : c_long, cr = r.short_left ? c_long : c_short;
            int c = cl;
            if (r.right - r.left > 0) {
                const float f = (float)(x - r.left) / (float)(r.right - r.left);
                c = (int)(f * (float)(cr - cl)) + cl;
                c = c < 0 ? 0 : (c > 31 ? 31 : c);
            }
            ch[k] = c;
        }
        plain::put_untextured(t, x, r.y, plain::pack(ch));
    });
}

// An attribute of the row's left and right ends: long edge t (bottom - top) + top, short edge
// start + (end - start) t.
struct Ends {
    float left, right;
};
template <class Get>
Ends ends(const Row& r, Get&& get) {
    const float l = r.t_long * (get(*r.bot) - get(*r.top)) + get(*r.top);
    const float s = get(*r.s0) + (get(*r.s1) - get(*r.s0)) * r.t_short;
    return r.short_left ? Ends{s, l} : Ends{l, s};
}
// The colour channels, whose short edge multiplies the other way round.
Ends colour_ends(const Row& r, int k) {
    const float l = r.t_long * (float)(r.bot->c[k] - r.top->c[k]) + (float)r.top->c[k];
    const float s = (float)(r.s1->c[k] - r.s0->c[k]) * r.t_short + (float)r.s0->c[k];
    return r.short_left ? Ends{s, l} : Ends{l, s};
}

struct Texturing {
    uint16_t clut_x, clut_y, texpage;
    bool shaded, perspective, filter;
    int raw;
    plain::Limits limits;
};

void textured(const Target& t, const Vertex* v, const Texturing& tx) {
    const float offset = plain::filter_offset(t.scale);
    walk(t, v[0], v[1], v[2], [&](const Row& r, int x) {
        const float D = r.same_x ? 1.0f : (float)(r.right - r.left);
        const float f = (float)(x - r.left) / D;
        const Ends eu = ends(r, [](const Vertex& p) { return p.u; });
        const Ends ev = ends(r, [](const Vertex& p) { return p.v; });
        float u = (eu.right - eu.left) * f + eu.left;
        float vv = (ev.right - ev.left) * f + ev.left;
        if (tx.perspective) {
            const Ends eq = ends(r, [](const Vertex& p) { return p.q; });
            const Ends euq = ends(r, [](const Vertex& p) { return p.u * p.q; });
            const Ends evq = ends(r, [](const Vertex& p) { return p.v * p.q; });
            const float q = (eq.right - eq.left) * f + eq.left;
            if ((double)q > 1e-12) {
                u = ((euq.right - euq.left) * f + euq.left) / q;
                vv = ((evq.right - evq.left) * f + evq.left) / q;
            }
        }
        const uint16_t texel = tx.filter ? plain::texel_fetch_bilinear(tx.limits, u + offset, vv + offset, tx.texpage,
                                                                       tx.clut_x, tx.clut_y)
                                         : plain::texel_fetch((int)u & 255, (int)vv & 255, tx.texpage, tx.clut_x,
                                                              tx.clut_y);
        int m[3] = {g_sw.mod_r, g_sw.mod_g, g_sw.mod_b};
        if (tx.shaded) {
            for (int k = 0; k < 3; ++k) {
                const Ends ec = colour_ends(r, k);
                const int c = (int)((ec.right - ec.left) * f + ec.left);
                m[k] = c < 0 ? 0 : (c > 31 ? 31 : c);
            }
        }
        plain::put_textured(t, x, r.y, texel, m[0], m[1], m[2], tx.raw);
    });
}

// The vertices of the three targets: 1x, enlarged (precise vertices when valid) and wide
// (shifted, backdrop-stretched when the precise vertices are not valid).
template <class DrawFn>
void each_target(const int x[3], const int y[3], Vertex v[3], DrawFn&& draw) {
    for (int i = 0; i < 3; ++i) v[i].x = x[i], v[i].y = y[i];
    draw(plain::target_1x(), v);
    const int s = g_sw.scale;
    if (g_sw.hr) {
        for (int i = 0; i < 3; ++i) {
            v[i].x = g_sw.precise_valid ? plain::round_fixed(g_sw.precise_x16[i], s) : x[i] * s;
            v[i].y = g_sw.precise_valid ? plain::round_fixed(g_sw.precise_y16[i], s) : y[i] * s;
        }
        draw(plain::target_hr(), v);
    }
    if (g_sw.wide_cur) {
        const int d = plain::wide_d();
        const bool stretch = !g_sw.precise_valid && sw_backdrop_stretch_active();
        for (int i = 0; i < 3; ++i) {
            if (g_sw.precise_valid) {
                v[i].x = plain::round_fixed(g_sw.precise_x16[i], s) + d * s;
                v[i].y = plain::round_fixed(g_sw.precise_y16[i], s);
            } else {
                v[i].x = ((stretch ? sw_backdrop_stretch_x(x[i]) : x[i]) + d) * s;
                v[i].y = y[i] * s;
            }
        }
        draw(plain::target_wide(), v);
    }
    g_sw.precise_valid = 0;
    g_sw.perspective_valid = 0;
}

void unpack15(uint16_t c, int out[3]) {
    for (int k = 0; k < 3; ++k) out[k] = plain::channel(c, k);
}

void tex_triangle(const int x[3], const int y[3], const int u[3], const int v[3], const uint32_t* c24,
                  uint16_t clut_x, uint16_t clut_y, uint16_t texpage, int raw) {
    Vertex tv[3]{};
    if ((int64_t)(x[1] - x[0]) * (y[2] - y[0]) == (int64_t)(x[2] - x[0]) * (y[1] - y[0])) {
        g_sw.precise_valid = 0;
        g_sw.perspective_valid = 0;
        return;
    }
    Texturing tx{clut_x, clut_y, texpage, c24 != nullptr, g_sw.perspective_valid != 0, g_sw.texture_filter != 0, raw,
                 {}};
    if (tx.filter) tx.limits = plain::triangle_limits(x, y, u, v, tx.perspective);
    for (int i = 0; i < 3; ++i) {
        tv[i].u = (float)u[i];
        tv[i].v = (float)v[i];
        tv[i].q = g_sw.perspective_q[i];
        if (c24)
            for (int k = 0; k < 3; ++k) tv[i].c[k] = (int)(((c24[i] >> (8 * k)) & 0xFF) >> 3);
    }
    each_target(x, y, tv, [&](const Target& t, const Vertex* vv) { textured(t, vv, tx); });
}

}  // namespace

void ref_sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    Vertex v[3]{};
    each_target(x, y, v, [&](const Target& t, const Vertex* vv) { flat(t, vv, colour); });
}

void ref_sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
    const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    Vertex v[3]{};
    unpack15(c0, v[0].c);
    unpack15(c1, v[1].c);
    unpack15(c2, v[2].c);
    each_target(x, y, v, [&](const Target& t, const Vertex* vv) { gouraud(t, vv); });
}

void ref_sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                   int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    tex_triangle(x, y, u, v, nullptr, clut_x, clut_y, texpage, g_sw.raw_texture);
}

void ref_sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                          uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                          uint16_t clut_y, uint16_t texpage, int raw) {
    const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    const uint32_t c[3] = {c0, c1, c2};
    tex_triangle(x, y, u, v, c, clut_x, clut_y, texpage, raw);
}
