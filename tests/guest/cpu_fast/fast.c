/* Blocks whose timing compiled code settles once per block, at the edges of that shortcut:
   loads cancelled, left with credit at the block's end or read in the next block, byte and
   halfword loads while the vertical-blank deadline falls inside a block, scratchpad accesses
   (which leave the shortcut) in the middle of a block and in a delay slot, register calls and
   returns, and loads into r0. The checksum and the cycle count must match the interpreted run. */
#include "ram_kernel.h"
#include "tty.h"

unsigned int fast_round(unsigned int* buf, unsigned int* scratch, unsigned int seed);

static unsigned int buffer[16];
int main(void) {
    ram_kernel_install();
    ram_kernel_count_vblanks();
    unsigned int* scratch = (unsigned int*)0x1F800100u;
    for (unsigned int i = 0; i < 16; ++i) {
        buffer[i] = i * 0x9E3779B9u;
        scratch[i] = i * 0x85EBCA6Bu;
    }
    I_STAT = 0;
    I_MASK = 1;
    cop0_set_sr(0x00000401u);
    unsigned int sum = 0;
    for (unsigned int i = 0; i < 12000 || ram_kernel_vblanks < 3; ++i) {
        sum = (sum << 5 | sum >> 27) ^ fast_round(buffer, scratch, i);
        if (i > 200000) break;
    }
    cop0_set_sr(0);
    for (unsigned int i = 0; i < 16; ++i) sum ^= buffer[i] + scratch[i] + i;
    tty_printf("checksum 0x%08X\n", sum);
    GUEST_CHECK(ram_kernel_vblanks >= 3);
    return guest_verdict("cpu_fast");
}
