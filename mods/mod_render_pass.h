// Render-pass entries of the mod interface that reach the shell's presentation settings.
#pragma once

#include <cstdint>

#include "render/effects/render_pass_views.h"

extern "C" {

struct RenderPassFrameRequest {
    uint32_t struct_size;  // at least 20
    uint32_t period;       // guest frames the passes span
    uint32_t offset;       // guest frames from the schedule's anchor to the span
    uint16_t x, y, w, h;
};
static_assert(sizeof(RenderPassFrameRequest) == 20, "the frame request is handed over as 20 bytes");

enum : uint32_t { RENDER_PASS_FRAME_PHASES = 16 };

// Plans this frame's passes and runs them; the number kept. While passes are refused or disabled,
// temporal blending falls back to motion-adaptive clarity, and to hold again once they can run.
uint32_t psx_mod_render_pass_frame(CPUState* cpu, const RenderPassFrameRequest* request, RenderPassCallback callback,
                                   void* user);
// Switches temporal blending to guest flips and hold, at the rate the package's option names
// (presents per second; "display" or no number follows the display); 1 when every setter took it.
int psx_mod_activate_render_pass_rate(const char* package, const char* feature, const char* option,
                                      uint32_t flip_shown);
// The option text as a rate: a whole decimal number, else 0.
uint32_t render_pass_rate_from_option(const char* text);

}  // extern "C"
