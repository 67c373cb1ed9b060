// PLACEHOLDER for the mod runtime: no replacements, no hooks.
#include "runtime/exec/neighbours.h"

#include <cstring>

extern "C" {
// Zero from static storage, and nothing here raises it; the same holds for the two hook words
// below.
int32_t g_psx_mod_guest_functions;
int psx_mod_dispatch_guest_function(CPUState*, uint32_t) { return 0; }
void mod_runtime_on_dispatch(uint32_t) {}
int psx_mod_function_entry_active(void) { return 0; }
// Hands out a zeroed context, so the matching restore, which ignores its argument, is never given
// uninitialised data.
void mod_runtime_function_entry_context_save(PsxModEntryContext* out) {
    if (out) std::memset(out, 0, sizeof *out);
}
void mod_runtime_function_entry_context_restore(const PsxModEntryContext*) {}
int32_t g_psx_mod_function_entry_hooks;
int psx_mod_function_entry(CPUState*, uint32_t) { return 0; }
int32_t g_psx_mod_instruction_hooks;
void psx_mod_instruction(CPUState*, uint32_t, uint32_t) {}
}
