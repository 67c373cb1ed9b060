// Generations of render-pass pictures: the guest frame and one picture per kept pass, ordered by
// blend phase, matched to the guest frame they belong to when it is shown, promoted for its
// interval and presented in turn by temporal blending (blended between neighbours, or held).
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/sdl_compat.h"
#include "render/effects/interp_schedule.h"
#include "render/gl/gl_pass_internal.h"
#include "render/gl/gl_render_pass.h"
#include "render/gl/gl_rth.h"
#include "runtime/bus/bus_view.h"
#include "runtime/bus/interrupts.h"

namespace {

// Deletes the textures while a context exists, and clears names, count and size in any case. The
// generation record of the slot is not touched.
void drop_textures(int slot) {
    GlPassState& p = g_glp;
    if (g_glr.ctx)
        for (uint32_t i = 0; i < p.alloc_n[slot]; ++i)
            if (p.gen_tex[slot][i]) p_glDeleteTextures(1, &p.gen_tex[slot][i]);
    std::memset(p.gen_tex[slot], 0, sizeof p.gen_tex[slot]);
    p.alloc_n[slot] = 0;
    p.alloc_w[slot] = p.alloc_h[slot] = 0;
}

// Every picture of the generation just promoted, while a dump is armed.
void dump_generation(int slot) {
    GlPassState& p = g_glp;
    const RenderPassGeneration& g = p.gen[slot];
    std::vector<uint8_t> rgb((size_t)g.capture_w * (size_t)g.capture_h * 3);
    GLuint fbo = 0;
    p_glGenFramebuffers(1, &fbo);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    // Three-byte pixels seldom fill a multiple of four: a width of 427 gives rows of 1281 bytes,
    // which the default alignment would pad past the buffer.
    p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (uint32_t i = 0; i < g.count; ++i) {
        p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, p.gen_tex[slot][i], 0);
        p_glReadPixels(0, 0, g.capture_w, g.capture_h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        char path[512];
        // Generation 3, picture 1 at phase 2048 becomes g003_01_a02048.png. A path that would be
        // cut is skipped.
        const int n = std::snprintf(path, sizeof path, "%s/g%03llu_%02u_a%05u.png", p.dump_dir,
                                    (unsigned long long)p.dump_gen, i, g.phases[i]);
        if (n < 0 || n >= (int)sizeof path) continue;
        if (FILE* f = std::fopen(path, "wb")) {
            const bool ok = gl_present_png_write(f, rgb.data(), (uint32_t)g.capture_w, (uint32_t)g.capture_h) == 1;
            // fclose stands first so the file is closed even after a failed write. Either failure
            // removes the incomplete file.
            if (std::fclose(f) != 0 || !ok) std::remove(path);
        }
    }
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glDeleteFramebuffers(1, &fbo);
    ++p.dump_gen;
    --p.dump_left;
}

}  // namespace

// Grows the slot to at least n textures of this size and does not shrink it, so spare textures are
// reused by later generations. Returns 0 with a reason or resource noted in begin_diag.
int pass_gen_reserve(int slot, uint32_t n, int w, int h) {
    GlPassState& p = g_glp;
    if (n > RENDER_PASS_GEN_IMAGES || n > render_pass_image_limit(w, h)) {
        p.begin_diag.reason = "generation_slot_cap";
        return 0;
    }
    // The textures of a slot share one size, so a change drops them all and the loop starts again
    // from zero.
    if (p.alloc_n[slot] && (p.alloc_w[slot] != w || p.alloc_h[slot] != h)) drop_textures(slot);
    while (p.alloc_n[slot] < n) {
        const GLuint t = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST);
        ++p.allocs;
        // Textures made before the failure stay counted, so a later call continues from there.
        if (!t) {
            p.begin_diag.resource = "generation_texture";
            return 0;
        }
        p.gen_tex[slot][p.alloc_n[slot]++] = t;
        p.alloc_w[slot] = w;
        p.alloc_h[slot] = h;
    }
    return 1;
}

// Copies the presented area of the slot's generation into tex, at the high-resolution scale or,
// for a wide generation, over the full wide width at that surface's own scale. If the wide surface
// is gone, tex keeps its old contents.
void pass_capture_into(GLuint tex, int slot) {
    GlRenderer& s = g_glr;
    const RenderPassGeneration& g = g_glp.gen[slot];
    hiw_flush_queue();
    const int S = s.hr_scale;
    GLuint src = s.hr_fbo;
    int sx = g.present_x * S, sy = g.present_y * S, w = g.present_w * S, h = g.present_h * S;
    if (g.wide) {
        src = s.wide_w > 0 ? pass_wide_fbo_for(g.present_x) : 0;
        if (!src) return;
        const int ws = pass_wide_scale(src);
        wide_blit_center(src, g.present_x);
        sx = 0;
        sy = g.present_y * ws;
        w = s.wide_w * ws;
        h = g.present_h * ws;
    }
    pass_copy_to_texture(src, sx, sy, w, h, tex);
}

void pass_copy_to_texture(GLuint src, int sx, int sy, int w, int h, GLuint tex) {
    GlPassState& p = g_glp;
    // One framebuffer is made on first use and serves all copies, with the target texture attached
    // for the length of the blit.
    if (!p.copy_fbo) p_glGenFramebuffers(1, &p.copy_fbo);
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, p.copy_fbo);
    p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    p_glBlitFramebuffer(sx, sy, sx + w, sy + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Detached again so the shared framebuffer does not hold on to a texture that may be deleted
    // or drawn from next.
    p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

void pass_gen_free_gl() {
    GlPassState& p = g_glp;
    for (int i = 0; i < (int)RENDER_PASS_GEN_SLOTS; ++i) {
        drop_textures(i);
        p.gen[i] = RenderPassGeneration{};
    }
    p.pending = -1;
}

// Backups and pictures are stored in scaled pixels and no longer fit. The textures stay for now;
// pass_gen_reserve replaces them when the new size is asked for.
void gl_pass_on_scale_change() {
    GlPassState& p = g_glp;
    p.pb_valid = 0;
    for (RenderPassGeneration& g : p.gen) g.valid = 0;
    p.pending = -1;
}

extern "C" {

// Forgets the generations but keeps their textures allocated for the next ones.
void render_pass_gen_reset(void) {
    GlPassState& p = g_glp;
    for (RenderPassGeneration& g : p.gen) g = RenderPassGeneration{};
    p.pending = -1;
}

// Finds the generation that belongs to the frame now being shown and leaves it in pending, to be
// promoted by render_pass_gen_on_interval. Of several matches the oldest is taken.
void render_pass_gen_on_flip(int origin_x, int origin_y, int path, int capture_w, int capture_h) {
    GlPassState& p = g_glp;
    uint32_t matching = 0;
    uint64_t stamps[RENDER_PASS_GEN_SLOTS];
    const uint64_t now = psx_cycle_count, vblank = bus_view().psx_vblank_cycles;
    for (int i = 0; i < (int)RENDER_PASS_GEN_SLOTS; ++i) {
        RenderPassGeneration& g = p.gen[i];
        stamps[i] = g.order;
        if (!g.valid || g.promoted) continue;
        // A generation may wait four vblank periods per interval it spans: with a span of 2 that
        // is eight.
        const uint64_t reach = 4ull * vblank * (uint64_t)(g.span_intervals > 0 ? g.span_intervals : 1);
        // The first test catches a cycle counter that went back, where the unsigned subtraction
        // would wrap to a huge age.
        if (now < g.guest_cycle || now - g.guest_cycle > reach) {
            g.valid = 0;
            continue;
        }
        if (render_pass_gen_flip_matches(g.flip_shown, g.present_x, g.present_y, g.wide, g.capture_w, g.capture_h,
                                         origin_x, origin_y, path == 1, capture_w, capture_h))
            matching |= 1u << i;
    }
    const int pick = render_pass_generation_oldest(matching, stamps, RENDER_PASS_GEN_SLOTS);
    p.pending = pick;
    if (pick < 0) {
        // No generation fits the new frame, so the current one is cleared; its pictures show an
        // older frame and must not be presented over this one.
        RenderPassGeneration& cur = p.gen[p.cur];
        if (cur.valid) ++p.unmatched;
        cur = RenderPassGeneration{};
    }
}

void render_pass_gen_on_interval(uint64_t start, uint64_t end) {
    GlPassState& p = g_glp;
    if (p.pending < 0) return;
    const int slot = p.pending;
    // Cleared at once, so the next interval does not promote the same generation again.
    p.pending = -1;
    if (slot != p.cur) p.gen[p.cur] = RenderPassGeneration{};
    p.cur = slot;
    RenderPassGeneration& g = p.gen[slot];
    if (!g.valid) return;
    g.promoted = 1;
    g.start = (double)start;
    // Start 1000, end 1500 and a span of 2 give 1000 ticks. An end at or before the start gives 0,
    // which pass_gen_present turns down instead of dividing by it.
    g.span = (double)g.span_intervals * (double)(end > start ? end - start : 0);
    // A generation opened before its frame was shown takes that frame as its first picture now.
    if (!g.flip_shown) pass_capture_into(p.gen_tex[slot][0], slot);
    ++p.promotions;
    if (p.dump_left > 0) dump_generation(slot);
}

// Returns 1 if a picture was presented for this tick. On 0 nothing came from the generation,
// because it is missing, expired, of another size or could not be drawn.
int pass_gen_present(uint64_t tick) {
    GlPassState& p = g_glp;
    RenderPassGeneration& g = p.gen[p.cur];
    GlInterpInfo ip{};
    gl_interp_info(&ip);
    if (!g.valid || !g.promoted || g.span <= 0.0 || g.wide != (ip.path == 1) || g.capture_w != ip.w ||
        g.capture_h != ip.h)
        return 0;
    // 0 is the start of the interval and 1 its end: tick 1250 with start 1000 and span 1000 gives
    // 0.25.
    const double position = ((double)tick - g.start) / g.span;
    uint32_t lo = 0, hi = 0;
    float blend = 0.0f;
    if (!render_pass_gen_select_mode(g.phases, g.count, position, ip.hold, &lo, &hi, &blend)) {
        // Marked invalid so later ticks stop at the first check and the expiry is counted once.
        g.valid = 0;
        ++p.expired;
        return 0;
    }
    if (!interp_present_pair(p.gen_tex[p.cur][lo], p.gen_tex[p.cur][hi], blend, ip.blend_mode)) return 0;
    ++p.presents;
    if (lo != hi) ++p.blends;
    // Late means more than 1/64 of the span past its end.
    if (position > 65.0 / 64.0) ++p.late;
    return 1;
}

void gl_renderer_pass_service_presents(void) {
    gl_rth_acquire("pass_service_presents");
    GlInterpInfo ip{};
    gl_interp_info(&ip);
    // While a pass is active the surfaces hold its drawing, so no presents are served until it has
    // been rolled back.
    if (!gl_renderer_pass_ready() || g_glr.pass_active || ip.source_hz <= 0.0) return;
    FrameInterpolationSchedule* sch = gl_interp_schedule();
    const double frame = (double)psx_sdl_perf_frequency() / ip.source_hz;
    uint64_t at = 0;
    while (frame_interpolation_schedule_due(sch, (double)psx_sdl_performance_counter(), sch->end + frame, &at)) {
        // A failed present leaves its slot in the schedule unconsumed and ends the loop, which
        // would otherwise find the same slot due again.
        if (!pass_gen_present(at)) break;
        frame_interpolation_schedule_consume(sch);
        ++g_glp.early;
    }
}

void gl_renderer_pass_note_cost(uint64_t ticks) {
    gl_rth_acquire("pass_note_cost");
    GlPassState& p = g_glp;
    GlInterpInfo ip{};
    gl_interp_info(&ip);
    // The cost depends on the picture size, so the estimate starts over when that changes.
    if (ip.w != p.cost_w || ip.h != p.cost_h) {
        p.cost = RenderPassCost{};
        p.cost_w = ip.w;
        p.cost_h = ip.h;
    }
    render_pass_cost_add(&p.cost, (double)ticks, p.allocs != p.allocs_begin);
    gl_interp_ticks()->pass += ticks;
    gl_dynres_note_pass(ticks);
}

void gl_renderer_pass_diag(RenderPassDiag* out) {
    if (!out) return;
    const GlPassState& p = g_glp;
    const uint64_t f = psx_sdl_perf_frequency();
    // The estimate is in counter ticks and is reported in microseconds: 50000 ticks at 10 MHz are
    // 5000. A frequency of 0 reports 0.
    const double estimate = render_pass_cost_estimate(&p.cost);
    *out = RenderPassDiag{p.promotions,
                          p.presents,
                          p.blends,
                          p.expired,
                          p.unmatched,
                          p.early,
                          f ? (uint64_t)(estimate * 1e6 / (double)f) : 0,
                          p.gen[p.cur].count,
                          p.late,
                          p.cost_rewarms};
}

uint32_t gl_renderer_pass_image_textures(uint64_t* bytes) {
    const GlPassState& p = g_glp;
    uint32_t n = 0;
    uint64_t b = 0;
    for (int i = 0; i < (int)RENDER_PASS_GEN_SLOTS; ++i) {
        // Counts allocated textures, spares included, not the pictures in use. At four bytes per
        // pixel, one of 1280x960 adds 4915200 bytes.
        n += p.alloc_n[i];
        b += (uint64_t)p.alloc_n[i] * (uint64_t)p.alloc_w[i] * (uint64_t)p.alloc_h[i] * 4u;
    }
    if (bytes) *bytes = b;
    return n;
}

// Applies to generations opened from now on, since each copies the flag when it opens. With the
// flag off, the first picture is taken again at promotion.
int gl_renderer_pass_set_flip_shown(int flag) {
    g_glp.flip_shown = flag != 0;
    return g_glp.flip_shown;
}

// Arms a dump of the next count promoted generations, one per promotion. A refused call also
// disarms a dump that was still running.
int gl_renderer_pass_dump_arm(const char* folder, int count) {
    GlPassState& p = g_glp;
    // A folder too long to name in full is refused rather than cut to another folder.
    if (!folder || !folder[0] || count <= 0 || std::strlen(folder) > sizeof p.dump_dir - 1) {
        p.dump_left = 0;
        return 0;
    }
    std::memcpy(p.dump_dir, folder, std::strlen(folder) + 1);
    p.dump_left = count;
    return count;
}

}  // extern "C"
