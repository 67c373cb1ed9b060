// Stand-in for render passes: no pass ever opens, so the filter only performs a store to RAM,
// the scratchpad or a device register (an isolated store is absorbed, anything else refused
// with 5) and allows every device read. Delete when render passes land.
#include <cstring>

#include "render/effects/render_pass.h"

extern "C" {
int render_pass_store_to(const RenderPassStoreTarget* t, uint32_t address, uint32_t value, uint32_t width) {
    if (t->cache_isolated) return -1;
    uint32_t phys = address & 0x1FFFFFFFu;
    if (phys < 0x800000u) {
        uint32_t off = phys & (t->ram_size - 1);
        if (off + width <= t->ram_size) std::memcpy(t->ram + off, &value, width);
        return -1;
    }
    if ((phys & 0xFFFFFC00u) == 0x1F800000u) {
        uint32_t off = phys & 0x3FFu;
        if (off + width <= t->scratchpad_size) std::memcpy(t->scratchpad + off, &value, width);
        return -1;
    }
    if (phys >= 0x1F801000u && phys < 0x1F803000u) {
        t->device_store(phys, value, width);
        return -1;
    }
    return 5;
}
int render_pass_mmio_read_allowed(uint32_t, uint32_t) { return 1; }
}
