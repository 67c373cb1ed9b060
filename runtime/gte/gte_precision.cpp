// Geometry-correction table, timeline generation, speculative sections, checkpoints, the replay
// sandbox, the frame-generation source map, precise loads and the ordering-table hints.
#include "runtime/gte/gte_precision.h"

#include <cstdlib>
#include <cstring>

#include "runtime/gte/gte_projection.h"
#include "runtime/gte/pgxp.h"
#include "runtime/links/diag_links.h"

namespace {

// One cell for each integer position from -1024 to 1023 on both axes, 4,194,304 in all.
constexpr uint32_t kGrid = 2048;
constexpr uint64_t kCells = (uint64_t)kGrid * kGrid;
// Must stay a power of two, because sequence numbers are turned into ring slots by masking.
constexpr uint32_t kFgRing = 131072;

// A cell counts as filled only while gen equals the current generation, so raising the generation
// empties the whole table without touching it.
struct GeomCell {
    int32_t x, y;
    uint32_t gen, ambiguous;
};

struct GeomUndo {
    GeomCell* cell;
    GeomCell saved;
};

// The first two fields are ring sequence numbers, 0 for none. The stamp holds the frame number
// plus one above its low bit; the low bit says that too many different vertices landed here.
struct FgCell {
    uint32_t primary, secondary, stamp;
};

struct FgRecord {
    uint32_t seq, hash, site;
    int32_t x, y, z;
    uint32_t h;
};

// The generation starts at 1 because freshly allocated cells carry 0 and must not look filled.
struct State {
    uint8_t sandbox;
    int32_t spec_depth, spec_invalidated;
    uint32_t generation = 1;
    int32_t enabled;
    GeomCell* cache;
    uint32_t lookups, hits, miss_unrec, miss_ambig;
    uint32_t ck_depth;
    uint8_t* ck_bits;
    GeomUndo* ck_log;
    uint64_t ck_n, ck_cap;
    uint32_t ck_generation;
    GeomCell* ck_cache;
    int32_t ck_spec_depth, ck_spec_invalidated;
    uint8_t ck_lossy;
    uint8_t force_log_failure;
    FgCell* fg;
    FgRecord* fg_ring;
    uint32_t fg_seq;
    uint32_t wood, wood_code, wood_glow, wood_box, sibling;
};
State s_p;

inline bool in_screen(int32_t v) { return v >= -1024 && v <= 1023; }
// Both coordinates must already have passed in_screen. (-1024, -1024) maps to 0, (0, 0) to 2098176
// and (1023, 1023) to the last cell, 4194303.
inline uint64_t cell_index(int32_t sx, int32_t sy) { return (uint64_t)(sy + 1024) * kGrid + (uint64_t)(sx + 1024); }

// When the counter wraps to 0 the table is wiped and counting restarts at 1; without the wipe,
// very old cells would match again.
void invalidate_now() {
    gte_nclip_clear_valid();
    if (++s_p.generation != 0) return;
    if (s_p.cache) std::memset(static_cast<void*>(s_p.cache), 0, sizeof(GeomCell) * kCells);
    s_p.generation = 1;
}

bool blocked() { return s_p.spec_depth > 0 || s_p.sandbox; }

// Saves a cell's contents before its first change under a checkpoint, so it must run before the
// write. If the table is not the one present when the checkpoint began, or the log cannot grow,
// the checkpoint is marked lossy and rollback discards the table's contents instead.
void log_cell(GeomCell* c, uint64_t i) {
    if (s_p.cache != s_p.ck_cache || !s_p.ck_bits) {
        s_p.ck_lossy = 1;
        return;
    }
    // Only the first copy holds the value from before the checkpoint, so later changes to the same
    // cell are not logged.
    if (s_p.ck_bits[i >> 3] & (1u << (i & 7))) return;
    if (s_p.ck_n == s_p.ck_cap || s_p.force_log_failure) {
        const uint64_t cap = s_p.ck_cap == 0 ? 16384 : s_p.ck_cap * 2;
        // The result goes to a separate pointer because a failed realloc leaves the old log
        // allocated, and its entries are still needed for the rollback.
        void* grown =
            s_p.force_log_failure ? nullptr : std::realloc(static_cast<void*>(s_p.ck_log), cap * sizeof(GeomUndo));
        if (!grown) {
            s_p.ck_lossy = 1;
            return;
        }
        s_p.ck_log = static_cast<GeomUndo*>(grown);
        s_p.ck_cap = cap;
    }
    s_p.ck_bits[i >> 3] |= (uint8_t)(1u << (i & 7));
    s_p.ck_log[s_p.ck_n++] = GeomUndo{c, *c};
}

int lookup(uint32_t sxy, int32_t* x, int32_t* y, bool counting) {
    const int32_t sx = (int16_t)(sxy & 0xFFFFu), sy = (int16_t)(sxy >> 16);
    // These refusals come before the counting, so lookups always equals hits plus the two kinds of
    // miss.
    if (!s_p.cache || !s_p.enabled || s_p.spec_depth > 0 || !in_screen(sx) || !in_screen(sy)) return 0;
    if (counting) ++s_p.lookups;
    const GeomCell& c = s_p.cache[cell_index(sx, sy)];
    if (c.gen != s_p.generation) {
        if (counting) ++s_p.miss_unrec;
        return 0;
    }
    if (c.ambiguous) {
        if (counting) ++s_p.miss_ambig;
        return 0;
    }
    if (x) *x = c.x;
    if (y) *y = c.y;
    if (counting) ++s_p.hits;
    return 1;
}

// A record is gone once 131072 newer notes have reused its slot, which the stored sequence number
// reveals.
bool fg_live(uint32_t seq) { return seq != 0 && s_p.fg_ring[seq & (kFgRing - 1)].seq == seq; }

// Differences are taken in 64 bits so that distant coordinates cannot wrap round and look close.
bool fg_near(const FgRecord& a, const FgRecord& b) {
    auto close = [](int32_t p, int32_t q) { return (int64_t)p - q >= -2 && (int64_t)p - q <= 2; };
    return close(a.x, b.x) && close(a.y, b.y) && close(a.z, b.z);
}

void fg_copy(const FgRecord& r, uint32_t* out) {
    out[0] = r.hash;
    out[1] = r.site;
    out[2] = (uint32_t)r.x;
    out[3] = (uint32_t)r.y;
    out[4] = (uint32_t)r.z;
    out[5] = r.h;
}

// Accepts word-aligned addresses from 0x800F0000 to 0x800F7FFC.
bool ot_qualifies(uint32_t a) { return (a & 0xFFFF8003u) == 0x800F0000u; }

}  // namespace

extern "C" {

// Sandboxes do not nest. A caller that gets 0 must not call the end function, or it would close
// the sandbox of whoever opened it.
int gte_replay_side_effects_begin(void) {
    if (s_p.sandbox) return 0;
    s_p.sandbox = 1;
    pgxp_suppress_begin();
    return 1;
}

void gte_replay_side_effects_end(void) {
    if (!s_p.sandbox) return;
    pgxp_suppress_end();
    s_p.sandbox = 0;
}

int gte_replay_sandbox_open(void) { return s_p.sandbox; }

// Sections nest by depth, and only the outermost one clears the pending invalidation.
int gte_precision_speculative_begin(void) {
    if (s_p.spec_depth++ == 0) s_p.spec_invalidated = 0;
    return pgxp_suppress_begin();
}

void gte_precision_speculative_end(void) {
    if (s_p.spec_depth == 0) return;
    pgxp_suppress_end();
    // An invalidation asked for inside the section takes effect here, when the outermost level
    // closes.
    if (--s_p.spec_depth == 0 && s_p.spec_invalidated) {
        invalidate_now();
        s_p.spec_invalidated = 0;
    }
}

int gte_precision_speculative_open(void) { return s_p.spec_depth > 0; }

// The precise shadows go at once, but inside a speculative section the generation change is only
// noted until that section ends.
void gte_precision_timeline_invalidate(void) {
    pgxp_invalidate_all();
    if (s_p.spec_depth > 0)
        s_p.spec_invalidated = 1;
    else
        invalidate_now();
}

uint32_t gte_precision_generation(void) { return s_p.generation; }

// The table is allocated on first use and kept when the correction is switched off; if allocation
// fails the correction stays off. Each call raises the generation, so positions from an earlier
// enabled period never reappear.
int gte_geometry_correction_set(int on) {
    s_p.enabled = on != 0;
    s_p.lookups = s_p.hits = s_p.miss_unrec = s_p.miss_ambig = 0;
    if (s_p.enabled && !s_p.cache) {
        s_p.cache = static_cast<GeomCell*>(std::calloc(kCells, sizeof(GeomCell)));
        if (!s_p.cache) s_p.enabled = 0;
    }
    invalidate_now();
    return gte_links().precise_geometry_rederive();
}

int gte_geometry_correction_enabled(void) { return s_p.enabled; }
uint32_t gte_geometry_correction_hits(void) { return s_p.hits; }

void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* miss_unrec, uint32_t* miss_ambig) {
    if (lookups) *lookups = s_p.lookups;
    if (hits) *hits = s_p.hits;
    if (miss_unrec) *miss_unrec = s_p.miss_unrec;
    if (miss_ambig) *miss_ambig = s_p.miss_ambig;
}

int gte_geometry_correction_lookup(uint32_t sxy, int32_t* x, int32_t* y) { return lookup(sxy, x, y, true); }
int gte_geometry_correction_lookup_probe(uint32_t sxy, int32_t* x, int32_t* y) { return lookup(sxy, x, y, false); }

void gte_geometry_correction_record(uint32_t sxy2, int64_t X, int64_t Y) {
    if (blocked() || !s_p.enabled || !s_p.cache || !pgxp_position_fallback()) return;
    const int32_t sx = (int16_t)(sxy2 & 0xFFFFu), sy = (int16_t)(sxy2 >> 16);
    // The outermost positions are left out, since -1024 and 1023 are also what clamped coordinates
    // become and would not identify one precise point.
    if (sx < -1023 || sx > 1022 || sy < -1023 || sy > 1022) return;
    const uint64_t i = cell_index(sx, sy);
    GeomCell* c = &s_p.cache[i];
    // Logged before the cell is altered; afterwards the old contents would be lost to the
    // rollback.
    if (s_p.ck_depth > 0) log_cell(c, i);
    const int32_t x = (int32_t)X, y = (int32_t)Y;
    if (c->gen != s_p.generation) {
        *c = GeomCell{x, y, s_p.generation, 0};
    } else if (c->x != x || c->y != y) {
        // Two different precise positions on one pixel, say x at 10.25 and 10.5, cannot be told
        // apart by the integer key. The mark stays until the generation moves on, and lookups miss
        // meanwhile.
        c->ambiguous = 1;
    }
}

// Only the outermost checkpoint takes the snapshot of this state, while the precise layer is told
// about each level.
void gte_precision_checkpoint_begin(void) {
    pgxp_checkpoint_begin();
    if (s_p.ck_depth++ != 0) return;
    // One bit per cell, 524288 bytes. If this fails, the first logged change makes the checkpoint
    // lossy.
    if (s_p.cache && !s_p.ck_bits) s_p.ck_bits = static_cast<uint8_t*>(std::calloc(kCells / 8, 1));
    s_p.ck_n = 0;
    s_p.ck_generation = s_p.generation;
    s_p.ck_cache = s_p.cache;
    s_p.ck_spec_depth = s_p.spec_depth;
    s_p.ck_spec_invalidated = s_p.spec_invalidated;
}

// Inner levels are passed on to the precise layer only; the table returns to the outermost
// checkpoint's state when the last level is rolled back.
void gte_precision_checkpoint_rollback(void) {
    if (s_p.ck_depth == 0 || --s_p.ck_depth > 0) {
        pgxp_checkpoint_rollback();
        return;
    }
    for (uint64_t k = s_p.ck_n; k-- > 0;) {
        const GeomUndo& u = s_p.ck_log[k];
        *u.cell = u.saved;
        const uint64_t i = (uint64_t)(u.cell - s_p.cache);
        // Clearing the bits as the log is undone leaves the map empty for the next checkpoint
        // without wiping all of it.
        if (s_p.ck_bits && i < kCells) s_p.ck_bits[i >> 3] &= (uint8_t) ~(1u << (i & 7));
    }
    s_p.ck_n = 0;
    s_p.spec_depth = s_p.ck_spec_depth;
    s_p.spec_invalidated = s_p.ck_spec_invalidated;
    // The log cannot be relied on if it is incomplete, if the table was replaced, or if the
    // generation wrapped and wiped the cells. Raising the generation then empties the table.
    if (s_p.ck_lossy || s_p.cache != s_p.ck_cache || s_p.generation < s_p.ck_generation) {
        s_p.ck_lossy = 0;
        invalidate_now();
    } else {
        // Going back to the old generation makes cells valid again that an invalidation after the
        // checkpoint had hidden.
        s_p.generation = s_p.ck_generation;
    }
    pgxp_checkpoint_rollback();
}

// Both buffers exist or neither does: if one allocation fails, the other is released and the map
// stays off. Callers can learn the outcome from gte_fg_source_enabled.
void gte_fg_source_set(int on) {
    if (on && !s_p.fg) {
        s_p.fg = static_cast<FgCell*>(std::calloc(kCells, sizeof(FgCell)));
        s_p.fg_ring = static_cast<FgRecord*>(std::calloc(kFgRing, sizeof(FgRecord)));
        if (!s_p.fg || !s_p.fg_ring) on = 0;
    }
    if (!on) {
        std::free(s_p.fg);
        std::free(s_p.fg_ring);
        s_p.fg = nullptr;
        s_p.fg_ring = nullptr;
    }
}

int gte_fg_source_enabled(void) { return s_p.fg != nullptr; }

// Files the camera-space position of a projected vertex under the pixel it landed on. A cell keeps
// up to two distinct vertices per frame, and a third makes it ambiguous.
void fgsrc_note(const Morvex::GTE::GTEState* s, uint32_t sxy, uint32_t site, const int16_t v[3]) {
    if (!s_p.fg || !s) return;
    const int32_t sx = (int16_t)(sxy & 0xFFFFu), sy = (int16_t)(sxy >> 16);
    if (!in_screen(sx) || !in_screen(sy)) return;
    uint32_t hash = 0x811C9DC5u;
    const uint32_t words[4] = {site, (uint16_t)v[0], (uint16_t)v[1], (uint16_t)v[2]};
    for (uint32_t w : words)
        for (int b = 0; b < 4; ++b) hash = (hash ^ ((w >> (8 * b)) & 0xFFu)) * 0x01000193u;
    // The hash covers the site and the vertex, so the same vertex from the same site repeats its
    // value in later frames; 0 is replaced by 1.
    if (hash == 0) hash = 1;
    uint32_t seq = s_p.fg_seq + 1;
    // Sequence 0 means an empty slot, so the counter skips it when it wraps.
    if (seq == 0) seq = 1;
    s_p.fg_seq = seq;
    FgRecord& r = s_p.fg_ring[seq & (kFgRing - 1)];
    const int64_t tr[3] = {s->TRX, s->TRY, s->TRZ};
    int32_t cam[3];
    for (int i = 0; i < 3; ++i) {
        const int16_t* R = &s->RT[3 * i];
        // The matrix uses 4096 for 1.0, so the translation is raised to the same scale before the
        // sum is shifted down. With an identity matrix, TRX = 50 and v[0] = 100 give 150.
        cam[i] = (int32_t)(((tr[i] << 12) + (int64_t)R[0] * v[0] + (int64_t)R[1] * v[1] + (int64_t)R[2] * v[2]) >> 12);
    }
    r = FgRecord{seq, hash, site, cam[0], cam[1], cam[2], gte_h_scaled(s->H)};
    FgCell& c = s_p.fg[cell_index(sx, sy)];
    const uint32_t f = ((uint32_t)s_frame_count + 1) & 0x7FFFFFFFu;
    // The first note of a new frame takes over the cell. In frame 9, f is 10 and the stamp becomes
    // 20, or 21 once ambiguous.
    if ((c.stamp >> 1) != f) {
        c = FgCell{seq, 0, f * 2};
        return;
    }
    if (fg_live(c.primary) && fg_near(s_p.fg_ring[c.primary & (kFgRing - 1)], r)) {
        // Near-identical vertices share a slot and the smaller hash keeps it, so for two of them
        // the winner does not depend on their order.
        if (hash < s_p.fg_ring[c.primary & (kFgRing - 1)].hash) c.primary = seq;
        return;
    }
    if (c.secondary == 0) {
        c.secondary = seq;
    } else if (fg_live(c.secondary) && fg_near(s_p.fg_ring[c.secondary & (kFgRing - 1)], r)) {
        if (hash < s_p.fg_ring[c.secondary & (kFgRing - 1)].hash) c.secondary = seq;
    } else {
        c.stamp |= 1u;
    }
}

int gte_fg_source_lookup(uint32_t sxy, uint32_t out[2][6]) {
    const int32_t sx = (int16_t)(sxy & 0xFFFFu), sy = (int16_t)(sxy >> 16);
    if (!s_p.fg || !in_screen(sx) || !in_screen(sy)) return 0;
    const FgCell& c = s_p.fg[cell_index(sx, sy)];
    if (c.primary == 0 || (c.stamp & 1u)) return 0;
    // Entries last four frames beyond the one that wrote them: a cell written in frame 9 still
    // answers in frame 13 and is refused in frame 14.
    if ((((uint32_t)s_frame_count - (c.stamp >> 1) + 1) & 0x7FFFFFFFu) > 4) return 0;
    int n = 0;
    if (fg_live(c.primary)) fg_copy(s_p.fg_ring[c.primary & (kFgRing - 1)], out[n++]);
    // Results are packed, so when the primary record has been overwritten the secondary one
    // arrives in out[0].
    if (c.secondary != 0 && fg_live(c.secondary)) fg_copy(s_p.fg_ring[c.secondary & (kFgRing - 1)], out[n++]);
    return n;
}

int gte_precision_load_word(uint32_t address, uint32_t word, int32_t* x, int32_t* y, uint16_t* z) {
    if (s_p.spec_depth > 0) return 0;
    return pgxp_load_precise_word(address, word, x, y, z);
}

void gte_precision_invalidate_word(uint32_t) {}

int gte_precision_tracking_set(int on) { return pgxp_set_enabled(on); }

void psx_note_wood_batch_ot(uint32_t address) {
    if (ot_qualifies(address)) s_p.wood = address;
}

// A recognised tag also fills its own slot; other tags update only the general one.
void psx_note_wood_batch_ot_tagged(uint32_t address, uint32_t tag) {
    if (!ot_qualifies(address)) return;
    s_p.wood = address;
    if (tag == 0x45444F43u) s_p.wood_code = address;
    if (tag == 0x574F4C47u) s_p.wood_glow = address;
    if (tag == 0x5F584F42u) s_p.wood_box = address;
}

// Tagged addresses win over the general one in a fixed order, however recent the general one is.
// The answer is 0 until something qualifying was noted.
uint32_t psx_wood_batch_ot(void) {
    if (s_p.wood_code) return s_p.wood_code;
    if (s_p.wood_glow) return s_p.wood_glow;
    if (s_p.wood_box) return s_p.wood_box;
    return s_p.wood;
}

void psx_note_sibling_ot_hint(uint32_t address) {
    if (ot_qualifies(address)) s_p.sibling = address;
}

uint32_t psx_sibling_ot_hint(void) { return s_p.sibling; }

void gte_precision_test_set_generation(uint32_t gen) { s_p.generation = gen; }
void gte_precision_test_force_log_failure(int on) { s_p.force_log_failure = on != 0; }
void gte_precision_test_reset(void) {
    while (s_p.ck_depth > 0) gte_precision_checkpoint_rollback();
    s_p.sandbox = 0;
    s_p.spec_depth = s_p.spec_invalidated = 0;
    s_p.force_log_failure = 0;
    s_p.wood = s_p.wood_code = s_p.wood_glow = s_p.wood_box = s_p.sibling = 0;
}

}  // extern "C"
