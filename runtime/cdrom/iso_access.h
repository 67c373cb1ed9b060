// The disc as the CD-ROM controller sees it: plain functions over one opaque handle,
// with what the active mod plan adds to the disc merged in.
#pragma once

#include <cstdint>

typedef struct IsoDisc IsoDisc;  // a PS1::ISOReader behind the curtain

// The mod runtime's side of the disc. The mod runtime installs the table when start-up enables
// its disc patches; every entry must be set.
struct IsoModHooks {
    int (*cdda_track_count)(void);            // 0: no CD-DA tracks; else 1 + their number
    uint32_t (*cdda_track_start)(int index);  // 0: lead-out; 2..: start of CD-DA track index-2
    uint32_t (*disc_extent_start)(void);      // first appended LBA, 0 when nothing is appended
    uint32_t (*disc_sector_count)(uint32_t base_count);
    int (*patch_disc_sector)(uint32_t lba, int raw, uint8_t* buf, uint32_t len);
    int (*read_cdda_sector)(uint32_t lba, uint8_t* buf, uint32_t len, uint32_t* source_lba);  // 0, 1 or 2
    int (*read_disc_extent)(uint32_t lba, int raw, uint8_t* buf, uint32_t len);
};

// The table must stay alive while installed. Null removes it.
void iso_set_mod_hooks(const IsoModHooks* hooks);

IsoDisc* iso_open(const char* path);
void iso_close(IsoDisc* disc);

int iso_read_sector(IsoDisc* disc, uint32_t lba, uint8_t* buf, int32_t len);      // 2048 user bytes
int iso_read_raw_sector(IsoDisc* disc, uint32_t lba, uint8_t* buf, int32_t len);  // 2352 bytes
uint32_t iso_sector_count(IsoDisc* disc);
int iso_track_count(IsoDisc* disc);
uint32_t iso_track_start_lba(IsoDisc* disc, int track);
uint32_t iso_track_pregap_lba(IsoDisc* disc, int track);
int iso_track_is_audio(IsoDisc* disc, int track);

// Table of contents and audio as CD audio playback and the TOC commands see them.
int iso_cdda_track_count(IsoDisc* disc);
uint32_t iso_cdda_track_start_lba(IsoDisc* disc, int track);
uint32_t iso_cdda_track_pregap_lba(IsoDisc* disc, int track);
int iso_cdda_track_is_audio(IsoDisc* disc, int track);
uint32_t iso_cdda_sector_count(IsoDisc* disc);
int iso_read_cdda_sector(IsoDisc* disc, uint32_t lba, uint8_t* buf, int32_t len);
