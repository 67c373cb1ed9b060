// Run control and input injection. Everything here runs on the emulation thread.
#include "diag/run_control.h"

#include <cstring>

#include "diag/diag.h"
#include "runtime/bus/bus_view.h"
#include "runtime/bus/cycles.h"
#include "runtime/links/links_view.h"

namespace {
// The frame counter is read through this reference on each use, both to hold a route back until
// its start frame and to stamp a dirty break.
const LinksView& lv = links_view();
}  // namespace

namespace {

// Drops the top three address bits, so 0x80010000, 0xA0010000 and 0x00010000 count as the same pc.
// The cycle watch compares pcs this way; the dirty break does not.
constexpr uint32_t kPc29 = 0x1FFFFFFFu;

struct RouteStep {
    uint32_t frames;
    uint16_t buttons;
};

// All the switches live in this one plain record, which is why defaults() can wipe it with a
// memset. A field whose idle value is not zero must also be set there.
struct RunControl {
    int32_t input_override, input_frames;
    int32_t input_override_p2, input_frames_p2;
    uint32_t axis_override;
    uint8_t axis[4];
    uint32_t trigger_override;
    int32_t trigger_lt, trigger_rt;
    int32_t pad_type_override;
    uint8_t host_layer;
    uint16_t host_buttons;
    uint8_t host_axes[4];
    uint8_t host_lt, host_rt;
    RouteStep route[INPUT_ROUTE_STEPS];
    uint32_t route_count, route_index, route_remaining;
    uint64_t route_start_frame;
    uint8_t route_active;
    uint32_t turbo;
    DirtyBreakState brk;
    uint32_t cw_armed, cw_anchor, cw_end, cw_in_region, cw_limit, cw_hits;
    uint32_t cw_anchor_raw, cw_end_raw;
    uint64_t cw_region_start;
    uint32_t cw_last_pc;
    uint64_t cw_last_cycle;
    CycWatchHit cw_ring[CYC_WATCH_RING];
};

RunControl s_rc;

// Zero means off for most fields. The rest need their own idle value: -1 for no override, 0x80 for
// a centred stick, and 0xFFFF for no button held, since the word is active-low.
void defaults() {
    std::memset(&s_rc, 0, sizeof s_rc);
    s_rc.input_override = s_rc.input_override_p2 = -1;
    std::memset(s_rc.axis, 0x80, sizeof s_rc.axis);
    s_rc.pad_type_override = -1;
    s_rc.host_buttons = 0xFFFF;
    std::memset(s_rc.host_axes, 0x80, sizeof s_rc.host_axes);
    s_rc.cw_limit = 16;
    // A masked pc never exceeds 0x1FFFFFFF, so this value cannot match one and the first pc
    // observed is not taken for a repeat.
    s_rc.cw_last_pc = 0xFFFFFFFFu;
    s_rc.cw_last_cycle = ~0ull;
}

// Its constructor fills in the defaults during static initialisation, so no explicit setup call is
// needed.
struct Defaults {
    Defaults() { defaults(); }
} s_defaults;

// A one-shot override: counts its frames down and clears itself after the last one.
int32_t take_override(int32_t* value, int32_t* frames) {
    // The value is read before the countdown, so the last frame still gets it. With 2 frames, two
    // calls return the buttons and the third returns -1. Each call uses up a frame, so a caller
    // should ask once per frame. A count of 0 or less is not counted down and holds the value.
    const int32_t v = *value;
    if (v >= 0 && *frames > 0) {
        *frames -= 1;
        if (*frames == 0) *value = -1;
    }
    return v;
}

// In point mode `cycles` is the absolute cycle count of the hit; in region mode it is the time
// from anchor to end.
void cyc_watch_hit(uint32_t pc, uint64_t cycles) {
    s_rc.cw_ring[s_rc.cw_hits % CYC_WATCH_RING] = CycWatchHit{s_rc.cw_hits, pc, cycles};
    s_rc.cw_hits += 1;
}

void cyc_watch_observe(uint32_t pc) {
    const uint64_t now = bus_cycle_now();
    const uint32_t p = pc & kPc29;
    // The same pc at the same cycle count is one execution reported twice and must not count
    // twice. A loop that returns to the pc later has a new cycle count and passes.
    if (p == s_rc.cw_last_pc && now == s_rc.cw_last_cycle) return;
    s_rc.cw_last_pc = p;
    s_rc.cw_last_cycle = now;
    if (s_rc.cw_end) {
        if (!s_rc.cw_in_region) {
            // Only the first anchor opens the region; passing it again before the end does not
            // restart the timing. With the anchor at cycles 1000 and 1200 and the end at 1500, the
            // hit records 500.
            if (p == s_rc.cw_anchor) {
                s_rc.cw_in_region = 1;
                s_rc.cw_region_start = now;
            }
        } else if (p == s_rc.cw_end) {
            cyc_watch_hit(s_rc.cw_end, now - s_rc.cw_region_start);
            s_rc.cw_in_region = 0;
            if (s_rc.cw_hits >= s_rc.cw_limit) s_rc.cw_armed = 0;
        }
    } else if (p == s_rc.cw_anchor) {
        if (s_rc.cw_hits < s_rc.cw_limit) cyc_watch_hit(s_rc.cw_anchor, now);
        if (s_rc.cw_hits >= s_rc.cw_limit) s_rc.cw_armed = 0;
    }
}

}  // namespace

extern "C" {

// This getter advances the state: each call plays one frame of the route or, without one in play,
// of the one-shot override. While a route plays, the override's own countdown stands still.
int32_t debug_server_get_input_override(void) {
    if (s_rc.route_active && s_rc.route_index < s_rc.route_count && lv.frame_count >= s_rc.route_start_frame) {
        // Taken before the step can advance, so a step's last frame still returns its own buttons.
        // Steps of 2 and 1 frames give the first word twice and the second once, then the route
        // ends.
        const uint16_t buttons = s_rc.route[s_rc.route_index].buttons;
        // A step entered with 0 frames is never counted down, so its buttons hold until the route
        // is stopped, cleared or restarted.
        if (s_rc.route_remaining > 0) {
            s_rc.route_remaining -= 1;
            if (s_rc.route_remaining == 0) {
                s_rc.route_index += 1;
                if (s_rc.route_index < s_rc.route_count)
                    s_rc.route_remaining = s_rc.route[s_rc.route_index].frames;
                else
                    s_rc.route_active = 0;
            }
        }
        return buttons;
    }
    return take_override(&s_rc.input_override, &s_rc.input_frames);
}

int32_t debug_server_get_input_override_port2(void) {
    return take_override(&s_rc.input_override_p2, &s_rc.input_frames_p2);
}

int debug_server_get_axis_override(uint32_t* packed) {
    if (!s_rc.axis_override) return 0;
    if (packed)
        *packed = (uint32_t)s_rc.axis[0] | (uint32_t)s_rc.axis[1] << 8 | (uint32_t)s_rc.axis[2] << 16 |
                  (uint32_t)s_rc.axis[3] << 24;
    return 1;
}

int debug_server_get_trigger_override(int32_t* lt, int32_t* rt) {
    if (!s_rc.trigger_override) return 0;
    if (lt) *lt = s_rc.trigger_lt;
    if (rt) *rt = s_rc.trigger_rt;
    return 1;
}

int debug_server_get_host_pad(uint16_t* buttons, uint32_t* axes, uint8_t* lt, uint8_t* rt) {
    if (s_rc.host_layer != 1) return 0;
    if (buttons) *buttons = s_rc.host_buttons;
    if (axes)
        *axes = (uint32_t)s_rc.host_axes[0] | (uint32_t)s_rc.host_axes[1] << 8 | (uint32_t)s_rc.host_axes[2] << 16 |
                (uint32_t)s_rc.host_axes[3] << 24;
    if (lt) *lt = s_rc.host_lt;
    if (rt) *rt = s_rc.host_rt;
    return 1;
}

int32_t debug_server_get_pad_type_override(void) { return s_rc.pad_type_override; }
int debug_server_turbo_enabled(void) { return s_rc.turbo ? 1 : 0; }
void debug_server_wait_if_paused(void) {}

int debug_server_dirty_break_maybe_pause(uint32_t pc, const CPUState* cpu) {
    // Comes before the break's early return, so the watch sees the pc even when no break is set.
    if (s_rc.cw_armed) cyc_watch_observe(pc);
    DirtyBreakState& b = s_rc.brk;
    // The pc is compared unmasked, so a range given at 0x80010000 does not match a pc of
    // 0x00010000.
    if (!b.active || pc < b.lo || pc >= b.hi) return 0;
    // Disarms on the first hit; debug_server_dirty_break_set must be called again for another.
    b.active = 0;
    b.hits += 1;
    b.target = pc;
    b.ra = cpu ? cpu->gpr[31] : 0;
    b.a0 = cpu ? cpu->gpr[4] : 0;
    b.a1 = cpu ? cpu->gpr[5] : 0;
    b.a2 = cpu ? cpu->gpr[6] : 0;
    b.a3 = cpu ? cpu->gpr[7] : 0;
    b.sp = cpu ? cpu->gpr[29] : 0;
    b.frame = static_cast<uint32_t>(lv.frame_count);
    return 1;
}

// Any port other than 2 means port 1. The mask to 16 bits keeps a stored word from being negative,
// which would read as no override.
void debug_server_set_input_override(int port, int32_t buttons, int32_t frames) {
    int32_t* value = port == 2 ? &s_rc.input_override_p2 : &s_rc.input_override;
    int32_t* count = port == 2 ? &s_rc.input_frames_p2 : &s_rc.input_frames;
    *value = buttons < 0 ? -1 : buttons & 0xFFFF;
    *count = buttons < 0 ? 0 : frames;
}

void debug_server_set_axis_override(int on, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    s_rc.axis_override = on ? 1 : 0;
    s_rc.axis[0] = lx;
    s_rc.axis[1] = ly;
    s_rc.axis[2] = rx;
    s_rc.axis[3] = ry;
}

void debug_server_set_trigger_override(int on, int32_t lt, int32_t rt) {
    s_rc.trigger_override = on ? 1 : 0;
    s_rc.trigger_lt = lt < 0 ? 0 : lt > 255 ? 255 : lt;
    s_rc.trigger_rt = rt < 0 ? 0 : rt > 255 ? 255 : rt;
}

void debug_server_set_pad_type_override(int32_t type) { s_rc.pad_type_override = type >= 0 && type <= 2 ? type : -1; }

void debug_server_set_host_pad(int on, uint16_t buttons, uint32_t axes, uint8_t lt, uint8_t rt) {
    s_rc.host_layer = on ? 1 : 0;
    s_rc.host_buttons = buttons;
    // Unpacks the lowest byte first, the reverse of the getter: 0x80FF0040 gives 0x40, 0x00, 0xFF,
    // 0x80.
    for (int i = 0; i < 4; ++i) s_rc.host_axes[i] = static_cast<uint8_t>(axes >> (8 * i));
    s_rc.host_lt = lt;
    s_rc.host_rt = rt;
}

void debug_server_apply_cold_boot_pad_type(int32_t type) {
    if (type < 0 || type > 2) return;
    s_rc.pad_type_override = type;
    // 0xFFFF is a real override with no button pressed, unlike -1, which injects nothing. With 0
    // frames it does not run out.
    s_rc.input_override = 0xFFFF;
    s_rc.input_frames = 0;
    debug_server_set_axis_override(1, 0x80, 0x80, 0x80, 0x80);
}

void debug_server_set_turbo(int on) { s_rc.turbo = on ? 1 : 0; }

// Copies the fields directly, because the input getters would use up a frame.
void debug_server_input_state(InputOverrideState* out) {
    if (!out) return;
    *out = InputOverrideState{};
    out->override_p1 = s_rc.input_override;
    out->frames_p1 = s_rc.input_frames;
    out->pad_type = s_rc.pad_type_override;
    out->override_p2 = s_rc.input_override_p2;
    out->frames_p2 = s_rc.input_frames_p2;
    out->axis_on = s_rc.axis_override;
    std::memcpy(out->axis, s_rc.axis, sizeof out->axis);
    out->trigger_on = s_rc.trigger_override;
    out->trigger_lt = s_rc.trigger_lt;
    out->trigger_rt = s_rc.trigger_rt;
    out->host_layer = s_rc.host_layer;
    out->host_buttons = s_rc.host_buttons;
    std::memcpy(out->host_axes, s_rc.host_axes, sizeof out->host_axes);
    out->host_lt = s_rc.host_lt;
    out->host_rt = s_rc.host_rt;
}

void debug_server_clear_port1_input(void) {
    s_rc.route_active = 0;
    s_rc.route_index = s_rc.route_remaining = 0;
    debug_server_set_input_override(1, -1, 0);
    debug_server_set_axis_override(0, 0x80, 0x80, 0x80, 0x80);
    s_rc.pad_type_override = -1;
    debug_server_set_host_pad(0, 0xFFFF, 0x80808080u, 0, 0);
}

void input_route_clear(void) {
    s_rc.route_count = s_rc.route_index = s_rc.route_remaining = 0;
    s_rc.route_start_frame = 0;
    s_rc.route_active = 0;
}

// The count is read live during play, so steps appended to a route still in play are played too.
int input_route_append(uint32_t frames, uint16_t buttons) {
    if (s_rc.route_count >= INPUT_ROUTE_STEPS) return 0;
    s_rc.route[s_rc.route_count++] = RouteStep{frames, buttons};
    return 1;
}

void input_route_start(uint64_t start_frame) {
    s_rc.route_index = 0;
    s_rc.route_remaining = s_rc.route_count ? s_rc.route[0].frames : 0;
    s_rc.route_start_frame = start_frame;
    // An empty route does not become active, so the one-shot override stays in effect.
    s_rc.route_active = s_rc.route_count ? 1 : 0;
}

void input_route_stop(void) {
    s_rc.route_active = 0;
    s_rc.route_remaining = 0;
}

void input_route_status(InputRouteStatus* out) {
    if (!out) return;
    *out = InputRouteStatus{s_rc.route_count, s_rc.route_index, s_rc.route_remaining, s_rc.route_start_frame,
                            s_rc.route_active};
}

// The record is rebuilt to drop the old capture, with the hit count carried across. A range with
// hi not above lo is stored but left disarmed.
void debug_server_dirty_break_set(uint32_t lo, uint32_t hi) {
    const uint64_t hits = s_rc.brk.hits;
    s_rc.brk = DirtyBreakState{};
    s_rc.brk.hits = hits;
    s_rc.brk.lo = lo;
    s_rc.brk.hi = hi;
    s_rc.brk.active = hi > lo ? 1 : 0;
}

void debug_server_dirty_break_clear(void) { s_rc.brk.active = 0; }

void debug_server_dirty_break_state(DirtyBreakState* out) {
    if (out) *out = s_rc.brk;
}

void debug_server_cyc_watch_arm(uint32_t anchor, uint32_t end, uint32_t limit) {
    std::memset(s_rc.cw_ring, 0, sizeof s_rc.cw_ring);
    s_rc.cw_anchor_raw = anchor;
    s_rc.cw_end_raw = end;
    s_rc.cw_anchor = anchor & kPc29;
    s_rc.cw_end = end & kPc29;
    // The upper bound matches the ring size, so the watch disarms before a hit could overwrite an
    // earlier one. 0 becomes 1 and 5000 becomes 1024.
    s_rc.cw_limit = limit < 1 ? 1 : limit > CYC_WATCH_RING ? CYC_WATCH_RING : limit;
    s_rc.cw_in_region = 0;
    s_rc.cw_region_start = 0;
    s_rc.cw_hits = 0;
    s_rc.cw_last_pc = 0xFFFFFFFFu;
    s_rc.cw_last_cycle = ~0ull;
    s_rc.cw_armed = 1;
}

void debug_server_cyc_watch_clear(void) {
    std::memset(s_rc.cw_ring, 0, sizeof s_rc.cw_ring);
    s_rc.cw_armed = s_rc.cw_in_region = s_rc.cw_hits = 0;
    s_rc.cw_anchor = s_rc.cw_end = s_rc.cw_anchor_raw = s_rc.cw_end_raw = 0;
    s_rc.cw_region_start = 0;
}

// The ring is handed out as a pointer to the live array, so later hits, arming or clearing change
// what the caller sees; the other fields are copies.
void debug_server_cyc_watch_state(CycWatchState* out) {
    if (!out) return;
    *out = CycWatchState{s_rc.cw_armed,  s_rc.cw_anchor,        s_rc.cw_end,  s_rc.cw_in_region,
                         s_rc.cw_limit,  s_rc.cw_hits,          s_rc.cw_anchor_raw, s_rc.cw_end_raw,
                         s_rc.cw_region_start, s_rc.cw_ring};
}

void run_control_reset(void) { defaults(); }

}  // extern "C"
