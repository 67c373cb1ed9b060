// Stand-in for reprojection: it has no resources, so every in-between frame is drawn by redraw,
// and its statistics read 0. Delete when reprojection lands.
#include "render/effects/reprojection.h"

int rp_resources(void) { return 0; }
void rp_free(void) {}
void rp_stats(ReprojectionStats* out) { *out = ReprojectionStats{}; }
int fg_reproject(const FgSlot*, const FgSlot*, double, uint32_t, int32_t, int32_t, int32_t, int32_t, float, int32_t) {
    return 0;
}
int rp_is_car(const FgPrim*, uint32_t) { return 0; }
