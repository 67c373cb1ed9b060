// This build has no netplay library, so netplay is never active and takes no snapshots. The
// execution core, the devices, the GPU and the host shell all ask these answers.
#pragma once

#include <cstdint>

#include "runtime/exec/cpu_state.h"

extern "C" {
int psx_netplay_active(void);
void psx_netplay_poll_snap(CPUState* ctx, uint32_t pc);
}
