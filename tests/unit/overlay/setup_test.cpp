// Overlay cache set-up: store path search, environment files, toolchain tier and command.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "runtime/overlay/overlay_compile.h"
#include "runtime/overlay/overlay_compile_internal.h"
#include "runtime/overlay/overlay_setup.h"
#include "tests/unit/exec/exec_fixture.h"
#include "tests/unit/overlay/overlay_test_util.h"

namespace fs = std::filesystem;

namespace {

// Runs overlay_cache_setup on a scratch executable folder and project folder and checks the
// capture store path, the compile command, the tier and the printed messages. A test changes in_,
// the environment or files on disk, then calls run, which returns the result and leaves the
// captured output in out_ and err_. The environment belongs to the whole process, so the variables
// listed here are cleared before and after each test. Any further variable the set-up comes to
// read belongs in this list, or a developer's own shell could change the results.
const char* const kVars[] = {"PSX_OVERLAY_CAPTURES",        "PSX_OVERLAY_CAPTURE_ROOT",
                             "PSX_OVERLAY_AUTOCOMPILE_CMD", "PSX_OVERLAY_AUTOCOMPILE_OFF",
                             "PSX_OVERLAY_AUTOCOMPILE_CWD", "PSX_OVERLAY_BACKEND"};

class OverlaySetup : public exec_test::Exec {
protected:
    void SetUp() override {
        exec_test::Exec::SetUp();
        for (const char* v : kVars) unsetenv(v);
        // The autocompile state lives on between tests in one process, so each test starts from a
        // reset one.
        autocompile_reset_for_test();
        fs::create_directories(exe_);
        fs::create_directories(project_);
        in_.exe_dir = exe_.string();
        in_.project_root = project_.string();
        in_.game_id = "GAME-1";
    }
    void TearDown() override {
        for (const char* v : kVars) unsetenv(v);
        exec_test::Exec::TearDown();
    }
    // Puts an executable stub where the bundled toolchain's Python is looked for. Without it and
    // without an explicit command, no compile command is built.
    void make_interpreter() {
        const fs::path py = exe_ / "overlay_toolchain" / "python" / "python3";
        ovl_test::write_text(py, "#!/bin/sh\n");
        fs::permissions(py, fs::perms::owner_all);
    }
    void write_private(const fs::path& p, const std::string& text, bool group_writable = false) {
        ovl_test::write_text(p, text);
        // The mode is set explicitly because the umask would otherwise decide whether the group
        // may write, and that bit decides whether an env file is read.
        chmod(p.c_str(), group_writable ? 0664 : 0644);
    }
    // Each call replaces out_ and err_, so message checks must come before the next run. Changes
    // to in_ stay in force for later runs of the same test.
    OverlaySetupResult run() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        OverlaySetupResult r = overlay_cache_setup(in_);
        out_ = testing::internal::GetCapturedStdout();
        err_ = testing::internal::GetCapturedStderr();
        return r;
    }
    test_util::ScratchDir dir_{"ovl_setup"};
    // Built from dir_, so dir_ has to be declared before both paths.
    fs::path exe_ = dir_.path / "bin";
    fs::path project_ = dir_.path / "proj";
    OverlaySetupInput in_;
    std::string out_, err_;
};

}  // namespace

TEST_F(OverlaySetup, StorePathFromEnvironmentAndEnvFiles) {
    const std::string fallback = (exe_ / "overlay_captures.json").string();
    EXPECT_EQ(run().store_path, fallback);
    EXPECT_NE(out_.find("morvex: additive overlay capture store = " + fallback + " (+ .d history)\n"),
              std::string::npos);

    // A relative root is taken from the project folder, and the game id and file name are added to
    // it.
    setenv("PSX_OVERLAY_CAPTURE_ROOT", "c", 1);
    EXPECT_EQ(run().store_path, (project_ / "c" / "GAME-1" / "overlay_captures.json").string());
    struct stat st;
    ASSERT_EQ(stat((project_ / "c" / "GAME-1").c_str(), &st), 0);
    // The folder the set-up creates is open to its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string absolute = (dir_.path / "elsewhere" / "x.json").string();
    setenv("PSX_OVERLAY_CAPTURES", absolute.c_str(), 1);  // wins over the root, taken as it is
    EXPECT_EQ(run().store_path, absolute);
    // A regular file stands where a folder is needed, so creating the folder fails even for root,
    // which a permission bit would not ensure.
    ovl_test::write_text(dir_.path / "blocker", "");
    const std::string blocked = (dir_.path / "blocker" / "x.json").string();
    setenv("PSX_OVERLAY_CAPTURES", blocked.c_str(), 1);  // its folder cannot be made
    // The capture root is still set to "c" here, yet a failed store goes straight to the
    // executable's folder and does not try the root.
    EXPECT_EQ(run().store_path, fallback);
    EXPECT_NE(err_.find("morvex: cannot create overlay capture store " + (dir_.path / "blocker").string() + ": "),
              std::string::npos);
    unsetenv("PSX_OVERLAY_CAPTURES");
    unsetenv("PSX_OVERLAY_CAPTURE_ROOT");

    // Env files: a group-writable one is ignored; quotes go; comments and lines without "=" too.
    write_private(project_ / ".env", "PSX_OVERLAY_CAPTURES=\"s/x\"\n", true);
    EXPECT_EQ(run().store_path, fallback);
    // Only the third line counts: blanks around the name and value go first, then the quotes,
    // which leaves s/x relative to the project.
    write_private(project_ / ".env",
                  "  # PSX_OVERLAY_CAPTURES=no\nPSX_OVERLAY_CAPTURES\n  PSX_OVERLAY_CAPTURES = \"s/x\"  \n");
    EXPECT_EQ(run().store_path, (project_ / "s" / "x").string());
    // The executable's own file is read when the project has none, relative to its folder.
    fs::remove(project_ / ".env");
    write_private(exe_ / ".morvex.env", "PSX_OVERLAY_CAPTURE_ROOT='r'\n");
    EXPECT_EQ(run().store_path, (exe_ / "r" / "GAME-1" / "overlay_captures.json").string());
    // Parents of the executable's folder are not searched.
    fs::remove(exe_ / ".morvex.env");
    // This folder is the parent of the project as well, so neither search climbs upwards.
    write_private(dir_.path / ".morvex.env", "PSX_OVERLAY_CAPTURES=p.json\n");
    EXPECT_EQ(run().store_path, fallback);
}

TEST_F(OverlaySetup, StoreNamingAnotherFileFallsBack) {
    // An existing file with other content must not be taken over as a store, or the user's notes
    // could be overwritten.
    ovl_test::write_text(project_ / "notes.txt", "my notes\n");
    setenv("PSX_OVERLAY_CAPTURES", "notes.txt", 1);
    EXPECT_EQ(run().store_path, (exe_ / "overlay_captures.json").string());
    EXPECT_NE(err_.find("names a file that is not a capture store"), std::string::npos);
    // An empty captures list is enough for a file to count as a store.
    ovl_test::write_text(project_ / "caps.json", "{\"captures\": []}\n");
    setenv("PSX_OVERLAY_CAPTURES", "caps.json", 1);
    EXPECT_EQ(run().store_path, (project_ / "caps.json").string());
}

TEST_F(OverlaySetup, ToolchainTierAndCommand) {
    const std::string tc = (exe_ / "overlay_toolchain").string();
    // No interpreter and no command: nothing is configured.
    OverlaySetupResult r = run();
    EXPECT_TRUE(r.command.empty());
    EXPECT_FALSE(r.autocompile);

    make_interpreter();
    in_.backend = "gcc";
    r = run();
    EXPECT_NE(out_.find("morvex: gcc tier using bundled toolchain (" + tc + ") with gcc from PATH\n"),
              std::string::npos)
        << out_;
    ASSERT_GE(r.command.size(), 2u);
    EXPECT_EQ(r.command[0], tc + "/python/python3");
    EXPECT_EQ(r.command[1], tc + "/compile_overlays.py");
    // Only the tail is compared, so arguments in the middle can change without touching this
    // check.
    EXPECT_EQ(std::vector<std::string>(r.command.end() - 2, r.command.end()),
              (std::vector<std::string>{"--compiler", "gcc"}));
    EXPECT_NE(std::find(r.command.begin(), r.command.end(), "--game-toml"), r.command.end());
    EXPECT_EQ(*(std::find(r.command.begin(), r.command.end(), "--game-toml") + 1), "game.toml");
    EXPECT_TRUE(r.autocompile);
    EXPECT_NE(out_.find("morvex: overlay autocompile enabled (gcc); cache=" + (exe_ / "cache").string()),
              std::string::npos);

    in_.backend = "tcc";
    r = run();
    EXPECT_NE(out_.find("morvex: tcc tier using bundled toolchain (" + tc + ")\n"), std::string::npos);
    EXPECT_EQ(std::vector<std::string>(r.command.end() - 4, r.command.end()),
              (std::vector<std::string>{"--compiler", "tcc", "--tcc", tc + "/tcc/tcc"}));

    in_.backend = "gcc";
    // The environment wins over in_.backend, which still says gcc.
    setenv("PSX_OVERLAY_BACKEND", "auto-no-gcc", 1);
    r = run();
    EXPECT_EQ(r.tier, static_cast<uint32_t>(OVERLAY_BACKEND_TCC));
    // The command ends in --compiler, tcc, --tcc and a path, so the compiler name is third from
    // the end.
    EXPECT_EQ(r.command[r.command.size() - 3], "tcc");
    unsetenv("PSX_OVERLAY_BACKEND");

    // compiler.txt naming an existing gcc.
    ovl_test::write_text(exe_ / "overlay_toolchain" / "compiler.txt", "/bin/sh \r\n");
    // The trailing blank and CRLF in compiler.txt are trimmed. /bin/sh serves merely as a program
    // that exists, and its path replaces the plain gcc choice in the command.
    r = run();
    EXPECT_NE(out_.find(") with /bin/sh\n"), std::string::npos) << out_;
    EXPECT_EQ(std::vector<std::string>(r.command.end() - 2, r.command.end()),
              (std::vector<std::string>{"--gcc", "/bin/sh"}));
}

TEST_F(OverlaySetup, ExplicitCommandsAreSplitWithoutAShell) {
    in_.has_cmd = true;
    in_.cmd = "sh \"my script.py\" --captures x";
    OverlaySetupResult r = run();
    // Quotes group words and are then dropped, so "my script.py" stays one argument.
    EXPECT_EQ(r.command, (std::vector<std::string>{"sh", "my script.py", "--captures", "x"}));
    EXPECT_TRUE(r.autocompile);

    // The environment's command replaces the one in in_. Its program does not exist, so
    // autocompile stays off and the message names both the program and the variable it came from.
    setenv("PSX_OVERLAY_AUTOCOMPILE_CMD", "/nonexistent/tool 'a b'", 1);
    r = run();
    EXPECT_NE(out_.find("morvex: overlay autocompile command overridden by environment\n"), std::string::npos);
    EXPECT_NE(err_.find("\"/nonexistent/tool\" from PSX_OVERLAY_AUTOCOMPILE_CMD"), std::string::npos) << err_;
    EXPECT_FALSE(r.autocompile);

    setenv("PSX_OVERLAY_AUTOCOMPILE_CMD", "sh -c true", 1);
    for (const char* off : {"no", "0"}) {
        setenv("PSX_OVERLAY_AUTOCOMPILE_OFF", off, 1);
        r = run();
        // "no" still switches autocompile off, because it is a value of the OFF variable; "0"
        // leaves it on.
        EXPECT_EQ(r.autocompile, off[0] == '0') << off;
    }
}

TEST_F(OverlaySetup, BlankExplicitCommandIsRefusedNamingItsSource) {
    make_interpreter();  // a bundled command exists, yet an explicit one still takes its place
    in_.has_cmd = true;
    // Splits into no words at all. Having a command set is what rules out the bundled one, even
    // when that command is blank.
    in_.cmd = " \t ";
    OverlaySetupResult r = run();
    EXPECT_FALSE(r.autocompile);
    EXPECT_NE(err_.find("command from game.toml [runtime] overlay_autocompile_cmd is empty"), std::string::npos)
        << err_;

    autocompile_reset_for_test();
    in_.cmd = "sh -c true";
    // This splits into one word of length zero, so checking for an empty word list would miss it.
    // The usable command in in_ does not step in either.
    setenv("PSX_OVERLAY_AUTOCOMPILE_CMD", "''", 1);  // one empty word
    r = run();
    EXPECT_FALSE(r.autocompile);
    EXPECT_NE(err_.find("command from PSX_OVERLAY_AUTOCOMPILE_CMD is empty"), std::string::npos) << err_;
    EXPECT_EQ(out_.find("overlay autocompile enabled"), std::string::npos) << out_;
}

TEST_F(OverlaySetup, BlocklistLineCountsEntries) {
    in_.native_block = {0x80010000u};
    run();
    EXPECT_NE(out_.find("morvex: overlay native blocklist seeded with 1 entry\n"), std::string::npos);
    // The line says 2, not 3, although the first run already seeded 0x80010000: it counts this
    // run's list.
    in_.native_block = {0x80010000u, 0x80020000u};
    run();
    EXPECT_NE(out_.find("morvex: overlay native blocklist seeded with 2 entries\n"), std::string::npos);
}

// What a killed compiler run left in the cache goes at the next start; what a compiler that
// still runs is making stays, and so does everything else in the cache.
TEST_F(OverlaySetup, StartRemovesWhatAKilledCompilerRunLeft) {
    // Yields a process id that no longer belongs to a running process. The child leaves through
    // _exit so that it does not run the test program's exit handlers or flush its buffered output
    // a second time.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    // Until it is reaped, a finished child remains as a zombie and its id still looks alive.
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string dead = std::to_string(gone), live = std::to_string(getpid());
    // The last folder does not follow the tag format of tier_dir, so the sweep has to cover the
    // cache tree and not just this build's own folder.
    const fs::path tier = exe_ / "cache" / "GAME-1" / "gcc" / "linux-x64" / "cg1";
    const struct {
        std::string rel;
        bool folder, stays;
    } entries[] = {
        {".build-" + dead + "-abc", true, false},             // a killed run's work folder
        {"seg-kuseg/.build-" + dead + "-x", true, false},     // deeper down
        {".build-k3j2", true, false},                         // made before work folders carried an id
        {".build-" + live + "-def", true, true},              // a run still at work
        {".00100000_1_2.so." + dead + ".tmp", false, false},  // a library half copied in
        {".00100000_1_2.so." + live + ".tmp", false, true},
        {"00100000_1_2.so", false, true},  // the cache itself
        {"00100000_1_2.ranges", false, true},
        {".hidden.tmp", false, true},  // no process id: not the compiler's
    };
    for (const auto& e : entries) {
        // Work folders are given content, so removing them has to be recursive.
        if (e.folder)
            fs::create_directories(tier / e.rel / "inside");
        else
            ovl_test::write_text(tier / e.rel, "x");
    }
    run();
    // Four entries have stays set to false, which is the number in the message: three work folders
    // and one half-copied library.
    for (const auto& e : entries) EXPECT_EQ(fs::exists(tier / e.rel), e.stays) << e.rel;
    EXPECT_NE(out_.find("morvex: removed 4 leftovers of a compiler run that was stopped from " +
                        (exe_ / "cache").string() + "\n"),
              std::string::npos)
        << out_;
    run();
    EXPECT_EQ(out_.find("leftover"), std::string::npos) << "nothing is left the second time";
}
