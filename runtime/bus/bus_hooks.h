// Hooks of neighbouring modules that the memory bus, the clock and the interrupt
// controller call. Diagnostics and render passes declare theirs in their own headers
// (diag/diag.h, render/effects/render_pass.h), included here.
#pragma once

#include <cstdint>

#include "diag/diag.h"
#include "render/effects/render_pass.h"
#include "runtime/exec/cpu_state.h"
#include "runtime/exec/cycles.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dispatcher.h"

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

// Game-start marking.
int fntrace_is_game_started(void);

// Text guard, dirty pages, kernel blessing and overlay watch.
void dirty_ram_mark_kernel_write(uint32_t ram_off);
void text_guard_note_write(uint32_t ram_off, uint32_t value, uint32_t width);
void overlay_watch_note_write(uint32_t ram_off, uint32_t width);
void memory_bookkeeping_reset(void);  // clears the bitmaps and blessing state at memory_init
void psx_kernel_bless_note_range(uint32_t start, uint32_t length);

// Precise geometry.
void pgxp_invalidate_word(uint32_t address);

// Guest cycle scale and idle skipping.
void psx_guest_cycle_scale_vblank(void);
void psx_guest_cycle_scale_snapshot(uint32_t* frac, uint32_t* gate_open, uint32_t* ram_open);
void psx_guest_cycle_scale_restore(uint32_t frac, uint32_t gate_open, uint32_t ram_open);
void psx_idle_skip_reset_after_restore(uint64_t now);

// Dirty-RAM execution.
void dirty_ram_ld_delay_discard(void);
void dirty_ram_irq_ambient_resync_after_restore(void);

}  // extern "C"
