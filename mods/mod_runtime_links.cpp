// What the mod runtime gives the layers below it: the plan's guarded writes at the apply address,
// the plugins' hooks and their context, the draw-distance clamp sites, guest memory as plugins
// see it, the host-output scope, texture packets, the VBlank callbacks and the netplay flags.
#include "mods/mod_netplay.h"
#include "mods/mod_runtime.h"

namespace {

constexpr ModLinks kModLinks = {
    .psx_mod_dispatch_guest_function = psx_mod_dispatch_guest_function,
    .mod_runtime_on_dispatch = mod_runtime_on_dispatch,
    .psx_mod_function_entry_active = psx_mod_function_entry_active,
    .mod_runtime_function_entry_context_save = mod_runtime_function_entry_context_save,
    .mod_runtime_function_entry_context_restore = mod_runtime_function_entry_context_restore,
    .psx_mod_function_entry = psx_mod_function_entry,
    .psx_mod_instruction = psx_mod_instruction,
    .psx_mod_function_entry_hooked = psx_mod_function_entry_hooked,
    .psx_mod_instruction_hooked = psx_mod_instruction_hooked,
    .psx_draw_distance_clamp_find = psx_draw_distance_clamp_find,
    .psx_mod_read_half = psx_mod_read_half,
    .psx_mod_read_word = psx_mod_read_word,
    .psx_mod_write_half = psx_mod_write_half,
    .psx_mod_write_word = psx_mod_write_word,
    .psx_mod_host_output_scope = psx_mod_host_output_scope,
    .mod_texture_packet_bank = mod_texture_packet_bank,
    .mod_texture_packet_precision = mod_texture_packet_precision,
    .mod_runtime_on_vblank = mod_runtime_on_vblank,
    .mod_texture_bank_pixels = mod_texture_bank_pixels,
    .mod_texture_bank_batchable = mod_texture_bank_batchable,
    .psx_mod_netplay_is_active = psx_mod_netplay_is_active,
    .psx_mod_netplay_requires_texture_banks = psx_mod_netplay_requires_texture_banks,
};

}  // namespace

void mod_runtime_install_links(void) { mod_set_links(&kModLinks); }
