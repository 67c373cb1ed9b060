// Registry of BIOS backends (at most 8) and the two entry points through which the runtime
// enters guest code. Both entry points forward to the active backend's dispatcher.
#pragma once

#include <cstdint>

#include "runtime/exec/cpu_state.h"

extern "C" {

// One BIOS image. The active image's copy is the global of the same name below, so the type
// is spelled `struct psx_bios_image` where the global is in scope.
struct psx_bios_image {
    uint32_t kbless_ram_lo;      // kernel code window in RAM, first address
    uint32_t kbless_ram_hi;      // end of that window, exclusive
    uint32_t kbless_rom_off;     // offset in the ROM image of the bytes at kbless_ram_lo
    uint32_t shell_entry_phys;   // physical shell entry; 0 = none
    uint32_t deliver_event_ret;  // return point inside the kernel's event delivery; 0 = none
    uint32_t size;
    uint32_t crc32;
    uint32_t image_wordsum;
    const char* sha256;    // 64 lower-case hex characters
    const char* image_id;  // short name, e.g. "OPENBIOS"
    uint32_t bundled;      // nonzero for the image built into the program
};

typedef void (*psx_bios_dispatch_fn)(CPUState* ctx, uint32_t target);
typedef void (*psx_bios_dispatch_call_fn)(CPUState* ctx, uint32_t target, uint32_t return_addr);

struct psx_bios_kernel_body {
    uint32_t entry;
    uint32_t start;
    uint32_t end;  // exclusive
};

struct psx_bios_patch_range {
    uint32_t start;
    uint32_t end;  // exclusive
};

struct psx_bios_backend {
    const struct psx_bios_image* image;
    psx_bios_dispatch_fn dispatch;
    psx_bios_dispatch_call_fn dispatch_call;
    const psx_bios_kernel_body* kernel_bodies;
    uint32_t kernel_body_count;
    const psx_bios_patch_range* kernel_patch_ranges;
    uint32_t kernel_patch_range_count;
};

enum { PSX_BIOS_REGISTRY_MAX = 8 };

// The built-in list, supplied with the recompiled BIOS.
extern const psx_bios_backend* const psx_bios_builtin_registry[];
extern const uint32_t psx_bios_builtin_registry_count;

// Registry state.
extern const psx_bios_backend* psx_bios_registry[PSX_BIOS_REGISTRY_MAX];
extern uint32_t psx_bios_registry_count;

// Active state: the backend and copies of its descriptor and tables.
extern const psx_bios_backend* psx_bios_active;
extern struct psx_bios_image psx_bios_image;
extern const psx_bios_kernel_body* psx_bios_kernel_bodies;
extern uint32_t psx_bios_kernel_body_count;
extern const psx_bios_patch_range* psx_bios_kernel_patch_ranges;
extern uint32_t psx_bios_kernel_patch_range_count;

// 1 registered or already present; 0 for null, image-less, or a full registry.
int psx_bios_register(const psx_bios_backend* backend);
uint32_t psx_bios_registry_seeded_count(void);
void psx_bios_registry_ctor(void);
const psx_bios_backend* psx_bios_find(const char* image_id);
const psx_bios_backend* psx_bios_bundled(void);
int psx_bios_has_selectable(void);
// 1 activated; 0 for a null backend or one without image. Turns BIOS high-level emulation off.
int psx_bios_activate(const psx_bios_backend* backend);

// Forward to the active backend; nothing happens without one.
void psx_dispatch(CPUState* ctx, uint32_t target);
void psx_dispatch_call(CPUState* ctx, uint32_t target, uint32_t return_addr);

// Test support: forgets the registry and the active backend, so the next operation seeds
// again from `list` (null: the built-in list).
void psx_bios_registry_reset_for_tests(const psx_bios_backend* const* list, uint32_t count);

}  // extern "C"
