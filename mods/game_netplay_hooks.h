// The game's netplay hooks as the plugin dispatcher sees them. Internal to mods/ and its tests.
#pragma once

#include <cstdint>

#include "mods/mod_netplay.h"

// 1 registered or already there, 0 refused (address 0, or neither hook nor filter).
int register_game_netplay_hook(uint32_t address, PsxGameNetplayHook hook, PsxGameNetplayFilter filter);
uint32_t game_netplay_hook_count();
// The last step of a guest function entry: 1 when a filter skipped the function (pc = ra).
int game_netplay_function_entry(CPUState* cpu, uint32_t address);
// The function-entry hook count the dispatcher tests must include the game's records; the
// plugin hooks' owner recounts it.
void game_netplay_hooks_changed();
// Test-only: empties the table and forgets the switch.
void game_netplay_reset_for_tests();
