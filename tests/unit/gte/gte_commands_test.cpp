// Commands: hand-computed results of the hardware's arithmetic, saturation and FLAG rules.
#include <gtest/gtest.h>

#include "runtime/gte/gte_commands.h"
#include "runtime/gte/gte_projection.h"

using Morvex::GTE::GTEState;

namespace {

constexpr uint32_t SF = 1u << 19;
constexpr uint32_t LM = 1u << 10;
uint32_t mvmva(uint32_t mx, uint32_t v, uint32_t cv, bool sf) {
    return GTE_OP_MVMVA | (mx << 17) | (v << 15) | (cv << 13) | (sf ? SF : 0);
}
constexpr uint32_t bit(int n) { return 1u << n; }

class GteCommands : public ::testing::Test {
protected:
    void SetUp() override { gte_projection_reset(); }
    void TearDown() override { gte_projection_reset(); }

    // Identity rotation, camera-free scene.
    static GTEState scene() {
        GTEState s{};
        s.RT[0] = s.RT[4] = s.RT[8] = 0x1000;
        return s;
    }
};

TEST_F(GteCommands, DivisionTable) {
    const uint8_t* t = gte_div_table();
    EXPECT_EQ(t[0], 0xFF);
    EXPECT_EQ(t[1], 0xFD);
    EXPECT_EQ(t[2], 0xFB);
    EXPECT_EQ(t[3], 0xF9);
    EXPECT_EQ(t[253], 0x01);
    EXPECT_EQ(t[254], 0x00);
    EXPECT_EQ(t[255], 0x00);
    EXPECT_EQ(t[256], 0x00);
}

TEST_F(GteCommands, DivisionWorkedExamples) {
    // z = 4, table entry 0, u = 0x200, d1 = 0xFFE0, d2 = 0x1FFC0.
    EXPECT_EQ(gte_divide(0x1000, 0x801), 0x1FFC0u);
    // h = SZ3 = 1000: z = 6, entry 244 (5), u = 262, d1 = 0x10024, d2 = 67109 -> 1.0.
    EXPECT_EQ(gte_divide(1000, 1000), 0x10000u);
    EXPECT_EQ(gte_divide(500, 1000), 0x8000u);
    EXPECT_EQ(gte_divide(0, 1), 0u);
    EXPECT_EQ(gte_divide(0xFFFF, 0x8000), 0x1FFFEu);  // 0xFFFF / 0x8000 in 16.16, rounded
}

TEST_F(GteCommands, ProjectionDivisionLimit) {
    // V0 at the origin: SZ3 = TRZ. DQA = 1, DQB = 0 makes MAC0 the quotient.
    struct {
        int32_t trz;
        uint32_t mac0, flag;
    } const cases[] = {
        {0x800, 0x1FFFF, bit(31) | bit(17)},  // 0x1000 = 2 * 0x800: overflow
        {0x801, 0x1FFC0, 0},
    };
    for (const auto& k : cases) {
        GTEState s = scene();
        s.H = 0x1000;
        s.TRZ = k.trz;
        s.DQA = 1;
        EXPECT_EQ(gte_rtps(s, GTE_OP_RTPS | SF), k.flag) << k.trz;
        EXPECT_EQ((uint32_t)s.MAC0, k.mac0);
        EXPECT_EQ(s.SZ3, k.trz);
        EXPECT_EQ(s.IR0, 0x1F);
    }
}

TEST_F(GteCommands, RtpsWorkedExample) {
    GTEState s = scene();
    s.V0[0] = 100;
    s.V0[1] = 50;
    s.V0[2] = 0;
    s.TRZ = 1000;
    s.H = 1000;
    s.SXY1 = 0x11;
    s.SXY2 = 0x22;
    s.SXYP = 0x22;
    s.SZ1 = 1;
    s.SZ2 = 2;
    s.SZ3 = 3;
    EXPECT_EQ(gte_rtps(s, GTE_OP_RTPS | SF), 0u);
    EXPECT_EQ(s.MAC1, 100);
    EXPECT_EQ(s.MAC2, 50);
    EXPECT_EQ(s.MAC3, 1000);
    EXPECT_EQ(s.IR3, 1000);
    EXPECT_EQ(s.SZ0, 1);
    EXPECT_EQ(s.SZ1, 2);
    EXPECT_EQ(s.SZ2, 3);
    EXPECT_EQ(s.SZ3, 1000);
    // q = 1.0: X = 100, Y = 50.
    EXPECT_EQ(s.SXY0, 0x11u);
    EXPECT_EQ(s.SXY1, 0x22u);
    EXPECT_EQ(s.SXY2, (50u << 16) | 100u);
    EXPECT_EQ(s.SXYP, s.SXY2);
    EXPECT_EQ(s.MAC0, 0);
    EXPECT_EQ(s.IR0, 0);
}

TEST_F(GteCommands, RtpsBehindTheCamera) {
    GTEState s = scene();
    s.TRZ = -5;
    s.H = 0x100;
    s.OFX = 10 << 16;
    s.OFY = 20 << 16;
    s.SXY2 = s.SXYP = 0x1234;
    const uint32_t f = gte_rtps(s, GTE_OP_RTPS | SF);
    EXPECT_EQ(s.SZ3, 0);
    EXPECT_TRUE(f & bit(18));
    EXPECT_TRUE(f & bit(17));
    EXPECT_TRUE(f & bit(31));
    EXPECT_EQ(s.SXY1, 0x1234u);  // still pushed
    EXPECT_EQ(s.SXY2, (20u << 16) | 10u);
}

TEST_F(GteCommands, RtpsIr3FlagFollowsTheDepth) {
    // sf = 0: MAC3 = TRZ * 4096 = 0x800000 saturates IR3, but TRZ itself fits 16 bits: no flag.
    GTEState s = scene();
    s.TRZ = 0x800;
    s.H = 0x100;
    uint32_t f = gte_rtps(s, GTE_OP_RTPS);
    EXPECT_EQ(s.IR3, 0x7FFF);
    EXPECT_FALSE(f & bit(22));
    // sf = 0 with a depth of 0x100000: MAC3 (low 32 bits of the sum) is 0, yet the flag is set.
    s = scene();
    s.TRZ = 0x100000;
    s.H = 0x100;
    f = gte_rtps(s, GTE_OP_RTPS);
    EXPECT_EQ(s.MAC3, 0);
    EXPECT_EQ(s.IR3, 0);
    EXPECT_TRUE(f & bit(22));
    EXPECT_EQ(s.SZ3, 0xFFFF);
}

TEST_F(GteCommands, RtpsLowerLimitWithLm) {
    GTEState s = scene();
    s.TRX = -4;  // MAC1 negative
    s.TRZ = 0;
    s.V0[2] = -3;  // m3 = -3 * 4096: MAC3 (sf = 0) = -12288, depth -3
    s.H = 0x100;
    uint32_t f = gte_rtps(s, GTE_OP_RTPS | LM);
    EXPECT_EQ(s.IR1, 0);
    EXPECT_TRUE(f & bit(24));
    EXPECT_EQ(s.IR3, 0);
    EXPECT_FALSE(f & bit(22));
}

TEST_F(GteCommands, ScreenClampLimits) {
    struct {
        int32_t sx;
        bool flagged;
        int32_t stored;
    } const cases[] = {{-0x400, false, -0x400}, {0x3FF, false, 0x3FF}, {-0x401, true, -0x400}, {0x400, true, 0x3FF}};
    for (const auto& k : cases) {
        GTEState s = scene();  // V0 = 0: IR1 = IR2 = 0, so X = OFX and Y = OFY
        s.TRZ = 0x100;
        s.H = 0x100;
        s.OFX = k.sx * 65536;
        s.OFY = k.sx * 65536;
        const uint32_t f = gte_rtps(s, GTE_OP_RTPS | SF);
        EXPECT_EQ((bool)(f & bit(14)), k.flagged) << k.sx;
        EXPECT_EQ((bool)(f & bit(13)), k.flagged) << k.sx;
        EXPECT_EQ((int16_t)s.SXY2, k.stored);
        EXPECT_EQ((int16_t)(s.SXY2 >> 16), k.stored);
    }
}

TEST_F(GteCommands, RtptRunsTheTailOnceAfterTheThirdVertex) {
    GTEState s = scene();
    s.V0[0] = 10;
    s.V1[0] = 20;
    s.V2[0] = 30;
    s.TRZ = 0x100;
    s.H = 0x100;  // h = SZ3: q = 0x10000 exactly
    s.DQA = 1;
    s.DQB = 0x7000;
    s.SZ3 = 7;
    gte_rtpt(s, GTE_OP_RTPT | SF);
    EXPECT_EQ(s.SZ0, 7);
    EXPECT_EQ(s.SZ1, 0x100);
    EXPECT_EQ(s.SZ2, 0x100);
    EXPECT_EQ(s.SZ3, 0x100);
    EXPECT_EQ((int16_t)s.SXY0, 10);
    EXPECT_EQ((int16_t)s.SXY1, 20);
    EXPECT_EQ((int16_t)s.SXY2, 30);
    EXPECT_EQ(s.MAC0, 0x7000 + 0x10000);
    EXPECT_EQ(s.IR0, 0x17);
}

TEST_F(GteCommands, MvmvaFarColourDropsTheFirstTermButFlagsIt) {
    GTEState s{};
    s.RT[0] = 0x1000;
    s.RT[1] = 0x1000;  // row 1 = (4096, 4096, 0)
    s.RFC = 0x10;
    s.V0[0] = 0x7FFF;
    s.V0[1] = 1;
    gte_mvmva(s, mvmva(0, 0, 2, true));
    EXPECT_EQ(s.MAC1, 1);  // (4096 * 1) >> 12 alone
    EXPECT_EQ(s.IR1, 1);
    EXPECT_TRUE(s.FLAG & bit(24));
    EXPECT_TRUE(s.FLAG & bit(31));
    EXPECT_EQ(s.MAC2, 0);
    EXPECT_FALSE(s.FLAG & bit(23));
}

TEST_F(GteCommands, MvmvaFixedMatrix) {
    GTEState s{};
    s.RGBC = 0x10;  // red 0x10: first row (-256, 256, IR0)
    s.IR0 = 5;
    s.IR1 = 1;
    s.IR2 = 2;
    s.IR3 = 3;
    s.RT[2] = 7;   // RT13
    s.RT[4] = -2;  // RT22
    gte_mvmva(s, mvmva(3, 3, 3, false));
    EXPECT_EQ(s.MAC1, -256 + 512 + 15);
    EXPECT_EQ(s.MAC2, 42);
    EXPECT_EQ(s.MAC3, -12);
    EXPECT_EQ(s.FLAG, 0u);
}

TEST_F(GteCommands, MvmvaAccumulatorOverflowFlags) {
    GTEState s{};
    s.TRX = 0x7FFFFFFF;  // TR << 12 is just below 2^43
    s.TRY = (int32_t)0x80000000;
    s.RT[0] = 0x7FFF;
    s.RT[3] = 0x7FFF;
    s.V0[0] = 0x7FFF;
    gte_mvmva(s, mvmva(0, 0, 0, true));
    EXPECT_TRUE(s.FLAG & bit(30));   // MAC1 positive overflow
    EXPECT_FALSE(s.FLAG & bit(26));  // MAC2: -2^43 + 0x3FFF0001 is back in range
    EXPECT_TRUE(s.FLAG & bit(24));   // the wrapped sum saturates IR1 low
    EXPECT_EQ(s.IR1, -0x8000);
}

TEST_F(GteCommands, AverageZ) {
    GTEState s{};
    s.ZSF3 = -1;
    s.SZ1 = 1;
    s.SZ2 = 2;
    s.SZ3 = 3;
    EXPECT_EQ(gte_avsz3(s, GTE_OP_AVSZ3), bit(31) | bit(18));
    EXPECT_EQ(s.OTZ, 0);
    EXPECT_EQ(s.MAC0, -6);

    s = GTEState{};
    s.ZSF4 = 0x400;  // a quarter
    s.SZ0 = 100;
    s.SZ1 = 200;
    s.SZ2 = 300;
    s.SZ3 = 400;
    EXPECT_EQ(gte_avsz4(s, GTE_OP_AVSZ4), 0u);
    EXPECT_EQ(s.OTZ, 250);
    EXPECT_EQ(s.MAC0, 1000 * 0x400);

    s = GTEState{};
    s.ZSF3 = 0x7FFF;
    s.SZ1 = s.SZ2 = s.SZ3 = 0xFFFF;
    EXPECT_EQ(gte_avsz3(s, GTE_OP_AVSZ3), bit(31) | bit(18) | bit(16));  // 0x17FFB0003
    EXPECT_EQ(s.OTZ, 0xFFFF);
}

TEST_F(GteCommands, NclipArea) {
    GTEState s{};
    s.SXY0 = 0;                     // (0, 0)
    s.SXY1 = 10;                    // (10, 0)
    s.SXY2 = s.SXYP = (10u << 16);  // (0, 10)
    gte_nclip(s, GTE_OP_NCLIP);
    EXPECT_EQ(s.MAC0, 100);
    EXPECT_EQ(s.FLAG, 0u);
    s.SXY0 = 0x8000u | (0x8000u << 16);  // (-32768, -32768)
    s.SXY1 = 0x7FFFu;                    // (32767, 0)
    s.SXY2 = 0x7FFFu << 16;              // (0, 32767)
    gte_nclip(s, GTE_OP_NCLIP);
    EXPECT_EQ(s.FLAG, bit(31) | bit(16));
}

TEST_F(GteCommands, GeneralInterpolation) {
    GTEState s{};
    s.MAC1 = 100;
    s.IR0 = 0x800;
    s.IR1 = 3;
    gte_gpl(s, GTE_OP_GPL | SF);
    EXPECT_EQ(s.MAC1, 101);  // MAC1 + floor(0x800 * 3 / 0x1000)

    s = GTEState{};
    s.IR0 = 0x1000;
    s.IR1 = 0x7FFF;  // colour 0x7FF saturates to 255: FLAG bit 21 alone, no summary
    s.RGBC = 0xAB000000;
    gte_gpf(s, GTE_OP_GPF | SF);
    EXPECT_EQ(s.MAC1, 0x7FFF);
    EXPECT_EQ(s.FLAG, bit(21));
    EXPECT_EQ(s.RGB2, 0xAB0000FFu);
}

TEST_F(GteCommands, DepthCueFifo) {
    // IR0 = 0: the depth cue keeps each colour; DPCT re-pushes the old FIFO with RGBC's code.
    GTEState s{};
    s.RGBC = 0x55000000;
    s.RGB0 = 0x11010203;
    s.RGB1 = 0x22040506;
    s.RGB2 = 0x33070809;
    gte_dpct(s, GTE_OP_DPCT | SF);
    EXPECT_EQ(s.RGB0, 0x55010203u);
    EXPECT_EQ(s.RGB1, 0x55040506u);
    EXPECT_EQ(s.RGB2, 0x55070809u);
    EXPECT_EQ(s.FLAG, 0u);

    // IR0 = 0x1000: all the way to the far colour.
    s = GTEState{};
    s.RGBC = 0x01102030;
    s.IR0 = 0x1000;
    s.RFC = 0xFF;
    s.GFC = 0x80;
    s.BFC = 0;
    gte_dpcs(s, GTE_OP_DPCS | SF);
    EXPECT_EQ(s.MAC1, 0xFF);
    EXPECT_EQ(s.MAC2, 0x80);
    EXPECT_EQ(s.MAC3, 0);
    EXPECT_EQ(s.RGB2, 0x0100080Fu);
    EXPECT_EQ(s.FLAG, 0u);
}

TEST_F(GteCommands, LightingPipeline) {
    // NCDS with one light along the normal, no background, no far colour and IR0 = 0.
    GTEState s{};
    s.V0[2] = 0x1000;   // normal (0, 0, 1.0)
    s.LLM[2] = 0x1000;  // light 1 along z: IR1 = 1.0
    s.LLM[6] = 0x1000;  // light 3 along x: IR3 = 0
    s.LCM[0] = 0x1000;  // light 1 is red
    s.LCM[4] = 0x800;
    s.LCM[8] = 0x1000;
    s.RGBC = 0xC0804020;
    s.IR0 = 0;
    gte_ncds(s, GTE_OP_NCDS | SF | LM);
    // Red 0x20 lit at 1.0 stays 0x20 (MAC 0x200 carries 4 fraction bits).
    EXPECT_EQ(s.MAC1, 0x200);
    EXPECT_EQ(s.MAC2, 0);
    EXPECT_EQ(s.RGB2, 0xC0000020u);
    EXPECT_EQ(s.FLAG, 0u);
}

TEST_F(GteCommands, FlagSummaryRule) {
    // Every command clears FLAG first, keeps bits 0-11 clear and sets bit 31 by the mask.
    for (uint32_t fn = 0; fn < 64; ++fn) {
        if (!gte_is_command(fn)) continue;
        GTEState s{};
        s.FLAG = 0xFFFFFFFF;
        s.IR0 = 0x7FFF;
        s.IR1 = 0x7FFF;
        s.IR2 = -0x8000;
        s.IR3 = 0x7FFF;
        s.V0[0] = s.V1[1] = s.V2[2] = 0x7FFF;
        s.RGBC = 0xFFFFFFFF;
        s.LLM[0] = s.LCM[0] = s.RT[0] = 0x7FFF;
        s.H = 1;
        gte_run_command(s, fn | SF);
        EXPECT_EQ(s.FLAG & 0xFFFu, 0u) << fn;
        EXPECT_EQ((s.FLAG >> 31) != 0, (s.FLAG & GTE_FLAG_ERROR_MASK) != 0) << fn;
    }
}

TEST_F(GteCommands, UnknownFunctionNumbersAreNotCommands) {
    uint32_t d[32] = {};
    uint32_t c[32] = {};
    d[7] = 0xFFFF0001;  // non-canonical: a refused command must not even rewrite it
    for (uint32_t fn : {0x00u, 0x3Cu, 0x1Au, 0x02u}) {
        EXPECT_EQ(gte_is_command(fn), 0);
        EXPECT_EQ(gte_execute_words(d, c, fn), 0);
        EXPECT_EQ(d[7], 0xFFFF0001u);
    }
    EXPECT_EQ(gte_execute_words(d, c, GTE_OP_AVSZ3 | 0x1F00300u), 1);  // unused bits ignored
    EXPECT_EQ(d[7], 0u);
}

}  // namespace

// The commands run on the words against the working-copy form (load, run, store) over generated
// states: raw words with stray bits past each register's width (brought to read-back form, as a
// restore brings them before the words are run on), scenes and lights in and out of range, every
// combination of sf and lm, and command words with stray high bits.
class GteDirectWords : public ::testing::Test {
protected:
    void SetUp() override { gte_projection_reset(); }
    void TearDown() override { gte_projection_reset(); }

    uint64_t seed = 0x9E3779B97F4A7C15ull;
    uint32_t next() {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return (uint32_t)seed;
    }
    uint32_t small(int range) { return (uint32_t)((int32_t)(next() % (2 * range + 1)) - range); }
    uint32_t halves(int range) { return (small(range) & 0xFFFFu) | (small(range) << 16); }

    void fill(uint32_t* d, uint32_t* c) {
        const bool raw = next() % 4 == 0;
        for (int i = 0; i < 32; ++i) {
            d[i] = next();
            c[i] = next();
        }
        if (raw) return gte_cpu_canonicalize_backing(d, c);
        for (int n = 0; n < 3; ++n) {
            d[2 * n] = halves(next() % 2 ? 0x7FFF : 900);
            d[2 * n + 1] = small(next() % 2 ? 0x7FFF : 900);
        }
        for (int r = 0; r < 5; ++r) c[r] = halves(next() % 3 ? 0x1000 : 0x7FFF);
        for (int r = 5; r < 8; ++r) c[r] = next() % 3 ? small(0x4000) : next();
        c[7] = next() % 3 ? (next() % 0x3000) : c[7];
        c[24] = small(400) << 16;
        c[25] = small(300) << 16;
        c[26] = next() % 4 ? next() % 0x400 : next();
        c[27] = small(0x8000);
        c[28] = next() % 2 ? small(0x2000000) : next();
        for (int r = 8; r < 13; ++r) c[r] = halves(next() % 3 ? 0x1000 : 0x7FFF);
        for (int r = 16; r < 21; ++r) c[r] = halves(next() % 3 ? 0x1000 : 0x7FFF);
        // Background colours at the accumulator's edge make the partial sums wrap.
        for (int r = 13; r < 16; ++r) {
            const uint32_t pick = next() % 4;
            c[r] = pick == 0 ? next() : pick == 1 ? (next() % 2 ? 0x7FFFFFFFu : 0x80000000u) - small(0x8000) : small(0x10000);
        }
        for (int r = 16; r < 20; ++r) d[r] = next() % 3 ? next() % 0x4000 : next();
        c[29] = next() % 3 ? small(0x1000) : next();
        c[30] = next() % 3 ? small(0x1000) : next();
        gte_cpu_canonicalize_backing(d, c);
    }
};

TEST_F(GteDirectWords, GeneratedStatesMatchTheWorkingCopy) {
    const uint32_t ops[5] = {GTE_OP_RTPS, GTE_OP_RTPT, GTE_OP_NCS, GTE_OP_AVSZ3, GTE_OP_AVSZ4};
    int compared = 0;
    for (int k = 0; k < 40000; ++k) {
        uint32_t d[32], c[32];
        fill(d, c);
        uint32_t command = ops[next() % 5] | (next() % 2 ? SF : 0) | (next() % 2 ? LM : 0);
        if (next() % 4 == 0) command |= next() & 0x1F70000u & ~(SF | LM);
        uint32_t rd[32], rc[32];
        for (int i = 0; i < 32; ++i) {
            rd[i] = d[i];
            rc[i] = c[i];
        }
        GTEState s;
        gte_state_load(s, rd, rc);
        ASSERT_EQ(gte_run_command(s, command), 1);
        gte_state_store(s, rd, rc);
        ASSERT_EQ(gte_direct_words(d, c, command), 1);
        for (int i = 0; i < 32; ++i) {
            ASSERT_EQ(d[i], rd[i]) << "case " << k << " data " << i << " command " << std::hex << command;
            ASSERT_EQ(c[i], rc[i]) << "case " << k << " ctrl " << i << " command " << std::hex << command;
        }
        ++compared;
    }
    EXPECT_EQ(compared, 40000);
}

TEST_F(GteDirectWords, DeclinesOtherCommandsAndAnyActiveProjectionControl) {
    uint32_t d[32] = {}, c[32] = {};
    c[0] = 0x1000;
    c[26] = 0x100;
    c[7] = 0x100;
    const uint32_t before = c[31] = 0x1234;
    EXPECT_EQ(gte_project_words(d, c, GTE_OP_AVSZ3), 0);
    for (uint32_t op : {GTE_OP_NCLIP, GTE_OP_MVMVA, GTE_OP_NCDS, GTE_OP_NCT, GTE_OP_GPF})
        EXPECT_EQ(gte_direct_words(d, c, op), 0) << op;
    EXPECT_EQ(c[31], before);
    auto declines = [&](const char* what) {
        EXPECT_EQ(gte_project_words(d, c, GTE_OP_RTPS | SF), 0) << what;
        EXPECT_EQ(c[31], before) << what;
        gte_projection_reset();
        EXPECT_EQ(gte_project_words(d, c, GTE_OP_RTPS | SF), 1) << what << " then reset";
        c[31] = before;
    };
    gte_set_fov_scale(3, 4);
    declines("field of view");
    gte_set_display_aspect(16, 9);
    declines("display aspect");
    gte_ws_set_dome_expand(1, 16, 9);
    declines("dome");
    gte_dome_probe(1, 100);
    declines("dome probe");
    const uint32_t site = 0x1FFFFFF8u;
    gte_ws_configure_dome_sites(&site, 1);
    declines("dome site");
    const GteRenderView view{0, 0, 5};
    gte_render_view_set(&view);
    declines("render view");
    GteRenderPose pose{};
    pose.size = 1;
    pose.rotation[0] = pose.rotation[4] = pose.rotation[8] = 4096;
    pose.projection_mode = 1;
    gte_render_pose_set(&pose);
    declines("pose projection");
    pose.projection_mode = 0;
    pose.rotation[1] = 100;
    gte_render_pose_set(&pose);
    declines("rotating pose");
    // Neutral values of the controls keep the words path.
    gte_set_display_aspect(4, 3);
    gte_set_fov_scale(5, 5);
    gte_ws_set_dome_expand(1, 4, 3);
    EXPECT_EQ(gte_project_words(d, c, GTE_OP_RTPT | SF), 1);
}
