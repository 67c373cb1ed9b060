// Stand-in: the HD-texture layer's residency blob for the .hdres sidecar, answered by the
// content-replacement code. Delete when the owner lands.
#pragma once

#include <cstddef>
#include <cstdint>

// 1 and a heap blob (caller frees with std::free) when there is residency to keep.
int gpu_hd_textures_residency_save(uint8_t** out, size_t* out_len);
// 1 when the blob was accepted.
int gpu_hd_textures_residency_load(const uint8_t* blob, size_t len);
