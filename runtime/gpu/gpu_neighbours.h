// Services of neighbouring subsystems that the GPU calls: high-definition textures and the
// translation layer, diagnostics, the host frame counter and the hardware renderers' tables.
// Until those subsystems exist, runtime/gpu/placeholders/ holds inactive stand-ins, one file
// per subsystem; the real module deletes its stand-in when it lands.
#pragma once

#include <cstdint>

#include "runtime/bus/bus_hooks.h"

struct GpuBackend;

// High-definition texture system and translation layer.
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
void text_xlate_vram_upload(int x, int y, int w, int h);

// Diagnostics (the event ring, the host frame counter and the debug records are declared
// with the bus hooks).
void gpu_timeline_note(uint8_t kind, uint32_t a, uint32_t b);

// Hardware renderers' tables; null when unavailable.
const GpuBackend* gl_backend_get();
const GpuBackend* vk_backend_get();
