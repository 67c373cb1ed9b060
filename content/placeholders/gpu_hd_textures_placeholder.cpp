// Stand-in for the high-definition texture replacement: nothing is replaced or dumped, a set-up
// request is refused with a reason, and there is no residency to keep or restore. Delete when
// content replacement lands.
#include <cstdio>
#include <cstring>

#include "content/gpu_hd_textures.h"

// Answers each call with a fixed result and keeps no state between calls, so the order of calls
// does not matter here; outputs are cleared where the caller passes them.
int gpu_hd_textures_active() { return 0; }
int gpu_hd_textures_dump_enabled() { return 0; }
void gpu_hd_textures_set_vram(uint16_t*) {}
void gpu_hd_textures_bind_vram(uint16_t*) {}
void gpu_hd_textures_invalidate(int, int, int, int) {}
void gpu_hd_textures_track_upload(int, int, int, int, const uint16_t*) {}
void gpu_hd_textures_begin_upload(int, int, int, int) {}
void gpu_hd_textures_begin_copy(int, int, int, int, int, int) {}
void gpu_hd_textures_end_copy() {}
void gpu_hd_textures_observe_draw(uint16_t, uint16_t, uint16_t, const int[4], uint32_t, int) {}

int gpu_hd_textures_acquire_gl_draw(uint16_t, uint16_t, uint16_t, const int32_t[4], uint32_t, int,
                                    GpuHdTextureImage* out) {
    // The image is zeroed even though nothing is acquired, so the caller does not read old
    // contents after the 0.
    if (out) std::memset(out, 0, sizeof *out);
    return 0;
}
// There is nothing to free, so releasing only clears the struct and may be repeated.
void gpu_hd_textures_release_image(GpuHdTextureImage* image) {
    if (image) std::memset(image, 0, sizeof *image);
}
void gpu_hd_textures_note_applied() {}
void gpu_hd_textures_note_gl_cache(int) {}

int gpu_hd_textures_configure(const char*, int, int, char* error, size_t error_size) {
    if (error && error_size) std::snprintf(error, error_size, "texture replacement is not part of this build");
    return 0;
}

// The four outputs are written without a null test, so the caller must pass all of them.
void gpu_hd_textures_get_diag(int* active, int* replacements, int* dump, size_t* replacement_count) {
    *active = 0;
    *replacements = 0;
    *dump = 0;
    *replacement_count = 0;
}

int gpu_hd_textures_residency_save(uint8_t** out, size_t* out_len) {
    if (out) *out = nullptr;
    if (out_len) *out_len = 0;
    return 0;
}
// Any saved state is accepted unread, so a load does not fail for lack of texture replacement.
int gpu_hd_textures_residency_load(const uint8_t*, size_t) { return 1; }
