// The Hashes.ini pack's own records, shared by the files of the pack. Not for callers outside
// content/ (tests read the tracking records through it).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "content/hd_texture_pack.h"
#include "content/texture_image.h"
#include "platform/thread.h"

struct HdRect {
    uint32_t x, y, w, h;
};

// A piece of video memory that still holds what its upload wrote; never wraps. (sx, sy) is
// where its top-left pixel lies within the upload.
struct HdFragment {
    uint32_t x, y, w, h;
    uint32_t sx, sy;
};

struct HdUpload {
    uint64_t sequence;
    uint32_t crc;
    uint16_t width, height;
    HdRect bounds;
    std::vector<HdFragment> fragments;
    std::vector<uint16_t> cells;  // grid cells that list this upload
};

enum {
    HD_GRID_COLUMNS = 32,  // cells of 32 x 32 halfwords
    HD_GRID_ROWS = 16,
    HD_GRID_CELLS = HD_GRID_COLUMNS * HD_GRID_ROWS,
    HD_VRAM_W = 1024,
    HD_VRAM_H = 512,
};
constexpr uint64_t HD_VRAM_WORDS = 0x80000;

struct HdEntryRecord {
    uint32_t texture_hash;
    uint32_t clut_hash;
    std::string path;
    std::string name;
    bool ambiguous;
};

enum HdDecodeState : uint32_t {
    HD_DECODE_QUEUED = 0,
    HD_DECODE_DECODING = 1,
    HD_DECODE_READY = 2,
    HD_DECODE_FAILED = 3,
};

struct HdDecodeItem {
    uint32_t state = HD_DECODE_QUEUED;
    std::string path;
    std::shared_ptr<const DecodedTextureImage> image;
    uint64_t bytes = 0;
    uint64_t stamp = 0;
};

constexpr uint64_t HD_DECODE_BUDGET = 0x4000000;  // 64 MiB of decoded RGBA
constexpr size_t HD_DECODE_QUEUE_MAX = 32;

struct HdDecodeCache {
    PsxMutex lock;  // guards every other member
    PsxCond wake;
    std::unordered_map<uint64_t, HdDecodeItem> items;
    std::deque<uint64_t> queue;
    PsxThread* worker = nullptr;
    uint64_t budget = HD_DECODE_BUDGET;
    uint64_t used = 0;
    uint64_t clock = 0;
    bool started = false;
    bool stop = false;
};

struct HdTexturePack {
    std::string root;
    std::string replacement_dir;
    std::unordered_map<uint64_t, HdEntryRecord> entries;
    std::unordered_set<uint32_t> texture_hashes;
    uint32_t identity = 0;
    uint64_t png_files = 0;
    uint64_t ambiguous = 0;
    uint64_t named_keys = 0;
    uint64_t next_sequence = 1;
    std::vector<HdUpload> uploads;  // oldest first
    std::vector<uint64_t> cells[HD_GRID_CELLS];
    std::unordered_map<uint64_t, uint32_t> sequence_index;  // sequence -> position in uploads
    HdRect tracked_bounds{};
    HdDecodeCache decode;

    HdTexturePack();
    ~HdTexturePack();
    HdTexturePack(const HdTexturePack&) = delete;
    HdTexturePack& operator=(const HdTexturePack&) = delete;
};

inline uint64_t hd_key(uint32_t texture_hash, uint32_t clut_hash) {
    return uint64_t(texture_hash) << 32 | clut_hash;
}

// The entry a lookup may serve: null when absent or ambiguous.
const HdEntryRecord* hd_pack_entry(const HdTexturePack* pack, uint64_t key);

// ---- geometry and index (hd_texture_tracking.cpp) ----

// The pieces of a rectangle that wraps at the edges of video memory, in their fixed order;
// the count (0 for a width outside 1..1,024 or a height outside 1..512).
int hd_physical_fragments(int64_t x, int64_t y, uint32_t width, uint32_t height, HdFragment out[4]);
bool hd_rects_overlap(const HdRect& a, const HdRect& b);
HdRect hd_rect_union(const HdRect& a, const HdRect& b);
// What is left of `f` outside `r`, up to four pieces in their fixed order; the count.
int hd_subtract_fragment(const HdFragment& f, const HdRect& r, HdFragment out[4]);
// Rebuilds the grid, the sequence index and the tracked bounds from the upload list.
void hd_upload_index_rebuild(HdTexturePack* pack);
// Appends the sequences listed in the cells the rectangles touch, sorted, without repeats.
void hd_upload_index_collect(const HdTexturePack* pack, const HdRect* rects, int count,
                             std::vector<uint64_t>* out);
const HdUpload* hd_upload_by_sequence(const HdTexturePack* pack, uint64_t sequence);

// ---- decode cache (hd_texture_decode.cpp) ----

void hd_decode_cache_init(HdDecodeCache* cache);
// Starts the worker (called with the lock held, by the first queued request); false when no
// thread could be made.
bool hd_decode_cache_start_worker(HdDecodeCache* cache);
// Stops and joins the worker; the items go with the cache.
void hd_decode_cache_stop(HdDecodeCache* cache);
