/* GPU ports and the checks shared by the GPU guest programs: a red triangle drawn into a
   cleared corner of video memory and read back through GPUREAD. */
#ifndef GPU_COMMON_H
#define GPU_COMMON_H

#include "tty.h"

#define GP0 (*(volatile unsigned*)0x1F801810)
#define GPUREAD (*(volatile unsigned*)0x1F801810)
#define GP1 (*(volatile unsigned*)0x1F801814)
#define GPUSTAT (*(volatile unsigned*)0x1F801814)

#define AREA_W 40
#define AREA_H 24
#define RED 0x001Fu

/* Red flat triangle (4, 4), (36, 4), (4, 20): its hypotenuse is x + 2y = 44. */
static const unsigned triangle_cmd[4] = {0x200000F8u, (4u << 16) | 4u, (4u << 16) | 36u, (20u << 16) | 4u};

static inline void gpu_reset_and_clear(void) {
    GP1 = 0x00000000u; /* reset */
    GP1 = 0x01000000u; /* command buffer */
    GP0 = 0xE1000000u;
    GP0 = 0xE3000000u;                        /* area top-left (0, 0) */
    GP0 = 0xE4000000u | (511u << 10) | 1023u; /* area bottom-right (1023, 511) */
    GP0 = 0xE5000000u;                        /* offset (0, 0) */
    GP0 = 0x02000000u;                        /* fill black */
    GP0 = 0x00000000u;
    GP0 = ((unsigned)AREA_H << 16) | 48u;
}

static unsigned short readback[AREA_W * AREA_H];

/* Reads the area back through GPUREAD and checks every pixel that lies clearly inside or
   clearly outside the triangle; pixels on its edges are left to the rasteriser's own tests. */
static inline void gpu_check_triangle(void) {
    GP0 = 0xC0000000u;
    GP0 = 0x00000000u;
    GP0 = ((unsigned)AREA_H << 16) | AREA_W;
    int spins = 0;
    while (!(GPUSTAT & (1u << 27)) && spins < 100000) ++spins;
    GUEST_CHECK(GPUSTAT & (1u << 27));
    for (int i = 0; i < AREA_W * AREA_H; i += 2) {
        unsigned w = GPUREAD;
        readback[i] = (unsigned short)w;
        readback[i + 1] = (unsigned short)(w >> 16);
    }
    GUEST_CHECK(!(GPUSTAT & (1u << 27)));
    int red = 0;
    for (int y = 0; y < AREA_H; ++y)
        for (int x = 0; x < AREA_W; ++x) {
            unsigned p = readback[y * AREA_W + x];
            int s = x + 2 * y;
            int inside = x >= 4 && y >= 4 && y < 20 && s <= 42;
            int outside = x < 4 || y < 4 || y >= 20 || s >= 46;
            if (p == RED) ++red;
            if (inside && p != RED) {
                tty_printf("FAIL pixel %d,%d = 0x%04X, want red\n", x, y, p);
                ++guest_failures;
            } else if (outside && p != 0) {
                tty_printf("FAIL pixel %d,%d = 0x%04X, want black\n", x, y, p);
                ++guest_failures;
            }
        }
    /* Half of the 32 x 16 box, give or take the edge pixels. */
    GUEST_CHECK(red > 220 && red < 300);
}

#endif
