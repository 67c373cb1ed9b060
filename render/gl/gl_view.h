// A read-only view of the OpenGL renderer's backdrop records for the diagnostics above, so that
// they name none of its globals. Each field refers to the live global.
#pragma once

#include "render/gl/gl_renderer.h"

struct GlView {
  const decltype(::g_bdg_applied)& bdg_applied;
  const decltype(::g_bdg_base)& bdg_base;
  const decltype(::g_bdg_cur)& bdg_cur;
  const decltype(::g_bdg_off)& bdg_off;
  const decltype(::g_bdg_prims)& bdg_prims;
  const decltype(::g_bdg_w)& bdg_w;
  const decltype(::g_ws_bd_phase_mode)& ws_bd_phase_mode;
  const decltype(::g_ws_bd_phase_thresh)& ws_bd_phase_thresh;
};

// The view; it never changes, so callers may keep the reference.
const GlView& gl_view(void);

// The backdrop phase controls the debug server turns.
void gl_set_backdrop_phase(int32_t thresh, int32_t mode);
