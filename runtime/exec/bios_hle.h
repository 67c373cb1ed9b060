// BIOS high-level emulation front: one hook, consulted by the dispatcher for every address,
// that can carry out the kernel's event calls natively (event tier) and skip the BIOS shell's
// intro once (boot skip); every vector call it sees is logged in a ring.
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"

extern "C" {

typedef int (*PsxBiosHleHook)(CPUState* ctx, uint32_t physical);
// Shared: the high-level call hook BIOS modules test per dispatch through their slot table.
extern PsxBiosHleHook g_psx_bios_hle_hook;

struct PsxBiosHleRequest {
    uint32_t event_tier;  // event tier requested
    uint32_t keep_intro;  // keep the intro
    uint32_t boot_skip;   // boot skip requested
    uint32_t has_anchor;  // the image has a DeliverEvent anchor
    uint32_t has_shell;   // the image has a shell entry
    uint32_t game_entry_known;
};

struct PsxBiosHlePlan {
    uint32_t event_tier_on;
    uint32_t boot_skip_on;
    uint32_t event_tier_unavailable;
    uint32_t boot_skip_unavailable;
};

struct PsxHleCallRecord {
    uint64_t seq;
    uint64_t cycle_first;
    uint64_t cycle_last;
    uint32_t vector;  // 0xA0, 0xB0, 0xC0 or the shell address
    uint32_t function;
    uint32_t a0, a1, a2, a3, ra, result;
    uint32_t repeat;
    uint32_t tcb;
    uint8_t outcome;  // 0 passed to the BIOS, 1 emulated, 2 shell skipped
    uint8_t in_exception;
};

enum : uint32_t { PSX_HLE_RING_SIZE = 16384 };

void psx_bios_hle_plan(PsxBiosHlePlan* out, const PsxBiosHleRequest* request);
void psx_bios_hle_configure(int event_tier, int boot_skip);
int bios_hle_dispatch(CPUState* ctx, uint32_t physical);
uint32_t psx_bios_hle_enabled(void);
uint32_t psx_bios_hle_boot_skip_enabled(void);
uint32_t psx_bios_hle_boot_turbo_active(void);
const char* psx_bios_hle_backend_name(void);
uint64_t psx_hle_ring_seq(void);
const PsxHleCallRecord* psx_hle_ring_entry(uint64_t n);

// Test support: empties the ring.
void psx_bios_hle_reset_ring_for_tests(void);

}  // extern "C"
