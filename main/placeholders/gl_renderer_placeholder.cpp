// Stand-in for the OpenGL renderer's frame generation and temporal blending: inert answers
// (nothing running). Delete when frame generation lands.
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
void gl_renderer_set_interpolation_blend(int) {}
int gl_renderer_interpolation_owns_cadence(void) { return 0; }
void gl_renderer_set_interpolation(int, double, int, double, int) {}

void gl_renderer_set_post_shader(const char*) {}
void gl_renderer_set_interpolation_source(int) {}
