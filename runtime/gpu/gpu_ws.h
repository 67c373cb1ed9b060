// The widescreen layer: how much more of the world a wide picture shows and how the guest's
// 2D elements follow it, without changing guest code.
//
//   gpu_ws_config.cpp  settings, the margin M, the reveal R, the precise-geometry switch
//   gpu_ws_scene.cpp   whether the current frame is shown native 4:3
//   gpu_ws_layout.cpp  the native-wide target, the split-screen local viewport, the view anchor
//   gpu_ws_tags.cpp    tags on GPU packets, native-wide switches, linked-list rank
//   gpu_ws_nw.cpp      native-wide HUD shift, backdrop stretch, mask and fill transforms
//   gpu_ws_bdx.cpp     backdrop detector, projective redraw, angle and cone math
//
// Frame stamps are the low 32 bits of s_frame_count; ages are unsigned differences.
#pragma once

#include <cstdint>

struct CPUState;

// ---- settings (gpu_ws_config.cpp) ----
extern int32_t ws_mode;  // 0 off, 1 aspect widening (squash), 2 native wide
extern int32_t ws_cfg_num, ws_cfg_den;
extern int32_t ws_xnum, ws_xden;  // squeeze ratio of squash mode (1/1: none)
extern uint32_t ws_anchor_addr;
extern int32_t ws_hud_sprt;
extern int32_t ws_margin_override;  // -1: automatic
extern int32_t ws_cull_guard_pixels, ws_activation_guard_pixels;
extern int32_t ws_local_view_only, ws_local_view_scope, ws_full_2d, ws_gte_game_mode_cfg;
extern int32_t ws_precise_nclip_cfg, ws_auto_ui_in_place, ws_auto_ui_proportional, ws_auto_ui_squash;
extern int32_t ws_clear_reveal;

// num <= 0 becomes 4 and den <= 0 becomes 3; re-aims the native-wide target.
void gpu_ws_configure(int32_t num, int32_t den, uint32_t anchor, int32_t hud_sprite, int32_t mode);
void gpu_ws_set_margin_override(int32_t margin);          // -1 restores automatic
void gpu_ws_set_cull_guard_pixels(int32_t pixels);        // clamped to 0..256
void gpu_ws_set_activation_guard_pixels(int32_t pixels);  // clamped to 0..256
void gpu_ws_set_local_view_only(int on);
void gpu_ws_set_local_view_scope(int on);
void gpu_ws_set_full_2d(int on);
void gpu_ws_set_gte_game_mode(int on);
void gpu_ws_set_precise_nclip(int on);
void gpu_ws_set_auto_ui_in_place(int on);
void gpu_ws_set_auto_ui_proportional(int on);
void gpu_ws_set_auto_ui_squash(int on);
void gpu_ws_set_clear_reveal(int on);

// True when the target aspect is wider than 4:3.
int ws_wider_than_43();
// M: guest pixels of extra view per side, computed afresh on every call.
int32_t psx_ws_x_margin();
uint32_t psx_ws_activation_margin();
// R: extra columns per side of the native-wide target.
int32_t ws_nw_configured_offset();
int32_t gpu_ws_configured_x_reveal();
int ws_nw_extra();
int ws_native_wide_active();
int gpu_ws_local_view_only();
int gpu_ws_precise_nclip_enabled();

// ---- 4:3 decision (gpu_ws_scene.cpp) ----
typedef int32_t (*WsScenePredicate)();
int gpu_ws_present_native_43();
int ws_game_mode();
// Vertices projected in the previous frame.
uint32_t ws_gte_previous_vertices();
void psx_ws_note_gte_project(uint32_t vertices);
void gpu_ws_set_gameplay_state_gate(uint32_t address, const int32_t* values, int32_t count);
void psx_mod_set_world_scene_predicate(WsScenePredicate predicate);
void psx_mod_set_retained_scene_predicate(WsScenePredicate predicate);
void gpu_ws_set_native_scene_predicate(WsScenePredicate predicate);
// Stamps of the scene evidence (read by diagnostics and tests).
extern uint32_t ws_last_tag_stamp, ws_last_gte_stamp, ws_last_world3d_stamp, ws_sust_world3d_stamp;
// The scene evidence starts again 1,000 frames back (GPU reset, snapshot load).
void ws_scene_reset();
// Render-pass checkpoint of the scene evidence: 0 saves, 1 restores.
void ws_scene_checkpoint(int restore);

// ---- layout (gpu_ws_layout.cpp) ----
extern uint32_t ws_view_camera_addr, ws_view_min_addr, ws_view_max_addr, ws_view_active_addr;
extern int32_t ws_local_viewport_cfg, ws_local_viewport_slot, ws_local_viewport_native;
void gpu_ws_set_netplay_local_viewport(int on, int32_t slot);
void gpu_ws_set_local_viewport_native_wide(int on);
void gpu_ws_set_local_viewport_width_sites(const uint32_t* addresses, int32_t count);
int psx_ws_is_local_viewport_width_site(uint32_t address);
int32_t ws_local_viewport_width_site_count();
// The viewport width a guest loads at a width site, widened for a squashed split-screen half.
int32_t psx_ws_local_viewport_width(int32_t loaded);
// The split-screen local viewport; any out pointer may be null. The out values are written
// whenever the layout applies, the result is true only when it gains at least 2 pixels.
int ws_local_viewport_layout(int32_t* base_x, int32_t* half_w, int32_t* present_w, int32_t* extra);
int ws_vertical_split_active();
int32_t gpu_ws_netplay_local_viewport_base_x();
int32_t gpu_ws_netplay_local_viewport_width();
int32_t ws_disp_w();
int32_t ws_disp_x();
int32_t ws_nw_present_width();
// Re-aims the renderer's wide target at the drawing area (mode, view, draw and display area).
void ws_nw_sync_target();
void gpu_ws_set_view_anchor(uint32_t camera, uint32_t min, uint32_t max, uint32_t active);
int gpu_ws_set_view_bounds_override(int on, int32_t min, int32_t max);
int ws_view_anchor_applies();
void ws_view_sample();
// Left reveal, right reveal, shift, left padding, right padding.
void ws_view_current(int32_t view[5]);

// ---- tags (gpu_ws_tags.cpp) ----
struct WsPacketGuard {
    uint32_t count;
    uint64_t hash;
};
struct WsTagStats {
    uint64_t requests, refused, hits, stale, guard_mismatches;
    uint32_t last_tag_frame, last_hit_frame;
};
// FNV-1a over the words, closed with the word count.
WsPacketGuard ws_packet_guard(const uint32_t* words, uint32_t count);

// Tags the packet in the guest's a0 with the anchor x at the sprite anchor address.
void psx_ws_sprite_tag(CPUState* cpu);
void gpu_ws_tag_screen_prim(uint32_t packet, int32_t anchor);
void gpu_ws_tag_tiled_strip(uint32_t packet, int32_t anchor, int32_t pitch, int32_t tile_width);
void gpu_ws_tag_stretched_prim(uint32_t packet, int32_t src_left, int32_t src_right, int32_t left_anchor,
                               int32_t right_anchor);
void gpu_ws_tag_hud_prim(uint32_t packet, int32_t side);
void gpu_ws_tag_background_prim(uint32_t packet);
void gpu_ws_tag_black_reveal_rect(uint32_t packet);
void gpu_ws_tag_repeat_rect(uint32_t packet, uint32_t period);
void gpu_ws_tag_screen_mask_quad(uint32_t packet);
void gpu_ws_tag_radial_screen_mask_quad(uint32_t packet, float scale);
void gpu_ws_tag_hud_primitive(uint32_t packet, int32_t side);
void gpu_ws_tag_world_primitive(uint32_t packet, int flag);

int ws_explicit_hud_anchor(int* side);
int psx_ws_prim_is_tagged();
int ws_tagged_world_primitive();
int psx_ws_prim_in_backdrop();
// The frame's background phase after a command of this opcode; returns the frame stamp.
uint32_t ws_bg_phase_note(uint32_t opcode);
int ws_hud_role_side();  // side of a fresh HUD role tag of the current packet, 0 for none
// Radial mask of the current command: 1 with its scale when fresh and guarded by these words.
int ws_radial_mask_lookup(float* scale);
int gpu_ws_background_requires_full_composite();
int gpu_ws_background_stretch_active();
void gpu_ws_get_tag_stats(WsTagStats* hud, WsTagStats* background);
int gpu_ws_display_width();
// The split-screen gate: the guest word at the address must hold one of the values.
extern uint32_t ws_local_viewport_state_addr;
extern int32_t ws_local_viewport_state_value_count;
extern uint32_t ws_local_viewport_state_values[16];
void gpu_ws_set_local_viewport_state_gate(uint32_t address, const uint32_t* values, int32_t count);
int ws_local_viewport_state_gate_ok();  // true without a gate
int gpu_last_frame_vertical_split_screen();
void gpu_vertical_split_debug(int* split, int* left_age, int* right_age);
// Clears the valid bytes of the anchor tables and the background use (GPU reset, load).
void ws_tags_reset();

extern int32_t ws_nw_hud_corners, ws_nw_hud_tag_rects, ws_nw_backdrop, ws_nw_flat_backdrop;
extern int32_t ws_nw_phase_backdrop, ws_nw_textured_edges, g_ws_tex_edge_pct;
extern uint32_t ws_nw_left_hud_packet_lo, ws_nw_left_hud_packet_hi;
void gpu_ws_set_nw_hud_corners(int on);
int gpu_ws_set_nw_hud_tag_rects(int on);
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi);
void gpu_ws_set_nw_backdrop(int on);
void gpu_ws_set_nw_flat_backdrop(int on);
int gpu_ws_nw_flat_backdrop_enabled();
void gpu_ws_set_nw_phase_backdrop(int on);
void gpu_ws_set_nw_textured_edges(int on, int32_t percent);
// The command's source address lies in the left-HUD packet range.
int ws_in_left_hud_range();

extern int32_t g_dbg_mode;
extern uint32_t g_dbg_lo, g_dbg_hi;
extern uint16_t g_dbg_clut;
extern uint32_t g_dbg_match_n, g_dbg_match_tagged;
// Lowest and highest GP0 source address the backdrop test saw in the last frame snapshot.
extern uint32_t g_bdg_src_lo, g_bdg_src_hi;
uint32_t psx_ws_dbg_gate_frame_snapshot();

extern uint16_t gp0_ot_rank;
extern "C" {
void gpu_ws_begin_linked_list(void);
void gpu_ws_end_linked_list(void);
void gpu_set_gp0_linked_list_node(uint32_t node_addr, uint32_t words);
void gpu_ws_restore_linked_list_rank(int32_t rank);
}

// ---- native-wide transforms (gpu_ws_nw.cpp) ----
int32_t ws_nw_hud_shift(int32_t x, int32_t w);
void ws_nw_hud_shift_vertices(int32_t* xs, int count);
void ws_nw_backdrop_stretch_quad(int32_t* xs, int32_t* ys);
int ws_nw_radial_mask_transform(int32_t* xs, int32_t* ys);
void ws_expand_fullscreen_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h);
int32_t draw_area_wide_x_margin();
void prim_sx_extent(uint32_t opcode, int32_t* min_x, int32_t* max_x);

// ---- host background packets and packet views (gpu_ws_bg2d.cpp) ----
// The packet address (the slot's word 0) when the current command stands in a slot of the host
// background arena and carries a host-packet marker; else 0.
uint32_t ws_bg2d_host_packet();
// The view that applies to the current command: a host background packet's own, else the
// current view.
void ws_view_packet(int32_t view[5]);

// ---- detector and math (gpu_ws_bdx.cpp) ----
struct WsBdxResult {
    uint32_t frame, rect_count;
    int32_t min_left, max_right, offset;
    uint32_t covered, open_margins, coverage_pct, left_pct, right_pct;
    uint32_t detected, sustained, last_detect_frame, confirmed_frame;
    uint64_t evaluations, passes;
};
struct WsBdx {
    uint32_t frame, active, armed;
    int32_t width, height, offset, origin, columns, row_height, rows;
    int32_t min_left, max_right, rect_count;
    uint32_t masks[1024];
    WsBdxResult result;
};
extern WsBdx ws_bdx;
// Sets the grid up for this frame when it belongs to another (drawing commands in mode 2).
void ws_bdx_begin_frame(uint32_t frame);
void ws_bdx_rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void ws_bdx_evaluate();
// A sustained full-screen backdrop is current in frame f.
int ws_bdx_sustained(uint32_t frame);
int native_wide_projective_draw();
int32_t psx_ws_widen_angle_q12(int32_t angle, int32_t margin);
int psx_ws_aspect_cone_contains(int32_t px, int32_t py, int32_t pz, int32_t dx, int32_t dy, int32_t dz, int32_t cos_q10,
                                int32_t margin);
int ws_explicit_cmp_u32(const void* a, const void* b);
