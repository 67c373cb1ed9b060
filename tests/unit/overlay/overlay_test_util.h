// Helpers of the overlay loader tests: manifests and library folders in a scratch cache.
#pragma once

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "generated/codegen_identity.h"
#include "tests/unit/scratch_dir.h"

namespace ovl_test {

inline void write_text(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// zlib's CRC-32 of guest words as they lie in RAM (little-endian).
inline uint32_t words_crc(const std::vector<uint32_t>& words) {
    std::vector<unsigned char> bytes;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(w >> (8 * i)));
    return static_cast<uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

inline std::string hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

// The tier folder this build reads, spelled independently of the loader.
inline std::filesystem::path tier_dir(const std::filesystem::path& root, const std::string& game,
                                      const std::string& tier, uint32_t config_hash = 0) {
    char tag[64];
    std::snprintf(tag, sizeof tag, "cg%u_%08x_gc%08x_f2", static_cast<unsigned>(CODEGEN_VERSION),
                  static_cast<unsigned>(CODEGEN_HASH), config_hash);
    return root / game / tier / "linux-x64" / tag;
}

// Copies a library into place with owner-only write permission.
inline void place_lib(const char* from, const std::filesystem::path& to) {
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(to, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
}

}  // namespace ovl_test
