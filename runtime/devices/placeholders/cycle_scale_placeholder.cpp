// Placeholder until the real module lands: keeps the machine linking and running.
// Delete this file (and its line in runtime/devices/CMakeLists.txt) when it does.
// Owner: guest cycle scale and idle skipping. Scale 1, never gated.
#include "runtime/bus/bus_hooks.h"
#include "runtime/exec/cycles.h"

extern "C" {
uint32_t g_psx_gcs_recip_q16 = 0x10000u;
uint32_t g_psx_gcs_frac = 0;
void psx_guest_cycle_scale_vblank(void) {}
void psx_guest_cycle_scale_snapshot(uint32_t* frac, uint32_t* gate_open, uint32_t* ram_open) {
  if (frac) *frac = g_psx_gcs_frac;
  if (gate_open) *gate_open = 0;
  if (ram_open) *ram_open = 0;
}
void psx_guest_cycle_scale_restore(uint32_t frac, uint32_t, uint32_t) {
  g_psx_gcs_frac = g_psx_gcs_recip_q16 == 0x10000u ? 0 : frac;
}
void psx_idle_skip_reset_after_restore(uint64_t) {}
}
