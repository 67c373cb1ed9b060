// The pack's worker thread and its decode side: requests queued by draws, images read and
// decoded off the emulation thread within a byte budget, least recently used ones evicted, and
// leases that keep an image alive for as long as a caller holds it. The same thread writes the
// dump files (tessel_pack_dump.cpp), before any decode.
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "content/tessel_pack_internal.h"
#include "content/texture_image.h"
#include "content/texture_skip.h"

namespace {

// A draw's request creates a record and queues its number; the worker takes the number, decodes
// the file and marks the record ready or failed, and a later acquire hands out the pixels. One
// mutex guards the records, queues and counters, and the worker lets go of it while it reads or
// writes files. The thread starts with the first work and ends when the pack is destroyed. Ready
// images count against the byte budget until they are evicted, even if a lease keeps the pixels
// alive longer.
constexpr size_t MAX_WAITING = 32;
constexpr size_t MAX_RECORDS = 512;
constexpr uint64_t MAX_FILE_BYTES = 67108864;

// The decoded image, or null with the file noted as left out.
TesselImageRef decode_file(const std::string& path, uint64_t budget) {
    DecodedTextureImage decoded;
    if (!texture_skip_load_image(path, MAX_FILE_BYTES, budget, &decoded)) return nullptr;
    try {
        auto image = std::make_shared<TesselImage>();
        image->pixels = std::move(decoded.rgba);
        image->width = decoded.width;
        image->height = decoded.height;
        return image;
    } catch (const std::bad_alloc&) {
        texture_skip_note(path, TEXTURE_SKIP_NO_MEMORY, "texture image allocation failed");
        return nullptr;
    }
}

// A null image counts as 0 bytes, so a failed record can be dropped with the same subtraction as a
// ready one.
uint64_t image_bytes(const TesselImageRef& image) { return image ? image->pixels.size() : 0; }

// Evicts the ready record used longest ago; false when none is ready. Under the mutex.
bool evict_oldest_ready(TesselWorker& w) {
    // Only ready records qualify: failed ones hold no bytes, and waiting or decoding ones are
    // still to be filled by the worker.
    auto oldest = w.decodes.end();
    for (auto it = w.decodes.begin(); it != w.decodes.end(); ++it)
        if (it->second.state == TESSEL_READY && (oldest == w.decodes.end() || it->second.stamp < oldest->second.stamp))
            oldest = it;
    if (oldest == w.decodes.end()) return false;
    w.decoded_bytes -= image_bytes(oldest->second.image);
    ++w.eviction_count;
    // Drops only the record's own share of the image; leases already handed out keep the pixels. A
    // later request for this entry queues it afresh.
    w.decodes.erase(oldest);
    return true;
}

// Runs under the mutex and looks the record up again, because the lock was released during the
// decode.
void publish(TesselWorker& w, uint64_t id, TesselImageRef image) {
    auto it = w.decodes.find(id);
    if (it == w.decodes.end()) return;
    TesselDecode& d = it->second;
    if (!image) {
        d.state = TESSEL_FAILED;
        return;
    }
    const uint64_t n = image_bytes(image);
    // With a budget of 100 and 60 bytes held, an image of 50 evicts the oldest and then fits. The
    // record being filled is not ready yet, so it cannot evict itself. When nothing is left to
    // evict, the image alone is over the budget and is marked failed.
    while (w.decoded_bytes + n > w.decode_budget) {
        if (!evict_oldest_ready(w)) {
            d.state = TESSEL_FAILED;
            texture_skip_note(d.path, TEXTURE_SKIP_OVER_BUDGET, texture_skip_budget_text(n, w.decode_budget));
            return;
        }
    }
    w.decoded_bytes += n;
    d.image = std::move(image);
    d.state = TESSEL_READY;
    ++w.use_clock;
    ++w.decoded_count;
    d.stamp = w.use_clock;
}

int worker_main(void* arg) {
    TesselWorker& w = static_cast<TesselTexturePack*>(arg)->worker;
    psx_mutex_lock(&w.mutex);
    for (;;) {
        while (!w.stop && w.dumps.empty() && w.decode_requests.empty()) psx_cond_wait(&w.wake, &w.mutex);
        // Dumps are looked at before the stop flag, so those still queued are written when the
        // pack is destroyed, while waiting decodes are abandoned.
        if (!w.dumps.empty()) {
            const TesselDump dump = std::move(w.dumps.front());
            w.dumps.pop_front();
            // Once taken from the queue, a dump is visible only through this flag, so an empty
            // queue alone does not mean that writing is finished.
            w.busy = true;
            psx_cond_broadcast(&w.wake);
            psx_mutex_unlock(&w.mutex);
            std::string failure;
            try {
                failure = tessel_write_dump(dump);
            } catch (const std::bad_alloc&) {
                failure = "texture dump allocation failed";
            }
            psx_mutex_lock(&w.mutex);
            if (!failure.empty()) w.worker_error = std::move(failure);
            // The bytes are given back only after the write, since the pixels stay in memory until
            // then.
            w.pending_dump_bytes -= image_bytes(dump.image);
            w.busy = false;
            psx_cond_broadcast(&w.wake);
            continue;
        }
        if (w.stop) break;
        const uint64_t id = w.decode_requests.front();
        w.decode_requests.pop_front();
        auto it = w.decodes.find(id);
        if (it == w.decodes.end()) continue;
        it->second.state = TESSEL_DECODING;
        std::string path;
        try {
            // The path is copied under the lock so that the decode does not touch the record while
            // the mutex is free.
            path = it->second.path;
        } catch (const std::bad_alloc&) {
            it->second.state = TESSEL_FAILED;
            continue;
        }
        // This budget limits the decode itself; publish checks again against the value in force
        // afterwards, which may have changed.
        const uint64_t budget = w.decode_budget;
        psx_mutex_unlock(&w.mutex);
        TesselImageRef image = decode_file(path, budget);
        psx_mutex_lock(&w.mutex);
        publish(w, id, std::move(image));
    }
    psx_mutex_unlock(&w.mutex);
    return 0;
}

}  // namespace

// The caller must hold the mutex, which keeps two requests from each starting a thread. Later
// calls find the thread and return at once.
bool tessel_worker_start_locked(TesselTexturePack* pack) {
    TesselWorker& w = pack->worker;
    if (w.thread) return true;
    w.thread = psx_thread_start("tessel-pack", worker_main, pack, PSX_THREAD_PRIORITY_BELOW_NORMAL);
    return w.thread != nullptr;
}

TesselTexturePack::~TesselTexturePack() {
    psx_mutex_lock(&worker.mutex);
    // Set under the mutex so that the worker cannot miss it between testing its condition and
    // going to sleep. The join then ensures that the thread is done before the members it uses are
    // destroyed.
    worker.stop = true;
    psx_mutex_unlock(&worker.mutex);
    psx_cond_broadcast(&worker.wake);
    if (worker.thread) psx_thread_join(worker.thread);
    worker.thread = nullptr;
}

extern "C" {

// Entry numbers start at 1, so number 1 is entries[0] and 0 is refused. Returns 1 when the image
// is ready, 0 when it is still to come or should be asked for again, and -1 when it cannot be had.
int tessel_texture_pack_request_decode(TesselTexturePack* pack, uint64_t entry_id) {
    if (!pack || entry_id == 0 || entry_id > pack->entries.size() || pack->entries[entry_id - 1].ambiguous) return -1;
    TesselWorker& w = pack->worker;
    PsxMutexGuard lock(&w.mutex);
    try {
        if (auto it = w.decodes.find(entry_id); it != w.decodes.end()) {
            it->second.stamp = ++w.use_clock;
            return it->second.state == TESSEL_READY ? 1 : it->second.state == TESSEL_FAILED ? -1 : 0;
        }
        if (w.decode_budget == 0) return -1;
        // With a full queue no record is made, so a later call for the same entry starts over and
        // may find room.
        if (w.decode_requests.size() >= MAX_WAITING) return 0;
        if (w.decodes.size() >= MAX_RECORDS) {
            auto oldest = w.decodes.end();
            for (auto it = w.decodes.begin(); it != w.decodes.end(); ++it) {
                const int state = it->second.state;
                // Failed records may go here too, unlike in evict_oldest_ready, because the aim is
                // to free a record and not bytes. A failed entry dropped this way is tried again
                // when next requested.
                if ((state == TESSEL_READY || state == TESSEL_FAILED) &&
                    (oldest == w.decodes.end() || it->second.stamp < oldest->second.stamp))
                    oldest = it;
            }
            if (oldest == w.decodes.end()) return 0;
            w.decoded_bytes -= image_bytes(oldest->second.image);
            w.decodes.erase(oldest);
        }
        if (!tessel_worker_start_locked(pack)) return -1;
        TesselDecode record;
        record.path = pack->entries[entry_id - 1].path;
        // The number is queued first and taken back if the record cannot be stored, so that
        // neither exists without the other. The worker cannot see the step between, as the mutex
        // is held.
        w.decode_requests.push_back(entry_id);
        try {
            w.decodes.emplace(entry_id, std::move(record));
        } catch (const std::bad_alloc&) {
            w.decode_requests.pop_back();
            throw;
        }
        psx_cond_broadcast(&w.wake);
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

int tessel_texture_pack_acquire_decoded(TesselTexturePack* pack, uint64_t entry_id, TesselTexturePixels* out) {
    if (out) *out = TesselTexturePixels{};
    if (!pack || !out) return -1;
    TesselWorker& w = pack->worker;
    PsxMutexGuard lock(&w.mutex);
    auto it = w.decodes.find(entry_id);
    if (it == w.decodes.end()) return 0;
    TesselDecode& d = it->second;
    if (d.state == TESSEL_FAILED) return -1;
    if (d.state != TESSEL_READY) return 0;
    // The lease is a second shared reference on the heap; it keeps the pixel pointer valid after
    // eviction or even after the pack is gone. The caller must return it through
    // tessel_texture_pixels_release.
    auto* lease = new (std::nothrow) TesselImageRef(d.image);
    if (!lease) return -1;
    d.stamp = ++w.use_clock;
    *out = TesselTexturePixels{d.image->pixels.data(), d.image->width, d.image->height, uint64_t(d.image->width) * 4,
                               lease};
    return 1;
}

void tessel_texture_pixels_release(TesselTexturePixels* pixels) {
    if (!pixels) return;
    // Needs no mutex, because shared reference counts are updated atomically. Clearing the struct
    // afterwards makes a second release of it do nothing.
    delete static_cast<TesselImageRef*>(pixels->lease);
    *pixels = TesselTexturePixels{};
}

void tessel_texture_pack_set_decode_budget(TesselTexturePack* pack, uint64_t bytes) {
    if (!pack) return;
    TesselWorker& w = pack->worker;
    PsxMutexGuard lock(&w.mutex);
    w.decode_budget = bytes;
    // Evicts at once until the held bytes fit, so a budget of 0 drops every ready image.
    while (w.decoded_bytes > w.decode_budget && evict_oldest_ready(w)) {
    }
}

uint64_t tessel_texture_pack_decode_budget(const TesselTexturePack* pack) {
    if (!pack) return 0;
    // Locking changes the mutex, so the const is cast away although the pack's settings are only
    // read.
    TesselWorker& w = const_cast<TesselTexturePack*>(pack)->worker;
    PsxMutexGuard lock(&w.mutex);
    return w.decode_budget;
}

}  // extern "C"
