// Renderer backend interface: one operation table per renderer and the gr_ forwarders
// through which the GPU reaches the active one. The GPU names no renderer: the software
// rasteriser's table is the default, and the program's start-up installs the one it chose.
#pragma once

#include <cstdint>

// Coordinates are video-memory pixels with the drawing offset already applied. c15 colours
// are BGR555, c24 colours 24-bit RGB (red in bits 0-7). clut_x is in pixels (a multiple of
// 16), clut_y a line; texpage is the 9-bit page attribute (x base 0-3, y base 4, blend mode
// 5-6, colour depth 7-8). Slots marked optional may be null.
struct GpuBackend {
    const char* name;
    void (*init)(uint16_t* vram);                                        // 1
    int (*set_scale)(int scale);                                         // 2
    int (*scale)();                                                      // 3
    int (*set_texture_filter)(int filter);                               // 4
    int (*texture_filter)();                                             // 5
    void (*set_semi_transparency)(int enabled, int mode);                // 6
    void (*set_mask_bits)(int set_mask, int check_mask);                 // 7
    void (*set_texture_window)(uint32_t word);                           // 8
    void (*set_color_modulation)(int r, int g, int b, int raw_texture);  // 9
    void (*set_precise_triangle)(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                 int32_t y2);                                                  // 10 optional
    void (*set_perspective_triangle)(int valid, float w0, float w1, float w2);                 // 11 optional
    void (*set_dither)(int enabled);                                                           // 12 optional
    void (*fill_rect)(int x, int y, int w, int h, uint16_t c15);                               // 13
    void (*copy_rect)(int src_x, int src_y, int dst_x, int dst_y, int w, int h);               // 14
    void (*draw_flat_triangle)(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c15);  // 15
    void (*draw_gouraud_triangle)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                                  uint16_t c2);  // 16
    void (*draw_textured_triangle)(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                   int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);  // 17
    void (*draw_shaded_textured_triangle)(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                          uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                          uint16_t clut_y, uint16_t texpage,
                                          int raw_texture);            // 18
    void (*draw_flat_rect)(int x, int y, int w, int h, uint16_t c15);  // 19
    void (*draw_textured_rect)(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                               uint16_t texpage);  // 20
    void (*draw_textured_rect_scaled)(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                      uint16_t clut_y,
                                      uint16_t texpage);                                 // 21
    void (*draw_line)(int x0, int y0, int x1, int y1, uint16_t c15);                     // 22
    void (*draw_shaded_line)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);  // 23
    int (*render_display)(uint32_t* out, int pitch_bytes, int x, int y, int w, int h);   // 24
    int (*render_display_hires)(uint32_t* out, int pitch_bytes, int x, int y, int w,
                                int h);                                                  // 25
    void (*vram_write)(int x, int y, uint16_t pixel);                                    // 26
    uint16_t (*vram_read)(int x, int y);                                                 // 27
    void (*vram_transfer_in)(int x, int y, int w, int h, const uint16_t* pixels);        // 28
    void (*vram_transfer_out)(int x, int y, int w, int h, uint16_t* out);                // 29
    void (*set_draw_area)(int left, int top, int right, int bottom);                     // 30
    void (*get_draw_area)(int* left, int* top, int* right, int* bottom);                 // 31
    void (*set_draw_offset)(int x, int y);                                               // 32
    void (*wide_configure)(int wide_width, int margin);                                  // 33 optional
    void (*wide_set_view)(int enabled, int shift, int pad_left, int pad_right);          // 34 optional
    void (*wide_set_target)(int base_x);                                                 // 35 optional
    void (*wide_disable_target)();                                                       // 36 optional
    void (*wide_clear)(int base_x, int y, int height, uint16_t c15);                     // 37 optional
    void (*wide_clear_margins)(int base_x, int y, int height, uint16_t c15, int flags);  // 38 optional
    int (*render_wide_display)(uint32_t* out, int pitch_bytes, int base_x, int first_line,
                               int line_count);  // 39 optional
    int (*wide_dump_full)(uint32_t* out, int capacity, uint32_t* width, uint32_t* height,
                          int base_x);                                                 // 40 optional
    void (*set_depth_triangle)(int valid, float z0, float z1, float z2);               // 41 optional
    void (*hd_texture_note)(uint32_t type, int a, int b, int c, int d, int e, int f);  // 42 optional
    void (*vram_upload_open)(int open);                                                // 43 optional
    // Questions only a renderer of its own answers; empty in the software rasteriser, where the
    // forwarders answer 0 or do nothing.
    void (*note_wide_triangle_recovery)(int wide);  // 44 optional
    int (*frame_generation)();                      // 45 optional
    void (*fg_source)(const uint32_t first[3], const uint32_t mid[9], const uint32_t sixth[3], const int32_t x[3],
                      const int32_t y[3]);                // 46 optional
    int (*select_texture_bank)(uint32_t bank);            // 47 optional
    int (*select_texture_bank_live_clut)(uint32_t bank);  // 48 optional
    int (*texture_banks_supported)();                     // 49 optional
    int (*projective_supported)();                        // 50 optional
    // Three vertices of eight doubles each: clip x, clip y, w, u, v, r, g, b.
    void (*draw_projected_triangle)(const double vertices[24], uint16_t page, uint16_t clut_x, uint16_t clut_y, int raw,
                                    int semi, int texture_correction);  // 51 optional
    // 1 for a renderer that draws from precise vertices at an internal scale and watches its own
    // textured draws for the texture dumper; 0 for the software rasteriser.
    int hardware;
};

// High-definition texture note types carried by the hd_texture_note slot.
enum {
    GR_HD_NOTE_OVERWRITTEN = 0,
    GR_HD_NOTE_UPLOAD_LANDED = 1,
    GR_HD_NOTE_UPLOAD_BEGINS = 2,
    GR_HD_NOTE_COPY_BEGINS = 3,
    GR_HD_NOTE_COPY_ENDS = 4,
};

extern const GpuBackend SW_BACKEND;

// The high-definition texture system as the forwarding layer reaches it. The default answers
// as if no replacement session existed (nothing active, no note taken); content_install_links
// installs the system's own functions, a test may install its own (null restores the default).
struct GrHdTextureHooks {
    int (*active)();
    int (*dump_enabled)();
    void (*set_vram)(uint16_t* vram);
    void (*invalidate)(int x, int y, int w, int h);
    void (*track_upload)(int x, int y, int w, int h, const uint16_t* pixels);
    void (*begin_upload)(int x, int y, int w, int h);
    void (*begin_copy)(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
    void (*end_copy)();
    void (*observe_draw)(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int box[4], uint32_t texture_window,
                         int semi);
};
void gr_set_hd_texture_hooks(const GrHdTextureHooks* hooks);

// Makes `table` the active backend; null restores SW_BACKEND. The table must outlive its use.
void gr_install_backend(const GpuBackend* table);
// The active table's hardware flag.
int gr_hardware();
// A renderer tells the GPU whether its precise-geometry effects (depth, colour perspective,
// seams) want depth values with each precise triangle; off until told.
void gpu_set_pgxp_render_wanted(int wanted);
int gr_wide_supported();
// The active table (SW_BACKEND until the start-up installs another).
const GpuBackend* gr_active_backend();
// Installs a table whose hardware flag is taken as `hardware`; for tests that bring their own
// backend and play either kind.
void gr_install_backend_for_test(const GpuBackend* table, int hardware);

// Forwarders, one per slot.
void gr_init(uint16_t* vram);
int gr_set_scale(int scale);
int gr_scale();
int gr_set_texture_filter(int filter);
int gr_texture_filter();
void gr_set_semi_transparency(int enabled, int mode);
void gr_set_mask_bits(int set_mask, int check_mask);
void gr_set_texture_window(uint32_t word);
void gr_set_color_modulation(int r, int g, int b, int raw_texture);
void gr_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void gr_set_perspective_triangle(int valid, float w0, float w1, float w2);
void gr_set_dither(int enabled);
void gr_fill_rect(int x, int y, int w, int h, uint16_t c15);
void gr_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c15);
void gr_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2);
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t texpage, int raw_texture);
void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t c15);
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t texpage);
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage);
void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t c15);
void gr_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
int gr_render_display(uint32_t* out, int pitch_bytes, int x, int y, int w, int h);
int gr_render_display_hires(uint32_t* out, int pitch_bytes, int x, int y, int w, int h);
void gr_vram_write(int x, int y, uint16_t pixel);
uint16_t gr_vram_read(int x, int y);
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels);
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* out);
void gr_set_draw_area(int left, int top, int right, int bottom);
void gr_get_draw_area(int* left, int* top, int* right, int* bottom);
void gr_set_draw_offset(int x, int y);
void gr_wide_configure(int wide_width, int margin);
void gr_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void gr_wide_set_target(int base_x);
void gr_wide_disable_target();
void gr_wide_clear(int base_x, int y, int height, uint16_t c15);
void gr_wide_clear_margins(int base_x, int y, int height, uint16_t c15, int flags);
int gr_render_wide_display(uint32_t* out, int pitch_bytes, int base_x, int first_line, int line_count);
int gr_wide_dump_full(uint32_t* out, int capacity, uint32_t* width, uint32_t* height, int base_x);
void gr_set_depth_triangle(int valid, float z0, float z1, float z2);
void gr_vram_upload_begin(int x, int y, int w, int h);
void gr_vram_upload_commit(int x, int y, int w, int h, const uint16_t* pixels);
void gr_vram_upload_set_open(int open);
void gr_note_wide_triangle_recovery(int wide);
int gr_frame_generation();
void gr_fg_source(const uint32_t first[3], const uint32_t mid[9], const uint32_t sixth[3], const int32_t x[3],
                  const int32_t y[3]);
int gr_select_texture_bank(uint32_t bank);
int gr_select_texture_bank_live_clut(uint32_t bank);
int gr_texture_banks_supported();
int gr_projective_supported();
void gr_draw_projected_triangle(const double vertices[24], uint16_t page, uint16_t clut_x, uint16_t clut_y, int raw,
                                int semi, int texture_correction);

// The texel box a draw reads, as the texture-dumping session is told it: {u min, v min,
// u max, v max}. The triangle form follows the perspective flag of the next triangle.
void gr_hd_triangle_box(const int x[3], const int y[3], const int u[3], const int v[3], int box[4]);
void gr_hd_rect_box(int u0, int v0, int u1, int v1, int box[4]);
int gr_hd_perspective();
