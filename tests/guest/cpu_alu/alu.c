/* ALU, shift, compare and immediate instructions, each run as the exact instruction through
   inline assembly, against values worked out from the R3000A's definitions. */
#include "tty.h"

/* Checks instructions in two ways, according to where their operands live. Register forms are
   wrapped in functions of one shape, so a table can pair each with operands and a wanted result,
   and main runs the rows in a loop. Immediate forms carry a constant inside the instruction, so
   they expand in place through macros and are checked one by one. Table mismatches are added to
   guest_failures directly, before main ends with the verdict. */
typedef unsigned int u32;
typedef u32 (*Op2)(u32, u32);

/* insn has to be a string literal, because it is joined to the operand template at compile time.
   Each use makes a real function whose address k_cases can hold. */
#define OP2(name, insn)                                                  \
    static u32 name(u32 a, u32 b) {                                      \
        u32 r;                                                           \
        __asm__ volatile(insn " %0, %1, %2" : "=r"(r) : "r"(a), "r"(b)); \
        return r;                                                        \
    }
OP2(op_addu, "addu")
OP2(op_subu, "subu")
OP2(op_and, "and")
OP2(op_or, "or")
OP2(op_xor, "xor")
OP2(op_nor, "nor")
OP2(op_slt, "slt")
OP2(op_sltu, "sltu")
/* Shifts by register: rd = rt shifted by rs & 31 (a = rt, b = rs). */
OP2(op_sllv, "sllv")
OP2(op_srlv, "srlv")
OP2(op_srav, "srav")

/* ADD and SUB only where they cannot overflow (an overflow traps on the hardware). */
OP2(op_add, "add")
OP2(op_sub, "sub")

struct Case2 {
    const char* name;
    Op2 op;
    /* For the shifts, a is the value and b the count; for the others they are the left and right
       operands. */
    u32 a, b, want;
};

/* Rows sit in contrasting groups. 0xFFFFFFFF against 1 gives 1 under slt, as -1, but 0 under sltu.
   Shift counts use the low five bits, so 33 acts as 1 and 36 as 4. srav copies the sign bit down:
   0xF0000000 by 4 gives 0xFF000000, while 0x70000000 gives 0x07000000. */
static const struct Case2 k_cases[] = {
    {"addu wrap", op_addu, 0xFFFFFFFFu, 1, 0},
    {"addu carry into sign", op_addu, 0x7FFFFFFFu, 1, 0x80000000u},
    {"addu", op_addu, 0x12345678u, 0x11111111u, 0x23456789u},
    {"add", op_add, 0xFFFFFFFBu, 3, 0xFFFFFFFEu},
    {"subu borrow", op_subu, 0, 1, 0xFFFFFFFFu},
    {"subu", op_subu, 0x80000000u, 1, 0x7FFFFFFFu},
    {"sub", op_sub, 10, 3, 7},
    {"and", op_and, 0xF0F0FF00u, 0x0FF0F0F0u, 0x00F0F000u},
    {"or", op_or, 0xF0F0FF00u, 0x0FF0F0F0u, 0xFFF0FFF0u},
    {"xor", op_xor, 0xF0F0FF00u, 0x0FF0F0F0u, 0xFF000FF0u},
    {"nor", op_nor, 0xF0F0FF00u, 0x0FF0F0F0u, 0x000F000Fu},
    {"slt -1 < 1", op_slt, 0xFFFFFFFFu, 1, 1},
    {"slt 1 < -1", op_slt, 1, 0xFFFFFFFFu, 0},
    {"slt min < max", op_slt, 0x80000000u, 0x7FFFFFFFu, 1},
    {"slt equal", op_slt, 5, 5, 0},
    {"sltu big < 1", op_sltu, 0xFFFFFFFFu, 1, 0},
    {"sltu 1 < big", op_sltu, 1, 0xFFFFFFFFu, 1},
    {"sltu 0 < 1", op_sltu, 0, 1, 1},
    {"sltu equal", op_sltu, 5, 5, 0},
    {"sllv by 33 is by 1", op_sllv, 1, 33, 2},
    {"sllv 31", op_sllv, 0x80000001u, 31, 0x80000000u},
    {"sllv 4", op_sllv, 0x12345678u, 4, 0x23456780u},
    {"srlv 31", op_srlv, 0x80000000u, 31, 1},
    {"srlv by 36 is by 4", op_srlv, 0xF0000000u, 36, 0x0F000000u},
    {"srav 31", op_srav, 0x80000000u, 31, 0xFFFFFFFFu},
    {"srav negative", op_srav, 0xF0000000u, 4, 0xFF000000u},
    {"srav positive", op_srav, 0x70000000u, 4, 0x07000000u},
};

/* The "i" constraint demands a compile-time constant, which rules out a function taking imm as an
   argument. The block's last expression, r_, is the macro's value. */
#define IMM(insn, a, imm)                                                   \
    ({                                                                      \
        u32 r_;                                                             \
        __asm__ volatile(insn " %0, %1, %2" : "=r"(r_) : "r"(a), "i"(imm)); \
        r_;                                                                 \
    })
/* sa goes into a five-bit field, so it must be 0 to 31. */
#define SHIFT(insn, a, sa)                                                 \
    ({                                                                     \
        u32 r_;                                                            \
        __asm__ volatile(insn " %0, %1, %2" : "=r"(r_) : "r"(a), "i"(sa)); \
        r_;                                                                \
    })

/* volatile makes each use a load at run time, so the compiler cannot treat the operands as known
   constants. */
static volatile u32 v_max = 0x7FFFFFFFu, v_five = 5, v_ten = 10, v_m1 = 0xFFFFFFFFu, v_zero = 0, v_fffe = 0xFFFFFFFEu,
                    v_all = 0xFFFFFFFFu, v_hi = 0x12340000u, v_pat = 0x12345678u, v_min = 0x80000000u;

int main(void) {
    for (unsigned i = 0; i < sizeof k_cases / sizeof k_cases[0]; ++i) {
        const struct Case2* c = &k_cases[i];
        const u32 got = c->op(c->a, c->b);
        /* A mismatch is reported and counted without leaving the loop, so one run shows every
           failing row. */
        if (got != c->want) {
            tty_printf("FAIL %s: 0x%08X op 0x%08X = 0x%08X, want 0x%08X\n", c->name, c->a, c->b, got, c->want);
            ++guest_failures;
        }
    }

    GUEST_CHECK_EQ(IMM("addiu", v_max, 1), 0x80000000u);
    /* The immediate is sign-extended: 5 + (-6) is -1, or 0xFFFFFFFF. */
    GUEST_CHECK_EQ(IMM("addiu", v_five, -6), 0xFFFFFFFFu);
    /* addi traps on signed overflow, so its operands stay well inside the range. */
    GUEST_CHECK_EQ(IMM("addi", v_ten, -3), 7);
    GUEST_CHECK_EQ(IMM("slti", v_m1, 0), 1);
    GUEST_CHECK_EQ(IMM("slti", v_zero, -1), 0);
    GUEST_CHECK_EQ(IMM("sltiu", v_zero, -1), 1); /* against 0xFFFFFFFF, unsigned */
    /* -1 is sign-extended first and then compared unsigned: 0xFFFFFFFE is below 0xFFFFFFFF, while
       the equal value in the next check is not. */
    GUEST_CHECK_EQ(IMM("sltiu", v_fffe, -1), 1);
    GUEST_CHECK_EQ(IMM("sltiu", v_all, -1), 0);
    GUEST_CHECK_EQ(IMM("andi", v_all, 0x8000), 0x8000); /* zero-extended */
    GUEST_CHECK_EQ(IMM("ori", v_hi, 0xFFFF), 0x1234FFFFu);
    /* Zero extension leaves the upper half untouched; a sign-extended 0x8001 would give 0x00007FFE
       instead. */
    GUEST_CHECK_EQ(IMM("xori", v_all, 0x8001), 0xFFFF7FFEu);

    GUEST_CHECK_EQ(SHIFT("sll", v_pat, 0), 0x12345678u);
    GUEST_CHECK_EQ(SHIFT("sll", v_pat, 8), 0x34567800u);
    GUEST_CHECK_EQ(SHIFT("srl", v_min, 31), 1);
    /* The sign bit fills the vacated places, so 0x80000000 becomes 0xF8000000; in the next check
       the sign is 0 and nothing remains. */
    GUEST_CHECK_EQ(SHIFT("sra", v_min, 4), 0xF8000000u);
    GUEST_CHECK_EQ(SHIFT("sra", v_pat, 31), 0);

    u32 lui, zero;
    __asm__ volatile("lui %0, 0x8001" : "=r"(lui));
    /* lui fills the upper half and clears the lower 16 bits. */
    GUEST_CHECK_EQ(lui, 0x80010000u);
    /* Register 0 stays 0 whatever is written to it. */
    __asm__ volatile(".set noat\n\taddiu $0, $0, 5\n\tlui $0, 0x1234\n\tmove %0, $0\n\t.set at" : "=r"(zero));
    /* The move reads register 0 after both writes, so a write that stuck would show here as a
       nonzero value. */
    GUEST_CHECK_EQ(zero, 0);
    return guest_verdict("cpu_alu");
}
