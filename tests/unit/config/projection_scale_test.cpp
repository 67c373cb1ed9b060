// Reading [video] fov_scale from the project file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "config/projection_scale.h"

namespace {

const char* kPrefix = "morvex: [video] fov_scale ignored (";
const char* kSuffix = "); using 1.0 (faithful)\n";

std::string write_toml(const std::string& name, const std::string& text) {
    const std::string path = ::testing::TempDir() + name;
    // The stream is a temporary that dies at the end of this statement, so the text is flushed and
    // the file closed before the path is returned. Writing the same name again replaces the old
    // text, which lets a loop reuse one file.
    std::ofstream(path) << text;
    return path;
}

struct Outcome {
    double scale;
    std::string err;
};

Outcome load(const std::string& path) {
    ::testing::internal::CaptureStderr();
    // The load has to finish before the return ends the capture, or its messages would miss `err`.
    const double v = psx_projection_scale_load_config(path);
    return {v, ::testing::internal::GetCapturedStderr()};
}

// Values are compared exactly. 8 is still in range, and 5e-324, the smallest positive double,
// shows that anything above 0 is accepted. A missing key, a missing table and an empty file all
// give 1.0 without a message.
TEST(ProjectionScale, UsableValues) {
    struct {
        const char* text;
        double scale;
    } const cases[] = {
        {"[video]\nfov_scale = 2\n", 2.0},
        {"[video]\nfov_scale = 0.75\n", 0.75},
        {"[video]\nfov_scale = 8\n", 8.0},
        {"[video]\nfov_scale = 5e-324\n", 5e-324},
        {"title = \"x\"\n", 1.0},
        {"[video]\nwidth = 3\n", 1.0},
        {"", 1.0},
    };
    for (const auto& k : cases) {
        const Outcome o = load(write_toml("fov_ok.toml", k.text));
        EXPECT_EQ(o.scale, k.scale) << k.text;
        EXPECT_EQ(o.err, "") << k.text;
    }
}

TEST(ProjectionScale, OutOfRangeValues) {
    for (const char* v : {"0", "-1", "8.5", "inf", "+inf", "nan", "0.0", "-0.5"}) {
        const Outcome o = load(write_toml("fov_range.toml", std::string("[video]\nfov_scale = ") + v + "\n"));
        EXPECT_EQ(o.scale, 1.0) << v;
        EXPECT_EQ(o.err, std::string(kPrefix) + "must be > 0 and <= 8" + kSuffix) << v;
    }
    // Spelled out in full, so that a mistake in kPrefix or kSuffix cannot pass unnoticed in the
    // comparisons built from them.
    const Outcome o = load(write_toml("fov_85.toml", "[video]\nfov_scale = 8.5\n"));
    EXPECT_EQ(o.err, "morvex: [video] fov_scale ignored (must be > 0 and <= 8); using 1.0 (faithful)\n");
}

TEST(ProjectionScale, NonNumbers) {
    for (const char* v : {"\"2\"", "true", "[1]", "{ a = 1 }"}) {
        const Outcome o = load(write_toml("fov_type.toml", std::string("[video]\nfov_scale = ") + v + "\n"));
        EXPECT_EQ(o.scale, 1.0) << v;
        EXPECT_EQ(o.err, std::string(kPrefix) + "must be a number" + kSuffix) << v;
    }
}

TEST(ProjectionScale, LibraryFailuresAreCaught) {
    // The first text is valid TOML in which video is not a table; the other two are syntax errors.
    // The reason differs for each, so only the fixed text around it is compared.
    const char* bad[] = {"video = 5\n", "[video\nfov_scale = 2\n", "fov_scale = = 3\n"};
    for (const char* text : bad) {
        const Outcome o = load(write_toml("fov_bad.toml", text));
        EXPECT_EQ(o.scale, 1.0) << text;
        EXPECT_EQ(o.err.rfind(kPrefix, 0), 0u) << o.err;
        EXPECT_NE(o.err.find(kSuffix), std::string::npos) << o.err;
    }
    const Outcome missing = load(::testing::TempDir() + "no_such_dir/game.toml");
    EXPECT_EQ(missing.scale, 1.0);
    EXPECT_EQ(missing.err.rfind(kPrefix, 0), 0u);
    EXPECT_NE(missing.err.find("game.toml"), std::string::npos);
}

TEST(ProjectionScale, TextThatIsNotUtf8IsRefusedBeforeParsing) {
    // The first line takes 8 bytes, the second 14 and `note = '''` 10, so 0xFF stands at offset
    // 32, counted from 0.
    const std::string path = write_toml("fov_utf8.toml", "[video]\nfov_scale = 2\nnote = '''\xFF'''\n");
    const Outcome o = load(path);
    EXPECT_EQ(o.scale, 1.0);
    EXPECT_EQ(o.err, std::string(kPrefix) + path + ": not valid UTF-8 at byte 32" + kSuffix);
}

}  // namespace
