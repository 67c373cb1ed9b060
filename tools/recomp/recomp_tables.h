// The address tables beside the functions: the game's indexed dispatch table with its code
// ranges, and the BIOS unit's sorted table with its backend record.
#pragma once

#include <string>

#include "tools/recomp/recomp_emit.h"

namespace recomp {

struct BiosDescriptor {
    std::string name = "OPENBIOS";     // image id
    std::string prefix = "OpenBIOS_";  // prefix of every exported name
    uint32_t kernel_ram_lo = 0, kernel_ram_hi = 0, kernel_rom_off = 0;
    uint32_t shell_ram_base = 0, shell_size = 0, shell_rom_off = 0;
    uint32_t shell_entry = 0, deliver_event_ret = 0;
    uint32_t builtin = 1;
    std::vector<std::pair<uint32_t, uint32_t>> patch_ranges;           // kernel RAM addresses
    std::vector<uint32_t> rfe_sites, restore_functions, trap_entries;  // run addresses
    uint32_t crc32 = 0, wordsum = 0;
    std::string sha256;
    uint32_t size = 0;
};

bool emit_game_tables(const Program& p, const Flavour& fl, const std::string& decls_header, std::string& out,
                      std::string& error);
bool emit_bios_tables(const Program& p, const Flavour& fl, const BiosDescriptor& d, const std::string& decls_header,
                      std::string& out, std::string& error);

}  // namespace recomp
