// The 8-byte pad frame that every input source produces (host devices, scripts, netplay peers,
// the self-check's recordings) before it is written into the serial port's pads.
#pragma once

#include <cstdint>

struct PsxNetPad {
    uint16_t buttons;   // active low; 0xFFFF = nothing pressed
    uint8_t sticks[4];  // 0x80 = centre; neGcon: twist, L, I, II
    uint8_t type;       // 0 digital, 1 analog, 2 JogCon, 3 neGcon
    uint8_t valid;
};
static_assert(sizeof(PsxNetPad) == 8);
