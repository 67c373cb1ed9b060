/* The program of the savestate test disc: a slow count that a savestate must carry over. Every
   fifteenth vertical blank it prints "tick N cross=C" (C: pad 1's cross button has been seen held,
   0 or 1); after tick 80 it prints "done cross_seen=C" and the verdict, then jumps to address 0.
   A run that loads a state saved mid-count goes on from the saved tick, and only the saving run's
   pad input can have set C. */
#include <stdint.h>

#include "tty.h"

uint32_t kcall(uint32_t vector, uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);

#define B0(f, a0, a1, a2, a3) kcall(0xB0, (f), (uint32_t)(a0), (uint32_t)(a1), (uint32_t)(a2), (uint32_t)(a3))

static volatile uint32_t vblanks;
static void vblank_handler(void) { vblanks += 1; }

static uint8_t pad1[34], pad2[34];
static uint32_t cross_seen;

int main(void) {
    B0(0x12, pad1, 34, pad2, 34);                                              /* InitPad */
    B0(0x13, 0, 0, 0, 0);                                                      /* StartPad */
    const uint32_t e = B0(0x08, 0xF2000003u, 0x0002u, 0x1000, vblank_handler); /* OpenEvent */
    B0(0x0C, e, 0, 0, 0);                                                      /* EnableEvent */
    tty_printf("count start\n");
    for (uint32_t tick = 1; tick <= 80; ++tick) {
        while (vblanks < tick * 15) {
            /* cross is bit 6 of the second button byte, held low */
            if (pad1[0] == 0x00 && (pad1[3] & 0x40u) == 0) cross_seen = 1;
        }
        tty_printf("tick %u cross=%u\n", tick, cross_seen);
    }
    B0(0x09, e, 0, 0, 0); /* CloseEvent */
    B0(0x14, 0, 0, 0, 0); /* StopPad */
    tty_printf("done cross_seen=%u\n", cross_seen);
    guest_verdict("savestate_disc");
    __asm__ volatile("jr $zero\n\tnop");
    return 0;
}
