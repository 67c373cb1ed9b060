// The window bring-up's own rules: where the icon is found, the bezel artwork with its size
// check before decoding, the players' deadzones and the window size from the environment.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "main/shell/bezel.h"
#include "main/shell/host_bringup.h"
#include "main/frontend/input_config.h"
#include "main/frontend/player_devices.h"
#include "main/shell/window_icon.h"
#include "render/gl/gl_renderer.h"
#include "tests/unit/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Parent folders are created first because an ofstream does not create them. The stream is a
// temporary that closes at the end of its statement, so the bytes are on disk before the caller
// goes on to read them.
void touch(const fs::path& p, const std::string& bytes = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

TEST(WindowIcon, CandidateOrder) {
    struct Case {
        const char* name;
        std::vector<const char*> files;  // relative to <root>/bin
        bool assets_is_folder;           // bin/assets/morvex.png is a folder
        const char* want;                // relative to <root>/bin, "" for none
    };
    const Case cases[] = {
        {"assets wins over beside", {"assets/morvex.png", "morvex.png"}, false, "assets/morvex.png"},
        {"beside alone", {"morvex.png"}, false, "morvex.png"},
        {"beside wins over ../assets", {"morvex.png", "../assets/morvex.png"}, false, "morvex.png"},
        {"../assets alone", {"../assets/morvex.png"}, false, "../assets/morvex.png"},
        {"a folder is no icon", {"morvex.png"}, true, "morvex.png"},
        {"none", {}, false, ""},
        {"other names are ignored", {"assets/Morvex.png", "morvex.PNG", "icon.png"}, false, ""},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh folder, so an icon written for one case can't satisfy the next.
        test_util::ScratchDir root("icon");
        const fs::path bin = root / "bin";
        // bin must exist even when a case puts no file in it: a path such as bin/../assets only
        // resolves if bin is really there.
        fs::create_directories(bin);
        for (const char* f : c.files) touch(bin / f);
        // The folder takes the place of the first candidate, so the search has to pass over it and
        // settle for the file beside the program.
        if (c.assets_is_folder) fs::create_directories(bin / "assets" / "morvex.png");
        const std::string got = window_icon_find_in(bin.string());
        // Finding nothing has to give exactly the empty string. Found paths are compared in
        // canonical form, since bin/../assets/x and assets/x spell the same file.
        if (!*c.want)
            EXPECT_EQ(got, "") << c.name;
        else
            EXPECT_EQ(fs::weakly_canonical(got), fs::weakly_canonical(bin / c.want)) << c.name;
    }
}

// The second call names another program path and must still return the first answer. The resets on
// both sides keep this remembered answer from mixing with other tests in the same process.
TEST(WindowIcon, SearchRunsOnce) {
    window_icon_reset_for_test();
    const std::string first = psx_window_icon_path("/nonexistent/a/morvex");
    EXPECT_EQ(std::string(psx_window_icon_path("/elsewhere/b/morvex")), first);
    window_icon_reset_for_test();
}

// A PNG of w x h 8-bit grey pixels, all `grey`, written the way the format says.
std::string grey_png(uint32_t w, uint32_t h, uint8_t grey) {
    // PNG stores integers with the high byte first, so 16385 (0x4001) is written as 00 00 40 01.
    auto be32 = [](std::string& s, uint32_t v) {
        for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    // The length field counts the data alone, while the CRC covers the four type letters and the
    // data. Mixing up the two ranges makes a decoder reject the chunk.
    auto chunk = [&](std::string& out, const char* type, const std::string& data) {
        be32(out, static_cast<uint32_t>(data.size()));
        std::string body = std::string(type, 4) + data;
        out += body;
        be32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
    };
    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    be32(ihdr, w);
    be32(ihdr, h);
    // The count of 5 is needed because the literal holds zero bytes; without it the string would
    // end after the first byte.
    ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8 bits, grey, deflate, no filter set, no interlace
    chunk(out, "IHDR", ihdr);
    std::string raw;
    // Every row carries one filter byte before its pixels, so the raw data is h * (w + 1) bytes: 8
    // for a 3 x 2 picture.
    for (uint32_t y = 0; y < h; ++y) {
        raw.push_back('\0');  // filter: none
        raw.append(w, static_cast<char>(grey));
    }
    // compressBound gives the worst case for the buffer. compress then stores the real length in
    // size, and the resize cuts the unused tail so the chunk length is right.
    uLongf size = compressBound(raw.size());
    std::string z(size, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
    z.resize(size);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", "");
    return out;
}

// The limit is 16384 pixels on either side. The pictures one pixel over it are otherwise valid PNG
// files, so their size is the reason for refusal.
TEST(Bezel, LoadsOrRefusesWithItsLine) {
    struct Case {
        const char* name;
        std::string bytes;  // file content; "-" for no file
        int loaded;
        int w, h;  // size handed to the renderer when loaded
    };
    const Case cases[] = {
        {"small picture", grey_png(3, 2, 200), 1, 3, 2},
        {"largest side allowed", grey_png(16384, 1, 9), 1, 16384, 1},
        {"one pixel too wide", grey_png(16385, 1, 9), 0, 0, 0},
        {"one pixel too tall", grey_png(1, 16385, 9), 0, 0, 0},
        {"missing", "-", 0, 0, 0},
        {"empty", "", 0, 0, 0},
        {"not a picture", "plain text, not an image", 0, 0, 0},
    };
    for (const Case& c : cases) {
        test_util::ScratchDir dir("bezel");
        const fs::path file = dir / "art" / "frame.png";
        // The empty case still creates a file of zero bytes, while "-" leaves both the file and
        // its art folder absent.
        if (c.bytes != "-") touch(file, c.bytes);
        // Clears the size left by the previous case; otherwise a refused picture could still show
        // the 16384 x 1 loaded before it.
        gl_renderer_set_bezel(nullptr, 0, 0);
        testing::internal::CaptureStdout();
        const int got = bezel_load(dir.path.string(), "art/frame.png");
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(got, c.loaded) << c.name;
        // Starting at -1 shows whether the renderer wrote the sizes at all, as 0 is an expected
        // result.
        int w = -1, h = -1;
        gl_renderer_bezel_size(&w, &h);
        EXPECT_EQ(w, c.w) << c.name;
        EXPECT_EQ(h, c.h) << c.name;
        // The whole captured output is compared, so any additional line printed during loading
        // fails the case too.
        const std::string want = c.loaded ? "morvex: bezel artwork " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                                                " from " + file.string() + "\n"
                                          : "morvex: bezel artwork not loaded: " + file.string() + "\n";
        EXPECT_EQ(out, want) << c.name;
    }
}

// A value of -1 means not configured, and results are capped at 32767. In the third case player
// one has no value and takes the global 40000, player two has 40000 of its own, and both end at
// 32767.
TEST(HostBringup, Deadzones) {
    struct Case {
        int global, p1, p2;
        int want1, want2;
    };
    const Case cases[] = {
        {-1, -1, -1, 3277, 3277},                             // nothing configured
        {5000, -1, 100, 5000, 100},                           // a player's own value wins, the global one fills in
        {40000, -1, 40000, 32767, 32767}, {0, -1, -1, 0, 0},  // zero is a value, not "absent"
        {-1, 0, 32767, 0, 32767},
    };
    for (const Case& c : cases) {
        const int players[2] = {c.p1, c.p2};
        host_apply_deadzones(c.global, players);
        EXPECT_EQ(g_players[0].deadzone, c.want1) << c.global << " " << c.p1;
        EXPECT_EQ(g_players[1].deadzone, c.want2) << c.global << " " << c.p2;
        // The single shared deadzone follows player one, even when player two has a different
        // value.
        EXPECT_EQ(controller_deadzone, c.want1);
    }
}

// Width must be 640 to 7680 and height 480 to 4320, and the pair is taken or refused as a whole:
// 800 x 4321 gives the configured size, not a width of 800 with another height.
TEST(HostBringup, WindowSizeFromTheEnvironment) {
    unsetenv("PS1_BRINDLE_WINDOW_WIDTH");
    unsetenv("PS1_BRINDLE_WINDOW_HEIGHT");
    // The configured size is read while both variables are unset and serves as the expected
    // fallback, so the test doesn't depend on a particular default.
    int cw = 0, ch = 0;
    host_window_size(&cw, &ch);
    struct Case {
        const char* w;  // null: unset
        const char* h;
        int want_w, want_h;  // 0: the configured size
    };
    const Case cases[] = {
        {"800", "600", 800, 600}, {"640", "480", 640, 480}, {"7680", "4320", 7680, 4320},
        {"639", "480", 0, 0},     {"640", "479", 0, 0},     {"7681", "600", 0, 0},
        {"800", "4321", 0, 0},    {"800", nullptr, 0, 0},   {nullptr, "600", 0, 0},
        {"800px", "600", 0, 0},   {"", "600", 0, 0},
    };
    for (const Case& c : cases) {
        // setenv needs a real string, so null is turned into unsetenv. Handling both variables in
        // every round also removes what the previous case set.
        if (c.w)
            setenv("PS1_BRINDLE_WINDOW_WIDTH", c.w, 1);
        else
            unsetenv("PS1_BRINDLE_WINDOW_WIDTH");
        if (c.h)
            setenv("PS1_BRINDLE_WINDOW_HEIGHT", c.h, 1);
        else
            unsetenv("PS1_BRINDLE_WINDOW_HEIGHT");
        int w = 0, h = 0;
        host_window_size(&w, &h);
        EXPECT_EQ(w, c.want_w ? c.want_w : cw) << (c.w ? c.w : "unset") << " x " << (c.h ? c.h : "unset");
        EXPECT_EQ(h, c.want_h ? c.want_h : ch) << (c.w ? c.w : "unset") << " x " << (c.h ? c.h : "unset");
    }
    // The environment belongs to the whole process, so the variables are removed for the tests
    // that run later.
    unsetenv("PS1_BRINDLE_WINDOW_WIDTH");
    unsetenv("PS1_BRINDLE_WINDOW_HEIGHT");
}

}  // namespace
