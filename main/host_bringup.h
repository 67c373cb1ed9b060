// The host brought up for a session: audio pumps and gate, and the presenter registered with
// the GPU's vertical blank. Every run is headless until the window bring-up lands.
#pragma once

#include "main/startup_state.h"

// 0 on success; 1 when the host cannot be brought up (reported).
int host_bringup(StartupState* st);
