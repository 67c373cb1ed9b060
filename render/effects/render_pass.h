// Render passes: guest render code run again inside a rolled-back transaction for extra views.
// What the memory bus asks of them. Until render passes land, render/effects/placeholders/
// answers: no pass ever opens.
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
int render_pass_store_to(const RenderPassStoreTarget* target, uint32_t address, uint32_t value,
                         uint32_t width);  // -1 performed or absorbed, else refusal 0..5
int render_pass_mmio_read_allowed(uint32_t address, uint32_t width);

}  // extern "C"
