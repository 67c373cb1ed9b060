// Guest images the recompiler reads: PS-X EXE, ELF and BIOS ROM images, reduced to code
// regions (bytes plus the address they run at, the key they are recorded under and the
// key a resume uses) and the symbols found in them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace recomp {

struct Region {
    std::string name;          // "game", "rom", "kernel", "shell"
    uint32_t run_base = 0;     // address the first byte runs at
    uint32_t key_base = 0;     // table key / name of the first byte
    uint32_t resume_base = 0;  // resume key of the first byte
    std::vector<uint8_t> bytes;
    bool uncached = false;  // fetch before every instruction

    uint32_t end() const { return run_base + static_cast<uint32_t>(bytes.size()); }
    bool contains(uint32_t a) const { return a >= run_base && a < end(); }
    uint32_t word(uint32_t a) const {
        const size_t o = a - run_base;
        return uint32_t(bytes[o]) | uint32_t(bytes[o + 1]) << 8 | uint32_t(bytes[o + 2]) << 16 |
               uint32_t(bytes[o + 3]) << 24;
    }
    uint32_t key(uint32_t a) const { return key_base + (a - run_base); }
    uint32_t resume(uint32_t a) const { return resume_base + (a - run_base); }
};

struct Image {
    std::vector<Region> regions;
    uint32_t entry = 0;
    std::map<uint32_t, std::string> symbols;  // function symbols by run address
    // Pages of the executable in RAM (physical, page aligned) for the game tables.
    uint32_t text_page_lo = 0, text_page_hi = 0;
};

bool load_psx_exe(const std::string& path, Image& out, std::string& error);
bool load_elf(const std::string& path, Image& out, std::string& error);
bool read_file(const std::string& path, std::vector<uint8_t>& out);

}  // namespace recomp
