// "test.entry-round": at the demo overlay's entry, the round argument (a2) becomes the plugin's
// "round" option.
#include <cstdlib>

#include "mods/mod_plugin.h"

namespace {

constexpr uint32_t kOverlayEntry = 0x80100000u;

void set_round(CPUState* cpu, uint32_t) {
    char value[16];
    if (psx_mod_current_option_value("round", value, sizeof value))
        cpu->gpr[6] = (uint32_t)std::strtoul(value, nullptr, 10);
}

__attribute__((constructor)) void register_entry_round() {
    psx_mod_register_function_entry_plugin("test.entry-round", kOverlayEntry, set_round);
}

}  // namespace
