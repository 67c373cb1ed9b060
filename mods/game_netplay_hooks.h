// Registration of the game's netplay hooks; the dispatcher's side is in mod_runtime_state.h.
// Internal to mods/ and its tests.
#pragma once

#include <cstdint>

#include "mods/mod_netplay.h"

// 1 registered or already there, 0 refused (address 0, or neither hook nor filter).
int register_game_netplay_hook(uint32_t address, PsxGameNetplayHook hook, PsxGameNetplayFilter filter);
// Test-only: empties the table and forgets the switch.
void game_netplay_reset_for_tests();
