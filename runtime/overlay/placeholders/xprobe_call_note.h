// PLACEHOLDER for the dirty-RAM call probe's call note (owner: the execution core's call
// probe). Answers 0 and notes nothing; delete when the owner lands.
#pragma once

#include <cstdint>

#include "runtime/exec/cpu_state.h"

extern "C" int dirty_ram_xprobe_call_note(CPUState* ctx, uint32_t target, uint32_t return_addr, uint32_t phase);
