// Stand-in for frame generation and temporal blending: neither runs, so no frame is generated,
// the counts read 0 and no blend owns the present cadence; settings are dropped. Delete when
// frame generation and temporal blending land.
#include "render/effects/frame_gen.h"

void gl_renderer_set_frame_generation(int) {}
void gl_renderer_set_frame_generation_method(int) {}
void gl_renderer_frame_gen_configure(double, double) {}
void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real) {
    if (generated) *generated = 0;
    if (real) *real = 0;
}
void gl_renderer_frame_gen_hold(int, double) {}
void gl_renderer_set_interpolation(int, double, int, double, int) {}
void gl_renderer_set_interpolation_blend(int) {}
void gl_renderer_set_interpolation_source(int) {}
void gl_renderer_set_interpolation_suspended(int) {}
int gl_renderer_interpolation_owns_cadence(void) { return 0; }
