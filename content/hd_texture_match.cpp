// Draw matching of the Hashes.ini pack: a draw is replaced when everything it samples lies in
// the intact pixels of one tracked upload whose CRC-32, with the CRC-32 of the draw's palette,
// names an entry.
#include <new>
#include <vector>

#include "content/hd_texture_pack_internal.h"

namespace {

// The texel box of a draw becomes rectangles of video memory in halfwords, split where it wraps.
// The index collects candidate uploads for them, and a candidate counts only if its CRC-32 paired
// with the palette's names an entry and its remaining fragments cover every rectangle. One such
// upload gives a match, with the place of the first sampled halfword inside it; a second one makes
// the answer ambiguous. The palette is hashed from video memory as it stands at the draw.
struct Range {
    uint32_t lo, hi;
};

// One range, or two when the sampled area wraps at the page edge.
int sample_ranges(uint8_t lo, uint8_t hi, Range out[2]) {
    // Both bounds are inclusive, so equal bounds mean one texel.
    if (hi >= lo) {
        out[0] = Range{lo, hi};
        return 1;
    }
    // A low bound above the high one means wrapping: 240 to 15 becomes 240 to 255 and 0 to 15.
    out[0] = Range{lo, 255};
    out[1] = Range{0, hi};
    return 2;
}

// True when the fragments leave nothing of `rect` uncovered.
bool covered(const HdRect& rect, const std::vector<HdFragment>& fragments, std::vector<HdFragment>* left,
             std::vector<HdFragment>* next) {
    // Starts with the whole rectangle and cuts each fragment out of what remains. For a rectangle
    // 8 wide, a fragment over columns 0 to 3 leaves 4 to 7, and one over 4 to 7 leaves nothing.
    left->assign(1, HdFragment{rect.x, rect.y, rect.w, rect.h, 0, 0});
    for (const HdFragment& f : fragments) {
        next->clear();
        const HdRect cut{f.x, f.y, f.w, f.h};
        for (const HdFragment& piece : *left) {
            HdFragment rest[4];
            const int n = hd_subtract_fragment(piece, cut, rest);
            next->insert(next->end(), rest, rest + n);
        }
        left->swap(*next);
        if (left->empty()) return true;
    }
    return left->empty();
}

}  // namespace

extern "C" {

uint32_t hd_texture_hash_clut(const uint16_t* vram, uint64_t vram_words, uint16_t clut_x, uint16_t clut_y,
                              uint8_t depth) {
    // Direct colour has no palette, so depth 2 yields 0 and its entries are looked up with a
    // palette hash of 0.
    if (depth >= 2 || !vram || vram_words < HD_VRAM_WORDS) return 0;
    const uint32_t entries = depth == 0 ? 16 : 256;
    const uint16_t* row = vram + uint32_t(clut_y % HD_VRAM_H) * HD_VRAM_W;
    uint16_t palette[256];
    // Wraps within the same row: 16 entries from column 1020 are read at 1020 to 1023, then 0 to
    // 11.
    for (uint32_t i = 0; i < entries; ++i) palette[i] = row[(clut_x + i) % HD_VRAM_W];
    return hd_texture_crc32_words_le(palette, entries);
}

// Returns 1 for a single match, 0 for none, 2 when the choice is ambiguous and -1 for a query that
// cannot be used. The output is filled only for 1 and is cleared otherwise.
int hd_texture_pack_match(const HdTexturePack* pack, const HdTextureDrawQuery* q, HdTextureMatch* out) {
    if (out) *out = HdTextureMatch{};
    if (!pack || !q || q->depth > 2 || !q->vram || q->vram_words < HD_VRAM_WORDS) return -1;
    const int s = hd_texel_shift(q->depth);
    Range us[2], vs[2];
    const int nu = sample_ranges(q->u_min, q->u_max, us), nv = sample_ranges(q->v_min, q->v_max, vs);
    // Up to two ranges each way and four pieces for each pair make at most 16.
    HdRect rects[16];
    int nr = 0;
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i) {
            HdFragment pieces[4];
            // Both ends are shifted before subtracting. With four texels per halfword, u 5 to 10
            // touches halfwords 1 and 2, a width of 2; shifting the count of 6 would give only 1.
            const int n = hd_physical_fragments((us[i].lo >> s) + q->page_x, vs[j].lo + q->page_y,
                                                (us[i].hi >> s) - (us[i].lo >> s) + 1, vs[j].hi - vs[j].lo + 1, pieces);
            for (int k = 0; k < n; ++k) rects[nr++] = HdRect{pieces[k].x, pieces[k].y, pieces[k].w, pieces[k].h};
        }
    const uint32_t clut_hash = hd_texture_hash_clut(q->vram, q->vram_words, q->clut_x, q->clut_y, q->depth);

    // Per thread, so that a draw allocates nothing once the buffers have grown.
    thread_local std::vector<uint64_t> candidates;
    thread_local std::vector<HdFragment> left, next;
    const HdEntryRecord* accepted = nullptr;
    const HdUpload* accepted_upload = nullptr;
    try {
        candidates.clear();
        hd_upload_index_collect(pack, rects, nr, &candidates);
        for (uint64_t sequence : candidates) {
            const HdUpload* u = hd_upload_by_sequence(pack, sequence);
            if (!u) continue;
            const auto entry = pack->entries.find(hd_key(u->crc, clut_hash));
            if (entry == pack->entries.end()) continue;
            bool all = true;
            for (int r = 0; r < nr && all; ++r) all = covered(rects[r], u->fragments, &left, &next);
            if (!all) continue;
            // A second fitting upload ends the search even if it names the same entry, since the
            // two could place the image differently.
            if (entry->second.ambiguous || accepted) return 2;
            accepted = &entry->second;
            accepted_upload = u;
        }
    } catch (const std::bad_alloc&) {
        return 0;  // the guest's own texture is drawn
    }
    if (!accepted) return 0;
    if (out) {
        // The first sampled halfword, wrapped like the rectangles above. Coverage was already
        // proven, so one of the fragments contains it.
        const uint32_t column = ((uint32_t(q->u_min) >> s) + q->page_x) % HD_VRAM_W;
        const uint32_t row = (uint32_t(q->v_min) + q->page_y) % HD_VRAM_H;
        *out = HdTextureMatch{accepted->texture_hash,    accepted->clut_hash,    accepted->path.c_str(),
                              accepted->name.c_str(),    accepted_upload->sequence, accepted_upload->width,
                              accepted_upload->height, 0, 0};
        for (const HdFragment& f : accepted_upload->fragments)
            if (column >= f.x && column < f.x + f.w && row >= f.y && row < f.y + f.h) {
                // Turns a position in video memory into one inside the upload: column 325 in a
                // fragment at 320 whose source column is 8 gives 13.
                out->origin_x = uint16_t(column - f.x + f.sx);
                out->origin_y = uint16_t(row - f.y + f.sy);
                break;
            }
    }
    return 1;
}

// Unpacks the page word into a query. For 0x95 the low four bits give page x 320, bit 4 gives page
// y 256, and bits 7 and 8 give depth 1.
int hd_texture_pack_match_draw(const HdTexturePack* pack, uint16_t texpage, uint16_t clut_x, uint16_t clut_y,
                               uint8_t u_min, uint8_t u_max, uint8_t v_min, uint8_t v_max, const uint16_t* vram,
                               uint64_t vram_words, HdTextureMatch* out) {
    const uint8_t depth = uint8_t((texpage >> 7) & 3);
    if (depth == 3) {
        if (out) *out = HdTextureMatch{};
        return -1;
    }
    const HdTextureDrawQuery q{uint16_t((texpage & 0xF) * 64),
                               uint16_t(texpage & 0x10 ? 256 : 0),
                               depth,
                               u_min,
                               u_max,
                               v_min,
                               v_max,
                               clut_x,
                               clut_y,
                               vram,
                               vram_words};
    return hd_texture_pack_match(pack, &q, out);
}

}  // extern "C"
