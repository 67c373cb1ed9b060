/*
 * Carries out a bus store by itself when no render pass exists, trying RAM, then the scratchpad,
 * then the device registers on the 29-bit address.
 */
#include "runtime/links/effects_links.h"

#include <cstring>

#include "runtime/links/links_table.h"

namespace {

int store_outside_pass(const RenderPassStoreTarget* t, uint32_t address, uint32_t value, uint32_t width) {
    if (t->cache_isolated) return -1;
    uint32_t phys = address & 0x1FFFFFFFu;
    if (phys < 0x800000u) {
        // The mask mirrors RAM and needs a power-of-two ram_size: with 2 MB, 0x80200010 becomes
        // offset 0x10.
        uint32_t off = phys & (t->ram_size - 1);
        // A write that would cross the end of RAM is skipped, yet still answers -1.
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
int every_read_allowed(uint32_t, uint32_t) { return 1; }

constexpr EffectsLinks kAbsent = {
    .render_pass_store_to = store_outside_pass,
    .render_pass_mmio_read_allowed = every_read_allowed,
};

}  // namespace

EffectsLinks g_effects_links = kAbsent;

void effects_set_links(const EffectsLinks* links) { g_effects_links = links_complete(links, kAbsent); }
