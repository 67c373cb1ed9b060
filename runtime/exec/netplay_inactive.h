// This build has no netplay library, so netplay is never active and the rollback engine never
// steers the guest. The execution core, the devices, the GPU and the host shell all ask these.
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"

extern "C" {
// Inline: the safe point asks it at every check.
inline int psx_netplay_active(void) { return 0; }
// The rollback engine's answers: no pc to recover a null jump to, no sticky basic block.
uint32_t psx_netplay_rb_recover_null_pc(CPUState* ctx);
uint32_t psx_netplay_rb_sticky_bb_pc(void);
}
