// DMA diagnostics: the trace ring, the CD-ROM transfer log and history, the ordering-table
// walk statistics and the CPU-hold ring. Written on the emulation thread only; read by the
// debug server without locks. None of it changes emulation.
#include <cstring>

#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/cdrom/cdrom_diag.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/dma_internal.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/exec/safe_point.h"
#include "runtime/links/diag_links.h"

using namespace dma_detail;

namespace {

// Every ring is addressed by a running count taken modulo the ring's size, and the debug readers
// get that count to work out which slots are live. A CD-ROM transfer is gathered in one scratch
// record between open and close and enters its ring only at close. Walk statistics pair the cycle
// saved at a walk's start with its completion or cancellation. Clearing resets counts and leaves
// old records in the arrays, so a slot's contents mean nothing without the count.
DmaTraceRecord s_trace[DMA_TRACE_SIZE];
uint64_t s_trace_seq = 0;

struct CdLogRecord {
    int32_t lba;
    uint32_t addr;
    uint32_t bytes;
};
CdLogRecord s_cd_log[DMA_CD_LOG_SIZE];
// The 16-bit head wraps at 65536 by itself, which is exactly DMA_CD_LOG_SIZE. Another ring size
// would need an explicit modulo here.
uint16_t s_cd_log_head = 0;
uint64_t s_cd_log_total = 0;

DmaCdromHistoryRecord s_cd_history[DMA_CD_HISTORY_SIZE];
uint64_t s_cd_history_count = 0;
// Meaningful only while s_cd_history_active is set.
DmaCdromHistoryRecord s_cd_active;
bool s_cd_history_active = false;

DmaGpuOtStats s_ot;
uint64_t s_ot_start_cycle = 0;
uint32_t s_ot_polls_this_walk = 0;

DmaHoldStats s_hold_stats;
DmaHoldRecord s_hold_ring[DMA_HOLD_RING_SIZE];
uint64_t s_hold_seq = 0;

// Claims the next slot and stamps it with the state at the time of the call. The "after" values
// are sampled here, so a caller has to save the "before" values ahead of its change and fill them
// in itself.
DmaTraceRecord& next_trace() {
    DmaTraceRecord& r = s_trace[s_trace_seq % DMA_TRACE_SIZE];
    // Slots are reused, so a field the caller doesn't set, such as words for a DICR write, would
    // otherwise keep an older record's value.
    r = DmaTraceRecord{};
    r.seq = s_trace_seq++;
    r.frame = (uint32_t)s_frame_count;
    r.func = g_debug_current_func_addr;
    r.store_pc = g_debug_last_store_pc;
    r.dpcr = g_dma.dpcr;
    r.dicr_after = dicr_read_value();
    r.istat_after = i_stat;
    return r;
}

// Saturates instead of wrapping: 0x100000005 becomes 0xFFFFFFFF, not 5.
uint32_t clamp32(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)v; }

}  // namespace

namespace dma_detail {

void trace_dicr_write(uint32_t addr, uint32_t value, uint32_t mask, uint32_t before, uint32_t istat_before) {
    DmaTraceRecord& r = next_trace();
    r.kind = 'W';
    r.channel = 0xFFFFFFFFu;
    r.madr = addr;
    r.bcr = value;
    r.chcr = mask;
    r.dicr_before = before;
    r.istat_before = istat_before;
}

void trace_channel(uint32_t kind, uint32_t ch, uint32_t words, uint32_t dicr_before, uint32_t istat_before) {
    DmaTraceRecord& r = next_trace();
    r.kind = kind;
    r.channel = ch;
    r.words = words;
    r.madr = g_dma.channels[ch].madr;
    r.bcr = g_dma.channels[ch].bcr;
    r.chcr = g_dma.channels[ch].chcr;
    r.dicr_before = dicr_before;
    r.istat_before = istat_before;
}

// Opening again before a close drops the unfinished record. The seq taken here still matches the
// slot used at close, because only a close advances the count and a reset or clear also abandons
// the open record.
void cd_history_open(uint32_t start, uint32_t words) {
    s_cd_active = DmaCdromHistoryRecord{};
    s_cd_active.seq = s_cd_history_count;
    s_cd_active.frame_start = (uint32_t)s_frame_count;
    s_cd_active.start_addr = start;
    s_cd_active.words = words;
    s_cd_active.bcr = g_dma.channels[3].bcr;
    s_cd_active.chcr = g_dma.channels[3].chcr;
    s_cd_active.dpcr = g_dma.dpcr;
    s_cd_active.dicr = dicr_read_value();
    s_cd_active.istat = i_stat;
    s_cd_active.store_pc = g_debug_last_store_pc;
    s_cd_active.func = g_debug_current_func_addr;
    cdrom_debug_state cd{};
    cdrom_debug_snapshot(&cd);
    s_cd_active.cd_stat = cd.stat_reg;
    s_cd_active.cd_mode = cd.mode_reg;
    s_cd_active.cd_irq_enable = cd.irq_enable;
    s_cd_active.cd_irq_flag = cd.irq_flag;
    s_cd_active.cd_slot_pos = cd.slot_pos;
    s_cd_active.cd_last_sector_size = cd.last_sector_size;
    s_cd_active.cd_reading = cd.reading;
    s_cd_active.cd_lba = cd.last_sector_lba;
    s_cd_active.cd_available_start = cd.slot_unread ? 1 : 0;
    s_cd_history_active = true;
}

void cd_history_capture(uint32_t word) {
    if (!s_cd_history_active) return;
    DmaCdromHistoryRecord& r = s_cd_active;
    if (r.moved < 16) r.first_words[r.moved] = word;
    // After 20 words, slots 0 to 3 hold words 16 to 19 and slots 4 to 15 still hold words 4 to 15,
    // so the oldest is at moved % 16 = 4. With fewer than 16 words moved, only the first `moved`
    // slots are filled.
    r.last_words[r.moved % 16] = word;
    ++r.moved;
}

void cd_history_close(uint32_t end_addr, bool completed) {
    if (!s_cd_history_active) return;
    s_cd_active.frame_end = (uint32_t)s_frame_count;
    s_cd_active.end_addr = end_addr;
    cdrom_debug_state cd{};
    cdrom_debug_snapshot(&cd);
    s_cd_active.cd_slot_pos_end = cd.slot_pos;
    s_cd_active.cd_available_end = cd.slot_unread ? 1 : 0;
    s_cd_active.dicr_end = dicr_read_value();
    s_cd_active.istat_end = i_stat;
    s_cd_active.completed = completed ? 1 : 0;
    s_cd_history[s_cd_history_count % DMA_CD_HISTORY_SIZE] = s_cd_active;
    ++s_cd_history_count;
    s_cd_history_active = false;
}

void cd_log_add(int32_t lba, uint32_t addr, uint32_t bytes) {
    s_cd_log[s_cd_log_head] = CdLogRecord{lba, addr, bytes};
    s_cd_log_head = (uint16_t)(s_cd_log_head + 1);
    ++s_cd_log_total;
}

void ot_stats_walk_started(uint64_t now) {
    ++s_ot.walks_started;
    s_ot_start_cycle = now;
    s_ot_polls_this_walk = 0;
}

// The walk in progress carries on, so its start cycle and poll count stay as they are.
void ot_stats_restart() { ++s_ot.restarts; }

// Walks stopped by an error arrive here too and count as completed. Each maximum is kept
// separately, so the three may come from different walks.
void ot_stats_completed(const DmaLinkedListWalk& walk, uint64_t now) {
    ++s_ot.walks_completed;
    s_ot.last_nodes = walk.nodes_visited;
    s_ot.last_steps = walk.steps;
    s_ot.last_cycles = clamp32(now - s_ot_start_cycle);
    if (s_ot.last_nodes > s_ot.max_nodes) s_ot.max_nodes = s_ot.last_nodes;
    if (s_ot.last_steps > s_ot.max_steps) s_ot.max_steps = s_ot.last_steps;
    if (s_ot.last_cycles > s_ot.max_cycles) s_ot.max_cycles = s_ot.last_cycles;
}

// Must run before the walk is cleared, since the node and step counts are read from it. The last
// eight cancellations are kept: the ninth overwrites slot 0.
void ot_stats_cancelled(const DmaLinkedListWalk& walk, uint32_t chcr, uint64_t now) {
    ++s_ot.walks_cancelled;
    DmaGpuOtStats::Cancel& c = s_ot.cancels[s_ot.cancel_count % 8];
    c = DmaGpuOtStats::Cancel{
        g_debug_last_store_pc, chcr, walk.nodes_visited, walk.steps, clamp32(now - s_ot_start_cycle),
        s_ot_polls_this_walk};
    ++s_ot.cancel_count;
}

void ot_stats_chcr_poll() {
    ++s_ot.chcr_polls;
    if (g_dma.gpu_linked_list.active) {
        ++s_ot.polls_during_walks;
        ++s_ot_polls_this_walk;
    }
}

void hold_record(uint64_t start_cycle, uint32_t cycles, uint32_t steps, uint32_t iterations, uint64_t host_ns,
                 bool still_active) {
    // Whole microseconds, rounded down per hold: 1999 ns counts as 1, so the summed host time runs
    // slightly low.
    const uint32_t us = clamp32(host_ns / 1000u);
    const bool in_exc = psx_get_in_exception() != 0;
    DmaHoldRecord& r = s_hold_ring[s_hold_seq % DMA_HOLD_RING_SIZE];
    r = DmaHoldRecord{s_hold_seq,
                      start_cycle,
                      cycles,
                      steps,
                      iterations,
                      us,
                      (uint32_t)s_frame_count,
                      g_debug_last_store_pc,
                      g_dma.channels[2].madr,
                      (uint8_t)in_exc,
                      (uint8_t)still_active};
    ++s_hold_seq;
    ++s_hold_stats.holds;
    s_hold_stats.cycles += cycles;
    s_hold_stats.host_us += us;
    s_hold_stats.steps += steps;
    s_hold_stats.iterations += iterations;
    // The exception totals are a subset of the overall ones, judged by the CPU's state when the
    // hold is recorded.
    if (in_exc) {
        ++s_hold_stats.exc_holds;
        s_hold_stats.exc_cycles += cycles;
        s_hold_stats.exc_host_us += us;
    }
}

void diag_reset() {
    s_trace_seq = 0;
    s_cd_log_head = 0;
    s_cd_log_total = 0;
    s_cd_history_count = 0;
    s_cd_history_active = false;
    s_ot = DmaGpuOtStats{};
    s_ot_start_cycle = 0;
    s_ot_polls_this_walk = 0;
    s_hold_stats = DmaHoldStats{};
    s_hold_seq = 0;
}

}  // namespace dma_detail

extern "C" {

uint64_t cd_dma_log_get_total(void) { return s_cd_log_total; }

// Returns the oldest index still held, whether or not the requested one was found. A miss sets
// only lba, to -1, and leaves addr and len untouched.
uint64_t cd_dma_log_get_entry(uint64_t index, int32_t* lba, uint32_t* addr, uint32_t* len) {
    // With 70000 entries logged, the oldest is 4464, and index 66000 sits in slot 464. This
    // matches the write head because head and total start at zero and advance together.
    const uint64_t oldest = s_cd_log_total > DMA_CD_LOG_SIZE ? s_cd_log_total - DMA_CD_LOG_SIZE : 0;
    if (index >= oldest && index < s_cd_log_total) {
        const CdLogRecord& r = s_cd_log[index % DMA_CD_LOG_SIZE];
        if (lba) *lba = r.lba;
        if (addr) *addr = r.addr;
        if (len) *len = r.bytes;
    } else if (lba) {
        *lba = -1;
    }
    return oldest;
}

// Hands out the live ring, not a copy, and an uncapped count: at 20000, 16384 records remain and
// the oldest is in slot 3616.
uint64_t dma_debug_get_trace(const DmaTraceRecord** ring) {
    if (ring) *ring = s_trace;
    return s_trace_seq;
}

uint64_t dma_debug_get_cdrom_history(const DmaCdromHistoryRecord** ring) {
    if (ring) *ring = s_cd_history;
    return s_cd_history_count;
}

void dma_debug_get_gpu_ot_stats(DmaGpuOtStats* out) {
    if (!out) return;
    *out = s_ot;
    // These two fields are never kept in s_ot; they are filled from the controller's state at the
    // time of the query.
    out->initiator_pc = g_dma.ch_initiator_pc[2];
    out->walk_active = g_dma.gpu_linked_list.active;
}

uint64_t dma_debug_get_gpu_hold(DmaHoldStats* stats, const DmaHoldRecord** ring) {
    if (stats) *stats = s_hold_stats;
    if (ring) *ring = s_hold_ring;
    return s_hold_seq;
}

void dma_debug_clear_trace(void) { s_trace_seq = 0; }
void dma_debug_clear_cdrom_history(void) {
    s_cd_history_count = 0;
    // A transfer still open is forgotten as well: its later captures and close are ignored until
    // the next open.
    s_cd_history_active = false;
}

}  // extern "C"
