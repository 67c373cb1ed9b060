/*
 * Runs two ticks per vertical blank for the players' gamepads. The first turns the shortcut
 * bindings into the set of player 1 buttons withheld from the game, and the second merges the
 * guest's motor values with a mod's request and drives the host motors. Both read the gamepad
 * handles in g_players, and the rumble tick also keeps the last motor values there to detect
 * changes. g_rumble_vblank is the clock against which mod requests age, so it advances before any
 * request is checked.
 */
#include "main/frontend/pad_claims.h"

#include <cstdio>
#include <cstdlib>

#include "config/user_settings.h"
#include "main/frontend/player_devices.h"
#include "platform/sdl_compat.h"
#include "runtime/devices/sio.h"
#include "runtime/exec/env_switch.h"
#include "savestate/inactive.h"
#include "savestate/savestate.h"
#include "savestate/savestate_menu.h"
#include "savestate/selfcheck.h"

int32_t g_hotkey_pad_rewind = MorvexV4::HOTKEY_PAD_REWIND_DEFAULT,
        g_hotkey_pad_save_state_menu = MorvexV4::HOTKEY_PAD_SAVE_STATE_MENU_DEFAULT,
        g_hotkey_pad_fast_forward = MorvexV4::HOTKEY_PAD_FAST_FORWARD_DEFAULT,
        g_hotkey_pad_fast_forward_toggle = MorvexV4::HOTKEY_PAD_FAST_FORWARD_TOGGLE_DEFAULT;
uint32_t g_direct_shortcut_allowed;
int g_rewind_enabled;
uint32_t g_p1_claimed_buttons;
uint32_t g_p1_claim_latched;
uint32_t g_rumble_vblank;
ModRumble g_mod_rumble[2];

namespace {

int s_trace = -1;  // -1 not read yet; PSX_RUMBLE_TRACE, any value set

bool trace_on() {
    if (s_trace < 0) {
        s_trace = env_switch_read("PSX_RUMBLE_TRACE", false) ? 1 : 0;
    }
    return s_trace == 1;
}

bool single_bit(uint32_t m) { return m != 0 && (m & (m - 1)) == 0; }

}  // namespace

void pad_claims_reset_for_test(void) { s_trace = -1; }

void pad_hotkey_claims_tick(void) {
    const int32_t codes[4] = {g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward,
                              g_hotkey_pad_fast_forward_toggle};
    uint32_t mask = 0;
    for (int a = 0; a < 4; ++a) {
        // A code below 1000 is no button mask and claims nothing. Code 1016 gives mask 16, which
        // is button 4 alone.
        if (!(g_direct_shortcut_allowed >> a & 1u) || codes[a] < 1000) continue;
        uint32_t m = (uint32_t)(codes[a] - 1000);
        if (!single_bit(m)) continue;
        // With rewind off or blocked for the title the button has no host use, so it stays with
        // the game.
        if (a == 0 && (!g_rewind_enabled || psx_rewind_title_blocked())) continue;
        mask |= m;
    }
    uint32_t held = 0;
    if (PsxSdlGamepad* pad = g_players[0].gamepad)
        for (int b = 0; b <= 25; ++b)
            if (psx_sdl_gamepad_button(pad, b)) held |= 1u << b;
    // A claimed button stays claimed until it is released, even if its binding goes away
    // meanwhile; otherwise the game would see a press halfway through. With 0x10 bound and held
    // the latch is 0x10; the mask dropping to 0 leaves it, and letting go clears it. No gamepad
    // means held is 0, which clears the latch.
    g_p1_claim_latched = (g_p1_claim_latched | mask) & held;
    g_p1_claimed_buttons = g_p1_claim_latched | mask;
}

void controller_rumble_tick(void) {
    bool trace = trace_on();
    ++g_rumble_vblank;
    for (int s = 0; s < 2; ++s) {
        PlayerInput& pl = g_players[s];
        uint8_t small = 0, large = 0;
        sio_get_pad_rumble(s, &small, &large);
        const ModRumble& mod = g_mod_rumble[s];
        // Unsigned subtraction keeps the age right when the counter wraps. A request stamped at
        // 100 counts up to tick 107.
        if (mod.active && g_rumble_vblank - mod.stamp <= 7u) {
            if (mod.small_on && small == 0) small = 255;
            if (mod.large > large) large = mod.large;
        }
        bool changed = !pl.rumble_valid || small != pl.rumble_small || large != pl.rumble_large;
        if (pl.gamepad) {
            bool running = small != 0 || large != 0;
            // Each call runs the motors for only 100 ms, so a running effect is sent again every
            // tick. Stopping is sent once, on the change, and not on the first tick, when nothing
            // was started.
            if (running || (changed && pl.rumble_valid)) {
                int rc =
                    psx_sdl_gamepad_rumble(pl.gamepad, (uint16_t)(large * 257), small ? 0xFFFF : 0, running ? 100 : 0);
                if (rc != 0 && !pl.rumble_reported) {
                    std::fprintf(stderr, "morvex runtime: controller for slot %d rejected rumble: %s\n", s + 1,
                                 psx_sdl_error());
                    pl.rumble_reported = 1;
                }
            }
            if (changed && trace) std::printf("morvex rumble: slot=%d small=%u large=%u\n", s + 1, small, large);
        } else if (changed && trace) {
            std::printf("morvex rumble: slot=%d small=%u large=%u host=none\n", s + 1, small, large);
        }
        pl.rumble_small = small;
        pl.rumble_large = large;
        pl.rumble_valid = 1;
    }
}
