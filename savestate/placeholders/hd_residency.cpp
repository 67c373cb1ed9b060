// Stand-in: no HD textures, so nothing to keep or restore. Delete when the owner lands.
#include "savestate/placeholders/hd_residency.h"

int gpu_hd_textures_residency_save(uint8_t** out, size_t* out_len) {
    if (out) *out = nullptr;
    if (out_len) *out_len = 0;
    return 0;
}
int gpu_hd_textures_residency_load(const uint8_t*, size_t) { return 1; }
