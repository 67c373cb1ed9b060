/* A loop whose blocks lose their instruction-cache lines at every pass: it calls two functions
   that sit on the same cache lines, while the vertical blank interrupts it. Compiled code must
   charge each miss where the interpreter does, with loads in flight, credits left or spent at
   the line boundaries: the checksum, registers and cycle count must match the interpreted run. */
#include "ram_kernel.h"
#include "tty.h"

unsigned int evict_round(unsigned int* buf, unsigned int n, unsigned int seed);

static unsigned int buffer[64];
int main(void) {
    ram_kernel_install();
    ram_kernel_count_vblanks();
    for (unsigned int i = 0; i < 64; ++i) buffer[i] = i * 0x9E3779B9u;
    I_STAT = 0;
    I_MASK = 1;
    unsigned int sum = 0;
    for (unsigned int i = 0; i < 200; ++i) sum = (sum << 3 | sum >> 29) ^ evict_round(buffer, 8, i);
    cop0_set_sr(0x00000401u);
    for (unsigned int i = 0; i < 2000 || ram_kernel_vblanks < 3; ++i) {
        sum = (sum << 5 | sum >> 27) ^ evict_round(buffer, 8 + (i & 7), i);
        if (i > 100000) break;
    }
    cop0_set_sr(0);
    for (unsigned int i = 0; i < 64; ++i) sum ^= buffer[i] + i;
    tty_printf("checksum 0x%08X\n", sum);
    GUEST_CHECK(ram_kernel_vblanks >= 3);
    return guest_verdict("cpu_evict");
}
