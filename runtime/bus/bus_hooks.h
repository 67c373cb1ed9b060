// Hooks of neighbouring modules that the memory bus, the clock and the interrupt
// controller call. Modules with a header of their own declare their hooks there (game-start
// marking, the text guard, precise geometry, the guest cycle scale, dirty-RAM execution),
// included here, and the layers above the runtime (diagnostics, render passes) are reached
// through their links tables; only the hooks without a header are declared below.
#pragma once

#include <cstdint>

#include "runtime/bus/text_guard.h"
#include "runtime/devices/cycle_scale.h"
#include "runtime/exec/cpu_state.h"
#include "runtime/exec/cycles.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/exec/fntrace.h"
#include "runtime/gte/pgxp.h"
#include "runtime/links/diag_links.h"
#include "runtime/links/effects_links.h"

extern "C" {

// Load/store shadow verifier.
extern int32_t g_ls_suppress_record;
uint32_t ls_read_hook(uint32_t address, uint32_t width, uint32_t value);
void ls_write_hook(uint32_t address, uint32_t width, uint32_t value);
void ls_shadow_record_unreplayable(void);

// Data shards and the overlay loader.
void ds_note_read(uint32_t address, uint32_t width);
void ds_note_write(uint32_t address, uint32_t width);
void ds_note_dma_write(void);
extern void (*g_overlay_flush_pending_cycles)(void);

}  // extern "C"
