// The display aspect turned into the GTE's projection aspect and the GPU's widening mode, held
// at 4:3 until the game itself has started.
#pragma once

// Cached projection: mode (-1 unknown, forcing the next refresh to reconfigure), aspect.
extern int g_ws_projection_mode, g_ws_projection_num, g_ws_projection_den;
// The project file's netplay local viewport (1 on) and its projection flag.
extern int g_netplay_local_viewport, g_netplay_local_viewport_projection;

// Applies the field-of-view scale every call; the aspect and widening mode only after the boot
// hold is released, and only when they changed. Modes: 0 none, 1 projection widening, 2 native
// wide.
void refresh_widescreen_projection(void);
