/* The compile test's program, booted by the BIOS from its own disc: loads its overlay from the
   disc into RAM the way games do (the controller's sectors taken by DMA channel 3) and calls it
   once every frame for 300 frames, then prints the results. */
#include <stdint.h>

#include "ovl_api.h"
#include "tty.h"

uint32_t kcall(uint32_t vector, uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);
#define B0(f, a0, a1, a2, a3) kcall(0xB0, (f), (uint32_t)(a0), (uint32_t)(a1), (uint32_t)(a2), (uint32_t)(a3))
#define OpenEvent(c, s, m, f) B0(0x08, c, s, m, f)
#define EnableEvent(e) B0(0x0C, e, 0, 0, 0)

#define FRAMES 300u

static volatile uint32_t vblanks;
static void vblank_handler(void) { vblanks += 1; }

static uint32_t notes;
static uint32_t note(uint32_t frame, uint32_t hash) {
    notes += 1;
    return hash ^ frame;
}

static const OvlApi api = {note};
static OvlState state;

#define REG8(a) (*(volatile uint8_t*)(a))
#define REG32(a) (*(volatile uint32_t*)(a))
#define CD_INDEX REG8(0x1F801800)
#define CD_REG1 REG8(0x1F801801)
#define CD_REG2 REG8(0x1F801802)
#define CD_REG3 REG8(0x1F801803)
#define I_STAT REG32(0x1F801070)
#define DMA3_MADR REG32(0x1F8010B0)
#define DMA3_BCR REG32(0x1F8010B4)
#define DMA3_CHCR REG32(0x1F8010B8)
#define DPCR REG32(0x1F8010F0)

static uint8_t sector[2048] __attribute__((aligned(4)));

/* The controller is polled (its interrupt stays masked): the next flag, response read and
   acknowledged; 0 after a time-out. */
static uint32_t cd_wait(void) {
    CD_INDEX = 1;
    for (uint32_t spins = 0; (CD_REG3 & 7u) == 0;)
        if (++spins > 20000000u) return 0;
    const uint32_t flag = CD_REG3 & 7u;
    for (uint32_t n = 0; (CD_INDEX & 0x20u) && n < 16u; ++n) (void)CD_REG1;
    CD_INDEX = 1;
    CD_REG3 = 0x1F;
    return flag;
}

static uint32_t cd_command(uint8_t cmd, const uint8_t* params, uint32_t n) {
    CD_INDEX = 0;
    for (uint32_t i = 0; i < n; ++i) CD_REG2 = params[i];
    CD_REG1 = cmd;
    return cd_wait();
}

static uint8_t bcd(uint32_t v) { return (uint8_t)((v / 10u) * 16u + v % 10u); }

/* `count` sectors from `lba` into dst (word-aligned), each sector's 2,048 bytes by DMA. */
static int cd_read(uint32_t lba, uint32_t count, uint8_t* dst) {
    const uint32_t a = lba + 150u;
    const uint8_t loc[3] = {bcd(a / 4500u), bcd((a % 4500u) / 75u), bcd(a % 75u)};
    if (cd_command(0x02, loc, 3) != 3 || cd_command(0x06, 0, 0) != 3) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        CD_INDEX = 1;
        for (uint32_t spins = 0; (CD_REG3 & 7u) == 0;)
            if (++spins > 20000000u) return 0;
        if ((CD_REG3 & 7u) != 1u) return 0;
        CD_INDEX = 0;
        CD_REG3 = 0x80; /* want data */
        DPCR |= 0x8000u;
        DMA3_MADR = (uint32_t)(dst + 2048u * i);
        DMA3_BCR = (1u << 16) | 512u;
        DMA3_CHCR = 0x11000000u; /* to RAM, start */
        for (uint32_t spins = 0; (DMA3_CHCR & 0x01000000u) && spins < 1000000u;) ++spins;
        if (DMA3_CHCR & 0x01000000u) return 0;
        CD_INDEX = 0;
        CD_REG3 = 0x00;
        cd_wait();
    }
    cd_command(0x09, 0, 0); /* Pause: acknowledged now, complete later */
    const int ok = cd_wait() == 2;
    I_STAT = ~0x4u;
    return ok;
}

static uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

/* OVL.BIN's size after its sectors were read to OVL_ADDR; 0 when it cannot be read. */
static uint32_t load_overlay(void) {
    if (!cd_read(16, 1, sector) || sector[0] != 1) return 0;
    const uint32_t root = le32(sector + 156 + 2);
    if (!cd_read(root, 1, sector)) return 0;
    uint32_t extent = 0, size = 0;
    for (uint32_t off = 0; off < 2048u && sector[off]; off += sector[off]) {
        const uint8_t* rec = sector + off;
        const uint8_t* name = rec + 33;
        if (rec[32] >= 7u && name[0] == 'O' && name[1] == 'V' && name[2] == 'L' && name[3] == '.' && name[4] == 'B' &&
            name[5] == 'I' && name[6] == 'N') {
            extent = le32(rec + 2);
            size = le32(rec + 10);
        }
    }
    if (!extent || size == 0 || size > OVL_MAX) return 0;
    return cd_read(extent, (size + 2047u) / 2048u, (uint8_t*)OVL_ADDR) ? size : 0;
}

int main(void) {
    const uint32_t n = load_overlay();
    GUEST_CHECK(n > 0 && n <= OVL_MAX);
    tty_printf("overlay loaded %u bytes\n", n);

    for (uint32_t i = 0; i < OVL_WORDS; ++i) state.words[i] = i * 0x01010101u;
    for (uint32_t i = 0; i < OVL_BYTES; ++i) state.bytes[i] = (uint8_t)i;
    for (uint32_t i = 0; i < OVL_HALVES; ++i) state.halves[i] = (int16_t)(i * 100 - 500);
    const uint32_t e = OpenEvent(0xF2000003u, 0x0002u, 0x1000, vblank_handler);
    EnableEvent(e);

    /* The drive settles before the first call. */
    for (uint32_t start = vblanks; vblanks - start < 2u;) {}

    const OvlEntry entry = (OvlEntry)OVL_ADDR;
    uint32_t h = 0;
    for (uint32_t frame = 1; frame <= FRAMES; ++frame) {
        const uint32_t seen = vblanks;
        h ^= entry(&api, &state, frame);
        while (vblanks == seen) {}
    }
    GUEST_CHECK_EQ(notes, FRAMES / 64u);
    tty_printf("overlay hash %08x state %08x\n", h, state.hash);
    return guest_verdict("overlay_compile");
}
