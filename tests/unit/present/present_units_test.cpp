// Pure rules of the presenter: window size, the software present's destination, internal
// resolution texts and scales, host volume and OSD queries, screenshot requests and the rings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "main/frontend/host_osd.h"
#include "main/frontend/internal_res.h"
#include "main/frontend/present_shots.h"
#include "main/frontend/present_window.h"
#include "main/shell/host_shell.h"

// A request of 0 means automatic. Each full 360 usable lines then count for 240 window lines, with
// at least two steps: 1400 lines hold three, giving 720, while 700 hold one, raised to two, giving
// 480. The height is worked out again from the truncated width: 480 x 16 / 9 is 853, and 853 x 9 /
// 16 is 479. In the same way 1400 usable lines allow a width of 2488, which gives 1399.
TEST(WindowSize, AspectAndBounds) {
    struct Case {
        const char* why;
        int num, den, request;
        bool bounds;
        PsxSdlRect usable;
        int w, h;
    } cases[] = {
        {"16:9 automatic in 2560x1400: three 360-line steps", 16, 9, 0, true, {0, 0, 2560, 1400}, 1280, 720},
        {"16:9 automatic without bounds", 16, 9, 0, false, {}, 853, 479},
        {"a width under 641 becomes 640", 4, 3, 600, false, {}, 640, 480},
        {"the same with bounds", 4, 3, 600, true, {0, 0, 2560, 1400}, 640, 480},
        {"4:3 automatic in 1920x1080", 4, 3, 0, true, {0, 0, 1920, 1080}, 960, 720},
        {"small screens take two steps, at least 640", 4, 3, 0, true, {0, 0, 1000, 700}, 640, 480},
        {"a request taller than the usable area", 16, 9, 3000, true, {0, 0, 2560, 1400}, 2488, 1399},
        {"a request wider than the usable area", 4, 3, 2000, true, {0, 0, 1600, 1400}, 1600, 1200},
        {"usable width 0 counts as no bounds", 4, 3, 0, true, {0, 0, 0, 900}, 640, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The width goes in as the request and comes back as the result. The height is output
        // only, and -1 would show that it was left unset.
        int w = c.request, h = -1;
        clamp_window_aspect_in(&w, &h, c.num, c.den, c.bounds ? &c.usable : nullptr);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

// An output size of 0 x 0 selects the logical layout: 224 lines at scale 2 become 224 x 2 x 2 =
// 896, and 32 above and below fill 960. With a real output size the picture is fitted: 720 lines
// allow a width of 960, leaving 160 at each side. 180 lines take 180 / 240 of the 720, so 540. In
// the tall output the width is the limit: 800 x 3 / 4 = 600.
TEST(SoftwarePresent, DestinationRectangle) {
    struct Case {
        const char* why;
        int lines, aspect43, scale, out_w, out_h;
        PsxSdlRect want;
    } cases[] = {
        // Logical: two output lines per guest line, centred.
        {"224 lines at scale 2, logical", 224, 1, 2, 0, 0, {-320, 32, 1280, 896}},
        {"240 lines at scale 1, logical", 240, 1, 1, 0, 0, {0, 0, 640, 480}},
        // Output pixels: 4:3 fitted and centred.
        {"4:3 into 1280x720", 240, 1, 1, 1280, 720, {160, 0, 960, 720}},
        {"4:3 into 640x480", 240, 1, 2, 640, 480, {0, 0, 640, 480}},
        {"180 lines keep their proportion", 180, 1, 1, 1280, 720, {160, 90, 960, 540}},
        {"4:3 into a tall output", 240, 1, 1, 800, 1000, {0, 200, 800, 600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const PsxSdlRect d = sw_present_destination(c.lines, c.aspect43, c.scale, c.out_w, c.out_h);
        EXPECT_EQ(d.x, c.want.x);
        EXPECT_EQ(d.y, c.want.y);
        EXPECT_EQ(d.w, c.want.w);
        EXPECT_EQ(d.h, c.want.h);
    }
}

// The result is in thousandths, and 0 means refused. Values run from 1 to 4, digits past the third
// decimal are cut off ("1.2345" gives 1234), and one x of either case may follow as the last
// character. A digit must come first, but "3." without decimals is accepted.
TEST(InternalResolution, SupersamplingTexts) {
    struct Case {
        const char* text;
        int milli;
    } cases[] = {
        {"1", 1000},      {"1.5", 1500}, {"2x", 2000}, {"2X", 2000}, {"4.0", 4000}, {"1.25x", 1250},
        {"1.2345", 1234}, {"2.5y", 0},   {"0.5", 0},   {"4.5", 0},   {"", 0},       {"x2", 0},
        {".5", 0},        {"101", 0},    {"2x ", 0},   {"3.", 3000},
    };
    for (const Case& c : cases) EXPECT_EQ(psx_ss_parse_milli(c.text), c.milli) << c.text;
}

// Lines of 1 ask for native and -1 for the display's height. 1080 / 240 is 4.5 and becomes 5, then
// 4 where that is the maximum; 2160 / 240 x 1.5 is 13.5 and becomes 14. 4320 / 240 x 4 would be 72
// and stops at 32. An unknown display height falls back to scale 1.
TEST(InternalResolution, ScaleFromLines) {
    struct Case {
        const char* why;
        int lines, ref, display, max, ss;
        int scale;
    } cases[] = {
        {"1080p on OpenGL", 1080, 240, 0, 32, 1000, 5},
        {"1080p in software", 1080, 240, 0, 4, 1000, 4},
        {"native", 1, 240, 2160, 32, 1000, 1},
        {"native ignores supersampling", 1, 240, 2160, 32, 2000, 1},
        {"display with 1.5x on 2160 lines", -1, 240, 2160, 32, 1500, 14},
        {"display without supersampling", -1, 240, 2160, 32, 1000, 9},
        {"lines at the reference", 240, 240, 0, 32, 1000, 1},
        {"reference defaults to 240", 480, 0, 0, 32, 1000, 2},
        {"PAL reference", 576, 288, 0, 32, 1000, 2},
        {"8k with 4x caps at the maximum", 4320, 240, 0, 32, 4000, 32},
        {"display unknown", -1, 240, 0, 32, 1000, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_resolve_internal_scale_ss(c.lines, c.ref, c.display, c.max, c.ss), c.scale) << c.why;
}

// The request is read from g_settings, not from the argument: with the setting at 0 the same
// argument leaves the scale alone. 1080 lines come to 5 with renderer 1 and are held to 4 with
// renderer 0.
TEST(InternalResolution, ApplySetsTheVideoScale) {
    g_settings.video_internal_res = 1080;
    g_settings.video_renderer = 1;
    apply_internal_resolution(1080);
    EXPECT_EQ(g_settings.video_scale, 5);
    g_settings.video_renderer = 0;
    apply_internal_resolution(1080);
    EXPECT_EQ(g_settings.video_scale, 4);
    g_settings.video_internal_res = 0;  // no request: unchanged
    g_settings.video_scale = 3;
    apply_internal_resolution(1080);
    EXPECT_EQ(g_settings.video_scale, 3);
    g_settings.video_scale = 1;
}

TEST(InternalResolution, PresetLabels) {
    EXPECT_STREQ(psx_ir_label_for(1), "Native");
    EXPECT_STREQ(psx_ir_label_for(2160), "4K");
    EXPECT_STREQ(psx_ir_label_for(-1), "Match display");
    // A line count that is no preset gives a null pointer, so callers have to test the label
    // before printing it.
    EXPECT_EQ(psx_ir_label_for(480), nullptr);
}

// Setting replaces the volume and adjusting adds to it, with the result held within 0 to 100: 98 +
// 5 ends at 100 and 3 - 5 at 0.
TEST(HostVolume, ClampedToPercent) {
    struct Case {
        int start;
        bool set;
        int value, want;
    } cases[] = {
        {100, true, -5, 0},  {100, true, 150, 100}, {50, true, 70, 70},
        {98, false, 5, 100}, {3, false, -5, 0},     {50, false, -10, 40},
    };
    for (const Case& c : cases) {
        host_volume_set(c.start);
        if (c.set)
            host_volume_set(c.value);
        else
            host_volume_adjust(c.value);
        EXPECT_EQ(host_volume_get(), c.want) << c.start << " " << c.value;
    }
    // The volume is shared by the whole process, so it is put back to full.
    host_volume_set(100);
}

TEST(HostOsd, ImageQueriesReportNoneAndClearOutputs) {
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 0);
    // The pointer starts as its own address, simply a value that is not null, and the sizes start
    // nonzero, so it shows that the query clears all three. The call above passes null for the
    // outputs, which must be accepted.
    const uint32_t* px = reinterpret_cast<const uint32_t*>(&px);
    int w = 7, h = 9;
    EXPECT_EQ(host_osd_volume_image(&px, &w, &h), 0);
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(host_osd_needs_present(), 0);
}

TEST(PresentShot, RequestsReplaceAndRefuse) {
    char out[600];
    EXPECT_EQ(present_shot_request(nullptr), 0);
    EXPECT_EQ(present_shot_request(""), 0);
    // 511 characters are the longest path accepted. The refused 512 must also leave nothing
    // pending, which the take right after it checks.
    const std::string p511(511, 'a'), p512(512, 'b');
    EXPECT_EQ(present_shot_request(p512.c_str()), 0);  // a cut path would land elsewhere
    EXPECT_EQ(present_shot_take(out, sizeof out), 0);
    EXPECT_EQ(present_shot_request(p511.c_str()), 1);
    EXPECT_EQ(present_shot_request("second.png"), 1);  // replaces the pending one
    // A take without room or without a buffer reports 0 and keeps the request, which is why the
    // take into 7 bytes still finds it. Those hold six characters and the terminator; a shortened
    // take uses up the request as well.
    EXPECT_EQ(present_shot_take(out, 0), 0);
    EXPECT_EQ(present_shot_take(nullptr, 10), 0);
    EXPECT_EQ(present_shot_take(out, 7), 1);
    EXPECT_STREQ(out, "second");  // cut to the buffer
    EXPECT_EQ(present_shot_take(out, sizeof out), 0);
    g_headless = 1;
    EXPECT_EQ(present_shot_request("x.png"), 0);
    g_headless = 0;
    g_vk_active = 1;
    EXPECT_EQ(present_shot_request("x.png"), 0);
    g_vk_active = 0;
}

TEST(PresentShot, DoneCountsFromAnyThread) {
    // The counter is compared with its value before the call, since other tests in the process may
    // have raised it. The join makes sure the thread has finished before it is read, and the ok
    // value follows the latest result only.
    const unsigned before = present_shot_seq();
    std::thread t([] { present_shot_done(1); });
    t.join();
    EXPECT_EQ(present_shot_seq(), before + 1);
    EXPECT_EQ(present_shot_ok(), 1u);
    present_shot_done(0);
    EXPECT_EQ(present_shot_ok(), 0u);
}

// Sequence numbers run up to total - 1, so asking for the total itself fails. The ring holds 4096
// records: of the 4100 committed here the first four are overwritten, and the oldest one left has
// width 4. Counting back from the total keeps the test independent of earlier commits.
TEST(PresentRing, ReadBackBySequenceWithinTheRing) {
    const uint64_t base = present_ring_total();
    for (uint32_t i = 0; i < 4100; i++) present_ring_commit(PRES_CANONICAL, (uint16_t)i, 240, 320);
    const uint64_t total = present_ring_total();
    EXPECT_EQ(total, base + 4100);
    PresRecord r;
    EXPECT_EQ(present_ring_get(total, &r), 0);
    EXPECT_EQ(present_ring_get(total - 4096, &r), 1);
    EXPECT_EQ(r.display_width, (uint16_t)(4100 - 4096));
    EXPECT_EQ(r.kind, PRES_CANONICAL);
    EXPECT_EQ(present_ring_get(total - 4097, &r), 0);
    EXPECT_STREQ(pres_path_name(PRES_BLANK), "blank");
    EXPECT_STREQ(pres_path_name(PRES_NATIVE43), "native43");
    EXPECT_STREQ(pres_path_name(PRES_WIDE), "wide");
    EXPECT_STREQ(pres_path_name(PRES_CANONICAL), "canonical");
}

// The same rule with a ring of 512: 520 records leave number 8 as the oldest, and the one before
// it can no longer be read.
TEST(LoadTransitions, ReadBackBySequenceWithinTheRing) {
    for (uint32_t i = 0; i < 520; i++) load_transition_append((uint16_t)i, 1, 1, 0);
    const uint64_t total = load_transition_total();
    LoadTransitionRecord r;
    EXPECT_EQ(load_transition_get(total - 512, &r), 1);
    EXPECT_EQ(r.load_run, 8);
    EXPECT_EQ(load_transition_get(total - 513, &r), 0);
    EXPECT_EQ(load_transition_get(total, &r), 0);
}
