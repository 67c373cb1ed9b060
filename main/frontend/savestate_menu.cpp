/*
 * Runs the two blocking pause loops, one for the save-state menu and one for the rewind view, in
 * which this code pumps the SDL events itself, polls held buttons once the queue is empty, redraws
 * the held frame and sleeps. Key events and pad polling of the menu meet in the same submit, close
 * and slot steps, which change the shared open flag and slot number and pass both on to the menu's
 * drawing state. Clearing the open flag is what ends the menu loop, while the rewind loop asks the
 * rewind module. Both loops must pair enter_loop with leave_loop.
 */
#include "main/frontend/savestate_menu.h"

#include <cstdio>

#include "config/host_keymap.h"
#include "config/keybinds.h"
#include "diag/diag.h"
#include "main/frontend/frontend_settings.h"
#include "main/frontend/host_events.h"
#include "main/frontend/host_osd.h"
#include "main/frontend/host_ui.h"
#include "main/frontend/input_config.h"
#include "main/frontend/local_mouse.h"
#include "main/frontend/netplay.h"
#include "main/frontend/pad_claims.h"
#include "main/frontend/pad_convert.h"
#include "main/frontend/player_devices.h"
#include "main/frontend/present_window.h"
#include "mods/mod_runtime.h"
#include "platform/sdl_compat.h"
#include "render/gl/gl_renderer.h"
#include "runtime/bus/cycles.h"
#include "runtime/exec/crash_report.h"
#include "savestate/inactive.h"
#include "savestate/savestate.h"
#include "savestate/savestate_menu.h"
#include "savestate/selfcheck.h"

namespace {

// The button levels of the previous poll, against which a new press is told from a held button.
// held_dir is the direction last stepped, 0 once released.
struct NavState {
    bool shortcut, load, save, cancel;
    int held_dir;
    uint64_t last_step_ms;
};
NavState s_nav;

// SDL's gamepad button numbers, handed unchanged to psx_sdl_gamepad_button.
constexpr int kSouth = 0, kEast = 1, kWest = 2, kBack = 4, kRightStick = 8, kDpadUp = 11, kDpadDown = 12,
              kDpadLeft = 13, kDpadRight = 14;

void set_slot(int slot) {
    savestate_menu_slot = slot;
    psx_savestate_menu_set_state(savestate_menu_open, slot);
}

void close_menu() {
    savestate_menu_open = 0;
    psx_savestate_menu_set_state(0, savestate_menu_slot);
    g_host_ui.osd_push("Save states closed", 800);
}

// Sets the heartbeat's paused flag, which stays set until leave_loop clears it, so a loop must not
// return between the two.
void enter_loop() {
    psx_local_mouse_begin(sdl_window, false);
    psx_local_mouse_reset();
    freeze_heartbeat_set_paused(1);
}

void leave_loop() {
    freeze_heartbeat_set_paused(0);
    psx_local_mouse_reset();
    savestate_input_guard_arm();
}

// Removing any pad closes both players' pads and reopens what is still there.
void common_event(const PsxHostEvent& ev) {
    if (ev.type == PSX_HOST_EV_QUIT) host_quit_exit("sdl_window_close");
    if (ev.type == PSX_HOST_EV_GAMEPAD_ADDED) refresh_player_devices();
    if (ev.type == PSX_HOST_EV_GAMEPAD_REMOVED) {
        close_controller();
        refresh_player_devices();
    }
}

// Follows the number row from left to right: '1' gives slot 0, '9' gives 8, then '0', '-' and '='
// give 9, 10 and 11. SDL key codes of printable keys equal their characters, so they compare
// directly; -1 means no slot key.
int slot_of_key(int32_t key) {
    if (key >= '1' && key <= '9') return key - '1';
    if (key == '0') return 9;
    if (key == '-') return 10;
    if (key == '=') return 11;
    return -1;
}

// A missing pad reads as released, so callers need no null test.
bool button(PsxSdlGamepad* pad, int b) { return pad && psx_sdl_gamepad_button(pad, b); }

}  // namespace

void savestate_menu_event(const PsxHostEvent* e) {
    const PsxHostEvent& ev = *e;
    psx_local_mouse_event(&ev);
    common_event(ev);
    if (ev.type == PSX_HOST_EV_KEY_UP && ev.key == savestate_menu_open_key) savestate_menu_open_key = 0;
    if (ev.type != PSX_HOST_EV_KEY_DOWN || ev.repeat) return;
    // Until its key-up arrives, the key that opened the menu is ignored here, or the same press
    // could close the menu again.
    if (savestate_menu_open_key != 0 && ev.key == savestate_menu_open_key) return;
    int slot = slot_of_key(ev.key);
    if (slot >= 0) {
        set_slot(slot);
        return;
    }
    // Tested before the switch, so a menu hotkey bound to a letter such as 'l' closes the menu
    // instead of loading.
    if (host_keymap_match_event(HOST_KEY_SAVE_STATE_MENU, ev.key, ev.scancode, ev.mod) || ev.key == PSX_SDLK_ESCAPE ||
        ev.key == PSX_SDLK_BACKSPACE) {
        close_menu();
        return;
    }
    switch (ev.key) {
    case PSX_SDLK_LEFT:
    case PSX_SDLK_UP:
        // Adding 11 steps back by one modulo 12 without going negative: slot 0 gives 11, slot 5
        // gives 16 % 12 = 4.
        set_slot((savestate_menu_slot + 11) % 12);
        break;
    case PSX_SDLK_RIGHT:
    case PSX_SDLK_DOWN:
        set_slot((savestate_menu_slot + 1) % 12);
        break;
    case PSX_SDLK_RETURN:
    case PSX_SDLK_SPACE:
        savestate_menu_submit((ev.mod & PSX_KMOD_SHIFT) ? 1 : 0);
        break;
    case 'l':
        savestate_menu_submit(0);
        break;
    case 's':
        savestate_menu_submit(1);
        break;
    default:
        break;
    }
}

// Turns the pad's levels into presses by comparing them with the last poll, then acts on them in
// the order load, save, cancel, step. When opposite directions are held together, right or down
// wins.
void savestate_menu_poll_nav(uint64_t now) {
    PsxSdlGamepad* pad = g_players[0].gamepad;
    int x = pad ? psx_sdl_gamepad_axis(pad, 0) : 0;
    int dir = 0;
    if (button(pad, kDpadLeft) || button(pad, kDpadUp) || x < -16000) dir = -1;
    if (button(pad, kDpadRight) || button(pad, kDpadDown) || x > 16000) dir = 1;
    bool load = button(pad, kSouth), save = button(pad, kWest), cancel = button(pad, kEast);
    bool shortcut = pad && hotkey_shortcut_down(1, g_hotkey_pad_save_state_menu);
    bool shortcut_press = false;
    // The chord that opened the menu may still be held. It counts as no press until one poll has
    // seen it released; only then can it close the menu.
    if (savestate_menu_ignore_toggle_release) {
        if (!shortcut) savestate_menu_ignore_toggle_release = 0;
    } else {
        shortcut_press = shortcut && !s_nav.shortcut;
    }
    bool load_press = load && !s_nav.load, save_press = save && !s_nav.save;
    bool cancel_press = (cancel && !s_nav.cancel) || shortcut_press;
    // Stored before anything acts or returns, so that a button still held at the next poll is not
    // taken for a new press.
    s_nav.shortcut = shortcut;
    s_nav.load = load;
    s_nav.save = save;
    s_nav.cancel = cancel;
    if (load_press) savestate_menu_submit(0);
    // An accepted load has just closed the menu, so save and cancel look at the open flag again.
    if (save_press && savestate_menu_open) savestate_menu_submit(1);
    if (cancel_press && savestate_menu_open) close_menu();
    if (!savestate_menu_open) return;
    if (dir == 0) {
        s_nav.held_dir = 0;
        return;
    }
    // A new direction steps at once, a held one every 160 ms: held from 1000, it steps again at
    // the first poll at or after 1160.
    if (dir != s_nav.held_dir || now - s_nav.last_step_ms >= 160) {
        savestate_menu_slot = (savestate_menu_slot + dir + 12) % 12;
        psx_savestate_menu_set_state(1, savestate_menu_slot);
        s_nav.held_dir = dir;
        s_nav.last_step_ms = now;
    }
}

// Leaves the menu open when the request is refused, so the player can choose another slot; only an
// accepted one closes it.
void savestate_menu_submit(int save) {
    int s = savestate_menu_slot;
    if (savestate_title_blocked() || !psx_mod_netplay_savestates_supported()) {
        g_host_ui.osd_push("Save states are unavailable in this game mode", 1800);
        return;
    }
    int accepted;
    if (save) {
        accepted = g_host_ui.request_save(s);
    } else {
        // Only a load needs an existing slot. The message counts from 1, so slot 0 reads "Slot 1
        // is empty".
        if (!g_host_ui.slot_exists(s)) {
            char text[32];
            std::snprintf(text, sizeof text, "Slot %d is empty", s + 1);
            g_host_ui.osd_push(text, 1200);
            return;
        }
        // Done ahead of the request, so both also happen when the load is then refused.
        psx_local_mouse_reset();
        savestate_input_guard_arm();
        accepted = g_host_ui.request_load(s);
    }
    if (accepted && savestate_menu_open) {
        savestate_menu_open = 0;
        psx_savestate_menu_set_state(0, s);
    }
}

void savestate_menu_host_pause_loop(void) {
    if (savestate_menu_open != 1) return;
    enter_loop();
    while (savestate_menu_open == 1) {
        PsxHostEvent ev;
        // One event per turn: the queue is drained before the next poll and present, and the loop
        // condition is checked after each event, since that event may have closed the menu.
        if (psx_sdl_poll_event(&ev)) {
            savestate_menu_event(&ev);
            continue;
        }
        savestate_menu_poll_nav(g_host_ui.ticks_ms());
        rewind_pause_present();
        if (savestate_menu_open != 1) break;
        starvation_watchdog_heartbeat();
        // The guest's safe points, which answer Ctrl-C and SIGTERM, do not run while paused.
        psx_crash_trace_poll_soft_exit();
        g_host_ui.idle_sleep(8);
    }
    leave_loop();
}

// Shared by both loops. The rewind tick comes first because each path below may return early.
void rewind_pause_present(void) {
    psx_rewind_present_tick((uint32_t)g_host_ui.ticks_ms());
    if (g_gl_active) {
        gl_renderer_set_interpolation_suspended(1);
        gl_renderer_present_hold_last();
        return;
    }
    if (g_vk_active) return;  // the Vulkan placeholder presents nothing
    if (!sdl_renderer) return;
    // SDL does not keep the back buffer's contents after a present, so every pass clears and
    // redraws. Without a held frame the screen is black with the on-screen messages over it.
    psx_sdl_render_draw_color(sdl_renderer, 0, 0, 0, 255);
    psx_sdl_render_clear(sdl_renderer);
    PsxSdlRect src, dst;
    if (sdl_texture && sw_present_held_rects(&src, &dst)) psx_sdl_render_copy(sdl_renderer, sdl_texture, &src, &dst);
    host_osd_draw_sdl(sdl_renderer);
    psx_sdl_render_present(sdl_renderer);
}

// Merges the keyboard, player 1's mapped pad word and the raw gamepad into four held levels.
// Unlike the menu's poll, it passes levels on and does no press detection or repeat itself.
void rewind_poll_nav(uint64_t now) {
    int count = 0;
    const uint8_t* keys = psx_sdl_keyboard_state(&count);
    auto key = [&](int sc) { return keys && sc < count && keys[sc] != 0; };
    bool left = key(80), right = key(79), confirm = key(PSX_SCANCODE_RETURN) || key(PSX_SCANCODE_SPACE),
         cancel = key(41) || key(42);
    const PlayerInput& p1 = g_players[0];
    // In the pad word a cleared bit means pressed, so all ones is the idle value and a player of
    // another kind adds nothing.
    uint16_t word = 0xFFFF;
    if (p1.kind == PLAYER_GAMEPAD)
        word = controller_pad_buttons(controller_map_for(p1), p1.gamepad, true, p1.deadzone, g_p1_claimed_buttons);
    else if (p1.kind == PLAYER_KEYBOARD)
        word = psx_keybinds_pad_word(keys, 1);
    left = left || !(word & 0x0080);
    right = right || !(word & 0x0020);
    confirm = confirm || !(word & 0x4000);
    // Any one of the three bits being clear cancels: 0xDFFF & 0x2005 is 0x0005, which differs from
    // 0x2005.
    cancel = cancel || (word & 0x2005) != 0x2005;
    // The raw buttons count as well, so navigation works whatever the player's button mapping
    // says.
    if (PsxSdlGamepad* pad = p1.gamepad) {
        int x = psx_sdl_gamepad_axis(pad, 0);
        left = left || x < -16000 || button(pad, kDpadLeft);
        right = right || x >= 16001 || button(pad, kDpadRight);
        confirm = confirm || button(pad, kSouth);
        cancel = cancel || button(pad, kEast) || button(pad, kBack) || button(pad, kRightStick);
    }
    psx_rewind_nav_held(left, right, confirm, cancel, (uint32_t)now);
}

void rewind_host_pause_loop(void) {
    if (!psx_rewind_is_open()) return;
    enter_loop();
    while (psx_rewind_is_open()) {
        psx_crash_trace_poll_soft_exit();
        // Headless runs neither pump SDL events nor present, and they sleep 1 ms instead of 8.
        if (g_headless) {
            rewind_poll_nav(g_host_ui.ticks_ms());
            starvation_watchdog_heartbeat();
            g_host_ui.idle_sleep(1);
            continue;
        }
        PsxHostEvent ev;
        if (psx_sdl_poll_event(&ev)) {
            psx_local_mouse_event(&ev);
            common_event(ev);
            // Key repeats are skipped, or holding the hotkey would toggle the view again and
            // again.
            if (ev.type == PSX_HOST_EV_KEY_DOWN && !ev.repeat &&
                host_keymap_match_event(HOST_KEY_REWIND, ev.key, ev.scancode, ev.mod))
                psx_rewind_toggle();
            continue;
        }
        rewind_poll_nav(g_host_ui.ticks_ms());
        rewind_pause_present();
        starvation_watchdog_heartbeat();
        g_host_ui.idle_sleep(8);
    }
    leave_loop();
}
