// Guest cycle scale: an overclock of the instructions' charges, optionally gated by the mods
// and by predicates on guest RAM. Idle skipping, which the safe point runs, is the execution
// core's (runtime/exec/idle_skip.h).
#pragma once

#include <cstdint>


extern "C" {

// ---- Guest cycle scale ----------------------------------------------------------------

struct PsxGcsRamGate {
    uint32_t addr;   // physical, below 8 MB, aligned to size
    uint32_t size;   // 1, 2 or 4
    uint32_t mask;   // cut to the low size bytes
    uint32_t value;  // already ANDed with mask
};
typedef uint32_t (*PsxGcsRamReadFn)(uint32_t address, uint32_t size);

// g_psx_gcs_recip_q16 and g_psx_gcs_frac are declared in runtime/bus/cycles.h.

void psx_guest_cycle_scale_set(uint32_t n);  // 0 -> 1, above 64 -> 64
void psx_guest_cycle_scale_set_gated(int flag);
void psx_guest_cycle_scale_gate_open(int flag);
void psx_mod_set_guest_cycle_scale_gate(int flag);  // ignored inside a host output scope
void psx_guest_cycle_scale_set_ram_reader(PsxGcsRamReadFn reader);
int psx_guest_cycle_scale_ram_gate_add(uint32_t addr, uint32_t size, uint32_t mask, uint32_t value);
void psx_guest_cycle_scale_ram_gate_clear(void);
void psx_guest_cycle_scale_vblank(void);  // evaluates the RAM predicates
uint32_t psx_guest_cycle_scale_config(void);
uint32_t psx_guest_cycle_scale(void);
uint32_t psx_mod_guest_cycle_scale(void);
void psx_guest_cycle_scale_snapshot(uint32_t* frac, uint32_t* gate_open, uint32_t* ram_open);
void psx_guest_cycle_scale_restore(uint32_t frac, uint32_t gate_open, uint32_t ram_open);

// Snapshot section 19: 12 bytes when the configured scale is not 1, else not written (0).
uint32_t psx_guest_cycle_scale_snapshot_bytes(void);
void psx_guest_cycle_scale_snapshot_write(uint8_t* dst);
int psx_guest_cycle_scale_snapshot_read(const uint8_t* src, uint32_t len);  // 1 / 0

}  // extern "C"
