// Frame generation's reprojection method: the newer real frame's picture warped per view by the
// camera fit, with moving objects redrawn over it. Until it lands, render/effects/placeholders/
// answers that it has no resources, so frame generation draws every in-between frame by redraw.
#pragma once

#include <cstdint>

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
