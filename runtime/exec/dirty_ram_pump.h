// The pump reference for code that keeps g_dirty_ram_insns_run in a local while nothing else
// can read it, and writes both back later. Not for callers outside runtime/exec.
#pragma once

#include <cstdint>

extern "C" {

// dirty_ram_note_pump_reference as made when g_dirty_ram_insns_run was `insns`.
void dirty_ram_set_pump_reference(uint64_t insns);

}  // extern "C"
