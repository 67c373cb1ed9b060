/*
 * Turns host mouse input into events for one installed policy and lets that policy replace player
 * 1's stick bytes while the mouse is captured. The begin, event and pad calls first refresh the
 * host facts, then test them against a gate; input must also carry a fresh timestamp. A left press
 * starts a capture; its release, Escape, lost focus or a closed gate ends it through
 * release_sequence. The pad call supplies facts the gate needs, so no capture starts before a
 * valid analog pad is reported.
 */
#include "main/frontend/local_mouse.h"

#include <cmath>
#include <cstdio>

#include "config/keybinds.h"
#include "main/frontend/host_ui.h"
#include "platform/sdl_compat.h"

namespace {

constexpr uint64_t kFreshNs = 250000000ull;  // 250 ms
// Controls 1 to 5 are the host's mouse button numbers, so the keys are numbered from 6 up; 0 means
// no control.
constexpr int kLeft = 1, kRight = 3, kEscape = 6, kLeftAlt = 7;
constexpr int kScanEscape = 41, kScanLeftAlt = 226;

struct Host {
    uint32_t buttons = 0xFFFF;
    bool live, focused, pad_valid, pad_analog, stick_moved, start_held, hold_bound;
};

// The host member is a copy of s_host made in policy_update, so the gate changes at an update and
// not when a single fact is written. While hold_latched is set, a hold cannot begin until its
// control has been let go.
struct Policy {
    PSXModMousePolicy rec;
    Host host;
    uint64_t last_update_ns, last_event_ns, barrier_ns;
    bool has_update, event_valid, captured, hold_down, hold_latched, left_down, release_pending, hold_active,
        bound_notice_shown, capture_failed_notice_shown;
};

Policy s_policy;
Host s_host;
void* s_window;

bool installed() { return s_policy.rec.on_event != nullptr; }

uint64_t now_ns() { return g_host_ui.ticks_ms() * 1000000ull; }

// Button 3 gives 515 and Escape gives 41. The 512 offset must match the one psx_local_mouse_event
// uses without a policy, or a swallowed button would not be recognised on its release.
int control_code(int control) {
    if (control >= 1 && control <= 5) return 512 + control;
    if (control == kEscape) return kScanEscape;
    if (control == kLeftAlt) return kScanLeftAlt;
    return 0;
}

bool capture(bool on) {
    if (!s_window) return !on;
    return psx_sdl_set_relative_mouse(on) == 0;
}

void dispatch(uint32_t kind, uint64_t t, double dx, double dy) {
    if (!installed()) return;
    PSXModMouseEvent ev{32, kind, t, dx, dy};
    s_policy.rec.on_event(&ev);
}

// Safe to repeat: it sends kind 0 even when nothing was captured, and policy_update calls it on
// each update with the gate closed, so on_event must accept repeated releases. The barrier refuses
// events stamped before the last update, and a hold still pressed is latched so that it cannot
// carry over into the next capture.
void release_sequence() {
    Policy& p = s_policy;
    if (p.captured) capture(false);
    p.barrier_ns = p.last_update_ns;
    p.event_valid = p.captured = false;
    p.hold_latched = p.hold_down;
    p.hold_active = false;
    dispatch(0, 0, 0, 0);
}

int hold_control() { return s_policy.rec.hold_mode == 1 ? kRight : s_policy.rec.hold_mode == 2 ? kLeftAlt : 0; }

// The policy's own allowed callback is asked last, once the host facts have passed, and
// installed() guards the call through its pointer.
bool gate_open() {
    const Host& h = s_policy.host;
    return installed() && h.live && h.focused && h.pad_valid && h.pad_analog && !h.stick_moved && !h.start_held &&
           s_policy.rec.allowed(h.buttons) != 0;
}

// Time must not run backwards or lag by more than 250 ms. With now at 1000 ms, a stamp of 800
// passes and 700 fails; 800 also fails if the barrier or the last accepted event is at 900.
bool fresh(uint64_t t, uint64_t now) {
    const Policy& p = s_policy;
    return now >= t && now - t <= kFreshNs && t >= p.barrier_ns && (!p.event_valid || t >= p.last_event_ns);
}

// A stale stamp ends the whole capture instead of just dropping the one event.
bool valid_time(uint64_t t, uint64_t now) {
    if (!fresh(t, now)) {
        release_sequence();
        return false;
    }
    s_policy.last_event_ns = t;
    s_policy.event_valid = true;
    return true;
}

void notice(const char* text) { g_host_ui.osd_push(text, 2000); }

void policy_update(uint64_t now) {
    Policy& p = s_policy;
    // A gap of over 250 ms between updates counts as a stall and forces a release even if the gate
    // is open. The test must come before last_update_ns is overwritten.
    bool stale = p.has_update && (now < p.last_update_ns || now - p.last_update_ns > kFreshNs);
    p.host = s_host;
    p.last_update_ns = now;
    p.has_update = true;
    if (stale || !gate_open()) release_sequence();
    if (p.host.hold_bound) {
        if (!p.bound_notice_shown) {
            notice("Mouse hold disabled: control is bound to P1");
            p.bound_notice_shown = true;
        }
        // A control that became bound during a capture ends a running hold with kind 4, but the
        // capture itself goes on.
        if (p.captured && !p.hold_latched) {
            p.hold_latched = true;
            if (p.hold_active) {
                p.hold_active = false;
                dispatch(4, 0, 0, 0);
                p.last_event_ns = p.last_event_ns > now ? p.last_event_ns : now;
                p.event_valid = true;
            }
        }
    } else {
        p.bound_notice_shown = false;
    }
}

// Refreshes the host facts the gate reads, then the policy's update.
void host_refresh(uint64_t now) {
    uint32_t flags = s_window ? psx_sdl_window_flags(static_cast<SDL_Window*>(s_window)) : 0;
    s_host.focused = s_window && (flags & PSX_SDL_WIN_INPUT_FOCUS) && !(flags & PSX_SDL_WIN_HIDDEN);
    int code = control_code(hold_control());
    // Both the primary and the alternative binding of all 24 rows are searched; with no hold
    // control the code is 0 and the loop is skipped.
    s_host.hold_bound = false;
    for (int row = 0; code && row < 24; ++row)
        if (psx_keybinds_get_button(1, row) == code || psx_keybinds_get_button_alt(1, row) == code)
            s_host.hold_bound = true;
    policy_update(now);
}

bool policy_control(uint64_t t, uint64_t now, int control, bool down, bool repeat) {
    Policy& p = s_policy;
    if (control == 0) return false;
    if (control == kLeft) {
        bool was_down = p.left_down;
        p.left_down = down;
        if (down) {
            if (repeat || was_down || p.captured || !gate_open()) return false;
            if (!fresh(t, now)) {
                release_sequence();
                return false;
            }
            p.last_event_ns = t;
            p.event_valid = true;
            psx_keybinds_suppress_control(1, control_code(kLeft));
            // Set before the capture attempt, so the matching release is swallowed even when
            // capturing fails.
            p.release_pending = true;
            if (capture(true)) {
                p.captured = true;
                p.hold_latched = p.hold_down;
                dispatch(1, t, 0, 0);
            } else {
                capture(false);
                release_sequence();
                if (!p.capture_failed_notice_shown) {
                    notice("Mouse capture failed; native controls remain active");
                    p.capture_failed_notice_shown = true;
                }
            }
            return true;
        }
        bool recent = !p.has_update || (now >= p.last_update_ns && now - p.last_update_ns <= kFreshNs);
        // Worked out before release_sequence clears the capture. That call puts the barrier at the
        // last update, say 1000 ms; if this release was stamped 990, moving the barrier back to
        // 990 still admits a quick new press stamped 995.
        bool mark = p.captured && gate_open() && fresh(t, now) && recent;
        bool pending = p.release_pending;
        p.release_pending = false;
        if (p.captured || pending) release_sequence();
        if (mark) p.barrier_ns = t;
        return pending;
    }
    if (control == hold_control()) {
        bool was_down = p.hold_down;
        p.hold_down = down;
        if (down) {
            // A hold begins only inside a capture and on a new press. Both branches return false,
            // so the policy does not swallow the hold control.
            if (!repeat && !was_down && p.captured && !p.host.hold_bound && !p.hold_latched) {
                if (!fresh(t, now)) {
                    release_sequence();
                } else {
                    p.last_event_ns = t;
                    p.event_valid = true;
                    p.hold_active = true;
                    dispatch(3, t, 0, 0);
                }
            }
            return false;
        }
        p.hold_latched = false;
        if (p.captured && p.hold_active) {
            p.hold_active = false;
            dispatch(4, 0, 0, 0);
            // A release without a usable stamp, such as the 0 passed by psx_local_mouse_begin, is
            // normally placed at the last update. The maximum below keeps event time from moving
            // back.
            uint64_t at = now >= t && now - t <= kFreshNs ? t : p.last_update_ns;
            p.last_event_ns = p.last_event_ns > at ? p.last_event_ns : at;
            p.event_valid = true;
        }
        return false;
    }
    if (control == kEscape && down && p.captured) {
        psx_keybinds_suppress_control(1, control_code(kEscape));
        release_sequence();
        return true;
    }
    return false;
}

// Suppression first (a swallowed key stays swallowed until released), then the policy.
bool handle_control(uint64_t t, uint64_t now, int control, bool down, bool repeat) {
    int code = control_code(control);
    // Read before the release lifts the suppression, so the release of a swallowed key is itself
    // swallowed.
    bool s = code && psx_keybinds_control_suppressed(1, code);
    if (!down && code) psx_keybinds_release_control(1, code);
    bool used = policy_control(t, now, control, down, repeat);
    return s || used;
}

// Without a policy only a pending suppression swallows the input; its release lifts it.
bool suppressed_control(int code, bool down) {
    if (code <= 0) return false;
    bool s = psx_keybinds_control_suppressed(1, code);
    if (!down) psx_keybinds_release_control(1, code);
    return s;
}

}  // namespace

int psx_mod_set_local_mouse_policy(const PSXModMousePolicy* p) {
    bool ok = p && !installed() && p->struct_size == 32 && p->hold_mode <= 2 && p->allowed && p->on_event && p->sample;
    if (!ok) {
        std::fprintf(stderr,
                     "morvex: local mouse policy rejected (null/invalid, struct_size %u expected %u, or one is "
                     "already registered)\n",
                     p ? p->struct_size : 0u, 32u);
        return 0;
    }
    // Installed first, so that release_sequence reaches the new policy: on_event gets a kind 0
    // before this function returns. Another policy is refused until psx_local_mouse_clear has run.
    s_policy.rec = *p;
    release_sequence();
    return 1;
}

void psx_local_mouse_clear(void) {
    // Must come before the state is wiped, while the callback and the window are still there to be
    // told and released.
    release_sequence();
    s_policy = Policy{};
    s_host = Host{};
    s_window = nullptr;
}

bool psx_local_mouse_installed(void) { return installed(); }

void psx_local_mouse_reset(void) {
    release_sequence();
    // Keeps the gate closed from the next refresh until psx_local_mouse_pad reports a valid analog
    // pad again.
    s_host.pad_valid = s_host.pad_analog = false;
}

void psx_local_mouse_begin(void* window, bool live) {
    if (!installed()) return;
    if (s_window && s_window != window) release_sequence();
    s_window = window;
    s_host.live = live;
    uint64_t now = now_ns();
    host_refresh(now);
    uint32_t mouse = psx_sdl_mouse_buttons();
    // Makes up for a release whose event never arrived by comparing the real button state with the
    // remembered one. Only releases are made up; a press has to come as an event.
    if (!(mouse & 1u) && s_policy.left_down) policy_control(0, now, kLeft, false, false);
    int hold = hold_control();
    int count = 0;
    const uint8_t* keys = psx_sdl_keyboard_state(&count);
    bool held = hold == kRight     ? (mouse & 4u) != 0
                : hold == kLeftAlt ? keys && kScanLeftAlt < count && keys[kScanLeftAlt]
                                   : false;
    if (hold && !held) policy_control(0, now, hold, false, false);
}

bool psx_local_mouse_event(const PsxHostEvent* ev) {
    if (!ev) return false;
    bool key = ev->type == PSX_HOST_EV_KEY_DOWN || ev->type == PSX_HOST_EV_KEY_UP;
    bool button = ev->type == PSX_HOST_EV_MOUSE_BUTTON_DOWN || ev->type == PSX_HOST_EV_MOUSE_BUTTON_UP;
    if (!installed()) {
        if (key) return suppressed_control(ev->scancode, ev->type == PSX_HOST_EV_KEY_DOWN);
        if (button)
            return suppressed_control(ev->button >= 1 && ev->button <= 5 ? 512 + ev->button : 0,
                                      ev->type == PSX_HOST_EV_MOUSE_BUTTON_DOWN);
        return false;
    }
    uint64_t now = now_ns(), t = ev->timestamp_ns;
    host_refresh(now);
    if (ev->type == PSX_HOST_EV_WINDOW_FOCUS_LOST) {
        release_sequence();
        return false;
    }
    if (key) {
        int control = ev->scancode == kScanLeftAlt ? kLeftAlt : ev->scancode == kScanEscape ? kEscape : 0;
        if (!control) return false;
        return handle_control(t, now, control, ev->type == PSX_HOST_EV_KEY_DOWN, ev->repeat != 0);
    }
    if (button) {
        if (!s_window || ev->button < 1 || ev->button > 5) return false;
        return handle_control(t, now, ev->button, ev->type == PSX_HOST_EV_MOUSE_BUTTON_DOWN, false);
    }
    if (ev->type == PSX_HOST_EV_MOUSE_MOTION && s_policy.captured) {
        double dx = ev->dx, dy = ev->dy;
        // Motion is never reported as consumed. A zero movement still passes through valid_time,
        // so it advances the last event time without sending an event.
        if (!gate_open() || !std::isfinite(dx) || !std::isfinite(dy) || std::fabs(dx) > 1e9 || std::fabs(dy) > 1e9) {
            release_sequence();
        } else if (valid_time(t, now) && !(dx == 0 && dy == 0)) {
            dispatch(2, t, dx, dy);
        }
    }
    return false;
}

void psx_local_mouse_pad(bool valid, bool typed, uint16_t buttons, uint8_t* x, uint8_t* y) {
    if (!installed() || !x || !y) return;
    s_host.pad_valid = valid;
    s_host.pad_analog = typed;
    // The stick counts as moved unless both bytes are exactly 128, so the slightest real
    // deflection closes the gate and ends a capture.
    s_host.stick_moved = *x != 128 || *y != 128;
    // Buttons are active low: 0xFFF7 has bit 3 clear, which means held.
    s_host.start_held = (buttons & 0x0008) == 0;
    s_host.buttons = buttons;
    uint64_t now = now_ns();
    host_refresh(now);
    if (!s_policy.captured) return;
    if (!gate_open()) {
        release_sequence();
        return;
    }
    PSXModMouseSample s{16, 0, 128, 128};
    s_policy.rec.sample(now, &s);
    // The callback's answer is checked before it is narrowed to bytes; a bad one ends the capture
    // and leaves the pad's own values. An inactive sample also leaves them but keeps the capture.
    if (s.struct_size != 16 || s.active > 1 || s.x >= 256 || s.y >= 256) {
        release_sequence();
        return;
    }
    if (s.active == 1) {
        *x = (uint8_t)s.x;
        *y = (uint8_t)s.y;
    }
}
