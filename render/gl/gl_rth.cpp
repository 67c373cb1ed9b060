// The OpenGL render thread: GL_RT_BACKEND records the guest thread's renderer calls into the
// render ring, gl_rth_exec replays them through GL_BACKEND on the render thread; start, stop,
// the hand-over of the context at frame boundaries, the backend choice and the statistics text.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sdl_compat.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_rth.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_links.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/gpu/gpu_view.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_link.h"
#include "runtime/gpu/sw/sw_backend.h"
#include "runtime/gpu/thread/present_thread.h"
#include "runtime/gpu/thread/render_ring.h"

// Lets the guest thread issue drawing calls without waiting for OpenGL: the rtb_ functions pack
// their arguments into ring records, and gl_rth_exec unpacks them on the render thread. Calls that
// need an answer either read a small mirror of the renderer's state or borrow the thread through
// gl_rth_acquire and then work directly. Two images of video memory exist while the thread runs,
// the guest's and a private copy, and the bound one changes with every loan and return. A loan
// lasts until a frame boundary finds the configuration eligible again. In g_rth, the m_ fields are
// the guest's mirror, e_ the display parameters last sent, s_ those last received, and x_ the
// flags of the record being replayed.
GlRth g_rth;

namespace {

constexpr uint64_t kRingBytes = 0x2000000;
// 1024 by 512 pixels of 16 bits, 1048576 bytes; both images are copied whole with this size.
constexpr size_t kVramBytes = 1024 * 512 * 2;

// Keeps the float's bit pattern. The plain cast in rec would convert the value instead, turning
// 0.5 into 0.
uint32_t fbits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
// The inverse of fbits, used when a record is replayed.
float ffrom(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Writes one record of n words. When the ring gives no space, nothing is committed and the result
// is false.
bool record(int op, int flags, const uint32_t* words, uint32_t n) {
    void* p = rt_cmd_begin((int16_t)op, (int16_t)flags, n * 4);
    if (!p) return false;
    std::memcpy(p, words, n * 4);
    rt_cmd_commit();
    return true;
}

// Each argument becomes one 32-bit word, so its position in the call is its index in
// gl_rth_dispatch; the two must change together. A negative coordinate survives the trip: -5 is
// stored as 0xFFFFFFFB and cast back to int there.
template <typename... W>
bool rec(int op, int flags, W... w) {
    const uint32_t words[] = {(uint32_t)w...};
    return record(op, flags, words, sizeof...(W));
}

// The guest thread answers from its mirror while the render thread runs and is not lent.
bool mirror_answers() { return g_glr.rth_on && !rt_on_render_thread() && !rt_held(); }

// Three holders keep a pointer to the image. They move together, since otherwise one of them would
// go on working in the other copy.
void bind_image(uint16_t* image) {
    g_glr.vram = image;
    sw_renderer_rebind_vram(image);
    hd_links()->bind_vram(image);
}

// Reads the renderer's own state, so it runs only while the render thread cannot change it: before
// rt_start, or during a loan just before rt_release.
void seed_mirror() {
    GlRth& r = g_rth;
    const GlRenderer& s = g_glr;
    r.m_scale = s.out_scale;
    r.m_wide_w = s.wide_w;
    r.m_wide_off = s.wide_off;
    r.m_cur = s.wide_cur != 0;
    // A slot without a framebuffer counts as free (-1), whatever base it still names.
    for (int i = 0; i < 4; ++i) r.m_base[i] = s.wide_fbo[i] ? s.wide_base[i] : -1;
    sw_get_draw_area(&r.m_area[0], &r.m_area[1], &r.m_area[2], &r.m_area[3]);
}

// Predicts whether the render thread will hold a native-wide target for `base`, claiming a free
// slot for a new one that fits the GL size limit.
bool mirror_claim(int base) {
    GlRth& r = g_rth;
    if (r.m_wide_w <= 0) return false;
    // An existing claim is looked for first, so one base never takes two slots.
    for (int b : r.m_base)
        if (b == base) return true;
    // The larger of the two scales decides, as the target may be allocated at either. With a limit
    // of 2048, scale 4 passes in height (512 * 4 = 2048) and scale 5 does not (2560).
    const int S = r.m_scale > g_glr.alloc_scale ? r.m_scale : g_glr.alloc_scale;
    const int lim = g_glr.gl_max_dim;
    if (lim > 0 && (r.m_wide_w * S > lim || 512 * S > lim)) return false;
    for (int& b : r.m_base)
        if (b == -1) {
            b = base;
            return true;
        }
    // All slots are taken by other bases; the mirror stays as it was.
    return false;
}

// The configuration list that keeps the render thread from running (the start's refusals
// without the image check).
bool eligible() {
    const GlRenderer& s = g_glr;
    if (!s.ctx || !s.raster_ok) return false;
    if (s.depth24_skip_up || s.cpu_auth_dual) return false;
    // While an upload is open under the HD native authority, the guest thread must keep the
    // renderer, so the thread neither starts nor gets it back.
    if (s.hd_native_authority && g_rth.a0_open) return false;
    if (gpu_display_is_depth24()) return false;
    if (s.pass_active || gpu_netplay_active()) return false;
    return gr_hardware() != 0;
}

// The widescreen decision of the primitive being recorded: the queries read the guest's GP0
// state, which has moved on by the time the render thread draws.
int draw_flags() {
    // Bit 0 says that a decision was recorded, bit 1 that the primitive is tagged, bits 2 and 3
    // hold the backdrop answer. A result of 0 makes both replayed queries answer 0.
    if (g_rth.m_wide_w <= 0 || !gpu_view().ws_bd_stretch_on) return 0;
    // In phase mode only the backdrop answer is carried: an answer of 2 gives 2 * 4 + 1 = 9, which
    // gl_rth_exec splits into x_prim 1, x_tagged 0 and x_backdrop 2.
    if (g_ws_bd_phase_mode) return (psx_ws_prim_in_backdrop() & 3) * 4 + 1;
    return psx_ws_prim_is_tagged() ? 3 : 1;
}

// Sends the widescreen layer's display parameters when they differ from the last ones sent,
// for the same reason.
void note_display_params() {
    GlRth& r = g_rth;
    const int flat = gpu_ws_nw_flat_backdrop_enabled() ? 1 : 0;
    const int vp_w = gpu_ws_netplay_local_viewport_width();
    const int bg_full = gpu_ws_background_requires_full_composite() ? 1 : 0;
    // The start sets the e_ fields to -1. The flags here are 0 or 1, so the first comparison after
    // a start always differs and the parameters are sent.
    if (flat == r.e_flat_bd && vp_w == r.e_vp_w && bg_full == r.e_bg_full) return;
    r.e_flat_bd = flat;
    r.e_vp_w = vp_w;
    r.e_bg_full = bg_full;
    // Goes through rec directly: rth_record_mode calls this function, and asking it again here
    // would recurse.
    rec(RTOP_DISPLAY_PARAMS, 0, flat, vp_w, bg_full);
}

// The direct table, used whenever rth_record_mode answers 0: the render thread is off, is the
// caller, or is lent.
const GpuBackend& imm() { return GL_BACKEND; }

// ---- recorded slots ----

void rtb_set_semi_transparency(int enabled, int mode) {
    // The question comes first in each recorded slot because it can act: it may borrow the thread
    // for a 24-bit display, after which the direct call is the right one, or put display
    // parameters in the ring ahead of this record.
    if (!rth_record_mode()) return imm().set_semi_transparency(enabled, mode);
    rec(RTOP_SET_SEMI_TRANSPARENCY, 0, enabled, mode);
}
void rtb_set_mask_bits(int set, int check) {
    if (!rth_record_mode()) return imm().set_mask_bits(set, check);
    rec(RTOP_SET_MASK_BITS, 0, set, check);
}
void rtb_set_texture_window(uint32_t word) {
    if (!rth_record_mode()) return imm().set_texture_window(word);
    rec(RTOP_SET_TEXTURE_WINDOW, 0, word);
}
void rtb_set_color_modulation(int r, int g, int b, int raw) {
    if (!rth_record_mode()) return imm().set_color_modulation(r, g, b, raw);
    rec(RTOP_SET_COLOR_MODULATION, 0, r, g, b, raw);
}
void rtb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (!rth_record_mode()) return imm().set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
    rec(RTOP_SET_PRECISE_TRIANGLE, 0, valid, x0, y0, x1, y1, x2, y2);
}
void rtb_set_perspective_triangle(int valid, float w0, float w1, float w2) {
    if (!rth_record_mode()) return imm().set_perspective_triangle(valid, w0, w1, w2);
    // The weights travel as bit patterns in words 1 to 3, after the valid flag, and ffrom restores
    // them.
    rec(RTOP_SET_PERSPECTIVE_TRIANGLE, 0, valid, fbits(w0), fbits(w1), fbits(w2));
}
void rtb_set_dither(int on) {
    if (!rth_record_mode()) return imm().set_dither(on);
    rec(RTOP_SET_DITHER, 0, on != 0);
}
void rtb_fill_rect(int x, int y, int w, int h, uint16_t c) {
    if (!rth_record_mode()) return imm().fill_rect(x, y, w, h, c);
    rec(RTOP_FILL_RECT, 0, x, y, w, h, c);
}
void rtb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (!rth_record_mode()) return imm().copy_rect(sx, sy, dx, dy, w, h);
    rec(RTOP_COPY_RECT, 0, sx, sy, dx, dy, w, h);
}
void rtb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    if (!rth_record_mode()) return imm().draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
    // draw_flags is evaluated here, on the guest thread, while the guest state still describes
    // this primitive.
    rec(RTOP_DRAW_FLAT_TRIANGLE, draw_flags(), x0, y0, x1, y1, x2, y2, c);
}
void rtb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
    if (!rth_record_mode()) return imm().draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    rec(RTOP_DRAW_GOURAUD_TRIANGLE, draw_flags(), x0, y0, c0, x1, y1, c1, x2, y2, c2);
}
void rtb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, uint16_t cx, uint16_t cy, uint16_t page) {
    if (!rth_record_mode())
        return imm().draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, page);
    rec(RTOP_DRAW_TEXTURED_TRIANGLE, draw_flags(), x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, page);
}
void rtb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t cx,
                                       uint16_t cy, uint16_t page, int raw) {
    if (!rth_record_mode())
        return imm().draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy,
                                                   page, raw);
    // The three vertex colours fill whole words (4, 9 and 14) and are replayed without narrowing,
    // unlike the 16-bit colours of the other primitives.
    rec(RTOP_DRAW_SHADED_TEXTURED_TRIANGLE, draw_flags(), x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2,
        cx, cy, page, raw);
}
void rtb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
    if (!rth_record_mode()) return imm().draw_flat_rect(x, y, w, h, c);
    rec(RTOP_DRAW_FLAT_RECT, draw_flags(), x, y, w, h, c);
}
void rtb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t cx, uint16_t cy, uint16_t page) {
    if (!rth_record_mode()) return imm().draw_textured_rect(x, y, w, h, u, v, cx, cy, page);
    rec(RTOP_DRAW_TEXTURED_RECT, draw_flags(), x, y, w, h, u, v, cx, cy, page);
}
void rtb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t cx, uint16_t cy,
                                   uint16_t page) {
    if (!rth_record_mode()) return imm().draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, cx, cy, page);
    rec(RTOP_DRAW_TEXTURED_RECT_SCALED, draw_flags(), x, y, w, h, u0, v0, u1, v1, cx, cy, page);
}
void rtb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) {
    if (!rth_record_mode()) return imm().draw_line(x0, y0, x1, y1, c);
    rec(RTOP_DRAW_LINE, draw_flags(), x0, y0, x1, y1, c);
}
void rtb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    if (!rth_record_mode()) return imm().draw_shaded_line(x0, y0, c0, x1, y1, c1);
    rec(RTOP_DRAW_SHADED_LINE, draw_flags(), x0, y0, c0, x1, y1, c1);
}
void rtb_vram_write(int x, int y, uint16_t pixel) {
    if (!rth_record_mode()) return imm().vram_write(x, y, pixel);
    rec(RTOP_VRAM_WRITE, 0, x, y, pixel);
}
void rtb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels) {
    // The pixels are copied into the record, so the caller may reuse its buffer as soon as this
    // returns.
    if (rth_record_mode()) {
        // The product is taken in 64 bits, and an empty or negative size counts as no pixels.
        const uint64_t count = w > 0 && h > 0 ? (uint64_t)w * (uint64_t)h : 0;
        // Four header words, then two bytes per pixel: a 64 by 32 upload takes 16 + 4096 = 4112
        // bytes.
        const uint64_t bytes = 16 + 2 * count;
        // A record's size has 32 bits. A longer upload is not offered to the ring and takes the
        // same path as one the ring refuses.
        uint8_t* p = bytes <= 0xFFFFFFFFu ? (uint8_t*)rt_cmd_begin(RTOP_VRAM_TRANSFER_IN, 0, (uint32_t)bytes) : nullptr;
        if (p) {
            const uint32_t head[4] = {(uint32_t)x, (uint32_t)y, (uint32_t)w, (uint32_t)h};
            std::memcpy(p, head, 16);
            if (count) std::memcpy(p + 16, pixels, 2 * count);
            rt_cmd_commit();
            return;
        }
        // What the ring cannot take is uploaded directly, on this thread, under a loan.
        gl_rth_acquire("oversize_upload");
    }
    imm().vram_transfer_in(x, y, w, h, pixels);
}
void rtb_set_draw_area(int x1, int y1, int x2, int y2) {
    if (!rth_record_mode()) return imm().set_draw_area(x1, y1, x2, y2);
    // Kept here as well as recorded, so that rtb_get_draw_area can answer at once instead of
    // waiting for the replay.
    g_rth.m_area[0] = x1;
    g_rth.m_area[1] = y1;
    g_rth.m_area[2] = x2;
    g_rth.m_area[3] = y2;
    rec(RTOP_SET_DRAW_AREA, 0, x1, y1, x2, y2);
}
void rtb_set_draw_offset(int x, int y) {
    if (!rth_record_mode()) return imm().set_draw_offset(x, y);
    rec(RTOP_SET_DRAW_OFFSET, 0, x, y);
}
void rtb_set_depth_triangle(int valid, float z0, float z1, float z2) {
    if (!rth_record_mode()) return imm().set_depth_triangle(valid, z0, z1, z2);
    rec(RTOP_SET_DEPTH_TRIANGLE, 0, valid, fbits(z0), fbits(z1), fbits(z2));
}

void rtb_hd_texture_note(uint32_t type, int x, int y, int w, int h, int src_x, int src_y) {
    // The direct path calls the note's executor itself, the same function that the replay ends in.
    if (!rth_record_mode()) return hd_note_exec((int)type, x, y, w, h, src_x, src_y);
    rec(RTOP_HD_TEXTURE_NOTE, 0, type, x, y, w, h, src_x, src_y);
}

void rtb_wide_configure(int width, int margin) {
    if (!rth_record_mode()) return imm().wide_configure(width, margin);
    GlRth& r = g_rth;
    if (g_glr.raster_ok) {
        // A new width, or widescreen being switched off, drops every claimed target. The same
        // width with another margin keeps them.
        if (width <= 0 || width != r.m_wide_w) {
            for (int& b : r.m_base) b = -1;
            r.m_cur = 0;
        }
        // Off is stored as 0 for both values, which is what mirror_claim and draw_flags test for.
        r.m_wide_w = width > 0 ? width : 0;
        r.m_wide_off = width > 0 ? margin : 0;
    }
    rec(RTOP_WIDE_CONFIGURE, 0, width, margin);
}
void rtb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    if (!rth_record_mode()) return imm().wide_set_view(enabled, shift, pad_left, pad_right);
    rec(RTOP_WIDE_SET_VIEW, 0, enabled, shift, pad_left, pad_right);
}
void rtb_wide_set_target(int base) {
    if (!rth_record_mode()) return imm().wide_set_target(base);
    // A claim that fails leaves no current target in the mirror, yet the call is still recorded
    // for the render thread to decide for itself.
    if (g_glr.raster_ok) g_rth.m_cur = mirror_claim(base);
    rec(RTOP_WIDE_SET_TARGET, 0, base);
}
void rtb_wide_disable_target() {
    if (!rth_record_mode()) return imm().wide_disable_target();
    g_rth.m_cur = 0;
    // The trailing 0 is padding: rec needs at least one word, since its array cannot be empty. The
    // executor ignores it.
    rec(RTOP_WIDE_DISABLE_TARGET, 0, 0);
}
void rtb_wide_clear(int base, int y, int h, uint16_t c) {
    if (!rth_record_mode()) return imm().wide_clear(base, y, h, c);
    // A clear can bring a target into being as well, so it claims a slot like rtb_wide_set_target,
    // but without making it current.
    if (g_glr.raster_ok && !g_glr.ws_ablate) mirror_claim(base);
    rec(RTOP_WIDE_CLEAR, 0, base, y, h, c);
}
void rtb_wide_clear_margins(int base, int y, int h, uint16_t c, int sides) {
    if (!rth_record_mode()) return imm().wide_clear_margins(base, y, h, c, sides);
    // Without a margin there is nothing at the sides to clear, so no target is predicted.
    if (g_glr.raster_ok && !g_glr.ws_ablate && g_rth.m_wide_off > 0) mirror_claim(base);
    rec(RTOP_WIDE_CLEAR_MARGINS, 0, base, y, h, c, sides);
}

// ---- synchronous and local slots ----

void rtb_init(uint16_t* vram) {
    GlRth& r = g_rth;
    // Borrowing comes before vram_pub changes: the loan binds, and under the HD native authority
    // fills, the guest image known until now.
    if (g_glr.rth_on && !rt_on_render_thread()) gl_rth_acquire("init");
    if (g_glr.rth_on) r.vram_pub = vram;
    // Any upload left open belongs to the old state; a flag left set could keep eligible() false.
    r.a0_open = 0;
    imm().init(vram);
    if (g_glr.hd_mode_pending) gl_renderer_set_hd_texture_mode(1);
    // A thread that is not lent draws into the private copy, so that copy has to be the bound
    // image again after the initialisation.
    if (g_glr.rth_on && !rt_held() && r.vram_priv) bind_image(r.vram_priv);
}
// The open flag keeps the start and the frame boundary from handing the thread an upload that
// the HD native authority still owns; opening under it therefore borrows.
void rtb_vram_upload_open(int open) {
    GlRenderer& s = g_glr;
    // Set before the borrowing below, so that eligible() already sees the open upload and no frame
    // boundary returns the thread in the middle of it.
    g_rth.a0_open = open;
    if (!open) {
        // A change of texture mode that was put off during the upload is applied once it closes.
        if (s.hd_mode_pending) gl_renderer_set_hd_texture_mode(1);
        return;
    }
    if (s.hd_native_authority && s.rth_on && !rt_held() && !rt_on_render_thread()) gl_rth_acquire("hd_upload");
}
int rtb_render_wide_display(uint32_t* dst, int stride, int base, int y, int h) {
    // The caller needs the result now, so the thread is borrowed and GL_BACKEND runs here. The
    // acquire does nothing when the thread is off or already lent; the other synchronous slots
    // work the same way.
    gl_rth_acquire("render_wide_display");
    return imm().render_wide_display(dst, stride, base, y, h);
}
int rtb_wide_dump_full(uint32_t* dst, int capacity, uint32_t* width, uint32_t* height, int base) {
    gl_rth_acquire("wide_dump_full");
    return imm().wide_dump_full(dst, capacity, width, height, base);
}
int rtb_set_scale(int n) {
    // The mirror's scale is not touched here: the loan lasts at least to the frame boundary, where
    // seed_mirror reads the new one. Until then rtb_scale answers from g_glr.
    gl_rth_acquire("set_scale");
    return imm().set_scale(n);
}
int rtb_scale() { return mirror_answers() ? g_rth.m_scale : g_glr.out_scale; }
int rtb_set_texture_filter(int mode) {
    gl_rth_acquire("texture_filter");
    return imm().set_texture_filter(mode);
}
// Needs no mirror: rtb_set_texture_filter borrows the thread before it changes the filter.
int rtb_texture_filter() { return g_glr.tex_filter; }
int rtb_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
    gl_rth_acquire("render_display");
    return imm().render_display(out, pitch, x, y, w, h);
}
int rtb_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
    gl_rth_acquire("render_display_hires");
    return imm().render_display_hires(out, pitch, x, y, w, h);
}
uint16_t rtb_vram_read(int x, int y) {
    gl_rth_acquire("vram_read");
    return imm().vram_read(x, y);
}
void rtb_vram_transfer_out(int x, int y, int w, int h, uint16_t* out) {
    gl_rth_acquire("vram_transfer_out");
    imm().vram_transfer_out(x, y, w, h, out);
}
void rtb_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
    // During a loan, or on the render thread, the real state is at hand and the mirror may be out
    // of date.
    if (!mirror_answers()) return imm().get_draw_area(x1, y1, x2, y2);
    *x1 = g_rth.m_area[0];
    *y1 = g_rth.m_area[1];
    *x2 = g_rth.m_area[2];
    *y2 = g_rth.m_area[3];
}

// The wide slots and the two high-definition slots stay empty, as they are in GL_BACKEND, so
// the GPU makes the same choices with and without the render thread.
const GpuBackend GL_RT_BACKEND = {
    .name = "opengl",
    .init = rtb_init,
    .set_scale = rtb_set_scale,
    .scale = rtb_scale,
    .set_texture_filter = rtb_set_texture_filter,
    .texture_filter = rtb_texture_filter,
    .set_semi_transparency = rtb_set_semi_transparency,
    .set_mask_bits = rtb_set_mask_bits,
    .set_texture_window = rtb_set_texture_window,
    .set_color_modulation = rtb_set_color_modulation,
    .set_precise_triangle = rtb_set_precise_triangle,
    .set_perspective_triangle = rtb_set_perspective_triangle,
    .set_dither = rtb_set_dither,
    .fill_rect = rtb_fill_rect,
    .copy_rect = rtb_copy_rect,
    .draw_flat_triangle = rtb_draw_flat_triangle,
    .draw_gouraud_triangle = rtb_draw_gouraud_triangle,
    .draw_textured_triangle = rtb_draw_textured_triangle,
    .draw_shaded_textured_triangle = rtb_draw_shaded_textured_triangle,
    .draw_flat_rect = rtb_draw_flat_rect,
    .draw_textured_rect = rtb_draw_textured_rect,
    .draw_textured_rect_scaled = rtb_draw_textured_rect_scaled,
    .draw_line = rtb_draw_line,
    .draw_shaded_line = rtb_draw_shaded_line,
    .render_display = rtb_render_display,
    .render_display_hires = rtb_render_display_hires,
    .vram_write = rtb_vram_write,
    .vram_read = rtb_vram_read,
    .vram_transfer_in = rtb_vram_transfer_in,
    .vram_transfer_out = rtb_vram_transfer_out,
    .set_draw_area = rtb_set_draw_area,
    .get_draw_area = rtb_get_draw_area,
    .set_draw_offset = rtb_set_draw_offset,
    .wide_configure = rtb_wide_configure,
    .wide_set_view = rtb_wide_set_view,
    .wide_set_target = rtb_wide_set_target,
    .wide_disable_target = rtb_wide_disable_target,
    .wide_clear = rtb_wide_clear,
    .wide_clear_margins = rtb_wide_clear_margins,
    .render_wide_display = rtb_render_wide_display,
    .wide_dump_full = rtb_wide_dump_full,
    .set_depth_triangle = rtb_set_depth_triangle,
    .hd_texture_note = rtb_hd_texture_note,
    .vram_upload_open = rtb_vram_upload_open,
    .note_wide_triangle_recovery = gl_renderer_note_wide_triangle_recovery,
    .frame_generation = gl_renderer_frame_generation,
    .fg_source = gl_renderer_fg_source,
    .select_texture_bank = gl_renderer_select_texture_bank,
    .select_texture_bank_live_clut = gl_renderer_select_texture_bank_live_clut,
    .texture_banks_supported = gl_renderer_texture_banks_supported,
    .projective_supported = gl_renderer_projective_supported,
    .draw_projected_triangle = gl_renderer_draw_projected_triangle,
    .hardware = 1,
};

// ---- execution on the render thread ----

void present_replay(int op, const uint8_t* p, uint32_t bytes) {
    GlRth& r = g_rth;
    // With frame generation on, it takes over every present, and the dropping below does not
    // apply.
    if (g_fg.on.load()) return gl_fg_on_present(op, p, bytes);
    // A present is dropped when at least two frames are waiting, but never two in a row. With the
    // render thread constantly three frames behind, every second picture is still shown.
    if (rt_frames_ahead() >= 2 && !r.skipped_last) {
        r.presents_stale.fetch_add(1);
        r.skipped_last = 1;
        return;
    }
    r.skipped_last = 0;
    rth_present_payload(op, p, bytes);
}

}  // namespace

const GpuBackend* gl_rt_backend() { return &GL_RT_BACKEND; }

// The same search as in mirror_claim, but it claims nothing, so asking does not change the
// prediction.
int rth_mirror_has_wide(int base) {
    const GlRth& r = g_rth;
    if (r.m_wide_w <= 0) return 0;
    for (int b : r.m_base)
        if (b == base) return 1;
    return 0;
}

namespace {
// True only for code reached from the render thread itself. There the guest's live state is
// already ahead, and the recorded values must answer.
bool rth_replaying() { return g_glr.rth_on && rt_on_render_thread(); }
}  // namespace

// These three return the s_ values set by the last replayed RTOP_DISPLAY_PARAMS, or the live
// setting when nothing is being replayed.
int rth_ws_flat_backdrop() { return rth_replaying() ? g_rth.s_flat_bd : gpu_ws_nw_flat_backdrop_enabled(); }
int rth_ws_viewport_width() { return rth_replaying() ? g_rth.s_vp_w : gpu_ws_netplay_local_viewport_width(); }
int rth_ws_full_composite() { return rth_replaying() ? g_rth.s_bg_full : gpu_ws_background_requires_full_composite(); }
int rth_ws_prim_in_backdrop() {
    if (!rth_replaying()) return psx_ws_prim_in_backdrop();
    // Outside a primitive with recorded flags the answer is 0, not the guest's current one.
    return g_rth.x_prim ? g_rth.x_backdrop : 0;
}
int rth_ws_prim_is_tagged() {
    if (!rth_replaying()) return psx_ws_prim_is_tagged();
    return g_rth.x_prim ? g_rth.x_tagged : 0;
}

// Follows rth_on, so that flag has to be changed before refresh_backend installs the table.
const GpuBackend* gl_backend_get() { return g_glr.rth_on ? &GL_RT_BACKEND : &GL_BACKEND; }

void gl_rth_exec(void*, const RtCmdHeader* h, const void* payload) {
    GlRth& r = g_rth;
    // The header field is signed; the cast stops a set top bit from spreading into the upper half
    // of the int.
    const int flags = (uint16_t)h->flags;
    r.x_prim = flags & 1;
    r.x_tagged = (flags >> 1) & 1;
    r.x_backdrop = (flags >> 2) & 3;
    // A boundary only closes the current frame's measurement. It draws nothing, so it neither
    // opens a new one nor reaches gl_rth_dispatch.
    if (h->op == RTOP_FRAME_BOUNDARY) {
        rthf_close();
        r.x_prim = 0;
        return;
    }
    rthf_open_if_wanted();
    // Recorded before it is executed, with its flags, so that the kept frame has the commands in
    // their ring order.
    if (g_fg.on.load()) gl_fg_record(h->op, flags, payload, h->payload_bytes);
    gl_rth_dispatch(h->op, payload, h->payload_bytes);
    // Cleared after each command, so work done between records does not inherit the last
    // primitive's widescreen decision.
    r.x_prim = 0;
}

// Word indices match the argument order of the rtb_ function that made the record. The x_ flags
// are not set here, so a caller other than gl_rth_exec has to set them itself.
void gl_rth_dispatch(int op, const void* payload, uint32_t bytes) {
    GlRth& r = g_rth;
    const uint32_t* w = static_cast<const uint32_t*>(payload);
    const GpuBackend& b = GL_BACKEND;
    // Takes the low half of the word, which holds the whole of a value recorded from a uint16_t.
    auto c16 = [&](int i) { return (uint16_t)w[i]; };
    auto i32 = [&](int i) { return (int)w[i]; };
    switch (op) {
    case RTOP_SET_SEMI_TRANSPARENCY:
        b.set_semi_transparency(i32(0), i32(1));
        break;
    case RTOP_SET_MASK_BITS:
        b.set_mask_bits(i32(0), i32(1));
        break;
    case RTOP_SET_TEXTURE_WINDOW:
        b.set_texture_window(w[0]);
        break;
    case RTOP_SET_COLOR_MODULATION:
        b.set_color_modulation(i32(0), i32(1), i32(2), i32(3));
        break;
    case RTOP_SET_PRECISE_TRIANGLE:
        b.set_precise_triangle(i32(0), i32(1), i32(2), i32(3), i32(4), i32(5), i32(6));
        break;
    case RTOP_SET_PERSPECTIVE_TRIANGLE:
        b.set_perspective_triangle(i32(0), ffrom(w[1]), ffrom(w[2]), ffrom(w[3]));
        break;
    case RTOP_FILL_RECT:
        b.fill_rect(i32(0), i32(1), i32(2), i32(3), c16(4));
        break;
    case RTOP_COPY_RECT:
        b.copy_rect(i32(0), i32(1), i32(2), i32(3), i32(4), i32(5));
        break;
    case RTOP_DRAW_FLAT_TRIANGLE:
        b.draw_flat_triangle(i32(0), i32(1), i32(2), i32(3), i32(4), i32(5), c16(6));
        break;
    case RTOP_DRAW_GOURAUD_TRIANGLE:
        b.draw_gouraud_triangle(i32(0), i32(1), c16(2), i32(3), i32(4), c16(5), i32(6), i32(7), c16(8));
        break;
    case RTOP_DRAW_TEXTURED_TRIANGLE:
        b.draw_textured_triangle(i32(0), i32(1), i32(2), i32(3), i32(4), i32(5), i32(6), i32(7), i32(8), i32(9),
                                 i32(10), i32(11), c16(12), c16(13), c16(14));
        break;
    case RTOP_DRAW_SHADED_TEXTURED_TRIANGLE:
        b.draw_shaded_textured_triangle(i32(0), i32(1), i32(2), i32(3), w[4], i32(5), i32(6), i32(7), i32(8), w[9],
                                        i32(10), i32(11), i32(12), i32(13), w[14], c16(15), c16(16), c16(17), i32(18));
        break;
    case RTOP_DRAW_FLAT_RECT:
        b.draw_flat_rect(i32(0), i32(1), i32(2), i32(3), c16(4));
        break;
    case RTOP_DRAW_TEXTURED_RECT:
        b.draw_textured_rect(i32(0), i32(1), i32(2), i32(3), i32(4), i32(5), c16(6), c16(7), c16(8));
        break;
    case RTOP_DRAW_TEXTURED_RECT_SCALED:
        b.draw_textured_rect_scaled(i32(0), i32(1), i32(2), i32(3), i32(4), i32(5), i32(6), i32(7), c16(8), c16(9),
                                    c16(10));
        break;
    case RTOP_DRAW_LINE:
        b.draw_line(i32(0), i32(1), i32(2), i32(3), c16(4));
        break;
    case RTOP_DRAW_SHADED_LINE:
        b.draw_shaded_line(i32(0), i32(1), c16(2), i32(3), i32(4), c16(5));
        break;
    case RTOP_VRAM_WRITE:
        b.vram_write(i32(0), i32(1), c16(2));
        break;
    case RTOP_VRAM_TRANSFER_IN: {
        // The pixels start after the four header words written by rtb_vram_transfer_in.
        const uint8_t* px = static_cast<const uint8_t*>(payload) + 16;
        b.vram_transfer_in(i32(0), i32(1), i32(2), i32(3), reinterpret_cast<const uint16_t*>(px));
        break;
    }
    case RTOP_SET_DRAW_AREA:
        b.set_draw_area(i32(0), i32(1), i32(2), i32(3));
        break;
    case RTOP_SET_DRAW_OFFSET:
        b.set_draw_offset(i32(0), i32(1));
        break;
    case RTOP_PRESENT_VRAM:
    case RTOP_PRESENT_WIDE_FBO:
        // Presents are the one case that needs the payload's length, which is passed on with the
        // raw bytes.
        present_replay(op, static_cast<const uint8_t*>(payload), bytes);
        break;
    case RTOP_DISPLAY_PARAMS:
        // Taken in ring order, so draws recorded before the change are replayed with the old
        // parameters and later ones with the new.
        r.s_flat_bd = i32(0);
        r.s_vp_w = i32(1);
        r.s_bg_full = i32(2);
        break;
    case RTOP_SET_DEPTH_TRIANGLE:
        b.set_depth_triangle(i32(0), ffrom(w[1]), ffrom(w[2]), ffrom(w[3]));
        break;
    case RTOP_SET_DITHER:
        b.set_dither(i32(0));
        break;
    case RTOP_WIDE_CONFIGURE:
        glb_wide_configure(i32(0), i32(1));
        break;
    case RTOP_WIDE_SET_VIEW:
        glb_wide_set_view(i32(0), i32(1), i32(2), i32(3));
        break;
    case RTOP_WIDE_SET_TARGET:
        glb_wide_set_target(i32(0));
        break;
    case RTOP_WIDE_DISABLE_TARGET:
        glb_wide_disable_target();
        break;
    case RTOP_WIDE_CLEAR:
        glb_wide_clear(i32(0), i32(1), i32(2), (uint16_t)w[3]);
        break;
    case RTOP_WIDE_CLEAR_MARGINS:
        glb_wide_clear_margins(i32(0), i32(1), i32(2), (uint16_t)w[3], i32(4));
        break;
    case RTOP_PROJECTED_TRIANGLE: {
        // 24 doubles fill 192 bytes, or words 0 to 47; the six integers written by
        // rth_record_projected follow in words 48 to 53.
        double tri[24];  // a private copy: the record's payload is only 4-byte aligned
        std::memcpy(tri, payload, sizeof tri);
        gl_renderer_draw_projected_triangle(tri, (uint16_t)w[48], (uint16_t)w[49], (uint16_t)w[50], i32(51), i32(52),
                                            i32(53));
        break;
    }
    case RTOP_DYNRES_STEP:
        gl_dynres_exec_step(w);
        break;
    case RTOP_INTERP_SUSPEND:
        gl_renderer_set_interpolation_suspended(i32(0));
        break;
    case RTOP_HD_TEXTURE_NOTE:
        hd_note_exec(i32(0), i32(1), i32(2), i32(3), i32(4), i32(5), i32(6));
        break;
    default:
        // Peeks (nothing records a caller's buffer any more) and frame-generation sources have
        // no executor in this build.
        break;
    }
}

// Moves the OpenGL context between threads. A context can be current on one thread at a time, so
// the side that gives it up must detach it before the other takes it.
void gl_rth_ctx(void*, int32_t take) {
    GlRenderer& s = g_glr;
    if (take) {
        psx_sdl_gl_make_current(s.win, s.ctx);
        return;
    }
    // Whatever the borrower draws is not in the recorded frames; a kept real frame is shown
    // while this thread still has the context.
    if (g_fg.on.load()) gl_fg_break();
    // The flush needs a current context, so it comes before the detaching; it hands the commands
    // issued so far to the driver.
    p_glFlush();
    psx_sdl_gl_make_current(s.win, nullptr);
    // Only a loan given by the render thread interrupts a measured frame, so only then is the
    // measurement marked.
    if (rt_on_render_thread()) rthf_taint();
}

// Does not ask rth_record_mode, so the caller has to know that recording is allowed. Returns 0
// when the ring gives no space and nothing was recorded.
int rth_record_projected(const double* tri, uint16_t page, uint16_t clut_x, uint16_t clut_y, int raw, int blend,
                         int perspective) {
    // 192 bytes for the 24 doubles and 24 for the six words after them.
    uint8_t* p = static_cast<uint8_t*>(rt_cmd_begin(RTOP_PROJECTED_TRIANGLE, (int16_t)draw_flags(), 216));
    if (!p) return 0;
    std::memcpy(p, tri, 192);
    const uint32_t tail[6] = {page, clut_x, clut_y, (uint32_t)raw, (uint32_t)blend, (uint32_t)perspective};
    std::memcpy(p + 192, tail, sizeof tail);
    rt_cmd_commit();
    return 1;
}

extern "C" {

void gl_rth_acquire(const char* name) {
    GlRth& r = g_rth;
    // Safe to call at any time in the sense that it does nothing when the thread is off, already
    // lent, or is the caller itself.
    if (!g_glr.rth_on || rt_on_render_thread() || rt_held()) return;
    rt_acquire(name);
    // The GPU writes CPU transfers into the guest image itself (an upload may be half done), and
    // what OpenGL drew is read back into whichever image is bound; only where the software
    // rasteriser is the authority does the render thread's copy hold pixels the guest lacks.
    if (g_glr.hd_native_authority && r.vram_pub && r.vram_priv) std::memcpy(r.vram_pub, r.vram_priv, kVramBytes);
    // Bound after the copy above. From here to the frame boundary the guest's own image is the one
    // that direct calls work in.
    bind_image(r.vram_pub);
}

// Answers whether a call should be recorded, and has side effects: it may borrow the thread or
// send display parameters. An answer of 1 holds for the call being made, not for later ones.
int rth_record_mode(void) {
    if (!g_glr.rth_on || rt_on_render_thread() || rt_held()) return 0;
    // A 24-bit display is handled directly. As eligible() refuses it too, the loan lasts until a
    // frame boundary finds the display in another mode.
    if (gpu_display_is_depth24()) {
        gl_rth_acquire("depth24");
        return 0;
    }
    if (g_rth.m_wide_w > 0) note_display_params();
    return 1;
}

// Starting or stopping the render thread swaps which of the two tables the GPU draws through,
// while OpenGL is the active renderer.
static void refresh_backend() {
    if (gr_hardware()) gr_install_backend(gl_backend_get());
}

// Returns 1 when the thread runs, also if it already did, and 0 when the start was refused, with
// the direct table still in use.
int gl_renderer_render_thread_start(int frames) {
    GlRth& r = g_rth;
    GlRenderer& s = g_glr;
    if (s.rth_on) return 1;
    if (!s.vram || !eligible()) return 0;
    r.vram_priv = static_cast<uint16_t*>(std::malloc(kVramBytes));
    if (!r.vram_priv) return 0;
    // Drawing and uploads still pending belong to the time before the split, so they are finished
    // before the image is copied.
    flush_batches(SITE_SETTING);
    flush_cpu_upload();
    std::memcpy(r.vram_priv, s.vram, kVramBytes);
    r.vram_pub = s.vram;
    // -1 forces the first display parameters to be sent; until they arrive the replay side works
    // with zeros.
    r.e_flat_bd = r.e_vp_w = r.e_bg_full = -1;
    r.s_flat_bd = r.s_vp_w = r.s_bg_full = 0;
    r.x_prim = 0;
    seed_mirror();
    bind_image(r.vram_priv);
    // Set before rt_start, because code on the render thread tests it as soon as the first record
    // is replayed.
    s.rth_on = 1;
    r.skipped_last = 0;
    r.presents.store(0);
    r.presents_stale.store(0);
    RtConfig cfg{};
    cfg.ring_bytes = kRingBytes;
    cfg.max_frames_ahead = gl_rth_frames_clamp(frames);
    cfg.exec = gl_rth_exec;
    cfg.ctx = gl_rth_ctx;
    cfg.user = nullptr;
    cfg.tick = gl_rth_fg_tick;
    // Begun before the render thread starts, and ended again below if that start fails.
    if (r.pt_want && !r.pt_on && s.win && s.ctx) gl_rth_present_thread_begin();
    if (!rt_start(&cfg)) {
        // Undoes the steps above. The installed table was not changed yet, so it needs no refresh.
        gl_rth_present_thread_end();
        s.rth_on = 0;
        bind_image(r.vram_pub);
        std::free(r.vram_priv);
        r.vram_priv = nullptr;
        return 0;
    }
    // The guest is switched to the recording table only once there is a thread to replay it.
    refresh_backend();
    return 1;
}

void gl_renderer_render_thread_stop(void) {
    GlRth& r = g_rth;
    GlRenderer& s = g_glr;
    if (!s.rth_on) return;
    // Has to be asked before rt_stop, since the loan does not outlive the thread.
    const bool was_held = rt_held() != 0;
    rt_stop();
    gl_rth_present_thread_end();
    // Only a thread that was not lent holds newer pixels in the private copy. During a loan the
    // guest image is the current one, and this copy would overwrite it with old contents.
    if (s.hd_native_authority && !was_held && r.vram_pub && r.vram_priv)
        std::memcpy(r.vram_pub, r.vram_priv, kVramBytes);
    // Cleared before refresh_backend, which would otherwise install the recording table again.
    s.rth_on = 0;
    if (r.vram_pub) bind_image(r.vram_pub);
    // Freed only after the guest image is bound again, so that no holder keeps a pointer to it.
    std::free(r.vram_priv);
    r.vram_priv = nullptr;
    refresh_backend();
}

int gl_renderer_render_thread_active(void) { return g_glr.rth_on; }

// For callers about to use the renderer directly; the loan it makes ends at a frame boundary like
// any other.
void gl_renderer_render_thread_sync(const char* reason) {
    if (g_glr.rth_on && !rt_on_render_thread() && !rt_held()) gl_rth_acquire(reason);
}

void gl_renderer_render_thread_frame_boundary(void) {
    GlRth& r = g_rth;
    if (!g_glr.rth_on) return;
    // A lent thread is returned here if the configuration allows it, otherwise the loan goes on
    // for another frame.
    if (rt_held()) {
        if (eligible()) {
            // The guest image was the working one during the loan, so its contents go back into
            // the private copy before that is bound.
            std::memcpy(r.vram_priv, r.vram_pub, kVramBytes);
            bind_image(r.vram_priv);
            seed_mirror();
            // Comes last: from here on the render thread may draw, and the image and the mirror
            // have to be ready.
            rt_release();
        }
    } else if (!eligible()) {
        // The configuration changed while the thread was running, so the next frame is drawn
        // directly.
        gl_rth_acquire("ineligible");
    }
    // The marker is recorded only when a measurement or frame generation wants it, and only if the
    // thread is not lent. The last 0 is a padding word.
    if (!rt_held() && (gl_rth_measure_wanted() || g_fg.on.load())) rec(RTOP_FRAME_BOUNDARY, 0, 0);
    if (g_glr.rth_on) gl_fg_frame_boundary();
    // Reached during a loan too, so the frame count advances with every guest frame while the
    // thread is on.
    rt_frame_end();
}

void gl_renderer_set_present_thread(int on, int slots) {
    // Only stores the wish; gl_renderer_render_thread_start reads it, so a running thread is
    // unaffected until it is started again.
    g_rth.pt_want = on != 0;
    // Keeps the count between 2 and 4: 0 gives 2, 3 stays 3 and 9 gives 4.
    g_rth.pt_slots = slots < 3 ? 2 : (slots > 4 ? 4 : slots);
}

int gl_renderer_present_thread_active(void) { return g_rth.pt_on; }

// Writes members of a JSON object without the outer braces, which the caller adds. A result of at
// least size means that the text was cut.
int gl_renderer_render_thread_json(char* buf, int size) {
    RtStats st;
    rt_get_stats(&st);
    PtStats pt;
    pt_get_stats(&pt);
    char piece[512];
    int len = 0;
    auto put = [&](int n) {
        // A piece is written only while the text so far is shorter than the buffer.
        if (n < 0) return;
        if (buf && size > 0 && len < size) {
            const int room = size - len;
            // A piece that does not fit is cut to leave room for the terminator. With size 10, 6
            // characters present and a piece of 8, 3 are copied and the zero goes to index 9.
            std::memcpy(buf + len, piece, (size_t)(n < room ? n : room - 1));
            buf[len + (n < room ? n : room - 1)] = 0;
        }
        // Counts the full piece even when it was cut, which is how the checks between the pieces
        // notice that the buffer is full.
        len += n;
    };
    auto ms = [](uint64_t ns) { return (double)ns / 1e6; };
    put(std::snprintf(piece, sizeof piece,
                      "\"active\":%d,\"held\":%d,\"max_frames\":%d,\"records\":%llu,\"bytes\":%llu,"
                      "\"frames_produced\":%llu,\"frames_consumed\":%llu,\"presents\":%llu,\"presents_stale\":%llu,",
                      g_glr.rth_on, st.held, st.max_frames_ahead, (unsigned long long)st.records,
                      (unsigned long long)st.bytes, (unsigned long long)st.frames_produced,
                      (unsigned long long)st.frames_consumed, (unsigned long long)g_rth.presents.load(),
                      (unsigned long long)g_rth.presents_stale.load()));
    if (len >= size) return len;
    // backpressure_ms adds the waits for frames ahead and for ring space, so ring_full_ms is
    // already part of it and must not be added again.
    put(std::snprintf(piece, sizeof piece,
                      "\"acquires\":%llu,\"releases\":%llu,\"oversize\":%llu,\"backpressure_waits\":%llu,"
                      "\"backpressure_ms\":%.3f,\"ring_full_waits\":%llu,\"ring_full_ms\":%.3f,\"acquire_ms\":%.3f,"
                      "\"render_busy_ms\":%.3f,\"render_idle_ms\":%.3f,\"ring_high_water\":%llu,",
                      (unsigned long long)st.acquires, (unsigned long long)st.releases, (unsigned long long)st.oversize,
                      (unsigned long long)rt_backpressure_events(), ms(st.frame_ahead_wait_ns + st.ring_full_wait_ns),
                      (unsigned long long)st.ring_full_waits, ms(st.ring_full_wait_ns), ms(st.acquire_wait_ns),
                      ms(st.render_busy_ns), ms(st.render_idle_ns), (unsigned long long)st.high_water));
    if (len >= size) return len;
    RtAcquireEvent ev[16];
    const int n = rt_acquire_events(ev, 16);
    put(std::snprintf(piece, sizeof piece, "\"recent_acquires\":["));
    // At most 16 events are listed, and the loop ends early once the buffer is full.
    for (int i = 0; i < n && len < size; ++i)
        put(std::snprintf(piece, sizeof piece, "%s{\"frame\":%llu,\"wait_us\":%.1f,\"reason\":\"%s\"}", i ? "," : "",
                          (unsigned long long)ev[i].frame, (double)ev[i].wait_ns / 1e3, ev[i].reason));
    if (len >= size) return len;
    put(std::snprintf(piece, sizeof piece, "],"));
    if (len >= size) return len;
    // The average swap time is given as 0 before the first present, which avoids a division by
    // zero.
    put(std::snprintf(piece, sizeof piece,
                      "\"present_thread\":{\"active\":%d,\"slots\":%d,\"submits\":%llu,\"presents\":%llu,"
                      "\"waits\":%llu,\"wait_ms\":%.3f,\"swap_ms_avg\":%.3f,\"swap_ms_max\":%.3f,\"queued_high\":%d}",
                      g_rth.pt_on, pt.slot_count, (unsigned long long)pt.submits, (unsigned long long)pt.presents,
                      (unsigned long long)pt.submit_waits, ms(pt.submit_wait_ns),
                      pt.presents ? ms(pt.present_ns_total) / (double)pt.presents : 0.0, ms(pt.present_ns_max),
                      pt.queue_high_water));
    return len;
}

}  // extern "C"

// Limits the frames the guest may run ahead to 1 to 8: 0 gives 1, 3 stays 3 and 20 gives 8.
int gl_rth_frames_clamp(int frames) { return frames < 1 ? 1 : (frames > 8 ? 8 : frames); }

// Fits gl_fg_tick to the callback form that RtConfig expects; the user pointer is not needed.
uint64_t gl_rth_fg_tick(void*, uint64_t now_ns) { return gl_fg_tick(now_ns); }
