/* Interrupts through the RAM kernel: software interrupts raised with MTC0 CAUSE, and the
   vertical-blank line of the interrupt controller. */
#include "ram_kernel.h"
#include "tty.h"

static volatile unsigned int soft_bits, soft_calls, vblanks, irq_pending;

static void on_soft(unsigned int bits) {
    soft_bits |= bits;
    ++soft_calls;
}

static void on_irq(unsigned int pending) {
    irq_pending |= pending;
    if (pending & 1u) ++vblanks;
}

int main(void) {
    ram_kernel_install();
    ram_kernel_set_soft_callback(on_soft);
    ram_kernel_set_irq_callback(on_irq);

    /* Software interrupt 0: enabled in SR, raised in CAUSE. */
    cop0_set_sr(0x00000101u);
    cop0_set_cause(0x00000100u);
    for (int i = 0; i < 10000 && soft_calls == 0; ++i) __asm__ volatile("");
    GUEST_CHECK_EQ(soft_calls, 1);
    GUEST_CHECK_EQ(soft_bits, 0x100);
    GUEST_CHECK_EQ(cop0_cause() & 0x300u, 0);
    GUEST_CHECK_EQ(cop0_sr() & 0x3Fu, 0x01); /* RFE restored the interrupt enable */

    /* Masked in SR: raising it does nothing until the mask opens. */
    cop0_set_sr(0x00000001u);
    cop0_set_cause(0x00000200u);
    for (int i = 0; i < 1000; ++i) __asm__ volatile("");
    GUEST_CHECK_EQ(soft_calls, 1);
    cop0_set_sr(0x00000201u);
    for (int i = 0; i < 10000 && soft_calls == 1; ++i) __asm__ volatile("");
    GUEST_CHECK_EQ(soft_calls, 2);
    GUEST_CHECK_EQ(soft_bits, 0x300);

    /* Vertical blank through the interrupt controller (line 0, SR IM2). */
    I_STAT = 0;
    I_MASK = 1;
    cop0_set_sr(0x00000401u);
    for (int i = 0; i < 2000000 && vblanks < 2; ++i) __asm__ volatile("");
    cop0_set_sr(0);
    GUEST_CHECK(vblanks >= 2);
    GUEST_CHECK_EQ(irq_pending, 1);
    GUEST_CHECK_EQ(I_STAT & 1u, 0);
    return guest_verdict("cpu_irq");
}
