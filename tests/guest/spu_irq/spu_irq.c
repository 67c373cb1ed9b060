/* SPU by DMA and its interrupt: uploads a four-block ADPCM sample into sound RAM through DMA
   channel 4, plays it on voice 0 and waits for the SPU interrupt at an address inside the
   third block. Verdict on the TTY; spu_irq_result holds what the driver may read. */
#include "tty.h"

#define REG16(a) (*(volatile unsigned short*)(a))
#define REG32(a) (*(volatile unsigned*)(a))

#define I_STAT REG32(0x1F801070)
#define DMA4_MADR REG32(0x1F8010C0)
#define DMA4_BCR REG32(0x1F8010C4)
#define DMA4_CHCR REG32(0x1F8010C8)
#define DPCR REG32(0x1F8010F0)

#define SPU_VOICE(v, o) REG16(0x1F801C00 + 16 * (v) + (o))
#define SPU_MAIN_L REG16(0x1F801D80)
#define SPU_MAIN_R REG16(0x1F801D82)
#define SPU_KON_LO REG16(0x1F801D88)
#define SPU_ENDX_LO REG16(0x1F801D9C)
#define SPU_IRQ_ADDR REG16(0x1F801DA4)
#define SPU_XFER_ADDR REG16(0x1F801DA6)
#define SPU_CTRL REG16(0x1F801DAA)
#define SPU_XFER_CTRL REG16(0x1F801DAC)
#define SPU_STAT REG16(0x1F801DAE)

#define SAMPLE_AT 0x1000u
#define IRQ_AT (SAMPLE_AT + 2 * 16 + 8) /* second half of the third block */

static unsigned sample[16] __attribute__((aligned(4)));
static unsigned readback[16] __attribute__((aligned(4)));
unsigned spu_irq_result[4];

static void dma4_run(unsigned address, unsigned chcr) {
    DMA4_MADR = address;
    DMA4_BCR = (1u << 16) | 16u; /* one block of 16 words */
    DMA4_CHCR = chcr;            /* on request, start */
    unsigned spins = 0;
    while ((DMA4_CHCR & 0x01000000u) && spins < 1000000u) ++spins;
    GUEST_CHECK((DMA4_CHCR & 0x01000000u) == 0);
}

static void build_sample(void) {
    unsigned char* b = (unsigned char*)sample;
    for (int i = 0; i < 64; ++i) b[i] = (unsigned char)(i * 37 + 5);
    for (int k = 0; k < 4; ++k) {
        b[16 * k] = 0x12;                     /* filter 1, shift 2 */
        b[16 * k + 1] = k == 0 ? 0x04 : 0x00; /* loop start on the first block */
    }
    b[16 * 3 + 1] = 0x01; /* the last block ends the sound */
}

int main(void) {
    build_sample();

    SPU_CTRL = 0;
    SPU_CTRL = 0x8000;
    SPU_XFER_CTRL = 0x0004;
    SPU_XFER_ADDR = SAMPLE_AT / 8;
    SPU_CTRL = 0x8020; /* DMA write */

    DPCR |= 0x8u << 16;
    dma4_run((unsigned)sample, 0x01000201); /* from RAM */

    /* Read the sample back by DMA: the upload landed where it should. */
    SPU_CTRL = 0x8000;
    SPU_XFER_ADDR = SAMPLE_AT / 8;
    SPU_CTRL = 0x8030;                        /* DMA read */
    dma4_run((unsigned)readback, 0x01000200); /* to RAM */
    for (int i = 0; i < 16; ++i) GUEST_CHECK_EQ(readback[i], sample[i]);
    SPU_CTRL = 0x8000;

    SPU_VOICE(0, 0x0) = 0x3FFF;
    SPU_VOICE(0, 0x2) = 0x3FFF;
    SPU_VOICE(0, 0x4) = 0x1000;
    SPU_VOICE(0, 0x6) = SAMPLE_AT / 8;
    SPU_VOICE(0, 0x8) = 0x00FF;
    SPU_VOICE(0, 0xA) = 0x0000;
    SPU_MAIN_L = 0x3FFF;
    SPU_MAIN_R = 0x3FFF;

    I_STAT = ~(1u << 9);
    SPU_IRQ_ADDR = IRQ_AT / 8;
    SPU_CTRL = 0x8040;
    GUEST_CHECK_EQ(SPU_STAT & 0x40, 0); /* nothing touched the IRQ address yet */
    GUEST_CHECK_EQ(I_STAT & (1u << 9), 0);

    SPU_KON_LO = 1;
    unsigned spins = 0;
    while (!(SPU_STAT & 0x40) && spins < 2000000u) ++spins;
    spu_irq_result[0] = SPU_STAT;
    spu_irq_result[1] = I_STAT;
    spu_irq_result[2] = spins;
    GUEST_CHECK(SPU_STAT & 0x40);
    GUEST_CHECK(I_STAT & (1u << 9));

    /* Acknowledge: clearing IRQ enable drops the flag. */
    SPU_CTRL = 0x8000;
    GUEST_CHECK_EQ(SPU_STAT & 0x40, 0);
    I_STAT = ~(1u << 9);

    /* The voice reaches the end block and reports it. */
    spins = 0;
    while (!(SPU_ENDX_LO & 1) && spins < 2000000u) ++spins;
    spu_irq_result[3] = SPU_ENDX_LO;
    GUEST_CHECK(SPU_ENDX_LO & 1);
    return guest_verdict("spu_irq");
}
