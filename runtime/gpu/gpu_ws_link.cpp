#include "runtime/gpu/gpu_ws_link.h"

int32_t ws_mode = 0;
int32_t ws_clear_reveal = 0;
int32_t g_ws_bd_stretch_on = 0;
int32_t g_ws_bd_stretch_pct = 0;
uint32_t g_bg2d_host_size = 0;

int gpu_ws_present_native_43() { return 1; }
int psx_ws_prim_in_backdrop() { return 0; }
int ws_bg2d_host_packet() { return 0; }
int ws_tagged_world_primitive() { return 0; }
int32_t draw_area_wide_x_margin() { return 0; }

void ws_view_packet(int32_t view[5]) {
    for (int i = 0; i < 5; ++i) view[i] = 0;
}

int ws_local_viewport_layout(int32_t* x, int32_t* width) {
    if (x) *x = 0;
    if (width) *width = 0;
    return 0;
}

void ws_nw_sync_target() {}
void gpu_ws_reset_scene_state() {}
