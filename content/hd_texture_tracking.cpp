// Upload tracking of the Hashes.ini pack: where each uploaded image lies in video memory and
// which of its pixels are still intact. Later writes cut the overwritten area out of older
// uploads; a 32 x 32-halfword grid lists the uploads of each cell so that a write or a draw looks
// only at the uploads it can touch.
#include <algorithm>
#include <bit>
#include <new>

#include "content/hd_texture_pack_internal.h"
#include "runtime/cdrom/digest.h"

// Keeps a record of each upload with its still intact fragments, their bounding box and a rising
// sequence number. A new upload is hashed, then its area is cut from the older records just as for
// a plain write, and only then is it appended, so intact fragments of two uploads do not overlap.
// Grid cells hold sequence numbers, and the sequence index turns these into positions in the
// upload list. Whatever moves, shrinks or removes a record must therefore update the cells and
// that index with it.
static_assert(std::endian::native == std::endian::little, "halfwords are hashed low byte first as stored");

namespace {

// Enters the upload in each cell that its bounding box touches, even where the box holds no intact
// pixel, so users of a cell must still test the rectangle. A box with x 30 and w 5 ends at
// halfword 34 and fills columns 0 and 1. The position must be the record's current place in the
// upload list.
void index_add(HdTexturePack* pack, HdUpload& upload, uint32_t position) {
    const HdRect& b = upload.bounds;
    if (upload.fragments.empty() || b.w == 0 || b.h == 0) return;
    pack->sequence_index[upload.sequence] = position;
    const uint32_t c0 = b.x / 32, c1 = std::min((b.x + b.w - 1) / 32, uint32_t(HD_GRID_COLUMNS - 1));
    const uint32_t r0 = b.y / 32, r1 = std::min((b.y + b.h - 1) / 32, uint32_t(HD_GRID_ROWS - 1));
    for (uint32_t r = r0; r <= r1; ++r)
        for (uint32_t c = c0; c <= c1; ++c) {
            const uint16_t cell = uint16_t(c + r * HD_GRID_COLUMNS);
            pack->cells[cell].push_back(upload.sequence);
            // The upload remembers its cells so that index_remove can undo exactly these entries
            // without deriving them from the bounds again.
            upload.cells.push_back(cell);
        }
}

void index_remove(HdTexturePack* pack, HdUpload& upload) {
    for (uint16_t cell : upload.cells) {
        std::vector<uint64_t>& list = pack->cells[cell];
        list.erase(std::remove(list.begin(), list.end(), upload.sequence), list.end());
    }
    upload.cells.clear();
    pack->sequence_index.erase(upload.sequence);
}

// Starts from an empty box, which hd_rect_union drops when it is the first argument; otherwise the
// origin would be part of every result.
HdRect fragments_bounds(const std::vector<HdFragment>& fragments) {
    HdRect b{};
    for (const HdFragment& f : fragments) b = hd_rect_union(b, HdRect{f.x, f.y, f.w, f.h});
    return b;
}

void recompute_tracked_bounds(HdTexturePack* pack) {
    HdRect b{};
    for (const HdUpload& u : pack->uploads) b = hd_rect_union(b, u.bounds);
    pack->tracked_bounds = b;
}

}  // namespace

// Splits a rectangle that runs over the right or bottom edge into one to four pieces inside video
// memory, or returns 0 for a size out of range. The masks need both memory sizes to be powers of
// two and also wrap negative positions. With a memory width of 1024, x 1000 and width 64 give 24
// columns at x 1000 and 40 at x 0.
int hd_physical_fragments(int64_t x, int64_t y, uint32_t width, uint32_t height, HdFragment out[4]) {
    if (width < 1 || width > HD_VRAM_W || height < 1 || height > HD_VRAM_H) return 0;
    const uint32_t x0 = uint32_t(x) & (HD_VRAM_W - 1), y0 = uint32_t(y) & (HD_VRAM_H - 1);
    const uint32_t w0 = std::min(width, HD_VRAM_W - x0), w1 = width - w0;
    const uint32_t h0 = std::min(height, HD_VRAM_H - y0), h1 = height - h0;
    int n = 0;
    // The last two values say where the piece starts within the uploaded image, so the part that
    // wraps to x 0 starts at column w0 of the image.
    out[n++] = HdFragment{x0, y0, w0, h0, 0, 0};
    if (w1) out[n++] = HdFragment{0, y0, w1, h0, w0, 0};
    if (h1) out[n++] = HdFragment{x0, 0, w0, h1, 0, h0};
    if (w1 && h1) out[n++] = HdFragment{0, 0, w1, h1, w0, h0};
    return n;
}

// Edges are half open: a rectangle that ends at 32 does not overlap one that starts at 32.
bool hd_rects_overlap(const HdRect& a, const HdRect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Only the first argument is tested for being empty, so a running total goes first and the
// rectangle to add second.
HdRect hd_rect_union(const HdRect& a, const HdRect& b) {
    if (a.w == 0 || a.h == 0) return b;
    const uint32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const uint32_t x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return HdRect{x0, y0, x1 - x0, y1 - y0};
}

// Returns what is left of the fragment as up to four pieces that do not overlap, or 0 when it is
// wholly covered. The strips above and below keep the full width, those at the sides only the
// height of the cut. Taking 32 x 32 at (16, 16) from a 64 x 64 fragment at the origin leaves two
// of 64 x 16 and two of 16 x 32.
int hd_subtract_fragment(const HdFragment& f, const HdRect& r, HdFragment out[4]) {
    if (!hd_rects_overlap(HdRect{f.x, f.y, f.w, f.h}, r)) {
        out[0] = f;
        return 1;
    }
    const uint32_t ix0 = std::max(f.x, r.x), ix1 = std::min(f.x + f.w, r.x + r.w);
    const uint32_t iy0 = std::max(f.y, r.y), iy1 = std::min(f.y + f.h, r.y + r.h);
    // The image offset moves with the corner of each piece, so a surviving pixel still maps to its
    // own place in the upload.
    const HdFragment pieces[4] = {
        {f.x, f.y, f.w, iy0 - f.y, f.sx, f.sy},
        {f.x, iy1, f.w, f.y + f.h - iy1, f.sx, f.sy + iy1 - f.y},
        {f.x, iy0, ix0 - f.x, iy1 - iy0, f.sx, f.sy + iy0 - f.y},
        {ix1, iy0, f.x + f.w - ix1, iy1 - iy0, f.sx + ix1 - f.x, f.sy + iy0 - f.y},
    };
    int n = 0;
    for (const HdFragment& p : pieces)
        if (p.w && p.h) out[n++] = p;
    return n;
}

// Needed after records are erased from the list, since that shifts the positions stored in the
// sequence index.
void hd_upload_index_rebuild(HdTexturePack* pack) {
    for (std::vector<uint64_t>& cell : pack->cells) cell.clear();
    pack->sequence_index.clear();
    pack->tracked_bounds = HdRect{};
    for (uint32_t i = 0; i < pack->uploads.size(); ++i) {
        HdUpload& u = pack->uploads[i];
        u.cells.clear();
        index_add(pack, u, i);
        pack->tracked_bounds = hd_rect_union(pack->tracked_bounds, u.bounds);
    }
}

void hd_upload_index_collect(const HdTexturePack* pack, const HdRect* rects, int count, std::vector<uint64_t>* out) {
    // Only what is added from here on is sorted and stripped of duplicates; entries the caller
    // already had stay as they are. An upload that spans several cells is found once per cell,
    // hence the duplicates.
    const size_t first = out->size();
    for (int i = 0; i < count; ++i) {
        const HdRect& r = rects[i];
        if (!r.w || !r.h) continue;
        const uint32_t c0 = r.x / 32, c1 = std::min((r.x + r.w - 1) / 32, uint32_t(HD_GRID_COLUMNS - 1));
        const uint32_t r0 = r.y / 32, r1 = std::min((r.y + r.h - 1) / 32, uint32_t(HD_GRID_ROWS - 1));
        for (uint32_t row = r0; row <= r1; ++row)
            for (uint32_t c = c0; c <= c1; ++c) {
                const std::vector<uint64_t>& cell = pack->cells[c + row * HD_GRID_COLUMNS];
                out->insert(out->end(), cell.begin(), cell.end());
            }
    }
    std::sort(out->begin() + long(first), out->end());
    out->erase(std::unique(out->begin() + long(first), out->end()), out->end());
}

const HdUpload* hd_upload_by_sequence(const HdTexturePack* pack, uint64_t sequence) {
    const auto it = pack->sequence_index.find(sequence);
    // The pointer leads into the upload list and holds only until that list next grows, is erased
    // from or is cleared.
    return it == pack->sequence_index.end() ? nullptr : &pack->uploads[it->second];
}

extern "C" {

// The count is in halfwords and is doubled to give the byte length.
uint32_t hd_texture_crc32_words_le(const uint16_t* words, uint64_t count) {
    return words ? crc32_compute(words, count * 2) : 0;
}

void hd_texture_pack_invalidate(HdTexturePack* pack, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    // A negative position survives the cut to 16 bits: -8 becomes 65528, which
    // hd_physical_fragments masks to 1016 when the memory width is 1024.
    const uint32_t x16 = x & 0xFFFF, y16 = y & 0xFFFF, w16 = width & 0xFFFF, h16 = height & 0xFFFF;
    if (!pack || w16 == 0 || w16 > HD_VRAM_W || h16 == 0 || h16 > HD_VRAM_H) return;
    const HdRect tracked = pack->tracked_bounds;
    if (tracked.w == 0 || tracked.h == 0) return;
    // The quick way out is only for a write that does not wrap, because a wrapped one also touches
    // the opposite edge. The tracked bounds may be larger than what is still intact, which costs
    // time but misses nothing.
    if (x16 + w16 <= HD_VRAM_W && y16 + h16 <= HD_VRAM_H && !hd_rects_overlap(HdRect{x16, y16, w16, h16}, tracked))
        return;
    try {
        HdFragment pieces[4];
        HdRect rects[4];
        const int n = hd_physical_fragments(x16, y16, w16, h16, pieces);
        for (int i = 0; i < n; ++i) rects[i] = HdRect{pieces[i].x, pieces[i].y, pieces[i].w, pieces[i].h};
        std::vector<uint64_t> candidates;
        hd_upload_index_collect(pack, rects, n, &candidates);
        bool emptied = false;
        std::vector<HdFragment> kept;
        // The candidates are a copy of sequence numbers, so the cells can be changed inside the
        // loop.
        for (uint64_t sequence : candidates) {
            const auto found = pack->sequence_index.find(sequence);
            if (found == pack->sequence_index.end()) continue;
            const uint32_t position = found->second;
            HdUpload& u = pack->uploads[position];
            for (int i = 0; i < n; ++i) {
                if (!hd_rects_overlap(rects[i], u.bounds)) continue;
                kept.clear();
                for (const HdFragment& f : u.fragments) {
                    HdFragment rest[4];
                    const int m = hd_subtract_fragment(f, rects[i], rest);
                    kept.insert(kept.end(), rest, rest + m);
                }
                u.fragments.swap(kept);
                // The old cell entries go before the bounds change, and index_add then enters the
                // upload under its smaller box.
                index_remove(pack, u);
                if (u.fragments.empty()) {
                    // The zero rectangle overlaps nothing, so the remaining pieces of the write
                    // skip this upload.
                    u.bounds = HdRect{};
                    emptied = true;
                } else {
                    u.bounds = fragments_bounds(u.fragments);
                    index_add(pack, u, position);
                }
            }
        }
        if (emptied) {
            // Erasing waits until all candidates are done, because it moves the records whose
            // positions the loop relies on.
            std::erase_if(pack->uploads, [](const HdUpload& u) { return u.fragments.empty(); });
            hd_upload_index_rebuild(pack);
        }
    } catch (const std::bad_alloc&) {
        // Tracking that can no longer be kept exact is dropped rather than trusted.
        hd_texture_pack_reset_tracking(pack);
    }
}

int hd_texture_pack_track_upload(HdTexturePack* pack, int x, int y, uint16_t width, uint16_t height,
                                 const uint16_t* pixels, uint64_t pixel_count, uint32_t* out_crc) {
    if (out_crc) *out_crc = 0;
    if (!pack || !pixels || width == 0 || width > HD_VRAM_W || height == 0 || height > HD_VRAM_H ||
        pixel_count < uint64_t(width) * height)
        return 0;
    const uint32_t crc = hd_texture_crc32_words_le(pixels, uint64_t(width) * height);
    // This must come before the new record is appended, or the upload would cut itself away.
    hd_texture_pack_invalidate(pack, uint32_t(x), uint32_t(y), width, height);
    try {
        HdUpload upload{};
        upload.sequence = pack->next_sequence++;
        upload.crc = crc;
        upload.width = width;
        upload.height = height;
        HdFragment pieces[4];
        const int n = hd_physical_fragments(x, y, width, height, pieces);
        upload.fragments.assign(pieces, pieces + n);
        upload.bounds = fragments_bounds(upload.fragments);
        pack->uploads.push_back(std::move(upload));
        // Appending keeps the index of the older uploads as it was; only the bounds are redone.
        index_add(pack, pack->uploads.back(), uint32_t(pack->uploads.size() - 1));
        recompute_tracked_bounds(pack);
    } catch (const std::bad_alloc&) {
        hd_texture_pack_reset_tracking(pack);
        return 0;
    }
    if (out_crc) *out_crc = crc;
    return 1;
}

// The sequence counter is left running, so a number kept from before the reset cannot name a later
// upload.
void hd_texture_pack_reset_tracking(HdTexturePack* pack) {
    if (!pack) return;
    pack->uploads.clear();
    for (std::vector<uint64_t>& cell : pack->cells) cell.clear();
    pack->sequence_index.clear();
    pack->tracked_bounds = HdRect{};
}

uint64_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack) { return pack ? pack->uploads.size() : 0; }

}  // extern "C"
