#include "card.h"

#include "sys.h"

#define SECTOR 128u
#define DIR_FREE 0xA0u
#define DIR_FIRST 0x51u
#define SAVE_MAGIC 0x4948564Du /* "MVHI" */

static uint32_t ev_done, ev_fail;
static uint8_t sector[SECTOR];

static uint8_t xor_sum(const uint8_t* s) {
    uint8_t x = 0;
    for (uint32_t i = 0; i < SECTOR - 1; ++i) x ^= s[i];
    return x;
}

/* One sector transfer, waited for through the card events: 0 ok, -1 failed. */
static int card_io(int write, uint32_t n, uint8_t* buf) {
    TestEvent(ev_done);
    TestEvent(ev_fail);
    if (!(write ? CardWrite(0x00, n, buf) : CardRead(0x00, n, buf))) return -1;
    for (;;) {
        if (TestEvent(ev_done)) return 0;
        if (TestEvent(ev_fail)) return -1;
    }
}

void card_init(void) {
    InitCard(1);
    StartCard();
    ev_done = OpenEvent(0xF4000001u, 0x0004u, 0x2000, 0);
    ev_fail = OpenEvent(0xF4000001u, 0x8000u, 0x2000, 0);
    EnableEvent(ev_done);
    EnableEvent(ev_fail);
}

static int name_is_ours(const uint8_t* s) {
    const char* n = CARD_FILE_NAME;
    for (uint32_t i = 0; n[i]; ++i)
        if (s[0x0A + i] != (uint8_t)n[i]) return 0;
    return s[0x0A + sizeof(CARD_FILE_NAME) - 1] == 0;
}

/* The directory frame (1..15) of our save, or of the first free block when there is none and
   want_free is set; 0 when neither. */
static uint32_t find_entry(int want_free) {
    uint32_t free_frame = 0;
    for (uint32_t f = 1; f < 16; ++f) {
        if (card_io(0, f, sector) != 0) return 0;
        if (xor_sum(sector) != sector[127]) continue;
        if (sector[0] == DIR_FIRST && name_is_ours(sector)) return f;
        if (sector[0] == DIR_FREE && !free_frame) free_frame = f;
    }
    return want_free ? free_frame : 0;
}

/* A card without the "MC" header is formatted: header, fifteen free directory frames. */
static int ensure_formatted(void) {
    if (card_io(0, 0, sector) != 0) return -1;
    if (sector[0] == 'M' && sector[1] == 'C' && xor_sum(sector) == sector[127]) return 0;
    for (uint32_t f = 0; f < 16; ++f) {
        for (uint32_t i = 0; i < SECTOR; ++i) sector[i] = 0;
        if (f == 0) {
            sector[0] = 'M';
            sector[1] = 'C';
        } else {
            sector[0] = DIR_FREE;
            sector[8] = sector[9] = 0xFF;
        }
        sector[127] = xor_sum(sector);
        if (card_io(1, f, sector) != 0) return -1;
    }
    tty_printf("DEMO: card formatted\n");
    return 0;
}

int card_load_high(void) {
    const uint32_t f = find_entry(0);
    if (!f) return -1;
    if (card_io(0, f * 64u + 2u, sector) != 0) return -1;
    const uint32_t* w = (const uint32_t*)sector;
    if (w[0] != SAVE_MAGIC || w[2] != ~w[1]) return -1;
    return (int)w[1];
}

int card_save_high(uint32_t score) {
    if (ensure_formatted() != 0) return -1;
    const uint32_t f = find_entry(1);
    if (!f) return -1;
    /* Block f: the title frame, then the data frame. */
    for (uint32_t i = 0; i < SECTOR; ++i) sector[i] = 0;
    sector[0] = 'S';
    sector[1] = 'C';
    sector[2] = 0x11; /* one icon frame */
    sector[3] = 1;    /* one block */
    const char* title = "MORVEX DEMO HIGH SCORE";
    for (uint32_t i = 0; title[i]; ++i) sector[4 + i] = (uint8_t)title[i];
    if (card_io(1, f * 64u, sector) != 0) return -1;
    uint32_t* w = (uint32_t*)sector;
    for (uint32_t i = 0; i < SECTOR / 4; ++i) w[i] = 0;
    w[0] = SAVE_MAGIC;
    w[1] = score;
    w[2] = ~score;
    if (card_io(1, f * 64u + 2u, sector) != 0) return -1;
    /* Last, the directory entry that makes the block a save. */
    for (uint32_t i = 0; i < SECTOR; ++i) sector[i] = 0;
    sector[0] = DIR_FIRST;
    sector[5] = 0x20; /* 8,192 bytes */
    sector[8] = sector[9] = 0xFF;
    const char* n = CARD_FILE_NAME;
    for (uint32_t i = 0; n[i]; ++i) sector[0x0A + i] = (uint8_t)n[i];
    sector[127] = xor_sum(sector);
    return card_io(1, f, sector);
}
