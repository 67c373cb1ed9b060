// Temporal blending: each guest frame the present takes is captured into one of two textures, and
// until the next guest frame is due the window is presented several times with a blend of the
// last two captures, weighted by the present's place in the guest frame's interval. Presentation
// only: the guest's timing is untouched. The flip-aware mode captures only when the guest shows a
// new picture and measures how many vertical blanks a guest frame lasts.
#include <cstdio>
#include <cstring>

#include "platform/host_clock.h"
#include "platform/sdl_compat.h"
#include "render/effects/interp_schedule.h"
#include "render/effects/render_pass.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_pass_internal.h"
#include "render/gl/gl_render_pass.h"
#include "render/gl/gl_rth.h"
#include "runtime/exec/env_switch.h"
#include "runtime/gpu/thread/render_ring.h"

namespace {

// One static instance of this state links capture to present. interp_capture fills a texture and
// moves cur, prev and valid on; interp_present_source_interval later reads them to draw. The
// setters at the end of the file change the mode and call reset when old captures must not be
// blended with new ones.
struct InterpState {
    int enabled;
    double host_hz, target_hz, source_hz;  // the two rates are 0 while off
    int blend_mode, hold, suspended, source, diag, xr_gated;
    // The capture ring: g_glr.interp_tex[0] and [1].
    GLuint fbo;
    // cur and prev index the two textures, newest and older. valid counts usable captures: 0 none,
    // 1 only cur, 2 both.
    int cur, prev, valid;
    // w and h are the stored capture's size, src_w and src_h the scaled source size, and lines the
    // guest height before scaling.
    int w, h, src_w, src_h, lines;
    int linear, force43, path;
    int origin_x, origin_y;
    // The part of the guest frame's interval, from 0 to 1, that the next run of presents covers.
    double phase_lo, phase_hi;
    FrameInterpolationSchedule schedule;
    FrameFlipTracker flip;
    // Running totals that reset leaves alone, so differences between two readings stay meaningful
    // across mode changes.
    uint64_t captures, duplicates, swaps;
    // The cadence line's last counts.
    int diag_started;
    uint64_t diag_t, diag_captures, diag_swaps;
};
InterpState s_ip = {};
GlInterpTicks s_ticks = {};

// Zeroing the sizes makes the next capture count as changed, because its width is at least 1. That
// path reallocates the textures and sets cur and prev to 0, so neither index needs clearing here.
// Mode settings, rates, totals and the framebuffer name survive.
void reset() {
    InterpState& s = s_ip;
    s.valid = s.w = s.h = s.src_w = s.src_h = s.lines = 0;
    s.path = -1;
    frame_interpolation_schedule_reset(&s.schedule);
    frame_flip_tracker_reset(&s.flip);
    s.origin_x = s.origin_y = -1;
    s.phase_lo = 0.0;
    s.phase_hi = 1.0;
    render_pass_gen_reset();
}

// A headset session takes the presents: its start or end starts blending afresh.
bool headset_session() {
    // This query has a side effect: the first call after a session starts or ends drops the
    // captures. Callers must therefore read valid after calling it, not before.
    const int on = psx_openxr_session_active() ? 1 : 0;
    if (on != s_ip.xr_gated) {
        s_ip.xr_gated = on;
        reset();
    }
    return on != 0;
}

double tps() { return (double)psx_sdl_perf_frequency(); }
uint64_t counter() { return psx_sdl_performance_counter(); }

// Sleeps until 200 us before the target and spins the rest; the time spent is idle.
void wait_until(uint64_t target) {
    const double f = tps();
    // A target of 0 means there is nothing to wait for, and a zero clock rate would divide by zero
    // below.
    if (f <= 0.0 || target == 0) return;
    const uint64_t t0 = counter();
    for (;;) {
        const uint64_t now = counter();
        if (now >= target) break;
        const double left_us = (double)(target - now) * 1e6 / f;
        // With 5000 us left this sleeps 4800 and checks the clock again; at 300 us or less it
        // spins, because a sleep may overrun by more than the remaining time.
        if (left_us > 300.0) psx_host_sleep_micros((uint32_t)(left_us - 200.0));
    }
    const uint64_t spent = counter() - t0;
    s_ticks.idle += spent;
    gl_dynres_note_idle(spent);
}

// Passing no pixels leaves the contents undefined, so valid must be 0 until a blit has filled a
// texture.
void alloc_captures(int w, int h) {
    for (int i = 0; i < 2; ++i) {
        p_glBindTexture(GL_TEXTURE_2D, g_glr.interp_tex[i]);
        p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    p_glBindTexture(GL_TEXTURE_2D, 0);
}

void cadence_line() {
    InterpState& s = s_ip;
    const uint64_t now = counter();
    // The first call only sets the baseline, as there is no earlier count to subtract.
    if (!s.diag_started) {
        s.diag_started = 1;
        s.diag_t = now;
        s.diag_captures = s.captures;
        s.diag_swaps = s.swaps;
        return;
    }
    // The rates are averages since the last printed line: 300 captures over 5 seconds print as
    // 60.00. The baseline moves only when a line is printed.
    const double secs = tps() > 0.0 ? (double)(now - s.diag_t) / tps() : 0.0;
    if (!s.diag || secs < 5.0) return;
    std::printf("morvex: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
                (double)(s.captures - s.diag_captures) / secs, (double)(s.swaps - s.diag_swaps) / secs);
    std::fflush(stdout);
    s.diag_t = now;
    s.diag_captures = s.captures;
    s.diag_swaps = s.swaps;
}

}  // namespace

void interp_reset() { reset(); }

void gl_interp_info(GlInterpInfo* out) {
    const InterpState& s = s_ip;
    *out = GlInterpInfo{s.enabled, s.suspended, s.source, s.valid, s.w, s.h, s.path, s.hold, s.blend_mode,
                        s.source_hz};
}

FrameInterpolationSchedule* gl_interp_schedule() { return &s_ip.schedule; }

GlInterpTicks* gl_interp_ticks() { return &s_ticks; }

// Forgets the framebuffer name without deleting it; the next capture generates a new one.
void gl_interp_forget_gl() { s_ip.fbo = 0; }

// Returns 0 when blending does not take the frame, and 1 when it does, including a repeated
// picture that is counted but not copied.
int interp_capture(GLuint fbo, int x, int y, int w, int h, int linear, int force_4_3, int path, int origin_x,
                   int origin_y, int dirty) {
    InterpState& s = s_ip;
    if (!s.enabled) return 0;
    // Asked before the size checks so that a session's start or end is noticed even when this
    // frame is rejected.
    const bool xr = headset_session();
    if (h <= 0 || w <= 0 || !fbo || s.suspended || xr) return 0;
    const int scale = g_glr.out_scale > 1 ? g_glr.out_scale : 1;
    const int lines = h;
    // From here w and h are in scaled pixels, while lines keeps the guest height: 320x240 at scale
    // 4 becomes 1280x960 with 240 lines.
    w *= scale;
    h *= scale;
    int cw = w, ch = h;
    hiw_capture_size(w, h, force_4_3, &cw, &ch);
    const bool changed = cw != s.w || ch != s.h || w != s.src_w || h != s.src_h || path != s.path ||
                         (force_4_3 != 0) != (s.force43 != 0);
    if (s.source == 1) {
        const int fresh = frame_flip_is_new_frame(changed, s.valid == 0, dirty, origin_x, origin_y, s.origin_x,
                                                  s.origin_y);
        s.origin_x = origin_x;
        s.origin_y = origin_y;
        // The tracker must run on repeated pictures too, since it counts vertical blanks, and it
        // sets the phase range for the coming presents.
        frame_flip_tracker_vblank(&s.flip, fresh, &s.phase_lo, &s.phase_hi);
        if (!fresh) {
            ++s.duplicates;
            return 1;
        }
        render_pass_gen_on_flip(origin_x, origin_y, path, cw, ch);
    } else {
        // Without flip tracking each capture stands for a whole guest frame, so its presents span
        // the full interval.
        s.phase_lo = 0.0;
        s.phase_hi = 1.0;
    }
    if (changed) {
        // Reallocation loses both pictures, so blending starts again from a single capture.
        s.valid = 0;
        s.w = cw;
        s.h = ch;
        s.src_w = w;
        s.src_h = h;
        s.cur = s.prev = 0;
        alloc_captures(cw, ch);
    }
    // The newest capture is never overwritten. From empty, the first goes to texture 0 and the
    // second to 1; the third reuses 0, which is prev by then, leaving cur 0 and prev 1.
    const int target = s.valid == 1 ? (s.cur == 0 ? 1 : 0) : (s.valid == 2 ? s.prev : 0);
    if (!s.fbo) p_glGenFramebuffers(1, &s.fbo);
    // The scissor test also clips blits, so leaving it on could cut the capture short.
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.fbo);
    p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g_glr.interp_tex[target], 0);
    // A copy at equal size needs no filtering; only a resized one follows the linear setting.
    const GLenum filter = cw == w && ch == h ? GL_NEAREST : (linear ? GL_LINEAR : GL_NEAREST);
    p_glBlitFramebuffer(x * scale, y * scale, x * scale + w, y * scale + h, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT, filter);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    if (s.valid >= 1) {
        // prev must take the old cur before cur moves to the target below.
        s.prev = s.cur;
        s.valid = 2;
    } else {
        s.valid = 1;
    }
    s.cur = target;
    s.linear = linear != 0;
    s.force43 = force_4_3 != 0;
    s.path = path;
    s.lines = lines;
    ++s.captures;
    return 1;
}

// Draws and swaps one window frame from two textures. Returns 0 without swapping when blending
// cannot present. After a single capture prev and cur are both 0, so the caller's pair is the same
// picture twice.
int interp_present_pair(GLuint prev_tex, GLuint curr_tex, float alpha, int blend_mode) {
    GlRenderer& r = g_glr;
    InterpState& s = s_ip;
    if (!r.ctx || !s.enabled) return 0;
    const bool xr = headset_session();
    if (s.suspended || xr || s.valid == 0 || !r.interp_prog) return 0;
    const uint64_t t0 = counter();
    int ww = 0, wh = 0;
    if (r.win) psx_sdl_gl_drawable_size(r.win, &ww, &wh);
    int ix, iy, iw, ih;
    gl_present_image_rect(s.force43, ww, wh, &ix, &iy, &iw, &ih);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glDisable(GL_SCISSOR_TEST);
    p_glViewport(0, 0, ww, wh);
    // Clearing is needed only when the image leaves bars around it.
    if (ix > 0 || iy > 0 || iw < ww || ih < wh) gl_window_clear_black();
    gl_present_bezel(ww, wh, ix, iy, iw, ih);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glDisable(GL_BLEND);
    p_glDisable(GL_STENCIL_TEST);
    p_glDisable(GL_DEPTH_TEST);
    // The viewport confines the blend to the image rectangle, so the bars and bezel drawn before
    // it stay.
    p_glViewport(ix, iy, iw, ih);
    const GLint filter = s.linear ? GL_LINEAR : GL_NEAREST;
    const GLuint texs[2] = {prev_tex, curr_tex};
    for (int i = 0; i < 2; ++i) {
        p_glActiveTexture(GL_TEXTURE0 + (GLenum)i);
        p_glBindTexture(GL_TEXTURE_2D, texs[i]);
        p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    }
    p_glUseProgram(r.interp_prog);
    p_glUniform1i(r.interp_uPrev, 0);
    p_glUniform1i(r.interp_uCurr, 1);
    p_glUniform1f(r.interp_uAlpha, alpha);
    p_glUniform1i(r.interp_uBlendMode, blend_mode);
    // A negative location means the program has no such uniform.
    if (r.interp_uGamma >= 0) p_glUniform1f(r.interp_uGamma, r.present_gamma);
    // Captures keep their rows top first; the vertex stage's first pair is the bottom left.
    p_glUniform4f(r.interp_uUvRect, 0.0f, 1.0f, 1.0f, 0.0f);
    // Scanlines over the guest's own lines, as the plain present draws them.
    const int scan = r.scanline_on && s.lines > 0 && ih > 0;
    p_glUniform1i(r.interp_uScanline, scan);
    p_glUniform1f(r.interp_uScanStrength, r.scanline_strength);
    p_glUniform1f(r.interp_uScanLines, (float)s.lines);
    // Window pixels per guest line: an image 960 pixels high over 240 lines gives 4.
    p_glUniform1f(r.interp_uScanScale, s.lines > 0 ? (float)ih / (float)s.lines : 1.0f);
    p_glBindVertexArray(r.present_vao);
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    // The loop above left unit 1 active, so this unbinds unit 1 first, then unit 0, which stays
    // active.
    p_glBindTexture(GL_TEXTURE_2D, 0);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, 0);
    pres_record(4, 0, 0, s.src_w, s.src_h, ix, iy, iw, ih);
    gl_present_swap_counted();
    ++s.swaps;
    const uint64_t spent = counter() - t0;
    s_ticks.present += spent;
    s_ticks.present_cost_ema = render_pass_ema(s_ticks.present_cost_ema, (double)spent);
    const uint64_t swap = gl_dynres_last_swap_ticks();
    // The swap's time is taken out so that only the drawing cost is reported; the test keeps the
    // unsigned subtraction from wrapping.
    gl_dynres_note_present(spent > swap ? spent - swap : 0);
    return 1;
}

// Blocks for one source interval: it waits for each scheduled time, presents, then waits out the
// remainder. If the schedule does not begin a phase, it returns at once without presenting.
void interp_present_source_interval() {
    InterpState& s = s_ip;
    const double f = tps();
    uint64_t now = counter();
    if (!frame_interpolation_schedule_begin_phase(&s.schedule, (double)now, f, s.source_hz, s.target_hz, s.phase_lo,
                                                  s.phase_hi))
        return;
    ++s_ticks.intervals_since_plan;
    render_pass_gen_on_interval((uint64_t)(s.schedule.start + 0.5), frame_interpolation_schedule_end(&s.schedule));
    uint64_t at = 0;
    float alpha = 0.0f;
    while (frame_interpolation_schedule_next(&s.schedule, (double)now, &at, &alpha)) {
        wait_until(at);
        // The swap inside marks the frame's latency points.
        if (!pass_gen_present(at))
            interp_present_pair(g_glr.interp_tex[s.prev], g_glr.interp_tex[s.cur], s.hold ? 1.0f : alpha,
                                s.blend_mode);
        // Presenting takes time, so the schedule needs a fresh clock reading to choose its next
        // step.
        now = counter();
    }
    wait_until(frame_interpolation_schedule_end(&s.schedule));
    cadence_line();
}

extern "C" {

void gl_renderer_set_interpolation(int on, double host_hz, int fps, double source_hz, int blend) {
    gl_rth_acquire("set_interpolation");
    InterpState& s = s_ip;
    const double rate = fps > 0 ? (double)fps : host_hz;
    // The present rate never falls below the source rate: a 60 Hz source with fps 30 gives 60,
    // while a 50 Hz source with fps 0 on a 144 Hz host gives 144.
    const double presents = source_hz > rate ? source_hz : rate;
    const int enabled = on && source_hz >= 1.0 && source_hz <= 1000.0 && presents >= source_hz && presents <= 1000.0;
    s.diag = env_switch_read("PSX_GL_INTERP_DIAG", false) ? 1 : 0;
    const double src = enabled ? source_hz : 0.0, tgt = enabled ? presents : 0.0;
    // Repeating the same settings keeps the captures and the schedule running.
    if (enabled != s.enabled || src != s.source_hz || tgt != s.target_hz) reset();
    s.enabled = enabled;
    s.host_hz = host_hz;
    s.source_hz = src;
    s.target_hz = tgt;
    // 1 selects the adaptive blend and 2 hold; any other value gives the linear blend.
    s.blend_mode = blend == 1;
    s.hold = blend == 2;
    if (enabled)
        std::printf(
            "morvex: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s on the render thread "
            "(%s; no motion vectors)\n",
            presents, source_hz,
            s.hold ? "hold, in-between frames from render passes"
                   : (s.blend_mode ? "change-adaptive blend" : "linear blend"));
    else
        std::printf("morvex: GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
    std::fflush(stdout);
}

// Changes only how later presents are weighted, so the captures stay valid and no reset is needed.
// Returns whether hold is now on.
int gl_renderer_set_interpolation_blend(int blend) {
    gl_rth_acquire("set_interpolation_blend");
    s_ip.blend_mode = blend == 1;
    s_ip.hold = blend == 2;
    return s_ip.hold;
}

void gl_renderer_set_interpolation_source(int source) {
    gl_rth_acquire("set_interpolation_source");
    InterpState& s = s_ip;
    const int flip = source == 1;
    // Phases and flip history from one source mode do not apply to the other. Any value but 1
    // selects plain capture.
    if (flip != s.source) reset();
    s.source = flip;
    if (flip && s.enabled) {
        std::printf("morvex: GL temporal blending follows guest frame flips (flip-aware source)\n");
        std::fflush(stdout);
    }
}

void gl_renderer_set_interpolation_suspended(int suspended) {
    // While recording, the change is queued as a command and the state here is left untouched. If
    // no command slot is available, the code acquires the renderer and applies the change
    // directly.
    if (rth_record_mode()) {
        if (uint32_t* p = static_cast<uint32_t*>(rt_cmd_begin(RTOP_INTERP_SUSPEND, 0, 4))) {
            *p = suspended ? 1u : 0u;
            rt_cmd_commit();
            return;
        }
        gl_rth_acquire("interp_suspend");
    }
    const int v = suspended != 0;
    // Both suspending and resuming drop the captures, so a picture from before the pause is never
    // blended with one from after it.
    if (v != s_ip.suspended) reset();
    s_ip.suspended = v;
}

// Can return 1 before any capture exists, since it does not look at valid.
int gl_renderer_interpolation_owns_cadence(void) {
    if (!g_glr.ctx || !s_ip.enabled) return 0;
    const bool xr = headset_session();
    return !xr && !s_ip.suspended ? 1 : 0;
}

// Each output pointer may be null. target_hz reads 0 while blending is off, but host_hz keeps the
// last value given.
void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* valid, double* host_hz, double* target_hz,
                                    uint64_t* swaps) {
    if (enabled) *enabled = s_ip.enabled;
    if (suspended) *suspended = s_ip.suspended;
    if (valid) *valid = s_ip.valid;
    if (host_hz) *host_hz = s_ip.host_hz;
    if (target_hz) *target_hz = s_ip.target_hz;
    if (swaps) *swaps = s_ip.swaps;
}

void gl_renderer_interpolation_source_diag(int* source, uint32_t* cadence, uint64_t* captures, uint64_t* duplicates) {
    if (source) *source = s_ip.source;
    if (cadence) *cadence = s_ip.flip.cadence;
    if (captures) *captures = s_ip.captures;
    if (duplicates) *duplicates = s_ip.duplicates;
}

}  // extern "C"
