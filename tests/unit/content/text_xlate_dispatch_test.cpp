// The dispatch hook over the machine's RAM: which arguments are read, what a translated copy
// looks like and where it goes, and what capture keeps.
#include "content/text_xlate_internal.h"
#include "tests/unit/content/xlate_fixture.h"

namespace {

using namespace xlate_test;

// The two addresses lie 0x1000 bytes apart, so even the 512-byte string of the length test and its
// terminator at one of them cannot run into the other.
const uint32_t kStr = 0x80050000u;
const uint32_t kStr2 = 0x80051000u;
const Bytes kHiZ = {0x82, 0x67, 0x82, 0x89, 0x81, 0x49, 0x00};  // "Hi!" in full width, zero-terminated
const Bytes kKana = {0x83, 0x41, 0x83, 0x43};                     // two katakana

class XlateDispatch : public XlateTest {
protected:
    // Adds one table to the TOML text kept in entries; nothing reaches the layer until load()
    // writes it out. A null term leaves the key out, which is a case of its own in the line break
    // test. The text is pasted in unescaped, so "\\n" in a test arrives as the TOML escape \n and
    // is read as a line feed.
    void entry(const std::string& src_hex, const std::string& text, const char* term = nullptr) {
        entries += "[[entry]]\nsrc_hex = \"" + src_hex + "\"\nen = \"" + text + "\"\n";
        if (term) entries += std::string("term = \"") + term + "\"\n";
    }
    // Call it after the last entry() and after setting environment variables: the file is written
    // once, and init() has to run with the switches already in place.
    void load() {
        file("t.toml", entries);
        init();
    }
    // The zero is added as a counted string, because a plain "\0" literal would convert to an
    // empty string and leave the text unterminated.
    Bytes z(const std::string& s) { return text_bytes(s + std::string(1, '\0')); }
    // Takes the counter from the stats report: 7 is the length of "hits": with its quotes and
    // colon, and stoull stops at the comma after the digits.
    uint64_t hits() {
        const std::string s = report("stats");
        const size_t at = s.find("\"hits\":") + 7;
        return std::stoull(s.substr(at));
    }
    std::string entries;
};

// Register 4 carries the first argument. A rewrite shows as that register pointing at the scratch
// area, while the 17 source bytes in RAM keep their values.
TEST_F(XlateDispatch, RewritesIntoTheScratchArea) {
    entry(hex(text_bytes("DEMO: card empty\n")), "Hi!");
    load();
    put(kStr, z("DEMO: card empty\n"));
    call(kStr);
    EXPECT_EQ(cpu.gpr[4], kScratch);
    EXPECT_EQ(get(kScratch, 7), kHiZ);
    EXPECT_EQ(get(kStr, 17), text_bytes("DEMO: card empty\n"));  // the game's own copy stays
    EXPECT_EQ(hits(), 1u);
}

// Each double-byte code is stored with its bytes swapped, so 0x82 0x67 becomes 0x67 0x82. The
// terminator is still a single zero byte.
TEST_F(XlateDispatch, LittleEndianCodesOnRequest) {
    setenv("PSX_XLATE_LE", "1", 1);
    entry("414243", "Hi!");
    load();
    put(kStr, z("ABC"));
    call(kStr);
    EXPECT_EQ(get(kScratch, 7), (Bytes{0x67, 0x82, 0x89, 0x82, 0x49, 0x81, 0x00}));
}

// The ending is chosen from the entry's term and the end found in RAM, and a line feed survives
// only where the result ends in 0xFF 0xFF. For "A\nB" that gives 82 60, FE FF, 82 61, FF FF in the
// first case, but 82 60, 82 61, 00 in the next two. A carriage return becomes 10 FC and a form
// feed 30 FC.
TEST_F(XlateDispatch, LineBreaksFollowTheTerminator) {
    entry("414243", "A\\nB", "nul");      // follows the source's 0xFF 0xFF
    entry("58595a", "A\\nB", "none");     // a zero byte, the line feed dropped
    entry("4a4b4c", "A\\nB");             // zero-terminated source: dropped too
    entry("4d4e4f", "A\\rB\\fC", "ffff");  // page codes whatever the end
    load();
    struct Case {
        Bytes source;
        Bytes want;
    } cases[] = {
        {{'A', 'B', 'C', 0xFF, 0xFF}, {0x82, 0x60, 0xFE, 0xFF, 0x82, 0x61, 0xFF, 0xFF}},
        {{'X', 'Y', 'Z', 0xFF, 0xFF}, {0x82, 0x60, 0x82, 0x61, 0x00}},
        {{'J', 'K', 'L', 0x00}, {0x82, 0x60, 0x82, 0x61, 0x00}},
        {{'M', 'N', 'O', 0x00}, {0x82, 0x60, 0x10, 0xFC, 0x82, 0x61, 0x30, 0xFC, 0x82, 0x62, 0xFF, 0xFF}},
    };
    // The scratch area is not cleared between cases. The ASSERT on the register therefore comes
    // first, so that text left by an earlier case is not taken for this one's result.
    for (const Case& c : cases) {
        put(kStr, c.source);
        call(kStr);
        ASSERT_EQ(cpu.gpr[4], kScratch) << hex(c.source);
        EXPECT_EQ(get(kScratch, c.want.size()), c.want) << hex(c.source);
    }
}

// All three sources have an entry, so an unchanged pointer can come only from the length limit and
// not from a missing translation. The third source is 510 + 2 = 512 bytes long, one more than the
// limit.
TEST_F(XlateDispatch, LongestStringIs511Bytes) {
    entry(std::string(511 * 2, '4'), "Hi!");         // 511 bytes of 0x44
    entry(std::string(512 * 2, '5'), "Hi!");         // 512 bytes of 0x55
    entry(std::string(510 * 2, '4') + "8341", "Hi!");  // 510 bytes and a double-byte character
    load();
    put(kStr, Bytes(511, 0x44));
    put(kStr + 511, {0});
    call(kStr);
    EXPECT_EQ(cpu.gpr[4], kScratch);
    put(kStr2, Bytes(512, 0x55));
    put(kStr2 + 512, {0});
    call(kStr2);
    EXPECT_EQ(cpu.gpr[4], kStr2);
    // A double-byte character may not start at offset 510.
    put(kStr2, Bytes(510, 0x44));
    put(kStr2 + 510, {0x83, 0x41, 0x00});
    call(kStr2);
    EXPECT_EQ(cpu.gpr[4], kStr2);
    // Of the three calls just the 511-byte string counts as a hit; a string refused for its length
    // adds nothing.
    EXPECT_EQ(hits(), 1u);
}

// The same bytes 41 42 05 43 are tried with a zero end, with a 0xFF 0xFF end, and with a zero end
// once the switch is set. The entry matches in all three, so the control byte rule alone decides.
TEST_F(XlateDispatch, ControlBytesBlockZeroTerminatedSourcesUnlessAllowed) {
    entry("41420543", "Hi!");
    entry("410a421043", "Hi!");
    load();
    put(kStr, {'A', 'B', 0x05, 'C', 0x00});
    call(kStr);
    EXPECT_EQ(cpu.gpr[4], kStr) << "0x05 is data";
    put(kStr2, {'A', 0x0A, 'B', 0x10, 'C', 0x00});
    call(kStr2);
    EXPECT_EQ(cpu.gpr[4], kScratch) << "line feed and 0x10 are text";
    put(kStr, {'A', 'B', 0x05, 'C', 0xFF, 0xFF});
    call(kStr);
    EXPECT_EQ(cpu.gpr[4], kScratch) << "the rule is for zero-terminated sources only";

    // The switch is set between the reset and the new init(), so the layer starts again with it.
    // The translation file is still in its folder and is loaded a second time.
    text_xlate_reset();
    setenv("PSX_XLATE_ALLOW_NUL", "1", 1);
    init();
    put(kStr, {'A', 'B', 0x05, 'C', 0x00});
    call(kStr);
    EXPECT_EQ(cpu.gpr[4], kScratch);
}

// Every source here has an entry, so a refusal comes from the character count. "AB" has two
// single-byte characters and fails, two katakana pass with the same count, and A with three line
// feeds counts as one character although it is four bytes long.
TEST_F(XlateDispatch, AcceptsThreeCharactersOrTwoDoubleByteOnes) {
    entry("4142", "Hi!");
    entry("414243", "Hi!");
    entry(hex(kKana), "Hi!");
    entry("410a0a0a", "Hi!");  // control bytes are no characters
    load();
    struct Case {
        Bytes source;
        bool rewritten;
    } cases[] = {{{'A', 'B', 0}, false}, {{'A', 'B', 'C', 0}, true}, {{0x83, 0x41, 0x83, 0x43, 0}, true},
                 {{'A', 0x0A, 0x0A, 0x0A, 0}, false}};
    for (const Case& c : cases) {
        put(kStr, c.source);
        call(kStr);
        EXPECT_EQ(cpu.gpr[4] == kScratch, c.rewritten) << hex(c.source);
    }
}

// The pointer has to come back untouched for each of these. kStr + 3 is the zero that ends "ABC",
// and 0x80800000 is the first address after the 8 MB that start at 0x80000000.
TEST_F(XlateDispatch, ArgumentsThatAreNoStrings) {
    entry("414243", "Hi!");
    load();
    put(kStr, z("ABC"));
    struct Case {
        const char* why;
        uint32_t p;
    } cases[] = {
        {"above 8 MB", 0x80800000u},
        {"scratchpad", 0x1F800000u},
        {"first byte zero", kStr + 3},
        {"first byte a trail-only byte", kStr2},
    };
    put(kStr2, {0x80, 'A', 'B', 'C', 0});
    for (const Case& c : cases) {
        call(c.p);
        EXPECT_EQ(cpu.gpr[4], c.p) << c.why;
    }
    // The same string through another segment is the same string.
    call(kStr & 0x1FFFFFFFu);
    // 0x80050000 with its top three bits cleared is 0x00050000, the same RAM byte. The source may
    // come from the user segment, and the rewritten pointer still lies in the stack's own segment.
    EXPECT_EQ(cpu.gpr[4], kScratch);
}

// The translated copy is placed below the stack pointer, so register 29 decides whether there is a
// usable place for it. Without one, the argument keeps pointing at the source.
TEST_F(XlateDispatch, NoRewriteOnAUserSegmentStack) {
    entry("414243", "Hi!");
    load();
    put(kStr, z("ABC"));
    // The first value is a user segment address. The second is in the right segment but less than
    // 0x1000 bytes above the start of RAM.
    for (uint32_t sp : {0x00100000u, 0x80000FF8u}) {
        cpu.gpr[29] = sp;
        call(kStr);
        EXPECT_EQ(cpu.gpr[4], kStr) << std::hex << sp;
    }
    cpu.gpr[29] = 0x80001000u + 0x900;  // the lowest stack whose scratch area still lies in RAM
    call(kStr);
    // The first argument's copy starts 0x900 bytes below the stack pointer: 0x80001900 - 0x900 =
    // 0x80001000.
    EXPECT_EQ(cpu.gpr[4], 0x80001000u);
}

// Each argument has its own slot, 520 bytes below the one before, so the copies cannot overwrite
// each other within one call. kStr is passed twice and gets two copies and two hits: the counter
// goes by rewritten arguments, not by calls or distinct strings.
TEST_F(XlateDispatch, TwoArgumentsGetTwoTexts) {
    entry("414243", "Hi!");
    entry("58595a", "Yo");
    load();
    put(kStr, z("ABC"));
    put(kStr2, z("XYZ"));
    call(kStr, kStr2, kStr);
    EXPECT_EQ(cpu.gpr[4], kScratch);
    EXPECT_EQ(cpu.gpr[5], kScratch - 520);
    EXPECT_EQ(cpu.gpr[6], kScratch - 1040);
    EXPECT_EQ(get(cpu.gpr[4], 7), kHiZ);
    EXPECT_EQ(get(cpu.gpr[5], 5), (Bytes{0x82, 0x78, 0x82, 0x8F, 0x00}));
    EXPECT_EQ(get(cpu.gpr[6], 7), kHiZ);
    EXPECT_EQ(hits(), 3u);
}

// The second entry has the first one's translation as its source, so reading the scratch text
// again would turn "Hi!" into "No". With the stack 64 bytes lower, a second rewrite would also
// land in a different slot and change the pointer.
TEST_F(XlateDispatch, OwnScratchTextIsNotExaminedAgain) {
    entry("414243", "Hi!");
    entry(hex(Bytes(kHiZ.begin(), kHiZ.end() - 1)), "No");  // the translation itself, were it read
    load();
    put(kStr, z("ABC"));
    call(kStr);
    ASSERT_EQ(cpu.gpr[4], kScratch);
    cpu.gpr[29] -= 64;  // the callee passes the pointer on from a deeper frame
    call(kScratch);
    EXPECT_EQ(cpu.gpr[4], kScratch);
    EXPECT_EQ(hits(), 1u);
}

// A string is recorded only when the bytes before it show that the pointer is at its start. The
// zero at kStr - 1 does that for kStr, while kStr + 2 is preceded by 0x41, the second half of a
// character.
TEST_F(XlateDispatch, CaptureRecordsJapaneseStringsFromTheirStart) {
    setenv("PSX_XLATE_CAPTURE", "1", 1);
    entry("834383458347", "Hi!");
    load();
    const Bytes text = {0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0x83, 0x47};
    put(kStr - 1, {0});
    put(kStr, text);
    put(kStr + 8, {0});
    call(kStr + 2);  // the middle: rewritten, never captured
    EXPECT_EQ(cpu.gpr[4], kScratch);
    EXPECT_EQ(report("all"), "[]");
    // Static storage keeps the link table alive for as long as the layer may use it, up to the
    // call that clears the links below.
    static constexpr TextXlateLinks kFrames = {.frame_count = [] { return uint64_t{0x1234567890}; }};
    text_xlate_set_links(&kFrames);
    cpu.gpr[31] = 0x80012000u;
    call(kStr, 0, 0, 0, 0x80013000u);
    // One record serves both calls: the count rises to 2 and pc changes to 0x80014000. The flag xl
    // stays false because the entry covers the tail from kStr + 2 and not the whole string.
    call(kStr, 0, 0, 0, 0x80014000u);  // seen again: counted, last sighting kept
    EXPECT_EQ(report("all"),
              "[{\"hash\":\"e8b5759996355913\",\"addr\":\"80050000\",\"pc\":\"80014000\",\"ra\":\"80012000\","
              "\"len\":8,\"count\":2,\"term\":\"nul\",\"xl\":false,\"hex\":\"8341834383458347\"}]");
    EXPECT_EQ(xlate::g_inv.begin()->second.frame, 0x34567890u);  // the low half of the first sighting's frame
    text_xlate_set_links(nullptr);

    struct Case {
        const char* why;
        Bytes before, text, after;
        bool captured;
    } cases[] = {
        {"after 0xFF 0xFF, ended by 0xFF 0xFF", {0xFF, 0xFF}, kKana, {0xFF, 0xFF}, true},
        {"after one 0xFF", {0x00, 0xFF}, kKana, {0x00}, false},
        {"no kana", {0x00}, {0x88, 0x9F, 0x88, 0xA0}, {0x00}, false},
        {"too much ASCII", {0x00}, {0x83, 0x41, 0x83, 0x43, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I'}, {0x00}, false},
        {"uncommon kanji", {0x00}, {0x83, 0x41, 0x83, 0x43, 0x84, 0x40, 0x84, 0x41, 0x84, 0x42}, {0x00}, false},
    };
    // The reset drops what earlier cases captured, so a report other than "[]" belongs to this
    // case. The bytes in before end right below kStr2, where the start check looks: two 0xFF bytes
    // count as an end, while 0x00 0xFF does not.
    for (const Case& c : cases) {
        text_xlate_reset();
        init();
        put(kStr2 - c.before.size(), c.before);
        put(kStr2, c.text);
        put(kStr2 + c.text.size(), c.after);
        call(kStr2);
        const std::string all = report("all");
        EXPECT_EQ(all != "[]", c.captured) << c.why << ": " << all;
        if (c.captured) {
            EXPECT_NE(all.find("\"term\":\"ffff\""), std::string::npos) << all;
        }
    }
}

TEST_F(XlateDispatch, CaptureStoreHoldsSixtyThousandStrings) {
    setenv("PSX_XLATE_CAPTURE", "1", 1);
    init();
    // Distinct strings of three katakana, each at the same address.
    auto kana3 = [](uint32_t i) {
        // Trail bytes run from 0x40 to 0x7E and from 0x80 to 0xFC, leaving out 0x7F: 63 + 125 =
        // 188 values.
        auto trail = [](uint32_t v) { return static_cast<uint8_t>(v < 63 ? 0x40 + v : 0x80 + (v - 63)); };  // 188 values
        // The index is written as three digits in base 188, so different indices give different
        // strings. For 200 the digits are 12, 1 and 0, which makes the trail bytes 0x4C, 0x41 and
        // 0x40.
        return Bytes{0x83, trail(i % 188), 0x83, trail(i / 188 % 188), 0x83, trail(i / (188 * 188)), 0x00};
    };
    // The bound is inclusive: 60,001 strings are offered, one more than the store takes.
    for (uint32_t i = 0; i <= 60000; ++i) {
        put(kStr, kana3(i));
        call(kStr);
    }
    EXPECT_EQ(xlate::g_inv.size(), 60000u);
    const Bytes last = kana3(60000), first = kana3(0);
    // The key is the hash of the six text bytes without the terminator. The string that came last
    // is turned away, and no older one is dropped for it.
    EXPECT_EQ(xlate::g_inv.count(xlate::source_hash(last.data(), 6)), 0u);
    // A full store still counts strings it already holds: this one was seen once in the loop and
    // once here.
    put(kStr, first);
    call(kStr);
    EXPECT_EQ(xlate::g_inv.at(xlate::source_hash(first.data(), 6)).count, 2u);
}

// "jp" applies nothing and capture is not switched on. The hook then returns before its own call
// counter, so calls stays at 0 although one was made.
TEST_F(XlateDispatch, BothModesOffLooksAtNothing) {
    entry("414243", "Hi!");
    file("t.toml", entries);
    init("jp");
    put(kStr, z("ABC"));
    call(kStr);
    EXPECT_EQ(cpu.gpr[4], kStr);
    EXPECT_NE(report("stats").find("\"calls\":0,"), std::string::npos);
}

}  // namespace
