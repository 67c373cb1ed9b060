/* Code reached only through pointers stored in data, as a game without symbols has it: a
   table of callbacks in read-only data, pointers inside structs (one table initialised in
   data, one struct filled in at run time), and a switch the compiler turns into a jump table.
   No callee is named by a direct call, so only the pointers lead to them. The checksums are
   worked out independently below from the same formulas written inline. */
#include "tty.h"

#define CALLEE __attribute__((noinline, noclone))

typedef unsigned int (*Step)(unsigned int);
typedef unsigned int (*Mix)(unsigned int, unsigned int);

CALLEE static unsigned int step_rotate(unsigned int x) { return (x << 5) | (x >> 27); }
CALLEE static unsigned int step_xorshift(unsigned int x) {
    x ^= x << 13;
    x ^= x >> 17;
    return x ^ (x << 5);
}
CALLEE static unsigned int step_affine(unsigned int x) { return x * 1664525u + 1013904223u; }
CALLEE static unsigned int step_swap(unsigned int x) { return (x >> 16) | (x << 16); }

static const Step k_steps[4] = {step_rotate, step_xorshift, step_affine, step_swap};

CALLEE static unsigned int mix_add(unsigned int a, unsigned int b) { return a + b * 3u; }
CALLEE static unsigned int mix_xor(unsigned int a, unsigned int b) { return (a ^ b) + 0x9E3779B9u; }
CALLEE static unsigned int mix_sub(unsigned int a, unsigned int b) { return a - (b >> 3); }

struct Ops {
    unsigned int tag;
    Mix mix;
    Step finish;
};

static struct Ops s_table[2] = {{0x11u, mix_add, step_swap}, {0x22u, mix_xor, step_rotate}};
static struct Ops s_built; /* filled in at run time */

CALLEE static unsigned int decode(unsigned int op, unsigned int x) {
    switch (op) {
    case 0:
        return x + 1u;
    case 1:
        return x ^ 0x5A5A5A5Au;
    case 2:
        return x << 1;
    case 3:
        return x >> 2;
    case 4:
        return x * 7u;
    case 5:
        return ~x;
    case 6:
        return x - 0x1234u;
    case 7:
        return x | 0x80000000u;
    case 8:
        return x & 0x7FFFFFFFu;
    default:
        return x + op;
    }
}

/* The same work written inline, without pointers, as the independent model. */
static unsigned int model_step(unsigned int k, unsigned int x) {
    switch (k) {
    case 0:
        return (x << 5) | (x >> 27);
    case 1:
        x ^= x << 13;
        x ^= x >> 17;
        return x ^ (x << 5);
    case 2:
        return x * 1664525u + 1013904223u;
    default:
        return (x >> 16) | (x << 16);
    }
}

static unsigned int model_decode(unsigned int op, unsigned int x) {
    static const unsigned int add[10] = {1u, 0, 0, 0, 0, 0, 0, 0, 0, 9u};
    if (op == 1) return x ^ 0x5A5A5A5Au;
    if (op == 2) return x + x;
    if (op == 3) return x / 4u;
    if (op == 4) return (x << 3) - x;
    if (op == 5) return 0xFFFFFFFFu - x;
    if (op == 6) return x - 0x1234u;
    if (op == 7) return x | 0x80000000u;
    if (op == 8) return x & 0x7FFFFFFFu;
    return x + add[op];
}

static volatile unsigned int s_seed = 0x13579BDFu;

int main(void) {
    s_built.tag = 0x33u;
    s_built.mix = mix_sub;
    s_built.finish = step_xorshift;
    const struct Ops* ops[3] = {&s_table[0], &s_table[1], &s_built};

    unsigned int x = s_seed, m = s_seed;
    for (unsigned int i = 0; i < 6000; ++i) {
        x = k_steps[i & 3u](x);
        m = model_step(i & 3u, m);

        const struct Ops* o = ops[i % 3u];
        x = o->finish(o->mix(x, i + o->tag));
        unsigned int mm;
        if (o->tag == 0x11u)
            mm = model_step(3, m + (i + 0x11u) * 3u);
        else if (o->tag == 0x22u)
            mm = model_step(0, (m ^ (i + 0x22u)) + 0x9E3779B9u);
        else
            mm = model_step(1, m - ((i + 0x33u) >> 3));
        m = mm;

        x = decode(x % 10u, x);
        m = model_decode(m % 10u, m);
    }
    tty_printf("checksum 0x%08X\n", x);
    GUEST_CHECK_EQ(x, m);
    return guest_verdict("cpu_pointers");
}
