/* The RAM kernel's dispatch: interrupts to the registered callbacks, other exceptions to the
   exception callback. */
#include "ram_kernel.h"

extern const unsigned int ram_kernel_vector_template[4];
void ram_kernel_dispatch(RamKernelFrame* frame);

volatile unsigned int ram_kernel_interrupts;
volatile unsigned int ram_kernel_exceptions;

static RamKernelIrqFn s_irq;
static RamKernelSoftFn s_soft;
static RamKernelExcFn s_exc;

void ram_kernel_install(void) {
    volatile unsigned int* vector = (volatile unsigned int*)0x80000080;
    for (int i = 0; i < 4; ++i) vector[i] = ram_kernel_vector_template[i];
}

void ram_kernel_set_irq_callback(RamKernelIrqFn fn) { s_irq = fn; }

volatile unsigned int ram_kernel_vblanks;

static void count_vblank(unsigned int pending) {
    if (pending & 1u) ++ram_kernel_vblanks;
}

/* There is one interrupt callback slot: this replaces a callback set earlier, and setting another
   one later stops the count. */
void ram_kernel_count_vblanks(void) { ram_kernel_set_irq_callback(count_vblank); }
void ram_kernel_set_soft_callback(RamKernelSoftFn fn) { s_soft = fn; }
void ram_kernel_set_exception_callback(RamKernelExcFn fn) { s_exc = fn; }

void ram_kernel_dispatch(RamKernelFrame* frame) {
    /* Exception code, bits 2-6 of CAUSE: 0 is an interrupt, while a SYSCALL leaves 0x20 there,
       giving 8. */
    const unsigned int code = (frame->cause >> 2) & 31u;
    if (code != 0) {
        ++ram_kernel_exceptions;
        /* A callback that leaves epc alone makes the same instruction run again on return. */
        if (s_exc)
            s_exc(frame);
        else
            frame->epc += 4;
        return;
    }
    ++ram_kernel_interrupts;
    const unsigned int soft = frame->cause & frame->sr & 0x300u;
    if (soft) {
        /* Cleared before the callback, so a software interrupt raised inside it stays pending. */
        cop0_set_cause(cop0_cause() & ~0x300u);
        if (s_soft) s_soft(soft);
    }
    const unsigned int pending = I_STAT & I_MASK;
    if (pending) {
        if (s_irq) s_irq(pending);
        /* Writing 0 acknowledges a line and 1 leaves it alone: pending 0x41 writes 0xFFFFFFBE,
           which keeps other lines that rose during the callback. */
        I_STAT = ~pending;
    }
}
