// The Tessel-format texture pack as the HD-texture session uses it: a folder whose
// "replacements" subfolder holds images named by their key (an XXH3-64 of the replaced video
// memory, the palette's hash, the geometry and the colour format), with an optional config.yaml,
// and whose "dumps" subfolder receives dumped textures. Until the pack lands, content/placeholders/
// answers: a pack is made empty, tracks nothing and matches nothing.
//
// Plain functions, C linkage: 1 success or yes, 0 no, -1 bad input or failure. Records handed in
// for filling are zeroed first; texts inside them stay owned by the pack.
#pragma once

#include <cstddef>
#include <cstdint>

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
    uint64_t dumped_textures;
    uint64_t pending_dump_sources;
    uint64_t pending_observations;
    uint64_t hash_cache_bytes;
    uint64_t decoded_images;
    uint64_t decode_evictions;
    uint64_t decoded_bytes;
};

// ---- lifetime and information ----

// 1 with the loaded pack in *out_pack; 0 with the reason in `error` ("texture pack root is
// unset", "texture pack root is not a directory", a scan failure) and *out_pack null. A root that
// does not exist loads an empty pack.
int tessel_texture_pack_create(const char* root, TesselTexturePack** out_pack, char* error, size_t error_size);
// Writes pending dumps (result ignored), stops the worker and frees the pack; null does nothing.
void tessel_texture_pack_destroy(TesselTexturePack* pack);
// Zeroes *out, then fills it; all zero for a null pack.
void tessel_texture_pack_get_info(const TesselTexturePack* pack, TesselTexturePackInfo* out);
// 1 when "ReplacementScaleLinearFilter" is on; 0 otherwise and for null.
int tessel_texture_pack_linear_filter(const TesselTexturePack* pack);

// ---- tracking ----

// Records a CPU-to-VRAM upload (its pixels already in `vram`); 0 without effect for a null pack
// or image, a size below 0x80000, a zero side or a rectangle leaving video memory.
int tessel_texture_pack_track_upload(TesselTexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                     const uint16_t* vram, uint64_t vram_words);
// Cuts the rectangle (w and h taken as 16 bits; wrapping at the edges) out of what is tracked;
// above 1,024 x 512 resets all tracking.
void tessel_texture_pack_invalidate(TesselTexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
// Flushes dumps, then forgets every tracked upload, page and cached match.
void tessel_texture_pack_reset_tracking(TesselTexturePack* pack);
// Positive when the pack follows the copy (tessel_texture_pack_end_copy must come after the
// pixels moved); 0 or negative when it does not, the destination then invalidated by the pack
// where the rectangles stay inside video memory.
int tessel_texture_pack_begin_copy(TesselTexturePack* pack, uint32_t src_x, uint32_t src_y, uint32_t dst_x,
                                   uint32_t dst_y, uint32_t w, uint32_t h, const uint16_t* vram, uint64_t vram_words);
// 0 when no copy is in progress or for bad input; negative when the copied tracking could not
// be rebuilt (the caller then resets all tracking).
int tessel_texture_pack_end_copy(TesselTexturePack* pack, const uint16_t* vram, uint64_t vram_words);
// Copies the old pack's tracked uploads and dump state into the new pack (the same folder loaded
// again); 1 on success or when both are one pack, 0 for null or on failure.
int tessel_texture_pack_copy_tracking(TesselTexturePack* new_pack, const TesselTexturePack* old_pack);

// ---- draws ----

// The parts that cover the draw, at most `capacity`: 1 with *out_count parts, 0 when nothing
// matches, -1 for bad input or more parts than fit.
int tessel_texture_pack_match_parts(TesselTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                    TesselTextureMatch* matches, int capacity, int* out_count);
// Queues the entry's image for decoding unless it is queued, decoded or cached; -1 for a null
// pack, id 0, an id beyond the entry table or an ambiguous entry.
int tessel_texture_pack_request_decode(TesselTexturePack* pack, uint64_t entry_id);
// Zeroes *out. 1 ready (filled, with a lease); 0 not (yet) there; -1 failed, null or no memory.
int tessel_texture_pack_acquire_decoded(TesselTexturePack* pack, uint64_t entry_id, TesselTexturePixels* out);
// Drops the lease and zeroes the record; null does nothing.
void tessel_texture_pixels_release(TesselTexturePixels* pixels);
// Offers a draw to texture dumping: 1 newly recorded, 0 nothing to dump, negative on failure
// with a message in `message`; -1 for a null pack or query.
int tessel_texture_pack_dump_draw(TesselTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                  char* message, size_t message_size);
// 1 when every pending dump was written; -1 on failure (message in the buffer when given) or
// for a null pack.
int tessel_texture_pack_flush_dumps(TesselTexturePack* pack, char* message, size_t message_size);

// ---- hashing ----

// XXH3-64 (seed 0) of the halfwords, low byte first; 0 for more than 0x80000 words or null
// words with a non-zero count.
uint64_t tessel_texture_hash_words_le(const uint16_t* words, uint64_t count);
// XXH3-64 of a rectangle of video memory, row by row; 0 when the image is null or smaller than
// 0x80000 words, a side is 0 or the rectangle leaves video memory (it never wraps).
uint64_t tessel_texture_hash_rect(const uint16_t* vram, uint64_t vram_words, uint32_t x, uint32_t y, uint32_t w,
                                  uint32_t h);

}  // extern "C"
