// Render passes: guest render code run again inside a rolled-back transaction for extra views.
// The records the debug server reads of them (the memory bus reaches them through
// runtime/links/effects_links.h; the renderer's half is render/gl/gl_render_pass.h).
#pragma once

#include <cstdint>

#include "render/effects/headset.h"
#include "render/effects/render_pass_plan.h"

extern "C" {

// ---- diagnostics of passes, stereo pairs and the headset ----

struct RenderPassFailure {
    const char* reason;  // null: no failure recorded
    uint32_t attempt, plan;
    uint64_t guest_cycle;
    uint32_t status, alpha_q16, struct_size;
    uint16_t rect[4];  // x, y, w, h
    // The renderer's part.
    const char* gl_reason;
    const char* gl_resource;
    uint32_t gl_status;
    int32_t active, open_gen, generation, valid, promoted, hr_scale, out_scale, source_path, wide;
    int32_t requested_w, requested_h, capture_w, capture_h, gen_rect[4];
    uint32_t fbo_status, gl_error_before, gl_error;
};

struct RenderPassStats {
    uint64_t plans, planned, wanted, refused, pass_attempts, argument_refused, status_refused, begin_refused,
        checkpoint_refused, passes, local_views, local_attempts, aborted, discarded, watchdog, vram_leaks, device_reads,
        nesting_repairs, verify_checks, verify_mismatch, spans, span_failures, guest_cycles_last;
    uint32_t last_device_read, last_device_read_width;
    uint64_t dropped[6];  // spu, cd, timer, dma, gpu, other
    double last_pass_ms, avg_pass_ms, avg_begin_ms, avg_guest_ms, avg_end_ms, avg_restore_ms;
    int32_t disabled;
    char abort_detail[1152];
    RenderPassFailure failure;
};
void render_pass_get_stats(RenderPassStats* out);

struct RenderPassDiag {
    uint64_t promotions, pass_presents, blended_presents, expired, unmatched_flips, early_presents, cost_us,
        frame_images, late_presents, cost_rewarms;
};
void gl_renderer_pass_diag(RenderPassDiag* out);

struct RenderPassPlanDiag {
    uint64_t plans, frame, zero_credit_refusals;
    double idle_ms, present_ms, prior_pass_ms, present_reserve_ms, spare_ms, frame_ms, cost_ms, budget_ms;
    uint32_t wanted, planned;
};
void gl_renderer_pass_plan_diag(RenderPassPlanDiag* out);
uint64_t gl_renderer_pass_journaled(void);
// Pass image textures held, and their bytes at 4 per pixel.
uint32_t gl_renderer_pass_image_textures(uint64_t* bytes);
uint64_t gl_renderer_pass_backups_reused(void);
// Status codes of a pass, a local view and a stereo pair now (0 ready; see render_pass_txn.h).
uint32_t psx_mod_render_pass_status(void);
uint32_t psx_mod_render_local_view_status(void);
uint32_t psx_mod_render_stereo_status(void);
// Nonzero forces the renderer to refuse passes.
void gl_renderer_pass_force_refuse(int on);
// A folder and a count above 0 arm the dump of the next pass images and answer the count;
// anything else (a folder of 400 characters or more too) disarms and answers 0.
int gl_renderer_pass_dump_arm(const char* folder, int count);

struct RenderStereoStats {
    uint64_t attempts, pairs, refused, failed, shed, last_pair_id, last_guest_cycle, eye_cycles[2], eye_hashes[2];
    int32_t eye_view[2][3];
    double last_pair_ms, avg_pair_ms;
    int32_t last_eye;
    char last_failure[128];
    uint64_t last_failed_attempt, retained_pair_id;
    int32_t last_failed_eye;
    char last_failed_reason[128];
};
void render_stereo_get_stats(RenderStereoStats* out);

struct StereoPublished {
    uint64_t pair_id, guest_cycle, presents;
    uint32_t valid, staged_mask, mode, width, height;
};
void gl_renderer_stereo_diag(StereoPublished* out);

struct StereoCaptureRecord {
    uint64_t pair_id, guest_cycle;
    uint32_t width, height;
    int32_t view[2][3];  // left and right eye
};
static_assert(sizeof(StereoCaptureRecord) == 48, "stereo capture records are 48 bytes");
constexpr int STEREO_CAPTURE_RECORDS = 100;
// Up to `max` capture records of the armed dump; answers their number.
int gl_renderer_stereo_capture_records(StereoCaptureRecord* out, int max);
// Arms the PNG dump of the next `count` published pairs (at most 100) into `folder`, clears the
// capture records and answers the count; an empty or too long folder disarms and answers 0.
int gl_renderer_stereo_dump_arm(const char* folder, int count);

// The mod interface's headset entries: a recenter clears the hand snapshot and raises its
// sequence number.
void psx_mod_openxr_recenter(void);
// 1 when taken; refused while a pass transaction or the headset frame is open.
int psx_mod_openxr_enable(int on);
// The renderer answers the rest (the back end is not built in). 0 while a pass or a headset
// frame is open.
int psx_mod_openxr_quad(void);
// Refused unless the back end is built in; distance 0 switches the native surface off.
int psx_mod_openxr_native_surface(double distance_m, double width_m, double units_per_metre);
int psx_mod_openxr_begin(uint32_t width, uint32_t height, double rate);
int psx_mod_openxr_view(void);
int psx_mod_openxr_input(OpenXrInput* record);
int psx_mod_openxr_hands(OpenXrHands* record);
// Hands the shown pair's metadata on when it is new since the frame began.
int psx_mod_openxr_end(int flag);

}  // extern "C"
