#include "sound.h"

#include "sys.h"

#define SPU_VOICE(v, r) REG16(0x1F801C00u + (v)*16u + (r))
#define SPU_MAIN_VOL_L REG16(0x1F801D80)
#define SPU_MAIN_VOL_R REG16(0x1F801D82)
#define SPU_REVERB_VOL_L REG16(0x1F801D84)
#define SPU_REVERB_VOL_R REG16(0x1F801D86)
#define SPU_KON REG32(0x1F801D88)
#define SPU_KOFF REG32(0x1F801D8C)
#define SPU_EON REG32(0x1F801D98)
#define SPU_REVERB_BASE REG16(0x1F801DA2)
#define SPU_XFER_ADDR REG16(0x1F801DA6)
#define SPU_CTRL REG16(0x1F801DAA)
#define SPU_XFER_CTRL REG16(0x1F801DAC)
#define SPU_STAT REG16(0x1F801DAE)
#define SPU_REVERB(n) REG16(0x1F801DC0u + 2u * (n))
#define DPCR REG32(0x1F8010F0)
#define D4_MADR REG32(0x1F8010C0)
#define D4_BCR REG32(0x1F8010C4)
#define D4_CHCR REG32(0x1F8010C8)

#define BANK_SPU_ADDR 0x1000u
#define MAX_SOUNDS 4

/* A small room: the reverb's 32 registers from dAPF1 to vRIN, and its work area size. */
static const uint16_t room[32] = {0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80,
                                  0x5800, 0x5300, 0x04D6, 0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF,
                                  0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
                                  0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000};
#define ROOM_BYTES 0x26C0u

static uint32_t bank[12 * 1024 / 4];
static uint32_t sound_addr[MAX_SOUNDS];
static uint32_t sound_count;

static void spu_ctrl_wait(uint16_t v) {
    SPU_CTRL = v;
    for (uint32_t spin = 0; (SPU_STAT & 0x3Fu) != (v & 0x3Fu) && spin < 100000u; ++spin) {}
}

static void upload(uint32_t spu_addr, const void* src, uint32_t bytes) {
    const uint32_t blocks = (bytes + 63u) / 64u; /* 16-word blocks */
    SPU_XFER_CTRL = 0x0004u;
    SPU_XFER_ADDR = (uint16_t)(spu_addr / 8u);
    spu_ctrl_wait(0xC020u); /* on, unmuted, DMA write */
    D4_MADR = (uint32_t)src;
    D4_BCR = (blocks << 16) | 16u;
    D4_CHCR = 0x01000201u;
    while (D4_CHCR & 0x01000000u) {}
    spu_ctrl_wait(0xC000u);
}

int sound_init(void) {
    const int n = demo_load_file("cdrom:\\SOUND.BIN;1", bank, sizeof bank);
    if (n < 8 || bank[0] != 0x4E53564Du) return -1; /* "MVSN" */
    sound_count = bank[1] < MAX_SOUNDS ? bank[1] : MAX_SOUNDS;
    const uint32_t data = 8u + 8u * bank[1];
    for (uint32_t i = 0; i < sound_count; ++i) sound_addr[i] = BANK_SPU_ADDR + bank[2 + 2 * i];
    DPCR |= 0x00080000u; /* channel 4 on */
    spu_ctrl_wait(0x0000u);
    SPU_MAIN_VOL_L = 0x3FFF;
    SPU_MAIN_VOL_R = 0x3FFF;
    SPU_KOFF = 0x00FFFFFFu;
    upload(BANK_SPU_ADDR, (const uint8_t*)bank + data, (uint32_t)n - data);
    /* the reverb's work area at the top of sound RAM */
    SPU_REVERB_BASE = (uint16_t)((0x80000u - ROOM_BYTES) / 8u);
    for (uint32_t i = 0; i < 32; ++i) SPU_REVERB(i) = room[i];
    SPU_REVERB_VOL_L = 0x3000;
    SPU_REVERB_VOL_R = 0x3000;
    spu_ctrl_wait(0xC080u); /* on, unmuted, reverb master on */
    return n;
}

void sound_play(uint32_t sfx) {
    if (sfx >= sound_count) return;
    const uint32_t v = sfx;
    SPU_VOICE(v, 0x0) = 0x3800; /* volume left, right */
    SPU_VOICE(v, 0x2) = 0x3800;
    SPU_VOICE(v, 0x4) = 0x0800; /* 22,050 Hz */
    SPU_VOICE(v, 0x6) = (uint16_t)(sound_addr[sfx] / 8u);
    SPU_VOICE(v, 0x8) = 0x000F; /* instant attack, full sustain level */
    SPU_VOICE(v, 0xA) = 0x1F0E; /* hold, then a short release */
    SPU_EON |= 1u << v;
    SPU_KON = 1u << v;
}

/* The loudest sample of each side of the CD input, from the SPU's capture areas (the last 512
   samples of the left side at 0x000, of the right at 0x400), read back by DMA. */
void sound_cd_level(uint32_t* left, uint32_t* right) {
    static int16_t cap[1024];
    const uint16_t ctrl = SPU_CTRL;
    SPU_XFER_CTRL = 0x0004u;
    SPU_XFER_ADDR = 0;
    spu_ctrl_wait((uint16_t)((ctrl & ~0x0030u) | 0x0030u)); /* DMA read */
    D4_MADR = (uint32_t)cap;
    D4_BCR = (32u << 16) | 16u;
    D4_CHCR = 0x01000200u;
    while (D4_CHCR & 0x01000000u) {}
    spu_ctrl_wait(ctrl);
    uint32_t peak[2] = {0, 0};
    for (uint32_t i = 0; i < 1024; ++i) {
        const int32_t v = cap[i];
        const uint32_t m = (uint32_t)(v < 0 ? -v : v);
        if (m > peak[i / 512]) peak[i / 512] = m;
    }
    *left = peak[0];
    *right = peak[1];
}
