// The machine's snapshot sections as the fuzz targets and the seed maker see them: each with
// its size, writer and reader, and the device registers the section target's steps may reach.
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"

namespace fuzz {

struct Section {
    const char* name;
    uint32_t (*bytes)(void);
    void (*write)(uint8_t*);
    int (*read)(const uint8_t*, uint32_t);
    uint32_t io_base;   // the device's registers, reached by the register steps (0: none)
    uint32_t io_words;  // register slots of io_width bytes from io_base
    int io_width;
};

// The CPU record the CPU timing section reads and writes.
void sections_set_cpu(CPUState* cpu);
// Every section, `count` of them.
const Section* sections(int* count);
// The section of this name; ends the program when there is none.
const Section& section_named(const char* name);

}  // namespace fuzz
