// Services of the execution core and the machine core that the GPU calls.
#pragma once

#include <cstdint>

#include "runtime/bus/interrupts.h"

extern "C" {
// Stops the run with a crash report and exit status 1.
[[noreturn]] void psx_fatal_halt(const char* reason);
// What the emulation thread is doing; the GP0 port sets 4 while it handles a word.
extern int32_t g_exec_phase;
}
