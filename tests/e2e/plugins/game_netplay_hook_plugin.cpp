// The title's own netplay hook at the demo overlay's entry: the round argument (a2) becomes 9.
// It runs only in a netplay session, or with PSX_GAME_FILTER_OFFLINE_PROBE=1.
#include "mods/mod_plugin.h"

namespace {

void round_nine(CPUState* cpu, uint32_t) { cpu->gpr[6] = 9; }

__attribute__((constructor)) void register_game_netplay_hook() {
    psx_game_register_netplay_function_entry(0x80100000u, round_nine);
}

}  // namespace
