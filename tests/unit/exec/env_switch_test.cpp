#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runtime/exec/env_switch.h"
#include "runtime/exec/env_table.h"

namespace {

// A listed switch that nothing in this test reads for its own meaning.
constexpr const char* kName = "MORVEX_AUDIO_LEGACY";

void set(const char* v) {
    if (v)
        setenv(kName, v, 1);
    else
        unsetenv(kName);
}

// Each value through all three readers: read (unset keeps true), is_one, first_of("OTYoty1").
// `noted` is whether the value earns the one-line report on standard error.
struct Case {
    const char* value;
    bool read;
    bool one;
    int first;
    bool noted;
};

const Case kCases[] = {
    {nullptr, true, false, -1, false},
    {"", true, false, 0, false},
    {"0", false, false, 0, false},
    {"1", true, true, 1, false},
    {"off", false, false, 0, false},
    {"OFF", false, false, 0, false},
    {"Off", false, false, 0, false},
    {"false", false, false, 0, false},
    {"FALSE", false, false, 0, false},
    {"no", false, false, 0, false},
    {"No", false, false, 0, false},
    {"on", true, true, 1, false},
    {"TRUE", true, true, 1, false},
    {"yes", true, true, 1, false},
    {"2", true, false, 0, false},
    {"10", true, true, 1, false},
    {"01", false, false, 0, false},
    {"offx", true, false, 1, true},  // not a word: the old first-character rule, reported
    {"nope", true, false, 0, true},
    {"maybe", true, false, 0, true},
};

TEST(EnvSwitch, WordsNumbersAndUnknownValues) {
    for (const Case& c : kCases) {
        const std::string label = c.value ? std::string("\"") + c.value + "\"" : "(unset)";
        set(c.value);
        testing::internal::CaptureStderr();
        EXPECT_EQ(env_switch_read(kName, true), c.read) << label;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.empty(), !c.noted) << label << ": " << err;
        if (c.noted) {
            EXPECT_EQ(err.find('\n'), err.size() - 1) << label << ": one line";
            EXPECT_NE(err.find(kName), std::string::npos) << label;
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(env_switch_is_one(kName), c.one) << label;
        EXPECT_EQ(env_switch_first_of(kName, "OTYoty1"), c.first) << label;
        testing::internal::GetCapturedStderr();
    }
    set(nullptr);
    EXPECT_FALSE(env_switch_read(kName, false));  // unset keeps the caller's default
}

}  // namespace

// The switch table: looked up by name in order, and a variable missing from it cannot be read,
// whatever its family.
TEST(EnvTable, ListedSwitchesReadAndUnlistedOnesStopTheProgram) {
    size_t n = 0;
    const EnvSwitchInfo* t = env_table(&n);
    ASSERT_GT(n, 100u);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(env_switch_info(t[i].name), &t[i]) << t[i].name;
        if (i) {
            EXPECT_LT(std::string(t[i - 1].name), std::string(t[i].name)) << "the table is sorted";
        }
        EXPECT_TRUE(t[i].unset[0] && t[i].owner[0] && t[i].meaning[0]) << t[i].name;
    }
    EXPECT_EQ(env_switch_info("PSX_NOT_A_SWITCH"), nullptr);
    setenv("PSX_FORCE_INTERP", "1", 1);
    EXPECT_STREQ(env_get("PSX_FORCE_INTERP"), "1");
    unsetenv("PSX_FORCE_INTERP");
    EXPECT_EQ(env_get("PSX_FORCE_INTERP"), nullptr);
    const char* home = std::getenv("HOME");
    const std::string kept = home ? home : "";
    setenv("HOME", "/home/player", 1);
    EXPECT_STREQ(env_get("HOME"), "/home/player") << "a host variable the table lists";
    if (home)
        setenv("HOME", kept.c_str(), 1);
    else
        unsetenv("HOME");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(env_get("PSX_NOT_A_SWITCH"), "PSX_NOT_A_SWITCH is read but not listed");
    EXPECT_DEATH(env_get("MORVEX_NOT_A_SWITCH"), "MORVEX_NOT_A_SWITCH is read but not listed");
    EXPECT_DEATH(env_get("XDG_NOT_A_FOLDER"), "XDG_NOT_A_FOLDER is read but not listed");
}
