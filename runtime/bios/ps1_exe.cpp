#include "runtime/bios/ps1_exe.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace Morvex {

namespace {

constexpr uint32_t kRamWindow = 0x800000;

// Segments by the top three address bits: 0 KUSEG, 4 KSEG0, 5 KSEG1 map main RAM.
uint32_t segment_of(uint32_t addr) { return addr >> 29; }

bool in_main_ram(uint32_t addr) {
    const uint32_t seg = segment_of(addr);
    return (seg == 0 || seg == 4 || seg == 5) && (addr & 0x1F800000u) == 0;
}

uint32_t physical(uint32_t addr) { return addr & 0x1FFFFFFFu; }

const char* segment_name(uint32_t addr) {
    switch (segment_of(addr)) {
    case 0:
        return "KUSEG";
    case 4:
        return "KSEG0";
    case 5:
        return "KSEG1";
    default:
        return "?";
    }
}

// The magic as text: at most 8 characters, ending early at a zero byte.
std::string magic_text(const char* magic) {
    size_t n = 0;
    while (n < 8 && magic[n] != '\0') ++n;
    return std::string(magic, n);
}

}  // namespace

bool PS1ExeParser::validate_header(const PS1ExeHeader& h, std::string& error) {
    if (std::memcmp(h.magic, "PS-X EXE", 8) != 0) {
        error = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{:.8s}'", magic_text(h.magic));
        return false;
    }
    if (!in_main_ram(h.t_addr)) {
        error = fmt::format(
            "Invalid load address 0x{:08X}. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
            "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF",
            h.t_addr);
        return false;
    }
    if (h.t_size == 0) {
        error = "Invalid file size: 0 bytes";
        return false;
    }
    if (h.t_size > kRamWindow) {
        error = fmt::format("Suspicious file size: {} bytes (> 8 MiB main-RAM window)", h.t_size);
        return false;
    }
    const uint32_t end = h.t_addr + h.t_size;  // cannot wrap: both bounded by the window above
    if ((h.t_addr & 0x7FFFFFu) + h.t_size > kRamWindow) {
        error = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x{:08X})", h.t_addr, end,
                            (h.t_addr & 0xE0000000u) + kRamWindow);
        return false;
    }
    if (!in_main_ram(h.pc0)) {
        error = fmt::format("Invalid entry point 0x{:08X}. Must be in main RAM (KUSEG, KSEG0 or KSEG1)", h.pc0);
        return false;
    }
    if (segment_of(h.pc0) != segment_of(h.t_addr)) {
        error = fmt::format(
            "Entry point 0x{:08X} ({}) and load address 0x{:08X} ({}) are in different segments; an image has one "
            "link segment",
            h.pc0, segment_name(h.pc0), h.t_addr, segment_name(h.t_addr));
        return false;
    }
    if (h.pc0 < h.t_addr || h.pc0 >= end) {
        error = fmt::format(
            "Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). This may indicate "
            "overlay-based loading.",
            h.pc0, h.t_addr, end);
    }
    return true;
}

bool PS1Executable::validate(std::string& error) const {
    if (!PS1ExeParser::validate_header(header, error)) return false;
    const PS1ExeHeader& h = header;
    if (text.size() != h.t_size) {
        error = fmt::format("Code data size mismatch: header specifies {} bytes, got {}", h.t_size, text.size());
        return false;
    }
    if (h.b_size == 0) return true;
    const uint64_t text_lo = physical(h.t_addr);
    const uint64_t text_hi = text_lo + h.t_size;
    const uint64_t bss_lo = physical(h.b_addr);
    if (bss_lo >= text_hi) return true;
    const uint32_t b_end = h.b_addr + h.b_size;
    const uint32_t t_end = h.t_addr + h.t_size;
    if (bss_lo < text_lo) {
        error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})", h.b_addr, b_end,
                            h.t_addr, t_end);
        return false;
    }
    const auto tail = text.begin() + static_cast<std::ptrdiff_t>(bss_lo - text_lo);
    if (std::any_of(tail, text.end(), [](uint8_t b) { return b != 0; })) {
        error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data [0x{:08X}, 0x{:08X})",
                            h.b_addr, b_end, h.t_addr, t_end);
        return false;
    }
    return true;
}

std::optional<PS1Executable> PS1ExeParser::parse_buffer(const std::vector<uint8_t>& bytes, std::string& error) {
    if (bytes.size() < kPs1ExeMinimumSize) {
        error = fmt::format("Buffer too small: {} bytes (minimum 2052 bytes)", bytes.size());
        return std::nullopt;
    }
    PS1Executable exe{};
    std::memcpy(&exe.header, bytes.data(), kPs1ExeHeaderSize);
    if (!validate_header(exe.header, error)) return std::nullopt;
    const uint64_t expected = uint64_t{kPs1ExeHeaderSize} + exe.header.t_size;
    if (bytes.size() != expected) {
        error = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}", expected,
                            exe.header.t_size, bytes.size());
        return std::nullopt;
    }
    exe.text.assign(bytes.begin() + kPs1ExeHeaderSize, bytes.end());
    exe.analysis_guard_bytes = decode_analysis_guard_bytes(exe.header, exe.header.t_size);
    if (!exe.validate(error)) return std::nullopt;
    return exe;
}

std::optional<PS1Executable> PS1ExeParser::parse_file(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        error = fmt::format("Failed to open file: {}", path);
        return std::nullopt;
    }
    const std::streamoff size = in.tellg();
    if (size < 0) {
        error = "Failed to read file";
        return std::nullopt;
    }
    if (static_cast<uint64_t>(size) < kPs1ExeMinimumSize) {
        error = fmt::format("File too small: {} bytes (minimum 2052 bytes)", size);
        return std::nullopt;
    }
    in.seekg(0);
    // No valid image is larger than the header plus the 8 MiB window. A larger file (or a directory,
    // whose size reads as huge) is judged from its header alone, without reading it all.
    if (static_cast<uint64_t>(size) > uint64_t{kPs1ExeHeaderSize} + kRamWindow) {
        PS1ExeHeader header{};
        if (!in.read(reinterpret_cast<char*>(&header), kPs1ExeHeaderSize)) {
            error = "Failed to read file";
            return std::nullopt;
        }
        if (!validate_header(header, error)) return std::nullopt;
        error = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}",
                            uint64_t{kPs1ExeHeaderSize} + header.t_size, header.t_size, size);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        error = "Failed to read file";
        return std::nullopt;
    }
    return parse_buffer(bytes, error);
}

uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t payload_size) {
    if (std::memcmp(header.guard_magic, "MRVXGRD1", 8) != 0) return 0;
    const uint32_t count = header.guard_count;
    if (count == 0 || count > 4096 || count % 4 != 0) return 0;
    if (uint64_t{payload_size} < uint64_t{count} + 4) return 0;
    return count;
}

bool apply_static_analysis_bound(PS1Executable& exe, uint32_t n, std::string& error) {
    PS1ExeHeader& h = exe.header;
    if (n == 0) {
        error = "game.text_size must be nonzero";
        return false;
    }
    if (n % 4 != 0) {
        error = fmt::format("game.text_size 0x{:X} is not instruction-aligned", n);
        return false;
    }
    if (uint64_t{physical(h.t_addr)} + n > kRamWindow) {
        error = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", n);
        return false;
    }
    const uint64_t covered_end = uint64_t{h.t_addr} + std::min(n, h.t_size);
    if (h.pc0 < h.t_addr || h.pc0 >= covered_end) {
        error = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", n, h.pc0);
        return false;
    }
    if (n > h.t_size) {
        const uint64_t page_rounded = (uint64_t{h.t_size} + 4095) / 4096 * 4096;
        if (n == page_rounded) return true;
        error = fmt::format(
            "game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical page-rounded reservation", n,
            h.t_size);
        return false;
    }
    if (n == h.t_size) return true;
    if (n % 4096 != 0) {
        error = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", n);
        return false;
    }
    if (exe.text.size() != h.t_size) {
        error = fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}", exe.text.size(),
                            h.t_size);
        return false;
    }
    h.t_size = n;
    exe.text.resize(n);
    exe.analysis_guard_bytes = 0;
    return true;
}

}  // namespace Morvex
