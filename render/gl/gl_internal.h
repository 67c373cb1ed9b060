// The OpenGL renderer's shared state and the steps its files call in one another. Not for
// callers outside render/gl (and its tests).
//
// Map of the folder:
//   gl_api        entry points loaded through the platform
//   gl_shaders    the eight programs' texts
//   gl_context    context, programs, scale choice, surfaces, teardown, texture banks
//   gl_coherence  upload queue, packing, read-back, peeks, the 24-bit policy, the rings
//   gl_draw       batches, blend and mask-bit state, untextured primitives
//   gl_backend    the GL_BACKEND table, state operations, fills, copies, writes, transfers
//   gl_textured   textured batch and passes, sampling bounds, sprites
//   gl_hd_cache   replacement-texture cache
//   gl_precise    seam expansion of precise triangles, the precise-triangle log
//   gl_depth      precise depth: the depth buffer of opaque 3D triangles and its lazy clear
//   gl_projected  triangles given in clip space, clipped and drawn as fans
//   gl_wide       native-wide targets, the wide pass, backdrop gate and stretch
//   gl_hiw        high-resolution window tiles beside a 1x surface, the window queue
//   gl_dynres     dynamic-resolution steps of the internal scale
//   gl_present    presents to the window, the presentation ring, read-outs, wide fit, bezel
//   gl_postfx     post-effect chains over the presented picture, the primitive-class mask
//   gl_interp     temporal blending: captures, blended in-between presents, their pacing
//   gl_frame_gen  frame generation's settings, guards, counters and statistics text
//   gl_fg_ring    frame generation's ring of real frames, their draw lists, the planning step
//   gl_fg_draw    frame generation's kept real frame, in-between frames' surfaces, composition, tick
//   gl_fg_replay  frame generation's redraw of a real frame's draw list at moved positions
//   gl_pass       render passes: availability, backups, the journal of outside writes, rollback
//   gl_pass_gen   render passes: generations of pictures, their promotion, presents and dump
//   gl_pass_plan  render passes: how many pictures and at which phases the next frames get
//   gl_stereo     render passes: stereo pairs, their dump and the side-by-side present
//   gl_headset    the mod interface's headset entries, copies into headset textures, the mirror
//   gl_reproject  frame generation's reprojection: scene pictures, depth map, warp and resolve
//   gl_settings   renderer settings and diagnostics getters
//   gl_rth        render thread: GL_RT_BACKEND, replay, start/stop, hand-over, statistics
//   gl_rth_cost   render-thread frame cost
//   gl_rth_present  present records, the present thread's context and swap slots
#pragma once

#include <cstdint>
#include <cstdio>

#include "content/gpu_hd_textures.h"
#include "render/gl/gl_api.h"
#include "render/gl/gl_renderer.h"

struct GlRect {
    int valid, x0, y0, x1, y1;  // inclusive video-memory pixels
};

// A high-resolution window tile: video-memory columns [x0, x1) at the output scale.
struct HiwTile {
    int x0, x1;
    GLuint tex, fbo, rb;
};

struct GeoVertex {
    float x, y, r, g, b, code;
};
static_assert(sizeof(GeoVertex) == 24);

struct TexVertex {
    float f[27];
};
static_assert(sizeof(TexVertex) == 108);

enum { GL_BATCH_CAP = 8190, GL_UP_CAP = 16, GL_COH_RING = 65536, GL_PRES_RING = 4096 };
// A line record per line quad (6 batch vertices) of the untextured batch.
enum { GL_FBL_CAP = GL_BATCH_CAP / 6 };

// One draw queued for the high-resolution window tiles and, with a wide target, for that target.
enum { HIW_TEXTURED = 1, HIW_UNTEXTURED = 2 };
struct HiwQueueRecord {
    uint8_t kind;  // HIW_TEXTURED (27 floats a vertex) or HIW_UNTEXTURED (6 floats)
    int8_t blend;  // -1 opaque, else the blend mode (the batch class when textured)
    uint8_t mask_set, mask_check;
    uint32_t tex[3];    // textured: video memory or bank, palette, replacement image
    int32_t area[4];    // drawing area x1, y1, x2, y2 when queued
    uint64_t first;     // first float in the pool
    uint32_t count;     // vertices
    uint32_t wide_fbo;  // native-wide target to replay into, 0 none
    int32_t xoff;
    float xscale, xcenter;
    int32_t scissor[4];  // x, y, w, h of the wide replay in 1x pixels
    uint8_t depth;       // depth mode 0, 1 or 2
    uint8_t bcls;        // untextured: bit 0 bloom source, bit 1 the batch held line records
};
static_assert(sizeof(HiwQueueRecord) == 80);

// Coherence record kinds.
enum {
    GL_COH_FLUSH = 1,
    GL_COH_FILL = 2,
    GL_COH_COPY_SRC = 3,
    GL_COH_COPY = 4,
    GL_COH_DRAW = 5,
    GL_COH_PACK = 6,
    GL_COH_ENSURE = 7,
    GL_COH_PRESENT = 8,
    GL_COH_UPLOAD = 9,
    GL_COH_PEEK = 10,
    GL_COH_DIFF = 11,
};

// Flush sites (stable numbers reported by gl_renderer_batch_sites).
enum {
    SITE_GEO_TEX = 1,
    SITE_TEX_GEO = 2,
    SITE_GEO_KEY = 3,
    SITE_GEO_CAP = 4,
    SITE_DIRECT = 5,
    SITE_UPLOAD = 6,
    SITE_ENSURE = 7,
    SITE_MASK = 8,
    SITE_AREA = 9,
    SITE_OFFSET = 10,
    SITE_FILL = 11,
    SITE_COPY = 12,
    SITE_SETTING = 13,
    SITE_FLUSH_API = 14,
    SITE_STENCIL = 15,
    SITE_PEEK = 16,
    SITE_TEXTURED_SW = 17,
    SITE_SHUTDOWN = 18,
    SITE_D24 = 19,
    SITE_TEX_KEY = 20,
    SITE_TEX_CAP = 21,
    SITE_PACK = 22,
    SITE_PRESENT = 23,
    SITE_HD_EVICT = 24,
    SITE_DYNRES_FLAT = 10586,
    SITE_DYNRES_TEXTURED = 10587,
};

struct GlRenderer {
    // Context and readiness.
    SDL_Window* win;
    void* ctx;
    int raster_ok;
    int present_w, present_h;

    // Programs and uniforms.
    GLuint present_prog, interp_prog, geo_prog, geo_line_prog, tex_prog, blit_prog, blit_hi_prog, pack_prog,
        stencil_prog, present_plain_prog, present_copy_prog;
    GLint present_plain_uTex, present_plain_uUvRect, present_copy_uTex;
    GLint present_uTex, present_uUvRect, present_uTexSize, present_uSharpScale, present_uSharp, present_uGamma,
        present_uChroma, present_uScanline, present_uScanStrength, present_uScanLines, present_uScanScale;
    GLint interp_uPrev, interp_uCurr, interp_uAlpha, interp_uBlendMode, interp_uUvRect, interp_uGamma, interp_uScanline,
        interp_uScanStrength, interp_uScanLines, interp_uScanScale;
    GLint geo_uShift, geo_uXoff, geo_uXhalf, geo_uXscale, geo_uXcenter, geo_uZbias, geo_uBcls, geo_uBadd, geo_uDither,
        geo_uAccurate, geo_uEscale, tex_uEscale;
    GLint uVram, uPalette, uHdTexture, uSemipass, uSemimode, uMaskset, uAniso, uAccurate, tex_uDither, tex_uBcls,
        tex_uShift, tex_uXoff, tex_uXhalf, tex_uXscale, tex_uXcenter, tex_uZbias;
    GLint uBlitSrc, uBlitPass, uBlitMaskset, uBlitSrcDiv, uBlitSrcOff;
    GLint uBhSrc, uBhPass, uBhMaskset, uBhSrcDiv, uBhSrcOff, uBhShift, uBhXoff, uBhXhalf;
    GLint uPackHr, uPackScale, uStencilSrc, uStencilOff;
    GLint geo_uFragoff, tex_uFragoff, geo_uNoexact, tex_uNoexact;

    // Surfaces.
    GLuint present_tex, interp_tex[3], up_tex, raw_tex, hr_tex, hr_rb, hr_fbo, scratch_tex, scratch_fbo, raw_fbo,
        hiw_scratch_tex, hiw_scratch_fbo;
    int scratch_w, scratch_h, scratch_refused_logged;
    int hiw_scratch_w, hiw_scratch_h, hiw_scratch_refused_logged;
    uint8_t* conv;
    GLuint present_vao, geo_vao, geo_vbo, tex_vao, tex_vbo, blit_vao, blit_vbo, empty_vao, present_copy_vao,
        present_copy_vbo;

    // Scale.
    int req_scale, hr_scale, out_scale, hr_alloc, hiw, gl_max_dim;
    uint64_t vram_budget;
    int scale_clamp_reason, scale_alloc_retries, alloc_scale;
    float shift_hr, shift_hi;

    // High-resolution window tiles.
    HiwTile hiw_t[4];
    int hiw_n, hiw_refused_logged, hiw_last_x0, hiw_last_x1;
    uint64_t hiw_grows;

    // CPU image and authority.
    uint16_t* vram;
    int rth_on, hd_native_authority, hd_mode_pending, cpu_auth_dual, pass_active, fg_drawing;

    // Drawing state of the backend.
    int tex_filter, semi_en, semi_mode, mask_set, mask_check, dither_bit;
    int tw_mask_x, tw_mask_y, tw_off_x, tw_off_y;
    int mod_r, mod_g, mod_b, mod_raw;
    int pc_valid, pq_valid, pz_valid, projected_uv_valid;
    float pc_x[3], pc_y[3], pq[3], pz[3], projected_u[3], projected_v[3];
    int area_x1, area_y1, area_x2, area_y2;
    int off_x, off_y;
    int prim_shaded, prim_rect;

    // Batches. The untextured batch has room behind its vertices for the end points of its line
    // records, which are uploaded with it.
    GeoVertex fb[GL_BATCH_CAP + 2 * GL_FBL_CAP];
    int fb_n, fb_mode, fb_semi, fb_mask, fb_gate, fb_depth, fb_b3d;
    // Line records, kept while the window is on: each line quad's first batch vertex and its end
    // points.
    GeoVertex fbl[GL_FBL_CAP][2];
    int fbl_at[GL_FBL_CAP];
    int fbl_n;
    TexVertex tb[GL_BATCH_CAP];
    int tb_n, tb_semi, tb_mask, tb_filter, tb_gate, tb_depth, tb_b3d, tb_bank_live, tb_twin;
    GLuint tb_bank_tex, tb_hd_tex;
    int tb_box_n;
    int16_t tb_box[GL_BATCH_CAP / 3][4];  // boxes of two-pass primitives in the batch
    uint64_t batch_reason[8], batch_total, cw_batches, hq_cmds, hq_flushes;
    double cw_flush_ms;  // time in textured flushes, the outermost one timed
    int cw_flush_depth;  // textured flushes under way

    // The window queue: records and their vertices; both keep their memory once grown.
    HiwQueueRecord* hq;
    uint32_t hq_n, hq_cap;
    float* hq_v;
    uint64_t hq_vn, hq_vcap;
    int hq_depth_cur;      // depth mode of the draw being queued
    int hq_refuse_growth;  // tests: every growth of the queue fails
    uint32_t site_id[2][128];
    uint64_t site_count[2][128];

    // Coherence.
    GlRect up_rects[GL_UP_CAP];
    int up_nrects;
    GlRect cpu_dirty, pack_dirty, d24_skip_fb;
    GlRect stencil_stale;  // mask stencils out of date (a step marks the whole of video memory)
    int gpu_dirty, depth24_skip_up, stencil_valid;
    uint64_t stencil_rebuilds;
    uint8_t present_dirty[32][64];  // 16 x 16 blocks
    uint64_t probe_dirty_marks;
    // Upload statistics, kept when PSX_RUNTIME_PERF_DIAG asks: flushes, rectangles, pixels, and
    // the conversion, upload and draw times in performance-counter ticks.
    uint64_t rt_up_diag[6];
    int up_diag_on;
    // Raw-image uploads through a pixel-unpack buffer, when PSX_GL_PBO_UPLOAD asks (read once).
    int pbo_upload;
    GLuint raw_pbo;

    // Settings.
    int post_aa, wide_fast, pgxp_depth, pgxp_cpersp, pgxp_seam, twin_batching, tex_lod, tex_aniso, accurate_blend,
        dither_mode, fmv_chroma, present_d24, fmv_filter_cfg, aspect_num, aspect_den, scanline_on, swap_interval,
        ws_ablate, bcls_on, pgxp_render_wanted;
    float pgxp_depth_threshold, bloom, bloom_thr, scanline_strength, present_gamma;
    uint64_t fmv_chroma_frames;

    // Diagnostics.
    uint64_t scene_prims, scene_prims_tex, wide_triangle_recovery_count;
    uint64_t depth_tris, depth_clears, seam_tris, depth_clear_reason[5];

    // Native-wide targets (one per displayed base line) and the wide view.
    int wide_w, wide_off;
    GLuint wide_fbo[4], wide_tex[4], wide_rb[4];
    int wide_base[4], wide_as[4];
    int wst_x0[4], wst_y0[4], wst_x1[4], wst_y1[4];  // stale-stencil rectangles, end exclusive
    GLuint wide_cur;
    int wide_cur_base;
    int view_enabled, view_shift, view_pad_left, view_pad_right;
    int wide_refused_logged, wide_suppress;
    uint64_t cw_wide_cfgs, cw_wide_sets, cw_wide_clears, cw_fbo_creates, wide_passes, bdg_applied;
    uint64_t wst_px, wst_deferred, wst_rebuilds;
    double cw_wide_ms;

    // Precise depth.
    int depth_used, depth_need_clear, depth_need_reason;
    float depth_last_avg;

    // Texture banks.
    GLuint* bank_tex;  // 65,536 names, allocated on first use
    GLuint selected_bank_tex;
    int selected_bank_live_clut;
};

extern GlRenderer g_glr;

// Sets every field to its start value (no OpenGL calls).
void glr_reset_state();

// gl_context.cpp
GLuint build_program_ex(const char* vs, const char* fs, int dual);
GLuint build_program_gs(const char* vs, const char* gs, const char* fs, int dual);
// The textured program's specialised copies (gl_textured): on or off, and dropped before the
// context goes.
void gl_tex_variants_enable(int on);
void gl_tex_variants_forget();
GLuint make_tex(GLenum internal, int w, int h, GLenum format, GLenum type, GLenum filter);
int make_fbo(GLuint* fbo, GLuint colour, GLuint depth_stencil_rb);
// Deletes a framebuffer and its colour texture where they exist and zeroes both names.
void free_fbo_tex(GLuint* fbo, GLuint* tex);
int hr_alloc_surface(int scale);
// A colour texture with a depth-stencil renderbuffer and their framebuffer (RGBA8, nearest);
// 1 on success, else 0 with all three names zeroed (with check_errors a GL error fails too).
int surface_make(int w, int h, int check_errors, GLuint* tex, GLuint* rb, GLuint* fbo);
// The placement programs' half-pixel shift from shift_hr.
void gl_apply_shift_uniforms();
int scratch_ensure(int w, int h);
// Grows a staging texture (and its framebuffer) to at least w x h; 1 on success. A size past
// the GPU limit is refused with one message per texture.
int stage_tex_grow(GLuint* tex, GLuint* fbo, int* cur_w, int* cur_h, int w, int h, const char* label, int* logged);
void rebuild_mask_stencils();
void accurate_apply_uniforms();
void dither_apply_uniforms();
// The scale choice of the context set-up, without OpenGL; logs as the set-up does.
struct GlScaleChoice {
    int hr_scale, out_scale, hiw, reason;
};
GlScaleChoice gl_scale_choose(int req, int max_dim, uint64_t budget, const char* hires_env);
uint64_t gl_budget_parse(const char* text);

// gl_coherence.cpp
void rect_add(GlRect* r, int x0, int y0, int x1, int y1);
void up_add(int x0, int y0, int x1, int y1);
void up_add_transfer(int x, int y, int w, int h);
void flush_cpu_upload();
void pack_flush();
void ensure_cpu();
void depth24_upload_policy();
void depth24_mark_scanout_band();
void coh_record(int kind, int x0, int y0, int x1, int y1);
void present_dirty_mark(int x0, int y0, int x1, int y1);
int glr_cpu_authoritative();  // 1 when the 1x image is the authority (no read-back needed)
// The quad [x0,x1)x[y0,y1) in the copy program's vertex buffer, with the stencil test on and
// its mask bit writable: what every two-pass copy below draws from.
void upload_quad_for_passes(int x0, int y0, int x1, int y1);
// The two STP passes of an upload quad; `pass` is the bound copy program's pass uniform.
void draw_quad_passes(int x0, int y0, int x1, int y1, GLint pass);

// gl_draw.cpp
void flush_flat_batch_impl();
void flush_tex_batch_impl();
// Both batches, then the window queue: for callers that read or change pixels next.
void flush_batches(int site);
// Flushes the untextured batch only when it holds lines (mode 1).
void flush_line_batch();
// Draws n batch vertices whose line quads have m line records behind them (uploaded): the runs
// of consecutive quads as lines, one surface pixel wide, the triangles around them as triangles.
void flat_batch_draw_hr_lines(int n, int m);
// Marks bloom sources of the draw just made with the bound untextured program, and restores
// the blend state and the mask-bit state of set and check.
void geo_bcls_pass(int count, int semi, int b3d, int has_lines, int set, int check);
void batch_site_note(int table, int site);
void hr_begin(int scissor);
void blend_apply(int blend);
void mask_apply(int set, int check);
void draw_reset();
void mark_prim_dirty(const float* xs, const float* ys, int n);
void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c);
void glb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2);
void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t c);
void glb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t c);
// The 6 vertices of a line's quad (one native pixel thick, half a pixel longer each end).
void line_quad(int x0, int y0, int x1, int y1, float out_x[6], float out_y[6], int from_b[6]);
// Forgets the precise, perspective and depth state of the triangle just drawn (one shot), in
// the software rasteriser too.
void clear_one_shot();
// Whether the software rasteriser draws this primitive into the 1x image now.
int sw_draw_required();

// gl_dynres.cpp
// The context set-up's part: forgets the step resources and, when dynamic resolution is on and
// the surface is above 1x, builds them and makes the scale the ceiling.
void gl_dynres_on_context();
// Applies a step on the thread that owns the context; 1 when the scale is now `scale`.
int dyn_apply(int scale);
// Hands a step to the render thread; 1 recorded (or nothing to record), 0 apply it yourself.
int dyn_record_step(int scale);
// A scale left for the end of the next present (0: none), applied by the presents.
void gl_dynres_present_done();
// The render thread's step record: the display geometry it carries, then the step.
void gl_dynres_exec_step(const uint32_t* payload);
// The host ledger (while dynamic resolution is on), in performance-counter ticks: a swap, a wait
// of temporal blending, a blended present without its swap.
void gl_dynres_note_swap(uint64_t ticks);
void gl_dynres_note_idle(uint64_t ticks);
void gl_dynres_note_present(uint64_t ticks);
void gl_dynres_note_pass(uint64_t ticks);
int gl_dynres_on();
// A native-wide present's rows widen its slot's presented range (while steps are possible).
void gl_dynres_note_wide_rows(int slot, int y, int h);
void gl_dynres_wide_rows(int slot, int* y0, int* y1);
// Tests: the next steps cannot make new main (hr) or native-wide surfaces.
void gl_dynres_test_refuse(int hr, int wide);
// Tests: the rows [y0, y1) of the last in-place rescale's bands, in the order drawn.
int gl_dynres_last_bands(int (*out)[2], int capacity);
// The last swap's duration (ticks), counted while dynamic resolution is on.
uint64_t gl_dynres_last_swap_ticks();

// gl_present.cpp
void gl_present_on_context();
void letterbox_rect_aspect(int ww, int wh, int num, int den, int* x, int* y, int* w, int* h);
// The image rectangle of a present in a ww x wh window (4:3 when fixed43).
void gl_present_image_rect(int fixed43, int ww, int wh, int* x, int* y, int* w, int* h);
void pres_record(int path, int sx, int sy, int sw, int sh, int ix, int iy, int iw, int ih);
// Marks the whole picture changed, forces the next `presents` presents and drops the held picture.
void present_force(int presents);
// Where a held window picture of tw x th goes in a ww x wh window: whole, at its own shape.
void gl_hold_rect(int ww, int wh, int tw, int th, int* x, int* y, int* w, int* h);
// The hold surface at w x h (at least 2 x 2); 1 when it has that size.
int hold_ensure_tex(int w, int h);
// Copies the window's picture (before the swap) into the hold surface.
void hold_capture_drawable(void);
// Keeps the present's source rectangle (pixels of a tex_w x tex_h surface) and how it was shown
// (uv, 4:3, filter, lines) to show it again by the same present.
void hold_capture_source(GLuint fbo, int tex_w, int tex_h, int x0, int y0, int x1, int y1, const float uv[4],
                         int force43, int linear, int lines);
// Copies a native picture (video-memory units of `fbo` at the output scale) into the hold surface.
void hold_capture_native_fbo(GLuint fbo, int x, int y, int w, int h, int force43, int linear);
// The display planes' scale and margin for a window this high.
void gl_osd_plane_layout(int window_h, int* scale, int* margin);
void gl_window_clear_black();
// The bezel around the image rectangle of a ww x wh window.
void gl_present_bezel(int ww, int wh, int ix, int iy, int iw, int ih);
// One textured quad of the present program into the window's image rectangle.
void gl_present_quad(GLuint tex, const float uv[4], int ix, int iy, int iw, int ih, int linear, int lines);
// The swap with the display planes, counted as a present's.
void gl_present_swap_counted();

// gl_postfx.cpp
// Runs the post-effect stages that are on over the window rectangle (origin bottom left):
// build_masks rebuilds the primitive-class mask from the notes; real_frame 0 for generated frames.
void postfx_present(int build_masks, int real_frame, int x, int y, int w, int h);
// The surface the picture came from (its framebuffer and texture; the texture spans sx x sy in
// the units of the area x, y, w, h), for the mask of the next postfx_present.
void postfx_note_source(GLuint fbo, GLuint tex, float sx, float sy, int x, int y, int w, int h);
// The same for the centre picture of a wide frame, `left` of `total` columns in.
void postfx_note_center(GLuint fbo, GLuint tex, float sx, float sy, int x, int y, int w, int h, int left, int total);
// Some stage is on (bloom, a user chain, anti-aliasing).
int postfx_any_on();
// A loaded user or anti-aliasing chain reads the mask (bloom's part is the bloom strength).
int postfx_wants_mask();
// Texture storage for a pass: format -1 one 8-bit channel, 1 four half floats, else RGBA8.
void pfx_tex_alloc(GLuint* tex, int w, int h, int format, int nearest);
void pfx_surf_mask(int slot, GLuint rb, int w, int h, const int rect[4]);
// A new context has none of the stages' objects; the chains stay loaded.
void gl_postfx_forget_gl();
void gl_postfx_counters(uint64_t* builds, uint64_t* reused, uint64_t* bloom_passes, uint64_t* paa_passes);

// gl_interp.cpp
// What temporal blending has spent, read by render-pass planning: counter ticks waited and spent
// presenting blends, intervals started, and the average ticks per blended present.
struct GlInterpTicks {
    uint64_t idle, present, pass, intervals_since_plan;
    double present_cost_ema;
};
GlInterpTicks* gl_interp_ticks();
// Forgets the captures and the schedule (a present path, blank or invalidation, a setting).
void interp_reset();
void gl_interp_forget_gl();
// The present path's frame into the capture ring: fbo's rectangle in video-memory units at the
// output scale. 1 when blending took the frame (captured, or a duplicate in flip-aware mode).
int interp_capture(GLuint fbo, int x, int y, int w, int h, int linear, int force_4_3, int path, int origin_x,
                   int origin_y, int dirty);
// One blend of two captures into the window and its swap; 1 when presented.
int interp_present_pair(GLuint prev_tex, GLuint curr_tex, float alpha, int blend_mode);
// The in-between presents of the guest frame just captured, then the wait for the interval's end.
void interp_present_source_interval();

// gl_settings.cpp
// Primitive classing from its three inputs (bloom, a masked user chain, a masked AA chain).
void gl_bcls_refresh();

// gl_textured.cpp
struct GlBatchClass {
    int cls, not_batchable;
};
// Class of a textured primitive: -1 opaque, 0..3 two-pass blend, 4 one dual-source pass; with
// not_batchable set when a mod's texture bank does not allow batching. The policy in force.
GlBatchClass gl_batch_classify(int blend, int check, int batchable);
GlBatchClass gl_batch_policy_lle(int blend, int check, int batchable);
// Class 4 for every blend but subtraction while the check bit is clear.
GlBatchClass gl_batch_policy_hle(int blend, int check, int batchable);
// The name of the policy in force ("LLE").
const char* gl_batch_policy_name();
// Flushes and packs when a textured primitive samples what was drawn since the last pack.
void flush_pack_if_sampling(int page_x, int page_y, int depth, int clut_x, int clut_y);
void tex_draw_passes_ex(int count, int cls, int set, int check, int texel_mask, int b3d);
// Appends one textured triangle; bounds (u min, v min, u max, v max) or null to derive them.
void gpu_textured_triangle(const int* x, const int* y, const int* u, const int* v, const float colours[3][3],
                           uint16_t page, uint16_t clut_x, uint16_t clut_y, int raw, int blend, const int* bounds);
void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x, uint16_t clut_y,
                       uint16_t page, int blend);

// gl_wide.cpp
// A stretched backdrop draw over a centre of c columns: the debug values of gl_renderer.h.
void bd_stretch_note(int c);
// Backdrop gate of a primitive over its 2 or 3 integer x positions: 0, 1 or 2.
int bd_prim_gate(const int* x, int n, int textured);
// Whether a draw over columns lo..hi (1x) gets a wide pass into the current target.
int wide_pass_wanted(int gate, int textured, float lo, float hi);
// Whether triangles with the window off take their wide pass through the window queue
// (PSX_GL_WIDE_QUEUE, read once: on unless it begins with "0").
int wide_queue_on();
void gl_wide_queue_reset_for_tests();
// Binds the current target for a wide pass of `prog` (geometry or textured program) and sets
// its placement; returns 0 when the pass must not draw (ablation). wide_target_end undoes it.
int wide_target_begin(GLuint prog, int gate);
void wide_target_end(GLuint prog);
// Records a draw into the target that did not check mask bits (stale stencil bookkeeping).
void wst_note_draw(const float* xs, int n, int stride, float ylo, float yhi, int check);
// The same for a queued record's replay into its wide target.
void wst_note_record(const HiwQueueRecord* r, const float* v, int floats);
// Whether a draw of n vertices (x at v[i * stride], y after it) gets a wide pass.
int wide_pass_wanted_for(const float* v, int n, int stride, int gate, int textured);
// Makes the current target's stencil exact before a mask-checking draw.
void wide_stencil_ready();
// Marks rows y0 .. y1 - 1 of the current target, its whole width, as stencil-stale.
void wst_add_rows(int y0, int y1);
// Grows target slot i's stencil-stale rectangle by x0..x1 x y0..y1 (end exclusive, clipped).
void wst_add(int i, int x0, int y0, int x1, int y1);
// Rebuilds stale stencil of every wide target (all of it at an output scale of 1).
void wide_rebuild_stencils();
void wide_free_all();
// A native-wide surface (colour, depth and stencil) of the current wide width at `scale`.
int gl_wide_alloc_surface(int scale, GLuint* tex, GLuint* rb, GLuint* fbo);
GLuint wide_fbo_for(int base);
// Copies the 4:3 centre of the surface from column x into a target when the fast path left
// centre-only draws out of it; 1 when it did.
int wide_blit_center(GLuint fbo, int x);
void glb_wide_configure(int width, int margin);
void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void glb_wide_set_target(int base);
void glb_wide_disable_target();
void glb_wide_clear(int base, int y, int h, uint16_t c);
void glb_wide_clear_margins(int base, int y, int h, uint16_t c, int sides);
int glb_render_wide_display(uint32_t* dst, int stride, int base, int y, int h);
int glb_wide_dump_full(uint32_t* dst, int capacity, uint32_t* width, uint32_t* height, int base);

// gl_projected.cpp
// Clips a projected triangle (three vertices of clip x, clip y, w, u, v, r, g, b) against
// w >= 1 and the guard band of the drawing area (x1, y1, x2, y2) and the wide target (width,
// offset c); returns the polygon's vertex count (0 when nothing is left).
int gl_projected_clip(const double* tri, const int area[4], int target_w, int c, double out[][8]);

// gl_depth.cpp
// Clears the depth buffer when needed before a depth-tested triangle with these depths.
void depth_before_tri(const float* z);
// Depth state of a draw of n vertices (mode 0 none, 1 tested, 2 depth-only): mode 1 writes
// the draw's depths first and leaves the state for its colour passes; restore resets it.
void depth_apply_ex(int mode, int textured, int n);
void depth_restore_ex(int mode, int textured);
// Depth mode of an opaque triangle with the one-shot precise state.
int depth_mode_for(int blend);
// Marks the depth buffer for clearing (reason 1 area changed, 2 fill, 4 a new frame).
void depth_invalidate(int reason);

// gl_context.cpp (stencil)
// Rebuilds stencil bit 0 of a region (target pixels) of `fbo` from its colour's mask bits.
void rebuild_target_stencil_tiled(GLuint fbo, int tw, int th, int x, int y, int w, int h);

// gl_hiw.cpp
int hiw_tiles_active();
// Places a placement program (geometry, textured) on a target: shift, x offset, x half-extent,
// the exact walk's scale; stretch off.
void program_place(GLuint prog, float shift, int xoff, float xhalf, int escale, int noexact);
// The tile covering columns [x0, x1), made or grown when needed; null when none can be.
HiwTile* hiw_ensure(int x0, int x1);
// A new tile over [x0, x1) replacing the tiles whose bits are set in `replace`; null on failure.
HiwTile* hiw_alloc_tile(int x0, int x1, unsigned replace);
// The window queue keeps the window and wide passes of flushed draws and replays them tile by
// tile when something is to read or change the tiles' pixels (or a wide target's): every such
// place calls hiw_flush_queue first (flush_batches does).
//
// Appends a record of `count` vertices of `floats` floats each (copied), with the check bit, the
// depth mode hq_depth_cur and the drawing area; the caller fills blend, mask set, textures,
// bloom flags and the wide fields. Null when the queue cannot grow: the caller then flushes the
// queue and draws at once (hiw_draw_now), so that no draw is lost.
HiwQueueRecord* hiw_enqueue(int kind, const float* v, int count, int floats);
// The record's replay into the current wide target (offset, stretch, scissor).
void hiw_wide_set(HiwQueueRecord* r, int gate);
// Replays every record into the tiles its area overlaps, then hiw_flush_tail; nothing when empty.
void hiw_flush_queue();
// Replays the records that carry a wide target into it, restores the programs and the state,
// and empties the queue.
void hiw_flush_tail();
// Draws one record at once into the tiles and its wide target; the queue must be empty.
void hiw_draw_now(const HiwQueueRecord* r, const float* v);
// A flushed draw's window pass: queued when its area overlaps a tile or it wants a wide pass
// (`wide`, with its backdrop gate), drawn at once when the queue cannot grow. `proto` holds the
// caller's fields (kind, blend, mask set, textures, bloom flags).
void hiw_queue_draw(const HiwQueueRecord& proto, const float* v, int count, int wide, int gate);
// Whether the drawing area (rows not empty) overlaps any tile's columns.
int hiw_area_overlaps_tiles();
// Frees the queue's memory (teardown); the queue must be empty.
void hiw_queue_release();
void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b);
// The uploaded rectangles (inclusive) into the tiles, from the upload texture.
void hiw_upload(const GlRect* rects, int n);
// One staged band of a copy into the tiles (the surface has been copied already).
void hiw_copy_band(int sx, int sy, int dx, int dy, int w, int h);
void hiw_rebuild_stencils();
// The size a native capture of w x h is kept at: in window mode no larger than the picture's
// rectangle in the window.
void hiw_capture_size(int w, int h, int force43, int* out_w, int* out_h);
void hiw_free_all();

// gl_hd_cache.cpp
// The cached texture of a replacement image, made on a miss (evicting the least recently used
// as needed); 0 when the image cannot be used.
GLuint hd_cache_texture(const GpuHdTextureImage* img);
uint64_t hd_cache_bytes();
const GlHdTextureLinks* hd_links();
// One high-definition note (the hd_texture_note slot's type and six values) to the module.
void hd_note_exec(int type, int x, int y, int w, int h, int src_x, int src_y);

// gl_precise.cpp
// How far depth-tested precise triangles are pushed out (1x pixels) under the seam setting.
float seam_width();
// Moves the three vertices outward by width (miter corners); on a move fills the nine weights
// (moved vertex k over the unmoved vertices j at [k * 3 + j]), counts the triangle, returns 1.
int seam_expand(float* x, float* y, float width, float* weights);
// Re-derives `count` attributes of the three vertices (stride in floats) at the moved vertices:
// affine, or perspective-correct with the weights `persp` when given.
void seam_attr(const float* weights, float* a0, int stride, int count, const float* persp);
// The depths at the moved vertices (1 / weighted sum of 1 / z), clamped to 1 .. 65,535.
void seam_depths(const float* weights, float* z);
// The open log while PSX_PGXP_TRI_LOG names one and its ".on" file exists, else null.
FILE* pgxp_tri_log();
// One line for a triangle: positions at xy[i * stride], xy[i * stride + 1], depths z.
void pgxp_tri_log_tri(char letter, int depth_mode, int blend, const float* xy, int stride, const float* z);
// Closes the log and reads the variable again on the next triangle (tests).
void pgxp_tri_log_reset();

// gl_backend.cpp
// The copy's two passes over a quad (texels without the mask bit, then with it) under the
// current mask settings; `pass` is the bound copy program's pass uniform.
void copy_quad_passes(int x0, int y0, int x1, int y1, GLint pass);
// During a render pass: 0 lets a write of the rectangle proceed (journaled first when it leaves
// the pass rectangle), 1 refuses it and counts a leak.
int pass_refuse_write(const char* label, int x, int y, int w, int h);

// gl_pass.cpp
// A scale step: pass backups and generations no longer match the surfaces.
void gl_pass_on_scale_change();
// Frees the passes' surfaces and pictures (context teardown).
void gl_pass_free_gl();
// Hands the transaction the renderer's half of every pass.
void gl_pass_install_links();
