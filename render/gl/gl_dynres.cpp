// Dynamic resolution: steps of the internal scale while the game runs. A step keeps the picture:
// the surface is copied down to a native image, the displayed rectangle and the drawing area are
// kept at full detail, the surface is made again at the new scale, reseeded from the native image
// and the kept rectangles are drawn back over it. Guest video memory is never written.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host_clock.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_pass_internal.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_shaders.h"
#include "runtime/exec/env_switch.h"
#include "runtime/gpu/gpu_display.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/gpu/thread/render_ring.h"

namespace {

// Each native pixel takes the top-left sample of its block.
const char* const kDynDownFs = R"(#version 330 core
uniform sampler2D u_hr;
uniform int u_s;
out vec4 o;
void main() { o = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_s, 0); }
)";
// The reverse of the copy down: integer division gives all samples of a block the same native
// texel. At scale 3, pixels 0 to 2 read texel 0 and pixels 3 to 5 read texel 1.
const char* const kDynSeedFs = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_s;
out vec4 o;
void main() { o = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_s, 0); }
)";
// Works block by block so that samples of neighbouring native pixels never mix: b is the native
// pixel, r the sample inside its block, and r is mapped to the old block by integer division. From
// 4x to 2x, samples 0 and 1 read old samples 0 and 2; from 2x to 3x, samples 0, 1, 2 read 0, 0, 1.
// u_off is in new-scale pixels, u_src_off in source pixels.
const char* const kDynRescaleFs = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_old, u_new;
uniform ivec2 u_off, u_src_off;
out vec4 o;
void main() {
    ivec2 d = ivec2(gl_FragCoord.xy) - u_off;
    ivec2 b = d / u_new;
    ivec2 r = d - b * u_new;
    o = texelFetch(u_src, u_src_off + b * u_old + (r * u_old) / u_new, 0);
}
)";

// State of the feature, in the single instance s_dyn. Program and framebuffer names of 0 mean "not
// made yet", which is what dyn_resources tests before it builds anything.
struct DynGl {
    int on;
    int pending;  // a scale for the end of the next present
    int timing;   // -1 unread
    GLuint tl_prog, seed_prog, rs_prog;
    GLint tl_uHr, tl_uS, seed_uSrc, seed_uS, rs_uSrc, rs_uOld, rs_uNew, rs_uOff, rs_uSrcOff;
    GLuint tl_tex, tl_fbo;
    int disp_valid;
    int32_t disp[5];  // display off, start x, start y, width, height of the step record
    // Running totals, added to only while `on` is set and not cleared by a new context.
    uint64_t ledger[GL_LEDGER_FIELDS];
    uint64_t last_swap_ticks;
    int wide_y0[4], wide_y1[4];  // rows [y0, y1) of each wide slot presented since the context
    int refuse_hr, refuse_wide;  // tests: new surfaces cannot be made
    int bands[8][2], band_n;     // the last in-place rescale's bands, in order
};
DynGl s_dyn = {0, 0, -1, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, {}, {}, 0, {}, {}, 0, 0, {}, 0};

// Guards s_stats. It is a plain spin lock and not recursive, so count() must not be called between
// stats_lock() and stats_unlock().
std::atomic<uint8_t> s_stats_lock{0};
GlDynresStats s_stats = {};

void stats_lock() {
    // exchange returns the previous value, so the loop ends for the one caller that found 0.
    // Acquire here pairs with the release in stats_unlock, which makes the last holder's writes
    // visible.
    while (s_stats_lock.exchange(1, std::memory_order_acquire)) {}
}
void stats_unlock() { s_stats_lock.store(0, std::memory_order_release); }

void count(uint64_t GlDynresStats::*field) {
    stats_lock();
    ++(s_stats.*field);
    stats_unlock();
}

bool ready() { return g_glr.ctx && g_glr.raster_ok == 1; }

// Nanoseconds to milliseconds: a difference of 2500000 gives 2.5. The subtraction is unsigned, so
// b must not be earlier than a.
double ms(uint64_t a, uint64_t b) { return (double)(b - a) / 1e6; }

bool timing_on() {
    // The switch is read once, on first use, and the answer is kept; changing the environment
    // later has no effect.
    if (s_dyn.timing < 0) {
        s_dyn.timing = env_switch_read("PSX_DYNRES_TIMING", false) ? 1 : 0;
    }
    return s_dyn.timing == 1;
}

// With timing on, glFinish waits for the GPU, so a phase includes the work it submitted. With
// timing off, the same numbers cover only the time spent issuing commands, and no step pays for
// the wait.
uint64_t phase_end() {
    if (timing_on()) p_glFinish();
    return psx_host_mono_ns();
}

// Sets the state that could clip, blend or mask a full copy, whatever the previous draw left
// behind. Nothing is restored afterwards, so later drawing has to set its own state.
void fixed_state(GLuint fbo, int w, int h) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    p_glViewport(0, 0, w, h);
    p_glDisable(GL_SCISSOR_TEST);
    p_glDisable(GL_BLEND);
    p_glDisable(GL_STENCIL_TEST);
    p_glDisable(GL_DEPTH_TEST);
    p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// A core profile needs a vertex array bound even when no attributes are read, hence the empty one.
// Uniforms belong to the program object, so values set by the caller before this call survive the
// second glUseProgram.
void draw_full(GLuint prog, GLuint tex) {
    p_glUseProgram(prog);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, tex);
    p_glBindVertexArray(g_glr.empty_vao);
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glBindTexture(GL_TEXTURE_2D, 0);
    p_glUseProgram(0);
}

// Draws a rectangle kept at scale `old` in `src` (at src_x, src_y) into `fbo` at the new scale.
void rescale_rect(GLuint src, int src_x, int src_y, int old, GLuint fbo, int x, int y, int w, int h, int scale) {
    fixed_state(fbo, 1024 * scale, 512 * scale);
    // Replaces the full viewport just set. With the scissor off, the viewport is what confines the
    // triangle to the rectangle. gl_FragCoord still counts from the surface's corner, which is why
    // the same x and y go into u_off below.
    p_glViewport(x * scale, y * scale, w * scale, h * scale);
    p_glUseProgram(s_dyn.rs_prog);
    p_glUniform1i(s_dyn.rs_uSrc, 0);
    p_glUniform1i(s_dyn.rs_uOld, old);
    p_glUniform1i(s_dyn.rs_uNew, scale);
    p_glUniform2i(s_dyn.rs_uOff, x * scale, y * scale);
    p_glUniform2i(s_dyn.rs_uSrcOff, src_x, src_y);
    draw_full(s_dyn.rs_prog, src);
}

// Builds what a step needs and returns 1 when all of it exists. It can be called again: finished
// programs are skipped, so after a failure the next call resumes at the piece that is lacking.
int dyn_resources() {
    DynGl& d = s_dyn;
    struct Prog {
        GLuint* prog;
        const char* fs;
    } progs[] = {{&d.tl_prog, kDynDownFs}, {&d.seed_prog, kDynSeedFs}, {&d.rs_prog, kDynRescaleFs}};
    for (const Prog& p : progs) {
        if (*p.prog) continue;
        *p.prog = build_program_ex(GLSH_FULL_VS, p.fs, 0);
        if (!*p.prog) return 0;
        if (p.prog == &d.tl_prog) {
            d.tl_uHr = p_glGetUniformLocation(d.tl_prog, "u_hr");
            d.tl_uS = p_glGetUniformLocation(d.tl_prog, "u_s");
        } else if (p.prog == &d.seed_prog) {
            d.seed_uSrc = p_glGetUniformLocation(d.seed_prog, "u_src");
            d.seed_uS = p_glGetUniformLocation(d.seed_prog, "u_s");
        } else {
            d.rs_uSrc = p_glGetUniformLocation(d.rs_prog, "u_src");
            d.rs_uOld = p_glGetUniformLocation(d.rs_prog, "u_old");
            d.rs_uNew = p_glGetUniformLocation(d.rs_prog, "u_new");
            d.rs_uOff = p_glGetUniformLocation(d.rs_prog, "u_off");
            d.rs_uSrcOff = p_glGetUniformLocation(d.rs_prog, "u_src_off");
        }
    }
    if (d.tl_fbo) return 1;
    d.tl_tex = make_tex(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST);
    if (!make_fbo(&d.tl_fbo, d.tl_tex, 0)) {
        // Both names go back to 0 so that a later call tries again instead of taking the target as
        // made.
        p_glDeleteTextures(1, &d.tl_tex);
        d.tl_tex = d.tl_fbo = 0;
        return 0;
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, d.tl_fbo);
    p_glDisable(GL_SCISSOR_TEST);
    p_glClearColor(0, 0, 0, 0);
    p_glClear(GL_COLOR_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return 1;
}

// The current scale becomes the ceiling when the feature starts, so at 1x there would be no lower
// level to step to.
bool available_here() {
    const GlRenderer& s = g_glr;
    return s.ctx && !s.hiw && !s.cpu_auth_dual && s.hr_scale > 1;
}

// A surface at `scale` with its depth and stencil cleared; 0 when it cannot be made.
int alloc_surface(int scale, GLuint* tex, GLuint* rb, GLuint* fbo) {
    const int w = 1024 * scale, h = 512 * scale;
    // Testing the width is enough, as the height is half of it. With a limit of 8192, scale 8
    // passes and scale 9 (9216) is refused. A limit of 0 skips the test.
    if (g_glr.gl_max_dim > 0 && w > g_glr.gl_max_dim) return 0;
    if (!surface_make(w, h, 1, tex, rb, fbo)) return 0;
    p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    p_glDisable(GL_SCISSOR_TEST);
    p_glClearStencil(0);
    // glClear obeys the stencil write mask, so a narrower mask left by earlier drawing would keep
    // old bits.
    p_glStencilMask(0xFF);
    p_glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return 1;
}

// x, y, w and h are native pixels. off is the rectangle's left edge in the scratch surface, in
// old-scale pixels; rects_to_keep leaves it 0 and dyn_apply assigns it.
struct KeptRect {
    int x, y, w, h, off;
};

// The display rectangle and the drawing area (where it reaches outside the display), cut to
// video memory.
int rects_to_keep(KeptRect out[2]) {
    const GlRenderer& s = g_glr;
    int n = 0;
    int off = 1, sx = 0, sy = 0, dw = 0, dh = 0;
    // The render thread runs behind the side that records commands, so it uses the display values
    // stored with the step rather than the present ones. Without such a record `off` stays 1 and
    // no display rectangle is kept.
    if (rt_on_render_thread()) {
        if (s_dyn.disp_valid) {
            off = s_dyn.disp[0] != 0;
            sx = s_dyn.disp[1];
            sy = s_dyn.disp[2];
            dw = s_dyn.disp[3];
            dh = s_dyn.disp[4];
        }
    } else {
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        off = d.disabled != 0;
        sx = (int)d.display_x;
        sy = (int)d.display_y;
        dw = (int)d.width;
        dh = (int)d.height;
    }
    const bool disp = !off && dw != 0 && dh != 0;
    if (disp) out[n++] = {sx, sy, dw, dh, 0};
    const int x1 = s.area_x1, y1 = s.area_y1, x2 = s.area_x2, y2 = s.area_y2;
    // The area's corners are inclusive, hence the + 1. With a 320x240 display at 0,0, an area of
    // 0..319 by 0..239 lies inside and is not kept twice; one reaching x 400 is kept whole,
    // overlap included.
    if (x1 <= x2 && y1 <= y2 && (!disp || x1 < sx || y1 < sy || x2 + 1 > sx + dw || y2 + 1 > sy + dh))
        out[n++] = {x1, y1, x2 - x1 + 1, y2 - y1 + 1, 0};
    // Cutting at the left or top also shortens the size: x -8 with width 320 becomes x 0 with
    // width 312. A rectangle wholly outside ends with a size of 0 or less, which dyn_apply skips.
    for (int i = 0; i < n; ++i) {
        KeptRect& r = out[i];
        if (r.x < 0) {
            r.w += r.x;
            r.x = 0;
        }
        if (r.y < 0) {
            r.h += r.y;
            r.y = 0;
        }
        if (r.x + r.w > 1024) r.w = 1024 - r.x;
        if (r.y + r.h > 512) r.h = 512 - r.y;
    }
    return n;
}

// A wide slot's presented rows, or all of them when none are recorded.
void wide_rows(int slot, int* y0, int* y1) {
    *y0 = s_dyn.wide_y0[slot];
    *y1 = s_dyn.wide_y1[slot];
    // An empty range means that nothing has been recorded for the slot, so the full height is
    // taken rather than dropping its picture.
    if (*y1 <= *y0) {
        *y0 = 0;
        *y1 = 512;
    }
}

// A range of columns in native pixels of the wide surface.
struct Span {
    int x, w;
};

// A slot whose surface is large enough for the new scale is rescaled where it is, through the
// scratch surface in bands of 64 rows: from the top when shrinking (each band lands at or below
// rows already done), from the bottom when growing.
void rescale_wide_in_place(int slot, int old, int scale, const Span* spans, int n) {
    // Source and target are the same texture, so each band is first copied out to the scratch
    // surface, and the order protects bands not yet read. From 4x to 2x, band 0 of a range
    // starting at row 0 writes rows 0..127 while band 1 is read from row 256. From 2x to 4x, band
    // 1 writes rows 256..511 while band 0 still waits in rows 0..127.
    GlRenderer& s = g_glr;
    int y0, y1;
    wide_rows(slot, &y0, &y1);
    s_dyn.band_n = 0;
    if (y1 <= y0 || !scratch_ensure(s.wide_w * old, 64 * old)) return;
    // Rounded up, with a shorter last band: 240 rows give four bands, the last one of 48 rows.
    const int bands = (y1 - y0 + 63) / 64;
    for (int k = 0; k < bands; ++k) {
        const int b = scale < old ? k : bands - 1 - k;
        const int r = y0 + 64 * b, h = y1 - r < 64 ? y1 - r : 64;
        // Rows lie within 0..512, so at most eight bands of 64 arise, which is the size of the
        // record.
        if (s_dyn.band_n < 8) {
            s_dyn.bands[s_dyn.band_n][0] = r;
            s_dyn.bands[s_dyn.band_n][1] = r + h;
            ++s_dyn.band_n;
        }
        // A blit is clipped by the scissor of the draw framebuffer, and fixed_state has not run
        // yet for the first band.
        p_glDisable(GL_SCISSOR_TEST);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s.wide_fbo[slot]);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.scratch_fbo);
        p_glBlitFramebuffer(0, r * old, s.wide_w * old, (r + h) * old, 0, 0, s.wide_w * old, h * old,
                            GL_COLOR_BUFFER_BIT, GL_NEAREST);
        for (int j = 0; j < n; ++j) {
            fixed_state(s.wide_fbo[slot], s.wide_w * scale, 512 * scale);
            p_glViewport(spans[j].x * scale, r * scale, spans[j].w * scale, h * scale);
            p_glUseProgram(s_dyn.rs_prog);
            p_glUniform1i(s_dyn.rs_uSrc, 0);
            p_glUniform1i(s_dyn.rs_uOld, old);
            p_glUniform1i(s_dyn.rs_uNew, scale);
            p_glUniform2i(s_dyn.rs_uOff, spans[j].x * scale, r * scale);
            // The band was copied to the scratch surface's row 0, so the source row offset is 0,
            // while the columns kept their old-scale position.
            p_glUniform2i(s_dyn.rs_uSrcOff, spans[j].x * old, 0);
            draw_full(s_dyn.rs_prog, s.scratch_tex);
        }
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

// The native-wide targets follow a step: each is made again at the new scale and its presented
// rows drawn over from the old one (in the fast path only the margins: the centre comes from the
// main surface). One that cannot be made again is rescaled in place when it is large enough, and
// released (to be made anew when needed) when it is not.
void rescale_wide(int old, int scale) {
    GlRenderer& s = g_glr;
    if (s.wide_w <= 0) return;
    Span spans[2] = {{0, s.wide_w}, {0, 0}};
    int n = 1;
    // Margins alone are enough only if a centre remains between them. With wide_w 428 and wide_off
    // 54, the spans are columns 0..53 and 374..427, and the 320 between them are left out.
    if (s.wide_fast && !s.view_enabled && s.wide_off > 0 && s.wide_w - 2 * s.wide_off > 0) {
        spans[0] = {0, s.wide_off};
        spans[1] = {s.wide_w - s.wide_off, s.wide_off};
        n = 2;
    }
    for (int i = 0; i < 4; ++i) {
        if (!s.wide_fbo[i]) continue;
        GLuint tex = 0, rb = 0, fbo = 0;
        const bool made = !s_dyn.refuse_wide && gl_wide_alloc_surface(scale, &tex, &rb, &fbo) != 0;
        if (made) {
            int y0, y1;
            wide_rows(i, &y0, &y1);
            for (int k = 0; k < n; ++k)
                rescale_rect(s.wide_tex[i], spans[k].x * old, y0 * old, old, fbo, spans[k].x, y0, spans[k].w, y1 - y0,
                             scale);
            // The current target has to follow to the new framebuffer before the old name is
            // deleted, or later drawing would bind a name that no longer exists.
            if (s.wide_cur == s.wide_fbo[i]) s.wide_cur = fbo;
            p_glDeleteFramebuffers(1, &s.wide_fbo[i]);
            p_glDeleteTextures(1, &s.wide_tex[i]);
            p_glDeleteRenderbuffers(1, &s.wide_rb[i]);
            s.wide_fbo[i] = fbo;
            s.wide_tex[i] = tex;
            s.wide_rb[i] = rb;
            // Records the scale the slot was allocated for. The in-place branch leaves it alone,
            // so a slot made at 4x and now drawn at 2x can still go back up to 4x without a new
            // surface.
            s.wide_as[i] = scale;
            count(&GlDynresStats::wide_reallocs);
        } else if (scale > s.wide_as[i]) {
            // The old surface is too small for the new scale. Everything that refers to the slot
            // is reset with it, and the `continue` keeps the full-size wst rectangle below from
            // being given to a slot with no surface.
            if (s.wide_cur == s.wide_fbo[i]) s.wide_cur = 0;
            p_glDeleteFramebuffers(1, &s.wide_fbo[i]);
            p_glDeleteTextures(1, &s.wide_tex[i]);
            p_glDeleteRenderbuffers(1, &s.wide_rb[i]);
            s.wide_fbo[i] = s.wide_tex[i] = s.wide_rb[i] = 0;
            s.wide_base[i] = -1;
            s.wide_as[i] = 0;
            s.wst_x0[i] = s.wst_y0[i] = s.wst_x1[i] = s.wst_y1[i] = 0;
            continue;
        } else {
            rescale_wide_in_place(i, old, scale, spans, n);
        }
        s.wst_x0[i] = s.wst_y0[i] = 0;
        s.wst_x1[i] = s.wide_w;
        s.wst_y1[i] = 512;
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Keeps the scratch surface no larger than a surface at this scale needs.
void trim_scratch(int scale) {
    // Below 3x the bound is the full surface, 2048x1024 at 2x; from 3x each side is capped at
    // 2048, so 3x gives 2048x1536. A surface over the bound in either direction is replaced by one
    // of exactly that size, and its contents are lost, so this runs after the last use of the
    // scratch surface in a step.
    GlRenderer& s = g_glr;
    int tw = 1024 * scale, th = 512 * scale;
    if (scale >= 3) {
        tw = tw < 2048 ? tw : 2048;
        th = th < 2048 ? th : 2048;
    }
    if (!s.scratch_fbo || (s.scratch_w <= tw && s.scratch_h <= th)) return;
    p_glDeleteFramebuffers(1, &s.scratch_fbo);
    p_glDeleteTextures(1, &s.scratch_tex);
    s.scratch_fbo = 0;
    s.scratch_tex = make_tex(GL_RGBA8, tw, th, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST);
    if (!make_fbo(&s.scratch_fbo, s.scratch_tex, 0)) {
        p_glDeleteTextures(1, &s.scratch_tex);
        // Name and size are cleared together, so the recorded size never describes a surface that
        // is gone.
        s.scratch_tex = s.scratch_fbo = 0;
        s.scratch_w = s.scratch_h = 0;
        return;
    }
    s.scratch_w = tw;
    s.scratch_h = th;
}

}  // namespace

void gl_dynres_on_context() {
    // Names from an earlier context mean nothing in the new one, so they are zeroed without being
    // deleted. alloc_scale stays 0 unless the resources can be made, and that 0 is what makes
    // every step and request refuse.
    GlRenderer& s = g_glr;
    s_dyn.tl_prog = s_dyn.seed_prog = s_dyn.rs_prog = 0;
    s_dyn.tl_tex = s_dyn.tl_fbo = 0;
    s_dyn.pending = 0;
    for (int i = 0; i < 4; ++i) s_dyn.wide_y0[i] = s_dyn.wide_y1[i] = 0;
    s.alloc_scale = 0;
    if (!s_dyn.on || !available_here()) return;
    if (dyn_resources()) {
        s.alloc_scale = s.hr_scale;
        std::printf("morvex: GL dynamic resolution: levels 1x..%dx (surfaces allocated at the level, ceiling %dx)\n",
                    s.alloc_scale, s.alloc_scale);
    } else {
        std::printf("morvex: GL dynamic resolution unavailable (step resources failed); the scale stays %dx\n",
                    s.hr_scale);
    }
    std::fflush(stdout);
}

// Returns 1 when the step is in the command ring or the recorded scale already matches, and 0 when
// the caller must deal with it directly. The two failure paths call gl_rth_acquire before
// returning 0.
int dyn_record_step(int scale) {
    if (!g_glr.rth_on || rt_on_render_thread() || rt_held()) return 0;
    if (gpu_display_is_depth24()) {
        gl_rth_acquire("depth24");
        return 0;
    }
    // m_scale is the scale of the last step recorded, which may be ahead of hr_scale while the
    // render thread has not reached that step.
    if (scale == g_rth.m_scale) return 1;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    // 24 bytes are six 32-bit words: the scale, then the five display values in the order of
    // s_dyn.disp. gl_dynres_exec_step reads them by position, so both sides must change together.
    uint32_t* p = static_cast<uint32_t*>(rt_cmd_begin(RTOP_DYNRES_STEP, 0, 24));
    if (!p) {
        gl_rth_acquire("dyn_step");
        return 0;
    }
    p[0] = (uint32_t)scale;
    p[1] = d.disabled ? 1u : 0u;
    p[2] = d.display_x;
    p[3] = d.display_y;
    p[4] = (uint32_t)d.width;
    p[5] = (uint32_t)d.height;
    rt_cmd_commit();
    g_rth.m_scale = scale;
    return 1;
}

void gl_dynres_exec_step(const uint32_t* payload) {
    // The display record counts only during this one step. Clearing the flag afterwards stops a
    // later dyn_apply on this thread from using a stale rectangle.
    s_dyn.disp_valid = 1;
    for (int i = 0; i < 5; ++i) s_dyn.disp[i] = (int32_t)payload[1 + i];
    dyn_apply((int)payload[0]);
    s_dyn.disp_valid = 0;
}

// Returns 1 when the surface is at the clamped scale, even if nothing had to change, and 0 when
// the step was refused or put off. hr_scale changes only near the end, so `old` describes the
// surfaces all the way through and a refusal leaves the scale as it was.
int dyn_apply(int scale) {
    GlRenderer& s = g_glr;
    DynGl& d = s_dyn;
    const int old = s.hr_scale;
    if (!s.alloc_scale || !ready() || s.hiw) {
        count(&GlDynresStats::refused);
        return 0;
    }
    scale = scale < 1 ? 1 : (scale > s.alloc_scale ? s.alloc_scale : scale);
    if (scale == old) return 1;
    // The surface is not replaced in the middle of a pass. The clamped scale waits in `pending`
    // until gl_dynres_present_done tries again.
    if (s.pass_active) {
        d.pending = scale;
        count(&GlDynresStats::deferred);
        return 0;
    }
    const uint64_t t0 = psx_host_mono_ns();
    // Queued drawing and uploads must reach the old surface before it is copied; otherwise the
    // native image and the kept rectangles would lack them.
    batch_site_note(1, SITE_DYNRES_FLAT);
    flush_flat_batch_impl();
    batch_site_note(0, SITE_DYNRES_TEXTURED);
    flush_tex_batch_impl();
    flush_cpu_upload();
    hiw_flush_queue();
    pack_flush();
    const uint64_t t1 = phase_end();

    // The native image.
    fixed_state(d.tl_fbo, 1024, 512);
    p_glUseProgram(d.tl_prog);
    p_glUniform1i(d.tl_uHr, 0);
    p_glUniform1i(d.tl_uS, old);
    draw_full(d.tl_prog, s.hr_tex);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);

    // The rectangles kept at full detail, side by side in the scratch surface.
    KeptRect rects[2];
    const int n = rects_to_keep(rects);
    KeptRect kept[2];
    // Rectangles sit side by side: widths add up and the height is the larger one. At 4x, a
    // 320x240 display takes 1280x960 at offset 0 and a 64x64 area takes 256x256 at offset 1280, so
    // the scratch surface needs 1536x960.
    int carried = 0, width = 0, height = 0;
    for (int i = 0; i < n; ++i) {
        const KeptRect& r = rects[i];
        if (r.w <= 0 || r.h <= 0) continue;
        const int w = width + r.w * old, h = height > r.h * old ? height : r.h * old;
        // A rectangle that would push the scratch surface past the texture limit is left out. Its
        // picture still comes back from the native image, only without the extra detail; the same
        // holds for all of them when the scratch surface fails.
        if (s.gl_max_dim > 0 && (w > s.gl_max_dim || h > s.gl_max_dim)) continue;
        kept[carried] = r;
        kept[carried].off = width;
        ++carried;
        width = w;
        height = h;
    }
    if (carried && !scratch_ensure(width, height)) carried = 0;
    for (int i = 0; i < carried; ++i) {
        const KeptRect& r = kept[i];
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s.hr_fbo);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.scratch_fbo);
        p_glDisable(GL_SCISSOR_TEST);
        p_glBlitFramebuffer(r.x * old, r.y * old, (r.x + r.w) * old, (r.y + r.h) * old, r.off, 0, r.off + r.w * old,
                            r.h * old, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const uint64_t t2 = phase_end();

    // The new surface. When it cannot be made, a surface already large enough is drawn into at
    // the new scale (presents and read-backs address it by its own size); a smaller one refuses.
    GLuint tex, rb, fbo;
    // The new surface is made before the old one is deleted, so a failure leaves a usable surface,
    // at the cost of holding both for a moment. By now the native image and the scratch surface
    // carry all that is needed from the old one.
    if (!s_dyn.refuse_hr && alloc_surface(scale, &tex, &rb, &fbo)) {
        p_glDeleteFramebuffers(1, &s.hr_fbo);
        p_glDeleteTextures(1, &s.hr_tex);
        p_glDeleteRenderbuffers(1, &s.hr_rb);
        s.hr_tex = tex;
        s.hr_rb = rb;
        s.hr_fbo = fbo;
        s.hr_alloc = scale;
        count(&GlDynresStats::hr_reallocs);
    } else if (s.hr_alloc < scale) {
        count(&GlDynresStats::refused);
        std::printf("morvex: dynamic resolution %dx -> %dx refused (the surface could not be allocated)\n", old, scale);
        std::fflush(stdout);
        return 0;
    }
    // Covers the whole surface first; the detailed rectangles go on top afterwards, and in the
    // other order the seed would wipe them out.
    fixed_state(s.hr_fbo, 1024 * scale, 512 * scale);
    p_glUseProgram(d.seed_prog);
    p_glUniform1i(d.seed_uSrc, 0);
    p_glUniform1i(d.seed_uS, scale);
    draw_full(d.seed_prog, d.tl_tex);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const uint64_t t3 = phase_end();

    for (int i = 0; i < carried; ++i)
        rescale_rect(s.scratch_tex, kept[i].off, 0, old, s.hr_fbo, kept[i].x, kept[i].y, kept[i].w, kept[i].h, scale);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const uint64_t t4 = phase_end();
    // The wide targets come after the kept rectangles are back, because rescaling one in place
    // overwrites the scratch surface that held them.
    rescale_wide(old, scale);
    trim_scratch(scale);
    const uint64_t t5 = phase_end();

    s.out_scale = s.hr_scale = scale;
    // Half a sample at the new scale less 1/64: 0.484375 at 1x, 0.234375 at 2x, 0.109375 at 4x.
    // The uniforms are applied next, so drawing after the step uses the new shift.
    s.shift_hr = s.shift_hi = 0.5f / (float)scale - 0.015625f;
    gl_apply_shift_uniforms();
    // The step redraws colour only, so the stencil no longer matches the picture. The stale
    // rectangle spans all 1024x512 native pixels, with inclusive corners.
    s.stencil_valid = 0;
    s.stencil_stale = GlRect{1, 0, 0, 1023, 511};
    if (s.mask_check) rebuild_mask_stencils();
    std::memset(s.present_dirty, 1, sizeof s.present_dirty);
    // Pass backups and pictures were taken at the old scale.
    gl_pass_on_scale_change();
    const uint64_t t6 = psx_host_mono_ns();

    // All figures are written under one lock, so a reader does not get a mixture of two steps.
    // seed_ms runs from t1 to t3 and so includes the copy down and the rectangle copies, which the
    // printed line shows apart.
    stats_lock();
    ++s_stats.steps;
    s_stats.last_from = old;
    s_stats.last_to = scale;
    s_stats.total_ms = ms(t0, t6);
    s_stats.drain_ms = ms(t0, t1);
    s_stats.seed_ms = ms(t1, t3);
    s_stats.rects_ms = ms(t3, t4);
    s_stats.wide_ms = ms(t4, t5);
    s_stats.rects_carried = carried;
    stats_unlock();
    if (timing_on()) {
        std::printf(
            "morvex: dynamic resolution %dx -> %dx in %.2f ms (drain %.2f, 1x+rects %.2f, reseed %.2f, rects back "
            "%.2f, wide %.2f)\n",
            old, scale, ms(t0, t6), ms(t0, t1), ms(t1, t2), ms(t2, t3), ms(t3, t4), ms(t4, t5));
        std::fflush(stdout);
    }
    return 1;
}

void gl_dynres_present_done() {
    if (!s_dyn.pending) return;
    // With the render thread running, another thread may not touch the surfaces, so the request
    // stays pending.
    if (g_glr.rth_on && !rt_on_render_thread() && !rt_held()) return;
    const int scale = s_dyn.pending;
    // Cleared before the call, since dyn_apply sets it again when a pass is active; clearing it
    // afterwards would lose that request.
    s_dyn.pending = 0;
    dyn_apply(scale);
}

void gl_dynres_note_swap(uint64_t ticks) {
    if (!s_dyn.on) return;
    s_dyn.ledger[GL_LEDGER_SWAP] += ticks;
    s_dyn.last_swap_ticks = ticks;
    ++s_dyn.ledger[GL_LEDGER_SWAPS];
}

void gl_dynres_note_idle(uint64_t ticks) {
    if (s_dyn.on) s_dyn.ledger[GL_LEDGER_IDLE] += ticks;
}

void gl_dynres_note_pass(uint64_t ticks) {
    if (s_dyn.on) s_dyn.ledger[GL_LEDGER_PASS] += ticks;
}

void gl_dynres_note_present(uint64_t ticks) {
    if (!s_dyn.on) return;
    s_dyn.ledger[GL_LEDGER_PRESENT] += ticks;
    ++s_dyn.ledger[GL_LEDGER_PRESENTS];
}

int gl_dynres_on() { return s_dyn.on; }

void gl_dynres_note_wide_rows(int slot, int y, int h) {
    if (!g_glr.alloc_scale || slot < 0 || slot > 3) return;
    // Cuts the rows to 0..512: y -8 with height 248 becomes [0, 240). The record is one range
    // grown to hold every call, so [0, 240) and [256, 496) give [0, 496), gap included.
    const int a = y > 0 ? y : 0, b = y + h < 512 ? y + h : 512;
    if (b <= a) return;
    int& y0 = s_dyn.wide_y0[slot];
    int& y1 = s_dyn.wide_y1[slot];
    if (y1 <= y0) {
        y0 = a;
        y1 = b;
        return;
    }
    y0 = a < y0 ? a : y0;
    y1 = b > y1 ? b : y1;
}

// Makes the next steps behave as if allocation had failed, so that the in-place, refusal and
// release branches can be reached in tests. It stays in force until called again with zeros.
void gl_dynres_test_refuse(int hr, int wide) {
    s_dyn.refuse_hr = hr != 0;
    s_dyn.refuse_wide = wide != 0;
}

int gl_dynres_last_bands(int (*out)[2], int capacity) {
    int n = s_dyn.band_n < capacity ? s_dyn.band_n : capacity;
    for (int i = 0; i < n; ++i) {
        out[i][0] = s_dyn.bands[i][0];
        out[i][1] = s_dyn.bands[i][1];
    }
    return n;
}

void gl_dynres_wide_rows(int slot, int* y0, int* y1) {
    *y0 = slot >= 0 && slot < 4 ? s_dyn.wide_y0[slot] : 0;
    *y1 = slot >= 0 && slot < 4 ? s_dyn.wide_y1[slot] : 0;
}

uint64_t gl_dynres_last_swap_ticks() { return s_dyn.last_swap_ticks; }

int gl_renderer_set_dynamic_resolution(int on, int) {
    GlRenderer& s = g_glr;
    // Taken before the state is touched, as the code below may build GL objects and change values
    // the render thread also uses.
    if (s.ctx && s.rth_on) gl_rth_acquire("set_dynamic_resolution");
    s_dyn.on = on != 0;
    // Before the renderer is ready, only the wish is stored and returned as 0 or 1;
    // gl_dynres_on_context acts on it later. Once ready, the result is the ceiling scale, or 0
    // when the feature cannot run.
    if (!s.ctx || !ready()) return s_dyn.on;
    if (s_dyn.on) {
        if (s.alloc_scale || !available_here()) return s.alloc_scale;
        if (!dyn_resources()) return 0;
        s.alloc_scale = s.hr_scale;
        return s.alloc_scale;
    }
    // Switching off asks for the ceiling scale at the end of the next present. alloc_scale stays
    // set because dyn_apply would refuse that last step without it.
    if (s.alloc_scale) s_dyn.pending = s.alloc_scale;
    return s.alloc_scale;
}

int gl_renderer_dynamic_resolution_ceiling(void) { return ready() && s_dyn.on ? g_glr.alloc_scale : 0; }

int gl_renderer_step_internal_scale_now(int scale) {
    GlRenderer& s = g_glr;
    if (!s.alloc_scale || !ready()) return 0;
    scale = scale > s.alloc_scale ? s.alloc_scale : scale;
    scale = scale < 1 ? 1 : scale;
    // A result of 1 on this path means the step was recorded, not that it has been drawn yet.
    if (dyn_record_step(scale)) return 1;
    // An immediate step replaces an older request, which would otherwise change the scale again at
    // the next present.
    s_dyn.pending = 0;
    return dyn_apply(scale) && s.hr_scale == scale ? 1 : 0;
}

int gl_renderer_request_internal_scale(int scale) {
    GlRenderer& s = g_glr;
    if (!s.alloc_scale || !ready()) return 0;
    scale = scale < 1 ? 1 : (scale > s.alloc_scale ? s.alloc_scale : scale);
    // Asking for the scale already in use cancels a waiting request instead of queuing a step that
    // changes nothing.
    if (!dyn_record_step(scale)) s_dyn.pending = scale == s.hr_scale ? 0 : scale;
    return 1;
}

void gl_renderer_dynres_stats(GlDynresStats* out) {
    if (!out) return;
    stats_lock();
    *out = s_stats;
    stats_unlock();
    const GlRenderer& s = g_glr;
    // hr_scale and `pending` belong to the render thread while it runs, so other threads report
    // the last recorded scale, which may not be on the surface yet.
    if (s.rth_on && !rt_on_render_thread() && !rt_held()) {
        out->scale = g_rth.m_scale;
        out->pending = 0;
    } else {
        out->scale = s.hr_scale;
        out->pending = s_dyn.pending;
    }
    if (!ready()) out->scale = 0;
    out->ceiling = gl_renderer_dynamic_resolution_ceiling();
}

void gl_renderer_host_ledger(uint64_t out[GL_LEDGER_FIELDS]) {
    if (!out) return;
    // Copies the totals without resetting them, so the cost of an interval is the difference
    // between two calls.
    for (int i = 0; i < GL_LEDGER_FIELDS; ++i) out[i] = s_dyn.ledger[i];
}
