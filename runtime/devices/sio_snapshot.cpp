// Serial-port snapshot section: the port, both pads' protocol state and the memory-card
// protocol state. One emitter defines the layout for the size query, the writer and the
// section ends.
#include <cstring>

#include "runtime/devices/sio.h"
#include "runtime/devices/sio_diag.h"
#include "runtime/devices/sio_state.h"

namespace {

constexpr uint32_t kFull = 565, kNoLock = 561, kNoJogcon = 557, kNoMotors = 541;

struct Emitter {
    uint8_t* p;  // null: counting only
    uint8_t* end;
    uint32_t n;
    bool full;
    uint32_t ends[5];
    void bytes(const void* src, uint32_t len) {
        if (p && !full) {
            if ((size_t)(end - p) < len) {
                full = true;
            } else {
                std::memcpy(p, src, len);
                p += len;
            }
        }
        n += len;
    }
    void u8(uint8_t v) { bytes(&v, 1); }
    void u16(uint16_t v) {
        const uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
        bytes(b, 2);
    }
    void u32(uint32_t v) {
        const uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
        bytes(b, 4);
    }
};

void emit_card(Emitter& e, const SioCardTxn& t) {
    e.u32(t.state);
    e.u8(t.cmd);
    e.u16(t.sector);
    e.u8(t.sector_msb);
    e.u8(t.sector_lsb);
    e.bytes(t.data, 128);
    e.u32(t.data_idx);
    e.u8(t.checksum);
    e.u8(t.flag);
}

void emit(Emitter& e) {
    const SioState& s = g_sio;
    e.u8(s.tx_data);
    e.u8(s.rx_data);
    e.u16(s.stat);
    e.u16(s.mode);
    e.u16(s.ctrl);
    e.u16(s.baud);
    e.ends[0] = e.n;
    e.u8(s.pads[0].analog);
    e.u8(s.pads[1].analog);
    e.u8(s.pad_connected);
    e.u32(s.pad_state);
    e.u32(s.selected_slot);
    e.bytes(s.pad_response, 8);
    e.u8(s.pad_response_len);
    e.u8(s.pad_response_idx);
    e.u8(s.pad_current_cmd);
    e.u8(s.pads[0].in_config);
    e.u8(s.pads[1].in_config);
    e.u16((uint16_t)(int16_t)s.pads[0].type_req);
    e.u16((uint16_t)(int16_t)s.pads[1].type_req);
    e.ends[1] = e.n;
    e.u32(s.mc.state);
    e.u32(s.mc_slot);
    e.u8(s.mc.cmd);
    e.u16(s.mc.sector);
    e.u8(s.mc.sector_msb);
    e.u8(s.mc.sector_lsb);
    e.bytes(s.mc.data, 128);
    e.u32(s.mc.data_idx);
    e.u8(s.mc.checksum);
    e.u8(s.mc.flag);
    emit_card(e, s.mc_slots[0]);
    emit_card(e, s.mc_slots[1]);
    e.u32(s.active_device);
    e.ends[2] = e.n;
    e.u32(s.timing_active);
    e.u32(s.shift_active);
    e.u8(s.shift_byte);
    e.u32((uint32_t)s.shift_remaining);
    e.u32(s.tx_buffered);
    e.u8(s.tx_buffer);
    e.u32(s.shift_ack_irq_en);
    e.u32(s.tx_buffer_ack_irq_en);
    e.u32(s.pending_ack);
    e.u32((uint32_t)s.ack_remaining);
    e.u32(s.pending_ack_irq_en);
    e.u32(s.bus_owner);
    e.u32(s.bus_byte_index);
    e.u32(s.irq_pending);
    e.u32((uint32_t)s.irq_countdown);
    e.u32((uint32_t)s.ack_visible_reads);
    e.ends[3] = e.n;
    e.u8(s.irq_pending_source);
    e.u8(s.irq_pending_slot);
    e.u8(s.irq_pending_delay);
    e.u8(s.irq_pending_mc_state);
    e.u32(s.irq_pending_byte_seq);
    e.bytes(s.pads[0].rumble_map, 6);
    e.bytes(s.pads[1].rumble_map, 6);
    e.u8(s.pads[0].rumble_small);
    e.u8(s.pads[1].rumble_small);
    e.u8(s.pads[0].rumble_large);
    e.u8(s.pads[1].rumble_large);
    e.u8((uint8_t)s.pads[0].jogcon_last_steering);
    e.u8((uint8_t)s.pads[1].jogcon_last_steering);
    e.u8(s.pads[0].jogcon_motor_command);
    e.u8(s.pads[1].jogcon_motor_command);
    e.u8(s.pads[0].analog_mode_locked);
    e.u8(s.pads[1].analog_mode_locked);
    e.u8(s.pads[0].analog_device);
    e.u8(s.pads[1].analog_device);
    e.ends[4] = e.n;
}

struct Reader {
    const uint8_t* p;
    uint8_t u8() { return *p++; }
    uint16_t u16() {
        uint16_t v = (uint16_t)(p[0] | p[1] << 8);
        p += 2;
        return v;
    }
    uint32_t u32() {
        uint32_t v = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
        p += 4;
        return v;
    }
    void bytes(void* dst, uint32_t n) {
        std::memcpy(dst, p, n);
        p += n;
    }
};

void read_card(Reader& r, SioCardTxn& t) {
    t.state = r.u32();
    t.cmd = r.u8();
    t.sector = r.u16();
    t.sector_msb = r.u8();
    t.sector_lsb = r.u8();
    r.bytes(t.data, 128);
    t.data_idx = r.u32();
    t.checksum = r.u8();
    t.flag = r.u8();
}

bool accepted_size(size_t size) {
    return size == kFull || size == kNoLock || size == kNoJogcon || size == kNoMotors;
}

}  // namespace

uint32_t sio_snapshot_bytes() {
    Emitter e{};
    emit(e);
    return e.n;
}

void sio_snapshot_write(uint8_t* dst) {
    if (!dst) return;
    Emitter e{};
    e.p = dst;
    e.end = dst + sio_snapshot_bytes();
    emit(e);
}

void sio_snapshot_section_ends(uint32_t out[5]) {
    if (!out) return;
    Emitter e{};
    emit(e);
    std::memcpy(out, e.ends, sizeof(e.ends));
}

bool sio_snapshot_validate(const uint8_t* payload, size_t size) {
    return payload && accepted_size(size);
}

bool sio_snapshot_read(const uint8_t* payload, size_t size) {
    if (!sio_snapshot_validate(payload, size)) return false;
    SioState& s = g_sio;
    Reader r{payload};
    s.tx_data = r.u8();
    s.rx_data = r.u8();
    s.stat = r.u16();
    s.mode = r.u16();
    s.ctrl = r.u16();
    s.baud = r.u16();
    s.pads[0].analog = r.u8();
    s.pads[1].analog = r.u8();
    s.pad_connected = r.u8();
    uint32_t pad_state = r.u32();
    uint32_t selected = r.u32();
    r.bytes(s.pad_response, 8);
    s.pad_response_len = r.u8();
    s.pad_response_idx = r.u8();
    s.pad_current_cmd = r.u8();
    s.pads[0].in_config = r.u8();
    s.pads[1].in_config = r.u8();
    s.pad_state = pad_state;
    s.selected_slot = selected;
    s.pad_active_logical = selected <= 1 ? (int32_t)selected : -1;
    if (s.pad_response_len >= 9) pad_protocol_reset();
    s.pads[0].type_req = (int8_t)(uint8_t)r.u16();
    s.pads[1].type_req = (int8_t)(uint8_t)r.u16();
    uint32_t mc_state = r.u32();
    uint32_t mc_slot = r.u32();
    s.mc.cmd = r.u8();
    s.mc.sector = r.u16();
    s.mc.sector_msb = r.u8();
    s.mc.sector_lsb = r.u8();
    r.bytes(s.mc.data, 128);
    s.mc.state = mc_state;
    s.mc_slot = mc_slot;
    s.mc.data_idx = r.u32();
    s.mc.checksum = r.u8();
    s.mc.flag = r.u8();
    read_card(r, s.mc_slots[0]);
    read_card(r, s.mc_slots[1]);
    s.active_device = r.u32();
    s.timing_active = r.u32();
    s.shift_active = r.u32();
    s.shift_byte = r.u8();
    s.shift_remaining = (int32_t)r.u32();
    s.tx_buffered = r.u32();
    s.tx_buffer = r.u8();
    s.shift_ack_irq_en = r.u32();
    s.tx_buffer_ack_irq_en = r.u32();
    s.pending_ack = r.u32();
    s.ack_remaining = (int32_t)r.u32();
    s.pending_ack_irq_en = r.u32();
    s.bus_owner = r.u32();
    s.bus_byte_index = r.u32();
    s.irq_pending = r.u32();
    s.irq_countdown = (int32_t)r.u32();
    s.ack_visible_reads = (int32_t)r.u32();
    s.irq_pending_source = r.u8();
    s.irq_pending_slot = r.u8();
    s.irq_pending_delay = r.u8();
    s.irq_pending_mc_state = r.u8();
    s.irq_pending_byte_seq = r.u32();
    sio_diag_set_trace_seq(s.irq_pending_byte_seq);

    for (SioPad& p : s.pads) {
        static const uint8_t kDefaultMap[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
        std::memcpy(p.rumble_map, kDefaultMap, 6);
        p.rumble_small = p.rumble_large = 0;
        p.jogcon_last_steering = 0;
        p.jogcon_motor_command = 0;
    }
    if (size >= kNoJogcon) {
        r.bytes(s.pads[0].rumble_map, 6);
        r.bytes(s.pads[1].rumble_map, 6);
        s.pads[0].rumble_small = r.u8();
        s.pads[1].rumble_small = r.u8();
        s.pads[0].rumble_large = r.u8();
        s.pads[1].rumble_large = r.u8();
    }
    if (size >= kNoLock) {
        s.pads[0].jogcon_last_steering = (int8_t)r.u8();
        s.pads[1].jogcon_last_steering = (int8_t)r.u8();
        s.pads[0].jogcon_motor_command = r.u8();
        s.pads[1].jogcon_motor_command = r.u8();
    }
    if (size == kFull) {
        uint8_t locked[2], device[2];
        r.bytes(locked, 2);
        r.bytes(device, 2);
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
    return true;
}
