// Which BIOS image the session runs: the player's file, the remembered one, the built-in image or
// a picker, each identified by size and CRC-32 against the registered backends, whose matching
// backend is activated.
#pragma once

#include <cstdint>
#include <string>

#include "main/shell/runtime_paths.h"
#include "runtime/bios/bios_registry.h"

extern const char* const s_bundled_bios_rel;  // "bios/openbios.bin"
extern std::string s_bios_exe_dir;            // set before the BIOS is chosen
extern int s_openbios_allowed;                // the game may run on the built-in BIOS

fs::path resolve_bios_path(const char* text, const char* argv0);
// The first registered backend whose image has exactly the file's size and CRC-32; null when
// none or the file cannot be read. The CRC is taken in pieces, so any file size is fine.
const psx_bios_backend* bios_backend_for_file(const fs::path& path, uint32_t* crc_out, uint64_t* length_out);
std::string bios_accepted_images(void);
// True when a backend for the file is active; refusals are reported to the player.
bool validate_bios_for_launch(const fs::path& path);

struct BiosChoiceInput {
    const char* argv0;
    bool bios_given;  // command line or settings.toml
    std::string bios_path;
};
// The chosen BIOS file with its backend active, or empty. A first-run setup host (empty
// registry) reports itself and chooses none.
fs::path choose_bios_for_launch(const BiosChoiceInput& in);
