// The cache scan, library loading with its refusals, and dispatch into loaded code.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "runtime/bus/text_guard.h"
#include "runtime/links/mod_links.h"
#include "runtime/overlay/overlay_internal.h"
#include "runtime/overlay/overlay_loader.h"
#include "tests/unit/exec/exec_fixture.h"
#include "tests/unit/overlay/overlay_test_util.h"

namespace fs = std::filesystem;

namespace {

// The low half of the first word is the immediate operand, so a test that writes 0x24820002 over
// it changes a single byte of the function and turns "add 1" into "add 2".
const std::vector<uint32_t> kAddOne = {0x24820001u, 0x03E00008u, 0x00000000u};  // addiu v0,a0,1; jr ra; nop
// Doubling and adding one give different results for the inputs used below (21 gives 42 here but
// 22 from kAddOne), so the value in v0 also shows which function ran.
const std::vector<uint32_t> kDouble = {0x00041040u, 0x03E00008u, 0x00000000u};  // sll v0,a0,1; jr ra; nop

// Base fixture: a scratch folder for libraries and manifests, plus helpers that put guest code
// into memory and describe it in a manifest. Starting the loader is left to each test, because
// what lies in the cache folder and in the environment at that moment is part of what is tested.
class OverlayLoader : public exec_test::Exec {
protected:
    // Writes the words at consecutive word addresses: index 2 goes to address + 8. A manifest's
    // CRC has to agree with these words, or the loader will not run the compiled function in their
    // place.
    void place_words(uint32_t address, const std::vector<uint32_t>& words) {
        for (size_t i = 0; i < words.size(); ++i) poke(address + 4 * static_cast<uint32_t>(i), words[i]);
    }
    // Builds the manifest text: for each function an F line with its entry and the CRC of its
    // words, then an R line with the start and byte length of its one range. Three words give a
    // length of 12, written in hex. The OR puts the range start in kseg0 and leaves an entry that
    // is already there unchanged. Text in head, such as a P line, comes first. The word vectors
    // are read during the call, so the result does not depend on them afterwards.
    std::string manifest_for(const std::vector<std::pair<uint32_t, const std::vector<uint32_t>*>>& funcs,
                             const std::string& head = "") {
        std::string m = head;
        for (const auto& [entry, words] : funcs)
            m += "F " + ovl_test::hex8(entry) + " " + ovl_test::hex8(ovl_test::words_crc(*words)) + "\nR " +
                 ovl_test::hex8(entry | 0x80000000u) + " " + ovl_test::hex8(4 * static_cast<uint32_t>(words->size())) +
                 "\n";
        return m;
    }
    // Starts the loader on the scratch cache as it is now; nothing is cleared here. Libraries that
    // the scan should find, and environment variables that should count, must be in place before
    // this call.
    void init_empty() { overlay_loader_init((dir_ / "cache").c_str(), "GAME-1", 0); }
    // Copies the message into a string, so a later loader call cannot alter the text that is being
    // compared.
    std::string msg() { return overlay_loader_last_msg(); }

    // GoogleTest makes a new fixture object for each test, so each test gets its own scratch
    // directory object. The cache proper is the "cache" folder inside it; files beside that folder
    // are outside the cache root.
    test_util::ScratchDir dir_{"ovl_loader"};
};

// Four files are placed and two are indexed. The accepted names are eight hex digits, an
// underscore and eight hex digits, in either case, optionally with a further field.
TEST_F(OverlayLoader, ScanIndexesCacheNamesOnly) {
    const fs::path gcc = ovl_test::tier_dir(dir_.path / "cache", "GAME-1", "gcc");
    const fs::path tcc = ovl_test::tier_dir(dir_.path / "cache", "GAME-1", "tcc");
    ovl_test::place_lib(OVLFIX_GOOD, gcc / "seg-kseg1" / "0001A000_3C4D5E6F.so");
    // Refused for the hyphen where the underscore belongs.
    ovl_test::place_lib(OVLFIX_GOOD, gcc / "seg-kseg1" / "0001A000-3C4D5E6F.so");
    // Refused because the second number has seven digits instead of eight.
    ovl_test::place_lib(OVLFIX_GOOD, gcc / "seg-kseg1" / "0001A000_3C4D5E6.so");
    // Accepted: lower-case digits and a third field do not keep a name out of the index.
    ovl_test::place_lib(OVLFIX_GOOD, tcc / "0001a000_3c4d5e6f_00000001.so");
    init_empty();
    // Stops the test on a wrong count, since the lines below read entries 0 and 1.
    ASSERT_EQ(g_ovl->cache_n, 2);
    const OverlayCacheEntry& k1 = g_ovl->cache[0];
    EXPECT_EQ(k1.region, 0x0001A000u);
    EXPECT_EQ(k1.crc, 0x3C4D5E6Fu);
    // The segment comes from the folder name seg-kseg1. The tcc library has no such folder and
    // gets 0x80000000 below, although both names carry the same region and CRC.
    EXPECT_EQ(k1.segment, 0xA0000000u);
    EXPECT_EQ(k1.tier, 2);
    const OverlayCacheEntry& k0 = g_ovl->cache[1];
    EXPECT_EQ(k0.region, 0x0001A000u);
    EXPECT_EQ(k0.segment, 0x80000000u);
    EXPECT_EQ(k0.tier, 1);
    // The marker file appears in the folder that holds the libraries, here the segment folder, and
    // not just at the tier's top. The badly named files do not prevent it.
    EXPECT_TRUE(fs::exists(gcc / "seg-kseg1" / ".abi_0002001e.ok"));
    EXPECT_TRUE(fs::exists(tcc / ".abi_0002001e.ok"));
}

// One good and one outdated library share a folder. The good one is still indexed, but the folder
// gets no marker, so the marker stands for a folder in which no library was rejected.
TEST_F(OverlayLoader, StaleLibraryLeavesItsFolderUnmarked) {
    const fs::path gcc = ovl_test::tier_dir(dir_.path / "cache", "GAME-1", "gcc");
    ovl_test::place_lib(OVLFIX_GOOD, gcc / "00100000_11111111.so");
    ovl_test::place_lib(OVLFIX_BAD_ABI, gcc / "00100000_22222222.so");
    init_empty();
    EXPECT_EQ(g_ovl->cache_n, 1);
    EXPECT_EQ(g_ovl->cache[0].crc, 0x11111111u);
    EXPECT_EQ(msg(), "abi preflight: rejected 1 stale DLL(s), kept 1 in " + gcc.string());
    EXPECT_FALSE(fs::exists(gcc / ".abi_0002001e.ok"));
    EXPECT_TRUE(fs::exists(gcc / "00100000_22222222.so"));  // nothing is deleted
}

// A library under a tag folder other than this build's is left out of the index, and the message
// names both the expected tag and the one found.
TEST_F(OverlayLoader, LibrariesOfAnotherBuildAreReported) {
    const fs::path other = dir_.path / "cache" / "GAME-1" / "gcc" / "linux-x64" / "cg17_deadbeef_gc00000000_f2";
    ovl_test::place_lib(OVLFIX_GOOD, other / "00100000_11111111.so");
    init_empty();
    // The last path component is the tag of this build. The root and game name passed here do not
    // affect it, so placeholders are enough.
    const std::string expected_tag = ovl_test::tier_dir(dir_.path, "g", "gcc").filename().string();
    EXPECT_EQ(g_ovl->cache_n, 0);
    EXPECT_NE(msg().find("*** OVERLAY CACHE HASH MISMATCH: this build reads gcc/" + expected_tag +
                         " but shards exist under gcc/cg17_deadbeef_gc00000000_f2."),
              std::string::npos)
        << msg();
}

// Each case has one defect, and a load must then return 0 and register nothing, even when some of
// its functions are fine, as in the case where func_80012340 exists and func_80012400 does not.
TEST_F(OverlayLoader, WholeLibraryOrNothing) {
    init_empty();
    // Memory holds the very code the manifest describes, so a refusal cannot be put down to
    // differing guest bytes.
    place_words(0x80012340u, kAddOne);
    const std::string good_man = manifest_for({{0x80012340u, &kAddOne}});
    const struct {
        const char* name;
        const char* lib;
        std::string manifest;
        bool group_writable;
        std::string message;  // %s stands for the library path
    } cases[] = {
        {"ABI word 0x2001F", OVLFIX_BAD_ABI, good_man, false,
         "ABI/flavor mismatch in %s: dll=0x2001F runtime=0x2001E \xE2\x80\x94 rejecting without pathname deletion"},
        {"no cycle flush", OVLFIX_NO_FLUSH, good_man, false, "no ABI-v11 cycle flush export in %s"},
        {"one function missing", OVLFIX_GOOD, manifest_for({{0x80012340u, &kAddOne}, {0x80012400u, &kAddOne}}), false,
         "manifest/export mismatch in %s: missing func_80012400 -- rejecting whole DLL"},
        {"P line without the pair export", OVLFIX_GOOD, "P 1122334455667788\n" + good_man, false,
         "DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)"},
        {"pair export without a P line", OVLFIX_PAIR, good_man, false,
         "DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)"},
        {"group-writable copy", OVLFIX_GOOD, good_man, true, "LoadLibrary(%s) failed: writable by group or others"},
    };
    // Numbers the folders case0, case1 and so on, so that equal file names do not collide and the
    // path in the message belongs to the current case.
    int n = 0;
    for (const auto& c : cases) {
        const fs::path lib = dir_.path / ("case" + std::to_string(n++)) / "00012000_11111111.so";
        ovl_test::place_lib(c.lib, lib);
        // The permission is changed on the scratch copy after it is placed, so the built fixture
        // library keeps its own mode.
        if (c.group_writable) fs::permissions(lib, fs::perms::group_write, fs::perm_options::add);
        // replace_extension changes the path it is called on, hence the temporary copy; lib itself
        // must keep its .so name for the load.
        ovl_test::write_text(fs::path(lib).replace_extension(".ranges"), c.manifest);
        EXPECT_EQ(load_one_dll(lib.c_str(), nullptr), 0) << c.name;
        std::string expected = c.message;
        // Each message has to contain %s: without it find returns npos and replace throws
        // std::out_of_range. The 2 is the length of the placeholder.
        expected.replace(expected.find("%s"), 2, lib.string());
        EXPECT_EQ(msg(), expected) << c.name;
    }
    // Checked once after all cases, because a leftover from any one of them would still be counted
    // here.
    EXPECT_EQ(g_ovl->cand_n, 0);
    EXPECT_EQ(g_ovl->ndlls, 0);
}

// Three libraries that load completely. They share a file name but sit in different folders, and
// the first two even describe the same entry; all three stay loaded side by side.
TEST_F(OverlayLoader, GoodLibrariesRegisterTheirFunctions) {
    init_empty();
    place_words(0x80012340u, kAddOne);
    place_words(0x80010000u, kAddOne);
    const struct {
        const char* name;
        const char* lib;
        const char* folder;
        std::string manifest;
        int candidates;
        // By how much the count of exports without a matching F line should rise in this case.
        uint32_t no_manifest;
    } cases[] = {
        {"gcc", OVLFIX_GOOD, "a", manifest_for({{0x80012340u, &kAddOne}}), 1, 0},
        {"tcc", OVLFIX_TCC, "b", manifest_for({{0x80012340u, &kAddOne}}), 1, 0},
        // func_80010000 beside F entry 0x00010000: a different 32-bit value, so one export unused.
        {"extra export", OVLFIX_EXTRA, "c/seg-kuseg",
         "S 0\nF 00010000 " + ovl_test::hex8(ovl_test::words_crc(kAddOne)) + "\nR 80010000 C\n", 1, 1},
    };
    for (const auto& c : cases) {
        const fs::path lib = dir_.path / c.folder / "00012000_11111111.so";
        ovl_test::place_lib(c.lib, lib);
        ovl_test::write_text(fs::path(lib).replace_extension(".ranges"), c.manifest);
        // The counter runs on across the cases, so each case is judged by the difference, while
        // the loader's message below quotes the running total.
        const uint32_t before = g_ovlv.no_manifest;
        EXPECT_EQ(load_one_dll(lib.c_str(), nullptr), c.candidates) << c.name;
        EXPECT_EQ(g_ovlv.no_manifest - before, c.no_manifest) << c.name;
        EXPECT_EQ(msg(), "loaded " + lib.string() + " -> " + std::to_string(c.candidates) + " candidates (" +
                             std::to_string(g_ovlv.no_manifest) + " no-manifest)")
            << c.name;
    }
    EXPECT_EQ(g_ovl->ndlls, 3);
}

// Puts one library with two functions into the cache, along with the guest code it replaces, so
// that tests can dispatch to either function.
class OverlayDispatch : public OverlayLoader {
protected:
    // Prepares files and memory but does not start the loader. Tests call init_empty themselves,
    // after setting a variable or moving the library away where they need to.
    void SetUp() override {
        OverlayLoader::SetUp();
        place_words(0x80100000u, kAddOne);
        place_words(0x80102340u, kDouble);
        // The name gives the region 0x00100000 and a CRC. That CRC is a fixed literal, not
        // computed from the words placed above; the CRCs in the manifest are computed from them.
        const fs::path lib = ovl_test::tier_dir(dir_.path / "cache", "GAME-1", "gcc") / "00100000_0BADF00D.so";
        ovl_test::place_lib(OVLFIX_TWO, lib);
        ovl_test::write_text(fs::path(lib).replace_extension(".ranges"),
                             manifest_for({{0x80100000u, &kAddOne}, {0x80102340u, &kDouble}}));
    }
    // Answers 1 when the call ran natively; v0 is left in *v0.
    int call(uint32_t address, uint32_t a0, uint32_t* v0) {
        // The argument goes in a0. Clearing v0 keeps the result of an earlier call from passing
        // for the result of this one.
        cpu.gpr[4] = a0;
        cpu.gpr[2] = 0;
        cpu.pc = 0;
        // An answer of 0 means that the library was not run and the code is left to the
        // interpreter; this helper does not interpret it, so v0 is worth checking only after a 1.
        const int r = overlay_loader_dispatch(&cpu, address);
        *v0 = cpu.gpr[2];
        return r;
    }
};

// Follows one library from indexed to loaded, then through a change of guest code and back, and
// ends by checking the counters against the calls made.
TEST_F(OverlayDispatch, LazyLoadRunsNativelyWhileBytesMatch) {
    init_empty();
    EXPECT_EQ(g_ovl->ndlls, 0);  // nothing is loaded before a call
    // The manifest alone makes the address a candidate, before its library has been loaded.
    EXPECT_EQ(overlay_loader_is_candidate(0x80102340u), 1);
    uint32_t v0 = 0;
    const uint64_t cycles = psx_get_cycle_count();
    ASSERT_EQ(call(0x80102340u, 21, &v0), 1) << msg();
    EXPECT_EQ(v0, 42u);
    EXPECT_EQ(psx_get_cycle_count() - cycles, 3u);  // the library's count reaches the clock on return
    EXPECT_EQ(g_ovl->ndlls, 1);
    // This is the other function of the library loaded by the first call, so it needs no further
    // load: 41 + 1 = 42.
    ASSERT_EQ(call(0x80100000u, 41, &v0), 1);
    EXPECT_EQ(v0, 42u);

    // One changed byte: the next call is interpreted; the old byte back: native again.
    poke(0x80100000u, 0x24820002u);
    // The change is reported by an address without segment bits and a length in bytes. The same
    // report is made after the old word is restored, so that the function can be validated again.
    overlay_watch_note_write(0x100000u, 4);
    EXPECT_EQ(call(0x80100000u, 41, &v0), 0);
    poke(0x80100000u, kAddOne[0]);
    overlay_watch_note_write(0x100000u, 4);
    EXPECT_EQ(call(0x80100000u, 41, &v0), 1);
    EXPECT_EQ(v0, 42u);

    // Of the four calls, three ran natively (21, 41, and 41 again after the restore) and one was
    // left to the interpreter. The single change of validity from good to bad accounts for one
    // invalidation.
    uint64_t native = 0, interp = 0;
    int32_t inval = 0;
    overlay_loader_get_counters(nullptr, &inval, nullptr, &native, &interp, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr);
    EXPECT_EQ(native, 3u);
    EXPECT_EQ(interp, 1u);
    EXPECT_EQ(inval, 1);
}

// The same location reached through three address prefixes; a match on the low address bits is not
// enough to run the library.
TEST_F(OverlayDispatch, SegmentsOfOneEntry) {
    init_empty();
    uint32_t v0 = 0;
    // Loads and runs the function first, so the two refusals below come from the segment and not
    // from a missing library.
    ASSERT_EQ(call(0x80102340u, 1, &v0), 1);
    EXPECT_EQ(call(0xA0102340u, 1, &v0), 0);  // the manifest names kseg0 only
    EXPECT_EQ(call(0x20102340u, 1, &v0), 0);  // no segment at all
    EXPECT_EQ(overlay_loader_segment_alias_interp(), 2u);
    // The successful kseg0 call is not counted here, so the counter stays at 0.
    EXPECT_EQ(overlay_loader_segment_native(), 0u);
}

// One switch blocks a single entry, the other turns off native execution as a whole.
TEST_F(OverlayDispatch, SwitchesKeepCandidatesInTheInterpreter) {
    // The variable is set just around the start of the loader, which reads it there. Removing it
    // afterwards keeps it from reaching later tests in the same process, and the block still
    // holds.
    setenv("PSX_NATIVE_BLOCK", "0x80100000", 1);
    init_empty();
    unsetenv("PSX_NATIVE_BLOCK");
    uint32_t v0 = 0;
    EXPECT_EQ(call(0x80100000u, 1, &v0), 0);
    EXPECT_EQ(overlay_loader_native_block_hits(), 1u);
    EXPECT_EQ(call(0x80102340u, 1, &v0), 1);
    // This takes effect on a function that is already loaded and has just run natively.
    overlay_loader_set_native_exec(0);
    EXPECT_EQ(call(0x80102340u, 1, &v0), 0);
}

// A plugin hook on the code: the dispatch is left to the interpreter, which calls the hook. The
// stand-in mod runtime hooks the entry 0x00102340 and an instruction at 0x00100004 (inside the
// 12 bytes from 0x00100000).
int hooked_entry(uint32_t address) { return address == 0x00102340u; }
// Takes a half-open range, with lo included and hi excluded. For the function at 0x00100000 that
// is 0x00100000 to 0x0010000C, which contains 0x00100004; the doubling function's range does not.
int hooked_instruction(uint32_t lo, uint32_t hi) { return lo <= 0x00100004u && 0x00100004u < hi; }

// Checks that a hook keeps a function out of native execution only where it applies, and that each
// such refusal is counted.
TEST_F(OverlayDispatch, HookedCodeIsLeftToTheInterpreter) {
    ModLinks links{};
    links.psx_mod_function_entry_hooked = hooked_entry;
    links.psx_mod_instruction_hooked = hooked_instruction;
    mod_set_links(&links);
    init_empty();
    struct Case {
        int32_t entry_hooks, instruction_hooks;
        uint32_t address;
        int native;
        const char* why;
    } cases[] = {
        {0, 0, 0x80102340u, 1, "no hook is counted: the library runs"},
        {1, 0, 0x80102340u, 0, "its entry is hooked"},
        {1, 0, 0x80100000u, 1, "an entry hook elsewhere"},
        {0, 1, 0x80100000u, 0, "an instruction hook inside the function"},
        {0, 1, 0x80102340u, 1, "an instruction hook in another function"},
    };
    for (const Case& c : cases) {
        // The counts decide whether hooks are considered at all. In the first case hooked_entry
        // would answer 1 for this address, but with both counts at 0 the library runs.
        g_psx_mod_function_entry_hooks = c.entry_hooks;
        g_psx_mod_instruction_hooks = c.instruction_hooks;
        // The loader lives on through all cases, so the refusals are measured as a difference: 0
        // for a native run, 1 for a hooked one.
        const uint64_t before = overlay_loader_hooked_interp();
        uint32_t v0 = 0;
        EXPECT_EQ(call(c.address, 21, &v0), c.native) << c.why;
        EXPECT_EQ(overlay_loader_hooked_interp() - before, c.native ? 0u : 1u) << c.why;
    }
    // Counts and links are process-wide and would otherwise reach into later tests; links is also
    // a local that ends with this function.
    g_psx_mod_function_entry_hooks = g_psx_mod_instruction_hooks = 0;
    mod_set_links(nullptr);
}

// A failed lookup may be remembered, but not past a rescan that finds the library.
TEST_F(OverlayDispatch, MissCacheForgetsAfterALoad) {
    const fs::path lib = ovl_test::tier_dir(dir_.path / "cache", "GAME-1", "gcc") / "00100000_0BADF00D.so";
    const fs::path hidden = dir_.path / "hidden.so";
    // Only the .so is moved away, its manifest stays. The rename is done before the loader starts,
    // so the first scan does not see the library.
    fs::rename(lib, hidden);
    init_empty();
    uint32_t v0 = 0;
    EXPECT_EQ(call(0x80100000u, 1, &v0), 0);
    fs::rename(hidden, lib);
    // Without a rescan the file would be back on disk but not in the loader's index.
    overlay_loader_rescan();
    EXPECT_EQ(call(0x80100000u, 1, &v0), 1) << msg();
}

}  // namespace

namespace {

// Runs one of the JSON writers on a large buffer and returns its text. The vector starts out
// zeroed, so the result is an empty string if fn writes nothing, and the text is copied before the
// buffer goes away.
std::string dump(int (*fn)(uint32_t, char*, uint32_t), uint32_t address) {
    std::vector<char> buf(8192);
    fn(address, buf.data(), static_cast<uint32_t>(buf.size()));
    return buf.data();
}

// Compares the two reports on one function: the lazy view works from indexed manifests before any
// load, the candidate view lists functions of loaded libraries.
TEST_F(OverlayDispatch, LazyAndCandidateViewsOfOneAddress) {
    init_empty();
    // Before any call: the manifest is indexed, its library not loaded.
    const std::string lazy = dump(overlay_loader_dump_lazy_at, 0x80102340u);
    // The page below holds nothing the test wrote, so the region starts at the function's own page.
    EXPECT_NE(lazy.find("\"recovered_region\":\"0x00102000\""), std::string::npos) << lazy;
    EXPECT_NE(lazy.find("\"entry\":\"0x80102340\",\"file\":\"00100000_0BADF00D.so\",\"funcs\":2,\"indexed\":2,"
                        "\"loaded\":0,\"crc\":\"0x" +
                        ovl_test::hex8(ovl_test::words_crc(kDouble)) + "\""),
              std::string::npos)
        << lazy;
    EXPECT_NE(lazy.find("\"match\":1,\"contains\":1}"), std::string::npos) << lazy;
    // No library is loaded yet, so there are no candidates to list.
    EXPECT_EQ(dump(overlay_loader_dump_candidates_at, 0x80102340u), "[]");
    EXPECT_EQ(overlay_loader_has_cached_crc(0x00100000u, 0x0BADF00Du), 1);
    // Differs from the cached CRC in the last digit only; the region alone does not make a hit.
    EXPECT_EQ(overlay_loader_has_cached_crc(0x00100000u, 0x0BADF00Eu), 0);

    uint32_t v0 = 0;
    ASSERT_EQ(call(0x80102340u, 2, &v0), 1);
    EXPECT_NE(dump(overlay_loader_dump_lazy_at, 0x80102340u).find("\"loaded\":1"), std::string::npos);
    const std::string cands = dump(overlay_loader_dump_candidates_at, 0xA0102340u);  // any segment of the entry
    EXPECT_NE(cands.find("\"addr\":\"0x00102340\",\"seg\":\"0x80000000\",\"state\":0,\"nranges\":1"), std::string::npos)
        << cands;
    EXPECT_NE(cands.find("\"match\":1"), std::string::npos) << cands;
    EXPECT_NE(cands.find("\"device_touch\":0}"), std::string::npos) << cands;
    EXPECT_EQ(cands.find("0x00100000"), std::string::npos) << cands;  // the other entry is not listed

    // selfmod starts at -1 so that the 0 expected below must have been written by the call.
    int32_t valid = 0, candidates = 0, ndlls = 0, selfmod = -1;
    overlay_loader_get_reload_debug(&valid, &selfmod, &candidates, &ndlls, nullptr, nullptr, nullptr, nullptr);
    // One call loads the whole library, so both of its functions count as candidates although just
    // one has run.
    EXPECT_EQ(candidates, 2);
    EXPECT_EQ(ndlls, 1);
    EXPECT_EQ(selfmod, 0);

    // A changed byte in one function makes the library incomplete for the cache check.
    poke(0x80100000u, 0x24820002u);
    overlay_watch_note_write(0x100000u, 4);
    // The word changed above belongs to the function that was not called, yet it is enough to turn
    // the answer for the whole library from 1 to 0.
    EXPECT_EQ(overlay_loader_has_cached_crc(0x00100000u, 0x0BADF00Du), 0);
}

// The writers must stay inside the size they are given, keep the text terminated and return its
// length, even when a record does not fit.
TEST_F(OverlayDispatch, WritersStayInsideSmallBuffers) {
    init_empty();
    uint32_t v0 = 0;
    ASSERT_EQ(call(0x80102340u, 2, &v0), 1);
    for (uint32_t size : {1u, 2u, 17u, 100u, 181u}) {
        // Eight guard bytes follow the stated size. The writer is told only about size, so
        // buf[size] is the first byte it must not touch.
        std::vector<char> buf(size + 8, '#');
        const int n = overlay_loader_dump_candidates_at(0x80102340u, buf.data(), size);
        EXPECT_LT(static_cast<uint32_t>(n), size) << size;
        EXPECT_EQ(buf[size], '#') << size;
        // The returned length has to be that of the text really stored, not the length an
        // untruncated text would have had.
        EXPECT_EQ(std::strlen(buf.data()), static_cast<size_t>(n)) << size;
        const int m = overlay_loader_dump_lazy_at(0x80102340u, buf.data(), size);
        EXPECT_LT(static_cast<uint32_t>(m), size) << size;
        EXPECT_EQ(buf[size], '#') << size;
    }
    // Below the margins no record is started: only the frame.
    std::vector<char> small(100);
    // A candidate does exist here, as the call above loaded it, but 100 bytes leave too little
    // room to begin its record.
    overlay_loader_dump_candidates_at(0x80102340u, small.data(), 100);
    EXPECT_STREQ(small.data(), "[]");
}

// Watches a dispatch to an address that is not a function's entry but lies within its range, and
// checks what the probe records on the way.
TEST_F(OverlayDispatch, CpsProbeTracesTheRangePath) {
    init_empty();
    // The mode is a process-wide global; the old value is put back at the end of the test.
    const int32_t cps = g_psx_cps_mode;
    g_psx_cps_mode = 1;
    overlay_loader_cps_probe_set(0x80100004u);
    uint32_t pc = 0, found = 0;
    uint64_t count = 0;
    int32_t ci = 0, nrange = 0, matched = 0, outcome = 0, inrange = 0;
    overlay_loader_cps_probe_get(&pc, &count, &found, &ci, &nrange, &matched, &outcome, &inrange);
    // The probe was set with a kseg0 address and reports it without the segment bits.
    EXPECT_EQ(pc, 0x00100004u);
    EXPECT_EQ(count, 0u);
    // The values -2 and -1 are what the probe holds before it has traced a dispatch.
    EXPECT_EQ(ci, -2);
    EXPECT_EQ(outcome, -1);
    // An address inside the first function's range: found by range, validated, run natively.
    uint32_t v0 = 0;
    EXPECT_EQ(call(0x80100004u, 1, &v0), 1) << msg();
    overlay_loader_cps_probe_get(&pc, &count, &found, &ci, &nrange, &matched, &outcome, &inrange);
    EXPECT_EQ(count, 1u);
    // Reports the entry of the function containing the address: 0x00100004 lies in the 12 bytes
    // from 0x00100000.
    EXPECT_EQ(found, 0x00100000u);
    EXPECT_GE(ci, 0);
    EXPECT_EQ(nrange, 1);
    EXPECT_EQ(matched, 1);
    EXPECT_EQ(outcome, 2);
    EXPECT_EQ(inrange, 1) << dump(overlay_loader_dump_candidates_at, 0x80100000u);
    // Probe off: later dispatches leave it alone.
    overlay_loader_cps_probe_set(0);
    EXPECT_EQ(call(0x80100004u, 1, &v0), 1);
    // Outputs that are not wanted can be passed as null.
    overlay_loader_cps_probe_get(&pc, &count, nullptr, &ci, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(pc, 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(ci, -2);
    g_psx_cps_mode = cps;
}

// The busiest function is reported once, with its number of calls as the return value, and the
// counting then starts afresh.
TEST_F(OverlayDispatch, HotNativeIsTakenOnce) {
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    init_empty();
    unsetenv("PSX_RUNTIME_PERF_DIAG");
    uint32_t v0 = 0;
    // Three calls against one, so the doubling function must come out as the busiest.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(call(0x80102340u, 2, &v0), 1);
    ASSERT_EQ(call(0x80100000u, 2, &v0), 1);
    uint32_t entry = 0;
    uint64_t count = 0;
    EXPECT_EQ(overlay_loader_take_hot_native(&entry, &count), 3u);
    EXPECT_EQ(entry, 0x00102340u);
    // The other function had one call of its own, so a 0 here shows that taking the result clears
    // all counts and not just those of the reported entry.
    EXPECT_EQ(overlay_loader_take_hot_native(&entry, &count), 0u);
}

}  // namespace

namespace {

// The store address comes from a1, so the same function can be pointed at RAM or at a device
// register.
const std::vector<uint32_t> kStoreArg = {0xACA40000u, 0x03E00008u, 0x00000000u};  // sw a0,0(a1); jr ra; nop
// Goes into ra before each shadowed call, to give the function's jr ra a known place to return to.
// No test code is placed there.
constexpr uint32_t kReturnTo = 0x80100F00u;
// The interrupt mask register by its physical address; guest calls add 0x80000000 to reach it
// through kseg0.
constexpr uint32_t kIrqMask = 0x1F801074u;

// The shadow diff over the timed library of the guest overlay program (cycles, instruction
// cache and load-delay credits as compiled code keeps them).
class OverlayShadow : public OverlayLoader {
protected:
    // Places the guest code only. The library is chosen later, by start, since tests compare
    // different builds of it against the same code.
    void SetUp() override {
        OverlayLoader::SetUp();
        place_words(0x80100000u, kAddOne);
        place_words(0x80100100u, kStoreArg);
        place_words(0x80102340u, kDouble);
    }
    // Installs the given library and starts the loader with shadow comparison on. The order
    // matters: library, manifest and the optional address setting must exist before the loader
    // starts, and the diff mode is switched on in the running loader.
    void start(const char* library, const char* diff_addr = nullptr) {
        const fs::path lib = ovl_test::tier_dir(dir_.path / "cache", "GAME-1", "gcc") / "00100000_0BADF00D.so";
        ovl_test::place_lib(library, lib);
        ovl_test::write_text(
            fs::path(lib).replace_extension(".ranges"),
            manifest_for({{0x80100000u, &kAddOne}, {0x80100100u, &kStoreArg}, {0x80102340u, &kDouble}}));
        if (diff_addr) setenv("PSX_OVERLAY_DIFF_ADDR", diff_addr, 1);
        init_empty();
        unsetenv("PSX_OVERLAY_DIFF_ADDR");
        overlay_loader_set_diff_mode(1);
    }
    // 1 when the loader handled the call (natively or by its shadow run).
    int call(uint32_t address, uint32_t a0, uint32_t a1 = 0) {
        // All inputs are set anew on each call; hi and lo are left alone so that a test can preset
        // them.
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[2] = 0;
        cpu.gpr[31] = kReturnTo;
        cpu.pc = 0;
        return overlay_loader_dispatch(&cpu, address);
    }
    // The three counters of the summary are fetched one at a time, with null for those not wanted.
    uint64_t shadow_calls() {
        uint64_t n = 0;
        overlay_loader_get_shadow_summary(&n, nullptr, nullptr);
        return n;
    }
    uint64_t divergences() {
        uint64_t n = 0;
        overlay_loader_get_shadow_summary(nullptr, &n, nullptr);
        return n;
    }
    // Counts plain native runs; calls handled by a shadow comparison are not included, as the
    // tests below show with 32 + 8 = 40.
    uint64_t native() {
        uint64_t n = 0;
        overlay_loader_get_counters(nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr);
        return n;
    }
    std::string shadow_json() {
        std::vector<char> b(1 << 16);
        overlay_loader_dump_shadow(b.data(), static_cast<uint32_t>(b.size()));
        return b.data();
    }
};

// A function is compared with the interpreter until 32 runs have agreed, then it runs natively
// without the comparison. Of 40 calls, 32 are shadow runs and 8 are native.
TEST_F(OverlayShadow, ThirtyTwoCleanRunsThenNative) {
    start(OVLFIX_TIMED);
    for (uint32_t i = 0; i < 40; ++i) {
        ASSERT_EQ(call(0x80100000u, i), 1) << i;
        // The guest sees the same result before and after the switch at call 32.
        EXPECT_EQ(cpu.gpr[2], i + 1) << i;
    }
    EXPECT_EQ(shadow_calls(), 32u) << shadow_json();
    EXPECT_EQ(divergences(), 0u) << shadow_json();
    EXPECT_EQ(native(), 8u);
    EXPECT_NE(dump(overlay_loader_dump_candidates_at, 0x80100000u).find("\"diff_passes\":32,"), std::string::npos);
}

// Calls made by a compiled function: the replay sends them where a native run would (a compiled
// callee runs natively, any other callee is interpreted), and takes the time the interpreter's
// run took either way.
class OverlayShadowCalls : public OverlayShadow {
protected:
    // Encodes a jal: the opcode in the top six bits and the word index of the target in the other
    // 26. For 0x80100300 the index is 0x000400C0 and the word 0x0C0400C0. The target's top four
    // address bits are lost and come from the program counter, so caller and target must share
    // them, as they do here.
    static uint32_t jal(uint32_t target) { return 0x0C000000u | ((target >> 2) & 0x03FFFFFFu); }
    // addu t0, ra, zero; jal target; nop; jr t0; nop
    const std::vector<uint32_t> calls_plain_ = {0x03E04021u, jal(0x80100300u), 0u, 0x01000008u, 0u};
    // The jal overwrites ra, so the return address is kept in t0. That works without a stack
    // because the guest callees used here write no register but v0.
    const std::vector<uint32_t> calls_compiled_ = {0x03E04021u, jal(0x80102340u), 0u, 0x01000008u, 0u};
    // Like start, but with two calling functions added. The callee at 0x80100300 is placed in
    // memory and left out of the manifest, while 0x80102340 is listed, which gives one caller of
    // each kind.
    void start_calls(const char* library) {
        place_words(0x80100200u, calls_plain_);
        place_words(0x80100300u, kAddOne);  // no compiled code
        place_words(0x80100400u, calls_compiled_);
        const fs::path lib = ovl_test::tier_dir(dir_.path / "cache", "GAME-1", "gcc") / "00100000_0BADF00D.so";
        ovl_test::place_lib(library, lib);
        ovl_test::write_text(fs::path(lib).replace_extension(".ranges"),
                             manifest_for({{0x80100000u, &kAddOne},
                                           {0x80100100u, &kStoreArg},
                                           {0x80100200u, &calls_plain_},
                                           {0x80100400u, &calls_compiled_},
                                           {0x80102340u, &kDouble}}));
        init_empty();
        overlay_loader_set_diff_mode(1);
    }
};

// Three rounds of two calls give six shadow runs. The first caller returns 10 * i + 1, the second
// 20 * i, and no divergence may arise from the time spent in the callees.
TEST_F(OverlayShadowCalls, ReplayTimesItsCallsAsTheInterpreter) {
    start_calls(OVLFIX_TIMED);
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(call(0x80100200u, 10 * i), 1);
        EXPECT_EQ(cpu.gpr[2], 10 * i + 1);
        ASSERT_EQ(call(0x80100400u, 10 * i), 1);
        EXPECT_EQ(cpu.gpr[2], 20 * i);
    }
    EXPECT_EQ(shadow_calls(), 6u);
    EXPECT_EQ(divergences(), 0u) << shadow_json();
}

// The guest code never touches hi, so a divergence in hi can come only from the compiled callee.
// Had the replay interpreted that callee, both runs would agree.
TEST_F(OverlayShadowCalls, ReplayRunsTheCompiledCallee) {
    start_calls(OVLFIX_TIMED_HI);  // its doubling function leaves a value in hi
    cpu.hi = 7;
    ASSERT_EQ(call(0x80100400u, 21), 1);
    EXPECT_EQ(cpu.gpr[2], 42u);
    EXPECT_EQ(cpu.hi, 7u);
    EXPECT_EQ(divergences(), 1u);
    // The divergence is booked under the caller, whose run was being compared, and not under the
    // callee at 0x00102340 that changed hi.
    EXPECT_NE(shadow_json().find("\"addr\":\"0x00100400\",\"kind\":3,"), std::string::npos) << shadow_json();
}

// The setting names the second instruction, not the entry, and still selects the function around
// it. A selected function does not go over to native after 32 agreeing runs: all 40 calls are
// compared.
TEST_F(OverlayShadow, DiffAddressInsideARangeChecksEveryCall) {
    start(OVLFIX_TIMED, "0x80100004");
    for (uint32_t i = 0; i < 40; ++i) ASSERT_EQ(call(0x80100000u, i), 1) << i;
    EXPECT_EQ(shadow_calls(), 40u);
    EXPECT_EQ(native(), 0u);
    // Another function is not chosen: it runs natively at once.
    ASSERT_EQ(call(0x80102340u, 21), 1);
    EXPECT_EQ(cpu.gpr[2], 42u);
    EXPECT_EQ(shadow_calls(), 40u);
    EXPECT_EQ(native(), 1u);
}

// A run that touches a device register counts as a shadow call, but neither as a pass nor as a
// divergence.
TEST_F(OverlayShadow, DeviceAccessIsSkippedNotJudged) {
    start(OVLFIX_TIMED);
    // Writing back the value just read keeps the interrupt mask as it was, however many times the
    // store is carried out.
    const uint32_t mask = psx_read_word(kIrqMask);
    ASSERT_EQ(call(0x80100100u, mask, 0x80000000u | kIrqMask), 1);
    ASSERT_EQ(call(0x80100100u, mask, 0x80000000u | kIrqMask), 1);
    const std::string j = shadow_json();
    EXPECT_NE(j.find("\"shadow_calls\":2,\"divergences\":0,\"skipped_device\":2,"), std::string::npos) << j;
    EXPECT_NE(dump(overlay_loader_dump_candidates_at, 0x80100100u).find("\"diff_passes\":0,"), std::string::npos);
    // A RAM store by the same function is judged and passes.
    ASSERT_EQ(call(0x80100100u, 0x1234u, 0x80180000u), 1);
    // Read without the segment bits; 0x00180000 and 0x80180000 are the same RAM word.
    EXPECT_EQ(psx_read_word(0x00180000u), 0x1234u);
    EXPECT_NE(dump(overlay_loader_dump_candidates_at, 0x80100100u).find("\"diff_passes\":1,"), std::string::npos)
        << shadow_json();
}

// An exception that long-jumps out of a shadow run: the escape fix-up restores what the
// shadow changed, whether it left the interpreter's run or the native replay.
std::jmp_buf g_escape;
// Counts down with each store made through escaping_write and is back at 0 once the escape has
// fired, so later stores go through.
int g_escape_on_write = 0;  // 1: the first store escapes, 2: the second one
void escaping_write(uint32_t address, uint32_t value) {
    // With 2, the first store lowers the count to 1 and is carried out; the second lowers it to 0
    // and escapes without storing.
    if (g_escape_on_write > 0 && --g_escape_on_write == 0) {
        // Must come before the jump: longjmp abandons the shadow run's frames, so code placed
        // after the store in them will not run to restore anything.
        overlay_loader_shadow_escape_fixup(psx_exception_setjmp_epoch());
        std::longjmp(g_escape, 1);
    }
    psx_write_word(address, value);
}

// Both cases use one loader, so the totals add up: one escape with none from the replay, then two
// with one from the replay. Only the second marks the function with device_touch.
TEST_F(OverlayShadow, EscapeRestoresTheMachineSettings) {
    start(OVLFIX_TIMED);
    const PsxWriteFn keep = cpu.write_word;
    cpu.write_word = escaping_write;
    struct Case {
        int escape_on;
        const char* escapes;
        const char* device_touch;
    } cases[] = {{1, "\"escapes\":1,\"escapes_native\":0", "\"device_touch\":0"},
                 {2, "\"escapes\":2,\"escapes_native\":1", "\"device_touch\":1"}};
    for (const Case& c : cases) {
        g_escape_on_write = c.escape_on;  // the interpreter's store, or the replay's
        // setjmp returns 0 the first time and 1 after the jump, so the checks below run after the
        // escape. Reaching ADD_FAILURE means that the call came back normally.
        if (setjmp(g_escape) == 0) {
            call(0x80100100u, 0x1234u, 0x80180000u);
            ADD_FAILURE() << "no escape " << c.escape_on;
        }
        EXPECT_EQ(psx_overlay_shadow_diff_active(), 0) << c.escape_on;
        EXPECT_EQ(overlay_loader_get_native_exec(), 1) << c.escape_on;
        // Starts at -1 so that the expected 0 has to come from the loader.
        int suppress = -1;
        overlay_loader_get_irq_suppress(&suppress, nullptr, nullptr);
        EXPECT_EQ(suppress, 0) << c.escape_on;
        EXPECT_NE(shadow_json().find(c.escapes), std::string::npos) << shadow_json();
        EXPECT_NE(dump(overlay_loader_dump_candidates_at, 0x80100100u).find(c.device_touch), std::string::npos)
            << c.escape_on;
    }
    cpu.write_word = keep;
    // The next shadow run starts cleanly.
    ASSERT_EQ(call(0x80100000u, 1), 1);
    EXPECT_EQ(cpu.gpr[2], 2u);
    // Neither escaped run was judged, so none of them counts as a divergence.
    EXPECT_EQ(divergences(), 0u);
}

// The library leaves the right value in v0 and a wrong one in hi. That alone has to be reported,
// must not reach the guest, and puts the entry out of native use.
TEST_F(OverlayShadow, HiOnlyDivergenceKeepsTheInterpreterResult) {
    start(OVLFIX_TIMED_HI);
    // Known start values: the doubling code writes neither register, so the interpreter's side
    // must still show 7 and 0.
    cpu.hi = 7;
    cpu.lo = 0;
    ASSERT_EQ(call(0x80102340u, 21), 1);
    EXPECT_EQ(cpu.gpr[2], 42u);
    EXPECT_EQ(cpu.hi, 7u);  // the live machine only sees the interpreter's run
    EXPECT_EQ(divergences(), 1u);
    const std::string j = shadow_json();
    EXPECT_NE(j.find("\"addr\":\"0x00102340\",\"kind\":3,\"index\":-1,\"reg\":-1,\"reg_native\":\"0x00C0FFEE\","
                     "\"reg_interp\":\"0x00000007\",\"hi\":1,\"lo\":0,\"ram_off\":-1,"),
              std::string::npos)
        << j;
    std::vector<char> b(4096);
    overlay_loader_dump_shadow_detail(b.data(), 4096);
    // The regs list is empty because no general register differs; hi and lo are given for both
    // sides even though lo agrees.
    EXPECT_STREQ(b.data(),
                 "{\"captured\":1,\"addr\":\"0x00102340\",\"regs\":[],\"hi\":{\"native\":\"0x00C0FFEE\",\"interp\":"
                 "\"0x00000007\"},\"lo\":{\"native\":\"0x00000000\",\"interp\":\"0x00000000\"}}");
    // Diverged: every later call of the entry is interpreted.
    EXPECT_EQ(call(0x80102340u, 21), 0);
    // The refused call goes straight to the interpreter, without another comparison.
    EXPECT_EQ(shadow_calls(), 1u);
}

}  // namespace

namespace {

// Libraries handed over by the background compiler: only a cache library, reached by its
// real place under the cache root, is mapped; a commit registers it once.
TEST_F(OverlayDispatch, PublicationAcceptsOnlyLibrariesUnderTheCacheRoot) {
    init_empty();
    const fs::path tier = ovl_test::tier_dir(dir_.path / "cache", "GAME-1", "gcc");
    const fs::path lib = tier / "00100000_0BADF00D.so";

    // A linked folder that leads into the cache.
    const fs::path alias = dir_.path / "alias";
    // The path through this link does not lie under the cache root as written, but it resolves to
    // a place that does, and that is what counts.
    fs::create_directory_symlink(tier, alias);
    OverlayPrepared* rec = overlay_loader_prepare_published((alias / lib.filename()).c_str());
    ASSERT_NE(rec, nullptr) << msg();
    // Two functions are registered, one for each entry in the manifest.
    EXPECT_EQ(overlay_loader_commit_published(rec), 2) << msg();
    // The same library again: nothing more is registered.
    rec = overlay_loader_prepare_published(lib.c_str());
    // Preparing a known library still succeeds; it is the commit that finds nothing to add.
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(overlay_loader_commit_published(rec), 0);
    EXPECT_EQ(g_ovl->ndlls, 1);

    // A cache-named library outside the root, directly and through a link inside the cache.
    const fs::path outside = dir_.path / "elsewhere" / "00100000_0BADF00E.so";
    // The name differs from the library committed above, so a refusal cannot be due to a
    // duplicate. The same holds for the link below.
    ovl_test::place_lib(OVLFIX_TWO, outside);
    EXPECT_EQ(overlay_loader_prepare_published(outside.c_str()), nullptr);
    const fs::path planted = tier / "00100000_0BADF00E.so";
    // The reverse of the alias: the path lies inside the cache but resolves to a place outside it.
    fs::create_symlink(outside, planted);
    EXPECT_EQ(overlay_loader_prepare_published(planted.c_str()), nullptr);
    EXPECT_EQ(published_path_valid(outside.c_str(), nullptr), 0);
}

// A freeze that begins between prepare and commit wins: the commit registers nothing, and the
// library has to be found again through the index.
TEST_F(OverlayDispatch, CommitWhileFrozenReleasesAndARescanLoads) {
    init_empty();
    const fs::path lib = ovl_test::tier_dir(dir_.path / "cache", "GAME-1", "gcc") / "00100000_0BADF00D.so";
    OverlayPrepared* rec = overlay_loader_prepare_published(lib.c_str());
    ASSERT_NE(rec, nullptr);
    overlay_loader_set_load_freeze(1);
    EXPECT_EQ(overlay_loader_commit_published(rec), 0);
    uint32_t v0 = 0;
    EXPECT_EQ(call(0x80100000u, 1, &v0), 0);  // frozen: no lazy load either
    EXPECT_EQ(g_ovl->ndlls, 0);
    overlay_loader_set_load_freeze(0);
    // Ending the freeze is followed by a rescan, after which the next call loads the library on
    // demand: 1 + 1 = 2.
    overlay_loader_rescan();
    EXPECT_EQ(call(0x80100000u, 1, &v0), 1) << msg();
    EXPECT_EQ(v0, 2u);
    EXPECT_EQ(g_ovl->ndlls, 1);
}

TEST_F(OverlayDispatch, WarmUpSwitchedOffQueuesNothing) {
    // A first region with a small library, the kind the warm-up maps ahead of time.
    place_words(0x80010000u, kAddOne);
    const fs::path lib = ovl_test::tier_dir(dir_.path / "cache", "GAME-1", "gcc") / "00010000_0BADF00D.so";
    ovl_test::place_lib(OVLFIX_GOOD, lib);
    ovl_test::write_text(fs::path(lib).replace_extension(".ranges"), manifest_for({{0x80012340u, &kAddOne}}));
    // Set before the loader starts, since the warm-up is decided there, and removed straight
    // afterwards for the sake of later tests.
    setenv("PSX_OVERLAY_IMAGE_WARM", "no", 1);
    init_empty();
    unsetenv("PSX_OVERLAY_IMAGE_WARM");
    EXPECT_EQ(g_overlay_image_warm_pending.load(), 0);
    // Goes through all indexed libraries, the one from SetUp included, to check that none has been
    // moved on from its idle state.
    for (int ci = 0; ci < g_ovl->cache_n; ++ci) EXPECT_EQ(g_ovl_warm[ci].state.load(), 0) << ci;
}

}  // namespace
