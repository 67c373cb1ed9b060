// The mod runtime's start: image fingerprints, stock overlay ranges, the commit's disc hash and
// launch stages, the outside decoder's limits, counters, option values and the built-ins' value
// rules. Disc images are the cdrom tests' fixtures (genisoimage and chdman made them).
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/launch_timing.h"
#include "mods/mod_builtin_plugins.h"
#include "mods/mod_plan.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "platform/process.h"
#include "runtime/cdrom/digest.h"
#include "tests/unit/mods/mods_fixture.h"
#include "tests/unit/scratch_dir.h"

namespace {

using namespace MorvexV4;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The build passes this folder in as a macro, so the tests do not depend on the directory they are
// started from.
const fs::path kFixtures = MORVEX_DISC_FIXTURES;

// A file that cannot be opened gives an empty vector and no error, so a caller that needs content
// has to check the size itself, as the raw image test does.
Bytes file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The 32 digest bytes go through the runtime's own hex_bytes, so the text has the same spelling as
// the digests it is compared with.
std::string sha(const Bytes& b) {
    uint8_t d[32];
    psx_sha256_compute(b.data(), b.size(), d);
    return hex_bytes(Bytes(d, d + 32));
}

void put_text(const fs::path& p, const std::string& text) { mods_fixture::write_file(p, text); }

// The expected digest comes from the plain .bin, hashed here in one go. The CHD and the cue sheet
// must both arrive at that value, so a digest of the container or of the sheet's text would fail.
TEST(ImageFingerprint, HashesWhatTheGameReads) {
    std::string digest, error;
    // No path is a success with an empty digest, not an error.
    EXPECT_TRUE(sha256_file("", digest, &error));
    EXPECT_EQ(digest, "");
    const std::string bin = sha(file_bytes(kFixtures / "mode1.bin"));
    ASSERT_TRUE(sha256_file(kFixtures / "mode1.chd", digest, &error)) << error;
    EXPECT_EQ(digest, bin);  // one track: the decoded sectors are the source .bin
    ASSERT_TRUE(sha256_file(kFixtures / "mode1.cue", digest, &error)) << error;
    EXPECT_EQ(digest, bin);  // a cue sheet by its data file
    // digest still holds the .bin's hash here, so the empty text checked below shows that a
    // failure clears the result and leaves no old value behind.
    EXPECT_FALSE(sha256_file(kFixtures / "missing.bin", digest, &error));
    EXPECT_EQ(error, "cannot fingerprint image: " + (kFixtures / "missing.bin").string());
    EXPECT_EQ(digest, "");
}

// The cases cover a lower-case keyword after spaces, a quoted name with a space in it, an unquoted
// name, a line whose quote is not closed (passed over for the next FILE line) and a sheet with no
// FILE line at all. The name is resolved against the sheet's folder.
TEST(ImageFingerprint, RawImagePathReadsTheFirstFileLine) {
    test_util::ScratchDir dir("mods_rawpath");
    struct Case {
        const char* sheet;
        const char* want;  // empty: refused
    };
    const Case cases[] = {
        {"  file \"my disc.bin\" BINARY\n", "my disc.bin"},
        {"FILE plain.bin BINARY\n", "plain.bin"},
        {"FILE \"open.bin BINARY\nFILE \"second.bin\" BINARY\n", "second.bin"},
        {"TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n", ""},
    };
    for (const Case& c : cases) {
        put_text(dir / "disc.cue", c.sheet);
        std::string error;
        const fs::path got = raw_image_path(dir / "disc.cue", &error);
        if (*c.want)
            EXPECT_EQ(got, dir / c.want) << c.sheet;
        else
            EXPECT_EQ(error, "disc CUE has no source file: " + (dir / "disc.cue").string()) << c.sheet;
    }
    std::string error;
    // A path that is no cue sheet comes back unchanged. The file was not created, so this answer
    // does not depend on its existence.
    EXPECT_EQ(raw_image_path(dir / "image.BIN", &error), dir / "image.BIN");
}

// Installs a plan of one overlay with a stock digest against `disc`; "" when it passed.
std::string overlay_check(const fs::path& disc, ModPatchTarget target, uint64_t offset, size_t length,
                          const std::string& stock) {
    // This is a reference to the runtime's shared state, so disc_path stays set after the helper
    // returns. The payload bytes are filler: the check compares the stock digest with what the
    // disc holds, not with the payload.
    RuntimeMods& s = mod_state();
    s.disc_path = disc;
    ModResolution plan;
    plan.ok = true;
    ModResolution::Overlay o;
    o.target = target;
    o.offset = offset;
    o.payload.assign(length, 0xAA);
    o.stock_sha256 = stock;
    o.package = "p";
    o.feature = "f";
    plan.overlays.push_back(o);
    std::string error;
    return install_plan(plan, false, false, &error) ? "" : error;
}

// A raw sector is 2352 bytes with 2048 user bytes from byte 24 on. User offset n therefore lies at
// raw offset (n / 2048) * 2352 + 24 + n % 2048, and a range that crosses a sector boundary is not
// contiguous in the file.
TEST(StockOverlayRange, UserBytesOfARawImageSkipEachSectorsHeader) {
    // The fixture's raw sectors with user bytes that differ everywhere, so a wrong geometry shows.
    test_util::ScratchDir dir("mods_overlay");
    Bytes raw = file_bytes(kFixtures / "data.bin");
    // The ranges below reach into sector 6, which ends at raw byte 16464. This check keeps the
    // iterator arithmetic inside the buffer.
    ASSERT_GT(raw.size(), 8u * 2352);
    // The first 24 bytes of each sector keep their fixture values, so the image still looks like
    // raw sectors to the code that detects the geometry.
    for (size_t i = 0; i < raw.size(); ++i)
        if (i % 2352 >= 24) raw[i] = (uint8_t)(i * 131 + i / 7);
    const fs::path bin = dir / "data.bin";
    // The temporary stream is closed at the end of this statement, so the image is complete on
    // disk before the first check reads it.
    std::ofstream(bin, std::ios::binary).write((const char*)raw.data(), (std::streamsize)raw.size());
    const uint64_t sector = 5;
    // 10 bytes before the end of sector 5's user data, then 10 from the start of sector 6's.
    Bytes want(raw.begin() + sector * 2352 + 24 + 2038, raw.begin() + sector * 2352 + 24 + 2048);
    // User offset 5 * 2048 + 2038 = 12278 with length 20 becomes raw bytes 13822 to 13831 and then
    // 14136 to 14145. The 304 bytes between them belong to no user data.
    want.insert(want.end(), raw.begin() + (sector + 1) * 2352 + 24, raw.begin() + (sector + 1) * 2352 + 34);
    EXPECT_EQ(overlay_check(bin, ModPatchTarget::disc_user, sector * 2048 + 2038, 20, sha(want)), "");
    // The same 20 bytes taken as if the file had 2048-byte sectors. Their digest must be refused,
    // which proves that the pass above came from the right geometry.
    Bytes flat(raw.begin() + sector * 2048 + 2038, raw.begin() + sector * 2048 + 2058);
    EXPECT_EQ(overlay_check(bin, ModPatchTarget::disc_user, sector * 2048 + 2038, 20, sha(flat)),
              "p/f: stock overlay range checksum failed");
    // disc_raw offsets are plain file offsets: byte 3000 is byte 648 of sector 1, with no header
    // skipped.
    Bytes raw_range(raw.begin() + 3000, raw.begin() + 3100);
    EXPECT_EQ(overlay_check(bin, ModPatchTarget::disc_raw, 3000, 100, sha(raw_range)), "");
}

// A range may end exactly at the image's end but not one byte later. With length 11 the range
// error comes first; with length 10 the same digest gets as far as the checksum comparison. The
// CHD has the .bin's size as its limit, not the size of its own compressed file.
TEST(StockOverlayRange, AByteBeyondTheImageIsRefused) {
    const fs::path bin = kFixtures / "mode1.bin";
    const uint64_t size = fs::file_size(bin);
    EXPECT_EQ(overlay_check(bin, ModPatchTarget::disc_raw, size - 10, 11, std::string(64, '0')),
              "overlay expected range exceeds stock image");
    EXPECT_EQ(overlay_check(bin, ModPatchTarget::disc_raw, size - 10, 10, std::string(64, '0')),
              "p/f: stock overlay range checksum failed");
    EXPECT_EQ(overlay_check(kFixtures / "mode1.chd", ModPatchTarget::disc_raw, size - 10, 11, std::string(64, '0')),
              "overlay expected range exceeds stock CHD");
    const Bytes raw = file_bytes(bin);
    EXPECT_EQ(overlay_check(kFixtures / "mode1.chd", ModPatchTarget::disc_raw, size - 10, 10,
                            sha(Bytes(raw.end() - 10, raw.end()))),
              "");
}

// A name that is not in the table counts as 0, so callers can take a difference before the counter
// first exists. The loop is bounded by the arrays as well as by the returned count.
uint64_t counter_total(const char* name) {
    const char* names[128];
    uint64_t totals[128], stamps[128];
    const int n = psx_mod_counters_snapshot(names, totals, stamps, 128, nullptr);
    for (int i = 0; i < n && i < 128; ++i)
        if (std::strcmp(names[i], name) == 0) return totals[i];
    return 0;
}

TEST(ModCommit, HashesADiscOnceAndNestsItsStages) {
    test_util::ScratchDir dir("mods_commit");
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(dir / "mods", "SLUS-00001", 0x80010000, "", &error)) << error;
    // Counters and timing entries last longer than one test, so this test notes where both stand
    // and looks at what was added afterwards.
    const uint64_t before = counter_total("startup.disc_hash");
    uint64_t total_before = 0;
    host_launch_timing_snapshot(static_cast<HostLaunchTimingEntry*>(nullptr), 0, &total_before, nullptr);
    {
        // The inner block ends the outer scope before the second commit. The first commit's entry
        // is then nested in it and the second one's is not.
        HostLaunchTimingScope outer(HOST_LAUNCH_RUNTIME_COMMIT);
        ASSERT_TRUE(mod_runtime_commit(kFixtures / "mode1.cue", &error, true)) << error;
        outer.set_ok(true);
    }
    // The same image again: the counter may rise by one over both commits, so this one has to
    // reuse the digest it already has.
    ASSERT_TRUE(mod_runtime_commit(kFixtures / "mode1.cue", &error, true)) << error;
    EXPECT_EQ(counter_total("startup.disc_hash"), before + 1);
    EXPECT_EQ(mod_state().disc_sha256, sha(file_bytes(kFixtures / "mode1.bin")));

    HostLaunchTimingEntry e[256];
    uint64_t total = 0;
    const uint32_t n = host_launch_timing_snapshot(e, 256, &total, nullptr);
    const HostLaunchTimingEntry* runtime = nullptr;
    const HostLaunchTimingEntry* commit = nullptr;
    for (uint32_t i = 0; i < n; ++i) {
        if (e[i].seq <= total_before) continue;
        if (e[i].stage == HOST_LAUNCH_RUNTIME_COMMIT) runtime = &e[i];
        // Both commits leave an entry of this stage. The first one is kept, because it is the one
        // inside the outer scope and the one that hashed the disc.
        if (e[i].stage == HOST_LAUNCH_COMMIT && !commit) commit = &e[i];
    }
    ASSERT_TRUE(runtime && commit);
    EXPECT_EQ(commit->parent_id, runtime->scope_id);
    EXPECT_EQ(commit->ok, 1u);
    std::vector<uint32_t> inside;
    // Entries are matched by parent id, so stages nested deeper inside one of these are left out
    // and the order is that of the snapshot.
    for (uint32_t i = 0; i < n; ++i)
        if (e[i].seq > total_before && e[i].parent_id == commit->scope_id) inside.push_back(e[i].stage);
    // The order is part of the test: the disc is hashed before the plan is resolved, overlays are
    // verified both before and after the derived disc stage, and the choices are saved before the
    // disc index is built.
    const std::vector<uint32_t> want = {
        HOST_LAUNCH_DISC_HASH,    HOST_LAUNCH_PREPARE_RESOURCES, HOST_LAUNCH_RESOLVE,    HOST_LAUNCH_OVERLAY_VERIFY,
        HOST_LAUNCH_DERIVED_DISC, HOST_LAUNCH_OVERLAY_VERIFY,    HOST_LAUNCH_SAVE_STATE, HOST_LAUNCH_BUILD_DISC_INDEX};
    EXPECT_EQ(inside, want);
    EXPECT_TRUE(fs::exists(dir / "mods" / "state.toml"));  // an offline commit saves the choices
}

// Without initialization a commit reports success and leaves no disc path and no fingerprint. The
// flag is cleared by hand because an earlier test in the same process may have set it.
TEST(ModCommit, BeforeStartUpDoesNothing) {
    RuntimeMods& s = mod_state();
    s.initialized = false;
    std::string error;
    EXPECT_TRUE(mod_runtime_commit(kFixtures / "mode1.cue", &error, true));
    EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
    EXPECT_EQ(mod_runtime_plan_fingerprint_portable(), "");
}

TEST(ModCounters, CopyTheirNamesAndOverflowPastTheTable) {
    char name[16];
    std::strcpy(name, "test.buffer");
    const uint64_t before = counter_total("test.buffer");
    // The table must keep its own copy of the name. The buffer is overwritten right after this
    // call, and the 3 must still be found under the old text.
    psx_mod_counter_add(name, 3);
    std::strcpy(name, "test.other!");
    EXPECT_EQ(counter_total("test.buffer"), before + 3);
    psx_mod_counter_add("test.buffer", 2);  // another pointer, the same text
    EXPECT_EQ(counter_total("test.buffer"), before + 5);
    // A null and an empty name must be harmless. Both calls come before the overflow is read, so
    // whatever they add stays out of the sum below.
    psx_mod_counter_add(nullptr, 1);
    psx_mod_counter_add("", 1);
    uint64_t overflow_before = 0;
    int count = psx_mod_counters_snapshot(nullptr, nullptr, nullptr, 0, &overflow_before);
    // The loop offers 130 - count new names to a table with room for 128 - count. Two are left
    // over whatever the start: from 10 counters, 120 are offered and 118 fit. The table stays full
    // afterwards, so a later new name finds no slot.
    for (int i = count; i < 130; ++i) psx_mod_counter_add(("test.fill." + std::to_string(i)).c_str(), 1);
    uint64_t overflow = 0;
    // Null arrays and a capacity below zero still give the number of counters and the overflow.
    EXPECT_EQ(psx_mod_counters_snapshot(nullptr, nullptr, nullptr, -1, &overflow), 128);
    EXPECT_EQ(overflow, overflow_before + (uint64_t)(130 - std::max(count, 128)));
    psx_mod_counter_add("test.buffer", 1);  // one of the first 128 still counts
    EXPECT_EQ(counter_total("test.buffer"), before + 6);
}

TEST(PluginValues, RefuseWithoutAPluginOrRoom) {
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    // The buffer's fill shows which refusals write to it: lengths -1 and 0 leave the x in place,
    // while a real length gets an empty text along with the result 0.
    EXPECT_EQ(psx_mod_current_option_value("level", buf, -1), 0);
    EXPECT_EQ(buf[0], 'x');  // a length below 1 leaves the buffer alone
    EXPECT_EQ(psx_mod_current_option_value("level", buf, 0), 0);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(psx_mod_current_option_value("level", buf, sizeof buf), 0);
    EXPECT_EQ(buf[0], '\0');  // no current plugin: an empty text
    EXPECT_EQ(psx_mod_option_value("a", "b", "c", buf, 0), 0);
}

TEST(PluginValues, OptionValuesComeFromTheCommittedPlanAndNeverTruncate) {
    test_util::ScratchDir dir("mods_values");
    mods_fixture::put_package(dir / "mods" / "installed", "a.mod", "1.0.0",
                              mods_fixture::feature("main", true) +
                                  "[[option]]\nfeature = \"main\"\nid = \"level\"\nlabel = \"Level\"\ntype = "
                                  "\"integer\"\nmin = 1\nmax = 100000\ndefault = 12345\n");
    // The state file is written before initialization, which is when the runtime has to find the
    // package switched on.
    put_text(dir / "mods" / "state.toml", "format_version = 2\n\n[[package]]\nid = \"a.mod\"\nenabled = true\n");
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(dir / "mods", "SLUS-00001", 0, "", &error)) << error;
    ASSERT_TRUE(mod_runtime_commit("", &error, false)) << error;
    char buf[8];
    EXPECT_EQ(psx_mod_option_value("a.mod", "main", "level", buf, 5), 0);  // "12345" and its NUL need 6
    // Six bytes are the exact fit. One byte less returns 0 instead of a shortened number that
    // would read as a valid value.
    EXPECT_EQ(psx_mod_option_value("a.mod", "main", "level", buf, 6), 1);
    EXPECT_STREQ(buf, "12345");
    // The current plugin supplies the package and the feature, so its own lookup needs the option
    // id alone.
    ModResolution::Plugin p{"x.plugin", "a.mod", "main"};
    mod_state().current_plugin = &p;
    EXPECT_EQ(psx_mod_current_option_value("level", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "12345");
    // p lives on this test's stack. The pointer is cleared before the test returns, or the shared
    // state would point at a dead object.
    mod_state().current_plugin = nullptr;
    EXPECT_FALSE(fs::exists(dir / "mods" / "state.toml.bad"));
}

// A boolean is true for the exact text "true" alone. An integer may have leading space or a plus
// sign, but text after the digits, zero, a negative number or no digits give the fallback, 4 here.
// The first argument false means there is no value, whatever the text says.
TEST(BuiltinPlugins, ReadTheirValuesByTheRules) {
    struct Bool {
        const char* text;
        bool want;
    };
    for (const Bool& c :
         {Bool{"true", true}, Bool{"TRUE", false}, Bool{"true ", false}, Bool{"1", false}, Bool{"", false}})
        EXPECT_EQ(builtin_option_true(true, c.text), c.want) << c.text;
    EXPECT_FALSE(builtin_option_true(false, "true"));
    struct Int {
        const char* text;
        long want;
    };
    for (const Int& c : {Int{"8", 8}, Int{"8x", 4}, Int{"0", 4}, Int{"-3", 4}, Int{"", 4}, Int{" 8", 8}, Int{"+8", 8},
                         Int{"300", 300}, Int{"8 ", 4}})
        EXPECT_EQ(builtin_option_integer(true, c.text, 4), c.want) << '"' << c.text << '"';
    EXPECT_EQ(builtin_option_integer(false, "8", 4), 4);
}

TEST(BuiltinPlugins, AreRegisteredAndTheResolutionRequestIsBounded) {
    mod_builtin_plugins_linked();
    const std::vector<std::string> ids = mod_registered_plugin_ids();
    for (const char* id :
         {"psx.fast-loading", "psx.cd-speed", "psx.pgxp", "psx.bezel", "psx.8mb-ram", "psx.hd-textures"})
        EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
    // 240 is stored first so that the refusals below have something to preserve: a refused value
    // leaves the earlier request in force.
    EXPECT_EQ(psx_mod_set_internal_resolution(240), 1);
    for (uint32_t bad : {119u, 8193u}) {
        EXPECT_EQ(psx_mod_set_internal_resolution(bad), 0);
        EXPECT_EQ(psx_mod_internal_resolution_request(), 240);
    }
    // Both ends of 120 to 8192 are accepted, and so is 0, which lies outside that range. With 0
    // last, the test leaves no other height behind in the shared request.
    for (uint32_t good : {120u, 8192u, 0u}) {
        EXPECT_EQ(psx_mod_set_internal_resolution(good), 1);
        EXPECT_EQ(psx_mod_internal_resolution_request(), (int)good);
    }
}

fs::path script(const fs::path& path, const std::string& body, mode_t mode = 0755) {
    put_text(path, "#!/bin/sh\n" + body);
    // The mode is set after writing and not at creation, where the umask could drop the
    // group-write bit that the 0775 case depends on.
    chmod(path.c_str(), mode);
    return path;
}

TEST(XdeltaDecoder, IsBoundedInTimeAndOutput) {
    test_util::ScratchDir dir("mods_decoder");
    std::string error;
    // One second for a script that would sleep thirty. The limit is reset right after this case,
    // so the later decoders do not run under it.
    mod_set_xdelta_timeout_for_tests(1000);
    const fs::path sleeper = script(dir / "sleeper", "sleep 30\n");
    EXPECT_FALSE(run_xdelta_decode(sleeper, dir / "src", dir / "patch", dir / "out", 1000, &error));
    EXPECT_EQ(error, "trusted xdelta3 decoder timed out after 1 s");
    mod_set_xdelta_timeout_for_tests(0);
    // The seventh argument is the output path. exec puts head in the shell's place, so the signal
    // ends the direct child; a shell waiting for head would turn it into an ordinary exit code.
    const fs::path writer = script(dir / "writer", "exec head -c 100000 /dev/zero > \"$7\"\n");
    EXPECT_FALSE(run_xdelta_decode(writer, dir / "src", dir / "patch", dir / "out", 1000, &error));
    EXPECT_EQ(error, "trusted xdelta3 decoder failed with signal 25");  // SIGXFSZ
    EXPECT_LE(fs::file_size(dir / "out"), 1000u);
    // The script checks its own command line. $0 is the script's path, so the source has to be
    // passed as args.src for the fifth argument to match; any difference gives exit code 3.
    const fs::path args =
        script(dir / "args", "[ \"$1 $2 $3 $4\" = \"-f -n -d -s\" ] && [ \"$5\" = \"$0.src\" ] || exit 3\n");
    EXPECT_TRUE(run_xdelta_decode(args, dir / "args.src", dir / "patch", dir / "out", 1000, &error)) << error;
    const fs::path failing = script(dir / "failing", "exit 7\n");
    EXPECT_FALSE(run_xdelta_decode(failing, dir / "src", dir / "patch", dir / "out", 1000, &error));
    EXPECT_EQ(error, "trusted xdelta3 decoder failed with exit code 7");
}

// The path named by the environment variable must be an existing regular file, executable and not
// writable by the group. A directory counts as missing, not as unfit.
TEST(XdeltaDecoder, IsFoundOnlyWhenSafe) {
    test_util::ScratchDir dir("mods_find");
    const fs::path good = script(dir / "xdelta3", "exit 0\n");
    const fs::path loose = script(dir / "loose", "exit 0\n", 0775);
    const fs::path plain = script(dir / "plain", "exit 0\n", 0644);
    struct Case {
        fs::path named;
        std::string want;  // the error, or empty when `named` is found
    };
    const std::string missing = "this mod needs the trusted xdelta3 decoder, but it is missing: ";
    const std::string unsafe = "this mod needs the trusted xdelta3 decoder, but it is not safe to run: ";
    const Case cases[] = {
        {good, ""},
        {dir / "none", missing + (dir / "none").string()},
        {dir.path, missing + dir.path.string()},
        {loose, unsafe + loose.string()},
        {plain, unsafe + plain.string()},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(psx_env_set("MORVEX_XDELTA3", c.named.c_str()), 0);
        std::string error;
        // The program folder given here does not exist, so the variable alone decides the result.
        const fs::path found = find_xdelta_decoder(dir / "elsewhere", &error);
        if (c.want.empty())
            EXPECT_EQ(found, c.named);
        else
            EXPECT_EQ(error, c.want);
    }
    // An empty variable counts as not set, and the search moves on to the program's folder, which
    // holds good under the name xdelta3.
    ASSERT_EQ(psx_env_set("MORVEX_XDELTA3", ""), 0);
    std::string error;
    EXPECT_EQ(find_xdelta_decoder(dir.path, &error), good);  // the program's folder first
}

}  // namespace
