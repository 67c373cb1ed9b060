// State and internal steps shared by the DMA controller's files (registers and transfers,
// the GPU linked-list walk, diagnostics). Not for other modules.
#pragma once

#include <cstdint>

#include "runtime/bus/text_guard.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/devices/dma.h"
#include "runtime/links/diag_links.h"

extern "C" {
// Neighbours of the controller: widescreen layer and GPU bookkeeping of linked lists,
// overlay capture.
void gpu_set_gp0_linked_list_node(uint32_t node_addr, uint32_t words);
void gpu_ws_begin_linked_list(void);
void gpu_ws_end_linked_list(void);
void gpu_ws_restore_linked_list_rank(int32_t rank);
int gpu_ws_prepass_linked_list(uint32_t start);
void gpu_ws_validate_linked_list_header(uint32_t node_addr, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t node_addr, uint32_t words);
void overlay_capture_before_dma(uint32_t addr, uint32_t bytes);
void overlay_capture_on_dma(uint32_t addr, uint32_t bytes, const uint8_t* data);
}

namespace dma_detail {

constexpr uint32_t kBusy = 1u << 24;
constexpr uint32_t kTrigger = 1u << 28;
constexpr uint32_t kNodeLimit = 0x40000u;

struct DmaState {
    DmaChannelRegs channels[7];
    uint32_t dpcr;
    uint32_t dicr;  // stored value (bit 31 is computed on read)
    DmaAsyncTransfer mdec_async[2];
    DmaAsyncTransfer cdrom_async;
    DmaLinkedListWalk gpu_linked_list;
    DmaDelayedCompletion delayed_complete[7];
    uint32_t ch_initiator_pc[8];
};
extern DmaState g_dma;

inline bool channel_enabled(uint32_t ch) { return (g_dma.dpcr >> (4 * ch + 3)) & 1u; }
inline bool busy(uint32_t ch) { return (g_dma.channels[ch].chcr & kBusy) != 0; }
inline uint32_t dicr_read_value() {
    const uint32_t d = g_dma.dicr;
    const bool high = (d & 0x8000u) || ((d & 0x800000u) && (d & 0x7F000000u));
    return (d & 0x7FFFFFFFu) | (high ? 0x80000000u : 0u);
}

void complete_transfer(uint32_t ch);
// The guest's channel-2 linked-list start (and CPU hold).
void gpu_linked_list_start(void);
void cancel_gpu_walk(void);
// Cycles to the end of a walk that holds the CPU when its end is known, else 0.
uint32_t held_walk_distance(void);
// RAM that live paced transfers (MDEC output, CD-ROM) may still write while the CPU is held:
// `bytes` from `start` upwards, or downwards when `down`, wrapping within RAM. Returns the
// count (0..2).
struct RamWriteSpan {
    uint32_t start;
    uint64_t bytes;
    bool down;
};
uint32_t ram_write_spans(RamWriteSpan out[2]);

// Diagnostics.
void trace_dicr_write(uint32_t addr, uint32_t value, uint32_t mask, uint32_t before, uint32_t istat_before);
void trace_channel(uint32_t kind, uint32_t ch, uint32_t words, uint32_t dicr_before, uint32_t istat_before);
void cd_history_open(uint32_t start, uint32_t words);
void cd_history_capture(uint32_t word);
void cd_history_close(uint32_t end_addr, bool completed = true);  // false: cancelled
void cd_log_add(int32_t lba, uint32_t addr, uint32_t bytes);
void ot_stats_walk_started(uint64_t now);
void ot_stats_restart(void);
void ot_stats_completed(const DmaLinkedListWalk& walk, uint64_t now);
void ot_stats_cancelled(const DmaLinkedListWalk& walk, uint32_t chcr, uint64_t now);
void ot_stats_chcr_poll(void);
void hold_record(uint64_t start_cycle, uint32_t cycles, uint32_t steps, uint32_t iterations, uint64_t host_ns,
                 bool still_active);
void diag_reset(void);

}  // namespace dma_detail
