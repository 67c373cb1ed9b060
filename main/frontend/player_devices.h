// Player devices: which host device drives each of the two pad ports, the gamepads they hold
// open as pads come and go, steering-wheel detection, and the pad type each port presents.
#pragma once

#include <cstdint>

struct PsxSdlGamepad;

enum PlayerKind : int32_t { PLAYER_NONE = 0, PLAYER_KEYBOARD = 1, PLAYER_GAMEPAD = 2 };
enum PlayerMode : int32_t { PAD_MODE_ANALOG = 1, PAD_MODE_DIGITAL = 2 };

struct PlayerInput {
    int32_t kind;              // PlayerKind
    char guid[40];             // preferred gamepad; empty = any. Follows the opened device.
    int32_t mode;              // PlayerMode
    int32_t deadzone;          // not above 0: controller_deadzone
    PsxSdlGamepad* gamepad;    // open gamepad or null
    int32_t instance_id;       // of the open gamepad, -1 when none
    int32_t last_instance_id;  // the instance this player last opened, -1 when unknown
    uint8_t rumble_small;      // last motor values sent
    uint8_t rumble_large;
    uint8_t rumble_valid;
    uint8_t rumble_reported;  // a rejection was already logged
    uint8_t wheel;            // the open pad is a steering wheel: the port presents a JogCon
};

// Player 1 is port 0.
extern PlayerInput g_players[2];

// Applies the player and map keys of brindle-port.ini, then refreshes the devices.
int brindle_apply_players(void);
// Reconciles both players with the connected gamepads and sets each port's presentation.
// Always 1.
int refresh_player_devices(void);
void close_controller(void);
bool dev_any_input_enabled(void);
bool psx_controller_name_is_wheel(const char* name);
// Whether the pad shortcut `code` of hotkey `action` (0 rewind, 1 save-state menu, 2 fast
// forward, 3 fast-forward toggle) is held on player 1's gamepad.
bool hotkey_shortcut_down(int action, int code);
// Lets SDL take in the gamepads' current state.
void gamepads_update(void);
// Forgets the cached developer input switch (tests).
void player_devices_reset_for_test(void);
