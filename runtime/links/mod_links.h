// What the layers below the mod runtime ask of it: the plugins' hooks on dispatch, function entry
// and single instructions, the draw-distance clamp sites, guest memory as mods see it, the
// host-output scope, texture packets and the per-vblank callback. The hook counts and the clamp
// switch that the hot paths test live here, on the machine's floor; the mod runtime writes them.
// The defaults answer as if no mod were loaded: no hook runs, no clamp site is found, guest
// memory through mods reads 0 and drops writes, no texture bank has texels.
// mod_runtime_install_links (mods/) fills the table at start-up.
#pragma once

#include <cstdint>

// The CPU record is the bus's, a layer up (runtime/bus/cpu_state.h); these slots only pass it on.
struct CPUState;

extern "C" {

// The mod hook context carried across code that leaves guest execution by a long jump: the
// function-entry nesting, the calling plugin (opaque here), the hook's CPU and its finish flag.
struct ModFunctionEntryContext {
    uint32_t depth;
    const void* plugin;
    CPUState* cpu;
    uint32_t finished;
};
struct PSXDrawDistanceClampSite {
    uint32_t address;
    uint32_t instruction;
    uint32_t reg;
    int32_t maximum;
};

// Non-zero while plugins replace guest functions, hook function entries or single instructions.
// Shared: mod hook tables tested per function entry or instruction by compiled code.
extern int32_t g_psx_mod_guest_functions;
extern int32_t g_psx_mod_function_entry_hooks;
extern int32_t g_psx_mod_instruction_hooks;
// Non-zero while the draw-distance clamp is live (sites installed and the plugins' switch on).
// Shared: mod hook tables tested per function entry or instruction by compiled code.
extern int32_t g_psx_draw_distance_clamp_live;

}  // extern "C"

struct ModLinks {
    // Execution hooks.
    int (*psx_mod_dispatch_guest_function)(CPUState* ctx, uint32_t target);
    void (*mod_runtime_on_dispatch)(uint32_t target);
    int (*psx_mod_function_entry_active)(void);
    void (*mod_runtime_function_entry_context_save)(ModFunctionEntryContext* out);
    void (*mod_runtime_function_entry_context_restore)(const ModFunctionEntryContext* in);
    int (*psx_mod_function_entry)(CPUState* ctx, uint32_t target);
    void (*psx_mod_instruction)(CPUState* ctx, uint32_t pc, uint32_t word);
    // Whether a function-entry hook watches the entry at `address`, and whether an instruction
    // hook lies in [lo, hi) (29-bit addresses). Compiled code that would pass one by is left to
    // the interpreter, which runs it.
    int (*psx_mod_function_entry_hooked)(uint32_t address);
    int (*psx_mod_instruction_hooked)(uint32_t lo, uint32_t hi);
    // The clamp site at pc whose instruction is `word`, else null.
    const PSXDrawDistanceClampSite* (*psx_draw_distance_clamp_find)(uint32_t pc, uint32_t word);
    // Guest memory as the mod runtime offers it.
    uint32_t (*psx_mod_read_half)(uint32_t address);
    uint32_t (*psx_mod_read_word)(uint32_t address);
    void (*psx_mod_write_half)(uint32_t address, uint32_t value);
    void (*psx_mod_write_word)(uint32_t address, uint32_t value);
    // Devices: inside a mod's host-side output scope the guest cycle scale ignores its gates.
    int (*psx_mod_host_output_scope)(void);
    // GPU: mod texture packets and the per-vblank plugin callback.
    uint32_t (*mod_texture_packet_bank)(uint32_t address, const uint32_t* words, uint32_t count);
    int (*mod_texture_packet_precision)(uint32_t address, float weights[3], float xy[6]);
    void (*mod_runtime_on_vblank)(void);
    // Renderers: a texture bank's texels (null when it has none), and whether a primitive drawn
    // from a bank may join a batch (semi mode -1 for an opaque one).
    const uint16_t* (*mod_texture_bank_pixels)(uint64_t key, int* width, int* height);
    int (*mod_texture_bank_batchable)(int bank_selected, int mask_check, int semi_mode);
    // Netplay: whether a session runs and whether its title profile needs texture banks (dual
    // authority keeps banks only then).
    int (*psx_mod_netplay_is_active)(void);
    int (*psx_mod_netplay_requires_texture_banks)(void);
};

// Shared: a table of the layer above, filled once by its owner and called through on hot paths.
extern ModLinks g_mod_links;
// Installs a copy of *links whose empty slots take the defaults; null restores every default.
void mod_set_links(const ModLinks* links);

// The hooks through the table, for the plain function pointers handed to compiled code.
extern "C" {
int mod_links_dispatch_guest_function(CPUState* ctx, uint32_t target);
int mod_links_function_entry(CPUState* ctx, uint32_t target);
void mod_links_instruction(CPUState* ctx, uint32_t pc, uint32_t word);
}
