// Stand-in for the high-definition texture system and the translation layer until the
// content-replacement modules land: no session is ever active. Delete when they land.
#include "runtime/gpu/gpu_neighbours.h"

int gpu_hd_textures_active() { return 0; }
int gpu_hd_textures_dump_enabled() { return 0; }
void gpu_hd_textures_set_vram(uint16_t*) {}
void gpu_hd_textures_invalidate(int, int, int, int) {}
void gpu_hd_textures_track_upload(int, int, int, int, const uint16_t*) {}
void gpu_hd_textures_begin_upload(int, int, int, int) {}
void gpu_hd_textures_begin_copy(int, int, int, int, int, int) {}
void gpu_hd_textures_end_copy() {}
void gpu_hd_textures_observe_draw(uint16_t, uint16_t, uint16_t, const int[4], uint32_t, int) {}
void text_xlate_vram_upload(int, int, int, int) {}
