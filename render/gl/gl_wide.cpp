// Native-wide targets: the four wider-than-4:3 framebuffers (one per displayed base line),
// the wide view, the wide pass that draws again into the current target whatever reaches past
// the 4:3 centre, the backdrop gate and stretch, and the stale-stencil bookkeeping of the
// targets.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/gl/gl_internal.h"
#include "render/gl/gl_pass_internal.h"
#include "render/gl/gl_rth.h"
#include "runtime/exec/env_switch.h"
#include "runtime/gpu/gpu_view.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_link.h"

// Non-zero makes bd_prim_gate follow rth_ws_prim_in_backdrop; zero makes it judge a primitive by
// its x range, with the threshold below as slack on both sides.
int32_t g_ws_bd_phase_mode = 1;
int32_t g_ws_bd_phase_thresh = 24;

namespace {

// The stretch of the wide pass being drawn (scale 1 and centre 0 when none).
float s_pass_scale = 1.0f, s_pass_centre = 0.0f;

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Free slots hold 0, so the test on fbo keeps a zero name from matching one. The -1 for no match
// is a value wst_add ignores.
int slot_of(GLuint fbo) {
    const GlRenderer& s = g_glr;
    for (int i = 0; i < 4; ++i)
        if (fbo && s.wide_fbo[i] == fbo) return i;
    return -1;
}

// A width of 428 with a margin of 54 leaves 320. The result can be zero or negative when the
// margins meet, so callers test it before use.
int centre_width() { return g_glr.wide_w - 2 * g_glr.wide_off; }

// The widescreen layer's answers that make every draw reach the target (no fast path).
bool full_composite() {
    return rth_ws_viewport_width() != 0 || rth_ws_full_composite() || g_glr.view_enabled;
}

void wst_clear(int i) {
    GlRenderer& s = g_glr;
    s.wst_x0[i] = s.wst_y0[i] = s.wst_x1[i] = s.wst_y1[i] = 0;
}

bool wst_empty(int i) {
    const GlRenderer& s = g_glr;
    return s.wst_x0[i] >= s.wst_x1[i] || s.wst_y0[i] >= s.wst_y1[i];
}

// Takes 1x columns, end exclusive, and the rows of the slot's box. An empty range is dropped, so
// callers may pass an unchecked intersection. At scale 2, columns 10 to 20 over 5 rows rebuild 20
// by 10 pixels and add 200 to the counter.
void rebuild_part(int i, int x0, int x1) {
    GlRenderer& s = g_glr;
    int S = s.out_scale;
    if (x1 <= x0) return;
    rebuild_target_stencil_tiled(s.wide_fbo[i], s.wide_w * S, 512 * S, x0 * S, s.wst_y0[i] * S, (x1 - x0) * S,
                                 (s.wst_y1[i] - s.wst_y0[i]) * S);
    s.wst_px += (uint64_t)(x1 - x0) * (uint64_t)(s.wst_y1[i] - s.wst_y0[i]) * (uint64_t)(S * S);
}

// Brings the stencil of the slot's stale box back in line with its colours. With margins_only the
// centre part is not rebuilt but stays recorded as stale, so a later full rebuild can still find
// it.
void wst_rebuild(int i, int margins_only) {
    GlRenderer& s = g_glr;
    if (wst_empty(i) || !s.wide_fbo[i]) return;
    ++s.wst_rebuilds;
    int M = s.wide_off;
    // For width 428 and margin 54, a box over columns 40 to 400 rebuilds 40 to 54 and 374 to 400,
    // then shrinks to 54 to 374. A box wholly in one margin leaves no centre part and is cleared.
    // Without a margin, or when the margins meet, the whole box is rebuilt instead.
    if (margins_only && M > 0 && M < s.wide_w - M) {
        rebuild_part(i, s.wst_x0[i], s.wst_x1[i] < M ? s.wst_x1[i] : M);
        int r = s.wide_w - M;
        rebuild_part(i, s.wst_x0[i] > r ? s.wst_x0[i] : r, s.wst_x1[i]);
        int c0 = s.wst_x0[i] > M ? s.wst_x0[i] : M, c1 = s.wst_x1[i] < r ? s.wst_x1[i] : r;
        if (c0 < c1) {
            s.wst_x0[i] = c0;
            s.wst_x1[i] = c1;
            ++s.wst_deferred;
            return;
        }
        wst_clear(i);
        return;
    }
    rebuild_part(i, s.wst_x0[i], s.wst_x1[i]);
    wst_clear(i);
}

int wide_alloc_surface(int scale, GLuint* tex, GLuint* rb, GLuint* fbo) {
    GlRenderer& s = g_glr;
    // Counts attempts, so a surface that could not be made is included.
    ++s.cw_fbo_creates;
    if (!surface_make(s.wide_w * scale, 512 * scale, 0, tex, rb, fbo)) return 0;
    p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    // glClear obeys the scissor and the stencil mask, so both are opened first; otherwise part of
    // the new surface would keep undefined contents.
    p_glDisable(GL_SCISSOR_TEST);
    p_glClearColor(0, 0, 0, 0);
    p_glStencilMask(255);
    p_glClearStencil(0);
    p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return 1;
}

void clear_colour_of(uint16_t c, float* r, float* g, float* b, float* a) {
    const GlRenderer& s = g_glr;
    float k[3] = {(float)(c & 31), (float)((c >> 5) & 31), (float)((c >> 10) & 31)};
    // The two scalings differ at the top: a channel of 31 gives 248/255 with accurate_blend and
    // exactly 1 without it.
    for (float& v : k) v = s.accurate_blend ? v * 8.0f / 255.0f : v / 31.0f;
    *r = k[0];
    *g = k[1];
    *b = k[2];
    *a = (c & 0x8000) ? 1.0f : 0.0f;
}

// Clears rows r0..r1 (target pixels, end exclusive) over columns x0..x1 of a target.
void clear_box(GLuint fbo, int x0, int r0, int x1, int r1, uint16_t c) {
    GlRenderer& s = g_glr;
    int S = s.out_scale;
    float r, g, b, a;
    clear_colour_of(c, &r, &g, &b, &a);
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    p_glViewport(0, 0, s.wide_w * S, 512 * S);
    p_glEnable(GL_SCISSOR_TEST);
    p_glScissor(x0, r0, x1 - x0, r1 - r0);
    // The clear writes all four channels and the stencil together. Bit 15 of the colour goes to
    // both alpha and stencil, so the two agree afterwards and the box needs no stale mark.
    p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    p_glClearColor(r, g, b, a);
    p_glStencilMask(255);
    p_glClearStencil((c & 0x8000) ? 1 : 0);
    p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Rows y .. y + h (1x) of a target at the output scale, clipped to the target.
bool target_rows(int y, int h, int* r0, int* r1) {
    int S = g_glr.out_scale;
    *r0 = y * S < 0 ? 0 : y * S;
    *r1 = (y + h) * S < 512 * S ? (y + h) * S : 512 * S;
    // At scale 2, y 500 with h 20 is cut to rows 1000 to 1024. A range wholly off the target
    // returns false, and the row values must then not be used.
    return *r1 > *r0;
}

// Only looks up and never creates, unlike wide_fbo_for, so a reader can ask for a base line
// without taking up a slot.
GLuint target_of(int base) {
    const GlRenderer& s = g_glr;
    if (s.wide_w <= 0) return 0;
    for (int i = 0; i < 4; ++i)
        if (s.wide_fbo[i] && s.wide_base[i] == base) return s.wide_fbo[i];
    return 0;
}

// Reads rows of a target (after the centre is filled in) as opaque ARGB.
int read_rows(GLuint fbo, int r0, int rows, uint32_t* dst, int stride_bytes) {
    GlRenderer& s = g_glr;
    int W = s.wide_w * s.out_scale;
    std::vector<uint32_t> tmp;
    // A failed allocation becomes a return of 0, with dst untouched, instead of an exception
    // leaving the renderer.
    try {
        tmp.resize((size_t)W * (size_t)rows);
    } catch (...) {
        return 0;
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glReadPixels(0, r0, W, rows, GL_BGRA, GL_UNSIGNED_BYTE, tmp.data());
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    for (int i = 0; i < rows; ++i) {
        uint32_t* out = (uint32_t*)((uint8_t*)dst + (size_t)i * (size_t)stride_bytes);
        const uint32_t* in = tmp.data() + (size_t)i * (size_t)W;
        // Alpha holds the colour's bit 15 rather than opacity, so it is forced to full here. The
        // stride is in bytes and each row writes W pixels, so it must be at least 4 * W.
        for (int x = 0; x < W; ++x) out[x] = in[x] | 0xFF000000u;
    }
    return W * rows;
}

}  // namespace

// Grows the slot's stale box, kept in 1x target pixels with exclusive ends, after clipping to the
// target. One box covers everything: adding 100 to 110 to a box of 10 to 20 gives 10 to 110, which
// may rebuild too much but loses nothing.
void wst_add(int i, int x0, int y0, int x1, int y1) {
    GlRenderer& s = g_glr;
    if (i < 0 || i > 3) return;
    x0 = x0 < 0 ? 0 : x0;
    y0 = y0 < 0 ? 0 : y0;
    x1 = x1 > s.wide_w ? s.wide_w : x1;
    y1 = y1 > 512 ? 512 : y1;
    if (x0 >= x1 || y0 >= y1) return;
    if (wst_empty(i)) {
        s.wst_x0[i] = x0;
        s.wst_y0[i] = y0;
        s.wst_x1[i] = x1;
        s.wst_y1[i] = y1;
        return;
    }
    s.wst_x0[i] = x0 < s.wst_x0[i] ? x0 : s.wst_x0[i];
    s.wst_y0[i] = y0 < s.wst_y0[i] ? y0 : s.wst_y0[i];
    s.wst_x1[i] = x1 > s.wst_x1[i] ? x1 : s.wst_x1[i];
    s.wst_y1[i] = y1 > s.wst_y1[i] ? y1 : s.wst_y1[i];
}

// ---- the wide pass ----

int wide_blit_center(GLuint fbo, int x) {
    GlRenderer& s = g_glr;
    int c = centre_width();
    // Outside the fast path wide_pass_wanted sends centre draws to the target themselves, so there
    // is nothing to copy and 0 is returned.
    if (!s.wide_fast || full_composite() || s.wide_w <= 0 || c <= 0) return 0;
    // Queued draws must land before the copy; run afterwards, they would draw over the fresh
    // centre.
    hiw_flush_queue();
    int i = slot_of(fbo);
    if (i >= 0) {
        int off = s.wide_off;
        // The blit below copies colour only, so the stencil under the whole centre goes stale over
        // the full height.
        wst_add(i, off > 0 ? off : 0, 0, s.wide_w - off < s.wide_w ? s.wide_w - off : s.wide_w, 512);
    }
    int S = s.out_scale, hs = s.hr_scale;
    // In window mode the window tile holds the centre at the output scale.
    const HiwTile* t = s.hiw ? hiw_ensure(x, x + c) : nullptr;
    // A blit is cut by the scissor of the draw framebuffer, so a box left from an earlier pass
    // would trim the centre.
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, t ? t->fbo : s.hr_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    if (t) {
        // The tile may cover only part of the centre, so the copy is cut to the overlap. With x 0,
        // centre 320, margin 54 and a tile over 64 to 256, source columns 0 to 192 go to target
        // columns 118 to 310, all times S.
        int a = x > t->x0 ? x : t->x0, b = x + c < t->x1 ? x + c : t->x1;
        p_glBlitFramebuffer((a - t->x0) * S, 0, (b - t->x0) * S, 512 * S, (s.wide_off + a - x) * S, 0,
                            (s.wide_off + b - x) * S, 512 * S, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else {
        p_glBlitFramebuffer(x * hs, 0, (x + c) * hs, 512 * hs, s.wide_off * S, 0, (s.wide_off + c) * S, 512 * S,
                            GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return 1;
}

// Snapshot of the last stretched draw for the diagnostics view, written by bd_stretch_note. The
// primitive count grows with each note, while the applied count is copied from the renderer, which
// counts only scales other than 1.
int32_t g_bdg_applied = 0, g_bdg_prims = 0, g_bdg_cur = 0, g_bdg_base = 0, g_bdg_w = 0, g_bdg_off = 0;

void bd_stretch_note(int c) {
    const GlRenderer& s = g_glr;
    g_bdg_applied = (int32_t)s.bdg_applied;
    ++g_bdg_prims;
    g_bdg_cur = c;
    g_bdg_base = s.wide_cur_base;
    g_bdg_w = s.wide_w;
    g_bdg_off = s.wide_off;
}

// Decides how wide_target_begin stretches a primitive: 0 not at all, 1 evenly about the centre, 2
// only towards the edges. The x range test is reached only with phase mode 0, and it reads x[0]
// first, so n must be at least 1.
int bd_prim_gate(const int* x, int n, int textured) {
    const GlRenderer& s = g_glr;
    if (s.wide_w <= 0 || !gpu_view().ws_bd_stretch_on) return 0;
    if (!textured && rth_ws_flat_backdrop()) return 1;
    if (g_ws_bd_phase_mode) {
        int g = rth_ws_prim_in_backdrop();
        // A negative answer counts as no backdrop, and one above 2 falls back to the even stretch,
        // so callers see only 0, 1 or 2.
        return g < 0 ? 0 : (g > 2 ? 1 : g);
    }
    if (2 * s.wide_off >= s.wide_w || rth_ws_prim_is_tagged()) return 0;
    int lo = x[0], hi = x[0];
    for (int i = 1; i < n; ++i) {
        lo = x[i] < lo ? x[i] : lo;
        hi = x[i] > hi ? x[i] : hi;
    }
    int base = s.wide_cur_base, t = g_ws_bd_phase_thresh;
    // With base 0, centre 320 and threshold 24, a primitive within -24 to 344 passes, both ends
    // included; a single vertex beyond that refuses it.
    return lo >= base - t && hi <= base + centre_width() + t ? 1 : 0;
}

namespace {
// -1 means the switch has not been read yet; after the first call to wide_queue_on the answer
// stays fixed until the test reset.
int s_wide_queue = -1;
}  // namespace

int wide_queue_on() {
    if (s_wide_queue < 0) s_wide_queue = env_switch_read("PSX_GL_WIDE_QUEUE", true) ? 1 : 0;
    return s_wide_queue;
}

void gl_wide_queue_reset_for_tests() { s_wide_queue = -1; }

int wide_pass_wanted(int gate, int textured, float lo, float hi) {
    GlRenderer& s = g_glr;
    if (!s.wide_cur || s.wide_suppress || s.ws_ablate == 1) return 0;
    // These come before the centre test because a stretch can carry a draw out of the centre. With
    // width 428 and centre 320 the scale is 1.3375, and x 0 moves to -54. With the stretch on,
    // untextured draws pass whatever their gate.
    if ((!textured && gpu_view().ws_bd_stretch_on) || (textured && gate)) return 1;
    if (!s.wide_fast || full_composite()) return 1;
    int c = centre_width();
    if (c <= 0) return 1;
    // With base 0 and centre 320, a draw over 10 to 319 is skipped, while one reaching 320 is
    // wanted. Rounding outwards keeps a draw that touches the edge by a fraction.
    int base = s.wide_cur_base;
    // A draw wholly inside the centre is left out: the centre comes from the surface.
    return !(base <= (int)std::floor(lo) && (int)std::ceil(hi) < base + c);
}

// Points the program and GL state at the current wide target. The caller must pair it with
// wide_target_end, which places the program again for the surface. It also records the stretch
// that wst_note_draw applies to its box.
int wide_target_begin(GLuint prog, int gate) {
    GlRenderer& s = g_glr;
    ++s.wide_passes;
    int S = s.out_scale;
    // Maps a draw's x to a target column: with base 320, margin 54 and no shift the offset is
    // -266, so x 320 lands on column 54, the first of the centre.
    int xoff = s.view_shift + s.wide_off - s.wide_cur_base;
    if (s.ws_ablate != 3) p_glBindFramebuffer(GL_FRAMEBUFFER, s.wide_cur);
    p_glViewport(0, 0, s.wide_w * S, 512 * S);
    // area_y2 is inclusive, hence the + 1 below. An inverted area or oversized padding gives a
    // scissor of size 0, which draws nothing; a negative size would be a GL error and leave the
    // old box in force.
    int y1 = s.area_y1 < 0 ? 0 : s.area_y1, y2 = s.area_y2 > 511 ? 511 : s.area_y2;
    int w = s.wide_w - s.view_pad_left - s.view_pad_right;
    p_glEnable(GL_SCISSOR_TEST);
    p_glScissor(s.view_pad_left * S, y1 * S, w > 0 ? w * S : 0, y2 >= y1 ? (y2 - y1 + 1) * S : 0);
    float scale = 1.0f, centre = 0.0f;
    int c = centre_width();
    const GpuView& gv = gpu_view();
    if (gate && gv.ws_bd_stretch_on && s.wide_w > 0 && c > 0) {
        // A set percentage wins, so 125 gives 1.25; otherwise the centre is stretched to fill the
        // whole width.
        scale = gv.ws_bd_stretch_pct > 0 ? (float)gv.ws_bd_stretch_pct / 100.0f : (float)s.wide_w / (float)c;
        // The minus sign is a flag, not a mirror: it selects the edge form, which note_box follows
        // as well. Without an edge percentage the even scale is reused as its size.
        if (gate == 2) scale = -(gv.ws_tex_edge_pct > 0 ? (float)gv.ws_tex_edge_pct / 100.0f : scale);
        centre = (float)s.wide_cur_base + (float)c / 2.0f;
        if (scale != 1.0f) ++s.bdg_applied;
        bd_stretch_note(c);
    }
    s_pass_scale = scale;
    s_pass_centre = centre;
    // glUniform calls act on the program in use, so this must come before the uniforms below.
    p_glUseProgram(prog);
    p_glUniform1f(p_glGetUniformLocation(prog, "u_xscale"), scale);
    p_glUniform1f(p_glGetUniformLocation(prog, "u_xcenter"), centre);
    p_glUniform1f(p_glGetUniformLocation(prog, "u_xoff"), (float)xoff);
    p_glUniform1f(p_glGetUniformLocation(prog, "u_xhalf"), (float)s.wide_w / 2.0f);
    if (s.hiw) p_glUniform1f(p_glGetUniformLocation(prog, "u_shift"), s.shift_hi);
    // The exact walk works on the target's own grid; a stretched draw cannot take it.
    p_glUniform2i(p_glGetUniformLocation(prog, "u_fragoff"), xoff * S, 0);
    p_glUniform1i(p_glGetUniformLocation(prog, "u_escale"), S);
    p_glUniform1i(p_glGetUniformLocation(prog, "u_noexact"), scale != 1.0f ? 1 : 0);
    return s.ws_ablate != 2;
}

// Replaces the placement that wide_target_begin set with the one for hr_scale. With ws_ablate 3
// the framebuffer was never switched, so hr_begin is skipped as well.
void wide_target_end(GLuint prog) {
    GlRenderer& s = g_glr;
    program_place(prog, s.shift_hr, 0, 512.0f, s.hr_scale, 0);
    if (s.ws_ablate != 3) hr_begin(1);
}

namespace {

// The stale box of a draw into slot i: its x range transformed as the programs transform x.
void note_box(int i, const float* xs, int n, int stride, float ylo, float yhi, int off, float sc, float c) {
    const GlRenderer& s = g_glr;
    float lo = 0, hi = 0;
    for (int k = 0; k < n; ++k) {
        float x = xs[(size_t)k * (size_t)stride];
        // In the edge form x stays put within half the target width divided by the scale, and only
        // the excess grows. With width 428, scale -2 and centre 160 the fixed part is 53 to 267,
        // and x 40 moves to 27. This must match the programs, or the box would miss drawn pixels.
        if (sc < 0) {
            float a = -sc, hw = ((float)s.wide_w / 2.0f) / a;
            if (x < c - hw)
                x = (c - hw) + (x - (c - hw)) * a;
            else if (x > c + hw)
                x = (c + hw) + (x - (c + hw)) * a;
        } else if (sc != 1.0f) {
            x = (x - c) * sc + c;
        }
        lo = k == 0 || x < lo ? x : lo;
        hi = k == 0 || x > hi ? x : hi;
    }
    // The box is padded outwards: with offset 0, a range of 10.4 to 20.2 becomes columns 8 to 24,
    // end exclusive. wst_add clips whatever leaves the target.
    int x1 = (int)std::floor(lo) + off - 2, x2 = (int)std::ceil(hi) + off + 3;
    wst_add(i, x1, (int)std::floor(ylo) - 2, x2, (int)std::ceil(yhi) + 3);
}

// The x range (lo, hi) and y range (ylo, yhi) of n vertices.
void vertex_box(const float* v, int n, int stride, float* lo, float* hi, float* ylo, float* yhi) {
    *lo = *hi = v[0];
    *ylo = *yhi = v[1];
    // The first vertex is read before the loop, so callers rule out an empty list. The stride
    // counts floats, not bytes.
    for (int i = 1; i < n; ++i) {
        const float* p = v + (size_t)i * (size_t)stride;
        *lo = std::fmin(*lo, p[0]);
        *hi = std::fmax(*hi, p[0]);
        *ylo = std::fmin(*ylo, p[1]);
        *yhi = std::fmax(*yhi, p[1]);
    }
}

}  // namespace

// Relies on the stretch left by the last wide_target_begin, so it must be called for that same
// draw, before another pass begins.
void wst_note_draw(const float* xs, int n, int stride, float ylo, float yhi, int check) {
    GlRenderer& s = g_glr;
    int i = slot_of(s.wide_cur);
    if (check || i < 0 || n <= 0) return;
    note_box(i, xs, n, stride, ylo, yhi, s.view_shift + s.wide_off - s.wide_cur_base, s_pass_scale, s_pass_centre);
}

// Target, offset and stretch come from the record, not the renderer's current state, which may
// have moved on to another target since the record was queued.
void wst_note_record(const HiwQueueRecord* r, const float* v, int floats) {
    int i = slot_of(r->wide_fbo);
    if (r->mask_check || i < 0 || r->count == 0) return;
    float lo, hi, ylo, yhi;
    vertex_box(v, (int)r->count, floats, &lo, &hi, &ylo, &yhi);
    note_box(i, v, (int)r->count, floats, ylo, yhi, r->xoff, r->xscale, r->xcenter);
}

int wide_pass_wanted_for(const float* v, int n, int stride, int gate, int textured) {
    if (n <= 0) return 0;
    float lo, hi, ylo, yhi;
    vertex_box(v, n, stride, &lo, &hi, &ylo, &yhi);
    return wide_pass_wanted(gate, textured, lo, hi);
}

// Refreshes the current target's stencil when mask checking is on, since a stale one would give
// wrong test results. In the fast path the box is left to wide_rebuild_stencils.
void wide_stencil_ready() {
    GlRenderer& s = g_glr;
    static int full = -1;
    if (!s.wide_cur || !s.mask_check || s.out_scale < 2) return;
    if (full < 0) {
        full = env_switch_is_one("PSX_GL_WIDE_STENCIL_FULL");
    }
    if (full) return;
    int i = slot_of(s.wide_cur);
    if (i < 0 || wst_empty(i)) return;
    if (s.wide_fast && !full_composite()) return;
    // The rebuild reads the target's colours: what is queued for it goes first.
    hiw_flush_queue();
    wst_rebuild(i, 0);
}

void wide_rebuild_stencils() {
    GlRenderer& s = g_glr;
    for (int i = 0; i < 4; ++i) {
        if (!s.wide_fbo[i]) continue;
        // At scale 1 the whole target is rebuilt whatever the box says. Above that only the box is
        // done, and in the fast path only its margins, as wide_blit_center overwrites the centre's
        // colours and marks it stale again.
        if (s.out_scale <= 1) {
            rebuild_target_stencil_tiled(s.wide_fbo[i], s.wide_w * s.out_scale, 512 * s.out_scale, 0, 0,
                                         s.wide_w * s.out_scale, 512 * s.out_scale);
            wst_clear(i);
        } else {
            wst_rebuild(i, s.wide_fast && !full_composite());
        }
    }
}

// ---- targets ----

GLuint wide_fbo_for(int base) {
    // Returns the target of a base line, creating it in the first free slot. No slot is ever
    // evicted: with four other base lines in place the result is 0, and wide_pass_wanted then
    // refuses the wide pass.
    GlRenderer& s = g_glr;
    if (s.wide_w <= 0) return 0;
    if (GLuint f = target_of(base)) return f;
    // The size limit is tested at the larger of the two scales, though the surface is made at
    // out_scale. A width of 428 at scale 4 needs 1712 by 2048.
    int S = s.out_scale > s.alloc_scale ? s.out_scale : s.alloc_scale;
    if (s.gl_max_dim > 0 && (s.gl_max_dim < s.wide_w * S || s.gl_max_dim < 512 * S)) {
        // Printed once per width; glb_wide_configure arms the message again when the width
        // changes.
        if (!s.wide_refused_logged) {
            s.wide_refused_logged = 1;
            std::printf("morvex: GL native-wide surface %dx%d at %dx exceeds the GPU limit %d; presenting 4:3\n",
                        s.wide_w * S, 512 * S, S, s.gl_max_dim);
            std::fflush(stdout);
        }
        return 0;
    }
    for (int i = 0; i < 4; ++i) {
        if (s.wide_fbo[i]) continue;
        if (!wide_alloc_surface(s.out_scale, &s.wide_tex[i], &s.wide_rb[i], &s.wide_fbo[i])) return 0;
        s.wide_as[i] = s.out_scale;
        s.wide_base[i] = base;
        // The surface starts with colour and stencil both cleared, so nothing is stale, whatever
        // box the slot had before.
        wst_clear(i);
        return s.wide_fbo[i];
    }
    return 0;
}

GLuint pass_wide_fbo_for(int x) { return target_of(x); }

// Gives the scale the target was made at, which can differ from the current out_scale. An unknown
// target falls back to out_scale, and the result is at least 1.
int pass_wide_scale(GLuint fbo) {
    const int i = slot_of(fbo);
    return i >= 0 && g_glr.wide_as[i] > 0 ? g_glr.wide_as[i] : (g_glr.out_scale > 0 ? g_glr.out_scale : 1);
}

int gl_wide_alloc_surface(int scale, GLuint* tex, GLuint* rb, GLuint* fbo) {
    return wide_alloc_surface(scale, tex, rb, fbo);
}

void wide_free_all() {
    GlRenderer& s = g_glr;
    // Queued records may name these targets.
    hiw_flush_queue();
    for (int i = 0; i < 4; ++i) {
        // Without a context there is nothing to delete through GL, but the names are still
        // forgotten so that no later call uses them.
        if (s.ctx) {
            if (s.wide_fbo[i]) p_glDeleteFramebuffers(1, &s.wide_fbo[i]);
            if (s.wide_tex[i]) p_glDeleteTextures(1, &s.wide_tex[i]);
            if (s.wide_rb[i]) p_glDeleteRenderbuffers(1, &s.wide_rb[i]);
        }
        s.wide_fbo[i] = s.wide_tex[i] = s.wide_rb[i] = 0;
        s.wide_base[i] = -1;
        s.wide_as[i] = 0;
        wst_clear(i);
    }
    // The current target was one of those deleted; left set, the next wide pass would bind a dead
    // name.
    s.wide_cur = 0;
}

// ---- the eight wide slots ----

void glb_wide_configure(int width, int margin) {
    GlRenderer& s = g_glr;
    if (!s.raster_ok) return;
    double t0 = now_ms();
    // Waiting draws were made for the old width and margin, so they go out before either changes.
    flush_batches(SITE_SETTING);
    if (width <= 0) {
        wide_free_all();
        s.wide_w = s.wide_off = 0;
    } else {
        // A change of margin alone keeps the targets and their pixels; only a new width forces
        // them to be made again.
        if (width != s.wide_w) {
            wide_free_all();
            s.wide_refused_logged = 0;
        }
        s.wide_w = width;
        s.wide_off = margin;
    }
    ++s.cw_wide_cfgs;
    s.cw_wide_ms += now_ms() - t0;
}

void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    GlRenderer& s = g_glr;
    int e = enabled ? 1 : 0;
    // A disabled view is stored as all zeros, so repeated calls with differing leftovers compare
    // equal and cost no flush.
    int v[4] = {e, e ? shift : 0, e ? pad_left : 0, e ? pad_right : 0};
    if (v[0] == s.view_enabled && v[1] == s.view_shift && v[2] == s.view_pad_left && v[3] == s.view_pad_right) return;
    // wide_target_begin reads these fields when a batch is drawn, so waiting draws must go out
    // under the old view.
    if (s.raster_ok) flush_batches(SITE_SETTING);
    s.view_enabled = v[0];
    s.view_shift = v[1];
    s.view_pad_left = v[2];
    s.view_pad_right = v[3];
}

void glb_wide_set_target(int base) {
    GlRenderer& s = g_glr;
    if (!s.raster_ok) {
        s.wide_cur = 0;
        return;
    }
    double t0 = now_ms();
    flush_batches(SITE_SETTING);
    // This can be 0 when the size is refused or the slots are full. The base is stored regardless,
    // and the zero target keeps the wide pass off.
    s.wide_cur = wide_fbo_for(base);
    s.wide_cur_base = base;
    ++s.cw_wide_sets;
    s.cw_wide_ms += now_ms() - t0;
}

void glb_wide_disable_target() {
    GlRenderer& s = g_glr;
    if (s.raster_ok) flush_batches(SITE_SETTING);
    s.wide_cur = 0;
}

void glb_wide_clear(int base, int y, int h, uint16_t c) {
    GlRenderer& s = g_glr;
    if (!s.raster_ok || s.ws_ablate == 1) return;
    double t0 = now_ms();
    // Both batches: a draw still waiting in either belongs before the clear.
    flush_batches(SITE_SETTING);
    // May create the target, so a clear can be the first use of a base line.
    GLuint fbo = wide_fbo_for(base);
    int r0, r1;
    if (!fbo || !target_rows(y, h, &r0, &r1)) return;
    clear_box(fbo, 0, r0, s.wide_w * s.out_scale, r1, c);
    ++s.cw_wide_clears;
    s.cw_wide_ms += now_ms() - t0;
}

void glb_wide_clear_margins(int base, int y, int h, uint16_t c, int sides) {
    GlRenderer& s = g_glr;
    if (!s.raster_ok || s.ws_ablate == 1 || s.wide_off < 1) return;
    double t0 = now_ms();
    flush_batches(SITE_SETTING);
    GLuint fbo = wide_fbo_for(base);
    int r0, r1;
    if (!fbo || !target_rows(y, h, &r0, &r1)) return;
    int S = s.out_scale, M = s.wide_off * S, W = s.wide_w * S;
    // Margins that meet leave no centre, and the two boxes would overlap, so nothing is cleared.
    if (2 * M >= W) return;
    // Bit 0 of sides selects the left margin and bit 1 the right. At scale 2, width 428 and margin
    // 54 give columns 0 to 108 and 748 to 856.
    if (sides & 1) clear_box(fbo, 0, r0, M, r1, c);
    if (sides & 2) clear_box(fbo, W - M, r0, W, r1, c);
    ++s.cw_wide_clears;
    s.cw_wide_ms += now_ms() - t0;
}

// The target of a base line ready to be read: every pending draw (both batches, so that an
// untextured draw is not missing) and upload is in, the centre filled; 0 when none.
GLuint readback_target(int base, const void* dst) {
    GlRenderer& s = g_glr;
    if (!s.raster_ok || !s.ctx || s.wide_w <= 0 || !dst) return 0;
    GLuint fbo = target_of(base);
    if (!fbo) return 0;
    // The order matters: the centre is copied from the surface, so draws and uploads must have
    // reached it first.
    flush_batches(SITE_PRESENT);
    flush_cpu_upload();
    wide_blit_center(fbo, base);
    p_glFinish();
    return fbo;
}

int glb_render_wide_display(uint32_t* dst, int stride, int base, int y, int h) {
    GlRenderer& s = g_glr;
    GLuint fbo = readback_target(base, dst);
    if (!fbo) return 0;
    int S = s.out_scale;
    int r0 = y * S < 0 ? 0 : y * S, rows = h * S;
    // Cut at the bottom of the target: at scale 1, y 400 with h 240 yields 112 rows. The return
    // value is the number of pixels written, so the caller can tell.
    if (r0 + rows > 512 * S) rows = 512 * S - r0;
    if (rows <= 0) return 0;
    return read_rows(fbo, r0, rows, dst, stride);
}

int glb_wide_dump_full(uint32_t* dst, int capacity, uint32_t* width, uint32_t* height, int base) {
    GlRenderer& s = g_glr;
    GLuint fbo = readback_target(base, dst);
    if (!fbo) return 0;
    int S = s.out_scale, W = s.wide_w * S, rows = 512 * S;
    // Capacity counts pixels and only whole rows are written: at width 428, a capacity of 1000
    // gives 2 rows. Zero or less means no limit, so dst must then hold the entire target.
    if (capacity > 0 && capacity < W * rows) rows = capacity / W;
    if (rows < 1) return 0;
    int n = read_rows(fbo, 0, rows, dst, W * 4);
    if (width) *width = (uint32_t)W;
    if (height) *height = (uint32_t)rows;
    return n;
}

// Marks full-width rows stale, y1 exclusive. With no current target the slot is -1 and wst_add
// does nothing.
void wst_add_rows(int y0, int y1) { wst_add(slot_of(g_glr.wide_cur), 0, y0, g_glr.wide_w, y1); }
