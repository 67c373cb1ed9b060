// Stand-in for the OpenGL renderer's frame generation and temporal blending: the presenter's
// calls into them, answering that none is running. Delete when frame generation lands.
#pragma once

#include <cstdint>

#include "render/gl/gl_renderer.h"  // the parts that have landed

void gl_renderer_set_interpolation_suspended(int suspended);
void gl_renderer_set_frame_generation_method(int method);
void gl_renderer_set_frame_generation(int on);
void gl_renderer_frame_gen_configure(double target_hz, double guest_hz);
void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real);
void gl_renderer_frame_gen_hold(int allow, double seconds);
// The next present draws again even when nothing changed.
// 0 linear crossfade, 1 motion-adaptive, 2 hold.
void gl_renderer_set_interpolation_blend(int blend);
int gl_renderer_interpolation_owns_cadence(void);
void gl_renderer_set_interpolation(int mode, double host_hz, int fps, double guest_hz, int blend);

void gl_renderer_set_post_shader(const char* name);
void gl_renderer_set_interpolation_source(int source);
