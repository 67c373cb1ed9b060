// Keeps the three images of video memory coherent: CPU changes are queued and uploaded,
// what the GPU draws is packed into the raw image, and the CPU image is read back only when
// a CPU reader needs it.
#include <cstdlib>
#include <cstring>

#include "platform/sdl_compat.h"
#include "render/gl/gl_internal.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_display.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/gpu/thread/render_ring.h"
#include "runtime/links/diag_links.h"

namespace {

// A circular log: s_coh_seq counts the records ever written, and record n sits in slot n %
// GL_COH_RING until the record GL_COH_RING places later overwrites it.
GlCoherenceRecord s_coh_ring[GL_COH_RING];
uint64_t s_coh_seq;

int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool contains(const GlRect& a, int x0, int y0, int x1, int y1) {
    return a.x0 <= x0 && a.y0 <= y0 && a.x1 >= x1 && a.y1 >= y1;
}

// The staging texture is 1x while the target is hr_scale times larger, so the scale goes in as the
// source divisor. The program stays bound, which draw_quad_passes needs for its own uniform.
void blit_uniforms_upload() {
    GlRenderer& s = g_glr;
    p_glUseProgram(s.blit_prog);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, s.up_tex);
    p_glUniform1i(s.uBlitSrc, 0);
    p_glUniform1i(s.uBlitMaskset, 0);
    p_glUniform1i(s.uBlitSrcDiv, s.hr_scale);
    p_glUniform2i(s.uBlitSrcOff, 0, 0);
}

// Reads raw words of the 1x GPU image; `row` is the destination's row length in words.
void raw_read(int x, int y, int w, int h, uint16_t* dst, int row) {
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g_glr.raw_fbo);
    p_glReadBuffer(GL_COLOR_ATTACHMENT0);
    // Words are 2 bytes, so with GL's default alignment of 4 a tight read 3 words wide would step
    // 8 bytes per row instead of 6.
    p_glPixelStorei(GL_PACK_ALIGNMENT, 2);
    p_glPixelStorei(GL_PACK_ROW_LENGTH, row);
    p_glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, dst);
    p_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

// Uploads the CPU image's words of a rectangle into the raw GPU image.
void raw_upload(int x, int y, int w, int h) {
    GlRenderer& s = g_glr;
    const uint16_t* src = s.vram + y * 1024 + x;
    const void* pixels = src;
    if (s.pbo_upload) {
        // The buffer takes the rectangle's span of the image: whole rows but the last.
        if (!s.raw_pbo) p_glGenBuffers(1, &s.raw_pbo);
        p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, s.raw_pbo);
        // 16 by 4 words take 3 * 2048 + 32 = 6176 bytes. Four whole rows would read past the image
        // for a rectangle that ends on row 511 and starts right of column 0.
        p_glBufferData(GL_PIXEL_UNPACK_BUFFER, (GLsizeiptr)(h - 1) * 2048 + (GLsizeiptr)w * 2, src, GL_STREAM_DRAW);
        // With an unpack buffer bound, GL takes the pointer as an offset into it, so null means
        // its first byte.
        pixels = nullptr;
    }
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
    p_glBindTexture(GL_TEXTURE_2D, s.raw_tex);
    p_glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, pixels);
    if (s.pbo_upload) p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    p_glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace

void coh_record(int kind, int x0, int y0, int x1, int y1) {
    GlCoherenceRecord& r = s_coh_ring[s_coh_seq % GL_COH_RING];
    r.frame = (uint32_t)s_frame_count;
    r.kind = (uint8_t)kind;
    r.x0 = (int16_t)x0;
    r.y0 = (int16_t)y0;
    r.x1 = (int16_t)x1;
    r.y1 = (int16_t)y1;
    ++s_coh_seq;
}

uint64_t gl_renderer_coh_total(void) {
    gl_rth_acquire("coh_total");
    return s_coh_seq;
}

int gl_renderer_coh_get(uint64_t index, GlCoherenceRecord* out) {
    gl_rth_acquire("coh_get");
    // The index is an absolute record number, not a slot. With GL_COH_RING + 5 records written, 0
    // to 4 have been overwritten and 5 is the oldest still readable.
    if (index >= s_coh_seq || s_coh_seq - index > GL_COH_RING) return 0;
    if (out) *out = s_coh_ring[index % GL_COH_RING];
    return 1;
}

const char* gl_renderer_coh_kind_name(int kind) {
    static const char* const names[] = {"?",    "flush",  "fill",    "copy_src", "copy", "draw",
                                        "pack", "ensure", "present", "upload",   "peek", "diff"};
    // Entry 0 is a filler so that kinds index the table directly; a new kind needs a name and a
    // higher bound.
    return kind >= 1 && kind <= 11 ? names[kind] : "?";
}

// Marks 16 by 16 pixel tiles, 64 across and 32 down, with both corners inclusive: columns 20 to 40
// touch tiles 1 and 2.
void present_dirty_mark(int x0, int y0, int x1, int y1) {
    x0 = clampi(x0, 0, 1023);
    x1 = clampi(x1, 0, 1023);
    y0 = clampi(y0, 0, 511);
    y1 = clampi(y1, 0, 511);
    if (x1 < x0 || y1 < y0) return;
    for (int by = y0 >> 4; by <= y1 >> 4; ++by)
        for (int bx = x0 >> 4; bx <= x1 >> 4; ++bx) g_glr.present_dirty[by][bx] = 1;
    ++g_glr.probe_dirty_marks;
}

// Grows the rectangle to a bounding box, which may take in pixels that neither part covered:
// columns 0 to 10 joined with 100 to 110 give 0 to 110. An area that clips to nothing changes
// nothing.
void rect_add(GlRect* r, int x0, int y0, int x1, int y1) {
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > 1023) x1 = 1023;
    if (y1 > 511) y1 = 511;
    if (x1 < x0 || y1 < y0) return;
    if (!r->valid) {
        *r = {1, x0, y0, x1, y1};
        return;
    }
    if (x0 < r->x0) r->x0 = x0;
    if (y0 < r->y0) r->y0 = y0;
    if (x1 > r->x1) r->x1 = x1;
    if (y1 > r->y1) r->y1 = y1;
}

// While this holds the CPU image is the reference, and ensure_cpu drops the readback flags instead
// of reading the GPU image over it.
int glr_cpu_authoritative() { return g_glr.hd_native_authority || g_glr.cpu_auth_dual || g_glr.depth24_skip_up; }

// Queues coordinates, not words: the words are read from vram at the flush, so rectangles may
// overlap and an area already covered needs no second entry.
void up_add(int x0, int y0, int x1, int y1) {
    GlRenderer& s = g_glr;
    if (x1 > 1023) x1 = 1023;
    if (y1 > 511) y1 = 511;
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 < x0 || y1 < y0) return;
    for (int i = 0; i < s.up_nrects; ++i)
        if (contains(s.up_rects[i], x0, y0, x1, y1)) return;
    for (int i = 0; i < s.up_nrects; ++i) {
        GlRect& r = s.up_rects[i];
        if (contains({1, x0, y0, x1, y1}, r.x0, r.y0, r.x1, r.y1)) {
            r = {1, x0, y0, x1, y1};
            return;
        }
        // Rectangles with equal rows that overlap or touch join without adding foreign pixels:
        // columns 0 to 15 and 16 to 31 become 0 to 31. The + 1 and - 1 admit direct neighbours.
        bool same_rows = r.y0 == y0 && r.y1 == y1 && x0 <= r.x1 + 1 && x1 >= r.x0 - 1;
        bool same_cols = r.x0 == x0 && r.x1 == x1 && y0 <= r.y1 + 1 && y1 >= r.y0 - 1;
        if (same_rows || same_cols) {
            rect_add(&r, x0, y0, x1, y1);
            return;
        }
    }
    // A full list is uploaded to make room. Before the pipeline is ready that is impossible, so
    // the list collapses into one bounding box that includes the new area.
    if (s.up_nrects == GL_UP_CAP) {
        if (s.raster_ok) {
            flush_cpu_upload();
        } else {
            GlRect u = {1, x0, y0, x1, y1};
            for (int i = 0; i < s.up_nrects; ++i)
                rect_add(&u, s.up_rects[i].x0, s.up_rects[i].y0, s.up_rects[i].x1, s.up_rects[i].y1);
            s.up_rects[0] = u;
            s.up_nrects = 1;
            return;
        }
    }
    s.up_rects[s.up_nrects++] = {1, x0, y0, x1, y1};
}

// Splits a transfer that wraps round the edges into at most four rectangles. For x 1000 and width
// 100 the first part is columns 1000 to 1023, and the wrapped part ends at 1000 + 100 - 1025 = 75,
// which makes 24 + 76 columns.
void up_add_transfer(int x, int y, int width, int height) {
    if (width <= 0 || height <= 0) return;
    int x0 = x & 1023, y0 = y & 511;
    int w = width < 1024 ? width : 1024, h = height < 512 ? height : 512;
    int right = x0 + (w < 1024 - x0 ? w : 1024 - x0) - 1;
    int bottom = y0 + (h < 512 - y0 ? h : 512 - y0) - 1;
    up_add(x0, y0, right, bottom);
    bool wrap_x = x0 + w > 1024;
    if (wrap_x) up_add(0, y0, x0 + w - 1025, bottom);
    if (y0 + h > 512) {
        int r = y0 + h - 512;
        up_add(x0, 0, right, r - 1);
        if (wrap_x) up_add(0, 0, x0 + w - 1025, r - 1);
    }
}

// Here x1 and y1 are exclusive, unlike in GlRect, which is why flush_cpu_upload adds 1. Stencil
// testing is left on with just bit 0 writable.
void upload_quad_for_passes(int x0, int y0, int x1, int y1) {
    const GlRenderer& s = g_glr;
    float q[12] = {(float)x0, (float)y0, (float)x1, (float)y0, (float)x0, (float)y1,
                   (float)x1, (float)y0, (float)x0, (float)y1, (float)x1, (float)y1};
    p_glBindVertexArray(s.blit_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s.blit_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, sizeof q, q, GL_STREAM_DRAW);
    p_glEnable(GL_STENCIL_TEST);
    p_glStencilMask(1);
}

// Stencil bit 0 mirrors the mask bit, but a reference value is fixed for a whole draw. So the quad
// is drawn twice, with reference 0 and then 1, and the pass number tells the bound program which
// of the two is running.
void draw_quad_passes(int x0, int y0, int x1, int y1, GLint pass) {
    upload_quad_for_passes(x0, y0, x1, y1);
    p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    p_glStencilFunc(GL_ALWAYS, 0, 1);
    p_glUniform1i(pass, 1);
    p_glDrawArrays(GL_TRIANGLES, 0, 6);
    p_glStencilFunc(GL_ALWAYS, 1, 1);
    p_glUniform1i(pass, 2);
    p_glDrawArrays(GL_TRIANGLES, 0, 6);
}

// Works in two rounds: each rectangle first goes into the 1x staging and raw textures, then the
// staging texture is drawn into the scaled target with its mask bits.
void flush_cpu_upload() {
    GlRenderer& s = g_glr;
    if (!s.up_nrects || !s.raster_ok || !s.vram) return;
    // The counters are, in order: flushes, rectangles, pixels, then ticks spent on conversion,
    // texture upload and drawing.
    uint64_t* st = s.up_diag_on ? s.rt_up_diag : nullptr;
    if (st) {
        ++st[0];
        st[1] += (uint64_t)s.up_nrects;
    }
    // Draws queued before these CPU writes must land first, or they would paint over the newer
    // words.
    flush_batches(SITE_UPLOAD);
    GlRect rects[GL_UP_CAP];
    int n = s.up_nrects;
    std::memcpy(rects, s.up_rects, sizeof(GlRect) * (size_t)n);
    // Emptied before the GL work, so rectangles queued from here on belong to the next flush.
    s.up_nrects = 0;
    uint64_t t0 = 0, t1 = 0;
    for (int i = 0; i < n; ++i) {
        const GlRect& r = rects[i];
        coh_record(GL_COH_FLUSH, r.x0, r.y0, r.x1, r.y1);
        present_dirty_mark(r.x0, r.y0, r.x1, r.y1);
        int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        if (st) {
            st[2] += (uint64_t)w * (uint64_t)h;
            t0 = psx_sdl_performance_counter();
        }
        uint8_t* o = s.conv;
        for (int y = r.y0; y <= r.y1; ++y) {
            const uint16_t* row = s.vram + y * 1024 + r.x0;
            for (int x = 0; x < w; ++x, o += 4) {
                uint16_t v = row[x];
                // Five bits become eight by a shift, leaving the low three at 0, and the mask bit
                // becomes alpha. The word 0xFC1F gives 248, 0, 248, 255.
                o[0] = (uint8_t)((v & 31) << 3);
                o[1] = (uint8_t)(((v >> 5) & 31) << 3);
                o[2] = (uint8_t)(((v >> 10) & 31) << 3);
                o[3] = (v & 0x8000) ? 255 : 0;
            }
        }
        if (st) {
            t1 = psx_sdl_performance_counter();
            st[3] += t1 - t0;
        }
        p_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        p_glBindTexture(GL_TEXTURE_2D, s.up_tex);
        p_glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, s.conv);
        raw_upload(r.x0, r.y0, w, h);
        if (st) st[4] += psx_sdl_performance_counter() - t1;
    }
    if (st) t0 = psx_sdl_performance_counter();
    int S = s.hr_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s.hr_fbo);
    p_glViewport(0, 0, 1024 * S, 512 * S);
    p_glEnable(GL_SCISSOR_TEST);
    p_glDisable(GL_BLEND);
    blit_uniforms_upload();
    for (int i = 0; i < n; ++i) {
        const GlRect& r = rects[i];
        p_glScissor(r.x0 * S, r.y0 * S, (r.x1 - r.x0 + 1) * S, (r.y1 - r.y0 + 1) * S);
        draw_quad_passes(r.x0, r.y0, r.x1 + 1, r.y1 + 1, s.uBlitPass);
    }
    draw_reset();
    hiw_upload(rects, n);
    if (st) st[5] += psx_sdl_performance_counter() - t0;
}

void pack_flush() {
    GlRenderer& s = g_glr;
    // The dirty area stays recorded when this returns early, so a later call still packs it.
    if (!s.raster_ok || !s.pack_dirty.valid || s.fg_drawing) return;
    // Queued textured draws sample the packed texture as it was when they were drawn.
    hiw_flush_queue();
    GlRect r = s.pack_dirty;
    coh_record(GL_COH_PACK, r.x0, r.y0, r.x1, r.y1);
    s.pack_dirty.valid = 0;
    int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    // Here the CPU image is the reference, so the raw image is refreshed from it and not from the
    // scaled target.
    if (s.hd_native_authority) {
        raw_upload(r.x0, r.y0, w, h);
        return;
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, s.raw_fbo);
    p_glViewport(0, 0, 1024, 512);
    p_glEnable(GL_SCISSOR_TEST);
    p_glScissor(r.x0, r.y0, w, h);
    p_glDisable(GL_BLEND);
    p_glDisable(GL_STENCIL_TEST);
    p_glUseProgram(s.pack_prog);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, s.hr_tex);
    p_glUniform1i(s.uPackHr, 0);
    p_glUniform1i(s.uPackScale, s.hr_scale);
    p_glBindVertexArray(s.empty_vao);
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
    draw_reset();
}

void ensure_cpu() {
    GlRenderer& s = g_glr;
    if (!s.raster_ok || !s.gpu_dirty) return;
    if (glr_cpu_authoritative()) {
        s.gpu_dirty = 0;
        s.cpu_dirty.valid = 0;
        return;
    }
    // The order matters: draws, then queued CPU words, then the pack, then the read. Without the
    // upload, older GPU words would overwrite what the CPU has just written.
    flush_batches(SITE_ENSURE);
    flush_cpu_upload();
    pack_flush();
    GlRect r = s.cpu_dirty.valid ? s.cpu_dirty : GlRect{1, 0, 0, 1023, 511};
    raw_read(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, s.vram + r.y0 * 1024 + r.x0, 1024);
    s.gpu_dirty = 0;
    s.cpu_dirty.valid = 0;
    coh_record(GL_COH_ENSURE, r.x0, r.y0, r.x1, r.y1);
}

void gl_renderer_flush_cpu_uploads(void) {
    gl_rth_acquire("flush_cpu_uploads");
    if (!g_glr.raster_ok) return;
    flush_batches(SITE_FLUSH_API);
    flush_cpu_upload();
}

void gl_renderer_sync_cpu(void) {
    gl_rth_acquire("sync_cpu");
    ensure_cpu();
}

int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out) {
    gl_rth_acquire("fbo_peek");
    GlRenderer& s = g_glr;
    if (!s.raster_ok || !s.ctx || !out || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > 1024 || y + h > 512) return 0;
    flush_batches(SITE_PEEK);
    flush_cpu_upload();
    // Forces the requested area through the pack, even if no draw had marked it dirty.
    rect_add(&s.pack_dirty, x, y, x + w - 1, y + h - 1);
    pack_flush();
    coh_record(GL_COH_PEEK, x, y, x + w - 1, y + h - 1);
    raw_read(x, y, w, h, out, 0);
    return 1;
}

int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, uint16_t* out) {
    // While recording, the context is borrowed and the peek runs at once: a caller's buffer
    // is never kept, and 1 means the pixels are there.
    if (rth_record_mode()) gl_rth_acquire("fbo_peek");
    return gl_renderer_fbo_peek(x, y, w, h, out);
}

// Returns 0 when the comparison could not run, otherwise the number of samples plus 1, so 1 means
// the images are equal.
int gl_renderer_vram_diff(uint32_t* count, int box[4], int positions[16], uint16_t values[16]) {
    gl_rth_acquire("vram_diff");
    GlRenderer& s = g_glr;
    if (!s.raster_ok || !s.ctx || !s.vram) return 0;
    uint16_t* gpu = (uint16_t*)std::malloc(1024 * 512 * 2);
    if (!gpu) return 0;
    flush_batches(SITE_PEEK);
    flush_cpu_upload();
    rect_add(&s.pack_dirty, 0, 0, 1023, 511);
    pack_flush();
    coh_record(GL_COH_DIFF, 0, 0, 1023, 511);
    raw_read(0, 0, 1024, 512, gpu, 0);
    uint32_t n = 0;
    int samples = 0;
    int bx0 = 1024, by0 = 512, bx1 = -1, by1 = -1;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            uint16_t g = gpu[y * 1024 + x], c = s.vram[y * 1024 + x];
            if (g == c) continue;
            ++n;
            if (x < bx0) bx0 = x;
            if (y < by0) by0 = y;
            if (x > bx1) bx1 = x;
            if (y > by1) by1 = y;
            // Takes mismatches 1, 978, 1955 and so on, up to eight, so the samples spread over a
            // large difference. Values come in pairs, GPU word first.
            if (n % 977 == 1 && samples < 8) {
                if (positions) {
                    positions[samples * 2] = x;
                    positions[samples * 2 + 1] = y;
                }
                if (values) {
                    values[samples * 2] = g;
                    values[samples * 2 + 1] = c;
                }
                ++samples;
            }
        }
    std::free(gpu);
    if (count) *count = n;
    if (box) {
        box[0] = n ? bx0 : 0;
        box[1] = n ? by0 : 0;
        box[2] = n ? bx1 : 0;
        box[3] = n ? by1 : 0;
    }
    return samples + 1;
}

void depth24_mark_scanout_band() {
    if (!gpu_display_is_depth24()) return;
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    // A 24-bit pixel takes 3 bytes, or one and a half words, rounded up: 320 pixels need 480 words
    // and 321 need 482.
    int width = (int)((3 * d.width + 1) / 2);
    if (width < 8) width = 8;
    int height = d.height < 1 ? 1 : (int)d.height;
    int x0 = (int)(d.display_x & 1023), y0 = (int)(d.display_y & 511);
    int x1 = x0 + width - 1 > 1023 ? 1023 : x0 + width - 1;
    int y1 = y0 + height - 1 > 511 ? 511 : y0 + height - 1;
    rect_add(&g_glr.d24_skip_fb, x0, y0, x1, y1);
}

void depth24_upload_policy() {
    GlRenderer& s = g_glr;
    if (!s.raster_ok) return;
    // The render thread runs only while the display is not 24-bit (a 24-bit display makes the
    // guest thread hold it), and must not read the GPU's registers that the guest thread writes.
    const int d24 = rt_on_render_thread() ? 0 : gpu_display_is_depth24();
    // On entering 24-bit display the readback has to happen while depth24_skip_up is still 0,
    // because ensure_cpu skips it once the CPU image counts as the reference.
    if (d24 && !s.depth24_skip_up) {
        ensure_cpu();
        s.up_nrects = 0;
        s.d24_skip_fb.valid = 0;
    }
    if (s.depth24_skip_up && !d24) {
        s.depth24_skip_up = 0;
        if (s.d24_skip_fb.valid) {
            GlRect b = s.d24_skip_fb;
            flush_batches(SITE_D24);
            int S = s.hr_scale;
            p_glBindFramebuffer(GL_FRAMEBUFFER, s.hr_fbo);
            p_glEnable(GL_SCISSOR_TEST);
            p_glScissor(b.x0 * S, b.y0 * S, (b.x1 - b.x0 + 1) * S, (b.y1 - b.y0 + 1) * S);
            p_glClearColor(0, 0, 0, 0);
            p_glClearStencil(0);
            // A clear obeys the stencil write mask as well as the scissor, so the full mask is set
            // first.
            p_glStencilMask(0xFF);
            p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            // The raw image follows through the pack of the band below.
            p_glDisable(GL_SCISSOR_TEST);
            p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
            hiw_clear_rect(b.x0, b.y0, b.x1 - b.x0 + 1, b.y1 - b.y0 + 1, 0.0f, 0.0f, 0.0f);
            rect_add(&s.pack_dirty, b.x0, b.y0, b.x1, b.y1);
            // A clear on the GPU leaves the old words in the CPU image, so the band is marked for
            // readback, unless the CPU image is the reference.
            if (!s.hd_native_authority && !s.cpu_auth_dual) {
                rect_add(&s.cpu_dirty, b.x0, b.y0, b.x1, b.y1);
                s.gpu_dirty = 1;
            }
            present_dirty_mark(b.x0, b.y0, b.x1, b.y1);
            s.d24_skip_fb.valid = 0;
        }
        // Comes after the clear so that queued CPU words land on top of the blanked band.
        flush_cpu_upload();
        gpu_depth24_upload_span_reset();
        // The window still shows the movie; the next presents draw what replaced it.
        gl_renderer_invalidate_present();
    }
    // Written only on a change: the guest thread's frame boundary reads it while the render
    // thread draws.
    if (s.depth24_skip_up != d24) s.depth24_skip_up = d24;
}

int gl_renderer_restage_vram_after_savestate(void) {
    gl_rth_acquire("restage_vram_after_savestate");
    // Video memory was replaced: the replacement tracking restarts from what it now holds.
    hd_links()->restage();
    GlRenderer& s = g_glr;
    if (!s.raster_ok || !s.vram) return 0;
    s.up_nrects = 0;
    s.d24_skip_fb.valid = 0;
    s.depth24_skip_up = 0;
    up_add(0, 0, 1023, 511);
    flush_cpu_upload();
    // With a 24-bit display the skip mode is entered straight away, and its band is recorded so
    // that depth24_upload_policy can clear it on leaving.
    if (gpu_display_is_depth24()) {
        s.depth24_skip_up = 1;
        depth24_mark_scanout_band();
    }
    if (s.hd_native_authority || s.cpu_auth_dual) {
        s.gpu_dirty = 0;
        s.cpu_dirty.valid = 0;
    }
    return (s.hd_native_authority || s.cpu_auth_dual) ? 1 : 0;
}

int gl_renderer_set_cpu_auth_dual(int on) {
    gl_rth_acquire("set_cpu_auth_dual");
    g_glr.cpu_auth_dual = on ? 1 : 0;
    if (on) {
        g_glr.gpu_dirty = 0;
        g_glr.cpu_dirty.valid = 0;
    }
    return g_glr.cpu_auth_dual;
}

int gl_renderer_cpu_auth_dual(void) { return g_glr.cpu_auth_dual; }

void gl_renderer_set_hd_texture_mode(int on) {
    gl_rth_acquire("set_hd_texture_mode");
    GlRenderer& s = g_glr;
    on = on ? 1 : 0;
    s.hd_mode_pending = 0;
    if (on == s.hd_native_authority) return;
    if (s.raster_ok) {
        flush_batches(SITE_SETTING);
        flush_cpu_upload();
        // On leaving, the flag falls before the restage, so that the GPU image can be the
        // reference again, and the full upload rebuilds it from the CPU image.
        if (!on) {
            s.hd_native_authority = 0;
            gl_renderer_restage_vram_after_savestate();
        } else {
            // The last readback must run before the flag is set, since ensure_cpu would skip it
            // afterwards.
            ensure_cpu();
        }
    }
    s.hd_native_authority = on;
    s.gpu_dirty = 0;
    s.cpu_dirty.valid = 0;
    // Banks are refused in this mode by gl_renderer_texture_banks_supported, so a selected one is
    // let go.
    if (on) s.selected_bank_tex = 0;
}
