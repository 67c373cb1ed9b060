// Shared pieces of the fuzz targets: a private scratch folder for readers that take a path,
// a started machine that each input gets fresh, and a little-endian cursor over the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/bus/cpu_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// A folder of this process's own under the temp folder, removed at exit.
const std::string& scratch_dir();
// Writes the bytes to scratch_dir()/name and returns the path.
std::string write_input(const char* name, const uint8_t* data, size_t size);
// Copies a file of the disc fixtures into scratch_dir() once (by the same name).
void copy_disc_fixture(const char* name);

// Starts the whole machine (GPU, devices, SPU, an empty drive; no cards) over a ROM of zeros,
// stopping the previous one. The CPU record is shared by every input of the process.
CPUState* start_machine();
// Runs the machine's clock forward by `cycles` in slices, servicing the devices as they fall due.
void run_machine(uint32_t cycles);

// The BIOS checksum and entry point the savestate seeds are written with and loaded against.
inline constexpr uint32_t kStateChecksum = 0x4D525658u;
inline constexpr uint32_t kStateEntry = 0x80010000u;

struct Cursor {
    const uint8_t* p;
    size_t left;
    bool take(size_t n, const uint8_t** out) {
        if (left < n) return false;
        *out = p;
        p += n;
        left -= n;
        return true;
    }
    bool u8(uint8_t* v) {
        const uint8_t* b;
        if (!take(1, &b)) return false;
        *v = b[0];
        return true;
    }
    bool u32(uint32_t* v) {
        const uint8_t* b;
        if (!take(4, &b)) return false;
        *v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        return true;
    }
};

}  // namespace fuzz
