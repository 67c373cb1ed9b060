// game.toml through the loader: one driver runs every case in a fresh folder that holds
// "licenses/morvex-LICENSE", so the project root never depends on where the tests run.
#include "config/game_config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/unit/config/config_fixture.h"

namespace {

namespace fs = std::filesystem;
using MorvexV4::GameConfig;
using MorvexV4::RuntimeConfig;

// ---- Case model --------------------------------------------------------------------------

// An expected error: "" means the file loads; kLibrary means toml11's own error (anything that is
// not one of our std::runtime_error messages); text ending in "..." is a prefix; "<ABS>" stands
// for the absolute path of the loaded file.
const char* const kLibrary = "library error";

// Something placed in the case folder before the load. run_case writes the extras in list order
// after game.toml, so an extra named "game.toml" would replace the text given in Case::toml.
struct Extra {
    std::string path;  // relative to the case folder; a trailing "/" makes a folder
    std::string bytes;
};

// One load and what must come of it. The trailing members have defaults, so a plain case gives
// just a name, a text and an error. A Case is an aggregate filled by position: a new member
// belongs at the end, or the existing initialisers shift.
struct Case {
    // Shown with each failure through SCOPED_TRACE. It is a raw pointer, so a name built at run
    // time must outlive the run_case call.
    const char* name;
    // An empty text together with extras means that no game.toml is written; such a case brings
    // its own layout or tests an absent file.
    std::string toml;  // the text of game.toml, or "@fixture.toml"
    std::string error;
    // Called after a successful load, with the config and the absolute case folder, so that
    // expected paths can be written as d / "...". Left null, the case is content with the checks
    // that run_case itself makes.
    std::function<void(const GameConfig&, const fs::path& dir)> check = nullptr;
    std::vector<Extra> extras = {};
    // Handed to the loader unchanged, as a relative path; it resolves because run_case has made
    // the case folder the current one.
    std::string load_as = "game.toml";  // given to the loader relative to the case folder
    // Compared with the whole captured stderr, also when the load fails. The empty default
    // therefore demands that the loader prints nothing there.
    std::string expect_stderr = "";
};

// Stores v little-endian, lowest byte first: 0x80010000 becomes the bytes 00 00 01 80. The index
// is not checked, so at + 3 must lie inside b.
void put32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// A PS-X EXE laid out by hand from the header's documented offsets.
std::string exe_image(uint32_t t_addr, uint32_t pc0, uint32_t t_size, uint32_t s_addr) {
    // A 2048-byte header followed by t_size zero bytes, so that the file is as long as its own
    // header says. For t_size 0x1800 that is 2048 + 6144 = 8192 bytes.
    std::string b(2048 + t_size, '\0');
    // Copies the eight letters without the literal's terminating NUL.
    std::memcpy(b.data(), "PS-X EXE", 8);
    put32(b, 0x10, pc0);
    put32(b, 0x18, t_addr);
    put32(b, 0x1C, t_size);
    // Passing 0 here stands for a header that gives no stack; the loader is then expected to fall
    // back to 0x801FFFF0.
    put32(b, 0x30, s_addr);
    return b;
}

// Returns the bytes of a file in the fixture folder that the build names. A file that cannot be
// opened reads as an empty string, without an exception, and run_case would then write an empty
// game.toml.
std::string read_fixture(const std::string& name) {
    // Binary mode keeps the line ends as they are stored, so the copy in the case folder matches
    // the fixture byte for byte.
    std::ifstream in(fs::path(MORVEX_CONFIG_FIXTURES) / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces from left to right and goes on behind the inserted text, so a replacement that contains
// the pattern is not expanded again. The pattern must not be empty, since find would then match at
// each position and the loop would not end. The cases also use it to repeat text: 64 letters x
// with "x" turned into "1, " give 64 list elements.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// The length test comes first because the sizes are unsigned: with a tail longer than s, the
// subtraction would wrap to a huge offset and compare would throw. An empty tail matches any
// string.
bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Puts the process's current directory back when the scope ends, including the early return of
// run_case after a failed load and an exception on its way out. The directory belongs to the whole
// process, so without this a case would leave later tests inside a folder of its own.
struct CwdGuard {
    // Read while the guard is being constructed, which is why the guard has to exist before the
    // directory is changed.
    fs::path saved = fs::current_path();
    ~CwdGuard() { fs::current_path(saved); }
};

// Runs one case: builds the folder, loads the file with stderr captured, matches the error, and
// after a successful load runs the case's own check. Failures are reported with non-fatal EXPECT
// macros, so one bad case does not keep the rest of its table from running.
void run_case(const Case& c) {
    // The checks sit in lambdas and shared helpers, where a line number alone does not tell which
    // case failed; the trace adds the name to each failure below.
    SCOPED_TRACE(c.name);
    // Declared before CwdGuard on purpose. Locals are destroyed in reverse order, so the current
    // directory has left this folder by the time the folder's own destructor runs.
    config_test::ScratchDir dir("game");
    // Makes the case folder itself a project root. Cases that want another root put a marker
    // nearer to their game.toml.
    config_test::write_file(dir / "licenses/morvex-LICENSE", "licence\n");
    // The file is skipped just when the text is empty and there are extras. The search rfind('@',
    // 0) can match at position 0 alone, so an @ later in the text does not turn it into a fixture
    // name.
    if (!c.toml.empty() || c.extras.empty())
        config_test::write_file(dir / "game.toml", c.toml.rfind('@', 0) == 0 ? read_fixture(c.toml.substr(1)) : c.toml);
    // Comes after game.toml and the licence, so an extra can add to that layout or overwrite a
    // part of it.
    for (const Extra& e : c.extras) {
        // An empty folder needs its own branch, because write_file would create the parent folders
        // and then try to open the folder's name as a file.
        if (ends_with(e.path, "/"))
            fs::create_directories(dir / e.path);
        else
            config_test::write_file(dir / e.path, e.bytes);
    }
    // The expected absolute path comes from the scratch folder and not from the loader, so it is
    // an independent value for both config_path and the "<ABS>" marks.
    const std::string abs = (dir.path / c.load_as).string();
    // Has to stand before the next statement, since it remembers the directory that is current at
    // this point.
    CwdGuard cwd;
    fs::current_path(dir.path);
    ::testing::internal::CaptureStderr();
    // Lives outside the try block because the checks at the end need it after the handlers.
    GameConfig cfg;
    // Set after the assignment, so it stays false if the loader throws. The handlers do not
    // return, and this flag is how the code behind them tells the two outcomes apart.
    bool loaded = false;
    try {
        // Gets the relative text, not abs, so that each case also exercises how the loader turns
        // its argument into an absolute path.
        cfg = MorvexV4::load_game_config(c.load_as);
        loaded = true;
    } catch (const std::runtime_error& e) {
        // This handler stands first because std::runtime_error is itself a std::exception; in the
        // other order the general handler would take the loader's own messages too. The path is
        // put in here since it differs for each folder.
        std::string want = replace_all(c.error, "<ABS>", abs);
        // Both values mean that no message of our own was due: the case expected a load or a
        // toml11 error. Otherwise a text ending in "..." is cut by three characters and compared
        // with an equally long start of the message, so "got 'zz' (..." demands everything up to
        // and including the bracket. A message shorter than that prefix simply fails to match.
        if (want.empty() || want == kLibrary)
            ADD_FAILURE() << "unexpected error: " << e.what();
        else if (ends_with(want, "..."))
            EXPECT_EQ(std::string(e.what()).substr(0, want.size() - 3), want.substr(0, want.size() - 3));
        else
            EXPECT_EQ(std::string(e.what()), want);
    } catch (const std::exception& e) {
        // Anything that is not a std::runtime_error lands here and is accepted for kLibrary alone.
        // Its wording is left unchecked; it is printed if the case expected something else.
        EXPECT_EQ(c.error, kLibrary) << "toml11 error: " << e.what();
    }
    // Reached after a load and after either handler. The capture has to be ended each time,
    // because GoogleTest permits one stderr capture at a time and the next case starts its own.
    std::string err = ::testing::internal::GetCapturedStderr();
    // Stands before the return below so that a warning printed ahead of a failed load is compared
    // as well, as the deprecated warm_cd_route cases need.
    EXPECT_EQ(err, c.expect_stderr);
    // After a failed load cfg still holds its initial values, and checking those would add
    // misleading failures.
    if (!loaded) return;
    // Catches the file that loads although an error was expected; the handlers above cannot see
    // that. The test then goes on, so the field checks still run.
    EXPECT_EQ(c.error, "") << "the file loaded";
    // Holds for each case that loads: the stored path is absolute even though a relative one was
    // passed.
    EXPECT_EQ(cfg.config_path, fs::path(abs));
    // An empty std::function converts to false; calling it would throw std::bad_function_call.
    if (c.check) c.check(cfg, dir.path);
}

// ---- Building blocks of the texts ----------------------------------------------------------

const std::string kGameHead = "[game]\nname = \"Demo\"\nexe = \"main.exe\"\n";
// Gives the two values that have no fallback without an executable. The other two are left out, so
// entry_pc becomes the load address and stack_base becomes 0x801FFFF0.
const std::string kAddresses = "load_address = \"0x80010000\"\ntext_size = \"0x2000\"\n";
// Ends inside [recompiler], so a key appended directly behind it belongs to that table.
const std::string kRec = "[recompiler]\nseeds = \"seeds.txt\"\n";

// A loading file with extra [game] keys, extra [recompiler] keys and further tables.
std::string text(const std::string& game_keys = "", const std::string& rec_keys = "", const std::string& tables = "") {
    // The order matters because a TOML key belongs to the last header above it: game_keys must
    // come before kRec opens [recompiler], and rec_keys directly after it. Each piece has to end
    // with a newline, and tables has to start with a header of its own, or its keys would fall
    // into [recompiler].
    return kGameHead + kAddresses + game_keys + kRec + rec_keys + tables;
}

// Eight upper-case digits without a prefix, so 0x10004 gives "00010004"; hex_list adds the "0x".
// Eight digits and the NUL fit well within the buffer.
std::string fmt_hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

// A TOML array of quoted hex addresses: hex_list(2, 0x80010000, 4) gives ["0x80010000",
// "0x80010004"]. With a step of 4 the addresses are distinct and word-aligned, so a list of 17 can
// trip the length limit and not the duplicate or alignment test.
std::string hex_list(int n, uint32_t first, uint32_t step) {
    std::string s = "[";
    // The separator is put in front of each element but the first, which leaves no trailing comma;
    // n = 0 gives "[]".
    for (int i = 0; i < n; ++i) s += (i ? ", \"0x" : "\"0x") + fmt_hex(first + step * static_cast<uint32_t>(i)) + "\"";
    return s + "]";
}

// Builds n array elements that pass each check on a single route. The arming sector counts up from
// 0 because a route's identity is the pair of arm_lba and first sector; with lbas the same
// throughout, equal arms would be refused as duplicates before the count could matter.
std::string routes(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "[[runtime.warm_cd_routes]]\narm_lba = " + std::to_string(i) + "\nlbas = [100]\n";
    return s;
}

// The smallest [netplay] block that allows width sites, which need both a viewport and the
// projection renderer. It leaves the table open, so cases append further [netplay] keys straight
// behind it.
const std::string kViewport =
    "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n";
// The complete stderr output including its newline, because run_case compares for equality. It is
// due also when the load fails later on.
const std::string kDeprecated =
    "morvex: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n";
// Keeps the "<ABS>" mark; run_case fills in the path of the folder that the case runs in.
const std::string kVsyncTogether =
    "<ABS>: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and timer1_cache_addr must "
    "be "
    "set together";

// ---- The frame: finding, reading and parsing the file ---------------------------------------

TEST(GameConfigLoad, Frame) {
    // The cases with an empty text carry an extra so that run_case writes no game.toml of its own.
    // The first one thus has neither the file nor its folder, and the third hands the loader a
    // folder. The last two show that toml11 rejects a value of the wrong type: addresses must be
    // quoted hex text here, and a quoted "false" is not a boolean.
    const Case cases[] = {
        {"missing file given relative",
         "",
         "game config not found: <ABS>",
         nullptr,
         {{"other/", ""}},
         "nothere/game.toml"},
        {"syntax error", "[game\nname = 1\n", "TOML syntax error in <ABS>: ..."},
        {"folder given as the file",
         "",
         "<ABS>: is not a regular file",
         nullptr,
         {{"adir/x/", ""}},
         "adir"},
        {"relative path becomes absolute", text(), "",
         [](const GameConfig& c, const fs::path& d) {
             // The root is found through the licence that run_case put into the case folder.
             EXPECT_EQ(c.project_root, d);
             EXPECT_EQ(c.exe, d / "main.exe");
         }},
        {"licence beside the file wins over .git above",
         "",
         "",
         [](const GameConfig& c, const fs::path& d) {
             // Two markers lie further out, the .git folder given here and the licence in the case
             // folder; the one beside the file is taken.
             EXPECT_EQ(c.project_root, d / "p");
             // A relative path in the file is resolved against the root, here p, and not against
             // the current directory, which is the folder above.
             EXPECT_EQ(c.seeds, d / "p/seeds.txt");
         },
         {{"p/game.toml", text()}, {"p/licenses/morvex-LICENSE", "x"}, {".git/", ""}},
         "p/game.toml"},
        {".gitignore three levels up is the root",
         "",
         "",
         [](const GameConfig& c, const fs::path& d) {
             // From q/a/b/c the search climbs over b and a to q. The licence one level further up
             // in the case folder does not win, so the nearest marker decides.
             EXPECT_EQ(c.project_root, d / "q");
             // Shows that relative paths hang on the project root: the folder of game.toml would
             // have given q/a/b/c/generated.
             EXPECT_EQ(c.out_dir, d / "q/generated");
         },
         {{"q/a/b/c/game.toml", text()}, {"q/.gitignore", ""}},
         "q/a/b/c/game.toml"},
        {"a marker eight levels up is not found",
         "",
         "",
         [](const GameConfig& c, const fs::path& d) { EXPECT_EQ(c.project_root, d / "m/1/2/3/4/5/6/7/8"); },
         {{"m/1/2/3/4/5/6/7/8/game.toml", text()}, {"m/.gitignore", ""}},
         "m/1/2/3/4/5/6/7/8/game.toml"},
        {"a hex value written as a TOML integer",
         kGameHead + "load_address = 0x80010000\ntext_size = \"0x2000\"\n" + kRec, kLibrary},
        {"a boolean written as a string", text("", "strict = \"false\"\n"), kLibrary},
    };
    for (const Case& c : cases) run_case(c);
}

// Pins what the loader fills in by itself. These values are what a game.toml gets for each key it
// omits, so a changed default shows up here first.
TEST(GameConfigLoad, MinimalFixtureTakesTheDefaults) {
    run_case({"minimal", "@minimal.toml", "", [](const GameConfig& c, const fs::path& d) {
                  EXPECT_EQ(c.name, "Demo");
                  EXPECT_EQ(c.id, "");
                  EXPECT_EQ(c.players, 1);
                  EXPECT_EQ(c.exe, d / "main.exe");
                  EXPECT_EQ(c.load_address, 0x80010000u);
                  EXPECT_EQ(c.entry_pc, 0x80010000u);  // no executable: the load address
                  EXPECT_EQ(c.text_size, 0x2000u);
                  // With no main.exe in the folder there is no header to ask, so this is the fixed
                  // fallback.
                  EXPECT_EQ(c.stack_base, 0x801FFFF0u);
                  EXPECT_TRUE(c.discs.empty());
                  // The flag exists because 0 is a valid checksum; disc_crc alone could not tell
                  // an absent key from a given "0".
                  EXPECT_FALSE(c.has_disc_crc);
                  // For the same reason a lead-out of 0 needs a flag beside it; the full fixture
                  // has that case.
                  EXPECT_FALSE(c.has_required_leadout_lba);
                  EXPECT_EQ(c.local_viewport, "");
                  EXPECT_EQ(c.seeds, d / "seeds.txt");
                  // An absent optional path stays empty. Were it joined to the root like the
                  // others, it would come out as the project folder.
                  EXPECT_EQ(c.bios_thunks, fs::path());
                  EXPECT_EQ(c.bios_config, fs::path());
                  EXPECT_EQ(c.out_dir, d / "generated");
                  EXPECT_TRUE(c.strict);
                  EXPECT_EQ(c.discovery, "whole-image");
                  // Derived from the executable's file name without its suffix, main.exe giving
                  // "main", because no out_stem is set.
                  EXPECT_EQ(c.out_stem, "main");
                  EXPECT_TRUE(c.patches.empty());
                  EXPECT_TRUE(c.load_charge_batch_funcs.empty());
                  EXPECT_EQ(c.vsync_query_func, 0u);
                  EXPECT_FALSE(c.event_horizon_any);
                  EXPECT_FALSE(c.offer_vulkan);
              }});
}

// ---- [game] ---------------------------------------------------------------------------------

TEST(GameConfigLoad, GameTable) {
    // All four header values differ from what the loader falls back to, so a check can tell where
    // a value came from: the entry is not the load address and the stack is not 0x801FFFF0.
    const std::string exe_1800 = exe_image(0x80010000, 0x80010100, 0x1800, 0x801FFF00);
    // Each of the four addresses is decided separately: the key in the file first, then the
    // executable's header, then a fallback for entry_pc and stack_base. load_address and text_size
    // have no fallback, hence their own messages, with load_address looked at first. An executable
    // that is too short counts as one that gives nothing, so the missing key is reported and not
    // the bad file.
    const Case cases[] = {
        {"load_address given, the rest from the header",
         kGameHead + "load_address = \"0x80020000\"\n" + kRec,
         "",
         [](const GameConfig& c, const fs::path&) {
             EXPECT_EQ(c.load_address, 0x80020000u);  // the file wins over the header
             // Still the header's entry although load_address was moved to 0x80020000; the load
             // address stands in for it just when there is no header value.
             EXPECT_EQ(c.entry_pc, 0x80010100u);
             EXPECT_EQ(c.text_size, 0x2000u);  // 0x1800 rounded up to 4 KiB
             EXPECT_EQ(c.stack_base, 0x801FFF00u);
         },
         {{"main.exe", exe_1800}}},
        {"nothing given, all from the header",
         kGameHead + kRec,
         "",
         [](const GameConfig& c, const fs::path&) {
             EXPECT_EQ(c.load_address, 0x80010000u);
             EXPECT_EQ(c.text_size, 0x3000u);       // already a multiple of 4 KiB
             EXPECT_EQ(c.stack_base, 0x801FFFF0u);  // the header gives none
         },
         {{"main.exe", exe_image(0x80010000, 0x80010000, 0x3000, 0)}}},
        {"all four given, no executable",
         kGameHead + kAddresses + "entry_pc = \"0x80010008\"\nstack_base = \"0x801F0000\"\n" + kRec, "",
         [](const GameConfig& c, const fs::path&) {
             // Both differ from the fallbacks of 0x80010000 and 0x801FFFF0, which proves that the
             // keys were read.
             EXPECT_EQ(c.entry_pc, 0x80010008u);
             EXPECT_EQ(c.stack_base, 0x801F0000u);
         }},
        {"all four given, the executable is never opened",
         kGameHead + kAddresses + "entry_pc = \"0x80010008\"\nstack_base = \"0x801F0000\"\n" + kRec,
         "",
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.text_size, 0x2000u); },
         {{"main.exe", exe_1800}}},
        {"no load_address, no executable", kGameHead + kRec,
         "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header"},
        {"no load_address, a rejected executable",
         kGameHead + kRec,
         "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header",
         nullptr,
         {{"main.exe", "PS-X EXE but far too short"}}},
        {"no text_size, no executable", kGameHead + "load_address = \"0x80010000\"\n" + kRec,
         "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header"},
        {"no load_address and a bad text_size: load_address first", kGameHead + "text_size = \"zz\"\n" + kRec,
         "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header"},
        {"a hex text that does not convert", kGameHead + "load_address = \"zz\"\ntext_size = \"0x2000\"\n" + kRec,
         "config field 'game.load_address': expected hex string, got 'zz' (..."},
        {"no [game]", kRec, "<ABS>: missing [game] (or [program]) block"},
        {"[program] alone", replace_all(text(), "[game]", "[program]"), "",
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.name, "Demo"); }},
        {"[game] wins over [program]", text() + "[program]\nname = \"Other\"\n", "",
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.name, "Demo"); }},
        {"neither exe nor rom", "[game]\nname = \"Demo\"\n" + kAddresses + kRec,
         "<ABS>: [game] missing 'exe' or 'rom' field"},
        {"no name", "[game]\nexe = \"main.exe\"\n" + kAddresses + kRec, kLibrary},
        {"[game] not a table", "game = 5\n" + kRec, kLibrary},
        {"rom in a folder, upper-case suffix", "[game]\nname = \"D\"\nrom = \"sub/disc.BIN\"\n" + kAddresses + kRec, "",
         [](const GameConfig& c, const fs::path& d) {
             // rom stands in for a missing exe, and its folder is kept in the path.
             EXPECT_EQ(c.exe, d / "sub/disc.BIN");
             // The stem drops the folder and the suffix, the latter in upper case too.
             EXPECT_EQ(c.out_stem, "disc");
         }},
        {"exe wins over rom; backslashes split",
         "[game]\nname = \"D\"\nexe = \"bin\\\\MAIN.EXE\"\nrom = \"r.bin\"\n" + kAddresses + kRec, "",
         [](const GameConfig& c, const fs::path& d) {
             // The file holds a single backslash between bin and MAIN.EXE, after C++ and TOML have
             // each removed one level of escaping. It counts as a folder separator on any
             // platform, so the expected path can be written with a slash.
             EXPECT_EQ(c.exe, d / "bin/MAIN.EXE");
             // The letters keep their case; only the folder and suffix go.
             EXPECT_EQ(c.out_stem, "MAIN");
         }},
        {"an executable without a suffix", "[game]\nname = \"D\"\nexe = \"/abs/game\"\n" + kAddresses + kRec, "",
         [](const GameConfig& c, const fs::path&) {
             // An absolute path is left alone and not put under the project root.
             EXPECT_EQ(c.exe, fs::path("/abs/game"));
             EXPECT_EQ(c.out_stem, "game");
         }},
        {"discs win over disc; serials and crc", text("discs = []\ndisc = \"x.cue\"\ndisc_crc = \"0\"\nplayers = -3\n"),
         "",
         [](const GameConfig& c, const fs::path&) {
             // The presence of discs decides, not its content: the empty list wins and x.cue is
             // dropped.
             EXPECT_TRUE(c.discs.empty());
             EXPECT_TRUE(c.has_disc_crc);
             // A given checksum of "0" is a real value, which is why the flag is checked along
             // with it.
             EXPECT_EQ(c.disc_crc, 0u);
             // players has no range check; a negative number passes through.
             EXPECT_EQ(c.players, -3);
         }},
        {"disc alone", text("disc = \"x.cue\"\nplayers = 0\n"), "",
         [](const GameConfig& c, const fs::path& d) {
             // Guards the index below. An ASSERT leaves just this lambda, so the driver carries on
             // with the next case.
             ASSERT_EQ(c.discs.size(), 1u);
             EXPECT_EQ(c.discs[0], d / "x.cue");
             EXPECT_EQ(c.players, 0);
         }},
        {"players keeps its low 32 bits", text("players = 0x100000002\n"), "",
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.players, 2); }},
        {"a disc_crc that does not convert", text("disc_crc = \"xyz\"\n"),
         "config field 'game.disc_crc': expected hex string, got 'xyz' (..."},
    };
    for (const Case& c : cases) run_case(c);
}

// ---- [netplay] ------------------------------------------------------------------------------

TEST(GameConfigLoad, NetplayTable) {
    // Viewport keys depend on each other, and the cases fix which complaint comes first. The mark
    // 0x80010000 and 0x00010000 name one word, since both have the physical address 0x10000, and
    // count as a duplicate. 0x80800000 is physical 0x800000, the first address past the 8 MiB
    // window. In the last case the netplay key stands before text(), because behind any header it
    // would belong to that table.
    const Case cases[] = {
        {"16 width sites",
         text("", "", kViewport + "local_viewport_width_sites = " + hex_list(16, 0x80010000, 4) + "\n"), "",
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.local_viewport_width_sites.size(), 16u); }},
        {"17 width sites",
         text("", "", kViewport + "local_viewport_width_sites = " + hex_list(17, 0x80010000, 4) + "\n"),
         "[netplay] local_viewport_width_sites supports at most 16 sites"},
        {"width sites without a renderer",
         text("", "",
              "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_width_sites = [\"0x80010000\"]\n"),
         "[netplay] local_viewport_width_sites requires projection renderer"},
        {"width sites with native_wide",
         text("", "",
              "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = "
              "\"native_wide\"\nlocal_viewport_width_sites = [\"0x80010000\"]\n"),
         "[netplay] local_viewport_width_sites requires projection renderer"},
        {"KUSEG and KSEG0 views are one site",
         text("", "", kViewport + "local_viewport_width_sites = [\"0x80010000\", \"0x00010000\"]\n"),
         "[netplay] duplicate local_viewport_width_sites address"},
        {"a width site off a word boundary",
         text("", "", kViewport + "local_viewport_width_sites = [\"0x80010002\"]\n"),
         "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
        {"a width site past main RAM", text("", "", kViewport + "local_viewport_width_sites = [\"0x80800000\"]\n"),
         "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
        {"an unknown local viewport, lowered", text("", "", "[netplay]\nlocal_viewport = \"Horizontal\"\n"),
         "[netplay] local_viewport must be \"vertical_split\", got 'horizontal'"},
        {"an empty local viewport is none", text("", "", "[netplay]\nlocal_viewport = \"\"\n"), ""},
        {"aspect without a viewport", text("", "", "[netplay]\nlocal_viewport_aspect = \"16:9\"\n"),
         "[netplay] local_viewport_aspect requires local_viewport"},
        {"aspect 4:3", text("", "", kViewport + "local_viewport_aspect = \"4:3\"\n"),
         "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '4:3'"},
        {"an empty renderer",
         text("", "", "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"\"\n"),
         "[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got ''"},
        {"a renderer without a viewport", text("", "", "[netplay]\nlocal_viewport_renderer = \"Projection\"\n"),
         "[netplay] local_viewport_renderer requires local_viewport"},
        {"state address without values", text("", "", kViewport + "local_viewport_state_addr = \"0x800F0000\"\n"),
         "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together"},
        {"state values empty",
         text("", "", kViewport + "local_viewport_state_addr = \"0\"\nlocal_viewport_state_values = []\n"),
         "[netplay] local_viewport_state_values must not be empty"},
        {"state without a viewport, before the address converts",
         text("", "", "[netplay]\nlocal_viewport_state_addr = \"zz\"\nlocal_viewport_state_values = [\"1\"]\n"),
         "[netplay] local_viewport_state_addr requires local_viewport"},
        {"netplay not a table", "netplay = 1\n" + text(), kLibrary},
    };
    for (const Case& c : cases) run_case(c);
}

// ---- [recompiler] ---------------------------------------------------------------------------

std::string patch(const char* id, const char* address, bool with_replacement = true) {
    // One element of the patch array; calling it twice and joining the results gives two patches.
    // Without the replacement line a required key is missing, which toml11 reports by itself. id
    // and address are pasted in unescaped, so they must not contain quotes or backslashes.
    return std::string("[[recompiler.patch]]\nid = \"") + id + "\"\naddress = \"" + address +
           "\"\nexpected = \"0x1\"\n" + (with_replacement ? "replacement = \"0x0\"\n" : "");
}

// Missing parts of [recompiler] are reported by the loader's own messages, while a patch that
// lacks a key fails inside toml11. For patches the physical address is what has to be unique, so
// 0x80012340 and 0x00012340 collide, and the message shows the physical form.
TEST(GameConfigLoad, RecompilerTable) {
    // Several cases carry two faults to pin the order of checks: an empty patch id is reported
    // before the misaligned address, and a bad mod site before a later element that does not
    // convert. The latter means the sites are converted and checked one at a time and not in two
    // passes.
    const Case cases[] = {
        {"no [recompiler]", kGameHead + kAddresses, "<ABS>: missing [recompiler] block"},
        {"no seeds", kGameHead + kAddresses + "[recompiler]\nstrict = true\n",
         "<ABS>: [recompiler] missing 'seeds' field"},
        {"patches at KUSEG and KSEG0 views of one word",
         text("", "", patch("a", "0x80012340") + patch("b", "0x00012340")),
         "<ABS>: duplicate [[recompiler.patch]] physical address 0x00012340 (KUSEG/KSEG aliases are one site)"},
        {"two patches with one id", text("", "", patch("a", "0x80012340") + patch("a", "0x80012344")),
         "<ABS>: duplicate [[recompiler.patch]] id 'a'"},
        {"a patch off a word boundary", text("", "", patch("p1", "0x80012342")),
         "<ABS>: recompiler patch 'p1' address 0x80012342 is not instruction-aligned"},
        {"an empty id before the alignment", text("", "", patch("", "0x80012342")),
         "recompiler.patch.id must not be empty"},
        {"a patch without replacement", text("", "", patch("a", "0x80012340", false)), kLibrary},
        {"a patch without note, in KSEG1", text("", "", patch("a", "0xA0012340")), "",
         [](const GameConfig& c, const fs::path&) {
             // A failed size check leaves the lambda before patches[0] could read past the end.
             ASSERT_EQ(c.patches.size(), 1u);
             EXPECT_EQ(c.patches[0].address, 0xA0012340u);  // kept as written
             // note is optional and reads as empty, unlike replacement.
             EXPECT_EQ(c.patches[0].note, "");
         }},
        {"discovery with a capital", text("", "discovery = \"Reachable\"\n"),
         "<ABS>: [recompiler].discovery must be 'whole-image' or 'reachable'"},
        {"discovery with an underscore", text("", "discovery = \"whole_image\"\n"),
         "<ABS>: [recompiler].discovery must be 'whole-image' or 'reachable'"},
        {"an absolute out_dir stays", text("", "out_dir = \"/var/out\"\nout_stem = \"x.exe\"\n"), "",
         [](const GameConfig& c, const fs::path&) {
             // An absolute out_dir is not joined to the project root.
             EXPECT_EQ(c.out_dir, fs::path("/var/out"));
             EXPECT_EQ(c.out_stem, "x.exe");  // as written
         }},
        {"load-charge batch copies the hot functions",
         text("", "hot_funcs = [\"0x80010000\", \"0x80020000\"]\nload_charge_batch = true\n"), "",
         [](const GameConfig& c, const fs::path&) {
             // The switch is on and no list of its own is given, so the batch takes over hot_funcs
             // in the same order.
             EXPECT_EQ(c.load_charge_batch_funcs, (std::vector<uint32_t>{0x80010000u, 0x80020000u}));
         }},
        {"load-charge batch with an empty list",
         text("", "hot_funcs = [\"0x80010000\"]\nload_charge_batch = true\nload_charge_batch_funcs = []\n"), "",
         [](const GameConfig& c, const fs::path&) {
             // An empty list counts as no list, so hot_funcs is used here as well; the batch
             // cannot be emptied this way while the switch is on.
             EXPECT_EQ(c.load_charge_batch_funcs, std::vector<uint32_t>{0x80010000u});
         }},
        {"load-charge batch keeps its own list",
         text("",
              "hot_funcs = [\"0x80010000\", \"1\"]\nload_charge_batch = true\nload_charge_batch_funcs = "
              "[\"0x80030000\"]\n"),
         "",
         [](const GameConfig& c, const fs::path&) {
             // A list with entries replaces hot_funcs and is not merged with it: neither
             // 0x80010000 nor 1 turns up.
             EXPECT_EQ(c.load_charge_batch_funcs, std::vector<uint32_t>{0x80030000u});
         }},
        {"no batch without the switch", text("", "hot_funcs = [\"0x80010000\"]\n"), "",
         [](const GameConfig& c, const fs::path&) { EXPECT_TRUE(c.load_charge_batch_funcs.empty()); }},
        {"a mod site in the top segment", text("", "mod_instruction_sites = [\"0xC0000000\"]\n"),
         "mod instruction site must be aligned main RAM"},
        {"a mod site off a word boundary", text("", "mod_instruction_sites = [\"0x80010002\"]\n"),
         "mod instruction site must be aligned main RAM"},
        {"a mod site at physical 8 MiB", text("", "mod_instruction_sites = [\"0x80800000\"]\n"),
         "mod instruction site must be aligned main RAM"},
        {"a bad mod site before a later bad text", text("", "mod_instruction_sites = [\"0x80800000\", \"zz\"]\n"),
         "mod instruction site must be aligned main RAM"},
        {"a mod site in KSEG1", text("", "mod_instruction_sites = [\"0xA07FFFFC\"]\n"), "",
         [](const GameConfig& c, const fs::path&) {
             // The last word that is allowed: 0xA07FFFFC is physical 0x7FFFFC, four bytes below
             // the 8 MiB limit. The address keeps its KSEG1 prefix in the result.
             EXPECT_EQ(c.mod_instruction_sites, std::vector<uint32_t>{0xA07FFFFCu});
         }},
    };
    for (const Case& c : cases) run_case(c);
}

// ---- [data_shards], [video] offer, [load_accel.vsync_query] ------------------------------------

TEST(GameConfigLoad, VsyncQueryShardsAndOffer) {
    // The complete set of keys. The address "0" is deliberate: it shows that the rule of five asks
    // whether a key is present and not whether its value is nonzero. Each value is its own so that
    // a mix-up between fields would show.
    const std::string five =
        "func = \"0x80050000\"\ncounter_addr = \"0\"\ngpustat_ptr_addr = \"1\"\ntimer1_ptr_addr = "
        "\"2\"\ntimer1_cache_addr = \"3\"\n";
    // The vsync_query keys come all together or not at all, and the second case gets its four by
    // cutting the last line from the full set. With none of them the table is skipped early, so
    // even event_horizon_sites = 5, a wrong type, passes unnoticed; with all five the horizon
    // lists are read and their texts must convert.
    const Case cases[] = {
        {"func alone", text("", "", "[load_accel.vsync_query]\nfunc = \"0x80050000\"\n"), kVsyncTogether},
        {"four of five",
         text("", "", "[load_accel.vsync_query]\n" + replace_all(five, "timer1_cache_addr = \"3\"\n", "")),
         kVsyncTogether},
        {"all five, horizons absent", text("", "", "[load_accel.vsync_query]\n" + five), "",
         [](const GameConfig& c, const fs::path&) {
             EXPECT_EQ(c.vsync_query_func, 0x80050000u);
             EXPECT_EQ(c.vsync_query_timer1_cache_addr, 3u);
             // Stays false because neither horizon list is given.
             EXPECT_FALSE(c.event_horizon_any);
         }},
        {"none of five: horizons are not even read",
         text("", "", "[load_accel.vsync_query]\nevent_horizon_sites = 5\n"), "",
         [](const GameConfig& c, const fs::path&) { EXPECT_TRUE(c.event_horizon_sites.empty()); }},
        {"load_accel without vsync_query", text("", "", "[load_accel]\nother = 1\n"), ""},
        {"a bad horizon text",
         text("", "", "[load_accel.vsync_query]\n" + five + "event_horizon_extra_sites = [\"q\"]\n"),
         "config field 'load_accel.vsync_query.event_horizon_extra_sites': expected hex string, got 'q' (..."},
        {"a shard function that does not convert", text("", "", "[data_shards]\nfuncs = [\"0x1\", \"nope\"]\n"),
         "config field 'data_shards.funcs': expected hex string, got 'nope' (..."},
        {"[video] without offer_vulkan", text("", "", "[video]\nvsync = \"on\"\n"), "",
         [](const GameConfig& c, const fs::path&) { EXPECT_FALSE(c.offer_vulkan); }},
        {"offer_vulkan", text("", "", "[video]\noffer_vulkan = true\n"), "",
         [](const GameConfig& c, const fs::path&) {
             // One key sets two fields, in the game config and in its runtime part, and both have
             // to agree.
             EXPECT_TRUE(c.offer_vulkan);
             EXPECT_TRUE(c.runtime.offer_vulkan);
         }},
    };
    for (const Case& c : cases) run_case(c);
}

// ---- The run-time blocks ----------------------------------------------------------------------

// A loading file with the given run-time tables.
std::string rt(const std::string& tables) { return text("", "", tables); }

// Pins the starting values of the run-time settings when none of their tables exists. The front
// ends of the other tests build on them: a has_ flag that is false here is what marks a key as not
// given.
TEST(GameConfigLoad, RuntimeInitialValues) {
    run_case({"no run-time tables", text(), "", [](const GameConfig& c, const fs::path&) {
                  const RuntimeConfig& r = c.runtime;
                  EXPECT_EQ(r.language, "en");
                  // One failure here says that some flag is off but not which one; the expression
                  // is printed, not the single values.
                  EXPECT_TRUE(r.openbios && r.bios_hle && r.hle_scheduler && r.antialiasing && r.accurate_blending);
                  EXPECT_TRUE(r.low_latency_input && r.offer_frame_interpolation && r.offer_skip_fmv);
                  EXPECT_TRUE(r.pgxp_position_fallback && r.multitap && r.multitap_analog);
                  // Joined with || under EXPECT_FALSE, so each of the flags has to be false.
                  EXPECT_FALSE(r.has_debug_port || r.fast_boot || r.overlay_cache || r.has_tessaly_timing ||
                               r.has_pad_mode);
                  EXPECT_EQ(r.renderer, 1);
                  EXPECT_EQ(r.vsync, 1);
                  EXPECT_EQ(r.dithering, 1);
                  // Thousandths of the supersample factor, so 1000 is 1.0 and a given 1.25 becomes
                  // 1250.
                  EXPECT_EQ(r.supersample_milli, 1000);
                  EXPECT_EQ(r.supersampling, 1u);
                  EXPECT_EQ(r.depth24_trailing_margin, 8u);
                  // Zero is what remains when the key is absent. No accepted text gives it:
                  // "native" is 1, "display" is -1 and other values are line counts.
                  EXPECT_EQ(r.internal_resolution, 0);
                  EXPECT_EQ(r.dynamic_resolution_min, 720);
                  EXPECT_EQ(r.resolution_reference_lines, 240u);
                  EXPECT_EQ(r.anisotropic_filtering, 1);
                  // Exact comparison of floating-point numbers works here because 0.5 and 4096
                  // have exact binary forms.
                  EXPECT_EQ(r.pgxp_tolerance, 0.5);
                  EXPECT_EQ(r.pgxp_depth_threshold, 4096.0);
                  EXPECT_EQ(r.scanline_strength, 0.5);
                  // Equal to the lowest value that [video] accepts; 3 is refused.
                  EXPECT_EQ(r.fmv_skip_no_xa_hold, 4);
                  EXPECT_EQ(r.buffer_ms, 180u);
                  // The ratio is held as two whole numbers, and 4:3 is also the narrowest one that
                  // can be set.
                  EXPECT_EQ(r.aspect_ratio_w, 4);
                  EXPECT_EQ(r.aspect_ratio_h, 3);
                  // Pad mode 1 is analog and 2 is digital, as the [controller] cases show; analog
                  // is thus the starting state of both ports.
                  EXPECT_EQ(r.p1_mode, 1);
                  EXPECT_EQ(r.p2_mode, 1);
                  EXPECT_EQ(r.multitap_port, 1u);
                  EXPECT_EQ(r.guest_cycle_scale, 1u);
                  EXPECT_EQ(r.tessaly_timing_mode, "stock");
                  EXPECT_TRUE(r.warm_cd_routes.empty());
              }});
}

// The language is looked up in three places, the strongest first: [runtime] language,
// [localization] default, [localization] language. Optional values differ in how strict they are:
// languages given as a text is ignored, yet an array element that is not a table fails in toml11.
TEST(GameConfigLoad, LocalizationAndRuntimeTables) {
    const Case cases[] = {
        {"[runtime] language wins",
         rt("[localization]\nlanguage = \"fr\"\ndefault = \"de\"\n[runtime]\nlanguage = \"it\"\n"), "",
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.runtime.language, "it"); }},
        {"default wins over language", rt("[localization]\nlanguage = \"fr\"\ndefault = \"de\"\n"), "",
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.runtime.language, "de"); }},
        {"languages given as a text", rt("[localization]\nlanguages = \"en\"\n"), "",
         [](const GameConfig& c, const fs::path&) { EXPECT_TRUE(c.runtime.languages.empty()); }},
        {"a languages element that is no table", rt("[localization]\nlanguages = [1]\n"), kLibrary},
        {"debug_port 65535", rt("[runtime]\ndebug_port = 65535\n"), "",
         [](const GameConfig& c, const fs::path&) {
             // The flag and the number are checked together at the highest port; 65536 and -1 in
             // the next cases are the first values outside the range.
             EXPECT_TRUE(c.runtime.has_debug_port);
             EXPECT_EQ(c.runtime.debug_port, 65535);
         }},
        {"debug_port 65536", rt("[runtime]\ndebug_port = 65536\n"),
         "[runtime] debug_port out of range (0..65535): 65536"},
        {"debug_port -1", rt("[runtime]\ndebug_port = -1\n"), "[runtime] debug_port out of range (0..65535): -1"},
        {"controller analog", rt("[runtime]\ncontroller = \"Analog\"\n"),
         "[runtime] controller must be 'digital' or 'dualshock', got 'analog'"},
        {"instant_max_per_frame 0", rt("[runtime]\ninstant_max_per_frame = 0\n"),
         "[runtime] instant_max_per_frame out of range (1..4096): 0"},
        {"persist dir leaving the project", rt("[runtime]\noverlay_capture_persist_dir = \"a/../b\"\n"),
         "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"persist dir with backslashed dots", rt("[runtime]\noverlay_capture_persist_dir = \"..\\\\x\"\n"),
         "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"persist dir absolute", rt("[runtime]\noverlay_capture_persist_dir = \"/abs\"\n"),
         "runtime.overlay_capture_persist_dir must be project-relative"},
        {"persist dir backslash-absolute", rt("[runtime]\noverlay_capture_persist_dir = \"\\\\abs\"\n"),
         "runtime.overlay_capture_persist_dir must be project-relative"},
        {"persist dir on a drive", rt("[runtime]\noverlay_capture_persist_dir = \"C:dir\"\n"),
         "runtime.overlay_capture_persist_dir must be project-relative"},
        {"persist dir with a NUL", rt("[runtime]\noverlay_capture_persist_dir = \"a\\u0000b\"\n"),
         "runtime.overlay_capture_persist_dir must not contain a NUL byte"},
        {"persist dir 1:dir and three dots", rt("[runtime]\noverlay_capture_persist_dir = \"1:dir/.../x\"\n"), "",
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.runtime.overlay_capture_persist_dir, "1:dir/.../x"); }},
        {"region floor as an integer", rt("[runtime]\noverlay_region_floor = 0x80010000\n"), "",
         [](const GameConfig& c, const fs::path&) {
             // The key takes a TOML integer as well as a hex text, unlike the addresses in [game].
             // 0x80010000 is physical 0x10000, the lowest floor allowed, while 0xFFFF lies one
             // below it.
             EXPECT_TRUE(c.runtime.has_overlay_region_floor);
             // The range is tested on the physical address, but the stored value keeps its prefix.
             EXPECT_EQ(c.runtime.overlay_region_floor, 0x80010000u);
         }},
        {"region floor below the window", rt("[runtime]\noverlay_region_floor = \"0xFFFF\"\n"),
         "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): "
         "0x0000FFFF"},
        {"region floor at 8 MiB", rt("[runtime]\noverlay_region_floor = 0x800000\n"),
         "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): "
         "0x00800000"},
        {"region floor past 32 bits", rt("[runtime]\noverlay_region_floor = 0x100000000\n"),
         "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): "
         "4294967296"},
        {"region floor as a boolean", rt("[runtime]\noverlay_region_floor = true\n"), kLibrary},
        {"empty autocompile command", rt("[runtime]\noverlay_autocompile_cmd = \"\"\n"), "",
         [](const GameConfig& c, const fs::path&) { EXPECT_FALSE(c.runtime.has_overlay_autocompile_cmd); }},
        {"a key of the wrong type stops the reading", rt("[runtime]\nfast_boot = 1\noverlay_region_floor = 5\n"),
         kLibrary},
        {"a native-block text that does not convert", rt("[runtime]\noverlay_native_block = [\"x1\"]\n"),
         "config field 'runtime.overlay_native_block': expected hex string, got 'x1' (..."},
    };
    for (const Case& c : cases) run_case(c);
}

// Covers the route array, the older single table and how the two combine. Errors name the entry by
// its index in the array, counted from 0.
TEST(GameConfigLoad, WarmCdRoutes) {
    // Uses the same first sector as routes() but arm 999, beyond the arms 0 to 16 built there, so
    // that it can be combined with them without a duplicate.
    const std::string deprecated = "[runtime.warm_cd_route]\narm_lba = 999\nlbas = [100]\n";
    // The limit of 16 applies to the array alone: with the deprecated table in front, 17 routes
    // load. That table goes first in the duplicate check, so a clash is blamed on array entry 0.
    // Its warning is due even if the load then fails. For sectors, 2147483648 is 2 to the power
    // 31, one more than the signed 32-bit field can hold.
    const Case cases[] = {
        {"one route takes the default budget", rt("[[runtime.warm_cd_routes]]\narm_lba = 23\nlbas = [24, 25, 26]\n"),
         "",
         [](const GameConfig& c, const fs::path&) {
             // Stops the lambda before warm_cd_routes[0] is read from an empty list.
             ASSERT_EQ(c.runtime.warm_cd_routes.size(), 1u);
             EXPECT_EQ(c.runtime.warm_cd_routes[0].arm_lba, 23);
             EXPECT_EQ(c.runtime.warm_cd_routes[0].lbas, (std::vector<int32_t>{24, 25, 26}));
             // The budget for a route that sets none and a [runtime] table that sets none either.
             EXPECT_EQ(c.runtime.warm_cd_routes[0].instant_max_per_frame, 32u);
         }},
        {"16 routes", rt(routes(16)), "",
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.runtime.warm_cd_routes.size(), 16u); }},
        {"17 routes", rt(routes(17)), "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"an empty route list", rt("[runtime]\nwarm_cd_routes = []\n"),
         "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"a route that is a number", rt("[runtime]\nwarm_cd_routes = [5]\n"),
         "[[runtime.warm_cd_routes]] entries must be tables"},
        {"a route without lbas", rt("[[runtime.warm_cd_routes]]\narm_lba = 1\n"),
         "[[runtime.warm_cd_routes]] entry 0 arm_lba and lbas are required"},
        {"a negative arming sector", rt("[[runtime.warm_cd_routes]]\narm_lba = -1\nlbas = [1]\n"),
         "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: -1"},
        {"no sectors", rt("[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = []\n"),
         "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
        {"65 sectors",
         rt("[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [" + replace_all(std::string(64, 'x'), "x", "1, ") +
            "1]\n"),
         "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
        {"a sector past 31 bits", rt("[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [5, 2147483648]\n"),
         "[[runtime.warm_cd_routes]] entry 0 LBA out of range: 2147483648"},
        {"a budget of 0", rt("[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [5]\ninstant_max_per_frame = 0\n"),
         "[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): 0"},
        {"a budget of 4097", rt("[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [5]\ninstant_max_per_frame = 4097\n"),
         "[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): 4097"},
        {"one arm and first sector twice",
         rt("[[runtime.warm_cd_routes]]\narm_lba = 7\nlbas = [8, 9]\n[[runtime.warm_cd_routes]]\narm_lba = 7\nlbas = "
            "[8]\n"),
         "[[runtime.warm_cd_routes]] entry 1 duplicates route arm 7 / first LBA 8"},
        {"one arm, another first sector",
         rt("[[runtime.warm_cd_routes]]\narm_lba = 7\nlbas = [8, 9]\n[[runtime.warm_cd_routes]]\narm_lba = 7\nlbas = "
            "[9]\n"),
         ""},
        {"a deprecated route on top of 16",
         rt(deprecated + routes(16)),
         "",
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.runtime.warm_cd_routes.size(), 17u); },
         {},
         "game.toml",
         kDeprecated},
        {"the deprecated route first in the duplicate check",
         rt(deprecated + "[[runtime.warm_cd_routes]]\narm_lba = 999\nlbas = [100, 1]\n"),
         "[[runtime.warm_cd_routes]] entry 0 duplicates route arm 999 / first LBA 100",
         nullptr,
         {},
         "game.toml",
         kDeprecated},
        {"a deprecated route that is no table",
         rt("[runtime]\nwarm_cd_route = 3\n"),
         kLibrary,
         nullptr,
         {},
         "game.toml",
         kDeprecated},
    };
    for (const Case& c : cases) run_case(c);
}

TEST(GameConfigLoad, TimingTables) {
    // A gate may be one table or an array of up to eight. Its address must be a multiple of its
    // size, which is 4 unless given, so 0x80010002 is refused by default and accepted with size =
    // 2. Size 3 is refused even at address 0, and 0x00800000 is the first address past the 8 MiB
    // window. The array of nine is made of eight repeated elements and a last one without a comma.
    const Case cases[] = {
        {"an empty [tessaly_timing]", rt("[tessaly_timing]\n"), "",
         [](const GameConfig& c, const fs::path&) {
             // The bare header is enough to set the flag; the mode keeps its starting value.
             EXPECT_TRUE(c.runtime.has_tessaly_timing);
             EXPECT_EQ(c.runtime.tessaly_timing_mode, "stock");
         }},
        {"extra_late -1", rt("[tessaly_timing]\nmode = \"Fast\"\nextra_late = -1\n"),
         "[tessaly_timing] extra_late out of range (0..60): -1"},
        {"guest_cycle_scale 65", rt("[timing]\nguest_cycle_scale = 65\n"), "[timing] guest_cycle_scale must be 1..64"},
        {"a gate off its default width", rt("[timing]\nguest_cycle_scale_gate = { addr = 0x80010002, value = 1 }\n"),
         "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"},
        {"a half-word gate", rt("[timing]\nguest_cycle_scale_gate = { addr = 0x80010002, value = 1, size = 2 }\n"), "",
         [](const GameConfig& c, const fs::path&) {
             // A single table ends up as a list with one element, so users of the config deal with
             // one form.
             ASSERT_EQ(c.runtime.guest_cycle_scale_gate.size(), 1u);
             EXPECT_EQ(c.runtime.guest_cycle_scale_gate[0].size, 2u);
             // An absent mask compares all 32 bits, also for a gate that is two bytes wide.
             EXPECT_EQ(c.runtime.guest_cycle_scale_gate[0].mask, 0xFFFFFFFFu);
         }},
        {"a gate in the ninth MiB", rt("[timing]\nguest_cycle_scale_gate = { addr = 0x00800000, value = 1 }\n"),
         "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"},
        {"a gate of size 3", rt("[timing]\nguest_cycle_scale_gate = { addr = 0, value = 1, size = 3 }\n"),
         "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"},
        {"a 33-bit mask", rt("[timing]\nguest_cycle_scale_gate = { addr = 0, value = 1, mask = 0x100000000 }\n"),
         "[timing] guest_cycle_scale_gate: mask must be 0..0xFFFFFFFF"},
        {"a gate without value", rt("[timing]\nguest_cycle_scale_gate = { addr = 0 }\n"), kLibrary},
        {"a gate that is a number", rt("[timing]\nguest_cycle_scale_gate = 4\n"), kLibrary},
        {"nine gates",
         rt("[timing]\nguest_cycle_scale_gate = [" +
            replace_all(std::string(8, 'x'), "x", "{ addr = 0, value = 0 }, ") + "{ addr = 0, value = 0 }]\n"),
         "[timing] guest_cycle_scale_gate: at most 8 predicates"},
        {"eight gates in order",
         rt("[timing]\nguest_cycle_scale_gate = [" +
            replace_all(std::string(7, 'x'), "x", "{ addr = 0, value = 0 }, ") + "{ addr = 4, value = 9 }]\n"),
         "",
         [](const GameConfig& c, const fs::path&) {
             ASSERT_EQ(c.runtime.guest_cycle_scale_gate.size(), 8u);
             // The last element differs from the seven before it, so finding it at index 7 proves
             // that the order of the file is kept.
             EXPECT_EQ(c.runtime.guest_cycle_scale_gate[7].addr, 4u);
             EXPECT_EQ(c.runtime.guest_cycle_scale_gate[7].value, 9u);
         }},
    };
    // A local array of cases is enough, since each one is used before the loop ends.
    for (const Case& c : cases) run_case(c);
}

// One [video], [audio] or [controller] key: the field it sets, or the message it fails with.
struct KeyCase {
    // The header name without brackets; run_key_cases adds them.
    const char* table;
    // Doubles as the case name in failure output. It may hold several keys joined by newlines, as
    // some [controller] entries do.
    const char* line;
    // Follows the same notation as Case::error: empty, kLibrary, or a message.
    std::string error;
    // Takes the run-time part alone, since these tables set no paths that need checking against
    // the case folder.
    std::function<void(const RuntimeConfig&)> check = nullptr;
};

// Turns each entry into a full Case with a sound [game] and [recompiler] in front, so that the key
// under test is the one possible cause of an error.
void run_key_cases(const std::vector<KeyCase>& cases) {
    for (const KeyCase& k : cases) {
        // Copied so that the wrapper below owns its function and does not depend on the entry.
        auto check = k.check;
        // An entry without a check must pass nullptr on. Wrapping it regardless would give
        // run_case a non-empty function that throws std::bad_function_call when called. The lambda
        // is converted by name because a lambda and nullptr have no common type for the
        // conditional operator.
        run_case({k.line, rt(std::string("[") + k.table + "]\n" + k.line + "\n"), k.error,
                  check ? std::function<void(const GameConfig&, const fs::path&)>(
                              [check](const GameConfig& c, const fs::path&) { check(c.runtime); })
                        : nullptr});
    }
}

// One message covers an unknown name, a number out of range and a wrong type such as 1.5, whether
// the value was written as a number or as text.
const char* const kIrMessage =
    "[video] internal_resolution must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines";

// Most limits are tested with the last accepted value and the first refused one. Two rules stand
// apart: scanline_strength is clamped, -3 to 0.0 and 7 to 1.0, where other keys fail, and the
// names here must be lower case, so "OpenGL" is refused.
TEST(GameConfigLoad, VideoTable) {
    // Numbers for a float key may be written as integers, so bloom = 2 loads, but not as text. The
    // nan entry matters because nan is neither below 0 nor above 2: a plain two-sided test would
    // let it through. supersample is stored in thousandths, so 1.0004 gives 1000.4 and ends as
    // 1000. The empty post_shader has to stay an empty path and not become the project folder.
    run_key_cases({
        {"video", "supersampling = 32", "", [](const RuntimeConfig& r) { EXPECT_EQ(r.supersampling, 32u); }},
        {"video", "supersampling = 33", "[video] supersampling out of range (1..32): 33"},
        {"video", "window_width = 639", "[video] window_width out of range (640..7680): 639"},
        {"video", "window_width = 7681", "[video] window_width out of range (640..7680): 7681"},
        {"video", "resolution_reference_lines = 120", "",
         [](const RuntimeConfig& r) { EXPECT_EQ(r.resolution_reference_lines, 120u); }},
        {"video", "depth24_trailing_margin = 65", "[video] depth24_trailing_margin out of range (0..64): 65"},
        {"video", "internal_resolution = 1080", "",
         [](const RuntimeConfig& r) { EXPECT_EQ(r.internal_resolution, 1080); }},
        {"video", "internal_resolution = \"1080\"", "",
         [](const RuntimeConfig& r) { EXPECT_EQ(r.internal_resolution, 1080); }},
        {"video", "internal_resolution = \"native\"", "",
         [](const RuntimeConfig& r) { EXPECT_EQ(r.internal_resolution, 1); }},
        {"video", "internal_resolution = \"display\"", "",
         [](const RuntimeConfig& r) { EXPECT_EQ(r.internal_resolution, -1); }},
        {"video", "internal_resolution = 1", kIrMessage},
        {"video", "internal_resolution = 8641", kIrMessage},
        {"video", "internal_resolution = \"8641\"", kIrMessage},
        {"video", "internal_resolution = 1.5", kIrMessage},
        {"video", "dynamic_resolution_min = \"4k\"", "",
         [](const RuntimeConfig& r) { EXPECT_EQ(r.dynamic_resolution_min, 2160); }},
        {"video", "dynamic_resolution_min = \"0\"",
         "[video] dynamic_resolution_min must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of "
         "lines"},
        {"video", "renderer = \"OpenGL\"", "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": OpenGL"},
        {"video", "renderer = \"software\"", "", [](const RuntimeConfig& r) { EXPECT_EQ(r.renderer, 0); }},
        {"video", "texture_filtering = \"xbr\"", "", [](const RuntimeConfig& r) { EXPECT_EQ(r.texture_filtering, 3); }},
        {"video", "texture_filtering = \"Bilinear\"",
         "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": Bilinear"},
        {"video", "dithering = \"scaled\"", "", [](const RuntimeConfig& r) { EXPECT_EQ(r.dithering, 1); }},
        {"video", "dithering = \"none\"", "[video] dithering must be \"on\", \"fine\" or \"off\": none"},
        {"video", "vsync = \"adaptive\"", "", [](const RuntimeConfig& r) { EXPECT_EQ(r.vsync, -1); }},
        {"video", "vsync = \"vrr\"", "", [](const RuntimeConfig& r) { EXPECT_EQ(r.vsync, 2); }},
        {"video", "vsync = \"immediate\"", "", [](const RuntimeConfig& r) { EXPECT_EQ(r.vsync, 0); }},
        {"video", "vsync = \"vsync\"", "", [](const RuntimeConfig& r) { EXPECT_EQ(r.vsync, 1); }},
        {"video", "vsync = \"fast\"", "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": fast"},
        {"video", "pgxp_seam = \"thin\"", "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\""},
        {"video", "crt_filter = \"pal\"",
         "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": pal"},
        {"video", "antialiasing_mode = \"msaa\"",
         "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": msaa"},
        {"video", "fmv_filter = \"cubic\"",
         "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": cubic"},
        {"video", "texture_lod = \"on\"", "[video] texture_lod must be \"off\" or \"mipmap\": on"},
        {"video", "frame_generation_method = \"warp\"",
         "[video] frame_generation_method must be \"redraw\"|\"reprojection\": warp"},
        {"video", "bloom = 2", "", [](const RuntimeConfig& r) { EXPECT_EQ(r.bloom, 2.0f); }},
        {"video", "bloom = 2.01", "[video] bloom out of range (0.0..2.0): 2.01"},
        {"video", "bloom = nan", "[video] bloom out of range (0.0..2.0): nan"},
        {"video", "bloom = \"1\"", kLibrary},
        {"video", "supersample = 1.25", "", [](const RuntimeConfig& r) { EXPECT_EQ(r.supersample_milli, 1250); }},
        {"video", "supersample = 1.0004", "", [](const RuntimeConfig& r) { EXPECT_EQ(r.supersample_milli, 1000); }},
        {"video", "supersample = 4", "", [](const RuntimeConfig& r) { EXPECT_EQ(r.supersample_milli, 4000); }},
        {"video", "supersample = 0.99", "[video] supersample out of range (1.0..4.0): 0.99"},
        {"video", "scanline_strength = -3", "", [](const RuntimeConfig& r) { EXPECT_EQ(r.scanline_strength, 0.0); }},
        {"video", "scanline_strength = 7", "", [](const RuntimeConfig& r) { EXPECT_EQ(r.scanline_strength, 1.0); }},
        {"video", "anisotropic_filtering = 0", "[video] anisotropic_filtering must be 1..16: 0"},
        {"video", "anisotropic_filtering = 17", "[video] anisotropic_filtering must be 1..16: 17"},
        {"video", "frame_interpolation_fps = 90", "",
         [](const RuntimeConfig& r) { EXPECT_EQ(r.frame_interpolation_fps, 90); }},
        {"video", "frame_interpolation_fps = 60", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"video", "frame_interpolation_fps = -5", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"video", "fmv_skip_no_xa_hold = 3", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"video", "fmv_skip_no_xa_hold = 3601", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"video", "fmv_skip_no_xa_hold = 4", "", [](const RuntimeConfig& r) { EXPECT_EQ(r.fmv_skip_no_xa_hold, 4); }},
        {"video", "aspect_ratio = \"2:1\"", "",
         [](const RuntimeConfig& r) {
             // Both halves are stored as written. 2:1 lies between the limits 4:3 and 32:9, while
             // 3:4 in the next entry is too narrow.
             EXPECT_EQ(r.aspect_ratio_w, 2);
             EXPECT_EQ(r.aspect_ratio_h, 1);
         }},
        {"video", "aspect_ratio = \"3:4\"",
         "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): "
         "3:4"},
        {"video", "post_shader = \"\"", "", [](const RuntimeConfig& r) { EXPECT_EQ(r.post_shader, fs::path()); }},
    });
}

// Unlike the [video] names, pad modes are accepted in any case: "Digital" works. The shortcut name
// is compared exactly, and it is checked before its missing button is, which is why "Rewind" gets
// the message about names. Without a shortcut the button is not even read, so the integer 5 does
// no harm.
TEST(GameConfigLoad, AudioAndControllerTables) {
    run_key_cases({
        {"audio", "buffer_ms = 30", "", [](const RuntimeConfig& r) { EXPECT_EQ(r.buffer_ms, 30u); }},
        {"audio", "buffer_ms = 29", "[audio] buffer_ms out of range (30..500): 29"},
        {"audio", "buffer_ms = 501", "[audio] buffer_ms out of range (30..500): 501"},
        {"controller", "default_analog = false\np1_mode = \"analog\"", "",
         [](const RuntimeConfig& r) {
             // The specific key beats the general one: default_analog = false makes both pads
             // digital, and p1_mode then brings the first one back to analog.
             EXPECT_EQ(r.p1_mode, 1);
             // Port 2 has no key of its own and keeps what default_analog set.
             EXPECT_EQ(r.p2_mode, 2);
             EXPECT_TRUE(r.has_pad_mode);
         }},
        {"controller", "p2_mode = \"Digital\"", "", [](const RuntimeConfig& r) { EXPECT_EQ(r.p2_mode, 2); }},
        {"controller", "p2_analog = false\np2_mode = \"dualshock\"", "",
         [](const RuntimeConfig& r) { EXPECT_EQ(r.p2_mode, 1); }},
        {"controller", "p1_mode = \"hybrid\"",
         "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml "
         "value. Use "
         "\"analog\" or \"digital\" here."},
        {"controller", "p1_device = \"\"", "", [](const RuntimeConfig& r) { EXPECT_FALSE(r.has_p1_device); }},
        {"controller", "deadzone = 32767", "", [](const RuntimeConfig& r) { EXPECT_TRUE(r.has_deadzone); }},
        {"controller", "deadzone = 32768", "[controller] deadzone out of range (0..32767): 32768"},
        {"controller", "deadzone = -1", "[controller] deadzone out of range (0..32767): -1"},
        {"controller", "anti_deadzone = 40000", "[controller] anti_deadzone out of range (0..32767): 40000"},
        {"controller", "multitap_port = 3", "[controller] multitap_port must be 1 or 2, got 3"},
        {"controller", "multitap_port = 0", "[controller] multitap_port must be 1 or 2, got 0"},
        {"controller", "multitap = false", "",
         [](const RuntimeConfig& r) {
             EXPECT_FALSE(r.multitap);
             // A given false has to be told apart from an absent key, whose starting value is
             // true.
             EXPECT_TRUE(r.has_multitap);
         }},
        {"controller", "direct_shortcut = \"rewind\"", "[controller] direct_shortcut needs direct_shortcut_button"},
        {"controller", "direct_shortcut = \"Rewind\"",
         "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, got "
         "'Rewind'"},
        {"controller", "direct_shortcut_button = 5", "",
         [](const RuntimeConfig& r) { EXPECT_EQ(r.direct_shortcut_button, ""); }},
    });
}

// ---- Every table at once ----------------------------------------------------------------------

void check_full_game(const GameConfig& c, const fs::path& d) {
    // The numbers and texts below mirror full.toml, so a change there needs the matching change
    // here. The case folder holds the licence, hence it is the root that relative paths are joined
    // to.
    EXPECT_EQ(c.project_root, d);
    EXPECT_EQ(c.name, "Demo Disc");
    EXPECT_EQ(c.id, "DEMO-00001");
    EXPECT_EQ(c.region, "NTSC-U");
    EXPECT_EQ(c.players, 2);
    EXPECT_EQ(c.exe, d / "bin/MAIN.EXE");
    EXPECT_EQ(c.load_address, 0x80010000u);
    EXPECT_EQ(c.entry_pc, 0x80010100u);
    EXPECT_EQ(c.text_size, 0x6000u);
    EXPECT_EQ(c.stack_base, 0x801FFF00u);
    // The relative image goes under the root and the absolute one stays as it is.
    EXPECT_EQ(c.discs, (std::vector<fs::path>{d / "disc1.cue", "/discs/disc2.cue"}));
    // An empty serial keeps its place in the list, so the entries stay in step with the two discs.
    EXPECT_EQ(c.disc_serials, (std::vector<std::string>{"SLUS-00001", ""}));
    EXPECT_TRUE(c.has_disc_crc);
    EXPECT_EQ(c.disc_crc, 0xDEADBEEFu);
    EXPECT_EQ(c.disc_sha1, "abcdef0123");
    EXPECT_TRUE(c.require_cue);
    EXPECT_EQ(c.required_tracks, 3);
    EXPECT_TRUE(c.has_required_leadout_lba);
    // Zero together with a set flag: a given value and not an absent key.
    EXPECT_EQ(c.required_leadout_lba, 0u);
    EXPECT_EQ(c.required_disc_fp, "abc1");
    EXPECT_EQ(c.required_disc_fps, (std::vector<std::string>{"dd", "ee"}));
    EXPECT_EQ(c.local_viewport, "vertical_split");
    EXPECT_EQ(c.local_viewport_aspect, "fixed");
    EXPECT_EQ(c.local_viewport_renderer, "projection");
    // Three views of main RAM, kept as written. Their physical addresses 0x10000, 0x10004 and
    // 0x10008 differ, so the duplicate check lets them pass.
    EXPECT_EQ(c.local_viewport_width_sites, (std::vector<uint32_t>{0x80010000u, 0x00010004u, 0xA0010008u}));
    EXPECT_EQ(c.local_viewport_state_addr, 0x800F0000u);
    // Repeated values are kept; only the width sites have to be unique.
    EXPECT_EQ(c.local_viewport_state_values, (std::vector<uint32_t>{1, 2, 2}));
    EXPECT_TRUE(c.content_negotiation);
    EXPECT_EQ(c.seeds, d / "tools/seeds.txt");
    EXPECT_EQ(c.bios_thunks, d / "thunks.json");
    EXPECT_EQ(c.bios_config, fs::path("/etc/bios.toml"));
    EXPECT_EQ(c.out_dir, d / "out");
    EXPECT_FALSE(c.strict);
    EXPECT_EQ(c.discovery, "reachable");
    // An empty stem is kept as a value. Had the key been absent, bin/MAIN.EXE would have given
    // "MAIN".
    EXPECT_EQ(c.out_stem, "");
    // If this fails, the rest of this function is skipped, but the caller still goes on to
    // check_full_runtime.
    ASSERT_EQ(c.patches.size(), 2u);
    EXPECT_EQ(c.patches[0].id, "nop-wait");
    EXPECT_EQ(c.patches[0].address, 0x80012340u);
    EXPECT_EQ(c.patches[0].expected, 0x1440FFFFu);
    EXPECT_EQ(c.patches[0].replacement, 0u);
    EXPECT_EQ(c.patches[0].note, "skip the wait");
    EXPECT_EQ(c.patches[1].replacement, 0x24020001u);
    EXPECT_EQ(c.patches[1].note, "");
    // The shard functions are taken over with their repetitions.
    EXPECT_EQ(c.data_shard_funcs, (std::vector<uint32_t>{0x80040000u, 0x80040000u}));
    EXPECT_EQ(c.mod_function_entry_funcs, std::vector<uint32_t>{0x80020000u});
    // The first, third and fourth entries are the same physical word, 0x10000. Unlike patches and
    // width sites, mod sites may repeat.
    EXPECT_EQ(c.mod_instruction_sites, (std::vector<uint32_t>{0x80010000u, 0xA0001000u, 0x00010000u, 0x80010000u}));
    EXPECT_EQ(c.hot_funcs, (std::vector<uint32_t>{0x80030000u, 0x80030100u}));
    EXPECT_TRUE(c.load_charge_batch);
    // Compared with the other field and not with a list, because the batch is expected to be a
    // copy of the hot functions.
    EXPECT_EQ(c.load_charge_batch_funcs, c.hot_funcs);
    EXPECT_EQ(c.vsync_query_func, 0x80050000u);
    EXPECT_EQ(c.vsync_query_counter_addr, 0x800A0000u);
    EXPECT_EQ(c.vsync_query_gpustat_ptr_addr, 0x800A0004u);
    EXPECT_EQ(c.vsync_query_timer1_ptr_addr, 0x800A0008u);
    // An address of 0 counts as set, so the rule that all five keys go together is met.
    EXPECT_EQ(c.vsync_query_timer1_cache_addr, 0u);
    EXPECT_EQ(c.event_horizon_sites, (std::vector<uint32_t>{0x80050100u, 0x80050100u}));
    EXPECT_EQ(c.event_horizon_extra_sites, std::vector<uint32_t>{0x80050200u});
    // True here, where both horizon lists have entries, and false when the lists are absent.
    EXPECT_TRUE(c.event_horizon_any);
    EXPECT_TRUE(c.offer_vulkan);
}

// Goes on with the same loaded config as check_full_game. The folder d is needed for the
// memory-card and shader paths, which are relative in the expectations.
void check_full_runtime(const RuntimeConfig& r, const fs::path& d) {
    EXPECT_EQ(r.language, "it");
    // Guards both indices below; on failure the rest of this function is skipped.
    ASSERT_EQ(r.languages.size(), 2u);
    EXPECT_EQ(r.languages[0].label, "English");
    EXPECT_EQ(r.languages[1].code, "ja");
    EXPECT_EQ(r.languages[1].label, "ja");
    EXPECT_TRUE(r.has_debug_port);
    EXPECT_EQ(r.debug_port, 65535);
    EXPECT_TRUE(r.has_window_title);
    EXPECT_EQ(r.window_title, "Demo");
    EXPECT_TRUE(r.has_controller);
    EXPECT_EQ(r.controller, "dualshock");
    EXPECT_TRUE(r.has_memcard_dir);
    EXPECT_EQ(r.memcard_dir, d / "cards");
    EXPECT_EQ(r.disc_speed, "2x");
    // The highest budget allowed, in the same range of 1 to 4096 that a single route has.
    EXPECT_EQ(r.instant_max_per_frame, 4096u);
    ASSERT_EQ(r.warm_cd_routes.size(), 2u);
    EXPECT_EQ(r.warm_cd_routes[1].lbas, std::vector<int32_t>{30});
    EXPECT_EQ(r.warm_cd_routes[1].instant_max_per_frame, 4096u);
    EXPECT_TRUE(r.fast_boot);
    // These three start as true, so the check proves that a given false gets through; all of them
    // have to be off.
    EXPECT_FALSE(r.openbios || r.bios_hle || r.hle_scheduler);
    EXPECT_TRUE(r.bios_hle_keep_intro && r.hide_hidden_mod_features && r.overlay_cache && r.overlay_capture_history);
    EXPECT_EQ(r.overlay_capture_persist_dir, "captures/run1");
    EXPECT_FALSE(r.turbo_loads);
    // turbo_loads itself is false just above while its flag is true: the key was given and
    // switched off.
    EXPECT_TRUE(r.has_turbo_loads && r.offer_turbo_loads && r.has_offer_turbo_loads && r.turbo_audio_sink &&
                r.idle_skip);
    EXPECT_FALSE(r.has_overlay_autocompile_cmd);
    EXPECT_TRUE(r.has_overlay_autocompile_cmd_tcc);
    EXPECT_EQ(r.overlay_autocompile_cmd_tcc, "tcc -run");
    EXPECT_EQ(r.overlay_backend, "tcc");
    EXPECT_EQ(r.overlay_region_floor, 0x80010000u);
    // No alignment or RAM test applies to this list, so the odd address 1 is kept.
    EXPECT_EQ(r.overlay_native_block, (std::vector<uint32_t>{0x80060000u, 1u}));
    EXPECT_TRUE(r.has_tessaly_timing);
    EXPECT_EQ(r.tessaly_timing_mode, "stock");
    // Both extra fields end at 60; 61 is refused.
    EXPECT_EQ(r.tessaly_timing_extra_early, 60u);
    EXPECT_EQ(r.guest_cycle_scale, 64u);
    EXPECT_TRUE(r.guest_cycle_scale_gated);
    ASSERT_EQ(r.guest_cycle_scale_gate.size(), 2u);
    // This address is a multiple of 2 but not of 4, so the gate cannot have the default width.
    EXPECT_EQ(r.guest_cycle_scale_gate[0].addr, 0x800F0002u);
    EXPECT_EQ(r.guest_cycle_scale_gate[1].mask, 0xFFu);
    EXPECT_EQ(r.guest_cycle_scale_gate[1].size, 4u);
    EXPECT_EQ(r.supersampling, 32u);
    EXPECT_EQ(r.depth24_trailing_margin, 0u);
    EXPECT_EQ(r.internal_resolution, 1080);
    EXPECT_TRUE(r.dynamic_resolution);
    EXPECT_EQ(r.dynamic_resolution_min, 1440);
    EXPECT_EQ(r.resolution_reference_lines, 1024u);
    EXPECT_EQ(r.window_width, 7680u);
    EXPECT_FALSE(r.antialiasing);
    // The mode is stored even though antialiasing itself is switched off; neither field changes
    // the other.
    EXPECT_EQ(r.antialiasing_mode, 2);
    EXPECT_EQ(r.bloom, 2.0f);
    EXPECT_EQ(r.post_shader, d / "shaders/crt.glsl");
    EXPECT_EQ(r.supersample_milli, 1250);
    EXPECT_EQ(r.texture_filtering, 3);
    EXPECT_EQ(r.fmv_filter, 3);
    EXPECT_EQ(r.renderer, 2);
    EXPECT_TRUE(r.geometry_correction && r.perspective_texturing && r.pgxp_cpu_mode);
    EXPECT_EQ(r.pgxp_tolerance, 3.0);
    EXPECT_TRUE(r.has_pgxp_tolerance);
    EXPECT_FALSE(r.pgxp_position_fallback);
    EXPECT_TRUE(r.has_pgxp_position_fallback);
    EXPECT_TRUE(r.pgxp_preserve_projection && r.fmv_chroma_smoothing && r.pgxp_depth_buffer && r.pgxp_color_correction);
    EXPECT_EQ(r.texture_lod, 1);
    EXPECT_EQ(r.anisotropic_filtering, 16);
    EXPECT_FALSE(r.accurate_blending);
    EXPECT_EQ(r.dithering, 1);
    EXPECT_EQ(r.pgxp_depth_threshold, 100.5);
    EXPECT_EQ(r.pgxp_seam, 2);
    EXPECT_TRUE(r.pgxp_mod_only);
    EXPECT_EQ(r.crt_filter, 3);
    EXPECT_TRUE(r.scanlines);
    EXPECT_EQ(r.scanline_strength, 1.0);
    EXPECT_TRUE(r.auto_skip_fmv);
    EXPECT_FALSE(r.offer_skip_fmv);
    EXPECT_EQ(r.fmv_skip_total_table, 5);  // low 32 bits
    EXPECT_EQ(r.fmv_skip_movie_id, -2);
    EXPECT_EQ(r.fmv_skip_end_total, 9);
    EXPECT_TRUE(r.fmv_skip_no_xa);
    EXPECT_EQ(r.fmv_skip_no_xa_hold, 3600);
    EXPECT_FALSE(r.low_latency_input);
    EXPECT_TRUE(r.texture_window_batching && r.render_thread && r.present_thread && r.frame_generation);
    EXPECT_EQ(r.frame_generation_method, 1);
    // The number for "adaptive"; the other vsync names give 0, 1 or 2.
    EXPECT_EQ(r.vsync, -1);
    EXPECT_TRUE(r.frame_interpolation);
    EXPECT_EQ(r.frame_interpolation_fps, 240);
    EXPECT_FALSE(r.offer_frame_interpolation);
    // Kept as 21 and 9, not reduced to 7 and 3.
    EXPECT_EQ(r.aspect_ratio_w, 21);
    EXPECT_EQ(r.aspect_ratio_h, 9);
    EXPECT_EQ(r.buffer_ms, 500u);
    EXPECT_TRUE(r.spu_hq);
    EXPECT_TRUE(r.has_pad_mode);
    EXPECT_EQ(r.p1_mode, 1);
    EXPECT_EQ(r.p2_mode, 2);
    EXPECT_TRUE(r.has_p1_device);
    EXPECT_EQ(r.p1_device, "keyboard");
    // No device is recorded for port 2, while port 1 has one, so the two are tracked separately.
    EXPECT_FALSE(r.has_p2_device);
    EXPECT_TRUE(r.lock_mode && r.lock_device);
    EXPECT_EQ(r.deadzone, 32767u);
    EXPECT_EQ(r.multitap_port, 2u);
    // All three flags are set although two of the values are false, which again separates given
    // from absent.
    EXPECT_TRUE(r.has_multitap_port && r.has_multitap && r.has_multitap_analog);
    EXPECT_FALSE(r.multitap || r.multitap_analog);
    EXPECT_TRUE(r.legacy_pad_config);
    EXPECT_EQ(r.direct_shortcut, "fast_forward_toggle");
    EXPECT_EQ(r.direct_shortcut_button, "l3");
    EXPECT_TRUE(r.has_anti_deadzone);
    // Zero is inside the range, and the flag above shows that it was given.
    EXPECT_EQ(r.anti_deadzone, 0u);
}

// Loads the big fixture once and hands the same result to both helpers, the second of which looks
// at its run-time part.
TEST(GameConfigLoad, FullFixtureFieldByField) {
    run_case({"full", "@full.toml", "", [](const GameConfig& c, const fs::path& d) {
                  check_full_game(c, d);
                  check_full_runtime(c.runtime, d);
              }});
}

// ---- Reading order ----------------------------------------------------------------------------

// One fault per section, in the order the loader reaches them. A file with the faults of two
// neighbours must report the earlier one.
struct Fault {
    // Used as the header text, so a dotted name opens a nested table. Two entries may name the
    // same table.
    const char* table;
    // Empty when the section needs no line to be valid.
    const char* normal;  // the line when the section is sound
    const char* fault;
    // In the notation of Case::error, with "<ABS>", kLibrary and the "..." ending.
    const char* message;
};

// The order of the entries is the statement under test. recompiler appears twice because its mod
// sites are read after data_shards, while discovery is read before. file_with_faults relies on
// game being the first table and recompiler the third, so new entries must not go in front of
// them.
const Fault kFaults[] = {
    {"game", "load_address = \"0x80010000\"", "load_address = \"zz\"",
     "config field 'game.load_address': expected hex string, got 'zz' (..."},
    {"netplay", "", "local_viewport = \"x\"", "[netplay] local_viewport must be \"vertical_split\", got 'x'"},
    {"recompiler", "", "discovery = \"X\"", "<ABS>: [recompiler].discovery must be 'whole-image' or 'reachable'"},
    {"data_shards", "", "funcs = [\"zz\"]", "config field 'data_shards.funcs': expected hex string, got 'zz' (..."},
    {"recompiler", "", "mod_instruction_sites = [\"0xC0000000\"]", "mod instruction site must be aligned main RAM"},
    {"load_accel.vsync_query", "", "func = \"0x80050000\"",
     "<ABS>: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and timer1_cache_addr "
     "must be set "
     "together"},
    {"localization", "", "language = 5", kLibrary},
    {"runtime", "", "debug_port = 65536", "[runtime] debug_port out of range (0..65535): 65536"},
    {"tessaly_timing", "", "extra_early = 61", "[tessaly_timing] extra_early out of range (0..60): 61"},
    {"timing", "", "guest_cycle_scale = 0", "[timing] guest_cycle_scale must be 1..64"},
    {"video", "", "renderer = \"OpenGL\"", "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": OpenGL"},
    {"audio", "", "buffer_ms = 29", "[audio] buffer_ms out of range (30..500): 29"},
    {"controller", "", "multitap_port = 3", "[controller] multitap_port must be 1 or 2, got 3"},
};

// The file with the faults of sections a and b; tables are written in reverse reading order so
// that the file's own order cannot decide the result.
std::string file_with_faults(size_t a, size_t b) {
    // Passing this value, one past the last index, for a and b plants no fault at all.
    const size_t n = std::size(kFaults);
    // tables and bodies run in parallel: bodies[t] holds the lines of tables[t], and both grow
    // together.
    std::vector<std::string> tables;
    std::vector<std::string> bodies;
    for (size_t i = 0; i < n; ++i) {
        // A fault takes the place of the normal line and is not added to it, because TOML refuses
        // a key that is defined twice.
        const std::string line = (i == a || i == b) ? kFaults[i].fault : kFaults[i].normal;
        // Looks for a table that an earlier entry has opened. The second recompiler entry must
        // join the first, since a repeated [recompiler] header would be a syntax error and hide
        // the fault under test.
        size_t t = 0;
        while (t < tables.size() && tables[t] != kFaults[i].table) ++t;
        if (t == tables.size()) {
            tables.push_back(kFaults[i].table);
            bodies.push_back("");
        }
        // A section without a line still gets its header, so the file without faults also shows
        // that these tables load when empty.
        if (!line.empty()) bodies[t] += line + "\n";
    }
    // The rest of what [game] requires. load_address is absent because the first entry supplies
    // it, sound or faulty.
    bodies[0] += "name = \"Demo\"\nexe = \"main.exe\"\ntext_size = \"0x2000\"\n";
    // The index counts distinct tables: game is 0, netplay 1 and recompiler 2. seeds is required,
    // and without it each case would stop at that message.
    bodies[1 + 1] += "seeds = \"seeds.txt\"\n";  // [recompiler] is the third table
    std::string out;
    // Counts down from the last table to the first. The test happens before the decrement, so the
    // unsigned index does not wrap; [controller] is written first and [game] last.
    for (size_t t = tables.size(); t-- > 0;) out += "[" + tables[t] + "]\n" + bodies[t];
    return out;
}

// Checks the reading order pair by pair. If each section is reported ahead of its successor, the
// order of the whole chain follows without trying all combinations.
TEST(GameConfigLoad, TheEarlierOfTwoFaultsIsReported) {
    // Protects the fixed index in file_with_faults: if the table were rearranged, seeds would land
    // in another section and the failures would be hard to read.
    ASSERT_EQ(std::string(kFaults[2].table), "recompiler");
    // The control: the built file has to load without a planted fault, otherwise the messages
    // below could come from the frame itself.
    run_case({"no fault", file_with_faults(std::size(kFaults), std::size(kFaults)), ""});
    // Stops one short of the end because each step needs a successor; 13 entries give 12 pairs.
    for (size_t i = 0; i + 1 < std::size(kFaults); ++i) {
        // A named string and not a temporary in the call's arguments, because Case keeps just the
        // pointer.
        std::string name = std::string(kFaults[i].table) + " before " + kFaults[i + 1].table;
        // Both faults are in the file, the later one standing first in its text where the tables
        // differ, and the message of entry i is the one expected.
        run_case({name.c_str(), file_with_faults(i, i + 1), kFaults[i].message});
    }
}

}  // namespace
