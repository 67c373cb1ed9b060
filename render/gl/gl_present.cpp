// Presentation to the window: the image rectangle, the skip rule, the present paths of video
// memory, a CPU frame and blank, the presentation ring and its log line, the display planes'
// layout, display read-outs and the wide-aspect fit.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/host_clock.h"
#include "platform/sdl_compat.h"
#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_pass_internal.h"
#include "render/gl/gl_rth.h"
#include "runtime/exec/env_switch.h"
#include "runtime/exec/env_table.h"
#include "runtime/gpu/gpu_display.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/sw/sw_backend.h"
#include "runtime/gpu/thread/render_ring.h"
#include "runtime/links/diag_links.h"

namespace {

struct PresentState {
    // The identity of the last present, compared by the skip rule. A last_path of -1 matches no
    // path, so the next present is drawn.
    int last_dx, last_dy, last_dw, last_dh, last_path;
    // Swaps still to be made before the skip rule may apply again; swap_count lowers it.
    int force_remaining;
    uint64_t probe_skip, probe_swap;
    GlPresentRecord ring[GL_PRES_RING];
    // Both grow by one per pres_record. seq picks the ring slot, frame_count is the number stored
    // in the record and put in burst file names.
    uint64_t seq, frame_count;
    // The path and image rectangle last printed, so that the log line appears on a change and not
    // on each frame.
    int rec_path, rec_img[4];
    int tex_w, tex_h;
    GLuint bezel_tex;
    int probe_env;  // -1 unread
    int bezel_w, bezel_h;
    // One texture serves all overlay planes in turn; osd_tw and osd_th are the size of its current
    // storage.
    GLuint osd_tex;
    int osd_tw, osd_th;
    int plain_present;  // 0: every present through the full program (the benchmarks' old path)
};

// The values go by position, so a field added or moved in PresentState must be matched here. The
// three -1 entries are last_path, rec_path and probe_env, and the closing 1 is plain_present.
PresentState s_pr = {0, 0, 0, 0, -1, 0, 0, 0, {}, 0, 0, -1, {0, 0, 0, 0}, 0, 0, 0, -1, 0, 0, 0, 0, 0, 1};
// Neutral answers for slots the presenter leaves empty: no plane, no present wanted, no
// screenshot asked for, and a PNG write that fails.
int no_plane(const uint32_t**, int*, int*) { return 0; }
float no_slide() { return 0.0f; }
int answer_no() { return 0; }
void nothing() {}
int no_shot(char*, int) { return 0; }
void no_shot_done(int) {}
int no_png_writer(FILE*, const uint8_t*, uint32_t, uint32_t) { return 0; }

constexpr GlPresentLinks kNoLinks = {
    .osd_image = no_plane,
    .volume_image = no_plane,
    .rewind_image = no_plane,
    .rewind_slide = no_slide,
    .menu_image = no_plane,
    .osd_needs_present = answer_no,
    .osd_present_done = nothing,
    .vsync_owns_cadence = answer_no,
    .shot_take = no_shot,
    .shot_done = no_shot_done,
    .png_write_rgb = no_png_writer,
};
GlPresentLinks s_links = kNoLinks;

// The picture shown again while the guest shows nothing new: kind 0 none, 1 the window's
// picture (rows the GL way), 2 a native picture (rows top first), 3 the present's source
// rectangle copied where it lay in a surface of the source's size, shown again by the same
// present. Kind 3 is a copy between surfaces of one format, which Mesa's software renderer makes
// with a memory copy; the window's picture costs a shader pass over the whole window.
struct HoldState {
    int kind;
    // Shared by kinds 1 and 2, whose size is in tw and th. Kind 3 has its own surface below, so
    // switching kinds does not force either one to be made again.
    GLuint tex, fbo;
    int tw, th;
    int force43, linear;
    GLuint src_tex, src_fbo;
    int src_w, src_h;
    // The uv rectangle and line count of the original present, needed to repeat it for kind 3.
    float uv[4];
    int lines;
};
HoldState s_hold = {};
// The overlay pictures of the present record being replayed on the render thread; while active
// they stand in for the presenter's getters, which belong to the guest thread.
GlRthOverlay s_rth_ov = {};

// A burst of screenshots: the first request starts it, every following swap adds a frame while
// the window keeps its size, and the full (or cut-short) burst is written at once.
struct ShotBurst {
    int len;  // -1 unread
    int taken;
    int w, h;
    // The path handed out by shot_take, used as the prefix of each file name in the burst.
    char base[512];
    std::vector<std::vector<uint8_t>> rgb;
    std::vector<uint64_t> frames;
    std::vector<char> kinds;  // 'r' a real frame, 'g' an in-between frame
};
ShotBurst s_burst = {-1, 0, 0, 0, {}, {}, {}, {}};

bool ready() { return g_glr.ctx && g_glr.raster_ok == 1 && g_glr.present_prog; }

// The scale of read-outs: window mode reads the tiles at the output scale.
int display_scale() { return g_glr.hiw ? g_glr.out_scale : g_glr.hr_scale; }

// Gives 0 x 0 without a window, so callers that divide by or allocate from the size have to test
// it.
void window_size(int* w, int* h) {
    *w = *h = 0;
    if (g_glr.win) psx_sdl_gl_drawable_size(g_glr.win, w, h);
}

void aspect_for(int fixed43, int* num, int* den) {
    *num = fixed43 ? 4 : g_glr.aspect_num;
    *den = fixed43 ? 3 : g_glr.aspect_den;
    // The override beats even a fixed 4:3 request. Any other text in the variable is ignored, and
    // it is looked up on each call.
    const char* e = env_get("PS1_BRINDLE_OUTPUT_ASPECT");
    if (e && std::strcmp(e, "16:9") == 0) {
        *num = 16;
        *den = 9;
    } else if (e && std::strcmp(e, "21:9") == 0) {
        *num = 21;
        *den = 9;
    }
}

bool fill_screen() { return env_switch_is_one("PS1_BRINDLE_FILL_SCREEN"); }

// Every block of the rectangle (clamped to video memory) that changed since it was shown.
bool rect_dirty(int x, int y, int w, int h) {
    int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    int x1 = x + w - 1 > 1023 ? 1023 : x + w - 1, y1 = y + h - 1 > 511 ? 511 : y + h - 1;
    if (x1 < x0 || y1 < y0) return false;
    // One mark covers 16 x 16 pixels. A rectangle from x 10 with width 320 ends at column 329, so
    // it touches block columns 0 to 20. An empty rectangle has already returned as not dirty.
    for (int by = y0 >> 4; by <= y1 >> 4; ++by)
        for (int bx = x0 >> 4; bx <= x1 >> 4; ++bx)
            if (g_glr.present_dirty[by][bx]) return true;
    return false;
}

// Uses the same clamping and block range as rect_dirty. A block that is tested there but not
// cleared here would stay dirty and keep the skip rule from ever applying.
void rect_clean(int x, int y, int w, int h) {
    int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    int x1 = x + w - 1 > 1023 ? 1023 : x + w - 1, y1 = y + h - 1 > 511 ? 511 : y + h - 1;
    if (x1 < x0 || y1 < y0) return;
    for (int by = y0 >> 4; by <= y1 >> 4; ++by)
        for (int bx = x0 >> 4; bx <= x1 >> 4; ++bx) g_glr.present_dirty[by][bx] = 0;
}

void clear_window_black() {
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // glClear obeys the scissor box, so a box left over from drawing would leave part of the
    // window uncleared. The window's framebuffer stays bound afterwards.
    p_glDisable(GL_SCISSOR_TEST);
    p_glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    p_glClear(GL_COLOR_BUFFER_BIT);
}

void present_full_uniforms(const float uv[4], int scan, int ih, int lines);

// Whether the uv rectangle of the bound texture covers whole texels that the image shows at a
// whole scale on each axis: then every pixel centre lies half a pixel or more from a texel edge,
// and the quad's coordinates sample what the full-screen triangle's do.
bool whole_scale(const float uv[4], int iw, int ih) {
    // Reads the size of the texture bound at the moment of the call, so present_quad binds it
    // first.
    GLint tw = 0, th = 0;
    p_glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
    p_glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
    if (tw < 1 || th < 1 || iw < 1 || ih < 1) return false;
    const float e[4] = {uv[0] * (float)tw, uv[1] * (float)th, uv[2] * (float)tw, uv[3] * (float)th};
    // The edges must fall on whole texels to within a thousandth. The half-texel inset used for
    // CPU frames fails here, which sends those frames to another program.
    for (float v : e)
        if (std::fabs(v - std::round(v)) > 1e-3f) return false;
    // The absolute value is needed because v often runs downwards. As an example, 320 texels shown
    // 1280 pixels wide pass with a factor of 4, while 1300 pixels leave a remainder and fail.
    const int sw = (int)std::lround(std::fabs(e[2] - e[0])), sh = (int)std::lround(std::fabs(e[3] - e[1]));
    return sw > 0 && sh > 0 && iw % sw == 0 && ih % sh == 0;
}

// The copy program's quad: corner (0, 0) of the viewport takes uv (x0, y0), as in the full-screen triangle.
void present_copy_draw(const float uv[4]) {
    GlRenderer& s = g_glr;
    // Four vertices of x, y, u, v in strip order, uploaded anew for each draw because the uv
    // rectangle changes between calls.
    const float q[16] = {-1, -1, uv[0], uv[1], 1, -1, uv[2], uv[1], -1, 1, uv[0], uv[3], 1, 1, uv[2], uv[3]};
    p_glUseProgram(s.present_copy_prog);
    p_glUniform1i(s.present_copy_uTex, 0);
    p_glBindVertexArray(s.present_copy_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s.present_copy_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, sizeof q, q, GL_STREAM_DRAW);
    p_glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    p_glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// One textured quad of the present program: the texture's uv rectangle into the image.
void present_quad(GLuint tex, const float uv[4], int ix, int iy, int iw, int ih, int linear, int lines) {
    // Takes the cheapest program that gives the right picture: the copy quad for a whole scale,
    // the plain program for any other scale, and the full one when scanlines or gamma are wanted.
    // The picture goes to the window's framebuffer in window coordinates, which count upwards from
    // the bottom.
    GlRenderer& s = g_glr;
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Scissor, blending, stencil and depth tests may still be set from earlier drawing, and any of
    // them could hide or mix parts of the picture.
    p_glDisable(GL_SCISSOR_TEST);
    p_glDisable(GL_BLEND);
    p_glDisable(GL_STENCIL_TEST);
    p_glDisable(GL_DEPTH_TEST);
    p_glViewport(ix, iy, iw, ih);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, tex);
    GLint filter = linear ? GL_LINEAR : GL_NEAREST;
    // The filter is a property of the texture and stays with it after the draw, so each call sets
    // it again.
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    // A line count of 0 turns scanlines off for this quad; overlays, the bezel and a held window
    // picture pass 0.
    int scan = s.scanline_on && ih > 0 && lines > 0;
    // A gamma of exactly 1 changes nothing, and zero or less counts as no grading too.
    const bool graded = s.present_gamma > 0.0f && s.present_gamma != 1.0f;
    if (!scan && !graded && s.present_copy_prog && s_pr.plain_present && whole_scale(uv, iw, ih)) {
        present_copy_draw(uv);
        p_glBindVertexArray(0);
        p_glBindTexture(GL_TEXTURE_2D, 0);
        p_glUseProgram(0);
        return;
    }
    if (!scan && !graded && s.present_plain_prog && s_pr.plain_present) {
        p_glUseProgram(s.present_plain_prog);
        p_glUniform1i(s.present_plain_uTex, 0);
        p_glUniform4f(s.present_plain_uUvRect, uv[0], uv[1], uv[2], uv[3]);
    } else {
        present_full_uniforms(uv, scan, ih, lines);
    }
    // The three vertices carry no attributes, but a core profile still requires a bound vertex
    // array to draw.
    p_glBindVertexArray(s.empty_vao);
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glBindTexture(GL_TEXTURE_2D, 0);
    p_glUseProgram(0);
}

// Sets every uniform on each use, since values stay in the program from the last quad drawn with
// it.
void present_full_uniforms(const float uv[4], int scan, int ih, int lines) {
    GlRenderer& s = g_glr;
    p_glUseProgram(s.present_prog);
    p_glUniform1i(s.present_uTex, 0);
    p_glUniform4f(s.present_uUvRect, uv[0], uv[1], uv[2], uv[3]);
    p_glUniform1i(s.present_uSharp, 0);
    p_glUniform1i(s.present_uChroma, 0);
    p_glUniform1f(s.present_uGamma, s.present_gamma);
    p_glUniform1i(s.present_uScanline, scan);
    p_glUniform1f(s.present_uScanStrength, s.scanline_strength);
    p_glUniform1f(s.present_uScanLines, (float)lines);
    // Output pixels per source line: 240 lines in an image 960 high give 4. Without lines the
    // value is 1, which avoids a division by zero.
    p_glUniform1f(s.present_uScanScale, lines > 0 ? (float)ih / (float)lines : 1.0f);
}

// Drawn over the black clear and before the picture, which then covers its middle. It is left out
// when the image already fills the window.
void present_bezel(int ww, int wh, int ix, int iy, int iw, int ih) {
    if (!s_pr.bezel_tex || ww < 1 || wh < 1) return;
    if (ix <= 0 && iy <= 0 && iw >= ww && ih >= wh) return;
    const float uv[4] = {0.0f, 1.0f, 1.0f, 0.0f};
    present_quad(s_pr.bezel_tex, uv, 0, 0, ww, wh, 1, 0);
}

// True when a swap is wanted even though the picture has not changed, which overrules the skip
// rule. During a replay the on-screen display's answer comes from the record.
bool cadence_or_plane_wants_present() {
    const bool osd = s_rth_ov.active ? s_rth_ov.osd_present != 0 : s_links.osd_needs_present() != 0;
    return osd || s_links.vsync_owns_cadence() != 0 || gl_renderer_interpolation_owns_cadence() != 0;
}

void swap_count(int path) {
    gl_swap_with_osd();
    ++s_pr.probe_swap;
    // Counts down on real swaps, so a forced run ends after that many pictures have been handed
    // over.
    if (s_pr.force_remaining > 0) --s_pr.force_remaining;
    (void)path;
}

// The present just made, for the skip rule of the next.
void present_remember(int path, int x, int y, int w, int h) {
    s_pr.last_path = path;
    s_pr.last_dx = x;
    s_pr.last_dy = y;
    s_pr.last_dw = w;
    s_pr.last_dh = h;
}

}  // namespace

void gl_window_clear_black() { clear_window_black(); }

// With gl_present_keep_restore this brackets presents that must leave no trace in the skip rule.
// The ring and the counters are not part of what is kept.
void gl_present_keep_save(GlPresentKeep* out) {
    *out = GlPresentKeep{s_pr.last_path, s_pr.last_dx, s_pr.last_dy, s_pr.last_dw, s_pr.last_dh, s_pr.force_remaining};
}

void gl_present_keep_restore(const GlPresentKeep* in) {
    s_pr.last_path = in->last_path;
    s_pr.last_dx = in->last_dx;
    s_pr.last_dy = in->last_dy;
    s_pr.last_dw = in->last_dw;
    s_pr.last_dh = in->last_dh;
    s_pr.force_remaining = in->force_remaining;
}

uint64_t gl_present_frame_count() { return s_pr.frame_count; }

int gl_present_png_write(FILE* f, const uint8_t* rgb, uint32_t w, uint32_t h) {
    return s_links.png_write_rgb(f, rgb, w, h);
}

void gl_present_bezel(int ww, int wh, int ix, int iy, int iw, int ih) { present_bezel(ww, wh, ix, iy, iw, ih); }

void gl_present_quad(GLuint tex, const float uv[4], int ix, int iy, int iw, int ih, int linear, int lines) {
    present_quad(tex, uv, ix, iy, iw, ih, linear, lines);
}

// Path 4 goes through the same count as the others, so it also uses up one forced present.
void gl_present_swap_counted() { swap_count(4); }

// A new context has a new present texture and no bezel; the probe switch is read again.
void gl_present_on_context() {
    // The old names died with the old context. They are forgotten and not deleted, since in the
    // new context the same numbers could belong to other objects.
    gl_postfx_forget_gl();
    gl_interp_forget_gl();
    gl_fg_forget_gl();
    rthf_forget_gl();
    interp_reset();
    s_hold = HoldState{};
    // A zero size makes upload_bgra allocate storage for the new texture instead of updating
    // storage that does not exist.
    s_pr.tex_w = s_pr.tex_h = 0;
    s_pr.bezel_tex = 0;
    s_pr.osd_tex = 0;
    s_pr.osd_tw = s_pr.osd_th = 0;
    s_pr.probe_env = -1;
    s_pr.last_path = -1;
    s_pr.rec_path = -1;
}

// ---- image rectangle and records ----

void letterbox_rect_aspect(int ww, int wh, int num, int den, int* x, int* y, int* w, int* h) {
    if (num < 1 || den < 1 || fill_screen()) {
        *x = *y = 0;
        *w = ww;
        *h = wh;
        return;
    }
    // The height the full width would need at this aspect; whichever axis is too short sets the
    // size. A window of 1920 x 1080 at 4:3 would need 1440 rows, so the image becomes 1440 x 1080
    // at x 240.
    int fit_h = (int)((int64_t)ww * den / num);
    if (wh >= fit_h) {
        *w = ww;
        *h = fit_h;
        *x = 0;
        *y = (wh - fit_h) / 2;
    } else {
        *w = (int)((int64_t)num * wh / den);
        *h = wh;
        *x = (ww - *w) / 2;
        *y = 0;
    }
}

// The single place where the aspect choice and the letterbox meet; fresh presents and held
// pictures both use it, so they land on the same pixels.
void gl_present_image_rect(int fixed43, int ww, int wh, int* x, int* y, int* w, int* h) {
    int num, den;
    aspect_for(fixed43, &num, &den);
    letterbox_rect_aspect(ww, wh, num, den, x, y, w, h);
}

// Runs after the picture is drawn and before the swap, since it reads the back buffer, whose
// content is undefined after a swap. It also applies the effects, so hold_capture_drawable comes
// after it to keep them in the held picture.
void pres_record(int path, int sx, int sy, int sw, int sh, int ix, int iy, int iw, int ih) {
    int ww, wh;
    window_size(&ww, &wh);
    if (path != s_pr.rec_path || ix != s_pr.rec_img[0] || iy != s_pr.rec_img[1] || iw != s_pr.rec_img[2] ||
        ih != s_pr.rec_img[3]) {
        std::printf("BRINDLE_PRESENT path=%d source=%dx%d drawable=%dx%d image_rect=%d,%d,%d,%d\n", path, sw, sh, ww,
                    wh, ix, iy, iw, ih);
        std::fflush(stdout);
        s_pr.rec_path = path;
        s_pr.rec_img[0] = ix;
        s_pr.rec_img[1] = iy;
        s_pr.rec_img[2] = iw;
        s_pr.rec_img[3] = ih;
    }
    // The switch is read on the first record after start or after a new context.
    if (s_pr.probe_env < 0) {
        const char* e = env_get("PSX_GL_PRESENT_PROBE");
        s_pr.probe_env = e && std::strcmp(e, "1") == 0;
    }
    GlPresentRecord r{};
    r.frame = (uint32_t)s_pr.frame_count++;
    r.ms = psx_sdl_ticks_ms();
    r.path = (uint8_t)path;
    r.src[0] = (int16_t)sx;
    r.src[1] = (int16_t)sy;
    r.src[2] = (int16_t)sw;
    r.src[3] = (int16_t)sh;
    r.img[0] = (int16_t)ix;
    r.img[1] = (int16_t)iy;
    r.img[2] = (int16_t)iw;
    r.img[3] = (int16_t)ih;
    if (s_pr.probe_env && ready()) {
        // glGetError also clears the error it returns, so a later check will not see this one
        // again.
        r.gl_error = (int16_t)p_glGetError();
        uint8_t px[4] = {0, 0, 0, 0};
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        // One pixel from the middle of the image. Reading it back makes the CPU wait for the GPU,
        // which is why the probe is off unless asked for.
        p_glReadPixels(ix + iw / 2, iy + ih / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        r.win_rgb[0] = px[0];
        r.win_rgb[1] = px[1];
        r.win_rgb[2] = px[2];
        // Path 0 also samples the middle of the source rectangle, so a wrong window colour can be
        // told apart from a wrong source.
        if (path == 0) {
            int S = g_glr.hr_scale;
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g_glr.hr_fbo);
            p_glReadPixels((sx + sw / 2) * S, (sy + sh / 2) * S, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
            r.hr_rgb[0] = px[0];
            r.hr_rgb[1] = px[1];
            r.hr_rgb[2] = px[2];
            r.hr_valid = 1;
        }
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }
    // The slot is the running number modulo the ring size, so the oldest record is overwritten
    // once the ring is full.
    s_pr.ring[s_pr.seq % GL_PRES_RING] = r;
    ++s_pr.seq;
    // The probe above saw the picture as drawn; the effects go over it before the swap.
    if ((path == 0 || path == 1 || path == 4) && postfx_any_on()) postfx_present(path != 4, 1, ix, iy, iw, ih);
}

int gl_renderer_pres_get(uint64_t index, GlPresentRecord* out) {
    gl_rth_acquire("pres_get");
    // The index is a running number, not a slot. Only the last GL_PRES_RING records still exist:
    // an older index would land on a newer record in the same slot, and one at or above seq has
    // not been written.
    if (!out || index >= s_pr.seq || s_pr.seq - index > GL_PRES_RING) return 0;
    *out = s_pr.ring[index % GL_PRES_RING];
    return 1;
}

uint64_t gl_renderer_pres_total(void) {
    gl_rth_acquire("pres_total");
    return s_pr.seq;
}

// One step of scale per 480 window rows, held between 1 and 8: 1080 rows give scale 2 and margin
// 16, 2160 rows give scale 4 and margin 32.
void gl_osd_plane_layout(int window_h, int* scale, int* margin) {
    int n = window_h / 480;
    n = n < 1 ? 1 : (n > 8 ? 8 : n);
    *scale = n;
    *margin = 8 * n;
}

namespace {

// The window's back buffer as RGB rows, top row first.
bool read_window_rgb(int ww, int wh, std::vector<uint8_t>* out) {
    if (ww < 1 || wh < 1) return false;
    std::vector<uint8_t> raw((size_t)ww * (size_t)wh * 3);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // Rows must be packed without padding to match the buffer. With the usual alignment of 4, a
    // window 1366 wide has 4098-byte rows that GL would pad to 4100, running past the end.
    p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glReadPixels(0, 0, ww, wh, GL_RGB, GL_UNSIGNED_BYTE, raw.data());
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    out->resize(raw.size());
    const size_t row = (size_t)ww * 3;
    // GL delivers the bottom row first, so the rows are copied in reverse order.
    for (int y = 0; y < wh; ++y)
        std::memcpy(out->data() + (size_t)y * row, raw.data() + (size_t)(wh - 1 - y) * row, row);
    return true;
}

bool write_png(const char* path, const std::vector<uint8_t>& rgb, int w, int h) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok = s_links.png_write_rgb(f, rgb.data(), (uint32_t)w, (uint32_t)h) == 1;
    // Buffered data may fail to reach the disk only at the close, so its result counts too. The
    // close stands first in the condition so that it also runs after a failed write.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) std::remove(path);  // a cut picture would pass for a whole one
    return ok;
}

void burst_finish() {
    bool ok = s_burst.taken > 0;
    for (int i = 0; i < s_burst.taken; ++i) {
        char path[640];
        // A base of shot with frame 1234 as the first real picture gives shot_00_r_f1234.png.
        std::snprintf(path, sizeof path, "%s_%02d_%c_f%llu.png", s_burst.base, i, s_burst.kinds[(size_t)i],
                      (unsigned long long)s_burst.frames[(size_t)i]);
        // The write stands before ok so that a failed picture does not stop the remaining ones
        // from being written.
        ok = write_png(path, s_burst.rgb[(size_t)i], s_burst.w, s_burst.h) && ok;
    }
    s_burst.taken = 0;
    s_burst.rgb.clear();
    s_burst.frames.clear();
    s_burst.kinds.clear();
    // Reported once for the whole burst, after the state is cleared, and as a success only if each
    // picture was written.
    s_links.shot_done(ok ? 1 : 0);
}

// Adds one picture and its two labels together, since burst_finish reads the three lists by the
// same index. The burst is written within this call when it reaches its length.
void burst_capture(int ww, int wh) {
    s_burst.rgb.emplace_back();
    read_window_rgb(ww, wh, &s_burst.rgb.back());
    s_burst.frames.push_back(s_pr.frame_count);
    s_burst.kinds.push_back(gl_fg_presenting() ? 'g' : 'r');
    ++s_burst.taken;
    if (s_burst.taken >= s_burst.len) burst_finish();
}

// Called after the overlay planes are drawn and before the swap, so a shot shows the overlays too.
void screenshots(int ww, int wh) {
    if (s_burst.len < 0) {
        const char* e = env_get("PSX_PRESENT_SHOT_BURST");
        int n = e ? std::atoi(e) : 0;
        // The cap matters because the burst stays uncompressed in memory: at 1920 x 1080 a picture
        // takes about 6.2 MB, so 240 of them take about 1.5 GB.
        s_burst.len = n < 0 ? 0 : (n > 240 ? 240 : n);
    }
    if (s_burst.taken > 0) {
        if (ww != s_burst.w || wh != s_burst.h)
            burst_finish();  // a new window size ends the burst early
        else
            burst_capture(ww, wh);
        return;
    }
    // A single shot may wait for an in-between frame of frame generation.
    if (s_burst.len == 0 && !gl_fg_presenting() && env_switch_read("PSX_PRESENT_SHOT_GENERATED", false)) return;
    char path[512];
    if (!s_links.shot_take(path, (int)sizeof path)) return;
    if (s_burst.len > 0) {
        // The first picture belongs to the same swap as the request. From then on taken is above
        // zero, and later swaps take the branch above until the burst ends.
        std::snprintf(s_burst.base, sizeof s_burst.base, "%s", path);
        s_burst.w = ww;
        s_burst.h = wh;
        burst_capture(ww, wh);
        return;
    }
    std::vector<uint8_t> rgb;
    bool ok = read_window_rgb(ww, wh, &rgb) && write_png(path, rgb, ww, wh);
    s_links.shot_done(ok ? 1 : 0);
}

// Later planes cover earlier ones: the display text at the top left, the volume at the right, the
// rewind strip at the bottom and the menu over the whole window.
void display_planes(int ww, int wh) {
    int n, m;
    gl_osd_plane_layout(wh, &n, &m);
    GlRthPlane pl[4];
    float slide = 0.0f;
    gl_present_gather_planes(pl, nullptr, &slide);
    if (pl[0].pixels) gl_draw_osd_image(pl[0].pixels, pl[0].w, pl[0].h, pl[0].w * n, pl[0].h * n, m, m, ww, wh);
    if (pl[1].pixels) {
        const GlRthPlane& v = pl[1];
        // Against the right margin and centred in height. When the window is too small for the
        // plane, the position falls back to the margin instead of going negative.
        int x = ww - v.w * n - m;
        int y = wh > v.h * n ? (wh - v.h * n) / 2 : m;
        gl_draw_osd_image(v.pixels, v.w, v.h, v.w * n, v.h * n, x > 0 ? x : m, y, ww, wh);
    }
    if (pl[2].pixels) {
        const GlRthPlane& r = pl[2];
        // The strip grows with the window measured against 480 rows: 60 rows in a window of 1080
        // become 135. The test against 3840 is 8 times 480, so a result under 8 rows is replaced
        // by the picture's own height.
        int drawn = r.h * wh >= 3840 ? r.h * wh / 480 : r.h;
        // A slide of 0 puts the strip just below the window, where gl_draw_osd_image drops it, and
        // 1 shows it whole.
        int y = wh - (int)std::lround(slide * (float)drawn);
        gl_draw_osd_image(r.pixels, r.w, r.h, ww, drawn, 0, y, ww, wh);
    }
    if (pl[3].pixels) gl_draw_osd_image(pl[3].pixels, pl[3].w, pl[3].h, ww, wh, 0, 0, ww, wh);
}

// Into the bound texture: storage is made again only when the size changes.
void upload_bgra(const void* pixels, int w, int h, int* tex_w, int* tex_h) {
    // The caller binds the texture, and tex_w and tex_h must be the recorded size of that same
    // texture; a stale size would update storage of another shape.
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (w == *tex_w && h == *tex_h) {
        p_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        return;
    }
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    *tex_w = w;
    *tex_h = h;
}

}  // namespace

// Null brings back the neutral set. Each empty slot is filled as well, so callers use the links
// without a null test; a slot added to GlPresentLinks needs a line here and an entry in kNoLinks.
void gl_renderer_set_present_links(const GlPresentLinks* links) {
    GlPresentLinks& l = s_links;
    l = links ? *links : kNoLinks;
    if (!l.osd_image) l.osd_image = kNoLinks.osd_image;
    if (!l.volume_image) l.volume_image = kNoLinks.volume_image;
    if (!l.rewind_image) l.rewind_image = kNoLinks.rewind_image;
    if (!l.rewind_slide) l.rewind_slide = kNoLinks.rewind_slide;
    if (!l.menu_image) l.menu_image = kNoLinks.menu_image;
    if (!l.osd_needs_present) l.osd_needs_present = kNoLinks.osd_needs_present;
    if (!l.osd_present_done) l.osd_present_done = kNoLinks.osd_present_done;
    if (!l.vsync_owns_cadence) l.vsync_owns_cadence = kNoLinks.vsync_owns_cadence;
    if (!l.shot_take) l.shot_take = kNoLinks.shot_take;
    if (!l.shot_done) l.shot_done = kNoLinks.shot_done;
    if (!l.png_write_rgb) l.png_write_rgb = kNoLinks.png_write_rgb;
}

// Fills all four entries in drawing order; a plane that is not shown has null pixels. The other
// two outputs are optional.
void gl_present_gather_planes(GlRthPlane out[4], uint32_t* osd_present, float* slide) {
    // The replayed record's planes belong to the render thread; the guest thread, recording the
    // next present meanwhile, asks the presenter.
    if (rt_on_render_thread() && s_rth_ov.active) {
        for (int i = 0; i < 4; ++i) out[i] = s_rth_ov.plane[i];
        if (osd_present) *osd_present = s_rth_ov.osd_present;
        if (slide) *slide = s_rth_ov.rewind_slide;
        return;
    }
    int (*const get[4])(const uint32_t**, int*, int*) = {s_links.osd_image, s_links.volume_image, s_links.rewind_image,
                                                         s_links.menu_image};
    for (int i = 0; i < 4; ++i) {
        GlRthPlane p{};
        // A plane counts only if its getter says yes and also gives pixels and a positive size.
        // Otherwise whatever the getter wrote is thrown away.
        if (get[i](&p.pixels, &p.w, &p.h) && p.pixels && p.w > 0 && p.h > 0)
            out[i] = p;
        else
            out[i] = GlRthPlane{};
    }
    if (osd_present) *osd_present = s_links.osd_needs_present() ? 1u : 0u;
    if (slide) *slide = s_links.rewind_slide();
}

void gl_present_osd_done() { s_links.osd_present_done(); }

// Copies the record but not the pixels its planes point to, so these must stay alive until the
// overlay is cleared with null.
void gl_present_set_overlay(const GlRthOverlay* ov) { s_rth_ov = ov ? *ov : GlRthOverlay{}; }

void gl_draw_osd_image(const uint32_t* pixels, int img_w, int img_h, int dst_w, int dst_h, int x, int y, int win_w,
                       int win_h) {
    if (!pixels || img_w < 1 || img_h < 1 || dst_w < 1 || dst_h < 1 || win_w < 1 || win_h < 1 || !ready()) return;
    // Made on first use, because gl_present_on_context sets the name to 0 for a new context.
    if (!s_pr.osd_tex) p_glGenTextures(1, &s_pr.osd_tex);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, s_pr.osd_tex);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    upload_bgra(pixels, img_w, img_h, &s_pr.osd_tw, &s_pr.osd_th);
    p_glBindTexture(GL_TEXTURE_2D, 0);
    // A picture that crosses the right or bottom edge is squeezed into the space left, since the
    // uv rectangle stays whole. At x 1800 in a window of 1920, a width of 200 becomes 120. With no
    // space left nothing is drawn.
    int w = x + dst_w > win_w ? win_w - x : dst_w;
    int h = y + dst_h > win_h ? win_h - y : dst_h;
    if (w < 1 || h < 1) return;
    // Rows top first: the window's top samples the picture's first row.
    const float uv[4] = {0.0f, 1.0f, 1.0f, 0.0f};
    // Gamma is for the game's picture, so it is set to neutral for the overlay and put back
    // afterwards.
    float gamma = g_glr.present_gamma;
    g_glr.present_gamma = 1.0f;
    // The position counts from the top of the window while the viewport counts from the bottom,
    // hence the conversion.
    present_quad(s_pr.osd_tex, uv, x, win_h - (y + h), w, h, 0, 0);
    g_glr.present_gamma = gamma;
}

// Skipped presents call this too: nothing is drawn for them, but the guest's frame has still
// ended.
void gl_perf_present_enter(void) {
    // A new frame: the next depth-tested triangle starts the depth buffer afresh.
    depth_invalidate(4);
    // On the render thread the widescreen snapshot was taken when the present was recorded.
    if (!(g_glr.rth_on && rt_on_render_thread())) psx_ws_dbg_gate_frame_snapshot();
}

// The order is fixed: overlays first, then the screenshots that should contain them, then frame
// generation, which may keep the finished picture, and the swap last.
void gl_swap_with_osd(void) {
    int ww = 0, wh = 0;
    window_size(&ww, &wh);
    if (ready() && ww > 0 && wh > 0) {
        display_planes(ww, wh);
        // A replayed present's overlay was handed over when it was recorded.
        if (!s_rth_ov.active) gl_present_osd_done();
        screenshots(ww, wh);
    }
    gl_fg_before_swap();
    // Frame generation holds the real frame back until its in-between frames are shown.
    if (gl_fg_keep_real()) return;
    g_diag_links.latency_ring_mark(2);
    gl_swap_now();
    g_diag_links.latency_ring_mark(3);
}

// The bare swap with its timing. The time given to dynamic resolution starts before
// rthf_before_swap, while the other two receivers get the time of the swap alone.
void gl_swap_now(void) {
    const bool dyn = gl_dynres_on() != 0;
    const uint64_t t0 = dyn ? psx_sdl_performance_counter() : 0;
    if (rt_on_render_thread()) rthf_before_swap();
    const uint64_t b = rt_now_ns();
    // With pt_on set, gl_rth_pt_swap takes the place of the window swap.
    if (g_rth.pt_on)
        gl_rth_pt_swap();
    else if (g_glr.win)
        psx_sdl_gl_swap(g_glr.win);
    const uint64_t spent = rt_now_ns() - b;
    if (rt_on_render_thread()) rthf_add_swap_ns(spent);
    gl_fg_note_swap(spent);
    if (dyn) gl_dynres_note_swap(psx_sdl_performance_counter() - t0);
}

// ---- skip rule and probes ----

void present_force(int presents) {
    // All blocks become dirty, so rectangles not shown recently are redrawn as well, whenever
    // their turn comes.
    std::memset(g_glr.present_dirty, 1, sizeof g_glr.present_dirty);
    s_pr.last_path = -1;
    s_pr.force_remaining = presents;
    // A held picture predates whatever made the presents stale.
    s_hold.kind = 0;
}

void gl_renderer_invalidate_present(void) {
    gl_rth_acquire("invalidate_present");
    interp_reset();
    present_force(8);
}

void gl_renderer_set_lean_programs(int on) {
    // Off sends each quad of present_quad through the full program.
    s_pr.plain_present = on != 0;
    gl_tex_variants_enable(on);
}

int gl_renderer_present_rect_dirty(int x, int y, int w, int h) { return rect_dirty(x, y, w, h) ? 1 : 0; }

void gl_renderer_present_probe_reset(void) {
    s_pr.probe_skip = s_pr.probe_swap = 0;
    g_glr.probe_dirty_marks = 0;
}

// Reading also starts a new count. The forced presents left are state and not a count, so the
// reset does not touch them.
void gl_renderer_present_probe_take(uint64_t* skipped, uint64_t* swaps, uint64_t* dirty_marks, int* forced_left) {
    if (skipped) *skipped = s_pr.probe_skip;
    if (swaps) *swaps = s_pr.probe_swap;
    if (dirty_marks) *dirty_marks = g_glr.probe_dirty_marks;
    if (forced_left) *forced_left = s_pr.force_remaining;
    gl_renderer_present_probe_reset();
}

// ---- the present paths ----

void gl_renderer_present_vram(int x, int y, int w, int h, int aa, int aspect43) {
    GlRenderer& s = g_glr;
    // In record mode the call is stored for the render thread and returns. If the record is
    // refused, gl_rth_acquire comes first and the present is made here.
    if (rth_record_mode()) {
        const uint32_t args[6] = {(uint32_t)x, (uint32_t)y, (uint32_t)w, (uint32_t)h, (uint32_t)aa, (uint32_t)aspect43};
        if (rth_record_present(RTOP_PRESENT_VRAM, 6, args)) return;
        gl_rth_acquire("present_oversize");
    }
    if (!ready()) return;
    // Queued drawing and uploads go out before the dirty test and the sampling, so that both work
    // on the current picture.
    flush_batches(SITE_PRESENT);
    flush_cpu_upload();
    const bool dirty = rect_dirty(x, y, w, h);
    // A skip needs all of this: no forced presents left, the same path and rectangle as last time,
    // no dirty block and nobody asking for a swap. There is then no swap at all, and the window
    // goes on showing its last picture.
    if (s_pr.force_remaining < 1 && s_pr.last_path == 0 && s_pr.last_dx == x && s_pr.last_dy == y &&
        s_pr.last_dw == w && s_pr.last_dh == h && !dirty && !cadence_or_plane_wants_present()) {
        ++s_pr.probe_skip;
        g_diag_links.gpu_timeline_note(7, 2, (uint32_t)x | (uint32_t)y << 16);
        gl_perf_present_enter();
        return;
    }
    gl_perf_present_enter();
    int ww, wh;
    window_size(&ww, &wh);
    int ix, iy, iw, ih;
    gl_present_image_rect(aspect43, ww, wh, &ix, &iy, &iw, &ih);
    int S = s.hr_scale;
    GLuint src = s.hr_tex, src_fbo = s.hr_fbo;
    // The extent of the source texture in video-memory units: a surface kept larger than the
    // scale after a step down spans more than 1024 x 512.
    float ext_w = 1024.0f, ext_h = 512.0f;
    // With storage for scale 4 and a current scale of 2, the texture spans 2048 x 1024 units. The
    // right edge of a 320-wide picture is then at u 0.15625, which is texel 640 of 4096.
    if (s.hr_alloc > S && S > 0) {
        ext_w = 1024.0f * (float)s.hr_alloc / (float)S;
        ext_h = 512.0f * (float)s.hr_alloc / (float)S;
    }
    int sx = x;
    // In window mode the tile holding the displayed columns is the source (none: the 1x surface).
    if (const HiwTile* t = s.hiw ? hiw_ensure(x, x + w) : nullptr) {
        S = s.out_scale;
        src = t->tex;
        src_fbo = t->fbo;
        // From here the source column counts from the tile's left edge, while x stays the video
        // memory column for the skip rule and the records.
        sx = x - t->x0;
        ext_w = (float)(t->x1 - t->x0);
        ext_h = 512.0f;
    }
    // A source more than a quarter larger than the image is filtered, since nearest sampling would
    // drop whole rows or columns. A source of 320 at scale 4 has 1280 columns; an image 960 wide
    // allows 1200, so it is smoothed.
    bool reduced = S >= 2 && (w * S > iw * 5 / 4 || h * S > ih * 5 / 4);
    const int linear = aa || reduced;
    int num, den;
    aspect_for(aspect43, &num, &den);
    // A stereo present covers the whole window itself, so the bezel, the image rectangle and the
    // hold copy are left out.
    if (gl_stereo_present(x, y, w, h, ww, wh, num, den)) {
        pres_record(5, x, y, w, h, 0, 0, ww, wh);
        swap_count(5);
        rect_clean(x, y, w, h);
        present_remember(5, x, y, w, h);
        gl_dynres_present_done();
        return;
    }
    // Blending takes the frame: its in-between presents show it.
    if (interp_capture(src_fbo, sx, y, w, h, linear, aspect43, 0, x, y, dirty)) {
        hold_capture_native_fbo(src_fbo, sx, y, w, h, aspect43, linear);
        interp_present_source_interval();
        rect_clean(x, y, w, h);
        present_remember(0, x, y, w, h);
        gl_dynres_present_done();
        return;
    }
    // The clear is needed only when the image leaves part of the window free; a full image
    // overwrites each pixel.
    if (ix > 0 || iy > 0 || iw < ww || ih < wh) clear_window_black();
    present_bezel(ww, wh, ix, iy, iw, ih);
    // The source rows run downwards in video memory and upwards in the window.
    const float uv[4] = {(float)sx / ext_w, (float)(y + h) / ext_h, (float)(sx + w) / ext_w, (float)y / ext_h};
    present_quad(src, uv, ix, iy, iw, ih, linear, h);
    // Comes before pres_record, which runs the effects that work from this source.
    postfx_note_source(src_fbo, src, ext_w, ext_h, sx, y, w, h);
    pres_record(0, x, y, w, h, ix, iy, iw, ih);
    g_diag_links.gpu_timeline_note(6, 2, (uint32_t)x | (uint32_t)y << 16);
    // Effects and a bezel are in the window's picture only; a tile's surface has its own size.
    if (!s.hiw && !postfx_any_on() && !s_pr.bezel_tex)
        hold_capture_source(src_fbo, (int)(ext_w * (float)S + 0.5f), (int)(ext_h * (float)S + 0.5f), sx * S, y * S,
                            (sx + w) * S, (y + h) * S, uv, aspect43, linear, h);
    else
        hold_capture_drawable();
    swap_count(0);
    // The marks are cleared once the picture has been handed over, so on each early return above
    // the swap they are still set for the next present.
    rect_clean(x, y, w, h);
    present_remember(0, x, y, w, h);
    coh_record(GL_COH_PRESENT, x, y, x + w - 1, y + h - 1);
    gl_dynres_present_done();
}

// Returns 1 when the present is handled, which includes a skipped or recorded one, and 0 when no
// wide target with this base exists and the caller has to show its own frame.
int gl_renderer_present_wide_fbo(int base, int y, int h, int aa) {
    GlRenderer& s = g_glr;
    if (rth_record_mode()) {
        // The caller falls back to its own frame on 0, so only a predicted target is recorded.
        if (!rth_mirror_has_wide(base)) return 0;
        const uint32_t args[4] = {(uint32_t)base, (uint32_t)y, (uint32_t)h, (uint32_t)aa};
        if (rth_record_present(RTOP_PRESENT_WIDE_FBO, 4, args)) return 1;
        gl_rth_acquire("present_oversize");
    }
    if (!ready() || s.wide_w <= 0) return 0;
    int slot = -1;
    // Targets are found by their base, and the loop stops at the first slot that has a framebuffer
    // and the same base.
    for (int i = 0; i < 4 && slot < 0; ++i)
        if (s.wide_fbo[i] && s.wide_base[i] == base) slot = i;
    if (slot < 0) return 0;
    flush_batches(SITE_PRESENT);
    flush_cpu_upload();
    gl_dynres_note_wide_rows(slot, y, h);
    // Path 1 watches whole block rows: the wide frame shows columns beyond the 4:3 picture.
    const bool dirty = rect_dirty(0, y, 1024, h);
    // The skip rule stores the base in the place of x and the target's width in the place of w, so
    // a change of the wide width also forces a redraw.
    if (s_pr.force_remaining < 1 && s_pr.last_path == 1 && s_pr.last_dx == base && s_pr.last_dy == y &&
        s_pr.last_dw == s.wide_w && s_pr.last_dh == h && !dirty && !cadence_or_plane_wants_present()) {
        ++s_pr.probe_skip;
        g_diag_links.gpu_timeline_note(7, 1, (uint32_t)base | (uint32_t)y << 16);
        gl_perf_present_enter();
        return 1;
    }
    gl_perf_present_enter();
    // Has to run before the target is sampled. The result says whether the centre was taken from
    // the main surface, which the effects need to know further down.
    const int centre_from_hr = wide_blit_center(s.wide_fbo[slot], base);
    int ww, wh;
    window_size(&ww, &wh);
    int ix, iy, iw, ih;
    gl_present_image_rect(0, ww, wh, &ix, &iy, &iw, &ih);
    // A target kept larger than the output scale after a step down spans more than its width.
    const int S = s.out_scale, A = s.wide_as[slot] > S ? s.wide_as[slot] : S;
    const float ext_w = (float)s.wide_w * (float)A / (float)S, ext_h = 512.0f * (float)A / (float)S;
    bool reduced = S >= 2 && (s.wide_w * S > iw * 5 / 4 || h * S > ih * 5 / 4);
    const int linear = aa || reduced;
    if (interp_capture(s.wide_fbo[slot], 0, y, s.wide_w, h, linear, 0, 1, base, y, dirty)) {
        hold_capture_native_fbo(s.wide_fbo[slot], 0, y, s.wide_w, h, 0, linear);
        interp_present_source_interval();
        rect_clean(0, y, 1024, h);
        present_remember(1, base, y, s.wide_w, h);
        gl_dynres_present_done();
        return 1;
    }
    if (ix > 0 || iy > 0 || iw < ww || ih < wh) clear_window_black();
    present_bezel(ww, wh, ix, iy, iw, ih);
    const float uv[4] = {0.0f, (float)(y + h) / ext_h, (float)s.wide_w / ext_w, (float)y / ext_h};
    present_quad(s.wide_tex[slot], uv, ix, iy, iw, ih, linear, h);
    postfx_note_source(s.wide_fbo[slot], s.wide_tex[slot], ext_w, ext_h, 0, y, s.wide_w, h);
    // The fast path drew the centre's 3D into the main surface only: its marks come from there.
    if (centre_from_hr && !s.hiw && 2 * s.wide_off < s.wide_w) {
        const float hw = 1024.0f * (float)s.hr_alloc / (float)s.hr_scale,
                    hh = 512.0f * (float)s.hr_alloc / (float)s.hr_scale;
        postfx_note_center(s.hr_fbo, s.hr_tex, hw, hh, base, y, s.wide_w - 2 * s.wide_off, h, s.wide_off, s.wide_w);
    }
    pres_record(1, base, y, s.wide_w, h, ix, iy, iw, ih);
    g_diag_links.gpu_timeline_note(6, 1, (uint32_t)base | (uint32_t)y << 16);
    hold_capture_drawable();
    swap_count(1);
    rect_clean(0, y, 1024, h);
    present_remember(1, base, y, s.wide_w, h);
    coh_record(GL_COH_PRESENT, 0, y, s.wide_w - 1, y + h - 1);
    gl_dynres_present_done();
    return 1;
}

void gl_renderer_present(const uint32_t* pixels, int w, int h, int aa, int aspect43, int visible_w) {
    GlRenderer& s = g_glr;
    gl_rth_acquire("present");
    // A CPU frame breaks the run of frames being blended, so blending starts afresh.
    interp_reset();
    if (!ready()) return;
    clear_window_black();
    int ww, wh;
    window_size(&ww, &wh);
    int ix, iy, iw, ih;
    gl_present_image_rect(aspect43, ww, wh, &ix, &iy, &iw, &ih);
    if (!fill_screen()) {
        // A frame of fewer than 192 lines is shown at its share of 240 lines instead of being
        // stretched: 160 lines in an image 960 high take 640 rows, moved in by 160.
        if (h >= 1 && h <= 191) {
            int fh = ih;
            ih = (int)((int64_t)h * fh / 240);
            ih = ih < 1 ? 1 : ih;
            iy += (fh - ih) / 2;
        }
    }
    float right = 1.0f;
    // Only the left visible_w columns are shown, and the image narrows with them from its left
    // edge: 320 of 640 columns turn a width of 1440 into 720, with the right edge at u 0.5.
    if (visible_w > 0 && visible_w < w) {
        int fw = iw;
        iw = (int)((int64_t)visible_w * fw / w);
        iw = iw < 1 ? 1 : iw;
        right = (float)visible_w / (float)w;
    }
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, s.present_tex);
    // Without pixels the upload is skipped and the texture's last content is drawn again.
    if (w > 0 && h > 0 && pixels) upload_bgra(pixels, w, h, &s_pr.tex_w, &s_pr.tex_h);
    p_glBindTexture(GL_TEXTURE_2D, 0);
    float uv[4] = {0.0f, 1.0f, 1.0f, 0.0f};
    if (w > 0 && h > 0) {
        // The rectangle is drawn in by half a texel, so linear filtering cannot reach across the
        // visible edge into hidden columns.
        float hx = 0.5f / (float)w, hy = 0.5f / (float)h;
        uv[0] = hx;
        uv[1] = 1.0f - hy;
        uv[2] = right - hx;
        uv[3] = hy;
    }
    present_quad(s.present_tex, uv, ix, iy, iw, ih, aa && s.fmv_filter_cfg >= 1, h);
    pres_record(2, 0, 0, w, h, ix, iy, iw, ih);
    hold_capture_drawable();
    swap_count(2);
    // The path alone is enough here: paths 0 and 1 compare it first, so the next of them is drawn
    // in full.
    s_pr.last_path = 2;
}

// Shows black but goes through the same record, hold and swap steps as a picture, so a held repeat
// after it is black too.
void gl_renderer_present_blank(void) {
    gl_rth_acquire("present_blank");
    interp_reset();
    if (!ready()) return;
    clear_window_black();
    int ww, wh;
    window_size(&ww, &wh);
    pres_record(3, 0, 0, 0, 0, 0, 0, ww, wh);
    hold_capture_drawable();
    swap_count(3);
    s_pr.last_path = 3;
}

// ---- bezel ----

int gl_renderer_set_bezel(const uint8_t* rgba, int w, int h) {
    GlRenderer& s = g_glr;
    bool clear = !rgba || w < 1 || h < 1;
    s_pr.bezel_w = clear ? 0 : w;
    s_pr.bezel_h = clear ? 0 : h;
    // Deleting needs a live context; without one the name is simply dropped.
    if (s_pr.bezel_tex && s.ctx) p_glDeleteTextures(1, &s_pr.bezel_tex);
    s_pr.bezel_tex = 0;
    if (clear) return 1;
    if (!ready()) return 0;
    p_glGenTextures(1, &s_pr.bezel_tex);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, s_pr.bezel_tex);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    p_glBindTexture(GL_TEXTURE_2D, 0);
    return 1;
}

void gl_renderer_bezel_size(int* w, int* h) {
    if (w) *w = s_pr.bezel_w;
    if (h) *h = s_pr.bezel_h;
}

// ---- read-outs and wide fit ----

int gl_read_display_argb(int x, int y, int w, int h, uint32_t* dst, int stride, int capacity, int* out_w, int* out_h) {
    GlRenderer& s = g_glr;
    int S = display_scale();
    if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > 1024 || y + h > 512 || !ready() || !dst) return 0;
    // Capacity is in pixels and stride in bytes, and a stride must be whole pixels because GL
    // takes the row length in pixels. A 320 x 240 display at scale 4 needs 1,228,800 pixels and a
    // stride of at least 5120. The wide type keeps the product from overflowing.
    if ((int64_t)capacity < (int64_t)w * S * h * S || stride % 4 != 0 || stride < w * S * 4) return 0;
    flush_batches(SITE_PRESENT);
    flush_cpu_upload();
    GLuint fbo = s.hr_fbo;
    int rx = x;
    if (s.hiw) {
        const HiwTile* t = hiw_ensure(x, x + w);
        if (!t) return 0;
        fbo = t->fbo;
        rx = x - t->x0;
    }
    // A bound pixel-pack buffer would take the pixels in place of dst; the caller's read state
    // comes back afterwards.
    GLint prev_read = 0, prev_pbo = 0, prev_row = 0, prev_align = 4;
    p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prev_read);
    p_glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &prev_pbo);
    p_glGetIntegerv(GL_PACK_ROW_LENGTH, &prev_row);
    p_glGetIntegerv(GL_PACK_ALIGNMENT, &prev_align);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    p_glPixelStorei(GL_PACK_ROW_LENGTH, stride / 4);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // No flip is needed: row 0 of video memory is row 0 of the surface, so the top row arrives
    // first.
    p_glReadPixels(rx * S, y * S, w * S, h * S, GL_BGRA, GL_UNSIGNED_BYTE, dst);
    p_glPixelStorei(GL_PACK_ROW_LENGTH, prev_row);
    p_glPixelStorei(GL_PACK_ALIGNMENT, prev_align);
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, (GLuint)prev_pbo);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint)prev_read);
    // The surface's own alpha is replaced, so the caller gets opaque pixels.
    for (int r = 0; r < h * S; ++r)
        for (int c = 0; c < w * S; ++c) dst[(size_t)r * (size_t)(stride / 4) + (size_t)c] |= 0xFF000000u;
    if (out_w) *out_w = w * S;
    if (out_h) *out_h = h * S;
    return w * S * h * S;
}

int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* dst, int capacity, int* out_w, int* out_h) {
    gl_rth_acquire("read_display_hires");
    // The rows are packed without gaps, so the stride follows from the width and the read-out
    // scale.
    return gl_read_display_argb(x, y, w, h, dst, w * display_scale() * 4, capacity, out_w, out_h);
}

// Tries the GL surface first and falls back to the software renderer when the stride is not whole
// pixels, GL is not ready, depth24_skip_up is set or the read gives nothing.
int gl_renderer_capture_display_hires(uint32_t* dst, int stride, int x, int y, int w, int h) {
    gl_rth_acquire("capture_display_hires");
    GlRenderer& s = g_glr;
    int S = display_scale();
    if (w < 1 || h < 1 || !dst || stride < w * S * 4) return 0;
    // Has to stay ahead of the test of depth24_skip_up below.
    depth24_upload_policy();
    if (stride % 4 == 0 && ready() && !s.depth24_skip_up) {
        int got = gl_read_display_argb(x, y, w, h, dst, stride, (stride / 4) * h * S, nullptr, nullptr);
        if (got > 0) return got;
    }
    ensure_cpu();
    return sw_render_display_hires(dst, stride, x, y, w, h);
}

// Narrows an aspect whose wide target would exceed the largest texture. Returns 1 when num and den
// were replaced, and 0 when they already fit or the input is unusable.
int gl_renderer_fit_wide_aspect(int* num, int* den, int native_w) {
    GlRenderer& s = g_glr;
    if (!s.gl_max_dim || !ready() || !num || !den || *num < 1 || *den < 1) return 0;
    // Dynamic resolution may climb back to its ceiling, so the wide targets must fit there too.
    int scale = s.out_scale > s.alloc_scale ? s.out_scale : s.alloc_scale;
    if (scale < 1) scale = 1;
    // The widest target that fits, in pixels of scale 1. The targets are 512 rows high, so if even
    // those rows do not fit, G drops to 1 and any positive width ends up at 4:3.
    int64_t G = s.gl_max_dim / scale;
    if (s.gl_max_dim < 512 * scale) G = 1;
    int64_t a = *num, b = *den, N = native_w;
    int64_t need = N;
    // Only aspects wider than 4:3 add columns, the same number on both sides: 320 at 16:9 gives q
    // 53 and a width of 426.
    if (4 * b < 3 * a) {
        // N + 2 * floor(N (3a - 4b) / (8b) + 1/2)
        int64_t q = (2 * N * (3 * a - 4 * b) + 8 * b) / (16 * b);
        need = N + 2 * q;
    }
    if (G >= need) return 0;
    // With less than two spare columns there is no room to widen, so plain 4:3 is used.
    if (N >= G - 1) {
        *num = 4;
        *den = 3;
        return 1;
    }
    // Aims one column below the limit because rounding to equal sides can add one. With a limit of
    // 512 and 320 columns, 21:9 would need 560; the result is 2044:960, reduced to 511:240, which
    // comes out at exactly 512.
    int64_t n = 4 * (G - 1), d = 3 * N;
    int64_t x = n, y = d;
    while (y) {
        int64_t t = x % y;
        x = y;
        y = t;
    }
    *num = (int)(n / x);
    *den = (int)(d / x);
    return 1;
}

// ---- the hold surface ----

void gl_hold_rect(int ww, int wh, int tw, int th, int* x, int* y, int* w, int* h) {
    *x = *y = 0;
    *w = ww;
    *h = wh;
    // The aspects are compared by cross products, which avoids rounding. A held 1280 x 720 picture
    // in a window of 1000 x 1000 becomes 1000 x 562 at y 219. An empty picture size fills the
    // window.
    if (tw < 1 || th < 1 || (int64_t)wh * tw == (int64_t)ww * th) return;
    if ((int64_t)wh * tw < (int64_t)ww * th) {
        *w = (int)((int64_t)wh * tw / th);
        *w = *w < 1 ? 1 : *w;
        *x = (ww - *w) / 2;
    } else {
        *h = (int)((int64_t)ww * th / tw);
        *h = *h < 1 ? 1 : *h;
        *y = (wh - *h) / 2;
    }
}

namespace {

// An RGBA8 surface of w x h behind its framebuffer, made again only when the size changes.
void hold_surface_ensure(GLuint* tex, GLuint* fbo, int* tw, int* th, int w, int h) {
    // The framebuffer is kept for good, while the texture is replaced and attached again on a new
    // size, which loses the old picture. It can leave framebuffer 0 bound, so callers bind their
    // own targets after this call.
    if (!*fbo) p_glGenFramebuffers(1, fbo);
    if (*tex && *tw == w && *th == h) return;
    if (*tex) p_glDeleteTextures(1, tex);
    *tex = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *tex, 0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    *tw = w;
    *th = h;
}

}  // namespace

// Returns 0 for a surface below 2 x 2 and leaves the held one as it is.
int hold_ensure_tex(int w, int h) {
    if (w < 2 || h < 2) return 0;
    hold_surface_ensure(&s_hold.tex, &s_hold.fbo, &s_hold.tw, &s_hold.th, w, h);
    return 1;
}

// The present's source rectangle (pixels x0..x1, y0..y1 of a tex_w x tex_h surface, one texel
// around it for linear filtering) into the copy kept for kind 3.
void hold_capture_source(GLuint fbo, int tex_w, int tex_h, int x0, int y0, int x1, int y1, const float uv[4],
                         int force43, int linear, int lines) {
    if (!g_glr.ctx || tex_w < 1 || tex_h < 1) return;
    hold_surface_ensure(&s_hold.src_tex, &s_hold.src_fbo, &s_hold.src_w, &s_hold.src_h, tex_w, tex_h);
    // One texel more on each side, kept within the surface, so that a filtered repeat finds the
    // same neighbours at the edge.
    x0 = x0 > 0 ? x0 - 1 : 0;
    y0 = y0 > 0 ? y0 - 1 : 0;
    x1 = x1 < tex_w ? x1 + 1 : tex_w;
    y1 = y1 < tex_h ? y1 + 1 : tex_h;
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hold.src_fbo);
    // Copied to the same coordinates in a surface of the same size, so the stored uv rectangle
    // fits the copy unchanged.
    p_glBlitFramebuffer(x0, y0, x1, y1, x0, y0, x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    std::memcpy(s_hold.uv, uv, sizeof s_hold.uv);
    // Set after the copy, so an early return leaves the earlier held picture and its kind in
    // force.
    s_hold.kind = 3;
    s_hold.force43 = force43 != 0;
    s_hold.linear = linear != 0;
    s_hold.lines = lines;
}

// Belongs between pres_record and the swap. Bars, bezel, effects and gamma are part of this copy,
// but the overlay planes are not, because they are drawn later in gl_swap_with_osd.
void hold_capture_drawable(void) {
    int ww, wh;
    window_size(&ww, &wh);
    if (!g_glr.ctx || ww < 1 || wh < 1 || !hold_ensure_tex(ww, wh)) return;
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hold.fbo);
    p_glBlitFramebuffer(0, 0, ww, wh, 0, 0, ww, wh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_hold.kind = 1;
    s_hold.force43 = 0;
    s_hold.linear = 0;
}

void hold_capture_native_fbo(GLuint fbo, int x, int y, int w, int h, int force43, int linear) {
    if (w < 1 || h < 1 || !fbo || !g_glr.ctx) return;
    int s = g_glr.out_scale > 1 ? g_glr.out_scale : 1;
    int cw, ch;
    hiw_capture_size(w * s, h * s, force43, &cw, &ch);
    if (!hold_ensure_tex(cw, ch)) return;
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hold.fbo);
    // A copy at equal size stays exact; filtering is used only when hiw_capture_size picked
    // another size.
    bool smooth = linear && (cw != w * s || ch != h * s);
    p_glBlitFramebuffer(x * s, y * s, (x + w) * s, (y + h) * s, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT,
                        smooth ? GL_LINEAR : GL_NEAREST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    s_hold.kind = 2;
    s_hold.force43 = force43 != 0;
    s_hold.linear = linear != 0;
}

// Returns 0 when there is nothing to show again, and the window is then left untouched. Otherwise
// the overlays are drawn afresh on top, so they can change while the game's picture stands still.
int gl_renderer_present_hold_last(void) {
    gl_rth_acquire("present_hold_last");
    int ww, wh;
    window_size(&ww, &wh);
    const GLuint held = s_hold.kind == 3 ? s_hold.src_tex : s_hold.tex;
    if (!g_glr.ctx || !g_glr.present_prog || !s_hold.kind || !held || ww < 1 || wh < 1) return 0;
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glViewport(0, 0, ww, wh);
    clear_window_black();
    int tw = s_hold.tw, th = s_hold.th;
    if (s_hold.kind == 1) {
        int x, y, w, h;
        // The window may have changed size since the capture, so the picture is fitted as a whole
        // with its old proportions.
        gl_hold_rect(ww, wh, tw, th, &x, &y, &w, &h);
        // Not flipped like the other rectangles, because this copy came from the window and
        // already has its bottom row first.
        const float uv[4] = {0.0f, 0.0f, 1.0f, 1.0f};
        // Gamma is already in the captured picture and would be applied twice without this.
        float gamma = g_glr.present_gamma;
        g_glr.present_gamma = 1.0f;
        present_quad(s_hold.tex, uv, x, y, w, h, 0, 0);
        g_glr.present_gamma = gamma;
    } else if (s_hold.kind == 3) {
        int x, y, w, h;
        gl_present_image_rect(s_hold.force43, ww, wh, &x, &y, &w, &h);
        // The stored source has neither gamma nor scanlines in it, so this goes through the same
        // steps as the first present.
        present_quad(s_hold.src_tex, s_hold.uv, x, y, w, h, s_hold.linear, s_hold.lines);
    } else {
        int x, y, w, h;
        gl_present_image_rect(s_hold.force43, ww, wh, &x, &y, &w, &h);
        const float uv[4] = {0.0f, 1.0f, 1.0f, 0.0f};
        present_quad(s_hold.tex, uv, x, y, w, h, s_hold.linear, th);
        // From now on the window's picture is held as kind 1. The capture may replace the texture
        // just drawn, so it has to follow the quad.
        hold_capture_drawable();
    }
    g_diag_links.latency_ring_mark(2);
    gl_swap_with_osd();
    g_diag_links.latency_ring_mark(3);
    // Counted here because this path does not go through swap_count, so repeats do not use up
    // forced presents.
    ++s_pr.probe_swap;
    return 1;
}

int gl_renderer_hold_kind(void) { return s_hold.kind; }
