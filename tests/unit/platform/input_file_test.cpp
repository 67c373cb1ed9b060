#include "platform/input_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/unit/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

void write_bytes(const fs::path& p, size_t n) {
    std::ofstream o(p, std::ios::binary);
    o << std::string(n, 'x');
}

}  // namespace

// Every kind of name a player can hand over, through both entry points. The pipe has no writer:
// an ordinary open would sleep until one came. Each must end at once with the file named.
TEST(InputFile, RefusesWhatIsNotARegularFileOrTooLargeAndNamesIt) {
    test_util::ScratchDir dir("input_file");
    write_bytes(dir / "exact", 100);
    write_bytes(dir / "over", 101);
    write_bytes(dir / "empty", 0);
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    fs::create_symlink("/dev/zero", dir / "zero_link");
    fs::create_symlink(dir / "exact", dir / "good_link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, "socket", 7);  // bound by a relative name: the folder's path may be too long
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path);
    const int bound = ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fs::current_path(cwd);
    ASSERT_EQ(bound, 0);

    struct Case {
        std::string name;
        PsxInputStatus status;
        std::string reason;  // after "<path>: "
        size_t bytes;
    } cases[] = {
        {"exact", PSX_INPUT_OK, "", 100},         // the bound itself is allowed
        {"empty", PSX_INPUT_OK, "", 0},
        {"good_link", PSX_INPUT_OK, "", 100},     // a link to a regular file is that file
        {"over", PSX_INPUT_TOO_LARGE, "is larger than 100 bytes", 0},
        {"pipe", PSX_INPUT_NOT_REGULAR, "is not a regular file", 0},
        {"folder", PSX_INPUT_NOT_REGULAR, "is not a regular file", 0},
        {"zero_link", PSX_INPUT_NOT_REGULAR, "is not a regular file", 0},
        {"socket", PSX_INPUT_NOT_REGULAR, "is not a regular file", 0},  // no open succeeds on it at all
        {"dangling", PSX_INPUT_MISSING, "cannot open: No such file or directory", 0},
        {"missing", PSX_INPUT_MISSING, "cannot open: No such file or directory", 0},
        {"exact/below", PSX_INPUT_MISSING, "cannot open: Not a directory", 0},
    };
    for (const Case& c : cases) {
        const std::string path = (dir / c.name).string();
        const auto t0 = std::chrono::steady_clock::now();
        std::string text = "stale", error;
        EXPECT_EQ(psx_input_file_read(path.c_str(), 100, nullptr, &text, &error), c.status) << c.name;
        EXPECT_EQ(text.size(), c.bytes) << c.name;

        PsxInputStatus st = PSX_INPUT_FAILED;
        std::string open_error;
        std::FILE* f = psx_input_file_open(path.c_str(), 100, "shown.toml", &st, &open_error);
        EXPECT_EQ(st, c.status) << c.name;
        EXPECT_EQ(f != nullptr, c.status == PSX_INPUT_OK) << c.name;
        if (f) std::fclose(f);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << c.name;

        if (c.status == PSX_INPUT_OK) continue;
        EXPECT_EQ(error, path + ": " + c.reason) << c.name;
        EXPECT_EQ(open_error, "shown.toml: " + c.reason) << c.name;
    }
    ::close(sock);
    std::string never;
    EXPECT_EQ(psx_input_file_read("/dev/zero", 1u << 20, nullptr, &never, nullptr), PSX_INPUT_NOT_REGULAR);
}

// Files of /proc report a size of 0 and then deliver text: the bound holds on what is read, not
// only on what the status says.
TEST(InputFile, BoundHoldsOnTheBytesReadNotOnlyTheReportedSize) {
    std::string text, error;
    ASSERT_EQ(psx_input_file_read("/proc/self/status", 1u << 20, nullptr, &text, &error), PSX_INPUT_OK) << error;
    ASSERT_GT(text.size(), 16u);
    EXPECT_EQ(psx_input_file_read("/proc/self/status", 16, "status", &text, &error), PSX_INPUT_TOO_LARGE);
    EXPECT_EQ(error, "status: is larger than 16 bytes");
    EXPECT_TRUE(text.empty());
}

// The content comes through byte for byte, across the reader's chunk size.
TEST(InputFile, ReadsTheWholeFileExactly) {
    test_util::ScratchDir dir("input_file_whole");
    std::string expect;
    for (int i = 0; i < 200000; i++) expect.push_back(static_cast<char>(i * 7 + (i >> 9)));
    {
        std::ofstream o(dir / "blob", std::ios::binary);
        o << expect;
    }
    std::string text, error;
    ASSERT_EQ(psx_input_file_read((dir / "blob").c_str(), expect.size(), nullptr, &text, &error), PSX_INPUT_OK)
        << error;
    EXPECT_EQ(text, expect);
}
