// Register file: read-back forms, write rules and the canonical rewrite.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/gte/gte_registers.h"

using Morvex::GTE::GTEState;

namespace {

struct Words {
    uint32_t d[32] = {};
    uint32_t c[32] = {};
    void mtc2(uint32_t r, uint32_t v) { gte_words_write_data(d, c, r, v); }
    void ctc2(uint32_t r, uint32_t v) { gte_words_write_ctrl(d, c, r, v); }
    uint32_t mfc2(uint32_t r) const { return gte_words_read_data(d, r); }
    uint32_t cfc2(uint32_t r) const { return gte_words_read_ctrl(c, r); }
};

struct DataCase {
    uint32_t reg, value, word, readback;
};

TEST(GteRegisters, DataWriteAndReadBackForms) {
    const DataCase cases[] = {
        {1, 0x12345678, 0x5678, 0x5678},           // VZ0 keeps the signed low half
        {1, 0x0000FFFF, 0xFFFFFFFF, 0xFFFFFFFF},   // ... sign-extended
        {3, 0xABCD8001, 0xFFFF8001, 0xFFFF8001},   // VZ1
        {7, 0xFFFF1234, 0x1234, 0x1234},           // OTZ is zero-extended
        {8, 0x00018000, 0xFFFF8000, 0xFFFF8000},   // IR0
        {16, 0xFFFFFFFF, 0xFFFF, 0xFFFF},          // SZ0
        {19, 0x00018001, 0x8001, 0x8001},          // SZ3
        {0, 0x89ABCDEF, 0x89ABCDEF, 0x89ABCDEF},   // VXY0 whole
        {6, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF},   // RGBC whole
        {23, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},  // RES1 whole
        {27, 0x80000000, 0x80000000, 0x80000000},  // MAC3 whole
    };
    for (const auto& k : cases) {
        Words w;
        w.mtc2(k.reg, k.value);
        EXPECT_EQ(w.d[k.reg], k.word) << "reg " << k.reg;
        EXPECT_EQ(w.mfc2(k.reg), k.readback) << "reg " << k.reg;
    }
}

TEST(GteRegisters, ScreenFifoWrites) {
    Words w;
    w.mtc2(12, 0xA);
    w.mtc2(13, 0xB);
    w.mtc2(14, 0xC);
    EXPECT_EQ(w.d[15], 0xCu);  // SXY2 also sets SXYP
    EXPECT_EQ(w.d[12], 0xAu);
    EXPECT_EQ(w.d[13], 0xBu);
    w.mtc2(15, 0xD);  // push
    EXPECT_EQ(w.d[12], 0xBu);
    EXPECT_EQ(w.d[13], 0xCu);
    EXPECT_EQ(w.d[14], 0xDu);
    EXPECT_EQ(w.d[15], 0xDu);
    EXPECT_EQ(w.mfc2(15), 0xDu);
}

TEST(GteRegisters, IrgbUnpacksAndOrgbIsReadOnly) {
    Words w;
    w.mtc2(28, 0x7FFF);
    EXPECT_EQ(w.mfc2(9), 0xF80u);
    EXPECT_EQ(w.mfc2(10), 0xF80u);
    EXPECT_EQ(w.mfc2(11), 0xF80u);
    EXPECT_EQ(w.mfc2(28), 0x7FFFu);
    EXPECT_EQ(w.mfc2(29), 0x7FFFu);

    w.mtc2(28, 0xFFFF8421);  // R = 1, G = 1, B = 1 (bit 15 and above dropped)
    EXPECT_EQ(w.mfc2(9), 0x80u);
    EXPECT_EQ(w.mfc2(10), 0x80u);
    EXPECT_EQ(w.mfc2(11), 0x80u);
    EXPECT_EQ(w.d[28], 0x0421u);

    Words before = w;
    w.mtc2(29, 0x1234);  // ORGB: value ignored
    EXPECT_EQ(0, std::memcmp(before.d, w.d, sizeof w.d));
}

TEST(GteRegisters, IrWritesRepackTheColour) {
    struct {
        uint32_t ir1, pack;
    } const cases[] = {
        {0xFFFFFFFB, 0}, {0x7F, 0}, {0x80, 1}, {0xF7F, 30}, {0xF80, 31}, {0x1000, 31}, {0x7FFF, 31}, {0x8000, 0},
    };
    for (const auto& k : cases) {
        Words w;
        w.mtc2(9, k.ir1);
        EXPECT_EQ(w.mfc2(28), k.pack) << std::hex << k.ir1;
        EXPECT_EQ(w.d[29], k.pack);
    }
    EXPECT_EQ(gte_pack_ir(0x1000, 0x100, 0), 31u | (2u << 5));
}

TEST(GteRegisters, LeadingCount) {
    struct {
        uint32_t lzcs, count;
    } const cases[] = {
        {0, 32},         {0xFFFFFFFF, 32}, {0x40000000, 1},  {1, 31},          {0xFFFFFFFE, 31},
        {0x80000000, 1}, {0x7FFFFFFF, 1},  {0x00010000, 15}, {0xFFFF0000, 16},
    };
    for (const auto& k : cases) {
        Words w;
        w.mtc2(30, k.lzcs);
        EXPECT_EQ(w.mfc2(31), k.count) << std::hex << k.lzcs;
        EXPECT_EQ(w.d[31], k.count);
        w.mtc2(31, 5);  // read-only
        EXPECT_EQ(w.mfc2(31), k.count);
        EXPECT_EQ(w.mfc2(30), k.lzcs);
    }
}

TEST(GteRegisters, ControlWriteAndReadBack) {
    struct {
        uint32_t reg, value, readback;
    } const cases[] = {
        {26, 0x8000, 0xFFFF8000},     {26, 0x12347FFF, 0x7FFF},    {5, 0x89ABCDEF, 0x89ABCDEF},
        {4, 0x0001FFFF, 0xFFFFFFFF},  {12, 0x8000, 0xFFFF8000},    {20, 0x18000, 0xFFFF8000},
        {27, 0xFFFF, 0xFFFFFFFF},     {29, 0x4321, 0x4321},        {30, 0xC000, 0xFFFFC000},
        {28, 0xFFFF0000, 0xFFFF0000}, {0, 0x80008000, 0x80008000}, {24, 0xFFFF0000, 0xFFFF0000},
    };
    for (const auto& k : cases) {
        Words w;
        w.ctc2(k.reg, k.value);
        EXPECT_EQ(w.cfc2(k.reg), k.readback) << "reg " << k.reg;
        EXPECT_EQ(w.c[k.reg], k.readback) << "reg " << k.reg;
    }
}

TEST(GteRegisters, FlagWriteRule) {
    struct {
        uint32_t value, stored;
    } const cases[] = {
        {0xFFFFFFFF, 0xFFFFF000}, {0x00400000, 0x00400000}, {0x00000FFF, 0},
        {0x00001FFF, 0x00001000},  // bit 12 (IR0 saturated) is writable
        {0x00002000, 0x80002000}, {0x80000000, 0},          {0x00780000, 0x00780000},
        {0x00800000, 0x80800000}, {0x00040000, 0x80040000},
    };
    for (const auto& k : cases) {
        Words w;
        w.ctc2(31, k.value);
        EXPECT_EQ(w.cfc2(31), k.stored) << std::hex << k.value;
    }
}

TEST(GteRegisters, NumbersOutsideTheFileDoNothing) {
    Words w;
    for (int i = 0; i < 32; ++i) {
        w.d[i] = 0xFFFF0000u | (uint32_t)i;  // non-canonical on purpose
        w.c[i] = 0xFFFF0000u | (uint32_t)(i + 0x8000);
    }
    const Words before = w;
    for (uint32_t reg : {32u, 40u, 0xFFu}) {
        EXPECT_EQ(w.mfc2(reg), 0u);
        EXPECT_EQ(w.cfc2(reg), 0u);
        w.mtc2(reg, 0x12345678);
        w.ctc2(reg, 0x12345678);
    }
    EXPECT_EQ(0, std::memcmp(before.d, w.d, sizeof w.d));
    EXPECT_EQ(0, std::memcmp(before.c, w.c, sizeof w.c));
    // Only the low 8 bits select the register.
    w.mtc2(0x107, 0xFFFF1234);
    EXPECT_EQ(w.d[7], 0x1234u);
}

// Words copied in from elsewhere (a restore) are brought to read-back form in one rewrite, before
// any transfer or command runs on them.
TEST(GteRegisters, TheRewriteBringsCopiedWordsToReadBackForm) {
    Words w;
    w.d[7] = 0xFFFF0001;   // OTZ with garbage above
    w.d[1] = 0x00008000;   // VZ0 not sign-extended
    w.d[14] = 0x00050006;  // SXY2 ...
    w.d[15] = 0x0;         // ... with a stale SXYP
    w.d[9] = 0x0F80;
    w.d[30] = 0x40000000;
    w.c[26] = 0x00008000;  // H not sign-extended
    w.c[31] = 0xFFFFFFFF;  // FLAG is left as stored
    gte_cpu_canonicalize_backing(w.d, w.c);
    EXPECT_EQ(w.d[7], 1u);
    EXPECT_EQ(w.d[1], 0xFFFF8000u);
    EXPECT_EQ(w.d[15], 0x00050006u);
    EXPECT_EQ(w.d[28], 31u);
    EXPECT_EQ(w.d[29], 31u);
    EXPECT_EQ(w.d[31], 1u);
    EXPECT_EQ(w.c[26], 0xFFFF8000u);
    EXPECT_EQ(w.c[31], 0xFFFFFFFFu);
}

TEST(GteRegisters, RestoredNonCanonicalWordsStoreTheReadBackValue) {
    // A savestate saved SXYP stale; after the rewrite, storing the word (as SWC2 does) gives SXY2.
    Words w;
    w.d[14] = 0x00640032;
    w.d[15] = 0x11111111;
    gte_cpu_canonicalize_backing(w.d, w.c);
    EXPECT_EQ(w.d[15], 0x00640032u);
}

// Transfers leave every word as it reads back and take nothing back out of the other words:
// commands and later transfers read the words as they are. Every register of both banks is
// written in turn with values that stress each form (sign bits of both halves, bits past 15,
// LZCS all ones), on words that start in read-back form (LZCR 32 for LZCS 0).
TEST(GteRegisters, EveryTransferLeavesTheWordsInReadBackForm) {
    const uint32_t values[] = {0, 0xFFFFFFFFu, 0x80008000u, 0x7FFF7FFFu, 0x12345678u, 0xFFFF8421u, 0x00018001u};
    Words w;
    w.d[31] = 32;
    for (uint32_t v : values) {
        for (uint32_t bank = 0; bank < 2; ++bank) {
            for (uint32_t reg = 0; reg < 32; ++reg) {
                if (bank == 0)
                    w.mtc2(reg, v);
                else
                    w.ctc2(reg, v);
                for (uint32_t r = 0; r < 32; ++r) {
                    ASSERT_EQ(w.d[r], w.mfc2(r)) << "data " << r << " after bank " << bank << " reg " << reg
                                                 << " value " << std::hex << v;
                    ASSERT_EQ(w.c[r], w.cfc2(r)) << "ctrl " << r << " after bank " << bank << " reg " << reg
                                                 << " value " << std::hex << v;
                }
            }
        }
    }
}

TEST(GteRegisters, WorkingCopyTransfers) {
    GTEState s{};
    gte_mtc2(s, 12, 1);
    gte_mtc2(s, 13, 2);
    gte_mtc2(s, 14, 3);
    EXPECT_EQ(s.SXYP, 3u);
    gte_mtc2(s, 15, 4);
    EXPECT_EQ(s.SXY0, 2u);
    EXPECT_EQ(s.SXY1, 3u);
    EXPECT_EQ(s.SXY2, 4u);
    EXPECT_EQ(gte_mfc2(s, 15), 4u);

    gte_mtc2(s, 28, 0x7FFF);
    EXPECT_EQ(s.IR1, 0xF80);
    EXPECT_EQ(s.IR2, 0xF80);
    EXPECT_EQ(s.IR3, 0xF80);
    EXPECT_EQ(gte_mfc2(s, 29), 0x7FFFu);
    gte_mtc2(s, 29, 0);  // ignored
    gte_mtc2(s, 31, 0);  // ignored
    EXPECT_EQ(gte_mfc2(s, 28), 0x7FFFu);

    gte_mtc2(s, 30, 0xFFFFFFFE);
    EXPECT_EQ(s.LZCR, 31u);
    gte_mtc2(s, 1, 0x12348000);
    EXPECT_EQ(gte_mfc2(s, 1), 0xFFFF8000u);
    gte_mtc2(s, 7, 0xFFFF1234);
    EXPECT_EQ(gte_mfc2(s, 7), 0x1234u);

    gte_ctc2(s, 26, 0x8000);
    EXPECT_EQ(s.H, 0x8000);
    EXPECT_EQ(gte_cfc2(s, 26), 0xFFFF8000u);
    gte_ctc2(s, 31, 0xFFFFFFFF);
    EXPECT_EQ(gte_cfc2(s, 31), 0xFFFFF000u);
    gte_ctc2(s, 4, 0x1234);
    EXPECT_EQ(s.RT[8], 0x1234);
    gte_ctc2(s, 1, 0x00020001);  // RT13, RT21
    EXPECT_EQ(s.RT[2], 1);
    EXPECT_EQ(s.RT[3], 2);
    EXPECT_EQ(gte_cfc2(s, 1), 0x00020001u);
    EXPECT_EQ(gte_mfc2(s, 40), 0u);
    EXPECT_EQ(gte_cfc2(s, 40), 0u);
}

TEST(GteRegisters, LoadAndStoreRoundTripCanonicalWords) {
    Words w;
    for (int i = 0; i < 32; ++i) {
        w.d[i] = 0x9E3779B9u * (uint32_t)(i + 1);
        w.c[i] = 0x7F4A7C15u * (uint32_t)(i + 3);
    }
    gte_cpu_canonicalize_backing(w.d, w.c);
    w.c[31] = gte_flag_from_write(w.c[31]) & 0x7FFFFFFFu;  // what a load keeps of FLAG
    GTEState s;
    gte_state_load(s, w.d, w.c);
    Words out;
    gte_state_store(s, out.d, out.c);
    EXPECT_EQ(0, std::memcmp(w.d, out.d, sizeof w.d));
    EXPECT_EQ(0, std::memcmp(w.c, out.c, sizeof w.c));
}

}  // namespace
