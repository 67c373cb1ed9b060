#include "runtime/devices/sio_diag.h"

#include <cstring>

#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/sio_state.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/exec/neighbours.h"
#include "runtime/exec/safe_point.h"
#include "runtime/links/diag_links.h"

SioCounters g_sio_counters;

namespace {

// Large static rings so that recording never allocates.
SioTraceRecord sio_trace_buf[kSioTraceCap];
uint32_t sio_trace_idx, sio_trace_seq;
SioIrqRecord sio_irq_buf[kSioIrqCap];
uint32_t sio_irq_idx, sio_irq_seq;
SioCardTxnRecord sio_txn_buf[kSioTxnCap];
uint32_t sio_txn_idx, sio_txn_seq;
int sio_txn_open;
SioCardTxnRecord sio_txn_cur;
SioHandoffRecord s_card_handoff[kSioHandoffCap];
uint32_t s_card_handoff_idx, s_card_handoff_count;
int s_card_handoff_armed;
SioArmAudit s_card_arm_audit[3];  // card, controller, none

constexpr uint32_t kWatchedAddress = 0x00007514;

uint8_t watched_byte() {
    uint32_t w = 0;
    if (!psx_peek_word(kWatchedAddress & ~3u, &w)) return 0;
    return (uint8_t)(w >> (8 * (kWatchedAddress & 3)));
}

void audit_update(SioArmAudit& a, uint16_t ctrl, uint16_t before, uint16_t after, int scheduled, int32_t countdown) {
    a.total++;
    if (scheduled)
        a.ack_scheduled++;
    else if (after & SIO_STAT_ACK)
        a.ack_without_irq++;
    else
        a.no_ack++;
    a.ctrl = ctrl;
    a.stat_before = before;
    a.stat_after = after;
    a.countdown = countdown;
}

}  // namespace

// ---- context ----

uint32_t sio_env_func_addr() { return g_debug_current_func_addr; }
uint32_t sio_env_store_pc() { return g_debug_last_store_pc; }
uint32_t sio_env_i_stat() { return i_stat; }
uint32_t sio_env_i_mask() { return i_mask; }
void sio_env_debug_poll() { psx_safe_point_maintenance(); }
void sio_env_log_sio_write(uint32_t address, uint32_t value) {
    g_diag_links.debug_server_log_sio_write(address, value, 4);
}
void sio_env_card_data_watch(uint8_t byte, uint32_t mc_state, uint32_t data_idx, uint32_t slot) {
    g_diag_links.card_data_writes_arm(byte, mc_state, data_idx, slot);
}
void sio_env_card_read_summary(uint32_t slot, uint8_t cmd, uint16_t sector, uint8_t checksum, uint32_t data_idx,
                               const uint8_t* data) {
    g_diag_links.card_read_summary_record(slot, cmd, sector, checksum, data_idx, data);
}
void sio_env_event(uint16_t kind, uint8_t detail, uint32_t value) {
    g_diag_links.event_ring_record_aux(kind, detail, value);
}

// ---- recording ----

void sio_diag_reset_open_txn() { sio_txn_open = 0; }

uint32_t sio_get_seq() { return sio_trace_seq; }

void sio_diag_set_trace_seq(uint32_t seq) { sio_trace_seq = seq; }

void sio_diag_trace_byte(uint8_t sent, uint8_t mc_before, uint8_t dev_before, uint32_t aborts_before,
                         int32_t countdown_at_entry) {
    SioTraceRecord& r = sio_trace_buf[sio_trace_idx];
    r.seq = sio_trace_seq;
    r.sent = sent;
    r.reply = g_sio.rx_data;
    r.mc_state_before = mc_before;
    r.mc_state_after = (uint8_t)g_sio.mc.state;
    r.device_before = dev_before;
    r.device_after = (uint8_t)g_sio.active_device;
    r.ctrl = g_sio.ctrl;
    r.func = sio_env_func_addr();
    r.aborted = g_sio_counters.mc_abort_count != aborts_before;
    r.countdown = (uint8_t)(countdown_at_entry < 0 ? 0 : (countdown_at_entry > 255 ? 255 : countdown_at_entry));
    r.in_exception = (uint8_t)psx_get_in_exception();
    r.watched_byte = watched_byte();
    r.sr = memory_get_sr();
    r.parked_state0 = (uint8_t)g_sio.mc_slots[0].state;
    r.parked_state1 = (uint8_t)g_sio.mc_slots[1].state;
    sio_trace_idx = (sio_trace_idx + 1) % kSioTraceCap;
    sio_trace_seq++;
}

bool sio_diag_txn_is_open() { return sio_txn_open != 0; }

void sio_diag_txn_open() {
    if (sio_txn_open) return;
    std::memset(&sio_txn_cur, 0, sizeof(sio_txn_cur));
    sio_txn_cur.seq = sio_txn_seq;
    sio_txn_cur.first_byte = sio_trace_seq;
    sio_txn_cur.opened_by = sio_env_func_addr();
    sio_txn_cur.slot = (uint8_t)g_sio.selected_slot;
    sio_txn_cur.sector = 0xFFFF;
    sio_txn_open = 1;
}

void sio_diag_txn_close(uint8_t end_kind) {
    if (!sio_txn_open) return;
    SioCardTxnRecord& r = sio_txn_cur;
    r.closed_by = sio_env_func_addr();
    r.final_state = (uint8_t)g_sio.mc.state;
    r.end_kind = end_kind;
    if (end_kind == SIO_TXN_OTHER_END && r.byte_count == 3 && r.sent[0] == 0x81 && r.sent[1] == 0x52) {
        sio_diag_handoff_arm();
        sio_diag_handoff(1, 0x52);
    }
    sio_txn_buf[sio_txn_idx] = r;
    sio_txn_idx = (sio_txn_idx + 1) % kSioTxnCap;
    sio_txn_seq++;
    sio_txn_open = 0;
}

void sio_diag_txn_byte(uint8_t sent, uint32_t mc_before, uint32_t acks_before) {
    if (!sio_txn_open) return;
    SioCardTxnRecord& r = sio_txn_cur;
    if (r.byte_count < 256) {
        r.sent[r.byte_count] = sent;
        r.replies[r.byte_count] = g_sio.rx_data;
    }
    if (r.byte_count < 0xFFFF) r.byte_count++;
    r.last_byte = sio_trace_seq;
    if (r.command == 0 && g_sio.mc.cmd != 0 && mc_before >= 1) r.command = g_sio.mc.cmd;
    if (g_sio.mc.state >= 6 || (mc_before >= 6 && g_sio.mc.state == 0)) r.sector = g_sio.mc.sector;
    if (g_sio_counters.mc_ack_count != acks_before) r.acks++;
    if (g_sio.mc.state == 0) {
        uint8_t kind = SIO_TXN_OTHER_END;
        if (mc_before == 12 || mc_before == 18 || mc_before == 22)
            kind = SIO_TXN_COMPLETED;
        else if (mc_before == 1)
            kind = SIO_TXN_REJECTED;
        sio_diag_txn_close(kind);
    }
}

void sio_diag_irq_record(uint32_t i_stat_before) {
    SioIrqRecord& r = sio_irq_buf[sio_irq_idx];
    r.seq = sio_irq_seq;
    r.byte_seq = g_sio.irq_pending_byte_seq;
    r.i_stat_before = i_stat_before;
    r.i_stat_after = sio_env_i_stat();
    r.mc_state = g_sio.irq_pending_mc_state;
    r.active_device = g_sio.active_device;
    r.ctrl = g_sio.ctrl;
    r.func = sio_env_func_addr();
    r.watched_byte = watched_byte();
    r.source = g_sio.irq_pending_source;
    r.slot = g_sio.irq_pending_slot;
    r.delay = g_sio.irq_pending_delay;
    sio_irq_idx = (sio_irq_idx + 1) % kSioIrqCap;
    sio_irq_seq++;
}

void sio_diag_handoff_arm() { s_card_handoff_armed = 1; }
bool sio_diag_handoff_is_armed() { return s_card_handoff_armed != 0; }

void sio_diag_handoff(uint8_t kind, uint8_t byte) {
    SioHandoffRecord& r = s_card_handoff[s_card_handoff_idx];
    r.kind = kind;
    r.byte = byte;
    r.imask = (uint16_t)(sio_env_i_mask() & 0x7FF);
    r.store_pc = sio_env_store_pc();
    r.func = sio_env_func_addr();
    r.ctrl = g_sio.ctrl;
    r.stat = g_sio.stat;
    r.mc_state = g_sio.mc.state;
    r.cycle = psx_get_cycle_count();
    s_card_handoff_idx = (s_card_handoff_idx + 1) % kSioHandoffCap;
    s_card_handoff_count++;
}

void sio_diag_arm_audit(uint16_t stat_before) {
    int which = g_sio.active_device == SIO_DEV_CARD ? 0 : (g_sio.active_device == SIO_DEV_PAD ? 1 : 2);
    audit_update(s_card_arm_audit[which], g_sio.ctrl, stat_before, g_sio.stat, g_sio.pending_ack != 0,
                 g_sio.irq_countdown);
}

// ---- readers ----

uint32_t sio_get_trace(const SioTraceRecord** buffer, uint32_t* next_index) {
    if (buffer) *buffer = sio_trace_buf;
    if (next_index) *next_index = sio_trace_idx;
    return sio_trace_seq;
}

uint32_t sio_get_irq_ring(const SioIrqRecord** buffer, uint32_t* next_index) {
    if (buffer) *buffer = sio_irq_buf;
    if (next_index) *next_index = sio_irq_idx;
    return sio_irq_seq;
}

uint32_t sio_get_card_txns(const SioCardTxnRecord** buffer, uint32_t* next_index, int* open) {
    if (buffer) *buffer = sio_txn_buf;
    if (next_index) *next_index = sio_txn_idx;
    if (open) *open = sio_txn_open;
    return sio_txn_seq;
}

const SioCardTxnRecord* sio_get_card_txn_live() { return sio_txn_open ? &sio_txn_cur : nullptr; }

const SioHandoffRecord* sio_get_card_handoff(uint32_t* next_index, uint32_t* total) {
    if (next_index) *next_index = s_card_handoff_idx;
    if (total) *total = s_card_handoff_count;
    return s_card_handoff;
}

uint32_t sio_card_handoff_cap() { return kSioHandoffCap; }
int sio_card_handoff_armed(void) { return s_card_handoff_armed; }

void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask) {
    if (!s_card_handoff_armed) return;
    bool was = old_mask & 0x80, now = new_mask & 0x80;
    if (!was && now) sio_diag_handoff(2, 0);
    if (was && !now) sio_diag_handoff(3, 0);
}

void sio_get_card_arm_audit(SioArmAuditOut* out) {
    if (!out) return;
    for (int i = 0; i < 3; i++) {
        const SioArmAudit& a = s_card_arm_audit[i];
        const uint32_t v[7] = {a.total, a.ack_scheduled, a.no_ack,    a.ack_without_irq,
                               a.ctrl,  a.stat_before,   a.stat_after};
        std::memcpy(out->v[i], v, sizeof(v));
    }
}

int32_t sio_get_card_arm_countdown_after() { return s_card_arm_audit[0].countdown; }

void sio_card_arm_audit_record(int device, uint16_t ctrl, uint16_t stat_before, uint16_t stat_after, int scheduled,
                               int32_t countdown) {
    int which = device == (int)SIO_DEV_CARD ? 0 : (device == (int)SIO_DEV_PAD ? 1 : 2);
    audit_update(s_card_arm_audit[which], ctrl, stat_before, stat_after, scheduled, countdown);
}

uint32_t sio_get_mc_probe_count() { return g_sio_counters.mc_probe_count; }
uint32_t sio_get_mc_ack_count() { return g_sio_counters.mc_ack_count; }
uint32_t sio_get_mc_cmd_count() { return g_sio_counters.mc_cmd_count; }
uint32_t sio_get_mc_read_count() { return g_sio_counters.mc_read_count; }
uint32_t sio_get_mc_read_done() { return g_sio_counters.mc_read_done; }
uint32_t sio_get_mc_last_caller() { return g_sio_counters.mc_last_caller; }
uint32_t sio_get_mc_abort_count() { return g_sio_counters.mc_abort_count; }
uint32_t sio_get_mc_abort_state() { return g_sio_counters.mc_abort_state; }
uint32_t sio_get_mc_abort_ctrl() { return g_sio_counters.mc_abort_ctrl; }
uint32_t sio_get_mc_max_state() { return g_sio_counters.mc_max_state; }
uint32_t sio_get_tx_writes() { return g_sio_counters.tx_writes; }
uint32_t sio_get_tx_gated() { return g_sio_counters.tx_gated; }
uint32_t sio_get_last_ctrl_on_tx() { return g_sio_counters.last_ctrl_on_tx; }
uint64_t sio_get_advance_called() { return g_sio_counters.advance_called; }
uint64_t sio_get_advance_with_work() { return g_sio_counters.advance_with_work; }

void sio_get_freeze_diag(int* countdown_pending, int32_t* countdown, uint16_t* stat, uint16_t* ctrl, int* card_active) {
    if (countdown_pending) *countdown_pending = (int)g_sio.irq_pending;
    if (countdown) *countdown = g_sio.irq_countdown;
    if (stat) *stat = g_sio.stat;
    if (ctrl) *ctrl = g_sio.ctrl;
    if (card_active) *card_active = sio_card_protocol_active();
}

void sio_get_pace_state(SioPaceState* out) {
    if (!out) return;
    const SioState& s = g_sio;
    const SioCounters& c = g_sio_counters;
    const int64_t v[16] = {1,
                           64,
                           s.shift_active,
                           s.shift_remaining,
                           s.tx_buffered,
                           s.pending_ack,
                           s.ack_remaining,
                           s.bus_owner,
                           s.bus_byte_index,
                           (int64_t)c.pace_tx_writes_buffered,
                           (int64_t)c.pace_tx_writes_dropped_busy,
                           0,
                           (int64_t)c.pace_tx_buffer_promoted,
                           (int64_t)c.pace_tx_buffer_promoted_during_card,
                           (int64_t)c.pace_pad_byte_processed_in_card_data,
                           0};
    std::memcpy(out->v, v, sizeof(v));
}

uint32_t sio_get_timing_active() { return g_sio.timing_active; }

void sio_get_burst_stats(void* out80) {
    if (out80) std::memset(out80, 0, 80);
}
