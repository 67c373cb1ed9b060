/*
 * Binds constant-initialised const references to the renderer's live globals and sets two of those
 * globals, so a new phase setting shows through the view at once.
 */
#include "render/gl/gl_view.h"

namespace {

constinit const GlView kView = {
    .bdg_applied = g_bdg_applied,
    .bdg_base = g_bdg_base,
    .bdg_cur = g_bdg_cur,
    .bdg_off = g_bdg_off,
    .bdg_prims = g_bdg_prims,
    .bdg_w = g_bdg_w,
    .ws_bd_phase_mode = g_ws_bd_phase_mode,
    .ws_bd_phase_thresh = g_ws_bd_phase_thresh,
};

}  // namespace

const GlView& gl_view(void) { return kView; }

void gl_set_backdrop_phase(int32_t thresh, int32_t mode) {
    g_ws_bd_phase_thresh = thresh;
    g_ws_bd_phase_mode = mode;
}
