/* Straight register-only runs at the edges of their shortcut in compiled code: loads whose
   delay is still running when the next block starts, runs that cross cache lines or start in
   the middle of one, runs after stores and MTC0, calls and returns inside runs, and the
   vertical-blank interrupt arriving while all of them repeat. The checksum and the cycle
   count must match the interpreted run. */
#include "ram_kernel.h"
#include "tty.h"

unsigned int quiet_round(unsigned int* buf, unsigned int seed);

static unsigned int buffer[16];
int main(void) {
    ram_kernel_install();
    ram_kernel_count_vblanks();
    for (unsigned int i = 0; i < 16; ++i) buffer[i] = i * 0x9E3779B9u;
    I_STAT = 0;
    I_MASK = 1;
    cop0_set_sr(0x00000401u);
    unsigned int sum = 0;
    for (unsigned int i = 0; i < 12000 || ram_kernel_vblanks < 3; ++i) {
        sum = (sum << 3 | sum >> 29) ^ quiet_round(buffer, i);
        if (i > 200000) break;
    }
    cop0_set_sr(0);
    for (unsigned int i = 0; i < 16; ++i) sum ^= buffer[i] + i;
    tty_printf("checksum 0x%08X\n", sum);
    GUEST_CHECK(ram_kernel_vblanks >= 3);
    return guest_verdict("cpu_quiet");
}
