// What the memory bus asks of the presentation effects' render passes (guest render code run
// again inside a rolled-back transaction for extra views): where a store made during a pass
// goes, and whether a device read is allowed. The defaults answer as if no pass ever opened: the
// filter performs a store to RAM, the scratchpad or a device register (an isolated store is
// absorbed, anything else refused with 5) and allows every device read.
#pragma once

#include <cstdint>

extern "C" {
struct RenderPassStoreTarget {
    uint8_t* ram;
    uint32_t ram_size;
    uint8_t* scratchpad;
    uint32_t scratchpad_size;
    int cache_isolated;
    void (*device_store)(uint32_t address, uint32_t value, uint32_t width);
};
}

struct EffectsLinks {
    // -1 performed or absorbed, else refusal 0..5.
    int (*render_pass_store_to)(const RenderPassStoreTarget* target, uint32_t address, uint32_t value, uint32_t width);
    int (*render_pass_mmio_read_allowed)(uint32_t address, uint32_t width);
};

// Shared: a table of the layer above, filled once by its owner and called through on hot paths.
extern EffectsLinks g_effects_links;
// Installs a copy of *links whose empty slots take the defaults; null restores every default.
void effects_set_links(const EffectsLinks* links);
