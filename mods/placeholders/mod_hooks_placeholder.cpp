// Stand-in for the mods in the machine: no hook table is built, so no entry hook, guest-function
// replacement or instruction hook runs and no VBlank callback is called (the layers below see the
// defaults of runtime/links/mod_links.h); VBlanks are counted for the counters' stamps. The
// project's draw-distance clamp sites are kept, but only a plugin switches the clamp on, so it is
// never live; tests switch it on through psx_draw_distance_test_install. Guest bytes read through
// psx_mod_read_byte are 0; the game's netplay hooks are counted but never called. Delete when the
// mods in the machine land.
#include <algorithm>
#include <cstdio>

#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

namespace {
constexpr int32_t kClampCap = 256;
PSXDrawDistanceClampSite s_clamp_sites[kClampCap];
int32_t s_clamp_count = 0;
int32_t s_clamp_switch = 0;

void clamp_refresh_live() { g_psx_draw_distance_clamp_live = s_clamp_switch && s_clamp_count > 0; }
}  // namespace

namespace MorvexV4 {
void update_function_entry_count() { g_psx_mod_function_entry_hooks = (int32_t)game_netplay_entry_hook_count(); }
void clear_function_entry_hooks() {
    update_function_entry_count();
    g_psx_mod_guest_functions = 0;
    g_psx_mod_instruction_hooks = 0;
}
void mod_runtime_build_hook_tables() {}
}  // namespace MorvexV4

extern "C" {

int psx_mod_function_entry_active(void) { return 0; }
void mod_runtime_on_vblank(void) { ++g_mod_vblanks; }
uint32_t psx_mod_read_byte(uint32_t) { return 0; }

const PSXDrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t pc, uint32_t word) {
    pc &= 0x1FFFFFFFu;
    for (int32_t i = 0; i < s_clamp_count; ++i)
        if (s_clamp_sites[i].address == pc) return s_clamp_sites[i].instruction == word ? &s_clamp_sites[i] : nullptr;
    return nullptr;
}

int32_t psx_draw_distance_set_clamp_sites(const PSXDrawDistanceClampSite* sites, uint32_t count) {
    s_clamp_count = 0;
    if (sites && (int32_t)count > 0) {
        if (count > (uint32_t)kClampCap)
            std::fprintf(stderr, "morvex: [[draw_distance.clamp]] lists %d sites; keeping the first %d\n", (int)count,
                         kClampCap);
        const int32_t n = count > (uint32_t)kClampCap ? kClampCap : (int32_t)count;
        for (int32_t i = 0; i < n; ++i) {
            s_clamp_sites[i] = sites[i];
            s_clamp_sites[i].address &= 0x1FFFFFFFu;
        }
        std::stable_sort(
            s_clamp_sites, s_clamp_sites + n,
            [](const PSXDrawDistanceClampSite& a, const PSXDrawDistanceClampSite& b) { return a.address < b.address; });
        s_clamp_count = n;
    }
    clamp_refresh_live();
    return s_clamp_count;
}

void psx_mod_set_draw_distance_clamp(int on) {
    s_clamp_switch = on != 0;
    clamp_refresh_live();
}

void psx_draw_distance_test_install(const PSXDrawDistanceClampSite* sites, int32_t count) {
    s_clamp_switch = 1;
    psx_draw_distance_set_clamp_sites(sites, count > 0 ? (uint32_t)count : 0u);
}

}  // extern "C"
