// Placeholder until the real module lands: keeps the machine linking and running.
// Delete this file (and its line in runtime/devices/CMakeLists.txt) when it does.
// Owner: presentation effects (render passes). No render pass ever opens here, so a
// store that reaches this point is simply performed.
#include <cstring>

#include "runtime/bus/bus_hooks.h"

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
