// PLACEHOLDER for the mod runtime's draw-distance clamp sites (see draw_distance.cpp). Delete
// when the owner (the mod runtime) lands.
#pragma once

#include "runtime/exec/ws_hooks.h"

extern "C" {
// Test-only: installs clamp sites (switch on) in the stand-in.
void psx_draw_distance_test_install(const PSXDrawDistanceClampSite* sites, int32_t count);
}
