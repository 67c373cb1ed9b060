// Context creation, the programs, the choice of internal scale, the surfaces and teardown.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sdl_compat.h"
#include "render/effects/headset.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_shaders.h"
#include "runtime/exec/env_switch.h"
#include "runtime/exec/env_table.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/sw/sw_backend.h"
#include "runtime/links/mod_links.h"

// Brings the OpenGL renderer up and takes it down around one global state block, g_glr.
// Initialisation runs in a strict order: context, entry points, programs, device limits, scale
// choice, textures and framebuffers, uniforms, vertex arrays, and near the end raster_ok, which
// other functions test before they draw. Once the context is current, a failure ends in
// pipeline_failed, which drops it. Shutdown reads the GPU image back while the context lives, then
// frees what hangs on it and resets the state. The remaining functions serve the running pipeline
// with growable scratch surfaces, mask stencil rebuilds and texture banks uploaded on first use.
GlRenderer g_glr;
// Runs the reset during static initialisation, so the defaults are in place before main starts. It
// has to stand below g_glr, because initialisation follows the order of definitions within a file.
static const int s_started = (glr_reset_state(), 1);

namespace {

constexpr uint64_t MIB = 1048576ull;
constexpr uint64_t DEFAULT_BUDGET = 2147483648ull;

void log_line(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

GLuint compile(GLenum kind, const char* text) {
    GLuint s = p_glCreateShader(kind);
    p_glShaderSource(s, 1, &text, nullptr);
    p_glCompileShader(s);
    GLint ok = 0;
    p_glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048] = {0};
        p_glGetShaderInfoLog(s, sizeof log, nullptr, log);
        std::printf("morvex: GL shader compile failed: %s\n", log);
        std::fflush(stdout);
        p_glDeleteShader(s);
        return 0;
    }
    return s;
}

void delete_program(GLuint* p) {
    if (*p && p_glDeleteProgram) p_glDeleteProgram(*p);
    *p = 0;
}

// Also clears up after a half-finished hr_alloc_surface: GL ignores the name 0, so pieces that
// were not made need no test. The sizes go to 0 as well, so that scratch_ensure builds anew.
void delete_surfaces() {
    GLuint fbos[] = {g_glr.hr_fbo, g_glr.scratch_fbo};
    p_glDeleteFramebuffers(2, fbos);
    GLuint texs[] = {g_glr.hr_tex, g_glr.scratch_tex};
    p_glDeleteTextures(2, texs);
    p_glDeleteRenderbuffers(1, &g_glr.hr_rb);
    g_glr.hr_fbo = g_glr.scratch_fbo = g_glr.hr_tex = g_glr.scratch_tex = g_glr.hr_rb = 0;
    g_glr.scratch_w = g_glr.scratch_h = 0;
    g_glr.hr_alloc = 0;
}

// The cap of 64 keeps a context that goes on reporting errors from hanging the loop.
void drain_errors() {
    for (int i = 0; i < 64 && p_glGetError() != GL_NO_ERROR; ++i) {}
}

// GL itself returns -1 for an unknown name and silently ignores a uniform set at -1, so missing
// uniforms need no special case.
GLint loc(GLuint prog, const char* name) { return prog ? p_glGetUniformLocation(prog, name) : -1; }

// Locations belong to one link of a program, so this has to run again after programs are rebuilt.
void lookup_uniforms() {
    GlRenderer& s = g_glr;
    s.present_uTex = loc(s.present_prog, "u_tex");
    s.present_plain_uTex = loc(s.present_plain_prog, "u_tex");
    s.present_plain_uUvRect = loc(s.present_plain_prog, "u_uv_rect");
    s.present_copy_uTex = loc(s.present_copy_prog, "u_tex");
    s.present_uUvRect = loc(s.present_prog, "u_uv_rect");
    s.present_uTexSize = loc(s.present_prog, "u_tex_size");
    s.present_uSharpScale = loc(s.present_prog, "u_sharp_scale");
    s.present_uSharp = loc(s.present_prog, "u_sharp");
    s.present_uGamma = loc(s.present_prog, "u_gamma");
    s.present_uChroma = loc(s.present_prog, "u_chroma");
    s.present_uScanline = loc(s.present_prog, "u_scanline");
    s.present_uScanStrength = loc(s.present_prog, "u_scanline_strength");
    s.present_uScanLines = loc(s.present_prog, "u_scanline_lines");
    s.present_uScanScale = loc(s.present_prog, "u_scanline_scale");
    s.interp_uPrev = loc(s.interp_prog, "u_prev");
    s.interp_uCurr = loc(s.interp_prog, "u_curr");
    s.interp_uAlpha = loc(s.interp_prog, "u_alpha");
    s.interp_uBlendMode = loc(s.interp_prog, "u_blend_mode");
    s.interp_uUvRect = loc(s.interp_prog, "u_uv_rect");
    s.interp_uGamma = loc(s.interp_prog, "u_gamma");
    s.interp_uScanline = loc(s.interp_prog, "u_scanline");
    s.interp_uScanStrength = loc(s.interp_prog, "u_scanline_strength");
    s.interp_uScanLines = loc(s.interp_prog, "u_scanline_lines");
    s.interp_uScanScale = loc(s.interp_prog, "u_scanline_scale");
    s.geo_uShift = loc(s.geo_prog, "u_shift");
    s.geo_uXoff = loc(s.geo_prog, "u_xoff");
    s.geo_uXhalf = loc(s.geo_prog, "u_xhalf");
    s.geo_uXscale = loc(s.geo_prog, "u_xscale");
    s.geo_uXcenter = loc(s.geo_prog, "u_xcenter");
    s.geo_uZbias = loc(s.geo_prog, "u_zbias");
    s.geo_uBcls = loc(s.geo_prog, "u_bcls");
    s.geo_uBadd = loc(s.geo_prog, "u_badd");
    s.geo_uEscale = loc(s.geo_prog, "u_escale");
    s.tex_uEscale = loc(s.tex_prog, "u_escale");
    s.uVram = loc(s.tex_prog, "u_vram");
    s.uPalette = loc(s.tex_prog, "u_palette");
    s.uHdTexture = loc(s.tex_prog, "u_hd_texture");
    s.uSemipass = loc(s.tex_prog, "u_semipass");
    s.uSemimode = loc(s.tex_prog, "u_semimode");
    s.uMaskset = loc(s.tex_prog, "u_maskset");
    s.uAniso = loc(s.tex_prog, "u_aniso");
    s.tex_uBcls = loc(s.tex_prog, "u_bcls");
    s.tex_uShift = loc(s.tex_prog, "u_shift");
    s.tex_uXoff = loc(s.tex_prog, "u_xoff");
    s.tex_uXhalf = loc(s.tex_prog, "u_xhalf");
    s.tex_uXscale = loc(s.tex_prog, "u_xscale");
    s.tex_uXcenter = loc(s.tex_prog, "u_xcenter");
    s.tex_uZbias = loc(s.tex_prog, "u_zbias");
    s.uBlitSrc = loc(s.blit_prog, "u_src");
    s.uBlitPass = loc(s.blit_prog, "u_stp_pass");
    s.uBlitMaskset = loc(s.blit_prog, "u_maskset");
    s.uBlitSrcDiv = loc(s.blit_prog, "u_src_div");
    s.uBlitSrcOff = loc(s.blit_prog, "u_src_off");
    s.uBhSrc = loc(s.blit_hi_prog, "u_src");
    s.uBhPass = loc(s.blit_hi_prog, "u_stp_pass");
    s.uBhMaskset = loc(s.blit_hi_prog, "u_maskset");
    s.uBhSrcDiv = loc(s.blit_hi_prog, "u_src_div");
    s.uBhSrcOff = loc(s.blit_hi_prog, "u_src_off");
    s.uBhShift = loc(s.blit_hi_prog, "u_shift");
    s.uBhXoff = loc(s.blit_hi_prog, "u_xoff");
    s.uBhXhalf = loc(s.blit_hi_prog, "u_xhalf");
    s.uPackHr = loc(s.pack_prog, "u_hr");
    s.uPackScale = loc(s.pack_prog, "u_scale");
    s.uStencilSrc = loc(s.stencil_prog, "u_src");
    s.uStencilOff = loc(s.stencil_prog, "u_off");
    s.geo_uFragoff = loc(s.geo_prog, "u_fragoff");
    s.tex_uFragoff = loc(s.tex_prog, "u_fragoff");
    s.geo_uNoexact = loc(s.geo_prog, "u_noexact");
    s.tex_uNoexact = loc(s.tex_prog, "u_noexact");
}

// Sets the neutral horizontal placement: scale 1, centre and offset 0. glUniform writes to the
// bound program, so the program is bound first, and it stays bound.
void set_place_uniforms(GLuint prog, GLint shift, GLint xoff, GLint xhalf, GLint xscale, GLint xcenter) {
    p_glUseProgram(prog);
    p_glUniform1f(xscale, 1.0f);
    p_glUniform1f(xcenter, 0.0f);
    p_glUniform1f(shift, g_glr.shift_hr);
    p_glUniform1f(xoff, 0.0f);
    p_glUniform1f(xhalf, 512.0f);
}

// GL stores the buffer bound at this moment with the attribute, so both the vertex array and its
// buffer must be bound beforehand. Stride and offset are in bytes.
void attrib(GLuint index, int count, int stride, int offset) {
    p_glEnableVertexAttribArray(index);
    p_glVertexAttribPointer(index, count, GL_FLOAT, GL_FALSE, stride, (const void*)(intptr_t)offset);
}

void bind_new_array(GLuint& vao, GLuint& vbo) {
    p_glGenVertexArrays(1, &vao);
    p_glGenBuffers(1, &vbo);
    p_glBindVertexArray(vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, vbo);
}

void make_vertex_arrays() {
    GlRenderer& s = g_glr;
    p_glGenVertexArrays(1, &s.present_vao);
    // For draws that read no vertex data, such as the pack and stencil passes; a core profile
    // demands a bound vertex array even then.
    p_glGenVertexArrays(1, &s.empty_vao);
    bind_new_array(s.geo_vao, s.geo_vbo);
    attrib(0, 2, 24, 0);
    attrib(1, 4, 24, 8);
    bind_new_array(s.tex_vao, s.tex_vbo);
    // Float count and byte offset per attribute. The counts add up to 27 floats, which is the
    // stride of 108 bytes; a changed vertex layout must change both here and in the code that
    // fills tex_vbo.
    static const int layout[14][2] = {{2, 0},  {2, 8},  {4, 16}, {2, 32}, {2, 40}, {1, 48},  {1, 52},
                                      {4, 56}, {1, 72}, {1, 76}, {1, 80}, {4, 84}, {1, 100}, {1, 104}};
    for (int i = 0; i < 14; ++i) attrib((GLuint)i, layout[i][0], 108, layout[i][1]);
    bind_new_array(s.blit_vao, s.blit_vbo);
    attrib(0, 2, 8, 0);
    bind_new_array(s.present_copy_vao, s.present_copy_vbo);
    attrib(0, 2, 16, 0);
    attrib(1, 2, 16, 8);
    p_glBindVertexArray(0);
    p_glBindBuffer(GL_ARRAY_BUFFER, 0);
}

int env_int(const char* name, int fallback) {
    const char* v = env_get(name);
    return v && *v ? std::atoi(v) : fallback;
}

// The GL objects made so far are not deleted singly, because they go with their context. raster_ok
// stays 0, so the guards in the coherence code keep returning early.
void pipeline_failed() {
    log_line("morvex: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n");
    psx_sdl_gl_context_destroy(g_glr.ctx);
    g_glr.ctx = nullptr;
    g_glr.raster_ok = 0;
    std::free(g_glr.conv);
    g_glr.conv = nullptr;
}

}  // namespace

// Zeroes the whole struct, so pointers that own memory outside it are carried across by hand; a
// new owning pointer needs the same, or its memory is lost. conv is not carried, which is why
// gl_renderer_shutdown frees it first.
void glr_reset_state() {
    uint16_t* vram = g_glr.vram;
    GLuint* banks = g_glr.bank_tex;
    // The queue keeps its memory; its records go.
    HiwQueueRecord* hq = g_glr.hq;
    float* hq_v = g_glr.hq_v;
    uint32_t hq_cap = g_glr.hq_cap;
    uint64_t hq_vcap = g_glr.hq_vcap;
    std::memset(&g_glr, 0, sizeof g_glr);
    gpu_set_pgxp_render_wanted(0);
    GlRenderer& s = g_glr;
    s.vram = vram;
    s.bank_tex = banks;
    s.hq = hq;
    s.hq_v = hq_v;
    s.hq_cap = hq_cap;
    s.hq_vcap = hq_vcap;
    s.req_scale = 1;
    s.hr_scale = s.out_scale = 1;
    s.vram_budget = DEFAULT_BUDGET;
    s.mod_r = s.mod_g = s.mod_b = 128;
    s.area_x2 = 1023;
    s.area_y2 = 511;
    // The formula of gl_renderer_init_context at scale 1, which gives 0.484375.
    s.shift_hr = s.shift_hi = 0.5f - 1.0f / 64.0f;
    s.stencil_valid = 1;
    s.wide_fast = 1;
    s.pgxp_depth_threshold = 4096.0f;
    s.bloom_thr = 0.55f;
    s.tex_aniso = 1;
    s.accurate_blend = 1;
    s.dither_mode = 1;
    s.aspect_num = 4;
    s.aspect_den = 3;
    s.scanline_strength = 0.5f;
    s.present_gamma = 1.0f;
    s.swap_interval = 1;
    for (int i = 0; i < 4; ++i) s.wide_base[i] = -1;
}

GLuint build_program_ex(const char* vs, const char* fs, int dual) { return build_program_gs(vs, nullptr, fs, dual); }

GLuint build_program_gs(const char* vs, const char* gs, const char* fs, int dual) {
    GLuint v = compile(GL_VERTEX_SHADER, vs);
    if (!v) return 0;
    GLuint g = gs ? compile(GL_GEOMETRY_SHADER, gs) : 0;
    GLuint f = compile(GL_FRAGMENT_SHADER, fs);
    // g is 0 both for an absent geometry stage and for a failed one; gs tells the two apart.
    if (!f || (gs && !g)) {
        p_glDeleteShader(v);
        if (g) p_glDeleteShader(g);
        if (f) p_glDeleteShader(f);
        return 0;
    }
    GLuint p = p_glCreateProgram();
    p_glAttachShader(p, v);
    if (g) p_glAttachShader(p, g);
    p_glAttachShader(p, f);
    if (dual) {
        // Both outputs share colour 0: index 0 is the source colour and index 1 the second source
        // that dual-source blend factors use. The binding takes effect at link time, so it must
        // precede glLinkProgram.
        p_glBindFragDataLocationIndexed(p, 0, 0, "frag");
        p_glBindFragDataLocationIndexed(p, 0, 1, "blend_factor");
    }
    p_glLinkProgram(p);
    // Deleting attached shaders merely marks them; they go when the program does.
    p_glDeleteShader(v);
    if (g) p_glDeleteShader(g);
    p_glDeleteShader(f);
    GLint ok = 0;
    p_glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[2048] = {0};
        p_glGetProgramInfoLog(p, sizeof log, nullptr, log);
        std::printf("morvex: GL program link failed: %s\n", log);
        std::fflush(stdout);
        if (p_glDeleteProgram) p_glDeleteProgram(p);
        return 0;
    }
    return p;
}

// Size 0 yields a name with filters and wrapping set but no storage, for callers that allocate
// later with their own data.
GLuint make_tex(GLenum internal, int w, int h, GLenum format, GLenum type, GLenum filter) {
    GLuint t = 0;
    p_glGenTextures(1, &t);
    p_glBindTexture(GL_TEXTURE_2D, t);
    // The default minifying filter needs mipmaps, and without them sampling would find the texture
    // incomplete.
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, (GLint)filter);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, (GLint)filter);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (w > 0 && h > 0) p_glTexImage2D(GL_TEXTURE_2D, 0, (GLint)internal, w, h, 0, format, type, nullptr);
    p_glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

// A zero renderbuffer skips depth and stencil. When the result is incomplete, the framebuffer name
// is left in *fbo for the caller to delete, as surface_make does.
int make_fbo(GLuint* fbo, GLuint colour, GLuint depth_stencil_rb) {
    p_glGenFramebuffers(1, fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    if (depth_stencil_rb)
        p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth_stencil_rb);
    GLenum st = p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (st != GL_FRAMEBUFFER_COMPLETE) {
        std::printf("morvex: GL FBO incomplete (0x%X)\n", st);
        std::fflush(stdout);
        return 0;
    }
    return 1;
}

void free_fbo_tex(GLuint* fbo, GLuint* tex) {
    if (*fbo) p_glDeleteFramebuffers(1, fbo);
    if (*tex) p_glDeleteTextures(1, tex);
    *fbo = *tex = 0;
}

// Grows a scratch texture, never shrinks it, and loses its contents on growth. Each axis keeps the
// larger of old and new: 64 by 256 asked to hold 128 by 100 becomes 128 by 256. Returns 1 when the
// size is available.
int stage_tex_grow(GLuint* tex, GLuint* fbo, int* cur_w, int* cur_h, int w, int h, const char* label, int* logged) {
    GlRenderer& s = g_glr;
    if (w <= *cur_w && h <= *cur_h && *fbo) return 1;
    int nw = w > *cur_w ? w : *cur_w, nh = h > *cur_h ? h : *cur_h;
    // Tested before the old texture is deleted, so a refusal leaves it usable at its old size. A
    // gl_max_dim of 0 means the limit is unknown and is not enforced.
    if (s.gl_max_dim > 0 && (nw > s.gl_max_dim || nh > s.gl_max_dim)) {
        if (!*logged) {
            std::printf("morvex: GL %s %dx%d refused (GPU limit %d); kept at %dx%d\n", label, nw, nh, s.gl_max_dim,
                        *cur_w, *cur_h);
            std::fflush(stdout);
            *logged = 1;
        }
        return 0;
    }
    if (*fbo) p_glDeleteFramebuffers(1, fbo);
    if (*tex) p_glDeleteTextures(1, tex);
    *fbo = 0;
    *tex = make_tex(GL_RGBA8, nw, nh, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST);
    if (!make_fbo(fbo, *tex, 0)) {
        // The old surface is gone by now, so the sizes fall to 0 and the next call starts afresh.
        p_glDeleteTextures(1, tex);
        *tex = 0;
        *fbo = 0;
        *cur_w = *cur_h = 0;
        return 0;
    }
    *cur_w = nw;
    *cur_h = nh;
    return 1;
}

int scratch_ensure(int w, int h) {
    GlRenderer& s = g_glr;
    return stage_tex_grow(&s.scratch_tex, &s.scratch_fbo, &s.scratch_w, &s.scratch_h, w, h, "copy/stencil scratch",
                          &s.scratch_refused_logged);
}

int surface_make(int w, int h, int check_errors, GLuint* tex, GLuint* rb, GLuint* fbo) {
    // Stale errors would be taken for a failure of this allocation, since GL reports lack of
    // memory through glGetError and not through the calls themselves.
    if (check_errors)
        while (p_glGetError() != GL_NO_ERROR) {}
    *tex = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST);
    p_glGenRenderbuffers(1, rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, *rb);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
    *fbo = 0;
    if ((check_errors && p_glGetError() != GL_NO_ERROR) || !make_fbo(fbo, *tex, *rb)) {
        if (*fbo) p_glDeleteFramebuffers(1, fbo);
        p_glDeleteTextures(1, tex);
        p_glDeleteRenderbuffers(1, rb);
        *tex = *rb = *fbo = 0;
        return 0;
    }
    return 1;
}

int hr_alloc_surface(int scale) {
    GlRenderer& s = g_glr;
    drain_errors();
    int w = 1024 * scale, h = 512 * scale;
    s.hr_tex = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST);
    // Up to scale 2 the scratch is as large as the surface, at most 2048 by 1024. Above that it is
    // capped at 2048 by 2048, so scale 3 gets 2048 by 1536, and larger areas go piece by piece, as
    // in rebuild_target_stencil_tiled.
    int sw = scale < 3 ? w : 2048, sh = scale < 3 ? h : (h < 2048 ? h : 2048);
    s.scratch_tex = make_tex(GL_RGBA8, sw, sh, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST);
    p_glGenRenderbuffers(1, &s.hr_rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, s.hr_rb);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
    int ok = p_glGetError() == GL_NO_ERROR;
    if (ok) ok = make_fbo(&s.hr_fbo, s.hr_tex, s.hr_rb) && make_fbo(&s.scratch_fbo, s.scratch_tex, 0);
    if (!ok) {
        delete_surfaces();
        return 0;
    }
    s.scratch_w = sw;
    s.scratch_h = sh;
    s.hr_alloc = scale;
    return 1;
}

// Has to follow a change of shift_hr, as it does in gl_renderer_init_context. The blit program's
// u_shift is looked up on the spot because lookup_uniforms keeps no location for it.
void gl_apply_shift_uniforms() {
    GlRenderer& s = g_glr;
    set_place_uniforms(s.geo_prog, s.geo_uShift, s.geo_uXoff, s.geo_uXhalf, s.geo_uXscale, s.geo_uXcenter);
    set_place_uniforms(s.tex_prog, s.tex_uShift, s.tex_uXoff, s.tex_uXhalf, s.tex_uXscale, s.tex_uXcenter);
    p_glUseProgram(s.blit_prog);
    p_glUniform1f(p_glGetUniformLocation(s.blit_prog, "u_shift"), s.shift_hr);
    p_glUseProgram(0);
}

// Reads a count of MiB, so 512 gives 536870912 bytes. Empty text or a single non-digit gives the
// default, while 0 is kept, which gl_scale_choose takes as no limit.
uint64_t gl_budget_parse(const char* text) {
    if (!text || !*text) return DEFAULT_BUDGET;
    uint64_t v = 0;
    const char* p = text;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9') return DEFAULT_BUDGET;
        v = v * 10 + (uint64_t)(*p - '0');
        // Stops before the number can overflow. A digit left over after that leads to the default:
        // 20000000 is still accepted, 200000000 is not.
        if (v > 16777216ull) {
            ++p;
            break;
        }
    }
    if (*p) return DEFAULT_BUDGET;
    return v * MIB;
}

// Weighs two plans: all of video memory at one scale, or video memory at 1x with a scaled window
// for the displayed part. With a limit of 16384, a 2 GiB budget and a request for 20, the full
// surface stops at 16, as 17 * 1024 is too wide. The window fits at 20, with 10240 rows and 500
// MiB, and is chosen unless hires_env is "0".
GlScaleChoice gl_scale_choose(int req, int max_dim, uint64_t budget, const char* hires_env) {
    GlScaleChoice c = {1, 1, 0, 0};
    int s0 = req < 1 ? 1 : (req > 32 ? 32 : req);
    // Reason bits: 1 for the texture limit, 2 for the memory budget, 4 for a request above 32.
    if (req > 32) c.reason |= 4;
    int n = 1;
    if (s0 >= 2) {
        for (int t = s0; t >= 1; --t) {
            int fits = 1;
            if (max_dim > 0 && (uint64_t)t * 1024 > (uint64_t)max_dim) {
                c.reason |= 1;
                fits = 0;
            }
            // A full surface has 1024 * 512 pixels at 4 bytes of colour and 4 of depth and
            // stencil, or 4 MiB times the square of the scale: 1024 MiB at 16.
            if (budget && (uint64_t)t * t * 4 * MIB > budget) {
                c.reason |= 2;
                fits = 0;
            }
            if (fits) {
                n = t;
                break;
            }
        }
    }
    c.hr_scale = c.out_scale = n;
    int forbid = hires_env && std::strcmp(hires_env, "0") == 0;
    int force = hires_env && std::strcmp(hires_env, "1") == 0;
    int wscale = 0;
    for (int t = s0; t >= 2; --t) {
        if (max_dim > 0 && (uint64_t)t * 512 > (uint64_t)max_dim) continue;
        if (budget && (uint64_t)t * t * 5 * MIB / 4 > budget) continue;
        wscale = t;
        break;
    }
    // A setting of "1" takes the window even when it is no larger than the full surface, and "0"
    // rules it out. Otherwise the window must win on scale.
    if (wscale >= 2 && !forbid && (force || wscale > n)) {
        std::printf(
            "morvex: GL internal scale %dx: the full-VRAM surface stops at %dx here (GPU max texture %d, "
            "budget %llu MiB); keeping VRAM at 1x and the displayed area at %dx (high-resolution window)\n",
            req, n, max_dim, (unsigned long long)(budget / MIB), wscale);
        std::fflush(stdout);
        c.hiw = 1;
        c.out_scale = wscale;
        c.hr_scale = 1;
        c.reason = wscale < req ? 1 : 0;
    } else if (n != req) {
        std::printf("morvex: GL internal scale %dx clamped to %dx (%s%s%s; GPU max texture %d, budget %llu MiB)\n", req,
                    n, (c.reason & 1) ? "texture limit " : "", (c.reason & 2) ? "memory budget " : "",
                    (c.reason & 4) ? "ceiling " : "", max_dim, (unsigned long long)(budget / MIB));
        std::fflush(stdout);
    }
    return c;
}

// Sets one int uniform on the geometry and textured programs, looking up missing locations
// and keeping the current program.
static void apply_both(GLint* geo_loc, GLint* tex_loc, const char* name, int value) {
    GlRenderer& s = g_glr;
    GLint prev = 0;
    p_glGetIntegerv(GL_CURRENT_PROGRAM, &prev);
    if (*geo_loc < 0) *geo_loc = loc(s.geo_prog, name);
    if (*tex_loc < 0) *tex_loc = loc(s.tex_prog, name);
    p_glUseProgram(s.geo_prog);
    p_glUniform1i(*geo_loc, value);
    p_glUseProgram(s.tex_prog);
    p_glUniform1i(*tex_loc, value);
    p_glUseProgram((GLuint)prev);
}

void accurate_apply_uniforms() {
    apply_both(&g_glr.geo_uAccurate, &g_glr.uAccurate, "u_accurate", g_glr.accurate_blend);
}

void dither_apply_uniforms() { apply_both(&g_glr.geo_uDither, &g_glr.tex_uDither, "u_dither", g_glr.dither_mode); }

// Rebuilds stencil bit 0 of a target from its colours; the area is in target pixels. At scale 8 a
// target of 8192 by 4096 takes 4 by 2 pieces of a 2048 by 2048 scratch.
void rebuild_target_stencil_tiled(GLuint fbo, int tw, int th, int x, int y, int w, int h) {
    GlRenderer& s = g_glr;
    // Clipping a negative start also shortens the area: x = -8 with width 24 leaves columns 0 to
    // 15.
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    if (x + w > tw) w = tw - x;
    if (y + h > th) h = th - y;
    if (w <= 0 || h <= 0) return;
    // The target cannot be sampled while it is drawn to, so it is read through the scratch
    // copy, one scratch-sized piece at a time.
    if (!scratch_ensure(1, 1)) return;
    // Asking for 1 by 1 just makes sure that a scratch exists; the pieces take whatever size it
    // has.
    int cw = s.scratch_w, ch = s.scratch_h;
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    p_glViewport(0, 0, tw, th);
    p_glDisable(GL_BLEND);
    p_glUseProgram(s.stencil_prog);
    p_glActiveTexture(GL_TEXTURE0);
    p_glUniform1i(s.uStencilSrc, 0);
    p_glBindVertexArray(s.empty_vao);
    for (int ty = y; ty < y + h; ty += ch)
        for (int tx = x; tx < x + w; tx += cw) {
            int pw = x + w - tx < cw ? x + w - tx : cw, ph = y + h - ty < ch ? y + h - ty : ch;
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
            p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.scratch_fbo);
            // The blit into the scratch obeys the scissor, and the rectangle left from the last
            // piece is in target coordinates.
            p_glDisable(GL_SCISSOR_TEST);
            p_glBlitFramebuffer(tx, ty, tx + pw, ty + ph, 0, 0, pw, ph, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
            p_glBindTexture(GL_TEXTURE_2D, s.scratch_tex);
            // The piece sits at 0, 0 in the scratch, so the program needs its origin in the target
            // to find the texel.
            p_glUniform2i(s.uStencilOff, tx, ty);
            p_glEnable(GL_SCISSOR_TEST);
            p_glScissor(tx, ty, pw, ph);
            p_glEnable(GL_STENCIL_TEST);
            p_glStencilMask(1);
            p_glClearStencil(0);
            // The scissor limits this to the piece. Bit 0 goes to 0, then the draw writes 1 for
            // the fragments that the program lets through.
            p_glClear(GL_STENCIL_BUFFER_BIT);
            p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            p_glStencilFunc(GL_ALWAYS, 1, 1);
            p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
            p_glDrawArrays(GL_TRIANGLES, 0, 3);
            p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        }
    p_glUniform2i(s.uStencilOff, 0, 0);
    p_glBindTexture(GL_TEXTURE_2D, 0);
    draw_reset();
}

void rebuild_mask_stencils() {
    GlRenderer& s = g_glr;
    if (!s.raster_ok) return;
    // The rebuilds read colours: queued draws go first.
    hiw_flush_queue();
    ++s.stencil_rebuilds;
    int S = s.hr_scale;
    rebuild_target_stencil_tiled(s.hr_fbo, 1024 * S, 512 * S, 0, 0, 1024 * S, 512 * S);
    hiw_rebuild_stencils();
    wide_rebuild_stencils();
    s.stencil_valid = 1;
    s.stencil_stale.valid = 0;  // the rebuild above covers all of it
}

// Returns 1 with the pipeline ready. On a return of 0 ctx is null, whichever step failed.
int gl_renderer_init_context(SDL_Window* window) {
    GlRenderer& s = g_glr;
    s.win = window;
    gl_present_on_context();
    // A teardown forgot the classing; a loaded chain that reads the mask still wants it.
    gl_bcls_refresh();
    s.present_w = s.present_h = 0;
    s.ctx = psx_sdl_gl_context_create(window);
    if (!s.ctx) {
        std::printf("morvex: GL context creation failed (%s)\n", psx_sdl_error());
        std::fflush(stdout);
        return 0;
    }
    if (psx_sdl_gl_make_current(window, s.ctx) != 0) {
        std::printf("morvex: MakeCurrent failed (%s)\n", psx_sdl_error());
        std::fflush(stdout);
        psx_sdl_gl_context_destroy(s.ctx);
        s.ctx = nullptr;
        return 0;
    }
    int api_ok = gl_api_load();
    // A negative interval asks for adaptive sync, which drivers may refuse; plain sync is the
    // fallback, and the stored value follows so that it matches what is in force.
    if (psx_sdl_gl_set_swap_interval(s.swap_interval) != 0 && s.swap_interval < 0) {
        psx_sdl_gl_set_swap_interval(1);
        s.swap_interval = 1;
    }
    const char* version = p_glGetString ? (const char*)p_glGetString(GL_VERSION) : nullptr;
    // Entry points may be missing when loading failed, and that failure is acted on only after the
    // version is printed.
    if (p_glDisable) {
        p_glDisable(GL_DEPTH_TEST);
        p_glDisable(GL_CULL_FACE);
    }
    std::printf("morvex: OpenGL context created (%s)\n", version ? version : "?");
    std::fflush(stdout);
    if (!api_ok) {
        pipeline_failed();
        return 0;
    }

    s.present_tex = make_tex(GL_RGBA8, 0, 0, GL_BGRA, GL_UNSIGNED_BYTE, GL_LINEAR);
    s.present_prog = build_program_ex(GLSH_PRESENT_VS, GLSH_PRESENT_FS, 0);
    s.interp_prog = build_program_ex(GLSH_PRESENT_VS, GLSH_INTERP_FS, 0);
    // Without it every present takes the full program.
    s.present_plain_prog = build_program_ex(GLSH_PRESENT_VS, GLSH_PRESENT_PLAIN_FS, 0);
    s.present_copy_prog = build_program_ex(GLSH_PRESENT_COPY_VS, GLSH_PRESENT_COPY_FS, 0);
    if (!s.present_prog || !s.interp_prog) {
        pipeline_failed();
        return 0;
    }
    for (GLuint& t : s.interp_tex) t = make_tex(GL_RGBA8, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_LINEAR);

    GLint tmax = 0, rmax = 0, vp[2] = {0, 0};
    p_glGetIntegerv(GL_MAX_TEXTURE_SIZE, &tmax);
    p_glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &rmax);
    p_glGetIntegerv(GL_MAX_VIEWPORT_DIMS, vp);
    drain_errors();
    // Surfaces pair a texture with a renderbuffer, so the smaller limit counts, and a 0 means
    // unknown. Viewport limits can lower it further: 16384, 8192 and a viewport of 32768 give
    // 8192.
    int d = tmax > 0 && rmax > 0 ? (tmax < rmax ? tmax : rmax) : (tmax > 0 ? tmax : (rmax > 0 ? rmax : 0));
    for (int v : vp)
        if ((v > 0 && v < d) || (d == 0 && v > 0)) d = v;
    s.gl_max_dim = d;
    int env_dim = env_int("PSX_GL_MAX_DIM", 0);
    if (env_dim > 0 && (d == 0 || env_dim < d)) d = env_dim;
    s.vram_budget = gl_budget_parse(env_get("PSX_GL_VRAM_BUDGET_MB"));
    s.up_diag_on = env_switch_read("PSX_RUNTIME_PERF_DIAG", false) ? 1 : 0;
    s.pbo_upload = env_switch_read("PSX_GL_PBO_UPLOAD", false) ? 1 : 0;

    GlScaleChoice c = gl_scale_choose(s.req_scale, d, s.vram_budget, env_get("PSX_GL_HIRES_WINDOW"));
    s.gl_max_dim = d;
    s.hr_scale = c.hr_scale;
    s.out_scale = c.out_scale;
    s.hiw = c.hiw;
    s.scale_clamp_reason = c.reason;
    s.scale_alloc_retries = 0;

    s.geo_prog = build_program_gs(GLSH_GEO_VS, GLSH_GEO_GS, GLSH_GEO_FS, 0);
    s.geo_line_prog = build_program_ex(GLSH_GEO_VS, GLSH_GEO_FS, 0);
    // Built with the dual-source output: the fragment stage hands over a blend factor beside the
    // colour.
    s.tex_prog = build_program_gs(GLSH_TEX_VS, GLSH_TEX_GS, GLSH_TEX_FS, 1);
    s.blit_prog = build_program_ex(GLSH_BLIT_VS, GLSH_BLIT_FS, 0);
    s.blit_hi_prog = build_program_ex(GLSH_BLIT_HI_VS, GLSH_BLIT_FS, 0);
    s.pack_prog = build_program_ex(GLSH_FULL_VS, GLSH_PACK_FS, 0);
    s.stencil_prog = build_program_ex(GLSH_FULL_VS, GLSH_STENCIL_FS, 0);
    // Room for all of video memory at 4 bytes a pixel, the largest rectangle flush_cpu_upload can
    // convert.
    s.conv = (uint8_t*)std::malloc(1024 * 512 * 4);
    if (!s.geo_prog || !s.geo_line_prog || !s.tex_prog || !s.blit_prog || !s.blit_hi_prog || !s.pack_prog ||
        !s.stencil_prog || !s.conv) {
        pipeline_failed();
        return 0;
    }

    s.up_tex = make_tex(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST);
    s.raw_tex = make_tex(GL_R16UI, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, GL_NEAREST);
    static const uint8_t zero[4] = {0, 0, 0, 0};
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    p_glBindTexture(GL_TEXTURE_2D, s.up_tex);
    p_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, zero);
    p_glBindTexture(GL_TEXTURE_2D, s.raw_tex);
    p_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, zero);
    p_glBindTexture(GL_TEXTURE_2D, 0);
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    p_glFinish();

    // Steps down one scale at a time until the driver grants the memory; at 1x a failure is final.
    // In window mode hr_scale is 1 from the start, so there is no retry.
    for (;;) {
        if (hr_alloc_surface(s.hr_scale)) break;
        int S = s.hr_scale;
        if (S < 2) {
            pipeline_failed();
            return 0;
        }
        std::printf("morvex: GL hr surface %dx%d (%dx) failed to allocate; retrying at %dx\n", 1024 * S, 512 * S, S,
                    S - 1);
        std::fflush(stdout);
        s.hr_scale = S - 1;
        s.out_scale = s.out_scale - 1 < 1 ? 1 : s.out_scale - 1;
        ++s.scale_alloc_retries;
    }

    if (!make_fbo(&s.raw_fbo, s.raw_tex, 0)) {
        pipeline_failed();
        return 0;
    }
    if (s.hiw) {
        stage_tex_grow(&s.hiw_scratch_tex, &s.hiw_scratch_fbo, &s.hiw_scratch_w, &s.hiw_scratch_h, 64, 64,
                       "high-resolution copy scratch", &s.hiw_scratch_refused_logged);
    }

    // The programs are new, so locations found earlier are void; -1 makes apply_both look them up
    // again.
    s.geo_uAccurate = s.uAccurate = s.geo_uDither = s.tex_uDither = -1;
    lookup_uniforms();
    p_glUseProgram(s.tex_prog);
    p_glUniform1i(s.uAniso, s.tex_aniso);
    p_glUseProgram(0);
    accurate_apply_uniforms();
    dither_apply_uniforms();
    // Half a target pixel in video memory units, less 1/64: 0.234375 at scale 2. Worked out after
    // the allocation loop, since that may have lowered the scale.
    s.shift_hr = 0.5f / (float)s.hr_scale - 1.0f / 64.0f;
    s.shift_hi = 0.5f / (float)s.out_scale - 1.0f / 64.0f;
    gl_apply_shift_uniforms();

    make_vertex_arrays();

    p_glBindFramebuffer(GL_FRAMEBUFFER, s.hr_fbo);
    p_glDisable(GL_SCISSOR_TEST);
    p_glClearColor(0, 0, 0, 0);
    p_glClearStencil(0);
    p_glStencilMask(0xFF);
    p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);

    s.pack_dirty.valid = 0;
    s.cpu_dirty.valid = 0;
    s.gpu_dirty = 0;
    s.up_nrects = 0;
    s.d24_skip_fb.valid = 0;
    s.depth24_skip_up = 0;
    s.stencil_valid = 1;
    std::memset(s.present_dirty, 1, sizeof s.present_dirty);
    s.raster_ok = 1;
    s.alloc_scale = 0;
    // Comes after the list was emptied: the whole CPU image is queued, so the first flush fills
    // the GPU images.
    up_add(0, 0, 1023, 511);
    gl_dynres_on_context();

    if (s.cpu_auth_dual)
        std::printf(
            "morvex: GL GPU pipeline ready (dual-raster, internal scale %dx%s, SW@1x authority, no FBO readback)\n",
            s.out_scale, s.hiw ? " windowed" : "");
    else
        std::printf(
            "morvex: GL GPU pipeline ready (internal scale %dx%s, mask-bit stencil, texture window, GPU copy/upload)\n",
            s.out_scale, s.hiw ? " windowed" : "");
    std::printf("morvex: GL textured batching = %s\n", gl_batch_policy_name());
    std::fflush(stdout);
    return 1;
}

void gl_renderer_shutdown(void) {
    GlRenderer& s = g_glr;
    gl_renderer_render_thread_stop();
    gl_renderer_clear_hd_texture_cache();
    psx_openxr_shutdown();
    if (s.ctx) {
        // The loop starts at 1 because bank 0 stands for no bank and gets no texture.
        if (s.bank_tex)
            for (int i = 1; i < 65536; ++i)
                if (s.bank_tex[i]) p_glDeleteTextures(1, &s.bank_tex[i]);
        s.selected_bank_tex = 0;
        s.selected_bank_live_clut = 0;
        // The last chance to save GPU results, as it needs the pack program and the context, which
        // are destroyed below. When the CPU image is the reference, nothing is read.
        ensure_cpu();
        hiw_flush_queue();
        gl_pass_free_gl();
        wide_free_all();
        hiw_free_all();
        gl_tex_variants_forget();
        GLuint progs[] = {s.present_prog, s.interp_prog,  s.geo_prog,  s.geo_line_prog, s.tex_prog,
                          s.blit_prog,    s.blit_hi_prog, s.pack_prog, s.stencil_prog, s.present_plain_prog, s.present_copy_prog};
        for (GLuint p : progs) delete_program(&p);
        psx_sdl_gl_context_destroy(s.ctx);
        s.ctx = nullptr;
    }
    // Freed outside the context test, and set to null, because glr_reset_state carries this
    // pointer over.
    std::free(s.bank_tex);
    s.bank_tex = nullptr;
    hiw_queue_release();
    std::free(s.conv);
    s.conv = nullptr;
    // Settings survive a teardown; the pipeline state does not.
    int req = s.req_scale, accurate = s.accurate_blend, dither = s.dither_mode;
    int swap = s.swap_interval, dual = s.cpu_auth_dual;
    glr_reset_state();
    s.req_scale = req;
    s.accurate_blend = accurate;
    s.dither_mode = dither;
    s.swap_interval = swap;
    s.cpu_auth_dual = dual;
}

// ---- texture banks and the high-definition cache ----

int gl_renderer_texture_banks_supported(void) {
    // Dual authority refuses banks unless a netplay session's title needs them.
    if (!g_glr.raster_ok || g_glr.hd_native_authority) return 0;
    if (!g_glr.cpu_auth_dual) return 1;
    return g_mod_links.psx_mod_netplay_is_active() && g_mod_links.psx_mod_netplay_requires_texture_banks() ? 1 : 0;
}

// Selects by the low 16 bits, where 0 means no bank and needs no support. A bank's pixels are
// fetched and uploaded on first use and then served from bank_tex. A failed call leaves the
// earlier selected_bank_tex in place.
int gl_renderer_select_texture_bank(uint32_t bank) {
    gl_rth_acquire("select_texture_bank");
    GlRenderer& s = g_glr;
    s.selected_bank_live_clut = 0;
    if ((bank & 0xFFFF) == 0) {
        s.selected_bank_tex = 0;
        return 1;
    }
    if (!gl_renderer_texture_banks_supported()) return 0;
    const uint32_t index = bank & 0xFFFF;
    // The zero fill matters: a 0 entry means the bank has not been uploaded yet.
    if (!s.bank_tex) s.bank_tex = static_cast<GLuint*>(std::calloc(65536, sizeof(GLuint)));
    if (!s.bank_tex) return 0;
    if (!s.bank_tex[index]) {
        int w = 0, h = 0;
        const uint16_t* px = g_mod_links.mod_texture_bank_pixels(bank, &w, &h);
        if (!px || w <= 0 || h <= 0) return 0;
        GLint align = 4, row = 0;
        // Unpack state is shared across the context, so the values in force are saved and put back
        // below.
        p_glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
        p_glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row);
        // Clears stale errors, so that the check after the upload speaks for this texture alone. A
        // failed upload is not stored, so the next select tries again.
        for (int i = 0; i < 64 && p_glGetError() != GL_NO_ERROR; ++i) {}
        GLuint t = make_tex(GL_R16UI, 0, 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT, GL_NEAREST);
        // The pixels are taken as tightly packed 2-byte texels, so rows of odd width must not be
        // padded.
        p_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        p_glBindTexture(GL_TEXTURE_2D, t);
        p_glTexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, w, h, 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT, px);
        p_glBindTexture(GL_TEXTURE_2D, 0);
        p_glPixelStorei(GL_UNPACK_ALIGNMENT, align);
        p_glPixelStorei(GL_UNPACK_ROW_LENGTH, row);
        if (p_glGetError() != GL_NO_ERROR) {
            p_glDeleteTextures(1, &t);
            return 0;
        }
        s.bank_tex[index] = t;
    }
    s.selected_bank_tex = s.bank_tex[index];
    return 1;
}

int gl_renderer_select_texture_bank_live_clut(uint32_t bank) {
    gl_rth_acquire("select_texture_bank_live_clut");
    int ok = gl_renderer_select_texture_bank(bank);
    // Set after the select call because that clears it; bank 0 leaves it at 0.
    if (ok) g_glr.selected_bank_live_clut = (bank & 0xFFFF) != 0;
    return ok;
}
