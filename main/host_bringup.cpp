#include "main/host_bringup.h"

#include <cstdio>

#include "main/host_shell.h"
#include "main/present_driver.h"
#include "runtime/audio/host_audio.h"
#include "runtime/bus/interrupts.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/spu/audio_trace.h"
#include "runtime/spu/spu.h"

SDL_Window* sdl_window = nullptr;
SDL_Window* s_headless_gl_window = nullptr;

namespace {

// Headless: the audio pumps and the output gate without a device; no SDL subsystem at all.
void bringup_headless(void) {
  audio_trace_init();
  psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
  spu_set_output_gate(spu_output_suppressed);
  if (host_audio_gate() != 1) sdl_audio_pump(host_audio_gate() == 2);
  std::printf("morvex: headless frontend enabled\n");
  std::fflush(stdout);
}

}  // namespace

int host_bringup(StartupState*) {
  bringup_headless();
  present_driver_install();  // the vertical-blank callback, with the host volume handed to host audio
  return 0;
}
