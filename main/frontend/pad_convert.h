// Gamepad to pad values: the active-low button word through a controller map, and the four
// stick bytes through a radial deadzone (or from mapped sources when the map moved a stick).
#pragma once

#include <cstdint>

#include "main/frontend/input_config.h"

struct PsxSdlGamepad;
struct PlayerInput;

extern int32_t controller_anti_deadzone;  // 0 at program start

// 0xFFFF for a null gamepad. In analog form stick axes 0..3 never act as buttons; in digital
// form entries also clear their digital bits. Buttons set in `exclude` are not read.
uint16_t controller_pad_buttons(const ControllerMap& map, PsxSdlGamepad* gamepad, bool analog, int deadzone,
                                uint32_t exclude);
// LX, LY, RX, RY of a player (slot is the 1-based player number).
void pad_sticks_for(const PlayerInput& player, int slot, uint8_t out[4]);
// Overlays the sticks of every connected gamepad that is off centre; later pads win.
void dev_any_controller_sticks(uint8_t sticks[4]);
// Whether a source fires at `threshold` (nothing skipped).
bool controller_source_fires(PsxSdlGamepad* gamepad, const ControllerSource& src, int threshold);

extern "C" {
void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, uint8_t* out_x, uint8_t* out_y);
// Mod API: 1 when out holds the local player's sticks.
int psx_mod_read_local_pad_sticks(unsigned port, uint8_t out[4]);
}
