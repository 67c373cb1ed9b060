// The high-definition texture replacement: what the GPU, the host bring-up and the savestates
// ask of it. Until content replacement lands, content/placeholders/ answers: no session is ever
// active, a set-up request is refused with a reason, and there is no residency to keep.
#pragma once

#include <cstddef>
#include <cstdint>

// --- GPU side ---
int gpu_hd_textures_active();
int gpu_hd_textures_dump_enabled();
void gpu_hd_textures_set_vram(uint16_t* vram);
// Points the session at another image of the same contents (the render thread's copy) without
// resetting what it derived.
void gpu_hd_textures_bind_vram(uint16_t* vram);
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
void gpu_hd_textures_track_upload(int x, int y, int w, int h, const uint16_t* pixels);
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
void gpu_hd_textures_begin_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void gpu_hd_textures_end_copy();
void gpu_hd_textures_observe_draw(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int box[4],
                                  uint32_t texture_window, int semi);

// --- OpenGL renderer: one replacement image for a textured draw ---
struct GpuHdTextureImage {
    const uint8_t* pixels;  // RGBA rows; null when the renderer already holds the texture
    uint32_t width, height;
    int32_t stride;       // bytes per row
    uint64_t key;         // identity for the renderer's texture cache
    uint64_t generation;  // session generation of the answer
    int32_t x, y, w, h;   // texel rectangle of the page that the whole image covers
    int32_t kind;         // 1 pack image, 2 and 3 entry images (3: alpha codes semi-transparency), 4 composed
    void* lease;          // keeps the pixels alive until release
};
// 1 with `out` filled when a replacement stands for the draw's texels, else 0 with it zeroed.
int gpu_hd_textures_acquire_gl_draw(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int32_t bounds[4],
                                    uint32_t texture_window, int semi, GpuHdTextureImage* out);
// Ends the lease and zeroes the record; null does nothing.
void gpu_hd_textures_release_image(GpuHdTextureImage* image);
// Session statistics: one replacement applied; a renderer texture made (0) or evicted (1).
void gpu_hd_textures_note_applied();
void gpu_hd_textures_note_gl_cache(int evicted);

// --- Host bring-up: set-up from a folder, the four report values ---
// 1 configured; 0 with the reason in `error` (at most error_size - 1 characters).
int gpu_hd_textures_configure(const char* root, int replacements, int dump, char* error, size_t error_size);
void gpu_hd_textures_get_diag(int* active, int* replacements, int* dump, size_t* replacement_count);

// --- Savestates: the residency blob of the .hdres sidecar ---
// 1 and a heap blob (caller frees with std::free) when there is residency to keep.
int gpu_hd_textures_residency_save(uint8_t** out, size_t* out_len);
// 1 when the blob was accepted.
int gpu_hd_textures_residency_load(const uint8_t* blob, size_t len);
