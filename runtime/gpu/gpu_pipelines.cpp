// Drawing pipelines of the GP0 primitives without the widescreen layer: decode, size
// rejection, drawing offset, cull against the drawing area, semi-transparency and
// modulation state, then one backend call per triangle, line or rectangle. Quadrilaterals
// are drawn as the triangles (0, 1, 2) and (2, 1, 3).
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_commands.h"

namespace {

const uint32_t* cmd() { return g_gpu.gp0_cmd_buf; }

void semi(uint32_t w0) { gr_set_semi_transparency((int)((w0 >> 25) & 1), g_gpu.semi_transparency); }

void modulate(uint32_t w0) {
    gr_set_color_modulation((int)(w0 & 0xFF), (int)((w0 >> 8) & 0xFF), (int)((w0 >> 16) & 0xFF),
                            (int)((w0 >> 24) & 1));
    semi(w0);
}

void offset(int32_t* xs, int32_t* ys, int n) {
    for (int i = 0; i < n; ++i) {
        xs[i] += g_gpu.draw_offset_x;
        ys[i] += g_gpu.draw_offset_y;
    }
}

// The console's size limit: at most 1023 pixels across and 511 down.
bool triangle_rejected(const int32_t* xs, const int32_t* ys, int a, int b) {
    int32_t x[3] = {xs[a], xs[1], xs[b]}, y[3] = {ys[a], ys[1], ys[b]};
    int32_t minx = x[0], maxx = x[0], miny = y[0], maxy = y[0];
    for (int i = 1; i < 3; ++i) {
        if (x[i] < minx) minx = x[i];
        if (x[i] > maxx) maxx = x[i];
        if (y[i] < miny) miny = y[i];
        if (y[i] > maxy) maxy = y[i];
    }
    return !(maxx - minx < 1024 && maxy - miny < 512);
}

// No precise geometry or perspective data reach the backend without the geometry layer.
void prepare(bool textured) {
    gr_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    if (textured) gr_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
}

void update_page(uint32_t page_word) {
    uint32_t p = page_word >> 16;
    g_gpu.texpage_x = (int32_t)(p & 0xF);
    g_gpu.texpage_y = (int32_t)((p >> 4) & 1);
    g_gpu.semi_transparency = (int32_t)((p >> 5) & 3);
    g_gpu.texpage_colors = (int32_t)((p >> 7) & 3);
}

uint16_t page_of(uint32_t w) { return (uint16_t)((w >> 16) & 0x1FF); }
uint16_t clut_x_of(uint32_t w) { return (uint16_t)(((w >> 16) & 0x3F) * 16); }
uint16_t clut_y_of(uint32_t w) { return (uint16_t)((w >> 22) & 0x1FF); }
int u_of(uint32_t w) { return (int)(w & 0xFF); }
int v_of(uint32_t w) { return (int)((w >> 8) & 0xFF); }

uint16_t current_page() {
    const GpuState& g = g_gpu;
    return (uint16_t)((g.texpage_x & 0xF) | ((g.texpage_y & 1) << 4) |
                      ((g.semi_transparency & 3) << 5) | ((g.texpage_colors & 3) << 7));
}

bool axis_aligned_quad(const int32_t* x, const int32_t* y) {
    int32_t minx = x[0], maxx = x[0], miny = y[0], maxy = y[0];
    for (int i = 1; i < 4; ++i) {
        if (x[i] < minx) minx = x[i];
        if (x[i] > maxx) maxx = x[i];
        if (y[i] < miny) miny = y[i];
        if (y[i] > maxy) maxy = y[i];
    }
    bool seen[4] = {false, false, false, false};
    for (int i = 0; i < 4; ++i) {
        bool l = x[i] == minx, r = x[i] == maxx, t = y[i] == miny, b = y[i] == maxy;
        if (!((l || r) && (t || b))) return false;
        int corner = (r && !l ? 1 : 0) + (b && !t ? 2 : 0);
        if (seen[corner]) return false;
        seen[corner] = true;
    }
    return true;
}

void flat_polygon(uint32_t op) {
    const uint32_t* c = cmd();
    bool quad = op & 0x08;
    int n = quad ? 4 : 3;
    int32_t x[4], y[4];
    for (int i = 0; i < n; ++i) parse_vertex(c[1 + i], &x[i], &y[i]);
    uint16_t colour = gpu_color24_to_15(c[0]);
    bool rej0 = triangle_rejected(x, y, 0, 2);
    bool rej1 = quad ? triangle_rejected(x, y, 2, 3) : true;
    if (rej0 && rej1) return;
    offset(x, y, n);
    if (draw_area_out_bbox(x, y, n)) return;
    semi(c[0]);
    if (quad && (c[0] & (1u << 25)) && axis_aligned_quad(x, y)) {
        int32_t minx = x[0], maxx = x[0], miny = y[0], maxy = y[0];
        for (int i = 1; i < 4; ++i) {
            minx = x[i] < minx ? x[i] : minx;
            maxx = x[i] > maxx ? x[i] : maxx;
            miny = y[i] < miny ? y[i] : miny;
            maxy = y[i] > maxy ? y[i] : maxy;
        }
        if (maxx - minx > 0 && maxy - miny > 0) gr_draw_flat_rect(minx, miny, maxx - minx, maxy - miny, colour);
        return;
    }
    if (!rej0) {
        prepare(false);
        gr_draw_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], colour);
    }
    if (!rej1) {
        prepare(false);
        gr_draw_flat_triangle(x[2], y[2], x[1], y[1], x[3], y[3], colour);
    }
}

void flat_textured_polygon(uint32_t op) {
    const uint32_t* c = cmd();
    bool quad = op & 0x08;
    int n = quad ? 4 : 3;
    int32_t x[4], y[4];
    int u[4], v[4];
    for (int i = 0; i < n; ++i) {
        parse_vertex(c[1 + 2 * i], &x[i], &y[i]);
        u[i] = u_of(c[2 + 2 * i]);
        v[i] = v_of(c[2 + 2 * i]);
    }
    update_page(c[4]);
    uint16_t cx = clut_x_of(c[2]), cy = clut_y_of(c[2]), page = page_of(c[4]);
    bool rej0 = triangle_rejected(x, y, 0, 2);
    bool rej1 = quad ? triangle_rejected(x, y, 2, 3) : true;
    if (rej0 && rej1) return;
    offset(x, y, n);
    if (draw_area_out_bbox(x, y, n)) return;
    modulate(c[0]);
    if (quad && y[0] == y[1] && y[2] == y[3] && x[0] == x[2] && x[1] == x[3] && u[0] == u[2] &&
        u[1] == u[3] && v[0] == v[1] && v[2] == v[3] && x[0] != x[1] && y[0] != y[2]) {
        int left = x[0] < x[1] ? x[0] : x[1], top = y[0] < y[2] ? y[0] : y[2];
        int w = x[0] < x[1] ? x[1] - x[0] : x[0] - x[1];
        int h = y[0] < y[2] ? y[2] - y[0] : y[0] - y[2];
        int ul = x[0] < x[1] ? u[0] : u[1], ur = x[0] < x[1] ? u[1] : u[0];
        int vt = y[0] < y[2] ? v[0] : v[2], vb = y[0] < y[2] ? v[2] : v[0];
        if (ur - ul == w && vb - vt == h) {
            gr_draw_textured_rect(left, top, w, h, ul, vt, cx, cy, page);
        } else {
            gr_draw_textured_rect_scaled(left, top, w, h, ul, vt, ur, vb, cx, cy, page);
        }
        return;
    }
    if (!rej0) {
        prepare(true);
        gr_draw_textured_triangle(x[0], y[0], u[0], v[0], x[1], y[1], u[1], v[1], x[2], y[2], u[2],
                                  v[2], cx, cy, page);
    }
    if (!rej1) {
        prepare(true);
        gr_draw_textured_triangle(x[2], y[2], u[2], v[2], x[1], y[1], u[1], v[1], x[3], y[3], u[3],
                                  v[3], cx, cy, page);
    }
}

void gouraud_polygon(uint32_t op) {
    const uint32_t* c = cmd();
    bool quad = op & 0x08;
    int n = quad ? 4 : 3;
    int32_t x[4], y[4];
    uint16_t col[4];
    for (int i = 0; i < n; ++i) {
        col[i] = gpu_color24_to_15(c[2 * i]);
        parse_vertex(c[1 + 2 * i], &x[i], &y[i]);
    }
    bool rej0 = triangle_rejected(x, y, 0, 2);
    bool rej1 = quad ? triangle_rejected(x, y, 2, 3) : true;
    if (rej0 && rej1) return;
    offset(x, y, n);
    if (draw_area_out_bbox(x, y, n)) return;
    semi(c[0]);
    if (!rej0) {
        prepare(false);
        gr_draw_gouraud_triangle(x[0], y[0], col[0], x[1], y[1], col[1], x[2], y[2], col[2]);
    }
    if (!rej1) {
        prepare(false);
        gr_draw_gouraud_triangle(x[2], y[2], col[2], x[1], y[1], col[1], x[3], y[3], col[3]);
    }
}

void gouraud_textured_polygon(uint32_t op) {
    const uint32_t* c = cmd();
    bool quad = op & 0x08;
    int n = quad ? 4 : 3;
    int32_t x[4], y[4];
    int u[4], v[4];
    uint32_t col[4];
    for (int i = 0; i < n; ++i) {
        col[i] = c[3 * i] & 0xFFFFFF;
        parse_vertex(c[1 + 3 * i], &x[i], &y[i]);
        u[i] = u_of(c[2 + 3 * i]);
        v[i] = v_of(c[2 + 3 * i]);
    }
    update_page(c[5]);
    uint16_t cx = clut_x_of(c[2]), cy = clut_y_of(c[2]), page = page_of(c[5]);
    int raw = (int)((c[0] >> 24) & 1);
    bool rej0 = triangle_rejected(x, y, 0, 2);
    bool rej1 = quad ? triangle_rejected(x, y, 2, 3) : true;
    if (rej0 && rej1) return;
    offset(x, y, n);
    if (draw_area_out_bbox(x, y, n)) return;
    semi(c[0]);
    if (!rej0) {
        prepare(true);
        gr_draw_shaded_textured_triangle(x[0], y[0], u[0], v[0], col[0], x[1], y[1], u[1], v[1],
                                         col[1], x[2], y[2], u[2], v[2], col[2], cx, cy, page, raw);
    }
    if (!rej1) {
        prepare(true);
        gr_draw_shaded_textured_triangle(x[2], y[2], u[2], v[2], col[2], x[1], y[1], u[1], v[1],
                                         col[1], x[3], y[3], u[3], v[3], col[3], cx, cy, page, raw);
    }
}

// Rectangle cull against the drawing area.
bool rect_culled(int x, int y, int w, int h) {
    const GpuState& g = g_gpu;
    return g.draw_area_left >= x + w || g.draw_area_right < x || g.draw_area_top >= y + h ||
           g.draw_area_bottom < y;
}

}  // namespace

void gp0_draw_polygon(uint32_t op) {
    bool textured = op & 0x04, gouraud = op & 0x10;
    if (gouraud) {
        textured ? gouraud_textured_polygon(op) : gouraud_polygon(op);
    } else {
        textured ? flat_textured_polygon(op) : flat_polygon(op);
    }
}

void gp0_draw_line(uint32_t op) {
    const uint32_t* c = cmd();
    bool shaded = op & 0x10;
    int32_t x[2], y[2];
    uint16_t c0 = gpu_color24_to_15(c[0]), c1 = c0;
    parse_vertex(c[1], &x[0], &y[0]);
    if (shaded) {
        c1 = gpu_color24_to_15(c[2]);
        parse_vertex(c[3], &x[1], &y[1]);
    } else {
        parse_vertex(c[2], &x[1], &y[1]);
    }
    int32_t dx = x[1] - x[0], dy = y[1] - y[0];
    if (dx > 1023 || dx < -1023 || dy > 511 || dy < -511) return;
    offset(x, y, 2);
    if (draw_area_out_bbox(x, y, 2)) return;
    semi(c[0]);
    if (shaded) {
        gr_draw_shaded_line(x[0], y[0], c0, x[1], y[1], c1);
    } else {
        gr_draw_line(x[0], y[0], x[1], y[1], c0);
    }
}

void gp0_draw_rect(uint32_t op) {
    const uint32_t* c = cmd();
    const GpuState& g = g_gpu;
    bool textured = op & 0x04;
    int32_t x, y;
    parse_vertex(c[1], &x, &y);
    int w, h;
    int size_kind = (int)((op >> 3) & 3);
    uint32_t tex = textured ? c[2] : 0;
    switch (size_kind) {
        case 0:
            if (textured) {
                w = (int)(c[3] & 0x3FF);
                h = (int)((c[3] >> 16) & 0x1FF);
            } else {
                uint32_t sw = c[2] & 0xFFFF, sh = c[2] >> 16;
                w = (int)(sw > 1023 ? 1023 : sw);
                h = (int)(sh > 511 ? 511 : sh);
            }
            break;
        case 1: w = h = 1; break;
        case 2: w = h = 8; break;
        default: w = h = 16; break;
    }
    if (w < 1 || h < 1) return;
    x += g.draw_offset_x;
    y += g.draw_offset_y;
    if (size_kind == 1) {
        // A one-pixel flat rectangle is dropped outside the drawing area; a textured one is
        // clipped by the backend.
        if (!textured && (x < g.draw_area_left || x > g.draw_area_right || y < g.draw_area_top ||
                          y > g.draw_area_bottom))
            return;
    } else if (!(size_kind == 3 && !textured)) {
        if (rect_culled(x, y, w, h)) return;
    }
    if (textured) {
        modulate(c[0]);
        gr_draw_textured_rect(x, y, w, h, u_of(tex), v_of(tex), clut_x_of(tex), clut_y_of(tex),
                              current_page());
    } else {
        semi(c[0]);
        gr_draw_flat_rect(x, y, w, h, gpu_color24_to_15(c[0]));
    }
}
