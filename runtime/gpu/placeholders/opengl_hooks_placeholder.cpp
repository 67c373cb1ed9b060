// Stand-in for the OpenGL renderer's per-primitive hooks until it lands: it never draws,
// wants no depths, runs no frame generation and accepts no texture bank. Delete when it lands.
#include "runtime/gpu/gpu_links.h"

extern "C" {
void gl_renderer_note_wide_triangle_recovery(int) {}
int gl_renderer_pgxp_render_wanted(void) { return 0; }
int gl_renderer_frame_generation(void) { return 0; }
void gl_renderer_fg_source(const uint32_t*, const uint32_t*, const uint32_t*, const int32_t*,
                           const int32_t*) {}
int gl_renderer_select_texture_bank(uint32_t bank) { return bank == 0 ? 1 : 0; }
int gl_renderer_select_texture_bank_live_clut(uint32_t bank) { return bank == 0 ? 1 : 0; }
int gl_renderer_texture_banks_supported(void) { return 0; }
}
