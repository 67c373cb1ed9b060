// The controller menu: device, pad mode, deadzone and button bindings per player, written to
// brindle-port.ini and applied to the running game at once.
#include <cstdio>
#include <string>
#include <vector>

#include "config/brindle_port.h"
#include "main/frontend/frontend_settings.h"
#include "main/frontend/host_ui.h"
#include "main/frontend/input_config.h"
#include "main/frontend/menus.h"
#include "main/frontend/player_devices.h"
#include "main/frontend/present_window.h"
#include "platform/sdl_compat.h"

namespace {

// These names are both the button labels and the last part of the "map." settings keys, so
// renaming one orphans the bindings saved under it. map_buttons relies on six names a page:
// answers 0 to 5 are names, 6 is "Next page" and 7 is "Back".
constexpr const char* kPages[4][6] = {
    {"up", "down", "left", "right", "cross", "circle"},
    {"square", "triangle", "l1", "r1", "l2", "r2"},
    {"l3", "r3", "start", "select", "ls_up", "ls_down"},
    {"ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"},
};

// Players count from 0 in the settings, although the menu shows them from 1: key(0, "mode") gives
// "player0.mode" for Player 1.
std::string key(int p, const char* field) { return "player" + std::to_string(p) + "." + field; }

// Callers store their new values in the port settings first, because both steps here work from
// what is already stored.
void apply_and_save() {
    brindle_apply_players();
    brindle_quiet_save();
}

// Built again from g_players each time the player page opens, so a change made in a sub-dialog
// shows as soon as that dialog closes.
std::string player_page_text(int p) {
    const PlayerInput& pl = g_players[p];
    const char* name = pl.gamepad ? psx_sdl_gamepad_name(pl.gamepad) : nullptr;
    std::string device = name ? name : pl.kind == PLAYER_KEYBOARD ? "Keyboard" : "No controller connected";
    return "Device: " + device + "\nMode: " + (pl.mode == PAD_MODE_DIGITAL ? "Digital" : "Analog") +
           "\nDeadzone: " + std::to_string(pl.deadzone * 100 / 32767) + "%";
}

// The answer is an index into the buttons: 0 to 2 are the fixed choices, the gamepads follow from
// 3, and the last one is "Cancel". Joysticks that are not gamepads are skipped, so list_index
// keeps each pad's place in the full list. With a plain joystick at place 0 and pads at 1 and 2,
// list_index is {1, 2}, and answer 4 leads to list_index[1], which is place 2.
void choose_device(int p) {
    std::vector<std::string> buttons = {"Automatic controller", "Keyboard", "None"};
    std::vector<int> list_index;
    int32_t ids[64];
    int n = psx_sdl_joystick_ids(ids, 64);
    for (int i = 0; i < n; ++i) {
        if (ids[i] == 0 || !psx_sdl_is_gamepad(ids[i])) continue;
        const char* name = psx_sdl_gamepad_name_for_id(ids[i]);
        buttons.push_back(std::to_string(list_index.size() + 1) + ": " + (name ? name : "Controller"));
        list_index.push_back(i);
    }
    buttons.push_back("Cancel");
    int c = brindle_dialog("Choose controller", "Connect your wired PS4 controller before opening this list.", buttons);
    // "Cancel" moves with the number of pads, so it is found from the size of the list; a negative
    // answer also leaves the settings untouched.
    if (c < 0 || c >= (int)buttons.size() - 1) return;
    // Indexed by the first three buttons. A pad picked by name is stored with kind "2" as well,
    // and only its guid sets it apart from the automatic choice.
    static const char* const kKinds[] = {"2", "1", "0"};
    std::string guid;
    if (c >= 3) {
        // The list may have changed while the box was open: read it again at the same place.
        int now = psx_sdl_joystick_ids(ids, 64);
        int at = list_index[(size_t)(c - 3)];
        guid = at < now ? psx_sdl_joystick_guid_text(ids[at]) : "00000000000000000000000000000000";
    }
    brindle_port_settings().values[key(p, "kind")] = c < 3 ? kKinds[c] : "2";
    // Written for the fixed choices too, where it is empty, so that a pad picked earlier does not
    // stay in the settings.
    brindle_port_settings().values[key(p, "guid")] = guid;
    apply_and_save();
}

// Stays open across bindings and keeps its page, so several buttons can be mapped in a row; any
// answer other than a name or "Next page" leaves.
void map_buttons(int p) {
    int page = 0;
    for (;;) {
        std::vector<std::string> buttons(kPages[page], kPages[page] + 6);
        buttons.push_back("Next page");
        buttons.push_back("Back");
        int c = brindle_dialog("Map buttons", "Choose a PS1 button or stick direction.", buttons);
        if (c == 6) {
            // Wraps round: after page 3 comes (3 + 1) % 4 = 0.
            page = (page + 1) % 4;
            continue;
        }
        if (c < 0 || c > 5) return;
        const char* name = kPages[page][c];
        PlayerInput& pl = g_players[p];
        // The binding is stored under the pad's guid and captured from the pad itself, so a player
        // without an open pad cannot go on.
        if (!pl.gamepad) {
            brindle_notice("Select a connected controller first.");
            continue;
        }
        // Remembered because pl refers to the live player slot: if the slot holds another pad
        // after the capture, the input must not be saved under that pad's guid.
        int32_t instance = pl.instance_id;
        std::string text = std::string("Bind ") + name +
                           ".\nRelease the controller, then click Begin.\nPress the desired button or move a stick. "
                           "Escape cancels. Timeout: 15 seconds.";
        if (brindle_dialog("Map controller button", text.c_str(), {"Begin", "Cancel"}) != 0) continue;
        std::string input = controller_capture_input(pl.gamepad, name);
        if (!input.empty() && pl.gamepad && pl.instance_id == instance) {
            // The key holds the guid and not the player number, so pads that report the same guid
            // share one set of bindings.
            brindle_port_settings().values[std::string("map.") + pl.guid + "." + name] = input;
            apply_and_save();
        } else {
            brindle_notice("No binding saved. The capture was cancelled, timed out, or the controller disconnected.");
        }
    }
}

void pad_mode(int p) {
    int c = brindle_dialog("PS1 pad mode", "Older games may require Digital mode.", {"Analog", "Digital", "Cancel"});
    if (c < 0 || c > 1) return;
    brindle_port_settings().values[key(p, "mode")] = c == 0 ? "1" : "2";
    apply_and_save();
}

void deadzone(int p) {
    int c = brindle_dialog("Deadzone", "Choose stick deadzone", {"5%", "10%", "15%", "20%", "Cancel"});
    if (c < 0 || c > 3) return;
    // Stored in stick units, where 32767 is full travel and each step is a twentieth of it.
    // Choosing "10%" gives c = 1 and 2 * 32767 / 20 = 3276, rounded down.
    brindle_port_settings().values[key(p, "deadzone")] = std::to_string((c + 1) * 32767 / 20);
    apply_and_save();
}

// The first held button, else the first axis beyond 18,000 with its sign; empty when none.
std::string held_input(PsxSdlGamepad* pad) {
    // Buttons are looked at before the axes, so a held button wins over a stick that is moved at
    // the same time.
    for (int b = 0; b <= 25; ++b)
        if (psx_sdl_gamepad_button(pad, b)) {
            const char* n = psx_sdl_gamepad_button_name(b);
            return n ? n : "";
        }
    for (int a = 0; a <= 5; ++a) {
        int v = psx_sdl_gamepad_axis(pad, a);
        if (v > 18000 || v < -18000) {
            const char* n = psx_sdl_gamepad_axis_name(a);
            // The sign makes the two directions of an axis separate inputs: an axis named "leftx"
            // at -20000 gives "leftx-", at 20000 "leftx+".
            return n ? std::string(n) + (v < 0 ? "-" : "+") : "";
        }
    }
    return "";
}

}  // namespace

// Blocks the caller while it polls the pad, and shows its prompt in the window title. An empty
// result stands for Escape, a quit request, a lost pad or the time limit alike; the caller shows
// one message for all of them.
std::string controller_capture_input(PsxSdlGamepad* pad, const char* name) {
    uint64_t start = g_host_ui.ticks_ms();
    const char* old = sdl_window ? psx_sdl_window_title(sdl_window) : nullptr;
    // Copied before the title changes, since the pointer SDL gave may not outlive the old title.
    std::string saved_title = old ? old : "";
    if (sdl_window)
        psx_sdl_set_window_title(sdl_window,
                                 (std::string("Bind ") + name + " - press button / move stick (Esc cancels)").c_str());
    // Hot-plug and quit events are kept and put back afterwards, so the main loop still sees
    // a pad that came or went during the capture.
    std::vector<PsxHostEvent> keep;
    std::string result;
    bool armed = false, cancel = false, quit = false;
    for (;;) {
        if (g_host_ui.ticks_ms() - start > 14999) break;
        PsxHostEvent ev;
        while (psx_sdl_poll_event(&ev)) {
            if (ev.type == PSX_HOST_EV_QUIT) quit = true;
            // Events of other types are dropped here, so keys pressed during the capture do not
            // reach the hotkeys afterwards.
            if (ev.type == PSX_HOST_EV_QUIT || ev.type == PSX_HOST_EV_GAMEPAD_ADDED ||
                ev.type == PSX_HOST_EV_GAMEPAD_REMOVED)
                keep.push_back(ev);
            if (ev.type == PSX_HOST_EV_KEY_DOWN && ev.key == PSX_SDLK_ESCAPE) cancel = true;
            if (quit) break;
        }
        if (quit || cancel || !psx_sdl_gamepad_connected(pad)) break;
        std::string held = held_input(pad);
        // An input counts only after the pad has been seen with nothing held. If cross is still
        // down when the capture starts, it is ignored until released, and the next press is the
        // one taken.
        if (held.empty()) armed = true;
        if (armed && !held.empty()) {
            result = held;
            break;
        }
        g_host_ui.idle_sleep(10);
    }
    // Done after the loop, because an event pushed back inside it would be polled again at once.
    for (const PsxHostEvent& ev : keep) psx_sdl_push_event(&ev);
    if (sdl_window) psx_sdl_set_window_title(sdl_window, saved_title.c_str());
    return result;
}

void brindle_controller_menu(void) {
    for (;;) {
        int p = brindle_dialog("Controllers", "Select player", {"Player 1", "Player 2", "Back"});
        if (p < 0 || p > 1) return;
        for (;;) {
            std::string title = "Player " + std::to_string(p + 1);
            int c = brindle_dialog(title.c_str(), player_page_text(p).c_str(),
                                   {"Choose device", "Map buttons", "Pad mode", "Deadzone", "Back"});
            switch (c) {
            case 0:
                choose_device(p);
                break;
            case 1:
                map_buttons(p);
                break;
            case 2:
                pad_mode(p);
                break;
            case 3:
                deadzone(p);
                break;
            default:
                return;  // Back leaves the whole menu
            }
        }
    }
}
