// Stand-in for post-effect chains: the chain's name is dropped and nothing is drawn over the
// picture. Delete when post-effect chains land.
#include "render/effects/post_effects.h"

void gl_renderer_set_post_shader(const char*) {}
