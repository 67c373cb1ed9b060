// The software path's frame rules: where the frame lands in the output (the output-aspect and
// fill switches), the two-frame blend, and the staging of 24-bit movie frames with the cut-over
// blanking and the trailing margin.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "main/frontend/present_window.h"
#include "main/shell/video_settings.h"
#include "runtime/bus/cycles.h"
#include "runtime/devices/mdec.h"
#include "runtime/gpu/gpu_display.h"
#include "runtime/gpu/gpu_vblank.h"
#include "tests/unit/gpu/gpu_test_util.h"

namespace {

void set_switches(const char* fill, const char* aspect, const char* blend) {
    for (auto [name, value] : {std::pair{"PS1_BRINDLE_FILL_SCREEN", fill},
                               std::pair{"PS1_BRINDLE_OUTPUT_ASPECT", aspect}, std::pair{"PSX_FRAME_BLEND", blend}}) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    present_window_reset_switches_for_tests();
}

}  // namespace

TEST(SoftwarePresent, OutputAspectAndFillRules) {
    struct Case {
        const char* why;
        const char* fill;
        const char* aspect;
        int lines, aspect43, out_w, out_h;
        PsxSdlRect want;
    } cases[] = {
        {"4:3 fitted into 16:9, pillarboxed", nullptr, nullptr, 240, 1, 1280, 720, {160, 0, 960, 720}},
        {"16:9 asked for: the whole 16:9 output", nullptr, "16:9", 240, 1, 1280, 720, {0, 0, 1280, 720}},
        {"21:9 asked for: letterboxed", nullptr, "21:9", 240, 1, 1280, 720, {0, 86, 1280, 548}},
        {"any other text keeps the frame's own aspect", nullptr, "4:3", 240, 1, 1280, 720, {160, 0, 960, 720}},
        {"fill covers the output", "1", nullptr, 240, 1, 1280, 720, {0, 0, 1280, 720}},
        {"fill wins over the aspect", "1", "21:9", 240, 1, 1280, 720, {0, 0, 1280, 720}},
        {"fill must begin with 1", "0", nullptr, 240, 1, 1280, 720, {160, 0, 960, 720}},
        {"a wide frame takes the display aspect", nullptr, nullptr, 240, 0, 1024, 768, {0, 96, 1024, 576}},
        {"160 lines: two thirds of the fitted height, centred",
         nullptr,
         nullptr,
         160,
         1,
         1280,
         720,
         {160, 120, 960, 480}},
        {"192 lines or more keep the fitted height", nullptr, nullptr, 224, 1, 1280, 720, {160, 0, 960, 720}},
        {"filled frames are not shortened", "1", nullptr, 160, 1, 1280, 720, {0, 0, 1280, 720}},
    };
    g_settings.video_aspect_num = 16;
    g_settings.video_aspect_den = 9;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        set_switches(c.fill, c.aspect, nullptr);
        const PsxSdlRect d = sw_present_destination(c.lines, c.aspect43, 1, c.out_w, c.out_h);
        EXPECT_EQ(d.x, c.want.x);
        EXPECT_EQ(d.y, c.want.y);
        EXPECT_EQ(d.w, c.want.w);
        EXPECT_EQ(d.h, c.want.h);
    }
    g_settings.video_aspect_num = 4;
    g_settings.video_aspect_den = 3;
    set_switches(nullptr, nullptr, nullptr);
}

TEST(FrameBlend, EachFrameIsShownHalfWithTheOneBefore) {
    set_switches(nullptr, nullptr, "1");
    std::vector<uint32_t> a = {0xFF204060u, 0xFFFF00FFu, 0xFF030303u};
    const std::vector<uint32_t> b = {0xFF604020u, 0xFF00FF01u, 0xFF010101u};
    std::vector<uint32_t> frame = a;
    frame_blend_apply(frame.data(), frame.size());
    EXPECT_EQ(frame, a);  // the first frame has nothing to blend with
    frame = b;
    frame_blend_apply(frame.data(), frame.size());
    // Each channel halved on its own: no bit moves into the channel below.
    EXPECT_EQ(frame, (std::vector<uint32_t>{0xFF404040u, 0xFF7F7F7Fu, 0xFF010101u}));
    frame = a;
    frame_blend_apply(frame.data(), frame.size());
    // Blended with b as it came, not as it was shown.
    EXPECT_EQ(frame, (std::vector<uint32_t>{0xFF404040u, 0xFF7F7F7Fu, 0xFF010101u}));
    std::vector<uint32_t> shorter = {0xFF000000u, 0xFF000000u};
    frame_blend_apply(shorter.data(), shorter.size());
    EXPECT_EQ(shorter, (std::vector<uint32_t>{0xFF000000u, 0xFF000000u}));  // a new size starts afresh

    // Frames above 327,680 pixels are never blended.
    std::vector<uint32_t> big(0x50001, 0xFFFFFFFFu);
    frame_blend_apply(big.data(), big.size());
    std::fill(big.begin(), big.end(), 0xFF000000u);
    frame_blend_apply(big.data(), big.size());
    EXPECT_EQ(big[0], 0xFF000000u);

    set_switches(nullptr, nullptr, "0");
    frame = a;
    frame_blend_apply(frame.data(), frame.size());
    frame = b;
    frame_blend_apply(frame.data(), frame.size());
    EXPECT_EQ(frame, b);
    set_switches(nullptr, nullptr, nullptr);
}

namespace {

constexpr uint64_t kFrameCycles = 338688;  // one vertical blank, as the MDEC's recency counts them
constexpr uint32_t kMoviePixel = 0xFF102030u;

// A 320 x 240 24-bit display at (0, 0) whose every pixel is (0x10, 0x20, 0x30); `upload_end`,
// when not 0, is the right edge of the last upload into video memory (in 16-bit columns).
GpuDisplayInfo movie_display(uint32_t upload_end) {
    fresh_gpu();
    gp1(0x08000011u);  // 320 wide, NTSC, 24-bit
    if (upload_end) {
        gp0({0xA0000000u, 0x00000000u, (1u << 16) | upload_end});
        for (uint32_t i = 0; i < upload_end / 2; i++) gp0({0});
    }
    static const uint8_t rgb[3] = {0x10, 0x20, 0x30};
    for (uint32_t y = 0; y < 240; y++)
        for (uint32_t c = 0; c < 2048; c++) {
            uint16_t& w = vram[y * 1024 + c / 2];
            const uint16_t b = rgb[c % 3];
            w = (c & 1) ? (uint16_t)((w & 0x00FF) | (b << 8)) : (uint16_t)((w & 0xFF00) | b);
        }
    GpuDisplayInfo d{};
    d.width = 320;
    d.height = d.frame_height = 240;
    d.depth24 = 1;
    return d;
}

// Columns of row `y` that hold the movie's pixel: the count from the left, or -1 when a movie
// pixel appears after a black one.
int picture_columns(const std::vector<uint32_t>& buf, uint32_t y) {
    int n = 0;
    while (n < 320 && buf[y * 320 + n] == kMoviePixel) n++;
    for (int x = n; x < 320; x++)
        if (buf[y * 320 + x] != 0xFF000000u) return -1;
    return n;
}

}  // namespace

TEST(Depth24, MovieStartAfterAQuietGapShowsTwoBlackFramesThenThePicture) {
    struct Step {
        const char* why;
        int decoded_ago;  // vertical blanks since the last colour decode; -1 never
        int depth24;
        int columns;  // picture columns of the staged frame (0: black); unused for 15-bit frames
    } steps[] = {
        {"a 15-bit frame before any movie", -1, 0, 0},
        {"the movie starts", 0, 1, 0},
        {"second frame of the movie", 0, 1, 0},
        {"then the picture, less the 8-column margin", 0, 1, 312},
        {"a pause of 10 blanks is no gap", 10, 1, 312},
        {"resumed after it: no blanking", 0, 1, 312},
        {"a pause past 30 blanks is a gap", 40, 1, 312},
        {"resumed after the gap: black again", 0, 1, 0},
        {"", 0, 1, 0},
        {"", 0, 1, 312},
    };
    GpuDisplayInfo d = movie_display(0);
    g_settings.video_depth24_trailing_margin = 8;
    psx_cycle_count = 1000 * kFrameCycles;
    present_session_reset();
    std::vector<uint32_t> buf(320 * 240);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.why);
        mdec_last_color_decode_cycle =
            s.decoded_ago < 0 ? -1000 : (int64_t)(psx_cycle_count - (uint64_t)s.decoded_ago * kFrameCycles);
        depth24_cutover_tick(s.depth24);
        if (!s.depth24) continue;
        std::fill(buf.begin(), buf.end(), 0x12345678u);
        depth24_stage_scanout(&d, buf.data(), 320);
        for (uint32_t y : {0u, 120u, 239u}) EXPECT_EQ(picture_columns(buf, y), s.columns) << "row " << y;
    }
    mdec_last_color_decode_cycle = -1000;
    psx_cycle_count = 0;
}

TEST(Depth24, TrailingMarginFollowsTheUploadedWidth) {
    struct Case {
        const char* why;
        uint32_t upload_end;
        int margin;
        int columns;
    } cases[] = {
        {"no upload seen: width less the margin", 0, 8, 312},
        {"an upload 400 columns wide covers 266 pixels", 400, 8, 266},
        {"an upload wider than the picture: the margin", 480, 8, 312},
        {"margin 0 keeps every column", 400, 0, 320},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        GpuDisplayInfo d = movie_display(c.upload_end);
        g_settings.video_depth24_trailing_margin = c.margin;
        present_session_reset();
        std::vector<uint32_t> buf(320 * 240, 0x12345678u);
        depth24_stage_scanout(&d, buf.data(), 320);
        EXPECT_EQ(picture_columns(buf, 0), c.columns);
        EXPECT_EQ(picture_columns(buf, 239), c.columns);
    }
    g_settings.video_depth24_trailing_margin = 8;
}
