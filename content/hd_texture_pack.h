// The Hashes.ini texture pack: a folder of replacement images named "<texture CRC-32>-<CLUT
// CRC-32>.png", optionally named by a Hashes.ini file. The pack object holds
//   - the entries, read once at creation (hd_texture_pack.cpp);
//   - the upload tracking: which uploaded images still lie where in video memory
//     (hd_texture_tracking.cpp), and its savable state "HDT1" (hd_texture_state.cpp);
//   - the draw matcher (hd_texture_match.cpp);
//   - the decode cache and its worker thread (hd_texture_decode.cpp).
// Every function takes the pack first, accepts a null pack and answers with an integer code:
// 1 yes or done, 0 no, -1 bad input, 2 an ambiguous key. Tracking, matching and state calls on one
// pack must come from one thread at a time (the HD-texture session serialises them); the queries
// and the decode calls may come from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "content/hd_texture_query.h"

extern "C" {

struct HdTexturePack;

struct HdTexturePackInfo {
    const char* root;             // owned by the pack
    const char* replacement_dir;  // owned by the pack
    uint64_t png_files;           // numeric PNG files found
    uint64_t replacements;        // entries that are not ambiguous
    uint64_t ambiguous;           // keys more than one file maps to
    uint64_t named_keys;          // distinct keys Hashes.ini names, with or without a file
};

struct HdTextureEntryInfo {
    uint32_t texture_hash;
    uint32_t clut_hash;
    const char* file_path;  // owned by the pack
    const char* name;       // owned by the pack; empty when Hashes.ini names none
};

struct HdTextureMatch {
    uint32_t texture_hash;
    uint32_t clut_hash;
    const char* file_path;  // owned by the pack
    const char* name;       // owned by the pack
    uint64_t upload_sequence;
    uint16_t upload_width;   // halfwords
    uint16_t upload_height;  // rows
    uint16_t origin_x;       // halfword column, within the upload, of the draw's first texel
    uint16_t origin_y;
};

// Decoded RGBA8 pixels of one entry with a lease on them; the pixels stay valid until
// hd_texture_pixels_release, even after eviction or after the pack is destroyed.
struct HdTexturePixels {
    const uint8_t* pixels;
    uint32_t width;
    uint32_t height;
    uint32_t stride;  // width * 4
    void* lease;
};

// ---- pack, entries and identity ----

// 1 with a new pack in *out_pack; 0 with the message in `error` (cut to its size, always
// terminated) and nothing stored. A null or empty root reads MORVEX_HD_TEXTURE_ROOT.
int hd_texture_pack_create(const char* root, HdTexturePack** out_pack, char* error, size_t error_size);
// Stops the decode worker (a decode in progress is finished first) and frees the pack.
void hd_texture_pack_destroy(HdTexturePack* pack);
// Zeroes *out, then fills it for a pack; a null out does nothing.
void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* out);
// -1 null pack, 0 no entry, 2 ambiguous (out stays zero), 1 found (out filled when given).
int hd_texture_pack_lookup(const HdTexturePack* pack, uint32_t texture_hash, uint32_t clut_hash,
                           HdTextureEntryInfo* out);
// FNV-1a of the sorted key set, never 0; 0 for a null pack.
uint32_t hd_texture_pack_identity(const HdTexturePack* pack);
int hd_texture_pack_has_texture(const HdTexturePack* pack, uint32_t texture_hash);

// ---- upload tracking ----

// CRC-32 of halfwords taken low byte first; 0 for null.
uint32_t hd_texture_crc32_words_le(const uint16_t* words, uint64_t count);
// Records a width x height upload at (x, y) (wrapping at the edges of video memory) whose
// halfwords, row by row, are `pixels`. 1 with its CRC-32 in *out_crc; 0 and nothing changed for
// a bad size or fewer than width x height halfwords. *out_crc is 0 unless 1 is returned.
int hd_texture_pack_track_upload(HdTexturePack* pack, int x, int y, uint16_t width, uint16_t height,
                                 const uint16_t* pixels, uint64_t pixel_count, uint32_t* out_crc);
// Cuts the rectangle (each value taken as 16 bits) out of every recorded upload.
void hd_texture_pack_invalidate(HdTexturePack* pack, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
// Forgets every upload; sequences keep counting.
void hd_texture_pack_reset_tracking(HdTexturePack* pack);
uint64_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack);

// ---- tracking state "HDT1" ----

// 1 with a malloc'd block (the caller frees it) and its size; 0 with null and 0 when both outs
// are given. A null pack saves an empty record.
int hd_texture_pack_tracking_state_save(const HdTexturePack* pack, uint8_t** out_data, uint64_t* out_size);
// 1 when the block is valid.
int hd_texture_pack_tracking_state_check(const uint8_t* data, uint64_t size);
// 1 when the block is valid; the pack (when given) then holds exactly its uploads. 0: unchanged.
int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const uint8_t* data, uint64_t size);

// ---- draw matching ----

// The out record is zeroed first when given. -1 bad input, 0 no replacement, 1 one (filled),
// 2 ambiguous.
int hd_texture_pack_match(const HdTexturePack* pack, const HdTextureDrawQuery* query, HdTextureMatch* out);
// The same from raw GPU values; a texture page of colour depth 3 gives -1.
int hd_texture_pack_match_draw(const HdTexturePack* pack, uint16_t texpage, uint16_t clut_x, uint16_t clut_y,
                               uint8_t u_min, uint8_t u_max, uint8_t v_min, uint8_t v_max, const uint16_t* vram,
                               uint64_t vram_words, HdTextureMatch* out);
// CRC-32 of the 16- or 256-entry palette (wrapping at column 1,024); 0 at depth 2 or above, for a
// null image or one smaller than 0x80000 halfwords.
uint32_t hd_texture_hash_clut(const uint16_t* vram, uint64_t vram_words, uint16_t clut_x, uint16_t clut_y,
                              uint8_t depth);

// ---- decode cache ----

// 1 ready; 0 queued, decoding, or not taken because 32 requests wait (ask again later); -1 no
// usable entry, decoding off (budget 0) or the image failed (it is never retried).
int hd_texture_pack_request_decode(HdTexturePack* pack, uint32_t texture_hash, uint32_t clut_hash);
// Zeroes *out first. 1 ready (filled, with a lease); 0 not ready; -1 failed or bad input.
int hd_texture_pack_acquire_decoded(HdTexturePack* pack, uint32_t texture_hash, uint32_t clut_hash,
                                    HdTexturePixels* out);
// Drops the lease and zeroes the record; null does nothing. Needs no pack.
void hd_texture_pixels_release(HdTexturePixels* pixels);
// Sets the most decoded bytes kept (0 turns decoding off) and evicts down to it at once.
void hd_texture_pack_set_decode_budget(HdTexturePack* pack, uint64_t budget);
// The decode budget in bytes; 0 for null.
uint64_t hd_texture_pack_decode_budget(HdTexturePack* pack);

}  // extern "C"
