// The decode cache of the Hashes.ini pack: a worker thread per pack reads and decodes the image
// of a requested key in the background; callers take the pixels once they are ready and hold a
// lease on them. Decoded bytes are kept within a budget, least recently used out first.
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "content/hd_texture_pack_internal.h"
#include "content/texture_skip.h"

namespace {

// A draw first requests a key, which adds an item to the map and the key to the queue, then
// acquires the pixels once that item is ready. The worker, started by the first request that needs
// it, takes keys in the order they were queued, decodes with the lock released and stores the
// result with it held. One lock guards the items, queue, byte count, clock and budget. A lease is
// its own shared pointer to the image, so pixels outlive eviction for as long as a caller holds
// them.
constexpr uint64_t MAX_FILE_BYTES = 0x4000000;

using ImageShare = std::shared_ptr<const DecodedTextureImage>;

// Called with the lock held. Only ready items are ever dropped.
void evict_decode_cache(HdDecodeCache* c, uint64_t incoming) {
    // Drops by lowest stamp until the incoming bytes fit. With a budget of 100, 90 used and 20
    // incoming, ready images go until at most 80 remain in use.
    while (c->used + incoming > c->budget) {
        auto oldest = c->items.end();
        for (auto it = c->items.begin(); it != c->items.end(); ++it)
            if (it->second.state == HD_DECODE_READY && (oldest == c->items.end() || it->second.stamp < oldest->second.stamp))
                oldest = it;
        // Nothing ready is left to drop, so this can return with room still lacking; the worker
        // tests the sum again for that reason.
        if (oldest == c->items.end()) return;
        // Only cached images are counted: one still on lease leaves the count here although its
        // memory stays allocated.
        c->used -= oldest->second.bytes;
        c->items.erase(oldest);
    }
}

// Null, with the file noted as left out, when it cannot be read or decoded within the budget.
ImageShare decode_file(const std::string& path, uint64_t budget) {
    try {
        auto image = std::make_shared<DecodedTextureImage>();
        if (!texture_skip_load_image(path, MAX_FILE_BYTES, budget, image.get())) return nullptr;
        return image;
    } catch (const std::bad_alloc&) {
        texture_skip_note(path, TEXTURE_SKIP_NO_MEMORY, "texture image allocation failed");
        return nullptr;
    }
}

int decode_worker(void* arg) {
    HdDecodeCache* c = static_cast<HdDecodeCache*>(arg);
    psx_mutex_lock(&c->lock);
    for (;;) {
        while (!c->stop && c->queue.empty()) psx_cond_wait(&c->wake, &c->lock);
        if (c->stop) break;
        const uint64_t key = c->queue.front();
        c->queue.pop_front();
        auto it = c->items.find(key);
        if (it == c->items.end()) continue;
        it->second.state = HD_DECODE_DECODING;
        std::string path;
        try {
            path = it->second.path;
        } catch (const std::bad_alloc&) {
            it->second.state = HD_DECODE_FAILED;
            continue;
        }
        // Copied because the budget may be changed while the file is decoded without the lock; the
        // result is checked against the current value afterwards.
        const uint64_t budget = c->budget;
        psx_mutex_unlock(&c->lock);

        ImageShare image = decode_file(path, budget);

        psx_mutex_lock(&c->lock);
        // Looked up afresh, since requests may have changed the map while the lock was released.
        it = c->items.find(key);
        if (it == c->items.end()) continue;
        const uint64_t bytes = image ? image->rgba.size() : 0;
        // An image larger than the whole budget is turned away before eviction, which would
        // otherwise empty the cache for nothing.
        if (image && bytes <= c->budget) {
            evict_decode_cache(c, bytes);
            if (c->used + bytes <= c->budget) {
                it->second.image = std::move(image);
                it->second.bytes = bytes;
                it->second.stamp = ++c->clock;
                it->second.state = HD_DECODE_READY;
                c->used += bytes;
                continue;
            }
        }
        if (image) texture_skip_note(path, TEXTURE_SKIP_OVER_BUDGET, texture_skip_budget_text(bytes, c->budget));
        it->second.state = HD_DECODE_FAILED;
    }
    psx_mutex_unlock(&c->lock);
    return 0;
}

}  // namespace

void hd_decode_cache_init(HdDecodeCache* cache) {
    psx_mutex_init(&cache->lock);
    psx_cond_init(&cache->wake);
}

bool hd_decode_cache_start_worker(HdDecodeCache* cache) {
    cache->worker = psx_thread_start("hd-decode", decode_worker, cache, PSX_THREAD_PRIORITY_BELOW_NORMAL);
    cache->started = cache->worker != nullptr;
    return cache->started;
}

// The order matters: the worker uses the lock, queue and items until it is joined, so they are
// cleared and destroyed only after that. A decode in progress is finished first, because the stop
// flag is read between items.
void hd_decode_cache_stop(HdDecodeCache* cache) {
    psx_mutex_lock(&cache->lock);
    cache->stop = true;
    psx_cond_broadcast(&cache->wake);
    psx_mutex_unlock(&cache->lock);
    if (cache->worker) psx_thread_join(cache->worker);
    cache->worker = nullptr;
    cache->queue.clear();
    cache->items.clear();
    psx_cond_destroy(&cache->wake);
    psx_mutex_destroy(&cache->lock);
}

extern "C" {

// Returns 1 when the pixels are ready, 0 when the caller should ask again later, and -1 when there
// is no entry or it cannot be decoded.
int hd_texture_pack_request_decode(HdTexturePack* pack, uint32_t texture_hash, uint32_t clut_hash) {
    const uint64_t key = hd_key(texture_hash, clut_hash);
    const HdEntryRecord* entry = hd_pack_entry(pack, key);
    if (!entry) return -1;
    HdDecodeCache* c = &pack->decode;
    PsxMutexGuard guard(&c->lock);
    const auto it = c->items.find(key);
    if (it != c->items.end()) {
        switch (it->second.state) {
        case HD_DECODE_READY:
            // A request counts as a use, so an image that is still being drawn moves to the back
            // of the eviction order.
            it->second.stamp = ++c->clock;
            return 1;
        case HD_DECODE_FAILED:
            return -1;
        default:
            return 0;
        }
    }
    if (c->budget == 0) return -1;
    if (c->queue.size() >= HD_DECODE_QUEUE_MAX) return 0;  // asked again on a later draw
    try {
        HdDecodeItem item;
        item.path = entry->path;
        // The queue and the map must change together: if adding the item throws, the key is taken
        // back out.
        c->queue.push_back(key);
        try {
            c->items.emplace(key, std::move(item));
        } catch (...) {
            c->queue.pop_back();
            throw;
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (!c->started && !hd_decode_cache_start_worker(c)) {
        // Without a worker nothing could ever decode it.
        c->queue.pop_back();
        // The failure is kept in the item, so later requests for this key return -1 at once.
        c->items[key].state = HD_DECODE_FAILED;
        return -1;
    }
    psx_cond_signal(&c->wake);
    return 0;
}

// Never starts a decode: a key that was not requested, or was evicted, gives 0 just like one still
// pending. Each success hands out a lease that must go back through the release function.
int hd_texture_pack_acquire_decoded(HdTexturePack* pack, uint32_t texture_hash, uint32_t clut_hash,
                                    HdTexturePixels* out) {
    if (out) *out = HdTexturePixels{};
    if (!out || !pack) return -1;
    HdDecodeCache* c = &pack->decode;
    PsxMutexGuard guard(&c->lock);
    const auto it = c->items.find(hd_key(texture_hash, clut_hash));
    if (it == c->items.end()) return 0;
    if (it->second.state == HD_DECODE_FAILED) return -1;
    if (it->second.state != HD_DECODE_READY) return 0;
    ImageShare* lease = new (std::nothrow) ImageShare(it->second.image);
    if (!lease) return -1;
    it->second.stamp = ++c->clock;
    const DecodedTextureImage& image = **lease;
    *out = HdTexturePixels{image.rgba.data(), image.width, image.height, image.width * 4, lease};
    return 1;
}

void hd_texture_pixels_release(HdTexturePixels* pixels) {
    if (!pixels) return;
    // Needs no cache lock, as shared pointer counts are atomic. The struct is cleared afterwards,
    // so a second release deletes null, which does nothing.
    delete static_cast<ImageShare*>(pixels->lease);
    *pixels = HdTexturePixels{};
}

void hd_texture_pack_set_decode_budget(HdTexturePack* pack, uint64_t budget) {
    if (!pack) return;
    PsxMutexGuard guard(&pack->decode.lock);
    pack->decode.budget = budget;
    // A lowered budget takes effect at once, with nothing incoming to make room for.
    evict_decode_cache(&pack->decode, 0);
}

uint64_t hd_texture_pack_decode_budget(HdTexturePack* pack) {
    if (!pack) return 0;
    PsxMutexGuard guard(&pack->decode.lock);
    return pack->decode.budget;
}

}  // extern "C"
