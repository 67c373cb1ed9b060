// Polygon and line pipelines: decode, size rejection, widescreen transforms (before the
// drawing offset), drawing offset, cull against the (widened) drawing area, semi-transparency
// and modulation state, precise preparation, then one backend call per triangle or line.
// Quadrilaterals are drawn as the triangles (0, 1, 2) and (2, 1, 3).
#include "runtime/bus/mod_memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_commands.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gpu/gpu_display.h"
#include "runtime/gpu/gpu_links.h"
#include "runtime/gpu/gpu_pipeline.h"
#include "runtime/gpu/gpu_ws_link.h"
#include "runtime/links/diag_links.h"

namespace gpu_pipe {

// The blend mode comes from the current page state, so a textured command must run update_page
// first.
void semi(uint32_t w0) { gr_set_semi_transparency((int)((w0 >> 25) & 1), g_gpu.semi_transparency); }

void modulate(uint32_t w0) {
    gr_set_color_modulation((int)(w0 & 0xFF), (int)((w0 >> 8) & 0xFF), (int)((w0 >> 16) & 0xFF), (int)((w0 >> 24) & 1));
    semi(w0);
}

// Works in place and must run once per primitive, after the size test and the widescreen moves,
// which take coordinates without the offset.
void offset(int32_t* xs, int32_t* ys, int n) {
    for (int i = 0; i < n; ++i) {
        xs[i] += g_gpu.draw_offset_x;
        ys[i] += g_gpu.draw_offset_y;
    }
}

// The page sits in the upper half of the word. For example 0xA5 there gives texpage_x 5, texpage_y
// 0, blend mode 1 and colour mode 1. The values stay in g_gpu for later commands.
void update_page(uint32_t page_word) {
    uint32_t p = page_word >> 16;
    g_gpu.texpage_x = (int32_t)(p & 0xF);
    g_gpu.texpage_y = (int32_t)((p >> 4) & 1);
    g_gpu.semi_transparency = (int32_t)((p >> 5) & 3);
    g_gpu.texpage_colors = (int32_t)((p >> 7) & 3);
}

uint16_t page_of(uint32_t w) { return (uint16_t)((w >> 16) & 0x1FF); }
// Six bits count steps of 16 pixels, so a field of 3 means column 48; the nine bits above them are
// the palette's line, 0 to 511.
uint16_t clut_x_of(uint32_t w) { return (uint16_t)(((w >> 16) & 0x3F) * 16); }
uint16_t clut_y_of(uint32_t w) { return (uint16_t)((w >> 22) & 0x1FF); }

// Packs the fields in the layout that update_page unpacks, so the two must change together.
uint16_t current_page() {
    const GpuState& g = g_gpu;
    return (uint16_t)((g.texpage_x & 0xF) | ((g.texpage_y & 1) << 4) | ((g.semi_transparency & 3) << 5) |
                      ((g.texpage_colors & 3) << 7));
}

uint32_t source() { return g_gpu.gp0_cmd_source_addr; }

int32_t display_height() {
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    return d.height ? (int32_t)d.height : 240;
}

}  // namespace gpu_pipe

using namespace gpu_pipe;

namespace {

const uint32_t* cmd() { return g_gpu.gp0_cmd_buf; }

int u_of(uint32_t w) { return (int)(w & 0xFF); }
int v_of(uint32_t w) { return (int)((w >> 8) & 0xFF); }

bool wide_frame() { return ws_mode == 2 && !gpu_ws_present_native_43(); }

uint32_t frame_stamp() { return (uint32_t)s_frame_count; }

struct Box {
    int32_t minx, maxx, miny, maxy;
};

// Needs at least one point, since point 0 seeds all four limits.
Box bbox(const int32_t* x, const int32_t* y, int n) {
    Box b{x[0], x[0], y[0], y[0]};
    for (int i = 1; i < n; ++i) {
        b.minx = x[i] < b.minx ? x[i] : b.minx;
        b.maxx = x[i] > b.maxx ? x[i] : b.maxx;
        b.miny = y[i] < b.miny ? y[i] : b.miny;
        b.maxy = y[i] > b.maxy ? y[i] : b.maxy;
    }
    return b;
}

// Split-screen divider bar: drawn alone, outside the wide target.
void draw_divider(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t colour) {
    // The disable and the sync bracket this one draw, so that no other primitive is drawn with the
    // wide target off.
    gr_wide_disable_target();
    gr_set_semi_transparency(0, g_gpu.semi_transparency);
    gr_draw_flat_rect(x, y, w, h, colour);
    ws_nw_sync_target();
}

// Fills d only when it returns true, so callers put it last in their condition and read d inside
// the branch.
bool divider_layout(GpuDisplayInfo* d) {
    int32_t vx = 0, vw = 0;
    if (!wide_frame() || !ws_local_viewport_layout(&vx, &vw, nullptr, nullptr)) return false;
    gpu_get_display_info(d);
    return true;
}

// Half-away-from-zero squeeze of x toward the anchor a by the widescreen ratio.
int32_t squeeze_x(int32_t x, int32_t a) {
    int64_t n = ws_xnum, d = ws_xden, t = n * (int64_t)(x - a);
    // Adds half the divisor with the sign of the distance, because the division truncates toward
    // zero. At ratio 3/4 and anchor 160, x = 170 gives (30 + 2) / 4 = 8, hence 168, and x = 150
    // gives 152. The 64-bit product keeps large distances from overflowing.
    t += (x - a) < 0 ? -(d / 2) : d / 2;
    return a + (int32_t)(t / d);
}

// Triangle parts of a quadrilateral (or the one triangle), with their rejection state.
void reject_pair(const int32_t* x, const int32_t* y, bool quad, bool* rej0, bool* rej1) {
    *rej0 = gpu_triangle_rejected(x, y, 0, 2);
    *rej1 = quad ? gpu_triangle_rejected(x, y, 2, 3) : true;
}

// The opening every triangle takes: an oversize one is dropped, then the widescreen layer moves
// it and the drawing offset applies. False when nothing is left to draw.
bool place_triangle(int32_t* x, int32_t* y) {
    // Tested on the decoded points, before the widescreen layer can stretch or move them, so its
    // changes do not affect which triangles count as oversize.
    if (gpu_triangle_rejected(x, y, 0, 2)) return false;
    ws_auto_ui_transform_part(x, y, 3);
    ws_nw_hud_shift_vertices(x, 3);
    offset(x, y, 3);
    return !draw_area_out_bbox(x, y, 3);
}

// ---- flat ----

void flat_triangle() {
    const uint32_t* c = cmd();
    int32_t x[3], y[3];
    for (int i = 0; i < 3; ++i) parse_vertex(c[1 + i], &x[i], &y[i]);
    // A dropped triangle leaves here before any backend state is set.
    if (!place_triangle(x, y)) return;
    semi(c[0]);
    // The numbers are the positions of the vertex words in the command, while x and y are the
    // final drawn positions; both must list the vertices in the same order.
    prepare_precise_triangle(1, 2, 3, x, y);
    gr_draw_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], gpu_color24_to_15(c[0]));
}

// Screen-mask bars are continued into the margins with rectangles of their colour.
void extend_screen_mask(const int32_t* x, const int32_t* y, int32_t h_disp, uint16_t colour, uint32_t w0) {
    int32_t vx = 0, vw = 0;
    int32_t W = 0;
    // The width comes from the local viewport when one is reported, else from the display
    // registers, else it is 320.
    if (ws_local_viewport_layout(&vx, &vw, nullptr, nullptr) && vw > 0) {
        W = vw;
    } else {
        GpuDisplayInfo d;
        gpu_get_display_info(&d);
        W = d.width ? (int32_t)d.width : 320;
    }
    int32_t H = h_disp, M = draw_area_wide_x_margin();
    if (M <= 0 || W <= 0 || H <= 0) return;
    int32_t ox = g_gpu.draw_offset_x, oy = g_gpu.draw_offset_y;
    // Takes columns from l up to but not including r, without the drawing offset, and adds the
    // offset itself because the caller has not applied it yet.
    auto bar = [&](int32_t l, int32_t r, int32_t top, int32_t h) {
        if (r <= l || h <= 0) return;
        semi(w0);
        gr_draw_flat_rect(l + ox, top + oy, r - l, h, colour);
    };
    // A band across the full width that touches just one of the top and bottom edges. With W =
    // 320, H = 240 and M = 53, a band over rows 0 to 24 gains bars at columns -53 to 0 and 320 to
    // 373.
    if (x[0] == x[2] && x[0] <= 0 && x[1] == x[3] && x[1] >= W && y[0] == y[1] && y[1] < y[2] && y[2] == y[3] &&
        ((y[0] <= 0 && y[2] < H) || (y[0] > 0 && y[2] >= H))) {
        if (x[0] > -M) bar(-M, x[0], y[0], y[2] - y[0]);
        if (x[1] < W + M) bar(x[1], W + M, y[0], y[2] - y[0]);
    } else if (y[0] == 0 && y[1] == 0 && y[2] == H && y[3] == H) {
        // A full-height bar needs an upright outer side at or beyond the picture's edge; its inner
        // side may slant. Only the margin next to that outer side is filled.
        if (x[0] == x[2] && x[0] <= 0 && x[0] < x[1] && x[0] < x[3] && x[0] > -M) {
            bar(-M, x[0], 0, H);
        } else if (x[0] < x[1] && x[2] < x[1] && x[1] == x[3] && x[1] >= W && x[1] < W + M) {
            bar(x[1], W + M, 0, H);
        }
    }
}

void flat_quad() {
    const uint32_t* c = cmd();
    const GpuState& g = g_gpu;
    int32_t x[4], y[4];
    for (int i = 0; i < 4; ++i) parse_vertex(c[1 + i], &x[i], &y[i]);
    uint16_t colour = gpu_color24_to_15(c[0]);
    bool opaque = !(c[0] & (1u << 25));

    GpuDisplayInfo d;
    // Corners run top left, top right, bottom left, bottom right. The divider candidate must be an
    // upright, opaque, black rectangle.
    if (x[0] == x[2] && x[1] == x[3] && y[0] == y[1] && y[2] == y[3] && colour == 0 && opaque && divider_layout(&d)) {
        int32_t cx = (int32_t)(d.display_x + d.width / 2);
        // The centre column is a video-memory position, so the drawing offset is added to x before
        // comparing. For a 320-wide picture at column 0 the bar must lie within 159 to 161 and
        // span the full height.
        if (x[0] + g.draw_offset_x >= cx - 1 && x[1] + g.draw_offset_x <= cx + 1 && y[0] <= 0 && x[0] < x[1] &&
            y[2] >= (int32_t)d.height) {
            draw_divider(x[0] + g.draw_offset_x, y[0] + g.draw_offset_y, x[1] - x[0], y[2] - y[0], colour);
            return;
        }
    }

    bool rej0, rej1;
    // Both flags are taken before the transforms and kept until the draws below, so an oversize
    // half can be dropped while the other is still drawn.
    reject_pair(x, y, true, &rej0, &rej1);
    if (rej0 && rej1) return;
    int r = ws_nw_radial_mask_transform(x, y);
    bool mask = false;
    // The lookup is keyed by the packet's source address, so a command written by the CPU cannot
    // be found as a mask.
    if (wide_frame() && source() != GPU_SOURCE_NONE)
        mask = ws_screen_mask_lookup(psx_gpu_packet_key(source()), g.gp0_words_needed, frame_stamp()) == 1;
    // A screen mask, or bit 0 in the radial transform's answer, keeps the quad out of the
    // interface, backdrop and HUD moves here and further down.
    bool free_quad = !mask && !(r & 1);
    if (free_quad) ws_auto_ui_transform_quad(x, y);
    int32_t H = display_height();
    // Must come before ws_screen_transform_quad and the drawing offset, since it compares the
    // corners with column 0 and the display width.
    if (mask) extend_screen_mask(x, y, H, colour, c[0]);
    ws_screen_transform_quad(x);

    if (ws_mode == 2 && x[0] == x[2] && x[1] == x[3] && y[0] == y[1] && y[2] == y[3] && x[0] < x[1] && y[0] < y[2] &&
        x[0] <= 0 && y[0] <= 0 && x[1] >= ws_disp_w() && y[2] >= H) {
        // A full-screen rectangle in native-wide mode: drawn as one, so that the widescreen
        // layer may widen it.
        int32_t fx = x[0], fy = y[0], fw = x[1] - x[0], fh = y[2] - y[0];
        // Works without the drawing offset. This branch returns before the common offset step, so
        // the offset is added in the draw call.
        ws_expand_fullscreen_rect(&fx, &fy, &fw, &fh);
        semi(c[0]);
        gr_draw_flat_rect(fx + g.draw_offset_x, fy + g.draw_offset_y, fw, fh, colour);
        return;
    }
    if (free_quad) {
        ws_nw_backdrop_stretch_quad(x, y);
        ws_nw_hud_shift_vertices(x, 4);
    }
    offset(x, y, 4);
    if (draw_area_out_bbox(x, y, 4)) return;
    semi(c[0]);
    // One rectangle blends each pixel once, including those along the diagonal that two triangles
    // would share. A box without width or height draws nothing.
    if (!opaque && ws_axis_aligned_quad(x, y)) {
        Box b = bbox(x, y, 4);
        if (b.maxx - b.minx > 0 && b.maxy - b.miny > 0)
            gr_draw_flat_rect(b.minx, b.miny, b.maxx - b.minx, b.maxy - b.miny, colour);
        return;
    }
    if (!rej0) {
        int32_t tx[3] = {x[0], x[1], x[2]}, ty[3] = {y[0], y[1], y[2]};
        prepare_precise_triangle(1, 2, 3, tx, ty);
        gr_draw_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], colour);
    }
    if (!rej1) {
        // The second half is vertices 2, 1, 3, whose words are 3, 2, 4; the copies put the
        // positions in the same order.
        int32_t tx[3] = {x[2], x[1], x[3]}, ty[3] = {y[2], y[1], y[3]};
        prepare_precise_triangle(3, 2, 4, tx, ty);
        gr_draw_flat_triangle(x[2], y[2], x[1], y[1], x[3], y[3], colour);
    }
}

// ---- flat textured ----

void flat_textured_triangle() {
    if (native_wide_projective_draw()) return;
    const uint32_t* c = cmd();
    int32_t x[3], y[3];
    int u[3], v[3];
    // Word 0 holds the colour, then each vertex takes two words, position and texture coordinates.
    // The upper halves of words 2 and 4 carry the palette and the page.
    for (int i = 0; i < 3; ++i) {
        parse_vertex(c[1 + 2 * i], &x[i], &y[i]);
        u[i] = u_of(c[2 + 2 * i]);
        v[i] = v_of(c[2 + 2 * i]);
    }
    // Runs before the size test, so even a dropped triangle changes the page for later commands,
    // and before modulate, which reads the new blend mode.
    update_page(c[4]);
    if (!place_triangle(x, y)) return;
    modulate(c[0]);
    prepare_precise_triangle(1, 3, 5, x, y);
    prepare_texture_triangle(1, 3, 5);
    gr_draw_textured_triangle(x[0], y[0], u[0], v[0], x[1], y[1], u[1], v[1], x[2], y[2], u[2], v[2], clut_x_of(c[2]),
                              clut_y_of(c[2]), page_of(c[4]));
}

void flat_textured_quad() {
    if (native_wide_projective_draw()) return;
    const uint32_t* c = cmd();
    int32_t x[4], y[4];
    int u[4], v[4];
    for (int i = 0; i < 4; ++i) {
        parse_vertex(c[1 + 2 * i], &x[i], &y[i]);
        u[i] = u_of(c[2 + 2 * i]);
        v[i] = v_of(c[2 + 2 * i]);
    }
    // Keeps the decoded positions for the precision probe below, because x and y will have been
    // moved by then and would no longer match the vertex words.
    int32_t dx[4], dy[4];
    for (int i = 0; i < 4; ++i) {
        dx[i] = x[i];
        dy[i] = y[i];
    }
    update_page(c[4]);
    uint16_t cx = clut_x_of(c[2]), cy = clut_y_of(c[2]), page = page_of(c[4]);
    bool rej0, rej1;
    reject_pair(x, y, true, &rej0, &rej1);
    if (rej0 && rej1) return;
    int32_t anchor = 0;
    // The squeeze follows the size test, so rejection depends on the guest's own coordinates.
    if (ws_tagged_anchor(&anchor))
        for (int i = 0; i < 4; ++i) x[i] = squeeze_x(x[i], anchor);
    ws_auto_ui_transform_quad(x, y);
    ws_nw_backdrop_stretch_quad(x, y);
    ws_nw_hud_shift_vertices(x, 4);
    offset(x, y, 4);
    if (draw_area_out_bbox(x, y, 4)) return;
    modulate(c[0]);

    // Accepts upright rectangles whose u changes only across and v only down. A texture turned by
    // 90 degrees fails the test and is drawn as triangles.
    if (y[0] == y[1] && y[2] == y[3] && x[0] == x[2] && x[1] == x[3] && u[0] == u[2] && u[1] == u[3] && v[0] == v[1] &&
        v[2] == v[3]) {
        bool as_rect = true;
        uint32_t src = source();
        // Probing needs a source address, as each vertex word is looked up where it was read:
        // vertex 3 is word 7, at src + 28.
        if ((g_gpu_links.geometry_correction_enabled() || s_texture_correction_enabled) && src != GPU_SOURCE_NONE) {
            int precise = 0;
            for (int i = 0; i < 4; ++i) {
                int idx = 1 + 2 * i;
                if (g_gpu_links.probe_precise_vertex(src + 4u * (uint32_t)idx, c[idx], dx[i], dy[i]) == 2) ++precise;
            }
            // The rectangle calls take whole-pixel corners, so a quad with four precise vertices
            // stays as triangles to keep its precision. With one to three it is noted but may
            // still become a rectangle.
            if (precise == 4) {
                g_gpu_links.note_rect_bypass(1);
                as_rect = false;
            } else if (precise > 0) {
                g_gpu_links.note_rect_bypass(0);
            }
        }
        // A rectangle without width or height falls through to the triangle path.
        if (as_rect && x[0] != x[1] && y[0] != y[2]) {
            // Sorts the edges and carries the texture coordinates along. With x from 100 to 84 and
            // u from 16 to 0, the result is left 84, width 16, u 0 to 16, which is unscaled. If u
            // ran 0 to 16 instead, it would come out mirrored and take the scaled call.
            bool lr = x[0] < x[1], tb = y[0] < y[2];
            int left = lr ? x[0] : x[1], top = tb ? y[0] : y[2];
            int w = lr ? x[1] - x[0] : x[0] - x[1], h = tb ? y[2] - y[0] : y[0] - y[2];
            int ul = lr ? u[0] : u[1], ur = lr ? u[1] : u[0];
            int vt = tb ? v[0] : v[2], vb = tb ? v[2] : v[0];
            if (ur - ul == w && vb - vt == h) {
                gr_draw_textured_rect(left, top, w, h, ul, vt, cx, cy, page);
            } else {
                gr_draw_textured_rect_scaled(left, top, w, h, ul, vt, ur, vb, cx, cy, page);
            }
            return;
        }
    }
    if (!rej0) {
        int32_t tx[3] = {x[0], x[1], x[2]}, ty[3] = {y[0], y[1], y[2]};
        prepare_precise_triangle(1, 3, 5, tx, ty);
        prepare_texture_triangle(1, 3, 5);
        gr_draw_textured_triangle(x[0], y[0], u[0], v[0], x[1], y[1], u[1], v[1], x[2], y[2], u[2], v[2], cx, cy, page);
    }
    if (!rej1) {
        int32_t tx[3] = {x[2], x[1], x[3]}, ty[3] = {y[2], y[1], y[3]};
        // Vertex i stands at word 1 + 2i, so vertices 2, 1, 3 are words 5, 3, 7.
        prepare_precise_triangle(5, 3, 7, tx, ty);
        prepare_texture_triangle(5, 3, 7);
        gr_draw_textured_triangle(x[2], y[2], u[2], v[2], x[1], y[1], u[1], v[1], x[3], y[3], u[3], v[3], cx, cy, page);
    }
}

// ---- Gouraud ----

void gouraud_triangle() {
    const uint32_t* c = cmd();
    int32_t x[3], y[3];
    uint16_t col[3];
    for (int i = 0; i < 3; ++i) {
        // Each vertex has its own colour word ahead of its position; the first one is also the
        // command word.
        col[i] = gpu_color24_to_15(c[2 * i]);
        parse_vertex(c[1 + 2 * i], &x[i], &y[i]);
    }
    if (!place_triangle(x, y)) return;
    semi(c[0]);
    prepare_precise_triangle(1, 3, 5, x, y);
    gr_draw_gouraud_triangle(x[0], y[0], col[0], x[1], y[1], col[1], x[2], y[2], col[2]);
}

void gouraud_quad() {
    const uint32_t* c = cmd();
    int32_t x[4], y[4];
    uint16_t col[4];
    for (int i = 0; i < 4; ++i) {
        col[i] = gpu_color24_to_15(c[2 * i]);
        parse_vertex(c[1 + 2 * i], &x[i], &y[i]);
    }
    bool rej0, rej1;
    reject_pair(x, y, true, &rej0, &rej1);
    if (rej0 && rej1) return;
    // Here a nonzero answer of either kind skips all four moves, whereas flat_quad tests bit 0
    // alone and still runs the screen transform.
    if (!ws_nw_radial_mask_transform(x, y)) {
        ws_screen_transform_quad(x);
        ws_auto_ui_transform_quad(x, y);
        ws_nw_backdrop_stretch_quad(x, y);
        ws_nw_hud_shift_vertices(x, 4);
    }
    offset(x, y, 4);
    if (draw_area_out_bbox(x, y, 4)) return;
    // While bit 0 is armed, records up to 32 quads with their final positions and 24-bit colours.
    // Once the buffer is full, quads are drawn without being recorded.
    if ((sq_cap_armed & 1) && sq_cap_count < 32) {
        SqCapRecord& r = sq_cap_buf[sq_cap_count++];
        for (int i = 0; i < 4; ++i) {
            r.x[i] = x[i];
            r.y[i] = y[i];
            r.c[i] = c[2 * i] & 0xFFFFFF;
        }
    }
    semi(c[0]);
    if (!rej0) {
        int32_t tx[3] = {x[0], x[1], x[2]}, ty[3] = {y[0], y[1], y[2]};
        prepare_precise_triangle(1, 3, 5, tx, ty);
        gr_draw_gouraud_triangle(x[0], y[0], col[0], x[1], y[1], col[1], x[2], y[2], col[2]);
    }
    if (!rej1) {
        int32_t tx[3] = {x[2], x[1], x[3]}, ty[3] = {y[2], y[1], y[3]};
        prepare_precise_triangle(5, 3, 7, tx, ty);
        gr_draw_gouraud_triangle(x[2], y[2], col[2], x[1], y[1], col[1], x[3], y[3], col[3]);
    }
}

// ---- Gouraud textured ----

struct ShadedTex {
    // Index 3 stays unset for a triangle, so only the quad path may read it.
    int32_t x[4], y[4];
    int u[4], v[4];
    uint32_t col[4];
};

// Each vertex takes three words: colour, position, texture coordinates. Vertex 2 is therefore
// words 6, 7 and 8. The mask removes the command byte from the first colour.
void decode_shaded_textured(const uint32_t* c, int n, ShadedTex* s) {
    for (int i = 0; i < n; ++i) {
        s->col[i] = c[3 * i] & 0xFFFFFF;
        parse_vertex(c[1 + 3 * i], &s->x[i], &s->y[i]);
        s->u[i] = u_of(c[2 + 3 * i]);
        s->v[i] = v_of(c[2 + 3 * i]);
    }
}

// Vertex 1 is the middle corner of both halves, so a and b select the triangle: 0, 2 for the first
// and 2, 3 for the second.
void draw_shaded_textured(const ShadedTex& s, int a, int b, const uint32_t* c) {
    gr_draw_shaded_textured_triangle(s.x[a], s.y[a], s.u[a], s.v[a], s.col[a], s.x[1], s.y[1], s.u[1], s.v[1], s.col[1],
                                     s.x[b], s.y[b], s.u[b], s.v[b], s.col[b], clut_x_of(c[2]), clut_y_of(c[2]),
                                     page_of(c[5]), (int)((c[0] >> 24) & 1));
}

void gouraud_textured_triangle() {
    if (native_wide_projective_draw()) return;
    const uint32_t* c = cmd();
    ShadedTex s;
    decode_shaded_textured(c, 3, &s);
    update_page(c[5]);
    if (!place_triangle(s.x, s.y)) return;
    // Passes the packet's full nine words. A zero low half of the answer means no bank, and the
    // triangle takes the ordinary path.
    uint32_t bank = g_gpu_links.mod_texture_packet_bank(source(), c, 9);
    if ((bank & 0xFFFF) == 0) {
        semi(c[0]);
        prepare_precise_triangle(1, 4, 7, s.x, s.y);
        prepare_texture_triangle(1, 4, 7);
        draw_shaded_textured(s, 0, 2, c);
        return;
    }
    // A mod texture bank needs the OpenGL renderer; elsewhere the triangle is dropped.
    if (!gr_select_texture_bank(bank)) return;
    semi(c[0]);
    prepare_precise_triangle(1, 4, 7, s.x, s.y);
    prepare_texture_triangle(1, 4, 7);
    ModTexturePrecision p;
    // Comes after the two prepare calls so that the mod's positions and weights replace what they
    // set.
    if (g_gpu_links.mod_texture_packet_precision(source(), &p)) {
        int32_t fx[3], fy[3];
        for (int i = 0; i < 3; ++i) {
            // Converts to 16.16 fixed point. The offset is added here because the mod's positions
            // do not include it: 10.5 with an offset of 16 becomes 26.5 * 65536 = 1736704.
            fx[i] = (int32_t)((p.x[i] + (float)g_gpu.draw_offset_x) * 65536.0f);
            fy[i] = (int32_t)((p.y[i] + (float)g_gpu.draw_offset_y) * 65536.0f);
        }
        gr_set_precise_triangle(1, fx[0], fy[0], fx[1], fy[1], fx[2], fy[2]);
        gr_set_perspective_triangle(1, p.w[0], p.w[1], p.w[2]);
    }
    draw_shaded_textured(s, 0, 2, c);
    // Deselects the bank so that later primitives do not sample it; nothing between the selection
    // and this point may return early.
    gr_select_texture_bank(0);
}

void gouraud_textured_quad() {
    if (native_wide_projective_draw()) return;
    const uint32_t* c = cmd();
    ShadedTex s;
    decode_shaded_textured(c, 4, &s);
    update_page(c[5]);
    bool rej0, rej1;
    reject_pair(s.x, s.y, true, &rej0, &rej1);
    if (rej0 && rej1) return;
    // These moves follow the size test and precede the offset, as in the other quads, but there is
    // no backdrop stretch and no mod bank is asked for.
    ws_screen_transform_quad(s.x);
    ws_auto_ui_transform_quad(s.x, s.y);
    ws_nw_hud_shift_vertices(s.x, 4);
    offset(s.x, s.y, 4);
    if (draw_area_out_bbox(s.x, s.y, 4)) return;
    semi(c[0]);
    if (!rej0) {
        int32_t tx[3] = {s.x[0], s.x[1], s.x[2]}, ty[3] = {s.y[0], s.y[1], s.y[2]};
        prepare_precise_triangle(1, 4, 7, tx, ty);
        prepare_texture_triangle(1, 4, 7);
        draw_shaded_textured(s, 0, 2, c);
    }
    if (!rej1) {
        int32_t tx[3] = {s.x[2], s.x[1], s.x[3]}, ty[3] = {s.y[2], s.y[1], s.y[3]};
        // Vertex i stands at word 1 + 3i, so vertices 2, 1, 3 are words 7, 4, 10.
        prepare_precise_triangle(7, 4, 10, tx, ty);
        prepare_texture_triangle(7, 4, 10);
        draw_shaded_textured(s, 2, 3, c);
    }
}

}  // namespace

void gp0_draw_polygon(uint32_t op) {
    // Three bits of the opcode choose the pipeline: 0x2C sets textured and quad, giving a flat
    // textured quad, and 0x38 sets Gouraud and quad.
    bool textured = op & 0x04, gouraud = op & 0x10, quad = op & 0x08;
    if (gouraud) {
        if (textured) {
            quad ? gouraud_textured_quad() : gouraud_textured_triangle();
        } else {
            quad ? gouraud_quad() : gouraud_triangle();
        }
    } else if (textured) {
        quad ? flat_textured_quad() : flat_textured_triangle();
    } else {
        quad ? flat_quad() : flat_triangle();
    }
}

void gp0_draw_line(uint32_t op) {
    const uint32_t* c = cmd();
    const GpuState& g = g_gpu;
    bool shaded = op & 0x10;
    int32_t x[2], y[2];
    uint16_t c0 = gpu_color24_to_15(c[0]), c1 = c0;
    parse_vertex(c[1], &x[0], &y[0]);
    // A shaded line has a second colour in word 2, which pushes its end point to word 3.
    if (shaded) {
        c1 = gpu_color24_to_15(c[2]);
        parse_vertex(c[3], &x[1], &y[1]);
    } else {
        parse_vertex(c[2], &x[1], &y[1]);
    }
    int32_t dx = x[1] - x[0], dy = y[1] - y[0];
    // Differences of exactly 1023 across and 511 down are still drawn. The test uses the decoded
    // points, before any shift.
    if (dx > 1023 || dx < -1023 || dy > 511 || dy < -511) return;
    GpuDisplayInfo d;
    if (!shaded && x[0] == x[1] && c0 == 0 && !(c[0] & (1u << 25)) && divider_layout(&d)) {
        int32_t cx = (int32_t)(d.display_x + d.width / 2);
        int32_t ylo = y[0] < y[1] ? y[0] : y[1], yhi = y[0] < y[1] ? y[1] : y[0];
        // Accepts the two columns around the centre, 159 and 160 for a 320-wide picture at column
        // 0. The end row belongs to the line, hence the + 1: rows 0 to 239 cover a height of 240.
        if (x[0] + g.draw_offset_x >= cx - 1 && x[0] + g.draw_offset_x <= cx && ylo <= 0 &&
            yhi + 1 >= (int32_t)d.height) {
            gr_wide_disable_target();
            gr_set_semi_transparency(0, g.semi_transparency);
            gr_draw_line(x[0] + g.draw_offset_x, y[0] + g.draw_offset_y, x[1] + g.draw_offset_x, y[1] + g.draw_offset_y,
                         c0);
            ws_nw_sync_target();
            return;
        }
    }
    // Of the widescreen moves a line takes only the HUD shift, again before the offset and the
    // drawing-area test.
    ws_nw_hud_shift_vertices(x, 2);
    offset(x, y, 2);
    if (draw_area_out_bbox(x, y, 2)) return;
    semi(c[0]);
    if (shaded) {
        gr_draw_shaded_line(x[0], y[0], c0, x[1], y[1], c1);
    } else {
        gr_draw_line(x[0], y[0], x[1], y[1], c0);
    }
}
