// A backend that records the calls the pipelines make (as text lines) and forwards drawing to
// the software backend, for tests of what reaches the backend and in which order.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/sw/sw_backend.h"

// A static inside an inline function is one object for the whole program, so all test sources that
// include this header share the log. Nothing here empties it: a test has to clear it before the
// calls it wants to look at.
inline std::vector<std::string>& rec_log() {
    static std::vector<std::string> log;
    return log;
}

// The arguments go to snprintf as they are, so their types must match the format. A line longer
// than 255 characters is cut off.
template <typename... A>
inline void rec(const char* fmt, A... a) {
    char buf[256];
    std::snprintf(buf, sizeof(buf), fmt, a...);
    rec_log().push_back(buf);
}

// The table is built on the first call, and later calls return the same pointer. It starts as a
// copy of SW_BACKEND, so a slot that is not replaced below still works but leaves no line in the
// log.
inline const GpuBackend* recording_backend() {
    static GpuBackend b = [] {
        GpuBackend t = SW_BACKEND;
        t.name = "recording";
        // The usual pattern: log first, then forward, so that the software backend's state and
        // pixels keep up with what was recorded.
        t.set_semi_transparency = [](int e, int m) {
            rec("semi %d %d", e, m);
            sw_set_semi_transparency(e, m);
        };
        t.set_mask_bits = [](int s, int c) {
            rec("mask %d %d", s, c);
            sw_set_mask_bits(s, c);
        };
        t.set_texture_window = [](uint32_t w) {
            rec("window %05X", w);
            sw_set_texture_window(w);
        };
        t.set_color_modulation = [](int r, int g, int bl, int raw) {
            rec("modulate %d %d %d %d", r, g, bl, raw);
            sw_set_color_modulation(r, g, bl, raw);
        };
        // Recorded but not forwarded, like the perspective, depth, dither and upload_open slots,
        // so these calls do not reach the software backend. Coordinates are printed as hex bit
        // patterns: 65536 gives 10000 and -1 gives FFFFFFFF.
        t.set_precise_triangle = [](int v, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
            rec("precise %d %X %X %X %X %X %X", v, x0, y0, x1, y1, x2, y2);
        };
        t.set_perspective_triangle = [](int v, float a, float b2, float c) {
            // %g drops trailing zeros, so an expected line has 1 for 1.0f and 0.5 for 0.5f.
            rec("perspective %d %g %g %g", v, (double)a, (double)b2, (double)c);
        };
        t.set_depth_triangle = [](int v, float a, float b2, float c) {
            rec("depth %d %g %g %g", v, (double)a, (double)b2, (double)c);
        };
        t.set_dither = [](int e) { rec("dither %d", e); };
        t.set_draw_area = [](int l, int tp, int r, int bt) {
            rec("area %d %d %d %d", l, tp, r, bt);
            sw_set_draw_area(l, tp, r, bt);
        };
        t.set_draw_offset = [](int x, int y) {
            rec("offset %d %d", x, y);
            sw_set_draw_offset(x, y);
        };
        t.vram_upload_open = [](int o) { rec("upload_open %d", o); };
        t.draw_flat_triangle = [](int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
            rec("flat_tri %d %d %d %d %d %d %04X", x0, y0, x1, y1, x2, y2, c);
            sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
        };
        // The line holds positions without colours; the colours are just passed on.
        t.draw_gouraud_triangle = [](int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                                     uint16_t c2) {
            rec("gouraud_tri %d %d %d %d %d %d", x0, y0, x1, y1, x2, y2);
            sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
        };
        // Texture coordinates, palette and page are left out of the line, so a test cannot check
        // them through the log.
        t.draw_textured_triangle = [](int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                      int u2, int v2, uint16_t cx, uint16_t cy, uint16_t p) {
            rec("tex_tri %d %d %d %d %d %d", x0, y0, x1, y1, x2, y2);
            sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, p);
        };
        t.draw_shaded_textured_triangle = [](int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                             int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                             uint16_t cx, uint16_t cy, uint16_t p, int raw) {
            rec("shaded_tex_tri %d %d %d %d %d %d", x0, y0, x1, y1, x2, y2);
            sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, p,
                                             raw);
        };
        t.draw_flat_rect = [](int x, int y, int w, int h, uint16_t c) {
            rec("flat_rect %d %d %d %d %04X", x, y, w, h, c);
            sw_draw_flat_rect(x, y, w, h, c);
        };
        // Unlike the triangles, rectangles do log their texture coordinates, though not the
        // palette or page.
        t.draw_textured_rect = [](int x, int y, int w, int h, int u, int v, uint16_t cx, uint16_t cy, uint16_t p) {
            rec("tex_rect %d %d %d %d %d %d", x, y, w, h, u, v);
            sw_draw_textured_rect(x, y, w, h, u, v, cx, cy, p);
        };
        t.draw_textured_rect_scaled = [](int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t cx,
                                         uint16_t cy, uint16_t p) {
            rec("tex_rect_scaled %d %d %d %d %d %d %d %d", x, y, w, h, u0, v0, u1, v1);
            sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, cx, cy, p);
        };
        t.draw_line = [](int x0, int y0, int x1, int y1, uint16_t c) {
            rec("line %d %d %d %d", x0, y0, x1, y1);
            sw_draw_line(x0, y0, x1, y1, c);
        };
        return t;
    }();
    return &b;
}

// Lines of the log that start with the prefix.
inline std::vector<std::string> rec_lines(const char* prefix) {
    std::vector<std::string> out;
    // rfind with position 0 tries a match at the start of the line and nowhere else. The prefix
    // "tex_rect" also picks up "tex_rect_scaled" lines; "tex_rect " with a space does not.
    for (const std::string& s : rec_log())
        if (s.rfind(prefix, 0) == 0) out.push_back(s);
    return out;
}
