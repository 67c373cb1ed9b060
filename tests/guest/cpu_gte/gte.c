/* Writes to GTE registers inside straight runs of loads (partial-word ones among them) and
   arithmetic, some while a command still runs, so that the write waits for the GTE, while the
   vertical blank interrupts the loop and a root counter reaches its target every few dozen
   cycles (its interrupt masked), so that device events fall due during the waits. Compiled code
   must charge each wait where the interpreter does: the checksum, registers and cycle count
   must match the interpreted run. */
#include "ram_kernel.h"
#include "tty.h"

#define RCNT0_MODE (*(volatile unsigned int*)0x1F801104u)
#define RCNT0_TARGET (*(volatile unsigned int*)0x1F801108u)

unsigned int gte_round(unsigned int* buf, unsigned int n, unsigned int seed);

static unsigned int buffer[64];
int main(void) {
    ram_kernel_install();
    ram_kernel_count_vblanks();
    for (unsigned int i = 0; i < 64; ++i) buffer[i] = i * 0x9E3779B9u;
    I_STAT = 0;
    I_MASK = 1;
    unsigned int sum = 0;
    for (unsigned int i = 0; i < 100; ++i) sum = (sum << 3 | sum >> 29) ^ gte_round(buffer, 8, i);
    RCNT0_TARGET = 37;
    RCNT0_MODE = 0x0058u; /* the system clock, reset at the target, its interrupt there, repeated */
    cop0_set_sr(0x40000401u); /* COP2 usable, the vertical blank on */
    for (unsigned int i = 0; i < 2000 || ram_kernel_vblanks < 3; ++i) {
        sum = (sum << 5 | sum >> 27) ^ gte_round(buffer, 4 + (i & 7), i);
        if (i > 100000) break;
    }
    cop0_set_sr(0x40000000u);
    RCNT0_MODE = 0;
    tty_printf("checksum 0x%08X\n", sum);
    GUEST_CHECK(ram_kernel_vblanks >= 3);
    return guest_verdict("cpu_gte");
}
