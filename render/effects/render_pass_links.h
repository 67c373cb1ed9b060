// What the render-pass transaction asks of the renderer above it and of the host: the renderer's
// half of every pass (availability, begin, end, captures, costs) and the host states that block
// passes. The renderer fills its slots in gl_renderer_install_links, the shell the host slots.
// The defaults answer as if no renderer could take a pass (status 1) and the host were idle.
#pragma once

#include <cstdint>

extern "C" {

// The renderer's account of its last begin.
struct RenderPassGlDiag {
    const char* reason;
    const char* resource;
    int32_t status, active, open_gen, generation, valid, promoted, hr_scale, out_scale, source_path, wide;
    int32_t requested_w, requested_h, capture_w, capture_h;
    int32_t generation_rect[4];
    int32_t fbo_status, gl_error_before, gl_error;
};

}  // extern "C"

struct RenderPassLinks {
    // Renderer: status 0 ready, 1 cannot now, 2 refuses, 6 busy.
    uint32_t (*pass_unavailable)(void);
    uint32_t (*local_view_unavailable)(void);
    uint32_t (*stereo_unavailable)(void);
    int (*pass_begin)(int x, int y, int w, int h, int open_generation, uint32_t period, int reuse);
    int (*local_view_begin)(int x, int y, int w, int h);
    int (*stereo_begin)(int x, int y, int w, int h, int reuse);
    void (*pass_end)(uint32_t alpha_q16, int commit);
    int (*local_view_end)(int commit);
    int (*stereo_end)(int eye, int commit);
    // Takes the picture of phase alpha_q16 out of the generation being written (a pass whose
    // rollback did not verify).
    void (*pass_withdraw)(uint32_t alpha_q16);
    void (*pass_begin_diag)(RenderPassGlDiag* out);
    uint64_t (*pass_leaks)(void);
    int (*pass_verify_vram)(void);
    void (*pass_note_cost)(uint64_t ticks);
    void (*pass_service_presents)(void);
    uint32_t (*pass_plan)(uint32_t period, uint32_t offset, uint32_t* phases, uint32_t capacity, uint32_t* wanted);
    int (*pass_set_flip_shown)(int flag);
    int (*stereo_publish)(uint64_t pair_id, uint64_t guest_cycle, const int32_t views[2][3]);
    void (*stereo_stage_reset)(void);
    void (*stereo_reset)(void);
    int (*stereo_set_presentation)(int mode);
    uint64_t (*perf_ticks)(void);
    uint64_t (*perf_frequency)(void);
    // Host.
    int (*presentation_fast_forward)(void);
    int (*rewind_open)(void);
    int (*selfcheck_resim_active)(void);
    int (*netplay_local_view_shed)(void);
    void (*netplay_local_view_clear)(void);
};

extern RenderPassLinks g_render_pass_links;
// Installs a copy of *links whose empty slots take the defaults; null restores every default.
void render_pass_set_links(const RenderPassLinks* links);
// The renderer's slots alone (the host's stay as they are), and the host's alone.
void render_pass_set_renderer_links(const RenderPassLinks* links);
void render_pass_set_host_links(const RenderPassLinks* links);
