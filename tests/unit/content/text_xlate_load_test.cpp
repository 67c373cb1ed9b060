// Translation files, loading, the language and the text rules shared by the layer.
#include <filesystem>

#include "content/text_xlate_internal.h"
#include "tests/unit/content/xlate_fixture.h"
#include "xlate_model.h"

namespace {

using namespace xlate_test;
namespace fs = std::filesystem;

// Strings under test are written here in RAM. A pointer that still equals this value after the
// call means that nothing was rewritten.
const uint32_t kStr = 0x80050000u;

// A second hex reader, separate from xlate::hex_to_bytes, so the hash test does not depend on the
// layer's own parser. It expects valid digits, since stoi throws on a pair that starts with none,
// and it drops an odd last digit.
Bytes hex_bytes(const std::string& h) {
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

// The expected hashes come from the model table and not from the function itself, so a change to
// the hash shows here. Captured strings are stored under this hash.
TEST(XlateText, SourceHashMatchesTheModel) {
    for (const XlateHashModel& m : kXlateHashModel) {
        const Bytes b = hex_bytes(m.hex);
        EXPECT_EQ(xlate::source_hash(b.data(), b.size()), m.hash) << m.hex;
    }
}

// Besides the model table, a few values are spelled out. '#' has no glyph of its own here and
// gives 0x8140, the full-width space. 0xFF21 - 0xFEE0 is 0x41, so a full-width letter takes the
// same path as its ASCII form.
TEST(XlateText, FullWidthTableMatchesTheModel) {
    for (const XlateFwModel& m : kXlateFwModel) EXPECT_EQ(xlate::fw_sjis_for_ascii(m.cp), m.code) << std::hex << m.cp;
    EXPECT_EQ(xlate::fw_sjis_for_ascii('0'), 0x824F);
    EXPECT_EQ(xlate::fw_sjis_for_ascii('z'), 0x829A);
    EXPECT_EQ(xlate::fw_sjis_for_ascii('#'), 0x8140);
    EXPECT_EQ(xlate::fw_sjis_for_ascii(0xFF21), 0x8260);  // full-width A folds to A
}

TEST(XlateText, HexAndUtf8Readers) {
    struct Case {
        const char* text;
        Bytes bytes;
    } cases[] = {
        {"", {}},                 // nothing
        {"a", {}},                // fewer than two characters
        {"4a5B", {0x4A, 0x5B}},   // either case
        {"4a5", {0x4A}},          // odd length: the last character is ignored
        {"4a 5b", {}},            // a space anywhere spoils the whole text
        {"0x4a", {}},             // so does a prefix
        {"4a5g", {}},             // or a letter past f
    };
    // Malformed text gives an empty result and no partial one, which lets a caller treat it as a
    // missing source. An odd length is the exception: the complete pairs are kept.
    for (const Case& c : cases) EXPECT_EQ(xlate::hex_to_bytes(c.text), c.bytes) << c.text;
    // Halfwords are read low byte first: the digits 1f 80 make 0x801F.
    EXPECT_EQ(xlate::hex_to_halfwords("1f80ff7f"), (std::vector<uint16_t>{0x801F, 0x7FFF}));
    EXPECT_TRUE(xlate::hex_to_halfwords("1f80ff").empty());  // an odd byte count

    // One code point per sequence; a byte that starts none reads as a space and moves one byte.
    const std::string s = "A\xC3\xA9\xE3\x80\x80\x80\xF0\x9F\x98\x80\xE3\x80";
    // The stray 0x80 gives one space, the four-byte sequence four, and the cut-off E3 80 two:
    // seven in all after the three decoded characters. Sequences of four bytes are not decoded.
    const std::vector<uint32_t> want = {'A', 0xE9, 0x3000, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
    std::vector<uint32_t> got;
    // The index has no increment of its own: utf8_next moves it, and must move it by at least one
    // byte even on bad input, or this loop would not end.
    for (size_t i = 0; i < s.size();) got.push_back(xlate::utf8_next(s, &i));
    EXPECT_EQ(got, want);
}

class XlateLoad : public XlateTest {
protected:
    // The string is rewritten by the call: what the scratch area then holds, up to a zero byte.
    std::string rewritten(const std::string& source) {
        // Needs the layer to be initialised first. The terminator is part of what is written, so
        // bytes left by a longer string from an earlier call are not read as a continuation.
        put(kStr, text_bytes(source + std::string(1, '\0')));
        call(kStr);
        if (cpu.gpr[4] == kStr) return "(unchanged)";
        std::string out;
        // The register holds a segment address, so the mask turns it into an index into ram.
        // Stopping at a zero byte works because the full-width codes compared here contain none.
        for (uint32_t a = cpu.gpr[4]; ram[a & g_psx_ram_mask] != 0; ++a) out += static_cast<char>(ram[a & g_psx_ram_mask]);
        return out;
    }
};

// Without the terminating zero, because rewritten() stops before it.
const std::string kHi = "\x82\x67\x82\x89\x81\x49";  // "Hi!" in full width

// One folder of translation files per case: the load line it gives and what the layer holds.
TEST_F(XlateLoad, TranslationFolders) {
    // Four source bytes shared by most cases, so that a case differs only in the keys it is about.
    const std::string abcd = "src_hex = \"41424344\"\n";
    // A pixel is two bytes or four hex digits, so 24 x 1 pixels need 96 digits and 25 x 1 need
    // 100. Both patches have data of the right size, and the right edge alone tells them apart:
    // 1000 + 24 = 1,024 is accepted and 1,025 is not.
    const std::string patch24 = "[[vram_patch]]\nx = 1000\ny = 0\nw = 24\nh = 1\nsrc_hex = \"" + std::string(96, '0') +
                                "\"\nen_hex = \"" + std::string(96, 'f') + "\"\n";
    const std::string patch25 = "[[vram_patch]]\nx = 1000\ny = 0\nw = 25\nh = 1\nsrc_hex = \"" +
                                std::string(100, '0') + "\"\nen_hex = \"" + std::string(100, 'f') + "\"\n";
    // The four counts are given in the order loaded_line() takes them. Repeated sources count
    // twice in entries. An address that does not fit 32 bits costs an entry its in-place message
    // but not its place in the table, and a width of 3 is refused for a 4-byte label source.
    struct Case {
        const char* why;
        const char* lang;
        std::string text;
        size_t entries, labels, patches, inplace;
        bool apply;
    } cases[] = {
        {"jp loads the entries but applies nothing", "jp",
         "[[entry]]\n" + abcd + "en = \"Hi!\"\n[[glyph_label]]\naddr = 0x80060000\n" + abcd + "en = \"Hi\"\n", 1, 0, 0,
         0, false},
        {"a src_hex with a space is skipped", "en", "[[entry]]\nsrc_hex = \"4142 4344\"\nen = \"Hi!\"\n", 0, 0, 0, 0,
         false},
        {"en stands in for an absent language key only", "de",
         "[[entry]]\n" + abcd + "en = \"Hi!\"\n[[entry]]\nsrc_hex = \"45464748\"\nde = \"\"\nen = \"Hi!\"\n", 1, 0, 0, 0,
         true},
        {"a key of the wrong type reads as empty", "en", "[[entry]]\n" + abcd + "en = 5\n", 0, 0, 0, 0, false},
        {"repeats are counted", "en", "[[entry]]\n" + abcd + "en = \"A\"\n[[entry]]\n" + abcd + "en = \"B\"\n", 2, 0,
         0, 0, true},
        {"ram_addr makes an in-place message too", "en",
         "[[entry]]\n" + abcd + "en = \"Hi!\"\nram_addr = 0x80060000\n[[entry]]\nsrc_hex = \"4546\"\nen = \"X\"\n"
         "ram_addr = 0x100000000\n",
         2, 0, 0, 1, true},
        {"a patch may end at x 1,024, not past it", "en", patch24 + patch25, 0, 0, 1, 0, true},
        {"a patch needs w x h pixels on both sides", "en",
         "[[vram_patch]]\nx = 0\ny = 0\nw = 2\nh = 1\nsrc_hex = \"00000000\"\nen_hex = \"ffff\"\n", 0, 0, 0, 0, false},
        {"glyph labels need an address, source bytes and room for them", "en",
         "[[glyph_label]]\naddr = 0x80060000\n" + abcd + "en = \"Hi\"\n[[glyph_label]]\n" + abcd +
             "en = \"Hi\"\n[[glyph_label]]\naddr = 0x80060000\n" + abcd + "en = \"Hi\"\nwidth = 3\n",
         0, 1, 0, 0, true},
        {"separators are enough to apply", "en", "[[msg_sep]]\naddr = 0x80060000\n[[msg_sep]]\naddr = 0\n", 0, 0, 0, 0,
         true},
        {"keys that are no arrays are ignored", "en", "entry = 5\nglyph_label = \"x\"\n[other]\nx = 1\n", 0, 0, 0, 0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        text_xlate_reset();
        // The folder is emptied for each case, so the load line names exactly one file and counts
        // nothing from the case before.
        fs::remove_all(translations());
        file("one.toml", c.text);
        // init() returns what the load printed, so the counts and the apply flag are compared as
        // one line. The stats report below has to agree on the flag.
        EXPECT_EQ(init(c.lang), loaded_line(c.entries, c.labels, c.patches, c.inplace, 1, c.lang, c.apply));
        EXPECT_NE(report("stats").find(std::string("\"apply\":") + (c.apply ? "true" : "false")), std::string::npos);
    }
}

// Ten hex digits are five bytes, and the reported width stays 5, odd as it is.
TEST_F(XlateLoad, GlyphLabelWithoutWidthTakesTheSourceLength) {
    file("labels.toml", "[[glyph_label]]\naddr = 0x80060000\nsrc_hex = \"8140814081\"\nen = \"Hi\"\n");
    init();
    EXPECT_EQ(report("glyph"), "[{\"addr\":\"80060000\",\"width\":5,\"patched\":false,\"en\":\"Hi\"}]");
}

TEST_F(XlateLoad, LaterFileInByteOrderWins) {
    // "10.toml" sorts before "9.toml" byte by byte, whatever order the folder lists them in.
    file("10.toml", "[[entry]]\nsrc_hex = \"414243\"\nen = \"Ten\"\n[[entry]]\nsrc_hex = \"58595a\"\nen = \"Hi!\"\n");
    file("9.toml", "[[entry]]\nsrc_hex = \"414243\"\nen = \"Nine\"\n");
    // All three entries are counted, although "414243" appears in both files: the number covers
    // what was read, not the distinct sources left.
    EXPECT_EQ(init(), loaded_line(3, 0, 0, 0, 2, "en", true));
    // '1' is 0x31 and '9' is 0x39, so "9.toml" is read last and replaces the translation from
    // "10.toml". "XYZ" has no later rival and keeps its own.
    EXPECT_EQ(rewritten("ABC"), "\x82\x6d\x82\x89\x82\x8e\x82\x85");  // "Nine"
    EXPECT_EQ(rewritten("XYZ"), kHi);
}

// None of these names may be opened: one has another ending, one has .toml in the middle, and one
// is a folder that carries the ending itself. The load line still appears, with zero files,
// because the translation folder exists.
TEST_F(XlateLoad, OnlyTomlFilesDirectlyInTheFolder) {
    file("notes.txt", "[[entry]]\nsrc_hex = \"414243\"\nen = \"Hi!\"\n");
    file("a.toml.bak", "[[entry]]\nsrc_hex = \"414243\"\nen = \"Hi!\"\n");
    fs::create_directories(translations() / "sub.toml");
    std::ofstream(translations() / "sub.toml" / "b.toml") << "[[entry]]\nsrc_hex = \"414243\"\nen = \"Hi!\"\n";
    EXPECT_EQ(init(), loaded_line(0, 0, 0, 0, 0, "en", false));
}

TEST_F(XlateLoad, NoFolderIsSilentAndOff) {
    EXPECT_EQ(init(), "");
    EXPECT_NE(report("stats").find("\"apply\":false"), std::string::npos);
    testing::internal::CaptureStderr();
    // The first init() had a base folder without translations in it; this one has no base folder
    // at all. Both print nothing, not even the load line.
    text_xlate_init(nullptr, nullptr);  // no base folder: nothing to read
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Four of the six files are bad in different ways: an array of numbers, a syntax error, a label
// that is no table, and bytes that are not UTF-8. Each gives one line, in file order, and the
// summary comes last.
TEST_F(XlateLoad, BadFilesAreSkippedWithOneLineAndTheRestLoads) {
    file("a.toml", "[[entry]]\nsrc_hex = \"414243\"\nen = \"Hi!\"\n");
    file("b.toml", "entry = [1, 2]\n");
    file("c.toml", "[[entry]\nsrc_hex = \"58595a\"\n");
    file("d.toml", "[[entry]]\nsrc_hex = \"58595a\"\nen = \"XYZ\"\n");
    file("e.toml", "glyph_label = [\"x\"]\n[[entry]]\nsrc_hex = \"58595a\"\nen = \"Bad\"\n");
    file("f.toml", "\xff\xfe = 1\n");
    const std::string err = init();
    std::vector<std::string> lines;
    // Splits at line feeds and keeps each one with its line, so the comparisons also cover the
    // line ending.
    for (size_t at = 0, nl; (nl = err.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(err.substr(at, nl - at + 1));
    ASSERT_EQ(lines.size(), 5u) << err;
    const std::string dir = translations().string() + "/";
    EXPECT_EQ(lines[0], "[xlate] skipped " + dir + "b.toml: entry[0] is not a table\n");
    // rfind with position 0 checks for a prefix only, since the rest of the line is the parser's
    // own message and is not pinned down here. The same goes for f.toml.
    EXPECT_EQ(lines[1].rfind("[xlate] skipped " + dir + "c.toml: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "[xlate] skipped " + dir + "e.toml: glyph_label[0] is not a table\n");
    EXPECT_EQ(lines[3].rfind("[xlate] skipped " + dir + "f.toml: ", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4], loaded_line(2, 0, 0, 0, 2, "en", true));
    EXPECT_EQ(rewritten("ABC"), kHi);
    // A file is taken whole or not at all: e.toml's entry never arrived.
    EXPECT_EQ(rewritten("XYZ"), "\x82\x77\x82\x78\x82\x79");
}

// A number in glyph_label makes e.toml fail in the test above, where the language is applied.
// Under "jp" the same mistake goes unnoticed and the file still counts as loaded with its entry.
TEST_F(XlateLoad, ArraysOtherThanEntryAreReadOnlyWhenApplied) {
    // Their non-table values do not spoil a file that is not applied.
    file("a.toml", "glyph_label = [1]\n[[entry]]\nsrc_hex = \"414243\"\nen = \"Hi!\"\n");
    EXPECT_EQ(init("jp"), loaded_line(1, 0, 0, 0, 1, "jp", false));
}

TEST_F(XlateLoad, FailedReloadKeepsTheTables) {
    file("a.toml", "[[entry]]\nsrc_hex = \"414243\"\nen = \"Hi!\"\n");
    init();
    fs::remove_all(translations());
    // A plain file takes the folder's place, so the path exists but cannot be listed. That is an
    // error, unlike a missing folder, which is silent.
    std::ofstream(translations()) << "not a folder";
    testing::internal::CaptureStderr();
    // The reply counts the entries still held. The old table has to survive the failed read, which
    // the rewrite at the end confirms.
    EXPECT_EQ(report("reload"), "{\"reloaded\":false,\"entries\":1}");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("[xlate] cannot read " + translations().string() + ": ", 0), 0u) << err;
    EXPECT_EQ(rewritten("ABC"), kHi);
}

TEST_F(XlateLoad, LanguageSwitchReloadsOnlyOnChange) {
    file("a.toml", "[[entry]]\nsrc_hex = \"414243\"\nen = \"Hi!\"\nde = \"Ja\"\n");
    init("en");
    testing::internal::CaptureStderr();
    // The load line doubles as the sign of a reload: empty output means that the files were not
    // read again.
    text_xlate_set_language("en");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    text_xlate_set_language("de");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), loaded_line(1, 0, 0, 0, 1, "de", true));
    EXPECT_EQ(rewritten("ABC"), "\x82\x69\x82\x81");
    testing::internal::CaptureStderr();
    // A null language is reported as an empty name. The entry is still loaded, so the count stays
    // 1 while apply is false.
    text_xlate_set_language(nullptr);  // no language at all: off
    EXPECT_EQ(testing::internal::GetCapturedStderr(), loaded_line(1, 0, 0, 0, 1, "", false));
}

TEST_F(XlateLoad, EnvironmentLanguageWins) {
    file("a.toml", "[[entry]]\nsrc_hex = \"414243\"\nen = \"Hi!\"\n");
    // The variable is set before init() and outranks its argument. "off" is reported as the
    // language, with the entry loaded but not applied.
    setenv("PSX_LANG", "off", 1);
    EXPECT_EQ(init("en"), loaded_line(1, 0, 0, 0, 1, "off", false));
    testing::internal::CaptureStderr();
    text_xlate_set_language("en");  // cannot turn it back on
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(rewritten("ABC"), "(unchanged)");
    setenv("PSX_LANG", "", 1);  // empty: the configured language holds
    // The layer is started afresh, so the second init() works with the now empty variable and not
    // with the earlier "off".
    text_xlate_reset();
    EXPECT_EQ(init("en"), loaded_line(1, 0, 0, 0, 1, "en", true));
}

// The value is neither parsed as a number nor read as a word: "10" switches capture on because it
// begins with '1', while "yes" and "true" do not.
TEST_F(XlateLoad, CaptureSwitchTakesOnlyItsFirstCharacter) {
    struct Case {
        const char* value;
        bool on;
    } cases[] = {{"yes", false}, {"1", true}, {"10", true}, {"0", false}, {"", false}, {"true", false}};
    for (const Case& c : cases) {
        text_xlate_reset();
        setenv("PSX_XLATE_CAPTURE", c.value, 1);
        init();
        EXPECT_NE(report("stats").find(std::string("\"capture\":") + (c.on ? "true" : "false")), std::string::npos)
            << c.value;
    }
}

}  // namespace
