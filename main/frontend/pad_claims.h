// Pad hotkey claims (player 1's buttons bound to host shortcuts never reach the game while
// held) and controller rumble (the motors the guest set, forwarded to the players' gamepads).
#pragma once

#include <cstdint>

// Pad shortcut codes from the settings; 1000 + mask means a set of SDL gamepad buttons.
extern int32_t g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward,
    g_hotkey_pad_fast_forward_toggle;
// Bit 0 rewind, 1 save-state menu, 2 fast forward, 3 fast-forward latch: single button, no Back.
extern uint32_t g_direct_shortcut_allowed;
extern int g_rewind_enabled;
extern uint32_t g_p1_claimed_buttons;  // read by the pad sampler for port 0
extern uint32_t g_p1_claim_latched;
extern uint32_t g_rumble_vblank;

struct ModRumble {
    uint8_t small_on;
    uint8_t large;
    uint8_t active;
    uint32_t stamp;  // g_rumble_vblank when the mod set it
};
extern ModRumble g_mod_rumble[2];

// Once per vertical blank, windowed or not.
void pad_hotkey_claims_tick(void);
// Once per vertical blank; the frame driver skips it in headless runs unless PSX_RUMBLE_TRACE
// is set.
void controller_rumble_tick(void);
// Forgets the cached trace switch (tests).
void pad_claims_reset_for_test(void);
