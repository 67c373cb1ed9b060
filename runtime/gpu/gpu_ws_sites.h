// Guest code sites the widescreen layer widens: culling tests, screen-edge constants, branch
// outcomes, the aspect cone and the backdrop hooks. The interpreter asks these at the sites
// it executes; overlay code reaches the value hooks through the runtime's callback table.
//
//   gpu_ws_cull.cpp      site tables, the widened culling formulas, automatic detection
//   gpu_ws_cone.cpp      the aspect-cone visibility test with its hysteresis
//   gpu_ws_backdrop.cpp  backdrop x and preload hooks, their ring, column streaming
//   gpu_ws_report.cpp    read-only reports of the layer's state
//
// Addresses are compared in their 29-bit physical form, so every segment alias matches.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

// Non-zero when any site table is filled or an automatic switch is on: the interpreter tests
// only this word before asking about an instruction.
extern int32_t g_ws_interp_hooks;  // shared: the widescreen switch the interpreter tests per instruction
void ws_interp_hooks_refresh(void);

// ---- address tables ----
int32_t ws_explicit_store(uint32_t* table, const uint32_t* addresses, int32_t count, const char* name);
int32_t gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int32_t bias_n, const uint32_t* slti, int32_t slti_n,
                                       const uint32_t* range, int32_t range_n);
void gpu_ws_set_bias_lower_cull_sites(const uint32_t* addresses, int32_t count);
int32_t gpu_ws_set_slti_lower_cull_sites(const uint32_t* addresses, int32_t count);
int32_t gpu_ws_set_negsub_cull_sites(const uint32_t* addresses, int32_t count);
int32_t gpu_ws_set_vxrange_cull_sites(const uint32_t* addresses, int32_t count);
int32_t gpu_ws_set_depth_cull_sites(const uint32_t* addresses, int32_t count);
int32_t gpu_ws_set_plane_nx_sites(const uint32_t* addresses, int32_t count);
int32_t gpu_ws_set_xclip_load_sites(const uint32_t* addresses, int32_t count);
int32_t gpu_ws_set_branch_cull_sites(const uint32_t* bltz, int32_t bltz_n, const uint32_t* bgez, int32_t bgez_n,
                                     const uint32_t* keep, int32_t keep_n);
uint32_t gpu_ws_set_clip_edge_x_load_sites(const uint32_t* addresses, int32_t count, uint32_t width);

int psx_ws_is_cull_bias_site(uint32_t address);
int psx_ws_is_cull_bias_lower_site(uint32_t address);
int psx_ws_is_cull_slti_site(uint32_t address);
int psx_ws_is_cull_slti_lower_site(uint32_t address);
int psx_ws_is_cull_range_site(uint32_t address);
int psx_ws_is_cull_negsub_site(uint32_t address);
int psx_ws_is_cull_vxrange_site(uint32_t address);
int psx_ws_is_cull_depth_site(uint32_t address);
int psx_ws_is_cull_plane_nx_site(uint32_t address);
int psx_ws_is_cull_xclip_load_site(uint32_t address);
int psx_ws_is_cull_bltz_site(uint32_t address);
int psx_ws_is_cull_bgez_site(uint32_t address);
int psx_ws_is_cull_branch_keep_site(uint32_t address);
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t address);

// ---- matched-site tables (address and instruction word both match) ----
void gpu_ws_set_masked_reject_sites(const uint32_t* addresses, const uint32_t* words, const uint32_t* masks,
                                    uint32_t count);
void gpu_ws_set_cull_keep_sites(const uint32_t* addresses, const uint32_t* words, const int32_t* results,
                                int32_t count);
void gpu_ws_set_cull_scale_sites(const uint32_t* addresses, const uint32_t* words, const int32_t* operand_rt,
                                 const int32_t* half_extents, int32_t count);
void gpu_ws_set_angle_sites(const uint32_t* addresses, const uint32_t* words, int32_t count);
void gpu_ws_set_signed_x_bound_sites(const uint32_t* addresses, const uint32_t* words, int32_t count);
// Mod interface: bad input is refused (message on standard error), the previous sites stay
// and the result is -1; otherwise the number of sites, or 0.
int32_t psx_mod_set_native_wide_nclip_sites(const uint32_t* addresses, const uint32_t* branch_words, int32_t count);
int32_t psx_mod_set_native_wide_nclip_previous_site(uint32_t address, uint32_t branch_word);
void gpu_ws_set_cull_imms(const int32_t* widths, int32_t width_n, const int32_t* heights, int32_t height_n);
void gpu_ws_set_auto_hooks(int cull, int backdrop);

// ---- hooks ----
int psx_ws_cull_bltz(int32_t v);
int psx_ws_cull_bgez(int32_t v);
int psx_ws_cull_slti(int32_t v, int32_t imm);
int psx_ws_cull_slti_lower(int32_t v, uint32_t instruction);
int psx_ws_cull_sltiu(int32_t v, uint32_t imm);
int psx_ws_cull_vxrange(uint32_t v, uint32_t instruction);
int32_t psx_ws_screen_x_bound(int32_t imm);
uint32_t psx_ws_cull_lui_hi(int16_t upper);
int psx_ws_cull_bltz_hi(int32_t v);
int32_t psx_ws_player_x_bound(int32_t v);
int32_t psx_ws_depth_bound(int32_t v);
int32_t psx_ws_plane_nx(int32_t v);
int32_t psx_ws_xclip_bound(int32_t v);
int32_t psx_ws_clip_edge_x(int32_t v, int32_t width);
int32_t psx_ws_clip_edge_width(void);
int psx_ws_masked_reject(int32_t value, int32_t mask);
int psx_ws_masked_reject_site(uint32_t address, uint32_t instruction, int32_t value, int taken);
int psx_ws_cull_keep_result(int vanilla, int keep);
int psx_ws_cull_keep_site(uint32_t address, uint32_t instruction, int vanilla, int* out);
int32_t psx_ws_cull_scale(int32_t v, int32_t h);
int psx_ws_cull_scale_site(uint32_t address, uint32_t instruction, int32_t rs, int32_t rt, int* out);
uint32_t psx_ws_angle_widen(uint32_t angle);
int psx_ws_angle_site(uint32_t address, uint32_t instruction, uint32_t* out);
int psx_ws_nclip_branch(uint32_t address, uint32_t instruction, int32_t value, int taken);
uint64_t gpu_ws_native_wide_nclip_rescues(void);
int psx_ws_is_signed_x_bound_site(uint32_t address, uint32_t instruction);
int psx_ws_is_cull_w_imm(int32_t value);
int psx_ws_auto_cull_on(void);
int psx_ws_func_has_screen_cull(const uint32_t* words, int32_t count);
int psx_ws_cull_bltz_at(const uint32_t* words, int32_t count, int32_t index);

struct WsAngleStats {
    uint64_t calls, identity_43;
    uint32_t max_vanilla, max_widened;
};
void gpu_ws_get_angle_stats(WsAngleStats* out);

// ---- aspect cone ----
struct WsConeQueue {
    uint32_t count_address;
    int32_t capacity;
    uint32_t type_mask;
};
struct WsConeCounters {
    uint64_t calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject, queue_reject;
};
void gpu_ws_set_aspect_cone(const uint32_t* addresses, const int32_t* words, const int32_t* thresholds,
                            const int32_t* obj_regs, const int32_t* x_regs, const int32_t* y_regs,
                            const int32_t* z_regs, const int32_t* type_checks, int32_t count, uint32_t forward_address,
                            int32_t type_offset, int32_t hysteresis_pixels, int32_t queue_reserve,
                            const WsConeQueue* queues);
int psx_ws_aspect_cone_result(uint32_t address, int vanilla, uint32_t object, int32_t x, int32_t y, int32_t z);
int psx_ws_aspect_cone_site(const CPUState* ctx, uint32_t address, uint32_t instruction, int vanilla, int* out);
int32_t ws_aspect_cone_site_count(void);
void gpu_ws_get_aspect_cone_stats(WsConeCounters* out, uint32_t queue_highwater[3]);
int gpu_ws_get_aspect_cone_site_debug(uint32_t address, uint32_t* out);

// ---- backdrop hooks ----
extern int32_t g_ws_bd_margin;
// Shared: the widescreen backdrop window the interpreter's hooks test per instruction.
extern int32_t g_ws_bd_from_interp;
extern uint32_t g_ws_backdrop_lo, g_ws_backdrop_hi;
extern int32_t ws_auto_backdrop_on;
void psx_ws_set_backdrop_sites(const uint32_t* addresses, int32_t count);
int psx_ws_is_backdrop_site(uint32_t address);
int32_t ws_backdrop_site_count(void);
int32_t psx_ws_backdrop_x(int32_t x);
int psx_ws_backdrop_preload(void);
void gpu_ws_set_adaptive_backdrop_preload(int on);
int32_t psx_ws_backdrop_value(uint32_t value, int increase, int32_t magnitude);
void psx_ws_backdrop_ring_note(uint32_t pc, int32_t kind, int32_t magnitude, int32_t input, int32_t final_value,
                               int32_t extent, int32_t camera, int32_t count, uint32_t base, uint32_t display_list);
int32_t psx_ws_backdrop_ring_json(char* buffer, int32_t size);
// Clears the ring (tests; a new machine starts empty).
void ws_backdrop_ring_reset(void);

// Column streaming of 2D background layers. The setter refuses (message on stderr, settings
// unchanged, -1) a layer count outside 1 to 8, ring columns that are not a power of two, and a
// ring (layers x columns x 32 halfwords) that does not lie in main RAM; 0 when accepted.
int gpu_ws_bg2d_configure(uint32_t layer_table, uint32_t ring, uint32_t map_width, uint32_t map_stride,
                          int32_t ring_columns, int32_t layer_count, int32_t layer_stride, int32_t packet_cap);
void gpu_ws_bg2d_set_parent_links(int on);
void gpu_ws_bg2d_set_host_arena(uint32_t address, uint32_t size);
// Layers (bits 0 to 7) whose record, with bit 7 of its byte +82 set, gets a view of its own:
// its reveal is cut so that the streamed columns stay inside the layer's map pages.
void gpu_ws_bg2d_set_independent_layers(uint32_t mask);
// Bracket the drawing of one layer, 0 to 7 (-1 and nothing changed for any other index). Begin
// makes the layer current while the view anchor applies; the column-range hooks then use its
// view. End saves that view for the layer and leaves no layer current.
int gpu_ws_bg2d_begin_view_layer(int32_t layer);
void gpu_ws_bg2d_end_view_layer(void);
// Copies a layer's saved view (five values; nothing for an index outside 0 to 7) and returns the
// display width, or 0 when native-wide is not active or the display is wider than 384.
int32_t gpu_ws_bg2d_get_view(int32_t layer, int32_t view[5]);
// Forgets the once-per-frame stamps, the saved views and the current layer (GPU reset and
// snapshot load: the frame counter may start again).
void ws_bg2d_reset_frame(void);
// Column-range hooks: act only in native-wide mode without a host arena on a display of at most
// 384 pixels, else return their input. The column count and start-column hooks run the refill
// once per frame.
int32_t psx_ws_bg2d_cols(int32_t n);
int32_t psx_ws_bg2d_startcol(int32_t c, int32_t mask);
int32_t psx_ws_bg2d_startx(int32_t x);
int32_t psx_ws_bg2d_stream_left(int32_t x);
int32_t psx_ws_bg2d_stream_right(int32_t x);
int psx_ws_bg2d_undercap(int32_t n, int32_t cap);
// The same hooks with the start-column mask 63 and the cap 1000; the buffer base is unchanged.
int32_t psx_ws_vezt_bg_cols(int32_t n);
int32_t psx_ws_vezt_bg_startcol(int32_t c);
int32_t psx_ws_vezt_bg_startx(int32_t x);
int32_t psx_ws_vezt_bg_stream_left(int32_t x);
int32_t psx_ws_vezt_bg_stream_right(int32_t x);
int psx_ws_vezt_bg_undercap(int32_t n);
uint32_t psx_ws_vezt_bg_bufbase(uint32_t base);
// Once per frame with the clear-reveal switch in mode 2: clears the revealed margins of every
// remembered display area.
void psx_ws_vezt_bg_stage_init(void);
int gpu_ws_vezt_set_freshfix(int on);
uint32_t gpu_ws_vezt_freshfix_get(void);
// Columns rewritten by the last refill.
uint32_t gpu_ws_vezt_refill_cols(void);
// Rewrites one column of a layer's ring from the map: 1 written, 2 outside the layer's pages
// or the map, 0 refused (negative x, a missing map width or scratchpad map/tile pointer, an
// unreadable map or tile, a ring outside main RAM). Rows start at the map row of row_y.
int bg2d_fill_column(int32_t layer, int32_t column_x, int32_t row_y);
// Once the switches allow it: clears the columns left of x 0 and rewrites every other one of
// the widened range, for every layer.
void psx_ws_vezt_bg_refill_all(void);
// Compares every layer's native columns with the map without writing; returns the entries
// compared and stores how many differ in *bad (bad may be null).
int32_t gpu_ws_vezt_validate(int32_t* bad);

// ---- reports ----
int32_t psx_ws_ui_groups_json(char* buffer, int32_t size);

}  // extern "C"

// Appends printf-formatted text at buffer + *used when room is left; always adds the full
// formatted length to *used, so the sum tells how long the uncut text would be.
void ws_json_append(char* buffer, int32_t size, int32_t* used, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
