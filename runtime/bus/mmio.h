// I/O window dispatch (physical 0x1F801000-0x1F803FFF): brings the devices up to the
// current cycle, then hands each access to the device that owns the address.
#pragma once

#include <cstdint>

extern "C" {

uint32_t mmio_read32(uint32_t phys);
uint16_t mmio_read16(uint32_t phys);
uint8_t mmio_read8(uint32_t phys);
void mmio_write32(uint32_t phys, uint32_t value);
void mmio_write16(uint32_t phys, uint32_t value);
void mmio_write8(uint32_t phys, uint32_t value);

// Store callback of render passes: width 2 and 4 map to the 16- and 32-bit writes,
// anything else to the 8-bit one.
void render_pass_mmio_write(uint32_t phys, uint32_t value, uint32_t width);

// Clears the plain storage registers (memory control, RAM size); called by memory_init.
void mmio_reset_storage(void);

// Called by a device from within a read or write it serves: the access changed nothing, and
// the same access would answer the same value for the next `cycles` cycles (counted from the
// cycle the devices were serviced to). The idle detector may then skip a busy-wait loop that
// polls the register, up to that cycle.
void mmio_note_quiet(uint32_t cycles);

extern uint32_t mem_ctrl[16];
extern uint32_t ram_size_reg;
// Shared: counted per device access; the idle skip's watch and the checkpoint compare it.
extern uint64_t g_mmio_access_count;
// Shared: counted per device access; the idle skip's watch compares it per loop.
extern uint64_t g_mmio_quiet_count;   // accesses noted quiet, stores and loads
extern uint64_t g_mmio_quiet_stores;  // of those, the stores
extern uint64_t g_mmio_quiet_until;   // earliest cycle a quiet access may answer differently; reset by its reader
extern int g_shadow_mmio_watch;
extern uint64_t g_shadow_mmio_hits;
extern uint64_t g_io_openbus_reads;
extern uint64_t g_io_openbus_writes;

// The overlay loader's shadow run watches for device accesses: while the watch is on, every
// device access counts a hit.
int mmio_shadow_watch(void);
void mmio_set_shadow_watch(int on);
uint64_t mmio_shadow_hits(void);
// A device's own unmapped register (the DMA controller's gaps) counts as open bus too.
void mmio_count_openbus_read(void);
void mmio_count_openbus_write(void);

}  // extern "C"
