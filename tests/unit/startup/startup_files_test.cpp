// The start-up's files: the exit trace, the remembered disc and BIOS, the broken settings
// backup, the port settings exported to the environment and the BIOS file's identity.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/brindle_port.h"
#include "main/shell/bios_launch.h"
#include "main/shell/config_handoff.h"
#include "main/shell/port_environment.h"
#include "main/shell/runtime_paths.h"
#include "main/shell/shutdown.h"
#include "runtime/exec/fntrace.h"

namespace {

// The running test's name is part of the path, so two tests using the same file name don't share a
// file. It must be called from inside a test, because current_test_info is null elsewhere.
std::string temp_file(const std::string& name) {
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + "startup_" + t->name() + "_" + name;
}

// Binary mode keeps line ends as they are stored. A file that can't be opened reads as an empty
// string.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The search moves on by one character after each hit, so overlapping matches count as well.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Stands in for memory. The value depends on the address, so a word read from the wrong place
// shows up in the trace: 0x801FFEC0 gives 0xDA45FEC0.
uint32_t word_at(uint32_t address) { return address ^ 0x5A5A0000u; }

struct ExitTraceCase {
    uint64_t seq;
    uint32_t sp;
    uint64_t first, last;  // sequence numbers of the tail
    uint32_t stack_first;  // first stack address
};

// After 1000 calls the tail runs from 1000 - 128 = 872 to 999. The stack window holds 40 words and
// starts 0x40 bytes below the aligned stack pointer: 0x801FFF00 gives 0x801FFEC0, with the last
// word 156 bytes further on.
TEST(ExitTrace, TailAndStackWindow) {
    const ExitTraceCase cases[] = {
        {5, 0x801FFF00u, 0, 4, 0x801FFEC0u},         // fewer than 128 calls: all of them
        {1000, 0x801FFF00u, 872, 999, 0x801FFEC0u},  // the last 128
        {3, 0x801FFF03u, 0, 2, 0x801FFEC0u},         // an unaligned stack pointer is rounded down
    };
    for (const ExitTraceCase& c : cases) {
        fntrace_reset_for_tests();
        // The mask wraps the index round the ring, which requires a ring size that is a power of
        // two. Later calls overwrite the oldest slots.
        for (uint64_t s = 0; s < c.seq; ++s)
            g_fntrace_ring[s & (PSX_FNTRACE_RING_SIZE - 1)].target = static_cast<uint32_t>(s);
        // The counter holds the number of the next call, so the newest recorded one is seq - 1.
        g_fntrace_seq = c.seq;
        CPUState cpu{};
        cpu.pc = 0;
        // Register 29 is the MIPS stack pointer and 31 the return address, which the trace reports
        // as final_ra.
        cpu.gpr[29] = c.sp;
        cpu.gpr[31] = 0x80010040u;
        cpu.read_word = word_at;
        const std::string path = temp_file(std::to_string(c.seq) + ".json");
        ASSERT_EQ(write_exit_trace(path.c_str(), &cpu), 1);
        const std::string t = read_all(path);
        const uint64_t n = c.last - c.first + 1;
        EXPECT_EQ(count(t, "{\"seq\":"), n) << c.seq;
        // The comma after the number matters: without it a search for 87 would also match 872.
        EXPECT_NE(t.find("{\"seq\":" + std::to_string(c.first) + ","), std::string::npos);
        EXPECT_NE(t.find("{\"seq\":" + std::to_string(c.last) + ","), std::string::npos);
        EXPECT_EQ(t.find("{\"seq\":" + std::to_string(c.last + 1) + ","), std::string::npos);
        // The numbers are unsigned, so first - 1 would wrap round to a huge value when the tail
        // starts at 0.
        if (c.first > 0) {
            EXPECT_EQ(t.find("{\"seq\":" + std::to_string(c.first - 1) + ","), std::string::npos);
        }
        EXPECT_EQ(count(t, "{\"addr\":"), 40u);
        char first[64], last[64];
        std::snprintf(first, sizeof first, "{\"addr\":\"0x%08X\",\"val\":\"0x%08X\"},", c.stack_first,
                      word_at(c.stack_first));
        std::snprintf(last, sizeof last, "{\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}\n", c.stack_first + 156,
                      word_at(c.stack_first + 156));
        EXPECT_NE(t.find(first), std::string::npos) << t.substr(t.find("\"stack\""), 120);
        EXPECT_NE(t.find(last), std::string::npos);  // the last entry has no comma
        EXPECT_NE(t.find("\"final_ra\": \"0x80010040\""), std::string::npos);
        std::remove(path.c_str());
    }
    fntrace_reset_for_tests();
}

// /proc is provided by the Linux kernel and doesn't accept new folders, so opening the file fails
// even for root. The writer has to report this by returning 0.
TEST(ExitTrace, UnwritableFolderWritesNothing) {
    CPUState cpu{};
    cpu.read_word = word_at;
    EXPECT_EQ(write_exit_trace("/proc/no_such_dir/psx_cps_exit_trace.json", &cpu), 0);
}

// The remembered-choice files live beside the executable: here, the test program's folder.
TEST(RememberedChoice, ReadAndWrite) {
    const fs::path dir = exe_dir_from_argv(nullptr);
    // Each write below closes its stream before the next read, through its own block or by ending
    // the statement, so the reader never meets a half-written file.
    const fs::path cfg = dir / "disc.cfg";
    { std::ofstream(cfg, std::ios::binary) << "discs/game.cue\r\n"; }
    // The carriage return must be stripped along with the line feed, or the path would end in an
    // invisible character and name no file.
    EXPECT_EQ(read_cached_path(nullptr, "disc.cfg"), dir / "discs/game.cue");  // relative: beside the program
    { std::ofstream(cfg, std::ios::binary) << "/games/Other Game.cue\nsecond line\n"; }
    // Only the first line counts, spaces are kept, and an absolute path is not joined to the
    // program's folder.
    EXPECT_EQ(read_cached_path(nullptr, "disc.cfg"), fs::path("/games/Other Game.cue"));
    { std::ofstream(cfg, std::ios::binary) << "\r\n"; }
    // A blank line means no choice. Joining it to the folder would instead return the folder
    // itself as a disc.
    EXPECT_TRUE(read_cached_path(nullptr, "disc.cfg").empty());

    write_cached_path(nullptr, "disc.cfg", dir / "discs" / "game.cue");
    EXPECT_EQ(read_all(cfg.string()), "discs/game.cue\n");  // inside the folder: relative, one line feed
    write_cached_path(nullptr, "disc.cfg", fs::path("/elsewhere/game.cue"));
    EXPECT_EQ(read_all(cfg.string()), "/elsewhere/game.cue\n");
    // The file is replaced whole: no temporary file is left beside it.
    size_t leftovers = 0;
    // rfind with position 0 is a prefix test, so it catches names that extend disc.cfg with a
    // suffix.
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("disc.cfg", 0) == 0 && e.path().filename() != "disc.cfg") ++leftovers;
    EXPECT_EQ(leftovers, 0u);
    fs::remove(cfg);
    // A missing file reads as no choice, the same as a blank one.
    EXPECT_TRUE(read_cached_path(nullptr, "disc.cfg").empty());
}

TEST(BrokenSettings, BackupNeverOverwritesAnOlderOne) {
    const std::string path = temp_file("settings.toml");
    // Files left in the temp folder by an earlier run would shift the numbering, so all three
    // names are cleared first.
    for (const char* s : {".bad", ".bad.1", ".bad.2"}) std::remove((path + s).c_str());
    EXPECT_EQ(settings_backup_name(path), path + ".bad");
    std::ofstream(path + ".bad") << "first";
    // With .bad taken the next name is .bad.1, and once that exists too it is .bad.2. The test
    // creates the files itself between the calls.
    EXPECT_EQ(settings_backup_name(path), path + ".bad.1");
    std::ofstream(path + ".bad.1") << "second";
    EXPECT_EQ(settings_backup_name(path), path + ".bad.2");
    for (const char* s : {".bad", ".bad.1"}) std::remove((path + s).c_str());
}

// PS1_BRINDLE_TEST_ORIGINAL set to 1 selects the reduced set: the fill setting is still exported,
// while the file's resolution and style are not.
TEST(PortEnvironment, ExportsKeysAndDefaults) {
    const std::string ini = temp_file("brindle-port.ini");
    struct Case {
        const char* file;
        const char* original;  // PS1_BRINDLE_TEST_ORIGINAL
        const char* caller_resolution;
        const char* want_fill;
        const char* want_resolution;  // null: unset
        bool want_shader;
    } cases[] = {
        {"resolution=4\n", nullptr, "2", "1", "4", false},         // the file wins; fill defaults to 1
        {"resolution=\nfill=0\n", nullptr, "2", "0", "2", false},  // an empty value keeps the caller's
        {"style=vibrant\n", nullptr, nullptr, "1", nullptr, true},
        {"style=Vibrant\n", nullptr, nullptr, "1", nullptr, false},                    // exact text only
        {"resolution=4\nstyle=neutral\nfill=0\n", "1", nullptr, "0", nullptr, false},  // reduced set
    };
    for (const Case& c : cases) {
        std::ofstream(ini, std::ios::trunc) << c.file;
        brindle_port.load(ini);
        // Wiped before every case, because exports outlive the call. The third case expects no
        // resolution and would otherwise find the 2 left by the second.
        for (const char* v :
             {"PS1_BRINDLE_FILL_SCREEN", "PSX_INTERNAL_RESOLUTION", "PSX_POST_SHADER", "PS1_BRINDLE_TEST_ORIGINAL"})
            unsetenv(v);
        // The caller's own values have to be in place before the export runs, since it decides
        // then whether to keep or replace them.
        if (c.original) setenv("PS1_BRINDLE_TEST_ORIGINAL", c.original, 1);
        if (c.caller_resolution) setenv("PSX_INTERNAL_RESOLUTION", c.caller_resolution, 1);
        brindle_port_environment();
        const char* fill = std::getenv("PS1_BRINDLE_FILL_SCREEN");
        ASSERT_NE(fill, nullptr);
        EXPECT_STREQ(fill, c.want_fill) << c.file;
        const char* res = std::getenv("PSX_INTERNAL_RESOLUTION");
        if (c.want_resolution) {
            EXPECT_STREQ(res, c.want_resolution) << c.file;
        } else {
            EXPECT_EQ(res, nullptr) << c.file;
        }
        const char* shader = std::getenv("PSX_POST_SHADER");
        if (c.want_shader) {
            // Stops the test on null, as building a std::string from a null pointer is undefined.
            ASSERT_NE(shader, nullptr);
            // The shader path is built from the folder of the loaded settings file. No such shader
            // file is created here, so the export doesn't depend on it existing.
            EXPECT_EQ(std::string(shader), (fs::path(ini).parent_path() / "brindle-postfx" / "vibrant.pfx").string());
        } else {
            EXPECT_EQ(shader, nullptr) << c.file;
        }
    }
    for (const char* v :
         {"PS1_BRINDLE_FILL_SCREEN", "PSX_INTERNAL_RESOLUTION", "PSX_POST_SHADER", "PS1_BRINDLE_TEST_ORIGINAL"})
        unsetenv(v);
    brindle_port.load("");
    std::remove(ini.c_str());
}

TEST(BiosIdentity, CrcOfTheWholeFileInPieces) {
    const std::string path = temp_file("check.bin");
    std::ofstream(path, std::ios::binary) << "123456789";
    uint32_t crc = 0;
    uint64_t length = 0;
    // Even when no backend matches, the CRC and length are filled in, so a caller can still report
    // which file was refused.
    EXPECT_EQ(bios_backend_for_file(path, &crc, &length), nullptr);  // no image of 9 bytes
    EXPECT_EQ(crc, 0xCBF43926u);                                     // the CRC-32 check value
    EXPECT_EQ(length, 9u);
    // Larger than one piece: the CRC over 200,000 bytes equals the one-shot value zlib gives.
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // The cast keeps the low byte, giving 7, 38, 69 and so on. The pattern repeats only every
        // 256 bytes, so bytes skipped or read twice would normally change the CRC.
        for (int i = 0; i < 200000; ++i) out.put(static_cast<char>(i * 31 + 7));
    }
    bios_backend_for_file(path, &crc, &length);
    EXPECT_EQ(length, 200000u);
    EXPECT_EQ(crc, 0x65A1FE91u);  // zlib.crc32 of the same bytes
    // Both variables still hold the results of the large file, so the zeros below prove that a
    // missing file resets them.
    EXPECT_EQ(bios_backend_for_file(temp_file("missing.bin"), &crc, &length), nullptr);
    EXPECT_EQ(crc, 0u);
    EXPECT_EQ(length, 0u);
    std::remove(path.c_str());
}

}  // namespace
