// Debug run control and input injection: the state that the debug commands set (injected pad
// input, scripted input routes, the pad-type override, the host pad layer, turbo, the dirty-RAM
// break range, the cycle watch) and the hooks through which the runtime would consult it. Only
// debug_server_wait_if_paused has a caller today, and it returns at once: there is no pause.
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"

extern "C" {

constexpr uint32_t INPUT_ROUTE_STEPS = 4096;
constexpr uint32_t CYC_WATCH_RING = 1024;

// --- The getters a pad source, the presenter or the interpreter would call ---
// The port-1 button word to inject (active-low), or -1 for none; a route in play comes first.
int32_t debug_server_get_input_override(void);
int32_t debug_server_get_input_override_port2(void);
// 1 with the sticks packed lx | ly << 8 | rx << 16 | ry << 24 while the axis override is on.
int debug_server_get_axis_override(uint32_t* packed);
int debug_server_get_trigger_override(int32_t* lt, int32_t* rt);
// 1 with the host layer's values (each output may be null) while the layer is on.
int debug_server_get_host_pad(uint16_t* buttons, uint32_t* axes, uint8_t* lt, uint8_t* rt);
// -1 automatic, else the pad type 0, 1 or 2 to present.
int32_t debug_server_get_pad_type_override(void);
int debug_server_turbo_enabled(void);
void debug_server_wait_if_paused(void);
// Runs the cycle watch on the pc, then tests the dirty break: 1 when the break fired (it
// disarms and keeps what the CPU record held; `cpu` may be null).
int debug_server_dirty_break_maybe_pause(uint32_t pc, const CPUState* cpu);

// --- What the commands and the server's start set ---
// Port 1 or 2: the button word for `frames` frames (0 or less: until cleared); -1 clears.
void debug_server_set_input_override(int port, int32_t buttons, int32_t frames);
void debug_server_set_axis_override(int on, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void debug_server_set_trigger_override(int on, int32_t lt, int32_t rt);
void debug_server_set_pad_type_override(int32_t type);
void debug_server_set_host_pad(int on, uint16_t buttons, uint32_t axes, uint8_t lt, uint8_t rt);
// The cold-boot pad type (0, 1 or 2): that type with a neutral pad held until cleared.
void debug_server_apply_cold_boot_pad_type(int32_t type);
void debug_server_set_turbo(int on);

// What the input commands report: every override as it stands, nothing taken.
struct InputOverrideState {
    int32_t override_p1, frames_p1, pad_type, override_p2, frames_p2;
    uint32_t axis_on;
    uint8_t axis[4];  // lx, ly, rx, ry
    uint32_t trigger_on;
    int32_t trigger_lt, trigger_rt;
    uint8_t host_layer;
    uint16_t host_buttons;
    uint8_t host_axes[4];
    uint8_t host_lt, host_rt;
};
void debug_server_input_state(InputOverrideState* out);
// Port 1 back to the host's own input: the route stopped and rewound (its steps kept), the
// override, the sticks, the pad type and the host layer cleared; the triggers stay.
void debug_server_clear_port1_input(void);

// Input routes: steps of {frames, buttons} played from a start frame, one step after another.
void input_route_clear(void);
// 1 appended, 0 when the route is full.
int input_route_append(uint32_t frames, uint16_t buttons);
// Plays the route from its first step once s_frame_count reaches `start_frame`.
void input_route_start(uint64_t start_frame);
// Stops the route where it is: its index and steps stay, no frames remain in the step.
void input_route_stop(void);
struct InputRouteStatus {
    uint32_t count, index, remaining;
    uint64_t start_frame;
    uint8_t active;
};
void input_route_status(InputRouteStatus* out);

// The dirty break: [lo, hi) of raw guest addresses, one hit. Setting a range forgets the last
// hit's capture and keeps the hit count.
void debug_server_dirty_break_set(uint32_t lo, uint32_t hi);
void debug_server_dirty_break_clear(void);
struct DirtyBreakState {
    uint32_t active, lo, hi;
    uint64_t hits;
    uint32_t target, ra, a0, a1, a2, a3, sp, frame;
};
void debug_server_dirty_break_state(DirtyBreakState* out);

// The cycle watch: the anchor pc alone (point mode, end 0) or with an end pc (region mode),
// masked to 29 bits; `limit` clamped to 1..1,024. Arming clears every hit. Clearing keeps the
// limit and the last place and time seen.
void debug_server_cyc_watch_arm(uint32_t anchor, uint32_t end, uint32_t limit);
void debug_server_cyc_watch_clear(void);
struct CycWatchHit {
    uint32_t index, pc;
    uint64_t cycles;
};
struct CycWatchState {
    uint32_t armed, anchor, end, in_region, limit, hits;
    uint32_t anchor_raw, end_raw;  // as armed, before masking
    uint64_t region_start;
    const CycWatchHit* ring;  // CYC_WATCH_RING hits; hit i at ring[i % CYC_WATCH_RING]
};
void debug_server_cyc_watch_state(CycWatchState* out);

// Tests: every switch back to its default.
void run_control_reset(void);

}  // extern "C"
