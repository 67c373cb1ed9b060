/* Root counter 2 is armed so that its interrupt falls in the middle of a compiled block of 256
   counting steps. Taken precisely, EPC lies inside the block and the count equals the steps
   before EPC (the instruction at EPC has not run); taken at the next safe point, EPC is the
   return from the block and the count is 256. The program prints which of the two it saw and
   checks that what it saw is consistent. */
#include "ram_kernel.h"
#include "tty.h"

#define T2_COUNT (*(volatile unsigned int*)0x1F801120)
#define T2_MODE (*(volatile unsigned int*)0x1F801124)
#define T2_TARGET (*(volatile unsigned int*)0x1F801128)
#define LINE_TIMER2 (1u << 6)

extern RamKernelFrame ram_kernel_frame;
extern unsigned int slice_test(void);
extern const unsigned int slice_block[];

static volatile unsigned int irqs, irq_epc, irq_count;

static void on_irq(unsigned int pending) {
    if (!(pending & LINE_TIMER2)) return;
    ++irqs;
    irq_epc = ram_kernel_frame.epc;
    irq_count = ram_kernel_frame.r[8];
}

/* The same path for calibration and the real run, so that both take the same cycles. */
static unsigned int run(unsigned int mode, unsigned int target, unsigned int* before, unsigned int* after) {
    T2_TARGET = target;
    T2_MODE = mode; /* resets the count */
    cop0_set_sr(0x401u);
    *before = T2_COUNT;
    const unsigned int n = slice_test();
    *after = T2_COUNT;
    cop0_set_sr(0);
    return n;
}

int main(void) {
    ram_kernel_install();
    ram_kernel_set_irq_callback(on_irq);
    unsigned int before = 0, after = 0;

    /* Calibration with the line masked: where the block starts and ends on the counter. */
    I_STAT = 0;
    I_MASK = 0;
    for (int i = 0; i < 2; ++i) GUEST_CHECK_EQ(run(0, 0xFFFFu, &before, &after), 256);
    const unsigned int target = (before + after) / 2;
    GUEST_CHECK(after > before + 200);

    /* One-shot interrupt at the target, system clock. */
    irqs = 0;
    I_STAT = 0;
    I_MASK = LINE_TIMER2;
    const unsigned int n = run((1u << 3) | (1u << 4), target, &before, &after);
    I_MASK = 0;
    GUEST_CHECK_EQ(n, 256);
    GUEST_CHECK_EQ(irqs, 1);

    const unsigned int start = (unsigned int)slice_block;
    const unsigned int ret = (unsigned int)slice_test + 16;
    if (irq_epc > start && irq_epc < start + 256 * 4) {
        tty_printf("interrupt inside the block at step %u\n", (irq_epc - start) / 4);
        GUEST_CHECK_EQ(irq_count, (irq_epc - start) / 4);
    } else {
        tty_printf("interrupt after the block\n");
        GUEST_CHECK_EQ(irq_epc, ret);
        GUEST_CHECK_EQ(irq_count, 256);
    }
    return guest_verdict("precise_slice");
}
