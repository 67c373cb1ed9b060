// Textured drawing at the internal scale: sampling bounds, the textured batch and its
// passes, sprites, projected triangles and the replacement-texture cache.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/sdl_compat.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_shaders.h"
#include "runtime/gpu/sw/sw_backend.h"
#include "runtime/links/mod_links.h"

namespace {

// Bounds whose ends differ above the low eight bits wrap: the whole page is allowed.
void bound_range(int lo, int hi, int* out_lo, int* out_hi) {
    if ((lo ^ hi) >= 256) {
        *out_lo = 0;
        *out_hi = 255;
    } else {
        *out_lo = lo & 255;
        *out_hi = hi & 255;
    }
}

// A sprite axis from corner c0 to c1 shows c0 .. c1 - 1, or c0 down to c1 + 1 mirrored.
void sprite_axis(int c0, int c1, int* lo, int* hi) {
    if (c1 > c0)
        bound_range(c0, c1 - 1, lo, hi);
    else if (c1 < c0)
        bound_range(c1 + 1, c0, lo, hi);
    else
        bound_range(c0, c0, lo, hi);
}

int sign_of(int64_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// Direction of a texel coordinate over the screen: the sign of its rate along x when it does
// not change along y, along y when it does not change along x, else 0.
int coord_direction(const int* x, const int* y, const int* c) {
    int64_t ax = x[1] - x[0], ay = y[1] - y[0], bx = x[2] - x[0], by = y[2] - y[0];
    int64_t ac = c[1] - c[0], bc = c[2] - c[0];
    int64_t det = ax * by - bx * ay;
    if (det == 0) return 0;
    // dc/dx = (ac*by - bc*ay) / det, dc/dy = (bc*ax - ac*bx) / det
    int64_t nx = ac * by - bc * ay, ny = bc * ax - ac * bx;
    if (nx != 0 && ny == 0) return sign_of(nx) * sign_of(det);
    if (ny != 0 && nx == 0) return sign_of(ny) * sign_of(det);
    return 0;
}

void affine_bounds(const int* x, const int* y, int* c, int* lo, int* hi, int shift_vertices) {
    int mn = c[0], mx = c[0];
    for (int i = 1; i < 3; ++i) {
        mn = c[i] < mn ? c[i] : mn;
        mx = c[i] > mx ? c[i] : mx;
    }
    int d = coord_direction(x, y, c);
    if (d > 0 && mn < mx) --mx;
    if (d < 0 && mn < mx) ++mn;
    bound_range(mn, mx, lo, hi);
    if (d < 0 && shift_vertices)
        for (int i = 0; i < 3; ++i) ++c[i];
}

void write_vertex(TexVertex* tv, float px, float py, float u, float v, const float* rgb, float a, int page_x,
                  int page_y, int clut_x, int clut_y, int depth, int raw, const int* limits, int semi, float q,
                  int twin, int filter) {
    float* f = tv->f;
    std::memset(f, 0, sizeof tv->f);
    f[0] = px;
    f[1] = py;
    f[2] = u;
    f[3] = v;
    f[4] = rgb[0];
    f[5] = rgb[1];
    f[6] = rgb[2];
    f[7] = a;
    f[8] = (float)page_x;
    f[9] = (float)page_y;
    f[10] = (float)clut_x;
    f[11] = (float)clut_y;
    f[12] = (float)depth;
    f[13] = (float)raw;
    for (int i = 0; i < 4; ++i) f[14 + i] = (float)limits[i];
    f[18] = (float)semi;
    f[19] = q;
    f[20] = (float)twin;
    f[26] = (float)filter;
}

int twin_word() {
    const GlRenderer& s = g_glr;
    return s.tw_mask_x | s.tw_mask_y << 5 | s.tw_off_x << 10 | s.tw_off_y << 15;
}

// Sampling mode of the primitive the textured batch is drawing (exact walk flags in semi).
enum { EXACT_WALK = 16, EXACT_COVER = 32 };

// Two-pass classes draw the batch's opaque texels before its blended ones, which reorders
// primitives that overlap: such a primitive starts a new batch.
bool two_pass_overlap(int cls, const int* box) {
    const GlRenderer& s = g_glr;
    if (cls < 0 || (cls == 4 && !s.mask_check)) return false;
    for (int i = 0; i < s.tb_box_n; ++i) {
        const int16_t* b = s.tb_box[i];
        if (box[0] <= b[2] && b[0] <= box[2] && box[1] <= b[3] && b[1] <= box[3]) return true;
    }
    return false;
}

void tb_join(int cls, int filter, int gate, int depth, int b3d, const int* box, GLuint hd_tex) {
    GlRenderer& s = g_glr;
    int twin = twin_word();
    if (s.tb_n > 0) {
        int reason = -1;
        if ((GLuint)s.tb_bank_tex != s.selected_bank_tex || s.tb_bank_live != s.selected_bank_live_clut ||
            s.tb_hd_tex != hd_tex)
            reason = 0;
        else if (s.tb_semi != cls)
            reason = 1;
        else if (s.tb_mask != s.mask_set)
            reason = 2;
        else if (s.mask_check && s.tb_filter != filter)
            reason = 3;
        else if (s.tb_gate != gate)
            reason = 4;
        else if ((s.mask_check || !s.twin_batching) && s.tb_twin != twin)
            reason = 5;
        else if (s.tb_depth != depth || (s.bcls_on && s.tb_b3d != b3d))
            reason = 7;
        else if (two_pass_overlap(cls, box))
            reason = 1;
        if (reason >= 0) {
            ++s.batch_reason[reason];
            batch_site_note(0, SITE_TEX_KEY);
            flush_tex_batch_impl();
        }
    }
    if (s.tb_n >= GL_BATCH_CAP - 2) {
        ++s.batch_reason[6];
        batch_site_note(0, SITE_TEX_CAP);
        flush_tex_batch_impl();
    }
    if (s.tb_n == 0) {
        s.tb_semi = cls;
        s.tb_mask = s.mask_set;
        s.tb_filter = filter;
        s.tb_gate = gate;
        s.tb_depth = depth;
        s.tb_b3d = b3d;
        s.tb_bank_tex = s.selected_bank_tex;
        s.tb_bank_live = s.selected_bank_live_clut;
        s.tb_hd_tex = hd_tex;
        s.tb_twin = twin;
        s.tb_box_n = 0;
    }
    if (cls >= 0 && s.tb_box_n < GL_BATCH_CAP / 3) {
        int16_t* b = s.tb_box[s.tb_box_n++];
        for (int i = 0; i < 4; ++i) b[i] = (int16_t)box[i];
    }
}

void set_opaque(int set, int check) {
    p_glDisable(GL_BLEND);
    mask_apply(set, check);
}

void set_dual_source(int set) {
    p_glEnable(GL_BLEND);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    p_glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
    if (set) {
        p_glEnable(GL_STENCIL_TEST);
        p_glStencilMask(1);
        p_glStencilFunc(GL_ALWAYS, 1, 1);
        p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    } else {
        p_glDisable(GL_STENCIL_TEST);
    }
}

void set_blended_second(int cls, int set, int check) {
    blend_apply(cls & 3);
    mask_apply(set, check);
}

// Texture units 0 to 2 (video memory or bank, palette, replacement image) and the vertices
// of the textured batch.
void bind_batch_inputs() {
    const GlRenderer& s = g_glr;
    GLuint bank = (GLuint)s.tb_bank_tex;
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, bank ? bank : s.raw_tex);
    p_glActiveTexture(GL_TEXTURE1);
    p_glBindTexture(GL_TEXTURE_2D, bank && !s.tb_bank_live ? bank : s.raw_tex);
    p_glActiveTexture(GL_TEXTURE2);
    p_glBindTexture(GL_TEXTURE_2D, s.tb_hd_tex ? (GLuint)s.tb_hd_tex : s.up_tex);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindVertexArray(s.tex_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s.tex_vbo);
}

// The batch again into the current wide target when it reaches past the 4:3 centre.
void tex_wide_pass(int n) {
    GlRenderer& s = g_glr;
    if (!s.wide_cur) return;
    float lo = s.tb[0].f[0], hi = lo, ylo = s.tb[0].f[1], yhi = ylo;
    for (int i = 1; i < n; ++i) {
        lo = std::fmin(lo, s.tb[i].f[0]);
        hi = std::fmax(hi, s.tb[i].f[0]);
        ylo = std::fmin(ylo, s.tb[i].f[1]);
        yhi = std::fmax(yhi, s.tb[i].f[1]);
    }
    if (!wide_pass_wanted(s.tb_gate, 1, lo, hi)) return;
    wide_stencil_ready();
    if (wide_target_begin(s.tex_prog, s.tb_gate)) {
        bind_batch_inputs();
        tex_draw_passes_ex(n, s.tb_semi, s.tb_mask, s.mask_check, 1, s.tb_b3d);
        wst_note_draw(&s.tb[0].f[0], n, 27, ylo, yhi, s.mask_check);
    }
    wide_target_end(s.tex_prog);
}

}  // namespace

void flush_pack_if_sampling(int page_x, int page_y, int depth, int clut_x, int clut_y) {
    GlRenderer& s = g_glr;
    const GlRect& r = s.pack_dirty;
    if (!r.valid) return;
    bool hit = false;
    if (!s.selected_bank_tex) {
        int w = depth == 0 ? 64 : (depth == 1 ? 128 : 256);
        hit = r.x0 < page_x + w && r.x1 >= page_x && r.y0 < page_y + 256 && r.y1 >= page_y;
    }
    bool palette_checked = !s.selected_bank_tex || s.selected_bank_live_clut;
    if (!hit && depth < 2 && palette_checked) {
        int pw = depth == 0 ? 16 : 256;
        hit = r.x0 < clut_x + pw && r.x1 >= clut_x && r.y0 <= clut_y && r.y1 >= clut_y;
    }
    if (!hit) return;
    flush_batches(SITE_PACK);
    pack_flush();
}

GlBatchClass gl_batch_policy_lle(int blend, int check, int batchable) {
    if (blend < 0) return {-1, 0};
    return {(check || blend == 2) ? blend : 4, batchable ? 0 : 1};
}

GlBatchClass gl_batch_policy_hle(int blend, int check, int batchable) {
    if (blend != 2 && !check) return {4, 0};
    return gl_batch_policy_lle(blend, check, batchable);
}

const char* gl_batch_policy_name() { return "LLE"; }

GlBatchClass gl_batch_classify(int blend, int check, int batchable) {
    return gl_batch_policy_lle(blend, check, batchable);
}

namespace {

// Copies of the textured program specialised to one exact-span kind, filter mode and
// replacement mode. Mesa's software renderer runs every branch of a program under a lane mask,
// so the full program pays for all of its sampling paths on every pixel; a batch whose vertices
// agree on the three draws through the copy that holds only its own path, with the same
// arithmetic and so the same pixels.
// The last index of each is "not constant": exact kinds 0 to 3, filter modes 0 to 3, replacement
// modes 0 to 4.
enum { TXV_EXACT = 5, TXV_FILT = 5, TXV_HD = 6, TXV_UNIFORMS = 48 };
struct TexVariantUniform {
    GLint from, to;
    GLenum type;
};
struct TexVariant {
    GLuint prog;
    int state;  // 0 not built, 1 ready, -1 unusable (the full program draws)
    int n;
    TexVariantUniform u[TXV_UNIFORMS];
    GLint semimode, semipass, bcls;
};
// The last index: 1 for a batch without a texture bank, whose samplers hold video memory's image.
TexVariant s_txv[TXV_EXACT][TXV_FILT][TXV_HD][2];
GLuint s_txv_for;  // the full program the copies were made beside
int s_txv_on = 1;

bool txv_map_uniforms(TexVariant& v, GLuint full) {
    GLint count = 0;
    p_glGetProgramiv(v.prog, GL_ACTIVE_UNIFORMS, &count);
    v.n = 0;
    for (GLint i = 0; i < count; ++i) {
        char name[64];
        GLsizei len = 0;
        GLint size = 0;
        GLenum type = 0;
        p_glGetActiveUniform(v.prog, (GLuint)i, (GLsizei)sizeof name, &len, &size, &type, name);
        if (size != 1 || v.n == TXV_UNIFORMS) return false;
        switch (type) {
        case GL_INT: case GL_BOOL: case GL_SAMPLER_2D: case GL_UNSIGNED_INT_SAMPLER_2D: case GL_INT_SAMPLER_2D:
        case GL_INT_VEC2: case GL_INT_VEC4: case GL_FLOAT: case GL_FLOAT_VEC2: case GL_FLOAT_VEC3: case GL_FLOAT_VEC4:
            break;
        default:
            return false;
        }
        const GLint from = p_glGetUniformLocation(full, name), to = p_glGetUniformLocation(v.prog, name);
        if (from < 0 || to < 0) continue;
        v.u[v.n++] = {from, to, type};
    }
    v.semimode = p_glGetUniformLocation(v.prog, "u_semimode");
    v.semipass = p_glGetUniformLocation(v.prog, "u_semipass");
    v.bcls = p_glGetUniformLocation(v.prog, "u_bcls");
    return true;
}

void txv_copy_uniforms(const TexVariant& v, GLuint full) {
    for (int i = 0; i < v.n; ++i) {
        const TexVariantUniform& u = v.u[i];
        GLint iv[4] = {0, 0, 0, 0};
        GLfloat fv[4] = {0, 0, 0, 0};
        switch (u.type) {
        case GL_INT_VEC2:
            p_glGetUniformiv(full, u.from, iv);
            p_glUniform2i(u.to, iv[0], iv[1]);
            break;
        case GL_INT_VEC4:
            p_glGetUniformiv(full, u.from, iv);
            p_glUniform4i(u.to, iv[0], iv[1], iv[2], iv[3]);
            break;
        case GL_FLOAT:
            p_glGetUniformfv(full, u.from, fv);
            p_glUniform1f(u.to, fv[0]);
            break;
        case GL_FLOAT_VEC2:
            p_glGetUniformfv(full, u.from, fv);
            p_glUniform2f(u.to, fv[0], fv[1]);
            break;
        case GL_FLOAT_VEC3:
            p_glGetUniformfv(full, u.from, fv);
            p_glUniform3f(u.to, fv[0], fv[1], fv[2]);
            break;
        case GL_FLOAT_VEC4:
            p_glGetUniformfv(full, u.from, fv);
            p_glUniform4f(u.to, fv[0], fv[1], fv[2], fv[3]);
            break;
        default:
            p_glGetUniformiv(full, u.from, iv);
            p_glUniform1i(u.to, iv[0]);
            break;
        }
    }
}

// The copy for the batch's first n vertices: each of the three a constant where all of them
// agree on it, else the vertex's own value. Null when the copy cannot be had.
TexVariant* txv_for_batch(int first, int n) {
    GlRenderer& s = g_glr;
    if (!s_txv_on || !p_glGetActiveUniform || !p_glGetUniformiv || !p_glGetUniformfv || n < 1) return nullptr;
    if (s_txv_for != s.tex_prog) {
        // A new context: the copies went with the old one.
        std::memset(s_txv, 0, sizeof s_txv);
        s_txv_for = s.tex_prog;
    }
    const float* f0 = s.tb[first].f;
    int exact = ((int)f0[18] >> 4) & 3, filt = (int)f0[26] & 15, hd = (int)f0[25];
    if (filt >= TXV_FILT - 1 || hd < 0 || hd >= TXV_HD - 1) return nullptr;
    for (int i = 1; i < n && (exact != TXV_EXACT - 1 || filt != TXV_FILT - 1 || hd != TXV_HD - 1); ++i) {
        const float* f = s.tb[first + i].f;
        if (exact != TXV_EXACT - 1 && (((int)f[18] >> 4) & 3) != exact) exact = TXV_EXACT - 1;
        if (filt != TXV_FILT - 1 && ((int)f[26] & 15) != filt) filt = TXV_FILT - 1;
        if (hd != TXV_HD - 1 && (int)f[25] != hd) hd = TXV_HD - 1;
    }
    GLint noexact = 0;
    if (s.tex_uNoexact >= 0) p_glGetUniformiv(s.tex_prog, s.tex_uNoexact, &noexact);
    // The triangle stage draws no span box then, and the fragment stage sees no exact kind.
    if (noexact) exact = 0;
    if (exact == TXV_EXACT - 1 && filt == TXV_FILT - 1 && hd == TXV_HD - 1) return nullptr;
    const int vram = s.tb_bank_tex ? 0 : 1;
    TexVariant& v = s_txv[exact][filt][hd][vram];
    if (v.state == 0) {
        std::string src = "#version 330 core\n";
        if (vram) src += "#define TX_VRAM\n";
        if (exact != TXV_EXACT - 1) src += "#define TX_EXACT " + std::to_string(exact) + "\n";
        if (filt != TXV_FILT - 1) src += "#define TX_FILT " + std::to_string(filt) + "\n";
        if (hd != TXV_HD - 1) src += "#define TX_HD " + std::to_string(hd) + "\n";
        src += std::strchr(GLSH_TEX_FS, '\n') + 1;
        v.prog = build_program_gs(GLSH_TEX_VS, GLSH_TEX_GS, src.c_str(), 1);
        v.state = v.prog && txv_map_uniforms(v, s.tex_prog) ? 1 : -1;
    }
    return v.state == 1 ? &v : nullptr;
}

void txv_bind(const TexVariant& v, GLuint full) {
    GlRenderer& s = g_glr;
    p_glUseProgram(v.prog);
    txv_copy_uniforms(v, full);
    s.uSemimode = v.semimode;
    s.uSemipass = v.semipass;
    s.tex_uBcls = v.bcls;
}

int txv_exact_of(int vertex) { return ((int)g_glr.tb[vertex].f[18] >> 4) & 3; }

// The batch's passes through its specialised copies, when it has them; the full program is
// bound again afterwards with the pass uniforms the passes left. A batch drawn in one pass is
// drawn in runs of triangles of one exact kind, each through its own copy: draws in a row keep
// the order of the triangles, so the pixels are those of one draw.
void tex_draw_batch_passes(int count, int cls, int set, int check, int b3d) {
    GlRenderer& s = g_glr;
    const bool one_pass = (cls < 0 || (cls == 4 && !check)) && (!s.bcls_on || s.fg_drawing);
    TexVariant* whole = one_pass ? nullptr : txv_for_batch(0, count);
    if (!s_txv_on || (!one_pass && !whole)) {
        tex_draw_passes_ex(count, cls, set, check, 1, b3d);
        return;
    }
    const GLuint full = s.tex_prog;
    const GLint semimode = s.uSemimode, semipass = s.uSemipass, bcls = s.tex_uBcls;
    GLuint last = full;
    if (whole) {
        txv_bind(*whole, full);
        last = whole->prog;
        tex_draw_passes_ex(count, cls, set, check, 1, b3d);
    } else {
        for (int at = 0; at < count;) {
            int end = at + 3;
            while (end < count && txv_exact_of(end) == txv_exact_of(at)) end += 3;
            if (end > count) end = count;
            TexVariant* v = txv_for_batch(at, end - at);
            s.uSemimode = semimode;
            s.uSemipass = semipass;
            s.tex_uBcls = bcls;
            if (v) {
                txv_bind(*v, full);
            } else {
                p_glUseProgram(full);
            }
            last = v ? v->prog : full;
            p_glUniform1i(s.uSemimode, cls < 0 ? 0 : cls);
            p_glUniform1i(s.uSemipass, 0);
            if (cls < 0)
                set_opaque(set, check);
            else
                set_dual_source(set);
            p_glDrawArrays(GL_TRIANGLES, at, end - at);
            at = end;
        }
    }
    GLint left[3] = {0, 0, 0};
    if (last != full) {
        if (s.uSemimode >= 0) p_glGetUniformiv(last, s.uSemimode, &left[0]);
        if (s.uSemipass >= 0) p_glGetUniformiv(last, s.uSemipass, &left[1]);
        if (s.tex_uBcls >= 0) p_glGetUniformiv(last, s.tex_uBcls, &left[2]);
    }
    s.uSemimode = semimode;
    s.uSemipass = semipass;
    s.tex_uBcls = bcls;
    p_glUseProgram(full);
    if (last != full) {
        p_glUniform1i(semimode, left[0]);
        p_glUniform1i(semipass, left[1]);
        p_glUniform1i(bcls, left[2]);
    }
}

}  // namespace

void gl_tex_variants_enable(int on) { s_txv_on = on != 0; }

void gl_tex_variants_forget() {
    for (auto& a : s_txv)
        for (auto& b : a)
            for (auto& c : b)
                for (TexVariant& v : c)
                    if (v.prog && p_glDeleteProgram) p_glDeleteProgram(v.prog);
    std::memset(s_txv, 0, sizeof s_txv);
    s_txv_for = 0;
}

void tex_draw_passes_ex(int count, int cls, int set, int check, int texel_mask, int b3d) {
    GlRenderer& s = g_glr;
    p_glUniform1i(s.uSemimode, cls < 0 ? 0 : cls);
    // A texel's own mask bit is not stored (the software rasteriser's rule), so every pass
    // keeps the stencil as the set-mask bit says and the stencil never goes stale here.
    (void)texel_mask;
    if (cls < 0) {
        set_opaque(set, check);
        p_glUniform1i(s.uSemipass, 0);
        p_glDrawArrays(GL_TRIANGLES, 0, count);
    } else if (cls == 4 && !check) {
        set_dual_source(set);
        p_glUniform1i(s.uSemipass, 0);
        p_glDrawArrays(GL_TRIANGLES, 0, count);
    } else {
        p_glDisable(GL_BLEND);
        mask_apply(set, check);
        p_glUniform1i(s.uSemipass, 1);
        p_glDrawArrays(GL_TRIANGLES, 0, count);
        set_blended_second(cls, set, check);
        p_glUniform1i(s.uSemipass, 2);
        p_glDrawArrays(GL_TRIANGLES, 0, count);
    }
    if (!s.bcls_on || s.fg_drawing) return;
    p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    p_glDisable(GL_BLEND);
    p_glEnable(GL_STENCIL_TEST);
    p_glStencilMask(2);
    p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    if (cls < 0 && b3d != 1) {
        p_glStencilFunc(GL_ALWAYS, 0, 2);
        p_glUniform1i(s.tex_uBcls, 2);
        p_glDrawArrays(GL_TRIANGLES, 0, count);
    }
    if (!(cls < 0 && b3d == 0)) {
        p_glStencilFunc(GL_ALWAYS, 2, 2);
        p_glUniform1i(s.tex_uBcls, 1);
        p_glDrawArrays(GL_TRIANGLES, 0, count);
    }
    p_glUniform1i(s.tex_uBcls, 0);
    p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (cls < 0) {
        set_opaque(set, check);
        p_glUniform1i(s.uSemipass, 0);
    } else if (cls == 4 && !check) {
        set_dual_source(set);
        p_glUniform1i(s.uSemipass, 0);
    } else {
        set_blended_second(cls, set, check);
        p_glUniform1i(s.uSemipass, 2);
    }
}

void flush_tex_batch_impl() {
    GlRenderer& s = g_glr;
    if (s.tb_n == 0) return;
    // Timed around the outermost flush only.
    const uint64_t t0 = s.cw_flush_depth++ == 0 ? psx_sdl_performance_counter() : 0;
    int n = s.tb_n;
    s.tb_n = 0;
    ++s.batch_total;
    ++s.cw_batches;
    hr_begin(1);
    p_glUseProgram(s.tex_prog);
    p_glUniform1i(s.tex_uEscale, s.hr_scale);
    p_glUniform1i(s.uMaskset, s.tb_mask);
    p_glUniform1i(s.uVram, 0);
    p_glUniform1i(s.uPalette, 1);
    p_glUniform1i(s.uHdTexture, 2);
    bind_batch_inputs();
    p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(sizeof(TexVertex) * (size_t)n), s.tb, GL_STREAM_DRAW);
    depth_apply_ex(s.tb_depth, 1, n);
    tex_draw_batch_passes(n, s.tb_semi, s.tb_mask, s.mask_check, s.tb_b3d);
    depth_restore_ex(s.tb_depth, 1);
    const bool tiles = hiw_tiles_active();
    // Without tiles the queue takes the wide pass alone, replayed into the target at its flush.
    const bool queued = !tiles && wide_queue_on() && s.ws_ablate == 0;
    if (tiles || queued) {
        int wide = s.wide_cur && wide_pass_wanted_for(&s.tb[0].f[0], n, 27, s.tb_gate, 1);
        GLuint bank = (GLuint)s.tb_bank_tex;
        HiwQueueRecord proto{};
        proto.kind = HIW_TEXTURED;
        proto.blend = (int8_t)s.tb_semi;
        proto.mask_set = (uint8_t)s.tb_mask;
        proto.tex[0] = bank ? bank : s.raw_tex;
        proto.tex[1] = bank && !s.tb_bank_live ? bank : s.raw_tex;
        proto.tex[2] = s.tb_hd_tex ? (GLuint)s.tb_hd_tex : s.up_tex;
        s.hq_depth_cur = tiles ? s.tb_depth : 0;
        if (tiles || wide) hiw_queue_draw(proto, &s.tb[0].f[0], n, wide, s.tb_gate);
    } else {
        tex_wide_pass(n);
    }
    for (int u = 2; u >= 0; --u) {
        p_glActiveTexture((GLenum)(GL_TEXTURE0 + u));
        p_glBindTexture(GL_TEXTURE_2D, 0);
    }
    p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    draw_reset();
    if (--s.cw_flush_depth == 0) {
        const uint64_t f = psx_sdl_perf_frequency();
        if (f) s.cw_flush_ms += (double)(psx_sdl_performance_counter() - t0) * 1000.0 / (double)f;
    }
}

void gpu_textured_triangle(const int* x_in, const int* y_in, const int* u_in, const int* v_in,
                           const float colours[3][3], uint16_t page, uint16_t clut_x, uint16_t clut_y, int raw,
                           int blend, const int* bounds) {
    GlRenderer& s = g_glr;
    int x[3], y[3], u[3], v[3];
    for (int i = 0; i < 3; ++i) {
        x[i] = x_in[i];
        y[i] = y_in[i];
        u[i] = u_in[i];
        v[i] = v_in[i];
    }
    int plain = (bounds && !s.projected_uv_valid) || (!s.pc_valid && !s.pq_valid);
    int filter = s.selected_bank_tex ? 0 : s.tex_filter;
    if (filter == 2 && plain) filter = 0;
    if (s.tex_lod && !plain) filter += 16;
    // Integer, affine, unfiltered triangles take the software walk; sprites keep their own
    // texel rule and take only its coverage.
    int exact = 0;
    if (!s.pc_valid && !s.pq_valid && !s.projected_uv_valid && (filter & 15) == 0 && s.hr_scale <= 16)
        exact = bounds ? EXACT_COVER : EXACT_WALK;
    int lim[4];
    if (bounds) {
        for (int i = 0; i < 4; ++i) lim[i] = bounds[i];
    } else if (s.pq_valid) {
        int mnu = u[0], mxu = u[0], mnv = v[0], mxv = v[0];
        for (int i = 1; i < 3; ++i) {
            mnu = u[i] < mnu ? u[i] : mnu;
            mxu = u[i] > mxu ? u[i] : mxu;
            mnv = v[i] < mnv ? v[i] : mnv;
            mxv = v[i] > mxv ? v[i] : mxv;
        }
        bound_range(mnu, mxu, &lim[0], &lim[2]);
        bound_range(mnv, mxv, &lim[1], &lim[3]);
    } else {
        // The walk reads the texel coordinates as given, so it takes no shifted vertices.
        affine_bounds(x, y, u, &lim[0], &lim[2], exact != EXACT_WALK);
        affine_bounds(x, y, v, &lim[1], &lim[3], exact != EXACT_WALK);
    }
    ++s.scene_prims;
    ++s.scene_prims_tex;
    int page_x = (page & 15) * 64, page_y = ((page >> 4) & 1) * 256, depth = (page >> 7) & 3;
    if (depth == 3) depth = 2;
    flush_cpu_upload();
    flush_pack_if_sampling(page_x, page_y, depth, clut_x, clut_y);
    GpuHdTextureImage img{};
    GLuint hd_tex = 0;
    int hd_asked = s.hd_native_authority && !s.selected_bank_tex;
    if (hd_asked && hd_links()->acquire_gl_draw(page, clut_x, clut_y, lim, (uint32_t)twin_word(), blend >= 0, &img))
        hd_tex = hd_cache_texture(&img);
    float fx[3], fy[3];
    for (int i = 0; i < 3; ++i) {
        fx[i] = s.pc_valid ? s.pc_x[i] : (float)x[i];
        fy[i] = s.pc_valid ? s.pc_y[i] : (float)y[i];
    }
    mark_prim_dirty(fx, fy, 3);
    if (s.fb_n > 0) {
        batch_site_note(1, SITE_GEO_TEX);
        flush_flat_batch_impl();
    }
    int gate = bd_prim_gate(x, 3, 1);
    const int batchable = g_mod_links.mod_texture_bank_batchable(s.selected_bank_tex != 0, s.mask_check, blend);
    GlBatchClass bc = gl_batch_classify(blend, s.mask_check, batchable);
    int zmode = depth_mode_for(blend);
    if (zmode) depth_before_tri(s.pz);
    int b3d = s.bcls_on && s.pc_valid && s.pz_valid;
    int box[4] = {(int)std::floor(fx[0]), (int)std::floor(fy[0]), (int)std::ceil(fx[0]), (int)std::ceil(fy[0])};
    for (int i = 1; i < 3; ++i) {
        box[0] = std::min(box[0], (int)std::floor(fx[i]));
        box[1] = std::min(box[1], (int)std::floor(fy[i]));
        box[2] = std::max(box[2], (int)std::ceil(fx[i]));
        box[3] = std::max(box[3], (int)std::ceil(fy[i]));
    }
    tb_join(bc.cls, filter, gate, zmode, b3d, box, hd_tex);
    int semi = blend < 0 ? 0 : blend + 1;
    if (!raw && s.dither_mode && s.dither_bit && !s.prim_rect) semi += 8;
    semi += exact;
    int twin = twin_word();
    for (int i = 0; i < 3; ++i) {
        float tu = s.projected_uv_valid ? s.projected_u[i] : (float)u[i];
        float tv = s.projected_uv_valid ? s.projected_v[i] : (float)v[i];
        // Sprites drawn without the walk sample half a texel in, so each pixel's texel does
        // not hang on rounding; a mirrored axis then lands on the texels above its far end.
        if (bounds && !s.projected_uv_valid && exact == 0) {
            tu += 0.5f;
            tv += 0.5f;
        }
        write_vertex(&s.tb[s.tb_n + i], fx[i], fy[i], tu, tv, colours[i], 1.0f, page_x, page_y, clut_x, clut_y, depth,
                     raw, lim, semi, s.pq_valid ? s.pq[i] : 0.0f, twin, filter);
        if (hd_tex) {
            float* f = s.tb[s.tb_n + i].f;
            f[21] = (float)img.x;
            f[22] = (float)img.y;
            f[23] = (float)img.w;
            f[24] = (float)img.h;
            f[25] = (float)img.kind;
        }
    }
    TexVertex* tv = &s.tb[s.tb_n];
    float z[3] = {s.pz[0], s.pz[1], s.pz[2]};
    if (s.pc_valid && s.pz_valid) {
        float width = zmode == 1 ? seam_width() : 0.0f;
        float w[9];
        if (width > 0.0f && seam_expand(fx, fy, width, w)) {
            const float q[3] = {tv[0].f[19], tv[1].f[19], tv[2].f[19]};
            const float inv_z[3] = {1.0f / z[0], 1.0f / z[1], 1.0f / z[2]};
            seam_attr(w, &tv[0].f[2], 27, 2, s.pq_valid ? q : nullptr);
            seam_attr(w, &tv[0].f[4], 27, 3, s.pgxp_cpersp ? (s.pq_valid ? q : inv_z) : nullptr);
            if (s.pq_valid)
                for (int k = 0; k < 3; ++k) {
                    float nq = w[k * 3] * q[0] + w[k * 3 + 1] * q[1] + w[k * 3 + 2] * q[2];
                    if (nq > 1e-9f) tv[k].f[19] = nq;
                }
            seam_depths(w, z);
            for (int k = 0; k < 3; ++k) {
                tv[k].f[0] = fx[k];
                tv[k].f[1] = fy[k];
            }
        }
        for (int k = 0; k < 3; ++k)
            if (z[k] > 0 && z[k] + (s.pgxp_cpersp ? 65536.0f : 0.0f) > 0)
                tv[k].f[7] = -(z[k] + (s.pgxp_cpersp ? 65536.0f : 0.0f));
    }
    pgxp_tri_log_tri('T', zmode, blend, &tv[0].f[0], 27, z);
    s.tb_n += 3;
    if (hd_asked) hd_links()->release_image(&img);
}

void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x, uint16_t clut_y,
                       uint16_t page, int blend) {
    GlRenderer& s = g_glr;
    if (w <= 0 || h <= 0) return;
    int lim[4];
    sprite_axis(u0, u1, &lim[0], &lim[2]);
    sprite_axis(v0, v1, &lim[1], &lim[3]);
    float m = (float)s.mod_r / 255.0f, mg = (float)s.mod_g / 255.0f, mb = (float)s.mod_b / 255.0f;
    const float cols[3][3] = {{m, mg, mb}, {m, mg, mb}, {m, mg, mb}};
    const int ax[3] = {x, x + w, x}, ay[3] = {y, y, y + h};
    const int au[3] = {u0, u1, u0}, av[3] = {v0, v0, v1};
    const int bx[3] = {x + w, x, x + w}, by[3] = {y, y + h, y + h};
    const int bu[3] = {u1, u0, u1}, bv[3] = {v0, v1, v1};
    int pc = s.pc_valid, pq = s.pq_valid;
    s.pc_valid = s.pq_valid = 0;
    gpu_textured_triangle(ax, ay, au, av, cols, page, clut_x, clut_y, s.mod_raw, blend, lim);
    gpu_textured_triangle(bx, by, bu, bv, cols, page, clut_x, clut_y, s.mod_raw, blend, lim);
    s.pc_valid = pc;
    s.pq_valid = pq;
}
