/*
 * Takes host events off the SDL queue and turns them into frontend actions. The local mouse is
 * offered each event first; what it leaves is sorted by type, and key presses go on to key_down,
 * where the first handler that accepts a key ends the search. The input guard runs on two shared
 * deadlines: closing a function-key dialog arms it, and the check clears it once the keys are up
 * or the time has run out.
 */
#include "main/frontend/host_events.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/brindle_port.h"
#include "config/host_keymap.h"
#include "config/keybinds.h"
#include "diag/diag.h"
#include "main/frontend/frontend_settings.h"
#include "main/frontend/host_osd.h"
#include "main/frontend/host_ui.h"
#include "main/frontend/local_mouse.h"
#include "main/frontend/menus.h"
#include "main/frontend/netplay.h"
#include "main/frontend/player_devices.h"
#include "main/frontend/present_reports.h"
#include "main/frontend/present_speed.h"
#include "main/frontend/present_window.h"
#include "platform/sdl_compat.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/exec/env_switch.h"
#include "savestate/inactive.h"
#include "savestate/savestate.h"
#include "savestate/savestate_menu.h"
#include "savestate/selfcheck.h"

uint8_t savestate_menu_open;
int savestate_menu_slot;
int32_t savestate_menu_open_key;
uint8_t savestate_menu_ignore_toggle_release;
uint32_t g_savestate_input_guard_min_until, g_savestate_input_guard_max_until;

namespace {

// The numbers go straight to host_keymap_match_event as the action, so they must agree with the
// numbering of the hotkey map.
enum HostHotkeyAction {
    HK_FULLSCREEN = 0,
    HK_TURBO = 1,
    HK_VOLUME_UP = 2,
    HK_VOLUME_DOWN = 3,
    HK_DISPLAY_PERF = 4,
    HK_REWIND = 5,
    HK_SAVE_STATE_MENU = 6,
    HK_SCANLINES = 7,
    HK_TURBO_TOGGLE = 8,
    HK_CAPTURE_MARK = 9,
};

int s_fps_enabled = -1;       // -1 not read yet
int s_cd_reinsert_flag = -1;  // -1 not read yet

// Cut to 32 bits, so it wraps after about 49.7 days; the guard therefore compares times by their
// signed difference.
uint32_t now32() { return (uint32_t)g_host_ui.ticks_ms(); }

// Disc reinsertion by Ctrl+C is a debugging aid; a player's Ctrl+C must stay an ordinary key.
bool cd_reinsert_enabled() {
    // The environment is read on the first call only, and the answer is kept until the test reset.
    if (s_cd_reinsert_flag < 0) {
        s_cd_reinsert_flag = env_switch_read("PSX_DEBUG_CD_REINSERT", false) ? 1 : 0;
    }
    return s_cd_reinsert_flag == 1;
}

bool matches(int action, const PsxHostEvent& ev) {
    return host_keymap_match_event(action, ev.key, ev.scancode, ev.mod);
}

// Ends the pause that function_key began and arms the guard, since the key or button that closed
// the dialog may still be down.
void after_dialog() {
    freeze_heartbeat_set_paused(0);
    psx_local_mouse_reset();
    savestate_input_guard_arm();
}

void diagnostics_notice() {
    int w = 0, h = 0;
    if (sdl_window) psx_sdl_window_size(sdl_window, &w, &h);
    std::string text = "Native port diagnostics\nWindow: " + std::to_string(w) + " x " + std::to_string(h) +
                       "\nRenderer: " + (g_gl_active ? "OpenGL" : "Software fallback") +
                       "\nInternal scale: " + std::to_string(g_settings.video_scale) +
                       "x\nSettings: " + brindle_port_settings().path +
                       "\nSDL: " + (*psx_sdl_last_failure() ? psx_sdl_last_failure() : "no failed call");
    brindle_notice(text.c_str());
}

void game_settings_dialog() {
    int c = brindle_dialog("Game settings",
                           "F1: Interface / settings\nF2: Display\nF8: Controllers and button mapping\nF9: "
                           "Diagnostics\nF5: Cheat status\nChanges are saved separately for this game.",
                           {"Display", "Controllers", "Diagnostics", "Close"});
    if (c == 0) brindle_display_menu();
    if (c == 1) brindle_controller_menu();
    if (c == 2) brindle_notice(("Settings file:\n" + brindle_port_settings().path).c_str());
}

constexpr int32_t kFunctionKeys[] = {PSX_SDLK_F1, PSX_SDLK_F2, PSX_SDLK_F5, PSX_SDLK_F8, PSX_SDLK_F9};

// True means the key is used up and key_down stops. Shift is not among the modifiers refused, so
// Shift+F1 still opens its dialog. A repeat is turned away, so holding the key does not open the
// dialog again.
bool function_key(const PsxHostEvent& ev) {
    if (ev.mod & (PSX_KMOD_CTRL | PSX_KMOD_ALT | PSX_KMOD_GUI)) return false;
    if (ev.repeat) return false;
    int32_t k = ev.key;
    bool fixed = false;
    for (int32_t f : kFunctionKeys) fixed |= k == f;
    if (!fixed) return false;
    // Asked only once the key is known to be one of the fixed ones, so other keys do not bring up
    // the notice during netplay.
    if (psx_netplay_active()) {
        brindle_notice("Settings cannot be changed during netplay.");
        return true;
    }
    // The dialogs hold up this thread until they close, so the heartbeat is paused before one
    // opens and resumed in after_dialog.
    freeze_heartbeat_set_paused(1);
    if (k == PSX_SDLK_F1) game_settings_dialog();
    if (k == PSX_SDLK_F2) brindle_display_menu();
    if (k == PSX_SDLK_F5)
        brindle_notice("Cheats are not implemented in this build.\nThis menu does not apply cheat codes.");
    if (k == PSX_SDLK_F8) brindle_controller_menu();
    if (k == PSX_SDLK_F9) diagnostics_notice();
    after_dialog();
    return true;
}

bool ctrl_c(const PsxHostEvent& ev) {
    return ev.key == PSX_SDLK_C && (ev.mod & PSX_KMOD_CTRL) != 0 && cd_reinsert_enabled();
}

void cd_reinsert() {
    std::printf("[DEBUG] Forzando reinserción de CD...\n");
    std::fflush(stdout);
    debug_force_cd_reinsert();
    g_host_ui.osd_push("CD reinsert", 1500);
}

void save_state_menu_hotkey(const PsxHostEvent& ev) {
    psx_local_mouse_reset();
    // The save-state menu does not open over the rewind view; the key is still used up, because
    // the caller returns true.
    if (psx_rewind_is_open()) return;
    if (savestate_menu_open) {
        savestate_menu_open = 0;
        psx_savestate_menu_set_state(0, savestate_menu_slot);
        g_host_ui.osd_push("Save states closed", 800);
    } else {
        savestate_menu_open = 1;
        // The opening key is still down at this moment, so the menu loop is told which key it was
        // and that its release is not a request to close.
        savestate_menu_ignore_toggle_release = 1;
        savestate_menu_open_key = ev.key;
        psx_savestate_menu_set_state(1, savestate_menu_slot);
    }
}

// The first match wins, so if two actions share a key, the one tested earlier here takes it.
bool first_press_hotkey(const PsxHostEvent& ev) {
    if (matches(HK_REWIND, ev)) {
        psx_local_mouse_reset();
        psx_rewind_toggle();
        return true;
    }
    if (matches(HK_SAVE_STATE_MENU, ev)) {
        save_state_menu_hotkey(ev);
        return true;
    }
    if (ctrl_c(ev)) {
        cd_reinsert();
        return true;
    }
    if (matches(HK_TURBO_TOGGLE, ev)) {
        fast_forward_toggle_flip();
        return true;
    }
    if (matches(HK_CAPTURE_MARK, ev)) {
        g_host_ui.osd_push("Capture mark needs a debug-tools build", 2000);
        return true;
    }
    if (matches(HK_DISPLAY_PERF, ev)) {
        fps_telemetry_toggle();
        return true;
    }
    if (matches(HK_SCANLINES, ev)) {
        // The call updates g_settings, so the text below already shows the new state.
        psx_video_set_scanlines(!g_settings.video_scanlines, g_settings.video_scanline_strength);
        char text[48];
        std::snprintf(text, sizeof text, "Scanlines %s", g_settings.video_scanlines ? "on" : "off");
        g_host_ui.osd_push(text, 1200);
        return true;
    }
    return false;
}

void key_down(const PsxHostEvent& ev) {
    if (function_key(ev)) return;
    if (ev.key == PSX_SDLK_ESCAPE && psx_netplay_active()) {
        netplay_soft_exit("netplay_escape");
        return;
    }
    // The first press of Ctrl+C is handled in first_press_hotkey; this branch makes a held one
    // reinsert the disc again on each repeat.
    if (ev.repeat && ctrl_c(ev)) {
        cd_reinsert();
        return;
    }
    if (!ev.repeat && first_press_hotkey(ev)) return;
    // Tested ahead of the repeat check below, so a held volume key goes on stepping by 5 for each
    // repeat event.
    if (matches(HK_VOLUME_UP, ev)) {
        host_volume_adjust(5);
        return;
    }
    if (matches(HK_VOLUME_DOWN, ev)) {
        host_volume_adjust(-5);
        return;
    }
    if (ev.repeat) return;
    if (matches(HK_FULLSCREEN, ev)) {
        bool was_full = s_window_fullscreen.mode != 0;
        // Leaving fullscreen is mode 0. Entering it uses the configured mode, or 1 when none is
        // set: a setting of 2 gives 2, a setting of 0 gives 1.
        int target = was_full ? 0 : g_settings.fullscreen ? g_settings.fullscreen : 1;
        if (psx_window_fullscreen_set(sdl_window, &s_window_fullscreen, target) != 0)
            g_host_ui.osd_push("Fullscreen change failed", 1500);
        else
            g_host_ui.osd_push(was_full ? "Windowed" : "Fullscreen", 1500);
    }
}

}  // namespace

const int32_t* host_events_function_keys(size_t* count) {
    *count = sizeof kFunctionKeys / sizeof kFunctionKeys[0];
    return kFunctionKeys;
}

void host_events_reset_for_test(void) {
    s_fps_enabled = -1;
    s_cd_reinsert_flag = -1;
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    savestate_menu_open = 0;
    savestate_menu_slot = 0;
    savestate_menu_open_key = 0;
    savestate_menu_ignore_toggle_release = 0;
}

void host_event_handle(const PsxHostEvent* e) {
    const PsxHostEvent& ev = *e;
    if (psx_local_mouse_event(&ev)) return;
    switch (ev.type) {
    case PSX_HOST_EV_GAMEPAD_ADDED:
        refresh_player_devices();
        break;
    case PSX_HOST_EV_GAMEPAD_REMOVED:
        // The slot must hold a pad before the ids are compared, so the removal of a pad no player
        // uses changes nothing.
        if ((g_players[0].gamepad && ev.which == g_players[0].instance_id) ||
            (g_players[1].gamepad && ev.which == g_players[1].instance_id)) {
            close_controller();
            refresh_player_devices();
        }
        break;
    case PSX_HOST_EV_QUIT:
        if (psx_netplay_active())
            netplay_soft_exit("sdl_window_close");
        else
            host_quit_exit("sdl_window_close");
        break;
    case PSX_HOST_EV_KEY_DOWN:
        key_down(ev);
        break;
    default:
        break;
    }
}

bool drain_host_events(void) {
    PsxHostEvent ev;
    while (psx_sdl_poll_event(&ev)) host_event_handle(&ev);
    return true;
}

void savestate_input_guard_arm(void) {
    uint32_t now = now32();
    g_savestate_input_guard_min_until = now + 90;
    g_savestate_input_guard_max_until = now + 700;
}

// Goes through three stages. Armed at 1000, the deadlines are 1090 and 1700: at 1050 the answer is
// true whatever is held, at 1200 it is true only while a key or pad button is down, and from 1700
// it is false even if one still is.
bool savestate_input_guard_active(void) {
    if (g_savestate_input_guard_max_until == 0) return false;
    uint32_t now = now32();
    // The signed difference stays right across the wrap: with now at 0xFFFFFFF0 and a deadline of
    // 0x100 it is negative, so the deadline still lies ahead.
    if ((int32_t)(now - g_savestate_input_guard_max_until) >= 0) {
        g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
        return false;
    }
    if ((int32_t)(now - g_savestate_input_guard_min_until) < 0) return true;
    int count = 0;
    const uint8_t* keys = psx_sdl_keyboard_state(&count);
    if (keys) {
        const int confirm[] = {PSX_SCANCODE_RETURN, PSX_SCANCODE_KP_ENTER, PSX_SCANCODE_SPACE, PSX_SCANCODE_L};
        for (int sc : confirm)
            if (sc < count && keys[sc]) return true;
        // PS1 pad bits read 0 when pressed, so any word other than 0xFFFF means a key bound to the
        // pad is held.
        if (psx_keybinds_pad_word(keys, 1) != 0xFFFF) return true;
    }
    int32_t ids[64];
    int n = psx_sdl_joystick_ids(ids, 64);
    // Looks at every gamepad listed and not just the players' own, since a dialog can be confirmed
    // from any of them.
    for (int i = 0; i < n; ++i) {
        if (ids[i] == 0 || !psx_sdl_is_gamepad(ids[i])) continue;
        PsxSdlGamepad* pad = psx_sdl_gamepad_from_id(ids[i]);
        if (!pad) pad = psx_sdl_gamepad_open(ids[i]);  // stays open
        if (!pad) continue;
        for (int b = 0; b <= 25; ++b)
            if (psx_sdl_gamepad_button(pad, b)) return true;
    }
    // Everything is up, so the guard ends early and the next press reaches the game without
    // waiting for the later deadline.
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    return false;
}

void fast_forward_toggle_flip(void) {
    g_manual_turbo_latched = 1 - g_manual_turbo_latched;
    if (!g_manual_turbo_latched) {
        g_host_ui.osd_push("Fast forward: off", 900);
        return;
    }
    int speed = manual_fast_forward_multiplier();
    char text[40];
    if (speed == -1)
        std::snprintf(text, sizeof text, "Fast forward: max (locked)");
    else
        std::snprintf(text, sizeof text, "Fast forward: %dx (locked)", speed);
    g_host_ui.osd_push(text, 900);
}

void fps_telemetry_toggle(void) {
    if (s_fps_enabled < 0) {
        // The first toggle flips the value from the environment: with the switch set there, it
        // turns the readout off.
        s_fps_enabled = env_switch_read("PSX_FPS_TELEMETRY", false) ? 1 : 0;
    }
    s_fps_enabled = !s_fps_enabled;
    // The readout owns its measuring window, the window title and the status line.
    present_fps_telemetry_set(s_fps_enabled);
    g_host_ui.osd_push(s_fps_enabled ? "FPS readout on" : "FPS readout off", 1500);
}

int psx_debug_toggle_key(int, char* buf, size_t size) {
    if (buf && size > 0) std::snprintf(buf, size, "%s", "unavailable (debug tools not built)");
    return 0;
}
