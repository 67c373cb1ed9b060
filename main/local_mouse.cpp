/*
 * Holds at most one mod mouse policy, sends it releases, and swallows key and mouse button events
 * whose control is suppressed. A non-null on_event doubles as the installed flag, so registration
 * insists on it and clearing zeroes it. Events are filtered the same way with or without a policy.
 */
#include "main/local_mouse.h"

#include <cstdio>
#include <cstring>

#include "config/brindle_port.h"
#include "config/host_keymap.h"
#include "config/keybinds.h"
#include "platform/sdl_compat.h"

namespace {

PSXModMousePolicy s_policy;  // all zero when none is installed

bool installed() { return s_policy.on_event != nullptr; }

void send_release() {
    if (!installed()) return;
    PSXModMouseEvent ev{32, 0, 0, 0, 0};
    s_policy.on_event(&ev);
}

// Without a policy only a pending suppression swallows the input; its release lifts it.
bool suppressed_control(int code, bool down) {
    if (code <= 0) return false;
    // Read before the release below, so the up event that ends a suppression is itself still
    // swallowed.
    bool s = psx_keybinds_control_suppressed(1, code);
    if (!down) psx_keybinds_release_control(1, code);
    return s;
}

}  // namespace

int psx_mod_set_local_mouse_policy(const PSXModMousePolicy* p) {
    bool ok = p && !installed() && p->struct_size == 32 && p->hold_mode <= 2 && p->allowed && p->on_event &&
              p->sample;
    if (!ok) {
        std::fprintf(stderr,
                     "morvex: local mouse policy rejected (null/invalid, struct_size %u expected %u, or one is "
                     "already registered)\n",
                     p ? p->struct_size : 0u, 32u);
        return 0;
    }
    // The struct is copied, so the caller's may go away, but its callbacks must stay callable
    // until the policy is cleared.
    s_policy = *p;
    send_release();
    return 1;
}

void psx_local_mouse_clear(void) {
    // The release has to go out first, since send_release does nothing once on_event is null.
    send_release();
    s_policy = PSXModMousePolicy{};
}

bool psx_local_mouse_installed(void) { return installed(); }

void psx_local_mouse_reset(void) { send_release(); }

void psx_local_mouse_begin(void*, bool) {}

bool psx_local_mouse_event(const PsxHostEvent* ev) {
    if (!ev) return false;
    switch (ev->type) {
    case PSX_HOST_EV_KEY_DOWN: return suppressed_control(ev->scancode, true);
    case PSX_HOST_EV_KEY_UP: return suppressed_control(ev->scancode, false);
    case PSX_HOST_EV_MOUSE_BUTTON_DOWN:
    case PSX_HOST_EV_MOUSE_BUTTON_UP:
        // Buttons 1 to 5 become codes 513 to 517; any other becomes 0, which is never swallowed.
        return suppressed_control(ev->button >= 1 && ev->button <= 5 ? 512 + ev->button : 0,
                                  ev->type == PSX_HOST_EV_MOUSE_BUTTON_DOWN);
    default: return false;
    }
}

void psx_local_mouse_pad(bool, bool, uint16_t, uint8_t*, uint8_t*) {}
