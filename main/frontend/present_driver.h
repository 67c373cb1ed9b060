// The vertical-blank presentation driver. There is no host frame loop: every emulated
// vertical blank calls sdl_vblank_present, which does the host work in a fixed order (reports,
// host events, menus, pads, load acceleration, the audio hand-off, mod hooks, widescreen
// refresh), paces against the wall clock and presents last, through OpenGL or the SDL software
// renderer. Main (emulation) thread only, with the guest stopped.
#pragma once

#include <cstdint>

#include "diag/diag.h"  // s_frame_count, which this driver counts

struct VblankFrameOutcome {
    int32_t netplay_frame;
    int32_t presentation_skipped;
    int32_t barrier_frame;  // always -1 in this build
};

// Set by a savestate load: the next vertical blank presents even a blank display again.
extern uint8_t s_force_present_after_load;

// The callback handed to gpu_set_vblank_callback.
void sdl_vblank_present(void);
void sdl_vblank_present_body(VblankFrameOutcome* outcome);
// The outcome of the latest host frame.
VblankFrameOutcome present_last_outcome(void);
// Registers the callback with the GPU and hands the host volume to host audio.
void present_driver_install(void);
// The CPU scan-out of a canonical (not wide) frame into sdl_pixel_buf at scan-out scale k (1 or
// the software scale); returns the row length in pixels and sets `rows`. The buffer must hold the
// frame.
struct GpuDisplayInfo;
int present_cpu_scanout(const GpuDisplayInfo* display, int k, uint32_t present_height, int* rows);
// After `frames` vertical blanks (counted from the first one) the program shuts down as a closed
// window does and exits 0; 0 runs without a limit.
void present_driver_set_frame_limit(uint64_t frames);
// The blank-frame flags back to their starting state (run-state reset).
void present_driver_reset_flags(void);
