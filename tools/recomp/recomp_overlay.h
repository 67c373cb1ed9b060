// The overlay flavour: one captured stretch of guest RAM becomes one plain-C library source and
// its manifest (the ".ranges" text the runtime judges the library by).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace recomp {

struct OverlayInput {
    std::vector<uint8_t> bytes;      // the captured RAM
    uint32_t load_addr = 0;          // where the first byte lies (any segment; the offset counts)
    uint32_t segment = 0x80000000u;  // 0, 0x80000000 or 0xA0000000: the view the code runs in
    std::vector<uint32_t> entries;   // entered addresses (any segment; the offset counts)
};

struct OverlayOutput {
    std::string c_text;
    std::string manifest;
    uint32_t functions = 0;  // functions written
    uint32_t refused = 0;    // functions left to the interpreter (see overlay_refusal)
};

// Recompiles the input; false with a message when nothing can be compiled.
bool emit_overlay(const OverlayInput& in, OverlayOutput& out, std::string& error);

// Why the runtime would refuse a function's code words as one range, or null: every branch and
// jump needs an ordinary instruction in its delay slot inside the range, and branch-likely forms,
// coprocessor branches and unknown REGIMM forms are refused outright.
const char* overlay_refusal(const std::vector<uint32_t>& words);

}  // namespace recomp
