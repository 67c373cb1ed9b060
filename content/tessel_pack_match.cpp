// Which entries cover a textured draw: "texupload" entries through the hash of the tracked upload
// the draw samples, "texpage" entries through the hash of a rectangle of the page as video memory
// holds it now, each with the hash of the draw's palette. The search is bounded per draw; its
// outcome is cached per draw description until tracked content changes.
#include <algorithm>
#include <new>
#include <vector>

#include "content/tessel_pack_internal.h"

namespace {

// Finds the replacement entries that fit a textured draw, as a list or as the single one covering
// it. tessel_texture_pack_match_parts answers from match_cache if it can; otherwise search_uploads
// and then search_pages pass entries to offer, which checks the palette and clips the placement.
// The candidates are then freed of variants, judged, sorted and cached. One Search carries the
// counters through both passes, and once over_budget is set the draw gets no partial list. Results
// are 1 for matches, 0 for none, 2 for ambiguous and -1 for failure.
constexpr size_t MAX_EXAMINED = 4096;
constexpr size_t MAX_GROUPS = 4096;
constexpr uint64_t MAX_HASHED_BYTES = 4194304;
constexpr size_t MAX_CANDIDATES = 256;
constexpr size_t MAX_MATCHES = 64;
constexpr size_t MAX_CACHED = 256;

struct Search {
    TesselTexturePack* pack;
    const HdTextureDrawQuery* q;
    TesselRect sampled;
    int shift;  // texels per halfword = 1 << shift
    size_t examined = 0;
    bool over_budget = false;
    std::vector<TesselTextureMatch> candidates;
};

// The distance is signed because an upload may begin left of the page: 64 halfwords to the left at
// depth 0 are -64 << 2 = -256 texels.
int32_t texels(const Search& s, int64_t halfwords) { return int32_t(halfwords << s.shift); }

// The candidate of entry `index` placed at (u, v) in the page, clipped to what `clip` backs.
void offer(Search* s, uint32_t index, int32_t u, int32_t v, const TesselRect& clip) {
    if (s->candidates.size() >= MAX_CANDIDATES) {
        s->over_budget = true;
        return;
    }
    const TesselEntry& e = s->pack->entries[index];
    const TesselTextureKey& key = e.key;
    const HdTextureDrawQuery& q = *s->q;
    uint64_t palette_hash = 0;
    // At depth 2 the hash stays 0, which is also what finalize_observation leaves in the key of
    // such a texture.
    if (q.depth < 2) {
        const uint32_t m = key.palette_min, n = key.palette_max, size = q.depth == 0 ? 16 : 256;
        if (m > n || n >= size || q.clut_x > 1023 || q.clut_x % 16 || q.clut_y > 511) return;
        uint32_t k;
        // A full range is cut at the edge of video memory just as record_usage cuts it: 256
        // colours at clut_x 1008 hash 16 words. A partial range has to fit whole, so a palette_max
        // of 20 there would reach column 1028 and is refused.
        if (m == 0 && n == size - 1) {
            k = std::min<uint32_t>(size, 1024u - q.clut_x);
        } else {
            if (q.clut_x + n > 1023) return;
            k = n - m + 1;
        }
        // The named range is hashed from the palette's first word on, as the dumps name it.
        palette_hash = tessel_hash_words(q.vram + size_t(q.clut_y) * 1024 + q.clut_x, k);
    }
    if (palette_hash != key.palette_hash) return;
    const int32_t page_x = q.page_x, page_y = q.page_y;
    // The visible part is what the clip, the placement and the draw share, in texels from the
    // page's corner. Right and bottom are exclusive, hence the + 1 on u_max. If the clip allows
    // it, an entry 64 wide at u = 32 under a draw of u 0 to 63 shows columns 32 to 63, so
    // visible_w is 32.
    const int32_t left = std::max({texels(*s, int64_t(clip.x) - page_x), u, int32_t(q.u_min)});
    const int32_t right =
        std::min({texels(*s, int64_t(clip.x) + clip.w - page_x), u + int32_t(key.w), int32_t(q.u_max) + 1});
    const int32_t top = std::max({int32_t(clip.y) - page_y, v, int32_t(q.v_min)});
    const int32_t bottom = std::min({int32_t(clip.y + clip.h) - page_y, v + int32_t(key.h), int32_t(q.v_max) + 1});
    if (right <= left || bottom <= top) return;
    TesselTextureMatch m{};
    m.key = key;
    // Counted from 1, so 0 is left for a cleared match; the ambiguity test subtracts the 1 again.
    m.entry_id = uint64_t(index) + 1;
    // Points into the entry's own string, so cached matches rely on pack->entries staying as it
    // is.
    m.path = e.path.c_str();
    m.placement_x = u;
    m.placement_y = v;
    m.placement_w = key.w;
    m.placement_h = key.h;
    m.visible_x = left;
    m.visible_y = top;
    m.visible_w = uint16_t(right - left);
    m.visible_h = uint16_t(bottom - top);
    s->candidates.push_back(m);
}

// Counts one examined entry; false once the budget is spent.
bool examine(Search* s) {
    if (++s->examined > MAX_EXAMINED) s->over_budget = true;
    return !s->over_budget;
}

void search_uploads(Search* s) {
    const HdTextureDrawQuery& q = *s->q;
    const auto& index = s->pack->upload_index[q.depth];
    const int32_t z = 1 << s->shift;
    // Several uploads can be pieces of one snapshot. Hash and placement come from the whole
    // snapshot, while offer clips to the piece that still stands, so one entry may yield a
    // candidate per piece.
    for (const TesselUpload& up : s->pack->uploads) {
        if (!tessel_overlap(up.rect, s->sampled)) continue;
        TesselSource& snap = *up.source;
        snap.used = 1;
        const auto list = index.find(snap.hash);
        if (list == index.end()) continue;
        for (uint32_t i : list->second) {
            if (!examine(s)) return;
            const TesselTextureKey& key = s->pack->entries[i].key;
            if (key.width != snap.rect.w || key.height != snap.rect.h) continue;
            const TesselRect footprint{snap.rect.x + key.x / uint32_t(z), snap.rect.y + key.y, key.w / uint32_t(z), key.h};
            if (!tessel_overlap(footprint, s->sampled)) continue;
            // Can be negative: at depth 0, a snapshot at x = 48 seen from page_x 64 with key.x 32
            // gives (48 - 64) * 4 + 32 = -32.
            const int32_t u = (int32_t(snap.rect.x) - q.page_x) * z + key.x;
            const int32_t v = int32_t(snap.rect.y) + key.y - q.page_y;
            offer(s, i, u, v, up.rect);
            if (s->over_budget) return;
        }
    }
}

uint64_t page_hash(Search* s, const TesselRect& f, uint64_t* hashed_bytes) {
    TesselTexturePack* pack = s->pack;
    const uint16_t* vram = s->q->vram;
    // A remembered rectangle costs none of the hashing budget. It is found by address and
    // position, not by content, so it holds only while that memory is unchanged.
    for (const TesselRectHash& r : pack->rect_hashes)
        if (r.vram == vram && r.x == f.x && r.y == f.y && r.w == f.w && r.h == f.h) return r.hash;
    *hashed_bytes += uint64_t(f.w) * f.h * 2;
    // Tested before the hashing is done. A full page at depth 2 takes 256 * 256 * 2 = 131072
    // bytes, so 32 of them fit. The 0 returned is no hash, and search_pages looks at over_budget
    // before using it.
    if (*hashed_bytes > MAX_HASHED_BYTES) {
        s->over_budget = true;
        return 0;
    }
    const uint64_t hash = tessel_texture_hash_rect(vram, s->q->vram_words, f.x, f.y, f.w, f.h);
    // The oldest record makes room for the new one. A limit of 0 turns remembering off, and this
    // test then keeps erase away from an empty list.
    if (pack->rect_hash_limit) {
        if (pack->rect_hashes.size() >= pack->rect_hash_limit) pack->rect_hashes.erase(pack->rect_hashes.begin());
        pack->rect_hashes.push_back(TesselRectHash{f.x, f.y, f.w, f.h, hash, vram});
    }
    return hash;
}

void search_pages(Search* s) {
    const HdTextureDrawQuery& q = *s->q;
    const uint32_t z = 1u << s->shift;
    size_t groups = 0;
    uint64_t hashed_bytes = 0;
    // Entries are grouped by placement, so one hash of the page serves all those in a group. The
    // map has no fixed order; comes_first provides one later.
    for (const auto& [placement, group] : s->pack->page_groups[q.depth]) {
        const TesselRect footprint{group.x / z + q.page_x, q.page_y + group.y, group.w / z, group.h};
        if (!tessel_overlap(footprint, s->sampled)) continue;
        if (++groups > MAX_GROUPS) {
            s->over_budget = true;
            return;
        }
        const uint64_t hash = page_hash(s, footprint, &hashed_bytes);
        if (s->over_budget) return;
        const auto list = group.by_hash.find(hash);
        if (list == group.by_hash.end()) continue;
        for (uint32_t i : list->second) {
            if (!examine(s)) return;
            offer(s, i, int32_t(group.x), int32_t(group.y), footprint);
            if (s->over_budget) return;
        }
    }
}

bool same_placement(const TesselTextureMatch& a, const TesselTextureMatch& b) {
    // key.st is left out so that the two variants compare equal. The visible rectangle is
    // included, which keeps pieces of one upload apart.
    return a.key.kind == b.key.kind && a.key.format == b.key.format && a.key.hash == b.key.hash &&
           a.key.palette_hash == b.key.palette_hash && a.key.palette_min == b.key.palette_min &&
           a.key.palette_max == b.key.palette_max && a.placement_x == b.placement_x &&
           a.placement_y == b.placement_y && a.placement_w == b.placement_w && a.placement_h == b.placement_h &&
           a.visible_x == b.visible_x && a.visible_y == b.visible_y && a.visible_w == b.visible_w &&
           a.visible_h == b.visible_h;
}

// The "ST" and the plain variant of one replacement become the one that suits the draw.
std::vector<TesselTextureMatch> without_variants(const std::vector<TesselTextureMatch>& candidates, int semi) {
    std::vector<TesselTextureMatch> kept;
    for (const TesselTextureMatch& c : candidates) {
        // The first variant met stays unless a later one suits the draw better. A lone variant is
        // kept even when its st differs from semi.
        auto twin = std::find_if(kept.begin(), kept.end(), [&](const TesselTextureMatch& k) { return same_placement(k, c); });
        if (twin == kept.end())
            kept.push_back(c);
        else if (c.key.st == semi && twin->key.st != semi)
            *twin = c;
    }
    return kept;
}

bool comes_first(const TesselTextureMatch& a, const TesselTextureMatch& b) {
    // Pages precede uploads, then the larger placement and the lower entry number win. The visible
    // corner decides only between candidates of the same entry, such as pieces of a cut upload.
    if (a.key.kind != b.key.kind) return a.key.kind == TESSEL_KIND_TEXPAGE;
    const uint32_t area_a = uint32_t(a.placement_w) * a.placement_h, area_b = uint32_t(b.placement_w) * b.placement_h;
    if (area_a != area_b) return area_a > area_b;
    if (a.entry_id != b.entry_id) return a.entry_id < b.entry_id;
    if (a.visible_y != b.visible_y) return a.visible_y < b.visible_y;
    return a.visible_x < b.visible_x;
}

bool same_query(const TesselMatchCache& c, const HdTextureDrawQuery& q, int semi) {
    return c.page_x == q.page_x && c.page_y == q.page_y && c.depth == q.depth && c.u_min == q.u_min &&
           c.u_max == q.u_max && c.v_min == q.v_min && c.v_max == q.v_max && c.clut_x == q.clut_x &&
           c.clut_y == q.clut_y && c.vram == q.vram && c.semi == semi;
}

int deliver(const TesselMatchCache& c, TesselTextureMatch* out, int capacity, int* count) {
    // With too small a buffer the count stays 0, but the outcome remains cached, so a second call
    // with more room needs no new search. Outcomes other than 1 hold no matches and get through
    // even with capacity 0.
    if (size_t(capacity) < c.matches.size()) return -1;
    std::copy(c.matches.begin(), c.matches.end(), out);
    *count = int(c.matches.size());
    return c.result;
}

}  // namespace

bool tessel_query_rect(const HdTextureDrawQuery* q, TesselRect* out) {
    // A page starts on a multiple of 64 halfwords, in row 0 or 256, and has to end within 1024
    // columns: at depth 2 it is 256 wide, so page_x 832 is refused.
    if (!q || !q->vram || q->vram_words < TESSEL_VRAM_WORDS || q->depth > 2 || q->u_min > q->u_max ||
        q->v_min > q->v_max || q->page_x % 64 || q->page_x >= 1024 || (q->page_y != 0 && q->page_y != 256) ||
        q->page_x + (64u << q->depth) > 1024)
        return false;
    const int shift = 2 - q->depth;
    // Both ends are inclusive and partly sampled halfwords count whole: at depth 0 with page_x 64
    // and u 6 to 17, x is 64 + 1 = 65 and w is 4 - 1 + 1 = 4.
    const uint32_t x = q->page_x + (q->u_min >> shift);
    const uint32_t w = (q->u_max >> shift) - (q->u_min >> shift) + 1;
    const uint32_t y = q->page_y + q->v_min;
    const uint32_t h = uint32_t(q->v_max) - q->v_min + 1;
    if (q->page_x + (q->u_max >> shift) >= 1024 || y + h > 512) return false;
    *out = TesselRect{x, y, w, h};
    return true;
}

extern "C" {

int tessel_texture_pack_match_parts(TesselTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                    TesselTextureMatch* out, int capacity, int* count) {
    if (!count) return -1;
    *count = 0;
    if (!pack || !query || (!out && capacity != 0) || capacity < 0) return -1;
    TesselRect sampled;
    if (!tessel_query_rect(query, &sampled)) return 0;
    const int semi = semi_transparent ? 1 : 0;
    for (const TesselMatchCache& c : pack->match_cache)
        if (same_query(c, *query, semi)) return deliver(c, out, capacity, count);
    try {
        Search s{pack, query, sampled, 2 - query->depth};
        search_uploads(&s);
        if (!s.over_budget) search_pages(&s);
        if (s.over_budget && !pack->page_budget_noted) {
            tessel_note(pack, "page candidate geometry/hash budget exceeded");
            pack->page_budget_noted = true;
        }
        TesselMatchCache c{query->page_x, query->page_y, query->depth, query->u_min, query->u_max, query->v_min,
                           query->v_max, query->clut_x, query->clut_y, query->vram, query->vram_words, semi, 0, {}};
        // A spent budget is cached too, so repeating the draw does not repeat the costly search.
        if (s.over_budget) {
            c.result = -1;
        } else {
            c.matches = without_variants(s.candidates, semi);
            // One ambiguous entry decides for the whole draw, which then gets result 2 and no
            // matches.
            const bool ambiguous = std::any_of(c.matches.begin(), c.matches.end(), [&](const TesselTextureMatch& m) {
                return pack->entries[m.entry_id - 1].ambiguous != 0;
            });
            if (c.matches.empty()) {
                c.result = 0;
            } else if (c.matches.size() > MAX_MATCHES) {
                c.result = -1;
                c.matches.clear();
            } else if (ambiguous) {
                c.result = 2;
                c.matches.clear();
            } else {
                c.result = 1;
                std::stable_sort(c.matches.begin(), c.matches.end(), comes_first);
            }
        }
        if (pack->match_cache.size() >= MAX_CACHED) pack->match_cache.pop_front();
        pack->match_cache.push_back(std::move(c));
        return deliver(pack->match_cache.back(), out, capacity, count);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

int tessel_texture_pack_match_draw(TesselTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                   TesselTextureMatch* out) {
    if (!out) return -1;
    *out = TesselTextureMatch{};
    if (!pack || !query) return -1;
    // match_parts caches no list longer than MAX_MATCHES, so this array has room for any result.
    TesselTextureMatch parts[MAX_MATCHES];
    int count = 0;
    const int r = tessel_texture_pack_match_parts(pack, query, semi_transparent, parts, int(MAX_MATCHES), &count);
    if (r != 1) return r;
    int covering = 0;
    for (int i = 0; i < count; ++i) {
        const TesselTextureMatch& m = parts[i];
        // Only an entry visible over the draw's whole range counts. The far edge is exclusive:
        // visible_x 0 with visible_w 128 covers a u_max of 127 but not 128.
        if (query->u_min >= m.visible_x && query->u_max < m.visible_x + m.visible_w && query->v_min >= m.visible_y &&
            query->v_max < m.visible_y + m.visible_h) {
            if (++covering == 1) *out = m;
        }
    }
    // With several covering entries none is preferred, so the copy made of the first is cleared
    // again.
    if (covering > 1) *out = TesselTextureMatch{};
    return covering == 0 ? 0 : covering == 1 ? 1 : 2;
}

int tessel_texture_pack_match(TesselTexturePack* pack, const HdTextureDrawQuery* query, TesselTextureMatch* out) {
    // Asks as an opaque draw does, so the plain variant is taken where both exist.
    return tessel_texture_pack_match_draw(pack, query, 0, out);
}

}  // extern "C"
