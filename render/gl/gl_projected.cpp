// Projected triangles: textured triangles given in clip space (x, y, w per vertex), clipped
// against the near plane and a guard band around the drawing area and the wide target, and
// drawn as the fan of the clipped polygon with precise positions and perspective weights.
#include <cmath>

#include "render/gl/gl_internal.h"
#include "render/gl/gl_rth.h"
#include "runtime/gpu/gpu_links.h"

namespace {

enum { PV = 8, MAX_POLY = 16 };  // values per vertex: clip x, clip y, w, u, v, r, g, b

struct Poly {
    int n;
    double v[MAX_POLY][PV];
};

// Signed distance of a vertex to one clip plane (inside when >= 0).
double plane_distance(int plane, const double* p, const double* k) {
    double x = p[0], y = p[1], w = p[2];
    switch (plane) {
    case 0:
        return w - 1.0;
    case 1:
        return x - k[0] * w;
    case 2:
        return k[1] * w - x;
    case 3:
        return y - k[2] * w;
    default:
        return k[3] * w - y;
    }
}

void clip_plane(int plane, const double* k, const Poly& in, Poly* out) {
    out->n = 0;
    if (in.n == 0) return;
    const double* prev = in.v[in.n - 1];
    double dp = plane_distance(plane, prev, k);
    for (int i = 0; i < in.n; ++i) {
        const double* cur = in.v[i];
        double dc = plane_distance(plane, cur, k);
        if ((dp >= 0) != (dc >= 0) && out->n < MAX_POLY) {
            double t = dp / (dp - dc);
            double* o = out->v[out->n++];
            for (int j = 0; j < PV; ++j) o[j] = prev[j] + t * (cur[j] - prev[j]);
        }
        if (dc >= 0 && out->n < MAX_POLY) {
            double* o = out->v[out->n++];
            for (int j = 0; j < PV; ++j) o[j] = cur[j];
        }
        prev = cur;
        dp = dc;
    }
}

}  // namespace

int gl_projected_clip(const double* tri, const int area[4], int target_w, int c, double out[][8]) {
    // Columns reach to the wide target's edges as well as the drawing area's, one pixel of
    // guard beyond each.
    double k[4];
    k[0] = (double)((area[0] < -c ? area[0] : -c) - 1);
    k[1] = (double)((area[2] + 1 > target_w - c ? area[2] + 1 : target_w - c) + 1);
    k[2] = (double)(area[1] - 1);
    k[3] = (double)(area[3] + 1);
    Poly a, b;
    a.n = 3;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < PV; ++j) a.v[i][j] = tri[i * PV + j];
    for (int plane = 0; plane < 5; ++plane) {
        clip_plane(plane, k, a, &b);
        a = b;
    }
    for (int i = 0; i < a.n; ++i)
        for (int j = 0; j < PV; ++j) out[i][j] = a.v[i][j];
    return a.n;
}

extern "C" int gl_renderer_projective_supported(void) {
    const GlRenderer& s = g_glr;
    // The render thread's table has no wide slots, so no target is current on its side.
    if (s.raster_ok != 1 || s.rth_on || !s.wide_cur) return 0;
    return !s.hd_native_authority && !s.cpu_auth_dual && !s.depth24_skip_up ? 1 : 0;
}

extern "C" void gl_renderer_draw_projected_triangle(const double* tri, uint16_t page, uint16_t clut_x, uint16_t clut_y,
                                                    int raw, int blend, int perspective) {
    GlRenderer& s = g_glr;
    if (!tri) return;
    if (rth_record_mode() && rth_record_projected(tri, page, clut_x, clut_y, raw, blend, perspective)) return;
    gl_rth_acquire("projected_oversize");
    if (s.raster_ok != 1) return;
    const int area[4] = {s.area_x1, s.area_y1, s.area_x2, s.area_y2};
    int c = s.view_shift + s.wide_off - s.wide_cur_base;
    double poly[MAX_POLY][8];
    int n = gl_projected_clip(tri, area, s.wide_w, c, poly);
    if (n < 3) return;
    double umin = tri[3], umax = tri[3], vmin = tri[4], vmax = tri[4];
    for (int i = 1; i < 3; ++i) {
        umin = std::fmin(umin, tri[i * PV + 3]);
        umax = std::fmax(umax, tri[i * PV + 3]);
        vmin = std::fmin(vmin, tri[i * PV + 4]);
        vmax = std::fmax(vmax, tri[i * PV + 4]);
    }
    const int bounds[4] = {(int)umin, (int)vmin, (int)umax, (int)vmax};
    for (int t = 1; t + 1 < n; ++t) {
        const double* f[3] = {poly[0], poly[t], poly[t + 1]};
        int x[3], y[3], u[3], v[3];
        float cols[3][3];
        for (int i = 0; i < 3; ++i) {
            double w = f[i][2];
            s.pc_x[i] = (float)(f[i][0] / w);
            s.pc_y[i] = (float)(f[i][1] / w);
            s.pq[i] = (float)(1.0 / w);
            s.projected_u[i] = (float)f[i][3];
            s.projected_v[i] = (float)f[i][4];
            x[i] = (int)std::floor(f[i][0] / w);
            y[i] = (int)std::floor(f[i][1] / w);
            u[i] = (int)f[i][3];
            v[i] = (int)f[i][4];
            for (int k = 0; k < 3; ++k) cols[i][k] = (float)f[i][5 + k];
        }
        s.pc_valid = 1;
        s.pq_valid = perspective ? 1 : 0;
        s.projected_uv_valid = 1;
        gpu_textured_triangle(x, y, u, v, cols, page, clut_x, clut_y, raw, blend, bounds);
        s.pc_valid = s.pq_valid = s.pz_valid = s.projected_uv_valid = 0;
    }
}
