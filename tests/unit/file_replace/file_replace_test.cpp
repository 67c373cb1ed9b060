#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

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
                   (std::string("file_replace_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                    "_" + std::to_string(std::random_device{}()));  // checkouts share /tmp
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
    { std::ofstream(bak) << "old backup"; }
    // The target is a folder: its contents cannot be read as the old version.
    fs::create_directories(dir / "d" / "x");
    char err[128] = "";
    EXPECT_EQ(psx_file_replace_keep_backup((dir / "d").c_str(), bak.c_str(), "new", 3, err, sizeof(err)), -1);
    EXPECT_NE(err[0], '\0');
    EXPECT_EQ(slurp(bak), "old backup");
    EXPECT_EQ(entries(), 2u);  // no temporary file left
    EXPECT_EQ(psx_file_replace_keep_backup(nullptr, bak.c_str(), "x", 1, nullptr, 0), -1);
}

// Replacing a file must never widen what other threads create: the process umask is shared,
// and a file made while it is briefly cleared would be writable by everyone.
TEST_F(FileReplace, OtherThreadsNeverGetWorldWritableFiles) {
    const fs::path probe = dir / "probe";
    std::ofstream(probe) << "x";
    if ((fs::status(probe).permissions() & fs::perms::others_write) != fs::perms::none)
        GTEST_SKIP() << "the process umask already allows world-writable files";
    fs::remove(probe);

    std::atomic<bool> done{false};
    std::atomic<int> wide{0};
    std::thread creator([&] {
        const fs::path p = dir / "other";
        while (!done.load()) {
            std::ofstream(p) << "y";
            if ((fs::status(p).permissions() & fs::perms::others_write) != fs::perms::none) wide.fetch_add(1);
            fs::remove(p);
        }
    });
    const std::string target = (dir / "card.mcd").string();
    const char data[] = "card";
    char err[256];
    for (int i = 0; i < 2000 && wide.load() == 0; ++i) {
        fs::remove(target);  // a new file each time: the path that chose a default mode
        if (psx_file_replace(target.c_str(), data, sizeof(data), err, sizeof(err)) != 0) {
            ADD_FAILURE() << err;
            break;
        }
    }
    done.store(true);
    creator.join();
    EXPECT_EQ(wide.load(), 0);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::others_write, fs::perms::none);
}

// A replaced file keeps the permissions it had, even ones narrower than the default.
TEST_F(FileReplace, ReplacementKeepsTheOldFilesPermissions) {
    const fs::path p = dir / "keep";
    std::ofstream(p) << "old";
    const fs::perms modes[] = {
        fs::perms::owner_read | fs::perms::owner_write, fs::perms::owner_all | fs::perms::group_read,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write | fs::perms::others_read};
    char err[256];
    for (fs::perms m : modes) {
        fs::permissions(p, m, fs::perm_options::replace);
        ASSERT_EQ(psx_file_replace(p.string().c_str(), "new", 3, err, sizeof(err)), 0) << err;
        EXPECT_EQ(fs::status(p).permissions(), m);
        EXPECT_EQ(slurp(p), "new");
    }
}

TEST_F(FileReplace, CreateNewTakesOnlyANameNothingHolds) {
    const fs::path fresh = dir / "fresh.json";
    std::FILE* f = psx_file_create_new(fresh.c_str());
    ASSERT_NE(f, nullptr);
    std::fputs("new", f);
    ASSERT_EQ(std::fclose(f), 0);
    EXPECT_EQ(slurp(fresh), "new");
    EXPECT_EQ(psx_file_create_new(fresh.c_str()), nullptr) << "an existing file is a failure";
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(slurp(fresh), "new");
    const fs::path target = dir / "target.json";
    fs::create_symlink(target, dir / "link.json");
    EXPECT_EQ(psx_file_create_new((dir / "link.json").c_str()), nullptr) << "a dangling link is not followed";
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(psx_file_create_new((dir / "no" / "folder.json").c_str()), nullptr);
    EXPECT_EQ(psx_file_create_new(""), nullptr);
}
