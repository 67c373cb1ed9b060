/* Code the program writes into RAM and runs: a routine copied into a BSS buffer and called, a
   changed copy in free RAM far above the program, and a routine that calls back into the
   program's text. */
#include "tty.h"

typedef unsigned int u32;
typedef u32 (*Fn)(u32);

static u32 buf_a[8], buf_c[16];
static u32* const buf_b = (u32*)0x80060000u; /* free RAM between the program and the stack */

static u32 twice(u32 x) { return x * 2; }

int main(void) {
    /* addiu v0, a0, 42; jr ra; nop */
    const u32 add42[] = {0x2482002Au, 0x03E00008u, 0x00000000u};
    for (int i = 0; i < 3; ++i) buf_a[i] = add42[i];
    GUEST_CHECK_EQ(((Fn)buf_a)(8), 50);

    for (int i = 0; i < 3; ++i) buf_b[i] = add42[i];
    buf_b[0] = 0x24820007u; /* addiu v0, a0, 7 */
    GUEST_CHECK_EQ(((Fn)buf_b)(8), 15);

    /* addiu sp, sp, -8; sw ra, 4(sp); jalr t9 (= twice); nop; addiu v0, v0, 1;
       lw ra, 4(sp); addiu sp, sp, 8; jr ra; nop */
    const u32 caller[] = {0x27BDFFF8u, 0xAFBF0004u, 0x0320F809u, 0x00000000u, 0x24420001u,
                          0x8FBF0004u, 0x27BD0008u, 0x03E00008u, 0x00000000u};
    for (int i = 0; i < 9; ++i) buf_c[i] = caller[i];
    u32 r;
    __asm__ volatile("move $t9, %2\n\tmove $a0, %3\n\tjalr %1\n\tnop\n\tmove %0, $v0"
                     : "=r"(r)
                     : "r"(buf_c), "r"(twice), "r"(20u)
                     : "t9", "a0", "v0", "v1", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8",
                       "ra", "memory");
    GUEST_CHECK_EQ(r, 41);
    return guest_verdict("cpu_ramcode");
}
