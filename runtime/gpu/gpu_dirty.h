// Video-memory dirty-row tracking: one bit per line, set by every writer of video memory
// while tracking is on, so that a mirror can copy only the lines that changed.
#pragma once

#include <cstdint>

extern int32_t g_psx_vram_dirty_tracking;

int gpu_vram_dirty_set_tracking(int on);
int gpu_vram_dirty_tracking();
void gpu_vram_dirty_mark_row_impl(uint32_t line);
void gpu_vram_dirty_mark_rows(uint32_t first, uint32_t count);
void gpu_vram_dirty_mark_rect(int x, int y, int w, int h);
void gpu_vram_dirty_mark_all();
void gpu_vram_dirty_clear();
int gpu_vram_dirty_any();
uint32_t gpu_vram_dirty_row_count();
const uint64_t* gpu_vram_dirty_mask();
int gpu_vram_dirty_verify_enabled();

// Marks one line when tracking is on (the writers' common test).
inline void gpu_vram_dirty_mark_row(uint32_t line) {
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(line);
}
