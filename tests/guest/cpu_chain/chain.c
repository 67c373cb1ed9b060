/* Blocks that compiled code runs one after another without leaving its shortcut, while the
   vertical blank interrupts them, multiplies and divides among them, and a loop that stores
   into RAM code the interrupt handler runs:
   the checksum, registers and cycle count must match the interpreted run. */
#include "ram_kernel.h"
#include "tty.h"

unsigned int chain_round(unsigned int* buf, unsigned int n, unsigned int seed);
unsigned int chain_patch(unsigned int* page, unsigned int n, unsigned int seed);
unsigned int chain_muldiv(unsigned int* buf, unsigned int n, unsigned int seed);

/* RAM code the interrupt handler runs: addiu v0, a0, imm; jr ra; nop. chain_patch rewrites imm. */
static unsigned int code_page[1024] __attribute__((aligned(4096)));
typedef unsigned int (*PatchFn)(unsigned int);
static volatile unsigned int patched;

static void on_irq(unsigned int pending) {
    if (pending & 1u) ++ram_kernel_vblanks;
    patched = ((PatchFn)(void*)code_page)(patched);
}

static unsigned int buffer[48];
int main(void) {
    ram_kernel_install();
    ram_kernel_count_vblanks();
    for (unsigned int i = 0; i < 48; ++i) buffer[i] = i * 0x9E3779B9u;
    I_STAT = 0;
    I_MASK = 1;
    unsigned int sum = 0;
    /* First with the interrupt pending but masked off in SR, then taken. */
    for (unsigned int i = 0; i < 1000; ++i) sum = (sum << 3 | sum >> 29) ^ chain_round(buffer, 40, i);
    cop0_set_sr(0x00000401u);
    for (unsigned int i = 0; i < 3000 || ram_kernel_vblanks < 3; ++i) {
        sum = (sum << 5 | sum >> 27) ^ chain_round(buffer, 40 + (i & 7), i);
        sum += chain_muldiv(buffer + (i & 31), 5 + (i & 3), sum);
        if (i > 100000) break;
    }
    /* The handler now runs the page the loop stores into. */
    code_page[0] = 0x24820001u;
    code_page[1] = 0x03E00008u;
    code_page[2] = 0;
    ram_kernel_set_irq_callback(on_irq);
    const unsigned int start = ram_kernel_vblanks;
    for (unsigned int i = 0; ram_kernel_vblanks < start + 4; ++i) {
        sum += chain_patch(code_page, 300 + (i & 63), i);
        if (i > 100000) break;
    }
    cop0_set_sr(0);
    for (unsigned int i = 0; i < 48; ++i) sum ^= buffer[i] + i;
    for (unsigned int i = 0; i < 32; ++i) sum ^= code_page[i] * (i + 1);
    tty_printf("patched 0x%08X\n", patched);
    tty_printf("checksum 0x%08X\n", sum);
    GUEST_CHECK(ram_kernel_vblanks >= 3);
    GUEST_CHECK(patched != 0);
    return guest_verdict("cpu_chain");
}
