/* Runs FRAMES vertical blanks, polled on the interrupt status register, and reads the pad in
   port 1 through the serial port once per frame. Each frame mixes the frame number, the pad
   word and a little arithmetic into a running sum in RAM, so any divergence of a replayed
   frame shows in RAM, the registers or the output. */
#include "tty.h"

#define I_STAT (*(volatile unsigned*)0x1F801070)
#define I_MASK (*(volatile unsigned*)0x1F801074)
#define JOY_DATA (*(volatile unsigned char*)0x1F801040)
#define JOY_STAT (*(volatile unsigned short*)0x1F801044)
#define JOY_MODE (*(volatile unsigned short*)0x1F801048)
#define JOY_CTRL (*(volatile unsigned short*)0x1F80104A)
#define JOY_BAUD (*(volatile unsigned short*)0x1F80104E)

static unsigned table[256];
static volatile unsigned sum;

static unsigned char exchange(unsigned char out) {
    unsigned spins = 0;
    while (!(JOY_STAT & 1) && ++spins < 100000) {}
    JOY_DATA = out;
    spins = 0;
    while (!(JOY_STAT & 2) && ++spins < 100000) {}
    return JOY_DATA;
}

/* 0xFFFF when no pad answers. */
static unsigned read_pad(void) {
    JOY_MODE = 0x000D;
    JOY_BAUD = 0x0088;
    JOY_CTRL = 0x1003;
    for (volatile int i = 0; i < 200; ++i) {}
    unsigned r = 0xFFFF;
    exchange(0x01);
    if (exchange(0x42) == 0x41 && exchange(0x00) == 0x5A) {
        unsigned lo = exchange(0x00);
        unsigned hi = exchange(0x00);
        r = lo | (hi << 8);
    }
    JOY_CTRL = 0;
    return r;
}

static void wait_vblank(void) {
    while (!(I_STAT & 1)) {}
    I_STAT = ~1u;
}

int main(void) {
    unsigned presses = 0, last = 0xFFFF;
    I_MASK = 0;
    for (unsigned i = 0; i < 256; ++i) table[i] = i * 0x9E3779B1u;
    for (unsigned f = 0; f < FRAMES; ++f) {
        wait_vblank();
        const unsigned pad = read_pad();
        if (pad != last) presses += 1;
        last = pad;
        unsigned s = sum ^ (f * 0x01000193u) ^ pad;
        for (unsigned k = 0; k < 64; ++k) {
            s = (s << 5 | s >> 27) + table[(s ^ k) & 255];
            table[k + (f & 63)] ^= s;
        }
        sum = s;
        if (f % 256 == 0) tty_printf("frame %u sum %08x\n", f, s);
    }
    tty_printf("frames %u sum %08x pad changes %u\n", (unsigned)FRAMES, sum, presses);
    return guest_verdict("selfcheck_frames");
}
