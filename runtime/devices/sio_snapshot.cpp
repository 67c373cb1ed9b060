// Serial-port snapshot section: the port, both pads' protocol state and the memory-card
// protocol state. One walk over the shared snapshot stream defines the layout for the size
// query, the writer and the section ends.
#include <cstring>

#include "runtime/bus/snap_stream.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/sio_diag.h"
#include "runtime/devices/sio_state.h"

namespace {

constexpr uint32_t kFull = 565, kNoLock = 561, kNoJogcon = 557, kNoMotors = 541;

void emit_card(SnapStream* e, const SioCardTxn& t) {
    snap_u32(e, t.state);
    snap_u8(e, t.cmd);
    snap_u16(e, t.sector);
    snap_u8(e, t.sector_msb);
    snap_u8(e, t.sector_lsb);
    snap_bytes(e, t.data, 128);
    snap_u32(e, t.data_idx);
    snap_u8(e, t.checksum);
    snap_u8(e, t.flag);
}

// `ends` receives where each part of the section ends.
void emit(SnapStream* e, uint32_t ends[5]) {
    const SioState& s = g_sio;
    snap_u8(e, s.tx_data);
    snap_u8(e, s.rx_data);
    snap_u16(e, s.stat);
    snap_u16(e, s.mode);
    snap_u16(e, s.ctrl);
    snap_u16(e, s.baud);
    ends[0] = e->n;
    snap_u8(e, s.pads[0].analog);
    snap_u8(e, s.pads[1].analog);
    snap_u8(e, s.pad_connected);
    snap_u32(e, s.pad_state);
    snap_u32(e, s.selected_slot);
    snap_bytes(e, s.pad_response, 8);
    snap_u8(e, s.pad_response_len);
    snap_u8(e, s.pad_response_idx);
    snap_u8(e, s.pad_current_cmd);
    snap_u8(e, s.pads[0].in_config);
    snap_u8(e, s.pads[1].in_config);
    snap_u16(e, (uint16_t)(int16_t)s.pads[0].type_req);
    snap_u16(e, (uint16_t)(int16_t)s.pads[1].type_req);
    ends[1] = e->n;
    snap_u32(e, s.mc.state);
    snap_u32(e, s.mc_slot);
    snap_u8(e, s.mc.cmd);
    snap_u16(e, s.mc.sector);
    snap_u8(e, s.mc.sector_msb);
    snap_u8(e, s.mc.sector_lsb);
    snap_bytes(e, s.mc.data, 128);
    snap_u32(e, s.mc.data_idx);
    snap_u8(e, s.mc.checksum);
    snap_u8(e, s.mc.flag);
    emit_card(e, s.mc_slots[0]);
    emit_card(e, s.mc_slots[1]);
    snap_u32(e, s.active_device);
    ends[2] = e->n;
    snap_u32(e, s.timing_active);
    snap_u32(e, s.shift_active);
    snap_u8(e, s.shift_byte);
    snap_u32(e, (uint32_t)s.shift_remaining);
    snap_u32(e, s.tx_buffered);
    snap_u8(e, s.tx_buffer);
    snap_u32(e, s.shift_ack_irq_en);
    snap_u32(e, s.tx_buffer_ack_irq_en);
    snap_u32(e, s.pending_ack);
    snap_u32(e, (uint32_t)s.ack_remaining);
    snap_u32(e, s.pending_ack_irq_en);
    snap_u32(e, s.bus_owner);
    snap_u32(e, s.bus_byte_index);
    snap_u32(e, s.irq_pending);
    snap_u32(e, (uint32_t)s.irq_countdown);
    snap_u32(e, (uint32_t)s.ack_visible_reads);
    ends[3] = e->n;
    snap_u8(e, s.irq_pending_source);
    snap_u8(e, s.irq_pending_slot);
    snap_u8(e, s.irq_pending_delay);
    snap_u8(e, s.irq_pending_mc_state);
    snap_u32(e, s.irq_pending_byte_seq);
    snap_bytes(e, s.pads[0].rumble_map, 6);
    snap_bytes(e, s.pads[1].rumble_map, 6);
    snap_u8(e, s.pads[0].rumble_small);
    snap_u8(e, s.pads[1].rumble_small);
    snap_u8(e, s.pads[0].rumble_large);
    snap_u8(e, s.pads[1].rumble_large);
    snap_u8(e, (uint8_t)s.pads[0].jogcon_last_steering);
    snap_u8(e, (uint8_t)s.pads[1].jogcon_last_steering);
    snap_u8(e, s.pads[0].jogcon_motor_command);
    snap_u8(e, s.pads[1].jogcon_motor_command);
    snap_u8(e, s.pads[0].analog_mode_locked);
    snap_u8(e, s.pads[1].analog_mode_locked);
    snap_u8(e, s.pads[0].analog_device);
    snap_u8(e, s.pads[1].analog_device);
    ends[4] = e->n;
}

void read_card(SnapReader* r, SioCardTxn& t) {
    t.state = snap_get_u32(r);
    t.cmd = snap_get_u8(r);
    t.sector = snap_get_u16(r);
    t.sector_msb = snap_get_u8(r);
    t.sector_lsb = snap_get_u8(r);
    snap_get(r, t.data, 128);
    t.data_idx = snap_get_u32(r);
    t.checksum = snap_get_u8(r);
    t.flag = snap_get_u8(r);
}

bool accepted_size(uint32_t size) { return size == kFull || size == kNoLock || size == kNoJogcon || size == kNoMotors; }

}  // namespace

uint32_t sio_snapshot_bytes() {
    SnapStream e = snap_counter();
    uint32_t ends[5];
    emit(&e, ends);
    return e.n;
}

void sio_snapshot_write(uint8_t* dst) {
    if (!dst) return;
    SnapStream e = snap_stream(dst, sio_snapshot_bytes());
    uint32_t ends[5];
    emit(&e, ends);
}

void sio_snapshot_section_ends(uint32_t out[5]) {
    if (!out) return;
    SnapStream e = snap_counter();
    emit(&e, out);
}

int sio_snapshot_validate(const uint8_t* payload, uint32_t size) { return payload && accepted_size(size) ? 1 : 0; }

int sio_snapshot_read(const uint8_t* payload, uint32_t size) {
    if (!sio_snapshot_validate(payload, size)) return 0;
    SioState& s = g_sio;
    SnapReader reader = snap_reader(payload, size);
    SnapReader* r = &reader;
    s.tx_data = snap_get_u8(r);
    s.rx_data = snap_get_u8(r);
    s.stat = snap_get_u16(r);
    s.mode = snap_get_u16(r);
    s.ctrl = snap_get_u16(r);
    s.baud = snap_get_u16(r);
    s.pads[0].analog = snap_get_u8(r);
    s.pads[1].analog = snap_get_u8(r);
    s.pad_connected = snap_get_u8(r);
    uint32_t pad_state = snap_get_u32(r);
    uint32_t selected = snap_get_u32(r);
    snap_get(r, s.pad_response, 8);
    s.pad_response_len = snap_get_u8(r);
    s.pad_response_idx = snap_get_u8(r);
    s.pad_current_cmd = snap_get_u8(r);
    s.pads[0].in_config = snap_get_u8(r);
    s.pads[1].in_config = snap_get_u8(r);
    s.pad_state = pad_state;
    s.selected_slot = selected;
    s.pad_active_logical = selected <= 1 ? (int32_t)selected : -1;
    if (s.pad_response_len >= 9) pad_protocol_reset();
    s.pads[0].type_req = (int8_t)(uint8_t)snap_get_u16(r);
    s.pads[1].type_req = (int8_t)(uint8_t)snap_get_u16(r);
    uint32_t mc_state = snap_get_u32(r);
    uint32_t mc_slot = snap_get_u32(r);
    s.mc.cmd = snap_get_u8(r);
    s.mc.sector = snap_get_u16(r);
    s.mc.sector_msb = snap_get_u8(r);
    s.mc.sector_lsb = snap_get_u8(r);
    snap_get(r, s.mc.data, 128);
    s.mc.state = mc_state;
    s.mc_slot = mc_slot;
    s.mc.data_idx = snap_get_u32(r);
    s.mc.checksum = snap_get_u8(r);
    s.mc.flag = snap_get_u8(r);
    read_card(r, s.mc_slots[0]);
    read_card(r, s.mc_slots[1]);
    s.active_device = snap_get_u32(r);
    s.timing_active = snap_get_u32(r);
    s.shift_active = snap_get_u32(r);
    s.shift_byte = snap_get_u8(r);
    s.shift_remaining = (int32_t)snap_get_u32(r);
    s.tx_buffered = snap_get_u32(r);
    s.tx_buffer = snap_get_u8(r);
    s.shift_ack_irq_en = snap_get_u32(r);
    s.tx_buffer_ack_irq_en = snap_get_u32(r);
    s.pending_ack = snap_get_u32(r);
    s.ack_remaining = (int32_t)snap_get_u32(r);
    s.pending_ack_irq_en = snap_get_u32(r);
    s.bus_owner = snap_get_u32(r);
    s.bus_byte_index = snap_get_u32(r);
    s.irq_pending = snap_get_u32(r);
    s.irq_countdown = (int32_t)snap_get_u32(r);
    s.ack_visible_reads = (int32_t)snap_get_u32(r);
    s.irq_pending_source = snap_get_u8(r);
    s.irq_pending_slot = snap_get_u8(r);
    s.irq_pending_delay = snap_get_u8(r);
    s.irq_pending_mc_state = snap_get_u8(r);
    s.irq_pending_byte_seq = snap_get_u32(r);
    sio_diag_set_trace_seq(s.irq_pending_byte_seq);

    for (SioPad& p : s.pads) {
        static const uint8_t kDefaultMap[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
        std::memcpy(p.rumble_map, kDefaultMap, 6);
        p.rumble_small = p.rumble_large = 0;
        p.jogcon_last_steering = 0;
        p.jogcon_motor_command = 0;
    }
    if (size >= kNoJogcon) {
        snap_get(r, s.pads[0].rumble_map, 6);
        snap_get(r, s.pads[1].rumble_map, 6);
        s.pads[0].rumble_small = snap_get_u8(r);
        s.pads[1].rumble_small = snap_get_u8(r);
        s.pads[0].rumble_large = snap_get_u8(r);
        s.pads[1].rumble_large = snap_get_u8(r);
    }
    if (size >= kNoLock) {
        s.pads[0].jogcon_last_steering = (int8_t)snap_get_u8(r);
        s.pads[1].jogcon_last_steering = (int8_t)snap_get_u8(r);
        s.pads[0].jogcon_motor_command = snap_get_u8(r);
        s.pads[1].jogcon_motor_command = snap_get_u8(r);
    }
    if (size == kFull) {
        uint8_t locked[2], device[2];
        snap_get(r, locked, 2);
        snap_get(r, device, 2);
        for (int i = 0; i < 2; i++) {
            s.pads[i].analog_mode_locked = locked[i] ? 1 : 0;
            s.pads[i].analog_device = device[i] == 2 ? 2 : 1;
        }
    } else {
        for (SioPad& p : s.pads) {
            p.analog_mode_locked = 0;
            p.analog_device = p.analog == 2 ? 2 : 1;
        }
    }
    return 1;
}
