// The texels one textured draw samples, as the HD-texture session hands them to both kinds of
// texture pack. Built per draw by the session; the packs only read it.
#pragma once

#include <cstdint>

extern "C" {

struct HdTextureDrawQuery {
    uint16_t page_x;  // texture page x in halfwords: (texpage & 0xF) * 64
    uint16_t page_y;  // 0 or 256
    uint8_t depth;    // 0 4-bit paletted, 1 8-bit paletted, 2 15-bit direct
    // Smallest and largest texel the draw samples, after the texture window.
    uint8_t u_min, u_max, v_min, v_max;
    uint16_t clut_x, clut_y;
    const uint16_t* vram;  // 1,024 x 512 halfwords
    uint64_t vram_words;   // 0x80000
};

}  // extern "C"

// Texels per halfword and the shift from a texel U to a halfword column, by colour depth.
inline int hd_texels_per_halfword(int depth) { return 4 >> depth; }
inline int hd_texel_shift(int depth) { return 2 - depth; }
