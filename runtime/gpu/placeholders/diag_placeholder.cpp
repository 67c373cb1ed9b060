// Stand-in for the GPU timeline ring until the diagnostics modules land: notes are dropped.
// Delete when they land.
#include "runtime/gpu/gpu_neighbours.h"

void gpu_timeline_note(uint8_t, uint32_t, uint32_t) {}
