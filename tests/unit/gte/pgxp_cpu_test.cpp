// CPU hooks: shadows and scalars through loads, stores, ALU results, multiply/divide and COP2
// moves. Expected values are worked out by hand from the rules in each case's comment.
#include "tests/unit/gte/pgxp_fixture.h"

using namespace pgxp_test;

namespace {

// Word-aligned, so offsets 1 to 3 stay within the same shadow slot and the low two address bits
// pick the byte or half.
constexpr uint32_t kMem = 0x80008000u;

// A scalar is a precise value kept beside a register's guest integer. The store accepts it when it
// lies close to that integer, and marks it rounded when its floor is a different integer. Here
// 0.75 above and 0.1 below are accepted, while 2.5 above is not.
TEST_F(Pgxp, HalfwordStoreTakesTheScalarOnlyWithinItsWindow) {
    struct Case {
        double scalar;
        uint16_t flags;  // of the stored half (x) afterwards
        int32_t x;
        const char* why;
    };
    const Case cases[] = {
        {10.75, PGXP_X_VALID, (int32_t)(10.75 * kPx), "floor 10 = guest 10: valid, not rounded"},
        {9.9, PGXP_X_VALID | PGXP_X_ROUNDED, (int32_t)(9.9 * kPx), "floor 9 differs from 10: rounded"},
        {12.5, 0, 0, "2.5 above the guest: nothing through the scalar path"},
    };
    pgxp_set_cpu_mode(1);
    for (const Case& c : cases) {
        *pgxp_test_slot(kMem) = shadow(0, 0, 0, 0);
        gpr(8) = shadow(10, 0, 0, 0);  // plain: no shadow path either
        set_scalar(8, c.scalar, 10);
        psx_pgxp_store(nullptr, itype(0x29, 4, 8, 0), kMem, 10);
        const PGXPValue& s = *pgxp_test_slot(kMem);
        EXPECT_EQ(s.flags & (PGXP_X_VALID | PGXP_X_ROUNDED), c.flags) << c.why;
        EXPECT_EQ(s.raw, 10u) << c.why;
        // A coordinate means something only while its valid flag is set, so x is not compared for
        // the refused scalar.
        if (c.flags) {
            EXPECT_EQ(s.x, c.x) << c.why;
        }
    }
}

TEST_F(Pgxp, HalfwordStoreFromARegisterShadowFillsTheHighHalf) {
    *pgxp_test_slot(kMem) = shadow(0x00000005u, 5 * kPx + 100, 0, PGXP_X_VALID);
    // The register holds 48.5 in x, with guest value 0x30. Address bit 1 selects the high half, so
    // x and its rounded flag must arrive as the slot's y and Y_ROUNDED, while the low half keeps 5
    // and its fraction.
    gpr(9) = shadow(0x00000030u, 48 * kPx + 0x8000, 0, PGXP_X_VALID | PGXP_X_ROUNDED);
    psx_pgxp_store(nullptr, itype(0x29, 4, 9, 2), kMem + 2, 0x30);
    const PGXPValue& s = *pgxp_test_slot(kMem);
    EXPECT_EQ(s.raw, 0x00300005u);
    EXPECT_EQ(s.x, 5 * kPx + 100) << "the other half stays";
    EXPECT_EQ(s.y, 48 * kPx + 0x8000);
    EXPECT_EQ(s.flags, PGXP_X_VALID | PGXP_Y_VALID | PGXP_Y_ROUNDED);
}

// A scalar describes the whole 32-bit integer, so the word store splits it: x takes -9.25, and y
// takes the upper half of 0xFFFFFFF6, which is 0xFFFF or -1. The floor matters for negatives,
// since truncation would give -9 and wrongly mark the value as rounded.
TEST_F(Pgxp, WordStoreFromAScalarInCpuMode) {
    pgxp_set_cpu_mode(1);
    gpr(8) = shadow(0xFFFFFFF6u, 0, 0, 0);  // guest -10
    set_scalar(8, -9.25, 0xFFFFFFF6u);
    psx_pgxp_store(nullptr, itype(0x2B, 4, 8, 0), kMem, 0xFFFFFFF6u);
    const PGXPValue& s = *pgxp_test_slot(kMem);
    EXPECT_EQ(s.x, (int32_t)(-9.25 * kPx));
    EXPECT_EQ(s.y, (int32_t)0xFFFF0000);
    EXPECT_EQ(s.flags, PGXP_X_VALID | PGXP_Y_VALID) << "floor(-9.25) is the guest's -10: not rounded";
}

TEST_F(Pgxp, PartialStoresInvalidateOrNarrowTheSlot) {
    struct Case {
        uint32_t word;
        uint32_t address;
        bool current;
        uint16_t flags;
        uint32_t raw;
        const char* why;
    };
    const uint16_t xy = PGXP_X_VALID | PGXP_Y_VALID;
    // SWL at low bits 1 writes bytes 0 and 1, and SWR at low bits 2 writes bytes 2 and 3, so
    // neither replaces the word and the slot goes stale. SB replaces one byte: 0xBB at offset 1
    // turns 0x00332211 into 0x0033BB11, which ruins x but leaves y intact. Z is dropped in both SB
    // cases.
    const Case cases[] = {
        {itype(0x2A, 4, 8, 1), kMem + 1, false, 0, 0, "SWL at low bits 1 only part-writes: stale"},
        {itype(0x2E, 4, 8, 2), kMem + 2, false, 0, 0, "SWR at low bits 2 as well"},
        {itype(0x2A, 4, 8, 3), kMem + 3, true, xy, 0x00AA00BBu, "SWL at low bits 3 writes the whole word"},
        {itype(0x28, 4, 8, 1), kMem + 1, true, PGXP_Y_VALID, 0x0033BB11u, "SB keeps the other half"},
        {itype(0x28, 4, 8, 3), kMem + 3, true, PGXP_X_VALID, 0xBB332211u, "SB into the high half"},
    };
    for (const Case& c : cases) {
        *pgxp_test_slot(kMem) = shadow(0x00332211u, 0x2211 * kPx, 0x33 * kPx, xy | PGXP_Z_VALID, 9);
        gpr(8) = shadow(0x00AA00BBu, 0xBB * kPx, 0xAA * kPx, xy);
        psx_pgxp_store(nullptr, c.word, c.address, 0x00AA00BBu);
        const PGXPValue& s = *pgxp_test_slot(kMem);
        EXPECT_EQ(current(s), c.current) << c.why;
        // The flags and raw columns hold mere zeros for a stale slot, so they must not be
        // compared.
        if (!c.current) continue;
        EXPECT_EQ(s.flags, c.flags) << c.why;
        EXPECT_EQ(s.raw, c.raw) << c.why;
    }
}

TEST_F(Pgxp, HalfwordLoadTakesThePreciseHalf) {
    *pgxp_test_slot(kMem) =
        shadow(0x00640032u, 50 * kPx + 7, 100 * kPx + 9, PGXP_X_VALID | PGXP_Y_VALID | PGXP_Y_ROUNDED);
    // The high half is loaded, so the slot's y and its rounded flag move to the register's x. The
    // register's upper half is the sign extension of 100, which is exactly 0, and so y is valid
    // too.
    psx_pgxp_load(nullptr, itype(0x21, 4, 10, 2), kMem + 2, 100);
    EXPECT_EQ(gpr(10).x, 100 * kPx + 9);
    EXPECT_EQ(gpr(10).y, 0) << "the exact sign extension";
    EXPECT_EQ(gpr(10).flags, PGXP_X_VALID | PGXP_Y_VALID | PGXP_X_ROUNDED);
    psx_pgxp_load(nullptr, itype(0x21, 4, 10, 0), kMem, 51);  // memory says 50
    EXPECT_EQ(gpr(10).flags, PGXP_Y_VALID) << "a different half: only the extension bits";
    // Opcode 0x20 is LB. The loaded value matches the low byte in memory, yet a byte load clears
    // both coordinates, including the extension bits that a mismatched LH keeps.
    psx_pgxp_load(nullptr, itype(0x20, 4, 10, 0), kMem, 0x32);
    EXPECT_EQ(gpr(10).flags, 0) << "bytes carry nothing";
}

// ALU results: a source shadow in r8 (and r9), the instruction, and the destination r10.
TEST_F(Pgxp, AluResultsFollowTheirRules) {
    // v8 and v9 are the guest values of the source registers, and result is what the guest
    // instruction produced. The hook gets the result handed to it and derives the shadow alone. x
    // and y count only where flags marks them valid.
    struct Case {
        uint32_t word;
        PGXPValue s8, s9;
        uint32_t v8, v9, result;
        int cpu;
        uint16_t flags;
        int32_t x, y;
        const char* why;
    };
    const uint16_t xy = PGXP_X_VALID | PGXP_Y_VALID;
    const PGXPValue none{};
    // ANDI example: 0xF805 is -2043 as a signed half and the shadow sits 0.5 above it. Masking
    // gives 5, a shift of 2048, so the shadow becomes 5.5. The ADDIU cases add to the low half and
    // leave y alone, so a carry such as 0x8001 + 0x7FFF = 0x10000 loses precision. Several
    // instructions appear with CPU mode on and off, to show that moves, LUI, this ANDI and this
    // ORI work without it while real offsets and shifts need it.
    const Case cases[] = {
        {itype(0x0C, 8, 10, 0x7FF), shadow(0xF805u, (int32_t)(-2042.5 * kPx), 0, xy), none, 0xF805u, 0, 0x005u, 0, xy,
         (int32_t)(5.5 * kPx), 0, "ANDI 0x7FF keeps bits 0-10: -2042.5 moves to 5.5"},
        {itype(0x09, 8, 10, 0x7FFF), shadow(0x8001u, (int32_t)0x80010000u, 0, xy), none, 0x8001u, 0, 0x10000u, 1, 0, 0,
         0, "ADDIU 0x7FFF carries out of the low half: plain"},
        {itype(0x09, 8, 10, 16), shadow(0x00200010u, 16 * kPx + 0x4000, 32 * kPx, xy | PGXP_Z_VALID, 77), none,
         0x00200010u, 0, 0x00200020u, 1, xy | PGXP_Z_VALID, 32 * kPx + 0x4000, 32 * kPx, "ADDIU moves x in CPU mode"},
        {itype(0x09, 8, 10, 16), shadow(0x00200010u, 16 * kPx + 0x4000, 32 * kPx, xy), none, 0x00200010u, 0,
         0x00200020u, 0, 0, 0, 0, "without CPU mode the offset is plain"},
        {itype(0x09, 8, 10, 0), shadow(0x00200010u, 16 * kPx + 0x4000, 32 * kPx, xy), none, 0x00200010u, 0, 0x00200010u,
         0, xy, 16 * kPx + 0x4000, 32 * kPx, "ADDIU 0 is a move in any mode"},
        {rtype(0x21, 8, 9, 10), shadow(0x00200010u, 16 * kPx + 0x4000, 32 * kPx + 0x100, xy),
         shadow(0x00050003u, 0, 0, 0), 0x00200010u, 0x00050003u, 0x00250013u, 1, xy, 19 * kPx + 0x4000,
         37 * kPx + 0x100, "ADDU: x = rs.x + 3, y = rs.y + 5"},
        {rtype(0x02, 0, 8, 10, 16), shadow(0x00640032u, 50 * kPx, 100 * kPx + 0x8000, xy | PGXP_Y_ROUNDED), none,
         0x00640032u, 0, 0x64u, 1, xy | PGXP_X_ROUNDED, 100 * kPx + 0x8000, 0, "SRL 16: x = the old y"},
        {rtype(0x00, 0, 8, 10, 16), shadow(0x0032u, 50 * kPx + 0x8000, 0, xy), none, 0x32u, 0, 0x00320000u, 1, xy, 0,
         50 * kPx + 0x8000, "SLL 16: y = the old x"},
        {rtype(0x02, 0, 8, 10, 16), shadow(0x00640032u, 50 * kPx, 100 * kPx + 0x8000, xy), none, 0x00640032u, 0, 0x64u,
         0, 0, 0, 0, "shifts are plain without CPU mode"},
        {rtype(0x25, 8, 0, 10), shadow(0x00640032u, 50 * kPx + 1, 100 * kPx + 2, xy), none, 0x00640032u, 0, 0x00640032u,
         0, xy, 50 * kPx + 1, 100 * kPx + 2, "OR with zero is a move"},
        {itype(0x0F, 0, 10, 0x1234), none, none, 0, 0, 0x12340000u, 0, xy, 0, 0x12340000, "LUI is exact"},
        {itype(0x0D, 8, 10, 0x0040), shadow(0x00120000u, 0, 0x12 * kPx + 0x10, PGXP_Y_VALID), none, 0x00120000u, 0,
         0x00120040u, 0, xy, 0x40 * kPx, 0x12 * kPx + 0x10, "ORI into an empty low half"},
        {rtype(0x2A, 8, 9, 10), shadow(1, kPx, 0, xy), shadow(2, 0, 0, 0), 1, 2, 1, 1, 0, 0, 0, "SLT: plain"},
    };
    for (const Case& c : cases) {
        pgxp_set_cpu_mode(c.cpu);
        // A shadow with gen 0 stands for no shadow at all, which is how the table's none entries
        // reach the registers.
        gpr(8) = c.s8.gen ? c.s8 : PGXPValue{};
        gpr(9) = c.s9.gen ? c.s9 : PGXPValue{};
        // Clears the destination so that the result of the case before can't satisfy the checks.
        gpr(10) = PGXPValue{};
        // Primary opcode 0 means the operation is in the low six bits. For immediate instructions
        // fn is just a filler, and the tests on the opcode below keep it from being taken for SLL,
        // which is also 0.
        const uint32_t fn = c.word >> 26 == 0 ? c.word & 63u : 0;
        uint32_t a = c.v8, b = c.v9;
        // SLL, SRL and SRA pass the shift amount from bits 6 to 10 as the second operand, not a
        // register value.
        if (c.word >> 26 == 0 && (fn == 0x00 || fn == 0x02 || fn == 0x03)) b = (c.word >> 6) & 31u;
        // Immediate instructions pass the raw 16 bits without sign extension.
        if (c.word >> 26 != 0) b = c.word & 0xFFFFu;
        psx_pgxp_alu(nullptr, c.word, c.result, a, b);
        const PGXPValue& d = gpr(10);
        // Even a plain result must leave a current shadow with the new raw value and no valid
        // flags. Otherwise r10 would still describe whatever it held before.
        EXPECT_TRUE(current(d)) << c.why;
        EXPECT_EQ(d.raw, c.result) << c.why;
        EXPECT_EQ(d.flags, c.flags) << c.why;
        if (c.flags & PGXP_X_VALID) {
            EXPECT_EQ(d.x, c.x) << c.why;
        }
        if (c.flags & PGXP_Y_VALID) {
            EXPECT_EQ(d.y, c.y) << c.why;
        }
    }
}

TEST_F(Pgxp, MultiplyAndDivideScalars) {
    struct Case {
        uint32_t fn;
        double s8;
        uint32_t v8, v9, lo, hi;
        bool known;
        double value;
        const char* why;
    };
    // The product has to fit in a signed 32-bit LO: 1.5 * 0x40000000 is 0x60000000 and fits, while
    // a guest product of 2 * 0x40000000 = 0x80000000 does not. Division works on the precise
    // operands, so 7.5 / 2 gives 3.75 although the guest's LO is 3.
    const Case cases[] = {
        {0x18, 1.5, 1, 4, 4, 0, true, 6.0, "MULT: 1.5 x 4"},
        {0x19, 1.5, 1, 0x80000000u, 0x80000000u, 0, false, 0, "MULTU with bit 31 set"},
        {0x1A, 7.5, 7, 2, 3, 1, true, 3.75, "DIV: 7.5 / 2"},
        {0x1A, 7.5, 7, 0, 0xFFFFFFFFu, 7, false, 0, "DIV by zero"},
        {0x1A, 0, 0x80000000u, 0xFFFFFFFFu, 0x80000000u, 0, false, 0, "DIV of 0x80000000 by -1"},
        {0x18, 1.5, 1, 0x40000000u, 0x40000000u, 0, true, 1.5 * 0x40000000, "the product fits in 32 bits"},
        {0x18, 1.5, 2, 0x40000000u, 0, 0, false, 0, "0x80000000 does not fit"},
    };
    pgxp_set_cpu_mode(1);
    for (const Case& c : cases) {
        gpr(8) = PGXPValue{};
        gpr(9) = PGXPValue{};
        // An s8 of 0 in the table means r8 has no scalar, not a scalar of zero. Clearing gen also
        // removes the one the previous case set.
        if (c.s8 != 0)
            set_scalar(8, c.s8, c.v8);
        else
            gpr_s(8).gen = 0;
        // r9 has no scalar in any case, so its guest integer serves as the second factor or the
        // divisor.
        gpr_s(9).gen = 0;
        psx_pgxp_muldiv(nullptr, rtype(c.fn, 8, 9, 0), c.hi, c.lo, c.v8, c.v9);
        double v = 0;
        uint32_t guest = 0;
        // Indices 32 and 33 continue after the 32 general registers and hold HI and LO. The
        // precise result is expected in LO.
        EXPECT_EQ(pgxp_debug_scalar(1, 33, &v, &guest) == 1, c.known) << c.why;
        if (c.known) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.why;
            EXPECT_EQ(guest, c.lo) << c.why;
        }
        EXPECT_EQ(pgxp_debug_scalar(1, 32, nullptr, nullptr), 0) << "HI never has one";
        // LO's raw word must follow the guest even in the cases where no scalar is known.
        EXPECT_EQ(gpr(33).raw, c.lo);
    }
}

TEST_F(Pgxp, Cop2MovesKeepTheScreenFifoInStep) {
    const uint16_t xy = PGXP_X_VALID | PGXP_Y_VALID;
    // Gives the three FIFO entries the raw words 0x10, 0x11 and 0x12, so the push below can be
    // seen as a shift: 0x11 moves to register 12 and 0x12 to register 13.
    for (uint32_t i = 0; i < 3; ++i) pgxp_test_seed_gte_sxy(i, 0x10 + i, (int32_t)(i + 1) * kPx, 0, 0, 1);
    gpr(8) = shadow(0x00200030u, 48 * kPx + 0x2000, 32 * kPx + 0x1000, xy);
    // MTC2 to SXYP: the GTE's write pushes the FIFO, then the hook puts the moved shadow in place.
    pgxp_gte_reg_written(15, 0x00200030u);
    psx_pgxp_cop2(nullptr, cop2mv(4, 8, 15), 0x00200030u, 0);
    EXPECT_EQ(gte(12).raw, 0x11u);
    EXPECT_EQ(gte(13).raw, 0x12u);
    EXPECT_EQ(gte(14).x, 48 * kPx + 0x2000);
    EXPECT_EQ(gte(15).x, 48 * kPx + 0x2000);
    // MFC2 copies both coordinates back to a CPU register with their fractions and flags
    // unchanged.
    psx_pgxp_cop2(nullptr, cop2mv(0, 9, 14), 0x00200030u, 0);
    EXPECT_EQ(gpr(9).x, 48 * kPx + 0x2000);
    EXPECT_EQ(gpr(9).y, 32 * kPx + 0x1000);
    EXPECT_EQ(gpr(9).flags, xy);
    // SWC2 and LWC2 through memory.
    psx_pgxp_cop2(nullptr, itype(0x3A, 4, 14, 0), 0x00200030u, kMem);
    // Opcode 0x3A is SWC2 and 0x32 is LWC2. The store has to fill the slot first, because the load
    // takes its precise value from there.
    EXPECT_EQ(pgxp_test_slot(kMem)->x, 48 * kPx + 0x2000);
    psx_pgxp_cop2(nullptr, itype(0x32, 4, 12, 0), 0x00200030u, kMem);
    EXPECT_EQ(gte(12).x, 48 * kPx + 0x2000);
    // MTC2 of an IR register carries the scalar in CPU mode.
    pgxp_set_cpu_mode(1);
    set_scalar(8, 3.25, 3);
    // Register 9 is IR1. The moved word 3 equals the guest value that the scalar 3.25 was set
    // with, so the two still belong together.
    psx_pgxp_cop2(nullptr, cop2mv(4, 8, 9), 3, 0);
    double v = 0;
    // The first argument picks the register bank: 2 for the GTE here, 1 for the CPU registers in
    // the multiply and divide test.
    EXPECT_EQ(pgxp_debug_scalar(2, 9, &v, nullptr), 1);
    EXPECT_DOUBLE_EQ(v, 3.25);
}

// Both instructions would normally leave a trace: a word store of a register with a shadow, and an
// OR with zero, which is a move even without CPU mode. Between begin and end neither may touch its
// destination, so the slot and r10 stay without a current shadow.
TEST_F(Pgxp, HooksDoNothingWhileSuppressed) {
    gpr(8) = shadow(0x00200030u, kPx, kPx, 3);
    pgxp_suppress_begin();
    psx_pgxp_store(nullptr, itype(0x2B, 4, 8, 0), kMem, 0x00200030u);
    psx_pgxp_alu(nullptr, rtype(0x25, 8, 0, 10), 0x00200030u, 0x00200030u, 0);
    pgxp_suppress_end();
    EXPECT_FALSE(current(*pgxp_test_slot(kMem)));
    EXPECT_FALSE(current(gpr(10)));
}

}  // namespace
