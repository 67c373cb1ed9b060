/* Code the program writes into free RAM and calls in a loop, the way a game runs an overlay; the
   overlay code cache holds a compiled library for exactly these bytes. One byte is changed and
   restored, and one function stores into its own code while it runs. */
#include "tty.h"

typedef unsigned int u32;
typedef u32 (*Fn)(u32);
typedef void (*StoreFn)(u32, volatile u32*);

#define F_ADD ((volatile u32*)0x80100000u)    /* addiu v0, a0, 1; jr ra; nop */
#define F_STORE ((volatile u32*)0x80100100u)  /* sw a0, 0(a1); jr ra; nop */
#define F_DOUBLE ((volatile u32*)0x80102340u) /* sll v0, a0, 1; jr ra; nop */

static void put3(volatile u32* at, u32 a, u32 b, u32 c) {
    at[0] = a;
    at[1] = b;
    at[2] = c;
}

int main(void) {
    for (volatile u32* p = F_ADD; p < (volatile u32*)0x80103000u; ++p) *p = 0;
    put3(F_ADD, 0x24820001u, 0x03E00008u, 0);
    put3(F_STORE, 0xACA40000u, 0x03E00008u, 0);
    put3(F_DOUBLE, 0x00041040u, 0x03E00008u, 0);

    u32 sum = 0;
    for (u32 i = 0; i < 100; ++i) sum += ((Fn)F_ADD)(i) + ((Fn)F_DOUBLE)(i);
    GUEST_CHECK_EQ(sum, 14950u);

    ((volatile unsigned char*)F_ADD)[0] = 0x02; /* addiu v0, a0, 2 */
    GUEST_CHECK_EQ(((Fn)F_ADD)(5), 7u);
    ((volatile unsigned char*)F_ADD)[0] = 0x01;
    GUEST_CHECK_EQ(((Fn)F_ADD)(5), 6u);

    ((StoreFn)F_STORE)(0, F_STORE + 2); /* zero over its own trailing nop */
    GUEST_CHECK_EQ(F_STORE[2], 0u);
    GUEST_CHECK_EQ(((Fn)F_DOUBLE)(21), 42u);
    tty_printf("overlay sum %u\n", sum);
    return guest_verdict("overlay_native");
}
