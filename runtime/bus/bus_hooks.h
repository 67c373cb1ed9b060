// Hooks of neighbouring modules that the memory bus, the clock and the interrupt
// controller call. Each is implemented by its owner; until then a placeholder under
// runtime/devices/placeholders/ keeps the machine linking.
#pragma once

#include <cstdint>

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

// Render passes.
struct RenderPassStoreTarget {
    uint8_t* ram;
    uint32_t ram_size;
    uint8_t* scratchpad;
    uint32_t scratchpad_size;
    int cache_isolated;
    void (*device_store)(uint32_t address, uint32_t value, uint32_t width);
};
int render_pass_store_to(const RenderPassStoreTarget* target, uint32_t address, uint32_t value,
                         uint32_t width);  // -1 performed or absorbed, else refusal 0..5
int render_pass_mmio_read_allowed(uint32_t address, uint32_t width);

// Guest cycle scale and idle skipping.
void psx_guest_cycle_scale_vblank(void);
void psx_guest_cycle_scale_snapshot(uint32_t* frac, uint32_t* gate_open, uint32_t* ram_open);
void psx_guest_cycle_scale_restore(uint32_t frac, uint32_t gate_open, uint32_t ram_open);
void psx_idle_skip_reset_after_restore(uint64_t now);

// Dirty-RAM execution.
void dirty_ram_ld_delay_discard(void);
void dirty_ram_irq_ambient_resync_after_restore(void);

// Diagnostics.
extern CPUState* debug_cpu_ptr;
extern uint64_t s_frame_count;
void debug_server_trace_ram_read_watch(uint32_t ram_off, uint32_t value);
void debug_server_trace_mmio_read(uint32_t address, uint32_t value, uint32_t width);
void debug_server_trace_mmio_write(uint32_t address, uint32_t value, uint32_t width);
void parity_trace_note_write(uint32_t ram_off, uint32_t width, uint32_t pc);
void card_data_writes_check(uint32_t ram_off, uint32_t value, uint32_t width);
void device_trace_note(uint32_t line, uint32_t detail);
void event_ring_record(uint32_t kind, uint32_t detail);
void event_ring_record_aux(uint32_t kind, uint32_t detail, uint32_t value);
void debug_server_log_sio_write(uint32_t address, uint32_t value, uint32_t size);
void card_data_writes_arm(uint32_t byte, uint32_t mc_state, uint32_t data_idx, uint32_t slot);
void card_read_summary_record(uint32_t slot, uint32_t cmd, uint32_t sector, uint32_t checksum, uint32_t data_idx,
                              const uint8_t* data);

}  // extern "C"
