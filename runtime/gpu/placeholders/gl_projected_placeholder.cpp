// Stand-in for the OpenGL renderer's projected triangles until it draws them: nothing is
// drawn (its projective-support answer stays "no" meanwhile). Delete when the owner lands.
#include "runtime/gpu/gpu_links.h"

extern "C" {
void gl_renderer_draw_projected_triangle(const double*, uint16_t, uint16_t, uint16_t, int, int, int) {}
}
