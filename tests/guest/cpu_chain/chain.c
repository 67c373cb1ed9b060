/* Blocks that compiled code runs one after another without leaving its shortcut, while the
   vertical blank interrupts them: the checksum, registers and cycle count must match the
   interpreted run. */
#include "ram_kernel.h"
#include "tty.h"

unsigned int chain_round(unsigned int* buf, unsigned int n, unsigned int seed);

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
        if (i > 100000) break;
    }
    cop0_set_sr(0);
    for (unsigned int i = 0; i < 48; ++i) sum ^= buffer[i] + i;
    tty_printf("checksum 0x%08X\n", sum);
    GUEST_CHECK(ram_kernel_vblanks >= 3);
    return guest_verdict("cpu_chain");
}
