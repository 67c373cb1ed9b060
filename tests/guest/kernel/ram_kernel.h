/* A small RAM kernel for guest test programs run without a BIOS: the exception vector at
   0x80000080 (LUI/ADDIU/JR through k0) jumps to a handler that saves every register in a
   frame, runs the registered callbacks and returns with JR k0 / RFE to the frame's EPC. */
#ifndef MORVEX_RAM_KERNEL_H
#define MORVEX_RAM_KERNEL_H

typedef struct RamKernelFrame {
    unsigned int r[32]; /* general registers at entry (k0 holds the handler address) */
    unsigned int hi, lo;
    unsigned int sr, cause, epc, badvaddr;
} RamKernelFrame;

/* Hardware interrupt lines pending and enabled (I_STAT & I_MASK); the kernel acknowledges
   them in I_STAT after the callback. */
typedef void (*RamKernelIrqFn)(unsigned int pending);
/* Software interrupt bits (CAUSE & SR & 0x300); the kernel clears them in CAUSE first. */
typedef void (*RamKernelSoftFn)(unsigned int bits);
/* Any other exception; the callback sets frame->epc to the resume address. Without one the
   kernel resumes after the faulting instruction. */
typedef void (*RamKernelExcFn)(RamKernelFrame* frame);

void ram_kernel_install(void);
void ram_kernel_set_irq_callback(RamKernelIrqFn fn);
void ram_kernel_set_soft_callback(RamKernelSoftFn fn);
void ram_kernel_set_exception_callback(RamKernelExcFn fn);

extern volatile unsigned int ram_kernel_interrupts; /* interrupt entries */
/* Counts vertical blanks in ram_kernel_vblanks as the interrupt callback. */
void ram_kernel_count_vblanks(void);
extern volatile unsigned int ram_kernel_vblanks;
extern volatile unsigned int ram_kernel_exceptions; /* other exception entries */

#define I_STAT (*(volatile unsigned int*)0x1F801070)
#define I_MASK (*(volatile unsigned int*)0x1F801074)

static inline unsigned int cop0_sr(void) {
    unsigned int v;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(v));
    return v;
}
static inline void cop0_set_sr(unsigned int v) { __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" ::"r"(v) : "memory"); }
static inline unsigned int cop0_cause(void) {
    unsigned int v;
    __asm__ volatile("mfc0 %0, $13\n\tnop" : "=r"(v));
    return v;
}
static inline void cop0_set_cause(unsigned int v) {
    __asm__ volatile("mtc0 %0, $13\n\tnop\n\tnop" ::"r"(v) : "memory");
}

#endif
