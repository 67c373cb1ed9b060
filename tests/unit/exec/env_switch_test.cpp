#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runtime/exec/env_switch.h"

namespace {

constexpr const char* kName = "MORVEX_TEST_SWITCH";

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
