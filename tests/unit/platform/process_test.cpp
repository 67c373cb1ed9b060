/*
 * Checks command splitting, program lookup, environment lists and child processes, the last with
 * real shells and sleeps. A child test spawns into a PsxChild, reads its output from the pipe,
 * waits for the exit status and closes it, and that one object carries the process id, status and
 * reaped flag between the calls. The long sleeps outlast every time limit used here, so a child
 * that ends early was ended by the call under test.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/unit/scratch_dir.h"

namespace {

// Collects output until a read gives 0, the end of the stream, or a negative value, such as when
// nothing came in time. Both end the loop alike, so the caller gets whatever arrived before. The
// time limit applies to each read, not to the whole.
std::string read_all(PsxChild* c, int timeout_ms = 5000) {
    std::string out;
    char buf[256];
    for (;;) {
        const long n = psx_child_read(c, buf, sizeof buf, timeout_ms);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// PATH is the only entry, so a variable such as HOME reaches a child only if the spawn leaks the
// test's own environment.
std::vector<std::string> base_env() {
    std::vector<std::string> env;
    psx_env_list_set(&env, "PATH", "/usr/bin:/bin");
    return env;
}

}  // namespace

TEST(Process, SplitsCommandWordsWithoutAShell) {
    // Quotes join the text beside them, so a"b c"d is the single word "ab cd". A quoted nothing
    // still counts as a word, while blank text gives none. Shell signs such as ; and $ stay plain
    // characters.
    struct Case {
        const char* text;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"  a  b\tc ", {"a", "b", "c"}},
        {"\"/opt/my tools/py\" 'x y' z", {"/opt/my tools/py", "x y", "z"}},
        {"a\"b c\"d", {"ab cd"}},
        {"'it''s'", {"its"}},
        {"\"say \\\"hi\\\"\" \\$HOME", {"say \"hi\"", "$HOME"}},
        {"\"\" ''", {"", ""}},
        {"a;rm -rf x", {"a;rm", "-rf", "x"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words;
        std::string err;
        ASSERT_TRUE(psx_split_command(c.text, &words, &err)) << c.text;
        EXPECT_EQ(words, c.words) << c.text;
    }
    for (const char* bad : {"a 'b", "\"open"}) {
        std::vector<std::string> words;
        std::string err;
        EXPECT_FALSE(psx_split_command(bad, &words, &err)) << bad;
        EXPECT_FALSE(err.empty());
    }
}

TEST(Process, FindsProgramsOnTheGivenPathOnly) {
    test_util::ScratchDir dir("proc_find");
    const std::string tool = (dir / "tool").string();
    std::ofstream(tool) << "#!/bin/sh\n";
    chmod(tool.c_str(), 0644);
    // The first folder does not exist, so the search has to go on past it to find the tool.
    const std::string list = "/nonexistent:" + dir.path.string();
    EXPECT_EQ(psx_find_program("tool", list.c_str()), "");  // not executable
    chmod(tool.c_str(), 0755);
    EXPECT_EQ(psx_find_program("tool", list.c_str()), tool);
    EXPECT_EQ(psx_find_program("tool", "/nonexistent"), "");
    EXPECT_EQ(psx_find_program(tool.c_str(), ""), tool);  // a path is taken as it is
    std::filesystem::create_directory(dir / "sub");
    EXPECT_EQ(psx_find_program("sub", dir.path.c_str()), "");  // folders are not programs
}

TEST(Process, EnvironmentListSetsAndReplaces) {
    // "AB" stands beside "A" to show that whole names are compared: setting A must leave AB=2
    // alone. A replaced entry keeps its place and a new one goes to the end.
    std::vector<std::string> env = {"A=1", "AB=2"};
    psx_env_list_set(&env, "A", "3");
    psx_env_list_set(&env, "C", "");
    EXPECT_EQ(env, (std::vector<std::string>{"A=3", "AB=2", "C="}));
    EXPECT_STREQ(psx_env_list_get(env, "AB"), "2");
    // An entry set to nothing reads as an empty string and a missing one as null, so callers can
    // tell them apart.
    EXPECT_STREQ(psx_env_list_get(env, "C"), "");
    EXPECT_EQ(psx_env_list_get(env, "B"), nullptr);
}

TEST(Process, ChildGetsExactEnvironmentFolderAndOnePipe) {
    test_util::ScratchDir dir("proc_spawn");
    std::vector<std::string> env = base_env();
    psx_env_list_set(&env, "MORVEX_T", "v 1");
    PsxChild c;
    std::string err;
    ASSERT_EQ(psx_child_spawn({"sh", "-c", "echo out; echo err >&2; echo \"$MORVEX_T|$HOME|$(pwd)\"; exit 3"}, env,
                              dir.path.c_str(), &c, &err),
              0)
        << err;
    const std::string out = read_all(&c);
    // Both output streams share one pipe, which keeps "out" before "err". The gap between the two
    // bars is HOME, which the given environment lacks.
    EXPECT_EQ(out, "out\nerr\nv 1||" + dir.path.string() + "\n");
    ASSERT_TRUE(psx_child_wait(&c, 5000));
    EXPECT_EQ(c.status, 3);
    psx_child_close(&c);
}

TEST(Process, RefusesMissingPrograms) {
    PsxChild c;
    std::string err;
    EXPECT_EQ(psx_child_spawn({"morvex-no-such-program"}, base_env(), nullptr, &c, &err), -1);
    EXPECT_NE(err.find("morvex-no-such-program"), std::string::npos);
    EXPECT_EQ(psx_child_spawn({}, base_env(), nullptr, &c, &err), -1);
    // A working folder that cannot be entered is a failed start, not a child that runs elsewhere.
    EXPECT_EQ(psx_child_spawn({"sh"}, base_env(), "/nonexistent-folder", &c, &err), -1);
    EXPECT_EQ(c.pid, -1);
}

TEST(Process, RunsChildBelowOurPriority) {
    PsxChild c;
    std::string err;
    ASSERT_EQ(psx_child_spawn({"sleep", "30"}, base_env(), nullptr, &c, &err), 0) << err;
    std::ifstream stat("/proc/" + std::to_string(c.pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // Fields after the parenthesised name: state is field 3, nice field 19.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    // The text starts at field 3, so this reads 17 fields and leaves the nice value in the string.
    // A higher value means a lower priority.
    for (int i = 3; i <= 19; ++i) rest >> field;
    EXPECT_GE(std::stoi(field), 10);
    // The child is still asleep here, so closing has to end and collect it.
    psx_child_close(&c);
    EXPECT_TRUE(c.reaped);
}

TEST(Process, GroupKillEndsGrandchildrenHoldingThePipe) {
    PsxChild c;
    std::string err;
    ASSERT_EQ(psx_child_spawn({"sh", "-c", "sleep 60 & echo started"}, base_env(), nullptr, &c, &err), 0);
    char buf[64];
    ASSERT_GT(psx_child_read(&c, buf, sizeof buf, 5000), 0);
    ASSERT_TRUE(psx_child_wait(&c, 5000));
    EXPECT_EQ(c.status, 0);
    // The sleeping grandchild keeps the pipe open after its parent ended.
    EXPECT_EQ(psx_child_read(&c, buf, sizeof buf, 100), -1);
    const auto t0 = std::chrono::steady_clock::now();
    // The shell has already been reaped, so the kill must still reach the rest of its group.
    psx_child_kill_group(&c);
    // Now 0 instead of -1: the last holder of the writing end is gone, so the stream has ended.
    EXPECT_EQ(psx_child_read(&c, buf, sizeof buf, 5000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    psx_child_close(&c);
}

TEST(Process, BoundedWaitReturnsWhileChildRuns) {
    PsxChild c;
    std::string err;
    ASSERT_EQ(psx_child_spawn({"sleep", "30"}, base_env(), nullptr, &c, &err), 0);
    EXPECT_FALSE(psx_child_wait(&c, 50));
    psx_child_kill_group(&c);
    EXPECT_TRUE(psx_child_wait(&c, 5000));
    // A child ended by a signal has no exit code, which shows as -1.
    EXPECT_EQ(c.status, -1);
    psx_child_close(&c);
}
