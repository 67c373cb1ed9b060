// What video memory holds, as far as the pack can tell: a snapshot of every upload from the CPU
// (adjacent small uploads merged where the options allow), copies within video memory followed
// or simply cut out, rectangles cut out of the tracked uploads when something else overwrites
// them, and the tracking carried into a pack opened again on the same folder.
#include <algorithm>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "content/tessel_pack_internal.h"

namespace {

// Widening w before the multiplication keeps the product in 64 bits. snapshot_bytes is raised and
// lowered by this same figure, so the two sides have to agree.
uint64_t rect_bytes(const TesselRect& r) { return uint64_t(r.w) * r.h * 2; }

// Right and bottom edges are exclusive, so {0,0,64,16} and {0,16,64,16} give {0,0,64,32}. The
// result covers just the two inputs only when they share a full edge, which track_upload checks
// before it merges.
TesselRect bounding_box(const TesselRect& a, const TesselRect& b) {
    const uint32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const uint32_t x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return TesselRect{x0, y0, x1 - x0, y1 - y0};
}

// remove_if keeps the survivors in order, which matters for uploads: the last element is taken to
// be the newest.
template <typename T, typename Pred>
void erase_where(T* container, Pred pred) {
    container->erase(std::remove_if(container->begin(), container->end(), pred), container->end());
}

// The parts of `u` outside `p`, which overlaps it: the rows above and below at full width, then
// the columns left and right over the overlapping rows.
void append_remainders(const TesselUpload& u, const TesselRect& p, std::vector<TesselUpload>* out) {
    const TesselRect& r = u.rect;
    // The hole is `p` clipped to the upload. Without an overlap, bottom - top or right - left
    // would wrap, as all values are unsigned.
    const uint32_t top = std::max(p.y, r.y), bottom = std::min(p.y + p.h, r.y + r.h);
    const uint32_t left = std::max(p.x, r.x), right = std::min(p.x + p.w, r.x + r.w);
    // An upload {0,0,64,64} cut by {16,16,16,16} leaves {0,0,64,16}, {0,32,64,32}, {0,16,16,16}
    // and {32,16,32,16}: 3840 halfwords, which is 4096 less the 256 cut out. The pieces never
    // overlap each other.
    const TesselRect pieces[4] = {
        {r.x, r.y, r.w, top - r.y},
        {r.x, bottom, r.w, r.y + r.h - bottom},
        {r.x, top, left - r.x, bottom - top},
        {right, top, r.x + r.w - right, bottom - top},
    };
    // A side where `p` reaches the upload's edge gives a piece of width or height 0, which is
    // skipped. The others share the one snapshot and differ only in rectangle, with the split
    // count one higher.
    for (const TesselRect& piece : pieces)
        if (piece.w && piece.h) out->push_back(TesselUpload{u.source, piece, u.splits + 1});
}

// Width is in halfwords: 64 at depth 0, 128 at depth 1, 256 at depth 2.
TesselRect page_area(uint16_t page_x, uint16_t page_y, uint8_t depth) {
    return TesselRect{page_x, page_y, 64u << depth, 256};
}

// The palette row a paletted match read, clipped at the right edge of video memory.
TesselRect palette_row(uint16_t clut_x, uint16_t clut_y, uint32_t entries) {
    // 16 entries starting at x 1016 give a row 8 wide. From x 1024 on the width is 0 instead of a
    // wrapped subtraction.
    const uint32_t room = clut_x < 1024 ? 1024u - clut_x : 0;
    return TesselRect{clut_x, clut_y, std::min(room, entries), 1};
}

// True when an upload or a page went, which may leave a snapshot unreferenced.
bool invalidate_piece(TesselTexturePack* pack, const TesselRect& p) {
    std::vector<TesselUpload>& uploads = pack->uploads;
    // Most writes (drawing into the frame buffer) touch no upload: the table stays as it is.
    const bool cut =
        std::any_of(uploads.begin(), uploads.end(), [&](const TesselUpload& u) { return tessel_overlap(u.rect, p); });
    if (cut) {
        // Built beside the old table and swapped in at the end, so an allocation that fails midway
        // leaves the old uploads whole.
        std::vector<TesselUpload> next;
        next.reserve(uploads.size() + 4);
        for (const TesselUpload& u : uploads) {
            if (!tessel_overlap(u.rect, p)) {
                if (next.size() < TESSEL_MAX_UPLOADS) next.push_back(u);
                continue;
            }
            // An upload is dropped entirely when `p` covers it, when it has already been split as
            // often as the options allow, or when there is no room for the up to four pieces a cut
            // can produce.
            if (u.splits < pack->config.max_vram_write_splits && !tessel_contains(p, u.rect) &&
                next.size() <= TESSEL_MAX_UPLOADS - 4)
                append_remainders(u, p, &next);
        }
        uploads.swap(next);
    }
    const size_t pages = pack->page_sources.size();
    // A page source depends on its own pixels and on the palette rows its observations used, so a
    // write to either one drops it. Depths 0 and 1 are the paletted ones; at depth 2 the palette
    // position is ignored.
    erase_where(&pack->page_sources, [&](const TesselPageSource& s) {
        if (tessel_overlap(s.source->rect, p)) return true;
        for (const TesselObservation& o : s.source->observations)
            if (o.depth < 2 && tessel_overlap(TesselRect{o.clut_x, o.clut_y, o.palette_count, 1}, p)) return true;
        return false;
    });
    erase_where(&pack->rect_hashes,
                [&](const TesselRectHash& r) { return tessel_overlap(TesselRect{r.x, r.y, r.w, r.h}, p); });
    // Cached matches follow the same rule with the area they read: the page at its depth, plus 16
    // palette entries at depth 0 or 256 at depth 1.
    erase_where(&pack->match_cache, [&](const TesselMatchCache& c) {
        if (tessel_overlap(page_area(c.page_x, c.page_y, c.depth), p)) return true;
        return c.depth < 2 && tessel_overlap(palette_row(c.clut_x, c.clut_y, c.depth == 0 ? 16 : 256), p);
    });
    // Only uploads and page sources count here, because those two tables are what
    // tessel_retire_unused looks through for references.
    return cut || pack->page_sources.size() != pages;
}

}  // namespace

// Copies the rectangle out of `vram` and queues it as the newest source, or returns null. The
// caller has to put the result into uploads or page_sources, since the next tessel_retire_unused
// drops whatever neither table refers to.
TesselSourceRef tessel_capture_source(TesselTexturePack* pack, const TesselRect& rect, const uint16_t* vram,
                                      uint8_t kind) {
    const uint64_t bytes = rect_bytes(rect);
    // Checked ahead of the loop, which would otherwise throw out every snapshot for a rectangle
    // that can't fit even in an empty budget.
    if (bytes > pack->snapshot_budget) {
        pack->error = "upload snapshot exceeds bounded authoring budget";
        return nullptr;
    }
    // Evicts from the front, oldest first, until bytes, upload slots and source slots all have
    // room. An evicted source takes its uploads and page sources with it, which is how upload
    // slots come free.
    while (pack->snapshot_bytes + bytes > pack->snapshot_budget || pack->uploads.size() >= TESSEL_MAX_UPLOADS ||
           pack->sources.size() >= TESSEL_MAX_SOURCES) {
        if (pack->sources.empty()) return nullptr;
        // Held by value, so the snapshot outlives the removal of the table entries and the queue
        // slot that refer to it.
        const TesselSourceRef oldest = pack->sources.front();
        // Finalizing comes before any removal; if it fails, this source stays tracked and the
        // capture is given up.
        if (!tessel_finalize_source(pack, oldest.get(), false)) return nullptr;
        const TesselSource* gone = oldest.get();
        erase_where(&pack->uploads, [&](const TesselUpload& u) { return u.source.get() == gone; });
        erase_where(&pack->page_sources, [&](const TesselPageSource& s) { return s.source.get() == gone; });
        pack->snapshot_bytes -= rect_bytes(gone->rect);
        pack->sources.pop_front();
        pack->match_cache.clear();
    }
    auto source = std::make_shared<TesselSource>();
    source->rect = rect;
    source->kind = kind;
    source->owner = pack;
    source->pixels.resize(size_t(rect.w) * rect.h);
    // Rows lie 1024 halfwords apart in video memory but are packed without gaps in the snapshot.
    for (uint32_t row = 0; row < rect.h; ++row)
        std::copy_n(vram + size_t(rect.y + row) * 1024 + rect.x, rect.w, source->pixels.begin() + size_t(row) * rect.w);
    // The packed pixels are the same halfword sequence tessel_texture_hash_rect reads row by row,
    // so both give the same hash for the same rectangle.
    source->hash = tessel_hash_words(source->pixels.data(), source->pixels.size());
    pack->sources.push_back(source);
    pack->snapshot_bytes += bytes;
    return source;
}

// Works by mark and sweep: collect each source that an upload or page source refers to, then
// finalize and drop the rest. Call it after removing entries from either table, so that
// snapshot_bytes falls again.
void tessel_retire_unused(TesselTexturePack* pack) {
    std::unordered_set<const TesselSource*> referenced;
    for (const TesselUpload& u : pack->uploads) referenced.insert(u.source.get());
    for (const TesselPageSource& s : pack->page_sources) referenced.insert(s.source.get());
    bool retired = false;
    for (auto it = pack->sources.begin(); it != pack->sources.end();) {
        TesselSource* s = it->get();
        if (referenced.count(s)) {
            ++it;
        } else if (tessel_finalize_source(pack, s, false)) {
            pack->snapshot_bytes -= rect_bytes(s->rect);
            it = pack->sources.erase(it);
            retired = true;
        } else {
            // A source that couldn't be finalized stays queued and counted, so a later call tries
            // it again. An earlier error message is not overwritten.
            if (pack->error.empty()) pack->error = "texture dump could not be finalized";
            ++it;
        }
    }
    if (retired) {
        ++pack->revision;
        pack->match_cache.clear();
    }
}

extern "C" {

void tessel_texture_pack_invalidate(TesselTexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    // Sizes are cut to 16 bits before the zero test, so a width of 0x10000 counts as 0 and nothing
    // happens.
    w &= 0xFFFF;
    h &= 0xFFFF;
    if (!pack || !w || !h) return;
    // A size beyond video memory can't be split into the four wrapped pieces below, so all
    // tracking is given up instead.
    if (w > 1024 || h > 512) {
        tessel_texture_pack_reset_tracking(pack);
        return;
    }
    x %= 1024;
    y %= 512;
    // Writes wrap at the right and bottom edges. For x 1000, y 500, w 48, h 20, w0 is 24 and h0 is
    // 12, giving {1000,500,24,12}, {0,500,24,12}, {1000,0,24,8} and {0,0,24,8}. Without wrapping,
    // the last three are empty and skipped.
    const uint32_t w0 = std::min(w, 1024 - x), h0 = std::min(h, 512 - y);
    const TesselRect pieces[4] = {{x, y, w0, h0}, {0, y, w - w0, h0}, {x, 0, w0, h - h0}, {0, 0, w - w0, h - h0}};
    // Raised for each write in range, even one that touches nothing tracked.
    ++pack->revision;
    try {
        bool cut = false;
        for (const TesselRect& p : pieces)
            if (p.w && p.h) cut |= invalidate_piece(pack, p);
        if (cut) tessel_retire_unused(pack);
    } catch (const std::bad_alloc&) {
        pack->match_cache.clear();
    }
}

void tessel_texture_pack_reset_tracking(TesselTexturePack* pack) {
    if (!pack) return;
    // Dumps are flushed first, while the snapshots they come from still exist. Only a full success
    // (1) lets the sources go; otherwise they stay queued without references, where
    // tessel_retire_unused can try them again.
    const bool flushed = tessel_texture_pack_flush_dumps(pack, nullptr, 0) == 1;
    pack->uploads.clear();
    pack->page_sources.clear();
    pack->copy_updates.clear();
    pack->copy_active = false;
    if (flushed) {
        pack->sources.clear();
        pack->snapshot_bytes = 0;
        pack->observation_count = 0;
    }
    pack->rect_hashes.clear();
    pack->match_cache.clear();
    ++pack->revision;
}

// Call this once `vram` already holds the new pixels, as the snapshot is read from it. Returns 1
// only when the upload is tracked.
int tessel_texture_pack_track_upload(TesselTexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                     const uint16_t* vram, uint64_t vram_words) {
    if (!pack) return 0;
    // Comes before the checks, so an upload that is then refused, such as one crossing an edge,
    // still removes what it overwrote from the tables.
    tessel_texture_pack_invalidate(pack, x, y, w, h);
    x &= 0xFFFF;
    y &= 0xFFFF;
    w &= 0xFFFF;
    h &= 0xFFFF;
    if (!vram || vram_words < TESSEL_VRAM_WORDS || !w || !h || x + w > 1024 || y + h > 512) return 0;
    const TesselRect rect{x, y, w, h};
    try {
        if (!pack->uploads.empty()) {
            const TesselUpload& last = pack->uploads.back();
            // Copied because `last` points into the vector and is gone after the pop_back below,
            // while the snapshot may be freed by the retire call.
            const TesselRect s = last.source->rect;
            const TesselTexturePackConfig& c = pack->config;
            // After {0,0,64,16}, an upload {0,16,64,16} continues below and {64,0,32,16} continues
            // to the right. The limit applies to the new strip, not to the merged size, and a
            // limit of 0 turns that direction off.
            const bool below = x == s.x && w == s.w && h <= c.max_vram_write_coalesce_height && y == s.y + s.h;
            const bool right = y == s.y && h == s.h && w <= c.max_vram_write_coalesce_width && x == s.x + s.w;
            // Merging replaces the snapshot and with it the hash, so it is done only while the
            // last upload is uncut and its source isn't marked used.
            if (last.splits == 0 && !last.source->used && (below || right)) {
                const TesselRect merged = bounding_box(s, rect);
                pack->uploads.pop_back();
                // Releases the old strip before the larger capture, so the budget doesn't count
                // the same pixels twice.
                tessel_retire_unused(pack);
                TesselSourceRef source = tessel_capture_source(pack, merged, vram, 0);
                if (!source) return 0;
                pack->uploads.push_back(TesselUpload{std::move(source), merged, 0});
                pack->match_cache.clear();
                return 1;
            }
        }
        TesselSourceRef source = tessel_capture_source(pack, rect, vram, 0);
        if (!source) return 0;
        pack->uploads.push_back(TesselUpload{std::move(source), rect, 0});
        pack->match_cache.clear();
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

// First half of a copy: call it before the pixels move, then tessel_texture_pack_end_copy
// afterwards if this returned 1. `vram` is only checked here, not read, and the source position
// matters only for the range test.
int tessel_texture_pack_begin_copy(TesselTexturePack* pack, uint32_t src_x, uint32_t src_y, uint32_t dst_x,
                                   uint32_t dst_y, uint32_t w, uint32_t h, const uint16_t* vram, uint64_t vram_words) {
    if (!pack || !vram || vram_words < TESSEL_VRAM_WORDS) return 0;
    pack->copy_updates.clear();
    pack->copy_active = false;
    src_x &= 0xFFFF;
    src_y &= 0xFFFF;
    dst_x &= 0xFFFF;
    dst_y &= 0xFFFF;
    w &= 0xFFFF;
    h &= 0xFFFF;
    if (!w || !h || src_x + w > 1024 || dst_x + w > 1024 || src_y + h > 512 || dst_y + h > 512) {
        // A copy that crosses an edge is not followed; its destination is simply cut out, with
        // wrapping, and copy_active stays false.
        tessel_texture_pack_invalidate(pack, dst_x, dst_y, w, h);
        return 0;
    }
    const TesselRect dst{dst_x, dst_y, w, h};
    try {
        if (pack->config.convert_copies_to_writes) {
            for (const TesselUpload& u : pack->uploads) {
                if (!tessel_overlap(u.rect, dst)) continue;
                // Finalized now because the copy is about to replace part of what the snapshot
                // shows.
                if (!tessel_finalize_source(pack, u.source.get(), false)) {
                    pack->copy_updates.clear();
                    return 0;
                }
                // An upload that holds the whole destination is remembered by its snapshot
                // rectangle, current rectangle and split count, to be captured again after the
                // copy. One that is only partly hit is left for the invalidation below to cut.
                if (tessel_contains(u.rect, dst))
                    pack->copy_updates.push_back(TesselCopyUpdate{u.source->rect, u.rect, u.splits});
            }
            const size_t before = pack->uploads.size();
            // These go before the invalidation, which would otherwise split them and leave pieces
            // beside the upload that end_copy puts back.
            erase_where(&pack->uploads, [&](const TesselUpload& u) { return tessel_contains(u.rect, dst); });
            if (pack->uploads.size() != before) tessel_retire_unused(pack);
        }
    } catch (const std::bad_alloc&) {
        pack->copy_updates.clear();
        return 0;
    }
    tessel_texture_pack_invalidate(pack, dst_x, dst_y, w, h);
    pack->copy_active = true;
    return 1;
}

int tessel_texture_pack_end_copy(TesselTexturePack* pack, const uint16_t* vram, uint64_t vram_words) {
    if (!pack || !vram || vram_words < TESSEL_VRAM_WORDS || !pack->copy_active) return 0;
    // Cleared at once, so a second call without a new begin returns 0.
    pack->copy_active = false;
    try {
        for (const TesselCopyUpdate& update : pack->copy_updates) {
            // Reads the full snapshot rectangle again from the changed memory, so the hash covers
            // the copied pixels. The upload keeps its old rectangle and split count but moves to
            // the end of the table as the newest.
            TesselSourceRef source = tessel_capture_source(pack, update.snapshot, vram, 0);
            if (!source) {
                pack->copy_updates.clear();
                return 0;
            }
            pack->uploads.push_back(TesselUpload{std::move(source), update.upload, update.splits});
        }
    } catch (const std::bad_alloc&) {
        pack->copy_updates.clear();
        return 0;
    }
    pack->copy_updates.clear();
    pack->match_cache.clear();
    ++pack->revision;
    return 1;
}

// Everything is built in local containers and swapped in only after the budget check and the flush
// succeed, so on failure `dest` keeps its own tables.
int tessel_texture_pack_copy_tracking(TesselTexturePack* dest, const TesselTexturePack* src) {
    if (!dest || !src) return 0;
    if (dest == src) return 1;
    try {
        const bool same_root = dest->root == src->root;
        std::unordered_map<const TesselSource*, TesselSourceRef> clones;
        std::deque<TesselSourceRef> queue;
        uint64_t bytes = 0, observations = 0;
        // Each source is cloned once, so uploads that shared a snapshot still share it and its
        // bytes count once. Sources that no upload or page refers to are not carried over.
        const auto clone = [&](const TesselSourceRef& s) {
            auto found = clones.find(s.get());
            if (found != clones.end()) return found->second;
            auto copy = std::make_shared<TesselSource>(*s);
            copy->owner = dest;
            // Under another root, the observations are marked pending for the destination; under
            // the same root the flag is copied as it was.
            if (!same_root && !copy->observations.empty()) copy->pending = 1;
            clones.emplace(s.get(), copy);
            queue.push_back(copy);
            bytes += rect_bytes(copy->rect);
            observations += copy->observations.size();
            return TesselSourceRef(copy);
        };
        std::vector<TesselUpload> uploads;
        uploads.reserve(src->uploads.size());
        for (const TesselUpload& u : src->uploads) uploads.push_back(TesselUpload{clone(u.source), u.rect, u.splits});
        std::vector<TesselPageSource> pages;
        pages.reserve(src->page_sources.size());
        for (const TesselPageSource& p : src->page_sources)
            pages.push_back(TesselPageSource{clone(p.source), p.depth, p.clut_x, p.clut_y});
        if (bytes > dest->snapshot_budget) return 0;
        // The destination's own snapshots are about to be replaced, so their dumps have to be
        // written first.
        if (tessel_texture_pack_flush_dumps(dest, nullptr, 0) != 1) return 0;
        dest->uploads.swap(uploads);
        dest->page_sources.swap(pages);
        dest->sources.swap(queue);
        dest->snapshot_bytes = bytes;
        dest->observation_count = observations;
        if (same_root) dest->dump_history = src->dump_history;
        dest->copy_updates.clear();
        dest->copy_active = false;
        dest->rect_hashes.clear();
        dest->match_cache.clear();
        ++dest->revision;
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int tessel_texture_pack_names_upload(const TesselTexturePack* pack, uint64_t hash, uint32_t w, uint32_t h) {
    if (!pack) return 0;
    // Each index maps a hash to entry numbers. The hash alone doesn't decide: an entry counts only
    // if its key has this width and height as well.
    for (const auto& index : pack->upload_index) {
        const auto it = index.find(hash);
        if (it == index.end()) continue;
        for (uint32_t e : it->second) {
            const TesselTextureKey& key = pack->entries[e].key;
            if (key.width == w && key.height == h) return 1;
        }
    }
    return 0;
}

int tessel_texture_pack_newest_upload_named(const TesselTexturePack* pack, uint32_t rect[4]) {
    if (!pack || !rect || pack->uploads.empty()) return 0;
    const TesselUpload& u = pack->uploads.back();
    const TesselRect& r = u.source->rect;
    // Only an upload that still covers its whole snapshot qualifies, since the hash describes the
    // full rectangle and not a cut piece. `rect` is written only on success.
    if (!(u.rect == r) || !tessel_texture_pack_names_upload(pack, u.source->hash, r.w, r.h)) return 0;
    rect[0] = r.x;
    rect[1] = r.y;
    rect[2] = r.w;
    rect[3] = r.h;
    return 1;
}

}  // extern "C"
