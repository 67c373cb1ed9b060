/*
 * Holds the hook counts, the clamp switch and the table through which lower layers reach the mod
 * runtime. Until a table is installed, every slot leads to a stub that leaves guest state alone
 * and, where it returns something, returns 0 or null. The globals and the table are set
 * separately: installing or resetting the table does not touch the four globals.
 */
#include "runtime/links/mod_links.h"

#include <cstring>

#include "runtime/links/links_table.h"

extern "C" {
int32_t g_psx_mod_guest_functions;
int32_t g_psx_mod_function_entry_hooks;
int32_t g_psx_mod_instruction_hooks;
int32_t g_psx_draw_distance_clamp_live;
}

namespace {

int no_guest_function(CPUState*, uint32_t) { return 0; }
void no_dispatch_note(uint32_t) {}
int no_entry_active(void) { return 0; }
void empty_context(ModFunctionEntryContext* out) {
    // Zeroes the whole context, so what the caller carries until the restore is depth 0 with null
    // pointers rather than indeterminate bytes; the default restore ignores it.
    if (out) std::memset(out, 0, sizeof *out);
}
void no_context(const ModFunctionEntryContext*) {}
void no_instruction(CPUState*, uint32_t, uint32_t) {}
int not_hooked(uint32_t) { return 0; }
int no_instruction_hooked(uint32_t, uint32_t) { return 0; }
const PSXDrawDistanceClampSite* no_clamp_site(uint32_t, uint32_t) { return nullptr; }
uint32_t read_nothing(uint32_t) { return 0; }
void write_nothing(uint32_t, uint32_t) {}
int outside_scope(void) { return 0; }
uint32_t no_bank(uint32_t, const uint32_t*, uint32_t) { return 0; }
// Leaves both arrays unwritten, so a caller must not read them after a 0.
int no_precision(uint32_t, float*, float*) { return 0; }
void no_vblank(void) {}
const uint16_t* no_bank_pixels(uint64_t, int* width, int* height) {
    // Either size pointer may be null; sizes are cleared along with the null result, so no stale
    // extent is left behind.
    if (width) *width = 0;
    if (height) *height = 0;
    return nullptr;
}
int not_batchable(int, int, int) { return 0; }
int no_netplay(void) { return 0; }

constexpr ModLinks kAbsent = {
    .psx_mod_dispatch_guest_function = no_guest_function,
    .mod_runtime_on_dispatch = no_dispatch_note,
    .psx_mod_function_entry_active = no_entry_active,
    .mod_runtime_function_entry_context_save = empty_context,
    .mod_runtime_function_entry_context_restore = no_context,
    .psx_mod_function_entry = no_guest_function,
    .psx_mod_instruction = no_instruction,
    .psx_mod_function_entry_hooked = not_hooked,
    .psx_mod_instruction_hooked = no_instruction_hooked,
    .psx_draw_distance_clamp_find = no_clamp_site,
    .psx_mod_read_half = read_nothing,
    .psx_mod_read_word = read_nothing,
    .psx_mod_write_half = write_nothing,
    .psx_mod_write_word = write_nothing,
    .psx_mod_host_output_scope = outside_scope,
    .mod_texture_packet_bank = no_bank,
    .mod_texture_packet_precision = no_precision,
    .mod_runtime_on_vblank = no_vblank,
    .mod_texture_bank_pixels = no_bank_pixels,
    .mod_texture_bank_batchable = not_batchable,
    .psx_mod_netplay_is_active = no_netplay,
    .psx_mod_netplay_requires_texture_banks = no_netplay,
};

}  // namespace

ModLinks g_mod_links = kAbsent;

void mod_set_links(const ModLinks* links) { g_mod_links = links_complete(links, kAbsent); }

// Looks the slot up on each call, so code handed this address before an install still reaches the
// hook installed later.
int mod_links_dispatch_guest_function(CPUState* ctx, uint32_t target) {
    return g_mod_links.psx_mod_dispatch_guest_function(ctx, target);
}
int mod_links_function_entry(CPUState* ctx, uint32_t target) { return g_mod_links.psx_mod_function_entry(ctx, target); }
void mod_links_instruction(CPUState* ctx, uint32_t pc, uint32_t word) {
    g_mod_links.psx_mod_instruction(ctx, pc, word);
}
