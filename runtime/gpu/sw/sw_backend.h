// The software rasteriser: the reference backend. Draws into the 1x video memory and, when
// they exist, into a high-resolution image (2x to 4x) and the current wide surface.
#pragma once

#include <cstdint>

// Set-up and state.
void sw_renderer_init(uint16_t* vram);
void sw_renderer_rebind_vram(uint16_t* vram);
int sw_renderer_set_scale(int scale);
int sw_renderer_scale();
void sw_set_faithful_authority(int on);
int sw_faithful_authority();
int sw_set_texture_filter(int on);
int sw_texture_filter();
void sw_set_semi_transparency(int enabled, int mode);
void sw_set_mask_bits(int set_mask, int check_mask);
void sw_set_texture_window(uint32_t word);
void sw_set_color_modulation(int r, int g, int b, int raw);
void sw_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void sw_set_perspective_triangle(int valid, float q0, float q1, float q2);
int sw_perspective_triangle_count();
void sw_set_draw_area(int x1, int y1, int x2, int y2);
void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void sw_set_draw_offset(int x, int y);

// Pixel access and transfers.
void sw_vram_write(int x, int y, uint16_t value);
uint16_t sw_vram_read(int x, int y);
void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* source);
void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* destination);
void sw_fill_rect(int x, int y, int w, int h, uint16_t colour);
void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h);

// Forms of the textured spans: the build's baseline and the AVX2 one. The fastest the CPU runs
// is used unless a form is chosen here (tests run each); answers 0, keeping the choice, for a
// form this CPU or build cannot run.
enum { SW_SPAN_BASELINE = 0, SW_SPAN_AVX2 = 1, SW_SPAN_FORMS = 2 };
int sw_use_span_form(int form);

// Triangles.
void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2);
void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t texpage, int raw);

// Rectangles and lines.
void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t texpage);
void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage);
void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);

// Scan-out and wide surfaces.
int sw_render_display(uint32_t* destination, int pitch_bytes, int x, int y, int w, int h);
int sw_render_display_hires(uint32_t* destination, int pitch_bytes, int x, int y, int w, int h);
void sw_wide_configure(int width, int margin);
void sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
uint16_t* sw_wide_set_target(int key);
void sw_wide_disable_target();
void sw_wide_clear(int key, int y, int h, uint16_t colour);
void sw_wide_clear_margins(int key, int y, int h, uint16_t colour, int flags);
int sw_render_wide_display(uint32_t* destination, int pitch_bytes, int key, int y, int h);
int sw_wide_dump_full(uint32_t* destination, int capacity, uint32_t* width, uint32_t* height, int key);
int sw_wide_width();
void sw_wide_emit_tile(int clip_top, int x, int y, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t texpage,
                       uint32_t modulation, int semi, int mode, int raw);

// Conversion of one video-memory pixel to the host's 0xAARRGGBB.
inline uint32_t sw_pixel_to_argb(uint16_t p) {
    uint32_t r = p & 31, g = (p >> 5) & 31, b = (p >> 10) & 31;
    r = (r << 3) | (r >> 2);
    g = (g << 3) | (g >> 2);
    b = (b << 3) | (b >> 2);
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}
