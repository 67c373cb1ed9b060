// Frame generation's camera fit, without OpenGL. Every triangle of a real frame that the geometry
// engine projected carries, per vertex, a key naming the same model vertex from frame to frame and
// its view-space position. Two frames' records are paired by key, one rigid camera motion per view
// (draw area) is fitted by random-sample consensus over Horn's closed-form absolute orientation,
// every vertex of the base frame is classified by how it moves (with the camera, as an object of
// its own, with its neighbours, or not at all), and the screen position of every vertex at any
// in-between moment is worked out from that. 2D elements without keys are matched by their draw
// hash and interpolated directly.
#pragma once

#include <cstdint>

// One projected triangle of a real frame, coordinates relative to the frame's display origin.
struct FgPrim {
    int32_t index;       // of its record in the frame's draw list
    uint32_t draw_hash;  // the triangle's own hash over the relative draw area
    uint32_t view_id;    // hash of the relative draw area alone
    float area[4];       // relative draw area x1, y1, x2, y2
    uint32_t key[3];     // 0: the vertex has no projection
    float sx[3], sy[3];  // screen position
    float v[3][3];       // view-space x, y, z
    float dist[3];       // projection plane distance
};

struct FgPrimList {
    FgPrim* p;
    uint32_t count, cap;
};

// 32-bit FNV-1a over n words taken least significant byte first, from seed.
uint32_t fg_hash(uint32_t seed, const uint32_t* words, int n);
void fg_prims_reset(FgPrimList* l);
// Appends a copy; 0 when memory ran out (the list unchanged).
int fg_prims_add(FgPrimList* l, const FgPrim* prim);
void fg_prims_free(FgPrimList* l);

struct FgCamOptions {
    int32_t iterations;   // sample rounds per view
    float tolerance;      // allowed reprojection error, pixels
    float inlier_ratio;   // of the pairs
    int32_t min_pairs;    // and minimum inliers, per view
    float max_turn;       // radians
    float max_move;       // fraction of the view's median depth
    float object_ratio;   // a vertex's own motion allowed, fraction of its depth
    int32_t partial_views;      // accept a fit in which only some views succeeded
    int32_t small_view_freeze;  // views below 0.15 of the largest do not move
};

enum FgPlaceKind : uint8_t { FG_PLACE_UNCHANGED = 0, FG_PLACE_CAMERA = 1, FG_PLACE_OBJECT = 2, FG_PLACE_NEIGHBOUR = 3 };

// Three per projection record of the base frame.
struct FgVertPlace {
    uint8_t kind;
    int8_t view;  // -1 none
    uint8_t paired;
    float other[3];  // the vertex's view-space position in the other frame (objects only)
    uint8_t still;   // paired with a partner at the same view-space position: it stays put
};

enum { FG_MAX_VIEWS = 4 };

struct FgCamView {
    uint32_t id, unique, pairs, inliers, ok;
    float area[4];
    double q[4];  // w, x, y, z
    double t[3];
    const char* reason;
};

// The rotation and translation of each view map the first frame's view-space points onto the base's.
struct FgCamFit {
    int32_t ok;
    uint32_t small_view_freeze;
    const char* reason;
    uint32_t views, prims;
    uint32_t placed[4];  // indexed by FgPlaceKind: unchanged, camera, object, neighbour
    uint32_t clamped, guessed;  // by fg_cam_place
    FgCamView view[FG_MAX_VIEWS];
};

void fg_cam_defaults(FgCamOptions* o);
// Fits base against first; verts holds three placements per base record. 1 when the fit is
// usable; 0 with out->reason, every placement then unchanged.
int fg_cam_fit(const FgPrimList* first, const FgPrimList* base, const FgCamOptions* opts, FgCamFit* out,
               FgVertPlace* verts);
// Horn's absolute orientation over the selected points: out = quaternion w, x, y, z (w >= 0), then
// the translation taking first onto second. 0 when it is degenerate.
int fit_rigid(const float* first_xyz, const float* second_xyz, const uint32_t* indices, unsigned count,
              double out[7]);
// Every base vertex's screen position at x (0: the other frame's moment, 1: the base's own) into
// px, py (three per record); margins (four per view: left, top, right, bottom) when given.
void fg_cam_place(const FgPrimList* base, FgCamFit* fit, const FgVertPlace* verts, double x, float* px, float* py,
                  float margins[16]);
// The affine map of a view from base view-space positions to their positions at x; 1 when the view exists.
int fg_view_affine(const FgCamFit* fit, int view, double x, float m[9], float t[3]);
// 2D elements (records without keys) found again in other by draw hash and moved at most tol
// pixels are placed at base + (other - base) x w. Returns base's record count, 0 when nothing can be done.
uint32_t fg_hud_lerp(const FgPrimList* base, const FgPrimList* other, double w, float* px, float* py, float tol);
// Flags small (48 x 48 pixels at most) moving 2D elements of base; all clear without other.
void fg_hud_match(const FgPrimList* base, const FgPrimList* other, float tol, uint8_t* moving);
