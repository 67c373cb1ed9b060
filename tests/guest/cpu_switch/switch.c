/* Work the compiled shortcuts skip bookkeeping for (long register-only runs, scratchpad and
   RAM loads and stores of every width, a load read in the next block, multiply results, GTE
   moves) repeated for six vertical blanks. For the first three, the vertical blank and a fast
   root-counter interrupt arrive in the middle of it and the handler mixes in where each was
   taken; for the last three interrupts stay off while the counter runs on. A driver turns a
   switch on at a vertical blank of its choosing, and the run must leave what it leaves with
   the switch off. */
#include "ram_kernel.h"
#include "tty.h"

#define REG(a) (*(volatile unsigned int*)(a))
#define T_MODE(i) REG(0x1F801104 + 16 * (i))
#define T_TARGET(i) REG(0x1F801108 + 16 * (i))

unsigned int switch_round(unsigned int* ram, unsigned int* scratch, unsigned int seed);

static unsigned int buffer[16];
static volatile unsigned int vblanks, timer_irqs, epc_mix;

static inline unsigned int cop0_epc(void) {
    unsigned int v;
    __asm__ volatile("mfc0 %0, $14\n\tnop" : "=r"(v));
    return v;
}

static void on_irq(unsigned int pending) {
    if (pending & 1u) ++vblanks;
    if (pending & 0x40u) ++timer_irqs;
    epc_mix = (epc_mix * 31u) ^ cop0_epc() ^ pending;
}

/* Stores of every width into one word, read back at every width: little-endian byte lanes. */
static void check_lanes(volatile unsigned char* p) {
    *(volatile unsigned int*)p = 0x11223344u;
    *(volatile unsigned short*)(p + 2) = 0xAABBu;
    p[1] = 0xCCu;
    GUEST_CHECK_EQ(*(volatile unsigned int*)p, 0xAABBCC44u);
    GUEST_CHECK_EQ(*(volatile short*)(p + 2), (short)0xAABB);
    GUEST_CHECK_EQ(*(volatile unsigned short*)p, 0xCC44u);
    GUEST_CHECK_EQ(p[1], 0xCCu);
    GUEST_CHECK_EQ(*(volatile signed char*)(p + 3), (signed char)0xAA);
}

int main(void) {
    unsigned int* scratch = (unsigned int*)0x1F800000;
    check_lanes((volatile unsigned char*)0x1F8003F8u);
    check_lanes((volatile unsigned char*)&buffer[15]);
    ram_kernel_install();
    ram_kernel_set_irq_callback(on_irq);
    for (unsigned int i = 0; i < 16; ++i) {
        buffer[i] = i * 0x9E3779B9u;
        scratch[i] = ~i * 0x85EBCA6Bu;
    }
    I_STAT = 0;
    T_TARGET(2) = 1733;
    T_MODE(2) = 0x0008u | 0x0010u | 0x0040u; /* reset and interrupt at target, repeatedly */
    I_MASK = 0x41u;
    cop0_set_sr(0x40000401u);
    unsigned int sum = 0, i = 0;
    for (; vblanks < 3 && i < 2000000u; ++i) sum = (sum << 3 | sum >> 29) ^ switch_round(buffer, scratch, i);
    cop0_set_sr(0x40000000u);
    /* Interrupts off: the vertical blanks are counted from the status register. */
    unsigned int seen = 0;
    for (; seen < 3 && i < 4000000u; ++i) {
        sum = (sum << 3 | sum >> 29) ^ switch_round(buffer, scratch, i);
        if (I_STAT & 1u) {
            I_STAT = ~1u;
            ++seen;
        }
    }
    T_MODE(2) = 0;
    I_STAT = 0;
    for (unsigned int k = 0; k < 16; ++k) sum ^= buffer[k] + scratch[k] + k;
    tty_printf("checksum 0x%08X, handler mix 0x%08X\n", sum, epc_mix);
    GUEST_CHECK(vblanks >= 3);
    GUEST_CHECK(seen == 3);
    GUEST_CHECK(timer_irqs > 100);
    return guest_verdict("cpu_switch");
}
