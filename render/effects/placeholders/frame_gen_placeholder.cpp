// Stand-in for frame generation: it does not run, so no frame is generated, the counts read 0
// and settings are dropped. Delete when frame generation lands.
#include "render/effects/frame_gen.h"

void gl_renderer_set_frame_generation(int) {}
void gl_renderer_set_frame_generation_method(int) {}
void gl_renderer_frame_gen_configure(double, double) {}
void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real) {
    if (generated) *generated = 0;
    if (real) *real = 0;
}
void gl_renderer_frame_gen_hold(int, double) {}
