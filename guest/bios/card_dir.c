/* The memory card's file system as far as games use it: formatting a card, and the search of its
   directory (firstfile/nextfile). Block 0 of a card holds the header frame ("MC"), fifteen
   directory frames (one per data block), the broken-sector list and the write-test frame; every
   frame ends with the XOR of its other 127 bytes. */
#include "kernel.h"

#define FRAME 128u
#define DIR_FREE 0xA0u
#define DIR_FIRST 0x51u
#define NAME_AT 0x0Au
#define NAME_MAX 20u

static u8 k_frame[FRAME];
static u32 k_find_port;
static u32 k_find_next; /* directory frame the next search starts at; 16 when done */
static char k_find_pattern[NAME_MAX + 1];

static u8 frame_sum(const u8* f) {
    u8 x = 0;
    for (u32 i = 0; i < FRAME - 1; ++i) x ^= f[i];
    return x;
}

/* "bu00:" is slot 1, "bu10:" slot 2; answers what follows the colon, or 0 for another device. */
static const char* card_device(const char* path, u32* port) {
    if (!path || path[0] != 'b' || path[1] != 'u' || (path[2] != '0' && path[2] != '1') || path[3] != '0' ||
        path[4] != ':')
        return 0;
    *port = path[2] == '1' ? 0x10u : 0x00u;
    return path + 5;
}

static int write_frame(u32 port, u32 n) {
    k_frame[FRAME - 1] = frame_sum(k_frame);
    return card_sector(1, port, n, k_frame);
}

/* An empty card: header, fifteen free directory frames, an empty broken-sector list, and the
   header again as the write-test frame. Answers 1 when every frame was written. The header goes
   last: a format cut short leaves a card that still reads as unformatted. */
u32 card_format(const char* device) {
    u32 port;
    if (!card_device(device, &port)) return 0;
    for (u32 k = 1; k <= 64; ++k) {
        const u32 n = k & 63u;
        memset(k_frame, 0, FRAME);
        if (n == 0 || n == 63) {
            k_frame[0] = 'M';
            k_frame[1] = 'C';
        } else if (n < 16) {
            k_frame[0] = DIR_FREE;
            k_frame[8] = k_frame[9] = 0xFF; /* no next block */
        } else if (n < 36) {
            k_frame[0] = k_frame[1] = k_frame[2] = k_frame[3] = 0xFF; /* no broken sector */
            k_frame[8] = k_frame[9] = 0xFF;
        }
        if (!write_frame(port, n)) return 0;
    }
    return 1;
}

/* '?' stands for one character, '*' for the rest of the name. */
static int name_matches(const char* name, const char* pattern) {
    u32 i = 0;
    for (; i < NAME_MAX && pattern[i]; ++i) {
        if (pattern[i] == '*') return 1;
        if (!name[i] || (pattern[i] != '?' && pattern[i] != name[i])) return 0;
    }
    return i == NAME_MAX || !name[i];
}

static DirEntry* find_from(DirEntry* d) {
    while (k_find_next < 16) {
        const u32 n = k_find_next++;
        if (!card_sector(0, k_find_port, n, k_frame)) {
            k_find_next = 16;
            return 0;
        }
        if (frame_sum(k_frame) != k_frame[FRAME - 1] || k_frame[0] != DIR_FIRST) continue;
        char name[NAME_MAX + 1];
        for (u32 i = 0; i < NAME_MAX; ++i) name[i] = (char)k_frame[NAME_AT + i];
        name[NAME_MAX] = 0;
        if (!name_matches(name, k_find_pattern)) continue;
        memset(d, 0, sizeof *d);
        for (u32 i = 0; i < NAME_MAX && name[i]; ++i) d->name[i] = name[i];
        d->attr = k_frame[0];
        d->size = (u32)k_frame[4] | (u32)k_frame[5] << 8 | (u32)k_frame[6] << 16 | (u32)k_frame[7] << 24;
        d->head = n;
        return d;
    }
    return 0;
}

/* The first save whose name matches, e.g. "bu00:BASLUS-*", or 0. Only first blocks of files are
   listed; the search goes on with card_nextfile. A "cdrom:" path finds that one disc file. */
DirEntry* card_firstfile(const char* pattern, DirEntry* d) {
    k_find_next = 16;
    if (pattern && strncmp(pattern, "cdrom:", 6) == 0) return cd_firstfile(pattern + 6, d);
    const char* name = card_device(pattern, &k_find_port);
    if (!name || !d) return 0;
    u32 i = 0;
    for (; i < NAME_MAX && name[i]; ++i) k_find_pattern[i] = name[i];
    k_find_pattern[i] = 0;
    k_find_next = 1;
    return find_from(d);
}

DirEntry* card_nextfile(DirEntry* d) { return d ? find_from(d) : 0; }
