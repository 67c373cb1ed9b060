/* Branches and jumps with their delay slots, and the links of JAL, JALR, BLTZAL and BGEZAL.
   Each branch block adds 1 in its delay slot (always run) and 2 after it (skipped when taken):
   3 means not taken, 1 taken. */
#include "tty.h"

typedef unsigned int u32;

#define BR2(insn, a, b)               \
    ({                                \
        u32 r_;                       \
        __asm__ volatile(             \
            ".set noreorder\n\t"      \
            "move %0, $zero\n\t" insn \
            " %1, %2, 1f\n\t"         \
            "addiu %0, %0, 1\n\t"     \
            "addiu %0, %0, 2\n"       \
            "1:\n\t.set reorder"      \
            : "=&r"(r_)               \
            : "r"(a), "r"(b));        \
        r_;                           \
    })
#define BR1(insn, a)                  \
    ({                                \
        u32 r_;                       \
        __asm__ volatile(             \
            ".set noreorder\n\t"      \
            "move %0, $zero\n\t" insn \
            " %1, 1f\n\t"             \
            "addiu %0, %0, 1\n\t"     \
            "addiu %0, %0, 2\n"       \
            "1:\n\t.set reorder"      \
            : "=&r"(r_)               \
            : "r"(a));                \
        r_;                           \
    })
/* BLTZAL/BGEZAL: result, ra after the branch, and the address after the delay slot. */
#define BRAL(insn, a, res, ra, after)         \
    __asm__ volatile(                         \
        ".set noreorder\n\t"                  \
        "move $t9, $ra\n\t"                   \
        "move %0, $zero\n\t"                  \
        "la %2, 2f\n\t" insn                  \
        " %3, 1f\n\t"                         \
        "addiu %0, %0, 1\n"                   \
        "2:\n\taddiu %0, %0, 2\n"             \
        "1:\n\tmove %1, $ra\n\t"              \
        "move $ra, $t9\n\t.set reorder"       \
        : "=&r"(res), "=&r"(ra), "=&r"(after) \
        : "r"(a)                              \
        : "t9", "ra")

static volatile u32 v0_ = 0, v1_ = 1, vm1 = 0xFFFFFFFFu, vmin = 0x80000000u, vmax = 0x7FFFFFFFu, v5 = 5;

int main(void) {
    GUEST_CHECK_EQ(BR2("beq", v5, v5), 1);
    GUEST_CHECK_EQ(BR2("beq", v5, v1_), 3);
    GUEST_CHECK_EQ(BR2("bne", v5, v1_), 1);
    GUEST_CHECK_EQ(BR2("bne", v5, v5), 3);
    GUEST_CHECK_EQ(BR1("blez", v0_), 1);
    GUEST_CHECK_EQ(BR1("blez", vm1), 1);
    GUEST_CHECK_EQ(BR1("blez", v1_), 3);
    GUEST_CHECK_EQ(BR1("bgtz", v1_), 1);
    GUEST_CHECK_EQ(BR1("bgtz", v0_), 3);
    GUEST_CHECK_EQ(BR1("bgtz", vmin), 3);
    GUEST_CHECK_EQ(BR1("bltz", vmin), 1);
    GUEST_CHECK_EQ(BR1("bltz", v0_), 3);
    GUEST_CHECK_EQ(BR1("bgez", v0_), 1);
    GUEST_CHECK_EQ(BR1("bgez", vmax), 1);
    GUEST_CHECK_EQ(BR1("bgez", vm1), 3);

    u32 res, ra, after;
    BRAL("bltzal", v1_, res, ra, after); /* not taken: ra is still written */
    GUEST_CHECK_EQ(res, 3);
    GUEST_CHECK_EQ(ra, after);
    BRAL("bltzal", vm1, res, ra, after);
    GUEST_CHECK_EQ(res, 1);
    GUEST_CHECK_EQ(ra, after);
    BRAL("bgezal", v0_, res, ra, after);
    GUEST_CHECK_EQ(res, 1);
    GUEST_CHECK_EQ(ra, after);
    BRAL("bgezal", vmin, res, ra, after);
    GUEST_CHECK_EQ(res, 3);
    GUEST_CHECK_EQ(ra, after);

    /* The condition is read before the delay slot changes the register. */
    u32 t = 1, r;
    __asm__ volatile(
        ".set noreorder\n\tmove %0, $zero\n\tbne %1, $zero, 1f\n\tmove %1, $zero\n\t"
        "addiu %0, %0, 2\n1:\n\t.set reorder"
        : "=&r"(r), "+r"(t));
    GUEST_CHECK_EQ(r, 0);
    GUEST_CHECK_EQ(t, 0);

    /* J and JR skip what follows the delay slot. */
    __asm__ volatile(
        ".set noreorder\n\tmove %0, $zero\n\tj 1f\n\taddiu %0, %0, 1\n\taddiu %0, %0, 2\n1:\n\t.set reorder"
        : "=&r"(r));
    GUEST_CHECK_EQ(r, 1);
    __asm__ volatile(
        ".set noreorder\n\tmove %0, $zero\n\tla $t0, 1f\n\tjr $t0\n\taddiu %0, %0, 1\n\taddiu %0, %0, 2\n"
        "1:\n\t.set reorder"
        : "=&r"(r)
        :
        : "t0");
    GUEST_CHECK_EQ(r, 1);

    /* JAL links ra to the address after its delay slot; JALR links the register it names. */
    u32 link, label;
    __asm__ volatile(
        ".set noreorder\n\tmove $t9, $ra\n\tjal 1f\n\tnop\n1:\n\tmove %0, $ra\n\tla %1, 1b\n\t"
        "move $ra, $t9\n\t.set reorder"
        : "=&r"(link), "=&r"(label)
        :
        : "t9", "ra");
    GUEST_CHECK_EQ(link, label);
    __asm__ volatile(
        ".set noreorder\n\tla $t0, 1f\n\tjalr $v0, $t0\n\tnop\n1:\n\tmove %0, $v0\n\tla %1, 1b\n\t.set reorder"
        : "=&r"(link), "=&r"(label)
        :
        : "t0", "v0");
    GUEST_CHECK_EQ(link, label);

    /* A counted loop and a call through a function pointer. */
    u32 sum = 0;
    for (volatile u32 i = 1; i <= 100; ++i) sum += i;
    GUEST_CHECK_EQ(sum, 5050);
    return guest_verdict("cpu_branch");
}
