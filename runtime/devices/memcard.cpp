// Memory-card byte protocol on SIO0: read sector "R", write sector "W", identify "S".
#include <cstring>

#include "runtime/devices/memcard_file.h"
#include "runtime/devices/sio_diag.h"
#include "runtime/devices/sio_state.h"

namespace {

SioState& s = g_sio;

// Puts the answer to the byte just received in rx_data and moves the transaction on. Throughout
// mc_process_byte, a reply without acknowledge goes back to state 0, so ack == false ends the
// transfer.
void reply(uint8_t byte, bool ack, uint32_t next) {
    s.rx_data = byte;
    s.stat |= SIO_STAT_REPLY;
    if (ack) s.stat |= SIO_STAT_ACK;
    s.mc.state = next;
}

uint8_t xor_sector(const SioCardTxn& t) {
    uint8_t x = t.sector_msb ^ t.sector_lsb;
    for (uint8_t b : t.data) x ^= b;
    return x;
}

void load_sector(SioCardTxn& t) {
    // A high byte above 3 means sector 1024 or more. Such a read, or a refused one, still runs to
    // its end with 0xFF data and a matching checksum.
    if (t.sector_msb > 3 || memcard_read_sector((int)s.mc_slot, t.sector, t.data) != 0)
        std::memset(t.data, 0xFF, sizeof(t.data));
    t.checksum = xor_sector(t);
}

// Stores a received sector when its checksum holds; the end status goes in `checksum`.
void store_sector(SioCardTxn& t, uint8_t received) {
    uint8_t sum = xor_sector(t);
    // The range is tested before the checksum, so a bad address reports 0xFF even if the checksum
    // is wrong too.
    if (t.sector >= kMemcardSectors) {
        t.checksum = 0xFF;
    } else if (sum != received) {
        t.checksum = 'N';
    } else {
        if (memcard_write_sector((int)s.mc_slot, t.sector, t.data) == 0) memcard_flush((int)s.mc_slot);
        t.checksum = 'G';
    }
}

}  // namespace

// Each received byte advances the transaction one step. 'R' runs through states 0 to 12, 'W'
// through 0 to 5 and then 13 to 18, 'S' through 0 to 3 and then 19 to 22.
void mc_process_byte(uint8_t byte) {
    SioCardTxn& t = s.mc;
    if (t.state > g_sio_counters.mc_max_state) g_sio_counters.mc_max_state = t.state;
    switch (t.state) {
    case 0:
        // The slot is latched here and used for the whole transfer, so a later change of
        // selected_slot cannot redirect it.
        s.mc_slot = s.selected_slot;
        if (memcard_is_present((int)s.mc_slot)) {
            g_sio_counters.mc_ack_count++;
            reply(0xFF, true, 1);
        } else {
            reply(0xFF, false, 0);
        }
        break;
    case 1:
        t.cmd = byte;
        g_sio_counters.mc_cmd_count++;
        if (byte == 'R' || byte == 'W' || byte == 'S') {
            if (byte == 'R') g_sio_counters.mc_read_count++;
            reply(t.flag, true, 2);
        } else {
            reply(0xFF, false, 0);
        }
        break;
    case 2:
        reply(0x5A, true, 3);
        break;
    case 3:
        reply(0x5D, true, t.cmd == 'S' ? 19 : 4);
        break;
    case 4:
        t.sector_msb = byte;
        reply(0x00, true, 5);
        break;
    case 5:
        t.sector_lsb = byte;
        // High byte 0x01 and low byte 0x40 give sector 0x140, which is 320.
        t.sector = (uint16_t)(t.sector_msb << 8 | byte);
        t.data_idx = 0;
        if (t.cmd == 'R') {
            load_sector(t);
            reply(0x00, true, 6);
        } else {
            reply(t.sector_msb, true, 13);
        }
        break;
    case 6:
        reply(0x5C, true, 7);
        break;
    case 7:
        reply(0x5D, true, 8);
        break;
    case 8:
        reply(t.sector_msb, true, 9);
        break;
    case 9:
        t.data_idx = 0;
        reply(t.sector_lsb, true, 10);
        break;
    case 10: {
        // The mask keeps the index inside the buffer. Sending index 127 raises data_idx to 128,
        // which leads on to the checksum.
        uint8_t b = t.data[t.data_idx & 127];
        t.data_idx++;
        reply(b, true, t.data_idx >= 128 ? 11 : 10);
        break;
    }
    case 11:
        reply(t.checksum, true, 12);
        break;
    case 12:
        g_sio_counters.mc_read_done++;
        sio_env_card_read_summary(s.mc_slot, t.cmd, t.sector, t.checksum, t.data_idx, t.data);
        reply(t.sector >= kMemcardSectors ? 0xFF : 'G', false, 0);
        break;
    case 13:
        // The first data byte arrives while the low address byte is still being echoed, so it is
        // stored here and state 14 takes the other 127.
        t.data[0] = byte;
        t.data_idx = 1;
        reply(t.sector_lsb, true, 14);
        break;
    case 14:
        t.data[t.data_idx & 127] = byte;
        t.data_idx++;
        reply(0x00, true, t.data_idx >= 128 ? 15 : 14);
        break;
    case 15:
        // This byte is the sender's checksum. The verdict waits in t.checksum until state 18 sends
        // it.
        store_sector(t, byte);
        reply(0x00, true, 16);
        break;
    case 16:
        reply(0x5C, true, 17);
        break;
    case 17:
        reply(0x5D, true, 18);
        break;
    case 18:
        t.flag = 0;
        reply(t.checksum, false, 0);
        break;
    case 19:
        reply(0x04, true, 20);
        break;
    case 20:
        reply(0x00, true, 21);
        break;
    case 21:
        reply(0x00, true, 22);
        break;
    case 22:
        reply(0x80, false, 0);
        break;
    default:
        reply(0xFF, false, 0);
        break;
    }
}
