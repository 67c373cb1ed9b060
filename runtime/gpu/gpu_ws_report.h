// The widescreen layer's whole state in one record, for the GPU state report and the debug
// command server. Filling it changes nothing (the native-4:3 decision may refresh its caches).
#pragma once

#include <cstdint>

struct GpuWsDebug {
    int32_t configured, active, game_mode, present_native_43;
    int32_t x_margin, activation_margin;
    int32_t squash[2];
    int32_t mode, nw_extra, view_anchor;
    int32_t view_left, view_right, view_shift, view_padding[2];
    uint64_t cur_frame;
    uint32_t bg2d_generations;
    uint32_t last_tag_frame, last_3d_frame;
    uint32_t gte_verts;
    uint32_t last_world3d_frame;
    uint32_t ovh_prims, last_ovh_frame;
    struct {
        int32_t configured, in_place, dense, ot_rank;
        uint64_t candidates, transforms;
    } auto_ui;
    struct {
        uint64_t calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject,
            queue_reject;
        uint32_t queue_highwater[3];
    } aspect_cone;
    struct {
        uint64_t calls, identity_43;
        uint32_t max_vanilla, max_widened;
    } terrain_angle;
    struct {
        int32_t veto;
        uint32_t eval_frame, rects, last_short;
        int32_t full, short_;
        int32_t x[2];
        int32_t reveal, canon_pct, left_pct, right_pct;
        uint64_t evaluations, short_frames;
    } backdrop;
};

extern "C" {
void gpu_ws_get_debug(GpuWsDebug* out);
}
