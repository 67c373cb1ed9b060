// Helpers shared by the GPU tests: a fresh GPU on the software backend and short-hands
// for feeding the ports as a CPU store would (no guest source address).
#pragma once

#include <cstdint>
#include <initializer_list>

#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/sw/sw_backend.h"

inline void fresh_gpu() {
    gr_install_backend(nullptr);
    sw_renderer_set_scale(1);
    sw_wide_configure(0, 0);
    sw_set_faithful_authority(0);
    sw_set_texture_filter(0);
    gpu_init();
}

inline void gp0(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
        gpu_set_gp0_source(GPU_SOURCE_NONE);
        gpu_write_gp0(w);
    }
}

inline void gp1(uint32_t w) { gpu_write_gp1(w); }

inline uint16_t px(int x, int y) { return vram[(y & 511) * 1024 + (x & 1023)]; }

// Opens the whole of video memory for drawing.
inline void full_draw_area() { gp0({0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u}); }
