// GL_BACKEND: the immediate OpenGL backend table, its state operations, and the operations
// that write video memory without a primitive (fills, copies, pixel writes, transfers).
#include <cstdio>

#include "render/gl/gl_internal.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_display.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/gpu/sw/sw_backend.h"

namespace {

// Carries out the guest's GPU operations on an OpenGL surface while keeping the software
// rasteriser in step. State setters store into the shared g_glr and mostly forward the same values
// to the software side. Fills, copies and textured primitives pass through one_x_first, which runs
// the software version when required and then tells the caller whether to draw with OpenGL. Fills
// and copies first flush queued batches and uploads, to keep the guest's order, and afterwards
// record the rectangles they changed. Reads bring the CPU image up to date and let the software
// side answer. Callers reach all this through the GL_BACKEND table.
int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Turns a 5-bit colour channel (0..31) into a clear colour. With accurate_blend the value is first
// widened to 8 bits by a shift of three, so 31 gives 248/255, about 0.973; otherwise 31 gives
// exactly 1.0.
float channel(int k) { return g_glr.accurate_blend ? (float)(k * 8) / 255.0f : (float)k / 31.0f; }

// The 1x-image rule for fills, copies and textured primitives: software first when it
// must, then OpenGL.
int one_x_first(void (*sw_call)(const int*), const int* args) {
    depth24_upload_policy();
    if (sw_draw_required()) {
        // The authority setting is raised only for the length of this one software call and then
        // put back, so later software draws see the value they had before.
        int saved = sw_faithful_authority();
        if (g_glr.hd_native_authority) sw_set_faithful_authority(1);
        sw_call(args);
        if (g_glr.hd_native_authority) sw_set_faithful_authority(saved);
    }
    // Only the value 1 lets the caller go on to OpenGL; with any other state the software call
    // above, if it ran, is all that happens.
    return g_glr.raster_ok == 1;
}

// Clears one rectangle that must not wrap; glb_fill_rect does the splitting. It relies on the
// caller having bound the high-resolution surface and enabled the scissor test, since glClear is
// limited by the scissor box and would otherwise clear the whole surface.
void fill_segment(int x, int y, int w, int h, float r, float g, float b) {
    GlRenderer& s = g_glr;
    int S = s.hr_scale;
    p_glScissor(x * S, y * S, w * S, h * S);
    p_glClearColor(r, g, b, 0.0f);
    p_glClearStencil(0);
    // glClear honours the stencil write mask, so a narrower mask left by an earlier draw would
    // keep old stencil bits alive.
    p_glStencilMask(0xFF);
    p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    int x1 = x + w - 1 > 1023 ? 1023 : x + w - 1, y1 = y + h - 1 > 511 ? 511 : y + h - 1;
    rect_add(&s.pack_dirty, x, y, x1, y1);
    // The CPU image only falls behind when it is not the authority; pack_dirty above is extended
    // in both cases.
    if (!glr_cpu_authoritative()) rect_add(&s.cpu_dirty, x, y, x1, y1);
    if (hiw_tiles_active()) {
        hiw_clear_rect(x, y, w, h, r, g, b);
        // The surface and the scissor test are set up again after hiw_clear_rect, because the next
        // segment of a wrapping fill depends on both.
        hr_begin(0);
        p_glEnable(GL_SCISSOR_TEST);
    }
}

// These adapters unpack an int array so that one_x_first can take every operation through a single
// signature. The index order here has to match the args array built by the caller.
void sw_fill_args(const int* a) { sw_fill_rect(a[0], a[1], a[2], a[3], (uint16_t)a[4]); }
void sw_copy_args(const int* a) { sw_copy_rect(a[0], a[1], a[2], a[3], a[4], a[5]); }

// One staged band of a copy: the source goes to the scratch surface first, so the band may
// overlap its own destination.
void copy_band(int sx, int sy, int dx, int dy, int w, int h) {
    GlRenderer& s = g_glr;
    int S = s.hr_scale;
    // Without a scratch surface of the band's scaled size the band is skipped and the destination
    // keeps its pixels.
    if (!scratch_ensure(w * S, h * S)) return;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s.hr_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.scratch_fbo);
    // The scissor test also clips blits, and a box left from an earlier draw could cut the staged
    // copy short.
    p_glDisable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(sx * S, sy * S, (sx + w) * S, (sy + h) * S, 0, 0, w * S, h * S, GL_COLOR_BUFFER_BIT,
                        GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, s.hr_fbo);
    p_glViewport(0, 0, 1024 * S, 512 * S);
    p_glEnable(GL_SCISSOR_TEST);
    p_glScissor(dx * S, dy * S, w * S, h * S);
    p_glDisable(GL_BLEND);
    p_glUseProgram(s.blit_prog);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, s.scratch_tex);
    p_glUniform1i(s.uBlitSrc, 0);
    p_glUniform1i(s.uBlitMaskset, s.mask_set);
    p_glUniform1i(s.uBlitSrcDiv, 1);
    // The band sits at 0,0 in the scratch surface, so the offset cancels the destination position:
    // with dx = 64 and S = 4 the first column is pixel 256, and the offset of -256 leads back to
    // column 0.
    p_glUniform2i(s.uBlitSrcOff, -dx * S, -dy * S);
    copy_quad_passes(dx, dy, dx + w, dy + h, s.uBlitPass);
    p_glBindTexture(GL_TEXTURE_2D, 0);
    draw_reset();
}

}  // namespace

// Draws the same quad twice, with the pass uniform at 1 and then 2, because the stencil operation
// is fixed for a whole draw call and texels with and without the mask bit need different ones. The
// caller must already have bound the target, the program that owns the uniform and the source
// texture.
void copy_quad_passes(int x0, int y0, int x1, int y1, GLint pass) {
    const GlRenderer& s = g_glr;
    upload_quad_for_passes(x0, y0, x1, y1);
    // Texels without the mask bit, then texels with it.
    mask_apply(s.mask_set, s.mask_check);
    p_glUniform1i(pass, 1);
    p_glDrawArrays(GL_TRIANGLES, 0, 6);
    if (s.mask_check) {
        // With checking on, only pixels whose stencil bit is 0 may be written. GL_REPLACE would
        // store the reference value, which is 0 for this test, so GL_INVERT is used to turn the
        // bit to 1.
        p_glStencilFunc(GL_EQUAL, 0, 1);
        p_glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
    } else {
        // With checking off every pixel passes, and the reference value 1 is stored to mark the
        // mask bit as set.
        p_glStencilFunc(GL_ALWAYS, 1, 1);
        p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
    p_glUniform1i(pass, 2);
    p_glDrawArrays(GL_TRIANGLES, 0, 6);
}

namespace {

// Folds the two semi-transparency fields into one argument: -1 for opaque, otherwise the mode
// 0..3.
int blend_now() { return g_glr.semi_en ? g_glr.semi_mode : -1; }

}  // namespace

// ---- state operations ----

static void glb_set_mask_bits(int set, int check);
static void glb_set_draw_area(int x1, int y1, int x2, int y2);

static void glb_init(uint16_t* vram) {
    GlRenderer& s = g_glr;
    // A GPU reset comes here too: the drawing state starts over on this side as it does in
    // the software rasteriser, once what was queued under the old state is drawn.
    glb_set_mask_bits(0, 0);
    // This call flushes both batches whatever the area is, so the fields below change only after
    // the queued primitives have gone out.
    glb_set_draw_area(0, 0, 1023, 511);
    s.semi_en = s.semi_mode = 0;
    s.tw_mask_x = s.tw_mask_y = s.tw_off_x = s.tw_off_y = 0;
    s.mod_r = s.mod_g = s.mod_b = 128;
    s.mod_raw = 0;
    s.vram = vram;
    sw_renderer_init(vram);
}

// Stores the request, limited to 1..32, and returns it. glb_scale reads out_scale, which is not
// changed here, so the two can differ. The software rasteriser is held at scale 1.
static int glb_set_scale(int scale) {
    g_glr.req_scale = clampi(scale, 1, 32);
    sw_renderer_set_scale(1);
    return g_glr.req_scale;
}

static int glb_scale() { return g_glr.out_scale; }

// Modes outside 0..3 fall back to 0 on the OpenGL side. The software side is told only on or off.
static int glb_set_texture_filter(int mode) {
    g_glr.tex_filter = mode >= 0 && mode <= 3 ? mode : 0;
    sw_set_texture_filter(mode != 0);
    return g_glr.tex_filter;
}

static int glb_texture_filter() { return g_glr.tex_filter; }

static void glb_set_semi_transparency(int enabled, int mode) {
    g_glr.semi_en = enabled;
    g_glr.semi_mode = mode & 3;
    sw_set_semi_transparency(enabled, mode);
}

static void glb_set_mask_bits(int set, int check) {
    GlRenderer& s = g_glr;
    int c = check != 0;
    // Both batches go out while mask_check still has its old value, so queued primitives are drawn
    // under the rule they were issued with.
    if (c != s.mask_check) {
        batch_site_note(1, SITE_MASK);
        flush_flat_batch_impl();
        batch_site_note(0, SITE_MASK);
        flush_tex_batch_impl();
    }
    if (c && !s.mask_check && s.raster_ok) {
        // Draws without checking may have left the stencil stale.
        flush_cpu_upload();
        // Comes after the upload, so that pixels still waiting there are on the surface when the
        // stencil is rebuilt from it.
        rebuild_mask_stencils();
    }
    s.mask_set = set != 0;
    s.mask_check = c;
    sw_set_mask_bits(set, check);
}

// The word packs four 5-bit fields: mask x, mask y, offset x, offset y, from the lowest bit up.
// For example 0x20443 gives 3, 2, 1 and 4.
static void glb_set_texture_window(uint32_t word) {
    g_glr.tw_mask_x = (int)(word & 31);
    g_glr.tw_mask_y = (int)((word >> 5) & 31);
    g_glr.tw_off_x = (int)((word >> 10) & 31);
    g_glr.tw_off_y = (int)((word >> 15) & 31);
    sw_set_texture_window(word);
}

static void glb_set_color_modulation(int r, int g, int b, int raw) {
    g_glr.mod_r = r;
    g_glr.mod_g = g;
    g_glr.mod_b = b;
    g_glr.mod_raw = raw;
    sw_set_color_modulation(r, g, b, raw);
}

// Coordinates arrive in 16.16 fixed point, so 98304 becomes 1.5. When valid is 0 only the flag
// changes and the old coordinates stay in place, so pc_valid has to be tested before they are
// used.
static void glb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                     int32_t y2) {
    GlRenderer& s = g_glr;
    s.pc_valid = valid != 0;
    if (valid) {
        const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        for (int i = 0; i < 3; ++i) {
            s.pc_x[i] = (float)xs[i] / 65536.0f;
            s.pc_y[i] = (float)ys[i] / 65536.0f;
        }
    }
    sw_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

static void glb_set_perspective_triangle(int valid, float w0, float w1, float w2) {
    GlRenderer& s = g_glr;
    // All three values must be above zero, and a NaN fails the comparison too. The values are
    // stored even when the flag ends up 0.
    s.pq_valid = valid && w0 > 0 && w1 > 0 && w2 > 0;
    s.pq[0] = w0;
    s.pq[1] = w1;
    s.pq[2] = w2;
    sw_set_perspective_triangle(valid, w0, w1, w2);
}

// Kept on the OpenGL side only; nothing is forwarded to the software rasteriser.
static void glb_set_dither(int on) { g_glr.dither_bit = on != 0; }

static void glb_set_depth_triangle(int valid, float z0, float z1, float z2) {
    GlRenderer& s = g_glr;
    s.pz_valid = valid && z0 > 0 && z1 > 0 && z2 > 0;
    s.pz[0] = z0;
    s.pz[1] = z1;
    s.pz[2] = z2;
}

// Like the other readers below, this answers from the software side's image. Fills and copies
// drawn by OpenGL may have left that image behind, so ensure_cpu has to come before the read.
static int glb_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
    depth24_upload_policy();
    ensure_cpu();
    return sw_render_display(out, pitch, x, y, w, h);
}

static int glb_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
    depth24_upload_policy();
    ensure_cpu();
    return sw_render_display_hires(out, pitch, x, y, w, h);
}

static uint16_t glb_vram_read(int x, int y) {
    depth24_upload_policy();
    ensure_cpu();
    return sw_vram_read(x, y);
}

static void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* out) {
    depth24_upload_policy();
    ensure_cpu();
    sw_vram_transfer_out(x, y, w, h, out);
}

static void glb_get_draw_area(int* l, int* t, int* r, int* b) { sw_get_draw_area(l, t, r, b); }

// Flushes on every call, even for an unchanged area, before the new limits are stored. The
// comparison for the depth also has to come before the assignments, or it would never see a
// difference.
static void glb_set_draw_area(int x1, int y1, int x2, int y2) {
    GlRenderer& s = g_glr;
    batch_site_note(1, SITE_AREA);
    flush_flat_batch_impl();
    batch_site_note(0, SITE_AREA);
    flush_tex_batch_impl();
    // Games send the same area again and again; only a new one ends the depth of the scene.
    if (x1 != s.area_x1 || y1 != s.area_y1 || x2 != s.area_x2 || y2 != s.area_y2) depth_invalidate(1);
    s.area_x1 = x1;
    s.area_y1 = y1;
    s.area_x2 = x2;
    s.area_y2 = y2;
    sw_set_draw_area(x1, y1, x2, y2);
}

// The batches are flushed before the offset changes. The software rasteriser is not told about the
// offset.
static void glb_set_draw_offset(int x, int y) {
    batch_site_note(1, SITE_OFFSET);
    flush_flat_batch_impl();
    batch_site_note(0, SITE_OFFSET);
    flush_tex_batch_impl();
    g_glr.off_x = x;
    g_glr.off_y = y;
}

// ---- fills, copies, writes and transfers ----

static void glb_fill_rect(int x, int y, int w, int h, uint16_t c) {
    GlRenderer& s = g_glr;
    if (pass_refuse_write("fill", x, y, w, h)) return;
    depth_invalidate(2);
    const int args[5] = {x, y, w, h, c};
    // The software call comes first in this test, so it also receives sizes below 1; the OpenGL
    // part ignores them.
    if (!one_x_first(sw_fill_args, args) || w < 1 || h < 1) return;
    // Queued primitives and pending pixel writes are older than this fill. Drawn after it, they
    // would cover pixels the fill should have replaced.
    flush_batches(SITE_FILL);
    flush_cpu_upload();
    float r = channel(c & 31), g = channel((c >> 5) & 31), b = channel((c >> 10) & 31);
    hr_begin(0);
    p_glEnable(GL_SCISSOR_TEST);
    int x0 = x & 1023, y0 = y & 511, ww = w < 1024 ? w : 1024, hh = h < 512 ? h : 512;
    // A fill wraps at the edges of the 1024 x 512 memory and is split into up to four segments.
    // With x = 1000 and w = 100, w_in is 24 and w_wrap is 76, which gives columns 1000..1023 and
    // 0..75. The start is masked, so x = -8 begins at 1016.
    int w_in = x0 + ww > 1024 ? 1024 - x0 : ww, h_in = y0 + hh > 512 ? 512 - y0 : hh;
    int w_wrap = ww - w_in, h_wrap = hh - h_in;
    fill_segment(x0, y0, w_in, h_in, r, g, b);
    if (w_wrap > 0) fill_segment(0, y0, w_wrap, h_in, r, g, b);
    if (h_wrap > 0) fill_segment(x0, 0, w_in, h_wrap, r, g, b);
    if (w_wrap > 0 && h_wrap > 0) fill_segment(0, 0, w_wrap, h_wrap, r, g, b);
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!glr_cpu_authoritative()) s.gpu_dirty = 1;
    int x1 = x0 + ww - 1, y1 = y0 + hh - 1;
    coh_record(GL_COH_FILL, x0, y0, x1, y1);
    present_dirty_mark(x0, y0, x1 > 1023 ? 1023 : x1, y1 > 511 ? 511 : y1);
}

static void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    GlRenderer& s = g_glr;
    if (pass_refuse_write("copy", dx, dy, w, h)) return;
    const int args[6] = {sx, sy, dx, dy, w, h};
    if (!one_x_first(sw_copy_args, args) || w < 1 || h < 1) return;
    flush_batches(SITE_COPY);
    flush_cpu_upload();
    sx = sx < 0 ? 0 : sx;
    sy = sy < 0 ? 0 : sy;
    dx = dx < 0 ? 0 : dx;
    dy = dy < 0 ? 0 : dy;
    if (sx + w > 1024) w = 1024 - sx;
    if (dx + w > 1024) w = 1024 - dx;
    if (sy + h > 512) h = 512 - sy;
    if (dy + h > 512) h = 512 - dy;
    // Trimming can leave nothing, for instance when sx is 1024 or more. The function then stops
    // before anything is copied or recorded.
    if (w < 1 || h < 1) return;
    // The console copies row by row, so a destination below an overlapping source reads rows
    // already written: copy in bands of (dy - sy) rows from the top, each staged.
    bool cols_overlap = sx < dx + w && dx < sx + w;
    // With sy = 0, dy = 4 and h = 10 the bands are 4, 4 and 2 rows: the second reads rows 4..7,
    // which the first has just written, so the top rows repeat downwards. When the destination is
    // not below the source, or the areas do not overlap, one staged band is enough. The band is at
    // least 1, so the loop always advances.
    int band = dy > sy && dy - sy < h && cols_overlap ? dy - sy : h;
    for (int row = 0; row < h; row += band) {
        int bh = h - row < band ? h - row : band;
        copy_band(sx, sy + row, dx, dy + row, w, bh);
        hiw_copy_band(sx, sy + row, dx, dy + row, w, bh);
    }
    int x1 = dx + w - 1 > 1023 ? 1023 : dx + w - 1, y1 = dy + h - 1 > 511 ? 511 : dy + h - 1;
    // The destination is marked once for all bands, after the last of them.
    rect_add(&s.pack_dirty, dx, dy, x1, y1);
    if (!glr_cpu_authoritative()) {
        rect_add(&s.cpu_dirty, dx, dy, x1, y1);
        s.gpu_dirty = 1;
    }
    // The source rectangle is recorded as well, under its own kind, and before the destination.
    coh_record(GL_COH_COPY_SRC, sx, sy, sx + w - 1, sy + h - 1);
    coh_record(GL_COH_COPY, dx, dy, x1, y1);
    present_dirty_mark(dx, dy, x1, y1);
}

// The pixel goes into the software image first and is then noted with up_add at its wrapped
// position, so x = 1025 is noted as column 1.
static void glb_vram_write(int x, int y, uint16_t value) {
    int px = x & 1023, py = y & 511;
    if (pass_refuse_write("poke", px, py, 1, 1)) return;
    depth24_upload_policy();
    sw_vram_write(x, y, value);
    up_add(px, py, px, py);
}

// The software image always receives the pixels. What varies is whether the OpenGL surface is
// told: normally it is, but while depth24_skip_up is set, a transfer that looks like a movie frame
// for a 24-bit display is handled separately.
static void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels) {
    GlRenderer& s = g_glr;
    if (pass_refuse_write("upload", x, y, w, h)) return;
    depth24_upload_policy();
    sw_vram_transfer_in(x, y, w, h, pixels);
    if (!s.depth24_skip_up) {
        up_add_transfer(x, y, w, h);
    } else {
        GpuDisplayInfo d;
        gpu_get_display_info(&d);
        int sx = (int)(d.display_x & 1023), sy = (int)(d.display_y & 511);
        int H = d.height < 1 ? 1 : (int)d.height;
        // Width of the display in 16-bit memory columns: a 24-bit pixel takes one and a half,
        // rounded up, so 320 pixels need 480.
        int D = (int)((d.width * 3 + 1) / 2);
        if (D < 8) D = 8;
        int rx = x & 1023, ry = y & 511;
        // The transfer has to touch the displayed area, exceed 256 in one direction and be of
        // frame size. For a 320 x 240 display (D = 480, H = 240) that means a height of 232..256
        // with a width of at least 360, or an area of at least 57600. Smaller pieces take the
        // normal upload path.
        bool movie = gpu_display_is_depth24() && w > 0 && h > 0 && (w > 256 || h > 256) && rx <= sx + D - 1 &&
                     rx + w - 1 >= sx && ry <= sy + H - 1 && ry + h - 1 >= sy &&
                     ((h >= H - 8 && h <= H + 16 && w >= (D * 3) / 4) || w * h >= (D * H) / 2);
        if (movie) {
            // A transfer covering the whole memory holds more than the frame, so it is uploaded
            // even though it counts as a movie.
            if (w > 1023 && h > 511) {
                up_add_transfer(x, y, w, h);
                s.d24_skip_fb.valid = 0;
            }
            depth24_mark_scanout_band();
        } else {
            up_add_transfer(x, y, w, h);
        }
    }
    coh_record(GL_COH_UPLOAD, x, y, x + w - 1, y + h - 1);
}

// ---- textured slots ----

static void sw_tex_tri_args(const int* a) {
    sw_draw_textured_triangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], (uint16_t)a[12],
                              (uint16_t)a[13], (uint16_t)a[14]);
}

// Draws with one modulation colour for all three corners. The software version gets no colour
// argument, because glb_set_color_modulation has already forwarded it.
static void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                       int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    GlRenderer& s = g_glr;
    const int args[15] = {x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage};
    if (one_x_first(sw_tex_tri_args, args)) {
        const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
        float m[3] = {(float)s.mod_r / 255.0f, (float)s.mod_g / 255.0f, (float)s.mod_b / 255.0f};
        const float cols[3][3] = {{m[0], m[1], m[2]}, {m[0], m[1], m[2]}, {m[0], m[1], m[2]}};
        gpu_textured_triangle(x, y, u, v, cols, texpage, clut_x, clut_y, s.mod_raw, blend_now(), nullptr);
    }
    // Runs whether or not OpenGL drew, so state meant for this triangle does not reach the next
    // one.
    clear_one_shot();
}

static void sw_shaded_tex_args(const int* a) {
    sw_draw_shaded_textured_triangle(a[0], a[1], a[2], a[3], (uint32_t)a[4], a[5], a[6], a[7], a[8], (uint32_t)a[9],
                                     a[10], a[11], a[12], a[13], (uint32_t)a[14], (uint16_t)a[15], (uint16_t)a[16],
                                     (uint16_t)a[17], a[18]);
}

static void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                              int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                              uint16_t clut_x, uint16_t clut_y, uint16_t texpage, int raw) {
    // The colours pass through int and are cast back in the adapter, which keeps all 32 bits.
    const int args[19] = {x0, y0, u0, v0, (int)c0, x1,     y1,     u1,      v1, (int)c1,
                          x2, y2, u2, v2, (int)c2, clut_x, clut_y, texpage, raw};
    if (one_x_first(sw_shaded_tex_args, args)) {
        const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
        const uint32_t c[3] = {c0, c1, c2};
        float cols[3][3];
        // Red is in the lowest byte: 0x000080FF gives 1.0, about 0.502 and 0.
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) cols[i][k] = (float)((c[i] >> (8 * k)) & 255) / 255.0f;
        // Raised only around this call, so that other primitives are not taken for shaded ones.
        g_glr.prim_shaded = 1;
        gpu_textured_triangle(x, y, u, v, cols, texpage, clut_x, clut_y, raw, blend_now(), nullptr);
        g_glr.prim_shaded = 0;
    }
    clear_one_shot();
}

static void sw_tex_rect_args(const int* a) {
    sw_draw_textured_rect(a[0], a[1], a[2], a[3], a[4], a[5], (uint16_t)a[6], (uint16_t)a[7], (uint16_t)a[8]);
}

static void sw_tex_rect_scaled_args(const int* a) {
    sw_draw_textured_rect_scaled(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], (uint16_t)a[8], (uint16_t)a[9],
                                 (uint16_t)a[10]);
}

// An unscaled rectangle maps one texel to each pixel, so the end coordinates are the start plus
// the size: u = 32 with w = 16 ends at 48. The scaled version below takes its end coordinates from
// the caller.
static void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                                   uint16_t texpage) {
    const int args[9] = {x, y, w, h, u, v, clut_x, clut_y, texpage};
    if (!one_x_first(sw_tex_rect_args, args)) return;
    g_glr.prim_rect = 1;
    gpu_textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, texpage, blend_now());
    g_glr.prim_rect = 0;
}

static void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                          uint16_t clut_y, uint16_t texpage) {
    const int args[11] = {x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage};
    if (!one_x_first(sw_tex_rect_scaled_args, args)) return;
    g_glr.prim_rect = 1;
    gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage, blend_now());
    g_glr.prim_rect = 0;
}

// A const object at namespace scope is local to its source file in C++; this declaration gives the
// table external linkage so that other files can refer to it.
extern const GpuBackend GL_BACKEND;
// The entries have to follow the order of the members in GpuBackend, as C++ requires of designated
// initialisers. The slots set to nullptr have no function behind them here, so a caller has to
// test them before the call.
const GpuBackend GL_BACKEND = {
    .name = "opengl",
    .init = glb_init,
    .set_scale = glb_set_scale,
    .scale = glb_scale,
    .set_texture_filter = glb_set_texture_filter,
    .texture_filter = glb_texture_filter,
    .set_semi_transparency = glb_set_semi_transparency,
    .set_mask_bits = glb_set_mask_bits,
    .set_texture_window = glb_set_texture_window,
    .set_color_modulation = glb_set_color_modulation,
    .set_precise_triangle = glb_set_precise_triangle,
    .set_perspective_triangle = glb_set_perspective_triangle,
    .set_dither = glb_set_dither,
    .fill_rect = glb_fill_rect,
    .copy_rect = glb_copy_rect,
    .draw_flat_triangle = glb_draw_flat_triangle,
    .draw_gouraud_triangle = glb_draw_gouraud_triangle,
    .draw_textured_triangle = glb_draw_textured_triangle,
    .draw_shaded_textured_triangle = glb_draw_shaded_textured_triangle,
    .draw_flat_rect = glb_draw_flat_rect,
    .draw_textured_rect = glb_draw_textured_rect,
    .draw_textured_rect_scaled = glb_draw_textured_rect_scaled,
    .draw_line = glb_draw_line,
    .draw_shaded_line = glb_draw_shaded_line,
    .render_display = glb_render_display,
    .render_display_hires = glb_render_display_hires,
    .vram_write = glb_vram_write,
    .vram_read = glb_vram_read,
    .vram_transfer_in = glb_vram_transfer_in,
    .vram_transfer_out = glb_vram_transfer_out,
    .set_draw_area = glb_set_draw_area,
    .get_draw_area = glb_get_draw_area,
    .set_draw_offset = glb_set_draw_offset,
    .wide_configure = glb_wide_configure,
    .wide_set_view = glb_wide_set_view,
    .wide_set_target = glb_wide_set_target,
    .wide_disable_target = glb_wide_disable_target,
    .wide_clear = glb_wide_clear,
    .wide_clear_margins = glb_wide_clear_margins,
    .render_wide_display = glb_render_wide_display,
    .wide_dump_full = glb_wide_dump_full,
    .set_depth_triangle = glb_set_depth_triangle,
    .hd_texture_note = nullptr,
    .vram_upload_open = nullptr,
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
