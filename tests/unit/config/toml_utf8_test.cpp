// TOML text must be UTF-8: every reader refuses an ill-formed file before toml11 sees it, naming
// the file and the offset of the first bad sequence. The sequences come from the Unicode
// standard's table of well-formed UTF-8 byte sequences.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "config/bios_profile.h"
#include "config/game_config.h"
#include "config/game_options.h"
#include "config/toml_readers.h"
#include "config/user_settings.h"
#include "tests/unit/config/config_fixture.h"

namespace {

namespace fs = std::filesystem;
using MorvexV4::utf8_first_invalid;
constexpr size_t kNone = std::string_view::npos;

TEST(Utf8Check, WellFormedSequencesPass) {
    const char* const cases[] = {
        "",
        "plain = 'ascii'\n",
        "\x7F",          // last one-byte code point
        "\xC2\x80",      // U+0080, first two-byte
        "\xDF\xBF",      // U+07FF
        "\xE0\xA0\x80",  // U+0800, first three-byte
        "\xED\x9F\xBF",  // U+D7FF, just below the surrogates
        "\xEE\x80\x80",  // U+E000, just above them
        "\xEF\xBB\xBF"
        "a = 1",             // byte order mark
        "\xEF\xBF\xBF",      // U+FFFF
        "\xF0\x90\x80\x80",  // U+10000, first four-byte
        "\xF4\x8F\xBF\xBF",  // U+10FFFF, the last code point
        "x = '''caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80'''",
    };
    for (const char* text : cases) EXPECT_EQ(utf8_first_invalid(text), kNone) << testing::PrintToString(text);
}

TEST(Utf8Check, IllFormedSequencesReportWhereTheyStart) {
    const struct {
        std::string text;
        size_t at;
    } cases[] = {
        {"\x80", 0},  // continuation byte with no lead
        {"ab\xBF", 2},
        {"\xC0\x80", 0},          // overlong NUL
        {"\xC1\xBF", 0},          // overlong U+007F
        {"\xE0\x9F\xBF", 0},      // overlong U+07FF
        {"\xF0\x8F\xBF\xBF", 0},  // overlong U+FFFF
        {"\xED\xA0\x80", 0},      // high surrogate
        {"\xED\xBF\xBF", 0},      // low surrogate
        {"\xF4\x90\x80\x80", 0},  // U+110000
        {"\xF5\x80\x80\x80", 0},  // lead bytes F5..FF never occur
        {"\xFF", 0},
        {"\xFE", 0},
        {"ok \xC3\xA9 \xE2\x28\xA1", 6},  // second byte not a continuation
        {"\xF0\x9F\x98\x41", 0},          // fourth byte not a continuation
        {"a = '''\xE2\x82", 7},           // cut off by the end of the file
        {"a = '''\xF0\x9F\x98", 7},
        {"a = '''\xC3", 7},
        {"\xC3\xA9\xFF\xC3\xA9", 2},  // the first of two faults
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_first_invalid(c.text), c.at) << testing::PrintToString(c.text);
}

// toml11 reads past its buffer on this file (a multi-line literal string holding an invalid byte).
const std::string kOverrun = "a = '''\xFF'''\n";
const std::string kLate = "[game]\nname = \"D\xC3\xA9mo\"\nnote = '''x\xED\xA0\x80'''\n";  // surrogate at 33

// Each reader given the file; what it reports, "" when it reports no error text.
struct Reader {
    const char* name;
    const char* file;
    std::function<std::string(const fs::path&)> load;
};

std::string thrown(const std::function<void()>& load) {
    try {
        load();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(Utf8Check, EveryTomlReaderRefusesTheFileByNameAndOffset) {
    const Reader readers[] = {
        {"game.toml", "game.toml", [](const fs::path& p) { return thrown([&] { MorvexV4::load_game_config(p); }); }},
        {"BIOS profile", "bios.toml", [](const fs::path& p) { return thrown([&] { MorvexV4::load_bios_config(p); }); }},
        {"game options", "game_options.toml",
         [](const fs::path& p) { return thrown([&] { MorvexV4::load_game_options(p.string()); }); }},
    };
    const struct {
        const std::string& text;
        size_t at;
    } files[] = {{kOverrun, 7}, {kLate, 33}};
    for (const Reader& r : readers) {
        for (const auto& f : files) {
            config_test::ScratchDir dir("utf8");
            const fs::path path = dir / r.file;
            config_test::write_file(path, f.text);
            const std::string error = r.load(path);
            EXPECT_NE(error.find(path.string() + ": not valid UTF-8 at byte " + std::to_string(f.at)),
                      std::string::npos)
                << r.name << ": " << error;
        }
    }
}

TEST(Utf8Check, SettingsFileThatIsNotUtf8IsReportedUnparsed) {
    config_test::ScratchDir dir("utf8");
    config_test::write_file(dir / "settings.toml", "[video]\nscale = 2\n" + kOverrun);
    EXPECT_TRUE(MorvexV4::load_user_settings(dir / "settings.toml").parse_failed);
    config_test::write_file(dir / "settings.toml", "[video]\n# caf\xC3\xA9\n");
    EXPECT_FALSE(MorvexV4::load_user_settings(dir / "settings.toml").parse_failed);
}

}  // namespace
