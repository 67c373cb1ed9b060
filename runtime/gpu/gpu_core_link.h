// Services of the execution core and the machine core that the GPU calls.
#pragma once

#include <cstdint>

// Stops the run with a crash report and exit status 1.
[[noreturn]] void psx_fatal_halt(const char* reason);
// What the emulation thread is doing; the GP0 port sets 4 while it handles a word.
extern uint32_t g_exec_phase;
// Raises interrupt line `line`.
void psx_irq_raise(int line, int detail);
// Selects PAL (1) or NTSC (0) guest video timing; 1 when it changed.
int psx_video_timing_set_pal(int pal);
