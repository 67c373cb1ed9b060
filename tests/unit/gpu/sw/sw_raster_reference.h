// The software rasteriser's triangles, rectangles and lines in their plain form, one pixel at a
// time from the hardware's rules (sw_plain_stage.h), kept as the model the runtime's rasteriser
// is tested against. Same arguments and state as the sw_draw_ functions.
#pragma once

#include <cstdint>

void ref_sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void ref_sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2);
void ref_sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                   int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void ref_sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                          uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                          uint16_t clut_y, uint16_t texpage, int raw);
void ref_sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void ref_sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                               uint16_t texpage);
void ref_sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t texpage);
void ref_sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void ref_sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
// Video memory copies at 1x (no enlarged image).
void ref_sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
