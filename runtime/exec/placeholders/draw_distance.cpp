// PLACEHOLDER for the mod runtime's draw-distance clamp sites: answers the interpreter's clamp
// lookup with no sites, so the live word stays 0. Tests install sites through
// psx_draw_distance_test_install. Delete when the owner (the mod runtime) lands.
#include "runtime/exec/placeholders/draw_distance.h"

namespace {
PSXDrawDistanceClampSite s_sites[256];
int32_t s_count = 0;
}  // namespace

extern "C" {

int32_t g_psx_draw_distance_clamp_live = 0;

const PSXDrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t pc, uint32_t word) {
    pc &= 0x1FFFFFFFu;
    for (int32_t i = 0; i < s_count; ++i)
        if (s_sites[i].address == pc) return s_sites[i].instruction == word ? &s_sites[i] : nullptr;
    return nullptr;
}

void psx_draw_distance_test_install(const PSXDrawDistanceClampSite* sites, int32_t count) {
    s_count = 0;
    for (int32_t i = 0; sites && i < count && i < 256; ++i) {
        s_sites[i] = sites[i];
        s_sites[i].address &= 0x1FFFFFFFu;
        s_count = i + 1;
    }
    g_psx_draw_distance_clamp_live = s_count > 0;
}

}  // extern "C"
