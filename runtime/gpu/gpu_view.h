// A read-only view of the GPU's widescreen and vblank diagnostic records for the diagnostics
// and the GL renderer above it, so that they name none of its globals. Each field refers to the live global.
#pragma once

#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_link.h"
#include "runtime/gpu/gpu_ws_sites.h"

struct GpuView {
  const decltype(::g_bdg_src_hi)& bdg_src_hi;
  const decltype(::g_bdg_src_lo)& bdg_src_lo;
  const decltype(::g_dbg_clut)& dbg_clut;
  const decltype(::g_dbg_hi)& dbg_hi;
  const decltype(::g_dbg_lo)& dbg_lo;
  const decltype(::g_dbg_match_n)& dbg_match_n;
  const decltype(::g_dbg_match_tagged)& dbg_match_tagged;
  const decltype(::g_dbg_mode)& dbg_mode;
  const decltype(::g_doff_cnt_last)& doff_cnt_last;
  const decltype(::g_doff_max_last)& doff_max_last;
  const decltype(::g_doff_min_last)& doff_min_last;
  const decltype(::g_pollhack_vblank_count)& pollhack_vblank_count;
  const decltype(::g_ws_backdrop_hi)& ws_backdrop_hi;
  const decltype(::g_ws_backdrop_lo)& ws_backdrop_lo;
  const decltype(::g_ws_bd_margin)& ws_bd_margin;
  const decltype(::g_ws_bd_stretch_on)& ws_bd_stretch_on;
  const decltype(::g_ws_bd_stretch_pct)& ws_bd_stretch_pct;
  const decltype(::g_ws_tex_edge_pct)& ws_tex_edge_pct;
  const decltype(::s_native_wide_projection_correction)& native_wide_projection_correction;
  const decltype(::s_native_wide_projection_vertices)& native_wide_projection_vertices;
};

// The view; it never changes, so callers may keep the reference.
const GpuView& gpu_view(void);

// The widescreen backdrop controls the debug server turns.
void gpu_ws_set_backdrop_margin(int32_t margin);
void gpu_ws_set_backdrop_stretch(int32_t on, int32_t pct);
void gpu_ws_set_dbg_stretch(int32_t mode, uint32_t lo, uint32_t hi, uint16_t clut);
