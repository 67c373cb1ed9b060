// SIO0: the controller and memory-card port at 0x1F801040..0x1F80105F. Bytes written to
// the data register are exchanged with the pad or card on the selected slot, with the
// console's byte time, acknowledge delay and interrupt 7.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

void sio_init();
void sio_reset();
void sio_shutdown();

uint32_t sio_read(uint32_t address);
void sio_write(uint32_t address, uint32_t value);

// Time: the device service advances the port and asks for its next event.
void sio_tick(int32_t cycles);
void sio_advance(uint32_t cycles);
uint32_t sio_cycles_to_irq(uint32_t irq_mask);
int sio_timing_active(void);  // see runtime/bus/device_ports.h
void sio_tick_quantum();

int sio_card_protocol_active(void);
uint32_t sio_get_seq();
bool sio_hold_present_for_card();

uint16_t sio_peek_stat();
uint16_t sio_peek_ctrl();
uint8_t sio_peek_rx_data();
int32_t sio_peek_ack_visible_reads();

// Host-facing pad operations (slots 0 and 1; other slots are ignored).
void sio_set_pad_state_slot(int slot, uint16_t buttons);
void sio_set_pad_state(uint16_t buttons);
void sio_set_pad_sticks(int slot, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_negcon(int slot, uint8_t a0, uint8_t a1, uint8_t a2);
void sio_set_pad_analog(int slot, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_type(int slot, int type, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_request_pad_type(int slot, int type);
void sio_set_pad_config_capable(int slot, int flag);
void sio_set_pad_connected(int slot, int flag);
void sio_connect_pad(int slot);
void sio_set_legacy_cfg(int flag);
int sio_get_legacy_cfg();
uint8_t sio_get_pad_rumble(int slot, uint8_t* small, uint8_t* large);
uint16_t sio_get_pad_buttons();
uint16_t sio_get_pad_buttons_slot(int slot);
int sio_get_pad_connected(int slot);
int sio_get_pad_analog(int slot);
int sio_get_pad_mode_locked(int slot);
void sio_get_pad_sticks(int slot, uint8_t out[4]);
void sio_get_pad_negcon(int slot, uint8_t out[3]);
void sio_set_multitap(int value);
void sio_set_multitap_port(int value);
int sio_get_multitap();
int sio_get_multitap_port();
int sio_pad_on_multitap(int slot);
void sio_set_multitap_analog(int flag);
int sio_get_multitap_analog();
void sio_netplay_canonicalize_session_pads();

// Snapshot section 13.
uint32_t sio_snapshot_bytes();
void sio_snapshot_write(uint8_t* dst);
int sio_snapshot_validate(const uint8_t* payload, uint32_t size);  // 1 a size it accepts
int sio_snapshot_read(const uint8_t* payload, uint32_t size);      // 1 accepted, 0 refused
void sio_snapshot_section_ends(uint32_t out[5]);

}  // extern "C"
