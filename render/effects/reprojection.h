// Frame generation's reprojection method: the newer real frame's picture warped per view by the
// camera fit, with moving objects redrawn over it. Built by the OpenGL renderer (render/gl/).
#pragma once

#include <cstdint>

#include "render/effects/frame_gen_fit.h"

struct FgSlot;

struct ReprojectionStats {
    float t_z_ms, t_w_ms;  // times of its two passes
    uint32_t zn;
    uint64_t frames, fallbacks;
};

// 1 when its surfaces and programs exist (made on demand).
int rp_resources(void);
// Releases them (frame generation turned off or the method changed to redraw).
void rp_free(void);
void rp_stats(ReprojectionStats* out);
// Draws base's picture warped to f (0: other's moment, 1: base's own) into target_fbo at native
// (x, first_row), width x rows, scaled by S; pad is the native-wide pad (0 for 4:3). 0 when the
// caller must make the picture another way (the target untouched). *depth_far is 1 when every
// depth value of the target is the clear value; the warp then clears only its own rectangle
// again, else the whole depth buffer, so that on success it is 1.
int fg_reproject(const FgSlot* base, const FgSlot* other, double f, uint32_t target_fbo, int32_t x,
                 int32_t first_row, int32_t width, int32_t rows, float pad, int32_t S, int* depth_far);
// 1 when record index of base moves on its own beyond what the camera explains.
int rp_is_car(const FgPrim* records, uint32_t index);
