// The Tessel-format texture pack: a folder whose "replacements" subfolder holds images named by
// their key (an XXH3-64 of the replaced video memory, the palette's hash, the geometry and the
// colour format), with an optional config.yaml of options and name aliases, and whose "dumps"
// subfolder receives the textures the game draws, named the same way, for pack authors.
//
// Map of the pack's files (content/):
//   tessel_texture_names.cpp      names both ways, key rules, the two XXH3-64 hashes
//   tessel_texture_pack.cpp       the record, opening a folder, entries, notes, information
//   tessel_pack_config.cpp        config.yaml, read line by line by its own rules
//   tessel_pack_tracking.cpp      snapshots of uploads, copies, invalidation, carried tracking
//   tessel_pack_match.cpp         which entries cover a draw, with both caches
//   tessel_pack_decode.cpp        the worker thread, its decode queue and image cache
//   tessel_pack_dump.cpp          observations, finalising them into images, the dump files
//
// Plain functions, C linkage: 1 success or yes, 0 no or not yet, -1 bad input or failure, 2 an
// ambiguous match. Records handed in for filling are zeroed first; texts inside them stay owned
// by the pack. Message buffers may be null or of size 0; messages are cut to fit and terminated.
// One thread at a time calls a pack; the pack's own worker decodes images and writes dumps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "content/hd_texture_query.h"

extern "C" {

struct TesselTexturePack;

enum TesselTextureKind : uint8_t { TESSEL_KIND_TEXUPLOAD = 0, TESSEL_KIND_TEXPAGE = 1 };
enum TesselTextureFormat : uint8_t { TESSEL_FORMAT_P4 = 0, TESSEL_FORMAT_P8 = 1, TESSEL_FORMAT_C16 = 2 };

struct TesselTextureKey {
    uint64_t hash;          // XXH3-64 of the texture's halfwords
    uint64_t palette_hash;  // XXH3-64 of the palette's halfwords; 0 for C16
    uint16_t width, height;  // size of the upload or texture page, halfwords and rows
    uint16_t x, y;           // texel position of the replaced texture within it
    uint16_t w, h;           // texel size of the replaced texture
    uint8_t kind;            // TesselTextureKind
    uint8_t format;          // TesselTextureFormat
    uint8_t st;              // 1: the image codes semi-transparency in its alpha ("ST" in the name)
    uint8_t palette_min, palette_max;
};

// One replacement part that covers some of a draw's texels.
struct TesselTextureMatch {
    TesselTextureKey key;
    uint64_t entry_id;  // entry index + 1
    const char* path;   // owned by the pack
    int32_t placement_x, placement_y;  // texel position of the image's top-left corner in the page
    uint16_t placement_w, placement_h; // texel size the whole image covers
    int32_t visible_x, visible_y;      // the part of the placement that the draw samples
    uint16_t visible_w, visible_h;
};

// Decoded RGBA8 pixels of one entry, held by a lease until tessel_texture_pixels_release.
struct TesselTexturePixels {
    const uint8_t* pixels;
    uint32_t width, height;
    uint64_t stride;  // width * 4
    void* lease;
};

struct TesselTexturePackInfo {
    const char* root;     // owned by the pack
    const char* message;  // skipped items, dump and worker errors, joined with "; "
    uint64_t replacements;
    uint64_t ambiguous;
    uint64_t ignored;
    uint64_t dumped_textures;       // images handed to the worker for writing
    uint64_t pending_dump_sources;  // snapshots with observations not yet dumped
    uint64_t pending_observations;
    uint64_t hash_cache_bytes;      // pixel bytes of the live snapshots
    uint64_t decoded_images;
    uint64_t decode_evictions;
    uint64_t decoded_bytes;
};

// The options config.yaml sets, under the key names of the same spelling.
struct TesselTexturePackConfig {
    uint16_t max_vram_write_splits;             // MaxVRAMWriteSplits, 0
    uint16_t max_vram_write_coalesce_width;     // MaxVRAMWriteCoalesceWidth, 0
    uint16_t max_vram_write_coalesce_height;    // MaxVRAMWriteCoalesceHeight, 0
    uint16_t dump_texture_width_threshold;      // DumpTextureWidthThreshold, 16 texels
    uint16_t dump_texture_height_threshold;     // DumpTextureHeightThreshold, 16 rows
    uint16_t dump_vram_write_width_threshold;   // DumpVRAMWriteWidthThreshold, 128 (kept, unused)
    uint16_t dump_vram_write_height_threshold;  // DumpVRAMWriteHeightThreshold, 128 (kept, unused)
    uint8_t dump_texture_pages;                 // DumpTexturePages, off
    uint8_t dump_full_texture_pages;            // DumpFullTexturePages, off
    uint8_t dump_texture_force_alpha_channel;   // DumpTextureForceAlphaChannel, off
    uint8_t dump_vram_write_force_alpha_channel;  // DumpVRAMWriteForceAlphaChannel, on (kept, unused)
    uint8_t dump_c16_textures;                  // DumpC16Textures, off
    uint8_t reduce_palette_range;               // ReducePaletteRange, on
    uint8_t convert_copies_to_writes;           // ConvertCopiesToWrites, off
    uint8_t replacement_scale_linear_filter;    // ReplacementScaleLinearFilter, off
};

// ---- names and hashes ----

// 1 with *key filled when `name` (a file name, its image extension optional) is a valid
// replacement name; 0 with *key untouched otherwise.
int tessel_texture_parse_name(const char* name, TesselTextureKey* key);
// 1 when the key is valid and its name (without extension) fits `buffer` with its terminator.
int tessel_texture_format_name(const TesselTextureKey* key, char* buffer, size_t size);
// XXH3-64 (seed 0) of the halfwords, low byte first; 0 for more than 0x80000 words or null
// words with a non-zero count.
uint64_t tessel_texture_hash_words_le(const uint16_t* words, uint64_t count);
// XXH3-64 of a rectangle of video memory, row by row; 0 when the image is null or smaller than
// 0x80000 words, a side is 0 or the rectangle leaves video memory (it never wraps).
uint64_t tessel_texture_hash_rect(const uint16_t* vram, uint64_t vram_words, uint32_t x, uint32_t y, uint32_t w,
                                  uint32_t h);

// ---- lifetime and information ----

// 1 with the loaded pack in *out_pack; 0 with the reason in `error` ("texture pack root is
// unset", "texture pack root is not a directory", a scan failure) and *out_pack null. A root that
// does not exist loads an empty pack. Skipped files and options are notes, not failures.
int tessel_texture_pack_create(const char* root, TesselTexturePack** out_pack, char* error, size_t error_size);
// Writes pending dumps (result ignored), stops the worker and frees the pack; null does nothing.
void tessel_texture_pack_destroy(TesselTexturePack* pack);
// Zeroes *out, then fills it; all zero for a null pack. The texts live until the next call.
void tessel_texture_pack_get_info(const TesselTexturePack* pack, TesselTexturePackInfo* out);
// Copies the options; all zero for a null pack, nothing for a null out.
void tessel_texture_pack_get_config(const TesselTexturePack* pack, TesselTexturePackConfig* out);
// 1 when "ReplacementScaleLinearFilter" is on; 0 otherwise and for null.
int tessel_texture_pack_linear_filter(const TesselTexturePack* pack);
// Grows whenever tracked content changes; 0 for null.
uint64_t tessel_texture_pack_revision(const TesselTexturePack* pack);

// ---- tracking ----

// Cuts the rectangle out of what is tracked, then records a CPU-to-VRAM upload (its pixels
// already in `vram`); 1 when it is tracked. 0 without tracking for a null pack or image, a size
// below 0x80000, a zero side, a rectangle leaving video memory or no room for its snapshot.
int tessel_texture_pack_track_upload(TesselTexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                     const uint16_t* vram, uint64_t vram_words);
// 1 when some "texupload" entry replaces part of an upload of w x h halfwords whose content
// hashes to `hash`; 0 otherwise and for null.
int tessel_texture_pack_names_upload(const TesselTexturePack* pack, uint64_t hash, uint32_t w, uint32_t h);
// 1 with the newest tracked upload's rectangle {x, y, w, h} (merged ones whole) in `rect` when
// its content names a "texupload" entry; 0 otherwise and for null.
int tessel_texture_pack_newest_upload_named(const TesselTexturePack* pack, uint32_t rect[4]);
// Cuts the rectangle (w and h taken as 16 bits; wrapping at the edges) out of what is tracked;
// above 1,024 x 512 resets all tracking.
void tessel_texture_pack_invalidate(TesselTexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
// Flushes dumps, then forgets every tracked upload, page and cached match.
void tessel_texture_pack_reset_tracking(TesselTexturePack* pack);
// 1 when the pack follows the copy (tessel_texture_pack_end_copy must come after the pixels
// moved); 0 when it does not, the destination then invalidated by the pack where the
// rectangles stay inside video memory.
int tessel_texture_pack_begin_copy(TesselTexturePack* pack, uint32_t src_x, uint32_t src_y, uint32_t dst_x,
                                   uint32_t dst_y, uint32_t w, uint32_t h, const uint16_t* vram, uint64_t vram_words);
// 1 when the uploads the copy landed in were snapshotted again; 0 when no copy is in progress,
// for bad input, or when a snapshot could not be taken (those uploads stay untracked).
int tessel_texture_pack_end_copy(TesselTexturePack* pack, const uint16_t* vram, uint64_t vram_words);
// Copies the old pack's tracked uploads and dump state into the new pack (the same folder loaded
// again); 1 on success or when both are one pack, 0 for null or on failure (new pack unchanged).
int tessel_texture_pack_copy_tracking(TesselTexturePack* new_pack, const TesselTexturePack* old_pack);

// ---- draws ----

// The parts that cover the draw, at most `capacity`: 1 with *out_count parts, 0 when nothing
// matches, 2 when a matching entry is ambiguous, -1 for bad input, a search budget exceeded,
// more than 64 parts or more than fit. Results are cached until tracked content changes.
int tessel_texture_pack_match_parts(TesselTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                    TesselTextureMatch* matches, int capacity, int* out_count);
// The one part whose visible box holds the whole sampled box: 1 with *out filled, 2 when several
// do, 0 when none does, else the result of tessel_texture_pack_match_parts; -1 for null.
int tessel_texture_pack_match_draw(TesselTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                   TesselTextureMatch* out);
int tessel_texture_pack_match(TesselTexturePack* pack, const HdTextureDrawQuery* query, TesselTextureMatch* out);

// Queues the entry's image for the worker: 1 ready, 0 not yet (queued now or before, being
// decoded, or no room: ask again), -1 never (null pack, id 0 or beyond the entries, an ambiguous
// entry, a zero budget, a failed decode, no memory).
int tessel_texture_pack_request_decode(TesselTexturePack* pack, uint64_t entry_id);
// Zeroes *out. 1 ready (filled, with a lease); 0 not (yet) there; -1 failed, null or no memory.
int tessel_texture_pack_acquire_decoded(TesselTexturePack* pack, uint64_t entry_id, TesselTexturePixels* out);
// Drops the lease and zeroes the record; null and an empty record do nothing.
void tessel_texture_pixels_release(TesselTexturePixels* pixels);
// The most bytes of decoded images kept; the oldest ready ones go until the rest fit.
void tessel_texture_pack_set_decode_budget(TesselTexturePack* pack, uint64_t bytes);
// The decode budget in bytes; 0 for null.
uint64_t tessel_texture_pack_decode_budget(const TesselTexturePack* pack);

// ---- dumping ----

// Offers a draw to texture dumping: 1 when an observation was added or grew, 0 when nothing
// changed or applies, -1 with a message for a failure (kept until tessel_texture_pack_reset_dump)
// and for a null pack or query.
int tessel_texture_pack_dump_draw(TesselTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                  char* message, size_t message_size);
// Hands the worker every snapshot's new observations (kept, to grow with later draws) without
// waiting for the files; 1, or -1 with the message.
int tessel_texture_pack_checkpoint_dumps(TesselTexturePack* pack, char* message, size_t message_size);
// 1 when every pending dump was written; -1 on failure (message in the buffer when given) or
// for a null pack. Waits for the worker.
int tessel_texture_pack_flush_dumps(TesselTexturePack* pack, char* message, size_t message_size);
// Flushes, forgets which names were dumped and clears the dump errors.
void tessel_texture_pack_reset_dump(TesselTexturePack* pack);

// ---- neighbours, as the pack reaches them ----

// The program's PNG encoder stands above this layer; the defaults write nothing, so that a dump
// fails with "cannot write texture dump PNG" until the owner installs its encoder.
struct TesselTexturePackLinks {
    // An 8-bit PNG of `channels` (3 RGB, 4 RGBA) bytes a pixel, rows without padding; 1 written.
    int (*png_write)(FILE* file, const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t channels);
};
// Null restores the defaults; an empty slot takes its default.
void tessel_texture_pack_set_links(const TesselTexturePackLinks* links);

}  // extern "C"
