// A fresh folder per test (ctest runs the tests of one binary in parallel processes), and
// small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace player_config_test {

namespace fs = std::filesystem;

class TempDir : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
        // Random too: other checkouts on this machine run the same tests at the same time.
        dir = fs::path(::testing::TempDir()) / (std::string("player_config_") + t->test_suite_name() + "_" + t->name() +
                                                "_" + std::to_string(std::random_device{}()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};

inline std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void spit(const fs::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary);
    f << text;
}

}  // namespace player_config_test
