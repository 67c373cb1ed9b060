// What the GPU core reads of the widescreen layer. The widescreen modules own these names;
// until they exist, gpu_ws_link.cpp holds them in their "widescreen off" state.
#pragma once

#include <cstdint>

extern int32_t ws_mode;             // 0 off, 1 aspect widening, 2 native wide
extern int32_t ws_clear_reveal;     // clear the wide margins when the display turns off
extern int32_t g_ws_bd_stretch_on;  // backdrop stretch of the wide surface
extern int32_t g_ws_bd_stretch_pct;
extern uint32_t g_bg2d_host_size;   // size of the host background arena (0: none)

// The frame is shown native 4:3.
int gpu_ws_present_native_43();
// The primitive being drawn belongs to the backdrop.
int psx_ws_prim_in_backdrop();
// The command in the GP0 buffer is a host background packet / a tagged world primitive.
int ws_bg2d_host_packet();
int ws_tagged_world_primitive();
// The horizontal margin that widens the drawing area for culling (0: none).
int32_t draw_area_wide_x_margin();
// The widescreen view of the current packet: five values, the third to fifth for the backend.
void ws_view_packet(int32_t view[5]);
// Local viewport layout: true with its x and width when one is active.
int ws_local_viewport_layout(int32_t* x, int32_t* width);
// Re-aims the wide target at the current drawing area.
void ws_nw_sync_target();
// Resets the scene detection, tag tables and film detection (GPU reset).
void gpu_ws_reset_scene_state();
