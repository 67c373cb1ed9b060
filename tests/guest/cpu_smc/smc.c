/* Code in RAM that changes after it has run: a routine that stores into its own later word and
   then runs it, a loop that rewrites the immediate of an instruction in its own body on every
   pass, a routine the program rewrites between calls with a different kind of instruction, and
   a routine whose first word the ordering-table DMA overwrites. Everything runs through the
   uncached segment, so the hardware fetches each word from RAM after the store that made it. */
#include "tty.h"

typedef unsigned int u32;
typedef u32 (*Fn3)(u32, u32, u32, u32);

#define REG32(a) (*(volatile u32*)(a))
#define UNCACHED(p) ((Fn3)(((u32)(p)&0x1FFFFFFFu) | 0xA0000000u))

static u32 self_patch[8] __attribute__((aligned(16)));
static u32 loop_patch[16] __attribute__((aligned(16)));
static u32 rewritten[4] __attribute__((aligned(16)));

/* The ordering-table DMA writes, from its start address down, the address of the word below
   (24 bits) and 0x00FFFFFF last. Started at 0x80071024 with two words, it writes 0x00071020
   (ADD v0, zero, a3) at 0x80071024 and the end marker at 0x80071020. */
static u32* const dma_code = (u32*)0x80071020u;

#define ADDIU_V0_ZERO(n) (0x24020000u | ((n)&0xFFFFu))
#define ADDIU_V0_V0(n) (0x24420000u | ((n)&0xFFFFu))
#define SLL_V0_A2(s) (0x00061000u | ((s) << 6))
#define JR_RA 0x03E00008u
#define NOP 0x00000000u

static u32 call(u32* code, u32 a0, u32 a1, u32 a2, u32 a3) { return UNCACHED(code)(a0, a1, a2, a3); }

static void check_self_patch(void) {
    /* sw a1, 16(a0); three nops; word 4 (patched); jr ra; nop */
    const u32 code[] = {0xAC850010u, NOP, NOP, NOP, ADDIU_V0_ZERO(1), JR_RA, NOP};
    for (int i = 0; i < 7; ++i) self_patch[i] = code[i];
    u32* const base = (u32*)(((u32)self_patch & 0x1FFFFFFFu) | 0xA0000000u);
    GUEST_CHECK_EQ(call(self_patch, (u32)base, ADDIU_V0_ZERO(7), 0, 0), 7u);
    GUEST_CHECK_EQ(call(self_patch, (u32)base, ADDIU_V0_ZERO(9), 0, 0), 9u);
    GUEST_CHECK_EQ(call(self_patch, (u32)base, SLL_V0_A2(3), 5, 0), 40u);
    GUEST_CHECK_EQ(self_patch[4], SLL_V0_A2(3));
}

static void check_loop_patch(void) {
    /*  0 move v0, zero           1 addiu t0, zero, 4       2 addiu t1, zero, 1
        3 lui t2, 0x2442          4 or t2, t2, t1           5 sw t2, 36(a0)
        6 addiu t1, t1, 2         7 nop                     8 nop
        9 addiu v0, v0, 0 (patched each pass)               10 addiu t0, t0, -1
       11 bne t0, zero, 3         12 nop                    13 jr ra   14 nop */
    const u32 code[] = {0x00001021u, 0x24080004u, 0x24090001u, 0x3C0A2442u, 0x01495025u,
                        0xAC8A0024u, 0x25290002u, NOP,         NOP,         ADDIU_V0_V0(0),
                        0x2508FFFFu, 0x1500FFF7u, NOP,         JR_RA,       NOP};
    for (int i = 0; i < 15; ++i) loop_patch[i] = code[i];
    u32* const base = (u32*)(((u32)loop_patch & 0x1FFFFFFFu) | 0xA0000000u);
    /* Immediates 1, 3, 5, 7 on the four passes. */
    GUEST_CHECK_EQ(call(loop_patch, (u32)base, 0, 0, 0), 16u);
    GUEST_CHECK_EQ(loop_patch[9], ADDIU_V0_V0(7));
    /* Again, starting from the last pass's word: the first pass rewrites it to 1. */
    GUEST_CHECK_EQ(call(loop_patch, (u32)base, 0, 0, 0), 16u);
}

static void check_rewritten(void) {
    rewritten[0] = ADDIU_V0_ZERO(3);
    rewritten[1] = JR_RA;
    rewritten[2] = NOP;
    GUEST_CHECK_EQ(call(rewritten, 0, 0, 0, 0), 3u);
    rewritten[0] = SLL_V0_A2(4); /* another kind of instruction at the same address */
    GUEST_CHECK_EQ(call(rewritten, 0, 0, 6, 0), 96u);
    rewritten[0] = ADDIU_V0_ZERO(0xFFFF); /* sign-extended immediate */
    GUEST_CHECK_EQ(call(rewritten, 0, 0, 0, 0), 0xFFFFFFFFu);
}

static void check_dma_over_code(void) {
    dma_code[0] = NOP;
    dma_code[1] = ADDIU_V0_ZERO(5);
    dma_code[2] = JR_RA;
    dma_code[3] = NOP;
    GUEST_CHECK_EQ(call(&dma_code[1], 0, 0, 0, 0x1234u), 5u);
    REG32(0x1F8010F0) |= 0x08000000u; /* channel 6 on */
    REG32(0x1F8010E0) = (u32)&dma_code[1];
    REG32(0x1F8010E4) = 2;
    REG32(0x1F8010E8) = 0x11000002u; /* start, backwards */
    for (u32 spin = 0; (REG32(0x1F8010E8) & 0x01000000u) && spin < 1000000u; ++spin) {}
    GUEST_CHECK_EQ(dma_code[1], 0x00071020u);
    GUEST_CHECK_EQ(dma_code[0], 0x00FFFFFFu);
    GUEST_CHECK_EQ(call(&dma_code[1], 0, 0, 0, 0x1234u), 0x1234u);
    GUEST_CHECK_EQ(call(&dma_code[1], 0, 0, 0, 0xBEEFu), 0xBEEFu);
}

int main(void) {
    check_self_patch();
    check_loop_patch();
    check_rewritten();
    check_dma_over_code();
    return guest_verdict("cpu_smc");
}
