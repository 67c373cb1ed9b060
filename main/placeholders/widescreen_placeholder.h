// Stand-in for the widescreen layer's debug report: the record the screenshot report prints.
// Delete when the widescreen debug reports land.
#pragma once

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
