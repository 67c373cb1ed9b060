// The active BIOS as the machine runs it: its image's description, its kernel bodies and patch
// ranges, and the backend whose dispatchers the two entry points below forward to. The bus reads
// the description on its paths and the execution core and the overlay loader enter guest code
// through the entry points, so all of it lives here, beneath them; the BIOS registry
// (runtime/bios/bios_registry.h) picks the backend and fills it.
#pragma once

#include <cstdint>

extern "C" {

struct CPUState;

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

// Active state: the backend and copies of its descriptor and tables. Shared: the registry sets
// them through psx_bios_set_active when it activates a backend; the bus, the execution core and
// the shell read them.
extern const psx_bios_backend* psx_bios_active;
// Shared: the active BIOS image the core's high-level calls read per BIOS call.
extern struct psx_bios_image psx_bios_image;
extern const psx_bios_kernel_body* psx_bios_kernel_bodies;
extern uint32_t psx_bios_kernel_body_count;
extern const psx_bios_patch_range* psx_bios_kernel_patch_ranges;
extern uint32_t psx_bios_kernel_patch_range_count;
// The registry's one writer of the above: copies the backend's descriptor and tables, or clears
// them all for null.
void psx_bios_set_active(const psx_bios_backend* backend);

// Forward to the active backend; nothing happens without one.
void psx_dispatch(CPUState* ctx, uint32_t target);
void psx_dispatch_call(CPUState* ctx, uint32_t target, uint32_t return_addr);

}  // extern "C"
