// The gr_ forwarding layer: every GPU operation goes to the active backend table, with the
// optional slots skipped when empty and the high-definition texture notes kept in step.
#include "runtime/gpu/gpu_backend.h"

#include <cstdio>

// Without a texture replacement session nothing is active, so no note is ever taken.
static int hd_off() { return 0; }
static void hd_no_vram(uint16_t*) {}
static void hd_no_rect(int, int, int, int) {}
static void hd_no_upload(int, int, int, int, const uint16_t*) {}
static void hd_no_copy(int, int, int, int, int, int) {}
static void hd_no_end() {}
static void hd_no_draw(uint16_t, uint16_t, uint16_t, const int[4], uint32_t, int) {}

// Every slot is filled, so the code below calls through g_hd without a null test. gr_init calls
// set_vram without first asking active(), so that stub does run; the other action stubs sit behind
// active() or dump_enabled(), which both answer 0 here.
static const GrHdTextureHooks HD_ABSENT = {
    .active = hd_off,
    .dump_enabled = hd_off,
    .set_vram = hd_no_vram,
    .invalidate = hd_no_rect,
    .track_upload = hd_no_upload,
    .begin_upload = hd_no_rect,
    .begin_copy = hd_no_copy,
    .end_copy = hd_no_end,
    .observe_draw = hd_no_draw,
};
// Holds the installed table by pointer and is never null, so a table passed to
// gr_set_hd_texture_hooks has to stay alive while it is installed.
static const GrHdTextureHooks* g_hd = &HD_ABSENT;

// Installing hooks does not hand them the video memory: only gr_init calls set_vram, and it
// reaches whichever table is installed at that moment.
void gr_set_hd_texture_hooks(const GrHdTextureHooks* hooks) { g_hd = hooks ? hooks : &HD_ABSENT; }

// Starting on the software table lets the forwarders work before anything is installed. The
// hardware flag is kept apart from the table so that a test can override it.
static const GpuBackend* g_b = &SW_BACKEND;
static int g_hardware = 0;

// High-definition note state, reset by gr_init.
static int g_hd_offset_x;
static int g_hd_offset_y;
// The last word given to gr_set_texture_window, kept because observe_draw is told the window along
// with the texel box.
static uint32_t g_hd_texture_window;
// Applies to one triangle: gr_set_perspective_triangle sets it, and the flat, gouraud, textured
// and shaded textured triangle forwarders clear it once they have drawn.
static int g_hd_perspective;
static int g_hd_semi;

// Swaps the pointer and flag only. init is not run on the new table, and scale, window, draw area
// or other settings given to the previous one are not replayed.
void gr_install_backend(const GpuBackend* table) {
    g_b = table ? table : &SW_BACKEND;
    g_hardware = g_b->hardware;
}

int gr_hardware() { return g_hardware; }

int gr_wide_supported() { return g_b->render_wide_display ? 1 : 0; }

const GpuBackend* gr_active_backend() { return g_b; }

// The flag wins over table->hardware. Passing 0 makes the hd_observe functions report textured
// draws to the dumper; passing 1 silences them.
void gr_install_backend_for_test(const GpuBackend* table, int hardware) {
    g_b = table ? table : &SW_BACKEND;
    g_hardware = hardware;
}

// ---- high-definition notes ----

static void hd_note_overwritten(int x, int y, int w, int h) {
    if (!g_hd->active()) return;
    // A backend that fills the slot gets the note in place of the hooks, so one side is told and
    // never both. The other note helpers choose the same way.
    if (g_b->hd_texture_note) {
        g_b->hd_texture_note(GR_HD_NOTE_OVERWRITTEN, x, y, w, h, 0, 0);
    } else {
        g_hd->invalidate(x, y, w, h);
    }
}

static void hd_note_upload_landed(int x, int y, int w, int h, const uint16_t* pixels) {
    if (!g_hd->active()) return;
    if (g_b->hd_texture_note) {
        // The slot carries the rectangle but not the pixels. Both callers run vram_transfer_in
        // first, so the backend has already been handed them.
        g_b->hd_texture_note(GR_HD_NOTE_UPLOAD_LANDED, x, y, w, h, 0, 0);
    } else {
        g_hd->track_upload(x, y, w, h, pixels);
    }
}

// Sent when an upload is opened, before its pixels are handed to the backend;
// hd_note_upload_landed is the counterpart once they have been.
static void hd_note_upload_begins(int x, int y, int w, int h) {
    if (!g_hd->active()) return;
    if (g_b->hd_texture_note) {
        g_b->hd_texture_note(GR_HD_NOTE_UPLOAD_BEGINS, x, y, w, h, 0, 0);
    } else {
        g_hd->begin_upload(x, y, w, h);
    }
}

// The drawn area is noted as the rectangle the backend overwrote: the coordinates already
// carry the drawing offset, so it is clipped to the drawing area without shifting again.
static void hd_invalidate_draw(int x0, int y0, int x1, int y1) {
    // Leaving early also spares the backend a get_draw_area call on each draw while no session is
    // active.
    if (!g_hd->active()) return;
    int l = 0, t = 0, r = 0, b = 0;
    g_b->get_draw_area(&l, &t, &r, &b);
    // Both the drawn box and the drawing area include their right and bottom edges. With an area
    // of 0 to 319, a box from 310 to 330 becomes 310 to 319 and is noted with width 10.
    if (x0 < l) x0 = l;
    if (y0 < t) y0 = t;
    if (x1 > r) x1 = r;
    if (y1 > b) y1 = b;
    // A box wholly outside the area comes out inverted: 330 to 340 against an area ending at 319
    // gives x1 = 319 below x0 = 330, and no note is sent.
    if (x1 < x0 || y1 < y0) return;
    if (!g_hd->active()) return;
    hd_note_overwritten(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

static int min3(int a, int b, int c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); }
static int max3(int a, int b, int c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); }

// The bounding box stands in for the triangle, so pixels inside the box but outside the triangle
// are noted as overwritten too.
static void hd_invalidate_triangle(int x0, int y0, int x1, int y1, int x2, int y2) {
    hd_invalidate_draw(min3(x0, x1, x2), min3(y0, y1, y2), max3(x0, x1, x2), max3(y0, y1, y2));
}

// Texture coordinates wrap at 256. Ends that differ above bit 7 lie in different 256-texel spans,
// so the whole axis is reported: 250 and 260 give 0 to 255. Ends in the same span are only masked:
// 256 and 271 give 0 to 15.
static void hd_box_finish(int* lo, int* hi) {
    if ((*lo ^ *hi) >= 256) {
        *lo = 0;
        *hi = 255;
    } else {
        *lo &= 255;
        *hi &= 255;
    }
}

// The texel range of one axis of an affine triangle: the coordinate that grows along a
// screen axis never reaches its last texel.
static void hd_triangle_axis(const int x[3], const int y[3], const int t[3], int* lo, int* hi) {
    *lo = min3(t[0], t[1], t[2]);
    *hi = max3(t[0], t[1], t[2]);
    // Under perspective the texel step changes across the triangle, so the constant-gradient
    // reasoning below does not hold and the full vertex range is kept.
    if (g_hd_perspective) return;
    // Twice the signed area, in 64 bits so that the products cannot overflow. Zero means the
    // vertices are collinear; there is no gradient then, and the range stays as it is.
    int64_t a = (int64_t)(x[1] - x[0]) * (y[2] - y[0]) - (int64_t)(x[2] - x[0]) * (y[1] - y[0]);
    if (a == 0) return;
    int64_t gx = (int64_t)t[0] * (y[1] - y[2]) + (int64_t)t[1] * (y[2] - y[0]) + (int64_t)t[2] * (y[0] - y[1]);
    int64_t gy = (int64_t)t[0] * (x[2] - x[1]) + (int64_t)t[1] * (x[0] - x[2]) + (int64_t)t[2] * (x[1] - x[0]);
    // gx and gy are the changes of t along screen x and y, scaled by a. Trimming needs t to vary
    // along exactly one of the axes; a rotated or skewed mapping gives 0 and keeps the full range.
    int64_t g = gx == 0 ? gy : (gy == 0 ? gx : 0);
    // The true gradient is g / a, so a negative area flips the sign. This makes the result
    // independent of the winding order.
    if (a < 0) g = -g;
    // For x = 0, 16, 0, y = 0, 0, 16 and t = 0, 16, 0, a and gx are both 256 and gy is 0, so the
    // range 0 to 16 shrinks to 0 to 15. Mirrored, with t = 16, 0, 16, gx is -256 and the range
    // becomes 1 to 16.
    if (g > 0 && *hi > *lo) {
        *hi -= 1;
    } else if (g < 0 && *hi > *lo) {
        *lo += 1;
    }
}

void gr_hd_triangle_box(const int x[3], const int y[3], const int u[3], const int v[3], int box[4]) {
    hd_triangle_axis(x, y, u, &box[0], &box[2]);
    hd_triangle_axis(x, y, v, &box[1], &box[3]);
    // Wrapping has to follow the trimming. A range of 240 to 256 is first cut to 240 to 255 and
    // stays that way; wrapped first, it would cross a 256 boundary and widen to the whole axis.
    hd_box_finish(&box[0], &box[2]);
    hd_box_finish(&box[1], &box[3]);
}

static void hd_observe_triangle(const int x[3], const int y[3], const int u[3], const int v[3], uint16_t clut_x,
                                uint16_t clut_y, uint16_t texpage) {
    // Runs only for a backend whose flag is 0, since a hardware renderer watches its own textured
    // draws. The test is dump_enabled rather than active, so dumping does not depend on the answer
    // of active().
    if (g_hardware || !g_hd->dump_enabled()) return;
    int box[4];
    gr_hd_triangle_box(x, y, u, v, box);
    g_hd->observe_draw(texpage, clut_x, clut_y, box, g_hd_texture_window, g_hd_semi);
}

static void hd_rect_axis(int a0, int a1, int* lo, int* hi) {
    *lo = a0 < a1 ? a0 : a1;
    *hi = a0 < a1 ? a1 : a0;
    // a1 is the end the draw steps towards and does not reach, whichever way it runs: 32 to 48
    // gives 32 to 47, and the flipped 48 to 32 gives 33 to 48. Equal ends leave a single texel.
    if (a1 > a0) {
        *hi -= 1;
    } else if (a1 < a0 && *lo < *hi) {
        *lo += 1;
    }
    hd_box_finish(lo, hi);
}

void gr_hd_rect_box(int u0, int v0, int u1, int v1, int box[4]) {
    hd_rect_axis(u0, u1, &box[0], &box[2]);
    hd_rect_axis(v0, v1, &box[1], &box[3]);
}

int gr_hd_perspective() { return g_hd_perspective; }

static void hd_observe_rect(int u0, int v0, int u1, int v1, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    if (g_hardware || !g_hd->dump_enabled()) return;
    int box[4];
    gr_hd_rect_box(u0, v0, u1, v1, box);
    g_hd->observe_draw(texpage, clut_x, clut_y, box, g_hd_texture_window, g_hd_semi);
}

// ---- forwarders ----

void gr_init(uint16_t* vram) {
    // The hooks receive the video memory before the backend starts, so they already have it if
    // init leads to a note.
    g_hd->set_vram(vram);
    g_b->init(vram);
    g_hd_offset_x = 0;
    g_hd_offset_y = 0;
    // These values mirror what passes through the forwarders and are reset only here; installing
    // another backend leaves them as they were.
    g_hd_texture_window = 0;
    g_hd_perspective = 0;
    g_hd_semi = 0;
}

int gr_set_scale(int scale) { return g_b->set_scale(scale); }
int gr_scale() { return g_b->scale(); }
int gr_set_texture_filter(int filter) { return g_b->set_texture_filter(filter); }
int gr_texture_filter() { return g_b->texture_filter(); }

void gr_set_semi_transparency(int enabled, int mode) {
    g_b->set_semi_transparency(enabled, mode);
    g_hd_semi = enabled;
}

void gr_set_mask_bits(int set_mask, int check_mask) { g_b->set_mask_bits(set_mask, check_mask); }

void gr_set_texture_window(uint32_t word) {
    g_b->set_texture_window(word);
    g_hd_texture_window = word;
}

void gr_set_color_modulation(int r, int g, int b, int raw_texture) { g_b->set_color_modulation(r, g, b, raw_texture); }

void gr_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (g_b->set_precise_triangle) g_b->set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

void gr_set_perspective_triangle(int valid, float w0, float w1, float w2) {
    // All three w must be positive, and a NaN fails the comparison, so either case counts as
    // affine for the texel box. The backend still gets the arguments unfiltered.
    g_hd_perspective = (valid != 0 && w0 > 0.0f && w1 > 0.0f && w2 > 0.0f) ? 1 : 0;
    if (g_b->set_perspective_triangle) g_b->set_perspective_triangle(valid, w0, w1, w2);
}

void gr_set_dither(int enabled) {
    if (g_b->set_dither) g_b->set_dither(enabled);
}

void gr_fill_rect(int x, int y, int w, int h, uint16_t c15) {
    g_b->fill_rect(x, y, w, h, c15);
    // Noted directly rather than through hd_invalidate_draw, so the fill rectangle is not clipped
    // to the drawing area as drawn primitives are.
    hd_note_overwritten(x, y, w, h);
}

void gr_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
    if (!g_hd->active()) {
        g_b->copy_rect(src_x, src_y, dst_x, dst_y, w, h);
        return;
    }
    if (g_b->hd_texture_note) {
        // The note puts the destination rectangle first and the source corner last, while
        // begin_copy takes the source first.
        g_b->hd_texture_note(GR_HD_NOTE_COPY_BEGINS, dst_x, dst_y, w, h, src_x, src_y);
    } else {
        g_hd->begin_copy(src_x, src_y, dst_x, dst_y, w, h);
    }
    g_b->copy_rect(src_x, src_y, dst_x, dst_y, w, h);
    // Asked again because the answer may have changed during the copy; an inactive system is not
    // sent the end note.
    if (!g_hd->active()) return;
    if (g_b->hd_texture_note) {
        g_b->hd_texture_note(GR_HD_NOTE_COPY_ENDS, 0, 0, 0, 0, 0, 0);
    } else {
        g_hd->end_copy();
    }
}

void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c15) {
    g_b->draw_flat_triangle(x0, y0, x1, y1, x2, y2, c15);
    hd_invalidate_triangle(x0, y0, x1, y1, x2, y2);
    // Cleared after an untextured triangle as well; a flag left standing would stop the next
    // textured triangle's box from being trimmed.
    g_hd_perspective = 0;
}

void gr_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
    g_b->draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    hd_invalidate_triangle(x0, y0, x1, y1, x2, y2);
    g_hd_perspective = 0;
}

void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    // Observed before drawing, while the texture is still what the draw will read even if the
    // triangle lands on its own texture, and before g_hd_perspective is cleared below.
    hd_observe_triangle(xs, ys, us, vs, clut_x, clut_y, texpage);
    g_b->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
    hd_invalidate_triangle(x0, y0, x1, y1, x2, y2);
    g_hd_perspective = 0;
}

void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t texpage, int raw_texture) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    hd_observe_triangle(xs, ys, us, vs, clut_x, clut_y, texpage);
    g_b->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                       texpage, raw_texture);
    hd_invalidate_triangle(x0, y0, x1, y1, x2, y2);
    g_hd_perspective = 0;
}

void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t c15) {
    g_b->draw_flat_rect(x, y, w, h, c15);
    // The box takes inclusive corners, hence the minus one; an empty rectangle sends no note.
    if (w > 0 && h > 0) hd_invalidate_draw(x, y, x + w - 1, y + h - 1);
}

void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t texpage) {
    // An unscaled rectangle reads one texel per pixel, so u + w is the excluded end: u = 0 with w
    // = 16 reports texels 0 to 15.
    hd_observe_rect(u, v, u + w, v + h, clut_x, clut_y, texpage);
    g_b->draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
    if (w > 0 && h > 0) hd_invalidate_draw(x, y, x + w - 1, y + h - 1);
}

void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage) {
    hd_observe_rect(u0, v0, u1, v1, clut_x, clut_y, texpage);
    g_b->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
    if (w > 0 && h > 0) hd_invalidate_draw(x, y, x + w - 1, y + h - 1);
}

void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t c15) {
    g_b->draw_line(x0, y0, x1, y1, c15);
    // Line ends arrive in either order, but hd_invalidate_draw expects the smaller coordinate
    // first and would drop an unsorted box as empty.
    hd_invalidate_draw(x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, x0 < x1 ? x1 : x0, y0 < y1 ? y1 : y0);
}

void gr_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    g_b->draw_shaded_line(x0, y0, c0, x1, y1, c1);
    hd_invalidate_draw(x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, x0 < x1 ? x1 : x0, y0 < y1 ? y1 : y0);
}

int gr_render_display(uint32_t* out, int pitch_bytes, int x, int y, int w, int h) {
    return g_b->render_display(out, pitch_bytes, x, y, w, h);
}

int gr_render_display_hires(uint32_t* out, int pitch_bytes, int x, int y, int w, int h) {
    return g_b->render_display_hires(out, pitch_bytes, x, y, w, h);
}

void gr_vram_write(int x, int y, uint16_t pixel) {
    g_b->vram_write(x, y, pixel);
    hd_note_overwritten(x, y, 1, 1);
}

uint16_t gr_vram_read(int x, int y) { return g_b->vram_read(x, y); }

void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels) {
    g_b->vram_transfer_in(x, y, w, h, pixels);
    // A direct transfer sends only the landed note, with no begin note before it;
    // gr_vram_upload_begin and gr_vram_upload_commit send the pair.
    hd_note_upload_landed(x, y, w, h, pixels);
}

void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* out) { g_b->vram_transfer_out(x, y, w, h, out); }

void gr_set_draw_area(int left, int top, int right, int bottom) { g_b->set_draw_area(left, top, right, bottom); }

// Answered by the backend, because this layer keeps no copy of the drawing area.
void gr_get_draw_area(int* left, int* top, int* right, int* bottom) { g_b->get_draw_area(left, top, right, bottom); }

void gr_set_draw_offset(int x, int y) {
    g_b->set_draw_offset(x, y);
    g_hd_offset_x = x;
    g_hd_offset_y = y;
}

void gr_wide_configure(int wide_width, int margin) {
    if (g_b->wide_configure) g_b->wide_configure(wide_width, margin);
}

void gr_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    if (g_b->wide_set_view) g_b->wide_set_view(enabled, shift, pad_left, pad_right);
}

void gr_wide_set_target(int base_x) {
    if (g_b->wide_set_target) g_b->wide_set_target(base_x);
}

void gr_wide_disable_target() {
    if (g_b->wide_disable_target) g_b->wide_disable_target();
}

void gr_wide_clear(int base_x, int y, int height, uint16_t c15) {
    if (g_b->wide_clear) g_b->wide_clear(base_x, y, height, c15);
}

void gr_wide_clear_margins(int base_x, int y, int height, uint16_t c15, int flags) {
    if (g_b->wide_clear_margins) g_b->wide_clear_margins(base_x, y, height, c15, flags);
}

int gr_render_wide_display(uint32_t* out, int pitch_bytes, int base_x, int first_line, int line_count) {
    // An empty slot gives 0, matching the 0 that gr_wide_supported reports for the same slot.
    if (!g_b->render_wide_display) return 0;
    return g_b->render_wide_display(out, pitch_bytes, base_x, first_line, line_count);
}

int gr_wide_dump_full(uint32_t* out, int capacity, uint32_t* width, uint32_t* height, int base_x) {
    if (!g_b->wide_dump_full) return 0;
    return g_b->wide_dump_full(out, capacity, width, height, base_x);
}

void gr_set_depth_triangle(int valid, float z0, float z1, float z2) {
    if (g_b->set_depth_triangle) g_b->set_depth_triangle(valid, z0, z1, z2);
}

void gr_vram_upload_begin(int x, int y, int w, int h) {
    // Opened before the begin note and closed by gr_vram_upload_commit after the landed note, so
    // both notes fall inside the open span.
    if (g_b->vram_upload_open) g_b->vram_upload_open(1);
    hd_note_upload_begins(x, y, w, h);
}

void gr_vram_upload_commit(int x, int y, int w, int h, const uint16_t* pixels) {
    g_b->vram_transfer_in(x, y, w, h, pixels);
    hd_note_upload_landed(x, y, w, h, pixels);
    if (g_b->vram_upload_open) g_b->vram_upload_open(0);
}

void gr_vram_upload_set_open(int open) {
    // Reduces the argument to 0 or 1, so the backend sees the same two values that begin and
    // commit pass.
    if (g_b->vram_upload_open) g_b->vram_upload_open(open != 0);
}

void gr_note_wide_triangle_recovery(int wide) {
    if (g_b->note_wide_triangle_recovery) g_b->note_wide_triangle_recovery(wide);
}

// With the slot empty the generation is a constant 0, so a caller that compares two readings sees
// no change.
int gr_frame_generation() { return g_b->frame_generation ? g_b->frame_generation() : 0; }

void gr_fg_source(const uint32_t first[3], const uint32_t mid[9], const uint32_t sixth[3], const int32_t x[3],
                  const int32_t y[3]) {
    if (g_b->fg_source) g_b->fg_source(first, mid, sixth, x, y);
}

int gr_select_texture_bank(uint32_t bank) { return g_b->select_texture_bank ? g_b->select_texture_bank(bank) : 0; }

int gr_select_texture_bank_live_clut(uint32_t bank) {
    return g_b->select_texture_bank_live_clut ? g_b->select_texture_bank_live_clut(bank) : 0;
}

int gr_texture_banks_supported() { return g_b->texture_banks_supported ? g_b->texture_banks_supported() : 0; }

int gr_projective_supported() { return g_b->projective_supported ? g_b->projective_supported() : 0; }

void gr_draw_projected_triangle(const double vertices[24], uint16_t page, uint16_t clut_x, uint16_t clut_y, int raw,
                                int semi, int texture_correction) {
    // With the slot empty the triangle is dropped, and the caller is not told, since nothing is
    // returned.
    if (g_b->draw_projected_triangle)
        g_b->draw_projected_triangle(vertices, page, clut_x, clut_y, raw, semi, texture_correction);
}
