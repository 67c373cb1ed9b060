// Render passes: guest render code run again inside a rolled-back transaction for extra views.
// What temporal blending asks of them (the memory bus asks through runtime/links/effects_links.h).
// Until render passes land, render/effects/placeholders/ answers: no generation of pass pictures
// is ever armed or shown, and no headset session runs.
#pragma once

#include <cstdint>

extern "C" {

// The present-cost average: old when the sample is negative or not finite, else 0.75 old + 0.25
// sample (the sample itself while old is not above 0).
double render_pass_ema(double old_value, double sample);
// A new guest frame in flip-aware blending (display origin, source path, capture size): the
// generations of pass pictures that match it are chosen for promotion.
void render_pass_gen_on_flip(int origin_x, int origin_y, int path, int capture_w, int capture_h);
// The start of a guest frame's interval [start, end) in counter ticks: a pending generation is
// promoted to be shown through it.
void render_pass_gen_on_interval(uint64_t start, uint64_t end);
// Presents the pass picture due at `tick`; 1 when one was presented.
int pass_gen_present(uint64_t tick);
// Empties the generation slots and drops a pending promotion (the temporal-blend reset).
void render_pass_gen_reset(void);
// 1 while a headset session runs.
int psx_openxr_session_active(void);

}  // extern "C"
