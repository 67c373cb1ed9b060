// The OpenGL renderer: the GpuBackend table GL_BACKEND drawing at an integer internal scale
// on OpenGL 3.3 core, the coherence of the 1x CPU image of video memory with its GPU images,
// the renderer's settings and its diagnostics. One renderer, one window and one context per
// process; everything runs on the thread that owns the context.
#pragma once

#include <cstdint>
#include <cstdio>

struct GpuBackend;
struct SDL_Window;

// The immediate OpenGL table (null never: the table exists even before a context does; its
// drawing slots then keep the 1x image through the software rasteriser).
const GpuBackend* gl_backend_get();

extern "C" {

// ---- context and state ----
// Creates the context, programs and surfaces on the window (made for OpenGL by the host). 1 on success; 0 when OpenGL
// cannot be used (the caller falls back to the software renderer), after a "morvex: GL ..." line.
int gl_renderer_init_context(SDL_Window* window);
// Releases everything; safe when initialisation failed. The CPU image keeps the GPU's last
// results.
void gl_renderer_shutdown(void);

// ---- render thread ----
// Starts the render thread with 1..8 frames in flight (and the present thread when asked for);
// 1 when it runs (also when it ran already), 0 when the configuration keeps it from running.
int gl_renderer_render_thread_start(int frames);
// Executes everything recorded, ends both threads and hands the context back to the caller.
void gl_renderer_render_thread_stop(void);
int gl_renderer_render_thread_active(void);
// End of a guest frame on the guest thread: hands a borrowed context back when allowed, and
// waits while too many frames are in flight.
void gl_renderer_render_thread_frame_boundary(void);
// Borrows the context until the next frame boundary (when the render thread runs).
void gl_renderer_render_thread_sync(const char* reason);
// The statistics as JSON members without braces; the snprintf-style length.
int gl_renderer_render_thread_json(char* buf, int size);
// Asked before the render thread starts: on, and 2..4 swap slots.
void gl_renderer_set_present_thread(int on, int slots);
int gl_renderer_present_thread_active(void);
// Borrows the context from the render thread; `name` is kept in the borrow statistics.
void gl_rth_acquire(const char* name);
// 1 when the caller must record its operation for the render thread.
int rth_record_mode(void);

// Texture banks supplied by mods and the high-definition texture cache.
int gl_renderer_select_texture_bank(uint32_t bank);
int gl_renderer_select_texture_bank_live_clut(uint32_t bank);
int gl_renderer_texture_banks_supported(void);
void gl_renderer_clear_hd_texture_cache(void);
// 1 with the size when the cache holds the texture of this image key and session generation.
int gl_renderer_hd_texture_cached(uint64_t key, uint64_t generation, int* w, int* h);
// The replacement-texture services a textured draw asks, the image binding and the notes the
// render thread replays (content replacement by default; a null table restores those, an empty
// entry takes its default).
struct GpuHdTextureImage;
struct GlHdTextureLinks {
    int (*acquire_gl_draw)(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int32_t bounds[4],
                           uint32_t texture_window, int semi, struct GpuHdTextureImage* out);
    void (*release_image)(struct GpuHdTextureImage* image);
    void (*note_applied)(void);
    void (*note_gl_cache)(int evicted);
    void (*bind_vram)(uint16_t* vram);
    void (*invalidate)(int x, int y, int w, int h);
    void (*track_upload)(int x, int y, int w, int h, const uint16_t* pixels);
    void (*begin_upload)(int x, int y, int w, int h);
    void (*begin_copy)(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
    void (*end_copy)(void);
    void (*restage)(void);
};
void gl_renderer_set_hd_texture_links(const struct GlHdTextureLinks* links);
// Hands the renderer's replacement services (mode, cache, render-thread sync) to the HD-texture
// session; the program's start-up calls it once.
void gl_renderer_install_links(void);

// ---- coherence ----
// Flushes the batches and the pending uploads (before presenting).
void gl_renderer_flush_cpu_uploads(void);
// Brings the CPU image up to date with what the GPU drew.
void gl_renderer_sync_cpu(void);
// Reads w x h raw words of the GPU image into `out`; 1 when read, 0 when refused (no
// pipeline, empty or out-of-range rectangle). The CPU image is not touched.
int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out);
// As gl_renderer_fbo_peek; never keeps the caller's buffer.
int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, uint16_t* out);
// Compares the whole GPU image with the CPU image: returns the number of samples + 1 (0
// without pipeline), with the difference count, their bounding box {x0, y0, x1, y1}, up to
// eight sample positions {x, y} and values {GPU, CPU}. Each output may be null.
int gl_renderer_vram_diff(uint32_t* count, int box[4], int positions[16], uint16_t values[16]);
int gl_renderer_restage_vram_after_savestate(void);
int gl_renderer_set_cpu_auth_dual(int on);
int gl_renderer_cpu_auth_dual(void);
void gl_renderer_set_hd_texture_mode(int on);

// ---- settings (each setter borrows the context; getters read) ----
int gl_renderer_set_post_aa(int mode);
int gl_renderer_post_aa(void);
int gl_renderer_post_aa_passes(void);
int gl_renderer_post_aa_gpu_us(void);
void gl_renderer_set_wide_fast(int on);
int gl_renderer_get_wide_fast(void);
void gl_renderer_set_pgxp_depth(int on);
int gl_renderer_get_pgxp_depth(void);
void gl_renderer_set_pgxp_color_perspective(int on);
int gl_renderer_get_pgxp_color_perspective(void);
void gl_renderer_set_pgxp_seam(int mode);
int gl_renderer_get_pgxp_seam(void);
void gl_renderer_set_pgxp_depth_threshold(float threshold);
void gl_renderer_set_texture_window_batching(int on);
int gl_renderer_get_texture_window_batching(void);
void gl_renderer_set_bloom(float strength);
float gl_renderer_get_bloom(void);
struct GlBloomDebug {
    float strength, threshold;
    int passes;
    uint64_t zero[4];
    uint64_t surface_reuse;
};
void gl_renderer_bloom_debug(float strength, float threshold, GlBloomDebug* out);
void gl_renderer_set_texture_lod(int on, int anisotropy);
int gl_renderer_texture_lod(void);
int gl_renderer_anisotropy(void);
void gl_renderer_set_accurate_blending(int on);
int gl_renderer_accurate_blending(void);
void gl_renderer_set_dithering(int mode);
int gl_renderer_dithering(void);
void gl_renderer_set_fmv_chroma_smoothing(int on);
int gl_renderer_fmv_chroma_smoothing(void);
uint64_t gl_renderer_fmv_chroma_frames(void);
void gl_renderer_note_present_depth24(int on);
void gl_renderer_set_fmv_filter(int mode);
int gl_renderer_set_display_aspect(int num, int den);
int gl_renderer_set_scanlines(int on, float strength);  // 1: accepted
int gl_renderer_get_scanlines(float* strength);
void gl_renderer_set_post_gamma(float gamma);
float gl_renderer_get_post_gamma(void);
void gl_renderer_set_swap_interval(int interval);
int gl_renderer_get_swap_interval(void);
void gl_renderer_set_ws_ablate(int mode);
int gl_renderer_get_ws_ablate(void);
int gl_renderer_render_thread_measure(int on);
int gl_renderer_projective_supported(void);
// Three vertices of eight doubles each: clip x, clip y, w, u, v, r, g, b.
void gl_renderer_draw_projected_triangle(const double* vertices24, uint16_t page, uint16_t clut_x, uint16_t clut_y,
                                         int raw, int semi, int texture_correction);
int gl_renderer_pgxp_render_wanted(void);
int gl_renderer_frame_generation(void);
void gl_renderer_fg_source(const uint32_t first[3], const uint32_t mid[9], const uint32_t sixth[3], const int32_t x[3],
                           const int32_t y[3]);

// ---- dynamic resolution ----
struct GlDynresStats {
    int32_t scale, ceiling, pending;
    uint64_t steps, deferred, refused;
    int32_t last_from, last_to;
    double total_ms, drain_ms, seed_ms, rects_ms, wide_ms;
    int32_t rects_carried;
    uint64_t hr_reallocs, wide_reallocs;
};
// Switches dynamic resolution (the second argument is the launcher's scale-applies flag, unused
// here); returns the ceiling, or the switch while no pipeline exists.
int gl_renderer_set_dynamic_resolution(int on, int scale_applies);
// The highest level (the scale the step resources were built at); 0 while unavailable.
int gl_renderer_dynamic_resolution_ceiling(void);
// Steps now (through the render thread when it runs); 1 when recorded or done.
int gl_renderer_step_internal_scale_now(int scale);
// Leaves a step for the end of the next present.
int gl_renderer_request_internal_scale(int scale);
void gl_renderer_dynres_stats(GlDynresStats* out);
// Host performance-counter ticks for the load measurement, added while dynamic resolution is on:
// waits of temporal blending, render passes, blended presents (their swaps left out), swaps,
// then the count of blended presents and of swaps.
enum { GL_LEDGER_IDLE, GL_LEDGER_PASS, GL_LEDGER_PRESENT, GL_LEDGER_SWAP, GL_LEDGER_PRESENTS, GL_LEDGER_SWAPS,
       GL_LEDGER_FIELDS };
void gl_renderer_host_ledger(uint64_t out[GL_LEDGER_FIELDS]);

// ---- temporal blending ----
// Presents blended in-between frames at `fps` presents per second (0: the display's rate) from
// guest frames at `guest_hz`, without motion vectors; blend 0 linear, 1 change-adaptive, 2 hold.
// Invalid rates turn it off; either way one line says what holds.
void gl_renderer_set_interpolation(int on, double host_hz, int fps, double guest_hz, int blend);
// Returns whether hold is on.
int gl_renderer_set_interpolation_blend(int blend);
// 1: capture only when the guest shows a new picture (flip-aware); 0: at every present.
void gl_renderer_set_interpolation_source(int source);
// Suspends blending (24-bit and movie frames, native 4:3 scenes, menus); while the render thread
// records, the change travels in order with the frames.
void gl_renderer_set_interpolation_suspended(int suspended);
// 1 when blending presents and paces the frames itself, so the frontend must not pace them.
int gl_renderer_interpolation_owns_cadence(void);
void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* valid, double* host_hz, double* target_hz,
                                    uint64_t* swaps);
void gl_renderer_interpolation_source_diag(int* source, uint32_t* cadence, uint64_t* captures, uint64_t* duplicates);

// ---- diagnostics ----
struct GlCoherenceRecord {
    uint32_t frame;
    uint8_t kind;  // 1 "flush" .. 11 "diff", see gl_renderer_coh_kind_name
    int16_t x0, y0, x1, y1;
};
struct GlScaleInfo {
    int32_t requested, output, device_max_scale, device_dim, clamp_reason, alloc_retries, budget_mib, surface_w,
        surface_h, window_w, window_h, full_scale, hiw, tile_x, tile_w, tile_out_w, tile_out_h, tile_grows, tile_count,
        tile_mib, dyn_ceiling;
};
// The backdrop stretch's phase settings, and what its draws did: stretched draws in all,
// stretched draws counted by the last note, then the centre width, base column, wide width and
// side offset of the last one.
extern int32_t g_ws_bd_phase_mode, g_ws_bd_phase_thresh;
extern int32_t g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off;

uint64_t gl_renderer_coh_total(void);
int gl_renderer_coh_get(uint64_t index, GlCoherenceRecord* out);
const char* gl_renderer_coh_kind_name(int kind);
void gl_renderer_runtime_diag(uint64_t out[6]);
uint64_t gl_renderer_batch_diag(uint64_t out[9]);
int gl_renderer_batch_sites(int flat, uint32_t* sites, uint64_t* counts, int capacity);
// Textured flushes and the milliseconds spent in them (SDL's performance counter around the
// outermost flush), and the high-resolution window queue's records queued and queue flushes.
struct GlBatchCounters {
    uint64_t textured_flushes, queued, queue_flushes;
    double textured_flush_ms;
};
void gl_renderer_batch_counters(struct GlBatchCounters* out);
void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]);
void gl_renderer_pgxp_render_stats(uint64_t* depth_tris, uint64_t* depth_clears, uint64_t* seam_tris);
uint64_t gl_renderer_perf_prim_split(double* textured_share);
int gl_renderer_perf_aggregate(int ignored, void* record, uint32_t record_bytes);
uint64_t gl_renderer_wide_triangle_recovery_count(void);
void gl_renderer_note_wide_triangle_recovery(int wide);
// pending = {count, x0, y0, x1, y1}; pack = {valid, x0, y0, x1, y1}.
void gl_renderer_diag(int* gpu_dirty, int pending[5], int pack[5]);
int gl_renderer_scale_info(GlScaleInfo* out);
void gl_renderer_render_thread_costs(uint64_t out[6]);

// ---- presentation to the window ----
// One present: frame number, milliseconds, path (0 video memory, 1 wide, 2 CPU frame, 3 blank),
// the window probe (colour and OpenGL error, with PSX_GL_PRESENT_PROBE=1), the source and image
// rectangles (window pixels, origin bottom-left) and the surface probe of path 0.
struct GlPresentRecord {
    uint32_t frame, ms;
    uint8_t path, win_rgb[3];
    int16_t gl_error;
    int16_t src[4], img[4];
    uint8_t hr_rgb[3], hr_valid;
};
void gl_renderer_present_vram(int x, int y, int w, int h, int smooth, int fixed_aspect);
// 1 when a present happened or was skipped, 0 when no wide target matches (the caller falls back).
int gl_renderer_present_wide_fbo(int x, int y, int h, int smooth);
// A BGRA frame; visible_w > 0 shows only its left columns.
void gl_renderer_present(const uint32_t* pixels, int w, int h, int smooth, int fixed_aspect, int visible_w);
void gl_renderer_present_blank(void);
// Shows the held picture again (the last present's window picture, or a native picture held by
// a capture) with the display planes over it and swaps; 1 when shown, 0 with nothing held, no
// context or an empty window.
int gl_renderer_present_hold_last(void);
// What is held: 0 nothing, 1 the window's picture, 2 a native picture.
int gl_renderer_hold_kind(void);
void gl_renderer_invalidate_present(void);
// 0 puts presents and textured batches back on the full programs they took before the
// specialised ones (the benchmarks pair the two paths). On by default.
void gl_renderer_set_lean_programs(int on);
int gl_renderer_present_rect_dirty(int x, int y, int w, int h);
void gl_renderer_present_probe_reset(void);
void gl_renderer_present_probe_take(uint64_t* skipped, uint64_t* swaps, uint64_t* dirty_marks, int* forced_left);
uint64_t gl_renderer_pres_total(void);
int gl_renderer_pres_get(uint64_t index, GlPresentRecord* out);
// The displayed area at the internal scale as opaque BGRA; the pixel count, 0 when refused.
int gl_read_display_argb(int x, int y, int w, int h, uint32_t* dst, int stride_bytes, int capacity, int* out_w,
                         int* out_h);
int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* dst, int capacity, int* out_w, int* out_h);
int gl_renderer_capture_display_hires(uint32_t* dst, int stride_bytes, int x, int y, int w, int h);
// Lowers a wide aspect that the device cannot draw at this scale; 1 when it did.
int gl_renderer_fit_wide_aspect(int* num, int* den, int native_w);
void gl_swap_with_osd(void);
// The presenter's services a present uses: its display planes (32-bit BGRA, rows top first; 0 or
// null = none), whether a plane wants a present, whether vertical sync drives the cadence, and the
// screenshot request with the PNG writer. Any entry may be null: no plane, no present wanted, no
// screenshot asked for, a PNG write that fails; a null table restores all of those.
struct GlPresentLinks {
    int (*osd_image)(const uint32_t** pixels, int* w, int* h);
    int (*volume_image)(const uint32_t** pixels, int* w, int* h);
    int (*rewind_image)(const uint32_t** pixels, int* w, int* h);
    float (*rewind_slide)(void);
    int (*menu_image)(const uint32_t** pixels, int* w, int* h);
    int (*osd_needs_present)(void);
    void (*osd_present_done)(void);
    int (*vsync_owns_cadence)(void);
    int (*shot_take)(char* path, int size);
    void (*shot_done)(int ok);
    int (*png_write_rgb)(FILE* file, const uint8_t* rgb, uint32_t w, uint32_t h);
};
void gl_renderer_set_present_links(const GlPresentLinks* links);
// Draws a BGRA picture opaque into the window at (x, y) from the top left, dst_w x dst_h, squeezed
// into what lies inside the window.
void gl_draw_osd_image(const uint32_t* pixels, int img_w, int img_h, int dst_w, int dst_h, int x, int y, int win_w,
                       int win_h);
// The per-present frame boundary, also run by skipped presents.
void gl_perf_present_enter(void);
// Replaces the artwork drawn behind the picture; no pixels or an empty size clears it. 0 without
// a pipeline.
int gl_renderer_set_bezel(const uint8_t* rgba, int w, int h);
// The size of the artwork last handed in (0 x 0 after a clear).
void gl_renderer_bezel_size(int* w, int* h);
void gl_swap_now(void);

}  // extern "C"
