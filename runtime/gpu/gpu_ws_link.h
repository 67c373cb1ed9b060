// What the GPU core reads of the widescreen layer: the layer's own contract (gpu_ws.h) plus
// the squash-mode transforms (gpu_ws_squash.cpp) and the linked-list prepass
// (gpu_ws_prepass.cpp).
#pragma once

#include <cstdint>

#include "runtime/gpu/gpu_ws.h"

extern int32_t g_ws_bd_stretch_on;  // backdrop stretch of the wide surface
extern int32_t g_ws_bd_stretch_pct;
extern uint32_t g_bg2d_host_size;  // size of the host background arena (0: none)
extern uint32_t g_bg2d_host_generation;

// Resets the scene detection and the tag tables (GPU reset).
void gpu_ws_reset_scene_state();

// Screen tag of the current packet: anchor x, repeat period, tile width.
struct WsScreenTagView {
    int32_t anchor, period, tile_width;
    int32_t src_left, src_right, left_anchor, right_anchor;  // stretched tags: src_left < src_right
};
int ws_tagged_anchor(int32_t* anchor);
int ws_screen_tag(WsScreenTagView* out);

// ---- Squash-mode transforms: vertex x (and, below size factor 1, y) before the draw offset ----
struct WsUiItem;
extern int32_t ws_shared_ui_copy;  // -1, or 0 and 1 while a shared element is drawn twice
const WsUiItem* ws_auto_ui_item();
double ws_auto_ui_size();
int32_t ws_ui_x(int32_t x, int32_t anchor, double size);
int32_t ws_shared_ui_delta();
int ws_projection_hud_anchor(int32_t* anchor);
int ws_auto_ui_transform_part(int32_t* x, int32_t* y, int count);
void ws_auto_ui_transform_quad(int32_t* x, int32_t* y);
int ws_auto_ui_transform_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h);
void ws_screen_transform_quad(int32_t* x);
// New width of a 1, 8 or 16 pixel sprite, 0 when it stays as it is.
int ws_sprt_fixed_transform(int32_t* x, int32_t* y, int32_t size, int32_t* h);
// Draws a shared split-screen element once per half; 1 when it did.
int ws_shared_ui_dispatch(uint32_t op);
// Forgets the automatic-HUD prepass results (item and node counts, rank, counters).
void ws_auto_ui_reset_prepass();
// Dense flag, prepass rank (-1: none) and the candidate and transform counters.
void ws_auto_ui_debug(int32_t* dense, int32_t* rank, uint64_t* candidates, uint64_t* transforms);

// True when the four vertices are the four corners of their bounding box, one each.
int ws_axis_aligned_quad(const int32_t* x, const int32_t* y);
// Tag lookups for the packet at this address, word count and frame: the screen-mask tags (1
// on a hit), the reveal-clear tags (1 on a hit) and the repeat tags (the period, 0 for none).
int ws_screen_mask_lookup(uint32_t key, uint32_t words, uint32_t frame);
int ws_reveal_clear_lookup(uint32_t key, uint32_t words, uint32_t frame);
uint32_t ws_repeat_rect_period(uint32_t address, uint32_t words, uint32_t frame);

// ---- Savestate and render-pass hooks ----
// After a GPU record is loaded: scene detection reset, scene hold 0, 1, 0, 0, tags unused.
void gpu_ws_reset_after_snapshot_load();
// Render-pass checkpoint of the widescreen layer's tag tables and scene evidence.
void gpu_ws_pass_save();
void gpu_ws_pass_restore();
void gpu_ws_pass_restore_scene_words();
