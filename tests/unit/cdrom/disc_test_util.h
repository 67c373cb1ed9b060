// Shared helpers of the disc tests: fixture paths, scratch folders, whole-file reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace disc_test {

inline std::filesystem::path fixture(const std::string& name) { return std::filesystem::path(MORVEX_DISC_FIXTURES) / name; }

inline std::vector<uint8_t> read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_all(const std::filesystem::path& p, const void* data, size_t n) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(n));
}

inline void write_text(const std::filesystem::path& p, const std::string& s) { write_all(p, s.data(), s.size()); }

inline uint32_t iso_sectors() {
    std::ifstream in(fixture("sectors.txt"));
    uint32_t n = 0;
    in >> n;
    return n;
}

// A fresh folder under the system temp folder, removed when the object goes.
struct ScratchDir {
    std::filesystem::path path;
    explicit ScratchDir(const std::string& tag) {
        std::random_device rd;
        path = std::filesystem::temp_directory_path() /
               ("morvex_disc_" + tag + "_" + std::to_string(rd()) + "_" + std::to_string(rd()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path operator/(const std::string& s) const { return path / s; }
};

}  // namespace disc_test
