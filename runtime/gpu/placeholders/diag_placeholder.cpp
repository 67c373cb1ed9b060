// Stand-in for the diagnostic rings until the diagnostics modules land: notes are dropped.
// Delete when they land.
#include "runtime/gpu/gpu_neighbours.h"

void gpu_timeline_note(uint8_t, uint32_t, uint32_t) {}
void event_ring_record_aux(int, int, int) {}
