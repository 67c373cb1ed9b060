/* A frame-drawing routine that a render pass runs again: it changes RAM, the interrupt mask and
   status, DMA channel 2's registers and the DMA control register, and draws through GP0. */
#define REG(a) (*(volatile unsigned int*)(a))

int g_scene[16];
unsigned int g_frames;

void draw_scene(int step) {
    for (int i = 0; i < 16; ++i) g_scene[i] += step + i;
    ++g_frames;
    REG(0x1F801074) = 0x0000007Du;  /* interrupt mask */
    REG(0x1F801070) = 0xFFFFFFFEu;  /* acknowledge the vertical blank */
    REG(0x1F8010A0) = 0x00123450u;  /* channel 2 base */
    REG(0x1F8010A4) = 0x00040010u;  /* channel 2 blocks */
    REG(0x1F8010F0) = 0x0FEDCBA8u;  /* DMA control */
    REG(0x1F801810) = 0xE1000205u;  /* draw mode */
    REG(0x1F801810) = 0x02102030u;  /* fill ... */
    REG(0x1F801810) = 0x00100010u;  /* ... at 16,16 ... */
    REG(0x1F801810) = 0x00100010u;  /* ... 16 by 16 */
}

void spin_forever(void) {
    for (;;) __asm__ volatile("");
}

int main(void) {
    for (int f = 0; f < 3; ++f) draw_scene(f);
    return (int)g_frames;
}
