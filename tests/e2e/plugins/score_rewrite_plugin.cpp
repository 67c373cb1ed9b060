// "test.score-rewrite": once the game has started, a VBlank callback rewrites the addiu that adds
// 10 at its option "address" to add 25, once.
#include <cstdlib>

#include "mods/mod_plugin.h"

namespace {

bool adds_10(uint32_t word) { return (word >> 26) == 0x09u && (word & 0xFFFFu) == 10u; }
bool s_done = false;

void rewrite_score() {
    if (s_done || !psx_mod_game_started()) return;
    char value[16];
    if (!psx_mod_current_option_value("address", value, sizeof value)) return;
    const uint32_t address = (uint32_t)std::strtoul(value, nullptr, 10);
    const uint32_t word = psx_mod_read_word(address);
    if (!adds_10(word)) return;
    psx_mod_write_code_word(address, (word & 0xFFFF0000u) | 25u);
    s_done = true;
}

__attribute__((constructor)) void register_score_rewrite() {
    psx_mod_register_vblank_plugin("test.score-rewrite", rewrite_score);
}

}  // namespace
