// Displayed picture geometry, the vertical blank and the displayed-pixel read-out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "diag/diag.h"
#include "gpu_test_util.h"
#include "runtime/bus/interrupts.h"
#include "runtime/exec/netplay_inactive.h"
#include "runtime/gpu/gpu_commands.h"
#include "runtime/gpu/gpu_display.h"
#include "runtime/gpu/gpu_links.h"
#include "runtime/gpu/gpu_vblank.h"

namespace {

struct DisplayCase {
    const char* name;
    uint32_t mode;  // GP1 08 bits: hres1 0-1, interlace 2, PAL 3, 24-bit 4, hres2 6
    // Horizontal ends are in video clocks and vertical ends in scanlines. The width is the range
    // over the mode's divider: (3168 - 608) / 8 = 320. An empty range falls back to the mode's
    // nominal width, and 3000 / 4 = 750 is held to 640.
    uint32_t x1, x2, y1, y2;
    // In the 15-bit rows frame_height equals height. In the 24-bit rows it stays at the whole
    // field and top_offset counts the lines above the picture: PAL 40-300 interlaced gives (300 -
    // 40) * 2 = 520 of 576 lines, starting (40 - 20) * 2 = 40 down.
    uint32_t width, height, frame_height, top_offset;
    int32_t cut, offset_y;
};

// Expected values worked out by hand from the dot-clock dividers and the visible lines of a
// field (NTSC 16-256 of 240, PAL 20-308 of 288).
const DisplayCase k_display[] = {
    {"320 from 608-3168", 0x01, 608, 3168, 16, 256, 320, 240, 240, 0, 0, 0},
    {"368 nominal, empty range", 0x40, 0, 0, 16, 256, 368, 240, 240, 0, 0, 0},
    {"640 capped", 0x03, 0, 3000, 16, 256, 640, 240, 240, 0, 0, 0},
    {"narrow range rounds to 4", 0x00, 100, 105, 16, 256, 4, 240, 240, 0, 0, 0},
    {"NTSC 0-240", 0x01, 608, 3168, 0, 240, 320, 224, 224, 0, 0, -8},
    {"NTSC 0-240 24-bit", 0x11, 608, 3168, 0, 240, 320, 224, 240, 0, 16, -8},
    {"empty vertical range", 0x01, 608, 3168, 100, 100, 320, 240, 240, 0, 0, 0},
    {"reversed range PAL", 0x09, 608, 3168, 200, 100, 320, 240, 240, 0, 0, 0},
    {"empty range interlaced", 0x05, 608, 3168, 100, 100, 320, 480, 480, 0, 0, 0},
    {"interlaced NTSC 16-256", 0x05, 608, 3168, 16, 256, 320, 480, 480, 0, 0, 0},
    {"PAL full field", 0x09, 608, 3168, 20, 308, 320, 288, 288, 0, 0, 1},
    {"PAL interlaced capped at 512", 0x0D, 608, 3168, 20, 308, 320, 512, 512, 0, 0, 2},
    {"PAL interlaced 24-bit", 0x1D, 608, 3168, 40, 300, 320, 520, 576, 40, 0, 14},
    {"centring rounds toward zero", 0x01, 608, 3168, 16, 255, 320, 239, 239, 0, 0, 0},
    {"bottom clamped to the last line", 0x01, 608, 3168, 100, 300, 320, 156, 156, 0, 0, 42},
    {"24-bit range below the visible lines", 0x11, 608, 3168, 300, 400, 320, 0, 240, 0, 0, 0},
};

}  // namespace

TEST(GpuDisplay, GeometryFromRegisters) {
    for (const DisplayCase& c : k_display) {
        SCOPED_TRACE(c.name);
        fresh_gpu();
        gp1(0x08000000u | c.mode);
        gp1(0x06000000u | c.x1 | (c.x2 << 12));
        gp1(0x07000000u | c.y1 | (c.y2 << 10));
        // The start address is the same for each row and must come back unchanged, whatever the
        // ranges do.
        gp1(0x05000000u | 64u | (32u << 10));
        GpuDisplayInfo d;
        gpu_get_display_info(&d);
        EXPECT_EQ(d.display_x, 64u);
        EXPECT_EQ(d.display_y, 32u);
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        EXPECT_EQ(d.frame_height, c.frame_height);
        EXPECT_EQ(d.top_offset, c.top_offset);
        EXPECT_EQ(d.cut_lines, c.cut);
        EXPECT_EQ(d.screen_offset_y, c.offset_y);
        EXPECT_EQ(d.depth24, (c.mode >> 4) & 1);
        EXPECT_EQ(d.disabled, 1u);  // off after reset until GP1 03
    }
}

// ---- vertical blank ----

namespace {

// Order of the calls seen during a tick. It is a global because the link slots and the callback
// are plain function pointers, so their lambdas cannot capture anything.
std::vector<std::string> g_log;

// Replaces three links and the presentation callback with functions that write to g_log, so a test
// can check both which steps ran and in what order.
class VblankTest : public ::testing::Test {
protected:
    void SetUp() override {
        fresh_gpu();
        g_log.clear();
        // Slots left null are filled with the default functions on installation, so only the three
        // set below are replaced.
        GpuLinks links{};
        links.mod_on_vblank = [] { g_log.push_back("mods"); };
        links.timeline_note = [](uint8_t kind, uint32_t a, uint32_t) {
            g_log.push_back("timeline " + std::to_string(kind) + " " + std::to_string(a));
        };
        links.irq_raise = [](uint32_t line, uint32_t) { g_log.push_back("irq " + std::to_string(line)); };
        gpu_set_links(&links);
        gpu_set_vblank_callback([] { g_log.push_back("present"); });
        // A pending presentation is global state too. One left over from an earlier test would
        // upset the pending checks.
        gpu_vblank_clear_deferred_present();
    }
    // Both are global, so without this the tests that follow would keep writing to g_log.
    void TearDown() override {
        gpu_set_vblank_callback(nullptr);
        gpu_set_links(nullptr);
    }
};

}  // namespace

TEST_F(VblankTest, StepsRunInOrder) {
    int lcf = g_gpu.lcf;
    gpu_vblank_tick();
    // The timeline note carries the already flipped lcf, so the flip comes before the first note.
    // The interrupt is raised before the picture is presented.
    std::vector<std::string> want = {"timeline 1 " + std::to_string(lcf ^ 1), "mods", "irq 0", "present"};
    EXPECT_EQ(g_log, want);
    EXPECT_EQ(g_gpu.lcf, lcf ^ 1);
}

// The timeline, mods and interrupt entries remain. With nobody to present to, nothing may be left
// pending either.
TEST_F(VblankTest, WithoutCallbackOnlyTheGpuSteps) {
    gpu_set_vblank_callback(nullptr);
    gpu_vblank_tick();
    EXPECT_EQ(g_log.size(), 3u);
    EXPECT_EQ(s_present_pending, 0);
}

TEST_F(VblankTest, RealInterruptLineIsRaised) {
    gpu_set_links(nullptr);
    gpu_set_vblank_callback(nullptr);
    i_stat = 0;
    gpu_vblank_tick();
    EXPECT_EQ(i_stat & 1u, 1u);
    i_stat = 0;
}

TEST_F(VblankTest, FieldStatisticsAndPollCount) {
    gp1(0x08000024u);  // interlaced, vertical interlace on
    // lcf flips on each tick, so three ticks check the field bit against both of its values.
    for (int i = 0; i < 3; ++i) {
        gpu_vblank_tick();
        EXPECT_EQ(g_gpu.interlace_field, (~g_gpu.lcf) & 1);
    }
    gpustat_poll_count = 77;
    // Two draw-offset commands with y = 5 and y = 9. The tick moves the running count, minimum and
    // maximum into the _last set and starts again from 0.
    gp0({0xE5000000u | (5u << 11), 0xE5000000u | (9u << 11)});
    gpu_vblank_tick();
    EXPECT_EQ(gpustat_poll_count, 0u);
    EXPECT_EQ(g_doff_cnt_last, 2);
    EXPECT_EQ(g_doff_min_last, 5);
    EXPECT_EQ(g_doff_max_last, 9);
    EXPECT_EQ(g_doff_cnt_this, 0);
    // Two frames without offset commands keep the last frame that had any.
    gpu_vblank_tick();
    gpu_vblank_tick();
    EXPECT_EQ(g_doff_cnt_last, 2);
    EXPECT_EQ(g_doff_min_last, 5);
    EXPECT_EQ(g_doff_max_last, 9);
}

TEST_F(VblankTest, SplitScreenAges) {
    split_recent_left_age = split_recent_right_age = 255;
    split_recent_display_w = split_recent_display_h = 0;
    // The fields are left seen, right seen, width and height. The tick turns them into ages and
    // then clears the trace, so each frame has to set them anew.
    split_trace_this = SplitTrace{1, 0, 320, 240};
    gpu_vblank_tick();
    EXPECT_EQ(split_recent_left_age, 0);
    // An unseen half already at 255 stays there. Wrapping round to 0 would make it look freshly
    // seen.
    EXPECT_EQ(split_recent_right_age, 255);
    EXPECT_EQ(split_recent_display_w, 320);
    EXPECT_EQ(split_trace_this.width, 0);
    split_trace_this = SplitTrace{0, 1, 320, 240};
    gpu_vblank_tick();
    EXPECT_EQ(split_recent_left_age, 1);
    EXPECT_EQ(split_recent_right_age, 0);
    gpu_vblank_tick();  // nothing seen, no size: ages grow
    EXPECT_EQ(split_recent_left_age, 2);
    // A new display size makes both ages stale before this frame's flags count.
    split_trace_this = SplitTrace{1, 0, 256, 240};
    gpu_vblank_tick();
    EXPECT_EQ(split_recent_left_age, 0);
    // The right half was seen one sized frame ago, yet it reads 255: the change from 320 to 256
    // wide has discarded its age, while the left flag of this same frame still counts.
    EXPECT_EQ(split_recent_right_age, 255);
    EXPECT_EQ(split_recent_display_w, 256);
}

TEST_F(VblankTest, NetplayDefersPresentationToTheSafePoint) {
    // Static so that the captureless lambdas below can read them while the test changes their
    // values between flushes.
    static int in_exception = 0;
    static uint32_t resume_pc = 0;
    GpuLinks links = g_gpu_links;  // keeps the fixture's log
    links.netplay_active = [] { return 1; };
    links.in_exception = [] { return in_exception; };
    // With this and the two zero addresses below held constant, only in_exception and resume_pc
    // decide whether a flush may present.
    links.hold_present_for_card = [] { return 0; };
    links.compiled_irq_resume_pc = [] { return resume_pc; };
    links.last_irq_check_pc = [] { return 0u; };
    links.rb_sticky_bb_pc = [] { return 0u; };
    gpu_set_links(&links);
    gpu_vblank_tick();
    // The interrupt is still raised at once; only the presentation waits, marked as pending.
    EXPECT_EQ(g_log.back(), "irq 0");
    EXPECT_EQ(gpu_vblank_present_pending(), 1);

    in_exception = 1;
    gpu_vblank_flush_present();
    EXPECT_EQ(g_log.back(), "irq 0");
    in_exception = 0;
    // This resume address also holds the picture back, although no exception is active. The later
    // 0x80010000 lets it through.
    resume_pc = 0x8006CD54u;
    gpu_vblank_flush_present();
    EXPECT_EQ(g_log.back(), "irq 0");
    resume_pc = 0x80010000u;
    gpu_vblank_flush_present();
    EXPECT_EQ(g_log.back(), "present");
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
    // The in-progress flag must drop again, or it would stay set after the flush has returned.
    EXPECT_EQ(s_flushing_present, 0);

    // A callback that owes another presentation is called again.
    static int calls = 0;
    calls = 0;
    gpu_set_vblank_callback([] {
        // Calls 1 and 2 arm another presentation and call 3 does not, so a single flush has to
        // loop until nothing is pending.
        if (++calls < 3) gpu_vblank_arm_deferred_present();
    });
    gpu_vblank_arm_deferred_present();
    gpu_vblank_flush_present();
    EXPECT_EQ(calls, 3);
}

// ---- read-out ----

namespace {

// The picture size and all other fields stay 0, so the read-out tests below work from the start
// address and depth alone.
GpuDisplayInfo info_at(uint32_t x, uint32_t y, uint32_t depth24) {
    GpuDisplayInfo d{};
    d.display_x = x;
    d.display_y = y;
    d.depth24 = depth24;
    return d;
}

}  // namespace

TEST(GpuReadout, FifteenBitWithoutTable) {
    fresh_gpu();
    ::unsetenv("PSX_SCREEN");
    // Setting 1 and then 0 guarantees a change of kind, which marks the colour table for
    // rebuilding. A table built while PSX_SCREEN was set would otherwise remain in use.
    gpu_set_screen_kind(1);
    gpu_set_screen_kind(0);
    vram[10 * 1024 + 20] = 0x7FFF;
    vram[10 * 1024 + 21] = 0x0421;  // 1, 1, 1
    GpuDisplayInfo d = info_at(20, 10, 0);
    // Without a table each 5-bit channel is only shifted left by three, so 31 gives F8, not FF,
    // and 1 gives 08.
    EXPECT_EQ(gpu_display_pixel_argb(&d, 0, 0), 0xFFF8F8F8u);
    EXPECT_EQ(gpu_display_pixel_argb(&d, 1, 0), 0xFF080808u);
    // Coordinates wrap at 1,024 columns and 512 rows.
    GpuDisplayInfo w = info_at(1020, 508, 0);
    // Column 1020 + 24 = 1044 wraps to 20 and row 508 + 14 = 522 wraps to 10, the white pixel
    // stored above.
    EXPECT_EQ(gpu_display_pixel_argb(&w, 24, 14), 0xFFF8F8F8u);
}

TEST(GpuReadout, TwentyFourBitPixelsAndRows) {
    fresh_gpu();
    // Line 3 bytes: 11 22 33 44 55 66 ...
    for (int i = 0; i < 1024; ++i) {
        uint8_t lo = (uint8_t)(0x11 * (2 * i + 1)), hi = (uint8_t)(0x11 * (2 * i + 2));
        vram[3 * 1024 + i] = (uint16_t)(lo | (hi << 8));
    }
    GpuDisplayInfo d = info_at(0, 3, 1);
    // Three bytes make a pixel, red first, so pixel 0 takes bytes 0-2 and pixel 1 starts in the
    // middle of a halfword.
    EXPECT_EQ(gpu_display_pixel_argb(&d, 0, 0), 0xFF112233u);
    EXPECT_EQ(gpu_display_pixel_argb(&d, 1, 0), 0xFF445566u);
    EXPECT_EQ(gpu_display_pixel_argb(&d, 682, 0), 0xFF000000u);  // byte 2,046 is past the line

    // The filler is neither black nor a likely pixel, so an entry that the row function failed to
    // write would show.
    std::vector<uint32_t> row(700, 0x12345678u);
    gpu_depth24_present_row(&d, 0, row.data(), (uint32_t)row.size());
    EXPECT_EQ(row[0], 0xFF112233u);
    // Pixel 681 uses bytes 2043-2045 and is the last one to fit in the 2,048-byte line. Pixel 682
    // would also need byte 2,048, so black starts there.
    EXPECT_NE(row[681], 0xFF000000u);
    for (size_t k = 682; k < row.size(); ++k) ASSERT_EQ(row[k], 0xFF000000u) << k;

    // Only two bytes are left from column 1023, less than one pixel, so the whole row must be
    // black and must not run on into the next line.
    GpuDisplayInfo end = info_at(1023, 3, 1);
    std::fill(row.begin(), row.end(), 0x12345678u);
    gpu_depth24_present_row(&end, 0, row.data(), 320);
    for (int k = 0; k < 320; ++k) ASSERT_EQ(row[k], 0xFF000000u) << k;
}

TEST(GpuReadout, UploadedSpanLimit) {
    struct Case {
        int depth24;
        // End of the uploaded span in VRAM columns of two bytes, while count and want are in
        // three-byte pixels.
        int32_t x1;
        uint32_t x, count, want;
    };
    const Case cases[] = {
        {1, 580, 100, 320, 320}, {1, 200, 100, 320, 66}, {0, 200, 100, 320, 320},
        {1, 0, 100, 320, 0},     {1, 200, 100, 0, 0},    {1, 200, 200, 320, 0},
        {1, 101, 100, 320, 0},   {1, 102, 100, 320, 1},  {1, 200, 1124, 320, 66},
    };
    for (const Case& c : cases) {
        fresh_gpu();
        g_gpu.display_depth = c.depth24;
        g_gpu.s_d24_upload_x1 = c.x1;
        // The limit is the whole pixels between x and the span end: (200 - 100) * 2 / 3 = 66. One
        // column holds no full pixel, two hold one. Column 1124 wraps to 100 and gives 66 again.
        // In 15-bit mode the count passes unchanged.
        EXPECT_EQ(gpu_depth24_rgb_limit(c.x, c.count), c.want) << c.x1 << " " << c.x << " " << c.count;
    }
    gpu_depth24_upload_span_reset();
    EXPECT_EQ(g_gpu.s_d24_upload_x1, 0);
}

TEST(GpuReadout, PresentHoldCountsDown) {
    fresh_gpu();
    g_gpu.s_d24_present_hold = 2;
    // The tick reports the hold as it stood before counting down, so a value of 2 holds exactly
    // two ticks.
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
    g_gpu.s_d24_present_hold = 3;
    // Loading a state drops a hold in progress, so the next tick already returns 0.
    gpu_depth24_on_savestate_loaded();
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
}

TEST(GpuReadout, ScreenKindNames) {
    int kind = -1;
    EXPECT_EQ(screen_kind_from_name("crt", &kind), 1);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(screen_kind_from_name("trinitron", &kind), 1);
    EXPECT_EQ(kind, 3);
    // Reset to a marker: a name that is not recognised, a differently cased one or null must
    // return 0 and leave the output untouched.
    kind = -1;
    EXPECT_EQ(screen_kind_from_name("CRT", &kind), 0);
    EXPECT_EQ(screen_kind_from_name("tv", &kind), 0);
    EXPECT_EQ(screen_kind_from_name(nullptr, &kind), 0);
    EXPECT_EQ(kind, -1);
    // Kind 2 is set first so that the result shows an out-of-range 7 selecting 0 and not keeping
    // the previous kind.
    gpu_set_screen_kind(2);
    gpu_set_screen_kind(7);
    EXPECT_EQ(gpu_screen_kind(), 0u);
}

TEST(GpuReadout, ColourTables) {
    // Null parameters give the neutral table. Each table created here is handed back to
    // color_lut_destroy by the test.
    uint8_t* pass = color_lut_create(nullptr);
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(color_lut_is_passthrough(pass), 1);
    uint8_t r, g, b;
    color_lut_map555(pass, 0x801F | (16 << 5), &r, &g, &b);  // bit 15 ignored
    EXPECT_EQ(r, 255);
    // The neutral table spreads 0-31 over the full 0-255 range, so 16 becomes 132 where a plain
    // shift would give 128.
    EXPECT_EQ(g, 132);
    EXPECT_EQ(b, 0);
    color_lut_destroy(pass);
    EXPECT_EQ(color_lut_is_passthrough(nullptr), 0);

    // Expected values from an independent evaluation of the screen models (primaries, gamma,
    // gain, black lift, sRGB or Display P3 encoding).
    struct Case {
        uint32_t kind;
        // The environment test below compares the display's own output with a table built at -1.0,
        // so that value matches what the display uses.
        double strength;
        uint32_t target;
        uint32_t r5, g5, b5;
        uint8_t r, g, b;
    };
    const Case cases[] = {
        {1, -1.0, 0, 31, 31, 31, 246, 246, 246}, {1, -1.0, 0, 0, 0, 0, 13, 13, 13},
        {1, -1.0, 0, 31, 0, 0, 239, 39, 13},     {2, -1.0, 0, 16, 16, 16, 118, 118, 118},
        {3, -1.0, 1, 0, 31, 0, 90, 241, 86},     {3, 0.7, 0, 10, 20, 5, 61, 155, 44},
    };
    for (const Case& c : cases) {
        ScreenLutParams p{c.kind, c.strength, c.target};
        uint8_t* t = color_lut_create(&p);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(color_lut_is_passthrough(t), 0);
        color_lut_map555(t, c.r5 | (c.g5 << 5) | (c.b5 << 10), &r, &g, &b);
        // The ends of the range move as well: for kind 1 black comes out as 13 and white as 246.
        EXPECT_EQ(r, c.r) << c.kind;
        EXPECT_EQ(g, c.g) << c.kind;
        EXPECT_EQ(b, c.b) << c.kind;
        color_lut_destroy(t);
    }
}

TEST(GpuReadout, EnvironmentScreenOverridesTheConfiguredKind) {
    fresh_gpu();
    vram[0] = 0x7FFF;
    GpuDisplayInfo d = info_at(0, 0, 0);
    ::setenv("PSX_SCREEN", "trinitron", 1);
    gpu_set_screen_kind(1);
    gpu_set_screen_kind(0);  // a change marks the table for rebuilding
    ScreenLutParams trin{3, -1.0, 0};
    // Builds the expected colour with the same parameters, so the check is about which kind was
    // chosen and not about the model's numbers.
    uint8_t* t = color_lut_create(&trin);
    uint8_t r, g, b;
    color_lut_map555(t, 0x7FFF, &r, &g, &b);
    color_lut_destroy(t);
    // The configured kind is 0 at this point, so a match with the trinitron table proves that the
    // variable wins.
    EXPECT_EQ(gpu_display_pixel_argb(&d, 0, 0), 0xFF000000u | (r << 16) | (g << 8) | b);

    ::setenv("PSX_SCREEN", "tv", 1);
    gpu_set_screen_kind(1);
    // The name tv is unknown, so the configured kind 1 applies: F6 is 246, its white in the colour
    // table test.
    EXPECT_EQ(gpu_display_pixel_argb(&d, 0, 0), 0xFFF6F6F6u);  // crt white
    ::unsetenv("PSX_SCREEN");
    gpu_set_screen_kind(0);
    EXPECT_EQ(gpu_display_pixel_argb(&d, 0, 0), 0xFFF8F8F8u);
}

TEST(GpuReadout, CrtcDebug) {
    fresh_gpu();
    gp1(0x06000000u | 608u | (3168u << 12));
    gp1(0x07000000u | 16u | (256u << 10));
    // 0x41 sets the two-bit horizontal resolution to 1 and also bit 6, which come back as the last
    // two values.
    gp1(0x08000041u);
    int v[6] = {-1, -1, -1, -1, -1, -1};
    gpu_get_crtc_debug(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    EXPECT_EQ(v[0], 608);
    EXPECT_EQ(v[1], 3168);
    EXPECT_EQ(v[2], 16);
    EXPECT_EQ(v[3], 256);
    EXPECT_EQ(v[4], 1);
    EXPECT_EQ(v[5], 1);
    // Each output pointer may be null; the call must then skip it.
    gpu_get_crtc_debug(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST_F(VblankTest, DrawingAreasOnDisplayHalvesFeedTheSplitScreenAges) {
    // 320 x 240 display at (0, 0), switched on.
    gp1(0x08000001u);
    gp1(0x06000000u | 608u | (3168u << 12));
    gp1(0x07000000u | 16u | (256u << 10));
    gp1(0x03000000u);
    split_trace_this = SplitTrace{};
    // Each command notes the area as it stands; the trace is judged after the second one.
    auto area = [](uint32_t l, uint32_t t, uint32_t r, uint32_t b) {
        gp0({0xE3000000u | l | (t << 10)});
        // The first command already pairs the new left edge with the old right edge and may set a
        // flag for that mix. Clearing here keeps only the verdict on the finished area.
        split_trace_this.left_seen = split_trace_this.right_seen = 0;
        gp0({0xE4000000u | r | (b << 10)});
    };
    struct Case {
        uint32_t l, r;
        uint8_t left, right;
    };
    // Centre 160, tolerance 10 (320 / 32).
    const Case cases[] = {
        {0, 159, 1, 0},   {10, 149, 1, 0},  {11, 159, 0, 0},  {0, 148, 0, 0},   {0, 169, 1, 0},   {0, 170, 0, 0},
        {160, 319, 0, 1}, {150, 309, 0, 1}, {170, 309, 0, 1}, {171, 319, 0, 0}, {160, 308, 0, 0}, {0, 319, 0, 0},
    };
    for (const Case& c : cases) {
        split_trace_this = SplitTrace{};
        // The right edge is inclusive, so edge + 1 is compared: 149 gives 150, just within 10 of
        // the centre, and 148 gives 149, which is too far. A right half must likewise reach 310 or
        // more, so 309 passes and 308 fails.
        area(c.l, 0, c.r, 239);
        EXPECT_EQ(split_trace_this.left_seen, c.left) << c.l << "-" << c.r;
        EXPECT_EQ(split_trace_this.right_seen, c.right) << c.l << "-" << c.r;
        // The trace keeps the size of the display, not of the drawing area, which is about half as
        // wide in most of these cases.
        EXPECT_EQ(split_trace_this.width, 320);
        EXPECT_EQ(split_trace_this.height, 240);
    }
    // Nothing is noted with the display off or in 24-bit mode.
    split_trace_this = SplitTrace{};
    gp1(0x03000001u);
    area(0, 0, 159, 239);
    EXPECT_EQ(split_trace_this.width, 0);
    gp1(0x03000000u);
    gp1(0x08000011u);
    area(0, 0, 159, 239);
    EXPECT_EQ(split_trace_this.width, 0);
    gp1(0x08000001u);
    // Both halves in one frame, then a frame without: ages 0, then 1.
    area(0, 0, 159, 239);
    // Sent without the helper, which would clear the left flag just noted. Both halves have to be
    // seen before the same tick.
    gp0({0xE3000000u | 160u, 0xE4000000u | 319u | (239u << 10)});
    gpu_vblank_tick();
    EXPECT_EQ(split_recent_left_age, 0);
    EXPECT_EQ(split_recent_right_age, 0);
    gpu_vblank_tick();
    EXPECT_EQ(split_recent_left_age, 1);
    EXPECT_EQ(split_recent_right_age, 1);
}

TEST(GpuLinksInstall, EmptySlotsTakeTheNeighboursFunctionsAndNullRestoresAll) {
    gpu_set_links(nullptr);
    // A copy, because the table itself changes with the next installation.
    const GpuLinks defaults = g_gpu_links;  // the diagnostics' slot leads into their links table
    GpuLinks links{};
    links.irq_raise = [](uint32_t, uint32_t) {};
    gpu_set_links(&links);
    EXPECT_EQ(g_gpu_links.irq_raise, links.irq_raise);
    // A slot on either side of the installed one, and the last slot of the table.
    EXPECT_EQ(g_gpu_links.timeline_note, defaults.timeline_note);
    EXPECT_EQ(g_gpu_links.netplay_active, &psx_netplay_active);
    EXPECT_EQ(g_gpu_links.rb_sticky_bb_pc, &psx_netplay_rb_sticky_bb_pc);
    EXPECT_EQ(g_gpu_links.geometry_correction_enabled, &gte_geometry_correction_enabled);
    gpu_set_links(nullptr);
    EXPECT_EQ(g_gpu_links.irq_raise, &psx_irq_raise);
}
