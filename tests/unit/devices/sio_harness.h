// Drives SIO0 the way the BIOS does: select a slot, send bytes at the console's pace,
// read each reply and see whether the device acknowledged it.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/bus/interrupts.h"
#include "runtime/devices/sio.h"

namespace sio_harness {

constexpr uint32_t kData = 0x1F801040, kStat = 0x1F801044, kCtrl = 0x1F80104A;

struct Reply {
    uint8_t byte;
    bool ack;
    bool operator==(const Reply& o) const { return byte == o.byte && ack == o.ack; }
};

inline void select(int slot) { sio_write(kCtrl, 0x1003u | (uint32_t)slot << 13); }
inline void deselect() { sio_write(kCtrl, 0); }

// One byte at the hardware pace: 1,088 cycles of shift, then 170 until the ACK.
inline Reply xfer(uint8_t byte) {
    sio_write(kData, byte);
    sio_advance(1087);
    sio_advance(1);
    uint8_t r = (uint8_t)sio_read(kData);
    sio_advance(170);
    bool ack = (sio_read(kStat) & 0x80) != 0;
    sio_write(kCtrl, sio_peek_ctrl() | 0x10u);  // acknowledge
    i_stat = 0;
    return {r, ack};
}

inline std::vector<Reply> run(int slot, const std::vector<uint8_t>& bytes, bool keep_selected = false) {
    select(slot);
    std::vector<Reply> out;
    for (uint8_t b : bytes) out.push_back(xfer(b));
    if (!keep_selected) deselect();
    return out;
}

inline std::vector<uint8_t> bytes_of(const std::vector<Reply>& r) {
    std::vector<uint8_t> v;
    for (const Reply& x : r) v.push_back(x.byte);
    return v;
}

inline std::vector<bool> acks_of(const std::vector<Reply>& r) {
    std::vector<bool> v;
    for (const Reply& x : r) v.push_back(x.ack);
    return v;
}

}  // namespace sio_harness
