// Stand-in for the widescreen layer's debug report: the frame only, every frame native 4:3 in
// the record. Delete when the widescreen debug reports land.
#include "main/placeholders/widescreen_placeholder.h"

#include "runtime/bus/bus_hooks.h"

void gpu_ws_get_debug(GpuWsDebug* out) {
    *out = GpuWsDebug{};
    out->cur_frame = s_frame_count;
    out->last_tag_frame = s_frame_count;
    out->present_native_43 = 1;
}
