// Frame generation and temporal blending: what the presenter asks of them. Until they land,
// render/effects/placeholders/ answers that neither is running: no frame is generated and no
// blend owns the cadence.
#pragma once

#include <cstdint>

void gl_renderer_set_frame_generation(int on);
void gl_renderer_set_frame_generation_method(int method);
void gl_renderer_frame_gen_configure(double target_hz, double guest_hz);
void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real);
void gl_renderer_frame_gen_hold(int allow, double seconds);
void gl_renderer_set_interpolation(int mode, double host_hz, int fps, double guest_hz, int blend);
// 0 linear crossfade, 1 motion-adaptive, 2 hold.
void gl_renderer_set_interpolation_blend(int blend);
void gl_renderer_set_interpolation_source(int source);
void gl_renderer_set_interpolation_suspended(int suspended);
int gl_renderer_interpolation_owns_cadence(void);
