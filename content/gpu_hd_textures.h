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
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
void gpu_hd_textures_track_upload(int x, int y, int w, int h, const uint16_t* pixels);
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
void gpu_hd_textures_begin_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void gpu_hd_textures_end_copy();
void gpu_hd_textures_observe_draw(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int box[4],
                                  uint32_t texture_window, int semi);

// --- Host bring-up: set-up from a folder, the four report values ---
// 1 configured; 0 with the reason in `error` (at most error_size - 1 characters).
int gpu_hd_textures_configure(const char* root, int replacements, int dump, char* error, size_t error_size);
void gpu_hd_textures_get_diag(int* active, int* replacements, int* dump, size_t* replacement_count);

// --- Savestates: the residency blob of the .hdres sidecar ---
// 1 and a heap blob (caller frees with std::free) when there is residency to keep.
int gpu_hd_textures_residency_save(uint8_t** out, size_t* out_len);
// 1 when the blob was accepted.
int gpu_hd_textures_residency_load(const uint8_t* blob, size_t len);
