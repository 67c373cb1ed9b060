// Stand-in for the OpenGL renderer's frame generation, temporal blending and dynamic
// resolution: the presenter's calls into them, answering that none is running. Delete when
// frame generation lands.
#pragma once

#include <cstdint>

#include "render/gl/gl_renderer.h"  // the parts that have landed

void gl_renderer_set_interpolation_suspended(int suspended);
void gl_renderer_set_frame_generation_method(int method);
void gl_renderer_set_frame_generation(int on);
void gl_renderer_frame_gen_configure(double target_hz, double guest_hz);
void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real);
void gl_renderer_frame_gen_hold(int allow, double seconds);
void gl_renderer_dynres_stats(int* level, int* ceiling);
int gl_renderer_dynamic_resolution_ceiling(void);
int gl_renderer_step_internal_scale_now(int level);
// The next present draws again even when nothing changed.
// 0 linear crossfade, 1 motion-adaptive, 2 hold.
void gl_renderer_set_interpolation_blend(int blend);
// Host ledger: sleep, render-pass, present and swap ticks, and the present count.
void gl_renderer_host_ledger(uint64_t out[5]);
int gl_renderer_interpolation_owns_cadence(void);
void gl_renderer_set_interpolation(int mode, double host_hz, int fps, double guest_hz, int blend);

void gl_renderer_set_dynamic_resolution(int mode, int scale_applies);
void gl_renderer_set_post_shader(const char* name);
void gl_renderer_set_interpolation_source(int source);
