// Untextured drawing at the internal scale: the batches, the blend and mask-bit state, and
// flat and Gouraud triangles, lines and flat rectangles.
#include <cmath>

#include "render/gl/gl_internal.h"
#include "runtime/gpu/sw/sw_backend.h"

namespace {

// Each 5-bit channel becomes an 8-bit value with its low three bits clear, then a fraction of 255.
// The shifts put green (bits 5 to 9) and blue (bits 10 to 14) at bits 3 to 7, and the 248 mask
// drops the rest, bit 15 included. Full white 0x7FFF gives 248/255, about 0.973, in each channel,
// not 1.0.
void colour_of(uint16_t c, float* r, float* g, float* b) {
    *r = (float)((c & 31) * 8) / 255.0f;
    *g = (float)((c >> 2) & 248) / 255.0f;
    *b = (float)((c >> 7) & 248) / 255.0f;
}

// c supplies colour only. Its bit 15 is dropped, so the mask bit reaches the shader through code,
// which the caller builds from base_code().
GeoVertex geo(float x, float y, uint16_t c, float code) {
    GeoVertex v;
    v.x = x;
    v.y = y;
    colour_of(c, &v.r, &v.g, &v.b);
    v.code = code;
    return v;
}

// The code attribute packs several flags into one float by adding separate powers of two: 1 for
// the mask bit, twice the depth (below 131072 while z is under 65536), 131072 for pgxp_cpersp,
// 262144 for dithering and 524288 for integer vertices. The sums stay far below 16777216, up to
// which a float holds whole numbers exactly. A new flag must not overlap these ranges.
float base_code() {
    const GlRenderer& s = g_glr;
    float code = s.mask_set ? 1.0f : 0.0f;
    if (s.prim_shaded && s.dither_bit && s.dither_mode) code += 262144.0f;
    return code;
}

// Lines cannot pass the triangle stage, so they have a program of their own; its uniforms
// follow the triangle program's at each use.
GLuint line_program() {
    // The line program is left bound, and a caller that wants triangles next must bind geo_prog
    // itself. The uniforms are stored in the program object, so they survive switches between the
    // two programs within one draw.
    GlRenderer& s = g_glr;
    GLuint p = s.geo_line_prog;
    p_glUseProgram(p);
    p_glUniform1f(p_glGetUniformLocation(p, "u_shift"), s.shift_hr);
    p_glUniform1f(p_glGetUniformLocation(p, "u_xoff"), 0.0f);
    p_glUniform1f(p_glGetUniformLocation(p, "u_xhalf"), 512.0f);
    p_glUniform1f(p_glGetUniformLocation(p, "u_xscale"), 1.0f);
    p_glUniform1f(p_glGetUniformLocation(p, "u_xcenter"), 0.0f);
    p_glUniform1i(p_glGetUniformLocation(p, "u_accurate"), s.accurate_blend);
    p_glUniform1i(p_glGetUniformLocation(p, "u_dither"), s.dither_mode);
    return p;
}

// One draw of the surface's vertices: m > 0 draws n batch vertices with their line records.
struct GeoCall {
    // mode is used only when m is 0; with line records the draw alternates between triangles and
    // lines by itself.
    GLenum mode;
    int n, m;
};

// Vertices must already be in the bound buffer. bcls_pass() uses this to repeat exactly the
// geometry of the colour draw.
void geo_issue(const GeoCall& c) {
    if (c.m > 0)
        flat_batch_draw_hr_lines(c.n, c.m);
    else
        p_glDrawArrays(c.mode, 0, c.n);
}

// The marking uniforms of the bound program, or of both untextured programs when a draw
// switches between them.
void bcls_uniforms(int both, int bcls, int badd) {
    // Uniforms belong to a program, so a draw that switches programs needs the values in both.
    // With both set, geo_prog comes last and stays bound; otherwise the current program stays
    // bound and the zero entry is skipped.
    const GlRenderer& s = g_glr;
    GLint cur = 0;
    p_glGetIntegerv(GL_CURRENT_PROGRAM, &cur);
    GLuint progs[2] = {(GLuint)cur, 0};
    if (both) {
        progs[0] = s.geo_line_prog;
        progs[1] = s.geo_prog;
    }
    for (GLuint p : progs) {
        if (!p) continue;
        p_glUseProgram(p);
        p_glUniform1i(p_glGetUniformLocation(p, "u_bcls"), bcls);
        p_glUniform1i(p_glGetUniformLocation(p, "u_badd"), badd);
    }
}

// Marks bloom sources in stencil bit 1 after a colour draw.
void bcls_pass(const GeoCall& c, int semi, int b3d, int has_lines, int set, int check) {
    // Stencil bit 0 holds the mask bit, so only bit 1 is opened for writing here, with colour
    // writes and blending off. An opaque draw can also clear marks left by what it covers, while a
    // blended draw only sets them. The pass reuses the vertex array and program of the colour
    // draw, so it must follow that draw directly.
    GlRenderer& s = g_glr;
    if (!s.bcls_on || s.fg_drawing) return;
    const int both = c.m > 0;
    p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    p_glDisable(GL_BLEND);
    p_glEnable(GL_STENCIL_TEST);
    p_glStencilMask(2);
    p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    // Blend modes 1 and 3 are the two that add to an undimmed background (see blend_apply()); they
    // are reported to the shader apart from the others.
    const int badd = semi == 1 || semi == 3 ? 1 : 0;
    bool opaque = semi < 0;
    // Reference 0 writes a cleared bit 1. An opaque batch without 3D triangles or lines, with semi
    // -1, b3d 0 and has_lines 0, runs only this draw; an opaque 3D batch without lines runs only
    // the next; an opaque one with lines runs both, clearing first so that the marks set second
    // survive.
    if (opaque && (has_lines || !b3d)) {
        p_glStencilFunc(GL_ALWAYS, 0, 2);
        bcls_uniforms(both, 2, badd);
        geo_issue(c);
    }
    if (!opaque || b3d || has_lines) {
        p_glStencilFunc(GL_ALWAYS, 2, 2);
        bcls_uniforms(both, 1, badd);
        geo_issue(c);
    }
    // bcls_end_geo
    bcls_uniforms(both, 0, 0);
    // The state of the colour draw is put back, since geo_wide_pass() and other callers may
    // continue with it. mask_apply() also narrows the stencil write mask to bit 0, which protects
    // the marks just written.
    p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    blend_apply(semi);
    mask_apply(set, check);
}

// The draw again into the current wide target when it reaches past the 4:3 centre.
void geo_wide_pass(const GeoVertex* v, int n, GLenum mode, int semi, int mask, int b3d, int gate) {
    // v serves only to find the bounds; the draw itself reads geo_vbo, so the same n vertices must
    // have been uploaded before. n must be at least 1, as the first vertex starts the bounds.
    GlRenderer& s = g_glr;
    if (!s.wide_cur) return;
    float lo = v[0].x, hi = v[0].x, ylo = v[0].y, yhi = v[0].y;
    for (int i = 1; i < n; ++i) {
        lo = std::fmin(lo, v[i].x);
        hi = std::fmax(hi, v[i].x);
        ylo = std::fmin(ylo, v[i].y);
        yhi = std::fmax(yhi, v[i].y);
    }
    if (!wide_pass_wanted(gate, 0, lo, hi)) return;
    // Whatever program is bound on entry is the one placed for the wide target, drawn with and
    // handed back to wide_target_end(), so the caller has to bind the one that suits mode.
    GLint prog = 0;
    p_glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
    wide_stencil_ready();
    if (wide_target_begin((GLuint)prog, gate)) {
        if (mode == GL_LINES) p_glLineWidth((float)s.out_scale);
        p_glBindVertexArray(s.geo_vao);
        p_glBindBuffer(GL_ARRAY_BUFFER, s.geo_vbo);
        blend_apply(semi);
        mask_apply(mask, s.mask_check);
        p_glDrawArrays(mode, 0, n);
        bcls_pass(GeoCall{mode, n, 0}, semi, b3d, 0, mask, s.mask_check);
        wst_note_draw(&v[0].x, n, (int)(sizeof(GeoVertex) / sizeof(float)), ylo, yhi, s.mask_check);
    }
    // Runs even when wide_target_begin() declined, so the two calls are paired on each path that
    // gets this far.
    wide_target_end((GLuint)prog);
}

// An untextured draw: the surface's vertices (n, with m line records behind them) and the
// vertices of the window and wide passes, which are the line quads where the surface draws
// lines.
struct GeoDraw {
    // v and pass_v are often the same pointer, and geo_draw() compares pointer and mode to decide
    // whether a second upload is needed. Two different arrays must therefore not share an address
    // with changed contents.
    const GeoVertex* v;
    int n, m;
    GLenum mode;
    int semi, mask, b3d, gate, depth;
    const GeoVertex* pass_v;
    int pass_n;
    GLenum pass_mode;
};

// glBufferData replaces the whole store on each call, so vertices from an earlier upload cannot be
// drawn afterwards. n has to count line records too, two vertices for each.
void geo_upload(const GeoVertex* v, int n) {
    const GlRenderer& s = g_glr;
    p_glBindVertexArray(s.geo_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s.geo_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(sizeof(GeoVertex) * (size_t)n), v, GL_STREAM_DRAW);
}

// Control runs from surface state to upload, depth pre-pass, colour draw and bloom marks, and then
// to one of three routes for the other targets: the tile queue, the wide queue or an immediate
// wide pass. State is left dirty, and callers finish with draw_reset().
void geo_draw(const GeoDraw& d) {
    GlRenderer& s = g_glr;
    hr_begin(1);
    blend_apply(d.semi);
    mask_apply(d.mask, s.mask_check);
    // A batch with line records needs both programs. The line program gets its uniforms first,
    // then geo_prog is bound below, which leaves the right program for the depth pre-pass and the
    // first triangles.
    if (d.mode == GL_LINES || d.m > 0) {
        p_glLineWidth((float)s.hr_scale);
        line_program();
    }
    if (d.mode != GL_LINES) {
        p_glUseProgram(s.geo_prog);
        p_glUniform1i(s.geo_uEscale, s.hr_scale);
    }
    // The line records sit directly behind the batch, at index n, where flat_batch_draw_hr_lines()
    // looks for them.
    geo_upload(d.v, d.n + 2 * d.m);
    const GeoCall call{d.mode, d.n, d.m};
    depth_apply_ex(d.depth, 0, d.n);
    geo_issue(call);
    depth_restore_ex(d.depth, 0);
    // Depth 2 is the clear drawn by clear_depth(), which has no colour and so must not touch the
    // bloom marks.
    if (d.depth != 2) bcls_pass(call, d.semi, d.b3d, d.m > 0, d.mask, s.mask_check);
    // With tiles active, the queue takes over the wide target as well, so nothing more is drawn
    // here. The depth clear is queued too, to keep its place among the tile draws, but never asks
    // for a wide pass. The literal 6 is the size of GeoVertex in floats and must follow any change
    // to that struct.
    if (hiw_tiles_active()) {
        int wide = d.depth != 2 && s.wide_cur && wide_pass_wanted_for(&d.pass_v[0].x, d.pass_n, 6, d.gate, 0);
        HiwQueueRecord proto{};
        proto.kind = HIW_UNTEXTURED;
        proto.blend = (int8_t)d.semi;
        proto.mask_set = (uint8_t)d.mask;
        proto.bcls = (uint8_t)((d.b3d ? 1 : 0) | (d.m > 0 ? 2 : 0));
        s.hq_depth_cur = d.depth;
        hiw_queue_draw(proto, &d.pass_v[0].x, d.pass_n, wide, d.gate);
        return;
    }
    // A depth clear concerns the surface alone, so it stops before either wide route.
    if (d.depth == 2) return;
    // Triangles reach the wide target through the queue, in one pass at its next flush.
    if (d.pass_mode != GL_LINES && wide_queue_on() && s.ws_ablate == 0 && s.wide_cur &&
        wide_pass_wanted_for(&d.pass_v[0].x, d.pass_n, 6, d.gate, 0)) {
        HiwQueueRecord proto{};
        proto.kind = HIW_UNTEXTURED;
        proto.blend = (int8_t)d.semi;
        proto.mask_set = (uint8_t)d.mask;
        proto.bcls = (uint8_t)(d.b3d ? 1 : 0);
        s.hq_depth_cur = 0;  // the wide target has no depth of its own to test against
        hiw_queue_draw(proto, &d.pass_v[0].x, d.pass_n, 1, d.gate);
        return;
    }
    // The wide pass reads the vertex buffer, which still holds the surface's vertices. For a line
    // at 1x whose pass is a quad, the buffer held 2 end points and now gets 6 vertices, and the
    // triangle program replaces the line program.
    if (d.pass_v != d.v || d.pass_mode != d.mode) {
        if (d.pass_mode != GL_LINES) {
            p_glUseProgram(s.geo_prog);
            p_glUniform1i(s.geo_uEscale, s.hr_scale);
        }
        geo_upload(d.pass_v, d.pass_n);
    }
    geo_wide_pass(d.pass_v, d.pass_n, d.pass_mode, d.semi, d.mask, d.b3d, d.gate);
}

// Appends to the untextured batch, flushing first when the key differs or it is full.
void fb_append(const GeoVertex* v, int n, int mode, int semi, int gate, int depth, int b3d) {
    // A batch is one draw call, so everything that is state and not vertex data has to be equal
    // across it. mask_check is not in the key: geo_draw() reads it at flush time, so the batch
    // must be flushed before that setting changes.
    GlRenderer& s = g_glr;
    int limit = GL_BATCH_CAP - n;
    if (s.fb_n > 0 && (s.fb_mode != mode || s.fb_semi != semi || s.fb_mask != s.mask_set || s.fb_gate != gate ||
                       s.fb_depth != depth || s.fb_b3d != b3d)) {
        batch_site_note(1, SITE_GEO_KEY);
        flush_flat_batch_impl();
    }
    // Room is made for the whole primitive before any vertex is copied, so one is never split
    // across two batches. After the flush fb_n is 0 and the key below is set afresh.
    if (s.fb_n > limit) {
        batch_site_note(1, SITE_GEO_CAP);
        flush_flat_batch_impl();
    }
    if (s.fb_n == 0) {
        s.fb_mode = mode;
        s.fb_semi = semi;
        s.fb_mask = s.mask_set;
        s.fb_gate = gate;
        s.fb_depth = depth;
        s.fb_b3d = b3d;
    }
    for (int i = 0; i < n; ++i) s.fb[s.fb_n++] = v[i];
}

// Blend modes are 0 to 3 and -1 stands for opaque, which is why the rest of the code tests for a
// negative value.
int blend_now() { return g_glr.semi_en ? g_glr.semi_mode : -1; }

}  // namespace

void batch_site_note(int table, int site) {
    // Must be called before the flush it describes: an empty batch is not counted, as its flush
    // draws nothing. table 1 is the untextured batch, 0 the textured one.
    GlRenderer& s = g_glr;
    if (table ? s.fb_n == 0 : s.tb_n == 0) return;
    // Open addressing over 128 slots with linear probing, where id 0 marks a free slot. Site 130
    // starts at slot 2 and moves to 3 if another site holds it. Entries are not removed here, so a
    // free slot ends the search; with the table full, a new site goes uncounted.
    for (int i = 0; i < 128; ++i) {
        int k = (site + i) & 127;
        if (s.site_id[table][k] == (uint32_t)site) {
            ++s.site_count[table][k];
            return;
        }
        if (s.site_id[table][k] == 0) {
            s.site_id[table][k] = (uint32_t)site;
            s.site_count[table][k] = 1;
            return;
        }
    }
}

// Flushing a batch can add to the queue, so the queue is flushed last; the other way round, those
// draws would remain pending.
void flush_batches(int site) {
    batch_site_note(1, site);
    flush_flat_batch_impl();
    batch_site_note(0, site);
    flush_tex_batch_impl();
    hiw_flush_queue();
}

void flush_line_batch() {
    // Only batches of real GL_LINES match. Lines turned into quads are in mode 0 and stay batched.
    if (g_glr.fb_n > 0 && g_glr.fb_mode == 1) flush_flat_batch_impl();
}

void geo_bcls_pass(int count, int semi, int b3d, int has_lines, int set, int check) {
    // Works on the currently bound program and vertex array, and leaves the blend and mask state
    // set for semi, set and check.
    bcls_pass(GeoCall{GL_TRIANGLES, count, 0}, semi, b3d, has_lines, set, check);
}

void flat_batch_draw_hr_lines(int n, int m) {
    // Blending and the mask check depend on drawing order, so the batch is walked in order and
    // each run of line quads is replaced by its line records. With n = 21 and fbl_at = {3, 9}, it
    // draws triangles from vertices 0 to 2, lines from vertices 21 to 24, then triangles from 15
    // to 20.
    const GlRenderer& s = g_glr;
    int at = 0;  // the next batch vertex not drawn
    for (int k = 0; k < m;) {
        int j = k + 1;
        while (j < m && s.fbl_at[j] == s.fbl_at[j - 1] + 6) ++j;
        if (s.fbl_at[k] > at) {
            p_glUseProgram(s.geo_prog);
            p_glDrawArrays(GL_TRIANGLES, at, s.fbl_at[k] - at);
        }
        p_glUseProgram(s.geo_line_prog);
        p_glDrawArrays(GL_LINES, n + 2 * k, 2 * (j - k));
        at = s.fbl_at[j - 1] + 6;
        k = j;
    }
    // Bound even when no triangles remain, because the wide pass that may follow draws with the
    // current program.
    p_glUseProgram(s.geo_prog);
    if (at < n) p_glDrawArrays(GL_TRIANGLES, at, n - at);
}

void hr_begin(int scissor) {
    GlRenderer& s = g_glr;
    int S = s.hr_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s.hr_fbo);
    p_glViewport(0, 0, 1024 * S, 512 * S);
    if (!scissor) {
        p_glDisable(GL_SCISSOR_TEST);
        return;
    }
    p_glEnable(GL_SCISSOR_TEST);
    // The drawing area is inclusive at both ends, hence the + 1. An area of 0 to 319 by 0 to 239
    // at scale 4 gives a 1280 by 960 scissor.
    int x1 = s.area_x1 < 0 ? 0 : s.area_x1, y1 = s.area_y1 < 0 ? 0 : s.area_y1;
    int x2 = s.area_x2 > 1023 ? 1023 : s.area_x2, y2 = s.area_y2 > 511 ? 511 : s.area_y2;
    int w = x2 - x1 + 1, h = y2 - y1 + 1;
    // An inverted area gives an empty scissor, so nothing is drawn. glScissor rejects negative
    // sizes and would keep the previous rectangle.
    p_glScissor(x1 * S, y1 * S, w > 0 ? w * S : 0, h > 0 ? h * S : 0);
}

void blend_apply(int blend) {
    // With B the background and F the new colour, modes 0 to 3 give B/2 + F/2, B + F, B - F and B
    // + F/4. In each of them alpha is taken from the source unblended.
    GlRenderer& s = g_glr;
    if (blend < 0) {
        p_glDisable(GL_BLEND);
        return;
    }
    p_glEnable(GL_BLEND);
    switch (blend & 3) {
    case 0: {
        float c = s.accurate_blend ? 128.0f / 255.0f : 0.5f;
        p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        p_glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
        p_glBlendColor(c, c, c, c);
        break;
    }
    case 1:
        p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
        break;
    case 2:
        // Reverse subtract computes destination minus source. The equation outlasts this draw, so
        // draw_reset() puts plain addition back.
        p_glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
        p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
        break;
    default: {
        float c = s.accurate_blend ? 64.0f / 255.0f : 0.25f;
        p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        p_glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
        p_glBlendColor(c, c, c, c);
        break;
    }
    }
}

void mask_apply(int set, int check) {
    p_glEnable(GL_STENCIL_TEST);
    p_glStencilMask(1);
    if (check) {
        // Only pixels whose mask bit is 0 pass. The reference must be 0 for that test, so
        // GL_REPLACE could not write a 1; inverting the tested 0 does, and the write mask confines
        // it to bit 0.
        p_glStencilFunc(GL_EQUAL, 0, 1);
        p_glStencilOp(GL_KEEP, GL_KEEP, set ? GL_INVERT : GL_KEEP);
    } else {
        // Without the check each pixel takes the new mask bit, so a draw with set at 0 also clears
        // bits set earlier.
        p_glStencilFunc(GL_ALWAYS, set ? 1 : 0, 1);
        p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

void draw_reset() {
    p_glDisable(GL_BLEND);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    p_glDisable(GL_STENCIL_TEST);
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void mark_prim_dirty(const float* xs, const float* ys, int n) {
    GlRenderer& s = g_glr;
    float lx = xs[0], hx = xs[0], ly = ys[0], hy = ys[0];
    for (int i = 1; i < n; ++i) {
        lx = std::fmin(lx, xs[i]);
        hx = std::fmax(hx, xs[i]);
        ly = std::fmin(ly, ys[i]);
        hy = std::fmax(hy, ys[i]);
    }
    // Rounding outward keeps partly covered pixels inside: an extent of 10.25 to 20.5 becomes 10
    // to 21. The result is cut to the drawing area, and a primitive wholly outside it or outside
    // video memory marks nothing.
    int x0 = (int)std::floor(lx), y0 = (int)std::floor(ly);
    int x1 = (int)std::ceil(hx), y1 = (int)std::ceil(hy);
    if (x0 < s.area_x1) x0 = s.area_x1;
    if (y0 < s.area_y1) y0 = s.area_y1;
    if (x1 > s.area_x2) x1 = s.area_x2;
    if (y1 > s.area_y2) y1 = s.area_y2;
    if (x1 < x0 || y1 < y0 || x1 < 0 || y1 < 0 || x0 > 1023 || y0 > 511) return;
    rect_add(&s.pack_dirty, x0, y0, x1, y1);
    // The processor's copy is out of date only when it is not the authoritative one; otherwise
    // there is nothing to read back.
    if (!glr_cpu_authoritative()) {
        rect_add(&s.cpu_dirty, x0, y0, x1, y1);
        s.gpu_dirty = 1;
    }
    present_dirty_mark(x0, y0, x1, y1);
    coh_record(GL_COH_DRAW, x0 < 0 ? 0 : x0, y0 < 0 ? 0 : y0, x1 > 1023 ? 1023 : x1, y1 > 511 ? 511 : y1);
}

void flush_flat_batch_impl() {
    GlRenderer& s = g_glr;
    if (s.fb_n == 0) return;
    // Lines are drawn into a wide target at once: what is queued for it goes first.
    if (s.fb_mode == 1 && !hiw_tiles_active()) hiw_flush_queue();
    // Both counts are zeroed before drawing, so a flush reached from inside geo_draw() finds an
    // empty batch and does not draw this one twice.
    int n = s.fb_n, m = s.fbl_n;
    s.fb_n = 0;
    s.fbl_n = 0;
    // End points are placed behind the batch in the same array. Each record belongs to a 6-vertex
    // quad, so fb needs room for up to a third more than GL_BATCH_CAP vertices.
    for (int k = 0; k < m; ++k) {
        s.fb[n + 2 * k] = s.fbl[k][0];
        s.fb[n + 2 * k + 1] = s.fbl[k][1];
    }
    const GLenum mode = s.fb_mode ? GL_LINES : GL_TRIANGLES;
    geo_draw(GeoDraw{s.fb, n, m, mode, s.fb_semi, s.fb_mask, s.fb_b3d, s.fb_gate, s.fb_depth, s.fb, n, mode});
    draw_reset();
}

void line_quad(int x0, int y0, int x1, int y1, float ox[6], float oy[6], int from_b[6]) {
    // A line becomes a parallelogram one pixel thick across its minor axis and half a pixel longer
    // at each end. From (10, 5) to (20, 5), centres run from 10.5 to 20.5 and the quad spans x 10
    // to 21, y 5 to 6, which covers pixels 10 to 20. A zero-length line takes the first branch and
    // gives a single pixel square; in the other branch dy cannot be 0.
    float p0x = (float)x0 + 0.5f, p0y = (float)y0 + 0.5f, p1x = (float)x1 + 0.5f, p1y = (float)y1 + 0.5f;
    float dx = p1x - p0x, dy = p1y - p0y;
    float ax, ay, cx, cy;
    if (std::fabs(dx) >= std::fabs(dy)) {
        float sgn = dx < 0 ? -0.5f : 0.5f;
        ax = sgn;
        ay = dx != 0 ? dy * sgn / dx : 0.0f;
        cx = 0.0f;
        cy = 0.5f;
    } else {
        float sgn = dy < 0 ? -0.5f : 0.5f;
        ax = dx * sgn / dy;
        ay = sgn;
        cx = 0.5f;
        cy = 0.0f;
    }
    float Ax = p0x - ax, Ay = p0y - ay, Bx = p1x + ax, By = p1y + ay;
    const float px[6] = {Ax - cx, Bx - cx, Ax + cx, Bx - cx, Ax + cx, Bx + cx};
    const float py[6] = {Ay - cy, By - cy, Ay + cy, By - cy, Ay + cy, By + cy};
    static const int fb[6] = {0, 1, 0, 1, 0, 1};
    for (int i = 0; i < 6; ++i) {
        ox[i] = px[i];
        oy[i] = py[i];
        from_b[i] = fb[i];
    }
}

// The one routine behind every untextured slot.
static void gpu_geometry(int is_line, const int* x, const int* y, const uint16_t* c, int count, int blend) {
    // Triangles always end in the batch; lines are batched as lines, batched as quads or drawn at
    // once, depending on scale, tiles and gate. count is 2 for a line and 3 for a triangle.
    GlRenderer& s = g_glr;
    // Earlier textured triangles have to land first, or this primitive would end up beneath them.
    if (s.tb_n > 0) {
        batch_site_note(0, SITE_TEX_GEO);
        flush_tex_batch_impl();
    }
    // Pending processor writes go to the surface before the draw, which may cover or blend with
    // them.
    flush_cpu_upload();
    float fx[3], fy[3];
    bool precise = !is_line && s.pc_valid;
    for (int i = 0; i < count; ++i) {
        fx[i] = precise ? s.pc_x[i] : (float)x[i];
        fy[i] = precise ? s.pc_y[i] : (float)y[i];
    }
    mark_prim_dirty(fx, fy, count);
    ++s.scene_prims;
    float code = base_code();
    // A line inside the backdrop of a wide target is stretched with it, so it cannot share a
    // batch whose gate is clear.
    const int line_gate = is_line ? bd_prim_gate(x, 2, 0) : 0;
    if (is_line && s.hr_scale == 1 && !s.hiw && s.wide_cur && !line_gate) {
        const GeoVertex v[2] = {geo(fx[0], fy[0], c[0], code), geo(fx[1], fy[1], c[1], code)};
        fb_append(v, 2, 1, blend, 0, 0, 0);
        return;
    }
    if (is_line && s.out_scale >= 2) {
        float qx[6], qy[6];
        int from_b[6];
        line_quad(x[0], y[0], x[1], y[1], qx, qy, from_b);
        GeoVertex v[6];
        for (int i = 0; i < 6; ++i) v[i] = geo(qx[i], qy[i], c[from_b[i]], code);
        const GeoVertex ends[2] = {geo(fx[0], fy[0], c[0], code), geo(fx[1], fy[1], c[1], code)};
        if (!line_gate) {
            // The whole key is compared and set, so a line never inherits an earlier triangle's
            // gate or bloom-source flag.
            fb_append(v, 6, 0, blend, 0, 0, 0);
            // The index is taken after the append, as the append may flush and restart both the
            // batch and the line records.
            if (s.hiw) {
                // The surface draws the line itself, by the line rule; the tiles get the quad.
                s.fbl_at[s.fbl_n] = s.fb_n - 6;
                s.fbl[s.fbl_n][0] = ends[0];
                s.fbl[s.fbl_n][1] = ends[1];
                ++s.fbl_n;
            }
            return;
        }
        if (s.fb_n > 0) {
            batch_site_note(1, SITE_DIRECT);
            flush_flat_batch_impl();
        }
        const bool quad_on_surface = s.hr_scale >= 2;
        wide_stencil_ready();
        if (!quad_on_surface && !hiw_tiles_active()) hiw_flush_queue();
        if (quad_on_surface)
            geo_draw(GeoDraw{v, 6, 0, GL_TRIANGLES, blend, s.mask_set, 0, line_gate, 0, v, 6, GL_TRIANGLES});
        else
            geo_draw(GeoDraw{ends, 2, 0, GL_LINES, blend, s.mask_set, 0, line_gate, 0, v, 6, GL_TRIANGLES});
        draw_reset();
        return;
    }
    // The gate is taken from the integer x even when precise positions are drawn. Depth is settled
    // before appending, because depth_before_tri() can flush the batch and draw a clear, which
    // must come ahead of this triangle.
    if (!is_line) {
        int b3d = s.bcls_on && s.pc_valid && s.pz_valid;
        int gate = bd_prim_gate(x, 3, 0);
        int depth = depth_mode_for(blend);
        if (depth) depth_before_tri(s.pz);
        GeoVertex v[3];
        // Integer vertices take the software rasteriser's walk (the integer arithmetic of the
        // span ends stays within 32 bits up to scale 16).
        if (!precise && s.hr_scale <= 16) code += 524288.0f;
        for (int i = 0; i < 3; ++i) v[i] = geo(fx[i], fy[i], c[i], code);
        // A copy, because seam_depths() adjusts the depths of the widened triangle while the
        // one-shot values in pz stay as given.
        float z[3] = {s.pz[0], s.pz[1], s.pz[2]};
        float width = depth == 1 && s.pc_valid && s.pz_valid ? seam_width() : 0.0f;
        float w[9];
        if (width > 0.0f && seam_expand(fx, fy, width, w)) {
            // The reciprocals are taken from the original depths, before seam_depths() changes
            // them. Colours are then carried to the moved corners, with perspective only under
            // pgxp_cpersp.
            const float inv_z[3] = {1.0f / z[0], 1.0f / z[1], 1.0f / z[2]};
            seam_attr(w, &v[0].r, 6, 3, s.pgxp_cpersp ? inv_z : nullptr);
            seam_depths(w, z);
            for (int i = 0; i < 3; ++i) {
                v[i].x = fx[i];
                v[i].y = fy[i];
            }
        }
        // With the mask bit set, a depth of 3000 makes code 1 + 6000 = 6001, or 137073 with
        // pgxp_cpersp. A depth of zero or less leaves the field empty.
        for (int i = 0; i < 3; ++i)
            if (s.pc_valid && s.pz_valid && z[i] > 0) v[i].code += 2.0f * (z[i] + (s.pgxp_cpersp ? 65536.0f : 0.0f));
        fb_append(v, 3, 0, blend, gate, depth, b3d);
        pgxp_tri_log_tri('G', depth, blend, &v[0].x, 6, z);
        return;
    }
    // A line at 1x: drawn at once with OpenGL's line rule.
    if (s.fb_n > 0) {
        batch_site_note(1, SITE_DIRECT);
        flush_flat_batch_impl();
    }
    wide_stencil_ready();
    if (!hiw_tiles_active()) hiw_flush_queue();
    const GeoVertex v[2] = {geo(fx[0], fy[0], c[0], code), geo(fx[1], fy[1], c[1], code)};
    geo_draw(GeoDraw{v, 2, 0, GL_LINES, blend, s.mask_set, 0, line_gate, 0, v, 2, GL_LINES});
    draw_reset();
}

int sw_draw_required() {
    const GlRenderer& s = g_glr;
    // An in-between frame of frame generation is no guest drawing: the 1x image keeps the guest's.
    if (s.fg_drawing) return 0;
    // The software rasteriser must draw when OpenGL does not (raster_ok other than 1), and also
    // where its image is kept as the authority outside a pass.
    return s.raster_ok != 1 || s.depth24_skip_up ||
           ((s.hd_native_authority || s.cpu_auth_dual) && !s.pass_active && !s.fg_drawing);
}

// Runs the 1x-image rule; 1 when OpenGL draws too.
#define GL_ONE_X_RULE(call)                                                  \
    do {                                                                     \
        depth24_upload_policy();                                             \
        if (sw_draw_required()) {                                            \
            int saved = sw_faithful_authority();                             \
            if (g_glr.hd_native_authority) sw_set_faithful_authority(1);     \
            call;                                                            \
            if (g_glr.hd_native_authority) sw_set_faithful_authority(saved); \
        }                                                                    \
    } while (0)

void clear_one_shot() {
    // Precise positions and depths hold for one triangle. Both triangle entries call this at their
    // end, even if OpenGL drew nothing, so stale values cannot shape the next triangle.
    g_glr.pc_valid = g_glr.pq_valid = g_glr.pz_valid = g_glr.projected_uv_valid = 0;
    // The software rasteriser was handed the same one-shot state; when OpenGL alone drew the
    // triangle it is still pending there and would bend its next triangle.
    sw_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    sw_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
}

void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    GL_ONE_X_RULE(sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, c));
    if (g_glr.raster_ok == 1) {
        int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
        uint16_t cs[3] = {c, c, c};
        gpu_geometry(0, x, y, cs, 3, blend_now());
    }
    clear_one_shot();
}

void glb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
    GL_ONE_X_RULE(sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2));
    if (g_glr.raster_ok == 1) {
        int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
        uint16_t cs[3] = {c0, c1, c2};
        // base_code() reads this flag to allow dithering, so it is raised only around the call;
        // flat primitives that follow must not be dithered.
        g_glr.prim_shaded = 1;
        gpu_geometry(0, x, y, cs, 3, blend_now());
        g_glr.prim_shaded = 0;
    }
    clear_one_shot();
}

void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) {
    GL_ONE_X_RULE(sw_draw_line(x0, y0, x1, y1, c));
    // Lines ignore precise vertices, so the one-shot state is left alone for the triangle it was
    // meant for.
    if (g_glr.raster_ok != 1) return;
    int x[2] = {x0, x1}, y[2] = {y0, y1};
    uint16_t cs[2] = {c, c};
    gpu_geometry(1, x, y, cs, 2, blend_now());
}

void glb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    GL_ONE_X_RULE(sw_draw_shaded_line(x0, y0, c0, x1, y1, c1));
    if (g_glr.raster_ok != 1) return;
    int x[2] = {x0, x1}, y[2] = {y0, y1};
    uint16_t cs[2] = {c0, c1};
    g_glr.prim_shaded = 1;
    gpu_geometry(1, x, y, cs, 2, blend_now());
    g_glr.prim_shaded = 0;
}

namespace {

// The halves share the diagonal from the top right to the bottom left corner. With pc_valid at 0
// they take the integer path, without depth test or bloom-source flag.
void flat_rect_triangles(int x, int y, int w, int h, uint16_t c) {
    uint16_t cs[3] = {c, c, c};
    int ax[3] = {x, x + w, x}, ay[3] = {y, y, y + h};
    int bx[3] = {x + w, x, x + w}, by[3] = {y, y + h, y + h};
    // Precise vertices belong to the next triangle, not to a rectangle.
    int pc = g_glr.pc_valid;
    g_glr.pc_valid = 0;
    gpu_geometry(0, ax, ay, cs, 3, blend_now());
    gpu_geometry(0, bx, by, cs, 3, blend_now());
    g_glr.pc_valid = pc;
}

// The rows of a backdrop across the whole 4:3 centre, drawn over the full width of the current
// wide target, margins included (target pixels, not video-memory ones), but not over the view's
// padded columns, which no draw may touch.
void backdrop_full_width(int y, int h, uint16_t c) {
    GlRenderer& s = g_glr;
    const int S = s.out_scale, W = s.wide_w;
    if (W <= 0) return;
    const float code = base_code();
    const float fy0 = (float)y, fy1 = (float)(y + h), fw = (float)W;
    const GeoVertex v[6] = {geo(0, fy0, c, code),  geo(fw, fy0, c, code), geo(0, fy1, c, code),
                            geo(fw, fy0, c, code), geo(0, fy1, c, code),  geo(fw, fy1, c, code)};
    p_glBindFramebuffer(GL_FRAMEBUFFER, s.wide_cur);
    p_glViewport(0, 0, W * S, 512 * S);
    p_glEnable(GL_SCISSOR_TEST);
    int y1 = s.area_y1 < 0 ? 0 : s.area_y1, y2 = s.area_y2 > 511 ? 511 : s.area_y2;
    const int inner = W - s.view_pad_left - s.view_pad_right;
    // Padding is excluded on both sides: with W = 428, one padded column each side and a scale of
    // 2, the scissor starts at 2 and is 852 wide.
    p_glScissor(s.view_pad_left * S, y1 * S, inner > 0 ? inner * S : 0, y2 >= y1 ? (y2 - y1 + 1) * S : 0);
    const int blend = blend_now();
    blend_apply(blend);
    mask_apply(s.mask_set, s.mask_check);
    program_place(s.geo_prog, s.hiw ? s.shift_hi : s.shift_hr, 0, (float)W / 2.0f, S, 1);
    p_glBindVertexArray(s.geo_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s.geo_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)sizeof v, v, GL_STREAM_DRAW);
    p_glDrawArrays(GL_TRIANGLES, 0, 6);
    bcls_pass(GeoCall{GL_TRIANGLES, 6, 0}, blend, 0, 0, s.mask_set, s.mask_check);
    // Surface draws do not set the placement themselves, so the program must be returned to the
    // surface's values here.
    program_place(s.geo_prog, s.shift_hr, 0, 512.0f, s.hr_scale, 0);
    hr_begin(1);
    draw_reset();
}

}  // namespace

void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
    GL_ONE_X_RULE(sw_draw_flat_rect(x, y, w, h, c));
    GlRenderer& s = g_glr;
    if (s.raster_ok != 1 || w < 1 || h < 1) return;
    // Width of the 4:3 part: a wide_w of 428 with a wide_off of 54 leaves 320. With wide_cur_base
    // at 0, a rectangle from x 0 with width 320 counts as a backdrop, while width 319 is drawn as
    // ordinary triangles.
    const int centre = s.wide_w - 2 * s.wide_off;
    if (!s.wide_cur || centre <= 0 || x > s.wide_cur_base || x + w - s.wide_cur_base < centre) {
        flat_rect_triangles(x, y, w, h, c);
        return;
    }
    // A backdrop across the whole centre: the surface gets the rectangle with no wide pass of its
    // own, the wide target gets its rows across the full width.
    if (s.fb_n > 0) {
        batch_site_note(1, SITE_DIRECT);
        flush_flat_batch_impl();
    }
    if (s.tb_n > 0) {
        batch_site_note(0, SITE_DIRECT);
        flush_tex_batch_impl();
    }
    s.wide_suppress = 1;
    flat_rect_triangles(x, y, w, h, c);
    // The wide pass is decided when the batch is flushed, not when it is filled, so the rectangle
    // has to be flushed while wide_suppress is still set.
    if (s.fb_n > 0) {
        batch_site_note(1, SITE_DIRECT);
        flush_flat_batch_impl();
    }
    s.wide_suppress = 0;
    if (s.ws_ablate != 1) {
        wide_stencil_ready();
        // Drawn into the target at once: what is queued for it goes first.
        hiw_flush_queue();
        // With the mask check on, protected pixels may be left as they were, so the rows are not
        // recorded as drawn.
        if (!s.mask_check) wst_add_rows(y, y + h);
    }
    backdrop_full_width(y, h, c);
}
