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
int gpu_ws_local_view_only(void) { return 0; }
