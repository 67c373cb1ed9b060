// Projection controls: field-of-view fraction, widescreen horizontal factor with the far-depth
// dome, and the render pose/view of mod render passes. Each has a neutral state in which the
// projection equals the hardware's.
#pragma once

#include <cstdint>

#include "runtime/gte/gte_registers.h"

struct GteMvmvaTrace;

struct GteRenderPose {
    uint32_t size;        // non-zero marks the pose as set
    int32_t rotation[9];  // 4.12 fixed point, row by row
    int32_t view_x, view_y, view_z;
    uint32_t projection_mode;  // 0: the GTE projects; 1: the pose's own projection
    uint32_t h_divisor;
    int32_t x_scale, y_scale;
    int32_t x_offset, y_offset;  // 16.16 screen units
};
static_assert(sizeof(GteRenderPose) == 76, "render pose is handed over as 76 bytes");

struct GteRenderView {
    int32_t x, y, z;
};

struct GteProjectionRecord {
    float x_depth, y_depth, depth, half_h;
};

// Neighbouring subsystems the GTE reports to or asks. A null present_native_43, netplay_active,
// overlay_shadow_diff_active, halt or one of the GPU's entries asks the machine's service; any
// other null entry behaves as that feature being absent: no replay sandbox, nothing counted, no
// precise shadows. The services of the GTE's own library (the precise-geometry layer) are
// installed from the start; those of the rooms above it (the GPU's widescreen answers and
// correction switch, netplay, the overlay shadow, the fatal halt) come with the machine's
// bring-up (gte_install_machine_links) and answer as if absent before: no widescreen, precise
// geometry wanted for the geometry correction only, the halt aborts. Tests install their own.
// The installer fills empty entries, so callers call every entry without a check.
struct GteLinks {
    int (*replay_sandbox_open)();
    int (*present_native_43)();
    int (*netplay_active)();
    void (*note_project)(uint32_t count);                        // projections of one RTPS (1) or RTPT (3)
    void (*pgxp_reg_written)(uint32_t reg, uint32_t value);      // screen-FIFO register written
    void (*pgxp_store_gte_reg)(uint32_t address, uint32_t reg);  // SWC2 of a screen register
    void (*pgxp_op_end)(uint32_t function);                      // after every command
    void (*pgxp_gte_mvmva)(const GteMvmvaTrace* trace);          // after every MVMVA
    void (*pgxp_invalidate_all)();
    void (*precision_timeline_invalidate)();
    int (*overlay_shadow_diff_active)();   // an overlay's shadow run compares its stores
    void (*halt)(const char* reason);      // a fatal fault: does not return
    // The GPU's: its widescreen layer wants NCLIP's precise answer; precise geometry is switched
    // to what every user wants after the geometry correction changed (the result of
    // pgxp_set_enabled); the session's texture correction.
    int (*precise_nclip_enabled)();
    int (*precise_geometry_rederive)();
    void (*texture_correction_set)(int on);
};
void gte_links_set(const GteLinks* links);  // null restores the machine's services
// The machine's services: a copy of *links whose empty slots keep the defaults above, installed
// now and restored by gte_links_set(null).
void gte_install_machine_links(const GteLinks* links);
const GteLinks& gte_links();

int gte_set_fov_scale(int32_t num, int32_t den);
void gte_set_display_aspect(int32_t width, int32_t height);
void gte_ws_set_far_threshold(int32_t threshold);
int32_t gte_ws_get_far_threshold();
void gte_ws_get_sz_stats(int32_t* min_sz, int32_t* max_sz, uint32_t* tests, uint32_t* far_count);
void gte_ws_set_suppress(int flag);
void gte_ws_set_dome_expand(int on, int32_t width, int32_t height);
void gte_ws_configure_dome_sites(const uint32_t* sites, int32_t count);
void gte_dome_probe(int on, int32_t threshold);
int gte_dome_probe_dump(uint32_t* sites, uint32_t* counts, uint32_t* largest_sz3, int capacity);
void gte_render_pose_set(const GteRenderPose* pose);
void gte_render_pose_get(GteRenderPose* out);
void gte_render_view_set(const GteRenderView* view);
void gte_render_view_get(GteRenderView* out);

// Effective projection distance for H under the field-of-view fraction.
uint32_t gte_h_scaled(uint32_t h);

// Hooks of the perspective projection.
// Translation term added to TRi (i = 0..2) before the shift; 0 while the pose rotates.
int32_t gte_projection_view_offset(int i);
// Rotates the three row sums when the render pose rotates; no-op otherwise.
void gte_projection_rotate(int64_t m[3]);
// Screen position in 16.16 for IR1/IR2 times q, with the factor, dome and pose rules.
void gte_projection_screen(const Morvex::GTE::GTEState& s, uint32_t q, uint32_t h, int64_t* x, int64_t* y);

// True while every control above is in its neutral state: the projection then adds no view
// offset, rotates nothing, leaves H as it is and puts IR1/IR2 times q plus OFX/OFY on the screen
// with the factor 1, so a projection may skip the hooks. Every control's setter keeps it.
extern bool g_gte_projection_plain;

// Factor the latest screen position used on X; non-zero when the pose projected it instead.
int gte_projection_last_factor(int64_t* num, int64_t* den);

// Back to the initial state of every control (start-up and tests).
void gte_projection_reset();
