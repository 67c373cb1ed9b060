// BIOS profiles: TOML files that describe one console BIOS image for the recompiler (where
// the image is, how its code is laid out and copied into RAM, its jump tables and code slots,
// and the two addresses high-level emulation needs). The runtime itself never reads one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace MorvexV4 {

struct BiosVectorTable {
    uint32_t ram_addr;
    uint32_t index_reg;  // guest register holding the table index
    uint32_t table_rom_addr;
    uint32_t table_count;
    uint32_t table_ram_addr;
};

struct BiosAlias {
    uint32_t ram_addr;
    uint32_t target_key;  // dispatched under this key
};

struct BiosAddrCopy {
    std::string name;
    uint32_t rom_lo;
    uint32_t rom_hi;
    uint32_t ram_lo;
    uint32_t runtime_base;
    bool dispatch_key;  // true "ram", false "rom"
    bool kernel_bless;
};

enum BiosSlotResume : uint32_t { BIOS_SLOT_JALR = 0, BIOS_SLOT_FALLTHROUGH = 1, BIOS_SLOT_NONE = 2 };

struct BiosInstallSlot {
    uint32_t ram_addr;
    uint32_t len;
    uint32_t resume;  // BiosSlotResume
};

struct BiosProfile {
    std::filesystem::path config_path;  // absolute
    std::filesystem::path project_root;
    std::string name;
    std::string id;
    std::filesystem::path exe;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    std::string image_sha256;
    bool redistributable = false;
    std::filesystem::path seeds;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string out_stem;
    std::vector<BiosVectorTable> bios_vectors;
    std::vector<BiosAlias> bios_aliases;
    std::vector<BiosAddrCopy> address_copies;
    std::vector<BiosInstallSlot> install_slots;
    uint32_t shell_entry_phys = 0;   // nonzero: the BIOS shell can be skipped
    uint32_t deliver_event_ret = 0;  // nonzero: kernel calls can be emulated
};

// Reads and checks a profile. Every fault is a std::runtime_error naming the file (or the
// TOML library's own error); nothing of a failed load is kept.
BiosProfile load_bios_config(const std::filesystem::path& path);

}  // namespace MorvexV4
