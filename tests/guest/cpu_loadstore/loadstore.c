/* Loads and stores of every width, the unaligned LWL/LWR/SWL/SWR, and the load delay: a load in
   the kernel area (here a routine copied to 0x80001000) is seen one instruction late, while the
   same pair in the program's own text sees the loaded value at once. */
#include "tty.h"

typedef unsigned int u32;

static u32 mem[4] __attribute__((aligned(16)));

#define LOAD(insn, base, off)                                                             \
    ({                                                                                    \
        u32 r_;                                                                           \
        __asm__ volatile(insn " %0, %2(%1)" : "=r"(r_) : "r"(base), "i"(off) : "memory"); \
        r_;                                                                               \
    })
#define MERGE(insn, base, off, rt)                                                        \
    ({                                                                                    \
        u32 r_ = (rt);                                                                    \
        __asm__ volatile(insn " %0, %2(%1)" : "+r"(r_) : "r"(base), "i"(off) : "memory"); \
        r_;                                                                               \
    })
#define STORE(insn, base, off, v) __asm__ volatile(insn " %0, %2(%1)" ::"r"(v), "r"(base), "i"(off) : "memory")

struct Merge {
    int kind; /* 0 lwl, 1 lwr, 2 swl, 3 swr */
    int offset;
    u32 want;
};

/* Memory word 0xAABBCCDD, register 0x11223344. */
static const struct Merge k_merges[] = {
    {0, 0, 0xDD223344u}, {0, 1, 0xCCDD3344u}, {0, 2, 0xBBCCDD44u}, {0, 3, 0xAABBCCDDu},
    {1, 0, 0xAABBCCDDu}, {1, 1, 0x11AABBCCu}, {1, 2, 0x1122AABBu}, {1, 3, 0x112233AAu},
    {2, 0, 0xAABBCC11u}, {2, 1, 0xAABB1122u}, {2, 2, 0xAA112233u}, {2, 3, 0x11223344u},
    {3, 0, 0x11223344u}, {3, 1, 0x223344DDu}, {3, 2, 0x3344CCDDu}, {3, 3, 0x44BBCCDDu},
};

static u32 merge(int kind, int offset, u32* p) {
    const u32 rt = 0x11223344u;
    switch (kind * 4 + offset) {
    case 0:
        return MERGE("lwl", p, 0, rt);
    case 1:
        return MERGE("lwl", p, 1, rt);
    case 2:
        return MERGE("lwl", p, 2, rt);
    case 3:
        return MERGE("lwl", p, 3, rt);
    case 4:
        return MERGE("lwr", p, 0, rt);
    case 5:
        return MERGE("lwr", p, 1, rt);
    case 6:
        return MERGE("lwr", p, 2, rt);
    case 7:
        return MERGE("lwr", p, 3, rt);
    case 8:
        STORE("swl", p, 0, rt);
        break;
    case 9:
        STORE("swl", p, 1, rt);
        break;
    case 10:
        STORE("swl", p, 2, rt);
        break;
    case 11:
        STORE("swl", p, 3, rt);
        break;
    case 12:
        STORE("swr", p, 0, rt);
        break;
    case 13:
        STORE("swr", p, 1, rt);
        break;
    case 14:
        STORE("swr", p, 2, rt);
        break;
    default:
        STORE("swr", p, 3, rt);
        break;
    }
    return *(volatile u32*)p;
}

/* ori t0, zero, 0x1111; lw t0, 0(a0); addu t1, t0, zero; addu t2, t0, zero;
   sw t1, 0(a1); sw t2, 4(a1); jr ra; nop */
static const u32 k_delay_code[] = {0x34081111u, 0x8C880000u, 0x01004821u, 0x01005021u,
                                   0xACA90000u, 0xACAA0004u, 0x03E00008u, 0x00000000u};
/* lw t0, 0(a0); lwl t0, 5(a0); nop; sw t0, 0(a1); jr ra; nop */
static const u32 k_lwl_code[] = {0x8C880000u, 0x88880005u, 0x00000000u, 0xACA80000u, 0x03E00008u, 0x00000000u};

typedef void (*Routine)(u32* src, u32* out);

static void copy_routine(const u32* code, unsigned n) {
    volatile u32* dst = (volatile u32*)0x80001000u;
    for (unsigned i = 0; i < n; ++i) dst[i] = code[i];
}

int main(void) {
    u32* p = mem;
    mem[0] = 0x01FF7F80u; /* bytes 80 7F FF 01 */
    mem[1] = 0x80007FFFu; /* bytes FF 7F 00 80 */
    GUEST_CHECK_EQ(LOAD("lb", p, 0), 0xFFFFFF80u);
    GUEST_CHECK_EQ(LOAD("lbu", p, 0), 0x80);
    GUEST_CHECK_EQ(LOAD("lb", p, 1), 0x7F);
    GUEST_CHECK_EQ(LOAD("lb", p, 2), 0xFFFFFFFFu);
    GUEST_CHECK_EQ(LOAD("lbu", p, 3), 0x01);
    GUEST_CHECK_EQ(LOAD("lh", p, 0), 0x7F80);
    GUEST_CHECK_EQ(LOAD("lh", p, 2), 0x01FF);
    GUEST_CHECK_EQ(LOAD("lh", p, 4), 0x7FFF);
    GUEST_CHECK_EQ(LOAD("lh", p, 6), 0xFFFF8000u);
    GUEST_CHECK_EQ(LOAD("lhu", p, 6), 0x8000);
    GUEST_CHECK_EQ(LOAD("lw", p, 4), 0x80007FFFu);

    mem[2] = 0;
    STORE("sb", p, 8, 0x123456AAu);
    STORE("sb", p, 11, 0xBBu);
    GUEST_CHECK_EQ(mem[2], 0xBB0000AAu);
    STORE("sh", p, 10, 0xFFFFCCDDu);
    GUEST_CHECK_EQ(mem[2], 0xCCDD00AAu);
    STORE("sw", p, 8, 0xDEADBEEFu);
    GUEST_CHECK_EQ(mem[2], 0xDEADBEEFu);

    for (unsigned i = 0; i < sizeof k_merges / sizeof k_merges[0]; ++i) {
        const struct Merge* m = &k_merges[i];
        mem[0] = 0xAABBCCDDu;
        const u32 got = merge(m->kind, m->offset, p);
        if (got != m->want) {
            tty_printf("FAIL %s at +%d: 0x%08X, want 0x%08X\n",
                       m->kind == 0   ? "lwl"
                       : m->kind == 1 ? "lwr"
                       : m->kind == 2 ? "swl"
                                      : "swr",
                       m->offset, got, m->want);
            ++guest_failures;
        }
    }

    /* Load delay in the kernel area: the first ADDU sees the old t0, the second the new one. */
    u32 src[2] = {0xCAFEF00Du, 0xAABBCCDDu};
    u32 out[2] = {0, 0};
    copy_routine(k_delay_code, sizeof k_delay_code / 4);
    ((Routine)0x80001000u)(src, out);
    GUEST_CHECK_EQ(out[0], 0x1111);
    GUEST_CHECK_EQ(out[1], 0xCAFEF00Du);

    /* An LWL in the delay slot of a load into the same register merges with the loaded value. */
    src[0] = 0x11223344u;
    copy_routine(k_lwl_code, sizeof k_lwl_code / 4);
    ((Routine)0x80001000u)(src, out);
    GUEST_CHECK_EQ(out[0], 0xCCDD3344u);

    /* The same pair in the program's text sees the loaded value at once. */
    u32 first, second;
    src[0] = 0xCAFEF00Du;
    __asm__ volatile(
        ".set noreorder\n\t"
        "ori $t0, $zero, 0x1111\n\t"
        "lw $t0, 0(%2)\n\t"
        "addu %0, $t0, $zero\n\t"
        "addu %1, $t0, $zero\n\t"
        ".set reorder"
        : "=&r"(first), "=&r"(second)
        : "r"(src)
        : "t0", "memory");
    GUEST_CHECK_EQ(first, 0xCAFEF00Du);
    GUEST_CHECK_EQ(second, 0xCAFEF00Du);
    return guest_verdict("cpu_loadstore");
}
