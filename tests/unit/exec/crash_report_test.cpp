// The crash report and the process's ways out: fatal halt, host faults, termination signals
// and normal exit. Each case runs in a death-test child in its own working directory.
#include <unistd.h>

#include <csignal>

#include "runtime/exec/crash_report.h"
#include "tests/unit/exec/exec_fixture.h"
#include "tests/unit/exec/json_check.h"

// Under the address sanitizer the program's own fault handlers must be allowed to replace its.
extern "C" const char* __asan_default_options() { return "allow_user_segv_handler=1"; }

namespace {

using exec_test::Exec;
using Crash = Exec;

// The name goes into a shell command inside single quotes, so it must not contain one. Emptying
// the directory first keeps a report from an earlier run from satisfying a test whose child wrote
// nothing.
std::string fresh_dir(const char* name) {
    const std::string dir = exec_test::temp_path(name);
    const std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return dir;
}

// Runs in the parent once the child has ended. The values are raw JSON text, so a string keeps its
// quotes and escapes, and the tests compare against "\"atexit\"" rather than "atexit".
std::map<std::string, std::string> report_in(const std::string& dir) {
    const std::string text = exec_test::read_file(dir + "/psx_last_run_report.json");
    json_check::Reader r(text);
    EXPECT_TRUE(r.parse()) << text.substr(0, 4000);
    return r.members();
}

TEST_F(Crash, FatalHaltWithoutReasonRecordsFatal) {
    const std::string dir = fresh_dir("fatal");
    // Exit code 3 marks a failed chdir, distinct from the expected 1. The empty pattern accepts
    // whatever the child prints.
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0) std::_Exit(3);
            psx_fatal_halt(nullptr);
        },
        ::testing::ExitedWithCode(1), "");
    const auto m = report_in(dir);
    EXPECT_EQ(m.at("reason"), "\"(fatal)\"");
    EXPECT_EQ(m.at("cpu"), "null");  // no CPU registered
    // Without a CPU there is no return address to follow, yet the entry stays in the report with
    // address zero and length 0.
    EXPECT_NE(m.at("ram_peeks").find("\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}"),
              std::string::npos);
    EXPECT_NE(m.find("native_stack"), m.end());
    EXPECT_NE(m.find("segment_misses"), m.end());
    EXPECT_FALSE(std::ifstream(dir + "/psx_last_run_report.json.tmp").good());
}

TEST_F(Crash, FirstPassStandsAloneWhenTheSecondCannotBeWritten) {
    const std::string dir = fresh_dir("firstpass");
    // A directory in the way of the temporary file makes the second pass fail.
    ASSERT_EQ(std::system(("mkdir '" + dir + "/psx_last_run_report.json.tmp'").c_str()), 0);
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0) std::_Exit(3);
            psx_fatal_halt("first pass only");
        },
        ::testing::ExitedWithCode(1), "");
    const auto m = report_in(dir);
    EXPECT_EQ(m.at("reason"), "\"first pass only\"");
    // The two passes are told apart here: the first writes native_stack as null and has no
    // segment_misses member at all.
    EXPECT_EQ(m.at("native_stack"), "null");
    EXPECT_EQ(m.find("segment_misses"), m.end());
}

TEST_F(Crash, ReasonTextIsEscapedAndCpuIsReported) {
    const std::string dir = fresh_dir("escape");
    // The low 26 bits, 0x4010, times 4 give 0x10040; the top four bits come from the jump's own
    // address, which makes 0x80010040. With ra at 0x80010108, ra - 8 is this word.
    poke(0x80010100u, 0x0C004010u);  // jal 0x80010040, the word at ra - 8
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0) std::_Exit(3);
            cpu.gpr[31] = 0x80010108u;
            cpu.cop0[PSX_COP0_SR] = 0x401u;
            debug_cpu_ptr = &cpu;
            psx_fatal_halt("bad \"thing\"\nhappened\\");
        },
        ::testing::ExitedWithCode(1), "");
    const auto m = report_in(dir);
    // Quotes and the backslash each gain a backslash, while the newline is dropped, so "thing" and
    // happened end up adjacent.
    EXPECT_EQ(m.at("reason"), "\"bad \\\"thing\\\"happened\\\\\"");
    // SR 0x401 is bit 0 (iec) plus bit 10, which is bit 2 of the interrupt mask that starts at bit
    // 8 (im2).
    EXPECT_NE(m.at("cpu").find("\"iec\": 1"), std::string::npos);
    EXPECT_NE(m.at("cpu").find("\"im2\": 1"), std::string::npos);
    EXPECT_NE(m.at("ram_peeks").find("\"jal_target\":{\"addr\":\"0x80010040\",\"len\":64"), std::string::npos);
    // The window begins 0x20 bytes before ra: 0x80010108 - 0x20 = 0x800100E8.
    EXPECT_NE(m.at("ram_peeks").find("\"ra\":{\"addr\":\"0x800100E8\",\"len\":64"), std::string::npos);
}

TEST_F(Crash, HostAccessViolationWritesAFaultReportAndExitsOne) {
    const std::string dir = fresh_dir("segv");
    // The volatile store cannot be optimised away. If it did not fault, the child would exit with
    // 0 and fail the test.
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0) std::_Exit(3);
            psx_crash_trace_install_handlers();
            volatile std::uintptr_t bad = 0x10;  // unmapped
            *reinterpret_cast<volatile int*>(bad) = 1;
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(1),
        "^morvex: fatal signal 11 \\(SIGSEGV\\); crash report written to /.*/psx_last_run_report\\.json\n$");
    const auto m = report_in(dir);
    // A host fault is reported as "seh" on this platform too, with the signal number as its code:
    // 11 is 0x0B.
    EXPECT_EQ(m.at("reason"), "\"seh\"");
    const std::string& seh = m.at("seh");
    EXPECT_NE(seh.find("\"code\": \"0x0000000B\""), std::string::npos);
    EXPECT_NE(seh.find("\"access\": \"write\""), std::string::npos);
    EXPECT_NE(seh.find("\"fault_addr\": \"0x10\""), std::string::npos);
    size_t entries = 0;
    for (size_t at = seh.find("\"offset\""); at != std::string::npos; at = seh.find("\"offset\"", at + 1)) ++entries;
    EXPECT_LE(entries, 24u);
}

// An abort is not silent either: the line names the report that the handler wrote.
TEST_F(Crash, AbortSignalNamesTheReportOnStandardError) {
    const std::string dir = fresh_dir("abort");
    // Unlike the access violation, which ends in exit code 1, an abort still kills the process by
    // its signal after the report is written.
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0) std::_Exit(3);
            psx_crash_trace_install_handlers();
            std::abort();
        },
        ::testing::KilledBySignal(SIGABRT),
        "^morvex: fatal signal 6 \\(SIGABRT\\); crash report written to /.*/psx_last_run_report\\.json\n$");
    EXPECT_EQ(report_in(dir).at("reason"), "\"signal_6\"");
}

TEST_F(Crash, TerminationSignalStopsAtTheNextSafePointWithNonZeroStatus) {
    const std::string dir = fresh_dir("sigterm");
    // Code 4 means the signal was not recorded, code 5 that psx_check_interrupts returned instead
    // of ending the process. The expected status is 128 + 15 = 143.
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0) std::_Exit(3);
            psx_crash_trace_install_handlers();
            std::raise(SIGTERM);  // handled: the process goes on until a safe point
            if (psx_crash_soft_exit_signal() != SIGTERM) std::_Exit(4);
            psx_check_interrupts(&cpu);
            std::_Exit(5);
        },
        ::testing::ExitedWithCode(128 + SIGTERM), "");
    const auto m = report_in(dir);
    // The stop leaves through the normal exit path, so only exit_origin tells it from an ordinary
    // exit.
    EXPECT_EQ(m.at("reason"), "\"atexit\"");
    EXPECT_EQ(m.at("exit_origin"), "\"signal_sigterm\"");
}

TEST_F(Crash, NormalExitLeavesAnAtexitReportWithItsOrigin) {
    const std::string dir = fresh_dir("exit");
    // std::exit is needed here because it runs the atexit handlers, which std::_Exit skips.
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0) std::_Exit(3);
            psx_crash_trace_install_handlers();
            psx_crash_trace_set_exit_origin("sdl_window_close");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const auto m = report_in(dir);
    EXPECT_EQ(m.at("reason"), "\"atexit\"");
    EXPECT_EQ(m.at("exit_origin"), "\"sdl_window_close\"");
}

}  // namespace
