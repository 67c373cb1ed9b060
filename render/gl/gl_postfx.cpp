// Post effects over the presented picture: the four chain stages (bloom, the user's chain, then
// one of the two anti-aliasing presets) run over the picture's rectangle of the window, each pass
// into a texture of its own and the last back into the window. Bloom and user chains may read the
// primitive-class mask: a window-sized picture that is 1 where the renderer drew 3D or additive
// primitives (stencil bit value 2 of the surface the picture came from) and 0 elsewhere.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/sdl_compat.h"
#include "render/effects/pfx_chain.h"
#include "render/effects/post_effects.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_shaders.h"
#include "runtime/exec/env_table.h"

namespace {

// Uniform locations of a pass: u_rcp, u_size, u_org, u_uv_rect, the samplers, the uniforms.
enum { LOC_RCP = 0, LOC_SIZE = 1, LOC_ORG = 2, LOC_UV = 3, LOC_SAMPLER = 4, LOC_UNIFORM = 8, LOC_COUNT = 16 };

// The GL objects of one pass, made when it first runs. The out pair is what a pass draws into
// unless it is the chain's last, which draws to the window; the down pair holds the window's
// picture scaled to the pass's own size. The recorded sizes tell run_stage when storage must be
// made again.
struct PassGl {
    GLuint program;
    GLint loc[LOC_COUNT];
    GLuint out_tex, out_fbo, down_tex, down_fbo;
    int down_w, down_h, out_w, out_h;
};

struct PfxStage {
    PfxStageChain c;
    PassGl pass[PFX_MAX_PASSES];
};

// The mask of one surface: built against its depth-stencil renderbuffer.
struct SurfMask {
    GLuint rb, tex, fbo;
    int w, h;
};

// Which surface a present's picture came from, and the presented area in its texels.
struct MaskNote {
    int valid;
    GLuint rb;
    int tw, th;
    int r[4];  // x0, y0, x1, y1
};

struct PostfxState {
    PfxStage stage[PFX_STAGES];
    std::string user_path;
    // Set once the environment has supplied the chain; from then on gl_renderer_set_post_shader
    // ignores its path.
    int user_env;
    GLuint copy_tex, copy_fbo;
    int copy_w, copy_h;
    GLuint mask_tex, mask_fbo;
    // mask_ok says the mask texture holds a finished picture at mask_w x mask_h. It outlives the
    // notes, which is how later frames can reuse the mask.
    int mask_w, mask_h, mask_ok;
    GLuint mask_prog, mask_map_prog;
    GLint mask_uUv, mask_uV, mmap_uUv, mmap_uS, mmap_uSrc, mmap_uDst;
    SurfMask smask[2];
    MaskNote src, ctr;
    // The centre picture's left and right edges as fractions of the whole picture's width, so they
    // apply at any window size.
    float ctr_x0, ctr_x1;
    uint64_t builds, reused, bloom_passes, paa_passes;
};
PostfxState s_pfx = {};

// The full-screen vertex stage maps u_uv_rect's first pair to the bottom left: this rectangle
// gives v_uv (0, 0) at the bottom left and (1, 1) at the top right.
const float kUvUp[4] = {0.0f, 0.0f, 1.0f, 1.0f};

// The value is a uniform so that one program can both write 0 over the whole rectangle and write 1
// where the stencil test passes.
const char* const kMaskFs = R"(#version 330 core
uniform float u_v;
out vec4 o;
void main() { o = vec4(u_v); }
)";

// A surface mask (rows top first) stretched over the window mask and turned upside down.
const char* const kMaskMapFs = R"(#version 330 core
uniform sampler2D u_s;
uniform ivec4 u_src;
uniform vec4 u_dst;
out vec4 o;
void main() {
    int sx = u_src.x + int(floor((gl_FragCoord.x - u_dst.x) * float(u_src.z - u_src.x) / u_dst.y));
    int sy = u_src.y + int(floor((u_dst.z - gl_FragCoord.y) * float(u_src.w - u_src.y) / u_dst.z));
    o = vec4(texelFetch(u_s, ivec2(sx, sy), 0).r);
}
)";

// The anti-aliasing stages test one setting for different values, so at most one of them is on.
bool stage_on(int i) {
    const GlRenderer& s = g_glr;
    switch (i) {
    case PFX_STAGE_BLOOM:
        return s.bloom > 0.0f;
    case PFX_STAGE_USER:
        return !s_pfx.user_path.empty();
    case PFX_STAGE_FXAA:
        return s.post_aa == 1;
    default:
        return s.post_aa == 2;
    }
}

int stage_load(int i) { return pfx_stage_load(&s_pfx.stage[i].c, i, s_pfx.user_path.c_str()); }

// Without a context the names are only dropped, not deleted. The pass ends zeroed either way,
// which makes run_stage build it again.
void delete_pass_gl(PassGl* p) {
    if (g_glr.ctx) {
        if (p->program && p_glDeleteProgram) p_glDeleteProgram(p->program);
        if (p->out_fbo) p_glDeleteFramebuffers(1, &p->out_fbo);
        if (p->out_tex) p_glDeleteTextures(1, &p->out_tex);
        if (p->down_fbo) p_glDeleteFramebuffers(1, &p->down_fbo);
        if (p->down_tex) p_glDeleteTextures(1, &p->down_tex);
    }
    *p = PassGl{};
}

// Leaves the new framebuffer bound for both reading and drawing, so callers must bind their own
// target after this.
void alloc_target(GLuint* tex, GLuint* fbo, int w, int h, int format, int nearest) {
    pfx_tex_alloc(tex, w, h, format, nearest);
    if (!*fbo) p_glGenFramebuffers(1, fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *tex, 0);
}

// Both programs exist or neither does: mask_prog alone is the test for being built, so a failure
// of the second deletes the first. A failed build is tried again at the next call.
bool build_mask_programs() {
    PostfxState& p = s_pfx;
    if (p.mask_prog) return true;
    p.mask_prog = build_program_ex(GLSH_PRESENT_VS, kMaskFs, 0);
    p.mask_map_prog = p.mask_prog ? build_program_ex(GLSH_PRESENT_VS, kMaskMapFs, 0) : 0;
    if (!p.mask_prog || !p.mask_map_prog) {
        if (p.mask_prog && p_glDeleteProgram) p_glDeleteProgram(p.mask_prog);
        p.mask_prog = p.mask_map_prog = 0;
        return false;
    }
    p.mask_uUv = p_glGetUniformLocation(p.mask_prog, "u_uv_rect");
    p.mask_uV = p_glGetUniformLocation(p.mask_prog, "u_v");
    p.mmap_uUv = p_glGetUniformLocation(p.mask_map_prog, "u_uv_rect");
    p.mmap_uS = p_glGetUniformLocation(p.mask_map_prog, "u_s");
    p.mmap_uSrc = p_glGetUniformLocation(p.mask_map_prog, "u_src");
    p.mmap_uDst = p_glGetUniformLocation(p.mask_map_prog, "u_dst");
    return true;
}

void draw_triangle() {
    p_glBindVertexArray(g_glr.present_vao);
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
}

// One window-mask draw from a surface mask: its rectangle into (x, w) of the W x H mask.
void map_mask(const SurfMask& m, const MaskNote& n, int x, int w, int H) {
    const PostfxState& p = s_pfx;
    p_glViewport(x, 0, w, H);
    p_glUseProgram(p.mask_map_prog);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, m.tex);
    p_glUniform1i(p.mmap_uS, 0);
    p_glUniform4i(p.mmap_uSrc, n.r[0], n.r[1], n.r[2], n.r[3]);
    // Packed as left edge, width and height; the fourth value is unused. With H = 480 and source
    // rows 0 to 240, the bottom fragment at y = 0.5 reads row floor(479.5 * 240 / 480) = 239, the
    // last one, which is the flip from top-first rows.
    p_glUniform4f(p.mmap_uDst, (float)x, (float)w, (float)H, 0.0f);
    p_glUniform4f(p.mmap_uUv, kUvUp[0], kUvUp[1], kUvUp[2], kUvUp[3]);
    draw_triangle();
}

// The window mask, worked out once per call: rebuilt from the notes when asked and possible,
// else the last one built (blended and generated frames reuse the real frame's).
bool window_mask(int build_masks, int W, int H) {
    PostfxState& p = s_pfx;
    if (!build_mask_programs()) return false;
    // New storage has undefined contents, so the old mask stops counting until one is drawn at
    // this size.
    if (p.mask_w != W || p.mask_h != H || !p.mask_fbo) {
        alloc_target(&p.mask_tex, &p.mask_fbo, W, H, -1, 1);
        p.mask_w = W;
        p.mask_h = H;
        p.mask_ok = 0;
    }
    if (build_masks && p.src.valid) {
        pfx_surf_mask(0, p.src.rb, p.src.tw, p.src.th, p.src.r);
        if (p.ctr.valid) pfx_surf_mask(1, p.ctr.rb, p.ctr.tw, p.ctr.th, p.ctr.r);
        // Bound only after the surface masks are built, because pfx_surf_mask binds framebuffers
        // of its own.
        p_glBindFramebuffer(GL_FRAMEBUFFER, p.mask_fbo);
        map_mask(p.smask[0], p.src, 0, W, H);
        if (p.ctr.valid) {
            // The centre is drawn second and replaces the middle of the first draw: fractions 0.25
            // and 0.75 at W = 1280 cover columns 320 to 960. A span that rounds to nothing is
            // skipped.
            const int xl = (int)lrintf(p.ctr_x0 * (float)W), xh = (int)lrintf(p.ctr_x1 * (float)W);
            if (xh > xl) map_mask(p.smask[1], p.ctr, xl, xh - xl, H);
        }
        p.mask_ok = 1;
    }
    return p.mask_ok != 0;
}

// The fragment text of a pass: the declarations every body relies on, then the body.
bool build_pass(const PfxPass& pass, PassGl* g) {
    // Room for the body, 64 bytes for each sampler declaration and 512 for the fixed text.
    // snprintf returns the length it wanted, which may exceed what fitted, so the n < cap tests
    // keep cap - n from wrapping round.
    const size_t cap = std::strlen(pass.source) + 64 * (size_t)pass.input_count + 512;
    char* fs = static_cast<char*>(std::malloc(cap));
    if (!fs) return false;
    size_t n = (size_t)std::snprintf(
        fs, cap,
        "#version 330\nin vec2 v_uv; out vec4 o;\nuniform vec2 u_rcp; uniform vec2 u_size; uniform ivec2 u_org;\n");
    for (int j = 0; j < pass.input_count && n < cap; ++j)
        n += (size_t)std::snprintf(fs + n, cap - n, "uniform sampler2D %s;\n", pass.inputs[j].sampler);
    if (n < cap) std::snprintf(fs + n, cap - n, "%s", pass.source);
    g->program = build_program_ex(GLSH_PRESENT_VS, fs, 0);
    std::free(fs);
    if (!g->program) return false;
    // The order must match LOC_RCP to LOC_UV, since the index is stored straight into loc.
    static const char* const kFixed[4] = {"u_rcp", "u_size", "u_org", "u_uv_rect"};
    for (int i = 0; i < 4; ++i) g->loc[i] = p_glGetUniformLocation(g->program, kFixed[i]);
    // Slots the pass does not use get -1 explicitly, because 0 is a valid uniform location.
    for (int j = 0; j < PFX_MAX_INPUTS; ++j)
        g->loc[LOC_SAMPLER + j] =
            j < pass.input_count ? p_glGetUniformLocation(g->program, pass.inputs[j].sampler) : -1;
    for (int j = 0; j < PFX_MAX_UNIFORMS; ++j)
        g->loc[LOC_UNIFORM + j] =
            j < pass.uniform_count ? p_glGetUniformLocation(g->program, pass.uniforms[j].name) : -1;
    return true;
}

// A location is -1 for a name the linked program does not use, which is normal for a body that
// ignores an input. Any count other than 1, 2 or 3 is sent as four values.
void set_uniform(GLint loc, const PfxUniform& u) {
    if (loc < 0) return;
    if (u.count == 1)
        p_glUniform1f(loc, u.value[0]);
    else if (u.count == 2)
        p_glUniform2f(loc, u.value[0], u.value[1]);
    else if (u.count == 3)
        p_glUniform3f(loc, u.value[0], u.value[1], u.value[2]);
    else
        p_glUniform4f(loc, u.value[0], u.value[1], u.value[2], u.value[3]);
}

struct Window {
    int x0, y0, W, H;
};

// Runs one stage's passes; 0 when a pass would not compile (the stage is then off for good).
void run_stage(int index, int real_frame, const Window& win) {
    PostfxState& p = s_pfx;
    PfxStage& st = p.stage[index];
    PfxChain& chain = st.c.chain;
    if (index == PFX_STAGE_BLOOM) {
        // Sent again at each run, so a changed setting takes effect without rebuilding the chain.
        const float strength = g_glr.bloom, thr = g_glr.bloom_thr;
        pfx_chain_set_uniform(&chain, "u_strength", 1, &strength);
        pfx_chain_set_uniform(&chain, "u_thr", 1, &thr);
    }
    // The window is copied at most once per stage. The flag is local because the previous stage's
    // last pass has changed the window, so each stage needs a fresh copy.
    bool copied = false;
    for (int i = 0; i < chain.pass_count; ++i) {
        const PfxPass& pass = chain.passes[i];
        PassGl& g = st.pass[i];
        if (!g.program) {
            ++p.builds;
            if (!build_pass(pass, &g)) {
                // The user's chain by its whole path (the chain's own name keeps 31 characters).
                const char* who = index == PFX_STAGE_USER ? p.user_path.c_str() : chain.name;
                std::printf("morvex: post effect '%s' pass '%s' did not compile; effect off\n", who, pass.name);
                std::fflush(stdout);
                // Only a chain's last pass draws to the window, so stopping at any pass leaves the
                // picture as the previous stage left it.
                st.c.failed = 1;
                return;
            }
        }
        const bool last = i + 1 == chain.pass_count;
        int w = win.W, h = win.H;
        if (!last) {
            // Sizes are cut down to whole texels and kept at 1 or more: scale 0.25 of 1366 gives
            // 341, and of 3 gives 1 instead of an empty texture.
            w = (int)(pass.scale * (float)win.W);
            h = (int)(pass.scale * (float)win.H);
            w = w < 2 ? 1 : w;
            h = h < 2 ? 1 : h;
        }
        // A generated frame may keep this pass's texture from an earlier run, but only at the same
        // size; after a resize it is drawn again. The last pass is excluded because its output
        // goes to the window, which holds a new picture.
        if (!real_frame && !last && pass.generated == PFX_GENERATED_REUSE && g.out_fbo && g.out_w == w &&
            g.out_h == h) {
            ++p.reused;
            continue;
        }
        if (!last && (g.out_w != w || g.out_h != h || !g.out_fbo)) {
            alloc_target(&g.out_tex, &g.out_fbo, w, h, pass.format == PFX_FORMAT_RGBA16F ? 1 : 0,
                         pass.filter == PFX_FILTER_NEAREST);
            g.out_w = w;
            g.out_h = h;
        }
        for (int j = 0; j < pass.input_count; ++j) {
            const int src = pass.inputs[j].source;
            // The inputs are prepared before the output is bound, since both the allocations and
            // the blits change the framebuffer bindings.
            if (src == PFX_SRC_SOURCE && !copied) {
                if (p.copy_w != win.W || p.copy_h != win.H || !p.copy_fbo) {
                    alloc_target(&p.copy_tex, &p.copy_fbo, win.W, win.H, 0, 0);
                    p.copy_w = win.W;
                    p.copy_h = win.H;
                }
                p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
                p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, p.copy_fbo);
                p_glBlitFramebuffer(win.x0, win.y0, win.x0 + win.W, win.y0 + win.H, 0, 0, win.W, win.H,
                                    GL_COLOR_BUFFER_BIT, GL_NEAREST);
                copied = true;
            } else if (src == PFX_SRC_SOURCE_DOWN) {
                // Each pass has its own reduced copy, sized like its output. The linear blit does
                // the scaling, so the shader reads a picture already at its own resolution.
                if (g.down_w != w || g.down_h != h || !g.down_fbo) {
                    alloc_target(&g.down_tex, &g.down_fbo, w, h, 0, 0);
                    g.down_w = w;
                    g.down_h = h;
                }
                p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
                p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.down_fbo);
                p_glBlitFramebuffer(win.x0, win.y0, win.x0 + win.W, win.y0 + win.H, 0, 0, w, h, GL_COLOR_BUFFER_BIT,
                                    GL_LINEAR);
            }
        }
        if (last) {
            p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
            p_glViewport(win.x0, win.y0, win.W, win.H);
        } else {
            p_glBindFramebuffer(GL_FRAMEBUFFER, g.out_fbo);
            p_glViewport(0, 0, w, h);
        }
        p_glUseProgram(g.program);
        for (int j = 0; j < pass.input_count; ++j) {
            // A source other than the three named ones is used as an index into this stage's
            // passes. It has to be an earlier pass: the last has no output texture, and a later
            // one has not been drawn this time.
            const int src = pass.inputs[j].source;
            GLuint tex = src == PFX_SRC_SOURCE        ? p.copy_tex
                         : src == PFX_SRC_MASK        ? p.mask_tex
                         : src == PFX_SRC_SOURCE_DOWN ? g.down_tex
                                                      : st.pass[src].out_tex;
            p_glActiveTexture(GL_TEXTURE0 + (GLenum)j);
            p_glBindTexture(GL_TEXTURE_2D, tex);
            if (g.loc[LOC_SAMPLER + j] >= 0) p_glUniform1i(g.loc[LOC_SAMPLER + j], j);
        }
        if (g.loc[LOC_RCP] >= 0) p_glUniform2f(g.loc[LOC_RCP], 1.0f / (float)w, 1.0f / (float)h);
        if (g.loc[LOC_SIZE] >= 0) p_glUniform2f(g.loc[LOC_SIZE], (float)w, (float)h);
        // gl_FragCoord counts from the window's corner, so the last pass needs the rectangle's
        // origin to find its place in the picture. Passes drawing into textures start at 0.
        if (g.loc[LOC_ORG] >= 0) p_glUniform2i(g.loc[LOC_ORG], last ? win.x0 : 0, last ? win.y0 : 0);
        for (int j = 0; j < pass.uniform_count; ++j) set_uniform(g.loc[LOC_UNIFORM + j], pass.uniforms[j]);
        if (pass.blend == PFX_BLEND_SCREEN) {
            p_glEnable(GL_BLEND);
            p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            // Gives src + dst * (1 - src), so 0.5 over 0.5 becomes 0.75 and the sum cannot pass 1
            // for values in range. The second pair leaves the destination's alpha as it was.
            p_glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ZERO, GL_ONE);
        }
        if (g.loc[LOC_UV] >= 0) p_glUniform4f(g.loc[LOC_UV], kUvUp[0], kUvUp[1], kUvUp[2], kUvUp[3]);
        draw_triangle();
        // Later passes and stages expect blending to be off; nothing else here turns it off
        // between them.
        if (pass.blend == PFX_BLEND_SCREEN) p_glDisable(GL_BLEND);
    }
}

// The surface a framebuffer belongs to: its depth-stencil renderbuffer and texture size.
bool surface_of(GLuint fbo, GLuint* rb, int* tw, int* th) {
    // Tries the main surface, then the hiw_t entries, then the four wide surfaces. The size is
    // worked out from the scale rather than asked of GL: an entry from x0 = 320 to x1 = 640 at
    // scale 4 is 1280 x 2048. An unknown framebuffer returns false and leaves the outputs alone.
    const GlRenderer& s = g_glr;
    if (fbo == s.hr_fbo) {
        *rb = s.hr_rb;
        *tw = 1024 * s.hr_alloc;
        *th = 512 * s.hr_alloc;
        return true;
    }
    for (int i = 0; i < s.hiw_n; ++i)
        if (fbo == s.hiw_t[i].fbo) {
            *rb = s.hiw_t[i].rb;
            *tw = (s.hiw_t[i].x1 - s.hiw_t[i].x0) * s.out_scale;
            *th = 512 * s.out_scale;
            return true;
        }
    for (int i = 0; i < 4; ++i)
        if (s.wide_fbo[i] && fbo == s.wide_fbo[i]) {
            // A wide surface with no scale of its own uses the output scale.
            const int a = s.wide_as[i] > 0 ? s.wide_as[i] : s.out_scale;
            *rb = s.wide_rb[i];
            *tw = s.wide_w * a;
            *th = 512 * a;
            return true;
        }
    return false;
}

// sx and sy are the extents in whose units the rectangle is given. With sx = 1024 and a 4096 texel
// surface, x = 320 and w = 320 become 1280 to 2560. Edges are rounded, not widths, so rectangles
// that touch still touch in texels. When it returns early the note stays invalid, because both
// callers clear it first.
void note(MaskNote* n, GLuint fbo, GLuint tex, float sx, float sy, int x, int y, int w, int h) {
    GLuint rb = 0;
    int tw = 0, th = 0;
    if (!tex || !surface_of(fbo, &rb, &tw, &th) || !rb) return;
    n->rb = rb;
    n->tw = tw;
    n->th = th;
    n->r[0] = (int)lrintf((float)x * (float)tw / sx);
    n->r[1] = (int)lrintf((float)y * (float)th / sy);
    n->r[2] = (int)lrintf((float)(x + w) * (float)tw / sx);
    n->r[3] = (int)lrintf((float)(y + h) * (float)th / sy);
    n->valid = 1;
}

}  // namespace

// Makes the name if it is 0 and gives it new storage, whose contents are undefined. Format -1 is
// one 8-bit channel, 1 is half-float RGBA, and anything else is 8-bit RGBA. The texture is left
// bound on the active unit.
void pfx_tex_alloc(GLuint* tex, int w, int h, int format, int nearest) {
    if (!*tex) p_glGenTextures(1, tex);
    p_glBindTexture(GL_TEXTURE_2D, *tex);
    if (format == -1)
        p_glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    else if (format == 1)
        p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, w, h, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
    else
        p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // Clamping keeps filters that sample past the border from pulling in the opposite edge.
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const GLint f = nearest ? GL_NEAREST : GL_LINEAR;
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
}

// Writes 0 over rect, then 1 where the surface's stencil has bit value 2. The mask programs must
// exist already, which window_mask sees to, and blending and depth testing must be off, as
// postfx_present leaves them. Texels outside rect are not written; map_mask reads only inside it.
void pfx_surf_mask(int slot, GLuint rb, int w, int h, const int rect[4]) {
    PostfxState& p = s_pfx;
    SurfMask& m = p.smask[slot];
    if (m.rb != rb || m.w != w || m.h != h || !m.fbo) {
        pfx_tex_alloc(&m.tex, w, h, -1, 1);
        if (!m.fbo) p_glGenFramebuffers(1, &m.fbo);
        m.rb = rb;
        m.w = w;
        m.h = h;
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, m.fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m.tex, 0);
    // Attached at every build: a renderbuffer made again may come back under the same name.
    p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
    p_glViewport(rect[0], rect[1], rect[2] - rect[0], rect[3] - rect[1]);
    p_glUseProgram(p.mask_prog);
    p_glUniform4f(p.mask_uUv, kUvUp[0], kUvUp[1], kUvUp[2], kUvUp[3]);
    p_glUniform1f(p.mask_uV, 0.0f);
    draw_triangle();
    p_glEnable(GL_STENCIL_TEST);
    // Comparing only bit value 2 lets stencil 2 and 3 pass and 0 and 1 fail. The keep operations
    // matter because this is the renderer's own stencil, not a copy.
    p_glStencilFunc(GL_EQUAL, 2, 2);
    p_glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    p_glUniform1f(p.mask_uV, 1.0f);
    draw_triangle();
    p_glDisable(GL_STENCIL_TEST);
}

// Clears the centre note as well, so postfx_note_center has to come after this call for the same
// present.
void postfx_note_source(GLuint fbo, GLuint tex, float sx, float sy, int x, int y, int w, int h) {
    s_pfx.src.valid = s_pfx.ctr.valid = 0;
    // Written as negated comparisons so that NaN is refused along with zero and negative extents,
    // which note divides by.
    if (!(sx > 0.0f) || !(sy > 0.0f) || !fbo || !tex || !g_glr.bcls_on) return;
    note(&s_pfx.src, fbo, tex, sx, sy, x, y, w, h);
}

// left and w are measured in the same units as total: left 80, w 320 and total 480 give 1/6 and
// 5/6, which is columns 160 to 800 of a 960 wide mask. A total of 0 leaves no centre.
void postfx_note_center(GLuint fbo, GLuint tex, float sx, float sy, int x, int y, int w, int h, int left, int total) {
    s_pfx.ctr.valid = 0;
    if (!total || !fbo || !tex || !g_glr.bcls_on) return;
    s_pfx.ctr_x0 = (float)left / (float)total;
    s_pfx.ctr_x1 = (float)(left + w) / (float)total;
    note(&s_pfx.ctr, fbo, tex, sx, sy, x, y, w, h);
}

int postfx_any_on() {
    for (int i = 0; i < PFX_STAGES; ++i)
        if (stage_on(i)) return 1;
    return 0;
}

// Looks only at chains that are already loaded and loads none itself, so a chain that is switched
// on but not yet loaded counts as not wanting the mask.
int postfx_wants_mask() {
    PostfxState& p = s_pfx;
    const int aa = g_glr.post_aa;
    if (!p.user_path.empty() && p.stage[PFX_STAGE_USER].c.loaded && p.stage[PFX_STAGE_USER].c.chain.uses_mask) return 1;
    const PfxStageChain& fx = p.stage[aa == 2 ? PFX_STAGE_FXAA_HQ : PFX_STAGE_FXAA].c;
    return (aa == 1 || aa == 2) && fx.loaded && fx.chain.uses_mask ? 1 : 0;
}

// Clips the rectangle to the window, runs the stages that are on in order, and puts back the
// viewport and the four enables it changed. Other state is not restored: framebuffer 0 and texture
// unit 0 are left selected, and the blend function may differ.
void postfx_present(int build_masks, int real_frame, int x, int y, int w, int h) {
    PostfxState& p = s_pfx;
    if (!g_glr.ctx) {
        p.src.valid = 0;
        return;
    }
    int ww = 0, wh = 0;
    if (g_glr.win) psx_sdl_gl_drawable_size(g_glr.win, &ww, &wh);
    Window win{x, y, w, h};
    // The part cut off comes out of the size too: x = -10 with w = 650 becomes 0 with 640.
    if (win.x0 < 0) {
        win.W += win.x0;
        win.x0 = 0;
    }
    if (win.y0 < 0) {
        win.H += win.y0;
        win.y0 = 0;
    }
    if (win.x0 + win.W > ww) win.W = ww - win.x0;
    if (win.y0 + win.H > wh) win.H = wh - win.y0;
    // A picture smaller than 8 pixels either way gets no effects. With no window, ww and wh stay 0
    // and the call ends here as well.
    if (win.W < 8 || win.H < 8) {
        // Clearing src is enough, since window_mask looks at ctr only when src is valid.
        p.src.valid = 0;
        return;
    }
    const GLboolean blend = p_glIsEnabled(GL_BLEND), depth = p_glIsEnabled(GL_DEPTH_TEST),
                    scissor = p_glIsEnabled(GL_SCISSOR_TEST), stencil = p_glIsEnabled(GL_STENCIL_TEST);
    GLint vp[4] = {0, 0, 0, 0};
    p_glGetIntegerv(GL_VIEWPORT, vp);
    p_glDisable(GL_BLEND);
    p_glDisable(GL_DEPTH_TEST);
    p_glDisable(GL_SCISSOR_TEST);
    p_glDisable(GL_STENCIL_TEST);
    int mask = -1;  // -1 not worked out yet this call
    for (int i = 0; i < PFX_STAGES; ++i) {
        // Generated frames get bloom and the user's chain but no anti-aliasing. The load comes
        // last in the test, so a stage that is off is never loaded from here.
        if (!stage_on(i) || !(real_frame || i <= PFX_STAGE_USER) || !stage_load(i)) continue;
        if (p.stage[i].c.chain.uses_mask) {
            // Asked for by the first stage that needs it, and the answer, failure included, serves
            // the rest of the call. Without a mask such a stage is skipped while the others still
            // run.
            if (mask < 0) mask = window_mask(build_masks, win.W, win.H) ? 1 : 0;
            if (!mask) continue;
        }
        run_stage(i, real_frame, win);
        // Counting down ends with unit 0 active. Unbinding keeps a texture that is a later pass's
        // target from still being bound for reading.
        for (int u = 3; u >= 0; --u) {
            p_glActiveTexture(GL_TEXTURE0 + (GLenum)u);
            p_glBindTexture(GL_TEXTURE_2D, 0);
        }
        p_glBindVertexArray(0);
        p_glUseProgram(0);
        if (i == PFX_STAGE_BLOOM) ++p.bloom_passes;
        if (i >= PFX_STAGE_FXAA) ++p.paa_passes;
    }
    // Notes serve one present only. The mask built from them stays usable through mask_ok.
    p.src.valid = p.ctr.valid = 0;
    if (blend) p_glEnable(GL_BLEND);
    if (depth) p_glEnable(GL_DEPTH_TEST);
    if (scissor) p_glEnable(GL_SCISSOR_TEST);
    if (stencil) p_glEnable(GL_STENCIL_TEST);
    p_glViewport(vp[0], vp[1], vp[2], vp[3]);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glActiveTexture(GL_TEXTURE0);
}

// Zeroes the names without any GL delete call, so it suits a context that is already gone. The
// loaded chains, the user's path and the counters stay, and the zeroed names and sizes make the
// next present build everything again.
void gl_postfx_forget_gl() {
    PostfxState& p = s_pfx;
    for (PfxStage& st : p.stage)
        for (PassGl& g : st.pass) g = PassGl{};
    p.copy_tex = p.copy_fbo = 0;
    p.copy_w = p.copy_h = 0;
    p.mask_tex = p.mask_fbo = 0;
    p.mask_w = p.mask_h = p.mask_ok = 0;
    p.mask_prog = p.mask_map_prog = 0;
    p.smask[0] = p.smask[1] = SurfMask{};
    p.src.valid = p.ctr.valid = 0;
}

// Running totals, not reset here; null pointers are skipped. builds counts attempts, including
// those that failed to compile.
void gl_postfx_counters(uint64_t* builds, uint64_t* reused, uint64_t* bloom_passes, uint64_t* paa_passes) {
    if (builds) *builds = s_pfx.builds;
    if (reused) *reused = s_pfx.reused;
    if (bloom_passes) *bloom_passes = s_pfx.bloom_passes;
    if (paa_passes) *paa_passes = s_pfx.paa_passes;
}

void gl_renderer_set_post_shader(const char* path) {
    gl_rth_acquire("post_shader");
    PostfxState& p = s_pfx;
    // Read once, at the first call; later changes to the variable have no effect.
    static const char* const env = env_get("PSX_POST_SHADER");
    if (!p.user_env && env) {
        p.user_path = env;
        p.user_env = 1;
    } else if (!p.user_env) {
        PfxStage& st = p.stage[PFX_STAGE_USER];
        // The old programs must go with the old chain: run_stage builds a pass only when its
        // program is 0, so one left behind would go on drawing the previous effect.
        for (PassGl& g : st.pass) delete_pass_gl(&g);
        pfx_stage_reset(&st.c);
        p.user_path = path ? path : "";
    }
    // Loaded now rather than at the next present, so gl_renderer_post_shader_loaded can answer
    // straight after this call.
    if (!p.user_path.empty()) stage_load(PFX_STAGE_USER);
    gl_bcls_refresh();
}

// A 1 can turn into 0 later, because passes are compiled only when first run and a failure there
// marks the chain as failed.
int gl_renderer_post_shader_loaded(void) {
    gl_rth_acquire("post_shader");
    const PfxStageChain& c = s_pfx.stage[PFX_STAGE_USER].c;
    return c.loaded && !c.failed ? 1 : 0;
}
