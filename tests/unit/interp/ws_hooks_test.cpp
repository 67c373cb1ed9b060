// Widescreen and draw-distance hooks of the interpreter: a guest cull routine in RAM run one
// instruction at a time keeps objects in the widened view, listed or recognised, and the objects
// it draws appear on the wide surface; backdrop preload code is recognised by its idiom; clamp
// sites limit a register in game text only.
#include <utility>
#include <vector>

#include "mods/mod_runtime.h"
#include "runtime/bus/text_guard.h"
#include "runtime/exec/ws_hooks.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_sites.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/gte_commands.h"
#include "runtime/gte/gte_precision.h"
#include "runtime/gte/pgxp.h"
#include "tests/unit/gpu/gpu_test_util.h"
#include "tests/unit/interp/interp_fixture.h"

namespace {

using interp_test::Interp;
using interp_test::kJrRa;
using interp_test::kNop;

constexpr uint32_t kCode = 0x80030000u;

// The cull routine: keep = (x >= 0) && x < 320 && y < 241, as the guest writes it:
//   bltz  a0, +3        ; x < 0: skip
//   slti  v0, a0, 320   ; (delay slot)
//   slti  v1, a1, 241
//   and   v0, v0, v1
//   (skip target) jr ra / nop
constexpr uint32_t kBltz = 0x04800003u, kSltiX = 0x28820140u, kSltiY = 0x28A300F1u, kAnd = 0x00431024u;

class WsHooks : public Interp {
protected:
    void SetUp() override {
        Interp::SetUp();
        gpu_write_gp1(0x03000000u);  // display on, 320 wide
        gpu_write_gp1(0x08000001u);
        ws_backdrop_ring_reset();
    }
    void TearDown() override {
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
        gpu_ws_set_margin_override(-1);
        gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
        gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
        gpu_ws_set_activation_guard_pixels(0);
        gpu_ws_set_bias_lower_cull_sites(nullptr, 0);
        gpu_ws_set_negsub_cull_sites(nullptr, 0);
        gpu_ws_set_depth_cull_sites(nullptr, 0);
        gpu_ws_set_vxrange_cull_sites(nullptr, 0);
        gpu_ws_set_plane_nx_sites(nullptr, 0);
        gpu_ws_set_xclip_load_sites(nullptr, 0);
        gpu_ws_set_clip_edge_x_load_sites(nullptr, 0, 0);
        gpu_ws_set_cull_scale_sites(nullptr, nullptr, nullptr, nullptr, 0);
        gpu_ws_set_cull_keep_sites(nullptr, nullptr, nullptr, 0);
        gpu_ws_set_masked_reject_sites(nullptr, nullptr, nullptr, 0);
        psx_ws_set_backdrop_sites(nullptr, 0);
        psx_mod_set_native_wide_nclip_sites(nullptr, nullptr, 0);
        gpu_ws_set_precise_nclip(0);
        gpu_ws_set_auto_hooks(0, 0);
        gpu_ws_set_adaptive_backdrop_preload(0);
        psx_draw_distance_set_clamp_sites(nullptr, 0);
        psx_mod_set_draw_distance_clamp(0);
        Interp::TearDown();
    }
    void wide169() {
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_full_2d(1);
        ASSERT_EQ(psx_ws_x_margin(), 53);
    }
    // Runs the routine for one object; true when it is kept.
    bool kept(int32_t x, int32_t y) {
        cpu.gpr[4] = (uint32_t)x;
        cpu.gpr[5] = (uint32_t)y;
        cpu.gpr[2] = 0xDEAD;
        uint32_t next = 0;
        if (step(kCode, &next)) {
            if (cpu.pc != kCode + 8) return false;  // branch taken past the tests
        }
        uint32_t pc = kCode + 8;
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(step(pc, &next), 0);
            pc = next;
        }
        return cpu.gpr[2] == 1;
    }
    std::vector<int32_t> kept_columns() {
        std::vector<int32_t> out;
        for (int32_t x : {-60, -40, 0, 319, 350, 380})
            if (kept(x, 100)) out.push_back(x);
        return out;
    }
};

TEST_F(WsHooks, ListedAndAutomaticCullSitesKeepTheWidenedView) {
    code(kCode, {kBltz, kSltiX, kSltiY, kAnd, kJrRa, kNop});
    ASSERT_EQ(g_ws_interp_hooks, 0);
    EXPECT_EQ(kept_columns(), (std::vector<int32_t>{0, 319}));  // widescreen off

    wide169();
    EXPECT_EQ(kept_columns(), (std::vector<int32_t>{0, 319}));  // no sites: the guest's test

    const uint32_t bltz[] = {kCode}, slti[] = {kCode + 4};
    gpu_ws_set_branch_cull_sites(bltz, 1, nullptr, 0, nullptr, 0);
    gpu_ws_set_explicit_cull_sites(nullptr, 0, slti, 1, nullptr, 0);
    EXPECT_EQ(g_ws_interp_hooks, 1);
    EXPECT_EQ(kept_columns(), (std::vector<int32_t>{-40, 0, 319, 350}));

    gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
    gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
    EXPECT_EQ(kept_columns(), (std::vector<int32_t>{0, 319}));
    gpu_ws_set_auto_hooks(1, 0);
    EXPECT_EQ(kept_columns(), (std::vector<int32_t>{-40, 0, 319, 350}));
    EXPECT_FALSE(kept(100, 241));  // the height compare stays the guest's

    // Overwriting the y compare with another bound leaves no screen-cull code: vanilla again.
    code(kCode + 8, {0x28A300C8u});  // slti v1, a1, 200
    ++g_dirty_ram_code_gen;          // what the text guard does on a write to code pages
    EXPECT_EQ(kept_columns(), (std::vector<int32_t>{0, 319}));
}

// The same cull test in a routine that then draws the kept object as an 8 x 8 red rectangle at
// (x, y) through the GPU's command port:
//   0x00 bltz a0, 0x34 / slti v0, a0, 320 / slti v1, a1, 241 / and v0, v0, v1
//   0x10 beq v0, zero, 0x34 / lui t0, 0x1F80
//   0x18 lui t1, 0x7000 / ori t1, t1, 0xFF / sw t1, 0x1810(t0)
//   0x24 sll t3, a1, 16 / andi t4, a0, 0xFFFF / or t2, t3, t4 / sw t2, 0x1810(t0)
//   0x34 jr ra / nop
const std::vector<uint32_t> kDrawingCull = {0x0480000Cu, kSltiX,      kSltiY,      kAnd,        0x10400008u,
                                            0x3C081F80u, 0x3C097000u, 0x352900FFu, 0xAD091810u, 0x00055C00u,
                                            0x308CFFFFu, 0x016C5025u, 0xAD0A1810u, kJrRa,       kNop};

class WsHooksDrawn : public WsHooks {
protected:
    void SetUp() override {
        WsHooks::SetUp();
        fresh_gpu();  // the software renderer at scale 1
        gpu_write_gp1(0x03000000u);
        gpu_write_gp1(0x08000001u);
        draw_area();
        for (uint32_t a = kCode; uint32_t w : kDrawingCull) {
            code(a, {w});
            a += 4;
        }
    }
    // A draw area of 320 x 240 at 0, 0, as the guest sets it each frame; native wide takes its
    // target from it.
    static void draw_area() {
        for (uint32_t w : {0xE3000000u, 0xE403BD3Fu, 0xE5000000u}) gpu_write_gp0(w);
    }
    void run_objects() {
        for (int32_t x : {-60, -40, 0, 319, 350, 380}) {
            cpu.gpr[4] = (uint32_t)x;
            cpu.gpr[5] = 100;
            cpu.gpr[31] = kReturn;
            uint32_t pc = kCode, next = 0;
            for (int i = 0; i < 32 && pc != kReturn; ++i) pc = step(pc, &next) ? cpu.pc : next;
            ASSERT_EQ(pc, kReturn) << "x " << x;
        }
    }
    // The runs [first, last] of red columns in a row.
    static std::vector<std::pair<int, int>> red_runs(const std::vector<uint16_t>& row) {
        std::vector<std::pair<int, int>> runs;
        for (int x = 0; x < (int)row.size(); ++x)
            if (row[x] == 0x001F) {
                if (runs.empty() || runs.back().second != x - 1) runs.push_back({x, x});
                runs.back().second = x;
            }
        return runs;
    }
    static std::vector<uint16_t> wide_row(int y) {
        std::vector<uint32_t> argb(1024 * 512);
        uint32_t w = 0, h = 0;
        if (gr_wide_dump_full(argb.data(), (int)argb.size(), &w, &h, 0) <= 0 || (uint32_t)y >= h) return {};
        std::vector<uint16_t> row(w);
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t c = argb[(size_t)y * w + x];
            row[x] = (uint16_t)(((c >> 19) & 31) | (((c >> 11) & 31) << 5) | (((c >> 3) & 31) << 10));
        }
        return row;
    }
    static std::vector<uint16_t> vram_row(int y) {
        const uint16_t* v = gpu_get_vram();
        return std::vector<uint16_t>(v + 1024 * y, v + 1024 * y + 400);
    }
    static constexpr uint32_t kReturn = 0x80039000u;
};

TEST_F(WsHooksDrawn, KeptObjectsAppearOnTheWideSurface) {
    using Runs = std::vector<std::pair<int, int>>;
    run_objects();  // widescreen off
    for (int y : {100, 107}) EXPECT_EQ(red_runs(vram_row(y)), (Runs{{0, 7}, {319, 319}})) << "row " << y;
    EXPECT_EQ(red_runs(vram_row(108)), Runs{});

    // Native wide: guest x 0 is column 53 of the 426-column surface. x 350 and -40 land at 403
    // and 13; -60 would reach column 0 and 380 column 433 (past the surface), but neither is kept.
    const Runs wide = {{13, 20}, {53, 60}, {372, 379}, {403, 410}};
    const uint32_t bltz[] = {kCode}, slti[] = {kCode + 4};
    for (const char* how : {"listed sites", "automatic hooks"}) {
        SCOPED_TRACE(how);
        wide169();
        if (how[0] == 'l') {
            gpu_ws_set_branch_cull_sites(bltz, 1, nullptr, 0, nullptr, 0);
            gpu_ws_set_explicit_cull_sites(nullptr, 0, slti, 1, nullptr, 0);
        } else {
            gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
            gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
            gpu_ws_set_auto_hooks(1, 0);
        }
        draw_area();
        gr_wide_clear(0, 0, 240, 0);
        run_objects();
        EXPECT_EQ(red_runs(wide_row(100)), wide);
        EXPECT_EQ(red_runs(wide_row(107)), wide);
        EXPECT_EQ(red_runs(wide_row(108)), Runs{});
    }
}

TEST_F(WsHooks, ScreenBoundsBiasAndBranchKeepSites) {
    wide169();
    // addiu t0, zero, -160 / ori t1, zero, 160 / lui t2, 320 / addiu t3, a0, 10 / bne a0, zero / beq
    code(kCode, {0x2408FF60u, 0x340900A0u, 0x3C0A0140u, 0x248B000Au, kNop, kNop});
    const uint32_t addr[] = {kCode, kCode + 4, kCode + 8};
    const uint32_t words[] = {0x2408FF60u, 0x340900A0u, 0x3C0A0140u};
    gpu_ws_set_signed_x_bound_sites(addr, words, 3);
    const uint32_t bias[] = {kCode + 12};
    gpu_ws_set_explicit_cull_sites(bias, 1, nullptr, 0, nullptr, 0);
    cpu.gpr[4] = 5;
    uint32_t next = 0;
    for (uint32_t pc = kCode; pc < kCode + 16; pc += 4) ASSERT_EQ(step(pc, &next), 0);
    EXPECT_EQ((int32_t)cpu.gpr[8], -213);
    EXPECT_EQ((int32_t)cpu.gpr[9], 213);
    EXPECT_EQ((int32_t)cpu.gpr[10], 426 << 16);  // (2M + 320) / 320 of 320 << 16
    EXPECT_EQ(cpu.gpr[11], 5u + 10u + 53u);
    gpu_ws_set_signed_x_bound_sites(nullptr, nullptr, 0);

    // A listed keep site turns a taken branch into a fall-through while the margin is above 0.
    code(kCode + 32, {0x10800004u, kNop});  // beq a0, zero, +4
    const uint32_t keep[] = {kCode + 32};
    gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, keep, 1);
    cpu.gpr[4] = 0;
    EXPECT_EQ(step(kCode + 32, &next), 1);
    EXPECT_EQ(cpu.pc, kCode + 40);
    gpu_ws_set_margin_override(0);
    EXPECT_EQ(step(kCode + 32, &next), 1);
    EXPECT_EQ(cpu.pc, kCode + 52);
}

// The activation margin A (M plus the activation guard) at bias, bias-lower and range sites, and
// M at a negsub site, for a margin of 53 and for an override at the top of the i32 range: the
// widened value stops at the end of the range rather than wrapping round to the other side.
TEST_F(WsHooks, ActivationMarginSitesSaturateForAnyMargin) {
    // addiu t3, a0, 10 / addiu t4, a0, 10 / sltiu v0, a0, 320 / sltiu v1, a0, -16 / sub a2, zero, a1
    code(kCode, {0x248B000Au, 0x248C000Au, 0x2C820140u, 0x2C83FFF0u, 0x00053022u});
    const uint32_t bias[] = {kCode}, range[] = {kCode + 8, kCode + 12}, lower[] = {kCode + 4}, negsub[] = {kCode + 16};
    gpu_ws_set_explicit_cull_sites(bias, 1, nullptr, 0, range, 2);
    gpu_ws_set_bias_lower_cull_sites(lower, 1);
    gpu_ws_set_negsub_cull_sites(negsub, 1);
    gpu_ws_set_activation_guard_pixels(5);
    struct Case {
        int32_t override_m;  // -1: the 16:9 native-wide margin, 53
        uint32_t a0, a1;
        int32_t bias, lower;
        uint32_t range_320, range_m16;
        int32_t negsub;
        const char* why;
    };
    constexpr int32_t kMax = INT32_MAX, kMin = INT32_MIN;
    const Case cases[] = {
        {-1, 5, 10, 73, -43, 1, 1, -63, "A = 58: 15 + 58, 15 - 58, 5 < 436; M = 53: -10 - 53"},
        {-1, 430, 0, 498, 382, 1, 1, -53, "430 < 320 + 2 x 58"},
        {-1, 436, 0, 504, 388, 0, 1, -53, "436 is the widened bound"},
        {-1, 0xFFFFFFF5u, 0, 57, -59, 0, 1, -53, "-16 is 0xFFFFFFF0 unsigned: its bound passes 2^32"},
        {kMax, 5, 10, kMax, 15 - kMax, 1, 1, kMin, "A is the override plus 5, held at 2^31 - 1"},
        {kMax, 0xFFFFFF9Cu, 0, kMax - 90, kMin, 1, 1, -kMax, "-100 + 10 - A is below the range"},
        {kMax, 0xFFFFFFFFu, 0, kMax, 9 - kMax, 1, 1, -kMax, "every unsigned value is inside"},
        {0, 0xFFFFFFF5u, 10, -1, -1, 0, 0, -10, "no margin: the guest's results"},
    };
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    for (const Case& c : cases) {
        gpu_ws_set_margin_override(c.override_m);
        cpu.gpr[4] = c.a0;
        cpu.gpr[5] = c.a1;
        uint32_t next = 0;
        for (uint32_t pc = kCode; pc < kCode + 20; pc += 4) ASSERT_EQ(step(pc, &next), 0) << c.why;
        EXPECT_EQ((int32_t)cpu.gpr[11], c.bias) << c.why;
        EXPECT_EQ((int32_t)cpu.gpr[12], c.lower) << c.why;
        EXPECT_EQ(cpu.gpr[2], c.range_320) << c.why;
        EXPECT_EQ(cpu.gpr[3], c.range_m16) << c.why;
        EXPECT_EQ((int32_t)cpu.gpr[6], c.negsub) << c.why;
    }
    EXPECT_EQ(psx_ws_activation_margin(), 0u);
    gpu_ws_set_margin_override(INT32_MAX);
    EXPECT_EQ(psx_ws_activation_margin(), (uint32_t)INT32_MAX);

    // A margin below 0 (mode 1 at 1:1 squeezes 4:3) widens nothing, the negsub site included.
    gpu_ws_set_margin_override(-1);
    gpu_ws_configure(1, 1, 0, 0, 1);
    ASSERT_LT(psx_ws_x_margin(), 0);
    cpu.gpr[5] = 10;
    uint32_t next = 0;
    ASSERT_EQ(step(kCode + 16, &next), 0);
    EXPECT_EQ((int32_t)cpu.gpr[6], -10);
}

// The remaining per-instruction hooks, each at its own listed site, run once at 16:9 native wide
// (M 53) and once with widescreen off. For a branch the value is 1 when it is taken.
TEST_F(WsHooks, EachInstructionKindConsultsItsSiteTable) {
    constexpr uint32_t kData = 0x80040000u;
    enum Seen { kV0, kStoredHalf, kTaken };
    struct Row {
        const char* what;
        uint32_t word, a0, a1, memory;
        Seen seen;
        uint32_t wide, off;
    };
    const Row rows[] = {
        {"slt at a scale site: rt 120 grows to 120 x 213 / 160 = 159", 0x0085102Au, 150, 120, 0, kV0, 1, 0},
        {"slt at a keep site answers 1", 0x0085102Au, 5, 1, 0, kV0, 1, 0},
        {"sltu at a keep site answers 0", 0x0085102Bu, 1, 2, 0, kV0, 0, 1},
        {"sltiu 5 at a depth site: 5 x 48 / 36 rounds to 7", 0x2C820005u, 6, 0, 0, kV0, 1, 0},
        {"sltiu 320 at a vxrange site: (-40 + 53) & 0xFFFF < 426", 0x2C820140u, 0xFFD8u, 0, 0, kV0, 1, 0},
        {"subu from zero at a negsub site: -10 - 53", 0x00051023u, 0, 10, 0, kV0, (uint32_t)-63, (uint32_t)-10},
        {"lw at a plane-nx site: 100 x 36 / 48", 0x8C820000u, kData, 0, 100, kV0, 75, 100},
        {"lw at an xclip-load site: no clipping", 0x8C820000u, kData, 0, 17, kV0, (uint32_t)INT32_MAX, 17},
        {"lw at a clip-edge site: the width 320 becomes 373", 0x8C820000u, kData, 0, 320, kV0, 373, 320},
        {"lh at a clip-edge site: 0 becomes -53", 0x84820000u, kData, 0, 0, kV0, (uint32_t)-53, 0},
        {"sh at a backdrop site stores 0 stretched about the centre", 0xA4850000u, kData, 0, 0x11110000u, kStoredHalf,
         0xFFCBu, 0},
        {"bne at a masked-reject site: 0x30 & 0x0F is 0", 0x14800004u, 0x30, 0, 0, kTaken, 0, 1},
        {"blez at a branch-keep site is not taken", 0x18800004u, 0, 0, 0, kTaken, 0, 1},
        {"bne at a branch-keep site is not taken", 0x14800004u, 1, 0, 0, kTaken, 0, 1},
    };
    constexpr size_t kRows = sizeof rows / sizeof rows[0];
    auto at = [](size_t i) { return kCode + 8 * (uint32_t)i; };
    for (size_t i = 0; i < kRows; ++i) code(at(i), {rows[i].word, kNop});
    const uint32_t scale_a[] = {at(0)}, scale_w[] = {rows[0].word};
    const int32_t rt_operand[] = {1}, half[] = {160};
    gpu_ws_set_cull_scale_sites(scale_a, scale_w, rt_operand, half, 1);
    const uint32_t keep_a[] = {at(1), at(2)}, keep_w[] = {rows[1].word, rows[2].word};
    const int32_t keep_r[] = {1, 0};
    gpu_ws_set_cull_keep_sites(keep_a, keep_w, keep_r, 2);
    const uint32_t depth[] = {at(3)}, vx[] = {at(4)}, neg[] = {at(5)}, nx[] = {at(6)}, xclip[] = {at(7)},
                   edge[] = {at(8), at(9)}, backdrop[] = {at(10)};
    gpu_ws_set_depth_cull_sites(depth, 1);
    gpu_ws_set_vxrange_cull_sites(vx, 1);
    gpu_ws_set_negsub_cull_sites(neg, 1);
    gpu_ws_set_plane_nx_sites(nx, 1);
    gpu_ws_set_xclip_load_sites(xclip, 1);
    gpu_ws_set_clip_edge_x_load_sites(edge, 2, 320);
    psx_ws_set_backdrop_sites(backdrop, 1);
    const uint32_t masked_a[] = {at(11)}, masked_w[] = {rows[11].word}, masks[] = {0x0F};
    gpu_ws_set_masked_reject_sites(masked_a, masked_w, masks, 1);
    const uint32_t keep_branches[] = {at(12), at(13)};
    gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, keep_branches, 2);

    for (int wide : {1, 0}) {
        if (wide)
            wide169();
        else
            gpu_ws_configure(4, 3, 0, 0, 0);
        for (size_t i = 0; i < kRows; ++i) {
            const Row& r = rows[i];
            poke(kData, r.memory);
            cpu.gpr[2] = 0xDEADu;
            cpu.gpr[4] = r.a0;
            cpu.gpr[5] = r.a1;
            uint32_t next = 0;
            const int branched = step(at(i), &next);
            uint32_t seen = cpu.gpr[2];
            if (r.seen == kStoredHalf) seen = peek(kData) & 0xFFFFu;
            if (r.seen == kTaken) {
                ASSERT_EQ(branched, 1) << r.what;
                seen = cpu.pc == at(i) + 20;
            }
            EXPECT_EQ(seen, wide ? r.wide : r.off) << r.what << (wide ? ", wide" : ", off");
        }
    }
}

// Precise NCLIP at native-wide sign-branch sites. The triangle (0, 0), (1023, 20), (-600, -10)
// has the integer area +1770, but its second vertex lies at x 1300 past the 11-bit edge, where
// the precise area is 1300 x -10 + 600 x 20 = -1000: each branch on 1770 flips to the precise sign.
TEST_F(WsHooks, NativeWideNclipSitesTakeThePreciseSign) {
    using Morvex::GTE::GTEState;
    constexpr int32_t kPx = 65536;
    auto nclip = [](int32_t x1_precise) {
        GTEState s{};
        s.H = 300;
        s.SZ1 = s.SZ2 = s.SZ3 = 400;
        s.SXY0 = 0;
        s.SXY1 = (20u << 16) | (uint32_t)(x1_precise > 1023 ? 1023 : x1_precise);
        s.SXY2 = 0xFFF6FDA8u;  // (-600, -10)
        pgxp_test_seed_gte_sxy(0, s.SXY0, 0, 0, 400, 1);
        pgxp_test_seed_gte_sxy(1, s.SXY1, x1_precise * kPx, 20 * kPx, 400, 1);
        pgxp_test_seed_gte_sxy(2, s.SXY2, -600 * kPx, -10 * kPx, 400, 1);
        gte_nclip(s, GTE_OP_NCLIP);
        return (int32_t)s.MAC0;
    };
    struct Branch {
        uint32_t word;
        int vanilla, precise;  // taken on +1770, and on the precise sign -1
    };
    const Branch branches[] = {
        {0x18800004u, 0, 1},  // blez a0
        {0x1C800004u, 1, 0},  // bgtz a0
        {0x04800004u, 0, 1},  // bltz a0
        {0x04810004u, 1, 0},  // bgez a0
    };
    std::vector<uint32_t> addr, words;
    for (size_t i = 0; i < 4; ++i) {
        addr.push_back(kCode + 8 * (uint32_t)i);
        words.push_back(branches[i].word);
        code(addr.back(), {branches[i].word, kNop});
    }
    ASSERT_EQ(psx_mod_set_native_wide_nclip_sites(addr.data(), words.data(), 4), 4);
    wide169();
    gpu_ws_set_precise_nclip(1);
    ASSERT_EQ(gpu_ws_precise_nclip_enabled(), 1);
    pgxp_set_tolerance(-1.0f);
    pgxp_set_preserve_projection(0);
    pgxp_invalidate_all();
    auto taken = [&](size_t i, int32_t value) {
        cpu.gpr[4] = (uint32_t)value;
        uint32_t next = 0;
        EXPECT_EQ(step(addr[i], &next), 1);
        return (int)(cpu.pc == addr[i] + 20);
    };

    ASSERT_EQ(nclip(1300), 1770);
    const uint64_t before = gpu_ws_native_wide_nclip_rescues();
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(taken(i, 1770), branches[i].precise) << i;
    EXPECT_EQ(gpu_ws_native_wide_nclip_rescues() - before, 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(taken(i, 1771), branches[i].vanilla) << "another value, " << i;

    // A later NCLIP of a triangle inside the edge offers nothing: only a site marked to use the
    // previous NCLIP still finds the first one's sign.
    ASSERT_EQ(nclip(100), 11000);
    EXPECT_EQ(taken(0, 1770), 0);
    ASSERT_EQ(psx_mod_set_native_wide_nclip_previous_site(addr[0], words[0]), 0);
    EXPECT_EQ(taken(0, 1770), 1);
    EXPECT_EQ(taken(1, 1770), 1);  // bgtz is not marked
    EXPECT_EQ(gpu_ws_native_wide_nclip_rescues() - before, 5u);

    // Without a margin, or with precise NCLIP off, the guest's branch stands.
    ASSERT_EQ(nclip(1300), 1770);
    gpu_ws_set_margin_override(0);
    EXPECT_EQ(taken(1, 1770), 1);
    gpu_ws_set_margin_override(-1);
    gpu_ws_set_precise_nclip(0);
    EXPECT_EQ(taken(1, 1770), 1);
    EXPECT_EQ(gpu_ws_native_wide_nclip_rescues() - before, 5u);
    gte_precision_test_reset();
}

TEST_F(WsHooks, DrawDistanceClampLimitsItsRegisterInGameTextOnly) {
    code(kCode, {0x00801021u, kJrRa, kNop});  // addu v0, a0, zero
    code(kCode + 0x1000, {0x00801021u});
    register_game_text(kCode, 0x100, {});
    const PSXDrawDistanceClampSite sites[] = {{kCode, 0x00801021u, 4, 100}, {kCode + 0x1000, 0x00801021u, 4, 100}};
    mod_runtime_install_links();  // the clamp sites are the mod runtime's
    ASSERT_EQ(psx_draw_distance_set_clamp_sites(sites, 2), 2);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);  // installed, but no plugin switched it on
    psx_mod_set_draw_distance_clamp(1);
    ASSERT_EQ(g_psx_draw_distance_clamp_live, 1);
    uint32_t next = 0;
    cpu.gpr[4] = 250;
    ASSERT_EQ(step(kCode, &next), 0);
    EXPECT_EQ(cpu.gpr[2], 100u);
    EXPECT_EQ(cpu.gpr[4], 100u);
    cpu.gpr[4] = 60;
    ASSERT_EQ(step(kCode, &next), 0);
    EXPECT_EQ(cpu.gpr[2], 60u);
    cpu.gpr[4] = 250;
    ASSERT_EQ(step(kCode + 0x1000, &next), 0);  // outside the game text
    EXPECT_EQ(cpu.gpr[2], 250u);
    mod_set_links(nullptr);
}

// lui v0,0x6666 / ori v0,v0,0x6667 / lui t0,0x1f80 / lh t1,0x176(t0) / mult v0,t1 / mfhi t2 /
// sra t3,t2,5 / addiu t4,t3,0 / addiu t5,t3,16 / jr ra / nop
const std::vector<uint32_t> kIdiom = {0x3C026666u, 0x34426667u, 0x3C081F80u, 0x85090176u, 0x00490018u, 0x00005010u,
                                      0x000A5943u, 0x256C0000u, 0x256D0010u, kJrRa,       kNop};

TEST_F(WsHooks, BackdropIdiomGivesTwoSites) {
    WsBackdropRecord rec[32];
    ASSERT_EQ(ws_backdrop_classify(kIdiom.data(), (int32_t)kIdiom.size(), rec, 32), 2);
    EXPECT_EQ(rec[0].position, 7);
    EXPECT_EQ(rec[0].kind, 1);
    EXPECT_EQ(rec[0].value, 16);
    EXPECT_EQ(rec[1].position, 8);
    EXPECT_EQ(rec[1].kind, 2);
    EXPECT_EQ(rec[1].value, 16);

    uint32_t c = 0;
    ASSERT_TRUE(psx_ws_bd_constant(kIdiom.data(), 4, 0, 2, 4, &c));
    EXPECT_EQ(c, 0x66666667u);
    EXPECT_TRUE(psx_ws_bd_camera(kIdiom.data(), 4, 0, 9, 8));
    // A JAL between the LUI and the ORI: register 2 is not kept across a call.
    std::vector<uint32_t> jal = kIdiom;
    jal.insert(jal.begin() + 1, {0x0C00C000u, kNop});
    EXPECT_FALSE(psx_ws_bd_constant(jal.data(), 6, 0, 2, 4, &c));
    EXPECT_EQ(ws_backdrop_classify(jal.data(), (int32_t)jal.size(), rec, 32), 0);
    // The camera word must be the one at 0x1F800176.
    std::vector<uint32_t> other = kIdiom;
    other[3] = 0x85090178u;
    EXPECT_EQ(ws_backdrop_classify(other.data(), (int32_t)other.size(), rec, 32), 0);
}

TEST_F(WsHooks, BackdropPreloadSiteWidensItsValueAndNotesTheRing) {
    for (size_t i = 0; i < kIdiom.size(); ++i) poke(kCode + 4 * (uint32_t)i, kIdiom[i]);
    wide169();
    gpu_ws_set_auto_hooks(0, 1);
    gpu_ws_set_adaptive_backdrop_preload(1);
    int32_t value = 0;
    EXPECT_EQ(ws_backdrop_site_kind(kCode + 32, &value), 2);
    EXPECT_EQ(value, 16);
    cpu.gpr[11] = 100;
    cpu.gpr[23] = 0;
    uint32_t next = 0;
    ASSERT_EQ(step(kCode + 28, &next), 0);
    ASSERT_EQ(step(kCode + 32, &next), 0);
    EXPECT_EQ(cpu.gpr[12], 97u);   // 100 - ceil(53 * 16 / 320)
    EXPECT_EQ(cpu.gpr[13], 119u);  // 116 + 3
    EXPECT_EQ(g_ws_bd_from_interp, 0);
    char buf[1024];
    psx_ws_backdrop_ring_json(buf, sizeof buf);
    EXPECT_NE(std::string(buf).find("\"seq\":2,\"n\":2"), std::string::npos) << buf;
    EXPECT_NE(std::string(buf).find("\"pc\":\"80030020\",\"k\":2,\"wc\":16,\"o\":116,\"fin\":119"), std::string::npos)
        << buf;
    // Without automatic preloading the instruction is the guest's.
    gpu_ws_set_auto_hooks(0, 0);
    ASSERT_EQ(step(kCode + 32, &next), 0);
    EXPECT_EQ(cpu.gpr[13], 116u);
}

}  // namespace
