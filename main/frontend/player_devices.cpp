/*
 * Decides which host device drives the two pad ports and keeps the opened gamepads in g_players,
 * which the sampling code reads. Settings are applied first; refresh_player_devices then checks
 * the open pads, closes those that no longer fit, searches for replacements and, outside netplay,
 * sets the ports' type and connection. Closing a pad leaves last_instance_id and guid alone, so a
 * later search can find the same one, while the wheel flag and motor values are cleared with it.
 * Hotkeys held on player 1's gamepad are read here too.
 */
#include "main/frontend/player_devices.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/brindle_port.h"
#include "config/host_keymap.h"
#include "config/keybinds.h"
#include "main/frontend/input_config.h"
#include "main/frontend/local_mouse.h"
#include "main/frontend/netplay.h"
#include "main/frontend/pad_claims.h"
#include "main/frontend/pad_ext.h"
#include "main/frontend/pad_sampling.h"
#include "platform/sdl_compat.h"
#include "runtime/devices/sio.h"
#include "runtime/exec/env_table.h"
#include "savestate/inactive.h"
#include "savestate/savestate.h"
#include "savestate/savestate_menu.h"
#include "savestate/selfcheck.h"

PlayerInput g_players[2] = {
    {PLAYER_NONE, "", PAD_MODE_ANALOG, 3277, nullptr, -1, -1, 0, 0, 0, 0, 0},
    {PLAYER_NONE, "", PAD_MODE_ANALOG, 3277, nullptr, -1, -1, 0, 0, 0, 0, 0},
};

namespace {

int s_dev_input = -1;  // -1 not read yet

void clear_bookkeeping(PlayerInput& p) {
    p.rumble_small = p.rumble_large = p.rumble_valid = p.rumble_reported = 0;
    p.wheel = 0;
}

// Stops a running motor first so a closed pad does not keep buzzing.
void close_gamepad(PlayerInput& p) {
    if (!p.gamepad) return;
    if (p.rumble_small != 0 || p.rumble_large != 0) psx_sdl_gamepad_rumble(p.gamepad, 0, 0, 0);
    psx_sdl_gamepad_close(p.gamepad);
    p.gamepad = nullptr;
    p.instance_id = -1;
}

void copy_guid(PlayerInput& p, const std::string& text) { std::snprintf(p.guid, sizeof p.guid, "%s", text.c_str()); }

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

bool port_digital_only(int port) { return sio_pad_on_multitap(port) && !sio_get_multitap_analog(); }

// Fills player p's empty gamepad slot. The pad this player had open last wins, then the first with
// the preferred GUID, then the first free one, even if its GUID differs. When nothing can be
// opened, the player stays without a pad until the next refresh.
void search_and_open(int p) {
    PlayerInput& me = g_players[p];
    const PlayerInput& other = g_players[1 - p];
    int32_t ids[64];
    int n = psx_sdl_joystick_ids(ids, 64);
    int32_t taken = -1, guid_match = -1, first_free = -1;
    for (int i = 0; i < n && taken < 0; ++i) {
        int32_t id = ids[i];
        if (id == 0 || !psx_sdl_is_gamepad(id)) continue;
        if (other.gamepad && id == other.instance_id) continue;
        // Leaves alone the pad the other gamepad player last opened, even while it is closed,
        // unless this player's own record names it too.
        if (other.kind == PLAYER_GAMEPAD && id == other.last_instance_id && id != me.last_instance_id) continue;
        std::string g = psx_sdl_joystick_guid_text(id);
        if (id == me.last_instance_id && (me.guid[0] == '\0' || g == me.guid)) {
            taken = id;
            break;
        }
        if (guid_match < 0 && me.guid[0] != '\0' && g == me.guid) guid_match = id;
        if (first_free < 0) first_free = id;
    }
    int32_t chosen = taken >= 0 ? taken : guid_match >= 0 ? guid_match : first_free;
    if (chosen < 0) return;
    PsxSdlGamepad* pad = psx_sdl_gamepad_open(chosen);
    if (!pad) return;
    me.gamepad = pad;
    me.instance_id = me.last_instance_id = psx_sdl_gamepad_instance(pad);
    // Overwrites the preference, so a fallback choice is the GUID looked for from now on.
    copy_guid(me, psx_sdl_gamepad_guid_text(pad));
    const char* name = psx_sdl_gamepad_name(pad);
    me.wheel = psx_controller_name_is_wheel(name) ? 1 : 0;
    std::printf("morvex runtime: opened controller for slot %d (instance %d): %s\n", p + 1, me.instance_id,
                name ? name : "(unnamed)");
    if (me.wheel) std::printf("morvex runtime: steering wheel detected for slot %d; using JogCon SIO input\n", p + 1);
    std::fflush(stdout);
    me.rumble_valid = 0;
    me.rumble_reported = 0;
}

// With a policy installed, its initial_mode and config_capable replace the player's values. An
// initial type from the pad transform then replaces the derived one, a negative value meaning
// none. Type 1 or 2 forces config capability on.
void present_port(int p) {
    const PlayerInput& pl = g_players[p];
    int base = port_digital_only(p) ? PAD_MODE_DIGITAL : pl.mode;
    const ModControllerPolicy& pol = g_mod_controller_policy[p];
    int mode = pol.callback ? pol.initial_mode : base;
    int capable = pol.callback ? pol.config_capable : (base != PAD_MODE_DIGITAL || pl.wheel);
    sio_set_pad_connected(p, pl.kind != PLAYER_NONE);
    int type = mod_pad_transform_initial_type((unsigned)p);
    if (type < 0) type = pl.wheel ? 2 : mode == PAD_MODE_ANALOG ? 1 : 0;
    if (type == 1 || type == 2) capable = 1;
    sio_set_pad_config_capable(p, capable);
    sio_set_pad_type(p, type, 0x80, 0x80, 0x80, 0x80);
}

}  // namespace

int brindle_apply_players(void) {
    for (int p = 0; p < 2; ++p) {
        PlayerInput& pl = g_players[p];
        std::string prefix = "player" + std::to_string(p) + ".";
        std::string guid_text = brindle_port_settings().get(prefix + "guid", "");
        // Only a kind key reassigns the device: the old pad is closed and last_instance_id
        // cleared, so the search goes by the new guid. Without it a guid key has no effect, and
        // only deadzone and mode can change.
        if (!brindle_port_settings().get(prefix + "kind", "").empty()) {
            close_gamepad(pl);
            clear_bookkeeping(pl);
            pl.kind = clamp(brindle_port_settings().number(prefix + "kind", pl.kind), 0, 2);
            copy_guid(pl, guid_text);
            pl.last_instance_id = -1;
        }
        pl.deadzone = clamp(brindle_port_settings().number(prefix + "deadzone", pl.deadzone), 0, 32767);
        pl.mode = brindle_port_settings().number(prefix + "mode", pl.mode) == 2 ? PAD_MODE_DIGITAL : PAD_MODE_ANALOG;
    }
    // Keys have the form map.GUID.ENTRY, split at the first dot after the prefix, so ENTRY may
    // itself contain dots. A GUID without a map starts from a copy of controller_map, and the key
    // changes just that copy.
    for (const auto& kv : brindle_port_settings().values) {
        const std::string& key = kv.first;
        if (key.compare(0, 4, "map.") != 0) continue;
        size_t dot = key.find('.', 4);
        if (dot == std::string::npos) continue;
        std::string guid = key.substr(4, dot - 4);
        std::string entry = key.substr(dot + 1);
        auto it = controller_maps_by_guid.find(guid);
        if (it == controller_maps_by_guid.end()) it = controller_maps_by_guid.emplace(guid, controller_map).first;
        apply_sources_to_map(it->second, entry.c_str(), kv.second.c_str());
    }
    return refresh_player_devices();
}

int refresh_player_devices(void) {
    psx_local_mouse_reset();
    bool netplay = psx_netplay_active() != 0;
    for (int p = 0; p < 2; ++p) {
        PlayerInput& pl = g_players[p];
        if (pl.gamepad) {
            bool connected = psx_sdl_gamepad_connected(pl.gamepad);
            std::string current = psx_sdl_gamepad_guid_text(pl.gamepad);
            // An empty GUID on either side counts as a match, so a connected pad that reports none
            // is not closed and reopened at each refresh.
            bool keep =
                connected && pl.kind == PLAYER_GAMEPAD && (pl.guid[0] == '\0' || current.empty() || current == pl.guid);
            if (!keep) {
                close_gamepad(pl);
                clear_bookkeeping(pl);
                if (pl.kind == PLAYER_GAMEPAD) search_and_open(p);
            }
        } else if (pl.kind != PLAYER_GAMEPAD) {
            clear_bookkeeping(pl);
        } else {
            search_and_open(p);
        }
        // During netplay the devices are still refreshed, but the ports are not presented anew.
        if (!netplay) present_port(p);
    }
    return 1;
}

void close_controller(void) {
    for (PlayerInput& pl : g_players) {
        close_gamepad(pl);
        clear_bookkeeping(pl);
    }
}

bool dev_any_input_enabled(void) {
    if (s_dev_input < 0) {
        const char* v = env_get("PSX_DEV_INPUT");
        std::string s = trim_copy(v ? v : "");
        for (char& c : s) c = (char)std::tolower((unsigned char)c);
        s_dev_input = (s == "1" || s == "on" || s == "yes" || s == "true") ? 1 : 0;
    }
    return s_dev_input == 1;
}

void player_devices_reset_for_test(void) { s_dev_input = -1; }

void gamepads_update(void) { psx_sdl_input_update(); }

bool psx_controller_name_is_wheel(const char* name) {
    if (!name || !*name) return false;
    std::string s = name;
    for (char& c : s) c = (char)std::tolower((unsigned char)c);
    static const char* const kMarks[] = {"wheel", "g29",           "g920",         "g923",    "g27",
                                         "g25",   "driving force", "t150",         "t300",    "t500",
                                         "t248",  "tx racing",     "thrustmaster", "fanatec", "moza"};
    for (const char* m : kMarks)
        if (s.find(m) != std::string::npos) return true;
    return false;
}

// Codes come in two forms. 1 to 26 and 100 to 111 name one button or axis direction and need Back
// held as well; from 1001 up, code - 1000 is a mask of buttons that must all be held. 0, 1000 and
// the gaps match nothing.
bool hotkey_shortcut_down(int action, int code) {
    PsxSdlGamepad* pad = g_players[0].gamepad;
    if (code == 0 || !pad) return false;
    bool direct = action >= 0 && action < 32 && (g_direct_shortcut_allowed >> action & 1u) != 0;
    if (action == 0) direct = direct && g_rewind_enabled && !psx_rewind_title_blocked();
    if (code < 0) return false;
    const int kBack = 4;
    if (code <= 999) {
        if (!psx_sdl_gamepad_button(pad, kBack)) return false;
        if (code >= 1 && code <= 26) return psx_sdl_gamepad_button(pad, code - 1);
        if (code >= 100 && code <= 111) {
            // Two codes share an axis: 105 is axis 2 above 16000, and 104 is the same axis below
            // -16000.
            int v = psx_sdl_gamepad_axis(pad, (code - 100) / 2);
            return (code & 1) ? v > 16000 : v < -16000;
        }
        return false;
    }
    if (code == 1000) return false;
    uint32_t mask = (uint32_t)(code - 1000);
    bool single = (mask & (mask - 1)) == 0;
    // A one-button mask needs Back too, unless the action may work directly. Code 1048 has mask
    // 48, buttons 4 and 5, so this test does not apply to it.
    if (!direct && single && !psx_sdl_gamepad_button(pad, kBack)) return false;
    for (int i = 0; i < 32; ++i) {
        if (!(mask >> i & 1u)) continue;
        if (i > 25 || !psx_sdl_gamepad_button(pad, i)) return false;
    }
    return true;
}
