/*
 * Gives other modules one constant struct of read-only references to the widescreen and vblank
 * globals, and small setters for the few values they may change. A setter writes the global
 * itself, so the next read through the view already sees the new value and nothing has to be
 * refreshed.
 */
#include "runtime/gpu/gpu_view.h"

namespace {

// References are bound at compile time by constinit, so even a static initialiser in another
// module can use the view.
constinit const GpuView kView = {
    .bdg_src_hi = g_bdg_src_hi,
    .bdg_src_lo = g_bdg_src_lo,
    .dbg_clut = g_dbg_clut,
    .dbg_hi = g_dbg_hi,
    .dbg_lo = g_dbg_lo,
    .dbg_match_n = g_dbg_match_n,
    .dbg_match_tagged = g_dbg_match_tagged,
    .dbg_mode = g_dbg_mode,
    .doff_cnt_last = g_doff_cnt_last,
    .doff_max_last = g_doff_max_last,
    .doff_min_last = g_doff_min_last,
    .pollhack_vblank_count = g_pollhack_vblank_count,
    .ws_backdrop_hi = g_ws_backdrop_hi,
    .ws_backdrop_lo = g_ws_backdrop_lo,
    .ws_bd_margin = g_ws_bd_margin,
    .ws_bd_stretch_on = g_ws_bd_stretch_on,
    .ws_bd_stretch_pct = g_ws_bd_stretch_pct,
    .ws_tex_edge_pct = g_ws_tex_edge_pct,
    .native_wide_projection_correction = s_native_wide_projection_correction,
    .native_wide_projection_vertices = s_native_wide_projection_vertices,
};

}  // namespace

const GpuView& gpu_view(void) { return kView; }

void gpu_ws_set_backdrop_margin(int32_t margin) { g_ws_bd_margin = margin; }

void gpu_ws_set_backdrop_stretch(int32_t on, int32_t pct) {
    g_ws_bd_stretch_on = on;
    g_ws_bd_stretch_pct = pct;
}

void gpu_ws_set_dbg_stretch(int32_t mode, uint32_t lo, uint32_t hi, uint16_t clut) {
    g_dbg_mode = mode;
    g_dbg_lo = lo;
    g_dbg_hi = hi;
    g_dbg_clut = clut;
}
