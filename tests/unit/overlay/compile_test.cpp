// Compiler tier, command checks and background compiler runs with scripted children.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host_clock.h"
#include "runtime/overlay/overlay_compile.h"
#include "runtime/overlay/overlay_compile_internal.h"
#include "runtime/overlay/overlay_internal.h"
#include "runtime/overlay/overlay_loader.h"
#include "tests/unit/exec/exec_fixture.h"
#include "tests/unit/overlay/overlay_test_util.h"

namespace fs = std::filesystem;

namespace {

std::string status() {
    char buf[8192];
    autocompile_status_json(buf, sizeof buf);
    return buf;
}

// The number after "key": in the status object.
long long status_num(const std::string& key) {
    const std::string s = status();
    const size_t at = s.find("\"" + key + "\":");
    if (at == std::string::npos) return -999;
    return std::atoll(s.c_str() + at + key.size() + 3);
}

struct EnvGuard {
    const char* name;
    EnvGuard(const char* n, const char* v) : name(n) {
        if (v)
            setenv(n, v, 1);
        else
            unsetenv(n);
    }
    ~EnvGuard() { unsetenv(name); }
};

}  // namespace

TEST(OverlayBackend, ResolvesTierFromProjectAndEnvironment) {
    const struct {
        const char* project;
        const char* env;
        int available;
        uint32_t tier;
        const char* line;
    } cases[] = {
        {"gcc", nullptr, 0, 1, "backend resolved: want=gcc effective=gcc (gcc_toolchain=0)"},
        {"auto", nullptr, 0, 3, "backend resolved: want=auto effective=tcc (gcc_toolchain=0)"},
        {"auto", nullptr, 1, 1, "backend resolved: want=auto effective=gcc (gcc_toolchain=1)"},
        {nullptr, nullptr, 1, 1, "backend resolved: want=auto effective=gcc (gcc_toolchain=1)"},
        {"GCC", nullptr, 0, 3, "backend resolved: want=auto effective=tcc (gcc_toolchain=0)"},
        {"tcc", nullptr, 1, 3, "backend resolved: want=tcc effective=tcc (gcc_toolchain=1)"},
        {"auto-no-gcc", nullptr, 1, 3, "backend resolved: want=auto-no-gcc effective=tcc (gcc_toolchain=1)"},
        {"gcc", "auto-no-gcc", 1, 3, "backend resolved: want=auto-no-gcc effective=tcc (gcc_toolchain=1)"},
        {"tcc", "gcc", 0, 1, "backend resolved: want=gcc effective=gcc (gcc_toolchain=0)"},
        {"gcc", "auto", 0, 3, "backend resolved: want=auto effective=tcc (gcc_toolchain=0)"},
        {"gcc", "clang", 0, 1, "backend resolved: want=gcc effective=gcc (gcc_toolchain=0)"},
    };
    for (const auto& c : cases) {
        EnvGuard env("PSX_OVERLAY_BACKEND", c.env);
        EXPECT_EQ(overlay_backend_resolve(c.project, c.available), c.tier) << (c.project ? c.project : "-");
        EXPECT_STREQ(overlay_backend_last_msg(), c.line);
        EXPECT_EQ(overlay_backend_active(), c.tier);
    }
    EXPECT_STREQ(overlay_backend_name(4), "auto-no-gcc");
    EXPECT_STREQ(overlay_backend_name(0), "auto");
    EXPECT_STREQ(overlay_backend_name(9), "auto");
}

TEST(OverlayCompile, ResultLineNeedsOnlyKeyDigitTokensAfterTheCounts) {
    const struct {
        const char* line;
        int valid;
    } cases[] = {
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1", 1},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1 elapsed_ms=420", 1},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1\t a_1=0 B=22 \r", 1},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1 elapsed_ms=420 done", 0},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1 ms=", 0},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1 ms=4x", 0},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=1 =4", 0},
        {"PSX_SHARD_RESULT ok=3 failed=0", 0},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=x", 0},
    };
    for (const auto& c : cases) {
        uint32_t ok = 9, failed = 9, skipped = 9;
        EXPECT_EQ(autocompile_parse_result(c.line, &ok, &failed, &skipped), c.valid) << c.line;
        if (c.valid) {
            EXPECT_EQ(ok * 100 + failed * 10 + skipped, 301u) << c.line;
        }
    }
}

TEST(OverlayCompile, JsonEscapeFollowsTheByteRules) {
    char out[64];
    const char in[] = "a\tb\nc\rd\"e\\f\x01g\xC3h";
    json_escape_into(out, sizeof out, in, sizeof in - 1);
    EXPECT_STREQ(out,
                 "a\\tb\\nc"
                 "d\\\"e\\\\f\\u0001g\\u00c3h");
    // Stops once the output reaches the size less 8 bytes.
    char small[12];
    json_escape_into(small, sizeof small, "abcdefgh", 8);
    EXPECT_STREQ(small, "abcd");
}

TEST(OverlayCompile, CommandLengthLimitAndProgramCheck) {
    autocompile_reset_for_test();
    std::vector<std::string> argv = {"sh", "-c", ""};
    argv[2].assign(AUTOCOMPILE_CMD_MAX - 6, 'x');  // "sh -c " + text = 8,191 characters
    EXPECT_EQ(autocompile_configure(argv, "", "test"), 1);
    EXPECT_EQ(autocompile_configured(), 1);
    argv[2].push_back('x');
    testing::internal::CaptureStderr();
    EXPECT_EQ(autocompile_configure(argv, "", "test"), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("is 8192 chars, over the 8191-char limit"),
              std::string::npos);
    EXPECT_EQ(autocompile_configured(), 0);
    EXPECT_EQ(autocompile_degraded_reason(), nullptr);

    testing::internal::CaptureStderr();
    EXPECT_EQ(autocompile_configure({"/nonexistent/python3", "x.py"}, "", "PSX_OVERLAY_AUTOCOMPILE_CMD"), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\"/nonexistent/python3\" from PSX_OVERLAY_AUTOCOMPILE_CMD"), std::string::npos) << err;
    EXPECT_EQ(autocompile_configured(), 0);
    EXPECT_NE(autocompile_degraded_reason(), nullptr);
    EXPECT_EQ(autocompile_request(), 0);

    // No words (a blank command) and one empty word both leave nothing to run.
    for (const std::vector<std::string>& words : {std::vector<std::string>{}, std::vector<std::string>{"", "x.py"}}) {
        autocompile_reset_for_test();
        testing::internal::CaptureStderr();
        EXPECT_EQ(autocompile_configure(words, "", "game.toml"), 0) << words.size();
        EXPECT_NE(testing::internal::GetCapturedStderr().find(
                      "morvex: overlay autocompile command from game.toml is empty; autocompile DISABLED.\n"),
                  std::string::npos)
            << words.size();
        EXPECT_EQ(autocompile_configured(), 0);
        EXPECT_NE(autocompile_degraded_reason(), nullptr);
    }
}

TEST(OverlayCompile, MissingRecompilerIsReportedRelativeToTheWorkingFolder) {
    autocompile_reset_for_test();
    test_util::ScratchDir dir("ovl_cfg");
    fs::create_directories(dir / "inc");
    testing::internal::CaptureStdout();
    EXPECT_EQ(autocompile_configure({"sh", "s.py", "--recompiler=tools/rc", "--runtime-include", "inc"},
                                    dir.path.c_str(), "game.toml"),
              1);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string resolved = (dir / "tools/rc").string();
    EXPECT_NE(out.find("morvex: WARNING: overlay autocompile --recompiler \"tools/rc\" does not exist (resolved to \"" +
                       resolved + "\")."),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("--runtime-include \"inc\""), std::string::npos);
    ASSERT_NE(autocompile_degraded_reason(), nullptr);
    EXPECT_EQ(std::string(autocompile_degraded_reason()).rfind("overlay autocompile cannot start: --recompiler", 0),
              0u);
    EXPECT_EQ(autocompile_configured(), 1);  // configured anyway: the reason explains the failures to come
}

TEST(OverlayCompile, FailuresBackOffExponentiallyUpToFiveMinutes) {
    autocompile_reset_for_test();
    autocompile_runs_reset_for_test();
    testing::internal::CaptureStdout();
    for (uint32_t k = 1; k <= 12; ++k) {
        autocompile_note_failure();
        const long long expected = k >= 10 ? 300000 : 1000ll << (k - 1);
        const long long retry = status_num("retry_ms");
        EXPECT_LE(retry, expected) << k;
        EXPECT_GE(retry, expected - 500) << k;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status_num("consecutive_fails"), 12);
    EXPECT_EQ(status_num("fails"), 12);
    // The warning comes once, at the third failure.
    EXPECT_NE(out.find("has failed 3 consecutive runs (last exit -1).\n"), std::string::npos);
    EXPECT_NE(out.find("  Last compiler output:\n    (no output captured)\n"), std::string::npos);
    EXPECT_EQ(out.find("has failed 4"), std::string::npos);
    EXPECT_EQ(status_num("degraded"), 1);
}

class OverlayCompileRun : public exec_test::Exec {
protected:
    void SetUp() override {
        exec_test::Exec::SetUp();
        autocompile_reset_for_test();
        autocompile_runs_reset_for_test();
        overlay_loader_init((dir_ / "cache").c_str(), "GAME-1", 0);
        tier_ = ovl_test::tier_dir(dir_.path / "cache", "GAME-1", "gcc");
    }
    void TearDown() override {
        autocompile_runs_reset_for_test();
        exec_test::Exec::TearDown();
    }
    void configure(const std::string& script) {
        testing::internal::CaptureStdout();
        ASSERT_EQ(autocompile_configure({"sh", "-c", script}, dir_.path.c_str(), "test"), 1);
        testing::internal::GetCapturedStdout();
    }
    // Polls like the main thread once a frame until the run is finished; answers the frames on
    // which a library was committed.
    std::vector<int> run_to_end() {
        std::vector<int> commit_frames;
        const uint64_t deadline = psx_host_mono_ms() + 60000;
        for (int frame = 0; autocompile_busy() && psx_host_mono_ms() < deadline; ++frame) {
            const int before = g_ovl->ndlls;
            autocompile_poll_main();
            if (g_ovl->ndlls > before) commit_frames.push_back(frame);
            psx_host_sleep_ms(5);
        }
        return commit_frames;
    }
    // Places a known-good library under a cache name, ready to be announced.
    std::string place(const char* fixture, const std::string& name, const std::string& manifest) {
        const fs::path lib = tier_ / name;
        ovl_test::place_lib(fixture, lib);
        ovl_test::write_text(fs::path(lib).replace_extension(".ranges"), manifest);
        return lib.string();
    }
    test_util::ScratchDir dir_{"ovl_run"};
    fs::path tier_;
};

TEST_F(OverlayCompileRun, RunVerdictFollowsTheResultLineAndExitStatus) {
    const struct {
        const char* name;
        const char* script;
        int fails;
        long long shard_ok;
        int exit;
    } cases[] = {
        {"valid result", "echo PSX_SHARD_RESULT ok=3 failed=0 skipped=1 elapsed_ms=420", 0, 3, 0},
        {"bare word after", "echo PSX_SHARD_RESULT ok=3 failed=0 skipped=1 elapsed_ms=420 done", 1, 0, 0},
        {"no final line feed", "printf 'PSX_SHARD_RESULT ok=2 failed=0 skipped=0'", 1, 2, 0},
        {"no result", "echo compiling", 1, 0, 0},
        {"failed count", "echo PSX_SHARD_RESULT ok=1 failed=2 skipped=0", 1, 1, 0},
        {"exit status", "echo PSX_SHARD_RESULT ok=1 failed=0 skipped=0; exit 4", 1, 1, 4},
        {"over-long line", "head -c 1100 /dev/zero | tr '\\0' x; echo; echo PSX_SHARD_RESULT ok=1 failed=0 skipped=0",
         1, 1, 0},
    };
    for (const auto& c : cases) {
        autocompile_runs_reset_for_test();
        configure(c.script);
        ASSERT_EQ(autocompile_request(), 1) << c.name;
        EXPECT_EQ(autocompile_request(), 0) << c.name;  // one run at a time
        testing::internal::CaptureStdout();
        run_to_end();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(autocompile_busy(), 0) << c.name;
        EXPECT_EQ(status_num("runs"), 1) << c.name;
        EXPECT_EQ(status_num("fails"), c.fails) << c.name;
        EXPECT_EQ(status_num("shard_ok"), c.shard_ok) << c.name;
        EXPECT_EQ(status_num("last_exit"), c.exit) << c.name;
        if (c.fails) {
            EXPECT_GT(status_num("retry_ms"), 0) << c.name;
            EXPECT_EQ(autocompile_request(), 0) << c.name;  // backing off
        }
        EXPECT_EQ(status_num("shard_fail_total"), std::strcmp(c.name, "failed count") == 0 ? 2 : 0) << c.name;
    }
}

TEST_F(OverlayCompileRun, ChildGetsItsOwnEnvironmentAndFolder) {
    autocompile_set_cache_paths((dir_ / "cache").c_str(), (dir_ / "caps.json").c_str());
    configure(
        "echo \"$PSX_OVERLAY_CACHE_DIR|$PSX_OVERLAY_CAPTURES|$PSX_OVERLAY_LIVE_AUTOCOMPILE|$PSX_OVERLAY_FLAVOR|"
        "$PSX_OVERLAY_ARCH_ABI|$(pwd)\"; echo PSX_SHARD_RESULT ok=0 failed=0 skipped=0");
    ASSERT_EQ(autocompile_request(), 1);
    run_to_end();
    const std::string expected = (dir_ / "cache").string() + "|" + (dir_ / "caps.json").string() + "|1|2|linux-x64|" +
                                 dir_.path.string() + "\\n";
    EXPECT_NE(status().find(expected), std::string::npos) << status();
    EXPECT_EQ(status_num("fails"), 0);
    EXPECT_EQ(std::getenv("PSX_OVERLAY_LIVE_AUTOCOMPILE"), nullptr);  // ours is untouched
}

TEST_F(OverlayCompileRun, AnnouncedLibrariesCommitOnePerFrame) {
    const std::vector<uint32_t> add_one = {0x24820001u, 0x03E00008u, 0x00000000u};
    const std::vector<uint32_t> dbl = {0x00041040u, 0x03E00008u, 0x00000000u};
    auto man = [](uint32_t entry, const std::vector<uint32_t>& w) {
        return "F " + ovl_test::hex8(entry) + " " + ovl_test::hex8(ovl_test::words_crc(w)) + "\nR " +
               ovl_test::hex8(entry | 0x80000000u) + " " + ovl_test::hex8(4 * static_cast<uint32_t>(w.size())) + "\n";
    };
    const std::string a = place(OVLFIX_GOOD, "00012000_11111111.so", man(0x80012340u, add_one));
    const std::string b = place(OVLFIX_TWO, "00100000_22222222.so", man(0x80100000u, add_one) + man(0x80102340u, dbl));
    const std::string c = place(OVLFIX_TCC, "00013000_33333333.so", man(0x80012340u, add_one));
    configure("for p in '" + a + "' '" + b + "' '" + c +
              "'; do echo \"PSX_SHARD_PUBLISHED $p\"; done; echo PSX_SHARD_RESULT ok=3 failed=0 skipped=0");
    const int base = g_ovl->ndlls;
    ASSERT_EQ(autocompile_request(), 1);
    const std::vector<int> frames = run_to_end();
    ASSERT_EQ(frames.size(), 3u) << status();
    EXPECT_LT(frames[0], frames[1]);
    EXPECT_LT(frames[1], frames[2]);
    EXPECT_EQ(g_ovl->ndlls - base, 3);
    EXPECT_EQ(status_num("publish_prepare_count"), 3);
    EXPECT_EQ(status_num("publish_ready_highwater"), 1);
    EXPECT_EQ(status_num("fails"), 0);
    EXPECT_EQ(status_num("rescans"), 4);  // three commits and the end-of-run rescan
}

TEST_F(OverlayCompileRun, UnloadableAnnouncementFailsTheRunOthersStillLoad) {
    const std::vector<uint32_t> add_one = {0x24820001u, 0x03E00008u, 0x00000000u};
    const std::string good = place(OVLFIX_GOOD, "00012000_11111111.so",
                                   "F 80012340 " + ovl_test::hex8(ovl_test::words_crc(add_one)) + "\nR 80012340 C\n");
    const std::string outside = (dir_ / "00012000_44444444.so").string();  // not under the cache
    ovl_test::place_lib(OVLFIX_GOOD, outside);
    const int base = g_ovl->ndlls;
    configure("echo \"PSX_SHARD_PUBLISHED " + outside + "\"; echo \"PSX_SHARD_PUBLISHED " + good +
              "\"; echo PSX_SHARD_RESULT ok=2 failed=0 skipped=0");
    ASSERT_EQ(autocompile_request(), 1);
    testing::internal::CaptureStdout();
    run_to_end();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_ovl->ndlls - base, 1);
    EXPECT_EQ(status_num("publish_prepare_giveup"), 1);
    EXPECT_EQ(status_num("publish_prepare_retry"), 2);
    EXPECT_EQ(status_num("fails"), 1);
}

TEST_F(OverlayCompileRun, ShutdownEndsGrandchildrenAndDiscardsThePreparedLibrary) {
    const std::vector<uint32_t> add_one = {0x24820001u, 0x03E00008u, 0x00000000u};
    const std::string lib = place(OVLFIX_GOOD, "00012000_11111111.so",
                                  "F 80012340 " + ovl_test::hex8(ovl_test::words_crc(add_one)) + "\nR 80012340 C\n");
    // The background sleeper holds the pipe after its parent is gone.
    const int base = g_ovl->ndlls;
    configure("sleep 60 & echo \"PSX_SHARD_PUBLISHED " + lib + "\"; exec sleep 60");
    ASSERT_EQ(autocompile_request(), 1);
    const uint64_t wait_until = psx_host_mono_ms() + 10000;
    while (status_num("publish_ready") != 1 && psx_host_mono_ms() < wait_until) psx_host_sleep_ms(5);
    ASSERT_EQ(status_num("publish_ready"), 1);
    const uint64_t t0 = psx_host_mono_ms();
    autocompile_shutdown();
    EXPECT_LT(psx_host_mono_ms() - t0, 2ull * AUTOCOMPILE_STOP_BOUND_MS);
    EXPECT_EQ(autocompile_busy(), 0);
    EXPECT_EQ(status_num("publish_ready"), 0);
    EXPECT_EQ(g_ovl->ndlls, base);
}

// The program's end gives a run still at work a bounded wait, said on one line; a run that
// ends in time has left its files, and one that does not is asked to end, so that it can remove
// its work folder, before it is killed.
TEST_F(OverlayCompileRun, ExitWaitsForARunAndStoppedRunsRemoveTheirFolders) {
    const fs::path done = dir_.path / "done";
    configure("sleep 0.3; touch \"" + done.string() + "\"; echo PSX_SHARD_RESULT ok=0 failed=0 skipped=0");
    ASSERT_EQ(autocompile_request(), 1);
    testing::internal::CaptureStdout();
    autocompile_finish(10000);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "morvex: the overlay compiler is still at work; waiting up to 10 s for it to finish\n");
    EXPECT_TRUE(fs::exists(done)) << "the run finished before the end";
    EXPECT_EQ(autocompile_busy(), 0);

    // A run that outlasts the wait: its trap removes its folder when it is asked to end.
    const fs::path work = dir_.path / ".build-work";
    autocompile_runs_reset_for_test();
    configure("mkdir \"" + work.string() + "\"; trap 'rm -rf \"" + work.string() +
              "\"; exit 143' TERM; sleep 60 & wait");
    ASSERT_EQ(autocompile_request(), 1);
    const uint64_t made_by = psx_host_mono_ms() + 5000;
    while (!fs::exists(work) && psx_host_mono_ms() < made_by) psx_host_sleep_ms(5);
    ASSERT_TRUE(fs::exists(work));
    const uint64_t t0 = psx_host_mono_ms();
    testing::internal::CaptureStdout();
    autocompile_finish(300);
    out = testing::internal::GetCapturedStdout();
    EXPECT_LT(psx_host_mono_ms() - t0, 300ull + AUTOCOMPILE_TERM_GRACE_MS + 2ull * AUTOCOMPILE_STOP_BOUND_MS);
    EXPECT_EQ(out,
              "morvex: the overlay compiler is still at work; waiting up to 1 s for it to finish\n"
              "morvex: the overlay compiler did not finish in time; its run is stopped\n");
    EXPECT_FALSE(fs::exists(work)) << "the stopped run left its work folder";
    EXPECT_EQ(autocompile_busy(), 0);

    // Nothing running: no word.
    testing::internal::CaptureStdout();
    autocompile_finish(10000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
