#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/file_replace.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

class FileReplace : public ::testing::Test {
protected:
    fs::path dir = fs::path(::testing::TempDir()) /
                   (std::string("file_replace_") +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    size_t entries() { return (size_t)std::distance(fs::directory_iterator(dir), {}); }
};

TEST_F(FileReplace, CreatesAndReplacesWholeFile) {
    fs::path p = dir / "a.bin";
    ASSERT_EQ(psx_file_replace(p.c_str(), "first version", 13, nullptr, 0), 0);
    EXPECT_EQ(slurp(p), "first version");
    ASSERT_EQ(psx_file_replace(p.c_str(), "second", 6, nullptr, 0), 0);
    EXPECT_EQ(slurp(p), "second");  // shorter content leaves no tail of the old
    EXPECT_EQ(entries(), 1u);
}

TEST_F(FileReplace, FailureLeavesOldFileAndNoTemporary) {
    // The temporary name needs room for a suffix; a 250-character name has none.
    fs::path p = dir / std::string(250, 'n');
    { std::ofstream(p) << "old"; }
    char err[128] = {};
    EXPECT_EQ(psx_file_replace(p.c_str(), "new", 3, err, sizeof(err)), -1);
    EXPECT_NE(std::string(err), "");
    EXPECT_EQ(slurp(p), "old");
    EXPECT_EQ(entries(), 1u);
    // A folder that does not exist.
    EXPECT_EQ(psx_file_replace((dir / "missing" / "x").c_str(), "new", 3, nullptr, 0), -1);
    EXPECT_EQ(psx_file_replace("", "x", 1, nullptr, 0), -1);
}

TEST_F(FileReplace, DirectoryAndStatus) {
    fs::path d = dir / "sub";
    EXPECT_EQ(psx_make_dir(d.c_str()), 0);
    EXPECT_EQ(psx_make_dir(d.c_str()), 0);  // already there
    { std::ofstream(dir / "f") << "x"; }
    EXPECT_EQ(psx_make_dir((dir / "f").c_str()), -1);  // a file is not a folder
    int64_t t = 0;
    EXPECT_EQ(psx_file_mtime((dir / "f").c_str(), &t), 0);
    EXPECT_GT(t, 0);
    EXPECT_EQ(psx_file_mtime((dir / "none").c_str(), &t), -1);
}

}  // namespace

TEST_F(FileReplace, KeepBackupGivesTheBackupTheOldContents) {
    fs::path p = dir / "s.ini", bak = dir / "s.ini.bak";
    // No file yet: no backup is made.
    ASSERT_EQ(psx_file_replace_keep_backup(p.c_str(), bak.c_str(), "one", 3, nullptr, 0), 0);
    EXPECT_EQ(slurp(p), "one");
    EXPECT_FALSE(fs::exists(bak));
    ASSERT_EQ(psx_file_replace_keep_backup(p.c_str(), bak.c_str(), "two", 3, nullptr, 0), 0);
    EXPECT_EQ(slurp(p), "two");
    EXPECT_EQ(slurp(bak), "one");
    EXPECT_EQ(entries(), 2u);
}

TEST_F(FileReplace, KeepBackupFailureChangesNothing) {
    fs::path bak = dir / "d.bak";
    {
        std::ofstream(bak) << "old backup";
    }
    // The target is a folder: its contents cannot be read as the old version.
    fs::create_directories(dir / "d" / "x");
    char err[128] = "";
    EXPECT_EQ(psx_file_replace_keep_backup((dir / "d").c_str(), bak.c_str(), "new", 3, err, sizeof(err)), -1);
    EXPECT_NE(err[0], '\0');
    EXPECT_EQ(slurp(bak), "old backup");
    EXPECT_EQ(entries(), 2u);  // no temporary file left
    EXPECT_EQ(psx_file_replace_keep_backup(nullptr, bak.c_str(), "x", 1, nullptr, 0), -1);
}
