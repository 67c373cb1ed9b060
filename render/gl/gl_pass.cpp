// The renderer's half of a render pass: whether it can take one, the backups of the surfaces the
// pass may draw over (taken at begin, or kept from the last pass when the guest has not moved),
// writes outside the pass rectangle journaled before they happen, and the rollback that puts all
// of it back, proved bit for bit when verification is on.
#include <cstdio>
#include <cstring>

#include "platform/sdl_compat.h"
#include "render/effects/interp_schedule.h"
#include "render/effects/render_pass_txn.h"
#include "render/gl/gl_pass_internal.h"
#include "render/gl/gl_render_pass.h"
#include "render/gl/gl_rth.h"
#include "runtime/exec/env_switch.h"
#include "runtime/exec/env_table.h"
#include "runtime/bus/cycles.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/gpu/thread/render_ring.h"

// A value of -1 in verify and force_refuse means the environment has not been read yet, and -1 in
// pending means no generation is waiting for its interval. pv_ok starts at 1, so a query made
// before any rollback was compared reports success.
GlPassState g_glp = [] {
    GlPassState s{};
    s.verify = -1;
    s.pv_ok = 1;
    s.force_refuse = -1;
    s.write = 1;
    s.pending = -1;
    return s;
}();

namespace {

constexpr uint64_t kDigestSeed = 0x14650FB0739D0383ull;  // the machine's rollback digest seed

// The variable is read on the first call and cached in force_refuse. Unset, empty, or starting
// with '0' counts as off, so "01" is off too. gl_renderer_pass_force_refuse can overwrite the
// cached answer later.
bool refuse_on() {
    GlPassState& p = g_glp;
    if (p.force_refuse < 0) {
        const char* e = env_get("PSX_RENDER_PASS_REFUSE");
        p.force_refuse = e && e[0] && e[0] != '0' ? 1 : 0;
        if (p.force_refuse) {
            std::fprintf(stderr, "morvex: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
            std::fflush(stderr);
        }
    }
    return p.force_refuse != 0;
}

bool verify_on() {
    GlPassState& p = g_glp;
    if (p.verify < 0) p.verify = env_switch_read("PSX_RENDER_PASS_VERIFY", false) ? 1 : 0;
    return p.verify != 0;
}

// glGetError hands back and clears one recorded error per call, so the loop runs until the queue
// is empty. The first error is returned because later ones are often its consequences.
GLenum drain_first_error() {
    GLenum first = GL_NO_ERROR;
    for (GLenum e; (e = p_glGetError()) != GL_NO_ERROR;)
        if (first == GL_NO_ERROR) first = e;
    return first;
}

// Hashes the whole 1024 by 512 VRAM, four pixels per step, which makes 131072 words. Each word is
// mixed in before the multiply, so the same pixels in another order give another digest. Without
// VRAM the digest is 0.
uint64_t vram_digest() {
    const uint16_t* v = g_glr.vram;
    if (!v) return 0;
    uint64_t h = kDigestSeed;
    uint64_t word;
    for (size_t i = 0; i < 1024u * 512u; i += 4) {
        // memcpy reads the 16-bit pixels as one 64-bit word without breaking the alignment or
        // aliasing rules.
        std::memcpy(&word, v + i, 8);
        h = (h ^ word) * 0x100000001B3ull;
    }
    return h;
}

// Blits between a surface rectangle and a backup at (0, 0).
void blit(GLuint from, GLuint to, int sx, int sy, int dx, int dy, int w, int h, GLbitfield mask) {
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    // Source and target have the same size, so nothing is scaled, and GL accepts a stencil blit
    // with GL_NEAREST alone. The scissor test clips blits, which is why callers switch it off
    // first.
    p_glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, mask, GL_NEAREST);
}

void unbind() {
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

// Returns 0 so that a failing step can record its reason and leave in one statement. Leaving
// resource out clears the one recorded before.
int refuse(const char* reason, const char* resource = nullptr) {
    g_glp.begin_diag.reason = reason;
    g_glp.begin_diag.resource = resource;
    return 0;
}

uint32_t common_unavailable() {
    const GlRenderer& s = g_glr;
    if (!s.ctx || !(s.raster_ok & 1)) return 1;
    return 0;
}

// The write check's journal: the 1x pixels by the journal itself, the surfaces' pictures here.
bool journal_save(int x, int y, int w, int h) {
    GlRenderer& s = g_glr;
    GlPassState& p = g_glp;
    // Draws and uploads still queued belong to the time before the write, so they must reach the
    // surfaces before their picture is taken.
    pass_flush_all();
    // The returned index is shared: entry i of pj_cpu holds the rectangle and its 1x pixels, and
    // p.pj[i] holds the pictures of the same rectangle. The rollback walks both with one index.
    const int i = render_pass_journal_add(&p.pj_cpu, s.vram, 1024, x, y, w, h);
    if (i < 0) return false;
    PassJournalSurface& e = p.pj[i];
    const int S = s.hr_scale;
    const bool ok =
        pass_make_color_fbo(&e.hr_tex, &e.hr_rb, &e.hr_fbo, &e.hr_w, &e.hr_h, w * S, h * S, GL_RGBA8, GL_RGBA,
                            GL_UNSIGNED_BYTE) &&
        pass_make_color_fbo(&e.raw_tex, nullptr, &e.raw_fbo, &e.raw_w, &e.raw_h, w, h, GL_R16UI, GL_RED_INTEGER,
                            GL_UNSIGNED_SHORT);
    if (!ok) {
        // Takes back the entry just added. Left in place, the rollback would blit from surfaces
        // that were not made.
        --p.pj_cpu.count;
        return false;
    }
    p_glDisable(GL_SCISSOR_TEST);
    // At scale 4, a 64x32 rectangle at 320,16 is read as 256x128 at 1280,64 and stored at 0,0. The
    // raw surface below stays at 1x, so its coordinates are not multiplied.
    blit(s.hr_fbo, e.hr_fbo, x * S, y * S, 0, 0, w * S, h * S, GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    blit(s.raw_fbo, e.raw_fbo, x, y, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
    unbind();
    ++p.pj_total;
    return true;
}

// Reads the pass rectangle from both surfaces, once before the pass and once after the rollback,
// for comparison. It takes the rectangle from g_glp, so p.x to p.h must be set first.
void read_images(std::vector<uint8_t>* hr, std::vector<uint8_t>* raw) {
    const GlPassState& p = g_glp;
    const int S = g_glr.hr_scale;
    pass_verify_read(g_glr.hr_fbo, p.x * S, p.y * S, p.w * S, p.h * S, 0, hr);
    pass_verify_read(g_glr.raw_fbo, p.x, p.y, p.w, p.h, 1, raw);
}

// The dirty flags and rectangles describe the surfaces as they are at the moment of the backup.
// They are saved with the pixels because restoring one without the other would leave flags that do
// not match the contents.
void keep_bookkeeping() {
    const GlRenderer& s = g_glr;
    GlPassState& p = g_glp;
    p.cpu_dirty = s.cpu_dirty;
    p.pack_dirty = s.pack_dirty;
    std::memcpy(p.up_rects, s.up_rects, sizeof p.up_rects);
    p.up_nrects = s.up_nrects;
    p.gpu_dirty = s.gpu_dirty;
    p.stencil_valid = s.stencil_valid;
    std::memcpy(p.present_dirty, s.present_dirty, sizeof p.present_dirty);
    gl_present_keep_save(&p.present);
}

// The counterpart of keep_bookkeeping. It has to run after the surfaces and VRAM are put back,
// since it overwrites whatever the pass and the rollback marked in between.
void restore_bookkeeping() {
    GlRenderer& s = g_glr;
    const GlPassState& p = g_glp;
    s.cpu_dirty = p.cpu_dirty;
    s.pack_dirty = p.pack_dirty;
    std::memcpy(s.up_rects, p.up_rects, sizeof p.up_rects);
    s.up_nrects = p.up_nrects;
    s.gpu_dirty = p.gpu_dirty;
    s.stencil_valid = p.stencil_valid;
    std::memcpy(s.present_dirty, p.present_dirty, sizeof s.present_dirty);
    gl_present_keep_restore(&p.present);
}

// Steps 8 and 9 of the begin: backups of the rectangle, or the ones kept when nothing moved.
int take_backups(int x, int y, int w, int h, int reuse) {
    GlRenderer& s = g_glr;
    GlPassState& p = g_glp;
    const int S = s.hr_scale;
    const GLuint wide = s.wide_w > 0 ? pass_wide_fbo_for(x) : 0;
    // The reuse flag is the caller's word that nothing was drawn since the last rollback. The rest
    // is checked here: rectangle, scale and, in wide mode, the surface the wide backup came from.
    // The saved bookkeeping is reused along with the pixels.
    if (reuse && p.pb_valid && p.pb_x == x && p.pb_y == y && p.pb_w == w && p.pb_h == h && p.pb_scale == S &&
        (s.wide_w <= 0 || wide == p.pb_wide_src)) {
        ++p.pb_reused;
        return 1;
    }
    // Cleared before the first step, so a failure halfway cannot leave a mixed backup marked as
    // reusable. Success does not set it either: the rollback does, once the surfaces equal the
    // backup again.
    p.pb_valid = 0;
    p_glDisable(GL_SCISSOR_TEST);
    if (!pass_make_color_fbo(&p.pb_hr_tex, &p.pb_hr_rb, &p.pb_hr_fbo, &p.pb_hr_w, &p.pb_hr_h, w * S, h * S, GL_RGBA8,
                             GL_RGBA, GL_UNSIGNED_BYTE))
        return refuse("backup_hr", "backup_hr");
    blit(s.hr_fbo, p.pb_hr_fbo, x * S, y * S, 0, 0, w * S, h * S, GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    if (!pass_make_color_fbo(&p.pb_raw_tex, nullptr, &p.pb_raw_fbo, &p.pb_raw_w, &p.pb_raw_h, w, h, GL_R16UI,
                             GL_RED_INTEGER, GL_UNSIGNED_SHORT)) {
        unbind();
        return refuse("backup_raw", "backup_raw");
    }
    blit(s.raw_fbo, p.pb_raw_fbo, x, y, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
    // Zero tells the rollback that there is no wide picture to put back.
    p.pb_wide_src = 0;
    if (wide) {
        const int ws = pass_wide_scale(wide);
        if (!pass_make_color_fbo(&p.pb_wide_tex, &p.pb_wide_rb, &p.pb_wide_fbo, &p.pb_wide_w, &p.pb_wide_h,
                                 s.wide_w * ws, h * ws, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE)) {
            unbind();
            return refuse("backup_wide", "backup_wide");
        }
        // The wide backup covers the full width of the surface and just the rows of the pass. With
        // a wide scale of 2, y 240 and h 240, these are rows 480 to 959.
        blit(wide, p.pb_wide_fbo, 0, y * ws, 0, 0, s.wide_w * ws, h * ws, GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        p.pb_wide_src = wide;
        p.pb_wide_scale = ws;
    }
    unbind();
    const size_t px = (size_t)w * (size_t)h;
    // The buffer grows and is not shrunk, so a smaller rectangle reuses it. Rows are packed at a
    // stride of w, whatever the size of the buffer.
    if (p.pb_cpu.size() < px) {
        try {
            // A failed allocation becomes an ordinary refusal instead of an exception leaving the
            // begin.
            p.pb_cpu.resize(px);
        } catch (...) {
            return refuse("backup_cpu", "backup_cpu");
        }
    }
    // VRAM rows are 1024 pixels apart and a pixel has two bytes. For a rectangle at 320,240 the
    // first row starts at pixel 240 * 1024 + 320 = 246080.
    for (int r = 0; r < h; ++r)
        std::memcpy(p.pb_cpu.data() + (size_t)r * w, s.vram + (size_t)(y + r) * 1024 + x, (size_t)w * 2);
    keep_bookkeeping();
    p.pb_x = x;
    p.pb_y = y;
    p.pb_w = w;
    p.pb_h = h;
    p.pb_scale = S;
    return 1;
}

}  // namespace

// Releases the GL objects of passes, journal, generations and stereo. With no context left, the
// names are just set to zero without a GL call, so later code creates new objects instead of using
// dead names.
void gl_pass_free_gl() {
    GlPassState& p = g_glp;
    const bool ctx = g_glr.ctx != nullptr;
    auto fbo = [ctx](GLuint* f) {
        if (ctx && *f) p_glDeleteFramebuffers(1, f);
        *f = 0;
    };
    auto tex = [ctx](GLuint* t) {
        if (ctx && *t) p_glDeleteTextures(1, t);
        *t = 0;
    };
    auto rb = [ctx](GLuint* r) {
        if (ctx && *r) p_glDeleteRenderbuffers(1, r);
        *r = 0;
    };
    fbo(&p.pb_hr_fbo);
    tex(&p.pb_hr_tex);
    rb(&p.pb_hr_rb);
    fbo(&p.pb_raw_fbo);
    tex(&p.pb_raw_tex);
    fbo(&p.pb_wide_fbo);
    tex(&p.pb_wide_tex);
    rb(&p.pb_wide_rb);
    fbo(&p.copy_fbo);
    p.pb_hr_w = p.pb_hr_h = p.pb_raw_w = p.pb_raw_h = p.pb_wide_w = p.pb_wide_h = 0;
    // The pixels behind the backups are gone, so the next begin must not reuse them even for the
    // same rectangle.
    p.pb_valid = 0;
    for (PassJournalSurface& e : p.pj) {
        fbo(&e.hr_fbo);
        tex(&e.hr_tex);
        rb(&e.hr_rb);
        fbo(&e.raw_fbo);
        tex(&e.raw_tex);
        e.hr_w = e.hr_h = e.raw_w = e.raw_h = 0;
    }
    render_pass_journal_free(&p.pj_cpu);
    pass_gen_free_gl();
    stereo_free_gl();
    gl_headset_forget_gl();
}

// Empties the queued draws and then the pending upload. Captures, backups and rollbacks call for
// this first, because work left in a queue would land on the wrong side of the copy.
void pass_flush_all() {
    flush_batches(SITE_FLUSH_API);
    flush_cpu_upload();
}

// Makes a texture with its framebuffer, plus a depth and stencil buffer when rb is given, or keeps
// the existing set if its size matches. The format is not compared, so one set of handles must be
// used with one format throughout.
int pass_make_color_fbo(GLuint* tex, GLuint* rb, GLuint* fbo, int* cur_w, int* cur_h, int w, int h, GLenum internal,
                        GLenum format, GLenum type) {
    if (*fbo && *cur_w == w && *cur_h == h) return 1;
    GlPassState& p = g_glp;
    // Older errors are drained into their own field, so that gl_error below speaks for this
    // creation alone.
    p.begin_diag.gl_error_before = (int32_t)drain_first_error();
    if (*fbo) p_glDeleteFramebuffers(1, fbo);
    if (*tex) p_glDeleteTextures(1, tex);
    if (rb && *rb) p_glDeleteRenderbuffers(1, rb);
    *fbo = *tex = 0;
    if (rb) *rb = 0;
    // Counts real creations. gl_renderer_pass_note_cost compares it with allocs_begin to tell
    // passes that allocated from those that did not.
    ++p.allocs;
    *tex = make_tex(internal, w, h, format, type, GL_NEAREST);
    if (rb) {
        p_glGenRenderbuffers(1, rb);
        p_glBindRenderbuffer(GL_RENDERBUFFER, *rb);
        p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
        p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
    }
    p_glGenFramebuffers(1, fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *tex, 0);
    if (rb) p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, *rb);
    const GLenum st = p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p.begin_diag.fbo_status = (int32_t)st;
    // On failure the framebuffer name stays but the stored size becomes 0x0. A later call with a
    // real size therefore misses the early return, deletes the remains and tries again.
    if (st != GL_FRAMEBUFFER_COMPLETE) {
        std::printf("morvex: GL FBO incomplete (0x%X)\n", st);
        std::fflush(stdout);
        *cur_w = *cur_h = 0;
        return 0;
    }
    // An error found here is recorded for the diagnostics and does not fail the call; completeness
    // alone decides.
    p.begin_diag.gl_error = (int32_t)drain_first_error();
    *cur_w = w;
    *cur_h = h;
    return 1;
}

// Name 0 would mean the default framebuffer, so it is rejected along with empty rectangles.
// Returns 1 once the blit was issued.
int pass_blit(GLuint from, GLuint to, int sx, int sy, int dx, int dy, int w, int h, int with_stencil) {
    if (!from || !to || w <= 0 || h <= 0) return 0;
    p_glDisable(GL_SCISSOR_TEST);
    blit(from, to, sx, sy, dx, dy, w, h, GL_COLOR_BUFFER_BIT | (with_stencil ? GL_STENCIL_BUFFER_BIT : 0));
    unbind();
    return 1;
}

int pass_verify_read(GLuint fbo, int x, int y, int w, int h, int raw, std::vector<uint8_t>* out) {
    // The output is emptied first, so a read that cannot be done leaves an empty vector. The
    // rollback check counts an empty picture as a failure.
    out->clear();
    if (!fbo || w <= 0 || h <= 0) return 0;
    out->resize((size_t)w * (size_t)h * (raw ? 2u : 4u));
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    // Rows must be packed tightly to fit the buffer. With the default alignment of 4, three raw
    // pixels would take 8 bytes per row instead of 6 and run past the end.
    p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (raw)
        p_glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out->data());
    else
        p_glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out->data());
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return 1;
}

// Returns 1 if the caller must drop the write and 0 if it may go ahead. A write that the policy
// wants journaled is saved here before the answer, so the old contents are held before the caller
// changes them.
int pass_refuse_write(const char* label, int x, int y, int w, int h) {
    GlRenderer& s = g_glr;
    GlPassState& p = g_glp;
    if (s.pass_active != 1) return 0;
    // The policy gets copies that it can change through the pointers. The journal and the message
    // use those, not the caller's rectangle.
    int32_t cx = x, cy = y, cw = w, ch = h;
    const int policy = render_pass_vram_policy(&p.pj_cpu, p.x, p.y, p.w, p.h, 1024, 512, 1, &cx, &cy, &cw, &ch);
    if (policy == RENDER_PASS_WRITE_ALLOW) return 0;
    if (policy == RENDER_PASS_WRITE_JOURNAL && journal_save(cx, cy, cw, ch)) return 0;
    // Each refused write is counted, and the first eight are printed. A journal that could not be
    // saved ends up here as well, since its write could not be undone.
    if (++p.leaks <= 8) {
        std::fprintf(stderr, "morvex: render pass refused %s %d,%d %dx%d outside %d,%d %dx%d\n", label, cx, cy, cw, ch,
                     p.x, p.y, p.w, p.h);
        std::fflush(stderr);
    }
    return 1;
}

// With keep at 0 everything goes back. With keep set, the colour of the high-resolution and wide
// surfaces stays as the pass drew it, while stencil, raw surface, VRAM, journaled areas and
// bookkeeping still go back. Callers flush first, so that queued pass draws do not land after the
// rollback.
void transaction_restore_ex(int keep) {
    GlRenderer& s = g_glr;
    GlPassState& p = g_glp;
    if (!s.pass_active) return;
    const int S = s.hr_scale;
    p_glDisable(GL_SCISSOR_TEST);
    // Newest first. If two entries overlap, the later one holds pixels the pass had already
    // changed, so the earlier one has to be written last to win.
    for (int i = p.pj_cpu.count - 1; i >= 0; --i) {
        const PassJournalSurface& e = p.pj[i];
        const int jx = p.pj_cpu.x[i], jy = p.pj_cpu.y[i], jw = p.pj_cpu.w[i], jh = p.pj_cpu.h[i];
        blit(e.hr_fbo, s.hr_fbo, 0, 0, jx * S, jy * S, jw * S, jh * S, GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        blit(e.raw_fbo, s.raw_fbo, 0, 0, jx, jy, jw, jh, GL_COLOR_BUFFER_BIT);
    }
    render_pass_journal_rollback(&p.pj_cpu, s.vram, 1024);
    const GLbitfield mask = keep ? GL_STENCIL_BUFFER_BIT : (GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    blit(p.pb_hr_fbo, s.hr_fbo, 0, 0, p.x * S, p.y * S, p.w * S, p.h * S, mask);
    blit(p.pb_raw_fbo, s.raw_fbo, 0, 0, p.x, p.y, p.w, p.h, GL_COLOR_BUFFER_BIT);
    // The wide picture goes back only if the surface it came from is still the one in use for this
    // x; its name is compared for that.
    if (p.pb_wide_src && s.wide_w > 0 && pass_wide_fbo_for(p.x) == p.pb_wide_src) {
        const int ws = p.pb_wide_scale;
        blit(p.pb_wide_fbo, p.pb_wide_src, 0, 0, 0, p.y * ws, s.wide_w * ws, p.h * ws, mask);
        const int y1 = p.y + p.h > 512 ? 512 : p.y + p.h;
        wst_add_rows(p.y, y1);
    }
    unbind();
    for (int r = 0; r < p.h; ++r)
        std::memcpy(s.vram + (size_t)(p.y + r) * 1024 + p.x, p.pb_cpu.data() + (size_t)r * p.w, (size_t)p.w * 2);
    restore_bookkeeping();
    s.pass_active = 0;
    p.local = 0;
    // After a full rollback the surfaces equal the backup, which lets the next begin reuse it.
    // With colour kept they differ, so it must be taken again.
    p.pb_valid = !keep;
    if (keep) {
        // Marked after restore_bookkeeping, which would otherwise overwrite the mark. The corners
        // are inclusive: x 0 with w 320 ends at 319.
        present_dirty_mark(p.x, p.y, p.x + p.w - 1, p.y + p.h - 1);
        p.pv_ok = 1;
        return;
    }
    if (!verify_on()) return;
    read_images(&p.pa_hr, &p.pa_raw);
    // The pictures cover the pass rectangle, while the digest covers all of VRAM and so also the
    // journaled writes outside it. An empty picture from before the pass counts as a mismatch.
    p.pv_ok = !p.pv_hr.empty() && !p.pv_raw.empty() && p.pa_hr == p.pv_hr && p.pa_raw == p.pv_raw &&
              vram_digest() == p.pv_cpu_hash;
}

// Shared begin of the three pass kinds: 0 adds pictures to a generation, 1 is stereo and 2 is the
// local view. Returns 1 with the pass active, or 0 with the reason in begin_diag. The diagnostics
// are filled before the first refusal, so a refused begin can still be explained.
int transaction_begin(int x, int y, int w, int h, int open, uint32_t period, int reuse, int kind) {
    GlRenderer& s = g_glr;
    GlPassState& p = g_glp;
    GlInterpInfo ip{};
    gl_interp_info(&ip);
    RenderPassGlDiag& d = p.begin_diag;
    d = RenderPassGlDiag{};
    const uint32_t status = kind == 0   ? gl_renderer_pass_unavailable()
                            : kind == 1 ? gl_renderer_stereo_unavailable()
                                        : gl_renderer_local_view_unavailable();
    d.status = (int32_t)status;
    d.active = s.pass_active;
    d.open_gen = open;
    d.hr_scale = s.hr_scale;
    d.out_scale = s.out_scale;
    d.source_path = ip.path;
    d.capture_w = ip.w;
    d.capture_h = ip.h;
    // Opening picks the slot to write from the current slot, the valid slots and their order
    // stamps. With slots 0 and 1 valid the mask is 3. A negative answer leaves the previous choice
    // in place.
    if (kind == 0 && open) {
        uint32_t mask = 0;
        uint64_t stamps[RENDER_PASS_GEN_SLOTS];
        for (int i = 0; i < (int)RENDER_PASS_GEN_SLOTS; ++i) {
            mask |= p.gen[i].valid ? 1u << i : 0u;
            stamps[i] = p.gen[i].order;
        }
        const int slot = render_pass_generation_write(p.cur, mask, stamps, RENDER_PASS_GEN_SLOTS);
        if (slot >= 0) p.write = slot;
    }
    const RenderPassGeneration& g = p.gen[p.write];
    d.generation = p.write;
    d.valid = g.valid;
    d.promoted = g.promoted;
    d.generation_rect[0] = g.present_x;
    d.generation_rect[1] = g.present_y;
    d.generation_rect[2] = g.present_w;
    d.generation_rect[3] = g.present_h;
    if (status != 0) return refuse("gl_status");
    if (s.pass_active) return refuse("gl_active");
    // The far edges may touch the limit: x 704 with w 320 gives 1024 and passes, while x 705 is
    // refused.
    if (w < 1 || h < 1 || x < 0 || y < 0 || x + w > 1024 || y + h > 512) return refuse("rect_range");
    p.allocs_begin = p.allocs;
    pass_flush_all();
    const int S = s.hr_scale;
    const bool wide = ip.path == 1 && s.wide_w > 0 && pass_wide_fbo_for(x) != 0;
    d.wide = wide;
    // No present crop is kept by this renderer: the presented area is the pass rectangle.
    const int pw = wide ? s.wide_w : w;
    // At scale 4, a 320x240 rectangle asks for 1280x960. In wide mode the width of the wide
    // surface replaces w.
    d.requested_w = S * pw;
    d.requested_h = S * h;
    if (kind == 1) {
        // Writes the record of the pair that is not current, leaving the current one untouched.
        StereoPairRecord& st = p.pair[p.pair_current ^ 1];
        st.x = x;
        st.y = y;
        st.pw = w;
        st.ph = h;
    } else if (kind == 0) {
        RenderPassGeneration& wg = p.gen[p.write];
        if (open) {
            // A generation of another size could not be shown, since pass_gen_present compares the
            // same sizes, so it is refused before anything is captured.
            if (d.requested_w != ip.w || d.requested_h != ip.h) return refuse("capture_size");
            if (!pass_gen_reserve(p.write, 1, d.requested_w, d.requested_h))
                return refuse(d.reason ? d.reason : "generation_reserve", d.resource);
            wg = RenderPassGeneration{};
            // The growing stamp gives the age of a generation, by which render_pass_gen_on_flip
            // chooses between several matches.
            wg.order = ++p.order;
            wg.guest_cycle = psx_cycle_count;
            wg.present_x = x;
            wg.present_y = y;
            wg.present_w = w;
            wg.present_h = h;
            wg.pass_x = x;
            wg.pass_y = y;
            wg.pass_w = w;
            wg.pass_h = h;
            wg.capture_w = d.requested_w;
            wg.capture_h = d.requested_h;
            wg.wide = wide;
            // Periods 0 and 1 both give one interval, so the span is at least 1.
            wg.span_intervals = period > 1 ? (int)period : 1;
            wg.flip_shown = p.flip_shown;
            // Picture 0 at phase 0 is the guest frame itself, so it is taken before the pass
            // draws. The geometry above must be filled in first, because the capture reads it from
            // the record.
            pass_capture_into(p.gen_tex[p.write][0], p.write);
            wg.count = 1;
            wg.phases[0] = 0;
            wg.valid = 1;
        } else if (!wg.valid || wg.promoted || wg.pass_x != x || wg.pass_y != y || wg.pass_w != w ||
                   wg.pass_h != h) {
            // A begin that does not open must continue a generation that is valid, not yet
            // promoted and made for exactly this rectangle.
            return refuse("generation_state");
        }
    }
    // The local view takes fresh backups whatever the caller passed as reuse.
    if (!take_backups(x, y, w, h, kind == 2 ? 0 : reuse)) return 0;
    p.x = x;
    p.y = y;
    p.w = w;
    p.h = h;
    if (verify_on()) {
        read_images(&p.pv_hr, &p.pv_raw);
        p.pv_cpu_hash = vram_digest();
    }
    p.pj_cpu.count = 0;
    // Set last, once backups and an empty journal are ready: from here on pass_refuse_write judges
    // writes, and the rollback has something to put back.
    s.pass_active = 1;
    p.local = kind == 2;
    return 1;
}

extern "C" {

uint32_t gl_renderer_pass_unavailable(void) {
    gl_rth_acquire("pass_unavailable");
    const GlRenderer& s = g_glr;
    // Read before the first return, so the message about the refusal switch is printed even when
    // another condition answers first.
    const bool refused = refuse_on();
    GlInterpInfo ip{};
    gl_interp_info(&ip);
    // The first matching group decides the code: 1 for no usable context or interpolation state, 2
    // for a mode that excludes passes, 6 for a source that is not valid yet, and 0 for available.
    if (common_unavailable() || !ip.enabled || ip.suspended || ip.source != 1 || ip.source_hz <= 0.0) return 1;
    if (s.hd_native_authority || (s.cpu_auth_dual && !render_pass_netplay_enabled()) || refused || s.hiw) return 2;
    if (ip.valid <= 0) return 6;
    return 0;
}

uint32_t gl_renderer_local_view_unavailable(void) {
    gl_rth_acquire("local_view_unavailable");
    const GlRenderer& s = g_glr;
    const bool refused = refuse_on();
    if (common_unavailable() || !s.hr_fbo || gpu_display_is_depth24()) return 1;
    // Unlike the other two kinds, the local view requires cpu_auth_dual instead of being refused
    // by it.
    if (refused || !s.cpu_auth_dual || s.hiw) return 2;
    return 0;
}

uint32_t gl_renderer_stereo_unavailable(void) {
    // On the render thread neither the acquire nor the 24-bit display question is made, so there
    // the answer does not cover a 24-bit display.
    const bool on_render_thread = rt_on_render_thread();
    if (!on_render_thread) gl_rth_acquire("stereo_unavailable");
    const GlRenderer& s = g_glr;
    const bool refused = refuse_on();
    if (common_unavailable() || !s.hr_fbo || (!on_render_thread && gpu_display_is_depth24())) return 1;
    if (s.wide_w > 0 || refused || s.hd_native_authority || s.cpu_auth_dual || s.hiw) return 2;
    return 0;
}

int gl_renderer_pass_ready(void) { return gl_renderer_pass_unavailable() == 0; }

int gl_renderer_pass_begin(int x, int y, int w, int h, int open_generation, uint32_t period, int reuse) {
    gl_rth_acquire("pass_begin");
    return transaction_begin(x, y, w, h, open_generation, period, reuse, 0);
}

int gl_renderer_local_view_begin(int x, int y, int w, int h) {
    gl_rth_acquire("local_view_begin");
    return transaction_begin(x, y, w, h, 0, 0, 0, 2);
}

int gl_renderer_stereo_begin(int x, int y, int w, int h, int reuse) {
    gl_rth_acquire("stereo_begin");
    return transaction_begin(x, y, w, h, 0, 0, reuse, 1);
}

// Keeps the picture just drawn if it is wanted and there is room, then rolls back in either case.
// The capture has to come first, as the rollback removes the drawing. Does nothing without an
// active pass.
void gl_renderer_pass_end(uint32_t alpha, int commit) {
    gl_rth_acquire("pass_end");
    GlPassState& p = g_glp;
    if (!g_glr.pass_active) return;
    pass_flush_all();
    RenderPassGeneration& g = p.gen[p.write];
    const uint32_t c = g.count;
    // Phase 0 belongs to the guest frame, so alpha 0 adds no picture. The reserve comes last in
    // the chain, so no texture is made for a picture that would be rejected anyway.
    if (commit && alpha != 0 && g.valid && !g.promoted && c <= 16 &&
        c < render_pass_image_limit(g.capture_w, g.capture_h) &&
        pass_gen_reserve(p.write, c + 1, g.capture_w, g.capture_h)) {
        GLuint* tex = p.gen_tex[p.write];
        const GLuint fresh = tex[c];
        pass_capture_into(fresh, p.write);
        const uint32_t at = render_pass_gen_insert_at(g.phases, c, alpha);
        // Opens a gap at the insert position, moving textures and phases together. With phases 0,
        // 100, 200 and alpha 150 going to index 2, the new texture from index 3 lands at 2 and 200
        // moves to 3.
        for (uint32_t i = c; i > at; --i) {
            tex[i] = tex[i - 1];
            g.phases[i] = g.phases[i - 1];
        }
        tex[at] = fresh;
        g.phases[at] = alpha;
        ++g.count;
    }
    transaction_restore_ex(0);
}

// Removes one picture with this phase from the generation being written. A promoted generation is
// left alone because it is already being shown.
void gl_renderer_pass_withdraw(uint32_t alpha) {
    gl_rth_acquire("pass_withdraw");
    GlPassState& p = g_glp;
    RenderPassGeneration& g = p.gen[p.write];
    if (!g.valid || g.promoted || alpha == 0) return;
    GLuint* tex = p.gen_tex[p.write];
    // Runs from the last picture down to index 1, so the guest frame at index 0 cannot be
    // withdrawn.
    for (uint32_t i = g.count; i-- > 1;) {
        if (g.phases[i] != alpha) continue;
        const GLuint gone = tex[i];
        for (uint32_t k = i; k + 1 < g.count; ++k) {
            tex[k] = tex[k + 1];
            g.phases[k] = g.phases[k + 1];
        }
        tex[g.count - 1] = gone;  // kept for the next picture
        --g.count;
        return;
    }
}

int gl_renderer_local_view_end(int commit) {
    gl_rth_acquire("local_view_end");
    GlPassState& p = g_glp;
    if (!g_glr.pass_active || !p.local) return 0;
    pass_flush_all();
    // A commit keeps the drawn colour on the surfaces, whereas gl_renderer_pass_end rolls back
    // fully even when it commits.
    transaction_restore_ex(commit != 0);
    if (commit) ++p.local_commits;
    return 1;
}

void gl_renderer_pass_begin_diag(RenderPassGlDiag* out) {
    if (out) *out = g_glp.begin_diag;
}

uint64_t gl_renderer_pass_leaks(void) { return g_glp.leaks; }
uint64_t gl_renderer_pass_journaled(void) { return g_glp.pj_total; }
uint64_t gl_renderer_pass_backups_reused(void) { return g_glp.pb_reused; }
int gl_renderer_pass_verify_vram(void) { return g_glp.pv_ok; }

void gl_renderer_pass_force_refuse(int on) {
    refuse_on();  // the start-up line comes first
    g_glp.force_refuse = on != 0;
}

// Raw counter ticks; divide by gl_renderer_perf_frequency to get seconds.
uint64_t gl_renderer_perf_ticks(void) { return psx_sdl_performance_counter(); }
uint64_t gl_renderer_perf_frequency(void) { return psx_sdl_perf_frequency(); }

}  // extern "C"

void gl_pass_install_links() {
    // Static, so the table outlives this call and its address stays valid for whoever holds it.
    static const RenderPassLinks links = {
        .pass_unavailable = gl_renderer_pass_unavailable,
        .local_view_unavailable = gl_renderer_local_view_unavailable,
        .stereo_unavailable = gl_renderer_stereo_unavailable,
        .pass_begin = gl_renderer_pass_begin,
        .local_view_begin = gl_renderer_local_view_begin,
        .stereo_begin = gl_renderer_stereo_begin,
        .pass_end = gl_renderer_pass_end,
        .local_view_end = gl_renderer_local_view_end,
        .stereo_end = gl_renderer_stereo_end,
        .pass_withdraw = gl_renderer_pass_withdraw,
        .pass_begin_diag = gl_renderer_pass_begin_diag,
        .pass_leaks = gl_renderer_pass_leaks,
        .pass_verify_vram = gl_renderer_pass_verify_vram,
        .pass_note_cost = gl_renderer_pass_note_cost,
        .pass_service_presents = gl_renderer_pass_service_presents,
        .pass_plan = gl_renderer_pass_plan,
        .pass_set_flip_shown = gl_renderer_pass_set_flip_shown,
        .stereo_publish = gl_renderer_stereo_publish,
        .stereo_stage_reset = gl_renderer_stereo_stage_reset,
        .stereo_reset = gl_renderer_stereo_reset,
        .stereo_set_presentation = gl_renderer_stereo_set_presentation,
        .perf_ticks = gl_renderer_perf_ticks,
        .perf_frequency = gl_renderer_perf_frequency,
    };
    render_pass_set_renderer_links(&links);
}
