// Shared helpers of the disc tests: fixture paths, scratch folders, whole-file reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/unit/scratch_dir.h"

namespace disc_test {

// MORVEX_DISC_FIXTURES has to be defined by the build as the path of the fixture folder.
inline std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(MORVEX_DISC_FIXTURES) / name;
}

// A file that cannot be opened gives an empty vector and no error, so a test that depends on the
// content should check the size first.
inline std::vector<uint8_t> read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Truncation matters because tests rewrite the same name with shorter content.
inline void write_all(const std::filesystem::path& p, const void* data, size_t n) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(n));
}

inline void write_text(const std::filesystem::path& p, const std::string& s) { write_all(p, s.data(), s.size()); }

inline uint32_t iso_sectors() {
    std::ifstream in(fixture("sectors.txt"));
    // Stays zero if the text file is absent or holds no number.
    uint32_t n = 0;
    in >> n;
    return n;
}

using test_util::ScratchDir;

}  // namespace disc_test
