/* The MDEC as a game drives it: tables through the data register, then a decode command and
   its run-length stream through DMA channel 0 while channel 1 collects the pixels; the output
   is checked against the values of the independent model in gen_mdec.py. */
#include "mdec_data.h"
#include "tty.h"

#define REG(a) (*(volatile unsigned*)(a))
#define MDEC_DATA REG(0x1F801820)
#define MDEC_CTRL REG(0x1F801824)
#define DPCR REG(0x1F8010F0)
#define DMA_MADR(ch) REG(0x1F801080 + 16 * (ch))
#define DMA_BCR(ch) REG(0x1F801084 + 16 * (ch))
#define DMA_CHCR(ch) REG(0x1F801088 + 16 * (ch))

static unsigned command[1 + 512];
/* Mailboxes the test driver reads: the decoded pixels of each format. */
unsigned mdec_results24[384];
unsigned mdec_results15[256];

static int wait_idle(int ch) {
    for (int i = 0; i < 2000000; ++i)
        if (!(DMA_CHCR(ch) & 0x01000000u)) return 1;
    tty_printf("FAIL dma channel %d never finished\n", ch);
    ++guest_failures;
    return 0;
}

static void decode(unsigned cmd, unsigned* out, const unsigned* expected, int words) {
    command[0] = cmd | (unsigned)mdec_stream_words;
    for (int i = 0; i < mdec_stream_words; ++i) command[1 + i] = mdec_stream[i];
    for (int i = 0; i < words; ++i) out[i] = 0xDEADBEEFu;

    DMA_MADR(0) = (unsigned)command;
    DMA_BCR(0) = ((unsigned)(1 + mdec_stream_words) << 16) | 1u; /* blocks of one word */
    DMA_CHCR(0) = 0x01000201u;                                   /* from RAM, block mode, start */
    DMA_MADR(1) = (unsigned)out;
    DMA_BCR(1) = ((unsigned)(words / 32) << 16) | 32u;
    DMA_CHCR(1) = 0x01000200u; /* to RAM, block mode, start */
    if (!wait_idle(0) || !wait_idle(1)) return;

    int bad = 0;
    for (int i = 0; i < words; ++i)
        if (out[i] != expected[i] && bad++ < 8)
            tty_printf("FAIL cmd 0x%08X word %d: 0x%08X != 0x%08X\n", cmd, i, out[i], expected[i]);
    if (bad) ++guest_failures;
    GUEST_CHECK(MDEC_CTRL & 0x80000000u); /* everything read */
}

int main(void) {
    MDEC_CTRL = 0x80000000u;
    GUEST_CHECK_EQ(MDEC_CTRL, 0x8004FFFFu | (3u << 25));
    MDEC_CTRL = 0x60000000u; /* both DMA requests on */
    DPCR |= 0x88u;           /* channels 0 and 1 */

    MDEC_DATA = 0x60000000u;
    for (int i = 0; i < mdec_scale_upload_words; ++i) MDEC_DATA = mdec_scale_upload[i];
    MDEC_DATA = 0x40000001u;
    for (int i = 0; i < mdec_quant_upload_words; ++i) MDEC_DATA = mdec_quant_upload[i];
    GUEST_CHECK(!(MDEC_CTRL & 0x20000000u)); /* not busy */

    decode(0x30000000u, mdec_results24, mdec_expected24, mdec_expected24_words); /* 24-bit */
    decode(0x3E000000u, mdec_results15, mdec_expected15, mdec_expected15_words); /* 15-bit, signed, bit 15 */
    return guest_verdict("mdec");
}
