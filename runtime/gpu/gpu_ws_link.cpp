// Stand-ins for the squash-mode transforms and the automatic-HUD prepass of the widescreen
// layer: every primitive stays where it is. Delete each when its owner lands.
#include "runtime/gpu/gpu_ws_link.h"

// Backdrop stretching is a presentation setting; it starts on.
int32_t g_ws_bd_stretch_on = 1;
int32_t g_ws_bd_stretch_pct = 0;

void ws_auto_ui_transform_part(int32_t*, int32_t*, int) {}
void ws_auto_ui_transform_quad(int32_t*, int32_t*) {}
int ws_auto_ui_transform_rect(int32_t*, int32_t*, int32_t*, int32_t*) { return 0; }
void ws_screen_transform_quad(int32_t*) {}
int ws_sprt_fixed_transform(int32_t*, int32_t*, int32_t, int32_t*) { return 0; }
void ws_auto_ui_reset_prepass() {}
void ws_auto_ui_debug(int32_t* dense, int32_t* rank, uint64_t* candidates, uint64_t* transforms) {
    *dense = 0;
    *rank = -1;
    *candidates = *transforms = 0;
}

int ws_axis_aligned_quad(const int32_t* x, const int32_t* y) {
    int32_t minx = x[0], maxx = x[0], miny = y[0], maxy = y[0];
    for (int i = 1; i < 4; ++i) {
        minx = x[i] < minx ? x[i] : minx;
        maxx = x[i] > maxx ? x[i] : maxx;
        miny = y[i] < miny ? y[i] : miny;
        maxy = y[i] > maxy ? y[i] : maxy;
    }
    if (minx == maxx || miny == maxy) return 0;
    bool seen[4] = {false, false, false, false};
    for (int i = 0; i < 4; ++i) {
        if ((x[i] != minx && x[i] != maxx) || (y[i] != miny && y[i] != maxy)) return 0;
        int corner = (x[i] == maxx ? 1 : 0) + (y[i] == maxy ? 2 : 0);
        if (seen[corner]) return 0;
        seen[corner] = true;
    }
    return 1;
}
