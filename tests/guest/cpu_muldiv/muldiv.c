/* MULT, MULTU, DIV, DIVU (division by zero and the one overflowing quotient included), MFHI,
   MFLO, MTHI and MTLO. The raw instructions are used: the assembler's DIV macro would add its
   own zero check. */
#include "tty.h"

typedef unsigned int u32;

/* For the multiplies, hi and lo are the upper and lower halves of the 64-bit product; for the
   divides, hi is the remainder and lo the quotient. Signed division truncates toward zero: -7/2
   gives lo = -3 and hi = -1. */
struct Case {
    const char* name;
    int op; /* 0 mult, 1 multu, 2 div, 3 divu */
    u32 a, b, hi, lo;
};

/* Dividing by zero raises no exception: hi keeps the dividend, and lo is all ones, or 1 when a
   signed dividend is negative, as in -5/0. */
static const struct Case k_cases[] = {
    {"mult -2*3", 0, 0xFFFFFFFEu, 3, 0xFFFFFFFFu, 0xFFFFFFFAu},
    {"mult min*min", 0, 0x80000000u, 0x80000000u, 0x40000000u, 0},
    {"mult max*max", 0, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x3FFFFFFFu, 0x00000001u},
    {"mult 0", 0, 0, 0xFFFFFFFFu, 0, 0},
    {"multu big*big", 1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x00000001u},
    {"multu 65536^2", 1, 0x10000u, 0x10000u, 1, 0},
    {"div 7/2", 2, 7, 2, 1, 3},
    {"div -7/2", 2, 0xFFFFFFF9u, 2, 0xFFFFFFFFu, 0xFFFFFFFDu},
    {"div 7/-2", 2, 7, 0xFFFFFFFEu, 1, 0xFFFFFFFDu},
    {"div min/-1", 2, 0x80000000u, 0xFFFFFFFFu, 0, 0x80000000u},
    {"div -5/0", 2, 0xFFFFFFFBu, 0, 0xFFFFFFFBu, 1},
    {"div 5/0", 2, 5, 0, 5, 0xFFFFFFFFu},
    {"div 0/0", 2, 0, 0, 0, 0xFFFFFFFFu},
    {"divu 7/0", 3, 7, 0, 7, 0xFFFFFFFFu},
    {"divu big/16", 3, 0xFFFFFFFFu, 16, 15, 0x0FFFFFFFu},
    {"divu min/-1 is unsigned", 3, 0x80000000u, 0xFFFFFFFFu, 0x80000000u, 0},
};

/* MFHI and MFLO share one asm statement with the operation, so the compiler can't place code that
   changes HI or LO between them. */
static void run(int op, u32 a, u32 b, u32* hi, u32* lo) {
    switch (op) {
    case 0:
        __asm__ volatile("mult %2, %3\n\tmfhi %0\n\tmflo %1" : "=r"(*hi), "=r"(*lo) : "r"(a), "r"(b));
        break;
    case 1:
        __asm__ volatile("multu %2, %3\n\tmfhi %0\n\tmflo %1" : "=r"(*hi), "=r"(*lo) : "r"(a), "r"(b));
        break;
    case 2:
        /* Naming $zero as the destination selects the bare instruction instead of the macro. */
        __asm__ volatile("div $zero, %2, %3\n\tmfhi %0\n\tmflo %1" : "=r"(*hi), "=r"(*lo) : "r"(a), "r"(b));
        break;
    default:
        __asm__ volatile("divu $zero, %2, %3\n\tmfhi %0\n\tmflo %1" : "=r"(*hi), "=r"(*lo) : "r"(a), "r"(b));
        break;
    }
}

int main(void) {
    for (unsigned i = 0; i < sizeof k_cases / sizeof k_cases[0]; ++i) {
        const struct Case* c = &k_cases[i];
        /* No row expects either pattern, so a result left unwritten would show as a mismatch. */
        u32 hi = 0x5A5A5A5Au, lo = 0xA5A5A5A5u;
        run(c->op, c->a, c->b, &hi, &lo);
        if (hi != c->hi || lo != c->lo) {
            tty_printf("FAIL %s: hi 0x%08X lo 0x%08X, want hi 0x%08X lo 0x%08X\n", c->name, hi, lo, c->hi, c->lo);
            ++guest_failures;
        }
    }
    u32 hi, lo;
    /* Both writes come before both reads, and the values differ, so mixing up HI and LO would fail
       the checks. */
    __asm__ volatile("mthi %2\n\tmtlo %3\n\tmfhi %0\n\tmflo %1" : "=r"(hi), "=r"(lo) : "r"(0xCAFEu), "r"(0xBEEFu));
    GUEST_CHECK_EQ(hi, 0xCAFE);
    GUEST_CHECK_EQ(lo, 0xBEEF);
    return guest_verdict("cpu_muldiv");
}
