// The Tessel pack's record and what its files share. Not for callers outside content/.
//
// Threads: everything but `worker` belongs to the one thread that calls the pack; the worker
// thread touches only `worker` (under its mutex) and the images handed to it.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "content/tessel_texture_pack.h"
#include "platform/thread.h"

constexpr uint64_t TESSEL_VRAM_WORDS = 0x80000;
constexpr size_t TESSEL_MAX_UPLOADS = 8192;
constexpr size_t TESSEL_MAX_SOURCES = 8192;
constexpr uint64_t TESSEL_DEFAULT_BUDGET = 64ull << 20;

// A rectangle of video memory: x and w in halfwords, y and h in rows.
struct TesselRect {
    uint32_t x, y, w, h;
};

// Half-open on both axes; an empty rectangle overlaps nothing.
inline bool tessel_overlap(const TesselRect& a, const TesselRect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}
inline bool tessel_contains(const TesselRect& outer, const TesselRect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
           inner.y + inner.h <= outer.y + outer.h;
}
inline bool operator==(const TesselRect& a, const TesselRect& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

// One sampled region of a snapshot with one palette, waiting to be dumped.
struct TesselObservation {
    uint32_t x, y, w, h;  // relative to the snapshot
    uint16_t palette[256];
    uint64_t palette_hash;
    uint16_t palette_count;
    uint16_t clut_x, clut_y;
    uint16_t page_x, page_y;
    uint8_t depth;
    uint8_t semi;
};

struct TesselTexturePack;

// A snapshot of a video memory rectangle: an upload's pixels (kind 0) or a texture page's (kind 1).
struct TesselSource {
    TesselRect rect{};
    uint64_t hash = 0;
    std::vector<uint16_t> pixels;  // w * h, rows top to bottom
    std::vector<TesselObservation> observations;
    const TesselTexturePack* owner = nullptr;
    uint8_t kind = 0;
    uint8_t used = 0;     // a draw sampled it: never merged with a later upload
    uint8_t pending = 0;  // observations changed since they were last dumped
};
using TesselSourceRef = std::shared_ptr<TesselSource>;

struct TesselUpload {
    TesselSourceRef source;
    TesselRect rect;  // what the upload still stands for, inside its snapshot
    uint32_t splits;  // cuts that made this piece
};

struct TesselPageSource {
    TesselSourceRef source;
    uint8_t depth;
    uint16_t clut_x, clut_y;
};

struct TesselCopyUpdate {
    TesselRect snapshot, upload;
    uint32_t splits;
};

struct TesselRectHash {
    uint32_t x, y, w, h;
    uint64_t hash;
    const uint16_t* vram;
};

struct TesselMatchCache {
    uint16_t page_x, page_y;
    uint8_t depth, u_min, u_max, v_min, v_max;
    uint16_t clut_x, clut_y;
    const uint16_t* vram;
    uint64_t vram_words;
    int semi;
    int result;
    std::vector<TesselTextureMatch> matches;
};

struct TesselEntry {
    TesselTextureKey key;
    std::string path;
    uint8_t ambiguous;
};

struct TesselPageGroup {
    uint32_t x, y, w, h;  // placement in texels and rows inside the page
    std::unordered_map<uint64_t, std::vector<uint32_t>> by_hash;
};

// RGBA8, rows of width * 4 bytes; immutable once shared.
struct TesselImage {
    std::vector<uint8_t> pixels;
    uint32_t width = 0, height = 0;
};
using TesselImageRef = std::shared_ptr<const TesselImage>;

enum TesselDecodeState : int { TESSEL_QUEUED = 0, TESSEL_DECODING = 1, TESSEL_READY = 2, TESSEL_FAILED = 3 };

struct TesselDecode {
    int state = TESSEL_QUEUED;
    std::string path;
    TesselImageRef image;
    uint64_t stamp = 0;
};

struct TesselDump {
    std::string path;  // the final name
    TesselImageRef image;
};

// Names dumped already; shared by the packs of one root so that a reload dumps nothing twice.
struct TesselDumpHistory {
    std::unordered_set<std::string> names;
    std::deque<std::string> order;
};

struct TesselWorker {
    PsxMutex mutex;
    PsxCond wake;  // both ways: work for the worker, room and completion for the caller
    std::unordered_map<uint64_t, TesselDecode> decodes;
    std::deque<uint64_t> decode_requests;
    std::deque<TesselDump> dumps;
    PsxThread* thread = nullptr;
    uint64_t decode_budget = TESSEL_DEFAULT_BUDGET;
    uint64_t decoded_bytes = 0;
    uint64_t pending_dump_bytes = 0;
    uint64_t use_clock = 0;
    uint64_t decoded_count = 0;
    uint64_t eviction_count = 0;
    bool stop = false;
    bool busy = false;
    std::string worker_error;

    TesselWorker() {
        psx_mutex_init(&mutex);
        psx_cond_init(&wake);
    }
    ~TesselWorker() {
        psx_cond_destroy(&wake);
        psx_mutex_destroy(&mutex);
    }
    TesselWorker(const TesselWorker&) = delete;
    TesselWorker& operator=(const TesselWorker&) = delete;
};

struct TesselTexturePack {
    std::string root;
    std::string notes;
    mutable std::string info_text;
    std::filesystem::path replacements_dir, dumps_dir;
    std::vector<TesselEntry> entries;
    std::unordered_map<uint64_t, std::vector<uint32_t>> upload_index[3];
    std::unordered_map<uint64_t, TesselPageGroup> page_groups[3];  // by placement key
    std::unordered_map<std::string, uint32_t> entry_names;
    std::vector<TesselUpload> uploads;
    std::vector<TesselPageSource> page_sources;
    std::deque<TesselSourceRef> sources;
    std::vector<TesselCopyUpdate> copy_updates;
    bool copy_active = false;
    std::vector<TesselRectHash> rect_hashes;
    std::deque<TesselMatchCache> match_cache;
    std::shared_ptr<TesselDumpHistory> dump_history = std::make_shared<TesselDumpHistory>();
    TesselTexturePackConfig config{0, 0, 0, 16, 16, 128, 128, 0, 0, 0, 1, 0, 1, 0, 0};
    uint64_t snapshot_bytes = 0;
    uint64_t observation_count = 0;
    uint64_t dumps_queued = 0;
    uint64_t snapshot_budget = TESSEL_DEFAULT_BUDGET;
    uint64_t rect_hash_limit = 256;
    uint64_t revision = 1;
    std::string error;
    uint64_t note_count = 0;
    uint64_t ambiguous_count = 0;
    bool page_budget_noted = false;
    int32_t dump_calls = 0;
    std::chrono::steady_clock::time_point next_checkpoint = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    TesselWorker worker;

    TesselTexturePack() = default;
    ~TesselTexturePack();
    TesselTexturePack(const TesselTexturePack&) = delete;
    TesselTexturePack& operator=(const TesselTexturePack&) = delete;
};

// ---- names (tessel_texture_names.cpp) ----

bool tessel_image_extension(const std::string& path);
// The whole text is a number of T's width in `base` (10 or 16): digits only, no sign or space.
template <typename T>
bool tessel_number(const std::string& text, T* out, int base);
// "W x H" with a lower-case x, both parts non-zero.
bool tessel_dimensions(const std::string& text, uint16_t* width, uint16_t* height);
bool tessel_valid_key(const TesselTextureKey& key);
// The key's name, or empty when it cannot be formatted.
std::string tessel_stem(const TesselTextureKey& key);
// XXH3-64 of halfwords low byte first, with no limit on their number.
uint64_t tessel_hash_words(const uint16_t* words, size_t count);

// ---- loading (tessel_texture_pack.cpp, tessel_pack_config.cpp) ----

void tessel_write_error(char* buffer, size_t size, const char* text);
// Counts a skipped item; its text joins the notes while they are short.
void tessel_note(TesselTexturePack* pack, const std::string& text);
// Adds an entry, or marks the one of the same name ambiguous; throws at the entry limit.
void tessel_add_entry(TesselTexturePack* pack, const TesselTextureKey& key, const std::string& path);
std::string tessel_trim(const std::string& text);
// A config.yaml scalar: quotes removed, or a " #" comment cut off.
std::string tessel_unquote(const std::string& text);
// Reads pack root / config.yaml, if any, into the options, cache limits and aliases.
void tessel_read_config(TesselTexturePack* pack, const std::filesystem::path& file);

// ---- tracking (tessel_pack_tracking.cpp) ----

// A snapshot of `rect` taken from video memory, or null (no room; `error` set for a snapshot
// above the whole budget). May finalise and evict the oldest snapshots first.
TesselSourceRef tessel_capture_source(TesselTexturePack* pack, const TesselRect& rect, const uint16_t* vram,
                                      uint8_t kind);
// Drops the snapshots nothing refers to, finalising their dumps first.
void tessel_retire_unused(TesselTexturePack* pack);

// ---- matching (tessel_pack_match.cpp) ----

// The video memory rectangle a draw samples; false when the query describes none.
bool tessel_query_rect(const HdTextureDrawQuery* query, TesselRect* out);

// ---- worker (tessel_pack_decode.cpp) ----

// Starts the worker unless it runs; call with the worker's mutex held. False when it cannot start.
bool tessel_worker_start_locked(TesselTexturePack* pack);

// ---- dumping (tessel_pack_dump.cpp) ----

// Turns the snapshot's new observations into dump images for the worker; false (the snapshot
// keeping them) when one could not be queued. Observations go unless `keep`.
bool tessel_finalize_source(TesselTexturePack* pack, TesselSource* source, bool keep);
// Writes one dump file (the worker, outside the lock); empty on success, else the message.
std::string tessel_write_dump(const TesselDump& dump);
