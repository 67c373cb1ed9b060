// Pieces shared by the polygon, line and rectangle pipelines: size rejection, precise and
// perspective preparation, and the common drawing-state steps.
#pragma once

#include <cstdint>

// True when the triangle of points a, 1 and b (decoded, without the drawing offset) must not
// be drawn: more than 1023 pixels across or 511 down, unless its true extent is known from
// precise geometry in a native-wide scene.
bool gpu_triangle_rejected(const int32_t* xs, const int32_t* ys, int a, int b);
// Sets or clears the backend's precise and depth triangle (and frame-generation sources) for
// the triangle whose vertex words stand at i0..i2 of the command, drawn at xs, ys.
void prepare_precise_triangle(int i0, int i1, int i2, const int32_t* xs, const int32_t* ys);
// Sets or clears the backend's perspective weights for that triangle.
void prepare_texture_triangle(int i0, int i1, int i2);

namespace gpu_pipe {

// Semi: the command's semi-transparency flag with the current blend mode.
void semi(uint32_t w0);
// Modulate: the command's colour and raw flag, then Semi.
void modulate(uint32_t w0);
void offset(int32_t* xs, int32_t* ys, int n);
void update_page(uint32_t page_word);
uint16_t page_of(uint32_t w);
uint16_t clut_x_of(uint32_t w);
uint16_t clut_y_of(uint32_t w);
uint16_t current_page();
// Source address of the command (GPU_SOURCE_NONE when written by the CPU).
uint32_t source();
// Display height for the full-screen tests (240 when the display reports none).
int32_t display_height();

}  // namespace gpu_pipe
