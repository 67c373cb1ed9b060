// The machine's checkpoint, for a caller above the runtime that runs guest code and must take
// it back afterwards (a render pass): the CPU record, the memories, the interrupt, timer, DMA
// and GPU state, and the execution core's nesting, saved and put back in one call each, so that
// the caller reads and writes none of the machine's globals itself. The caller owns the record
// and the RAM and DMA buffers. Main thread, between instructions.
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/gte/gte_projection.h"
#include "runtime/links/mod_links.h"

// What a pass that ran to its end must leave as it found it: call, transfer, store and
// host-call depths, the interpreter and precise flags, the execution phase, the overlay shard
// stack and its cycle hook, the mod function entries and the guest span.
struct MachineNesting {
    int call_unit_depth;
    int32_t dma_exec_depth;
    int host_store_depth;
    int32_t interp_active, exec_phase, precise;
    int32_t overlay_depth;
    uint32_t overlay_entry;
    void (*overlay_flush)(void);
    ModFunctionEntryContext mod_ctx;
    uint32_t host_call_depth;
    uint32_t span_start, span_end;
    int32_t load_pending;  // a delayed load is armed
    int32_t cycle_defer;   // nesting of running recompiled functions (g_psx_cyc_bb_defer)
};

struct MachineCheckpoint {
    CPUState cpu;
    MachineNesting nesting;
    uint32_t ram_size, dma_size;
    uint8_t scratchpad[PSX_SCRATCHPAD_SIZE];
    uint32_t icache[1024];
    uint32_t i_stat, i_mask, since_vblank;
    uint16_t t_counts[3], t_targets[3];
    uint32_t t_modes[3], t_toggles[3], t_fractions[3];
    uint64_t store_count, mmio_count;
    uint32_t last_store_pc, current_func;
    int32_t dispatch_depth, call_bail;
    int32_t dma_channel;
    uint32_t dma_madr, dma_bcr, dma_initiator_pc;
    uint32_t safe_resume_pc;
    DirtyRamLoadDelaySlot load_delay;
    GteRenderPose pose;
};

// The sizes of the buffers a save needs: the guest RAM as it stands, the DMA controller's section.
uint32_t machine_checkpoint_ram_bytes(void);
uint32_t machine_checkpoint_dma_bytes(void);
// Saves *cpu and the machine into *c, the RAM into ram_copy and the DMA section into dma_copy,
// and opens the precise geometry's undo log. 0 (nothing saved, nothing opened) when the GPU
// cannot save its own state; 1 otherwise.
int machine_checkpoint_save(MachineCheckpoint* c, const CPUState* cpu, uint8_t* ram_copy, uint8_t* dma_copy);
// Puts back what the save took, *cpu included, and rolls the precise geometry back.
void machine_checkpoint_restore(const MachineCheckpoint* c, CPUState* cpu, const uint8_t* ram_copy,
                                const uint8_t* dma_copy);
// The nesting as it stands now.
void machine_nesting_now(MachineNesting* out);

// A read view of the machine for a digest of its state and for reports: the RAM and its size,
// the scratchpad, the instruction cache's tags, the interrupt registers, the guest clock, the
// guest stores counted, and where the guest last stored and which function was dispatched last.
struct MachineStateView {
    const uint8_t* ram;
    uint32_t ram_size;
    const uint8_t* scratchpad;  // PSX_SCRATCHPAD_SIZE bytes
    const uint32_t* icache;     // 1024 tags
    uint32_t i_stat, i_mask, since_vblank;
    uint64_t cycle;
    uint64_t store_count;
    uint32_t last_store_pc, current_func;
};
void machine_state_view(MachineStateView* out);
// The guest clock and the guest stores counted so far, as the view gives them.
uint64_t machine_guest_cycle(void);
uint64_t machine_guest_stores(void);
// An overlay library that owes guest cycles before its next store charges them now, so that the
// clock a caller reads or saves is whole.
void machine_settle_owed_cycles(void);
