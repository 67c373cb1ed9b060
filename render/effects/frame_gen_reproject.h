// The arithmetic of frame generation's reprojection method, without OpenGL: where each view's
// projection centre lies, which views count as small, which triangles move on their own, where
// such an object stands at an in-between moment, and the vertex list of the depth map.
#pragma once

#include <cstdint>

#include "render/effects/frame_gen_fit.h"

// Per view (x, y, d, 1): the screen point the view's camera looks along and its projection
// distance, averaged over the base's camera-placed vertices; (0, 0, 1, 0) for a view without any.
void rp_view_centres(const FgPrimList* base, const FgVertPlace* verts, float out[4][4]);
// 0.15 of the largest fitted view's area (0 without views).
float rp_small_area(const FgCamFit* fit);
// 1 when every vertex of record i is an object whose motion between the frames is more than
// 4 % of its depth beyond what its view's camera explains.
int rp_car_test(const FgPrim* records, const FgVertPlace* verts, const FgCamFit* fit, uint32_t i);
// Screen positions of record i at t (0: the other frame, 1: the base) from its own view-space
// motion; 0 when a vertex would be nearer than 1.
int rp_object_place(const FgPrim* record, const FgVertPlace* places, float t, float px[3], float py[3]);

// The depth map's vertices: x, y (depth-map pixels), inverse depth, class, view.
enum { RP_CLASS_KEEP = 0, RP_CLASS_STATIC = 1, RP_CLASS_MOVING = 2, RP_CLASS_NEEDLE = 3 };
struct RpVerts {
    float* v;
    uint64_t n;    // vertices
    uint64_t cap;  // floats
    int refuse;    // tests: growth fails
};
int rp_push_vertex(RpVerts* l, float x, float y, float inv_z, float cls, float view);
// A class-0 rectangle as two triangles; 0 when memory ran out (what was appended stays).
int rp_push_quad(RpVerts* l, float x0, float y0, float x1, float y1);
void rp_verts_free(RpVerts* l);
