// The render passes' renderer state shared by gl_pass (the transaction's surfaces), gl_pass_gen
// (generations of pass pictures) and gl_stereo (stereo pairs). Not for callers outside render/gl
// (and its tests).
#pragma once

#include <cstdint>
#include <vector>

#include "render/effects/render_pass.h"
#include "render/effects/render_pass_access.h"
#include "render/effects/render_pass_links.h"
#include "render/effects/render_pass_plan.h"
#include "render/gl/gl_internal.h"

enum : uint32_t { RENDER_PASS_GEN_IMAGES = 17, RENDER_PASS_GEN_SLOTS = 3 };

// Pictures a generation of w x h may hold: 256 MiB over three RGBA images each, at most 17.
inline uint32_t render_pass_image_limit(int w, int h) {
    const uint64_t bytes = (uint64_t)(w > 0 ? w : 0) * (uint64_t)(h > 0 ? h : 0) * 12u;
    if (bytes == 0) return RENDER_PASS_GEN_IMAGES;
    const uint64_t m = 268435456u / bytes;
    return m > RENDER_PASS_GEN_IMAGES ? RENDER_PASS_GEN_IMAGES : (uint32_t)m;
}

// Where a picture of phase alpha goes among count pictures: after the last one whose phase is at
// most alpha, never before picture 0 (the guest frame).
inline uint32_t render_pass_gen_insert_at(const uint32_t* phases, uint32_t count, uint32_t alpha) {
    uint32_t pos = count;
    while (pos > 1 && phases[pos - 1] > alpha) --pos;
    return pos < 1 ? 1 : pos;
}

// One generation of pass pictures: the guest frame first, then one per kept pass by phase.
struct RenderPassGeneration {
    int valid, promoted;
    uint64_t order, guest_cycle;
    int present_x, present_y, present_w, present_h;
    int pass_x, pass_y, pass_w, pass_h;
    int capture_w, capture_h, wide;
    uint32_t count;
    uint32_t phases[RENDER_PASS_GEN_IMAGES];
    int span_intervals, flip_shown;
    double start, span;  // counter ticks, set when promoted
};

// The saved pictures of one journaled write outside the pass rectangle.
struct PassJournalSurface {
    GLuint hr_tex, hr_rb, hr_fbo, raw_tex, raw_fbo;
    int hr_w, hr_h, raw_w, raw_h;
};

struct StereoPairRecord {
    GLuint tex[2], fbo[2];
    int w[2], h[2];
    int x, y, pw, ph;
    uint32_t staged;  // bit n: eye n captured
    uint64_t pair_id, guest_cycle;
    int32_t views[2][3];
};

// What a present remembers for its skip rule, saved across a pass.
struct GlPresentKeep {
    int last_path, last_dx, last_dy, last_dw, last_dh, force_remaining;
};

struct GlPassState {
    int local;  // the open transaction is a local view (g_glr.pass_active says one is open)
    uint64_t local_commits;
    int x, y, w, h;
    // Backups, kept between passes.
    GLuint pb_hr_tex, pb_hr_rb, pb_hr_fbo;
    int pb_hr_w, pb_hr_h;
    GLuint pb_raw_tex, pb_raw_fbo;
    int pb_raw_w, pb_raw_h;
    GLuint pb_wide_tex, pb_wide_rb, pb_wide_fbo;
    int pb_wide_w, pb_wide_h, pb_wide_scale;
    std::vector<uint16_t> pb_cpu;
    GlRect cpu_dirty, pack_dirty;
    GlRect up_rects[GL_UP_CAP];
    int up_nrects, gpu_dirty, stencil_valid;
    uint8_t present_dirty[32][64];
    GlPresentKeep present;
    int pb_x, pb_y, pb_w, pb_h, pb_scale, pb_valid;
    GLuint pb_wide_src;
    uint64_t pb_reused;
    // Writes outside the rectangle, saved before they happen.
    RenderPassJournal pj_cpu;
    PassJournalSurface pj[RENDER_PASS_JOURNAL_CAP];
    uint64_t leaks, pj_total, allocs, allocs_begin;
    // Verification of the rollback.
    int verify;  // -1 until read
    std::vector<uint8_t> pv_hr, pv_raw, pa_hr, pa_raw;
    uint64_t pv_cpu_hash;
    int pv_ok;
    RenderPassGlDiag begin_diag;
    GLuint copy_fbo;
    int force_refuse;  // -1 until read
    // Generations.
    RenderPassGeneration gen[RENDER_PASS_GEN_SLOTS];
    GLuint gen_tex[RENDER_PASS_GEN_SLOTS][RENDER_PASS_GEN_IMAGES];
    uint32_t alloc_n[RENDER_PASS_GEN_SLOTS];
    int alloc_w[RENDER_PASS_GEN_SLOTS], alloc_h[RENDER_PASS_GEN_SLOTS];
    int cur, write, pending;  // pending promotion, -1 none
    uint64_t order;
    uint64_t early, promotions, presents, blends, expired, unmatched, late;
    int flip_shown;
    char dump_dir[400];
    int dump_left;
    uint64_t dump_gen;
    // Cost of a pass at the capture size it was measured for.
    RenderPassCost cost;
    uint64_t cost_rewarms;
    int cost_w, cost_h;
    // Stereo pairs.
    StereoPairRecord pair[2];
    int pair_current, stereo_valid, stereo_mode;
    uint64_t stereo_presents;
    char stereo_dump_dir[400];
    int stereo_dump_left, stereo_capture_count;
    StereoCaptureRecord stereo_captures[STEREO_CAPTURE_RECORDS];
};

extern GlPassState g_glp;

// gl_pass.cpp
// Makes or keeps a texture (with a depth-stencil renderbuffer when rb is given) and its
// framebuffer at w x h; 0 when the framebuffer is incomplete.
int pass_make_color_fbo(GLuint* tex, GLuint* rb, GLuint* fbo, int* cur_w, int* cur_h, int w, int h, GLenum internal,
                        GLenum format, GLenum type);
// Closes the open transaction: the journal and backups go back; keep leaves the colour drawn.
void transaction_restore_ex(int keep);
// kind 0 render pass, 1 stereo eye, 2 local view.
int transaction_begin(int x, int y, int w, int h, int open, uint32_t period, int reuse, int kind);
// A framebuffer rectangle into another (colour, and stencil when asked), nearest; 0 on bad input.
int pass_blit(GLuint from, GLuint to, int sx, int sy, int dx, int dy, int w, int h, int with_stencil);
// A framebuffer rectangle read back as RGBA8, or as 16-bit words when raw.
int pass_verify_read(GLuint fbo, int x, int y, int w, int h, int raw, std::vector<uint8_t>* out);
void pass_flush_all();

// gl_pass_gen.cpp
// Textures 0..n-1 of slot at w x h; 0 when more than the image limit or a texture failed.
int pass_gen_reserve(int slot, uint32_t n, int w, int h);
// Copies the slot's presented area (or its native-wide band) into tex.
void pass_capture_into(GLuint tex, int slot);
// A framebuffer rectangle into tex at (0, 0), through the copy framebuffer.
void pass_copy_to_texture(GLuint src, int sx, int sy, int w, int h, GLuint tex);
void pass_gen_free_gl();

// gl_stereo.cpp
void stereo_free_gl();
// The shown pair side by side in a ww x wh window at twice the display's aspect num:den, in
// place of the display rectangle (x, y, w, h); 0 when it is not to be shown.
int gl_stereo_present(int x, int y, int w, int h, int ww, int wh, int num, int den);

// gl_headset.cpp
// Draws tex over (0, 0, w, h) of the bound draw framebuffer: gamma, then sRGB to linear when
// asked; 0 when the colour-copy program cannot be built.
int openxr_color_draw(GLuint tex, int w, int h, int rows_top_first, float gamma, int to_linear);
// The window's native picture into a headset swapchain texture; 1 on success.
int openxr_copy_native(void* context, GLuint xr_tex, int w, int h);
// One eye of the shown stereo pair into a headset swapchain texture; 1 on success.
int openxr_copy_eye(int eye, uint32_t texture, int width, int height);
// 0 no desktop mirror, 1 left eye, 2 both side by side, 3 right eye (PSX_VR_DESKTOP_MIRROR).
int xr_mirror_mode();
// 1 while a headset session runs and the mirror is on.
int xr_mirror_active();
void gl_headset_forget_gl();

// gl_present.cpp
void gl_present_keep_save(GlPresentKeep* out);
void gl_present_keep_restore(const GlPresentKeep* in);
uint64_t gl_present_frame_count();
// The presenter's PNG writer on an open file; 1 when written.
int gl_present_png_write(FILE* f, const uint8_t* rgb, uint32_t w, uint32_t h);

// gl_interp.cpp
struct GlInterpInfo {
    int enabled, suspended, source, valid, w, h, path, hold, blend_mode;
    double source_hz;
};
void gl_interp_info(GlInterpInfo* out);
struct FrameInterpolationSchedule* gl_interp_schedule();

// gl_wide.cpp
// The native-wide surface keyed by x, without making one (0 when none), and its scale.
GLuint pass_wide_fbo_for(int x);
int pass_wide_scale(GLuint fbo);
