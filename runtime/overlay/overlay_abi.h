// The binary interface between the runtime and overlay libraries (and BIOS modules): the
// interface word, the exports a library offers and the service table it is handed. The slot
// order is shared with generated code that is not linked into the executable: never reorder.
#pragma once

#include <cstdint>

#include "generated/codegen_identity.h"  // OVERLAY_ABI_TAG, CODEGEN_VERSION, CODEGEN_HASH
#include "runtime/bus/cpu_state.h"

#define OVERLAY_FLAVOR 2u
#define OVERLAY_CALLBACK_SLOTS 52

extern "C" {

typedef void (*OverlayNativeFn)(CPUState* ctx);
typedef uint32_t (*OverlayAbiFn)(void);
typedef uint64_t (*OverlayPairIdFn)(void);
typedef void (*OverlayFlushFn)(void);

struct overlay_callbacks {
    void* slot[OVERLAY_CALLBACK_SLOTS];
};

enum OverlaySlot {
    OVL_SLOT_DISPATCH_CALL = 0,
    OVL_SLOT_CI = 1,
    OVL_SLOT_CI_AT = 2,
    OVL_SLOT_CPU_CHARGE = 3,
    OVL_SLOT_RESERVED = 7,
    OVL_SLOT_BAD_ENTRY = 16,
    OVL_SLOT_LAST_STORE_PC = 46,
};

typedef void (*OverlayInitFn)(const overlay_callbacks* table);

// Fills every slot (slot 7 stays null) and answers the table; callable any number of times.
overlay_callbacks* overlay_loader_callbacks(void);

// Services that exist only for generated code.
int overlay_dispatch_call_probed(CPUState* ctx, uint32_t target, uint32_t return_addr);
void overlay_ci_wrapper(CPUState* ctx);
void overlay_ci_at_wrapper(CPUState* ctx, uint32_t resume);
void overlay_cpu_charge(uint32_t cycles);
void psx_native_bad_entry(CPUState* ctx, int32_t owner, uint32_t pc);

void overlay_loader_bad_entry_stats(int32_t* owner, uint32_t* pc, uint64_t* count);
int overlay_loader_set_irq_suppress(int flag, uint32_t ratelimit);
void overlay_loader_get_irq_suppress(int* flag, uint32_t* ratelimit, uint64_t* suppressed);
void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* supp, uint64_t* none, uint64_t* sr, uint64_t* deliv,
                                     uint64_t* enter);
int32_t overlay_loader_call_unit_depth(void);

extern int32_t g_native_bad_entry;

}  // extern "C"
