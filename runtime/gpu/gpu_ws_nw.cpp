// Native-wide transforms of 2D elements: HUD pieces move out to the screen edges, full-screen
// backdrops and fills stretch over the margins, radial masks scale with the wider screen.
// They run on vertices still free of the draw offset.
#include <cmath>

#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_display.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_link.h"

// Backdrop stretching is a presentation setting; it starts on.
int32_t g_ws_bd_stretch_on = 1;
int32_t g_ws_bd_stretch_pct = 0;

namespace {

// The offset R when native-wide transforms apply to this frame, else 0.
int32_t active_offset() {
    // A configured offset applies only in mode 2 and while the 4:3 presentation is off. Callers
    // can read 0 as "leave the coordinates alone".
    if (ws_mode != 2 || gpu_ws_present_native_43()) return 0;
    int32_t off = ws_nw_configured_offset();
    return off > 0 ? off : 0;
}

// A display height of zero falls back to 240, so the full-height test in ws_expand_fullscreen_rect
// has a usable limit.
int32_t display_height_or_240() {
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    return d.height ? (int32_t)d.height : 240;
}

int32_t sign_of(int32_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

}  // namespace

// Picks the move for one element: a role side wins over an explicit anchor, and the position on
// screen is consulted last. The result is -off, 0 or +off, or off times the role side.
int32_t ws_nw_hud_shift(int32_t x, int32_t w) {
    int32_t off = active_offset();
    if (!off) return 0;
    if (g_bg2d_host_size && ws_tagged_world_primitive()) return 0;
    if (int side = ws_hud_role_side()) return off * side;
    int side = 0;
    if (ws_explicit_hud_anchor(&side)) return off * sign_of(side);
    // Outside the left range, placement by position needs ws_nw_hud_corners. Being inside the
    // range is enough by itself.
    bool in_range = ws_in_left_hud_range();
    if (!in_range && !ws_nw_hud_corners) return 0;
    if (ws_anchor_addr && !ws_nw_hud_tag_rects && psx_ws_prim_is_tagged()) return 0;
    int64_t L = ws_disp_x(), W = ws_disp_w();
    // e is six times the element's centre measured from L, which keeps the thirds in integers.
    // With L = 0, W = 320, x = 10 and w = 20, e is 120, below 2 * W = 640, so the element goes
    // left.
    int64_t e = 6 * (int64_t)x + 3 * (int64_t)w - 6 * L;
    if (e < 2 * W) return -off;
    if (e > 4 * W) return off;
    return 0;
}

// All vertices get one common shift, so the shape keeps its size. With ws_anchor_addr set and no
// explicit anchor, the shift stays 0.
void ws_nw_hud_shift_vertices(int32_t* xs, int count) {
    int32_t off = active_offset();
    if (!off || count < 1) return;
    int32_t shift = 0;
    int side = 0;
    if (ws_explicit_hud_anchor(&side)) {
        shift = off * sign_of(side);
    } else if (!ws_anchor_addr) {
        int32_t lo = xs[0], hi = xs[0];
        for (int i = 1; i < count; ++i) {
            lo = xs[i] < lo ? xs[i] : lo;
            hi = xs[i] > hi ? xs[i] : hi;
        }
        shift = ws_nw_hud_shift(lo, hi - lo);
    }
    for (int i = 0; i < count; ++i) xs[i] += shift;
}

// Widens a quad about the display centre, but only when its box reaches within 24 pixels of both
// side edges and is at least 64 lines tall. Otherwise xs is left untouched, and ys is only read.
void ws_nw_backdrop_stretch_quad(int32_t* xs, int32_t* ys) {
    int32_t off = active_offset();
    if (!ws_nw_backdrop || !off || ws_explicit_hud_anchor(nullptr)) return;
    int32_t minx = xs[0], maxx = xs[0], miny = ys[0], maxy = ys[0];
    for (int i = 1; i < 4; ++i) {
        minx = xs[i] < minx ? xs[i] : minx;
        maxx = xs[i] > maxx ? xs[i] : maxx;
        miny = ys[i] < miny ? ys[i] : miny;
        maxy = ys[i] > maxy ? ys[i] : maxy;
    }
    int64_t L = ws_disp_x(), W = ws_disp_w();
    // The W test also protects the division by W further down.
    if (W <= 0 || minx > L + 24 || maxx < L + W - 24 || maxy - miny < 64) return;
    for (int i = 0; i < 4; ++i) {
        // Every vertex must lie within 24 pixels of a box edge on both axes. This accepts slightly
        // uneven corners but refuses a diamond.
        bool near_x = xs[i] - minx < 25 || maxx - xs[i] < 25;
        bool near_y = ys[i] - miny < 25 || maxy - ys[i] < 25;
        if (!near_x || !near_y) return;
    }
    int64_t C = L + W / 2;
    for (int i = 0; i < 4; ++i) {
        int64_t d = xs[i] - C;
        // Adding half of W with the sign of d makes the truncating division round to nearest on
        // both sides. With L = 0, W = 320 and off = 53, x = 0 becomes -53 and x = 320 becomes 373.
        int64_t t = d * (W + 2 * off) + (d < 0 ? -(W / 2) : W / 2);
        xs[i] = (int32_t)(C + t / W);
    }
}

// Returns 1 once the lookup finds a mask, even if the width or scale is then unusable and the
// vertices stay as they were. It returns 0 when the transform does not apply.
int ws_nw_radial_mask_transform(int32_t* xs, int32_t* ys) {
    if (ws_mode != 2 || gpu_ws_present_native_43()) return 0;
    if (ws_local_view_only && !ws_local_view_scope) return 0;
    int32_t margin = ws_margin_override;
    // A negative override means the margin is derived here. It serves only as a gate: the size
    // change comes from the looked-up scale.
    if (margin < 0) margin = ws_nw_configured_offset() * (ws_view_camera_addr ? 2 : 1) + ws_cull_guard_pixels;
    if (margin <= 0 || g_gpu.gp0_cmd_source_addr == GPU_SOURCE_NONE) return 0;
    float scale = 0.0f;
    if (!ws_radial_mask_lookup(&scale)) return 0;
    int32_t W = ws_disp_w();
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    if (W <= 0 || !std::isfinite(scale) || scale < 1.0f || scale > 64.0f) return 1;
    // Both axes scale about the centre, so the mask keeps its proportions. With W = 320 and scale
    // 1.25, x = 0 becomes -40 and x = 320 becomes 360.
    double cx = W / 2.0, cy = (d.height ? (double)d.height : 240.0) / 2.0;
    for (int i = 0; i < 4; ++i) {
        xs[i] = (int32_t)std::llround((xs[i] - cx) * scale + cx);
        ys[i] = (int32_t)std::llround((ys[i] - cy) * scale + cy);
    }
    return 1;
}

// Only a rectangle covering the whole display is widened, by off on each side. For example, x = 0
// and w = 320 with off = 53 become -53 and 426.
void ws_expand_fullscreen_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    int32_t off = active_offset();
    if (!off) return;
    int32_t L = ws_disp_x(), W = ws_disp_w();
    if (*x <= L && *x + *w >= L + W && *y <= 0 && *y + *h >= display_height_or_240()) {
        *x -= off;
        *w += 2 * off;
    }
}

// Grants the margin when the draw area overlaps the local viewport or the displayed buffer, or
// starts at a recorded framebuffer base. Other targets get 0.
int32_t draw_area_wide_x_margin() {
    if (ws_mode != 2 || gpu_ws_present_native_43()) return 0;
    int32_t off = ws_nw_configured_offset();
    const GpuState& g = g_gpu;
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    int32_t L = 0, W = 0;
    if (ws_local_viewport_layout(&L, &W, nullptr, nullptr) && W > 0 && d.height > 0 && g.draw_area_right >= L &&
        g.draw_area_left < L + W && g.draw_area_bottom >= g.draw_area_top)
        return off;
    int32_t dx = (int32_t)d.display_x, dy = (int32_t)d.display_y, dw = (int32_t)d.width, dh = (int32_t)d.height;
    // The draw area's right and bottom are inclusive while dx + dw and dy + dh are exclusive,
    // hence the mix of >= and <.
    if (!d.disabled && !d.depth24 && dw > 0 && dh > 0 && g.draw_area_right >= dx && g.draw_area_left < dx + dw &&
        g.draw_area_bottom >= dy && g.draw_area_top < dy + dh)
        return off;
    for (int32_t i = 0; i < g.ws_fb_n && i < 4; ++i)
        if ((int32_t)g.ws_fb_base[i] == g.draw_area_left) return off;
    return 0;
}

// Reads the vertices straight from the command buffer. A non-polygon opcode yields its first
// vertex only, so minimum and maximum are equal and its width is not included.
void prim_sx_extent(uint32_t opcode, int32_t* min_x, int32_t* max_x) {
    const uint32_t* w = g_gpu.gp0_cmd_buf;
    int bits = ws_bg2d_host_packet() ? 16 : 11;
    auto x_of = [bits](uint32_t word) {
        // Flipping the sign bit and subtracting it sign-extends the field: with 11 bits, 0x7FF
        // becomes 0x3FF - 0x400 = -1.
        uint32_t m = 1u << (bits - 1);
        return (int32_t)(((word & ((1u << bits) - 1)) ^ m) - m);
    };
    int32_t lo = 0x7FFF, hi = -0x8000;
    int n = 1, stride = 1;
    if ((opcode & 0xE0) == 0x20) {
        n = (opcode & 0x08) ? 4 : 3;
        // Shading and texturing each add one word per vertex. Opcode 0x34 has both, so its
        // vertices sit at words 1, 4 and 7.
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
