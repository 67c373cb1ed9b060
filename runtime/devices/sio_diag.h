// Serial-port traffic records for the debug server and the freeze watchdog: byte trace,
// interrupt ring, memory-card transactions, card hand-off events, synchronous ACK audit
// and counters. Recording never changes what the guest sees.
#pragma once

#include <cstdint>

constexpr uint32_t kSioTraceCap = 1048576;
constexpr uint32_t kSioIrqCap = 1048576;
constexpr uint32_t kSioTxnCap = 65536;
constexpr uint32_t kSioHandoffCap = 256;

struct SioTraceRecord {
    uint32_t seq;
    uint8_t sent;
    uint8_t reply;
    uint8_t mc_state_before, mc_state_after;
    uint8_t device_before, device_after;
    uint16_t ctrl;
    uint32_t func;
    uint8_t aborted;
    uint8_t countdown;
    uint8_t in_exception;
    uint8_t watched_byte;
    uint32_t sr;
    uint8_t parked_state0, parked_state1;
};

struct SioIrqRecord {
    uint32_t seq;
    uint32_t byte_seq;
    uint32_t i_stat_before;
    uint32_t i_stat_after;
    uint32_t mc_state;
    uint32_t active_device;
    uint32_t ctrl;
    uint32_t func;
    uint32_t watched_byte;
    uint8_t source;  // 1 card, 2 other
    uint8_t slot;
    uint8_t delay;
};

enum SioTxnEnd : uint8_t {
    SIO_TXN_COMPLETED = 1,
    SIO_TXN_ABORTED_BY_ADDRESS = 2,
    SIO_TXN_PORT_RESET = 3,
    SIO_TXN_OTHER_SLOT = 4,
    SIO_TXN_REJECTED = 5,
    SIO_TXN_OTHER_END = 6,
};

struct SioCardTxnRecord {
    uint32_t seq;
    uint32_t first_byte;
    uint32_t last_byte;
    uint32_t opened_by;
    uint32_t closed_by;
    uint8_t slot;
    uint8_t command;
    uint16_t sector;
    uint16_t acks;
    uint8_t final_state;
    uint8_t end_kind;
    uint16_t byte_count;
    uint8_t sent[256];
    uint8_t replies[256];
};

struct SioHandoffRecord {
    uint8_t kind;
    uint8_t byte;
    uint16_t imask;
    uint32_t store_pc;
    uint32_t func;
    uint32_t ctrl;
    uint32_t stat;
    uint32_t mc_state;
    uint64_t cycle;
};

struct SioArmAudit {
    uint32_t total;
    uint32_t ack_scheduled;
    uint32_t no_ack;
    uint32_t ack_without_irq;
    uint16_t ctrl;
    uint16_t stat_before;
    uint16_t stat_after;
    int32_t countdown;
};

struct SioArmAuditOut {
    uint32_t v[3][7];  // card, controller, none: four counts, CTRL, STAT before, STAT after
};

struct SioPaceState {
    int64_t v[16];
};

struct SioCounters {
    uint32_t tx_writes, tx_gated, last_ctrl_on_tx;
    uint32_t mc_probe_count, mc_ack_count, mc_cmd_count, mc_read_count, mc_read_done;
    uint32_t mc_last_caller, mc_abort_count, mc_abort_state, mc_abort_ctrl, mc_max_state;
    uint32_t debug_poll_counter;
    uint64_t advance_called, advance_with_work;
    uint64_t pace_tx_writes_buffered, pace_tx_writes_dropped_busy, pace_tx_buffer_promoted,
        pace_tx_buffer_promoted_during_card, pace_pad_byte_processed_in_card_data, pace_shift_completes, pace_ack_fires;
};

// Counters; not reset by sio_init.
extern SioCounters g_sio_counters;

extern "C" {

// Readers.
uint32_t sio_get_trace(const SioTraceRecord** buffer, uint32_t* next_index);
uint32_t sio_get_irq_ring(const SioIrqRecord** buffer, uint32_t* next_index);
uint32_t sio_get_card_txns(const SioCardTxnRecord** buffer, uint32_t* next_index, int* open);
const SioCardTxnRecord* sio_get_card_txn_live();
const SioHandoffRecord* sio_get_card_handoff(uint32_t* next_index, uint32_t* total);
uint32_t sio_card_handoff_cap();
int sio_card_handoff_armed();
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
void sio_get_card_arm_audit(SioArmAuditOut* out);
int32_t sio_get_card_arm_countdown_after();
void sio_card_arm_audit_record(int device, uint16_t ctrl, uint16_t stat_before, uint16_t stat_after, int scheduled,
                               int32_t countdown);
uint32_t sio_get_mc_probe_count();
uint32_t sio_get_mc_ack_count();
uint32_t sio_get_mc_cmd_count();
uint32_t sio_get_mc_read_count();
uint32_t sio_get_mc_read_done();
uint32_t sio_get_mc_last_caller();
uint32_t sio_get_mc_abort_count();
uint32_t sio_get_mc_abort_state();
uint32_t sio_get_mc_abort_ctrl();
uint32_t sio_get_mc_max_state();
uint32_t sio_get_tx_writes();
uint32_t sio_get_tx_gated();
uint32_t sio_get_last_ctrl_on_tx();
uint64_t sio_get_advance_called();
uint64_t sio_get_advance_with_work();
void sio_get_freeze_diag(int* countdown_pending, int32_t* countdown, uint16_t* stat, uint16_t* ctrl, int* card_active);
void sio_get_pace_state(SioPaceState* out);
// 1 while the transfer engine paces bytes by cycles.
uint32_t sio_get_timing_active();
void sio_get_burst_stats(void* out80);

}  // extern "C"

// Recording, used by the port and the card (emulation thread only).
void sio_diag_reset_open_txn();
void sio_diag_trace_byte(uint8_t sent, uint8_t mc_before, uint8_t dev_before, uint32_t aborts_before,
                         int32_t countdown_at_entry);
void sio_diag_txn_open();
void sio_diag_txn_byte(uint8_t sent, uint32_t mc_before, uint32_t acks_before);
void sio_diag_txn_close(uint8_t end_kind);
bool sio_diag_txn_is_open();
void sio_diag_irq_record(uint32_t i_stat_before);
void sio_diag_handoff(uint8_t kind, uint8_t byte);
void sio_diag_handoff_arm();
bool sio_diag_handoff_is_armed();
void sio_diag_arm_audit(uint16_t stat_before);
void sio_diag_set_trace_seq(uint32_t seq);

// Machine and debug-server context for the records; each answers 0 or does nothing where
// the service is absent.
uint32_t sio_env_func_addr();
uint32_t sio_env_store_pc();
uint32_t sio_env_i_stat();
uint32_t sio_env_i_mask();
void sio_env_debug_poll();
void sio_env_log_sio_write(uint32_t address, uint32_t value);
void sio_env_card_data_watch(uint8_t byte, uint32_t mc_state, uint32_t data_idx, uint32_t slot);
void sio_env_card_read_summary(uint32_t slot, uint8_t cmd, uint16_t sector, uint8_t checksum, uint32_t data_idx,
                               const uint8_t* data);
void sio_env_event(uint16_t kind, uint8_t detail, uint32_t value);
