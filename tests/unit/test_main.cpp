// The main of every GoogleTest program: each run gets its own scratch folder under the temp
// folder it was given (CTest points TMPDIR into the build tree), made the temp folder of the run
// (TMPDIR for the C and C++ libraries, TEST_TMPDIR for ::testing::TempDir) and removed at the
// end, with whatever tests and their death-test children left in it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include <unistd.h>

namespace {

std::filesystem::path g_scratch;

void remove_scratch() {
    if (g_scratch.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(g_scratch, ec);
    g_scratch.clear();
}

// Death-test children run this main again or fork from the test; a forked child that exits
// must leave the parent's folder alone, so only the process that made a folder removes it.
pid_t g_owner = 0;

void remove_scratch_at_exit() {
    if (g_owner == getpid()) remove_scratch();
}

void make_scratch() {
    const char* given = std::getenv("TMPDIR");
    const std::filesystem::path base = given && *given ? given : "/tmp";
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    std::random_device rd;
    const std::filesystem::path dir = base / ("morvex_test_" + std::to_string(rd()) + "_" + std::to_string(rd()));
    if (!std::filesystem::create_directories(dir, ec) || ec) return;
    g_scratch = dir;
    g_owner = getpid();
    setenv("TMPDIR", dir.c_str(), 1);
    setenv("TEST_TMPDIR", (dir.string() + "/").c_str(), 1);
    std::atexit(remove_scratch_at_exit);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    make_scratch();
    const int status = RUN_ALL_TESTS();
    remove_scratch();
    return status;
}
