// A fresh folder under the system temp folder, removed when the object goes. Tests of one binary
// run in parallel processes, so every folder gets a random name.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace test_util {

struct ScratchDir {
    std::filesystem::path path;
    explicit ScratchDir(const std::string& tag) {
        std::random_device rd;
        path = std::filesystem::temp_directory_path() /
               ("morvex_" + tag + "_" + std::to_string(rd()) + "_" + std::to_string(rd()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        path = std::filesystem::canonical(path);  // the temp folder may be reached through a link
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::filesystem::path operator/(const std::string& s) const { return path / s; }
};

}  // namespace test_util
