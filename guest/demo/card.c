#include "card.h"

#include "sys.h"

#define SECTOR 128u
#define DIR_FREE 0xA0u
#define DIR_DELETED 0xA1u
#define SAVE_MAGIC 0x4948564Du /* "MVHI" */
#define SLOT "bu00:"

typedef struct {
    char name[20];
    uint32_t attr, size;
    void* next;
    uint32_t head;
    uint8_t system[4];
} DirEntry;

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

static int is_our_name(const char* s) {
    const char* n = CARD_FILE_NAME;
    uint32_t i = 0;
    for (; n[i]; ++i)
        if (s[i] != n[i]) return 0;
    return s[i] == 0;
}

/* Lists every save through the kernel's directory search: the block of ours (0 when there is
   none) and, in *used, a bit for each block that begins a save. */
static uint32_t list_saves(uint32_t* used) {
    static DirEntry d;
    uint32_t ours = 0;
    *used = 0;
    for (DirEntry* e = FirstFile(SLOT "*", &d); e; e = NextFile(&d)) {
        if (d.head >= 1 && d.head <= 15) *used |= 1u << d.head;
        if (is_our_name(d.name)) ours = d.head;
    }
    return ours;
}

int card_load_high(void) {
    uint32_t used;
    const uint32_t f = list_saves(&used);
    if (!f) return -1;
    if (card_io(0, f * 64u + 2u, sector) != 0) return -1;
    const uint32_t* w = (const uint32_t*)sector;
    if (w[0] != SAVE_MAGIC || w[2] != ~w[1]) return -1;
    return (int)w[1];
}

/* A block no save holds: not the start of a listed save, and its directory frame whole and
   free (the later blocks of a longer save are not listed, so the frame itself decides). */
static uint32_t free_block(uint32_t used) {
    for (uint32_t f = 1; f < 16; ++f) {
        if (used & (1u << f)) continue;
        if (card_io(0, f, sector) != 0) return 0;
        if (xor_sum(sector) == sector[127] && (sector[0] == DIR_FREE || sector[0] == DIR_DELETED)) return f;
    }
    return 0;
}

int card_save_high(uint32_t score) {
    if (card_io(0, 0, sector) != 0) return -1;
    if (!(sector[0] == 'M' && sector[1] == 'C' && xor_sum(sector) == sector[127])) {
        if (!Format(SLOT)) return -1;
        tty_printf("DEMO: card formatted\n");
    }
    uint32_t used;
    uint32_t f = list_saves(&used);
    if (!f) f = free_block(used);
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
    sector[0] = 0x51; /* first (and only) block of a file */
    sector[5] = 0x20; /* 8,192 bytes */
    sector[8] = sector[9] = 0xFF;
    const char* n = CARD_FILE_NAME;
    for (uint32_t i = 0; n[i]; ++i) sector[0x0A + i] = (uint8_t)n[i];
    sector[127] = xor_sum(sector);
    return card_io(1, f, sector);
}
