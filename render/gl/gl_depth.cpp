// Precise depth: opaque 3D triangles with precise depths test against each other on the
// high-resolution surface, so their order of drawing no longer decides what is in front.
// The buffer is cleared lazily, by the first depth-tested triangle after a fill, a change
// of the drawing area, a new frame or a jump in depth.
#include <cmath>
#include <cstdlib>

#include "render/gl/gl_internal.h"
#include "runtime/exec/env_table.h"

namespace {

float env_float(const char* name, float fallback) {
    const char* e = env_get(name);
    if (!e || !*e) return fallback;
    char* end = nullptr;
    float v = std::strtof(e, &end);
    return end != e ? v : fallback;
}

float depth_near() {
    static float v = env_float("PSX_PGXP_DEPTH_NEAR", 1024.0f);
    return v;
}

float depth_tolerance() {
    static float v = [] {
        float t = env_float("PSX_PGXP_DEPTH_TOL", 0.02f);
        return t < 0.0f ? 0.0f : (t > 0.5f ? 0.5f : t);
    }();
    return v;
}

void set_zbias(int textured, float bias) {
    const GlRenderer& s = g_glr;
    p_glUniform1f(textured ? s.tex_uZbias : s.geo_uZbias, bias);
}

void clear_depth(int reason) {
    GlRenderer& s = g_glr;
    s.depth_need_clear = 1;
    // The batches only: the clear joins the window queue behind what it holds.
    batch_site_note(1, SITE_SETTING);
    flush_flat_batch_impl();
    batch_site_note(0, SITE_SETTING);
    flush_tex_batch_impl();
    // Two triangles over the drawing area, widened so that a wide pass finds it clear too,
    // drawn at the far plane into the depth buffer alone.
    float x0 = (float)(s.area_x1 - 1024), y0 = (float)s.area_y1;
    float x1 = (float)(s.area_x2 + 1 + 1024), y1 = (float)(s.area_y2 + 1);
    const float px[6] = {x0, x1, x0, x1, x0, x1}, py[6] = {y0, y0, y1, y0, y1, y1};
    for (int i = 0; i < 6; ++i) s.fb[i] = GeoVertex{px[i], py[i], 0.0f, 0.0f, 0.0f, -1.0f};
    s.fb_n = 6;
    s.fb_mode = 0;
    s.fb_semi = -1;
    s.fb_mask = s.mask_set;
    s.fb_gate = 0;
    s.fb_depth = 2;
    s.fb_b3d = 0;
    flush_flat_batch_impl();
    ++s.depth_clears;
    if (reason >= 0 && reason < 5) ++s.depth_clear_reason[reason];
}

}  // namespace

int depth_mode_for(int blend) {
    const GlRenderer& s = g_glr;
    if (blend >= 0 || !s.pgxp_depth || !s.pc_valid || !s.pz_valid) return 0;
    float lo = INFINITY;
    for (float z : s.pz)
        if (!std::isnan(z)) lo = z < lo ? z : lo;
    return lo >= depth_near() ? 1 : 0;
}

void depth_invalidate(int reason) {
    GlRenderer& s = g_glr;
    if (!s.depth_used) return;
    s.depth_need_clear = 0;
    s.depth_need_reason = reason;
}

void depth_before_tri(const float* z) {
    GlRenderer& s = g_glr;
    float avg = (z[0] + z[1] + z[2]) * 0.33333334f;
    int reason = s.depth_need_reason;
    bool jump = s.depth_used && s.pgxp_depth_threshold > 0 && avg - s.depth_last_avg >= s.pgxp_depth_threshold;
    s.depth_last_avg = avg;
    if (jump)
        reason = 3;
    else if (s.depth_need_clear) {
        s.depth_used = 1;
        ++s.depth_tris;
        return;
    }
    clear_depth(reason);
    s.depth_used = 1;
    ++s.depth_tris;
}

void depth_apply_ex(int mode, int textured, int n) {
    const GlRenderer& s = g_glr;
    if (mode == 0) return;
    p_glEnable(GL_DEPTH_TEST);
    if (mode == 2) {
        p_glDepthMask(GL_TRUE);
        p_glDepthFunc(GL_ALWAYS);
        p_glDisable(GL_STENCIL_TEST);
        p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        return;
    }
    // The batch's depths go in first, so that within one batch too the nearest surface is
    // the one coloured, whatever the order of its triangles.
    set_zbias(textured, 0.0f);
    GLboolean stencil = p_glIsEnabled(GL_STENCIL_TEST), blend = p_glIsEnabled(GL_BLEND);
    p_glDisable(GL_STENCIL_TEST);
    p_glDisable(GL_BLEND);
    p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    p_glDepthMask(GL_TRUE);
    p_glDepthFunc(GL_LEQUAL);
    if (textured) p_glUniform1i(s.uSemipass, 0);
    p_glDrawArrays(GL_TRIANGLES, 0, n);
    p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (stencil) p_glEnable(GL_STENCIL_TEST);
    if (blend) p_glEnable(GL_BLEND);
    p_glDepthMask(GL_FALSE);
    set_zbias(textured, depth_tolerance());
}

void depth_restore_ex(int mode, int textured) {
    if (mode == 0) return;
    if (mode == 1) set_zbias(textured, 0.0f);
    p_glDepthMask(GL_TRUE);
    p_glDisable(GL_DEPTH_TEST);
    if (mode == 2) p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}
