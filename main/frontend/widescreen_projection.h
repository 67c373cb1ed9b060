// The display aspect turned into the GTE's projection aspect and the GPU's widening mode, held
// at 4:3 until the game itself has started.
#pragma once

// The widescreen state: the game's native wide mode, the anchor address and HUD sprite size of
// the project's widescreen block, whether the 4:3 boot hold is on, and the adaptive
// view a mod may ask for with its widest aspect.
extern int g_ws_native_wide;
extern int g_ws_anchor_addr;
extern int g_ws_hud_sprt;
extern int g_ws_engaged;
extern int g_ws_adaptive_view, g_ws_adaptive_max_num, g_ws_adaptive_max_den;

// Cached projection: mode (-1 unknown, forcing the next refresh to reconfigure), aspect.
extern int g_ws_projection_mode, g_ws_projection_num, g_ws_projection_den;
// The project file's netplay local viewport (1 on) and its projection flag.
extern int g_netplay_local_viewport, g_netplay_local_viewport_projection;

// Applies the field-of-view scale every call; the aspect and widening mode only after the boot
// hold is released, and only when they changed. Modes: 0 none, 1 projection widening, 2 native
// wide.
void refresh_widescreen_projection(void);
