// Motion sets and projection capture: animated quantities in guest memory (and the rotation and
// translation behind each perspective projection) are recorded per guest frame, paired with
// the previous frame when the change is plausible motion, and blended for in-between frames.
// Nothing drives them in this build; render passes are their future callers.
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"

struct PSXMotionMatrix {
    int16_t m[9];  // 4.12, row by row
    int16_t pad;
    int32_t t[3];
};
static_assert(sizeof(PSXMotionMatrix) == 32, "the guest layout of a tracked matrix");

enum PsxMotionKind {
    PSX_MOTION_MATRIX = 1,
    PSX_MOTION_MATRIX_TRANSLATION = 2,
    PSX_MOTION_WORDS3 = 3,
    PSX_MOTION_HALVES3 = 4,
    PSX_MOTION_ANGLES3 = 5,
    PSX_MOTION_WORD = 6,
    PSX_MOTION_ROTATION = 7,
};

struct PSXMotionStats {
    uint32_t entries, pairs, rejected, unmatched, frame_delta;
};

struct PSXMotionLimits {
    double distance_per_frame;  // 0 or less: no limit
    double angle;               // radians; 0 or less: pi
};

struct PSXMotionSet;
struct PSXProjectionSet;

struct PSXProjectionStats {
    uint32_t captured, paired, changed, unmatched, rejected, overflowed, replayed;
};

extern "C" {

PSXMotionSet* psx_motion_set_create(uint32_t capacity);  // null for 0 or out of memory
void psx_motion_set_destroy(PSXMotionSet* set);
void psx_motion_invalidate(PSXMotionSet* set);
void psx_motion_begin(PSXMotionSet* set, uint32_t frame_id);
int psx_motion_track(PSXMotionSet* set, uint32_t kind, uint32_t address, uint32_t tag);
uint32_t psx_motion_prepare(PSXMotionSet* set, const PSXMotionLimits* limits, PSXMotionStats* stats);
void psx_motion_apply(PSXMotionSet* set, double t);
// 1 blended, 0 the current value unblended, -1 not in the current frame. `out` is a
// PSXMotionMatrix for kinds 1, 2 and 7, a u32 for kind 6, three i32 otherwise.
int psx_motion_blend_at(PSXMotionSet* set, uint32_t kind, uint32_t address, double t, void* out);
void psx_motion_read_matrix(uint32_t address, PSXMotionMatrix* out);
void psx_motion_write_matrix(uint32_t address, const PSXMotionMatrix* m, int with_rotation);
int psx_motion_blend_matrix(const PSXMotionMatrix* from, const PSXMotionMatrix* to, double t, double angle_limit,
                            PSXMotionMatrix* out);
uint32_t psx_motion_identity(uint32_t a, uint32_t b, uint32_t c);

PSXProjectionSet* psx_projection_create(uint32_t capacity);  // 1..0x40000 records
void psx_projection_destroy(PSXProjectionSet* set);
void psx_projection_invalidate(PSXProjectionSet* set);
void psx_projection_reset_session(void);
void psx_projection_capture_begin(PSXProjectionSet* set);
void psx_projection_capture_end(PSXProjectionSet* set, uint32_t limit_factor, double scale);
void psx_projection_replay_begin(PSXProjectionSet* set, uint32_t fraction16);
void psx_projection_replay_end(PSXProjectionSet* set);
void psx_projection_stats(const PSXProjectionSet* set, PSXProjectionStats* out);
int psx_projection_command(CPUState* ctx, uint32_t command);
// Key of a projection: the call site, the command word and the vertex inputs.
uint64_t psx_projection_key(uint32_t site, uint32_t command, const uint32_t inputs[6]);

}  // extern "C"
