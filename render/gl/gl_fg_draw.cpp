// Frame generation's drawing on the render thread: the real frame kept aside while its
// in-between frames are shown, the surfaces an in-between frame is drawn into, the renderer
// state saved around it, its composition into the window, and the tick that paces them.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "content/gpu_hd_textures.h"
#include "platform/sdl_compat.h"
#include "render/effects/reprojection.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_reproject.h"
#include "render/gl/gl_rth.h"
#include "runtime/gpu/sw/sw_backend.h"
#include "runtime/gpu/thread/render_ring.h"

namespace {

// One global instance holds the GL names and their sizes. A size or scale of 0 means not made: the
// ensure functions compare against it, and the free functions put it back to 0 so that the next
// ensure rebuilds.
struct FgDraw {
    // The kept real picture, at the window's size.
    GLuint real_fbo, real_tex;
    int real_w, real_h;
    int refuse_real;  // tests: the next captures find their surface incomplete
    // The in-between frame's stand-in for the renderer's high-resolution surface.
    GLuint hr_fbo, hr_tex, hr_rb;
    int hr_S;
    // The stand-in for the native-wide target of a wide frame, at its width.
    GLuint w_fbo, w_tex, w_rb;
    int w_S, w_w;
    // Every depth value of the stand-in is the clear value: no triangle drew depth into it since
    // it was made or last cleared whole, so the warp needs to clear only what it drew.
    int hr_far, w_far;
    // Set around an in-between frame's swap, so gl_fg_before_swap can tell that swap from a real
    // frame's.
    int presenting;
    // Timings of in-between frames: four GPU queries and the CPU time of each; timing 1 while
    // the current one's query has begun and not ended.
    int timing;
    // -1 until the query functions have been looked for, then 1 when all four exist, else 0.
    int qok = -1;
    GLuint q[4];
    uint64_t q_cpu[4];
    // Free-running counters: qh counts timings written, qt those harvested. Their low two bits
    // pick the slot, and qh - qt is the number waiting, at most 4, which holds across unsigned
    // wrap-around.
    uint32_t qh, qt;
};
FgDraw g_fgd;

// Gives 0 by 0 when there is no window; the capture functions take any size under 1 as a reason
// not to keep a picture.
void window_size(int* w, int* h) {
    *w = *h = 0;
    if (g_glr.win) psx_sdl_gl_drawable_size(g_glr.win, w, h);
}

void real_free() {
    FgDraw& d = g_fgd;
    free_fbo_tex(&d.real_fbo, &d.real_tex);
    d.real_w = d.real_h = 0;
}

// Makes the kept surface match the window, reusing it while the size is unchanged. On failure both
// names are released and the sizes stay 0, so a later call starts afresh.
bool real_ensure(int w, int h) {
    FgDraw& d = g_fgd;
    if (d.real_fbo && d.real_w == w && d.real_h == h && !d.refuse_real) return true;
    real_free();
    d.real_tex = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST);
    p_glBindTexture(GL_TEXTURE_2D, d.real_tex);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    p_glBindTexture(GL_TEXTURE_2D, 0);
    // A test's refusal: a colour attachment of no size leaves the framebuffer incomplete.
    if (d.refuse_real) {
        p_glDeleteTextures(1, &d.real_tex);
        d.real_tex = make_tex(GL_RGBA8, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST);
    }
    // The framebuffer may have a name although it is incomplete, so it is deleted here before
    // real_free releases the texture.
    if (!make_fbo(&d.real_fbo, d.real_tex, 0)) {
        if (d.real_fbo) p_glDeleteFramebuffers(1, &d.real_fbo);
        d.real_fbo = 0;
        real_free();
        return false;
    }
    d.real_w = w;
    d.real_h = h;
    return true;
}

// Copies colour one to one between two framebuffers given by their own GL names. It leaves the
// scissor test off and both bindings at 0, so a caller that needs another state must set it
// afterwards. An empty rectangle does nothing.
void blit2(GLuint src, GLuint dst, int sx, int sy, int dx, int dy, int w, int h) {
    if (w < 1 || h < 1) return;
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, src);
    p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, dst);
    // The scissor test also clips blits, so a leftover draw area would cut the copy short.
    p_glDisable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, 0);
}

// Clears a new surface whole and pushes the work to the driver at once. The callers set the
// matching far flag right after, which is true because this clear covers all of the depth.
void surface_warm(GLuint fbo) {
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, fbo);
    p_glDisable(GL_SCISSOR_TEST);
    p_glClearColor(0, 0, 0, 0);
    p_glClearStencil(0);
    // glClear obeys the write masks and the scissor, so these are opened first; a mask left by an
    // earlier draw would leave old stencil or depth values behind.
    p_glStencilMask(0xFF);
    p_glDepthMask(GL_TRUE);
    p_glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, 0);
    p_glFlush();
    // A new surface's first frames cost more than the ones after.
    fg_cost_cold(&g_fg.cost, 2);
}

void surface_free(GLuint* fbo, GLuint* tex, GLuint* rb) {
    if (*fbo) p_glDeleteFramebuffers(1, fbo);
    if (*tex) p_glDeleteTextures(1, tex);
    if (*rb) p_glDeleteRenderbuffers(1, rb);
    *fbo = *tex = *rb = 0;
}

void surfaces_free() {
    FgDraw& d = g_fgd;
    surface_free(&d.hr_fbo, &d.hr_tex, &d.hr_rb);
    // Scale 0 cannot equal a usable scale, which surfaces_ensure requires to be at least 1, so the
    // next call rebuilds.
    d.hr_S = 0;
}

void wide_surface_free() {
    FgDraw& d = g_fgd;
    surface_free(&d.w_fbo, &d.w_tex, &d.w_rb);
    d.w_S = d.w_w = 0;
}

bool surfaces_ensure(bool wide) {
    FgDraw& d = g_fgd;
    const int S = g_glr.hr_scale;
    if (S < 1) return false;
    if (d.hr_S != S || !d.hr_fbo) {
        surfaces_free();
        // The surface spans the whole 1024 by 512 image, not just the display: at S = 4 it is 4096
        // by 2048. Frame coordinates then work in it unchanged, multiplied by S.
        if (!surface_make(1024 * S, 512 * S, 1, &d.hr_tex, &d.hr_rb, &d.hr_fbo)) return false;
        d.hr_S = S;
        surface_warm(d.hr_fbo);
        d.hr_far = 1;
    }
    if (!wide) return true;
    // The wide surface depends on the width as well as the scale, so a change of either one
    // rebuilds it.
    if (d.w_fbo && d.w_S == S && d.w_w == g_glr.wide_w) return true;
    wide_surface_free();
    if (g_glr.wide_w < 1 || !gl_wide_alloc_surface(S, &d.w_tex, &d.w_rb, &d.w_fbo)) return false;
    d.w_S = S;
    d.w_w = g_glr.wide_w;
    surface_warm(d.w_fbo);
    d.w_far = 1;
    return true;
}

// The target slot of a wide frame's base line, when the wide width is still the frame's; -1 none.
int wide_slot_of(const FgSlot& frame) {
    const GlRenderer& s = g_glr;
    if (s.wide_w <= 0 || s.wide_w != frame.wide_w) return -1;
    for (int i = 0; i < 4; ++i)
        if (s.wide_fbo[i] && s.wide_base[i] == frame.x) return i;
    return -1;
}

// Everything of the renderer an in-between frame disturbs.
struct Saved {
    // The drawing state goes through the same FgState that recorded frames carry; the fields below
    // are what that does not cover.
    FgState st;
    GLuint wide_cur;
    int pc_valid, pq_valid, pz_valid, projected_uv_valid;
    int depth_used, depth_need_clear, depth_need_reason;
    float depth_last_avg;
    uint64_t depth_tris, depth_clears, depth_clear_reason[5];
    GlRect pack_dirty, stencil_stale, cpu_dirty;
    int gpu_dirty, stencil_valid;
    uint8_t present_dirty[32][64];
    GLuint hr_tex, hr_fbo, hr_rb;
    int hr_alloc;
    // The wide frame's target slot (-1 none) as the real frame left it.
    int wslot;
    GLuint w_tex, w_fbo, w_rb;
    int w_as, wst[4];
};

// The caller must set wslot before this call, because it decides whether the wide slot's names and
// stale rectangle are taken.
void save(Saved* v) {
    const GlRenderer& s = g_glr;
    gl_fg_state_take(&v->st);
    v->wide_cur = s.wide_cur;
    v->pc_valid = s.pc_valid, v->pq_valid = s.pq_valid, v->pz_valid = s.pz_valid;
    v->projected_uv_valid = s.projected_uv_valid;
    v->depth_used = s.depth_used, v->depth_need_clear = s.depth_need_clear;
    v->depth_need_reason = s.depth_need_reason, v->depth_last_avg = s.depth_last_avg;
    v->depth_tris = s.depth_tris, v->depth_clears = s.depth_clears;
    std::memcpy(v->depth_clear_reason, s.depth_clear_reason, sizeof v->depth_clear_reason);
    v->pack_dirty = s.pack_dirty, v->stencil_stale = s.stencil_stale, v->cpu_dirty = s.cpu_dirty;
    v->gpu_dirty = s.gpu_dirty, v->stencil_valid = s.stencil_valid;
    std::memcpy(v->present_dirty, s.present_dirty, sizeof v->present_dirty);
    v->hr_tex = s.hr_tex, v->hr_fbo = s.hr_fbo, v->hr_rb = s.hr_rb, v->hr_alloc = s.hr_alloc;
    if (v->wslot >= 0) {
        const int i = v->wslot;
        v->w_tex = s.wide_tex[i], v->w_fbo = s.wide_fbo[i], v->w_rb = s.wide_rb[i], v->w_as = s.wide_as[i];
        v->wst[0] = s.wst_x0[i], v->wst[1] = s.wst_y0[i], v->wst[2] = s.wst_x1[i], v->wst[3] = s.wst_y1[i];
    }
}

void restore(const Saved& v) {
    GlRenderer& s = g_glr;
    s.hr_tex = v.hr_tex, s.hr_fbo = v.hr_fbo, s.hr_rb = v.hr_rb, s.hr_alloc = v.hr_alloc;
    if (v.wslot >= 0) {
        const int i = v.wslot;
        s.wide_tex[i] = v.w_tex, s.wide_fbo[i] = v.w_fbo, s.wide_rb[i] = v.w_rb, s.wide_as[i] = v.w_as;
        s.wst_x0[i] = v.wst[0], s.wst_y0[i] = v.wst[1], s.wst_x1[i] = v.wst[2], s.wst_y1[i] = v.wst[3];
    }
    // This has to come before the validity flags below, since gl_fg_state_apply sets all four to
    // 0. The wide target is passed separately because it does not take that one from the recorded
    // values.
    gl_fg_state_apply(&v.st, v.wide_cur);
    s.pc_valid = v.pc_valid, s.pq_valid = v.pq_valid, s.pz_valid = v.pz_valid;
    s.projected_uv_valid = v.projected_uv_valid;
    s.depth_used = v.depth_used, s.depth_need_clear = v.depth_need_clear;
    s.depth_need_reason = v.depth_need_reason, s.depth_last_avg = v.depth_last_avg;
    s.depth_tris = v.depth_tris, s.depth_clears = v.depth_clears;
    std::memcpy(s.depth_clear_reason, v.depth_clear_reason, sizeof v.depth_clear_reason);
    s.pack_dirty = v.pack_dirty, s.stencil_stale = v.stencil_stale, s.cpu_dirty = v.cpu_dirty;
    s.gpu_dirty = v.gpu_dirty, s.stencil_valid = v.stencil_valid;
    std::memcpy(s.present_dirty, v.present_dirty, sizeof v.present_dirty);
    // The 1x image's rasteriser keeps the guest's state.
    sw_set_semi_transparency(s.semi_en, s.semi_mode);
    // These calls read the renderer fields, so they must follow the restore of those fields;
    // earlier they would hand over the replay's last state.
    sw_set_mask_bits(s.mask_set, s.mask_check);
    sw_set_draw_area(s.area_x1, s.area_y1, s.area_x2, s.area_y2);
    sw_set_draw_offset(s.off_x, s.off_y);
    sw_set_color_modulation(s.mod_r, s.mod_g, s.mod_b, s.mod_raw);
    // The four window values are packed five bits apart: mask x 1, mask y 2, offset x 3 and offset
    // y 0 give 1 + 64 + 3072 = 3137.
    sw_set_texture_window((uint32_t)(s.tw_mask_x | s.tw_mask_y << 5 | s.tw_off_x << 10 | s.tw_off_y << 15));
}

// The band a view's motion opened along its edges is taken from the newer real picture, dy
// rows below the base's. A wide frame's columns count from its target's left edge; the part of
// a strip over the 4:3 centre goes into the main surface too, where the centre is taken from.
void edge_fill(const FgSlot& base, const Saved& real, bool wide, int y0, int y1, int dy) {
    // Runs after the replay, which resets the margins and fills them when it places triangles by
    // the camera. Over a warped picture they stay 0 and nothing is copied.
    const FgCamFit& fit = g_fg.fit;
    const int S = g_glr.hr_scale;
    const int pad = wide ? base.wide_off : 0, width = wide ? base.wide_w : base.w;
    for (uint32_t v = 0; v < fit.views && v < 4; ++v) {
        const float* a = fit.view[v].area;
        // Bounds are widened outwards to whole pixels, with x1 and r1 one past the end. With an
        // area from 0 to 319 and a pad of 53, the columns run from 53 up to but not including 373.
        int x0 = (int)std::floor(a[0]) + pad, x1 = (int)std::ceil(a[2]) + pad + 1;
        int r0 = (int)std::floor(a[1]) + base.y, r1 = (int)std::ceil(a[3]) + 1 + base.y;
        x0 = x0 < 0 ? 0 : x0;
        x1 = x1 > width ? width : x1;
        r0 = r0 < y0 ? y0 : r0;
        r1 = r1 > y1 ? y1 : r1;
        const int vw = x1 - x0, vh = r1 - r0;
        if (vw < 1 || vh < 1) continue;
        const float* m = g_fgr.margin + 4 * v;
        // Turns an opened margin into a strip width: 2.3 pixels give 3 + 1 = 4, the extra one
        // covering the partly drawn edge pixel. It is capped at the view's own size.
        auto strip = [](float margin, int most) {
            const int n = (int)std::ceil(margin) + 1;
            return n < most ? n : most;
        };
        const int bx = base.x;
        // Takes unscaled coordinates and reads from the saved real surfaces, which the renderer's
        // fields do not name at this moment.
        auto copy = [&](int x, int y, int w, int h) {
            if (wide) blit2(real.w_fbo, g_fgd.w_fbo, x * S, (y + dy) * S, x * S, y * S, w * S, h * S);
            // Cuts the strip to the 4:3 centre. With a pad of 53 and a frame 320 wide, a strip of
            // 10 columns at 50 covers 50 to 59, so the 7 from 53 on go to the main surface,
            // starting at base.x.
            const int c0 = x > pad ? x : pad, c1 = x + w < pad + base.w ? x + w : pad + base.w;
            if (c1 > c0)
                blit2(real.hr_fbo, g_fgd.hr_fbo, (bx + c0 - pad) * S, (y + dy) * S, (bx + c0 - pad) * S, y * S,
                      (c1 - c0) * S, h * S);
        };
        // The margins are in the order left, top, right, bottom. Corners may be copied twice,
        // which is harmless as both copies have the same source and place.
        if (m[0] > 0) copy(x0, r0, strip(m[0], vw), vh);
        if (m[2] > 0) {
            const int n = strip(m[2], vw);
            copy(x1 - n, r0, n, vh);
        }
        if (m[1] > 0) copy(x0, r0, vw, strip(m[1], vh));
        if (m[3] > 0) {
            const int n = strip(m[3], vh);
            copy(x0, r1 - n, vw, n);
        }
    }
}

// Shows the in-between frame as the real present shows its frame: a wide frame is its target
// with the 4:3 centre taken from the main surface.
void compose(const FgSlot& base, bool wide) {
    const GlRenderer& s = g_glr;
    // A warped wide picture already holds its middle.
    const int centre_from_hr = wide && !g_rp.reprojected_now ? wide_blit_center(g_fgd.w_fbo, base.x) : 0;
    int ww, wh;
    window_size(&ww, &wh);
    int ix, iy, iw, ih;
    gl_present_image_rect(base.pv2 != 0, ww, wh, &ix, &iy, &iw, &ih);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glDisable(GL_SCISSOR_TEST);
    p_glViewport(0, 0, ww, wh);
    // Clearing is needed when the picture leaves part of the window uncovered, where an older
    // buffer's contents would otherwise show.
    if (ix > 0 || iy > 0 || iw < ww || ih < wh) gl_window_clear_black();
    gl_present_bezel(ww, wh, ix, iy, iw, ih);
    const int S = s.hr_scale;
    const int sw = wide ? s.wide_w : base.w;
    // True when the surface is more than a quarter larger than its place in the window: 320
    // columns at S = 4 are 1280, which exceeds 960 * 5 / 4 = 1200. It then acts in gl_present_quad
    // as base.pv1 does.
    const bool reduced = S >= 2 && (sw * S > iw * 5 / 4 || base.h * S > ih * 5 / 4);
    const float ext_w = wide ? (float)s.wide_w : 1024.0f, sx = wide ? 0.0f : (float)base.x;
    // The bottom row comes first because the frame's rows count downwards. A 320 by 240 frame at
    // (0, 240) gives 0, 0.9375, 0.3125, 0.46875.
    const float uv[4] = {sx / ext_w, (float)(base.y + base.h) / 512.0f, (sx + (float)sw) / ext_w,
                         (float)base.y / 512.0f};
    gl_present_quad(wide ? g_fgd.w_tex : g_fgd.hr_tex, uv, ix, iy, iw, ih, base.pv1 || reduced, base.h);
    if (postfx_any_on()) {
        if (wide) {
            // The effects are told which surface the picture came from, in unscaled units. A wide
            // target starts at column 0 whatever the frame's x is.
            postfx_note_source(g_fgd.w_fbo, g_fgd.w_tex, ext_w, 512.0f, 0, base.y, sw, base.h);
            if (centre_from_hr && 2 * s.wide_off < s.wide_w)
                postfx_note_center(g_fgd.hr_fbo, g_fgd.hr_tex, 1024.0f, 512.0f, base.x, base.y,
                                   s.wide_w - 2 * s.wide_off, base.h, s.wide_off, s.wide_w);
        } else {
            postfx_note_source(g_fgd.hr_fbo, g_fgd.hr_tex, 1024.0f, 512.0f, base.x, base.y, base.w, base.h);
        }
        postfx_present(0, 0, ix, iy, iw, ih);
    }
}

// Starts a GPU timing if a slot is free. With four results still waiting the frame goes untimed,
// rather than reusing a query whose result has not been read.
void timing_begin(bool* timed) {
    FgDraw& d = g_fgd;
    if (d.qok < 0) {
        d.qok = p_glGenQueries && p_glBeginQuery && p_glEndQuery && p_glGetQueryObjectui64v ? 1 : 0;
        if (d.qok) p_glGenQueries(4, d.q);
    }
    *timed = d.qok == 1 && d.qh - d.qt < 4;
    if (*timed) p_glBeginQuery(GL_TIME_ELAPSED, d.q[d.qh & 3]);
    d.timing = *timed;
}

// May be called twice for one frame: gl_fg_before_swap ends the query ahead of the swap, and
// timing_end then finds it ended. Ending a query that is not active is a GL error, hence the flag.
void timing_stop() {
    FgDraw& d = g_fgd;
    if (!d.timing) return;
    p_glEndQuery(GL_TIME_ELAPSED);
    d.timing = 0;
}

// Stores the CPU time beside the query and only then advances qh, which makes the pair visible to
// gl_fg_harvest_costs.
void timing_end(bool timed, uint64_t cpu_ns) {
    FgDraw& d = g_fgd;
    if (!timed) return;
    timing_stop();
    d.q_cpu[d.qh & 3] = cpu_ns;
    ++d.qh;
}

// Draws in-between frame k at phase t and swaps it; false when it could not be drawn.
bool draw_inbetween(double t, uint64_t now) {
    GlFgRing& r = g_fgr;
    GlRenderer& s = g_glr;
    // Paired with rthf_resume at the end; there is no early return between them, and a new one
    // would have to resume first.
    rthf_pause();
    const bool known = r.pa >= 0 && r.pb >= 0 && r.slot[r.pa].valid && r.slot[r.pb].valid;
    const bool wide = known && r.slot[r.pb].wide;
    // Surfaces and warp resources are made before the timing begins, so their creation is not
    // counted as the cost of a frame.
    if (known) surfaces_ensure(wide);
    if (g_fg.reproject) rp_resources();
    bool timed = false;
    timing_begin(&timed);
    const uint64_t cpu0 = rt_now_ns();
    GlRthOverlay ov{};
    if (r.real_p && r.real_bytes) rth_present_overlay(r.real_p, r.real_bytes, &ov);
    gl_present_set_overlay(&ov);
    bool drawn = false;
    uint64_t swap_ns = 0;
    const int wslot = wide ? wide_slot_of(r.slot[r.pb]) : -1;
    if (known && !s.hiw && (!wide || wslot >= 0)) {
        flush_batches(SITE_PRESENT);
        flush_cpu_upload();
        pack_flush();
        const FgSlot& newer = r.slot[r.pb];
        const FgSlot* base = &newer;
        const FgSlot* other = &r.slot[r.pa];
        if (g_fg.src_older) {
            base = &r.slot[r.pa];
            other = &newer;
            // Swapping the roles turns the phase round as well: a phase of 0.25 becomes 0.75 when
            // the older frame is redrawn, so t keeps its meaning relative to base.
            t = 1 - t;
        }
        // Both frames are cut to the 512 rows of the image, and the copies are one to one, so the
        // two must have the same column, width and number of rows left.
        const int y0 = newer.y < 0 ? 0 : newer.y, y1 = newer.y + newer.h > 512 ? 512 : newer.y + newer.h;
        const int b0 = base->y < 0 ? 0 : base->y, b1 = base->y + base->h > 512 ? 512 : base->y + base->h;
        if (surfaces_ensure(wide) && base->x == newer.x && base->w == newer.w && y1 - y0 == b1 - b0 && y1 > y0) {
            Saved saved{};
            saved.wslot = wslot;
            save(&saved);
            const int S = s.hr_scale;
            // The newer real picture under the redraw: a fill that clears the frame is not repeated.
            auto copy_newer = [&] {
                blit2(saved.hr_fbo, g_fgd.hr_fbo, newer.x * S, y0 * S, base->x * S, b0 * S, newer.w * S,
                      (y1 - y0) * S);
                if (wide) blit2(saved.w_fbo, g_fgd.w_fbo, 0, y0 * S, 0, b0 * S, s.wide_w * S, (y1 - y0) * S);
            };
            // The warp starts from the newer picture, so it needs that frame as base, a good
            // camera fit and a kept scene. Otherwise the redraw goes over a plain copy.
            const bool warp = g_fg.reproject && base == &newer && g_fg.fit.ok && gl_rp_has_scene(r.pb);
            if (!warp) copy_newer();
            s.hr_tex = g_fgd.hr_tex, s.hr_fbo = g_fgd.hr_fbo, s.hr_rb = g_fgd.hr_rb, s.hr_alloc = S;
            s.stencil_valid = 0;
            rect_add(&s.stencil_stale, base->x, b0, base->x + base->w - 1, b1 - 1);
            if (wide) {
                s.wide_tex[wslot] = g_fgd.w_tex, s.wide_fbo[wslot] = g_fgd.w_fbo, s.wide_rb[wslot] = g_fgd.w_rb;
                s.wide_as[wslot] = S;
                wst_add(wslot, 0, b0, s.wide_w, b1);
            }
            s.fg_drawing = 1;
            bool warped = false;
            if (warp) {
                flush_batches(SITE_PRESENT);
                warped = fg_reproject(base, other, t, wide ? g_fgd.w_fbo : g_fgd.hr_fbo, wide ? 0 : base->x, b0,
                                      wide ? s.wide_w : base->w, b1 - b0, wide ? (float)s.wide_off : 0.0f, S,
                                      wide ? &g_fgd.w_far : &g_fgd.hr_far) != 0;
                // A failed warp falls back to the full redraw, which needs the copy skipped above.
                if (!warped) copy_newer();
            }
            // Tells the replay to leave the warped picture alone and draw just the moving objects
            // and small 2D elements. It is reset straight after, since it must not affect a later
            // frame.
            g_rp.objects_only = warped;
            gpu_hd_textures_suppress_dumps(1);
            gl_fg_replay(other, base, t, wide ? g_fgd.w_fbo : 0);
            gpu_hd_textures_suppress_dumps(0);
            flush_batches(SITE_PRESENT);
            g_rp.objects_only = 0;
            // Wide passes wait in the window queue under the stand-in's names.
            hiw_flush_queue();
            // Compared before restore, which puts the old counter back. The counter does not say
            // which surface was drawn into, so both lose their far flag.
            if (s.depth_tris != saved.depth_tris) g_fgd.hr_far = g_fgd.w_far = 0;
            // The last argument is the row distance between the two frames: with the newer at row
            // 240 and the base at 0 it is 240.
            edge_fill(*base, saved, wide, b0, b1, y0 - b0);
            g_rp.reprojected_now = warped;
            compose(*base, wide);
            g_rp.reprojected_now = 0;
            s.fg_drawing = 0;
            restore(saved);
            drawn = true;
        }
    }
    if (drawn) {
        g_fgd.presenting = 1;
        const uint64_t b = rt_now_ns();
        gl_swap_with_osd();
        // The swap may wait for the display, so its duration is measured apart and taken off the
        // CPU time below.
        swap_ns = rt_now_ns() - b;
        g_fgd.presenting = 0;
        g_fg.generated.fetch_add(1);
        r.last_gen_ns = now;
    }
    const uint64_t spent = rt_now_ns() - cpu0;
    // Runs whether or not anything was drawn, because a query that was begun has to be ended. The
    // test keeps the unsigned difference from going below zero.
    timing_end(timed, spent > swap_ns ? spent - swap_ns : 0);
    gl_present_set_overlay(nullptr);
    rthf_resume();
    return drawn;
}

}  // namespace

void gl_fg_blit2(GLuint src, GLuint dst, int sx, int sy, int dx, int dy, int w, int h) {
    blit2(src, dst, sx, sy, dx, dy, w, h);
}

int gl_fg_presenting() { return g_fgd.presenting; }

// Has to be called just before the buffers are swapped, so that waiting in the swap stays out of
// the GPU time. For other swaps it does nothing.
void gl_fg_before_swap() {
    if (g_fgd.presenting) timing_stop();
}

void gl_fg_test_refuse_real(int on) { g_fgd.refuse_real = on != 0; }

int gl_fg_test_stand_in_depth(int x, int y, int w, int h, float* out) {
    if (!g_fgd.hr_fbo) return 0;
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, g_fgd.hr_fbo);
    p_glReadPixels(x, y, w, h, GL_DEPTH_COMPONENT, GL_FLOAT, out);
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, 0);
    return 1;
}

// Nonzero between gl_fg_capture_begin and gl_fg_capture_end: the framebuffer that receives the
// window's picture meanwhile.
uint32_t g_fg_window_stand_in = 0;

void gl_fg_capture_begin() {
    int w, h;
    window_size(&w, &h);
    if (g_rth.pt_on || w < 1 || h < 1 || !real_ensure(w, h)) return;
    g_fg_window_stand_in = g_fgd.real_fbo;
}

void gl_fg_capture_end() {
    if (!g_fg_window_stand_in) return;
    g_fg_window_stand_in = 0;
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Returns 1 when the real picture is now held for gl_fg_present_real. To find a captured picture
// it must be called before gl_fg_capture_end, which clears the name tested here.
int gl_fg_keep_real() {
    GlFgRing& r = g_fgr;
    if (!r.capture_real) return 0;
    int w, h;
    window_size(&w, &h);
    // Drawn into the kept surface already (at the size the window had then: showing it clears the rest).
    if (g_fg_window_stand_in) {
        r.real_kept = 1;
        return 1;
    }
    if (w < 1 || h < 1 || !real_ensure(w, h)) return 0;  // swapped as it is: no sequence follows
    // Framebuffer 0 is the window's picture (the present thread's slot while that runs).
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, g_fgd.real_fbo);
    p_glDisable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    r.real_kept = 1;
    return 1;
}

// Ends the sequence by showing the kept picture. The kept flag is dropped first, so one capture is
// shown once; with nothing kept there is no swap and the due time stays.
void gl_fg_present_real() {
    GlFgRing& r = g_fgr;
    r.pending = 0;
    if (!r.real_kept) return;
    r.real_kept = 0;
    int w, h;
    window_size(&w, &h);
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, g_fgd.real_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    p_glDisable(GL_SCISSOR_TEST);
    // After a resize the picture is copied at its old size into the lower left corner, without
    // scaling. The clear keeps the rest of a larger window from showing old contents.
    if (w != g_fgd.real_w || h != g_fgd.real_h) {
        p_glViewport(0, 0, w, h);
        p_glClearColor(0, 0, 0, 1);
        p_glClear(GL_COLOR_BUFFER_BIT);
    }
    p_glBlitFramebuffer(0, 0, g_fgd.real_w, g_fgd.real_h, 0, 0, g_fgd.real_w, g_fgd.real_h, GL_COLOR_BUFFER_BIT,
                        GL_NEAREST);
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    gl_swap_now();
    g_fg.real_presents.fetch_add(1);
    r.due = fg_next_due(r.due, rt_now_ns(), r.step_ns);
}

// Advances the sequence by at most one swap. Returns the time of the next step, or 0 when no
// sequence is pending any more.
uint64_t gl_fg_tick(uint64_t now) {
    GlFgRing& r = g_fgr;
    GlFrameGen& f = g_fg;
    if (!r.pending) return 0;
    const uint64_t bp = rt_backpressure_events();
    const int64_t ahead = rt_frames_ahead();
    // Real frames are waiting or the producer was held up, so the remaining in-between frames are
    // given up and the real one is shown at once. The force setting skips this.
    if (!f.force && (ahead > 0 || bp != r.bp_seen)) {
        // The ceiling is lowered just when two or more frames wait, there was no new backpressure,
        // and an in-between frame was shown within the last half second.
        const bool recent = r.last_gen_ns && now - r.last_gen_ns < 500000000ull;
        if (bp == r.bp_seen && ahead >= 2 && recent) {
            f.trip_behind += 1;
            fg_ceiling_trip(&f.ceil, r.n, (double)now * 1e-9);
        }
        // Counted as flushed when in-between frames were still to come; with k past n the sequence
        // was finishing anyway.
        if (r.k <= r.n) {
            if (bp == r.bp_seen)
                f.end_ahead += 1;
            else
                f.end_bp += 1;
            f.flushed += 1;
        }
        r.bp_seen = bp;
        gl_fg_present_real();
        return 0;
    }
    if (now < r.due) return r.due;
    // With n = 1, the first due step draws k = 1 and the next due step arrives here with k = 2 and
    // shows the real frame.
    if (r.k > r.n) {
        gl_fg_present_real();
        return 0;
    }
    // Times are unsigned, so a now before t0 is taken as 0 instead of wrapping to a huge value.
    const double phase = fg_clock_phase(now > r.t0 ? now - r.t0 : 0, r.step_ns, r.flip_ns);
    // Written as a negation so that a phase that is not a number ends the sequence too.
    if (!(phase > 0)) {
        f.flushed += 1;
        f.end_phase += 1;
        gl_fg_present_real();
        return 0;
    }
    // The result is not needed: k and the due time advance even if nothing could be drawn, so a
    // failure cannot hold back the real frame.
    draw_inbetween(phase, now);
    r.k += 1;
    r.due = fg_next_due(r.due, now, r.step_ns);
    return r.due;
}

// Reads finished timings, oldest first, and stops at the first whose result is not ready, so it
// does not wait for the GPU.
void gl_fg_harvest_costs() {
    FgDraw& d = g_fgd;
    GlFrameGen& f = g_fg;
    if (d.qok != 1) return;
    while (d.qt != d.qh) {
        const GLuint q = d.q[d.qt & 3];
        GLint ready = 0;
        p_glGetQueryObjectiv(q, GL_QUERY_RESULT_AVAILABLE, &ready);
        if (!ready) return;
        GLuint64 gpu = 0;
        p_glGetQueryObjectui64v(q, GL_QUERY_RESULT, &gpu);
        const uint64_t cpu = d.q_cpu[d.qt & 3];
        // CPU and GPU work overlap, so the longer of the two is the cost: 3 ms on the GPU and 5 ms
        // on the CPU count as 0.005 s.
        const double sample = (double)(gpu > cpu ? gpu : cpu) * 1e-9;
        fg_cost_add(&f.cost, sample, f.fit_s);
        f.cost_ema_pub.store(f.cost.estimate);
        // The sequence number goes up before and after the two totals, so a reader that sees it
        // odd or changed knows the totals may not belong together.
        f.gen_cost_seq.fetch_add(1);
        f.gen_cost_ns.fetch_add((uint64_t)(sample * 1e9));
        f.gen_measured.fetch_add(1);
        f.gen_cost_seq.fetch_add(1);
        f.gen_gpu_ms = (double)gpu * 1e-6;
        f.gen_cpu_ms = (double)cpu * 1e-6;
        ++d.qt;
    }
}

// Drops the names without deleting them, for when the context that owned them is gone. Query
// support returns to unknown, so timing_begin makes new queries; the test setting is carried over.
void gl_fg_forget_gl() {
    const int refuse = g_fgd.refuse_real;
    g_fgd = FgDraw{};
    g_fgd.refuse_real = refuse;
    g_fgr.real_kept = 0;
    g_fgr.pending = 0;
    gl_rp_forget_gl();
}

void gl_fg_free_surfaces() {
    // Deleting GL objects needs a context; without one the names are left as they are.
    if (!g_glr.ctx) return;
    surfaces_free();
    wide_surface_free();
    real_free();
}

// The order of the values is a contract with gl_fg_state_apply, and gl_fg_replay reads positions
// 18 and 19 directly. A new value has to be added in step with them.
void gl_fg_state_take(FgState* st) {
    const GlRenderer& g = g_glr;
    const int32_t v[FG_STATE_VALUES] = {
        g.semi_en, g.semi_mode, g.mask_set, g.mask_check, g.tw_mask_x, g.tw_mask_y, g.tw_off_x, g.tw_off_y,
        g.mod_r, g.mod_g, g.mod_b, g.mod_raw, g.area_x1, g.area_y1, g.area_x2, g.area_y2, g.off_x, g.off_y,
        (int32_t)g.wide_cur, g.wide_cur_base, g.view_enabled, g.view_shift, g.view_pad_left, g.view_pad_right,
        g_rth.s_flat_bd, g_rth.s_vp_w, g_rth.s_bg_full};
    std::memcpy(st->v, v, sizeof v);
}

void gl_fg_state_apply(const FgState* st, uint32_t wide_target) {
    GlRenderer& g = g_glr;
    const int32_t* v = st->v;
    g.semi_en = v[0], g.semi_mode = v[1], g.mask_set = v[2], g.mask_check = v[3];
    g.tw_mask_x = v[4], g.tw_mask_y = v[5], g.tw_off_x = v[6], g.tw_off_y = v[7];
    g.mod_r = v[8], g.mod_g = v[9], g.mod_b = v[10], g.mod_raw = v[11];
    g.area_x1 = v[12], g.area_y1 = v[13], g.area_x2 = v[14], g.area_y2 = v[15];
    g.off_x = v[16], g.off_y = v[17];
    // Position 18 is skipped on purpose: it holds the target's name from recording time, while the
    // caller knows which target to draw into now.
    g.wide_cur = wide_target;
    g.wide_cur_base = v[19];
    g.view_enabled = v[20], g.view_shift = v[21], g.view_pad_left = v[22], g.view_pad_right = v[23];
    g_rth.s_flat_bd = v[24], g_rth.s_vp_w = v[25], g_rth.s_bg_full = v[26];
    // These flags describe data for a single coming triangle, which does not belong to the state
    // just applied.
    g.pc_valid = g.pq_valid = g.projected_uv_valid = g.pz_valid = 0;
}
