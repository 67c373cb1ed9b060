// Stand-in for the GPU's widescreen layer: its debug record and the native-wide answers the
// presenter asks; the widening configuration is only recorded. Delete when the widescreen layer
// lands.
#pragma once

#include <cstddef>
#include <cstdint>

struct GpuWsDebug {
    uint64_t cur_frame;
    int32_t nw_extra;
    uint8_t game_mode;
    uint8_t present_native_43;
    uint64_t last_tag_frame;
    uint32_t gte_verts;
    uint32_t ovh_prims;
    uint32_t veto;
};
void gpu_ws_get_debug(GpuWsDebug* out);
int ws_native_wide_active(void);
int ws_nw_extra(void);
int gpu_ws_display_width(void);

// Widening configuration: the last one given and how many were given.
struct GpuWsConfigRecord {
    int w, h;
    uint32_t anchor;
    int hud, mode;
    int calls;
};
extern GpuWsConfigRecord g_gpu_ws_config;
void gpu_ws_configure(int w, int h, uint32_t anchor, int hud, int mode);
int gpu_ws_local_view_only(void);
// The HUD sizing, the netplay local viewport and the local-view-only flag: recorded.
extern int g_gpu_ws_auto_ui_proportional, g_gpu_ws_local_view_only;
extern int g_gpu_ws_netplay_viewport_on, g_gpu_ws_netplay_viewport_port;
void gpu_ws_set_auto_ui_proportional(int size);
void gpu_ws_set_local_view_only(int on);
void gpu_ws_set_netplay_local_viewport(int on, int port);
// The project's netplay local viewport: recorded.
struct GpuWsLocalViewportRecord {
    uint32_t width_sites[16];
    size_t width_site_count;
    int native_wide;
    uint32_t state_addr;
    uint32_t state_values[16];
    size_t state_value_count;
};
extern GpuWsLocalViewportRecord g_gpu_ws_local_viewport;
extern int g_ws_auto_ui_proportional_cfg;
void gpu_ws_set_local_viewport_width_sites(const uint32_t* sites, size_t count);
void gpu_ws_set_local_viewport_native_wide(int on);
void gpu_ws_set_local_viewport_state_gate(uint32_t addr, const uint32_t* values, size_t count);
