/*
 * Passes the parsed project configuration on to the frontend, the widescreen layer, the GL
 * renderer, the GTE code and the mod runtime. Little is computed on the way: texts become small
 * codes, 64-bit counts become 32-bit ones, and lists of records are split into parallel arrays.
 * Those arrays are local vectors, so the pointers given to a setter are good only until the vector
 * is reassigned or goes out of scope. The three handoffs for netplay, widescreen and the pad
 * shortcut do not depend on one another's results.
 */
#include "main/shell/project_tables.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "main/frontend/pad_claims.h"
#include "main/frontend/shell_handoff.h"
#include "main/frontend/widescreen_projection.h"
#include "main/shell/disc_launch.h"
#include "main/shell/netplay_prep.h"
#include "main/shell/video_settings.h"
#include "mods/mod_runtime.h"
#include "platform/sdl_compat.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_sites.h"
#include "runtime/gte/gte_projection.h"

int netplay_viewport_aspect_code(const std::string& text) {
    if (text == "16:9") return 1;
    if (text == "21:9") return 2;
    if (text == "adaptive") return 3;
    if (text == "fixed") return 4;
    return 0;
}

// Resolves both names before writing anything: the shortcut through the table of hotkey globals,
// the button through SDL. When either fails, the result is 0 and the caller's target pointer is
// left as it was.
int32_t direct_shortcut_code(const std::string& shortcut, const std::string& button, int32_t** target) {
    struct Named {
        const char* name;
        int32_t* global;
    };
    const Named shortcuts[] = {{"rewind", frontend_hotkey_pad_slot(FRONTEND_HOTKEY_PAD_REWIND)},
                               {"save_state_menu", frontend_hotkey_pad_slot(FRONTEND_HOTKEY_PAD_SAVE_STATE_MENU)},
                               {"fast_forward", frontend_hotkey_pad_slot(FRONTEND_HOTKEY_PAD_FAST_FORWARD)},
                               {"fast_forward_toggle", frontend_hotkey_pad_slot(FRONTEND_HOTKEY_PAD_FAST_FORWARD_TOGGLE)}};
    int32_t* found = nullptr;
    for (const Named& n : shortcuts)
        if (shortcut == n.name) found = n.global;
    const int b = psx_sdl_gamepad_button_from_string(button.c_str());
    // SDL reports an unknown button name as a negative number, which must be rejected before it is
    // used as a shift count. The upper bound keeps the shifted bit, and the 1000 added to it,
    // inside a positive int32_t.
    if (!found || b < 0 || b >= 26) return 0;
    *target = found;
    // Button index 9 gives 1000 + 512 = 1512. The smallest possible code is 1001, which leaves 0
    // free to mean failure.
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
    // Emptied first so that fingerprints from an earlier project do not stay listed beside the new
    // ones.
    g_disc_netplay_fps.clear();
    // Discs and fingerprints are paired by position, and the loop stops at the shorter list. With
    // three discs and two fingerprints the third disc gets no entry, and neither does a disc whose
    // fingerprint is empty. Two discs with the same upper-cased stem share one entry, and the
    // later one wins.
    for (size_t i = 0; i < g.discs.size() && i < g.required_disc_fps.size(); ++i)
        if (!g.required_disc_fps[i].empty())
            g_disc_netplay_fps[disc_stem_upper(g.discs[i].string())] = g.required_disc_fps[i];
    // Both texts must match exactly; any other spelling counts as no split, or as not the
    // projection renderer.
    const bool split = g.local_viewport == "vertical_split";
    const bool projection = g.local_viewport_renderer == "projection";
    frontend_set_netplay_local_viewport(split ? 1 : 0, projection ? 1 : 0);
    g_netplay_local_viewport_aspect = netplay_viewport_aspect_code(g.local_viewport_aspect);
    gpu_ws_set_local_viewport_width_sites(g.local_viewport_width_sites.data(), g.local_viewport_width_sites.size());
    // Native-wide needs the split and excludes the projection renderer, so "vertical_split" with
    // "projection" passes 0 here, and so does a missing split.
    gpu_ws_set_local_viewport_native_wide(split && !projection ? 1 : 0);
    gpu_ws_set_local_viewport_state_gate(g.local_viewport_state_addr, g.local_viewport_state_values.data(),
                                         g.local_viewport_state_values.size());
    // The same switch is stored in two places, the netplay global and the mod runtime. A change to
    // one has to reach the other, or the two would disagree about negotiation.
    g_netplay_content_negotiation = g.content_negotiation ? 1 : 0;
    MorvexV4::mod_runtime_set_netplay_content_negotiation(g.content_negotiation);
}

int g_ws_auto_ui_proportional_cfg = 0;

namespace {

int32_t count_of(size_t n) { return (int32_t)n; }

// A record list of the widescreen tables as the parallel arrays the layer's setters take.
struct SiteColumns {
    // Index i describes the same site in every column that is filled. The shared helper fills
    // address and word; mask, a and b stay empty until the caller appends one value per site in
    // the same order.
    std::vector<uint32_t> address, word, mask;
    std::vector<int32_t> a, b;
};

// Works for any record type that has an address and an expected word, and keeps the list's order,
// which callers rely on when they add further columns.
template <typename Site>
SiteColumns site_columns(const std::vector<Site>& sites) {
    SiteColumns c;
    for (const Site& s : sites) {
        c.address.push_back(s.address);
        c.word.push_back(s.expected);
    }
    return c;
}

// In the order the layer is handed them: signed x bounds, the switches and guards between them,
// the address tables, then the matched-site tables.
void handoff_site_tables(const MorvexV4::GameConfig& g) {
    // One variable serves all the matched-site tables. Each assignment replaces every column, the
    // optional ones included, so values from the previous table cannot run on into the next.
    SiteColumns c = site_columns(g.signed_x_bound);
    gpu_ws_set_signed_x_bound_sites(c.address.data(), c.word.data(), count_of(c.address.size()));
    gpu_ws_set_clear_reveal(g.clear_reveal);
    gpu_ws_set_cull_guard_pixels((int32_t)g.guard_pixels);
    gpu_ws_set_activation_guard_pixels((int32_t)g.activation_guard_pixels);
    gpu_ws_set_explicit_cull_sites(g.bias_sites.data(), count_of(g.bias_sites.size()), g.slti_sites.data(),
                                   count_of(g.slti_sites.size()), g.range_sites.data(), count_of(g.range_sites.size()));
    gpu_ws_set_slti_lower_cull_sites(g.slti_lower_sites.data(), count_of(g.slti_lower_sites.size()));
    gpu_ws_set_bias_lower_cull_sites(g.bias_lower_sites.data(), count_of(g.bias_lower_sites.size()));
    gpu_ws_set_negsub_cull_sites(g.negsub_sites.data(), count_of(g.negsub_sites.size()));
    gpu_ws_set_vxrange_cull_sites(g.vxrange_sites.data(), count_of(g.vxrange_sites.size()));
    gpu_ws_set_depth_cull_sites(g.depth_sites.data(), count_of(g.depth_sites.size()));
    gpu_ws_set_plane_nx_sites(g.plane_nx_sites.data(), count_of(g.plane_nx_sites.size()));
    gpu_ws_set_xclip_load_sites(g.xclip_load_sites.data(), count_of(g.xclip_load_sites.size()));
    gpu_ws_set_branch_cull_sites(g.bltz_sites.data(), count_of(g.bltz_sites.size()), g.bgez_sites.data(),
                                 count_of(g.bgez_sites.size()), g.branch_keep_sites.data(),
                                 count_of(g.branch_keep_sites.size()));
    gpu_ws_set_clip_edge_x_load_sites(g.clip_edge_x_load_sites.data(), count_of(g.clip_edge_x_load_sites.size()),
                                      g.clip_edge_width);

    // The fresh columns start with an empty a, which the loop below fills with one result per
    // site. Without the reassignment the results would be appended to older ones and no longer
    // line up with the addresses.
    c = site_columns(g.keep);
    for (const auto& s : g.keep) c.a.push_back((int32_t)s.result);
    gpu_ws_set_cull_keep_sites(c.address.data(), c.word.data(), c.a.data(), count_of(c.address.size()));
    c = site_columns(g.masked_reject);
    for (const auto& s : g.masked_reject) c.mask.push_back(s.reject_mask);
    gpu_ws_set_masked_reject_sites(c.address.data(), c.word.data(), c.mask.data(), (uint32_t)c.address.size());
    c = site_columns(g.scale);
    // Two values per site go into separate columns, the operand into a and the half extent into b.
    // The setter takes them in that order, and since both are int32_t arrays a swap would still
    // compile.
    for (const auto& s : g.scale) {
        c.a.push_back((int32_t)s.operand);
        c.b.push_back((int32_t)s.half_extent);
    }
    gpu_ws_set_cull_scale_sites(c.address.data(), c.word.data(), c.a.data(), c.b.data(), count_of(c.address.size()));
    c = site_columns(g.angle);
    gpu_ws_set_angle_sites(c.address.data(), c.word.data(), count_of(c.address.size()));
}

void handoff_aspect_cone(const MorvexV4::WidescreenAspectCone& cone) {
    const size_t n = cone.sites.size();
    // Every column is sized to n at once and filled by index, so all eight have equal length and
    // one count covers them. With no sites the loop does nothing and the count passed is 0.
    std::vector<uint32_t> address(n);
    std::vector<int32_t> word(n), threshold(n), obj(n), x(n), y(n), z(n), type_check(n);
    for (size_t i = 0; i < n; ++i) {
        const auto& s = cone.sites[i];
        address[i] = s.address;
        word[i] = (int32_t)s.expected;
        threshold[i] = s.cosine_threshold;
        obj[i] = s.object_reg;
        x[i] = s.x_reg;
        y[i] = s.y_reg;
        z[i] = s.z_reg;
        type_check[i] = s.queue_guard ? 1 : 0;
    }
    // Exactly three queues are read from the cone's address, capacity and mask arrays, and they
    // are passed below without a count. A different number of queues means changing this array,
    // the loop and the receiver together.
    WsConeQueue queues[3];
    for (int q = 0; q < 3; ++q)
        queues[q] = WsConeQueue{cone.queue_count_addrs[q], (int32_t)cone.queue_capacities[q], cone.queue_type_masks[q]};
    gpu_ws_set_aspect_cone(address.data(), word.data(), threshold.data(), obj.data(), x.data(), y.data(), z.data(),
                           type_check.data(), count_of(n), cone.forward_addr, (int32_t)cone.object_type_offset,
                           (int32_t)cone.hysteresis_pixels, (int32_t)cone.queue_reserve, queues);
}

}  // namespace

void handoff_widescreen_block(const MorvexV4::GameConfig& g) {
    frontend_set_ws_sprite_tags((int)g.sprite_anchor_addr, g.hud_sprt_squash ? 1 : 0);
    gpu_ws_set_auto_ui_squash(g.auto_ui_squash);
    // Only anchor value 1 selects in-place; every other value passes false.
    gpu_ws_set_auto_ui_in_place(g.auto_ui_anchor == 1);
    g_ws_auto_ui_proportional_cfg = g.auto_ui_size;
    gpu_ws_set_auto_ui_proportional(g.auto_ui_size);
    gpu_ws_set_full_2d(g.full_2d);
    gpu_ws_bg2d_configure(g.bg2d_layer_base, g.bg2d_ring_base, g.bg2d_map_size_addr, g.bg2d_layer_stride_addr,
                          (int32_t)g.bg2d_ring_cols, (int32_t)g.bg2d_layer_count, (int32_t)g.bg2d_layer_struct_stride,
                          (int32_t)g.bg2d_packet_cap);
    gpu_ws_set_gte_game_mode(g.gte_game_mode);
    gpu_ws_set_precise_nclip(g.precise_nclip);
    // Copied element by element because the gate takes an int32_t array, whatever integer type the
    // configuration stores.
    const std::vector<int32_t> gate(g.gameplay_state_values.begin(), g.gameplay_state_values.end());
    gpu_ws_set_gameplay_state_gate(g.gameplay_state_addr, gate.data(), count_of(gate.size()));
    frontend_set_ws_native_wide(g.native_wide ? 1 : 0);
    gpu_ws_set_nw_hud_corners(g.nw_hud_corners);
    gpu_ws_set_nw_left_hud_packet_range(g.nw_left_hud_packet_lo, g.nw_left_hud_packet_hi);
    gpu_ws_set_nw_backdrop(g.nw_backdrop);
    gpu_ws_set_nw_flat_backdrop(g.nw_flat_backdrop);
    gpu_ws_set_nw_phase_backdrop(g.nw_phase_backdrop);
    gpu_ws_set_nw_textured_edges(g.nw_textured_edges, g.nw_textured_edge_scale);
    // The sense is inverted: asking for the full mirror turns the fast path off.
    gl_renderer_set_wide_fast(!g.nw_full_mirror);

    handoff_site_tables(g);
    std::vector<PSXDrawDistanceClampSite> clamps;
    // The braces fill the clamp record by position: address, expected word, register, maximum.
    // Reordering that struct's members would silently change what is handed over.
    for (const auto& s : g.draw_distance_clamps) clamps.push_back({s.address, s.expected, s.reg, s.max});
    psx_draw_distance_set_clamp_sites(clamps.data(), (uint32_t)clamps.size());
    handoff_aspect_cone(g.aspect_cone);
    gte_ws_configure_dome_sites(g.dome_call_sites.data(), count_of(g.dome_call_sites.size()));
    gpu_ws_set_auto_hooks(g.auto_screen_x, g.auto_backdrop);
    // One non-empty list is enough to send both, so the other may go with a count of 0. When both
    // are empty the setter is not called at all, unlike the site tables above, which are handed
    // over even when empty.
    if (!g.screen_w_imms.empty() || !g.screen_h_imms.empty()) {
        const std::vector<int32_t> w(g.screen_w_imms.begin(), g.screen_w_imms.end());
        const std::vector<int32_t> h(g.screen_h_imms.begin(), g.screen_h_imms.end());
        gpu_ws_set_cull_imms(w.data(), count_of(w.size()), h.data(), count_of(h.size()));
    }
    if (!g.backdrop_x_sites.empty())
        psx_ws_set_backdrop_sites(g.backdrop_x_sites.data(), count_of(g.backdrop_x_sites.size()));
}

void handoff_direct_shortcut(const MorvexV4::RuntimeConfig& r) {
    // No shortcut configured is a normal case and stays silent; the message below is for a name
    // that was given but not recognised.
    if (r.direct_shortcut.empty()) return;
    int32_t* target = nullptr;
    const int32_t code = direct_shortcut_code(r.direct_shortcut, r.direct_shortcut_button, &target);
    if (!code) {
        std::fprintf(stderr, "morvex: [controller] direct_shortcut '%s' / button '%s' not recognised; ignored\n",
                     r.direct_shortcut.c_str(), r.direct_shortcut_button.c_str());
        return;
    }
    *target = code;
}
