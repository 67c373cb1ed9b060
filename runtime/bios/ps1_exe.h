// PS-X EXE images: a 2,048-byte header followed by the payload the BIOS copies into main RAM.
// Parsing checks the header and payload against the console's memory map; every failure is an
// empty result or false with the message in the caller's error text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Morvex {

inline constexpr uint32_t kPs1ExeHeaderSize = 2048;
inline constexpr uint32_t kPs1ExeMinimumSize = kPs1ExeHeaderSize + 4;  // header and one instruction

// The header exactly as stored in the file (little-endian on disc and on the host).
struct PS1ExeHeader {
    char magic[8];  // "PS-X EXE"
    uint8_t reserved[8];
    uint32_t pc0;  // entry point
    uint32_t gp0;
    uint32_t t_addr;  // load address of the payload
    uint32_t t_size;  // payload size
    uint32_t d_addr;
    uint32_t d_size;
    uint32_t b_addr;  // zero-initialised region
    uint32_t b_size;
    uint32_t s_addr;  // initial stack base
    uint32_t s_size;  // initial stack offset
    uint32_t bios_reserved[5];
    char marker[1940];    // region marker text, zero filled
    char guard_magic[8];  // "MRVXGRD1" in images prepared by the recompiler's tooling
    uint32_t guard_count;
    uint8_t guard_rest[20];
};
static_assert(sizeof(PS1ExeHeader) == kPs1ExeHeaderSize, "PS-X EXE header is 2,048 bytes");

struct PS1Executable {
    PS1ExeHeader header;
    std::vector<uint8_t> text;      // exactly t_size bytes after a successful parse
    uint32_t analysis_guard_bytes;  // decoded guard byte count, 0 when none

    // Header checks, payload length, and the zero-initialised region against the payload.
    bool validate(std::string& error) const;
};

struct PS1ExeParser {
    static std::optional<PS1Executable> parse_file(const std::string& path, std::string& error);
    static std::optional<PS1Executable> parse_buffer(const std::vector<uint8_t>& bytes, std::string& error);
    // True also when the entry point lies outside the payload; the error text then holds a warning.
    static bool validate_header(const PS1ExeHeader& header, std::string& error);
};

// The guard byte count of a tooling-prepared header, or 0 when absent or implausible.
uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t payload_size);

// Shortens the payload to a text size chosen by static analysis (or accepts the size unchanged).
bool apply_static_analysis_bound(PS1Executable& exe, uint32_t text_size, std::string& error);

}  // namespace Morvex
