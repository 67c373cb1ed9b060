/*
 * Holds the active BIOS backend and forwards guest dispatches to it; until psx_bios_set_active
 * installs one, both entry points return without running guest code.
 */
#include "runtime/bus/bios_image.h"

#include <cstring>

extern "C" {

const psx_bios_backend* psx_bios_active = nullptr;
struct psx_bios_image psx_bios_image;
const psx_bios_kernel_body* psx_bios_kernel_bodies;
uint32_t psx_bios_kernel_body_count;
const psx_bios_patch_range* psx_bios_kernel_patch_ranges;
uint32_t psx_bios_kernel_patch_range_count;

void psx_bios_set_active(const psx_bios_backend* backend) {
    psx_bios_active = backend;
    // The descriptor is copied by value, so a non-null backend must carry a non-null image.
    if (backend)
        psx_bios_image = *backend->image;
    else
        std::memset(&psx_bios_image, 0, sizeof psx_bios_image);
    // Only the pointers are taken, so the backend's arrays must outlive its time as the active
    // one; null clears pointers and counts together.
    psx_bios_kernel_bodies = backend ? backend->kernel_bodies : nullptr;
    psx_bios_kernel_body_count = backend ? backend->kernel_body_count : 0;
    psx_bios_kernel_patch_ranges = backend ? backend->kernel_patch_ranges : nullptr;
    psx_bios_kernel_patch_range_count = backend ? backend->kernel_patch_range_count : 0;
}

void psx_dispatch(CPUState* ctx, uint32_t target) {
    const psx_bios_backend* b = psx_bios_active;
    if (b && b->dispatch) b->dispatch(ctx, target);
}

void psx_dispatch_call(CPUState* ctx, uint32_t target, uint32_t return_addr) {
    const psx_bios_backend* b = psx_bios_active;
    if (b && b->dispatch_call) b->dispatch_call(ctx, target, return_addr);
}

}  // extern "C"
