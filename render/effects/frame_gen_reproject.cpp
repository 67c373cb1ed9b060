/*
 * Works out the numbers for drawing in-between frames by reprojection: view centres, a small-view
 * limit, a test for triangles that move by themselves, their places at time t, and a growing
 * vertex list. The functions share no state. Records and placements run in parallel, so vertex k
 * of record i has its placement at 3 * i + k. The caller owns the vertex list and releases it with
 * rp_verts_free.
 */
#include "render/effects/frame_gen_reproject.h"

#include <cmath>
#include <cstdlib>

void rp_view_centres(const FgPrimList* base, const FgVertPlace* verts, float out[4][4]) {
    double sum[4][3] = {};
    uint32_t n[4] = {};
    for (uint32_t i = 0; base && verts && i < base->count; ++i) {
        const FgPrim& p = base->p[i];
        for (int k = 0; k < 3; ++k) {
            const FgVertPlace& vp = verts[3 * i + k];
            const double z = p.v[k][2], d = p.dist[k];
            // The negated comparisons also reject NaN, which would spoil the average of the whole
            // view.
            if (vp.kind != FG_PLACE_CAMERA || vp.view < 0 || vp.view > 3 || !(z >= 1) || !(d > 0)) continue;
            // Projection is sx = centre + x * d / z, solved here for the centre: sx 200, x 50, d
            // 300 and z 100 give 200 - 150 = 50.
            sum[vp.view][0] += p.sx[k] - p.v[k][0] * d / z;
            sum[vp.view][1] += p.sy[k] - p.v[k][1] * d / z;
            sum[vp.view][2] += d;
            n[vp.view] += 1;
        }
    }
    for (int v = 0; v < 4; ++v) {
        if (!n[v]) {
            out[v][0] = out[v][1] = out[v][3] = 0;
            out[v][2] = 1;
            continue;
        }
        for (int c = 0; c < 3; ++c) out[v][c] = (float)(sum[v][c] / n[v]);
        out[v][3] = 1;
    }
}

float rp_small_area(const FgCamFit* fit) {
    float most = 0;
    for (uint32_t v = 0; v < fit->views && v < FG_MAX_VIEWS; ++v) {
        const float* a = fit->view[v].area;
        const float area = (a[2] - a[0]) * (a[3] - a[1]);
        most = area > most ? area : most;
    }
    return 0.15f * most;
}

int rp_car_test(const FgPrim* records, const FgVertPlace* verts, const FgCamFit* fit, uint32_t i) {
    if (!records || !verts) return 0;
    float m[3][9], t[3][3];
    const FgVertPlace* vp = verts + 3ull * i;
    for (int k = 0; k < 3; ++k)
        if (vp[k].kind != FG_PLACE_OBJECT || vp[k].view < 0 || !fg_view_affine(fit, vp[k].view, 0.0, m[k], t[k]))
            return 0;
    const FgPrim& p = records[i];
    for (int k = 0; k < 3; ++k) {
        const float* b = p.v[k];
        double d2 = 0;
        for (int r = 0; r < 3; ++r) {
            const double q = m[k][3 * r] * b[0] + m[k][3 * r + 1] * b[1] + m[k][3 * r + 2] * b[2] + t[k][r];
            const double e = q - vp[k].other[r];
            d2 += e * e;
        }
        // The allowance grows with depth: at depth 99 it is 4 units, so a miss of 5 at a single
        // vertex is enough to return 1.
        const double lim = 0.04 * (std::fabs(b[2]) + 1.0);
        if (d2 > lim * lim) return 1;
    }
    return 0;
}

int rp_object_place(const FgPrim* record, const FgVertPlace* places, float t, float px[3], float py[3]) {
    for (int k = 0; k < 3; ++k) {
        const float* b = record->v[k];
        const float* o = places[k].other;
        const float z = o[2] + (b[2] - o[2]) * t;
        if (!(b[2] >= 1) || !(z >= 1)) return 0;
        const float d = record->dist[k];
        const float ix = (o[0] + (b[0] - o[0]) * t) / z, iy = (o[1] + (b[1] - o[1]) * t) / z;
        // Only the shift from the recorded position is projected, so the projection centre cancels
        // out and t = 1 gives back sx. With x going from 0 to 20 at depth 100 and d 300, t = 0.5
        // moves the point by 300 * (0.1 - 0.2) = -30 pixels.
        px[k] = record->sx[k] + d * (ix - b[0] / b[2]);
        py[k] = record->sy[k] + d * (iy - b[1] / b[2]);
    }
    return 1;
}

int rp_push_vertex(RpVerts* l, float x, float y, float inv_z, float cls, float view) {
    // n counts vertices but cap counts floats, five to a vertex; the first block holds 65536
    // vertices.
    if (5 * (l->n + 1) > l->cap) {
        const uint64_t cap = l->cap ? 2 * l->cap : 327680;
        void* p = l->refuse ? nullptr : std::realloc(l->v, cap * sizeof(float));
        // A failed realloc leaves the old block allocated, so l->v must go on pointing at it.
        if (!p) return 0;
        l->v = static_cast<float*>(p);
        l->cap = cap;
    }
    float* v = l->v + 5 * l->n++;
    v[0] = x, v[1] = y, v[2] = inv_z, v[3] = cls, v[4] = view;
    return 1;
}

int rp_push_quad(RpVerts* l, float x0, float y0, float x1, float y1) {
    const float xy[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (const auto& p : xy)
        if (!rp_push_vertex(l, p[0], p[1], 0, RP_CLASS_KEEP, 0)) return 0;
    return 1;
}

void rp_verts_free(RpVerts* l) {
    std::free(l->v);
    l->v = nullptr;
    l->n = l->cap = 0;
}
