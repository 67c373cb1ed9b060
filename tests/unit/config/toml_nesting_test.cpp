// toml11 parses nested arrays and inline tables by recursion: every TOML reader refuses a file
// nested deeper than kTomlNestingMax before toml11 sees it, so a crafted file cannot overflow
// the stack. Brackets inside strings and comments do not nest.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "config/game_config.h"
#include "config/toml_readers.h"
#include "tests/unit/config/config_fixture.h"

namespace {

using MorvexV4::kTomlNestingMax;
using MorvexV4::toml_first_too_deep;
constexpr size_t kNone = std::string_view::npos;

std::string arrays(size_t depth) { return "a = " + std::string(depth, '[') + std::string(depth, ']') + "\n"; }

std::string inline_tables(size_t depth) {
    std::string text = "a = ";
    for (size_t i = 0; i < depth; ++i) text += "{b=";
    return text + "1" + std::string(depth, '}') + "\n";
}

TEST(TomlNesting, DepthIsCountedOutsideStringsAndComments) {
    const struct {
        std::string text;
        size_t at;
    } cases[] = {
        {arrays(kTomlNestingMax), kNone},
        {arrays(kTomlNestingMax + 1), 4 + kTomlNestingMax},
        {inline_tables(kTomlNestingMax), kNone},
        {inline_tables(kTomlNestingMax + 1), 4 + 3 * kTomlNestingMax},
        {"[[a]]\n[b.c]\nx = [[1, 2], [3]]\ny = { z = [{ w = 1 }] }\n", kNone},
        {"s = \"" + std::string(100, '[') + "\"\n", kNone},
        {"s = '" + std::string(100, '{') + "'\n", kNone},
        {"s = \"\"\"\n" + std::string(100, '[') + "\n\"\"\"\n", kNone},
        {"s = '''" + std::string(100, '[') + "'''\n", kNone},
        {"# " + std::string(100, '[') + "\nx = 1\n", kNone},
        {"s = \"\\\"" + std::string(100, '[') + "\"\n", kNone},          // an escaped quote does not end it
        {"s = \"\"\"a\"\"\"\"\n" + arrays(kTomlNestingMax + 1), 13 + 4 + kTomlNestingMax},  // """a"""" ends in a quote
        {"s = \"#\"\n" + arrays(kTomlNestingMax + 1), 8 + 4 + kTomlNestingMax},  // no comment inside a string
    };
    for (const auto& c : cases) EXPECT_EQ(toml_first_too_deep(c.text), c.at) << c.text.substr(0, 40);

    // Siblings close what they open: depth counts, not the number of brackets.
    std::string siblings = "a = [";
    for (int i = 0; i < 1000; ++i) siblings += "[1],";
    EXPECT_EQ(toml_first_too_deep(siblings + "]\n"), kNone);
}

TEST(TomlNesting, ReadersRefuseTheFileByName) {
    config_test::ScratchDir dir("toml_nesting");
    const std::filesystem::path path = dir / "game.toml";
    config_test::write_file(path, "[game]\n" + inline_tables(100000));
    try {
        MorvexV4::load_game_config(path);
        ADD_FAILURE() << "a file nested 100000 deep was read";
    } catch (const std::exception& e) {
        const std::string want = path.string() + ": nested deeper than " + std::to_string(kTomlNestingMax) +
                                 " levels at byte " + std::to_string(7 + 4 + 3 * kTomlNestingMax);
        EXPECT_NE(std::string(e.what()).find(want), std::string::npos) << e.what();
    }
    EXPECT_THROW(MorvexV4::toml_parse_text(arrays(100000), "deep.toml"), toml::syntax_error);
}

}  // namespace
