// Stereo pairs: each eye's picture is captured out of its pass into the staging pair, and a pair
// whose two eyes came out at one size becomes the shown pair, drawn side by side in place of the
// guest frame while it is fresh (and written out as pictures while a dump is armed).
#include <cstdio>
#include <cstring>
#include <vector>

#include "render/gl/gl_pass_internal.h"
#include "render/gl/gl_render_pass.h"
#include "render/gl/gl_rth.h"
#include "runtime/bus/bus_view.h"
#include "runtime/bus/interrupts.h"

namespace {

// Captures land in the record that is not shown, so a half-finished pair never disturbs the
// picture; publishing swaps the two roles by flipping the index, without copying pixels.
StereoPairRecord& staging() { return g_glp.pair[g_glp.pair_current ^ 1]; }

bool read_eye(GLuint fbo, int w, int h, std::vector<uint8_t>* rgb) {
    try {
        rgb->resize((size_t)w * (size_t)h * 3);
    } catch (...) {
        return false;
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    // Rows of w * 3 bytes are packed without padding. At GL's default alignment of 4, a width such
    // as 321 (963 bytes) would be padded to 964 and overrun the buffer, so the default goes back
    // only after the read.
    p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb->data());
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return true;
}

void write_png(const char* dir, unsigned long long id, const char* which, const uint8_t* rgb, int w, int h) {
    char path[512];
    // A cut path would name some other file, so a picture whose path does not fit is skipped.
    const int n = std::snprintf(path, sizeof path, "%s/p%06llu_%s.png", dir, id, which);
    if (n < 0 || n >= (int)sizeof path) return;
    FILE* f = std::fopen(path, "wb");
    if (!f) return;
    const bool ok = gl_present_png_write(f, rgb, (uint32_t)w, (uint32_t)h) == 1;
    // Buffered bytes can still fail to reach the disk at close, so a failed close also removes the
    // partial picture.
    if (std::fclose(f) != 0 || !ok) std::remove(path);
}

// Relies on publish having checked that both eyes share one size. Running out of memory returns
// before the countdown, so that pair does not use up one of the armed dumps; a picture that fails
// to write still does.
void dump_pair(const StereoPairRecord& r) {
    GlPassState& p = g_glp;
    const int w = r.w[0], h = r.h[0];
    std::vector<uint8_t> left, right, sbs;
    if (!read_eye(r.fbo[0], w, h, &left) || !read_eye(r.fbo[1], w, h, &right)) return;
    try {
        sbs.resize((size_t)w * 2 * (size_t)h * 3);
    } catch (...) {
        return;
    }
    const size_t row = (size_t)w * 3;
    for (int y = 0; y < h; ++y) {
        // Each combined row holds the left row, then the right: at w = 320, row is 960 bytes, and
        // row y starts at y * 1920 with the right eye 960 bytes further on.
        std::memcpy(sbs.data() + (size_t)y * row * 2, left.data() + (size_t)y * row, row);
        std::memcpy(sbs.data() + (size_t)y * row * 2 + row, right.data() + (size_t)y * row, row);
    }
    const unsigned long long id = (unsigned long long)r.pair_id;
    write_png(p.stereo_dump_dir, id, "left", left.data(), w, h);
    write_png(p.stereo_dump_dir, id, "right", right.data(), w, h);
    write_png(p.stereo_dump_dir, id, "sbs", sbs.data(), w * 2, h);
    if (p.stereo_capture_count < STEREO_CAPTURE_RECORDS) {
        StereoCaptureRecord& c = p.stereo_captures[p.stereo_capture_count++];
        c.pair_id = r.pair_id;
        c.guest_cycle = r.guest_cycle;
        c.width = (uint32_t)w;
        c.height = (uint32_t)h;
        std::memcpy(c.view, r.views, sizeof c.view);
    }
    --p.stereo_dump_left;
}

}  // namespace

// Without a context the GL objects cannot be deleted, so their names are merely forgotten. Zeroed
// sizes and staged bits keep a later publish from accepting the emptied records.
void stereo_free_gl() {
    for (StereoPairRecord& r : g_glp.pair) {
        for (int e = 0; e < 2; ++e) {
            if (g_glr.ctx) free_fbo_tex(&r.fbo[e], &r.tex[e]);
            r.fbo[e] = r.tex[e] = 0;
            r.w[e] = r.h[e] = 0;
        }
        r.staged = 0;
    }
    g_glp.stereo_valid = 0;
}

// Returns 1 when the pair was drawn and 0 when it was not, in which case the window has not been
// touched.
int gl_stereo_present(int x, int y, int w, int h, int ww, int wh, int num, int den) {
    GlRenderer& s = g_glr;
    GlPassState& p = g_glp;
    const StereoPairRecord& r = p.pair[p.pair_current];
    (void)x;
    (void)y;
    // A pair captured at another internal scale is passed over: with w = 320 and scale 4, both
    // eyes must be 1280 wide.
    if (!p.stereo_valid || p.stereo_mode != 1 || s.pass_active || r.pw != w || r.ph != h ||
        r.w[0] != w * s.hr_scale || r.w[1] != r.w[0])
        return 0;
    if (!render_pass_stereo_pair_fresh(r.guest_cycle, psx_cycle_count, bus_view().psx_vblank_cycles)) return 0;
    if (gl_renderer_stereo_unavailable() != 0) return 0;
    int ix, iy, iw, ih;
    // Two pictures side by side need twice the width, so 4:3 asks for an 8:3 box.
    letterbox_rect_aspect(ww, wh, num * 2, den, &ix, &iy, &iw, &ih);
    gl_window_clear_black();
    // The eyes keep their rows top first; the vertex stage's first pair is the bottom left.
    const float uv[4] = {0.0f, 1.0f, 1.0f, 0.0f};
    const int half = iw / 2;
    gl_present_quad(r.tex[0], uv, ix, iy, half, ih, 1, h);
    // The right eye takes the remainder, so an odd width leaves no gap: 1365 splits into 682 and
    // 683.
    gl_present_quad(r.tex[1], uv, ix + half, iy, iw - half, ih, 1, h);
    ++p.stereo_presents;
    return 1;
}

extern "C" {

// With commit set, returns 1 only if the eye was captured; with commit zero the pass is discarded
// and the result is 1. Without an active pass it returns 0 and restores nothing.
int gl_renderer_stereo_end(int eye, int commit) {
    gl_rth_acquire("stereo_end");
    GlRenderer& s = g_glr;
    GlPassState& p = g_glp;
    if (!s.pass_active) return 0;
    // Batched draws must reach the target before it is copied.
    pass_flush_all();
    const int S = s.hr_scale;
    // Widened to 64 bits before multiplying. A 320x240 pass at scale 8 counts 78,643,200 bytes and
    // fits the limit; at scale 16 it counts 314,572,800 and is refused.
    const uint64_t bytes = (uint64_t)S * S * (uint64_t)p.w * (uint64_t)p.h * 16u;
    if (eye >= 0 && eye < 2 && commit && bytes <= 268435456u) {
        StereoPairRecord& r = staging();
        if (pass_make_color_fbo(&r.tex[eye], nullptr, &r.fbo[eye], &r.w[eye], &r.h[eye], p.w * S, p.h * S, GL_RGBA8,
                                GL_RGBA, GL_UNSIGNED_BYTE)) {
            // Older errors are drained first, so the check after the copy is not failed by an
            // unrelated earlier call.
            while (p_glGetError() != GL_NO_ERROR) {}
            hiw_flush_queue();
            pass_blit(s.hr_fbo, r.fbo[eye], p.x * S, p.y * S, 0, 0, p.w * S, p.h * S, 0);
            if (p_glGetError() == GL_NO_ERROR) {
                // Eye 0 sets bit 1 and eye 1 sets bit 2, so 3 means both are in; the bit is set
                // only after an error-free copy.
                r.staged |= 1u << eye;
                transaction_restore_ex(0);
                return 1;
            }
        }
    }
    transaction_restore_ex(0);
    return commit ? 0 : 1;
}

// Refuses an incomplete or mismatched pair and leaves the shown one in place. Null views keep
// whatever the record held before.
int gl_renderer_stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t views[2][3]) {
    gl_rth_acquire("stereo_publish");
    GlPassState& p = g_glp;
    StereoPairRecord& r = staging();
    if (r.staged != 3 || r.w[0] != r.w[1] || r.h[0] != r.h[1]) return 0;
    r.pair_id = pair_id;
    r.guest_cycle = guest_cycle;
    if (views) std::memcpy(r.views, views, sizeof r.views);
    p.pair_current ^= 1;
    p.stereo_valid = 1;
    // The reference still names the same record after the flip, which is now the shown one.
    if (p.stereo_dump_left > 0) dump_pair(r);
    return 1;
}

// Publishing leaves the staged bits set, so a formerly shown record returns as staging still
// marked complete until this clears it.
void gl_renderer_stereo_stage_reset(void) { staging().staged = 0; }

// Clears state only: the textures stay allocated for reuse until stereo_free_gl, and the dump
// folder text is kept.
void gl_renderer_stereo_reset(void) {
    GlPassState& p = g_glp;
    p.stereo_valid = 0;
    p.pair[0].staged = p.pair[1].staged = 0;
    p.stereo_mode = 0;
    p.stereo_dump_left = 0;
    p.stereo_capture_count = 0;
    p.stereo_presents = 0;
}

int gl_renderer_stereo_set_presentation(int mode) {
    gl_rth_acquire("stereo_set_presentation");
    if (mode != 0 && mode != 1) return 0;
    g_glp.stereo_mode = mode;
    return 1;
}

// The pair's id, cycle and size are reported even when the valid flag is 0; the staged bits come
// from the other record.
void gl_renderer_stereo_diag(StereoPublished* out) {
    if (!out) return;
    const GlPassState& p = g_glp;
    const StereoPairRecord& r = p.pair[p.pair_current];
    *out = StereoPublished{r.pair_id,
                           r.guest_cycle,
                           p.stereo_presents,
                           (uint32_t)p.stereo_valid,
                           p.pair[p.pair_current ^ 1].staged,
                           (uint32_t)p.stereo_mode,
                           (uint32_t)r.w[0],
                           (uint32_t)r.h[0]};
}

// Copies the earliest records since the last arming; a null buffer or a max of zero or less gives
// 0.
int gl_renderer_stereo_capture_records(StereoCaptureRecord* out, int max) {
    const GlPassState& p = g_glp;
    const int n = max < p.stereo_capture_count ? max : p.stereo_capture_count;
    if (!out || n <= 0) return 0;
    std::memcpy(out, p.stereo_captures, sizeof *out * (size_t)n);
    return n;
}

// Returns the number of pairs that will be dumped. A refused call also disarms a dump already
// running.
int gl_renderer_stereo_dump_arm(const char* folder, int count) {
    GlPassState& p = g_glp;
    // A folder too long to name in full is refused rather than cut to another folder.
    if (!folder || !folder[0] || count <= 0 || std::strlen(folder) > sizeof p.stereo_dump_dir - 1) {
        p.stereo_dump_left = 0;
        return 0;
    }
    std::memcpy(p.stereo_dump_dir, folder, std::strlen(folder) + 1);
    // Capped at the record array's size, so each dumped pair has room for its record; arming again
    // starts that list over.
    p.stereo_dump_left = count < STEREO_CAPTURE_RECORDS ? count : STEREO_CAPTURE_RECORDS;
    p.stereo_capture_count = 0;
    return p.stereo_dump_left;
}

}  // extern "C"
