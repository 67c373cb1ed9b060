// Internal to the serial port, its pads and its memory cards: the one state record they
// share, and the byte handlers the port routes to. Not for other modules.
#pragma once

#include <cstdint>

enum : uint16_t {
    SIO_STAT_TX_READY = 1u << 0,
    SIO_STAT_RX_READY = 1u << 1,
    SIO_STAT_TX_DONE = 1u << 2,
    SIO_STAT_ACK = 1u << 7,
    SIO_STAT_IRQ = 1u << 9,
    SIO_STAT_RESET = SIO_STAT_TX_READY | SIO_STAT_TX_DONE,
    SIO_STAT_REPLY = SIO_STAT_TX_READY | SIO_STAT_RX_READY | SIO_STAT_TX_DONE,
};

enum : uint32_t { SIO_DEV_NONE = 0, SIO_DEV_PAD = 1, SIO_DEV_CARD = 2 };

struct SioCardTxn {
    uint32_t state;
    uint8_t cmd;
    uint16_t sector;
    uint8_t sector_msb;
    uint8_t sector_lsb;
    uint8_t data[128];
    uint32_t data_idx;
    uint8_t checksum;  // read: checksum to send; write: end status
    uint8_t flag;
};

struct SioPad {
    uint16_t buttons;
    uint8_t stick[4];  // left X, left Y, right X, right Y
    uint8_t negcon_analog[3];
    uint8_t analog;  // type in effect: 0 digital, 1 analog, 2 JogCon, 3 neGcon
    uint8_t analog_device;
    int8_t type_req;
    uint8_t supports_config;
    uint8_t in_config;
    uint8_t analog_mode_locked;
    uint8_t rumble_map[6];
    uint8_t rumble_small;
    uint8_t rumble_large;
    int8_t jogcon_last_steering;
    uint8_t jogcon_motor_command;
};

struct SioState {
    // registers
    uint8_t tx_data;
    uint8_t rx_data;
    uint16_t stat;
    uint16_t mode;
    uint16_t ctrl;
    uint16_t baud;
    // transfer engine
    uint32_t shift_active;
    int32_t shift_remaining;
    uint8_t shift_byte;
    uint32_t shift_ack_irq_en;
    uint32_t tx_buffered;
    uint8_t tx_buffer;
    uint32_t tx_buffer_ack_irq_en;
    uint32_t pending_ack;
    int32_t ack_remaining;
    uint32_t pending_ack_irq_en;
    int32_t ack_visible_reads;
    uint32_t timing_active;
    uint32_t bus_owner;
    uint32_t bus_byte_index;
    uint32_t irq_pending;
    int32_t irq_countdown;
    uint8_t irq_pending_source;
    uint8_t irq_pending_slot;
    uint8_t irq_pending_delay;
    uint8_t irq_pending_mc_state;
    uint32_t irq_pending_byte_seq;
    // routing
    uint32_t active_device;
    uint32_t selected_slot;
    // controllers
    SioPad pads[2];
    uint8_t pad_connected;
    uint32_t pad_legacy_cfg;
    uint32_t multitap_analog_hack;
    uint32_t pad_state;  // 0 address, 1 command, 2 replying
    int32_t pad_active_logical;
    uint8_t pad_current_cmd;
    uint8_t pad_response[34];
    uint8_t pad_response_len;
    uint8_t pad_response_idx;
    // memory card
    SioCardTxn mc;  // working transaction
    uint32_t mc_slot;
    SioCardTxn mc_slots[2];  // parked per slot; their flag is the card's persistent flag
    // presentation hold
    uint32_t hold_armed;
    uint32_t hold_seq;
    uint64_t hold_cycle;
};

extern SioState g_sio;

// Byte handlers called by the port for the device owning the transaction; each sets
// rx_data, STAT bits 0..2 and STAT bit 7 when it acknowledges.
void pad_process_byte(uint8_t byte);
void mc_process_byte(uint8_t byte);

// Pad protocol and per-slot defaults (used by init and the snapshot reader).
void pad_protocol_reset();
void pad_init_all();
void pad_apply_type(int slot, int type);

// Environment switch PSX_SIO_PAD_SYNC_RX.
bool sio_pad_sync_rx();
