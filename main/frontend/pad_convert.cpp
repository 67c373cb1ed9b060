/*
 * Converts SDL gamepad and keyboard state into the button word and stick bytes of a pad. Buttons
 * go through the controller map source by source. Sticks take one of two paths: an unmapped stick
 * goes through the radial deadzone, a remapped one gives full deflections. The mod entry point
 * picks the player's device, or the developer overlay of all gamepads on port 0, and sets the
 * sticks to centre before anything can fail.
 */
#include "main/frontend/pad_convert.h"

#include <cmath>

#include "config/brindle_port.h"
#include "config/host_keymap.h"
#include "config/keybinds.h"
#include "main/frontend/netplay.h"
#include "main/frontend/player_devices.h"
#include "platform/sdl_compat.h"

int32_t controller_anti_deadzone = 0;

namespace {

// A player deadzone of 0 or less means "not set" and falls back to the global one.
int threshold_of(int deadzone) { return deadzone > 0 ? deadzone : controller_deadzone; }

// Relies on the map holding a stick's entries in the order up, down, left, right from index up.
// One extra or different source in any of the four makes the whole stick count as remapped.
bool stick_is_natural(const ControllerMap& map, int up, int axis_y, int axis_x) {
    const ControllerSource want[4] = {{CONTROLLER_SOURCE_AXIS_NEG, axis_y},
                                      {CONTROLLER_SOURCE_AXIS_POS, axis_y},
                                      {CONTROLLER_SOURCE_AXIS_NEG, axis_x},
                                      {CONTROLLER_SOURCE_AXIS_POS, axis_x}};
    for (int i = 0; i < 4; ++i) {
        const PsxButtonMap& e = map[(size_t)(up + i)];
        if (e.sources.size() != 1 || !(e.sources[0] == want[i])) return false;
    }
    return true;
}

bool entry_fires(PsxSdlGamepad* pad, const PsxButtonMap& e, int threshold) {
    for (const ControllerSource& s : e.sources)
        if (controller_source_fires(pad, s, threshold)) return true;
    return false;
}

// One stick: natural axes through the deadzone, otherwise full deflections from the sources.
void stick_of(PsxSdlGamepad* pad, const ControllerMap& map, int up, int axis_x, int axis_y, int dz, uint8_t* ox,
              uint8_t* oy) {
    if (stick_is_natural(map, up, axis_y, axis_x)) {
        psx_stick_to_dualshock(psx_sdl_gamepad_axis(pad, axis_x), psx_sdl_gamepad_axis(pad, axis_y), dz,
                               controller_anti_deadzone, ox, oy);
        return;
    }
    // Later tests overwrite earlier ones, so right beats left and down beats up when opposite
    // sources fire together.
    uint8_t x = 0x80, y = 0x80;
    if (entry_fires(pad, map[(size_t)(up + 2)], dz)) x = 0;
    if (entry_fires(pad, map[(size_t)(up + 3)], dz)) x = 255;
    if (entry_fires(pad, map[(size_t)up], dz)) y = 0;
    if (entry_fires(pad, map[(size_t)(up + 1)], dz)) y = 255;
    *ox = x;
    *oy = y;
}

}  // namespace

bool controller_source_fires(PsxSdlGamepad* pad, const ControllerSource& s, int threshold) {
    switch (s.kind) {
    case CONTROLLER_SOURCE_BUTTON:
        return psx_sdl_gamepad_button(pad, s.index);
    case CONTROLLER_SOURCE_AXIS_POS:
        return psx_sdl_gamepad_axis(pad, s.index) > threshold;
    case CONTROLLER_SOURCE_AXIS_NEG:
        return psx_sdl_gamepad_axis(pad, s.index) < -threshold;
    default:
        return false;
    }
}

uint16_t controller_pad_buttons(const ControllerMap& map, PsxSdlGamepad* pad, bool analog, int deadzone,
                                uint32_t exclude) {
    if (!pad) return 0xFFFF;
    int threshold = threshold_of(deadzone);
    // The word is active low: all ones is nothing pressed, and each firing entry clears its bits.
    uint16_t word = 0xFFFF;
    for (const PsxButtonMap& e : map) {
        bool fired = false;
        for (const ControllerSource& s : e.sources) {
            bool axis = s.kind == CONTROLLER_SOURCE_AXIS_POS || s.kind == CONTROLLER_SOURCE_AXIS_NEG;
            // Without this skip, pushing a stick in analog form would also press whatever buttons
            // the map ties to its axes. Axes above 3 still act as buttons.
            if (analog && axis && s.index >= 0 && s.index <= 3) continue;
            // The index range is checked before the shift, because shifting a 32-bit value by 32
            // or more is undefined.
            if (s.kind == CONTROLLER_SOURCE_BUTTON && exclude != 0 && s.index >= 0 && s.index <= 31 &&
                (exclude >> s.index & 1u))
                continue;
            if (controller_source_fires(pad, s, threshold)) {
                fired = true;
                break;
            }
        }
        if (!fired) continue;
        word &= (uint16_t)~e.bits;
        if (!analog) word &= (uint16_t)~e.digital_bits;
    }
    return word;
}

// Scales the vector's length, not each axis, so the direction is kept. With x 20000, y 0, deadzone
// 8000 and no anti-deadzone, t is 12000 / 24767 = 0.4845, the scaled x is 15876, and 15876 >> 8 is
// 62, giving byte 190.
void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, uint8_t* out_x, uint8_t* out_y) {
    if (!out_x || !out_y) return;
    double a = anti_deadzone < 0 ? 0 : anti_deadzone > 32767 ? 32767 : anti_deadzone;
    *out_x = *out_y = 0x80;
    // Leaves before 32767 - d could become zero or negative as a divisor.
    if (deadzone >= 32767) return;
    double fx = (int16_t)x, fy = (int16_t)y;
    double m2 = fx * fx + fy * fy;
    double m = std::sqrt(m2);
    double d = deadzone < 0 ? 0 : deadzone;
    if (d >= m || m2 == 0) return;
    // A corner is longer than 32767, so its length is capped here, while s still divides by the
    // true length. Input (32767, 32767) therefore lands on the circle at about 23170 per axis,
    // byte 218.
    double t = ((m < 32767 ? m : 32767) - d) / (32767 - d);
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    double s = ((32767 - a) * t + a) / m;
    auto to_byte = [](double v) {
        double r = std::round(v);  // halves away from zero
        long iv = r < -32768 ? -32768 : r > 32767 ? 32767 : (long)r;
        // Maps the signed range to a byte: -32768 gives 0, 0 gives 128 and 32767 gives 255.
        return (uint8_t)(((iv >> 8) + 128) & 0xFF);
    };
    *out_x = to_byte(fx * s);
    *out_y = to_byte(fy * s);
}

void pad_sticks_for(const PlayerInput& player, int slot, uint8_t out[4]) {
    out[0] = out[1] = out[2] = out[3] = 0x80;
    if (player.kind == PLAYER_KEYBOARD) {
        psx_keybinds_sticks(psx_sdl_keyboard_state(nullptr), slot, &out[0], &out[1], &out[2], &out[3]);
        return;
    }
    if (player.kind != PLAYER_GAMEPAD || !player.gamepad) return;
    const ControllerMap& map = controller_map_for(player);
    int dz = player.deadzone >= 1 ? player.deadzone : controller_deadzone;
    stick_of(player.gamepad, map, MAP_LS_UP, 0, 1, dz, &out[0], &out[1]);
    stick_of(player.gamepad, map, MAP_RS_UP, 2, 3, dz, &out[2], &out[3]);
}

void dev_any_controller_sticks(uint8_t sticks[4]) {
    int32_t ids[64];
    int n = psx_sdl_joystick_ids(ids, 64);
    for (int i = 0; i < n; ++i) {
        if (!psx_sdl_is_gamepad(ids[i])) continue;
        PsxSdlGamepad* pad = psx_sdl_gamepad_from_id(ids[i]);
        if (!pad) pad = psx_sdl_gamepad_open(ids[i]);  // stays open
        if (!pad) continue;
        uint8_t lx, ly, rx, ry;
        psx_stick_to_dualshock(psx_sdl_gamepad_axis(pad, 0), psx_sdl_gamepad_axis(pad, 1), controller_deadzone,
                               controller_anti_deadzone, &lx, &ly);
        psx_stick_to_dualshock(psx_sdl_gamepad_axis(pad, 2), psx_sdl_gamepad_axis(pad, 3), controller_deadzone,
                               controller_anti_deadzone, &rx, &ry);
        // Each stick is judged separately, and a centred one leaves the array alone. One pad can
        // thus supply the left stick and another the right, over values the caller put there
        // before.
        if (lx != 0x80 || ly != 0x80) {
            sticks[0] = lx;
            sticks[1] = ly;
        }
        if (rx != 0x80 || ry != 0x80) {
            sticks[2] = rx;
            sticks[3] = ry;
        }
    }
}

int psx_mod_read_local_pad_sticks(unsigned port, uint8_t out[4]) {
    if (!out) return 0;
    out[0] = out[1] = out[2] = out[3] = 0x80;
    // The port test must come before g_players is indexed. Netplay and resimulation refuse live
    // input, and out already holds centred sticks by then.
    if (psx_netplay_active() || psx_netplay_is_resimulating() || port >= 2) return 0;
    bool dev = port == 0 && dev_any_input_enabled();
    const PlayerInput& pl = g_players[port];
    if (pl.kind == PLAYER_KEYBOARD || (pl.kind == PLAYER_GAMEPAD && pl.gamepad)) {
        pad_sticks_for(pl, (int)port + 1, out);
        return 1;
    }
    // A gamepad player with no open gamepad also gets here, so only the developer switch on port 0
    // still yields sticks.
    if (!dev) return 0;
    // The keyboard is read first because it writes all four bytes; the gamepads then replace only
    // sticks that are off centre.
    psx_keybinds_sticks(psx_sdl_keyboard_state(nullptr), (int)port + 1, &out[0], &out[1], &out[2], &out[3]);
    dev_any_controller_sticks(out);
    return 1;
}
