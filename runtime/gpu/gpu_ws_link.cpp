#include "runtime/gpu/gpu_ws_link.h"

#include "runtime/gpu/gpu.h"

int32_t ws_mode = 0;
int32_t ws_clear_reveal = 0;
int32_t g_ws_bd_stretch_on = 0;
int32_t g_ws_bd_stretch_pct = 0;
uint32_t g_bg2d_host_size = 0;

int gpu_ws_present_native_43() { return 1; }
int psx_ws_prim_in_backdrop() { return 0; }
int ws_bg2d_host_packet() { return 0; }
int ws_tagged_world_primitive() { return 0; }
int psx_ws_prim_is_tagged() { return 0; }

void prim_sx_extent(uint32_t opcode, int32_t* min_x, int32_t* max_x) {
    const uint32_t* w = g_gpu.gp0_cmd_buf;
    int bits = ws_bg2d_host_packet() ? 16 : 11;
    auto x_of = [bits](uint32_t word) {
        uint32_t m = 1u << (bits - 1);
        return (int32_t)(((word & ((1u << bits) - 1)) ^ m) - m);
    };
    int32_t lo = 0x7FFF, hi = -0x8000;
    int n = 1, stride = 1;
    if ((opcode & 0xE0) == 0x20) {
        n = (opcode & 0x08) ? 4 : 3;
        stride = 1 + ((opcode >> 4) & 1) + ((opcode >> 2) & 1);
    }
    for (int i = 0; i < n; ++i) {
        int32_t x = x_of(w[1 + i * stride]);
        lo = x < lo ? x : lo;
        hi = x > hi ? x : hi;
    }
    *min_x = lo;
    *max_x = hi;
}
int32_t draw_area_wide_x_margin() { return 0; }

void ws_view_packet(int32_t view[5]) {
    for (int i = 0; i < 5; ++i) view[i] = 0;
}

int ws_local_viewport_layout(int32_t* x, int32_t* width) {
    if (x) *x = 0;
    if (width) *width = 0;
    return 0;
}

void ws_nw_sync_target() {}
void gpu_ws_reset_scene_state() {}

int32_t ws_xnum = 1, ws_xden = 1;
int32_t ws_hud_sprt = 0;
int32_t ws_disp_w = 320;

int native_wide_projective_draw() { return 0; }
void ws_auto_ui_transform_part(int32_t*, int32_t*, int) {}
void ws_auto_ui_transform_quad(int32_t*, int32_t*) {}
int ws_auto_ui_transform_rect(int32_t*, int32_t*, int32_t*, int32_t*) { return 0; }
void ws_nw_hud_shift_vertices(int32_t*, int) {}
int32_t ws_nw_hud_shift(int32_t, int32_t) { return 0; }
void ws_nw_backdrop_stretch_quad(int32_t*, int32_t*) {}
int ws_nw_radial_mask_transform(int32_t*, int32_t*) { return 0; }
void ws_screen_transform_quad(int32_t*) {}
int ws_tagged_anchor(int32_t*) { return 0; }
int ws_screen_tag(WsScreenTagView*) { return 0; }
int ws_sprt_fixed_transform(int32_t*, int32_t*, int32_t, int32_t*) { return 0; }
void ws_expand_fullscreen_rect(int32_t*, int32_t*, int32_t*, int32_t*) {}
int32_t ws_nw_configured_offset() { return 0; }
int ws_screen_mask_lookup(uint32_t, uint32_t, uint32_t) { return 0; }
int ws_reveal_clear_lookup(uint32_t, uint32_t, uint32_t) { return 0; }
uint32_t ws_repeat_rect_period(uint32_t, uint32_t, uint32_t) { return 0; }

int ws_axis_aligned_quad(const int32_t* x, const int32_t* y) {
    int32_t minx = x[0], maxx = x[0], miny = y[0], maxy = y[0];
    for (int i = 1; i < 4; ++i) {
        minx = x[i] < minx ? x[i] : minx;
        maxx = x[i] > maxx ? x[i] : maxx;
        miny = y[i] < miny ? y[i] : miny;
        maxy = y[i] > maxy ? y[i] : maxy;
    }
    if (minx == maxx || miny == maxy) return 0;
    bool seen[4] = {false, false, false, false};
    for (int i = 0; i < 4; ++i) {
        if ((x[i] != minx && x[i] != maxx) || (y[i] != miny && y[i] != maxy)) return 0;
        int corner = (x[i] == maxx ? 1 : 0) + (y[i] == maxy ? 2 : 0);
        if (seen[corner]) return 0;
        seen[corner] = true;
    }
    return 1;
}

void gpu_ws_reset_after_snapshot_load() {}
void gpu_ws_pass_save() {}
void gpu_ws_pass_restore() {}
void gpu_ws_pass_restore_scene_words() {}
