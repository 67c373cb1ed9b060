// The screenshot, display-ring and video command families on a booted machine (display on at
// 320 x 240) in a scratch working folder. Pictures are checked by an independent reader (Python's
// zlib and PIL) against the RGB the 15-bit words give ((v & 31) << 3 per channel).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diag/capture_mark.h"
#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/debug_shared.h"
#include "diag/frame_history.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_ws.h"
#include "tests/unit/diag/diag_test_util.h"
#include "tests/unit/exec/json_check.h"
#include "tests/unit/gpu/ws_machine.h"
#include "tests/unit/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

using diag_test::has;
using diag_test::run;

// The whole reply line of a refused command, newline included. An id of 0 stands for a request
// that gave none. The text goes in unescaped, so it must hold no quotes or backslashes.
std::string err(const std::string& text, int id = 0) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + text + "\"}\n";
}

// Neighbouring pixels and rows get different words, so a window cut from the wrong place shows in
// the picture. Bit 15 stays clear: word_at(5, 3) is 35 + 393 = 428, or 0x01AC.
uint16_t word_at(uint32_t x, uint32_t y) { return static_cast<uint16_t>((x * 7u + y * 131u) & 0x7FFFu); }

// The picture a 15-bit window of video memory shows, from the words alone: each channel c as
// c << 3, or, as the renderers draw it, with its top bits repeated below (c << 3 | c >> 2).
std::string expected_rgb(uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, bool renderer = false) {
    std::string rgb;
    // A full channel, 31, becomes 248 in the plain form and 248 | 7 = 255 in the renderer's form,
    // so the two pictures can't pass for one another.
    const auto chan = [renderer](uint32_t c) { return static_cast<char>(renderer ? c << 3 | c >> 2 : c << 3); };
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Rows wrap at the 512-line height of video memory, as the y = 500 dump needs. Columns
            // do not, so x0 + w must stay within 1024.
            const uint16_t v = word_at(x0 + x, (y0 + y) & 511u);
            rgb += chan(v & 31);
            rgb += chan((v >> 5) & 31);
            rgb += chan((v >> 10) & 31);
        }
    return rgb;
}

class DebugShotCommands : public ::testing::Test {
protected:
    // The old folder is read before the move, as TearDown has to return to it. The pattern goes
    // into video memory after the machine starts, and the frame history is emptied so that the
    // ring test counts from nothing.
    void SetUp() override {
        ws_start_machine(&cpu);
        old_cwd = fs::current_path();
        fs::current_path(dir.path);
        uint16_t* vram = gpu_get_vram();
        for (uint32_t y = 0; y < 512; ++y)
            for (uint32_t x = 0; x < 1024; ++x) vram[y * 1024 + x] = word_at(x, y);
        frame_history_reset();
    }
    // Undoes the process-wide state the tests set. The CPU pointer and the installed backend can
    // point at members of this fixture, so both are replaced by null before it is destroyed, and
    // the working folder is left before dir goes.
    void TearDown() override {
        frame_history_reset();
        capture_mark_reset();
        debug_cpu_ptr = nullptr;
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
        gr_install_backend_for_test(nullptr, 0);
        fs::current_path(old_cwd);
        s_frame_count = 0;
        machine_stop();
    }
    // Writes the expected pixels beside each picture and runs the independent reader over them.
    void check_pictures(const std::vector<std::pair<std::string, std::string>>& shots) {
        std::string args;
        for (const auto& s : shots) {
            const fs::path png = dir / ("morvex-diag/" + s.first);
            // The temporary stream is closed at the end of the statement, so the bytes are written
            // out before the reader runs. The file takes the picture's name with another
            // extension: a.png is paired with a.rgb.
            std::ofstream(fs::path(png).replace_extension(".rgb"), std::ios::binary) << s.second;
            args += " '" + png.string() + "'";
        }
        const std::string cmd = std::string(PRESENT_PYTHON) + " " + PRESENT_PNG_CHECK + args;
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    CPUState cpu{};
    GpuBackend wide{};
    test_util::ScratchDir dir{"debug_shot"};
    fs::path old_cwd;
};

TEST_F(DebugShotCommands, DisplayedAreaAndFixedBufferWindow) {
    EXPECT_EQ(run(R"({"cmd":"screenshot_file","path":"a.png","id":2})"),
              "{\"id\":2,\"ok\":true,\"path\":\"a.png\",\"width\":320,\"height\":240}\n");
    // Without a wide surface "screenshot" is "screenshot_file".
    EXPECT_EQ(run(R"({"cmd":"screenshot","path":"b.png","id":2})"),
              "{\"id\":2,\"ok\":true,\"path\":\"b.png\",\"width\":320,\"height\":240}\n");
    // 240 rows from 500 run past the last line: 12 come from 500 to 511 and 228 from the top. The
    // window is 512 wide although the display shows 320, and the reply echoes y instead of a size.
    EXPECT_EQ(run(R"({"cmd":"dump_buffer","y":500,"path":"c.png"})"),
              "{\"id\":0,\"ok\":true,\"path\":\"c.png\",\"y\":500}\n");
    EXPECT_EQ(run(R"({"cmd":"screenshot_hires","path":"d.png"})"),
              "{\"id\":0,\"ok\":true,\"path\":\"d.png\",\"width\":320,\"height\":240,\"scale\":1}\n");
    check_pictures({{"a.png", expected_rgb(0, 0, 320, 240)},
                    {"b.png", expected_rgb(0, 0, 320, 240)},
                    {"c.png", expected_rgb(0, 500, 512, 240)},        // rows 500..511, then 0..227
                    {"d.png", expected_rgb(0, 0, 320, 240, true)}});  // the software renderer's picture

    // An existing file is kept unless the request says overwrite; names that would leave the
    // folder are refused; a default name lands under the folder too.
    const std::string before = diag_test::read_file(dir / "morvex-diag/c.png");
    EXPECT_EQ(run(R"({"cmd":"dump_buffer","y":0,"path":"c.png"})"), err("bad path"));
    EXPECT_EQ(diag_test::read_file(dir / "morvex-diag/c.png"), before);
    // The second dump starts at row 0 instead of 500, so its bytes must differ from the kept copy,
    // and the comparison below proves that the file was replaced.
    EXPECT_EQ(run(R"({"cmd":"dump_buffer","y":0,"path":"c.png","overwrite":1})"),
              "{\"id\":0,\"ok\":true,\"path\":\"c.png\",\"y\":0}\n");
    EXPECT_NE(diag_test::read_file(dir / "morvex-diag/c.png"), before);
    for (const char* bad : {R"("../x.png")", R"("/tmp/x.png")", R"("")", R"("a/../b.png")"})
        EXPECT_EQ(run(std::string(R"({"cmd":"screenshot_file","path":)") + bad + "}"), err("bad path")) << bad;
    EXPECT_FALSE(fs::exists(dir / "x.png"));
    EXPECT_EQ(run(R"({"cmd":"screenshot_file"})"),
              "{\"id\":0,\"ok\":true,\"path\":\"psx_screenshot.png\",\"width\":320,\"height\":240}\n");
    EXPECT_TRUE(fs::exists(dir / "morvex-diag/psx_screenshot.png"));
    // A quote in the name is echoed escaped.
    EXPECT_EQ(run(R"({"cmd":"screenshot_file","path":"q\"1.png"})"),
              "{\"id\":0,\"ok\":true,\"path\":\"q\\\"1.png\",\"width\":320,\"height\":240}\n");

    gp1(0x03000001u);  // display off
    for (const char* c : {"screenshot_file", "screenshot_hires", "screenshot", "screenshot_wide_hires"})
        EXPECT_EQ(run(std::string("{\"cmd\":\"") + c + "\",\"path\":\"off.png\"}"), err("display disabled")) << c;
    EXPECT_FALSE(fs::exists(dir / "morvex-diag/off.png"));
    // A shot that fails leaves the earlier file as it was.
    const std::string a = diag_test::read_file(dir / "morvex-diag/a.png");
    // With overwrite set, the existing name is no reason to refuse, so the error can come from the
    // display alone and the file must survive it.
    EXPECT_EQ(run(R"({"cmd":"screenshot_file","path":"a.png","overwrite":1})"), err("display disabled"));
    EXPECT_EQ(diag_test::read_file(dir / "morvex-diag/a.png"), a);
}

TEST_F(DebugShotCommands, WithoutFrontendOrWideSurface) {
    // The rows run with the software backend and no frontend. host_osd_shot looks for its path
    // before it looks for an image, so the same command gives two errors, while present_shot_seq
    // succeeds with zero counts.
    struct Case {
        const char* request;
        std::string reply;
    } cases[] = {
        {R"({"cmd":"present_shot"})",
         err("present_shot unavailable (headless, or the Vulkan backend which has no present readback)")},
        {R"({"cmd":"present_shot_seq"})", "{\"id\":0,\"ok\":true,\"seq\":0,\"wrote\":0}\n"},
        {R"({"cmd":"host_osd_shot"})", err("need path")},
        {R"({"cmd":"host_osd_shot","path":"osd.png"})", err("no host OSD text image")},
        {R"({"cmd":"wide_full","path":"w.png"})", err("no wide surface (SW backend? native-wide engaged?)")},
        {R"({"cmd":"screenshot_wide_hires","path":"w.png"})", err("no wide surface (native-wide not engaged?)")},
        {R"({"cmd":"wide_shot","path":"w.png"})", err("native-wide not engaged (extra=0; need a wide game frame)")},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.request), c.reply) << c.request;
    EXPECT_FALSE(fs::exists(dir / "morvex-diag/w.png"));
    EXPECT_FALSE(fs::exists(dir / "morvex-diag/w.png.part"));

    // With a wide compositor, "screenshot" is the wide shot.
    wide = SW_BACKEND;
    // The rest of the table stays the software backend's. The wide painter and the 16:9 set-up
    // below together make "screenshot" answer with 426 columns instead of 320.
    wide.render_wide_display = diag_test::paint_wide;
    gr_install_backend_for_test(&wide, 0);
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    // At 240 lines, 16:9 gives 426 whole columns (240 * 16 / 9 = 426.67), 106 more than the 320
    // displayed. The width in the reply below is that sum, so a wrong extra is caught here first.
    ASSERT_EQ(ws_nw_extra(), 106);
    EXPECT_EQ(run(R"({"cmd":"screenshot","path":"wide.png"})"),
              "{\"id\":0,\"ok\":true,\"path\":\"wide.png\",\"width\":426,\"height\":240}\n");
    EXPECT_TRUE(fs::exists(dir / "morvex-diag/wide.png"));
    EXPECT_FALSE(fs::exists(dir / "morvex-diag/wide.png.part"));
    // The wide frame is engaged now, so the refusal comes from the name already taken, unlike the
    // "not engaged" reply in the table above.
    EXPECT_EQ(run(R"({"cmd":"wide_shot","path":"wide.png"})"), err("bad path"));
}

TEST_F(DebugShotCommands, DisplayRingFrames) {
    const std::string not_started = err("display ring not started");
    // A ring that was not allocated answers a get with an error, yet its stats succeed and give
    // the fixed capacity with nothing valid.
    EXPECT_EQ(run(R"({"cmd":"display_ring_get","frame":0,"path":"r.png"})"), not_started);
    EXPECT_EQ(run(R"({"cmd":"display_ring_stats"})"),
              "{\"id\":0,\"ok\":true,\"capacity\":64,\"valid\":0,\"oldest_frame\":0,\"newest_frame\":0}\n");
    ASSERT_EQ(frame_history_alloc(), 1);
    debug_cpu_ptr = &cpu;
    // Frames are numbered 0 to 79. The ring holds 64, so the oldest still present is 80 - 64 = 16.
    for (int i = 0; i < 80; ++i) debug_server_record_frame();
    // Frames 10 and 80 lie on either side of the held range, 16 to 79. A quoted "75" is taken as a
    // number, a negative frame counts as missing, and the raw copy is the full 1024 x 512 = 524288
    // words, not just the displayed part.
    struct Case {
        const char* request;
        std::string reply;
    } cases[] = {
        {R"({"cmd":"display_ring_get","frame":-1,"path":"r.png"})", err("missing frame")},
        {R"({"cmd":"display_ring_aux","frame":3})", err("missing path")},
        {R"({"cmd":"display_ring_get","frame":10,"path":"r.png"})", err("frame not in display ring")},  // older than 64
        {R"({"cmd":"display_ring_get","frame":80,"path":"r.png"})", err("frame not in display ring")},
        {R"({"cmd":"display_ring_get","frame":"75","path":"r.png"})",
         "{\"id\":0,\"ok\":true,\"frame\":75,\"path\":\"r.png\",\"width\":320,\"height\":240,\"depth24\":0}\n"},
        {R"({"cmd":"display_ring_aux","frame":75,"path":"r.raw"})",
         "{\"id\":0,\"ok\":true,\"frame\":75,\"path\":\"r.raw\",\"vram_words\":524288}\n"},
        {R"({"cmd":"display_ring_stats"})",
         "{\"id\":0,\"ok\":true,\"capacity\":64,\"valid\":64,\"oldest_frame\":16,\"newest_frame\":79}\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.request), c.reply) << c.request;
    const std::string raw = diag_test::read_file(dir / "morvex-diag/r.raw");
    ASSERT_EQ(raw.size(), 1048576u);
    // Row 3, column 5 is byte 2 * 3077 = 6154. The word there is 0x01AC, so 0xAC comes first and
    // 0x01 follows.
    EXPECT_EQ(static_cast<uint8_t>(raw[2 * (3 * 1024 + 5)]), word_at(5, 3) & 0xFF);  // little-endian words
    EXPECT_EQ(static_cast<uint8_t>(raw[2 * (3 * 1024 + 5) + 1]), word_at(5, 3) >> 8);
    // The slot keeps the picture it was taken with, whatever video memory holds now.
    gpu_get_vram()[0] ^= 0x7FFF;
    check_pictures({{"r.png", expected_rgb(0, 0, 320, 240)}});
}

// Every command of the input, run-control, history, shot and video families, with no keys and
// with keys of the wrong kind: one JSON object carrying the request id, an error with its text.
TEST_F(DebugShotCommands, EveryCommandAnswersOneObject) {
    size_t families = 0;
    const DebugCommandFamily* const* f = debug_command_families(&families);
    size_t seen = 0;
    for (size_t i = 0; i < families; ++i) {
        // A family is recognised by the name of its first command, so putting another command at
        // the front drops the family from this test, and the count at the end catches it.
        const std::string first = f[i]->commands[0].name;
        if (first != "set_input" && first != "rewind_status" && first != "history" && first != "screenshot" &&
            first != "video_info")
            continue;
        for (size_t c = 0; c < f[i]->count; ++c) {
            const std::string name = f[i]->commands[c].name;
            for (const std::string& keys :
                 {std::string(), std::string(R"(,"frame":"x","path":7,"slot":[1],"seq":{})")}) {
                const std::string text = run("{\"cmd\":\"" + name + "\",\"id\":31" + keys + "}");
                const std::string line = text.substr(0, text.find('\n'));
                json_check::Reader r(line);
                ASSERT_TRUE(r.parse()) << name << keys << ": " << text;
                EXPECT_EQ(r.members().at("id"), "31") << name;
                if (r.members().at("ok") == "false") {
                    EXPECT_EQ(r.members().size(), 3u) << name << ": " << line;
                    EXPECT_EQ(r.members().count("error"), 1u) << name;
                }
            }
            ++seen;
        }
    }
    // One term for each family picked, 48 commands in all, so a filter that matches too little
    // cannot pass unnoticed.
    EXPECT_EQ(seen, 9u + 13u + 8u + 13u + 5u);
}

TEST(DebugVideoCommands, SoftwareBackendWithoutSessionOrDynamicResolution) {
    const std::string info = run(R"({"cmd":"video_info","id":4})");
    json_check::Reader r(info);
    ASSERT_TRUE(r.parse()) << info;
    EXPECT_TRUE(has(info,
                    "{\"id\":4,\"ok\":true,\"dynamic\":0,\"level\":0,\"floor\":0,\"alloc_scale\":0,"
                    "\"backend\":\"software\","))
        << info;
    EXPECT_EQ(r.members().at("gl"), "0");
    EXPECT_EQ(r.members().at("effective_scale"), "1");
    EXPECT_EQ(r.members().size(), 40u);
    const std::string report = run(R"({"cmd":"hd_textures"})");
    json_check::Reader h(report);
    ASSERT_TRUE(h.parse()) << report;
    EXPECT_TRUE(has(report, "\"root\":\"\",\"active\":false,\"replacements\":false,\"dump\":false,"));
    EXPECT_TRUE(has(report, "\"backend\":\"software\",\"replacement_backend_supported\":false,"));
    // The switches are range-checked before the pack is looked for, so dump 2 gets the range error
    // though no pack is set. A reload of 0 is the same as not asking, and a scale of -1 is treated
    // as a missing one.
    struct Case {
        const char* request;
        std::string reply;
    } cases[] = {
        {R"({"cmd":"hd_textures","reload":0})", report},
        {R"({"cmd":"hd_textures","dump":2})", err("replacements and dump must be 0 or 1")},
        {R"({"cmd":"hd_textures","replacements":-2,"dump":1})", err("replacements and dump must be 0 or 1")},
        {R"({"cmd":"hd_textures","replacements":1})",
         err("no texture pack is configured; enable the mod and click Play")},
        {R"({"cmd":"hd_textures","reload":1})", err("no texture pack is configured; enable the mod and click Play")},
        {R"({"cmd":"dynres"})", "{\"id\":0,\"ok\":true,\"enabled\":0}\n"},
        {R"({"cmd":"dynres_force"})", err("need scale (0 releases)")},
        {R"({"cmd":"dynres_force","scale":-1})", err("need scale (0 releases)")},
        {R"({"cmd":"dynres_force","scale":2})", err("dynamic resolution is not on")},
        {R"({"cmd":"dynres_check"})", err("need seq")},
        {R"({"cmd":"dynres_check","seq":"2,1"})", err("runtime scale steps are not available")},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.request), c.reply) << c.request;
}

TEST(DebugJsonEscape, QuotesBackslashesAndControlBytes) {
    // The size counts the terminator. For "ab\n" the two letters, the six-byte escape and the
    // terminator need 9 bytes and only 8 are given; "abc" in 3 bytes leaves room for two letters.
    // A null text gives an empty result.
    struct Case {
        const char* text;
        size_t size;
        const char* want;
    } cases[] = {
        {"C:\\packs\\hd", 64, "C:\\\\packs\\\\hd"},
        {"say \"hi\"", 64, "say \\\"hi\\\""},
        {"a\nb\x1f", 64, "a\\u000Ab\\u001F"},
        {"ab\n", 8, "ab"},  // the escape does not fit: cut before it, never inside
        {"abc", 3, "ab"},
        {nullptr, 4, ""},
    };
    for (const Case& c : cases) {
        char out[64];
        debug_json_escape(c.text, out, c.size);
        EXPECT_STREQ(out, c.want) << (c.text ? c.text : "(null)");
    }
}

}  // namespace
