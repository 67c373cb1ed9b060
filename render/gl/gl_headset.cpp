// The headset's side of the renderer: the mod interface's headset entries, and the copies of an
// eye or of the native picture into a headset swapchain texture with the colour-copy program.
// The headset back end is not built in, so no frame begins and the copies are never asked for;
// they stay complete for a back end that would.
#include <cmath>
#include <cstring>

#include "render/effects/headset.h"
#include "render/gl/gl_pass_internal.h"
#include "render/gl/gl_render_pass.h"
#include "render/gl/gl_rth.h"
#include "render/gl/gl_shaders.h"
#include "runtime/exec/env_table.h"

namespace {

// Gamma is applied first, then the optional sRGB decoding to linear light. With u_linear set and
// gamma 1.0, a channel of 0.5 becomes about 0.214 through the power curve, while 0.04 takes the
// straight part and becomes about 0.0031. The max keeps negative values out of pow, where the
// result is undefined.
const char* const kColourFs = R"(#version 330 core
in vec2 v_uv;
out vec4 o;
uniform sampler2D u_tex;
uniform int u_linear;
uniform float u_gamma;
void main() {
    vec4 c = texture(u_tex, v_uv);
    if (u_gamma != 1.0) c.rgb = pow(max(c.rgb, vec3(0.0)), vec3(1.0 / u_gamma));
    if (u_linear != 0) {
        vec3 lo = c.rgb / 12.92, hi = pow((c.rgb + 0.055) / 1.055, vec3(2.4));
        c.rgb = mix(hi, lo, vec3(lessThanEqual(c.rgb, vec3(0.04045))));
    }
    o = c;
}
)";

struct HeadsetGl {
    GLuint colour_prog;
    GLint u_tex, u_linear, u_gamma, u_uv_rect;
    GLuint native_tex, native_fbo;
    int native_w, native_h;
    int mirror;              // -2 until read
    int native_rect[4];      // the window region holding the native picture
    int native_enabled, native_pending;
    double native_distance, native_width, native_units;
    // The stereo pair that was current when the headset frame began, 0 for none; the end call
    // compares against it to see whether a new pair was drawn.
    uint64_t begin_pair;
};
// The values follow the field order, so moving a field means moving its value. Uniform locations
// start at -1, which GL ignores when a uniform is set.
HeadsetGl s_xr = {0, -1, -1, -1, -1, 0, 0, 0, 0, -2, {0, 0, 0, 0}, 0, 0, 0.0, 0.0, 0.0, 0};

bool frame_open() {
    OpenXrStats st{};
    psx_openxr_stats(&st);
    return st.frame_open != 0;
}

// Read and draw bindings are kept apart because they can name different framebuffers.
struct SavedFbo {
    GLint read, draw;
    GLboolean scissor, srgb;
};

SavedFbo save_fbo() {
    SavedFbo s{};
    p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s.read);
    p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.draw);
    s.scissor = p_glIsEnabled(GL_SCISSOR_TEST);
    s.srgb = p_glIsEnabled(GL_FRAMEBUFFER_SRGB);
    return s;
}

void restore_fbo(const SavedFbo& s) {
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint)s.read);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, (GLuint)s.draw);
    (s.scissor ? p_glEnable : p_glDisable)(GL_SCISSOR_TEST);
    (s.srgb ? p_glEnable : p_glDisable)(GL_FRAMEBUFFER_SRGB);
}

}  // namespace

// Draws tex over a w x h viewport of whatever framebuffer the caller has bound for drawing, and
// puts back the state it changes. The program is built on first use; while it or the present
// vertex array is missing, the result is 0.
int openxr_color_draw(GLuint tex, int w, int h, int rows_top_first, float gamma, int to_linear) {
    GlRenderer& r = g_glr;
    if (!s_xr.colour_prog) {
        s_xr.colour_prog = build_program_ex(GLSH_PRESENT_VS, kColourFs, 0);
        if (s_xr.colour_prog) {
            s_xr.u_tex = p_glGetUniformLocation(s_xr.colour_prog, "u_tex");
            s_xr.u_linear = p_glGetUniformLocation(s_xr.colour_prog, "u_linear");
            s_xr.u_gamma = p_glGetUniformLocation(s_xr.colour_prog, "u_gamma");
            s_xr.u_uv_rect = p_glGetUniformLocation(s_xr.colour_prog, "u_uv_rect");
        }
    }
    // Tested before any state is changed, so this return has nothing to restore.
    if (!s_xr.colour_prog || !r.present_vao) return 0;
    GLint prog, vao, vp[4], unit, bound, minf, magf;
    GLboolean mask[4];
    p_glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
    p_glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    p_glGetIntegerv(GL_VIEWPORT, vp);
    p_glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    GLint mask_i[4];
    p_glGetIntegerv(GL_COLOR_WRITEMASK, mask_i);
    for (int i = 0; i < 4; ++i) mask[i] = mask_i[i] ? GL_TRUE : GL_FALSE;
    // Texture bindings belong to a unit, so unit 0 is selected before its binding is read. The end
    // restores in reverse: the binding on unit 0 first, then the caller's active unit.
    p_glActiveTexture(GL_TEXTURE0);
    p_glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    p_glBindTexture(GL_TEXTURE_2D, tex);
    // Filters are stored in the texture itself and would outlast this draw, so they are saved here
    // and put back while tex is still bound.
    p_glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minf);
    p_glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magf);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Any of these left on could blend the copy with old contents or discard parts of it.
    const GLenum caps[4] = {GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE};
    GLboolean on[4];
    for (int i = 0; i < 4; ++i) {
        on[i] = p_glIsEnabled(caps[i]);
        p_glDisable(caps[i]);
    }
    p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    p_glViewport(0, 0, w, h);
    p_glUseProgram(s_xr.colour_prog);
    p_glUniform1i(s_xr.u_tex, 0);
    p_glUniform1i(s_xr.u_linear, to_linear);
    p_glUniform1f(s_xr.u_gamma, gamma);
    // Swapping the second and fourth values turns the picture upside down. Eye textures are passed
    // as top row first, the window copy as bottom row first.
    if (rows_top_first)
        p_glUniform4f(s_xr.u_uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
    else
        p_glUniform4f(s_xr.u_uv_rect, 0.0f, 1.0f, 1.0f, 0.0f);
    p_glBindVertexArray(r.present_vao);
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray((GLuint)vao);
    p_glUseProgram((GLuint)prog);
    p_glViewport(vp[0], vp[1], vp[2], vp[3]);
    p_glColorMask(mask[0], mask[1], mask[2], mask[3]);
    for (int i = 0; i < 4; ++i) (on[i] ? p_glEnable : p_glDisable)(caps[i]);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minf);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magf);
    p_glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
    p_glActiveTexture((GLenum)unit);
    return 1;
}

// Runs draw(tmp, stats) with a temporary framebuffer on the headset's texture bound for drawing,
// scissor and sRGB writes off; every framebuffer binding is restored afterwards.
template <typename Draw>
int openxr_draw_into(GLuint texture, Draw draw) {
    const SavedFbo saved = save_fbo();
    // Read once and handed to draw, which picks its copy method by the swapchain format.
    OpenXrStats st{};
    psx_openxr_stats(&st);
    GLuint tmp = 0;
    int ok = 0;
    p_glGenFramebuffers(1, &tmp);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, tmp);
    p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    // If the texture cannot be attached, draw is not run and the result stays 0, but the bindings
    // are still restored and the temporary framebuffer deleted.
    if (p_glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        p_glDisable(GL_SCISSOR_TEST);
        // With sRGB writes off, values are stored unchanged. An sRGB swapchain therefore takes the
        // already encoded picture as it is, while other formats are given linear values by the
        // colour program.
        p_glDisable(GL_FRAMEBUFFER_SRGB);
        ok = draw(tmp, st);
    }
    restore_fbo(saved);
    p_glDeleteFramebuffers(1, &tmp);
    return ok;
}

// Copies the window region in native_rect, scaled to w x h. It succeeds only if the drawing worked
// and GL reported no error.
int openxr_copy_native(void*, GLuint xr_tex, int w, int h) {
    return openxr_draw_into(xr_tex, [w, h](GLuint tmp, const OpenXrStats& st) {
        // Errors left by earlier calls would otherwise make the check at the end fail this copy.
        while (p_glGetError() != GL_NO_ERROR) {}
        const int rx = s_xr.native_rect[0], ry = s_xr.native_rect[1], rw = s_xr.native_rect[2],
                  rh = s_xr.native_rect[3];
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        bool drawn = true;
        if (st.swapchain_format == GL_SRGB8_ALPHA8) {
            p_glBlitFramebuffer(rx, ry, rx + rw, ry + rh, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        } else {
            // The window region first into a texture of its own, then the colour copy from it.
            drawn = rw > 0 && rh > 0 &&
                    pass_make_color_fbo(&s_xr.native_tex, nullptr, &s_xr.native_fbo, &s_xr.native_w, &s_xr.native_h,
                                        rw, rh, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
            if (drawn) {
                p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_xr.native_fbo);
                // Same size on both sides, so nearest copies pixel for pixel; the scaling to w x h
                // happens in the colour draw.
                p_glBlitFramebuffer(rx, ry, rx + rw, ry + rh, 0, 0, rw, rh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
                // The colour draw writes to the current draw framebuffer, so the headset's has to
                // be bound again after the copy into native_fbo.
                p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, tmp);
                drawn = openxr_color_draw(s_xr.native_tex, w, h, 0, 1.0f, 1) != 0;
            }
        }
        p_glFlush();
        const int ok = drawn && p_glGetError() == GL_NO_ERROR;
        while (p_glGetError() != GL_NO_ERROR) {}
        return ok;
    });
}

// Copies one eye, 0 or 1, of the current stereo pair; 0 when the pair is not valid or that eye has
// no framebuffer.
int openxr_copy_eye(int eye, uint32_t texture, int width, int height) {
    const GlPassState& p = g_glp;
    const StereoPairRecord& r = p.pair[p.pair_current];
    if (eye < 0 || eye > 1 || !p.stereo_valid || !r.fbo[eye]) return 0;
    return openxr_draw_into(texture, [&r, eye, width, height](GLuint, const OpenXrStats& st) {
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, r.fbo[eye]);
        const float gamma = g_glr.present_gamma;
        // A plain blit serves only an sRGB swapchain at gamma 1.0. At gamma 1.2 the same swapchain
        // goes through the program without linear decoding; any other format goes through it with
        // decoding.
        if (st.swapchain_format != GL_SRGB8_ALPHA8 || gamma != 1.0f)
            openxr_color_draw(r.tex[eye], width, height, 1, gamma, st.swapchain_format != GL_SRGB8_ALPHA8);
        else
            p_glBlitFramebuffer(0, 0, r.w[eye], r.h[eye], 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        p_glFlush();
        return 1;
    });
}

// The variable is read once and the answer kept, so later changes to it have no effect. Unset,
// empty or unknown text gives 1. Names are compared exactly: "sbs" gives 2, but "SBS" gives 1.
int xr_mirror_mode() {
    if (s_xr.mirror != -2) return s_xr.mirror;
    const char* e = env_get("PSX_VR_DESKTOP_MIRROR");
    int m = 1;
    if (!e || !e[0])
        m = 1;
    else if (e[0] == '0')
        m = 0;
    else if (!std::strcmp(e, "sbs") || !std::strcmp(e, "both") || !std::strcmp(e, "2"))
        m = 2;
    else if (!std::strcmp(e, "right") || !std::strcmp(e, "3") || !std::strcmp(e, "r"))
        m = 3;
    s_xr.mirror = m;
    return m;
}

int xr_mirror_active() {
    OpenXrStats st{};
    psx_openxr_stats(&st);
    return xr_mirror_mode() != 0 && st.running != 0;
}

// Names are dropped without deleting them, because they belonged to the old context. The program
// and its uniform locations come back on the next colour draw; the mirror mode and the native
// surface settings are kept.
void gl_headset_forget_gl() {
    s_xr.colour_prog = 0;
    s_xr.native_tex = s_xr.native_fbo = 0;
    s_xr.native_w = s_xr.native_h = 0;
}

extern "C" {

int psx_mod_openxr_enable(int on) {
    gl_rth_acquire("openxr_enable");
    // Refused during a pass or an open headset frame, so the back end is not switched halfway
    // through either.
    if (g_glr.pass_active || frame_open()) return 0;
    return psx_openxr_enable(on);
}

void psx_mod_openxr_recenter(void) {
    gl_rth_acquire("openxr_recenter");
    psx_openxr_recenter();
}

int psx_mod_openxr_quad(void) {
    gl_rth_acquire("openxr_quad");
    return g_glr.pass_active ? 0 : psx_openxr_quad();
}

// Distance 0 turns the native surface off, any other accepted distance turns it on. A refused call
// leaves the previous settings as they were.
int psx_mod_openxr_native_surface(double distance, double width, double units) {
    gl_rth_acquire("openxr_native_surface");
    OpenXrStats st{};
    psx_openxr_stats(&st);
    if (g_glr.pass_active || st.frame_open || !st.compiled || !std::isfinite(distance) || !std::isfinite(width) ||
        !std::isfinite(units))
        return 0;
    // The limits apply only when turning on: distance 2, width 3, units 100 is accepted and
    // distance 0.2 refused, while distance 0 passes with any finite width and units.
    if (distance != 0.0 &&
        (distance < 0.25 || distance > 20.0 || !(width > 0.0 && width <= 10.0) || units < 1.0 || units > 65536.0))
        return 0;
    s_xr.native_enabled = distance != 0.0;
    s_xr.native_pending = 0;
    s_xr.native_distance = distance;
    s_xr.native_width = width;
    s_xr.native_units = units;
    return 1;
}

int psx_mod_openxr_begin(uint32_t width, uint32_t height, double rate) {
    gl_rth_acquire("openxr_begin");
    // A headset frame cannot begin while the native surface is on, so the two are never started
    // together from here.
    if (s_xr.native_enabled || g_glr.pass_active || width == 0 || height == 0 || width > 1024 || height > 512 ||
        gl_renderer_stereo_unavailable() != 0)
        return 0;
    const GlPassState& p = g_glp;
    s_xr.begin_pair = p.stereo_valid ? p.pair[p.pair_current].pair_id : 0;
    return psx_openxr_begin(width, height, rate);
}

int psx_mod_openxr_view(void) {
    gl_rth_acquire("openxr_view");
    return psx_openxr_view();
}

int psx_mod_openxr_input(OpenXrInput* record) {
    gl_rth_acquire("openxr_input");
    return g_glr.pass_active ? 0 : psx_openxr_input(record);
}

int psx_mod_openxr_hands(OpenXrHands* record) {
    gl_rth_acquire("openxr_hands");
    return psx_openxr_hands(record);
}

int psx_mod_openxr_end(int flag) {
    gl_rth_acquire("openxr_end");
    const GlPassState& p = g_glp;
    // Metadata is sent only for a pair drawn since the begin call: with begin_pair 7, a current
    // pair 7 sends nothing, while pair 8 sends its id and guest cycle.
    if (flag && p.stereo_valid && !g_glr.pass_active) {
        const StereoPairRecord& r = p.pair[p.pair_current];
        if (r.pair_id != s_xr.begin_pair) psx_openxr_pair_metadata(r.pair_id, r.guest_cycle);
    }
    // The end is passed on whatever the flag, with openxr_copy_eye as the callback that fills an
    // eye's texture.
    return psx_openxr_end(flag, openxr_copy_eye);
}

}  // extern "C"
