// DMA controller: seven channels at 0x1F801080 + 16 * n (MADR, BCR, CHCR), DPCR at
// 0x1F8010F0 and DICR at 0x1F8010F4. Channels reach their devices only through the
// devices' own operations. Transfers are timed against the guest clock: moved and
// completed at once, moved at once and completed after a delay, paced by cycle credit as
// the device accepts or supplies data, or (GPU linked lists) walked node by node while
// the CPU is held.
#pragma once

#include <cstdint>

#include "runtime/bus/memory.h"

extern "C" {

struct DmaChannelRegs {
    uint32_t madr, bcr, chcr;
};

struct DmaAsyncTransfer {
    uint8_t active;
    uint8_t started;  // the MDEC was told of the transfer (stays 0 for the CD-ROM)
    uint32_t total_words;
    uint32_t remaining_words;
    uint32_t cycle_credit;  // cycles earned, not yet spent on words
    uint32_t start_addr;    // the CD-ROM transfer's masked start address
};

struct DmaLinkedListWalk {
    uint8_t active;
    uint8_t state;  // 1 read header, 2 begin node, 3 emit words; 0 idle
    uint8_t emit;   // the node's words are forwarded
    uint8_t error;  // stopped on the node limit or an invalid state
    uint32_t start_addr;
    uint32_t node_addr;  // resolved address of the current node
    uint32_t next_addr;  // 24-bit link; 0xFFFFFF ends the list
    uint32_t node_words;
    uint32_t word_index;
    uint32_t cycles_to_step;
    uint32_t nodes_visited;
    uint32_t node_limit;
    uint32_t steps;    // headers read plus words emitted
    uint32_t ot_rank;  // zero-word nodes passed, from -1
};

struct DmaDelayedCompletion {
    uint8_t active;
    uint32_t words;
    uint32_t cycles_left;
};

// What a walk does with the list; every slot takes the caller's context first. An empty
// slot is skipped (begin_node then counts as 1), except read_word: without it nothing runs.
struct DmaLinkedListOps {
    uint32_t (*resolve_address)(void* ctx, uint32_t addr);
    uint32_t (*read_word)(void* ctx, uint32_t addr);
    void (*observe_header)(void* ctx, uint32_t addr, uint32_t header);
    int (*begin_node)(void* ctx, uint32_t addr, uint32_t words);
    void (*emit_word)(void* ctx, uint32_t addr, uint32_t word);
    void (*complete)(void* ctx, int error);
};
extern const DmaLinkedListOps gpu_ll_ops;  // the guest's channel-2 walk

// The transfer in progress (g_dma_exec_depth and its siblings) is the bus's: runtime/bus/memory.h.

// Lifecycle.
void dma_init(void);
void dma_reset(void);
void dma_shutdown(void);

// Guest register access (after the device sync of the bus).
uint32_t dma_read(uint32_t address);
void dma_write(uint32_t address, uint32_t value);
void dma_write_masked(uint32_t address, uint32_t value, uint32_t mask);

// Device service.
void dma_advance(uint32_t cycles);
uint32_t dma_cycles_to_internal_event(void);
uint32_t dma_cycles_to_irq(uint32_t irq_mask);
uint32_t dma_cycles_to_deliverable_irq(uint32_t irq_mask);

// Queries.
uint32_t dma_get_dicr(void);  // as read (bit 31 computed)
uint32_t dma_get_dpcr(void);
int dma_gpu_linked_list_active(void);
int dma_cdrom_transfer_active(void);
// No paced transfer, linked-list walk or delayed completion: an advance changes nothing and
// the next internal event stays "none".
int dma_quiescent(void);

// A linked-list walker that other layers may run with their own operations.
void dma_gpu_ll_start(DmaLinkedListWalk* walk, uint32_t start, uint32_t node_limit);
void dma_gpu_ll_cancel(DmaLinkedListWalk* walk);
uint32_t dma_gpu_ll_cycles_to_event(const DmaLinkedListWalk* walk);
void dma_gpu_ll_advance(DmaLinkedListWalk* walk, uint32_t cycles, const DmaLinkedListOps* ops, void* ctx);

// Host services.
int dma_host_cdrom_write(uint32_t addr, const uint8_t* data, uint32_t len, int32_t lba);
uint64_t cd_dma_log_get_total(void);
uint64_t cd_dma_log_get_entry(uint64_t index, int32_t* lba, uint32_t* addr, uint32_t* len);

// Snapshot section 12: exactly 253 bytes.
uint32_t dma_snapshot_bytes(void);
void dma_snapshot_write(uint8_t* dst);
int dma_snapshot_read(const uint8_t* data, uint32_t size);  // 1 accepted, 0 refused

// ---- Diagnostics (read by the debug server; never change behaviour) ----

struct DmaTraceRecord {
    uint64_t seq;
    uint32_t frame;
    uint32_t kind;     // 'W' DICR write, 'S' transfer start, 'C' completion
    uint32_t channel;  // 0xFFFFFFFF for a DICR write
    uint32_t words;
    uint32_t madr;  // or the register address of a DICR write
    uint32_t bcr;   // or the value written
    uint32_t chcr;  // or the write mask
    uint32_t dpcr;
    uint32_t dicr_before, dicr_after;
    uint32_t istat_before, istat_after;
    uint32_t func;
    uint32_t store_pc;
};
enum { DMA_TRACE_SIZE = 16384, DMA_CD_LOG_SIZE = 65536, DMA_CD_HISTORY_SIZE = 8192, DMA_HOLD_RING_SIZE = 4096 };

struct DmaCdromHistoryRecord {
    uint64_t seq;
    uint32_t frame_start, frame_end;
    uint32_t start_addr, end_addr;
    uint32_t words;
    uint32_t bcr, chcr, dpcr, dicr, istat;
    uint32_t store_pc, func;
    // The drive's state when the transfer started.
    uint8_t cd_stat, cd_mode, cd_irq_enable, cd_irq_flag;
    int32_t cd_slot_pos, cd_last_sector_size, cd_reading;
    uint32_t first_words[16];
    uint32_t last_words[16];  // a ring: word k of the transfer at k % 16
    uint32_t moved;
    // The drive's sector when the transfer started, and the state when it ended.
    int32_t cd_lba;
    uint8_t cd_available_start, cd_available_end, completed;
    int32_t cd_slot_pos_end;
    uint32_t dicr_end, istat_end;
};

struct DmaGpuOtStats {
    uint64_t walks_started, restarts, walks_completed, walks_cancelled;
    uint64_t chcr_polls, polls_during_walks;
    uint32_t last_nodes, last_steps, last_cycles;
    uint32_t max_nodes, max_steps, max_cycles;
    struct Cancel {
        uint32_t store_pc, chcr, nodes, steps, cycles, polls;
    } cancels[8];
    uint64_t cancel_count;
    uint32_t initiator_pc;  // channel 2
    uint32_t walk_active;
};

struct DmaHoldRecord {
    uint64_t seq;
    uint64_t start_cycle;
    uint32_t cycles, steps, iterations, host_us;
    uint32_t frame, store_pc, madr2;
    uint8_t in_exception, still_active;
};
struct DmaHoldStats {
    uint64_t holds, cycles, host_us, steps, iterations;
    uint64_t exc_holds, exc_cycles, exc_host_us;
};

struct DmaDebugState {
    DmaChannelRegs channels[7];
    uint32_t dpcr, dicr;
    DmaAsyncTransfer mdec[2], cdrom;
    DmaLinkedListWalk walk;
    DmaDelayedCompletion delayed[7];
    int32_t exec_depth, cur_ch;
    uint32_t initiator_pc[8];
};

void dma_debug_get_state(DmaDebugState* out);
uint64_t dma_debug_get_trace(const DmaTraceRecord** ring);
uint64_t dma_debug_get_cdrom_history(const DmaCdromHistoryRecord** ring);
void dma_debug_get_gpu_ot_stats(DmaGpuOtStats* out);
uint64_t dma_debug_get_gpu_hold(DmaHoldStats* stats, const DmaHoldRecord** ring);
void dma_debug_clear_trace(void);
void dma_debug_clear_cdrom_history(void);

}  // extern "C"
