// The debug server's request reader: a line beginning with "{" read once as a flat JSON object,
// and the argument readers the commands use on it.
#include <gtest/gtest.h>

#include <string>

#include "diag/debug_request.h"

namespace {

struct StrCase {
    const char* line;
    const char* key;
    const char* want;  // null: not found
};

// A key is a key of the object, never a word inside another value.
const StrCase kStrCases[] = {
    {R"({"cmd":"x","note":"ping"})", "cmd", "x"},
    {R"({"note":"\"cmd\":\"frame\"","cmd":"read_ram"})", "cmd", "read_ram"},
    {R"({"note":"cmd"})", "cmd", nullptr},
    {R"({"len":1000})", "len", "0x3E8"},           // a bare number counts as decimal
    {R"({"addr":"1000"})", "addr", "1000"},        // a string is left as it is
    {R"({"addr":0x1000})", "addr", "0x1000"},      // a bare value need not be a JSON number
    {R"({"val":1FF})", "val", "1FF"},
    {R"({"k": abc , "x":1})", "k", "abc"},
    {R"({"s":"a\"b\\c\u00e9\ud83d\ude00"})", "s", "a\"b\\c\xC3\xA9\xF0\x9F\x98\x80"},
    {R"({"n":{"cmd":"inner"},"cmd":"outer"})", "cmd", "outer"},  // nested keys are not top-level
    {R"({"n":[1,{"a":2}]})", "n", nullptr},                       // a nested value reads as absent
    {R"({"cmd":"a","cmd":"b"})", "cmd", "a"},                     // a repeated key: its first value
    {R"({"e":""})", "e", ""},
    {"frame", "cmd", nullptr},                                    // not an object: no keys
};

TEST(DebugRequest, TextArgumentsAreTheObjectsTopLevelKeys) {
    for (const StrCase& c : kStrCases) {
        char out[64];
        const char* got = json_get_str(c.line, c.key, out, sizeof out);
        if (!c.want) {
            EXPECT_EQ(got, nullptr) << c.line;
        } else {
            ASSERT_NE(got, nullptr) << c.line;
            EXPECT_STREQ(got, c.want) << c.line;
        }
    }
    char small[4];
    EXPECT_STREQ(json_get_str(R"({"k":"abcdef"})", "k", small, sizeof small), "abc");
}

TEST(DebugRequest, NumbersAndIds) {
    struct Case {
        const char* line;
        int32_t id;
    };
    const Case cases[] = {
        {R"({"id":"0x10"})", 16}, {R"({"id":-1})", -1}, {R"({"id":"abc"})", 0}, {R"({"cmd":"frame"})", 0},
        {R"({"id":010})", 8},     {R"({"id":"12xyz"})", 12}, {R"({"x":"\"id\":5"})", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(debug_request_id(c.line), c.id) << c.line;
    long v = 0;
    EXPECT_EQ(json_get_num(R"({"n":true})", "n", &v), 0);
    EXPECT_EQ(json_get_count(R"({"n":0})", "n", 5, 10), 1);
    EXPECT_EQ(json_get_count(R"({"n":-3})", "n", 5, 10), 1);
    EXPECT_EQ(json_get_count(R"({"n":99})", "n", 5, 10), 10);
    EXPECT_EQ(json_get_count("{}", "n", 5, 10), 5);
    EXPECT_EQ(json_get_switch(R"({"enable":2})", "enable"), -1);
    EXPECT_EQ(json_get_switch(R"({"enable":"1"})", "enable"), 1);
    uint32_t a = 0;
    ASSERT_EQ(json_get_addr(R"({"addr":"0x1F801070"})", "addr", &a), 1);
    EXPECT_EQ(a, 0x1F801070u);
    ASSERT_EQ(json_get_addr(R"({"addr":4096})", "addr", &a), 1);  // decimal, rewritten
    EXPECT_EQ(a, 4096u);
    ASSERT_EQ(json_get_addr(R"({"addr":"1000"})", "addr", &a), 1);  // a string is hexadecimal
    EXPECT_EQ(a, 0x1000u);
}

TEST(DebugRequest, CommandName) {
    struct Case {
        const char* line;
        const char* name;
    };
    const Case cases[] = {
        {R"({"cmd":"frame","id":2})", "frame"},
        {"frame  \r", "frame"},
        {R"({"id":3})", R"({"id":3})"},  // no "cmd": the line itself
    };
    for (const Case& c : cases) {
        char name[64];
        debug_request_command(c.line, name);
        EXPECT_STREQ(name, c.name) << c.line;
    }
    char name[64];
    const std::string long_line(200, 'a');
    debug_request_command(long_line.c_str(), name);
    EXPECT_EQ(std::string(name), std::string(63, 'a'));
}

TEST(DebugRequest, LinesThatDoNotParse) {
    const char* bad[] = {
        R"({"cmd":)", R"({"cmd":"x")", R"({"cmd":"x",})", R"({cmd:"x"})", R"({"cmd":"x"} trailing)",
        "{\"cmd\":\"a\x01\"}", R"({"s":"\ud800"})", R"({"s":"\x"})", R"({"n":[1,2})", R"({"a" "b"})",
    };
    static DebugRequest r;
    for (const char* line : bad) {
        EXPECT_EQ(debug_request_parse(line, &r), -1) << line;
        char out[8];
        EXPECT_EQ(json_get_str(line, "cmd", out, sizeof out), nullptr) << line;
    }
    std::string deep = "{\"a\":";
    for (int i = 0; i < 100; ++i) deep += "[";
    for (int i = 0; i < 100; ++i) deep += "]";
    deep += "}";
    EXPECT_EQ(debug_request_parse(deep.c_str(), &r), -1);
    EXPECT_EQ(debug_request_parse("frame", &r), 0);
    EXPECT_EQ(debug_request_parse(" {\"cmd\":\"x\"}", &r), 0);  // only a line that begins with "{"
    EXPECT_EQ(debug_request_parse("{ }", &r), 1);
    EXPECT_EQ(r.count, 0u);
}

}  // namespace
