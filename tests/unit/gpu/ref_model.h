// A test-only model of the software rasteriser's drawing rules, written from the rules
// themselves (coverage, interpolation, texel fetch, modulation, blending, mask bits), used
// to check the backend on many random primitives. It keeps its own video memory.
#pragma once

#include <cstdint>
#include <vector>

namespace ref {

struct State {
    int clip_l = 0, clip_t = 0, clip_r = 1023, clip_b = 511;
    bool semi = false;
    int mode = 0;
    bool mask_set = false, mask_check = false;
    int tw_mx = 0, tw_my = 0, tw_ox = 0, tw_oy = 0;
    int mod_r = 16, mod_g = 16, mod_b = 16;
    bool raw = false;
    bool persp = false;
    float q[3] = {1, 1, 1};
    bool filter = false;   // bilinear texel filter
    bool precise = false;  // sub-pixel vertices (16.16) for the enlarged and wide images
    int x16[3] = {0, 0, 0}, y16[3] = {0, 0, 0};
    int lim[4] = {0, 0, 255, 255};  // u min, v min, u max, v max
};

// One image the model draws into: the 1x video memory (scale 1) or an enlarged copy.
struct Image {
    int scale = 1;
    int w = 1024, h = 512;
    std::vector<uint16_t> px;
};

// A widened copy of one frame buffer: `width` columns of which `margin` on each side lie
// outside the frame buffer at video-memory x `base`; the view shifts it by `shift` and
// leaves `pad_left` / `pad_right` columns alone.
struct Wide {
    bool on = false;
    int width = 0, margin = 0, base = 0, shift = 0, pad_left = 0, pad_right = 0;
    std::vector<uint16_t> px;  // (width x scale) x (512 x scale)
};

struct Model {
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
    State st;
    Image hr;  // empty unless scale >= 2
    int scale = 1;
    Wide wide;
};

void set_window(Model& m, uint32_t word);
void set_modulation(Model& m, int r8, int g8, int b8, bool raw);

void flat_triangle(Model& m, const int x[3], const int y[3], uint16_t c);
void gouraud_triangle(Model& m, const int x[3], const int y[3], const uint16_t c[3]);
void textured_triangle(Model& m, const int x[3], const int y[3], const int u[3], const int v[3], int clut_x, int clut_y,
                       int page);
void shaded_textured_triangle(Model& m, const int x[3], const int y[3], const int u[3], const int v[3],
                              const uint32_t c24[3], int clut_x, int clut_y, int page, bool raw);
void flat_rect(Model& m, int x, int y, int w, int h, uint16_t c);
void textured_rect(Model& m, int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int page);
void textured_rect_scaled(Model& m, int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y,
                          int page);
void line(Model& m, int x0, int y0, int x1, int y1, uint16_t c);
void shaded_line(Model& m, int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
void fill(Model& m, int x, int y, int w, int h, uint16_t c);
void copy(Model& m, int sx, int sy, int dx, int dy, int w, int h);

}  // namespace ref
