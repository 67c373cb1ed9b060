// Stand-in for the GPU's widescreen layer: widescreen off, every frame native 4:3 in the
// record. Delete when the widescreen layer lands.
#include "main/placeholders/widescreen_placeholder.h"

#include "runtime/bus/bus_hooks.h"

void gpu_ws_get_debug(GpuWsDebug* out) {
    *out = GpuWsDebug{};
    out->cur_frame = s_frame_count;
    out->last_tag_frame = s_frame_count;
    out->present_native_43 = 1;
}
int ws_native_wide_active(void) { return 0; }
int ws_nw_extra(void) { return 0; }
int gpu_ws_display_width(void) { return 320; }

GpuWsConfigRecord g_gpu_ws_config;
void gpu_ws_configure(int w, int h, uint32_t anchor, int hud, int mode) {
    const int calls = g_gpu_ws_config.calls + 1;
    g_gpu_ws_config = GpuWsConfigRecord{w, h, anchor, hud, mode, calls};
}
int g_gpu_ws_auto_ui_proportional = 0, g_gpu_ws_local_view_only = 0;
int g_gpu_ws_netplay_viewport_on = 0, g_gpu_ws_netplay_viewport_port = 0;
int gpu_ws_local_view_only(void) { return g_gpu_ws_local_view_only; }
void gpu_ws_set_auto_ui_proportional(int size) { g_gpu_ws_auto_ui_proportional = size; }
void gpu_ws_set_local_view_only(int on) { g_gpu_ws_local_view_only = on; }
void gpu_ws_set_netplay_local_viewport(int on, int port) {
    g_gpu_ws_netplay_viewport_on = on;
    g_gpu_ws_netplay_viewport_port = port;
}

GpuWsLocalViewportRecord g_gpu_ws_local_viewport;
int g_ws_auto_ui_proportional_cfg = 0;
void gpu_ws_set_local_viewport_width_sites(const uint32_t* sites, size_t count) {
    GpuWsLocalViewportRecord& r = g_gpu_ws_local_viewport;
    r.width_site_count = count < 16 ? count : 16;
    for (size_t i = 0; i < r.width_site_count; i++) r.width_sites[i] = sites[i];
}
void gpu_ws_set_local_viewport_native_wide(int on) { g_gpu_ws_local_viewport.native_wide = on; }
void gpu_ws_set_local_viewport_state_gate(uint32_t addr, const uint32_t* values, size_t count) {
    GpuWsLocalViewportRecord& r = g_gpu_ws_local_viewport;
    r.state_addr = addr;
    r.state_value_count = count < 16 ? count : 16;
    for (size_t i = 0; i < r.state_value_count; i++) r.state_values[i] = values[i];
}
