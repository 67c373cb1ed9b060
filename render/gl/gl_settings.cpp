// Renderer settings and the diagnostics getters.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/sdl_compat.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_rth.h"
#include "runtime/exec/env_table.h"
#include "runtime/gpu/gpu_backend.h"

namespace {

// Settings that live in batched state or uniforms flush what was drawn under the old value.
void settle() {
    // Nothing is flushed before the rasteriser is up.
    if (g_glr.raster_ok) flush_batches(SITE_SETTING);
}

// Has to run after any of its four inputs changes; a single one is enough to turn the combined
// flag on, and the result is also passed to the GPU side.
void recompute_wanted() {
    GlRenderer& s = g_glr;
    s.pgxp_render_wanted = s.pgxp_depth || s.pgxp_cpersp || s.pgxp_seam || s.bcls_on;
    gpu_set_pgxp_render_wanted(s.pgxp_render_wanted);
}

}  // namespace

// Turned on by bloom or by a post effect that needs the mask, and recomputes the combined flag
// only on a change. Callers store their new setting first, since it is read here.
void gl_bcls_refresh() {
    int on = g_glr.bloom > 0.0f || postfx_wants_mask();
    if (on != g_glr.bcls_on) {
        g_glr.bcls_on = on;
        recompute_wanted();
    }
}

// A mode outside 0 to 2 turns the effect off instead of being clamped, so 3 gives 0. The result is
// 1 either way. As in the other setters, gl_rth_acquire comes before any renderer state is
// touched.
int gl_renderer_set_post_aa(int mode) {
    gl_rth_acquire("post_aa");
    g_glr.post_aa = mode >= 0 && mode <= 2 ? mode : 0;
    gl_bcls_refresh();
    return 1;
}
int gl_renderer_post_aa(void) { return g_glr.post_aa; }
int gl_renderer_post_aa_passes(void) {
    uint64_t n = 0;
    gl_postfx_counters(nullptr, nullptr, nullptr, &n);
    return (int)n;
}
int gl_renderer_post_aa_gpu_us(void) { return 0; }

void gl_renderer_set_wide_fast(int on) {
    gl_rth_acquire("set_wide_fast");
    g_glr.wide_fast = on != 0;
}
int gl_renderer_get_wide_fast(void) { return g_glr.wide_fast; }

void gl_renderer_set_pgxp_depth(int on) {
    gl_rth_acquire("set_pgxp_depth");
    g_glr.pgxp_depth = on != 0;
    // Cleared on each call, even when the setting stays the same, so depth from before the call no
    // longer counts as valid.
    g_glr.pz_valid = 0;
    recompute_wanted();
}
int gl_renderer_get_pgxp_depth(void) { return g_glr.pgxp_depth; }

void gl_renderer_set_pgxp_color_perspective(int on) {
    gl_rth_acquire("set_pgxp_color_perspective");
    g_glr.pgxp_cpersp = on != 0;
    recompute_wanted();
}
int gl_renderer_get_pgxp_color_perspective(void) { return g_glr.pgxp_cpersp; }

void gl_renderer_set_pgxp_seam(int mode) {
    gl_rth_acquire("set_pgxp_seam");
    // Clamped to the nearest mode, unlike post_aa: 5 gives 2 and -1 gives 0.
    g_glr.pgxp_seam = mode < 0 ? 0 : (mode > 2 ? 2 : mode);
    recompute_wanted();
}
int gl_renderer_get_pgxp_seam(void) { return g_glr.pgxp_seam; }

void gl_renderer_set_pgxp_depth_threshold(float threshold) {
    gl_rth_acquire("set_pgxp_depth_threshold");
    g_glr.pgxp_depth_threshold = threshold;
}

void gl_renderer_set_texture_window_batching(int on) {
    gl_rth_acquire("set_texture_window_batching");
    // Primitives already queued must be drawn under the old value, so the flush comes before the
    // store.
    settle();
    g_glr.twin_batching = on != 0;
}
int gl_renderer_get_texture_window_batching(void) { return g_glr.twin_batching; }

void gl_renderer_set_bloom(float strength) {
    gl_rth_acquire("set_bloom");
    const char* env = env_get("PSX_BLOOM");
    // The environment variable wins over the argument on every call, and text that is not a number
    // reads as 0, which turns bloom off. With PSX_BLOOM=3 an argument of 0.5 ends up as 2.
    if (env && *env) strength = (float)std::atof(env);
    // Written as a negated test so that NaN also becomes 0.
    if (!(strength > 0.0f)) strength = 0.0f;
    if (strength > 2.0f) strength = 2.0f;
    g_glr.bloom = strength;
    gl_bcls_refresh();
}
float gl_renderer_get_bloom(void) { return g_glr.bloom; }

// Values out of range leave the setting alone, so a negative strength and a zero threshold make
// this a plain query. PSX_BLOOM is not consulted here, and the output shows the state after the
// change.
void gl_renderer_bloom_debug(float strength, float threshold, GlBloomDebug* out) {
    gl_rth_acquire("bloom_debug");
    if (strength >= 0.0f && strength <= 2.0f) {
        g_glr.bloom = strength;
        gl_bcls_refresh();
    }
    if (threshold > 0.0f) g_glr.bloom_thr = threshold;
    if (out) {
        std::memset(out, 0, sizeof *out);
        out->strength = g_glr.bloom;
        out->threshold = g_glr.bloom_thr;
        uint64_t passes = 0;
        gl_postfx_counters(nullptr, nullptr, &passes, nullptr);
        out->passes = (int)passes;
    }
}

void gl_renderer_set_texture_lod(int on, int anisotropy) {
    gl_rth_acquire("texture_lod");
    GlRenderer& s = g_glr;
    // Anything below 2 means no anisotropy and is stored as 1; 5 stays 5 and 40 becomes 16.
    int a = anisotropy < 2 ? 1 : (anisotropy > 16 ? 16 : anisotropy);
    // Uniforms cannot be set without a context, so only the values are kept.
    if (!s.ctx) {
        s.tex_lod = on != 0;
        s.tex_aniso = a;
        return;
    }
    settle();
    s.tex_lod = on != 0;
    s.tex_aniso = a;
    // The uniform is set on the program in use, so the current program is saved and put back for
    // the drawing code that relies on it.
    GLint prev = 0;
    p_glGetIntegerv(GL_CURRENT_PROGRAM, &prev);
    // Looked up once and kept. If the program has no such uniform the location stays -1, which
    // glUniform1i ignores.
    if (s.uAniso < 0) s.uAniso = p_glGetUniformLocation(s.tex_prog, "u_aniso");
    p_glUseProgram(s.tex_prog);
    p_glUniform1i(s.uAniso, a);
    p_glUseProgram((GLuint)prev);
}
int gl_renderer_texture_lod(void) { return g_glr.tex_lod; }
int gl_renderer_anisotropy(void) { return g_glr.tex_aniso; }

void gl_renderer_set_accurate_blending(int on) {
    gl_rth_acquire("accurate_blending");
    if (!g_glr.ctx) {
        g_glr.accurate_blend = on != 0;
        return;
    }
    // Order matters: draw what is queued with the old uniforms, store the flag, then update the
    // uniforms.
    settle();
    g_glr.accurate_blend = on != 0;
    accurate_apply_uniforms();
}
int gl_renderer_accurate_blending(void) { return g_glr.accurate_blend; }

void gl_renderer_set_dithering(int mode) {
    gl_rth_acquire("dithering");
    int m = mode == 1 || mode == 2 ? mode : 0;
    // Setting the same mode again costs no flush. Unknown modes have become 0 by this point, so
    // they count as off in the comparison.
    if (m == g_glr.dither_mode) return;
    if (!g_glr.ctx) {
        g_glr.dither_mode = m;
        return;
    }
    settle();
    g_glr.dither_mode = m;
    dither_apply_uniforms();
}
int gl_renderer_dithering(void) { return g_glr.dither_mode; }

void gl_renderer_set_fmv_chroma_smoothing(int on) {
    gl_rth_acquire("fmv_chroma");
    g_glr.fmv_chroma = on != 0;
}
int gl_renderer_fmv_chroma_smoothing(void) { return g_glr.fmv_chroma; }
uint64_t gl_renderer_fmv_chroma_frames(void) { return g_glr.fmv_chroma_frames; }

void gl_renderer_note_present_depth24(int on) {
    gl_rth_acquire("present_d24");
    g_glr.present_d24 = on != 0;
}

void gl_renderer_set_fmv_filter(int mode) {
    gl_rth_acquire("set_fmv_filter");
    // An unknown mode keeps the previous filter instead of falling back to 0.
    if (mode >= 0 && mode <= 3) g_glr.fmv_filter_cfg = mode;
}

// Both parts must be positive; otherwise the pair becomes 4:3 as a whole, so 16 and 0 do not leave
// a mixed ratio. Only the numerator is returned.
int gl_renderer_set_display_aspect(int num, int den) {
    gl_rth_acquire("set_display_aspect");
    if (num > 0 && den > 0) {
        g_glr.aspect_num = num;
        g_glr.aspect_den = den;
    } else {
        g_glr.aspect_num = 4;
        g_glr.aspect_den = 3;
    }
    return g_glr.aspect_num;
}

int gl_renderer_set_scanlines(int on, float strength) {
    gl_rth_acquire("set_scanlines");
    g_glr.scanline_on = on != 0;
    // The negated test sends NaN to 0 along with negative values; anything above 1 becomes 1.
    g_glr.scanline_strength = !(strength > 0.0f) ? 0.0f : (strength > 1.0f ? 1.0f : strength);
    return 1;
}
int gl_renderer_get_scanlines(float* strength) {
    if (strength) *strength = g_glr.scanline_strength;
    return g_glr.scanline_on;
}

// A value that is not finite counts as 1, and the rest is held between 0.5 and 3.
void gl_renderer_set_post_gamma(float gamma) {
    gl_rth_acquire("set_post_gamma");
    float g = std::isfinite(gamma) ? gamma : 1.0f;
    g = g < 0.5f ? 0.5f : (g > 3.0f ? 3.0f : g);
    // Values within 0.005 of neutral become exactly 1, so 1.004 is stored as 1. This also keeps
    // tiny slider steps around neutral from forcing presents below.
    if (std::fabs(g - 1.0f) <= 0.005f) g = 1.0f;
    if (g != g_glr.present_gamma) present_force(2);
    g_glr.present_gamma = g;
}
float gl_renderer_get_post_gamma(void) { return g_glr.present_gamma; }

void gl_renderer_set_swap_interval(int interval) {
    gl_rth_acquire("set_swap_interval");
    g_glr.swap_interval = interval;
    // If a negative interval is refused, 1 is applied and also stored, so that the getter-side
    // state and the present thread see the fallback. Without a context the value is only stored.
    if (g_glr.ctx && psx_sdl_gl_set_swap_interval(interval) != 0 && interval < 0) {
        psx_sdl_gl_set_swap_interval(1);
        g_glr.swap_interval = 1;
    }
    // Comes after the final value is stored, because the present thread reads swap_interval once
    // it sees the new generation.
    gl_rth_pt_interval_changed();
}
int gl_renderer_get_swap_interval(void) {
    gl_rth_acquire("get_swap_interval");
    // -2 stands for no context, since -1 is itself a valid interval. Otherwise the answer comes
    // from SDL and not from the stored setting.
    if (!g_glr.ctx) return -2;
    return psx_sdl_gl_get_swap_interval();
}

void gl_renderer_set_ws_ablate(int mode) {
    gl_rth_acquire("set_ws_ablate");
    g_glr.ws_ablate = mode >= 0 && mode <= 3 ? mode : 0;
}
int gl_renderer_get_ws_ablate(void) { return g_glr.ws_ablate; }

int gl_renderer_pgxp_render_wanted(void) { return g_glr.pgxp_render_wanted; }

// ---- diagnostics ----

void gl_renderer_runtime_diag(uint64_t out[6]) {
    gl_rth_acquire("diag");
    // The length is that of the renderer's array, so its size and the six elements callers provide
    // have to stay in step.
    if (out) std::memcpy(out, g_glr.rt_up_diag, sizeof g_glr.rt_up_diag);
}

// Element 0 is the total and 1 to 8 are the counts by reason. With a null array the total is still
// returned.
uint64_t gl_renderer_batch_diag(uint64_t out[9]) {
    gl_rth_acquire("batch_diag");
    if (out) {
        out[0] = g_glr.batch_total;
        for (int i = 0; i < 8; ++i) out[1 + i] = g_glr.batch_reason[i];
    }
    return g_glr.batch_total;
}

void gl_renderer_batch_counters(GlBatchCounters* out) {
    gl_rth_acquire("batch_diag");
    if (!out) return;
    out->textured_flushes = g_glr.cw_batches;
    out->queued = g_glr.hq_cmds;
    out->queue_flushes = g_glr.hq_flushes;
    out->textured_flush_ms = g_glr.cw_flush_ms;
}

// Skips empty entries and packs the rest: ids in entries 3 and 90 come out at positions 0 and 1.
// Either array may be null, and the result is the number of entries reported, at most capacity.
int gl_renderer_batch_sites(int flat, uint32_t* sites, uint64_t* counts, int capacity) {
    gl_rth_acquire("batch_sites");
    int t = flat ? 1 : 0, n = 0;
    for (int i = 0; i < 128 && n < capacity; ++i) {
        if (!g_glr.site_id[t][i]) continue;
        if (sites) sites[n] = g_glr.site_id[t][i];
        if (counts) counts[n] = g_glr.site_count[t][i];
        ++n;
    }
    return n;
}

void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]) {
    gl_rth_acquire("pgxp_depth_clear_reasons");
    if (out) std::memcpy(out, g_glr.depth_clear_reason, sizeof g_glr.depth_clear_reason);
}

void gl_renderer_pgxp_render_stats(uint64_t* depth_tris, uint64_t* depth_clears, uint64_t* seam_tris) {
    gl_rth_acquire("pgxp_render_stats");
    if (depth_tris) *depth_tris = g_glr.depth_tris;
    if (depth_clears) *depth_clears = g_glr.depth_clears;
    if (seam_tris) *seam_tris = g_glr.seam_tris;
}

uint64_t gl_renderer_perf_prim_split(double* textured_share) {
    gl_rth_acquire("perf_prim_split");
    uint64_t n = g_glr.scene_prims;
    // With no primitives the share is 0, which avoids dividing by zero.
    if (textured_share) *textured_share = n ? (double)g_glr.scene_prims_tex / (double)n : 0.0;
    return n;
}

int gl_renderer_perf_aggregate(int, void* record, uint32_t record_bytes) {
    gl_rth_acquire("perf_aggregate");
    if (record && record_bytes) std::memset(record, 0, record_bytes);
    return 0;
}

uint64_t gl_renderer_wide_triangle_recovery_count(void) {
    gl_rth_acquire("wide_triangle_recovery_count");
    return g_glr.wide_triangle_recovery_count;
}

void gl_renderer_note_wide_triangle_recovery(int wide) {
    // Counted only while a wide target is current.
    if (wide && g_glr.wide_cur) ++g_glr.wide_triangle_recovery_count;
}

// Element 0 of pending is the number of rectangles and the others are the box around them all.
// Rectangles 0,0-64,32 and 100,16-128,256 give 2, 0, 0, 128, 256; with none, all five are 0.
void gl_renderer_diag(int* gpu_dirty, int pending[5], int pack[5]) {
    gl_rth_acquire("diag");
    const GlRenderer& s = g_glr;
    if (gpu_dirty) *gpu_dirty = s.gpu_dirty;
    if (pending) {
        std::memset(pending, 0, sizeof(int) * 5);
        pending[0] = s.up_nrects;
        for (int i = 0; i < s.up_nrects; ++i) {
            const GlRect& r = s.up_rects[i];
            // The first rectangle seeds the box; starting from the zeroed array instead would pin
            // its left and top edges at 0.
            pending[1] = i == 0 || r.x0 < pending[1] ? r.x0 : pending[1];
            pending[2] = i == 0 || r.y0 < pending[2] ? r.y0 : pending[2];
            pending[3] = i == 0 || r.x1 > pending[3] ? r.x1 : pending[3];
            pending[4] = i == 0 || r.y1 > pending[4] ? r.y1 : pending[4];
        }
    }
    if (pack) {
        pack[0] = s.pack_dirty.valid;
        pack[1] = s.pack_dirty.x0;
        pack[2] = s.pack_dirty.y0;
        pack[3] = s.pack_dirty.x1;
        pack[4] = s.pack_dirty.y1;
    }
}

int gl_renderer_scale_info(GlScaleInfo* out) {
    gl_rth_acquire("scale_info");
    const GlRenderer& s = g_glr;
    if (!out) return s.raster_ok;
    // The window size is input as well as output: it is saved across the memset and stays in the
    // result when there is no window to ask. The memset clears every other field.
    int wi = out->window_w, hi = out->window_h;
    std::memset(out, 0, sizeof *out);
    out->window_w = wi;
    out->window_h = hi;
    out->requested = s.req_scale;
    out->output = s.raster_ok ? s.out_scale : 0;
    int D = s.gl_max_dim;
    uint64_t B = s.vram_budget;
    int dmax = 0;
    // Finds the largest scale whose 1024-wide surface fits the device and whose n * n * 4 MiB fits
    // the budget; a budget of 0 sets no limit. A 16384 device allows 16, and a 512 MiB budget
    // lowers that to 11, as 11 * 11 * 4 = 484 but 12 * 12 * 4 = 576.
    for (int n = 32; n >= 1 && D > 0; --n)
        if ((uint64_t)n * 1024 <= (uint64_t)D && (!B || (uint64_t)n * n * 4 * 1048576ull <= B)) {
            dmax = n;
            break;
        }
    if (D > 0) {
        // Here the limit comes from the 512 rows alone, capped at 32, so a 16384 device reaches 32
        // where the full width allowed 16.
        int hiw_max = D / 512 < 32 ? D / 512 : 32;
        if (dmax < D / 512) dmax = hiw_max;
    } else {
        // With no device limit known, the search starts at 32 and only the budget brings it down,
        // never below 1.
        dmax = 32;
        if (B)
            while (dmax > 1 && (uint64_t)dmax * dmax * 4 * 1048576ull > B) --dmax;
    }
    out->device_max_scale = dmax;
    out->device_dim = D;
    out->clamp_reason = s.scale_clamp_reason;
    out->alloc_retries = s.scale_alloc_retries;
    out->budget_mib = (int32_t)(B / 1048576ull);
    out->surface_w = s.raster_ok ? s.hr_alloc * 1024 : 0;
    out->surface_h = s.raster_ok ? s.hr_alloc * 512 : 0;
    if (s.ctx && s.win) psx_sdl_gl_drawable_size(s.win, &out->window_w, &out->window_h);
    out->full_scale = s.raster_ok ? s.hr_scale : 0;
    out->hiw = s.hiw;
    if (s.hiw_n > 0) {
        // The tile of the last presented columns, else the first.
        const HiwTile* t = &s.hiw_t[0];
        uint64_t bytes = 0;
        for (int i = 0; i < s.hiw_n; ++i) {
            const HiwTile& k = s.hiw_t[i];
            // A tile qualifies only if it holds the whole range of last presented columns and that
            // range is not empty. If several do, the last one is taken.
            if (k.x0 <= s.hiw_last_x0 && k.x1 >= s.hiw_last_x1 && s.hiw_last_x1 > s.hiw_last_x0) t = &k;
            // Summed over all tiles, while the position and size below describe the chosen one. A
            // tile 256 columns wide at scale 8 adds 256 * 64 * 4096 bytes, which is 64 MiB.
            bytes += (uint64_t)(k.x1 - k.x0) * (uint64_t)s.out_scale * (uint64_t)s.out_scale * 4096ull;
        }
        out->tile_x = t->x0;
        out->tile_w = t->x1 - t->x0;
        out->tile_out_w = out->tile_w * s.out_scale;
        out->tile_out_h = 512 * s.out_scale;
        out->tile_mib = (int32_t)(bytes / 1048576ull);
    }
    out->tile_grows = (int32_t)s.hiw_grows;
    out->tile_count = s.hiw_n;
    return s.raster_ok;
}
