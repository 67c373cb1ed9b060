// BIOS modules: the host table's layout, every refusal of a module with its message, the cache
// path, and the acquire sequence over the cache (building is exercised separately).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "generated/codegen_identity.h"
#include "platform/host_clock.h"
#include "runtime/bios/bios_module.h"
#include "runtime/bios/bios_registry.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/text_guard.h"
#include "runtime/exec/bios_hle.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dispatch_tables.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/neighbours.h"
#include "runtime/exec/safe_point.h"
#include "runtime/exec/segment_miss.h"
#include "runtime/exec/traps.h"
#include "runtime/links/diag_links.h"
#include "tests/unit/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// Empty entry points for the test backends. They are there because a descriptor needs them, not to
// run guest code.
void no_dispatch(CPUState*, uint32_t) {}
void no_call(CPUState*, uint32_t, uint32_t) {}

// Describes a 512 KB built-in image. FullRegistryRefusesAValidModule reuses it as a template and
// overwrites the CRC to get distinct entries.
struct psx_bios_image bundled_image() {
    struct psx_bios_image img {};
    img.image_id = "BUILTIN";
    img.bundled = 1;
    img.size = 524288;
    img.crc32 = 0x0B1B0B1Bu;
    return img;
}
// Both objects live at namespace scope, so the pointers handed to the registry stay valid
// whichever test is running.
const struct psx_bios_image kBundledImage = bundled_image();
const psx_bios_backend kBundled = {&kBundledImage, no_dispatch, no_call, nullptr, 0, nullptr, 0};

constexpr uint32_t kTestCrc = 0x7E57B105u;  // the fixture module's image

// Is the file mapped into this process (any mapping of its inode's path)?
bool mapped(const fs::path& file) {
    // The maps listing shows resolved paths, so the name is made canonical before the search. The
    // file therefore has to exist when this is called. The error_code overload reports trouble
    // without throwing.
    std::error_code ec;
    const std::string canon = fs::canonical(file, ec).string();
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(canon) != std::string::npos) return true;
    return false;
}

// Gives each test a registry holding just the bundled backend, no test-added known images, and an
// executable directory of its own under the scratch directory. The registry and the known-image
// list are process-wide, so they are reset both before and after a test; otherwise a module loaded
// by one test would change the counts another one expects.
class BiosModule : public ::testing::Test {
protected:
    void SetUp() override {
        static const psx_bios_backend* const kList[] = {&kBundled};
        psx_bios_registry_reset_for_tests(kList, 1);
        psx_bios_module_reset_known_for_tests();
        exe_ = dir_.path / "exe";
        fs::create_directories(exe_);
    }
    void TearDown() override {
        psx_bios_module_reset_known_for_tests();
        psx_bios_registry_reset_for_tests(nullptr, 0);
    }
    // A copy of a fixture with owner-only write permission.
    fs::path place(const char* from, const fs::path& to) {
        fs::create_directories(to.parent_path());
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        // Replaces the whole mode with 0744 instead of keeping what copy_file brought from the
        // build tree. A cached module that its group can write to is refused, so a loose mode
        // there would make tests of good modules fail.
        fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        return to;
    }
    // An image file of `size` bytes whose CRC-32 is whatever its bytes give.
    fs::path image(const std::string& name, size_t size, unsigned char fill = 0x5A) {
        const fs::path p = dir_.path / name;
        // The CRC depends only on size and fill byte: the same pair gives the same CRC, and tests
        // that need their own image pick another fill.
        std::vector<char> bytes(size, static_cast<char>(fill));
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    static uint32_t crc_of(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // zlib's crc32 starts from 0 here, giving the ordinary CRC-32 of the whole file, the value
        // that the known-image list is keyed on together with the size.
        return static_cast<uint32_t>(crc32(0L, b.data(), static_cast<uInt>(b.size())));
    }
    // The cache path spelled independently of the module code.
    fs::path cache_path(const std::string& token, uint32_t crc) {
        char name[256];
        // The codegen hash is part of the directory name and is written in lowercase hex, while
        // the image CRC in the file name is uppercase. For token SCPH1001 and CRC 0x37157331 the
        // file is SCPH1001_37157331.so.
        std::snprintf(name, sizeof name, "cache/bios/linux-x64/bm2_%08x_f2/%s_%08X.so",
                      static_cast<unsigned>(CODEGEN_HASH), token.c_str(), crc);
        return exe_ / name;
    }

    test_util::ScratchDir dir_{"bios_module"};
    fs::path exe_;
};

// Pins the binary layout that separately built modules rely on: a 4-byte size, 4 zero bytes, then
// 23 pointers of 8 bytes, so 8 + 23 * 8 = 192. Reordering, inserting or dropping a slot fails
// here.
TEST_F(BiosModule, HostTableLayout) {
    psx_bios_module_host_callbacks t;
    // The table starts out as 0xEE bytes, so a slot or padding byte that the fill function leaves
    // alone shows up as a mismatch instead of passing as zero.
    std::memset(&t, 0xEE, sizeof t);
    psx_bios_module_fill_callbacks(&t);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&t);
    ASSERT_EQ(sizeof t, 192u);
    uint32_t size = 0;
    std::memcpy(&size, bytes, 4);
    EXPECT_EQ(size, 192u);
    for (int i = 4; i < 8; ++i) EXPECT_EQ(bytes[i], 0) << i;
    // Brings function addresses of differing types to one pointer type, so they can share an array
    // with the addresses of variables.
    auto fn = [](auto* f) { return reinterpret_cast<const void*>(f); };
    // The order is the contract. Slots 1 to 14 are functions, 15 to 22 are addresses of host
    // variables, which a module can read through the pointer as they change, and 23 is a function
    // again.
    const void* expected[23] = {fn(&psx_arith_overflow),
                                fn(&psx_break),
                                fn(&psx_unaligned_access),
                                fn(&psx_rfe_escape_check),
                                fn(&dirty_ram_dispatch),
                                fn(&dirty_ram_is_dirty),
                                fn(&dirty_ram_text_native_ok),
                                fn(&psx_kernel_bless_dispatchable),
                                fn(&psx_game_address_in_text),
                                fn(&fntrace_is_game_started),
                                fn(&fntrace_record),
                                fn(&diag_links_trace_dispatch),
                                fn(&debug_server_log_probe),
                                fn(&psx_segment_miss_record_kind),
                                &g_psx_bios_hle_hook,
                                &g_psx_dispatch_depth,
                                &g_dispatch_static_hits,
                                &g_debug_current_func_addr,
                                &g_psx_bail_flattened,
                                &g_psx_ram_mask,
                                &s_frame_count,
                                &g_psx_mod_guest_functions,
                                fn(&mod_links_dispatch_guest_function)};
    for (int n = 1; n <= 23; ++n) {
        const void* at = nullptr;
        // Slot n starts at byte 8 + 8 * (n - 1): slot 1 at 8, slot 23 at 184, ending exactly at
        // 192. Copying the bytes avoids reading the struct through an unrelated pointer type.
        std::memcpy(&at, bytes + 8 + 8 * (n - 1), 8);
        EXPECT_EQ(at, expected[n - 1]) << "slot " << n;
    }
}

// Loads one faulty library after another and checks three things for each: the exact message, that
// the library is no longer mapped into the process, and that the registry still reports one seeded
// backend. A refusal that kept the library open would pass the first check and fail the second.
TEST_F(BiosModule, EveryRefusalUnloadsTheLibrary) {
    char hash_msg[96];
    // The bad-hash library is expected to report the host's hash with bit 16 flipped, so the
    // message is computed and stays right when CODEGEN_HASH changes.
    std::snprintf(hash_msg, sizeof hash_msg, "codegen hash %08x != host %08x",
                  static_cast<unsigned>(CODEGEN_HASH ^ 0x00010000u), static_cast<unsigned>(CODEGEN_HASH));
    const struct {
        const char* lib;
        std::string message;
    } cases[] = {
        {BIOSMOD_NO_BACKEND, "not a BIOS module (exports missing)"},
        {BIOSMOD_NO_LOOP, "not a BIOS module (exports missing)"},
        {BIOSMOD_BAD_ABI, "ABI tag 00020003 != host 00020002"},
        {BIOSMOD_BAD_HASH, hash_msg},
        {BIOSMOD_INIT_REFUSES, "module init refused the callback tables"},
        {BIOSMOD_NO_CALL, "module descriptor incomplete"},
    };
    int i = 0;
    for (const auto& c : cases) {
        // Each library gets a file name of its own (m0.so, m1.so and so on), so the mapping check
        // that follows cannot be confused by an earlier case.
        const fs::path p = place(c.lib, dir_.path / "mods" / ("m" + std::to_string(i++) + ".so"));
        char msg[128] = {};
        EXPECT_EQ(psx_bios_module_load(p.c_str(), msg, sizeof msg), nullptr) << c.message;
        EXPECT_EQ(std::string(msg), c.message);
        EXPECT_FALSE(mapped(p)) << c.message;
        EXPECT_EQ(psx_bios_registry_seeded_count(), 1u) << c.message;
    }
    char msg[64] = {};
    // A path to nothing and a null path are both answered with the same message.
    EXPECT_EQ(psx_bios_module_load((dir_.path / "none.so").c_str(), msg, sizeof msg), nullptr);
    EXPECT_STREQ(msg, "module file missing");
    EXPECT_EQ(psx_bios_module_load(nullptr, msg, sizeof msg), nullptr);
    EXPECT_STREQ(msg, "module file missing");
}

// Fills all 8 registry places and then offers a module that loads in other tests, so lack of room
// is the only reason left to refuse it. The module must be unmapped again as well.
TEST_F(BiosModule, FullRegistryRefusesAValidModule) {
    // Static, because the registry is given pointers into these arrays and is reset only in
    // TearDown, after the test body has returned.
    static struct psx_bios_image images[8];
    static psx_bios_backend backends[8];
    static const psx_bios_backend* list[8];
    for (int i = 0; i < 8; ++i) {
        images[i] = bundled_image();
        // CRCs 100 to 107 make the eight entries different images instead of eight copies of one.
        images[i].crc32 = 100u + static_cast<uint32_t>(i);
        backends[i] = {&images[i], no_dispatch, no_call, nullptr, 0, nullptr, 0};
        list[i] = &backends[i];
    }
    psx_bios_registry_reset_for_tests(list, 8);
    const fs::path p = place(BIOSMOD_GOOD, dir_.path / "good.so");
    char msg[64] = {};
    EXPECT_EQ(psx_bios_module_load(p.c_str(), msg, sizeof msg), nullptr);
    EXPECT_STREQ(msg, "backend registry full");
    EXPECT_FALSE(mapped(p));
}

TEST_F(BiosModule, GoodModuleIsRegisteredAndNoted) {
    const fs::path p = place(BIOSMOD_GOOD, dir_.path / "good.so");
    // The buffer is prefilled to show that a successful load leaves the caller's message alone;
    // the success text is found through psx_bios_module_last_message() instead.
    char msg[64] = "untouched";
    const psx_bios_backend* b = psx_bios_module_load(p.c_str(), msg, sizeof msg);
    ASSERT_NE(b, nullptr) << msg;
    EXPECT_STREQ(msg, "untouched");
    EXPECT_STREQ(b->image->image_id, "TESTBIOS");
    // The bundled backend plus the new module.
    EXPECT_EQ(psx_bios_registry_count, 2u);
    EXPECT_EQ(std::string(psx_bios_module_last_message()), "loaded " + p.string() + " (TESTBIOS, CRC 7E57B105)");
}

TEST_F(BiosModule, KnownImagesAndCachePath) {
    EXPECT_STREQ(psx_bios_module_known_id(0x37157331u, 524288), "SCPH-1001");
    // The CRC alone is not enough: one byte less in size and the image is unknown.
    EXPECT_EQ(psx_bios_module_known_id(0x37157331u, 524287), nullptr);
    EXPECT_EQ(psx_bios_module_known_id(0x12345678u, 524288), nullptr);
    char out[2048];
    // The path uses the token without the hyphen that the displayed id SCPH-1001 has.
    ASSERT_EQ(psx_bios_module_cache_path(exe_.c_str(), "SCPH1001", 0x37157331u, out, sizeof out), 1);
    EXPECT_EQ(std::string(out), cache_path("SCPH1001", 0x37157331u).string());
    const size_t n = std::strlen(out);
    // The n characters also need a terminating zero, so a capacity of n is refused and n + 1 is
    // the smallest that works.
    EXPECT_EQ(psx_bios_module_cache_path(exe_.c_str(), "SCPH1001", 0x37157331u, out, static_cast<uint32_t>(n)), 0);
    EXPECT_EQ(psx_bios_module_cache_path(exe_.c_str(), "SCPH1001", 0x37157331u, out, static_cast<uint32_t>(n + 1)), 1);
    EXPECT_EQ(psx_bios_module_cache_path(nullptr, "SCPH1001", 0x37157331u, out, sizeof out), 0);
}

// Covers images turned away before a cached module or a build comes into play. Files of no bytes
// and of 8,388,609 bytes, one more than 8 MiB, get the same answer as a file that is absent; a
// readable file of the usual size fails later, on its CRC.
TEST_F(BiosModule, AcquireRefusesImagesItCannotUse) {
    const struct {
        fs::path file;
        const char* message;
    } cases[] = {
        {image("unknown.bin", 524288), "no shipped profile matches this image (size/CRC)"},
        {image("empty.bin", 0), "cannot read the BIOS file"},
        {image("huge.bin", 8388609), "cannot read the BIOS file"},
        {dir_.path / "absent.bin", "cannot read the BIOS file"},
    };
    for (const auto& c : cases) {
        char msg[96] = {};
        EXPECT_EQ(psx_bios_module_acquire(c.file.c_str(), exe_.c_str(), 0, msg, sizeof msg), nullptr) << c.message;
        EXPECT_STREQ(msg, c.message);
    }
    // A program without a built-in BIOS acquires nothing.
    psx_bios_registry_reset_for_tests(nullptr, 0);
    static const psx_bios_backend* const kNone[] = {nullptr};
    psx_bios_registry_reset_for_tests(kNone, 0);
    char msg[96] = {};
    // The image is the one that got the "no shipped profile" message above. The different answer
    // now shows that the check for a bundled backend comes before the check of the image.
    EXPECT_EQ(psx_bios_module_acquire(cases[0].file.c_str(), exe_.c_str(), 0, msg, sizeof msg), nullptr);
    EXPECT_STREQ(msg, "no bundled backend (setup host)");
}

// Follows one image through its three states: known but not built, present in the cache, and
// registered.
TEST_F(BiosModule, AcquireLoadsTheCachedModuleOnce) {
    const fs::path img = image("player.bin", 524288, 0x11);
    const uint32_t crc = crc_of(img);
    // The generated file's CRC matches no shipped profile, so it is added to the known images
    // under the stem TESTIMG, which then names the cache file.
    ASSERT_EQ(psx_bios_module_add_known_for_tests("TESTIMG", "Test image", crc, 524288), 1);
    EXPECT_EQ(psx_bios_module_is_cached(img.c_str(), exe_.c_str()), 0);
    char msg[96] = {};
    // The fourth argument is 0, which asks for a cached module only: when there is none, the call
    // ends here without starting a build.
    EXPECT_EQ(psx_bios_module_acquire(img.c_str(), exe_.c_str(), 0, msg, sizeof msg), nullptr);
    EXPECT_STREQ(msg, "not built yet");

    const fs::path mod = place(BIOSMOD_GOOD, cache_path("TESTIMG", crc));
    EXPECT_EQ(psx_bios_module_is_cached(img.c_str(), exe_.c_str()), 1);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", crc);
    // Makes the fixture library report the CRC of this image instead of its own 7E57B105, so that
    // it belongs to the image being acquired. The variable must be set before the library is
    // loaded and is removed right after, so that later loads are not affected.
    setenv("BIOSMOD_FIXTURE_CRC", hex, 1);
    const psx_bios_backend* b = psx_bios_module_acquire(img.c_str(), exe_.c_str(), 0, msg, sizeof msg);
    unsetenv("BIOSMOD_FIXTURE_CRC");
    ASSERT_NE(b, nullptr) << msg;
    EXPECT_EQ(std::string(psx_bios_module_last_message()), "loaded " + mod.string() + " (TESTBIOS, CRC " + hex + ")");
    // Registered now: answered without the cache, even once the file is gone.
    fs::remove(mod);
    EXPECT_EQ(psx_bios_module_acquire(img.c_str(), exe_.c_str(), 0, msg, sizeof msg), b);
}

// A cached module that cannot be used is deleted, so that it does not stand in the way of a new
// build. The reason goes to standard output and to the last message, while the caller's buffer
// gets the outcome, "not built yet".
TEST_F(BiosModule, StaleOrUnsafeCachedModulesAreRejectedAndDeleted) {
    const fs::path img = image("player.bin", 524288, 0x33);
    const uint32_t crc = crc_of(img);
    ASSERT_EQ(psx_bios_module_add_known_for_tests("TESTIMG", "Test image", crc, 524288), 1);
    const fs::path mod = cache_path("TESTIMG", crc);
    char hash_msg[96];
    std::snprintf(hash_msg, sizeof hash_msg, "codegen hash %08x != host %08x",
                  static_cast<unsigned>(CODEGEN_HASH ^ 0x00010000u), static_cast<unsigned>(CODEGEN_HASH));

    // The file sits under the directory for the current hash but reports another one, so it is the
    // module's own hash that decides, not its place in the cache.
    place(BIOSMOD_BAD_HASH, mod);
    testing::internal::CaptureStdout();
    char msg[96] = {};
    EXPECT_EQ(psx_bios_module_acquire(img.c_str(), exe_.c_str(), 0, msg, sizeof msg), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(msg, "not built yet");
    EXPECT_EQ(out, "psx_bios_module: cached module " + mod.string() + " rejected: " + hash_msg + " (rebuilding)\n");
    EXPECT_FALSE(fs::exists(mod));

    // A good module that others could have changed is refused the same way.
    place(BIOSMOD_GOOD, mod);
    // Adds group write to the 0744 that place() set. The library itself is good, so the permission
    // bit is the only thing that can cause the refusal.
    fs::permissions(mod, fs::perms::group_write, fs::perm_options::add);
    EXPECT_EQ(psx_bios_module_acquire(img.c_str(), exe_.c_str(), 0, msg, sizeof msg), nullptr);
    EXPECT_STREQ(msg, "not built yet");
    EXPECT_FALSE(fs::exists(mod));
    EXPECT_NE(std::string(psx_bios_module_last_message()).find("rejected: LoadLibrary failed ("), std::string::npos)
        << psx_bios_module_last_message();

    // A null buffer or capacity 0: the same result, nothing written.
    place(BIOSMOD_BAD_HASH, mod);
    char keep[8] = "keep";
    // The buffer is valid but its capacity is 0; the text in it must survive, and the rejected
    // file must still be deleted.
    EXPECT_EQ(psx_bios_module_acquire(img.c_str(), exe_.c_str(), 0, keep, 0), nullptr);
    EXPECT_STREQ(keep, "keep");
    EXPECT_FALSE(fs::exists(mod));
    // Here the buffer is null with a capacity of 64. The module is already gone, so this call has
    // only the "not built yet" message to leave out.
    EXPECT_EQ(psx_bios_module_acquire(img.c_str(), exe_.c_str(), 0, nullptr, 64), nullptr);
}

}  // namespace

namespace {

// One progress call. The text is held as a std::string copy, so it does not depend on how long the
// caller's pointer stays valid.
struct Report {
    float fraction;
    std::string text;
};
std::vector<Report> g_reports;
void on_progress(void*, float fraction, const char* text) { g_reports.push_back({fraction, text}); }

// Adds a fake toolchain and a progress recorder to the base fixture. Its tools are plain text
// files without execute permission, which is enough to be found but not to run, so a build gets as
// far as its command line and then fails. PATH points to an empty directory so that a compiler
// installed on the machine cannot change the results.
class BiosModuleBuild : public BiosModule {
protected:
    void SetUp() override {
        // The base runs first because the toolchain directory is placed under exe_, which it sets.
        BiosModule::SetUp();
        g_reports.clear();
        psx_bios_module_set_progress(on_progress, nullptr);
        const char* path = std::getenv("PATH");
        // Copied at once, since the setenv call below may invalidate the pointer from getenv.
        old_path_ = path ? path : "";
        fs::create_directories(dir_.path / "empty_path");
        setenv("PATH", (dir_.path / "empty_path").c_str(), 1);  // no C compiler to be found
        tc_ = exe_ / "overlay_toolchain";
        // tcc is left out on purpose: a test that needs a complete toolchain adds it.
        for (const char* f : {"python/python3", "bios_module_build.py", "morvex-bios"}) touch(tc_ / f);
    }
    void TearDown() override {
        setenv("PATH", old_path_.c_str(), 1);
        psx_bios_module_set_progress(nullptr, nullptr);
        BiosModule::TearDown();
    }
    static void touch(const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "#\n";
    }
    std::string old_path_;
    fs::path tc_;
};

TEST_F(BiosModuleBuild, OutputLinesBecomeProgress) {
    const std::string kEllipsis = "\xE2\x80\xA6";
    // The cases show the kinds of line: known prefixes, with or without leading spaces, map to a
    // set fraction and mostly to a friendlier text; other lines pass through with -1 and lose a
    // trailing carriage return; blank lines and skipped-opcode notes are dropped.
    const struct {
        const char* line;
        float fraction;
        std::string text;  // empty: not reported
    } cases[] = {
        {"   compile: x", 0.30f, "Compiling the BIOS backend (this is the long step)" + kEllipsis},
        {"dump: x", 0.05f, "dump: x"},
        {"emit: 12 functions", 0.15f, "Recompiling your BIOS image" + kEllipsis},
        {"self-check: ok", 0.90f, "Checking the built backend" + kEllipsis},
        {"PSX_BIOS_MODULE_PUBLISHED /x/y.so", 1.0f, "BIOS backend ready."},
        {"warning: something\r", -1.0f, "warning: something"},
        {"\t  ", 0.0f, ""},
        {"skipped opcode 0x2F at 0xBFC01234", 0.0f, ""},
    };
    for (const auto& c : cases) {
        // Cleared per case, so that exactly one report, or none, can be tied to the line.
        g_reports.clear();
        bios_module_report_line(c.line);
        if (c.text.empty()) {
            EXPECT_TRUE(g_reports.empty()) << c.line;
            continue;
        }
        ASSERT_EQ(g_reports.size(), 1u) << c.line;
        EXPECT_FLOAT_EQ(g_reports[0].fraction, c.fraction) << c.line;
        EXPECT_EQ(g_reports[0].text, c.text) << c.line;
    }
}

TEST_F(BiosModuleBuild, LongLinesArriveInPieces) {
    BiosOutputLines lines;
    // The first line has 2,000 characters and is cut after 1,023, leaving 977. Using a different
    // letter for each part shows where the cut falls. A report then keeps 199 characters of its
    // piece.
    const std::string text = std::string(1023, 'a') + std::string(977, 'b') + "\nshort";
    // Fed in odd pieces, as a pipe hands them over.
    for (size_t at = 0; at < text.size(); at += 511)
        lines.feed(text.data() + at, std::min<size_t>(511, text.size() - at));
    // The last line has no newline, so it is only handed on when the output is declared finished.
    lines.finish();
    ASSERT_EQ(g_reports.size(), 3u);
    EXPECT_EQ(g_reports[0].text, std::string(199, 'a'));
    EXPECT_EQ(g_reports[1].text, std::string(199, 'b'));
    EXPECT_EQ(g_reports[2].text, "short");
}

// Walks through the choice of compiler: none, tcc beside the toolchain, a path in compiler.txt,
// and a path that leads nowhere. The command is checked through what is printed before the build
// starts, which works even though the interpreter cannot run.
TEST_F(BiosModuleBuild, ToolchainChoiceAndCommand) {
    const fs::path img = image("player.bin", 524288, 0x44);
    const uint32_t crc = crc_of(img);
    ASSERT_EQ(psx_bios_module_add_known_for_tests("TESTIMG", "Test image", crc, 524288), 1);
    const fs::path mod = cache_path("TESTIMG", crc);
    const std::string q = "\"";

    // No tcc and no compiler anywhere: nothing can be built.
    char msg[128] = {};
    EXPECT_EQ(psx_bios_module_supported(exe_.c_str()), 0);
    EXPECT_EQ(psx_bios_module_acquire(img.c_str(), exe_.c_str(), 1, msg, sizeof msg), nullptr);
    EXPECT_STREQ(msg, "no overlay toolchain beside the executable (or no compiler)");

    // tcc beside the toolchain.
    touch(tc_ / "tcc" / "tcc");
    EXPECT_EQ(psx_bios_module_supported(exe_.c_str()), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_bios_module_acquire(img.c_str(), exe_.c_str(), 1, msg, sizeof msg), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(msg, "bios_module_build.py exited -1 (see log above)");  // the fake interpreter cannot start
    // The part of the command that is the same for tcc and gcc. Paths are quoted because they may
    // contain spaces; the stem, flavor and platform words are not.
    const std::string head = q + (tc_ / "python" / "python3").string() + q + " " + q +
                             (tc_ / "bios_module_build.py").string() + q + " --dump " + q + img.string() + q +
                             " --toolchain " + q + tc_.string() + q + " --stem TESTIMG --out " + q + mod.string() + q +
                             " --flavor 2 --arch-abi linux-x64 --compiler ";
    // Compares the entire output, so an extra or reordered line fails too.
    EXPECT_EQ(out, "psx_bios_module: building TESTIMG backend from " + img.string() +
                       " with tcc (one-time; this can take a while)\npsx_bios_module: " + head + "tcc --tcc " + q +
                       (tc_ / "tcc" / "tcc").string() + q + "\n");
    EXPECT_TRUE(fs::is_directory(mod.parent_path()));
    // The module directory is created before the build is tried, with mode 0700, so only its owner
    // can put modules there.
    EXPECT_EQ(fs::status(mod.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    ASSERT_FALSE(g_reports.empty());
    EXPECT_FLOAT_EQ(g_reports[0].fraction, 0.02f);
    EXPECT_EQ(g_reports[0].text, "Starting the BIOS build\xE2\x80\xA6");

    // compiler.txt naming an existing compiler: gcc with its path.
    const fs::path gcc = dir_.path / "my gcc" / "gcc";
    // The directory name contains a space, which exercises the quoting, and the line in
    // compiler.txt ends in spaces and CRLF, which must be trimmed before the path is looked up.
    touch(gcc);
    std::ofstream(tc_ / "compiler.txt") << gcc.string() << "  \r\n";
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_bios_module_acquire(img.c_str(), exe_.c_str(), 1, msg, sizeof msg), nullptr);
    out = testing::internal::GetCapturedStdout();
    // tcc is still there from the previous step, so this also shows that compiler.txt takes
    // precedence.
    EXPECT_NE(out.find(head + "gcc --gcc " + q + gcc.string() + q + "\n"), std::string::npos) << out;
    // A compiler.txt naming nothing that exists falls back to tcc.
    std::ofstream(tc_ / "compiler.txt") << (dir_.path / "missing-gcc").string() << "\n";
    testing::internal::CaptureStdout();
    psx_bios_module_acquire(img.c_str(), exe_.c_str(), 1, msg, sizeof msg);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("--compiler tcc --tcc"), std::string::npos) << out;
}

TEST_F(BiosModuleBuild, OverlongCommandIsRefused) {
    touch(tc_ / "tcc" / "tcc");
    // The probe and the builder are called directly. No file can have a 6,200-character name, so
    // psx_bios_module_acquire would stop at reading the image and not reach the length check.
    BiosToolchain tc;
    ASSERT_EQ(bios_module_probe_toolchain(exe_.c_str(), &tc), 1);
    const std::string long_path = "/" + std::string(6200, 'x') + ".bin";
    char msg[64] = {};
    EXPECT_EQ(bios_module_build(&tc, long_path.c_str(), "TESTIMG", "/tmp/m.so", msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "build command too long");
}

}  // namespace

namespace {

// A scripted stand-in for the toolchain's interpreter: it records its arguments, prints what
// FAKE_BUILD_LINES holds, says so when the --out path already exists, copies FAKE_BUILD_MODULE
// there when set, and exits with FAKE_BUILD_EXIT. With FAKE_BUILD_HANG naming a file, it writes
// its own process id and that of a background child holding the pipe there and never finishes.
const char kFakeInterpreter[] = R"(#!/bin/sh
printf '%s\n' "$@" > "$FAKE_BUILD_ARGV"
printf '%b' "$FAKE_BUILD_LINES"
out=""
prev=""
for a in "$@"; do
  if [ "$prev" = "--out" ]; then out="$a"; fi
  prev="$a"
done
if [ -e "$out" ]; then echo "fake builder: --out exists"; fi
if [ -n "$FAKE_BUILD_HANG" ]; then
  /bin/sleep 120 &
  echo "$$ $!" > "$FAKE_BUILD_HANG"
  exec /bin/sleep 120
fi
if [ -n "$FAKE_BUILD_MODULE" ]; then /bin/cp "$FAKE_BUILD_MODULE" "$out"; /bin/chmod 755 "$out"; fi
exit "$FAKE_BUILD_EXIT"
)";

// Gone, or ended and waiting for its new parent to collect it.
bool process_ended(int pid) {
    // A line looks like "123 (sleep) Z 1 ...". The name in parentheses may itself hold spaces or a
    // closing parenthesis, so the search is for the last one; the state letter comes two
    // characters after it, index 12 in this example.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    // A process that is gone has no stat file, so the read fails and counts as ended.
    if (!std::getline(in, stat)) return true;
    const size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'Z';
}

// Replaces the interpreter that cannot run with a script that can, so the whole path is exercised:
// starting the child, reading its output, judging its exit code and loading what it wrote. Tests
// steer the script through FAKE_BUILD_ variables, which the child inherits; by default it prints
// nothing, writes no module and exits with 0.
class BiosModuleFakeBuild : public BiosModuleBuild {
protected:
    void SetUp() override {
        BiosModuleBuild::SetUp();
        const fs::path py = tc_ / "python" / "python3";
        std::ofstream(py, std::ios::trunc) << kFakeInterpreter;
        // Without the execute bit the build would end with -1, as in ToolchainChoiceAndCommand.
        fs::permissions(py, fs::perms::owner_all);
        touch(tc_ / "tcc" / "tcc");
        img_ = image("player.bin", 524288, 0x55);
        crc_ = crc_of(img_);
        psx_bios_module_add_known_for_tests("TESTIMG", "Test image", crc_, 524288);
        argv_file_ = dir_.path / "argv.txt";
        setenv("FAKE_BUILD_ARGV", argv_file_.c_str(), 1);
        setenv("FAKE_BUILD_LINES", "", 1);
        setenv("FAKE_BUILD_EXIT", "0", 1);
        unsetenv("FAKE_BUILD_MODULE");
    }
    void TearDown() override {
        // The environment belongs to the process, so a variable left behind would steer the script
        // in the next test.
        for (const char* v : {"FAKE_BUILD_ARGV", "FAKE_BUILD_LINES", "FAKE_BUILD_EXIT", "FAKE_BUILD_MODULE",
                              "FAKE_BUILD_HANG", "BIOSMOD_FIXTURE_CRC"})
            unsetenv(v);
        bios_module_set_build_timeout_for_tests(0);
        BiosModuleBuild::TearDown();
    }
    std::vector<std::string> argv_received() {
        std::ifstream in(argv_file_);
        std::vector<std::string> v;
        // The script writes one argument per line, so a line read back is one complete argument,
        // spaces included.
        for (std::string l; std::getline(in, l);) v.push_back(l);
        return v;
    }
    // Acquires with building allowed and keeps everything printed meanwhile in out_, both the
    // module code's own messages and the echoed builder output. Do not call it while another
    // capture is open: GoogleTest allows one stdout capture at a time.
    const psx_bios_backend* acquire(char* msg, uint32_t cap) {
        testing::internal::CaptureStdout();
        const psx_bios_backend* b = psx_bios_module_acquire(img_.c_str(), exe_.c_str(), 1, msg, cap);
        out_ = testing::internal::GetCapturedStdout();
        return b;
    }
    fs::path img_, argv_file_;
    uint32_t crc_ = 0;
    std::string out_;
};

// Exit code 0 is not taken as proof of a build: the module also has to be at the --out path.
TEST_F(BiosModuleFakeBuild, SuccessWithoutAModuleIsAFailure) {
    char msg[128] = {};
    EXPECT_EQ(acquire(msg, sizeof msg), nullptr);
    EXPECT_STREQ(msg, "builder reported success but wrote no module");
    // The script receives the words unquoted, in order, "--compiler tcc --tcc <path>" last.
    const std::vector<std::string> want = {(tc_ / "bios_module_build.py").string(),
                                           "--dump",
                                           img_.string(),
                                           "--toolchain",
                                           tc_.string(),
                                           "--stem",
                                           "TESTIMG",
                                           "--out",
                                           cache_path("TESTIMG", crc_).string(),
                                           "--flavor",
                                           "2",
                                           "--arch-abi",
                                           "linux-x64",
                                           "--compiler",
                                           "tcc",
                                           "--tcc",
                                           (tc_ / "tcc" / "tcc").string()};
    EXPECT_EQ(argv_received(), want);
}

// The same output takes two routes. The echo on standard output keeps the 2,000-character line
// whole, while the progress callback gets it as two pieces cut to 199 characters each.
TEST_F(BiosModuleFakeBuild, OutputIsEchoedAndReported) {
    const std::string longline(2000, 'L');
    // The text ends without a newline, so "last words" must still come through when the pipe
    // closes.
    setenv("FAKE_BUILD_LINES", ("dump: 512 KB\n" + longline + "\n   compile: x\nlast words").c_str(), 1);
    setenv("FAKE_BUILD_EXIT", "3", 1);
    char msg[128] = {};
    EXPECT_EQ(acquire(msg, sizeof msg), nullptr);
    EXPECT_STREQ(msg, "bios_module_build.py exited 3 (see log above)");
    EXPECT_NE(out_.find("dump: 512 KB\n" + longline + "\n   compile: x\nlast words"), std::string::npos);
    std::vector<std::string> texts;
    for (const Report& r : g_reports) texts.push_back(r.text);
    // The first entry is sent before the child has printed anything; the other five come from its
    // four lines, the long one counting twice.
    const std::vector<std::string> want = {"Starting the BIOS build\xE2\x80\xA6",
                                           "dump: 512 KB",
                                           std::string(199, 'L'),
                                           std::string(199, 'L'),
                                           "Compiling the BIOS backend (this is the long step)\xE2\x80\xA6",
                                           "last words"};
    EXPECT_EQ(texts, want);
}

// The complete success path: the script copies a good library to --out, and the same call then
// loads it and returns its backend. The file stays in the cache, so a later run can skip the
// build.
TEST_F(BiosModuleFakeBuild, PublishedModuleIsLoadedAndKeptForTheNextRun) {
    setenv("FAKE_BUILD_MODULE", BIOSMOD_GOOD, 1);
    setenv("FAKE_BUILD_LINES", "PSX_BIOS_MODULE_PUBLISHED\n", 1);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", crc_);
    // Read when the test process loads the copied library, which then reports the CRC of the
    // player's image.
    setenv("BIOSMOD_FIXTURE_CRC", hex, 1);
    char msg[128] = {};
    const psx_bios_backend* b = acquire(msg, sizeof msg);
    ASSERT_NE(b, nullptr) << msg << out_;
    const fs::path mod = cache_path("TESTIMG", crc_);
    EXPECT_NE(out_.find("psx_bios_module: building TESTIMG backend from " + img_.string() + " with tcc"),
              std::string::npos);
    EXPECT_NE(out_.find("psx_bios_module: loaded " + mod.string() + " (TESTBIOS, CRC " + hex + ")"), std::string::npos)
        << out_;
    EXPECT_EQ(psx_bios_module_is_cached(img_.c_str(), exe_.c_str()), 1);
    // The published line gives 1.0, and no later report may follow it.
    EXPECT_FLOAT_EQ(g_reports.back().fraction, 1.0f);
}

// Combines rejection and rebuild in one call. The old and the new module share one path, so the
// bad file has to be gone before the builder writes there.
TEST_F(BiosModuleFakeBuild, StaleCachedModuleIsDeletedAndRebuilt) {
    const fs::path mod = place(BIOSMOD_BAD_HASH, cache_path("TESTIMG", crc_));
    setenv("FAKE_BUILD_MODULE", BIOSMOD_GOOD, 1);
    setenv("FAKE_BUILD_LINES", "PSX_BIOS_MODULE_PUBLISHED\n", 1);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", crc_);
    setenv("BIOSMOD_FIXTURE_CRC", hex, 1);
    char hash_msg[96];
    std::snprintf(hash_msg, sizeof hash_msg, "codegen hash %08x != host %08x",
                  static_cast<unsigned>(CODEGEN_HASH ^ 0x00010000u), static_cast<unsigned>(CODEGEN_HASH));
    char msg[128] = {};
    const psx_bios_backend* b = acquire(msg, sizeof msg);
    ASSERT_NE(b, nullptr) << msg << out_;
    // The three positions in the captured text stand for the order of events: rejected, then
    // building, then loaded.
    const size_t rejected =
        out_.find("psx_bios_module: cached module " + mod.string() + " rejected: " + hash_msg + " (rebuilding)\n");
    const size_t building = out_.find("psx_bios_module: building TESTIMG backend from " + img_.string());
    const size_t loaded = out_.find("psx_bios_module: loaded " + mod.string() + " (TESTBIOS, CRC " + hex + ")");
    ASSERT_NE(rejected, std::string::npos) << out_;
    ASSERT_NE(building, std::string::npos) << out_;
    ASSERT_NE(loaded, std::string::npos) << out_;
    EXPECT_LT(rejected, building);
    EXPECT_LT(building, loaded);
    // The script prints this line if it finds a file at the --out path when it starts, so its
    // absence shows the deletion came first.
    EXPECT_EQ(out_.find("fake builder: --out exists"), std::string::npos) << "stale module not deleted first";
    EXPECT_EQ(psx_bios_module_is_cached(img_.c_str(), exe_.c_str()), 1);
}

// The script starts a background child that inherits the output pipe, then turns itself into a
// sleep of 120 seconds. Stopping only the builder would leave the child running with the pipe
// open, and waiting for the end of the output would then take the full 120 seconds.
TEST_F(BiosModuleFakeBuild, StuckBuilderIsStoppedWithItsWholeGroup) {
    // 2,000 ms, reported in the message as 2 seconds. It must leave the script time to write its
    // process ids.
    bios_module_set_build_timeout_for_tests(2000);
    const fs::path pids = dir_.path / "pids.txt";
    setenv("FAKE_BUILD_HANG", pids.c_str(), 1);
    setenv("FAKE_BUILD_MODULE", BIOSMOD_GOOD, 1);  // never reached
    char msg[128] = {};
    EXPECT_EQ(acquire(msg, sizeof msg), nullptr);
    EXPECT_STREQ(msg, "bios_module_build.py stopped after 2 seconds without finishing");
    EXPECT_FALSE(fs::exists(cache_path("TESTIMG", crc_)));
    // Both start at 0, so an absent or incomplete id file is caught by the checks below and not
    // mistaken for ended processes.
    int builder = 0, grandchild = 0;
    std::ifstream(pids) >> builder >> grandchild;
    ASSERT_GT(builder, 0);
    ASSERT_GT(grandchild, 0);
    // The kill is sent before the call returns; its delivery is the kernel's, so allow it a moment.
    for (int i = 0; i < 1000 && !(process_ended(builder) && process_ended(grandchild)); ++i) psx_host_sleep_ms(10);
    // The loop above waits up to 1,000 * 10 ms, about 10 seconds, far less than the 120 seconds
    // after which the sleeps would end by themselves.
    EXPECT_TRUE(process_ended(builder));
    EXPECT_TRUE(process_ended(grandchild));
}

}  // namespace
