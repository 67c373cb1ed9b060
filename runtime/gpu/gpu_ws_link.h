// What the GPU core reads of the widescreen layer. The widescreen modules own these names;
// until they exist, gpu_ws_link.cpp holds them in their "widescreen off" state.
#pragma once

#include <cstdint>

extern int32_t ws_mode;             // 0 off, 1 aspect widening, 2 native wide
extern int32_t ws_clear_reveal;     // clear the wide margins when the display turns off
extern int32_t g_ws_bd_stretch_on;  // backdrop stretch of the wide surface
extern int32_t g_ws_bd_stretch_pct;
extern uint32_t g_bg2d_host_size;   // size of the host background arena (0: none)

// The frame is shown native 4:3.
int gpu_ws_present_native_43();
// The primitive being drawn belongs to the backdrop.
int psx_ws_prim_in_backdrop();
// The command in the GP0 buffer is a host background packet / a tagged world primitive.
int ws_bg2d_host_packet();
int ws_tagged_world_primitive();
// The widescreen layer tagged the primitive being executed.
int psx_ws_prim_is_tagged();
// Horizontal extent of the command in the GP0 buffer: every vertex x of a polygon, else the
// x of word 1 (min starts at 0x7FFF, max at -0x8000).
void prim_sx_extent(uint32_t opcode, int32_t* min_x, int32_t* max_x);
// The horizontal margin that widens the drawing area for culling (0: none).
int32_t draw_area_wide_x_margin();
// The widescreen view of the current packet: five values, the third to fifth for the backend.
void ws_view_packet(int32_t view[5]);
// Local viewport layout: true with its x and width when one is active.
int ws_local_viewport_layout(int32_t* x, int32_t* width);
// Re-aims the wide target at the current drawing area.
void ws_nw_sync_target();
// Resets the scene detection, tag tables and film detection (GPU reset).
void gpu_ws_reset_scene_state();

// ---- Transforms and tags the drawing pipelines ask for (stand-ins leave every primitive
// where it is until the widescreen layer lands) ----
extern int32_t ws_xnum, ws_xden;  // squeeze ratio of squash mode (1/1: none)
extern int32_t ws_hud_sprt;       // squeeze untagged HUD sprites toward screen thirds
extern int32_t ws_disp_w;         // display width the widescreen layer works with

// Screen tag of the current packet: anchor x, repeat period, tile width.
struct WsScreenTagView {
    int32_t anchor, period, tile_width;
};

int native_wide_projective_draw();
void ws_auto_ui_transform_part(int32_t* x, int32_t* y, int count);
void ws_auto_ui_transform_quad(int32_t* x, int32_t* y);
int ws_auto_ui_transform_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h);
void ws_nw_hud_shift_vertices(int32_t* x, int count);
int32_t ws_nw_hud_shift(int32_t x, int32_t w);
void ws_nw_backdrop_stretch_quad(int32_t* x, int32_t* y);
int ws_nw_radial_mask_transform(int32_t* x, int32_t* y);
void ws_screen_transform_quad(int32_t* x);
int ws_tagged_anchor(int32_t* anchor);
int ws_screen_tag(WsScreenTagView* out);
int ws_sprt_fixed_transform(int32_t* x, int32_t* y, int32_t size, int32_t* h);
void ws_expand_fullscreen_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h);
int32_t ws_nw_configured_offset();
// True when the four vertices are the four corners of their bounding box, one each.
int ws_axis_aligned_quad(const int32_t* x, const int32_t* y);
// Tag lookups for the packet with this key, word count and frame: the screen-mask tags (1 on
// a hit), the reveal-clear tags (1 on a hit) and the repeat tags (the period, 0 for none).
int ws_screen_mask_lookup(uint32_t key, uint32_t words, uint32_t frame);
int ws_reveal_clear_lookup(uint32_t key, uint32_t words, uint32_t frame);
uint32_t ws_repeat_rect_period(uint32_t address, uint32_t words, uint32_t frame);

// ---- Savestate and render-pass hooks ----
// After a GPU record is loaded: scene detection reset, scene hold 0, 1, 0, 0, tags unused.
void gpu_ws_reset_after_snapshot_load();
// Render-pass checkpoint of the widescreen layer's per-frame state.
void gpu_ws_pass_save();
void gpu_ws_pass_restore();
void gpu_ws_pass_restore_scene_words();
