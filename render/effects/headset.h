// The stereo headset back end. It is not built in: the records keep their sizes and sequence
// numbers, the statistics report the stage "not_compiled" once enabling was asked, and the frame
// calls submit nothing, so every caller takes its window path. The records are handed to mods
// and the debug server by size, so their layouts are contracts.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct OpenXrStats {
    uint32_t compiled, enabled, initialized, running, state, tracking, frame_open;
    int32_t result;
    char stage[32];  // empty: none
    char runtime[64];
    char last_failure[128];
    int32_t last_failure_result;
    uint64_t view_flags, waits, submitted, empty, failures, predicted_time;
    double ipd_m, units_per_meter;
    uint64_t gl_version, min_gl_version, max_gl_version;
    int64_t swapchain_format;
    uint32_t submitted_layer;
    uint64_t quad_submitted;
    uint32_t submitted_source;
    uint64_t native_submitted, submitted_native_frame;
    double quad_distance_m, quad_width_m, quad_height_m;
    uint64_t losses;
    uint64_t submitted_pair_id, submitted_guest_cycle, submitted_predicted_time;
    struct Eye {
        double position_m[3], orientation_xyzw[4], fov_lrud[4];
        int32_t rotation_q12[9], translation[3], projection_q16[4];
    } eyes[2];
};

struct OpenXrInput {
    uint32_t size;  // 96 once written
    uint32_t synthetic, focused, active[2];
    float trigger[2], squeeze[2];
    int32_t p1_source;
    uint64_t sequence;
    float stick[2][2];
    uint32_t trigger_active[2], squeeze_active[2], buttons[2], buttons_active[2];
};
static_assert(sizeof(OpenXrInput) == 96 && offsetof(OpenXrInput, sequence) == 40, "the input record is 96 bytes");

struct OpenXrPose {
    uint32_t active, flags;
    float position_m[3], orientation_xyzw[4];
};
struct OpenXrHands {
    uint32_t size;  // 240
    uint32_t synthetic, focused, origin_valid;
    uint64_t sequence;
    uint64_t predicted_time;
    int32_t age_ms;  // -1: never seen
    uint32_t reserved;
    double origin_position_m[3], origin_orientation_xyzw[4];
    OpenXrPose pose[2][2];  // per hand: grip, aim
};
static_assert(sizeof(OpenXrHands) == 240 && offsetof(OpenXrHands, sequence) == 16 &&
                  offsetof(OpenXrHands, age_ms) == 32,
              "the hands record is 240 bytes");

// 1 when on is 0, else 0; either way the records are cleared and the stage reads "not_compiled".
int psx_openxr_enable(int on);
void psx_openxr_shutdown(void);
void psx_openxr_recenter(void);
// 0 unless out->size is 96; else the snapshot, its sequence one higher.
int psx_openxr_input(OpenXrInput* out);
// 0 unless out->size is 240; else the hands record.
int psx_openxr_hands(OpenXrHands* out);
void psx_openxr_input_snapshot(OpenXrInput* out);
void psx_openxr_stats(OpenXrStats* out);
// 1 while a headset session runs (never here).
int psx_openxr_session_active(void);
int psx_openxr_view(void);
int psx_openxr_begin(uint32_t width, uint32_t height, double rate);
int psx_openxr_quad(void);
// The copy callback writes one eye (or the native picture) into a swapchain texture; never called
// here, since no frame begins.
typedef int (*OpenXrCopyFn)(int eye, uint32_t texture, int width, int height);
int psx_openxr_end(int frame, OpenXrCopyFn copy);
void psx_openxr_pair_metadata(uint64_t pair_id, uint64_t guest_cycle);
void psx_openxr_native_metadata(uint64_t frame);
int psx_openxr_interp_gate(int a, int b, int c, int d);
}
