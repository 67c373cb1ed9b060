// Frame generation: in-between frames shown between two real guest frames when the display
// refreshes faster than the guest flips its frame buffers. It runs on the OpenGL render thread;
// these are its entries for the host presentation, dynamic resolution and the diagnostics. The
// planning arithmetic and the camera fit are in frame_gen_plan.h and frame_gen_fit.h.
#pragma once

#include <cstdint>

// On or off; PSX_FRAME_GEN_FORCE=1 (read at every call) makes every paired flip generate
// regardless of cost, holds and the breaker. Either resets the ring of real frames. Whether it
// is on, and the source records of projected triangles, are renderer questions of the GPU
// (gl_renderer_frame_generation, gl_renderer_fg_source in render/gl/gl_renderer.h).
void gl_renderer_set_frame_generation(int on);
// 1 reprojection, anything else redraw; selecting the active method changes nothing.
void gl_renderer_set_frame_generation_method(int method);
int gl_renderer_frame_generation_method(void);
// The display's refresh rate and the guest's frame rate (kept unless above 1).
void gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz);
// Holds planning back for `seconds` (0.1 when not positive): kind 0 dynamic resolution stepped
// down, kind 1 it runs over budget (ignored under reprojection, where holds last 0.05 s at most).
// A hold never shortens a running one; ignored while frame generation is off.
void gl_renderer_frame_gen_hold(int kind, double seconds);
void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real);
// Generated frames, those measured and their summed cost, read consistently; returns the cost.
uint64_t gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* measured, uint64_t* cost_ns);
// The share of a real frame's interval left to the real frame (0.35 .. 1).
double gl_renderer_frame_gen_real_share(void);
// The statistics as JSON members without the enclosing braces; snprintf's result, and nothing
// written when buf is null or size below 1.
int gl_renderer_frame_gen_json(char* buf, int size);
