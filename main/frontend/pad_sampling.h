// Pad sampling into the serial port: once per vertical blank each port's frame is built from
// its player's device (keyboard bindings or a gamepad through its map), the mod stages and the
// digital/analog policy, and handed to the serial port.
#pragma once

#include <cstdint>

#include "main/frontend/netplay.h"

struct PlayerInput;
struct PSXModControllerPolicyState;

typedef uint32_t (*PSXModControllerPolicyFn)(const PSXModControllerPolicyState* state);

struct PSXModControllerPolicyState {
    uint32_t struct_size;  // 48
    uint32_t player;       // 1-based
    uint32_t port;         // 0-based
    uint32_t default_mode;
    uint32_t mode;
    uint32_t stick_active;
    uint32_t dpad_active;
    uint32_t buttons;
    uint32_t sticks[4];
};
static_assert(sizeof(PSXModControllerPolicyState) == 48);

// Installed by the mod setters; cleared when a game session starts.
struct ModControllerPolicy {
    PSXModControllerPolicyFn callback;  // null when none
    int32_t initial_mode;               // 1 analog, 2 digital
    int32_t config_capable;
};
extern ModControllerPolicy g_mod_controller_policy[2];
extern int32_t g_mod_controller_mode_override[2];  // -1 none, else 1 or 2
extern int g_offline_pad_count;                    // ports sampled, 1 or 2

struct PadSources {
    bool player_device;
    bool keyboard;
    bool any_gamepad;
};

void sample_pad_into_sio(void);
// 1 when a frame was written; 0 when the port has no source.
int capture_pad_slot_view(int port, PsxNetPad* out, bool neutral, bool want_sticks);
int capture_pad_slot_exclusive(int port, PsxNetPad* out, int sio_port);
int controller_policy_resolve_mode(int port, int player, int default_mode, const PadSources& sources,
                                   const PlayerInput& input, uint16_t buttons, const uint8_t sticks[4]);
void apply_input_override_to_sio(uint16_t buttons);
void env_pad_hold_apply(void);
bool local_mouse_live(void);
int capture_local_human_pad(const PsxNetPad* pad, int player);
// Forgets the parsed PSX_HOLD_PADS and the policy message counters (tests).
void pad_sampling_reset_for_test(void);
