// Frame generation: what the presenter asks of it. Until it lands, render/effects/placeholders/
// answers that it is not running: no frame is generated.
#pragma once

#include <cstdint>

void gl_renderer_set_frame_generation(int on);
void gl_renderer_set_frame_generation_method(int method);
void gl_renderer_frame_gen_configure(double target_hz, double guest_hz);
void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real);
void gl_renderer_frame_gen_hold(int allow, double seconds);
