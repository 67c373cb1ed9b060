// Texture dumping for pack authors: each textured draw leaves an observation of the snapshot
// region it sampled and the palette it used; when a snapshot is about to go, at checkpoints and on
// a flush its observations become RGBA images named in the replacement grammar, and the worker
// writes each as a PNG under a temporary name that is then published without replacing anything.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>
#include <system_error>

#include "content/tessel_pack_internal.h"
#include "platform/file_replace.h"

namespace fs = std::filesystem;

namespace {

// Turns what draws sampled into named RGBA images and hands them to the pack's worker. A draw goes
// through dump_draw to record_usage, which merges it into an observation held by a snapshot;
// tessel_finalize_source later runs finalize_observation over these, and queue_dump passes on the
// images not queued before. Observations, the name history and pack->error are used without a lock
// on the caller's thread, while the queue and worker_error are shared under the worker's mutex.
// Either error text makes later draws fail, and tessel_texture_pack_reset_dump clears both.
constexpr uint64_t MAX_OBSERVATIONS = 8192;
constexpr size_t MAX_QUEUED_DUMPS = 8;
constexpr uint64_t MAX_QUEUED_BYTES = 33554432;
constexpr size_t MAX_HISTORY = 8192;

// Returns 0, which tessel_write_dump takes as a failed write: with no writer installed, a dump
// that gets this far ends in an error and its temporary file is removed.
int no_png_write(FILE*, const uint8_t*, uint32_t, uint32_t, uint32_t) { return 0; }

constexpr TesselTexturePackLinks DEFAULT_LINKS = {.png_write = no_png_write};
TesselTexturePackLinks s_links = DEFAULT_LINKS;

// Workers of packs alive at once write one PNG at a time.
std::mutex s_png_writer_mutex;
// Temporary dump names are numbered from the process's start, so that two runs never meet.
std::atomic<uint64_t> s_dump_sequence{
    uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                 .count())};

void copy_message(char* buffer, size_t size, const std::string& text) { tessel_write_error(buffer, size, text.c_str()); }

// Scales 0..31 to 0..255, the 15 rounding to the nearest value: 31 gives 7920 / 31 = 255 and 16
// gives 4095 / 31 = 132. Higher bits are masked off, so a shifted colour can be passed as it is.
uint8_t widen5(uint32_t v) { return uint8_t(((v & 31) * 255 + 15) / 31); }

TesselRect intersection(const TesselRect& a, const TesselRect& b) {
    const uint32_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const uint32_t x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    return TesselRect{x0, y0, x1 > x0 ? x1 - x0 : 0, y1 > y0 ? y1 - y0 : 0};
}

// The palette index of texel t of a halfword.
uint32_t texel_index(uint16_t word, uint32_t t, uint8_t depth) {
    // The lowest bits hold the leftmost texel: for 0x4321, t = 1 gives 2 at depth 0 and 0x43 at
    // depth 1. Only the low bits of t count, so a column of the whole row works too.
    return depth == 0 ? (word >> ((t & 3) * 4)) & 15u : (word >> ((t & 1) * 8)) & 255u;
}

// Hands one image to the worker, waiting while its queue is full. False (and `error` set) when
// the worker failed before.
bool queue_dump(TesselTexturePack* pack, const std::string& name, TesselImageRef image) {
    TesselWorker& w = pack->worker;
    const uint64_t bytes = image->pixels.size();
    std::string path = (pack->dumps_dir / (name + ".png")).string();
    PsxMutexGuard lock(&w.mutex);
    if (!tessel_worker_start_locked(pack) && w.worker_error.empty()) w.worker_error = "texture dump allocation failed";
    // The wait gives up the mutex so that the worker can take a dump and make room. The test is
    // repeated after a wake, as the same condition variable also announces other work.
    while (w.worker_error.empty() &&
           !(w.dumps.size() < MAX_QUEUED_DUMPS && w.pending_dump_bytes + bytes <= MAX_QUEUED_BYTES))
        psx_cond_wait(&w.wake, &w.mutex);
    if (!w.worker_error.empty()) {
        pack->error = w.worker_error;
        return false;
    }
    TesselDumpHistory& history = *pack->dump_history;
    // A name is entered only once its image is sure of a place, so a refused dump can be tried
    // again. Past the limit the oldest name leaves both containers, which have to hold the same
    // names; if that texture returns, tessel_write_dump still checks for an existing file.
    if (history.order.size() >= MAX_HISTORY) {
        history.names.erase(history.order.front());
        history.order.pop_front();
    }
    history.names.insert(name);
    history.order.push_back(name);
    w.pending_dump_bytes += bytes;
    w.dumps.push_back(TesselDump{std::move(path), std::move(image)});
    ++pack->dumps_queued;
    psx_cond_broadcast(&w.wake);
    return true;
}

// One observation into its dump image; false when it could not be queued.
bool finalize_observation(TesselTexturePack* pack, const TesselSource& s, const TesselObservation& o) {
    const TesselTexturePackConfig& c = pack->config;
    // A halfword holds 1 << shift texels: 4, 2 or 1 at depths 0, 1 and 2. Regions are in halfwords
    // but images in texels, so a region 16 wide at depth 0 gives an image 64 wide.
    const uint32_t shift = 2u - o.depth, per_word = 1u << shift;
    const TesselRect region = c.dump_full_texture_pages && s.kind == TESSEL_KIND_TEXPAGE
                                  ? TesselRect{0, 0, s.rect.w, s.rect.h}
                                  : TesselRect{o.x, o.y, o.w, o.h};
    const uint32_t tw = region.w << shift;
    // A texture the options leave out counts as done; false here would make tessel_finalize_source
    // keep the snapshot's observations as failed.
    if ((o.depth == 2 && !c.dump_c16_textures) || tw < c.dump_texture_width_threshold ||
        region.h < c.dump_texture_height_threshold)
        return true;
    const auto word = [&](uint32_t row, uint32_t col) { return s.pixels[size_t(row) * s.rect.w + col]; };

    TesselTextureKey key{};
    key.kind = s.kind;
    key.format = o.depth;
    key.width = uint16_t(s.rect.w);
    key.height = uint16_t(s.rect.h);
    key.x = uint16_t(region.x << shift);
    key.y = uint16_t(region.y);
    key.w = uint16_t(tw);
    key.h = uint16_t(region.h);
    key.st = o.semi && !c.dump_texture_force_alpha_channel;
    // An upload is named by the hash of its whole snapshot, with x, y, w and h telling which part
    // was sampled. A page is named by the hash of the region alone, because the matcher hashes
    // just that rectangle of video memory.
    if (s.kind == TESSEL_KIND_TEXUPLOAD) {
        key.hash = s.hash;
    } else {
        std::vector<uint16_t> words;
        words.reserve(size_t(region.w) * region.h);
        for (uint32_t r = 0; r < region.h; ++r)
            for (uint32_t x = 0; x < region.w; ++x) words.push_back(word(region.y + r, region.x + x));
        key.hash = tessel_hash_words(words.data(), words.size());
    }
    if (o.depth < 2) {
        const uint32_t full = o.depth == 0 ? 15 : 255;
        if (!c.reduce_palette_range) {
            key.palette_max = uint8_t(full);
            key.palette_hash = o.palette_hash;
        } else {
            uint32_t first = full, last = 0;
            for (uint32_t r = 0; r < region.h; ++r)
                for (uint32_t t = 0; t < tw; ++t) {
                    const uint32_t i = texel_index(word(region.y + r, region.x + (t >> shift)), t, o.depth);
                    first = std::min(first, i);
                    last = std::max(last, i);
                }
            // Near the right edge of video memory a palette is cut short: at clut_x 1008 a
            // 256-colour one has 16 entries, so an index of 200 is brought down to 15.
            const uint32_t top = o.palette_count ? o.palette_count - 1u : 0u;
            first = std::min(first, top);
            last = std::min(last, top);
            key.palette_min = uint8_t(first);
            key.palette_max = uint8_t(last);
            // The count is that of the range, but hashing starts at the palette's first word:
            // indices 3 to 7 hash words 0 to 4. The matcher's offer does the same, and the two
            // have to agree or a dumped name would not be found again.
            key.palette_hash = tessel_hash_words(o.palette, last - first + 1);
        }
    }
    const std::string name = tessel_stem(key);
    // Skipping names already in the history lets a checkpoint run kept observations through here
    // again, and lets a failed snapshot be retried, without queueing the same image twice.
    if (name.empty() || pack->dump_history->names.count(name)) return true;

    auto image = std::make_shared<TesselImage>();
    image->width = tw;
    image->height = region.h;
    image->pixels.resize(size_t(tw) * region.h * 4);
    uint8_t* px = image->pixels.data();
    for (uint32_t r = 0; r < region.h; ++r)
        for (uint32_t t = 0; t < tw; ++t, px += 4) {
            const uint16_t w = word(region.y + r, region.x + (t >> shift));
            const uint16_t colour = o.depth == 2 ? w : o.palette[texel_index(w, t % per_word, o.depth)];
            px[0] = widen5(colour);
            px[1] = widen5(colour >> 5);
            px[2] = widen5(colour >> 10);
            // The first case that holds decides: forced alpha gives 255, colour 0 gives 0, and a
            // set top bit gives 143 if key.st is set. So 0x8000 is opaque black in a plain dump
            // and partly transparent in the other variant.
            px[3] = c.dump_texture_force_alpha_channel ? 255 : colour == 0 ? 0 : (colour & 0x8000) && key.st ? 143 : 255;
        }
    return queue_dump(pack, name, std::move(image));
}

// Adds the region `r` (inside the snapshot) that draw `q` sampled; true when that changed what
// the snapshot would dump.
bool record_usage(TesselTexturePack* pack, TesselSource* s, const TesselRect& r, const HdTextureDrawQuery& q,
                  int semi) {
    s->used = 1;
    // Clearing the record leaves zeros after a short palette, which the comparison of all 256
    // words below relies on.
    TesselObservation o{};
    o.x = r.x - s->rect.x;
    o.y = r.y - s->rect.y;
    o.w = r.w;
    o.h = r.h;
    o.depth = q.depth;
    o.clut_x = q.clut_x;
    o.clut_y = q.clut_y;
    o.page_x = q.page_x;
    o.page_y = q.page_y;
    o.semi = uint8_t(semi);
    if (q.depth < 2) {
        if (q.clut_x % 16 || q.clut_x > 1023 || q.clut_y > 511) return false;
        const uint32_t k = std::min<uint32_t>(q.depth == 0 ? 16 : 256, 1024u - q.clut_x);
        // Copied now, since video memory may hold other colours by the time the observation is
        // dumped.
        std::copy_n(q.vram + size_t(q.clut_y) * 1024 + q.clut_x, k, o.palette);
        o.palette_count = uint16_t(k);
        o.palette_hash = tessel_hash_words(o.palette, k);
    }
    for (TesselObservation& p : s->observations) {
        // Draws at depth 2 share one observation per snapshot. Paletted draws share one only if
        // the colours are equal and were read from the same place.
        const bool same = q.depth == 2 ? p.depth == 2
                                       : p.depth == o.depth && p.palette_hash == o.palette_hash &&
                                             std::equal(p.palette, p.palette + 256, o.palette) &&
                                             p.clut_x == o.clut_x && p.clut_y == o.clut_y;
        if (!same) continue;
        TesselRect box{o.x, o.y, o.w, o.h};
        if (p.w && p.h) {
            const uint32_t x0 = std::min(p.x, o.x), y0 = std::min(p.y, o.y);
            // The box grows to enclose both regions, with any gap between them: columns 0 to 3 and
            // 10 to 11 become x = 0, w = 12.
            box = TesselRect{x0, y0, std::max(p.x + p.w, o.x + o.w) - x0, std::max(p.y + p.h, o.y + o.h) - y0};
        }
        const bool changed = !(box == TesselRect{p.x, p.y, p.w, p.h}) || (semi && !p.semi);
        p.x = box.x;
        p.y = box.y;
        p.w = box.w;
        p.h = box.h;
        p.semi |= uint8_t(semi);
        s->pending |= uint8_t(changed);
        return changed;
    }
    // Room is made by dumping and dropping observations, starting with the snapshots at the front
    // of pack->sources. That can empty s->observations as well, so it has to come after the loop
    // over them.
    if (pack->observation_count >= MAX_OBSERVATIONS) {
        for (const TesselSourceRef& other : pack->sources) {
            if (pack->observation_count < MAX_OBSERVATIONS) break;
            if (other->owner != pack || other->observations.empty()) continue;
            if (!tessel_finalize_source(pack, other.get(), false)) return false;
        }
        if (pack->observation_count >= MAX_OBSERVATIONS) {
            pack->error = "palette record budget exhausted";
            return false;
        }
    }
    s->observations.push_back(o);
    ++pack->observation_count;
    s->pending = 1;
    return true;
}

// The page snapshot a draw samples for dumping, captured on its first draw.
TesselSource* page_source(TesselTexturePack* pack, const HdTextureDrawQuery& q, const uint16_t* vram) {
    // Paletted draws get a snapshot for each palette position, so two palettes used on one page
    // lead to two snapshots; at depth 2 the position is ignored.
    for (const TesselPageSource& p : pack->page_sources) {
        const TesselRect& r = p.source->rect;
        if (p.depth == q.depth && r.x == q.page_x && r.y == q.page_y &&
            (q.depth == 2 || (p.clut_x == q.clut_x && p.clut_y == q.clut_y)))
            return p.source.get();
    }
    // The width is 256 texels at each depth: 64 * 4, 128 * 2 or 256 * 1.
    const TesselRect page{q.page_x, q.page_y, 64u << q.depth, 256};
    TesselSourceRef source = tessel_capture_source(pack, page, vram, TESSEL_KIND_TEXPAGE);
    if (!source) return nullptr;
    pack->page_sources.push_back(TesselPageSource{source, q.depth, q.clut_x, q.clut_y});
    return source.get();
}

// Gives 1 when the draw changed what would be dumped, 0 when it did not and -1 with a message.
// record_usage returns false for nothing new and for a failure alike, so pack->error is what tells
// them apart.
int dump_draw(TesselTexturePack* pack, const HdTextureDrawQuery& q, int semi, char* err, size_t err_size) {
    TesselRect sampled;
    if (!tessel_query_rect(&q, &sampled)) return 0;
    {
        // The lock ends with this block because recording can reach queue_dump, which takes the
        // same mutex.
        TesselWorker& w = pack->worker;
        PsxMutexGuard lock(&w.mutex);
        if (!w.worker_error.empty()) {
            copy_message(err, err_size, w.worker_error);
            return -1;
        }
    }
    for (const TesselUpload& u : pack->uploads)
        if (tessel_overlap(u.rect, sampled)) u.source->used = 1;
    if (q.depth == 2 && !pack->config.dump_c16_textures) return 0;
    int result = 0;
    if (pack->config.dump_texture_pages) {
        if (TesselSource* page = page_source(pack, q, q.vram))
            result = record_usage(pack, page, sampled, q, semi) ? 1 : 0;
    } else {
        // Recording may finalise other snapshots but never changes the upload table.
        for (const TesselUpload& u : pack->uploads)
            if (tessel_overlap(u.rect, sampled) &&
                record_usage(pack, u.source.get(), intersection(sampled, u.rect), q, semi))
                result = 1;
    }
    if (!pack->error.empty()) {
        copy_message(err, err_size, pack->error);
        return -1;
    }
    // The clock is read on one in 256 of the draws that get this far, and a checkpoint runs if the
    // last successful one is at least a second old.
    if (++pack->dump_calls % 256 == 0 && std::chrono::steady_clock::now() >= pack->next_checkpoint) {
        if (tessel_texture_pack_checkpoint_dumps(pack, err, err_size) < 0) return -1;
        pack->next_checkpoint = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    }
    return result;
}

}  // namespace

bool tessel_finalize_source(TesselTexturePack* pack, TesselSource* s, bool keep) {
    if (s->owner != pack) return true;
    bool failed = false;
    // A failure does not end the loop, so the remaining images still get their chance. The
    // snapshot then keeps all its observations, and those already queued are passed over by name
    // next time.
    for (const TesselObservation& o : s->observations)
        if (!finalize_observation(pack, *s, o)) failed = true;
    if (failed) return false;
    s->pending = 0;
    // A checkpoint keeps the observations so that later draws can widen them. Otherwise
    // observation_count falls with them, which is how record_usage gains room.
    if (!keep) {
        pack->observation_count -= s->observations.size();
        s->observations.clear();
    }
    return true;
}

std::string tessel_write_dump(const TesselDump& dump) {
    const fs::path final_path(dump.path);
    const std::string temporary = dump.path + ".partial-" + std::to_string(++s_dump_sequence);
    std::error_code ec;
    fs::create_directories(final_path.parent_path(), ec);
    if (ec) return "cannot create texture dump directory: " + ec.message();
    if (fs::exists(fs::symlink_status(final_path, ec))) return std::string();
    std::FILE* f = std::fopen(temporary.c_str(), "wbx");
    if (!f) return "cannot create temporary texture dump PNG";
    bool written;
    {
        std::lock_guard<std::mutex> lock(s_png_writer_mutex);
        written = s_links.png_write(f, dump.image->pixels.data(), dump.image->width, dump.image->height, 4) == 1;
    }
    // Closing writes out what is still buffered, so a full disk may show only here, and a file cut
    // short must not be published.
    if (std::fclose(f) != 0) written = false;
    const int published = written ? psx_file_publish_new(temporary.c_str(), final_path.c_str()) : -1;
    if (published != 0) std::remove(temporary.c_str());
    if (!written) return "cannot write texture dump PNG";
    if (published < 0) return "cannot publish texture dump PNG";
    return std::string();  // published, or another writer was first: the dump is there either way
}

extern "C" {

int tessel_texture_pack_dump_draw(TesselTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                  char* err, size_t err_size) {
    if (!pack || !query) return -1;
    try {
        return dump_draw(pack, *query, semi_transparent ? 1 : 0, err, err_size);
    } catch (const std::bad_alloc&) {
        copy_message(err, err_size, "texture dump allocation failed");
    } catch (const std::exception& e) {
        copy_message(err, err_size, e.what());
    }
    return -1;
}

int tessel_texture_pack_checkpoint_dumps(TesselTexturePack* pack, char* err, size_t err_size) {
    if (!pack) return -1;
    try {
        bool ok = true;
        for (const TesselSourceRef& s : pack->sources)
            if (s->pending && !tessel_finalize_source(pack, s.get(), true)) ok = false;
        if (ok) return 1;
        copy_message(err, err_size, pack->error);
    } catch (const std::bad_alloc&) {
        copy_message(err, err_size, "texture dump checkpoint allocation failed");
    } catch (const std::exception& e) {
        copy_message(err, err_size, e.what());
    }
    return -1;
}

int tessel_texture_pack_flush_dumps(TesselTexturePack* pack, char* err, size_t err_size) {
    if (!pack) return -1;
    bool ok = true;
    try {
        // Snapshots with nothing pending are visited too, to release the observations that
        // checkpoints kept.
        for (const TesselSourceRef& s : pack->sources)
            if (!tessel_finalize_source(pack, s.get(), false)) ok = false;
    } catch (const std::bad_alloc&) {
        copy_message(err, err_size, "texture dump finalization allocation failed");
        return -1;
    } catch (const std::exception& e) {
        copy_message(err, err_size, e.what());
        return -1;
    }
    TesselWorker& w = pack->worker;
    // An empty queue is not enough to wait for: the last dump may have left it while the worker,
    // which writes outside the lock, is still busy with the file.
    PsxMutexGuard lock(&w.mutex);
    while (!w.dumps.empty() || w.busy) psx_cond_wait(&w.wake, &w.mutex);
    if (!w.worker_error.empty()) {
        copy_message(err, err_size, w.worker_error);
        return -1;
    }
    if (!ok) {
        copy_message(err, err_size, pack->error);
        return -1;
    }
    return 1;
}

void tessel_texture_pack_reset_dump(TesselTexturePack* pack) {
    if (!pack) return;
    // Runs before the history is replaced, so that it does not queue known names again. Its result
    // is dropped because the errors behind it are cleared below.
    tessel_texture_pack_flush_dumps(pack, nullptr, 0);
    try {
        // A new history: another pack of the root keeps the old one.
        pack->dump_history = std::make_shared<TesselDumpHistory>();
    } catch (const std::bad_alloc&) {
    }
    pack->error.clear();
    PsxMutexGuard lock(&pack->worker.mutex);
    pack->worker.worker_error.clear();
}

void tessel_texture_pack_set_links(const TesselTexturePackLinks* links) {
    s_links = links ? *links : DEFAULT_LINKS;
    // A table without a writer gets the default one, so tessel_write_dump can call the pointer
    // untested.
    if (!s_links.png_write) s_links.png_write = DEFAULT_LINKS.png_write;
}

}  // extern "C"
