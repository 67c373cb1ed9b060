/*
 * Drives the CD controller by polling: cd_command sends a command and takes its first answer,
 * cd_wait fetches later ones, and cd_ack clears an answer so that the next can arrive.
 * cd_load_file ties them together: it sets the position of the file's first sector, starts a read,
 * then waits, moves and acknowledges sector by sector. The functions share the register index,
 * which they leave at 0 for whichever runs next.
 */
#include "cd.h"

#include "sys.h"

#define CD_INDEX REG8(0x1F801800)
#define CD_REG1 REG8(0x1F801801)
#define CD_REG2 REG8(0x1F801802)
#define CD_REG3 REG8(0x1F801803)
#define I_STAT REG32(0x1F801070)
#define DMA3_MADR REG32(0x1F8010B0)
#define DMA3_BCR REG32(0x1F8010B4)
#define DMA3_CHCR REG32(0x1F8010B8)
#define DPCR REG32(0x1F8010F0)

#define SECTOR 2048u

void cd_ack(void) {
    CD_INDEX = 1;
    CD_REG3 = 0x1F;
    CD_INDEX = 0;
    /* A zero bit clears its request in I_STAT, so only bit 2, the CD's, is dropped. */
    I_STAT = ~0x4u;
}

uint32_t cd_wait(void) {
    for (uint32_t spin = 0; spin < 2000000u; ++spin) {
        CD_INDEX = 1;
        const uint32_t type = CD_REG3 & 7u;
        if (type) {
            while (CD_INDEX & 0x20u) (void)CD_REG1;
            CD_INDEX = 0;
            return type;
        }
    }
    CD_INDEX = 0;
    return 0;
}

uint32_t cd_command(uint8_t cmd, const uint8_t* params, uint32_t n) {
    cd_ack();
    while (CD_INDEX & 0x80u) {}
    for (uint32_t i = 0; i < n; ++i) CD_REG2 = params[i];
    CD_REG1 = cmd;
    const uint32_t type = cd_wait();
    cd_ack();
    return type;
}

static uint8_t bcd(uint32_t v) { return (uint8_t)((v / 10u) << 4 | v % 10u); }

void cd_loc(uint32_t lba, uint8_t loc[3]) {
    /* Disc time runs 75 sectors a second and starts 150 sectors before sector 0: lba 16 becomes
       166, or 00:02:16. */
    const uint32_t at = lba + 150u;
    loc[0] = bcd(at / 4500u);
    loc[1] = bcd(at / 75u % 60u);
    loc[2] = bcd(at % 75u);
}

/* The sector the controller holds, into dst by DMA; the CPU waits while the block moves. */
static int dma_sector(uint8_t* dst) {
    CD_INDEX = 0;
    CD_REG3 = 0x80; /* want data */
    DPCR |= 0x8000u;
    DMA3_MADR = (uint32_t)dst;
    DMA3_BCR = (1u << 16) | (SECTOR / 4u);
    DMA3_CHCR = 0x11000000u; /* to RAM, start */
    for (uint32_t spins = 0; DMA3_CHCR & 0x01000000u;)
        if (++spins > 1000000u) return -1;
    return 0;
}

int cd_load_file(const char* path, void* dst, uint32_t max) {
    static struct {
        char name[20];
        uint32_t attr, size, next, head;
        uint8_t system[4];
    } d;
    if (((uint32_t)dst & 3u) || !FirstFile(path, &d) || d.size == 0) return -1;
    const uint32_t sectors = (d.size + SECTOR - 1u) / SECTOR;
    /* Space counts in whole sectors, as DMA writes them: a 2,049-byte file needs 4,096 bytes. */
    if (sectors > max / SECTOR) return -1;
    uint8_t loc[3];
    cd_loc(d.head, loc);
    if (cd_command(0x02, loc, 3) != 3 || cd_command(0x06, 0, 0) != 3) return -1; /* Setloc, ReadN */
    int result = (int)d.size;
    for (uint32_t s = 0; s < sectors && result >= 0; ++s) {
        if (cd_wait() != 1 || dma_sector((uint8_t*)dst + s * SECTOR) != 0) result = -1;
        cd_ack();
    }
    /* Sent after a failed sector too, to stop the read. */
    if (cd_command(0x09, 0, 0) == 3 && cd_wait() == 2) cd_ack(); /* Pause */
    return result;
}
