// Stand-in for the OpenGL renderer's frame generation, temporal blending and dynamic
// resolution: inert answers (no level, no ceiling, nothing running). Delete when frame
// generation lands.
#include "main/placeholders/gl_renderer_placeholder.h"

void gl_renderer_set_interpolation_suspended(int) {}
void gl_renderer_set_frame_generation_method(int) {}
void gl_renderer_set_frame_generation(int) {}
void gl_renderer_frame_gen_configure(double, double) {}
void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real) {
    if (generated) *generated = 0;
    if (real) *real = 0;
}
void gl_renderer_frame_gen_hold(int, double) {}
void gl_renderer_dynres_stats(int* level, int* ceiling) {
    if (level) *level = 1;
    if (ceiling) *ceiling = 1;
}
int gl_renderer_dynamic_resolution_ceiling(void) { return 0; }
int gl_renderer_step_internal_scale_now(int) { return 0; }
void gl_renderer_set_interpolation_blend(int) {}
void gl_renderer_host_ledger(uint64_t out[5]) {
    for (int i = 0; i < 5; i++) out[i] = 0;
}
int gl_renderer_interpolation_owns_cadence(void) { return 0; }
void gl_renderer_set_interpolation(int, double, int, double, int) {}

void gl_renderer_set_dynamic_resolution(int, int) {}
void gl_renderer_set_post_shader(const char*) {}
void gl_renderer_set_interpolation_source(int) {}
