/*
 * Copies parts of the loaded game configuration into the globals and setter calls that netplay,
 * widescreen and pad shortcuts work from. Text choices become integer codes on the way, with
 * unrecognised text falling to 0. The netplay and widescreen handoffs overwrite what was there
 * before, so a value meant to win over the project file has to be written after them.
 */
#include "main/project_tables.h"

#include <cstdio>
#include <cstring>

#include "main/disc_launch.h"
#include "main/netplay_prep.h"
#include "main/pad_claims.h"
#include "main/video_settings.h"
#include "main/widescreen_projection.h"
#include "mods/mod_runtime.h"
#include "platform/sdl_compat.h"
#include "runtime/gpu/gpu_ws.h"

int netplay_viewport_aspect_code(const std::string& text) {
    if (text == "16:9") return 1;
    if (text == "21:9") return 2;
    if (text == "adaptive") return 3;
    if (text == "fixed") return 4;
    return 0;
}

// Gives 1000 plus a mask with the button's bit set: button 4 yields 1000 + 16 = 1016. The smallest
// result is 1001, so 0 is free to mean that either name is unknown, and *target is then left
// untouched.
int32_t direct_shortcut_code(const std::string& shortcut, const std::string& button, int32_t** target) {
    struct Named {
        const char* name;
        int32_t* global;
    };
    const Named shortcuts[] = {{"rewind", &g_hotkey_pad_rewind},
                               {"save_state_menu", &g_hotkey_pad_save_state_menu},
                               {"fast_forward", &g_hotkey_pad_fast_forward},
                               {"fast_forward_toggle", &g_hotkey_pad_fast_forward_toggle}};
    int32_t* found = nullptr;
    for (const Named& n : shortcuts)
        if (shortcut == n.name) found = n.global;
    const int b = psx_sdl_gamepad_button_from_string(button.c_str());
    if (!found || b < 0 || b >= 26) return 0;
    *target = found;
    return 1000 + (int32_t)(1u << b);
}

void handoff_netplay_block(const MorvexV4::GameConfig& g) {
    MorvexV4::NetplayDiscExpect e;
    e.require_cue = g.require_cue;
    e.required_tracks = g.required_tracks;
    e.require_leadout = g.has_required_leadout_lba;
    e.required_leadout_lba = g.required_leadout_lba;
    e.required_disc_fp = g.required_disc_fp;
    g_netplay_disc_expect = e;
    g_disc_netplay_fps.clear();
    // The two lists are matched by index and may differ in length, so the loop stops at the
    // shorter one. Discs whose stems are equal in upper case share one entry, and the later
    // fingerprint stays.
    for (size_t i = 0; i < g.discs.size() && i < g.required_disc_fps.size(); ++i)
        if (!g.required_disc_fps[i].empty())
            g_disc_netplay_fps[disc_stem_upper(g.discs[i].string())] = g.required_disc_fps[i];
    const bool split = g.local_viewport == "vertical_split";
    const bool projection = g.local_viewport_renderer == "projection";
    g_netplay_local_viewport = split ? 1 : 0;
    g_netplay_local_viewport_projection = projection ? 1 : 0;
    g_netplay_local_viewport_aspect = netplay_viewport_aspect_code(g.local_viewport_aspect);
    gpu_ws_set_local_viewport_width_sites(g.local_viewport_width_sites.data(), g.local_viewport_width_sites.size());
    // Native wide applies to a vertical split without the projection renderer; choosing projection
    // turns it off even when the split is on.
    gpu_ws_set_local_viewport_native_wide(split && !projection ? 1 : 0);
    gpu_ws_set_local_viewport_state_gate(g.local_viewport_state_addr, g.local_viewport_state_values.data(),
                                         g.local_viewport_state_values.size());
    g_netplay_content_negotiation = g.content_negotiation ? 1 : 0;
    MorvexV4::mod_runtime_set_netplay_content_negotiation(g.content_negotiation);
}

int g_ws_auto_ui_proportional_cfg = 0;

void handoff_widescreen_block(const MorvexV4::GameConfig& g) {
    g_ws_anchor_addr = (int)g.sprite_anchor_addr;
    g_ws_hud_sprt = g.hud_sprt_squash ? 1 : 0;
    g_ws_auto_ui_proportional_cfg = g.auto_ui_size;
    gpu_ws_set_auto_ui_proportional(g.auto_ui_size);
    g_ws_native_wide = g.native_wide ? 1 : 0;
    g_ws_projection_mode = -1;
}

void handoff_direct_shortcut(const MorvexV4::RuntimeConfig& r) {
    if (r.direct_shortcut.empty()) return;
    int32_t* target = nullptr;
    const int32_t code = direct_shortcut_code(r.direct_shortcut, r.direct_shortcut_button, &target);
    // A shortcut that is not recognised leaves the earlier binding in place, since target is still
    // null here.
    if (!code) {
        std::fprintf(stderr, "morvex: [controller] direct_shortcut '%s' / button '%s' not recognised; ignored\n",
                     r.direct_shortcut.c_str(), r.direct_shortcut_button.c_str());
        return;
    }
    *target = code;
}
