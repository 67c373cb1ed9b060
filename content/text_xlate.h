// The text translation layer: what the dispatcher and the GPU tell it. Until it lands,
// content/placeholders/ answers and it is never armed.
#pragma once

#include <cstdint>

#include "runtime/exec/cpu_state.h"

extern "C" void text_xlate_on_dispatch(CPUState* ctx, uint32_t target);
void text_xlate_vram_upload(int x, int y, int w, int h);
