// The widescreen layer: the margin model, the native 4:3 decision, the split-screen layout and
// view anchor, packet tags, the native-wide transforms, the backdrop detector, the widening
// math and the projective redraw. Expected values are worked out by hand from the rules.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gpu_test_util.h"
#include "recording_backend.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/bus/memory.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gpu/gpu_links.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_link.h"
#include "runtime/gpu/gpu_ws_sites.h"
#include "runtime/gte/gte_precision.h"
#include "runtime/gte/pgxp.h"
#include "runtime/links/diag_links.h"
#include "runtime/machine/machine.h"
#include "tests/unit/bus/bus_fixture.h"
#include "ws_machine.h"

namespace {

uint32_t vtx(int x, int y) { return ((uint32_t)(y & 0x7FF) << 16) | (uint32_t)(x & 0x7FF); }

// Feeds a command through the port as DMA would: each word with its guest address.
void gp0_from(uint32_t address, const std::vector<uint32_t>& words) {
    for (uint32_t w : words) {
        gpu_set_gp0_source(address);
        gpu_write_gp0(w);
        address += 4;
    }
}

// Makes these words the command being executed, from this guest address.
void as_current(uint32_t source, const std::vector<uint32_t>& words) {
    g_gpu.gp0_cmd_source_addr = source;
    g_gpu.gp0_words_needed = (uint32_t)words.size();
    for (size_t i = 0; i < words.size(); ++i) g_gpu.gp0_cmd_buf[i] = words[i];
}

// A packet in RAM: the list header at `packet`, the command words after it.
void put_packet(uint32_t packet, const std::vector<uint32_t>& words) {
    psx_write_word(0x80000000u | packet, ((uint32_t)words.size() << 24) | 0xFFFFFFu);
    for (size_t i = 0; i < words.size(); ++i) psx_write_word(0x80000000u | (packet + 4 + 4 * (uint32_t)i), words[i]);
}

int g_pgxp_on = -1;

class Ws : public ::testing::Test {
protected:
    void SetUp() override {
        gpu_set_links(nullptr);
        ws_bdx = WsBdx{};
        ws_start_machine(&cpu);
    }
    void TearDown() override {
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
        gpu_ws_set_margin_override(-1);
        gpu_ws_set_cull_guard_pixels(0);
        gpu_ws_set_activation_guard_pixels(0);
        gpu_ws_set_local_view_only(0);
        gpu_ws_set_local_view_scope(0);
        gpu_ws_set_precise_nclip(0);
        gpu_ws_set_nw_hud_corners(0);
        gpu_ws_set_nw_backdrop(0);
        gpu_ws_set_gameplay_state_gate(0, nullptr, 0);
        gpu_ws_set_netplay_local_viewport(0, 0);
        gpu_ws_set_view_anchor(0, 0, 0, 0);
        gpu_ws_bg2d_set_host_arena(0, 0);
        split_recent_left_age = split_recent_right_age = 255;
        s_native_wide_projection_correction = 0;
        gpu_set_links(nullptr);
        gr_install_backend(nullptr);
        s_frame_count = 0;
        machine_stop();
    }
    CPUState cpu{};
};

// ---- margin model ----

TEST_F(Ws, MarginFollowsModeAspectGuardAndOverride) {
    struct Case {
        int32_t mode, num, den, guard, override_m, full2d;
        int32_t xnum, xden, margin;
        const char* why;
    };
    const Case cases[] = {
        {1, 16, 9, 0, -1, 1, 3, 4, 53, "16:9 squash: (160 + 1) / 3"},
        {1, 21, 9, 0, -1, 1, 4, 7, 120, "21:9 squash: 36:63 reduces to 4:7, (480 + 2) / 4"},
        {1, 4, 3, 10, -1, 1, 1, 1, 0, "4:3 has no margin, so the guard is not added"},
        {1, 16, 9, 10, -1, 0, 3, 4, 0, "squash outside gameplay: the frame is shown 4:3"},
        {2, 16, 9, 7, -1, 0, 1, 1, 60, "native wide: R 53 plus the guard, in 4:3 frames too"},
        {2, 4, 3, 0, -1, 1, 1, 1, 0, "native wide at 4:3 reveals nothing"},
        {0, 16, 9, 9, 40, 0, 1, 1, 40, "an override of 40 holds in every mode"},
        {1, 16, 9, 9, 40, 0, 3, 4, 40, "an override of 40 holds in 4:3 frames"},
        {2, 16, 9, 9, 40, 1, 1, 1, 40, "an override of 40 replaces R and the guard"},
        {2, 16, 9, 9, 0, 1, 1, 1, 0, "an override of 0 switches widening off"},
        {0, 0, -1, 0, -1, 0, 1, 1, 0, "a bad aspect becomes 4:3"},
    };
    for (const Case& c : cases) {
        gpu_ws_set_full_2d(c.full2d);
        gpu_ws_set_cull_guard_pixels(c.guard);
        gpu_ws_set_margin_override(c.override_m);
        gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
        EXPECT_EQ(ws_xnum, c.xnum) << c.why;
        EXPECT_EQ(ws_xden, c.xden) << c.why;
        EXPECT_EQ(psx_ws_x_margin(), c.margin) << c.why;
    }
    EXPECT_EQ(ws_cfg_num, 4);
    EXPECT_EQ(ws_cfg_den, 3);
}

TEST_F(Ws, RevealActivationMarginAndGuardClamps) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    EXPECT_EQ(ws_nw_configured_offset(), 53);  // (12 x 320 + 36) / 72
    EXPECT_EQ(gpu_ws_configured_x_reveal(), 53);
    EXPECT_EQ(ws_nw_extra(), 106);
    EXPECT_EQ(ws_nw_present_width(), 426);
    gpu_ws_set_activation_guard_pixels(5);
    EXPECT_EQ(psx_ws_activation_margin(), 58u);
    gpu_ws_set_margin_override(0);
    EXPECT_EQ(psx_ws_activation_margin(), 0u);  // no margin, no activation margin

    gpu_ws_set_cull_guard_pixels(-5);
    gpu_ws_set_activation_guard_pixels(1000);
    EXPECT_EQ(ws_cull_guard_pixels, 0);
    EXPECT_EQ(ws_activation_guard_pixels, 256);
}

TEST_F(Ws, LocalViewOnlyWidensInsideTheLocalViewPassOnly) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_local_view_only(1);
    EXPECT_EQ(psx_ws_x_margin(), 0);
    gpu_ws_set_local_view_scope(1);
    EXPECT_EQ(psx_ws_x_margin(), 53);
}

TEST_F(Ws, PreciseNclipSwitchesPreciseGeometryAndNeedsAMargin) {
    GpuLinks l = g_gpu_links;
    l.pgxp_set_enabled = [](int on) {
        g_pgxp_on = on;
        return 0;
    };
    gpu_set_links(&l);
    gpu_ws_set_precise_nclip(1);
    EXPECT_EQ(g_pgxp_on, 1);
    EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 0);  // widescreen off: no margin
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 1);
    gpu_ws_set_precise_nclip(0);
    EXPECT_EQ(g_pgxp_on, 0);
    psx_mod_set_native_wide_projection_correction(1);  // the other user keeps it on
    EXPECT_EQ(g_pgxp_on, 1);
    psx_mod_set_native_wide_projection_correction(0);
}

// The same switches through the machine's own precise-geometry layer: each user that asked for
// it can take it back, and it goes off once none wants it.
TEST_F(Ws, PreciseGeometryGoesOffAgainWhenNoUserWantsIt) {
    ASSERT_EQ(pgxp_enabled(), 0);
    gpu_ws_set_precise_nclip(1);
    EXPECT_EQ(pgxp_enabled(), 1);
    gpu_ws_set_precise_nclip(0);
    EXPECT_EQ(pgxp_enabled(), 0);

    gte_geometry_correction_set(1);
    EXPECT_EQ(pgxp_enabled(), 1);
    gpu_ws_set_precise_nclip(1);
    gpu_ws_set_precise_nclip(0);
    EXPECT_EQ(pgxp_enabled(), 1);  // geometry correction still wants it
    gte_geometry_correction_set(0);
    EXPECT_EQ(pgxp_enabled(), 0);

    psx_mod_set_native_wide_projection_correction(1);
    gpu_ws_set_precise_nclip(1);
    gpu_ws_set_precise_nclip(0);
    EXPECT_EQ(pgxp_enabled(), 1);
    psx_mod_set_native_wide_projection_correction(0);
    EXPECT_EQ(pgxp_enabled(), 0);
}

// ---- native 4:3 decision ----

// Four untagged triangles reaching 30 pixels left of the screen.
void overhang_frame() {
    for (int i = 0; i < 4; ++i) gp0({0x20000080u, vtx(-30, 10), vtx(10, 10), vtx(0, 20)});
}

TEST_F(Ws, ModeZeroIsNeverNative43) {
    const int32_t none[] = {12345};
    psx_write_word(0x80010000u, 7);
    gpu_ws_set_gameplay_state_gate(0x80010000u, none, 1);  // not gameplay
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);  // the same frame in squash mode
}

TEST_F(Ws, OverhangLatchHoldsSixFramesAfterItsLastRefresh) {
    const int32_t gameplay[] = {3, 7};
    psx_write_word(0x80010000u, 7);
    gpu_ws_set_gameplay_state_gate(0x80010000u, gameplay, 2);
    gpu_ws_configure(16, 9, 0, 0, 2);
    EXPECT_EQ(ws_game_mode(), 1);
    for (uint32_t f = 98; f <= 116; ++f) {
        s_frame_count = f;
        if (f == 100 || f == 101) overhang_frame();
        // Frame 101 is the second overhanging frame in a row: the latch is refreshed up to
        // frame 107 and lets go seven frames later.
        int want = (f >= 101 && f <= 113) ? 0 : 1;
        EXPECT_EQ(gpu_ws_present_native_43(), want) << "frame " << f;
    }
    psx_write_word(0x80010000u, 8);  // the gate no longer matches: not gameplay
    EXPECT_EQ(ws_game_mode(), 0);
}

TEST_F(Ws, BackdropTilesInsideTheScreenMakeTheFrame43OnceSustained) {
    struct Case {
        int32_t x0, x1;  // tile columns cover [x0, x1)
        int want_f, want_f3;
        const char* why;
    };
    const Case cases[] = {
        {0, 320, 0, 1, "tiles filling the 4:3 area with empty margins, seen in F and F + 3"},
        {-64, 384, 0, 0, "tiles that also fill the margins never count"},
    };
    const int32_t gameplay[] = {7};
    psx_write_word(0x80010000u, 7);
    gpu_ws_set_gameplay_state_gate(0x80010000u, gameplay, 1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    for (const Case& c : cases) {
        fresh_gpu();
        gp1(0x03000000u);
        gp1(0x08000001u);
        gp1(0x05000000u);
        gp0({0xE3000000u, 0xE403BD3Fu, 0xE5000000u});
        ws_bdx = WsBdx{};
        auto tiled_frame = [&](uint32_t f) {
            s_frame_count = f;
            for (int32_t y = 0; y < 240; y += 16)
                for (int32_t x = c.x0; x < c.x1; x += 16) gp0({0x7C808080u, vtx(x, y), 0});
            overhang_frame();  // ends the tile sequence and keeps the overhang latch on
        };
        s_frame_count = 199;
        overhang_frame();
        tiled_frame(200);
        EXPECT_EQ(gpu_ws_present_native_43(), c.want_f) << c.why;
        for (uint32_t f = 201; f <= 202; ++f) {
            s_frame_count = f;
            overhang_frame();
            EXPECT_EQ(gpu_ws_present_native_43(), 0) << c.why << ", frame " << f;
        }
        tiled_frame(203);
        EXPECT_EQ(gpu_ws_present_native_43(), c.want_f3) << c.why;
    }
}

// ---- layout ----

TEST_F(Ws, SplitScreenLocalViewportWidensEachHalf) {
    gp1(0x05000040u);  // display at x 64
    split_recent_left_age = split_recent_right_age = 0;
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_netplay_local_viewport(1, 1);
    int32_t base = 0, half = 0, present = 0, extra = 0;
    // The whole display at 16:9: wide = (320 x 16 x 3 + 9 x 2) / (9 x 4) = 15378 / 36 = 427. The
    // half picture gains e = 427 - 160 = 267: presented 427 rounded down to even, 133 per side.
    // (Halves of the GPU's display widths are even, so 426 and 427 give the same outputs.)
    constexpr int32_t kWide = (320 * 16 * 3 + 9 * 2) / (9 * 4);
    static_assert(kWide == 427);
    ASSERT_EQ(ws_local_viewport_layout(&base, &half, &present, &extra), 1);
    EXPECT_EQ(base, 64 + 160);
    EXPECT_EQ(half, 160);
    EXPECT_EQ(present, kWide & ~1);
    EXPECT_EQ(present, 426);
    EXPECT_EQ(extra, (kWide - 160) / 2);
    EXPECT_EQ(ws_nw_configured_offset(), 133);
    EXPECT_EQ(ws_disp_w(), 160);
    EXPECT_EQ(gpu_ws_display_width(), 426);
    gpu_ws_set_netplay_local_viewport(1, 0);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_base_x(), 64);

    EXPECT_EQ(psx_ws_local_viewport_width(160), 160);  // native wide: the guest's width stands
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(psx_ws_local_viewport_width(160), 214);  // half the display, times 4/3 rounded up
    EXPECT_EQ(psx_ws_local_viewport_width(100), 100);  // not half the display
    gpu_ws_configure(16, 9, 0, 0, 2);

    split_recent_right_age = 9;  // the right half not seen for nine frames
    EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0);
    split_recent_right_age = 0;
    gp1(0x08000011u);  // 24-bit display
    EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ws_disp_w(), 320);
}

TEST_F(Ws, ViewAnchorSharesTheRevealNearTheLevelEdges) {
    struct Case {
        int16_t cam, lo, hi;
        uint8_t active;
        int32_t view[5];  // left, right, shift, left padding, right padding
        const char* why;
    };
    const Case cases[] = {
        {100, 100, 1000, 1, {0, 106, -53, 0, 0}, "camera at the left bound: everything on the right"},
        {1000, 100, 1000, 1, {106, 0, 53, 0, 0}, "camera at the right bound: everything on the left"},
        {500, 100, 1000, 1, {53, 53, 0, 0, 0}, "camera in the middle of a wide level"},
        {300, 300, 300, 1, {0, 0, 0, 53, 53}, "a level as wide as the screen: padding both sides"},
        {500, 100, 1000, 0, {53, 53, 0, 0, 0}, "the active byte 0 makes the view neutral"},
        {50, 100, 1000, 1, {53, 53, 0, 0, 0}, "a camera outside the bounds: neutral"},
    };
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_view_anchor(0x80020000u, 0x80020002u, 0x80020004u, 0x80020006u);
    for (const Case& c : cases) {
        s_frame_count = 50;
        psx_write_half(0x80020000u, (uint16_t)c.cam);
        psx_write_half(0x80020002u, (uint16_t)c.lo);
        psx_write_half(0x80020004u, (uint16_t)c.hi);
        psx_write_byte(0x80020006u, c.active);
        ws_view_sample();
        int32_t v[5];
        s_frame_count = 51;
        ws_view_current(v);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(v[i], c.view[i]) << c.why << ", value " << i;
    }
    s_frame_count = 52;  // two frames after the last sample
    int32_t v[5];
    ws_view_current(v);
    const int32_t neutral[5] = {53, 53, 0, 0, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(v[i], neutral[i]);
}

// ---- tags ----

// FNV-1a 64 over the bytes of the words, as written out in the guard rule.
uint64_t fnv_model(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) bytes.push_back((uint8_t)(w >> (8 * i)));
    uint64_t h = 0x14650fb0739d0383ull;
    for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
    return (h ^ words.size()) * 0x100000001b3ull;
}

TEST_F(Ws, PacketGuardHash) {
    EXPECT_EQ(ws_packet_guard(nullptr, 0).hash, 0x44bd2bd473ccf799ull);
    const std::vector<uint32_t> w = {0x600000F8u, 0x00640096u, 0x000A0014u};
    WsPacketGuard g = ws_packet_guard(w.data(), 3);
    EXPECT_EQ(g.count, 3u);
    EXPECT_EQ(g.hash, fnv_model(w));
}

const std::vector<uint32_t> kRect = {0x600000F8u, vtx(150, 100), 0x000A0014u};

// 1 a fresh matching HUD tag, -1 a stale one, 0 none, for the packet as the current command.
int hud_probe(uint32_t packet) {
    WsTagStats before, after;
    gpu_ws_get_tag_stats(&before, nullptr);
    as_current(packet + 4, kRect);
    int hit = ws_explicit_hud_anchor(nullptr);
    gpu_ws_get_tag_stats(&after, nullptr);
    if (hit) return 1;
    return after.stale > before.stale ? -1 : 0;
}

TEST_F(Ws, NinePacketsSharingAHomeSlotEvict) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    auto packet = [](int k) { return 0x10000u + 0x4000u * (uint32_t)k; };  // one home slot
    for (int k = 0; k < 9; ++k) put_packet(packet(k), kRect);

    // All eight probes fresh: the ninth takes the home slot.
    s_frame_count = 10;
    for (int k = 0; k < 9; ++k) gpu_ws_tag_hud_prim(packet(k), 1);
    EXPECT_EQ(hud_probe(packet(0)), 0);
    for (int k = 1; k < 9; ++k) EXPECT_EQ(hud_probe(packet(k)), 1) << k;

    // Probes 1 to 7 stale except probe 3: the ninth takes the highest stale one, probe 7.
    ws_tags_reset();
    s_frame_count = 5;
    for (int k = 0; k < 8; ++k) gpu_ws_tag_hud_prim(packet(k), 1);
    s_frame_count = 10;
    gpu_ws_tag_hud_prim(packet(0), 1);
    gpu_ws_tag_hud_prim(packet(3), 1);
    gpu_ws_tag_hud_prim(packet(8), 1);
    const int want[9] = {1, -1, -1, 1, -1, -1, -1, 0, 1};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(hud_probe(packet(k)), want[k]) << k;
}

TEST_F(Ws, SettersRefuseWhatTheyCannotTag) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    s_frame_count = 10;
    // Polylines have no fixed length.
    put_packet(0x11000, {0x48000080u, vtx(0, 0), vtx(10, 10), 0x55555555u});
    WsTagStats before, after;
    gpu_ws_get_tag_stats(&before, nullptr);
    gpu_ws_tag_hud_prim(0x11000, 1);
    gpu_ws_get_tag_stats(&after, nullptr);
    EXPECT_EQ(after.refused, before.refused + 1);
    gpu_ws_tag_hud_prim(0x11002, 1);  // not word aligned
    gpu_ws_get_tag_stats(&after, nullptr);
    EXPECT_EQ(after.refused, before.refused + 2);

    // Radial mask scales outside [1, 64] or not finite record nothing.
    const std::vector<uint32_t> quad = {0x28000080u, vtx(150, 110), vtx(170, 110), vtx(150, 130), vtx(170, 130)};
    put_packet(0x12000, quad);
    for (float bad : {0.5f, 65.0f, std::nanf("")}) {
        gpu_ws_tag_radial_screen_mask_quad(0x12000, bad);
        as_current(0x12004, quad);
        EXPECT_EQ(ws_radial_mask_lookup(nullptr), 0) << bad;
    }
    gpu_ws_tag_radial_screen_mask_quad(0x12000, 2.0f);
    as_current(0x12004, quad);
    float scale = 0;
    EXPECT_EQ(ws_radial_mask_lookup(&scale), 1);
    EXPECT_EQ(scale, 2.0f);

    // Tiled strips need a tile width of 1 to 256 and a pitch from the width to 4096.
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 1);
    put_packet(0x13000, kRect);
    as_current(0x13004, kRect);
    gpu_ws_tag_tiled_strip(0x13000, 160, 320, 300);
    EXPECT_EQ(ws_screen_tag(nullptr), 0);
    gpu_ws_tag_tiled_strip(0x13000, 160, 8, 16);
    EXPECT_EQ(ws_screen_tag(nullptr), 0);
    gpu_ws_tag_tiled_strip(0x13000, 160, 32, 16);
    WsScreenTagView v{};
    ASSERT_EQ(ws_screen_tag(&v), 1);
    EXPECT_EQ(v.anchor, 160);
    EXPECT_EQ(v.period, 32);
    EXPECT_EQ(v.tile_width, 16);
}

TEST_F(Ws, RoleTagsMoveHudEvenWithCornersOffAndWorldTagsClearTheSide) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    s_frame_count = 10;
    as_current(0x14004, kRect);
    EXPECT_EQ(ws_nw_hud_shift(150, 20), 0);
    gpu_ws_tag_hud_primitive(0x14000, 5);
    EXPECT_EQ(ws_nw_hud_shift(150, 20), 53);
    gpu_ws_tag_world_primitive(0x14000, 1);  // same frame: the side stays
    EXPECT_EQ(ws_tagged_world_primitive(), 1);
    EXPECT_EQ(ws_nw_hud_shift(150, 20), 53);
    s_frame_count = 11;
    gpu_ws_tag_world_primitive(0x14000, 1);  // a new frame: the side is cleared
    EXPECT_EQ(ws_nw_hud_shift(150, 20), 0);
    s_frame_count = 14;
    EXPECT_EQ(ws_tagged_world_primitive(), 0);  // stale
}

// ---- native-wide transforms ----

TEST_F(Ws, NativeWideTransformsOnAFreeCommand) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    int32_t x = 0, y = 0, w = 320, h = 240;
    ws_expand_fullscreen_rect(&x, &y, &w, &h);
    EXPECT_EQ(x, -53);
    EXPECT_EQ(w, 426);
    x = 0, w = 319;  // one pixel short of the right edge
    ws_expand_fullscreen_rect(&x, &y, &w, &h);
    EXPECT_EQ(x, 0);

    gpu_ws_set_nw_backdrop(1);
    as_current(GPU_SOURCE_NONE, {0x28000000u});
    int32_t qx[4] = {0, 320, 0, 320}, qy[4] = {0, 0, 240, 240};
    ws_nw_backdrop_stretch_quad(qx, qy);
    EXPECT_EQ(qx[0], -53);
    EXPECT_EQ(qx[1], 373);
    int32_t sx[4] = {0, 320, 0, 320}, sy[4] = {0, 0, 63, 63};
    ws_nw_backdrop_stretch_quad(sx, sy);
    EXPECT_EQ(sx[0], 0);  // 63 rows: not a backdrop
    EXPECT_EQ(sx[1], 320);

    // A radial mask tagged with scale 2 scales about the screen centre.
    const std::vector<uint32_t> quad = {0x28000080u, vtx(0, 0), vtx(20, 0), vtx(0, 20), vtx(20, 20)};
    put_packet(0x15000, quad);
    gpu_ws_tag_radial_screen_mask_quad(0x15000, 2.0f);
    as_current(0x15004, quad);
    int32_t mx[4] = {0, 20, 0, 20}, my[4] = {0, 0, 20, 20};
    EXPECT_EQ(ws_nw_radial_mask_transform(mx, my), 1);
    EXPECT_EQ(mx[0], -160);
    EXPECT_EQ(my[0], -120);
    EXPECT_EQ(mx[3], -120);
    EXPECT_EQ(my[3], -80);
}

TEST_F(Ws, DrawAreaMarginFollowsTheRememberedFrameBuffers) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    EXPECT_EQ(draw_area_wide_x_margin(), 53);
    gp1(0x03000001u);  // display off: the draw area's left edge is a remembered display start
    EXPECT_EQ(draw_area_wide_x_margin(), 53);
    gp0({0xE3000200u, 0xE403BE3Fu});  // a draw area at x 512, never displayed
    EXPECT_EQ(draw_area_wide_x_margin(), 0);
    gpu_ws_configure(16, 9, 0, 0, 1);
    gp0({0xE3000000u, 0xE403BD3Fu});
    EXPECT_EQ(draw_area_wide_x_margin(), 0);  // squash mode has no wide draw area
}

// A host background arena of 4096 bytes at 0x100000: slot k holds its command from byte
// 32k + 4 and its marker at 32k + 28. Such a packet brings its own shift and paddings (words 4
// to 6), and the margins follow: left = shift + offset - left padding, right = 2 offset -
// right padding - shift - offset.
TEST_F(Ws, HostBackgroundPacketsCarryTheirOwnView) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_bg2d_set_host_arena(0x80100000u, 4096);
    const std::vector<uint32_t> sprite = {0x7C808080u, vtx(40, 40), 0};
    auto slot = [&](uint32_t at, uint32_t w4, uint32_t marker) {
        const uint32_t words[8] = {0, sprite[0], sprite[1], sprite[2], w4, 3, 4, marker};
        for (uint32_t i = 0; i < 8; ++i) psx_write_word(0x80000000u | (at + 4 * i), words[i]);
    };
    struct Case {
        uint32_t w4, marker;
        int32_t mode;
        int32_t view[5];
        const char* why;
    };
    const Case cases[] = {
        {10, 0x56374247u, 2, {60, 39, 10, 3, 4}, "shift 10: 63 - 3 on the left, 106 - 4 - 63 on the right"},
        {0xFFFFFFF6u, 0xD6374247u, 2, {40, 59, -10, 3, 4}, "shift -10; bit 31 (mirror) is no part of the marker"},
        {0x0005FFF6u, 0x56374248u, 2, {40, 59, -10, 3, 4}, "the bank marker: the shift is word 4's low half"},
        {0x0005FFF6u, 0x56374247u, 2, {393256, -393157, 393206, 3, 4}, "otherwise the whole word"},
        {10, 0x56374247u, 1, {7, -14, 10, 3, 4}, "no native-wide offset outside mode 2"},
    };
    for (const Case& c : cases) {
        gpu_ws_configure(16, 9, 0, 0, c.mode);
        slot(0x100040u, c.w4, c.marker);
        as_current(0x100044u, sprite);
        EXPECT_EQ(ws_bg2d_host_packet(), 0x100040u) << c.why;
        int32_t v[5];
        ws_view_packet(v);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(v[i], c.view[i]) << c.why << ", value " << i;
    }

    gpu_ws_configure(16, 9, 0, 0, 2);
    slot(0x100000u + 4064, 10, 0x56374247u);  // the last slot
    slot(0x100000u + 4096, 10, 0x56374247u);  // just past the arena
    slot(0x100080u, 10, 0x12345678u);
    struct Refusal {
        uint32_t source;
        uint32_t want;
        const char* why;
    };
    const Refusal refusals[] = {
        {0x100000u + 4068, 0x100000u + 4064, "the last slot"},
        {0x100000u + 4100, 0, "a slot past the arena"},
        {0x100048u, 0, "not at slot offset 4"},
        {0x100084u, 0, "no host-packet marker"},
        {0x100000u, 0, "before the first command"},
        {GPU_SOURCE_NONE, 0, "written to the port"},
    };
    for (const Refusal& r : refusals) {
        as_current(r.source, sprite);
        EXPECT_EQ(ws_bg2d_host_packet(), r.want) << r.why;
    }
    // Any other command gets the current view; so does every command without an arena.
    as_current(0x100048u, sprite);
    int32_t v[5], current[5];
    ws_view_packet(v);
    ws_view_current(current);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(v[i], current[i]);
    gpu_ws_bg2d_set_host_arena(0x80100010u, 4096);  // not 32-byte aligned: no arena
    as_current(0x100044u, sprite);
    EXPECT_EQ(ws_bg2d_host_packet(), 0u);
}

// ---- detector and math ----

TEST_F(Ws, DetectorGridAndCellCoverage) {
    gpu_ws_configure(16, 9, 0, 0, 2);
    ws_bdx_begin_frame(300);
    EXPECT_EQ(ws_bdx.origin, -53);
    EXPECT_EQ(ws_bdx.columns, 54);  // 426 / 8 rounded up
    EXPECT_EQ(ws_bdx.row_height, 8);
    EXPECT_EQ(ws_bdx.rows, 30);
    // Only the cell whose centre (7, 4) lies inside: column 7, row 0.
    ws_bdx_rect(0, 0, 8, 8);
    EXPECT_EQ(ws_bdx.masks[7], 1u);
    EXPECT_EQ(ws_bdx.masks[6], 0u);
    EXPECT_EQ(ws_bdx.masks[8], 0u);
    // The 4:3 area covers exactly the visible columns 7 to 46.
    ws_bdx_rect(0, 0, 320, 240);
    ws_bdx_evaluate();
    EXPECT_EQ(ws_bdx.result.coverage_pct, 100u);
    EXPECT_EQ(ws_bdx.result.left_pct, 0u);
    EXPECT_EQ(ws_bdx.result.right_pct, 0u);
    EXPECT_EQ(ws_bdx.result.open_margins, 1u);
    EXPECT_EQ(ws_bdx.result.passes, 1u);
    EXPECT_EQ(ws_bdx.result.sustained, 0u);

    // Column c's centre is at x 8c - 49: the visible ones, 7 (x 7) to 46 (x 319), are the 40
    // that make up the coverage; columns 6 and 47 are each one of the 7 margin columns of a side.
    struct Case {
        int32_t x0, x1, more0, more1;  // full-height rectangles [x0, x1) and, if not empty, [more0, more1)
        uint32_t coverage, left, right;
        const char* why;
    };
    const Case cases[] = {
        {0, 312, 0, 0, 97, 0, 0, "columns 7 to 45: 39 of the 40 visible ones"},
        {8, 320, 0, 0, 97, 0, 0, "columns 8 to 46"},
        {0, 320, -8, 0, 100, 14, 0, "column 6 lies in the left margin"},
        {0, 320, 320, 328, 100, 0, 14, "column 47 lies in the right margin"},
    };
    for (const Case& c : cases) {
        ws_bdx = WsBdx{};
        ws_bdx_begin_frame(300);
        ws_bdx_rect(c.x0, 0, c.x1, 240);
        if (c.more0 < c.more1) ws_bdx_rect(c.more0, 0, c.more1, 240);
        ws_bdx_evaluate();
        EXPECT_EQ(ws_bdx.result.coverage_pct, c.coverage) << c.why;
        EXPECT_EQ(ws_bdx.result.left_pct, c.left) << c.why;
        EXPECT_EQ(ws_bdx.result.right_pct, c.right) << c.why;
    }
}

TEST(WsMath, WidenedAngleAndCone) {
    struct Case {
        int32_t angle, margin, want;
    };
    const Case cases[] = {
        {512, 0, 512},     // no margin
        {512, 160, 722},   // twice tan 45 degrees
        {2000, 10, 1023},  // outside the quarter turn
        {0, 50, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(psx_ws_widen_angle_q12(c.angle, c.margin), c.want) << c.angle;

    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 1000, 0, 0, 4096, 0, 700, 0), 1);   // straight ahead
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, -1000, 0, 0, 4096, 0, 700, 0), 0);  // behind
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 1000, 0, 0, 4096, 0, 0, 0), 0);     // no cone
    // 45 degrees off to the side: outside a 45-degree cone unless widened.
    EXPECT_EQ(psx_ws_aspect_cone_contains(1100, 1000, 0, 0, 4096, 0, 724, 0), 0);
    EXPECT_EQ(psx_ws_aspect_cone_contains(1100, 1000, 0, 0, 4096, 0, 724, 53), 1);

    uint32_t v[4] = {9, 3, 0xFFFFFFFFu, 3};
    std::qsort(v, 4, sizeof(uint32_t), ws_explicit_cmp_u32);
    EXPECT_EQ(v[0], 3u);
    EXPECT_EQ(v[3], 0xFFFFFFFFu);
}

// ---- projective redraw ----

struct ProjectedCall {
    double u[3];
    uint16_t page, clut_x, clut_y;
    int raw, semi;
};
std::vector<ProjectedCall> g_projected;

TEST_F(Ws, ProjectiveRedrawSplitsATexturedQuadOnTheOpenGlBackend) {
    GpuLinks l = g_gpu_links;
    l.pgxp_projection_tracking = [] { return 1; };
    // Vertex i's record: c = 1, and d = 2 for the third vertex (nearer than the division limit).
    l.pgxp_load_projection = [](uint32_t address, uint32_t, float r[4]) {
        int i = (int)((address - 0x16004u) / 8);
        r[0] = 10.0f * (float)i;
        r[1] = 5.0f;
        r[2] = 1.0f;
        r[3] = i == 2 ? 2.0f : 0.5f;
        return 1;
    };
    gpu_set_links(&l);
    // The OpenGL kind answers the projective slots; the software rasteriser has none.
    static GpuBackend opengl;
    opengl = *recording_backend();
    opengl.projective_supported = [] { return 1; };
    opengl.draw_projected_triangle = [](const double v[24], uint16_t page, uint16_t cx, uint16_t cy, int raw, int semi,
                                        int) {
        g_projected.push_back({{v[3], v[11], v[19]}, page, cx, cy, raw, semi});
    };
    s_native_wide_projection_correction = 1;
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    const std::vector<uint32_t> quad = {0x2C808080u, vtx(0, 0),   0x1234000Au, vtx(20, 0), 0x01250014u,
                                        vtx(0, 20),  0x0000001Eu, vtx(20, 20), 0x00000028u};

    for (int hardware : {1, 0}) {
        g_projected.clear();
        rec_log().clear();
        gr_install_backend_for_test(hardware ? &opengl : recording_backend(), hardware);
        gp0_from(0x16004u, quad);
        int textured = 0;
        for (const std::string& s : rec_log()) textured += s.rfind("tex_tri", 0) == 0;
        if (!hardware) {
            EXPECT_TRUE(g_projected.empty());
            EXPECT_EQ(textured, 2);
            continue;
        }
        ASSERT_EQ(g_projected.size(), 2u);
        EXPECT_EQ(textured, 0);                                  // not drawn again
        const double want[2][3] = {{10, 20, 30}, {30, 20, 40}};  // (0, 1, 2) and (2, 1, 3) by their u
        for (int t = 0; t < 2; ++t) {
            for (int k = 0; k < 3; ++k) EXPECT_EQ(g_projected[t].u[k], want[t][k]) << t << " " << k;
            EXPECT_EQ(g_projected[t].page, 0x125);
            EXPECT_EQ(g_projected[t].clut_x, 0x340);  // (0x1234 x 16) AND 0x3F0
            EXPECT_EQ(g_projected[t].clut_y, 0x48);   // 0x1234 >> 6
            EXPECT_EQ(g_projected[t].raw, 0);
            EXPECT_EQ(g_projected[t].semi, -1);  // opaque
        }
        EXPECT_EQ(g_gpu.texpage_x, 5);
        EXPECT_EQ(g_gpu.texpage_colors, 2);
    }
}

}  // namespace
