/*
 * Decodes a still picture on the MDEC and copies it to video memory. The tables go in by register
 * writes, then DMA channel 0 feeds the stream while channel 1 collects pixels, which
 * gfx_upload_rect places block by block.
 */
#include "mdec.h"

#include "gfx.h"
#include "sys.h"

#define MDEC_DATA REG32(0x1F801820)
#define MDEC_CTRL REG32(0x1F801824)
#define DPCR REG32(0x1F8010F0)
#define DMA_MADR(ch) REG32(0x1F801080u + 16u * (ch))
#define DMA_BCR(ch) REG32(0x1F801084u + 16u * (ch))
#define DMA_CHCR(ch) REG32(0x1F801088u + 16u * (ch))

/* The decoded pixels, out of the program's way above the overlay: 300 macroblocks of 512 bytes. */
#define PIXELS ((uint32_t*)0x80140000u)
#define MAX_MACROBLOCKS 300u

typedef struct {
    uint32_t magic;
    uint16_t width, height;
    uint32_t words;
    uint32_t scale[32];
    uint32_t quant[32];
} MdecHeader;

static void wait_dma(uint32_t ch) {
    while (DMA_CHCR(ch) & 0x01000000u) {}
}

int mdec_show_title(const void* src) {
    const MdecHeader* h = (const MdecHeader*)src;
    if (h->magic != 0x444D564Du) return -1; /* "MVMD" */
    const uint32_t mbw = h->width / 16u, mbs = mbw * (h->height / 16u);
    /* 320x240 gives 20 * 15 = 300 blocks and just fits; a side under 16 gives 0. */
    if (mbs == 0 || mbs > MAX_MACROBLOCKS) return -1;

    MDEC_CTRL = 0x80000000u; /* reset */
    MDEC_CTRL = 0x60000000u; /* both DMA requests on */
    DPCR |= 0x00000088u;     /* channels 0 and 1 */
    MDEC_DATA = 0x60000000u;
    for (uint32_t i = 0; i < 32; ++i) MDEC_DATA = h->scale[i];
    MDEC_DATA = 0x40000001u;
    for (uint32_t i = 0; i < 32; ++i) MDEC_DATA = h->quant[i];

    /* 15-bit pixels; the stream follows the command word in the same buffer. */
    uint32_t* cmd = (uint32_t*)(h + 1) - 1;
    /* The command borrows the header's last word, quant[31], which has already been sent;
       restoring it lets the picture be decoded again. src must therefore be writable. */
    const uint32_t saved = *cmd;
    *cmd = 0x38000000u | h->words;
    DMA_MADR(0) = (uint32_t)cmd;
    DMA_BCR(0) = ((1u + h->words) << 16) | 1u;
    DMA_CHCR(0) = 0x01000201u;
    DMA_MADR(1) = (uint32_t)PIXELS;
    DMA_BCR(1) = ((mbs * 128u / 32u) << 16) | 32u;
    DMA_CHCR(1) = 0x01000200u;
    /* Both channels run before the first wait, since the decoder stops taking input once its
       output fills up. */
    wait_dma(0);
    wait_dma(1);
    *cmd = saved;

    /* With 20 blocks to a row, block 21 lands at (336, 16). */
    for (uint32_t i = 0; i < mbs; ++i)
        gfx_upload_rect(TITLE_VRAM_X + (i % mbw) * 16u, (i / mbw) * 16u, 16, 16, (const uint16_t*)(PIXELS + i * 128u));
    return (int)mbs;
}
