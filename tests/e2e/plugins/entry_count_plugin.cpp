// "test.entry-count": counts the entries of the guest function at its option "routine" and
// prints the count to standard error every 300 VBlanks, as "test.entry-count: <n> entries".
#include <cstdio>
#include <cstdlib>

#include "mods/mod_plugin.h"

namespace {

constexpr const char* kId = "test.entry-count";

uint64_t s_entries = 0;
uint64_t s_vblanks = 0;

void entered(CPUState*, uint32_t) { ++s_entries; }

void vblank() {
    if (++s_vblanks % 300 == 0) std::fprintf(stderr, "test.entry-count: %llu entries\n", (unsigned long long)s_entries);
}

void activated() {
    static bool registered = false;
    char value[16];
    if (!registered && psx_mod_current_option_value("routine", value, sizeof value))
        registered = psx_mod_register_function_entry_plugin(kId, (uint32_t)std::strtoul(value, nullptr, 10), entered) == 1;
}

__attribute__((constructor)) void register_entry_count() {
    psx_mod_register_activation_plugin(kId, activated);
    psx_mod_register_vblank_plugin(kId, vblank);
}

}  // namespace
