/*
 * Moves the machine's scattered globals into a caller-owned record and two caller-owned buffers,
 * and back. A save asks the GPU first, then copies memories, registers and device state, takes the
 * nesting through machine_nesting_now and opens the geometry undo log last. A restore writes the
 * copies back into the same globals and ends by rolling that log back. The views and counters
 * further down read the live machine and change nothing. Only the settling of owed cycles can act
 * on the guest, through the overlay's flush hook.
 */
#include "runtime/machine/machine_checkpoint.h"

#include <cstring>

#include "runtime/bus/bus_hooks.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/mmio.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/timers.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/exec/interp_calls.h"
#include "runtime/exec/safe_point.h"
#include "runtime/gpu/gpu_snapshot.h"
#include "runtime/gte/gte_precision.h"
#include "runtime/overlay/overlay_abi.h"
#include "runtime/overlay/overlay_loader.h"

uint32_t machine_checkpoint_ram_bytes(void) { return g_psx_ram_size; }

uint32_t machine_checkpoint_dma_bytes(void) { return dma_snapshot_bytes(); }

void machine_nesting_now(MachineNesting* out) {
    MachineNesting& n = *out;
    n.call_unit_depth = g_call_unit_depth;
    n.dma_exec_depth = g_dma_exec_depth;
    n.host_store_depth = g_host_store_depth;
    interp_modes_save(&n.interp_active, &n.precise);
    n.exec_phase = g_exec_phase;
    overlay_loader_native_nesting(&n.overlay_depth, &n.overlay_entry);
    n.overlay_flush = g_bus_hooks.flush_before_store;
    g_mod_links.mod_runtime_function_entry_context_save(&n.mod_ctx);
    n.host_call_depth = psx_snapshot_host_call_depth();
    dirty_ram_span_get(&n.span_start, &n.span_end);
    // Only the fact that a delayed load is armed goes into the nesting. The slot's content travels
    // in the checkpoint's load_delay, and that copy is what a restore writes back.
    DirtyRamLoadDelaySlot ld;
    dirty_ram_ld_delay_save(&ld);
    n.load_pending = ld.armed;
    n.cycle_defer = g_psx_cyc_bb_defer;
}

int machine_checkpoint_save(MachineCheckpoint* out, const CPUState* cpu, uint8_t* ram_copy, uint8_t* dma_copy) {
    // Comes first because it is the one step that can refuse: on 0 the record and both buffers are
    // still untouched.
    if (!gpu_pass_checkpoint_save()) return 0;
    MachineCheckpoint& c = *out;
    c.cpu = *cpu;
    // The size is recorded first because the copy below uses it, and a restore copies the same
    // number of bytes back. With 2 MB of RAM, ram_copy must hold 2,097,152 bytes.
    c.ram_size = g_psx_ram_size;
    std::memcpy(ram_copy, g_psx_ram, c.ram_size);
    std::memcpy(c.scratchpad, psx_scratchpad, sizeof c.scratchpad);
    std::memcpy(c.icache, g_psx_icache_tv, sizeof c.icache);
    c.i_stat = i_stat;
    c.i_mask = i_mask;
    c.since_vblank = interrupts_get_cycles_since_vblank();
    timers_get_snapshot(c.t_counts, c.t_modes, c.t_targets, c.t_toggles, c.t_fractions);
    // Kept in the record so that a restore can tell dma_snapshot_read how long the written section
    // is.
    c.dma_size = dma_snapshot_bytes();
    dma_snapshot_write(dma_copy);
    c.store_count = g_guest_store_count;
    c.mmio_count = g_mmio_access_count;
    c.last_store_pc = g_debug_last_store_pc;
    c.current_func = g_debug_current_func_addr;
    c.dispatch_depth = g_psx_dispatch_depth;
    c.call_bail = g_psx_call_bail;
    c.dma_channel = g_dma_transfer.ch;
    c.dma_madr = g_dma_transfer.madr;
    c.dma_bcr = g_dma_transfer.bcr;
    c.dma_initiator_pc = g_dma_transfer.initiator_pc;
    c.safe_resume_pc = g_dirty_safe_resume_pc;
    dirty_ram_ld_delay_save(&c.load_delay);
    machine_nesting_now(&c.nesting);
    gte_render_pose_get(&c.pose);
    gte_precision_checkpoint_begin();
    return 1;
}

void machine_checkpoint_restore(const MachineCheckpoint* in, CPUState* cpu, const uint8_t* ram_copy,
                                const uint8_t* dma_copy) {
    const MachineCheckpoint& c = *in;
    const MachineNesting& n = c.nesting;
    gpu_pass_checkpoint_restore();
    dma_snapshot_read(dma_copy, c.dma_size);
    timers_set_snapshot(c.t_counts, c.t_modes, c.t_targets, c.t_toggles, c.t_fractions);
    interrupts_set_cycles_since_vblank(c.since_vblank);
    i_stat = c.i_stat;
    i_mask = c.i_mask;
    // Writes straight into the array, past the bus, and with the saved size. The RAM size itself
    // is not put back, so it must be the same as at the save.
    std::memcpy(g_psx_ram, ram_copy, c.ram_size);
    std::memcpy(psx_scratchpad, c.scratchpad, sizeof c.scratchpad);
    std::memcpy(g_psx_icache_tv, c.icache, sizeof c.icache);
    *cpu = c.cpu;
    // Has to follow i_stat, i_mask and the CPU record: called any earlier, it would work from
    // values that the restore is about to replace.
    psx_irq_refresh_cause_ip2();
    g_guest_store_count = c.store_count;
    g_mmio_access_count = c.mmio_count;
    g_debug_last_store_pc = c.last_store_pc;
    g_debug_current_func_addr = c.current_func;
    g_psx_dispatch_depth = c.dispatch_depth;
    g_psx_call_bail = c.call_bail;
    g_call_unit_depth = n.call_unit_depth;
    g_dma_exec_depth = n.dma_exec_depth;
    g_host_store_depth = n.host_store_depth;
    g_dma_transfer.ch = c.dma_channel;
    g_dma_transfer.madr = c.dma_madr;
    g_dma_transfer.bcr = c.dma_bcr;
    g_dma_transfer.initiator_pc = c.dma_initiator_pc;
    interp_modes_restore(n.interp_active, n.precise);
    g_exec_phase = n.exec_phase;
    g_dirty_safe_resume_pc = c.safe_resume_pc;
    dirty_ram_ld_delay_restore(&c.load_delay);
    overlay_loader_set_native_nesting(n.overlay_depth, n.overlay_entry);
    // May be null, which is why machine_settle_owed_cycles tests the hook before calling it.
    g_bus_hooks.flush_before_store = n.overlay_flush;
    g_mod_links.mod_runtime_function_entry_context_restore(&n.mod_ctx);
    psx_snapshot_host_call_restore(n.host_call_depth);
    gte_render_pose_set(&c.pose);
    dirty_ram_span_set(n.span_start, n.span_end);
    gte_precision_checkpoint_rollback();
}

// The pointers lead into the live memories, so their content moves on as the guest runs, while the
// numbers are fixed at the call. A digest must be finished before guest code runs again.
void machine_state_view(MachineStateView* out) {
    out->ram = g_psx_ram;
    out->ram_size = g_psx_ram_size;
    out->scratchpad = psx_scratchpad;
    out->icache = g_psx_icache_tv;
    out->i_stat = i_stat;
    out->i_mask = i_mask;
    out->since_vblank = interrupts_get_cycles_since_vblank();
    out->cycle = psx_cycle_count;
    out->store_count = g_guest_store_count;
    out->last_store_pc = g_debug_last_store_pc;
    out->current_func = g_debug_current_func_addr;
}

uint64_t machine_guest_cycle(void) { return psx_cycle_count; }

uint64_t machine_guest_stores(void) { return g_guest_store_count; }

void machine_settle_owed_cycles(void) {
    if (g_bus_hooks.flush_before_store) g_bus_hooks.flush_before_store();
}
