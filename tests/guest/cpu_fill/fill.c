/* Store loops that compiled code takes as one fill where every pass would be quiet. Each shape
   fills buffers checked against plain C loops; fills run over a page that holds code that ran
   (which the bus must see) and over compiled text, through a KSEG1 alias, with the cache
   isolated (the stores reach the cache, not RAM), and long enough that vertical blanks fall
   inside them: the interrupt log holds the pointer each was taken at. The RAM, the log and the
   cycle count must match the interpreted run. */
#include "ram_kernel.h"
#include "tty.h"

typedef unsigned int u32;
typedef unsigned short u16;
typedef unsigned char u8;

void fill_rotated(u32* from, u32* to);
void fill_halves(u16* from, u16* to, u32 v);
void fill_bytes_down(u8* end, u8* from, u32 v);
void fill_words_to(u32* from, u32* last, u32 v);
void fill_words_down_signed(u32* last, u32* first, u32 v);
void fill_stride(u32* from, u32 v, u32 n);
int text_patched(void);
extern u32 text_pad[];
extern RamKernelFrame ram_kernel_frame;

#define BIG_WORDS (192u * 1024u) /* 768 KB: more than a frame's cycles to clear */
static u32 big[BIG_WORDS] __attribute__((aligned(4096)));
static u32 ram_code[2048] __attribute__((aligned(4096))); /* two pages; code in the second */
static u32 small[1024] __attribute__((aligned(4096)));
static u32 model[1024];

static volatile u32 s_log[32];
static volatile u32 s_logged;
static void note_irq(u32 pending) {
    if ((pending & 1u) && s_logged < 32) s_log[s_logged++] = ram_kernel_frame.r[2];
    ram_kernel_vblanks += pending & 1u;
}

typedef int (*Fn)(void);

static u32 sum_words(const u32* p, u32 n) {
    u32 s = 0;
    for (u32 i = 0; i < n; ++i) s = (s << 5 | s >> 27) ^ (p[i] + i);
    return s;
}

static void pattern(u32* p, u32 n, u32 seed) {
    for (u32 i = 0; i < n; ++i) p[i] = seed ^ (i * 0x9E3779B9u);
}

static int same(const u32* a, const u32* b, u32 n) {
    for (u32 i = 0; i < n; ++i)
        if (a[i] != b[i]) return 0;
    return 1;
}

static void shapes(void) {
    /* Zero passes, one pass, a page edge inside and at the end. */
    static const struct { u32 from, to; } kWords[] = {{5, 5}, {5, 6}, {0, 1024}, {1000, 1024}, {100, 1000}};
    for (u32 c = 0; c < sizeof kWords / sizeof kWords[0]; ++c) {
        pattern(small, 1024, c);
        pattern(model, 1024, c);
        fill_rotated(small + kWords[c].from, small + kWords[c].to);
        for (u32 i = kWords[c].from; i < kWords[c].to; ++i) model[i] = 0;
        GUEST_CHECK(same(small, model, 1024));
    }
    /* Halfwords of the register's low half, across the page at 2 KB. */
    pattern(small, 1024, 7);
    pattern(model, 1024, 7);
    fill_halves((u16*)small + 3, (u16*)small + 1990, 0x1234BEEFu);
    for (u32 i = 3; i < 1990; ++i) ((u16*)model)[i] = 0xBEEF;
    GUEST_CHECK(same(small, model, 1024));
    /* Bytes down from end - 1 to `from` (the store comes before the compare). */
    pattern(small, 1024, 8);
    pattern(model, 1024, 8);
    fill_bytes_down((u8*)small + 4001, (u8*)small + 17, 0xA5u);
    for (u32 i = 17; i < 4001; ++i) ((u8*)model)[i] = 0xA5;
    GUEST_CHECK(same(small, model, 1024));
    /* Words to a last one, inclusive. */
    pattern(small, 1024, 9);
    pattern(model, 1024, 9);
    fill_words_to(small + 2, small + 1021, 0xCAFEF00Du);
    for (u32 i = 2; i <= 1021; ++i) model[i] = 0xCAFEF00Du;
    GUEST_CHECK(same(small, model, 1024));
    /* Words down to a first one, inclusive, by a signed compare. */
    pattern(small, 1024, 10);
    pattern(model, 1024, 10);
    fill_words_down_signed(small + 1023, small + 1, 0x01020304u);
    for (u32 i = 1; i <= 1023; ++i) model[i] = 0x01020304u;
    GUEST_CHECK(same(small, model, 1024));
    /* Through the KSEG1 alias of the same RAM. */
    pattern(small, 1024, 11);
    pattern(model, 1024, 11);
    fill_words_to((u32*)((u32)small | 0xA0000000u) + 40, (u32*)((u32)small | 0xA0000000u) + 900, 0x77u);
    for (u32 i = 40; i <= 900; ++i) model[i] = 0x77u;
    GUEST_CHECK(same(small, model, 1024));
    /* One word of each 28-byte record. */
    pattern(small, 1024, 12);
    pattern(model, 1024, 12);
    fill_stride(small, 0x5555AAAAu, 140);
    for (u32 i = 0; i < 140; ++i) model[i * 7 + 1] = 0x5555AAAAu;
    GUEST_CHECK(same(small, model, 1024));
    tty_printf("shapes 0x%08X\n", sum_words(small, 1024));
}

static void code_pages(void) {
    /* Code in RAM that ran: the fill starts a page before it and ends on its first word. */
    ram_code[1024] = 0x24020001u; /* addiu v0, zero, 1 */
    ram_code[1025] = 0x03E00008u; /* jr ra */
    ram_code[1026] = 0;
    Fn fn = (Fn)(void*)&ram_code[1024];
    GUEST_CHECK_EQ(fn(), 1);
    fill_words_to(&ram_code[100], &ram_code[1024], 0x24020007u); /* addiu v0, zero, 7 */
    GUEST_CHECK_EQ(fn(), 7);
    /* Compiled text: the pad and the function's first word. */
    Fn volatile patched = text_patched;
    fill_words_to(text_pad, (u32*)(void*)text_patched, 0x24020009u);
    GUEST_CHECK_EQ(patched(), 9);
    tty_printf("code 0x%08X\n", sum_words(ram_code, 2048));
}

static void isolated(void) {
    /* With the cache isolated the stores reach the cache alone. */
    pattern(small, 1024, 13);
    pattern(model, 1024, 13);
    const u32 sr = cop0_sr();
    cop0_set_sr((sr & ~1u) | 0x10000u);
    fill_rotated(small + 512, small + 576);
    cop0_set_sr(sr);
    GUEST_CHECK(same(small, model, 1024));
}

static void deadlines(void) {
    ram_kernel_set_irq_callback(note_irq);
    I_STAT = 0;
    I_MASK = 1;
    cop0_set_sr(0x00000401u);
    for (u32 round = 0; round < 4; ++round) {
        pattern(big, 4096, round);
        fill_rotated(big, big + BIG_WORDS - round * 1000u);
    }
    cop0_set_sr(0);
    GUEST_CHECK(s_logged >= 3);
    for (u32 i = 0; i < s_logged; ++i) tty_printf("irq at 0x%08X\n", s_log[i]);
    u32 nonzero = 0;
    for (u32 i = 0; i < BIG_WORDS; ++i) nonzero |= big[i];
    GUEST_CHECK_EQ(nonzero, 0);
}

int main(void) {
    ram_kernel_install();
    shapes();
    code_pages();
    isolated();
    deadlines();
    return guest_verdict("cpu_fill");
}
