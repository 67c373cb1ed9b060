// Draw-distance clamp sites: the project's [[draw_distance.clamp]] rows, installed at start-up,
// live only while a plugin switches the clamp on; the interpreter then limits the named register
// right before the named instruction runs.
#include <algorithm>
#include <cstdio>

#include "mods/mod_plugin.h"
#include "mods/mod_runtime.h"

namespace {

constexpr int32_t kSiteCap = 256;
// The first s_site_count entries are valid and sorted by 29-bit address, as the binary search
// requires.
PSXDrawDistanceClampSite s_sites[kSiteCap];
int32_t s_site_count = 0;
int32_t g_psx_draw_distance_clamp = 0;

// Both the switch and the site list call this, so they may be set in either order and the live
// flag is never on with an empty table.
void refresh_live() { g_psx_draw_distance_clamp_live = g_psx_draw_distance_clamp && s_site_count > 0; }

}  // namespace

extern "C" {

const PSXDrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t pc, uint32_t word) {
    pc &= 0x1FFFFFFFu;
    const PSXDrawDistanceClampSite* begin = s_sites;
    const PSXDrawDistanceClampSite* end = s_sites + s_site_count;
    const PSXDrawDistanceClampSite* it =
        std::lower_bound(begin, end, pc, [](const PSXDrawDistanceClampSite& s, uint32_t a) { return s.address < a; });
    // The instruction word must match too, so other code loaded at the same address is left alone.
    return it != end && it->address == pc && it->instruction == word ? it : nullptr;
}

int32_t psx_draw_distance_set_clamp_sites(const PSXDrawDistanceClampSite* sites, uint32_t count) {
    // Cleared first, so a null list or a count of 0 removes the earlier sites. A count above
    // 0x7FFFFFFF turns negative in the cast and does the same.
    s_site_count = 0;
    if (sites && (int32_t)count > 0) {
        if (count > (uint32_t)kSiteCap)
            std::fprintf(stderr, "morvex: [[draw_distance.clamp]] lists %d sites; keeping the first %d\n", (int)count,
                         kSiteCap);
        const int32_t n = std::min((int32_t)count, kSiteCap);
        for (int32_t i = 0; i < n; ++i) {
            s_sites[i] = sites[i];
            // Drops the segment bits, so 0x80012340 and 0xA0012340 are both stored as 0x00012340,
            // the form the lookup uses.
            s_sites[i].address &= 0x1FFFFFFFu;
        }
        std::stable_sort(
            s_sites, s_sites + n,
            [](const PSXDrawDistanceClampSite& a, const PSXDrawDistanceClampSite& b) { return a.address < b.address; });
        s_site_count = n;
    }
    refresh_live();
    return s_site_count;
}

int psx_draw_distance_clamp_site_count(void) { return s_site_count; }

void psx_mod_set_draw_distance_clamp(int on) {
    g_psx_draw_distance_clamp = on != 0;
    refresh_live();
}

int psx_mod_draw_distance_clamp_enabled(void) { return g_psx_draw_distance_clamp ? 1 : 0; }

}  // extern "C"
