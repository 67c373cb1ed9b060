/*
 * Runs tables of texts through the parsers of configuration values and compares the results, the
 * refusals and some of the error texts. The parsers report failure in two ways: parse_hex,
 * pad_mode_from_string and toml_number throw, while psx_ir_parse and parse_aspect_ratio return
 * false and leave their outputs as they were. For the second kind the tests first put a marker
 * number in the outputs, so that a stray write shows. The tests share no state and can run in any
 * order.
 */
#include "config/value_parsers.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "config/toml_readers.h"

namespace {

using MorvexV4::pad_mode_from_string;
using MorvexV4::parse_aspect_ratio;
using MorvexV4::parse_hex;

TEST(ParseHex, AcceptsCRulesForUnsignedHex) {
    struct Case {
        const char* text;
        uint32_t want;
        const char* why;
    } cases[] = {
        {"80010000", 0x80010000u, "bare digits"},
        {"0x80010000", 0x80010000u, "lower-case prefix"},
        {"0X80010000", 0x80010000u, "upper-case prefix"},
        {" 0x80010000", 0x80010000u, "leading blank skipped"},
        {"\t\n1F", 0x1Fu, "any C white space skipped"},
        {"1f junk", 0x1Fu, "trailing text ignored"},
        {"-1", 0xFFFFFFFFu, "minus negates modulo 2^32"},
        {"+10", 0x10u, "plus sign"},
        {"0xFFFFFFFF", 0xFFFFFFFFu, "largest word"},
        {"000000000080010000", 0x80010000u, "leading zeros are not significant"},
        {"0x", 0u, "a lone 0 before x is the number"},
        {"0xg", 0u, "prefix without a digit: the 0 is read"},
        {"abcdef", 0xABCDEFu, "letters are digits"},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_hex(c.text, "game.load_address"), c.want) << c.why << ": " << c.text;
}

TEST(ParseHex, RefusesTextsWithoutDigitsOrTooLarge) {
    // 100000000 is 2^32, one more than a word holds. -100000000 is refused as well, although
    // negating it modulo 2^32 would give 0: the digits must fit whatever the sign.
    const char* bad[] = {"", "zz", "100000000", " ", "-", "x10", "0x100000000", "-100000000"};
    for (const char* text : bad) {
        try {
            parse_hex(text, "game.load_address");
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const std::runtime_error& e) {
            // The text up to the opening parenthesis and the closing one are fixed; the reason
            // between them may be worded freely.
            std::string want =
                std::string("config field 'game.load_address': expected hex string, got '") + text + "' (";
            EXPECT_EQ(std::string(e.what()).substr(0, want.size()), want) << e.what();
            EXPECT_EQ(std::string(e.what()).back(), ')') << e.what();
        }
    }
}

// Names match in any letter case, and plain digits are a line count. The -1 of display is a
// marker, not a count. Native gives 1, yet the text "1" is refused in the next test, where 8641
// also shows that 8640 is the upper limit.
TEST(PsxIrParse, PresetsAndLineCounts) {
    struct Case {
        const char* text;
        int32_t want;
    } cases[] = {
        {"native", 1}, {"NATIVE", 1}, {"720p", 720},   {"1080P", 1080}, {"1440p", 1440}, {"4k", 2160}, {"4K", 2160},
        {"5k", 2880},  {"8k", 4320},  {"Display", -1}, {"1080", 1080},  {"00720", 720},  {"2", 2},     {"8640", 8640},
    };
    for (const Case& c : cases) {
        int32_t out = 12345;
        EXPECT_TRUE(psx_ir_parse(c.text, &out)) << c.text;
        EXPECT_EQ(out, c.want) << c.text;
    }
}

TEST(PsxIrParse, RefusalsLeaveTheOutputUnchanged) {
    const char* bad[] = {"8641", "99999",  "99999999999999999999", "1", "0", "", " 720", "720 ", "1080i", "12a", "-1",
                         "+720", "native "};
    for (const char* text : bad) {
        int32_t out = 777;
        EXPECT_FALSE(psx_ir_parse(text, &out)) << "'" << text << "'";
        EXPECT_EQ(out, 777) << "'" << text << "'";
    }
    int32_t out = 777;
    EXPECT_FALSE(psx_ir_parse(nullptr, &out));
    EXPECT_EQ(out, 777);
}

// Rows are checked by position, so a preset inserted ahead of index 7 fails here.
TEST(PsxIrParse, PresetTableOrderAndLabels) {
    EXPECT_STREQ(k_psx_ir_presets[0].key, "native");
    EXPECT_STREQ(k_psx_ir_presets[4].label, "4K");
    EXPECT_STREQ(k_psx_ir_presets[7].label, "Match display");
    EXPECT_EQ(k_psx_ir_presets[7].value, -1);
}

// The accepted shapes run from 4:3 to 32:9, both included: 5:4 is 1.25 and too narrow, 33:9 is
// about 3.67 and too wide. The numbers come back as written, so 8:6 is not reduced to 4:3. The
// shape alone does not decide: 100:50 is refused although 2:1 passes.
TEST(ParseAspectRatio, ShapesAndSpellings) {
    struct Case {
        const char* text;
        bool ok;
        int32_t w, h;
    } cases[] = {
        {"4:3", true, 4, 3},     {"16:9", true, 16, 9},   {"21:9", true, 21, 9},  {"32:9", true, 32, 9},
        {"8:6", true, 8, 6},     {"2:1", true, 2, 1},     {" 16:9", true, 16, 9}, {"+16:9", true, 16, 9},
        {"16:+9", true, 16, 9},  {"33:9", false, 0, 0},   {"5:4", false, 0, 0},   {"3:4", false, 0, 0},
        {"100:50", false, 0, 0}, {"0:1", false, 0, 0},    {"16:", false, 0, 0},   {":9", false, 0, 0},
        {"16", false, 0, 0},     {"16:9:1", false, 0, 0}, {"16 :9", false, 0, 0}, {"16:9 ", false, 0, 0},
        {"-16:-9", false, 0, 0}, {"", false, 0, 0},       {"16:9x", false, 0, 0},
    };
    for (const Case& c : cases) {
        int32_t w = -7, h = -7;
        EXPECT_EQ(parse_aspect_ratio(c.text, &w, &h), c.ok) << "'" << c.text << "'";
        EXPECT_EQ(w, c.ok ? c.w : -7) << c.text;
        EXPECT_EQ(h, c.ok ? c.h : -7) << c.text;
    }
}

TEST(PadModeFromString, SpellingsAndFallback) {
    EXPECT_EQ(pad_mode_from_string("Digital", 9), 2);
    EXPECT_EQ(pad_mode_from_string("ANALOG", 9), 1);
    // The known names give 1 or 2, so getting 9 back proves that the fallback was returned.
    EXPECT_EQ(pad_mode_from_string("dualshock", 9), 9);
    EXPECT_EQ(pad_mode_from_string("", 9), 9);
    try {
        pad_mode_from_string("Hybrid", 1);
        ADD_FAILURE() << "hybrid accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a "
                     "game.toml value. Use \"analog\" or \"digital\" here.");
    }
}

TEST(TomlNumber, IntegersAndFloatsOnly) {
    std::istringstream in("i = 2\nf = 0.25\ns = \"2\"\n");
    toml::value doc = toml::parse(in, "numbers.toml");
    EXPECT_EQ(MorvexV4::toml_number(doc, "i"), 2.0);
    EXPECT_EQ(MorvexV4::toml_number(doc, "f"), 0.25);
    EXPECT_THROW(MorvexV4::toml_number(doc, "s"), toml::type_error);
    EXPECT_ANY_THROW(MorvexV4::toml_number(doc, "missing"));
    // Looks a key up in the integer i, which is not a table; this must throw too.
    EXPECT_ANY_THROW(MorvexV4::toml_number(toml::find(doc, "i"), "x"));
}

}  // namespace
