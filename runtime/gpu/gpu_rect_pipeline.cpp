// Rectangle pipelines (GP0 0x60-0x7F): one corner, a size and optionally one texture
// coordinate. Besides decoding and drawing they apply the horizontal widescreen work for 2D
// graphics: squeezing toward an anchor, HUD shifts, tiled strips, margin clears, repeats into
// the margins and split-screen divider bars.
#include "runtime/bus/cycles.h"
#include "runtime/bus/memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_commands.h"
#include "runtime/gpu/gpu_display.h"
#include "runtime/gpu/gpu_links.h"
#include "runtime/gpu/gpu_pipeline.h"
#include "runtime/gpu/gpu_ws_link.h"
#include "runtime/links/diag_links.h"

using namespace gpu_pipe;

namespace {

const uint32_t* cmd() { return g_gpu.gp0_cmd_buf; }

bool wide_frame() { return ws_mode == 2 && !gpu_ws_present_native_43(); }

// Width of the local viewport, else of the display, else 320.
int32_t view_width(int32_t* x0) {
    int32_t vx = 0, vw = 0;
    // A local viewport, as used for split screen, takes priority. x0 is optional and receives the
    // left edge, which is 0 when the display width or the default is used.
    if (ws_local_viewport_layout(&vx, &vw, nullptr, nullptr) && vw > 0) {
        if (x0) *x0 = vx;
        return vw;
    }
    if (x0) *x0 = 0;
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    return d.width ? (int32_t)d.width : 320;
}

// Both columns are inclusive, like the drawing area they come from.
struct Bounds {
    int32_t left, right;
};

// Drawing-area columns widened by the widescreen margin.
Bounds widened_bounds() {
    const GpuState& g = g_gpu;
    int32_t m = draw_area_wide_x_margin();
    if (m <= 0) return {g.draw_area_left, g.draw_area_right};
    int32_t view[5];
    ws_view_packet(view);
    int32_t s = view[2];
    int32_t W = view_width(nullptr);
    // A positive s extends the left side and a negative one the right. With left 0, width 320,
    // margin 53 and s = 0 the bounds are -53 and 372.
    int32_t l = g.draw_area_left - m - (s > 0 ? s : 0);
    int32_t r = g.draw_area_left + W + m - 1 - (s < 0 ? s : 0);
    // The result is never narrower than the drawing area itself.
    return {g.draw_area_left < l ? g.draw_area_left : l, g.draw_area_right > r ? g.draw_area_right : r};
}

// Expects coordinates with the drawing offset already added. The rectangle covers x to x + w - 1,
// so it is out on the left once x + w reaches the left bound.
bool culled(int32_t x, int32_t y, int32_t w, int32_t h) {
    const GpuState& g = g_gpu;
    Bounds b = widened_bounds();
    return b.left >= x + w || b.right < x || g.draw_area_top >= y + h || g.draw_area_bottom < y;
}

int32_t squeeze_x(int32_t x, int32_t a) {
    // Scales the distance to the anchor and rounds to nearest. Division truncates toward zero, so
    // the half is added with the sign of the distance. At 3/4 around 160, x = 0 gives 40 and x =
    // 320 gives 280, the same distance on both sides.
    int64_t n = ws_xnum, d = ws_xden, t = n * (int64_t)(x - a);
    t += (x - a) < 0 ? -(d / 2) : d / 2;
    return a + (int32_t)(t / d);
}

int32_t squeeze_w(int32_t w) {
    // Rounds to nearest and returns at least 1, so thin sprites do not vanish: at 3/4 a width of
    // 10 becomes 8. A width of 0 would also become 1, so callers test for that first.
    int32_t r = (int32_t)((ws_xden / 2 + (int64_t)w * ws_xnum) / ws_xden);
    return r < 1 ? 1 : r;
}

bool squeezing() { return ws_xnum != ws_xden && !gpu_ws_present_native_43(); }

// Screen third that anchors an untagged HUD sprite.
int32_t hud_anchor(int32_t x, int32_t w) {
    int32_t x0 = 0;
    int32_t W = view_width(&x0);
    // c is six times the sprite's centre, which keeps the third comparisons in whole numbers. With
    // W = 320, x = 100 and w = 16, c = 648 is above 640, so the sprite anchors to the middle, 160.
    int64_t c = 6 * (int64_t)(x - x0) + 3 * (int64_t)w;
    if (c < 2 * (int64_t)W) return x0;
    if (c <= 4 * (int64_t)W) return x0 + W / 2;
    return x0 + W;
}

int u_of(uint32_t w) { return (int)(w & 0xFF); }
int v_of(uint32_t w) { return (int)((w >> 8) & 0xFF); }

bool guest_ram_source(uint32_t src) {
    // The packet lookups are keyed by address, so the source must be known, word aligned and,
    // without its top three segment bits, inside RAM. 0x80012340 is tested as 0x00012340.
    return src != GPU_SOURCE_NONE && (src & 3) == 0 && (src & 0x1FFFFFFFu) < g_psx_ram_size;
}

// ---- flat variable ----

void flat_variable() {
    const uint32_t* c = cmd();
    const GpuState& g = g_gpu;
    int32_t x, y;
    parse_vertex(c[1], &x, &y);
    uint32_t sw = c[2] & 0xFFFF, sh = c[2] >> 16;
    // Oversized values are clamped here, while textured_variable masks them: a width field of 1024
    // becomes 1023 here and 0 there.
    int32_t w = (int32_t)(sw > 1023 ? 1023 : sw), h = (int32_t)(sh > 511 ? 511 : sh);
    uint16_t colour = gpu_color24_to_15(c[0]);

    int32_t vx = 0, vw = 0;
    // Looks for a split-screen divider: opaque black, at most one column either side of the
    // display centre, covering the full height. On a 320-wide display at x = 0 that is a bar
    // within 159 to 161.
    if (colour == 0 && !(c[0] & (1u << 25)) && wide_frame() && ws_local_viewport_layout(&vx, &vw, nullptr, nullptr)) {
        GpuDisplayInfo d;
        gpu_get_display_info(&d);
        int32_t cx = (int32_t)(d.display_x + d.width / 2);
        if (x + g.draw_offset_x >= cx - 1 && x + w + g.draw_offset_x <= cx + 1 && sw != 0 && y <= 0 &&
            y + h >= (int32_t)d.height) {
            // The wide target is off for this bar alone; ws_nw_sync_target runs before the return
            // so that later drawing gets its target again.
            gr_wide_disable_target();
            gr_set_semi_transparency(0, g.semi_transparency);
            gr_draw_flat_rect(x + g.draw_offset_x, y + g.draw_offset_y, w, h, colour);
            ws_nw_sync_target();
            return;
        }
    }
    ws_expand_fullscreen_rect(&x, &y, &w, &h);
    if (squeezing() && w > 0) {
        // A tag supplies the exact anchor. Without one the automatic UI transform decides and may
        // change all four values.
        WsScreenTagView tag;
        if (ws_screen_tag(&tag)) {
            x = squeeze_x(x, tag.anchor);
            w = squeeze_w(w);
        } else {
            ws_auto_ui_transform_rect(&x, &y, &w, &h);
        }
    }
    // The shift works on positions before the drawing offset, so it has to come before the two
    // additions below.
    x += ws_nw_hud_shift(x, w);
    if (w < 1 || h < 1) return;
    x += g.draw_offset_x;
    y += g.draw_offset_y;
    if (culled(x, y, w, h)) return;
    semi(c[0]);
    gr_draw_flat_rect(x, y, w, h, colour);
}

// ---- textured variable ----

void reveal_clear(int32_t y, int32_t h) {
    const GpuState& g = g_gpu;
    // Stays -1 while no frame buffer matches the drawing area, and then nothing is cleared.
    int32_t base = -1;
    int32_t vx = 0, vw = 0;
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    // Picks the buffer in order: the local viewport, the 15-bit display area if drawing touches
    // it, or a listed buffer that starts at the drawing area's left edge, such as a back buffer.
    // An active viewport layout that misses the drawing area does not fall through to the others.
    bool layout = ws_local_viewport_layout(&vx, &vw, nullptr, nullptr);
    if (layout) {
        if (vw > 0 && d.height > 0 && g.draw_area_right >= vx && g.draw_area_left < vx + vw) base = vx;
    } else if (!d.depth24 && !d.disabled && d.width > 0 && d.height > 0 && g.draw_area_right >= (int32_t)d.display_x &&
               g.draw_area_left < (int32_t)(d.display_x + d.width)) {
        base = (int32_t)d.display_x;
    } else {
        for (int i = 0; i < g.ws_fb_n; ++i)
            if ((int32_t)g.ws_fb_base[i] == g.draw_area_left) base = g.draw_area_left;
    }
    if (base < 0) return;
    int32_t first = y + g.draw_offset_y, last = y + g.draw_offset_y + h;
    if (first < g.draw_area_top) first = g.draw_area_top;
    if (last > g.draw_area_bottom) last = g.draw_area_bottom;
    if (last < first) return;
    gr_wide_clear_margins(base, first, last - first, 0, 3);
}

// A tagged strip repeated across the view; true when it was drawn as tiles.
bool tiled_strip(const WsScreenTagView& tag, int32_t* x, int* u, int32_t* w, int v, int32_t y, int32_t h, uint16_t cx,
                 uint16_t cy, uint16_t page, uint32_t w0) {
    const GpuState& g = g_gpu;
    int32_t t = tag.tile_width;
    if (t > 0) {
        *x -= *u;
        *u = 0;
    } else {
        // Without a tile width the sprite's own width is one tile. With one, x was moved back by
        // u, so that each tile starts at texture column 0.
        t = *w;
    }
    int32_t P = tag.period, A = tag.anchor;
    int32_t x0 = 0;
    int32_t W = view_width(&x0);
    int64_t n = ws_xnum, d = ws_xden;
    // Undoes the squeeze for both view edges to find which columns will land in view. At 3/4
    // around 160 and a width of 320 the range is -53 to 373.
    int64_t L = A + (int64_t)(x0 - A) * d / n, R = A + (int64_t)(x0 + W - A) * d / n;
    // One extra tile on each side makes up for the truncating division; tiles outside the range
    // are skipped in the loop. The caller has checked that the period is above 0.
    int64_t first = (L - *x) / P - 1, last = (R - *x) / P + 1;
    if (last - first > 128) {
        *w = t;
        // Too many tiles: the caller goes on and draws a single one, using x, u and w as changed
        // here.
        return false;
    }
    modulate(w0);
    for (int64_t k = first; k <= last; ++k) {
        int64_t tx = *x + k * P;
        if (!(tx < R && L < tx + t)) continue;
        // Both edges are squeezed and the width is their difference, so touching tiles share an
        // edge and rounding opens no gap between them.
        int32_t sl = squeeze_x((int32_t)tx, A), sr = squeeze_x((int32_t)(tx + t), A);
        int32_t sw = sr - sl;
        if (sw < 1) continue;
        int32_t px = sl + g.draw_offset_x, py = y + g.draw_offset_y;
        if (culled(px, py, sw, h)) continue;
        gr_draw_textured_rect_scaled(px, py, sw, h, *u, v, *u + t, v + h, cx, cy, page);
    }
    return true;
}

// Copies of a tagged sprite at its repeat period across the two margin bands.
void repeat_into_margins(uint32_t period, int32_t x, int32_t y, int32_t w, int32_t h, int u, int v, uint16_t cx,
                         uint16_t cy, uint16_t page) {
    // x and y arrive with the drawing offset added, the same space as draw_area_left.
    const GpuState& g = g_gpu;
    int32_t M = draw_area_wide_x_margin();
    int32_t W = view_width(nullptr);
    int64_t P = period, left = g.draw_area_left;
    // Limits that keep the loop and the texture range small: the copy must not run past texture
    // column 255, so u + w is at most 256.
    if (P < 1 || P > 4096 || M > 2048 || w < 1 || w > 256 || u + w > 256 || x < -8192 || x > 8192 || h < 1 ||
        left >= 1024 || W - 1 >= 1024)
        return;
    auto floor_div = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    // First copy that reaches the left margin, last copy that starts before the right margin ends.
    // With left 0, margin 53, width 320, x = 100, w = 16 and period 64, k runs from -2 to 4,
    // placing copies from -28 to 356.
    int64_t k0 = -floor_div(-(left - M - x - w + 1), P);  // ceil
    int64_t k1 = floor_div(left + W + M - 1 - x, P);
    if (k1 - k0 + 1 > 128) return;
    struct Piece {
        int32_t x, w, u;
    };
    Piece pieces[128];
    int count = 0;
    // Half-open column ranges. The view between them is left out, so the original sprite is not
    // drawn over.
    const int64_t bands[2][2] = {{left - M, left}, {left + W, left + W + M}};
    for (int64_t k = k0; k <= k1; ++k) {
        int64_t cl = x + k * P, cr = cl + w;
        for (const auto& band : bands) {
            int64_t l = cl > band[0] ? cl : band[0], r = cr < band[1] ? cr : band[1];
            if (r <= l) continue;
            // Pieces are collected before the first draw, so running out of room draws no copies
            // at all instead of part of them.
            if (count == 128) return;
            // The texture column moves by the part cut off on the left: a 16-wide copy at 310
            // meets the right band at 320, leaving 6 columns that start at u + 10.
            pieces[count++] = {(int32_t)l, (int32_t)(r - l), u + (int32_t)(l - cl)};
        }
    }
    for (int i = 0; i < count; ++i) {
        const Piece& p = pieces[i];
        if (culled(p.x, y, p.w, h)) continue;
        gr_draw_textured_rect(p.x, y, p.w, h, p.u, v, cx, cy, page);
    }
}

void textured_variable() {
    const uint32_t* c = cmd();
    const GpuState& g = g_gpu;
    int32_t x, y;
    parse_vertex(c[1], &x, &y);
    int u = u_of(c[2]), v = v_of(c[2]);
    uint16_t cx = clut_x_of(c[2]), cy = clut_y_of(c[2]), page = current_page();
    int32_t w = (int32_t)(c[3] & 0x3FF), h = (int32_t)((c[3] >> 16) & 0x1FF);
    uint32_t src = source();

    // The margins are cleared before the sprite is drawn, so its own tiles or repeats end up on
    // top.
    if (wide_frame() && guest_ram_source(src) && h != 0 &&
        ws_reveal_clear_lookup(src, g.gp0_words_needed, (uint32_t)s_frame_count) == 1)
        reveal_clear(y, h);

    WsScreenTagView tag;
    // A zero period would divide by zero in tiled_strip. A strip drawn there is complete, so the
    // single-sprite path is skipped.
    if (ws_screen_tag(&tag) && tag.period > 0 && w != 0 && h != 0) {
        if (tiled_strip(tag, &x, &u, &w, v, y, h, cx, cy, page, c[0])) return;
    }

    // w0 and h0 keep the texture size, dw and dh the drawn size; comparing them below decides
    // between the plain and the scaled draw.
    int32_t w0 = w, h0 = h;
    int32_t dw = w, dh = h;
    if (squeezing() && w >= 1) {
        int32_t anchor = 0;
        // Anchors in falling priority: an explicit tag, the automatic UI transform, then the
        // screen third if ws_hud_sprt is on.
        if (ws_tagged_anchor(&anchor)) {
            x = squeeze_x(x, anchor);
            dw = squeeze_w(w);
        } else if (ws_auto_ui_transform_rect(&x, &y, &dw, &dh)) {
        } else if (ws_hud_sprt) {
            int32_t a = hud_anchor(x, w);
            x = squeeze_x(x, a);
            dw = squeeze_w(w);
        }
    }
    x += ws_nw_hud_shift(x, w0);
    if (dh < 1 || dw < 1) return;
    x += g.draw_offset_x;
    y += g.draw_offset_y;
    if (culled(x, y, dw, dh)) return;
    modulate(c[0]);
    if (dw == w0 && dh == h0) {
        gr_draw_textured_rect(x, y, w0, h0, u, v, cx, cy, page);
    } else {
        gr_draw_textured_rect_scaled(x, y, dw, dh, u, v, u + w0, v + h0, cx, cy, page);
    }

    int32_t W = view_width(nullptr);
    // Repeats are considered when the drawing area is exactly as wide as the view, which leaves
    // out drawing limited to a smaller window.
    if (draw_area_wide_x_margin() >= 1 && guest_ram_source(src) && g.draw_area_right - g.draw_area_left + 1 == W) {
        uint32_t period = ws_repeat_rect_period(src, g.gp0_words_needed, (uint32_t)s_frame_count);
        if (period > 0) repeat_into_margins(period, x, y, w0, h0, u, v, cx, cy, page);
    }
}

// ---- fixed sizes ----

// Sprite transform of a fixed-size rectangle: its drawn width, or -1 when it is dropped.
int32_t fixed_width(int32_t* x, int32_t* y, int32_t size, int32_t* h) {
    int32_t w = ws_sprt_fixed_transform(x, y, size, h);
    // A result of 0 means no change. x, y and h may have been altered through the pointers in
    // either case, so callers go on with those values.
    if (w == 0 || w == size) return size;
    return w < 0 ? -1 : w;
}

void one_pixel(bool textured) {
    const uint32_t* c = cmd();
    const GpuState& g = g_gpu;
    int32_t x, y, h = 1;
    parse_vertex(c[1], &x, &y);
    // The returned width is ignored, since one pixel is drawn as one pixel; just the moved
    // position matters.
    ws_sprt_fixed_transform(&x, &y, 1, &h);
    x += ws_nw_hud_shift(x, 1);
    x += g.draw_offset_x;
    y += g.draw_offset_y;
    if (!textured) {
        Bounds b = widened_bounds();
        // The same bounds as culled(), written out for a single pixel.
        if (x < b.left || x > b.right || y < g.draw_area_top || y > g.draw_area_bottom) return;
        semi(c[0]);
        gr_draw_flat_rect(x, y, 1, 1, gpu_color24_to_15(c[0]));
        return;
    }
    // Not culled here: the backend clips it.
    modulate(c[0]);
    gr_draw_textured_rect(x, y, 1, 1, u_of(c[2]), v_of(c[2]), clut_x_of(c[2]), clut_y_of(c[2]), current_page());
}

void eight(bool textured) {
    const uint32_t* c = cmd();
    const GpuState& g = g_gpu;
    int32_t x, y, h = 8;
    parse_vertex(c[1], &x, &y);
    int32_t w = fixed_width(&x, &y, 8, &h);
    if (w < 0 || h < 1) return;
    // The shift gets the original size 8, not the transformed width.
    x += ws_nw_hud_shift(x, 8);
    x += g.draw_offset_x;
    y += g.draw_offset_y;
    if (culled(x, y, w, h)) return;
    if (!textured) {
        semi(c[0]);
        gr_draw_flat_rect(x, y, w, h, gpu_color24_to_15(c[0]));
        return;
    }
    modulate(c[0]);
    int u = u_of(c[2]), v = v_of(c[2]);
    if (w == 8 && h == 8) {
        gr_draw_textured_rect(x, y, 8, 8, u, v, clut_x_of(c[2]), clut_y_of(c[2]), current_page());
    } else {
        // The texture range stays 8 by 8 texels whatever size is drawn, so the sprite is stretched
        // or squeezed, not cropped.
        gr_draw_textured_rect_scaled(x, y, w, h, u, v, u + 8, v + 8, clut_x_of(c[2]), clut_y_of(c[2]), current_page());
    }
}

void sixteen_flat() {
    const uint32_t* c = cmd();
    const GpuState& g = g_gpu;
    int32_t x, y, h = 16;
    parse_vertex(c[1], &x, &y);
    int32_t w = fixed_width(&x, &y, 16, &h);
    // A negative width means the transform dropped the sprite.
    if (w < 0) return;
    x += ws_nw_hud_shift(x, 16);
    x += g.draw_offset_x;
    y += g.draw_offset_y;
    semi(c[0]);
    gr_draw_flat_rect(x, y, w, h, gpu_color24_to_15(c[0]));
}

void sixteen_textured() {
    const uint32_t* c = cmd();
    const GpuState& g = g_gpu;
    int32_t x, y, h = 16, w = 16;
    parse_vertex(c[1], &x, &y);
    // Host packets keep their 16 by 16 size and position: the sprite transform and the HUD shift
    // are for ordinary packets alone.
    bool host = g_bg2d_host_size != 0 && ws_bg2d_host_packet();
    uint32_t marker = 0, bank_word = 0;
    if (host) {
        // The host slot: command word at offset 4, bank word at 16, marker at 28.
        uint32_t slot = source() - 4;
        // source() is the address of the command word, so the slot starts 4 bytes before it. Both
        // extra words are read from guest memory, outside the packet words in the command buffer.
        marker = psx_read_word(slot + 28);
        bank_word = psx_read_word(slot + 16);
    } else {
        w = fixed_width(&x, &y, 16, &h);
        if (w >= 0) x += ws_nw_hud_shift(x, 16);
    }
    if (h < 1 || w < 0) return;
    x += g.draw_offset_x;
    y += g.draw_offset_y;
    if (culled(x, y, w, h)) return;
    bool live_bank = false;
    // Bit 31 of the marker is masked out of the comparison because it is a separate flag, used
    // below for mirroring. The upper half of the bank word is the bank number, and 0 means none.
    if (host && (marker & 0x7FFFFFFFu) == 0x56374248u && (bank_word >> 16) != 0) {
        // If the bank cannot be selected the sprite is dropped, not drawn from another texture.
        if (!gr_select_texture_bank_live_clut(bank_word >> 16)) return;
        live_bank = true;
    }
    modulate(c[0]);
    int u = u_of(c[2]), v = v_of(c[2]);
    uint16_t cx = clut_x_of(c[2]), cy = clut_y_of(c[2]), page = current_page();
    if (host && (marker & 0x80000000u)) {
        // Mirrored: the texture runs from u + 15 down to u, with u - 1 as the exclusive end. For u
        // = 32 the columns are 47 to 32.
        gr_draw_textured_rect_scaled(x, y, 16, 16, u + 15, v, u - 1, v + 16, cx, cy, page);
    } else if (w == 16 && h == 16) {
        gr_draw_textured_rect(x, y, 16, 16, u, v, cx, cy, page);
    } else {
        gr_draw_textured_rect_scaled(x, y, w, h, u, v, u + 16, v + 16, cx, cy, page);
    }
    // Back to bank 0, or the following textured draws would still use this sprite's bank. A new
    // return between the selection and this line would have to do the same.
    if (live_bank) gr_select_texture_bank(0);
}

}  // namespace

void gp0_draw_rect(uint32_t op) {
    bool textured = op & 0x04;
    // Opcode bits 3 and 4 give the size and bit 2 the texture. For 0x74, (0x74 >> 3) & 3 = 2 and
    // bit 2 is set, so a textured 8 by 8 sprite is drawn.
    switch ((op >> 3) & 3) {
    case 0:
        textured ? textured_variable() : flat_variable();
        break;
    case 1:
        one_pixel(textured);
        break;
    case 2:
        eight(textured);
        break;
    default:
        textured ? sixteen_textured() : sixteen_flat();
        break;
    }
}
