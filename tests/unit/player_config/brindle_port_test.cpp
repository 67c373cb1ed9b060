#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include "config/brindle_port.h"
#include "tests/unit/player_config/temp_dir.h"

using namespace player_config_test;

namespace {

using BrindlePort = TempDir;

TEST_F(BrindlePort, LoadKeepsKeysAndValuesAsWritten) {
    // A comment holding "=", a line starting with "=", one without "=", a value holding "=",
    // and blanks around the "=" of a CRLF line.
    spit(dir / "p.ini", "# a=b\n=start\nnoequals\nc=3=4\nd = 5\r\n");
    BrindlePortConfig cfg;
    cfg.load((dir / "p.ini").string());
    std::map<std::string, std::string> want = {{"c", "3=4"}, {"d ", " 5"}};
    EXPECT_EQ(cfg.values, want);
    EXPECT_EQ(cfg.path, (dir / "p.ini").string());
}

TEST_F(BrindlePort, LaterLineWinsAndMissingFileIsEmpty) {
    spit(dir / "p.ini", "k=1\nk=2\nempty=\n");
    BrindlePortConfig cfg;
    cfg.values["stale"] = "x";
    cfg.load((dir / "p.ini").string());
    EXPECT_EQ(cfg.get("k", "fb"), "2");
    EXPECT_EQ(cfg.get("empty", "fb"), "");  // present but empty: not the fallback
    EXPECT_EQ(cfg.get("nope", "fb"), "fb");
    EXPECT_EQ(cfg.values.count("stale"), 0u);
    cfg.load((dir / "missing.ini").string());
    EXPECT_TRUE(cfg.values.empty());
}

TEST(BrindlePortNumber, RangeAndWholeValue) {
    struct Case {
        const char* value;
        int want;
    } cases[] = {
        {"", 7},       // empty value: fallback
        {"12 ", 7},    // trailing blank left over
        {"abc", 7},    // no digits
        {"40000", 7},  // above 32767
        {"-2", 7},     // below -1
        {"-1", -1},
        {"32767", 32767},
        {" 5", 5},                    // leading blank allowed
        {"+5", 5},                    // sign allowed
        {"99999999999999999999", 7},  // overflow
    };
    for (const Case& c : cases) {
        BrindlePortConfig cfg;
        cfg.values["n"] = c.value;
        EXPECT_EQ(cfg.number("n", 7), c.want) << "'" << c.value << "'";
    }
    BrindlePortConfig cfg;
    EXPECT_EQ(cfg.number("absent", 3), 3);
}

TEST_F(BrindlePort, SaveWritesSortedKeysAndKeepsOldFileAsBackup) {
    fs::path p = dir / "brindle-port.ini";
    spit(p, "old=1\n");
    spit(dir / "brindle-port.ini.bak", "older\n");
    BrindlePortConfig cfg;
    cfg.load(p.string());
    cfg.values["b"] = "2";
    cfg.values["B"] = "upper";
    cfg.values["a"] = "";
    ASSERT_TRUE(cfg.save());
    EXPECT_EQ(slurp(p), "# Corvale native port settings\nB=upper\na=\nb=2\nold=1\n");
    EXPECT_EQ(slurp(dir / "brindle-port.ini.bak"), "old=1\n");
    // Only the file and its backup: no temporary file is left.
    size_t n = 0;
    for (auto& e : fs::directory_iterator(dir)) (void)e, ++n;
    EXPECT_EQ(n, 2u);
    // Saved output reads back equal.
    BrindlePortConfig back;
    back.load(p.string());
    EXPECT_EQ(back.values, cfg.values);
}

TEST_F(BrindlePort, FirstSaveMakesNoBackup) {
    BrindlePortConfig cfg;
    cfg.load((dir / "new.ini").string());
    cfg.values["x"] = "1";
    ASSERT_TRUE(cfg.save());
    EXPECT_EQ(slurp(dir / "new.ini"), "# Corvale native port settings\nx=1\n");
    EXPECT_FALSE(fs::exists(dir / "new.ini.bak"));
}

TEST_F(BrindlePort, FailedSaveChangesNothing) {
    // The settings path is a folder: it cannot be read as the old version nor replaced.
    fs::path p = dir / "taken";
    fs::create_directories(p / "inside");
    spit(dir / "taken.bak", "keep\n");
    BrindlePortConfig cfg;
    cfg.path = p.string();
    cfg.values["x"] = "1";
    EXPECT_FALSE(cfg.save());
    EXPECT_EQ(slurp(dir / "taken.bak"), "keep\n");
    EXPECT_TRUE(fs::is_directory(p / "inside"));
    size_t n = 0;
    for (auto& e : fs::directory_iterator(dir)) (void)e, ++n;
    EXPECT_EQ(n, 2u);  // no temporary file

    BrindlePortConfig nowhere;
    nowhere.path = (dir / "no_such_folder" / "p.ini").string();
    EXPECT_FALSE(nowhere.save());
    EXPECT_FALSE(fs::exists(dir / "no_such_folder"));
}

// A process killed while saving in a loop leaves a whole file, old or new, never a torn one.
TEST_F(BrindlePort, KilledSaveLoopLeavesCompleteFile) {
    fs::path p = dir / "brindle-port.ini";
    auto text_of = [](char fill) {
        std::string t = "# Corvale native port settings\n";
        for (int k = 0; k < 200; ++k) t += "key" + std::to_string(1000 + k) + "=" + std::string(40, fill) + "\n";
        return t;
    };
    const std::string a = text_of('a'), b = text_of('b');
    for (int round = 0; round < 6; ++round) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            BrindlePortConfig cfg;
            cfg.path = p.string();
            for (unsigned i = 0;; ++i) {
                cfg.values.clear();
                char fill = (i & 1) ? 'b' : 'a';
                for (int k = 0; k < 200; ++k) cfg.values["key" + std::to_string(1000 + k)] = std::string(40, fill);
                cfg.save();
            }
        }
        usleep(2000 + 3000 * round);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!fs::exists(p)) continue;  // killed before the first save finished
        std::string got = slurp(p);
        EXPECT_TRUE(got == a || got == b) << "round " << round << ": torn file of " << got.size() << " bytes";
        if (fs::exists(dir / "brindle-port.ini.bak")) {
            std::string bak = slurp(dir / "brindle-port.ini.bak");
            EXPECT_TRUE(bak == a || bak == b) << "round " << round << ": torn backup";
        }
    }
}

}  // namespace
