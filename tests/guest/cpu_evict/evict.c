/* A loop whose blocks lose their instruction-cache lines at every pass: it calls two functions
   that sit on the same cache lines, while the vertical blank interrupts it. Compiled code must
   charge each miss where the interpreter does, with loads in flight, credits left or spent at
   the line boundaries: the checksum, registers and cycle count must match the interpreted run.
   Then a block of loads copied into the GTE loses its lines to a call at every pass, while a
   root counter reaches its target every few hundred cycles (its interrupt masked), so that device
   events fall due at some of the misses. In the same loop a call's delay slot starts a line that
   the callee evicts, in a block whose other lines stay cached. Last, a loop whose lines compiled
   code stops testing once it has found them all cached loses its first line to a block that it
   runs on its way out and back in every few passes; then the same with that block inside the
   loop's own function, where compiled code goes on through it without leaving, and once more
   with a load in the loop, which makes it a loop of each load-delay timing. */
#include "ram_kernel.h"
#include "tty.h"

#define RCNT0_MODE (*(volatile unsigned int*)0x1F801104u)
#define RCNT0_TARGET (*(volatile unsigned int*)0x1F801108u)

unsigned int evict_round(unsigned int* buf, unsigned int n, unsigned int seed);
unsigned int evict_copy(unsigned int* buf, unsigned int seed);
unsigned int evict_slot(unsigned int* buf, unsigned int seed);
unsigned int evict_loop(unsigned int* buf, unsigned int n);
unsigned int evict_inner(unsigned int* buf, unsigned int n);
unsigned int evict_mixed(unsigned int* buf, unsigned int n);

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
    const unsigned int vblanks = ram_kernel_vblanks;
    RCNT0_TARGET = 517;
    RCNT0_MODE = 0x0058u; /* the system clock, reset at the target, its interrupt there, repeated */
    cop0_set_sr(0x40000401u); /* COP2 usable, the vertical blank on */
    for (unsigned int i = 0; i < 3000 || ram_kernel_vblanks < vblanks + 3; ++i) {
        sum = (sum << 7 | sum >> 25) ^ evict_copy(buffer, i);
        sum += evict_slot(buffer, i);
        if (i > 200000) break;
    }
    cop0_set_sr(0x40000000u);
    RCNT0_MODE = 0;
    for (unsigned int i = 0; i < 300; ++i) sum = (sum << 9 | sum >> 23) ^ evict_loop(buffer, 40 + (i & 15));
    for (unsigned int i = 0; i < 300; ++i) sum = (sum << 11 | sum >> 21) ^ evict_inner(buffer, 40 + (i & 15));
    for (unsigned int i = 0; i < 300; ++i) sum = (sum << 13 | sum >> 19) ^ evict_mixed(buffer, 40 + (i & 15));
    for (unsigned int i = 0; i < 64; ++i) sum ^= buffer[i] + i;
    tty_printf("checksum 0x%08X\n", sum);
    GUEST_CHECK(ram_kernel_vblanks >= vblanks + 3);
    return guest_verdict("cpu_evict");
}
