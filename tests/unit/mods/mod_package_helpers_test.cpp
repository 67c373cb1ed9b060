// The package side's small rules, each as a table of texts and answers.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mods/mod_package_helpers.h"
#include "tests/unit/scratch_dir.h"

namespace {

using namespace MorvexV4;

// The length limit is 96 bytes. Dots are fine inside a name, even two in a row, but not at either
// end. Capitals, spaces, slashes and non-ASCII bytes are refused.
TEST(ModIdentifier, Rule) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"a", true},
        {"my-mod.v2_final", true},
        {"a..b", true},               // two dots inside
        {std::string(96, 'x'), true},
        {std::string(97, 'x'), false},
        {"", false},
        {".mod", false},
        {"mod.", false},
        {"Mod", false},
        {"my mod", false},
        {"caf\xC3\xA9", false},       // non-ASCII
        {"a/b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_identifier(c.text), c.valid) << c.text;
}

// A version is three non-negative numbers that each fit int64_t, and whatever follows the first
// dash is kept unread as the prerelease. So "rc.1+build" stays in one piece, while "+build"
// without a dash is refused. Leading zeros are dropped and one trailing dot is tolerated, but not
// two. 9223372036854775807 is the last number that fits; one more is refused and does not wrap.
TEST(ModSemver, Parse) {
    const struct {
        const char* text;
        bool valid;
        int64_t major, minor, patch;
        const char* prerelease;
    } cases[] = {
        {"1.2.3", true, 1, 2, 3, ""},
        {"1.2.3-rc.1+build", true, 1, 2, 3, "rc.1+build"},
        {"1.2.3-", true, 1, 2, 3, ""},
        {"01.002.3", true, 1, 2, 3, ""},
        {"1.2.3.", true, 1, 2, 3, ""},
        {"9223372036854775807.0.0", true, INT64_MAX, 0, 0, ""},
        {"1.0.0-/../../x", true, 1, 0, 0, "/../../x"},  // the reader refuses it, not the parser
        {"1.2", false, 0, 0, 0, ""},
        {"1.2.3.4", false, 0, 0, 0, ""},
        {"1.2.3..", false, 0, 0, 0, ""},
        {"1.2.3+build", false, 0, 0, 0, ""},
        {"v1.2.3", false, 0, 0, 0, ""},
        {"1..3", false, 0, 0, 0, ""},
        {"-1.2.3", false, 0, 0, 0, ""},
        {"1.x.3", false, 0, 0, 0, ""},
        {"12345678901234567890.0.0", false, 0, 0, 0, ""},
        {"9223372036854775808.0.0", false, 0, 0, 0, ""},
        {"", false, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        const SemanticVersion v = parse_semver(c.text);
        EXPECT_EQ(v.valid, c.valid) << c.text;
        // The zeros in the refused rows are only fillers and are not compared. A row wrongly
        // refused is already reported above, so it is skipped as well.
        if (!c.valid || !v.valid) continue;
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.patch, c.patch) << c.text;
        EXPECT_EQ(v.prerelease, c.prerelease) << c.text;
    }
}

TEST(ModChannelNames, BothWays) {
    EXPECT_STREQ(mod_channel_name(ModChannel::stable), "stable");
    EXPECT_STREQ(mod_channel_name(ModChannel::experimental), "experimental");
    EXPECT_STREQ(mod_channel_name(ModChannel::developer), "developer");
    // A value outside the enum still gets a name, so callers never have to handle a null.
    EXPECT_STREQ(mod_channel_name(static_cast<ModChannel>(7)), "stable");
    // Starts at a channel other than stable, so a parser that fell back to the default on a bad
    // name would be caught. Names are matched with their case.
    ModChannel c = ModChannel::developer;
    EXPECT_FALSE(mod_channel_from_name("Stable", c));
    EXPECT_EQ(c, ModChannel::developer);
    EXPECT_TRUE(mod_channel_from_name("experimental", c));
    EXPECT_EQ(c, ModChannel::experimental);
}

TEST(ModWebUrl, PrefixOnly) {
    EXPECT_TRUE(valid_web_url("https://"));
    EXPECT_TRUE(valid_web_url("http://example.org"));
    EXPECT_FALSE(valid_web_url("HTTPS://example.org"));
    EXPECT_FALSE(valid_web_url("ftp://example.org"));
    EXPECT_FALSE(valid_web_url(" https://example.org"));
}

// What counts is where the name ends up, not whether it contains "..". "a/../b" comes down to "b"
// and is accepted, while "a/../../b" comes down to "../b" and leaves the root. Names that are
// absolute, start with a drive letter or end without a file name are refused, and so are names
// over 512 bytes.
TEST(ModSafeArchiveName, Rule) {
    const struct {
        // A std::string and not a char pointer, because the last row holds a NUL. Built with its
        // length of 8 it keeps the "/../.." behind the NUL, where a pointer would stop at "a".
        std::string text;
        bool safe;
    } cases[] = {
        {"file.bin", true},
        {"dir/file.bin", true},
        {"a/../b", true},
        {"dir\\file.bin", true},
        {"./a", true},
        {"a//b", true},
        {std::string(512, 'n'), true},
        {"a/../../b", false},
        {"a\\..\\..\\b", false},  // backslashes separate here too
        {"", false},
        {"/a", false},
        {"\\a", false},
        {"C:x", false},
        {"c:\\x", false},
        {"a/", false},
        {"a\\", false},
        {"a/.", false},           // normalises to "a/"
        {".", false},
        {"..", false},
        {"a/..", false},
        {"a/b/..", false},
        {"../a", false},
        {std::string(513, 'n'), false},
        {std::string("a\0/../..", 8), false},  // a NUL would cut the name the file calls see
    };
    for (const auto& c : cases) EXPECT_EQ(safe_archive_name(c.text), c.safe) << c.text;
}

// Some platforms treat a backslash as an ordinary character in a file name, so package_path has to
// split on it itself for one package to work everywhere.
TEST(ModPackagePath, BackslashSeparates) {
    EXPECT_EQ(package_path("/pkg", "data\\sub\\f.bin"), std::filesystem::path("/pkg/data/sub/f.bin"));
    EXPECT_EQ(package_path("/pkg", "f.bin"), std::filesystem::path("/pkg/f.bin"));
}

// Only the one canonical spelling of a number is accepted, so equal values always have equal
// texts. "007", "+7" and "-0" are refused although each names a number that fits. Both ends of the
// int64_t range are accepted.
TEST(ModCanonicalInt64, Rule) {
    const struct {
        const char* text;
        bool valid;
        int64_t value;
    } cases[] = {
        {"0", true, 0},
        {"-7", true, -7},
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"007", false, 0},
        {"+7", false, 0},
        {"-0", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"1e3", false, 0},
        {"", false, 0},
        {"9223372036854775808", false, 0},
        {"-", false, 0},
    };
    for (const auto& c : cases) {
        // No row uses 12345, so finding it afterwards proves that a refused text left the output
        // alone.
        int64_t v = 12345;
        EXPECT_EQ(parse_canonical_int64(c.text, v), c.valid) << c.text;
        EXPECT_EQ(v, c.valid ? c.value : 12345) << c.text;
    }
}

TEST(ModHexBytes, Parse) {
    std::vector<uint8_t> bytes = {9};
    // Underscores and blanks are skipped, and both cases of digit are read. The result replaces
    // the 9 that was there and is not added to it.
    EXPECT_TRUE(parse_hex_bytes("ab_CD", bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xAB, 0xCD}));
    EXPECT_TRUE(parse_hex_bytes(" a\tb\n_c\rd\v0\f1 ", bytes));  // blanks even inside one byte
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xAB, 0xCD, 0x01}));
    bytes = {9};
    // Three digits cannot form whole bytes, and this is noticed before anything is written.
    EXPECT_FALSE(parse_hex_bytes("abc", bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{9}));  // odd: untouched
    // Four characters pass the count, so 01 is already stored when the "g" stops the parse. A
    // caller must not use the bytes after a failure.
    EXPECT_FALSE(parse_hex_bytes("01g2", bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x01}));  // the bytes before the bad digit
    // There is no "0x" prefix; the x is simply a bad digit.
    EXPECT_FALSE(parse_hex_bytes("0x12", bytes));
    // Empty text is valid and means no bytes, so it also clears what an earlier call left behind.
    EXPECT_TRUE(parse_hex_bytes("", bytes));
    EXPECT_TRUE(bytes.empty());
}

TEST(ModValueEncodings, NamesAndSizes) {
    // Width is in bytes. The lui/ori form takes 8 because it is two 4-byte instructions with 16
    // bits of the value in each, so its largest value is the same as for u32le.
    const struct {
        const char* text;
        ModValueEncoding e;
        uint32_t width;
        uint64_t max;
    } cases[] = {
        {"u8", ModValueEncoding::u8, 1, 255},
        {"u16le", ModValueEncoding::u16le, 2, 65535},
        {"u32le", ModValueEncoding::u32le, 4, 4294967295u},
        {"mips_lui_ori_u32", ModValueEncoding::mips_lui_ori_u32, 8, 4294967295u},
    };
    for (const auto& c : cases) {
        ModValueEncoding e = ModValueEncoding::u8;
        EXPECT_TRUE(parse_value_encoding(c.text, e)) << c.text;
        EXPECT_EQ(e, c.e);
        EXPECT_EQ(value_encoding_width(e), c.width);
        EXPECT_EQ(value_encoding_max(e), c.max);
    }
    ModValueEncoding e = ModValueEncoding::u32le;
    // The names are exact: other case, a missing "le" and empty text all fail and leave `e` as it
    // was.
    for (const char* bad : {"U8", "u16", "u32", ""}) EXPECT_FALSE(parse_value_encoding(bad, e)) << bad;
    EXPECT_EQ(e, ModValueEncoding::u32le);

    ModIntegerPredicateOp op = ModIntegerPredicateOp::eq;
    EXPECT_TRUE(parse_integer_predicate_op("ge", op));
    EXPECT_EQ(op, ModIntegerPredicateOp::ge);
    // Predicate names also depend on case, and a refused one keeps the earlier `ge`.
    EXPECT_FALSE(parse_integer_predicate_op("EQ", op));
    EXPECT_EQ(op, ModIntegerPredicateOp::ge);
}

TEST(ModLuiOri, LinkedPair) {
    const struct {
        // Two little-endian MIPS words. In the first row 01 80 08 3C is 0x3C088001, lui r8 with
        // 0x8001, and 10 00 08 35 is 0x35080010, ori r8 from r8 with 0x0010, which together load
        // 0x80010010. The pair is linked only if the ori reads and writes the register the lui
        // set. r0 is ruled out because it always reads as zero, and addiu because it sign-extends
        // its half.
        uint8_t b[8];
        bool linked;
    } cases[] = {
        {{0x01, 0x80, 0x08, 0x3C, 0x10, 0x00, 0x08, 0x35}, true},   // lui r8; ori r8, r8
        {{0x01, 0x80, 0x08, 0x3C, 0x10, 0x00, 0x28, 0x34}, false},  // ori reads r1
        {{0x01, 0x80, 0x00, 0x3C, 0x10, 0x00, 0x00, 0x34}, false},  // r0
        {{0x01, 0x80, 0x28, 0x3C, 0x10, 0x00, 0x08, 0x35}, false},  // lui with rs 1
        {{0x01, 0x80, 0x08, 0x24, 0x10, 0x00, 0x08, 0x35}, false},  // addiu, not lui
        {{0x01, 0x80, 0x08, 0x3C, 0x10, 0x00, 0x08, 0x25}, false},  // addiu, not ori
    };
    for (const auto& c : cases) EXPECT_EQ(linked_lui_ori_pair(c.b), c.linked);
}

TEST(ModFingerprint, Sha256Text) {
    // FIPS 180-4 test values.
    EXPECT_EQ(fingerprint_text(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(fingerprint_text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // What fingerprint_text produces is accepted as digest text. Capitals or fewer than 64 digits
    // are not, so digests can be compared as plain strings.
    EXPECT_TRUE(valid_sha256_text(fingerprint_text("abc")));
    EXPECT_FALSE(valid_sha256_text("BA7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_FALSE(valid_sha256_text("ba7816bf"));
}

TEST(ModReadFile, LimitsAndFailures) {
    test_util::ScratchDir dir("mod_read_file");
    // Starts with one byte, so reading the empty file has to clear it. The braces around each
    // stream below close the file before it is read.
    std::vector<uint8_t> bytes = {1};
    std::string error;
    { std::ofstream(dir / "empty.bin", std::ios::binary); }
    EXPECT_TRUE(read_file(dir / "empty.bin", bytes, &error));
    EXPECT_TRUE(bytes.empty());

    { std::ofstream(dir / "small.bin", std::ios::binary) << "abc"; }
    EXPECT_TRUE(read_file(dir / "small.bin", bytes, &error));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{'a', 'b', 'c'}));

    EXPECT_FALSE(read_file(dir / "missing.bin", bytes, &error));
    EXPECT_EQ(error, "cannot open " + (dir / "missing.bin").string());
    // A directory exists but is refused with a message of its own, so it is not confused with a
    // missing file.
    EXPECT_FALSE(read_file(dir.path, bytes, &error));
    EXPECT_EQ(error, dir.path.string() + ": is not a regular file");
    // The error pointer is optional, and a failure without one must still return false.
    EXPECT_FALSE(read_file(dir / "missing.bin", bytes, nullptr));

    // Sparse files: the limit is 256 MiB exactly.
    const std::filesystem::path big = dir / "big.bin";
    { std::ofstream(big, std::ios::binary); }
    // resize_file lengthens the file without the test writing 256 MiB (268435456 bytes). A file of
    // exactly the limit still loads.
    std::filesystem::resize_file(big, 268435456);
    EXPECT_TRUE(read_file(big, bytes, &error)) << error;
    EXPECT_EQ(bytes.size(), 268435456u);
    // clear() alone keeps the capacity, so shrink_to_fit() asks for the 256 MiB to be given back
    // before the next read.
    bytes.clear();
    bytes.shrink_to_fit();
    // A single byte over the limit is enough to be refused, and the message gives the limit in
    // bytes.
    std::filesystem::resize_file(big, 268435457);
    EXPECT_FALSE(read_file(big, bytes, &error));
    EXPECT_EQ(error, big.string() + ": is larger than 268435456 bytes");
    EXPECT_TRUE(bytes.empty());
}

// Ids are repeated on purpose: two features "main", two options "a" and two resources "r", told
// apart by name or label. Option "c" has an empty label for the constraint messages.
ModPackage options_package() {
    ModPackage p;
    p.features = {ModFeature{.id = "main", .name = "Main"}, ModFeature{.id = "main", .name = "Second"}};
    ModOption a{.feature = "main", .id = "a", .label = "Alpha", .type = ModOptionType::integer};
    ModOption b = a;
    b.id = "b";
    b.label = "Beta";
    ModOption c = a;
    c.id = "c";
    c.label = "";
    ModOption dup = a;
    dup.label = "Second alpha";
    p.options = {a, b, c, dup};
    p.resources = {ModResource{.feature = "main", .id = "r", .label = "R"},
                   ModResource{.feature = "main", .id = "r", .label = "R2"}};
    return p;
}

// With repeated ids the earlier entry wins. Ids are compared with their case, and an option or
// resource is found only under its own feature. The ASSERT lines come first because the next line
// dereferences the pointer.
TEST(ModLookups, FirstMatchInManifestOrder) {
    const ModPackage p = options_package();
    ASSERT_NE(find_feature(p, "main"), nullptr);
    EXPECT_EQ(find_feature(p, "main")->name, "Main");
    EXPECT_EQ(find_feature(p, "Main"), nullptr);
    ASSERT_NE(find_option(p, "main", "a"), nullptr);
    EXPECT_EQ(find_option(p, "main", "a")->label, "Alpha");
    EXPECT_EQ(find_option(p, "other", "a"), nullptr);
    ASSERT_NE(find_resource(p, "main", "r"), nullptr);
    EXPECT_EQ(find_resource(p, "main", "r")->label, "R");
    EXPECT_EQ(find_resource(p, "main", "s"), nullptr);
}

TEST(ModOptionValues, ByType) {
    ModOption boolean{.type = ModOptionType::boolean};
    for (const char* v : {"true", "false"}) EXPECT_TRUE(valid_option_value(boolean, v)) << v;
    for (const char* v : {"True", "1", "yes", " true", ""}) EXPECT_FALSE(valid_option_value(boolean, v)) << v;

    // The empty string is a value like any other when the choices list it, and it is not read as
    // "nothing chosen".
    ModOption choice{.type = ModOptionType::choice, .choices = {{"a", "Alpha"}, {"", "None"}}};
    EXPECT_TRUE(valid_option_value(choice, "a"));
    EXPECT_TRUE(valid_option_value(choice, ""));
    EXPECT_FALSE(valid_option_value(choice, "Alpha"));  // labels are no values
    // Without choices there is nothing to match, so every value is refused.
    choice.choices.clear();
    EXPECT_FALSE(valid_option_value(choice, "a"));

    // Allowed values are min plus whole steps, up to max: 0, 5 and 10. 7 is off the step and 15 is
    // past the end. "05" and "+5" mean 5 but are not in canonical form.
    ModOption integer{.type = ModOptionType::integer, .min = 0, .max = 10, .step = 5};
    for (const char* v : {"0", "5", "10"}) EXPECT_TRUE(valid_option_value(integer, v)) << v;
    for (const char* v : {"7", "15", "-5", "05", "+5", "5.0", " 5"}) EXPECT_FALSE(valid_option_value(integer, v)) << v;
    // 0 equals min and lies in range, yet a step of 0 refuses it. The step has to be tested before
    // the remainder, since dividing by zero is undefined.
    integer.step = 0;
    EXPECT_FALSE(valid_option_value(integer, "0"));

    // Steps are counted from min and not from zero. 0 is 3 above -3, and 3 leaves a remainder of 1
    // with step 2, so it is refused, while -1 is 2 above and passes.
    ModOption odd{.type = ModOptionType::integer, .min = -3, .max = 3, .step = 2};
    for (const char* v : {"-3", "-1", "1", "3"}) EXPECT_TRUE(valid_option_value(odd, v)) << v;
    EXPECT_FALSE(valid_option_value(odd, "0"));

    // The whole signed range, where v - min only fits unsigned.
    ModOption wide{.type = ModOptionType::integer, .min = INT64_MIN, .max = INT64_MAX, .step = INT64_MAX};
    // The distance from min is 2^64 - 2, which is exactly two steps of 2^63 - 1. The next value is
    // 2^64 - 1 away and leaves a remainder of 1. In signed arithmetic both distances would
    // overflow.
    EXPECT_TRUE(valid_option_value(wide, "9223372036854775806"));
    EXPECT_FALSE(valid_option_value(wide, "9223372036854775807"));
}

TEST(ModConstraintOrder, OverALookup) {
    const ModPackage p = options_package();
    std::map<std::string, std::string> values;
    // Captures `values` by reference, so each row only has to replace the map. An id that is not
    // in it gives an empty string.
    const auto value_of = [&values](const std::string& id) { return values[id]; };
    ModConstraint c{.feature = "main", .options = {"a", "b", "c"}};
    // Neighbours are compared in the order the constraint lists them, and equal values pass. With
    // 1, 3, 2 the pair b, c fails, and the message ends after "to " because c has an empty label.
    // "02" is refused as a non-integer although 1, 2, 2 would be in order, since values must be
    // canonical.
    const struct {
        ModConstraintDirection direction;
        std::vector<std::string> abc;
        bool holds;
        const char* message;
    } cases[] = {
        {ModConstraintDirection::nondecreasing, {"1", "3", "3"}, true, ""},
        {ModConstraintDirection::nondecreasing, {"1", "3", "2"}, false, "Beta must be less than or equal to "},
        {ModConstraintDirection::nonincreasing, {"3", "2", "2"}, true, ""},
        {ModConstraintDirection::nonincreasing, {"2", "3", "2"}, false, "Alpha must be greater than or equal to Beta"},
        {ModConstraintDirection::nondecreasing, {"1", "abc", "2"}, false, "constraint references a non-integer value"},
        {ModConstraintDirection::nondecreasing, {"1", "2", "02"}, false, "constraint references a non-integer value"},
    };
    for (const auto& k : cases) {
        c.direction = k.direction;
        values = {{"a", k.abc[0]}, {"b", k.abc[1]}, {"c", k.abc[2]}};
        // The message is written only on failure, so a row that holds must leave this text in
        // place.
        std::string message = "untouched";
        EXPECT_EQ(constraint_satisfied(p, c, value_of, &message), k.holds);
        EXPECT_EQ(message, k.holds ? "untouched" : k.message);
        // The message pointer may be null, and the answer must be the same without it.
        EXPECT_EQ(constraint_satisfied(p, c, value_of, nullptr), k.holds);
    }

    // An option found by id gives its label even when that is empty; an unknown id is named as is.
    c.direction = ModConstraintDirection::nondecreasing;
    c.options = {"z", "c", "a"};
    values = {{"z", "5"}, {"c", "4"}, {"a", "1"}};
    std::string message;
    // Both pairs are out of order, 5 before 4 and 4 before 1, and the message names the first.
    EXPECT_FALSE(constraint_satisfied(p, c, value_of, &message));
    EXPECT_EQ(message, "z must be less than or equal to ");

    // A single option has no neighbour to compare with, so the order holds.
    c.options = {"a"};
    EXPECT_TRUE(constraint_satisfied(p, c, value_of, &message));
    // The same single option now fails: the function answers only for order constraints, and for
    // this other kind it returns false without writing a message. A caller cannot count on a text
    // after every false.
    c.kind = ModConstraintKind::requires_feature;
    message = "untouched";
    EXPECT_FALSE(constraint_satisfied(p, c, value_of, &message));
    EXPECT_EQ(message, "untouched");
}

}  // namespace
