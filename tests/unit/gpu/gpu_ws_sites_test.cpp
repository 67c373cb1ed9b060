// Widescreen sites: the culling formulas and tables, the aspect cone, the backdrop hooks and
// the JSON reports. Expected values are worked out by hand from the rules (margin M = 53 is
// the 16:9 native-wide reveal of a 320-pixel display).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/bus/cpu_state.h"
#include "runtime/bus/memory.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_link.h"
#include "runtime/gpu/gpu_ws_report.h"
#include "runtime/gpu/gpu_ws_sites.h"
#include "runtime/links/diag_links.h"
#include "runtime/machine/machine.h"
#include "ws_machine.h"

namespace {

// Calls the widescreen hooks directly on a running test machine and compares their results with
// hand-worked numbers. The hooks read module state that outlives a test, so SetUp starts the
// machine and empties the backdrop ring, and TearDown puts the settings it names back to neutral
// values. Most tests first call wide169(), then install site tables or guest data, call hooks, and
// finally read back counters or JSON. The calls inside the cone and backdrop tests build on one
// another, because marks, statistics and ring entries accumulate.
class WsSites : public ::testing::Test {
protected:
    void SetUp() override {
        ws_start_machine(&cpu);
        ws_backdrop_ring_reset();
    }
    void TearDown() override {
        // The last argument picks the mode: 0 is plain 4:3 with no margin, 1 squeezes by 3/4 at
        // 16:9, 2 is native wide.
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
        // -1 hands the margin back to the configured aspect; zero or more would replace it, and 0
        // is itself a real override meaning no margin.
        gpu_ws_set_margin_override(-1);
        gpu_ws_set_cull_guard_pixels(0);
        // A null table with count 0 empties the list, so sites installed by one test do not match
        // addresses used in the next.
        gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
        gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
        gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0,
                               nullptr);
        gpu_ws_set_auto_hooks(0, 0);
        gpu_ws_set_adaptive_backdrop_preload(0);
        psx_ws_set_backdrop_sites(nullptr, 0);
        s_frame_count = 0;
        machine_stop();
    }
    // Native wide at 16:9 on a 320-pixel display: M = R = 53.
    void wide169() {
        // Going from 4:3 to 16:9 makes 320 pixels 426 at the same height (320 * 4 / 3, rounded
        // down). The 106 extra columns are split into 53 on each side.
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_full_2d(1);
        // A fatal assertion in a helper returns only from the helper, so a test goes on with the
        // wrong margin after this fails.
        ASSERT_EQ(psx_ws_x_margin(), 53);
    }
    CPUState cpu{};
};

TEST_F(WsSites, CullHooksWidenByTheMargin) {
    wide169();
    // The test is v < -M, so -53 itself still counts as on screen and -54 is the first value
    // culled.
    EXPECT_FALSE(psx_ws_cull_bltz(-53));
    EXPECT_TRUE(psx_ws_cull_bltz(-54));
    EXPECT_TRUE(psx_ws_cull_bgez(-53));
    // The limit moves from 320 to 320 + 53 = 373, and the compare stays strict: 350 passes and 373
    // does not.
    EXPECT_TRUE(psx_ws_cull_slti(350, 320));
    EXPECT_FALSE(psx_ws_cull_slti(373, 320));
    EXPECT_EQ(psx_ws_cull_slti_lower(-63, 0x28A0FFF6u), 0);  // imm -10: -63 < -10 - 53 is false
    EXPECT_EQ(psx_ws_cull_slti_lower(-64, 0x28A0FFF6u), 1);
    // A bound moves away from zero by M on its own side, and zero has no side, so it stays.
    EXPECT_EQ(psx_ws_screen_x_bound(-160), -213);
    EXPECT_EQ(psx_ws_screen_x_bound(160), 213);
    EXPECT_EQ(psx_ws_screen_x_bound(0), 0);
    // This bound takes both margins at once: 320 + 2 * 53 = 426.
    EXPECT_EQ(psx_ws_player_x_bound(320), 426);
    // Only the two display edges move, 0 to the left and the width to the right. A coordinate
    // between them, such as 100, is returned as it came.
    EXPECT_EQ(psx_ws_clip_edge_x(0, 320), -53);
    EXPECT_EQ(psx_ws_clip_edge_x(320, 320), 373);
    EXPECT_EQ(psx_ws_clip_edge_x(100, 320), 100);
    // Depth limits grow by about a third away from zero instead of by M pixels: 5 becomes 6.67
    // before rounding.
    EXPECT_EQ(psx_ws_depth_bound(-3), -4);
    EXPECT_EQ(psx_ws_depth_bound(5), 7);
    EXPECT_EQ(psx_ws_plane_nx(100), 75);  // 100 * 36 / 48
    // With a margin the bound becomes the largest integer, so a "less than bound" test on any
    // ordinary coordinate passes.
    EXPECT_EQ(psx_ws_xclip_bound(17), INT32_MAX);
    // The value is multiplied by (half + M) / half: 100 * 213 / 160 = 133.1, cut to 133. With half
    // = 1 the factor is 54, which would overflow at either end of the range, so the result is
    // clamped.
    EXPECT_EQ(psx_ws_cull_scale(100, 160), 133);
    EXPECT_EQ(psx_ws_cull_scale(INT32_MAX, 1), INT32_MAX);
    EXPECT_EQ(psx_ws_cull_scale(INT32_MIN, 1), INT32_MIN);
    // Angles are in 4096ths of a turn and the tangent is what widens. 512 is 45 degrees, whose
    // tangent 1 becomes about 1.33, the tangent of about 53.1 degrees or 604 units. The cap of
    // 1023 stays just under a quarter turn, where the tangent has no finite value.
    EXPECT_EQ(psx_ws_angle_widen(512), 604u);
    EXPECT_EQ(psx_ws_angle_widen(0), 0u);
    EXPECT_EQ(psx_ws_angle_widen(2000), 1023u);
    // The two arguments share no bit, which gives no rejection while a margin is active. Without a
    // margin the same call gives 1.
    EXPECT_EQ(psx_ws_masked_reject(0x10, 0x01), 0);
    // With a margin the second argument, the keep value, replaces the guest's result; without one
    // the first comes back unchanged.
    EXPECT_EQ(psx_ws_cull_keep_result(1, 0), 0);
    EXPECT_EQ(psx_ws_cull_lui_hi(-2), 0xFFC9u << 16);  // -2 - 53 = -55
    // Here the coordinate sits in the upper halfword, so the limit is -53 * 65536 and one unit
    // below it is already culled.
    EXPECT_TRUE(psx_ws_cull_bltz_hi(-53 * 65536 - 1));
    EXPECT_FALSE(psx_ws_cull_bltz_hi(-53 * 65536));
    // sltiu: (low 16 of v, signed) + M < imm + 2M, unsigned.
    EXPECT_TRUE(psx_ws_cull_sltiu(350, 320));        // 403 < 426
    EXPECT_TRUE(psx_ws_cull_sltiu(-40, 320));        // 13 < 426
    EXPECT_FALSE(psx_ws_cull_sltiu(-60, 320));       // -7 is huge unsigned
    EXPECT_TRUE(psx_ws_cull_vxrange(0xFFD8u, 320));  // (-40 + 53) & 0xFFFF = 13
}

TEST_F(WsSites, WithoutMarginEveryHookButTheUnsignedOnesIsTheGuestsTest) {
    gpu_ws_configure(4, 3, 0, 0, 0);
    ASSERT_EQ(psx_ws_x_margin(), 0);
    EXPECT_TRUE(psx_ws_cull_bltz(-1));
    EXPECT_FALSE(psx_ws_cull_bltz(0));
    EXPECT_FALSE(psx_ws_cull_bgez(-1));
    EXPECT_FALSE(psx_ws_cull_slti(350, 320));
    EXPECT_EQ(psx_ws_screen_x_bound(-160), -160);
    EXPECT_EQ(psx_ws_player_x_bound(320), 320);
    EXPECT_EQ(psx_ws_clip_edge_x(0, 320), 0);
    EXPECT_EQ(psx_ws_depth_bound(5), 5);
    EXPECT_EQ(psx_ws_plane_nx(100), 100);
    EXPECT_EQ(psx_ws_xclip_bound(17), 17);
    EXPECT_EQ(psx_ws_cull_scale(100, 160), 100);
    EXPECT_EQ(psx_ws_angle_widen(512), 512u);
    EXPECT_EQ(psx_ws_masked_reject(0x10, 0x01), 1);
    EXPECT_EQ(psx_ws_cull_keep_result(1, 0), 1);
    // The unsigned forms keep their formula with M = 0.
    EXPECT_FALSE(psx_ws_cull_sltiu(0x10000 + 350, 320));  // low 16 bits: 350
    EXPECT_TRUE(psx_ws_cull_sltiu(0x10000 + 10, 320));
    EXPECT_TRUE(psx_ws_cull_vxrange(0x10005u, 10));
    WsAngleStats st;
    gpu_ws_get_angle_stats(&st);
    EXPECT_GE(st.identity_43, 1u);
}

TEST_F(WsSites, AnOverrideMarginOfAnySizeSaturates) {
    // The override works without a widescreen mode. With M = 2147483647 a plain 32-bit sum such as
    // 100 + M would overflow, so the hooks have to clamp to the integer limits.
    gpu_ws_set_margin_override(INT32_MAX);
    EXPECT_EQ(psx_ws_screen_x_bound(100), INT32_MAX);
    EXPECT_EQ(psx_ws_screen_x_bound(-100), INT32_MIN);
    EXPECT_EQ(psx_ws_player_x_bound(320), INT32_MAX);
    EXPECT_EQ(psx_ws_clip_edge_x(320, 320), INT32_MAX);
    EXPECT_EQ(psx_ws_cull_scale(100, 1), INT32_MAX);
    EXPECT_TRUE(psx_ws_cull_slti(INT32_MAX - 1, 320));
    EXPECT_FALSE(psx_ws_cull_bltz(INT32_MIN + 1));  // -M is -2147483647
}

TEST_F(WsSites, AddressTablesCapSortDeduplicateAndMatchEverySegment) {
    std::vector<uint32_t> many;
    // Addresses are given in falling order so that "the first 256 given" and "the 256 lowest" are
    // different sets. The cap has to be applied before sorting for the checks below to hold.
    for (uint32_t i = 0; i < 300; ++i) many.push_back(0x80010000u + 4 * (299 - i));
    testing::internal::CaptureStderr();
    gpu_ws_set_explicit_cull_sites(many.data(), 300, nullptr, 0, nullptr, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "[widescreen] bias_sites: 300 sites exceed the interpreter cap of 256; sites past the cap stay vanilla "
              "in interpreted code\n");
    // The first 256 given are 0x80010000 + 4*(299..44).
    EXPECT_TRUE(psx_ws_is_cull_bias_site(0x80010000u + 4 * 299));
    EXPECT_TRUE(psx_ws_is_cull_bias_site(0x80010000u + 4 * 44));
    EXPECT_FALSE(psx_ws_is_cull_bias_site(0x80010000u + 4 * 43));
    EXPECT_TRUE(psx_ws_is_cull_bias_site(0xA0010000u + 4 * 100));  // KSEG1 alias
    EXPECT_TRUE(psx_ws_is_cull_bias_site(0x00010000u + 4 * 100));  // KUSEG alias

    // The first two entries are the same physical address seen through two segments. With the
    // segment bits removed they merge, which leaves two sorted entries out of three.
    const uint32_t dup[] = {0xA0001000u, 0x80001000u, 0x00001004u};
    uint32_t table[256];
    EXPECT_EQ(ws_explicit_store(table, dup, 3, "x"), 2);
    EXPECT_EQ(table[0], 0x1000u);
    EXPECT_EQ(table[1], 0x1004u);
    EXPECT_EQ(ws_explicit_store(table, dup, -1, "x"), 0);
    // A width of 0 selects the default of 320, which is both returned and stored.
    EXPECT_EQ(gpu_ws_set_clip_edge_x_load_sites(dup, 1, 0), 320u);
    EXPECT_EQ(psx_ws_clip_edge_width(), 320);
}

TEST_F(WsSites, MatchedSitesNeedAddressAndWord) {
    wide169();
    // The words are SLT v0, a0, a1 and SLTU v0, a0, a1. A site matches only when the word being
    // executed equals the listed one, so other code loaded at the same address is left alone.
    const uint32_t addr[] = {0x80020000u}, slt[] = {0x0085102Au}, sltu[] = {0x0085102Bu};
    const int32_t rt_operand[] = {1}, half[] = {160};
    gpu_ws_set_cull_scale_sites(addr, slt, rt_operand, half, 1);
    int out = -1;
    EXPECT_FALSE(psx_ws_cull_scale_site(0x80020000u, sltu[0], 150, 100, &out));
    ASSERT_TRUE(psx_ws_cull_scale_site(0xA0020000u, slt[0], 150, 120, &out));
    EXPECT_EQ(out, 1);  // rt 120 scales to 159: 150 < 159
    // Installing again replaces the table. The listed word also decides the signedness of the
    // compare: -1 is less than 159 for SLT, but is the largest value for SLTU.
    gpu_ws_set_cull_scale_sites(addr, sltu, rt_operand, half, 1);
    ASSERT_TRUE(psx_ws_cull_scale_site(0x80020000u, sltu[0], -1, 120, &out));
    EXPECT_EQ(out, 0);  // unsigned: 0xFFFFFFFF < 159 is false

    const int32_t keep[] = {7};
    gpu_ws_set_cull_keep_sites(addr, slt, keep, 1);
    ASSERT_TRUE(psx_ws_cull_keep_site(0x80020000u, slt[0], 1, &out));
    EXPECT_EQ(out, 1);  // stored as 0 or 1
    // 0x30 has no bit in common with the mask 0x0F, so the guest's reject of 1 is cleared at the
    // listed address. Four bytes further on no site matches and the 1 passes through.
    const uint32_t masks[] = {0x0F};
    gpu_ws_set_masked_reject_sites(addr, slt, masks, 1);
    EXPECT_EQ(psx_ws_masked_reject_site(0x80020000u, slt[0], 0x30, 1), 0);
    EXPECT_EQ(psx_ws_masked_reject_site(0x80020004u, slt[0], 0x30, 1), 1);
    const uint32_t angle_word[] = {0x24020200u};  // ADDIU v0, zero, 512
    gpu_ws_set_angle_sites(addr, angle_word, 1);
    uint32_t a = 0;
    ASSERT_TRUE(psx_ws_angle_site(0x80020000u, angle_word[0], &a));
    EXPECT_EQ(a, 604u);
    WsAngleStats st;
    gpu_ws_get_angle_stats(&st);
    EXPECT_EQ(st.calls, 1u);
    EXPECT_EQ(st.max_vanilla, 512u);
    EXPECT_EQ(st.max_widened, 604u);
}

TEST_F(WsSites, NativeWideNclipSitesRefuseBadInputAndKeepTheOldSites) {
    const uint32_t addr[] = {0x80030000u, 0x80030010u};
    const uint32_t good[] = {0x1C400005u, 0x04410003u};  // BGTZ v0; BGEZ v0
    EXPECT_EQ(psx_mod_set_native_wide_nclip_sites(addr, good, 2), 2);
    // The first word is valid and only the second is not, so this also checks that the list is
    // replaced as a whole or not at all. The lookup of 0x80030010 below still finds the old site.
    const uint32_t bad[] = {0x1C400005u, 0x10400005u};  // BEQ is not a sign branch
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_native_wide_nclip_sites(addr, bad, 2), -1);
    // The arrays hold two entries, so a count of 257 has to be refused before any entry is read.
    EXPECT_EQ(psx_mod_set_native_wide_nclip_sites(addr, good, 257), -1);
    EXPECT_EQ(psx_mod_set_native_wide_nclip_previous_site(0x80030020u, good[0]), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("0x10400005"), std::string::npos) << err;
    EXPECT_NE(err.find("257"), std::string::npos) << err;
    EXPECT_NE(err.find("0x80030020"), std::string::npos) << err;
    EXPECT_EQ(psx_mod_set_native_wide_nclip_previous_site(0x80030010u, good[1]), 0);  // still listed
    EXPECT_EQ(psx_mod_set_native_wide_nclip_sites(nullptr, nullptr, 0), 0);
}

TEST_F(WsSites, AutomaticDetectionNeedsWidthAndHeightCompares) {
    const uint32_t slti_w = 0x28A20140u;  // SLTI v0, a1, 320
    const uint32_t slti_h = 0x28C200F1u;  // SLTI v0, a2, 241
    const uint32_t bltz = 0x04A00004u;    // BLTZ a1
    const uint32_t addu = 0x00852821u;    // ADDU a1, a0, a1
    const uint32_t subu = 0x00852023u;    // SUBU a0, a0, a1
    const uint32_t nop = 0;
    // The BLTZ and the width compare both test a1, the sign of an x coordinate and its right
    // limit. The height compare on a2 is what marks the function as a screen test.
    std::vector<uint32_t> f = {bltz, slti_w, slti_h};
    EXPECT_TRUE(psx_ws_func_has_screen_cull(f.data(), 3));
    EXPECT_TRUE(psx_ws_cull_bltz_at(f.data(), 3, 0));
    EXPECT_FALSE(psx_ws_cull_bltz_at(f.data(), 3, 1));
    std::vector<uint32_t> w_only = {bltz, slti_w, 0x28C20140u};  // a 320 is not taken as a height
    EXPECT_FALSE(psx_ws_func_has_screen_cull(w_only.data(), 3));
    // ADDU before the BLTZ, SUBU of the same operands after it, then the width compare.
    std::vector<uint32_t> g = {addu, bltz, nop, subu, nop, slti_w, slti_h};
    EXPECT_TRUE(psx_ws_cull_bltz_at(g.data(), (int32_t)g.size(), 1));
    // The one change from the sequence above is the ADDU's destination: a0 instead of the a1 that
    // the BLTZ tests. That alone breaks the match.
    std::vector<uint32_t> h = {0x00852021u, bltz, nop, subu, nop, slti_w, slti_h};  // ADDU writes a0
    EXPECT_FALSE(psx_ws_cull_bltz_at(h.data(), (int32_t)h.size(), 1));
    const int32_t widths[] = {256};
    gpu_ws_set_cull_imms(widths, 1, nullptr, 0);
    EXPECT_FALSE(psx_ws_is_cull_w_imm(320));
    EXPECT_TRUE(psx_ws_is_cull_w_imm(256));
    const int32_t back[] = {320, 321};
    // TearDown does not set the width list itself, so 320 and 321 are put back here. The null
    // height table comes with a count of 5, so the pointer has to be checked before the count is
    // used.
    gpu_ws_set_cull_imms(back, 2, nullptr, 5);
    EXPECT_TRUE(psx_ws_is_cull_w_imm(321));
}

// ---- aspect cone ----

struct ConeRig {
    uint32_t fwd = 0x80040000u, queue = 0x80040010u, object = 0x80040100u;
    // Guest address of the fill count, capacity 10, and a bit mask of object types. Bit 3 matches
    // the type byte that install() writes, and the two zero entries are unused slots.
    WsConeQueue q[3] = {{0x80040010u, 10, 1u << 3}, {0, 0, 0}, {0, 0, 0}};
    // Needs the running machine, since it writes guest memory. The site tables are locals that end
    // with this call, so the cone code cannot keep pointers to them.
    void install(int32_t hysteresis, int32_t reserve) {
        psx_write_half(fwd, 0);  // looking along +y
        psx_write_half(fwd + 2, 4096);
        psx_write_half(fwd + 4, 0);
        psx_write_byte(object + 5, 3);
        const uint32_t addr[] = {0x80050000u, 0x80050100u};
        // 724 / 1024 is about 0.707, so the threshold is a cosine in 1024ths. The forward vector
        // uses 4096 for 1.0 instead.
        const int32_t words[] = {0x0085102A, 0x0085102A}, thr[] = {724, 724};  // cos 45 degrees
        gpu_ws_set_aspect_cone(addr, words, thr, nullptr, nullptr, nullptr, nullptr, nullptr, 2, fwd, 5, hysteresis,
                               reserve, q);
    }
};

TEST_F(WsSites, AspectConeHysteresisQueueReserveAndNoMargin) {
    wide169();
    gpu_ws_set_cull_guard_pixels(20);  // M = 73; the guardless cone uses 53
    ConeRig r;
    r.install(40, 2);
    psx_write_half(r.queue, 0);
    // A point (x, 1000) ahead: in the 45-degree cone while |x| <= 1000; widened by margin m while
    // |x| <= 1000 (160 + m) / 160: 1331 (53), 1456 (73), 1706 (73 + 40).
    const uint32_t a = 0x80050000u, b = 0x80050100u, o = r.object;
    // The second argument is the guest's own verdict, 1 for reject. The order of these calls
    // matters: this keep marks the object, and only the mark lets x = 1600 through in the next
    // call, between the limits 1456 and 1706.
    EXPECT_EQ(psx_ws_aspect_cone_result(a, 1, o, 1400, 1000, 0), 0);  // guard keep
    EXPECT_EQ(psx_ws_aspect_cone_result(a, 1, o, 1600, 1000, 0), 0);  // hysteresis keep
    EXPECT_EQ(psx_ws_aspect_cone_result(a, 1, o, 1800, 1000, 0), 1);  // outside, loses the mark
    EXPECT_EQ(psx_ws_aspect_cone_result(a, 1, o, 1600, 1000, 0), 1);  // no mark, no hysteresis
    // The other site keeps its own entry for the same object.
    EXPECT_EQ(psx_ws_aspect_cone_result(b, 0, o, 1800, 1000, 0), 0);  // vanilla keep marks it
    EXPECT_EQ(psx_ws_aspect_cone_result(b, 1, o, 1600, 1000, 0), 0);
    // A queue at capacity - reserve refuses off-screen objects of its types, not visible ones.
    psx_write_half(r.queue, 8);
    // 8 entries is capacity 10 minus reserve 2. x = 1400 is inside the guarded limit of 1456 but
    // outside the guardless 1331, so it is refused, while 1200 is visible and gets in.
    EXPECT_EQ(psx_ws_aspect_cone_result(a, 1, o, 1400, 1000, 0), 1);
    EXPECT_EQ(psx_ws_aspect_cone_result(a, 1, o, 1200, 1000, 0), 0);  // inside the guardless cone
    // With a null object there is no type byte to test against the mask, and the full queue still
    // refuses it. It is one of the two queue rejects counted below.
    EXPECT_EQ(psx_ws_aspect_cone_result(a, 1, 0, 1400, 1000, 0), 1);  // no object pointer
    psx_write_half(r.queue, 7);
    EXPECT_EQ(psx_ws_aspect_cone_result(a, 1, o, 1400, 1000, 0), 0);
    uint32_t dbg[18] = {};
    ASSERT_TRUE(gpu_ws_get_aspect_cone_site_debug(0xA0050000u, dbg));
    EXPECT_EQ(dbg[0], 0x80050000u);
    uint64_t c[8];
    // The eight 64-bit counters start at word 2 of a 32-bit array, so they are copied out rather
    // than read through a cast pointer. The five outcomes checked add up to the calls: 1 + 2 + 1 +
    // 2 + 2 = 8.
    std::memcpy(c, dbg + 2, sizeof c);
    EXPECT_EQ(c[0], 8u);  // calls
    EXPECT_EQ(c[3], 1u);  // visible keep
    EXPECT_EQ(c[4], 2u);  // guard keep
    EXPECT_EQ(c[5], 1u);  // hysteresis keep
    EXPECT_EQ(c[6], 2u);  // outside reject
    EXPECT_EQ(c[7], 2u);  // queue reject
    WsConeCounters all;
    uint32_t hw[3];
    gpu_ws_get_aspect_cone_stats(&all, hw);
    // This is the highest fill seen, not the latest: the queue count went 0, 8, 7.
    EXPECT_EQ(hw[0], 8u);
    EXPECT_EQ(all.calls, 10u);
    // Without a margin the guest decides, and the marks are forgotten.
    gpu_ws_set_margin_override(0);
    EXPECT_EQ(psx_ws_aspect_cone_result(b, 1, o, 1600, 1000, 0), 1);
    gpu_ws_set_margin_override(-1);
    EXPECT_EQ(psx_ws_aspect_cone_result(b, 1, o, 1600, 1000, 0), 1);
    EXPECT_FALSE(gpu_ws_get_aspect_cone_site_debug(0x80050200u, dbg));
}

TEST_F(WsSites, AspectConeKeepsTheFirst256Sites) {
    std::vector<uint32_t> addr;
    for (uint32_t i = 0; i < 300; ++i) addr.push_back(0x80060000u + 4 * i);
    // The optional tables may be null. The cap keeps addresses in the order given, so index 255 is
    // the last one found and 256 is absent.
    gpu_ws_set_aspect_cone(addr.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 300, 0, 0, 0, 0,
                           nullptr);
    EXPECT_EQ(ws_aspect_cone_site_count(), 256);
    uint32_t dbg[18];
    EXPECT_TRUE(gpu_ws_get_aspect_cone_site_debug(0x80060000u + 4 * 255, dbg));
    EXPECT_FALSE(gpu_ws_get_aspect_cone_site_debug(0x80060000u + 4 * 256, dbg));
}

// ---- backdrop ----

TEST_F(WsSites, BackdropXStretchesOrSqueezesAboutTheCentre) {
    wide169();
    EXPECT_EQ(psx_ws_backdrop_x(160), 160);
    // Distance from the centre grows by M at the edges: 0 goes to 160 - 213 = -53. In squeeze mode
    // it shrinks by 3/4 instead, to 160 - 120 = 40.
    EXPECT_EQ(psx_ws_backdrop_x(0), -53);
    EXPECT_EQ(psx_ws_backdrop_x(320), 373);
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(psx_ws_backdrop_x(0), 40);
    EXPECT_EQ(psx_ws_backdrop_x(320), 280);
    gpu_ws_configure(4, 3, 0, 0, 0);
    EXPECT_EQ(psx_ws_backdrop_x(0xFFF0), -16);  // a signed halfword
}

TEST_F(WsSites, BackdropPreloadValues) {
    wide169();
    EXPECT_EQ(psx_ws_backdrop_value(100, 1, 100), 100);  // automatic preloading off
    gpu_ws_set_auto_hooks(0, 1);
    ASSERT_TRUE(psx_ws_backdrop_preload());
    gpu_ws_set_adaptive_backdrop_preload(1);
    // The step is M times the size of the third argument over 320, rounded up: 53 * 100 / 320 =
    // 16.6, so 17. The second argument chooses adding (1) or subtracting (0), and the sign of the
    // third does not matter.
    EXPECT_EQ(psx_ws_backdrop_value(100, 1, 100), 117);  // ceil(5300 / 320) = 17
    EXPECT_EQ(psx_ws_backdrop_value(100, 0, -100), 83);
    // Results are held to 0..32767: 32760 + 17 is cut to the top, and 10 - 17 to zero.
    EXPECT_EQ(psx_ws_backdrop_value(32760, 1, 100), 32767);
    EXPECT_EQ(psx_ws_backdrop_value(10, 0, 100), 0);
    EXPECT_EQ(psx_ws_backdrop_value(10, 1, 0), 10);
    // A negative margin asks for everything, so the value jumps to the end of the range in its
    // direction whatever the step. Zero returns the input untouched, which is why 40000 escapes
    // the clamp.
    g_ws_bd_margin = -5;
    EXPECT_EQ(psx_ws_backdrop_value(10, 1, 3), 32767);
    EXPECT_EQ(psx_ws_backdrop_value(10, 0, 3), 0);
    g_ws_bd_margin = 0;
    EXPECT_EQ(psx_ws_backdrop_value(40000, 1, 3), 40000);  // not clamped
    // Calls from compiled code are noted: 8 above, the first one (preloading off) not.
    char buf[4096];
    const int32_t n = psx_ws_backdrop_ring_json(buf, sizeof buf);
    ASSERT_LT(n, (int32_t)sizeof buf);
    EXPECT_EQ(std::string(buf).rfind("\"seq\":8,\"n\":8,\"ents\":[{\"f\":0,\"pc\":\"00000000\",\"k\":2,\"wc\":100,"
                                     "\"o\":100,\"fin\":117,",
                                     0),
              0u)
        << buf;
    const std::vector<uint32_t> sites(20, 0x80001000u);
    std::vector<uint32_t> distinct;
    for (uint32_t i = 0; i < 20; ++i) distinct.push_back(0x80001000u + 4 * i);
    // 20 addresses are given and the table takes 16, so index 15 matches and index 16 does not.
    psx_ws_set_backdrop_sites(distinct.data(), 20);
    EXPECT_TRUE(psx_ws_is_backdrop_site(0xA0001000u + 4 * 15));
    EXPECT_FALSE(psx_ws_is_backdrop_site(0x80001000u + 4 * 16));
}

TEST_F(WsSites, BackdropRingReport) {
    char buf[256 * 1024];
    int32_t n = psx_ws_backdrop_ring_json(buf, sizeof buf);
    EXPECT_EQ(std::string(buf), "\"seq\":0,\"n\":0,\"ents\":[]");
    EXPECT_EQ(n, (int32_t)std::strlen(buf));
    // The ring holds 512 events, so 600 notes overwrite the first 88. Each pc is the event's own
    // index, which makes the oldest one left 88, or 0x58, and the newest 599, or 0x257.
    for (int i = 0; i < 600; ++i) psx_ws_backdrop_ring_note((uint32_t)i, 2, 16, i, i + 16, 0, 0, 0, 0, 0);
    n = psx_ws_backdrop_ring_json(buf, sizeof buf);
    ASSERT_EQ(n, (int32_t)std::strlen(buf));
    const std::string s(buf);
    EXPECT_EQ(s.rfind("\"seq\":600,\"n\":512,\"ents\":[{\"f\":0,\"pc\":\"00000058\",", 0), 0u) << s.substr(0, 80);
    size_t entries = 0;
    for (size_t p = s.find("{\"f\""); p != std::string::npos; p = s.find("{\"f\"", p + 1)) ++entries;
    EXPECT_EQ(entries, 512u);
    EXPECT_EQ(s.back(), ']');
    EXPECT_NE(s.find("\"pc\":\"00000257\""), std::string::npos);  // the newest, event 599
    EXPECT_NE(s.find("\"wc\":16,\"o\":599,\"fin\":615"), std::string::npos);

    // Small buffers: never written past; the length is what the uncut pieces add up to.
    for (int32_t size : {0, 1, 199, 200}) {
        // The 16 extra bytes hold a known pattern, so a write past the stated size shows up as a
        // changed byte.
        std::vector<char> b((size_t)size + 16, '\x5A');
        const int32_t len = psx_ws_backdrop_ring_json(b.data(), size);
        for (size_t i = (size_t)size; i < b.size(); ++i) ASSERT_EQ(b[i], '\x5A') << "size " << size;
        const int32_t head = (int32_t)std::strlen("\"seq\":600,\"n\":512,\"ents\":[");
        // The length does not depend on what fitted: size 0 still reports the head and the closing
        // bracket. A caller has to compare it with the buffer size to learn whether the text was
        // cut.
        EXPECT_EQ(len, head + 1) << "size " << size;  // no room for entries, then "]"
        if (size == 1) {
            EXPECT_EQ(b[0], '\0');
        }
        if (size >= 199) {
            EXPECT_EQ(std::string(b.data()), "\"seq\":600,\"n\":512,\"ents\":[]");
        }
    }
}

TEST_F(WsSites, DebugRecordCopiesTheState) {
    wide169();
    GpuWsDebug d;
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.mode, 2);
    EXPECT_EQ(d.x_margin, 53);
    EXPECT_EQ(d.configured, 0);  // no squeeze in native wide
    // Both margins together: 2 * 53.
    EXPECT_EQ(d.nw_extra, 106);
    EXPECT_EQ(d.squash[0], 1);
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.configured, 1);
    EXPECT_EQ(d.active, 1);
    // The squeeze factor is kept as a fraction: 4:3 over 16:9 is 3/4. Native wide keeps the
    // numerator at 1.
    EXPECT_EQ(d.squash[0], 3);
    EXPECT_EQ(d.squash[1], 4);
    EXPECT_EQ(d.auto_ui.ot_rank, -1);
    // A null record has to be ignored. There is no value to compare, so the check is that the call
    // returns.
    gpu_ws_get_debug(nullptr);
}

}  // namespace
