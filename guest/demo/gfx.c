/*
 * Builds each frame as a linked list of GPU packets in RAM and shows it by flipping between two
 * buffers stacked in video memory. gfx_begin empties the table and clears the drawing buffer, the
 * primitive calls take words from gfx_alloc and hook them in with gfx_link, and gfx_end sends the
 * list and flips. The index back picks table, pool and buffer together, so primitives belong
 * between gfx_begin and gfx_end, after gfx_init.
 */
#include "gfx.h"

#include "sys.h"

#define GP0 REG32(0x1F801810)
#define GP1 REG32(0x1F801814)
#define GPUSTAT REG32(0x1F801814)
#define DPCR REG32(0x1F8010F0)
#define D2_MADR REG32(0x1F8010A0)
#define D2_BCR REG32(0x1F8010A4)
#define D2_CHCR REG32(0x1F8010A8)
#define D6_MADR REG32(0x1F8010E0)
#define D6_BCR REG32(0x1F8010E4)
#define D6_CHCR REG32(0x1F8010E8)

#define PRIM_WORDS 12000

static uint32_t ot[2][OT_LEN];
static uint32_t prims[2][PRIM_WORDS];
static uint32_t prim_used;
static uint32_t back; /* buffer drawn into: 0 at y 0, 1 at y 256 */
uint32_t gfx_frames;

static void wait_gpu_idle(void) {
    while (D2_CHCR & 0x01000000u) {}
    while (!(GPUSTAT & 0x04000000u)) {}
}

static void gp0_env(uint32_t buffer) {
    const uint32_t y0 = buffer * 256u;
    GP0 = 0xE1000000u | TPAGE_BITS | 0x200u; /* texture page, dither, drawing to the display area off */
    GP0 = 0xE3000000u | (y0 << 10);
    GP0 = 0xE4000000u | ((SCREEN_W - 1) | ((y0 + SCREEN_H - 1) << 10));
    GP0 = 0xE5000000u | (y0 << 11);
}

void gfx_init(void) {
    GP1 = 0x00000000u;   /* reset */
    GP1 = 0x08000001u;   /* 320x240, NTSC, 15-bit */
    GP1 = 0x06C60260u;   /* horizontal range */
    GP1 = 0x07040010u;   /* vertical range: lines 16..256 */
    GP1 = 0x05000000u;   /* display from (0, 0) */
    GP1 = 0x04000002u;   /* DMA: CPU to GP0 */
    DPCR |= 0x08000800u; /* channels 2 and 6 on */
    GP0 = 0x02000000u;   /* clear the whole drawing area once */
    GP0 = 0;
    GP0 = (511u << 16) | 1023u;
    GP1 = 0x03000000u; /* display on */
    /* The display starts on buffer 0, so the first frame is drawn out of sight in buffer 1. */
    back = 1;
}

void gfx_begin(uint32_t clear_rgb) {
    wait_gpu_idle();
    uint32_t* t = ot[back];
    /* Channel 6 fills downwards from the last entry, each one pointing to the entry below and
       entry 0 ending the list, so a table without primitives is already a valid list. */
    D6_MADR = (uint32_t)&t[OT_LEN - 1];
    D6_BCR = OT_LEN;
    D6_CHCR = 0x11000002u;
    while (D6_CHCR & 0x01000000u) {}
    prim_used = 0;
    gp0_env(back);
    GP0 = 0x02000000u | (clear_rgb & 0xFFFFFFu);
    /* The fill ignores the drawing offset, so the buffer's row is added here by hand. */
    GP0 = (back * 256u) << 16;
    GP0 = (SCREEN_H << 16) | SCREEN_W;
}

void gfx_end(void) {
    wait_gpu_idle();
    D2_MADR = (uint32_t)&ot[back][OT_LEN - 1];
    D2_BCR = 0;
    D2_CHCR = 0x01000401u;
    /* The list must be fully drawn before this buffer goes on display. */
    wait_gpu_idle();
    GP1 = 0x05000000u | ((back * 256u) << 10);
    back ^= 1u;
    gfx_frames += 1;
}

uint32_t gfx_back_y(void) { return back * 256u; }

uint32_t* gfx_alloc(uint32_t words) {
    /* The extra word holds the link tag, so a request for 4 takes 5; a full pool gives 0. */
    if (prim_used + words + 1 > PRIM_WORDS) return 0;
    uint32_t* p = &prims[back][prim_used];
    prim_used += words + 1;
    return p;
}

/* Pushes the packet onto the front of slot z: its tag takes the old head, the slot its address.
   Higher z is drawn earlier, and within one z the last linked comes first. */
void gfx_link(uint32_t* prim, uint32_t words, uint32_t z) {
    if (z >= OT_LEN) z = OT_LEN - 1;
    uint32_t* slot = &ot[back][z];
    prim[0] = (words << 24) | (*slot & 0x00FFFFFFu);
    *slot = (uint32_t)prim & 0x00FFFFFFu;
}

void gfx_upload_rect(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint16_t* pixels) {
    wait_gpu_idle();
    GP0 = 0x01000000u; /* flush the texture cache */
    GP0 = 0xA0000000u;
    GP0 = (y << 16) | x;
    GP0 = (h << 16) | w;
    const uint32_t halves = w * h;
    /* An odd count ends with a zero upper half. */
    for (uint32_t i = 0; i < halves; i += 2)
        GP0 = (uint32_t)pixels[i] | ((i + 1 < halves ? (uint32_t)pixels[i + 1] : 0u) << 16);
}

int gfx_upload_texture(const void* file, uint32_t x, uint32_t y, uint32_t cx, uint32_t cy) {
    const TexHeader* h = (const TexHeader*)file;
    if (h->magic != 0x5854564Du) return -1; /* "MVTX" */
    const uint16_t* clut = (const uint16_t*)(h + 1);
    const uint16_t* texels = clut + h->clut_len;
    if (h->clut_len) gfx_upload_rect(cx, cy, h->clut_len, 1, clut);
    /* Video memory counts in 16-bit units: 64 texels at 4 bits are 16 wide. */
    gfx_upload_rect(x, y, (uint32_t)h->width * h->bpp / 16u, h->height, texels);
    return 0;
}

void gfx_sprite(int x, int y, int w, int h, uint32_t u, uint32_t v, uint32_t clut, uint32_t rgb, uint32_t z) {
    uint32_t* p = gfx_alloc(4);
    if (!p) return;
    p[1] = 0x64000000u | (rgb & 0xFFFFFFu); /* textured rectangle, blended with the colour */
    p[2] = ((uint32_t)(y & 0xFFFF) << 16) | (uint32_t)(x & 0xFFFF);
    p[3] = (clut << 16) | (v << 8) | u;
    p[4] = ((uint32_t)h << 16) | (uint32_t)w;
    gfx_link(p, 4, z);
}

void gfx_tile(int x, int y, int w, int h, uint32_t rgb, uint32_t z) {
    uint32_t* p = gfx_alloc(3);
    if (!p) return;
    p[1] = 0x60000000u | (rgb & 0xFFFFFFu);
    p[2] = ((uint32_t)(y & 0xFFFF) << 16) | (uint32_t)(x & 0xFFFF);
    p[3] = ((uint32_t)h << 16) | (uint32_t)w;
    gfx_link(p, 3, z);
}

/* The font: 8x8 cells for ASCII 32..95, 16 to a row, at texel (0, 0) of the page. */
#define FONT_CLUT CLUT_ID(640, 480)

void gfx_text(int x, int y, const char* s, uint32_t rgb) {
    for (; *s; ++s, x += 8) {
        uint32_t c = (uint8_t)*s;
        if (c >= 'a' && c <= 'z') c -= 32;
        if (c <= 32 || c > 95) continue;
        c -= 32;
        /* 'A' is cell 33, so column 1, row 2 and texel (8, 16). */
        gfx_sprite(x, y, 8, 8, (c & 15u) * 8u, (c >> 4) * 8u, FONT_CLUT, rgb, 0);
    }
}
