// Precise NCLIP: the sign of each NCLIP from sub-pixel positions, the culling replacement, the
// native-wide signs offered to the widescreen layer, and per-function and per-site statistics.
#include <cstring>

#include "runtime/bus/cpu_state.h"
#include "runtime/gte/gte_precision.h"
#include "runtime/gte/gte_projection.h"
#include "runtime/gte/pgxp.h"
#include "runtime/links/diag_links.h"

using Morvex::GTE::GTEState;

namespace {

// One NCLIP outcome: the integer a caller will see and the sign found from sub-pixel positions.
// The generation ties it to the timeline it was made in.
struct Record {
    uint8_t valid;
    int32_t native;
    int8_t sign;
    uint8_t horizontal;
    uint32_t generation;
};

struct Nclip {
    int32_t exact_enabled = 1;
    Record last, previous;
    uint64_t hits, fallbacks, disagreements;
    GteNclipStat func[256], site[256];
    uint32_t func_dropped, site_dropped;
};
// Static storage starts the records, counters and tables at zero, which the tables read as free
// slots.
Nclip s_n;

inline int sign_of(int64_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

bool blocked() { return gte_replay_sandbox_open() || gte_precision_speculative_open(); }

// Open addressing over 256 slots: the top eight bits of the product choose the start (key 1 begins
// at slot 158) and probing wraps from 255 to 0. Key 0 means a free slot. With 256 other keys
// present, the call is counted as dropped and null comes back.
GteNclipStat* stat_slot(GteNclipStat* table, uint32_t key, uint32_t* dropped) {
    uint32_t i = (key * 0x9E3779B1u) >> 24;
    for (int n = 0; n < 256; ++n, i = (i + 1) & 0xFFu) {
        if (table[i].key == key) return &table[i];
        if (table[i].key == 0) {
            table[i].key = key;
            return &table[i];
        }
    }
    ++*dropped;
    return nullptr;
}

int copy_stats(const GteNclipStat* table, GteNclipStat* out, int capacity) {
    int n = 0;
    for (int i = 0; i < 256 && n < capacity; ++i)
        if (table[i].key != 0) out[n++] = table[i];
    return n;
}

// The value must equal the recorded native result, which is how a query is matched to its NCLIP. A
// record from an earlier generation is refused even when the number fits.
bool offers(const Record& r, int32_t v) {
    return r.valid && r.horizontal && r.native == v && r.generation == gte_precision_generation() && !blocked();
}

}  // namespace

extern "C" {

// May replace the integer result, then records it with its precise sign for the later sign
// queries. Inside a sandbox or speculative section the result passes through unchanged and both
// records end up invalid.
int32_t gte_nclip_precise_step(const GTEState& s, int32_t result) {
    const bool open = blocked();
    if (gte_geometry_correction_enabled() && !open && !gte_links().overlay_shadow_diff_active()) {
        int64_t p = 0;
        if (pgxp_gte_nclip_precise(s.SXY0, s.SXY1, s.SXY2, &p) && sign_of(p) != 0 && sign_of(p) != sign_of(result)) {
            const int cull = pgxp_culling();
            if (cull) {
                const uint64_t mag = (uint64_t)(p < 0 ? -p : p);
                // The shift drops 32 fraction bits with rounding, and the clamp keeps the sign
                // alive. For p = -0x40000000 the rounded magnitude is 0, is raised to 1, and the
                // result becomes -1 instead of 0.
                uint64_t r = (mag + 0x80000000ull) >> 32;
                if (r < 1) r = 1;
                if (r > 0x7FFFFFFF) r = 0x7FFFFFFF;
                result = sign_of(p) * (int32_t)r;
            }
            pgxp_note_nclip(1, cull);
        }
    }
    s_n.previous = s_n.last;
    s_n.previous.valid = open ? 0 : s_n.last.valid;
    // The value is stored after any replacement, since callers later ask with the MAC0 they
    // actually received.
    s_n.last.native = result;
    s_n.last.valid = 0;
    s_n.last.horizontal = 0;

    const bool ws = gte_links().precise_nclip_enabled() != 0;
    if (!ws || open) return result;
    int32_t x[3], y[3];
    const uint32_t words[3] = {s.SXY0, s.SXY1, s.SXY2};
    bool all = true;
    // One vertex without a precise position ends the search; the record then stays invalid and the
    // call counts as a fallback.
    for (int i = 0; i < 3 && all; ++i) all = pgxp_get_gte_sxy_checked((uint32_t)i, words[i], 1, &x[i], &y[i]) != 0;
    if (!all) {
        ++s_n.fallbacks;
        return result;
    }
    ++s_n.hits;
    // Twice the signed triangle area, in the same winding sense as NCLIP. Positions (0,0), (1,0),
    // (0,1) in 16.16 give +2^32.
    const int64_t w = ((int64_t)x[1] - x[0]) * ((int64_t)y[2] - y[0]) - ((int64_t)x[2] - x[0]) * ((int64_t)y[1] - y[0]);
    s_n.last.sign = (int8_t)sign_of(w);
    s_n.last.valid = 1;
    s_n.last.generation = gte_precision_generation();
    const uint32_t h = gte_h_scaled(s.H);
    const uint32_t z[3] = {s.SZ1, s.SZ2, s.SZ3};
    bool consistent = true, saturated = false, edge = false;
    for (int i = 0; i < 3; ++i) {
        const int32_t X = x[i] >> 16, Y = y[i] >> 16;
        const int32_t sx = (int16_t)(words[i] & 0xFFFFu), sy = (int16_t)(words[i] >> 16);
        // The integer X sits on the clamp limit while the precise X lies beyond it, for example
        // 0x3FF against 0x450.
        const bool sat = (sx == 0x3FF && X >= 0x400) || (sx == -0x400 && X < -0x400);
        saturated |= sat;
        // Y has to match exactly, while X may differ only through the clamp. The depth test also
        // rejects vertices nearer than half the projection distance.
        consistent &= (h >> 1) <= z[i] && z[i] != 0 && X >= -4095 && X <= 4095 && Y == sy && (sat || X == sx);
        edge |= sx == -0x400 || sx == 0x3FF || sy == -0x400 || sy == 0x3FF;
    }
    // The wide signs are offered only if all three vertices are consistent and at least one was
    // clamped sideways.
    s_n.last.horizontal = consistent && saturated;
    // A zero integer result counts as a disagreement when the precise area is not zero; a precise
    // area of zero does not count.
    const bool disagree = (result >= 0 && w < 0) || (result <= 0 && w > 0);
    if (disagree) ++s_n.disagreements;
    const uint32_t key = g_debug_last_store_pc ? g_debug_last_store_pc : 1;
    if (GteNclipStat* f = stat_slot(s_n.func, key, &s_n.func_dropped)) {
        ++f->count;
        if (disagree) ++f->special1;
        if (edge) ++f->special2;
        f->last_frame = (uint32_t)s_frame_count;
    }
    return result;
}

void gte_nclip_clear_valid(void) {
    s_n.last.valid = 0;
    s_n.previous.valid = 0;
}

void gte_nclip_exact_set_enabled(int on) { s_n.exact_enabled = on != 0; }
int gte_nclip_exact_enabled(void) { return s_n.exact_enabled; }

// Falls back to the plain sign of v when the last record is invalid, does not match or the feature
// is off. If the last NCLIP gave 0 but its precise sign was 1, asking with 0 answers 1. Blocked
// sections skip only the statistics.
int gte_nclip_exact_sign(int32_t v, uint32_t site) {
    int answer = sign_of(v);
    bool matched = false;
    if (s_n.exact_enabled && s_n.last.valid) {
        matched = v == s_n.last.native;
        if (matched) answer = s_n.last.sign;
    }
    if (!blocked()) {
        if (GteNclipStat* st = stat_slot(s_n.site, site, &s_n.site_dropped)) {
            ++st->count;
            if (!matched) ++st->special2;
            if (matched && answer != sign_of(v)) ++st->special1;
            st->last_frame = (uint32_t)s_frame_count;
        }
    }
    return answer;
}

// On a 0 answer the caller's sign is left untouched.
int gte_nclip_native_wide_sign(int32_t v, int* sign) {
    if (!offers(s_n.last, v)) return 0;
    if (sign) *sign = s_n.last.sign;
    return 1;
}

int gte_nclip_native_wide_previous_sign(int32_t v, int* sign) {
    if (!offers(s_n.previous, v)) return 0;
    if (sign) *sign = s_n.previous.sign;
    return 1;
}

void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements) {
    if (hits) *hits = s_n.hits;
    if (fallbacks) *fallbacks = s_n.fallbacks;
    if (disagreements) *disagreements = s_n.disagreements;
}

int gte_nclip_func_stats(GteNclipStat* out, int capacity) { return copy_stats(s_n.func, out, capacity); }
int gte_nclip_site_stats(GteNclipStat* out, int capacity) { return copy_stats(s_n.site, out, capacity); }
uint32_t gte_nclip_stats_dropped(int site_table) { return site_table ? s_n.site_dropped : s_n.func_dropped; }

// Clears the two tables and their drop counts; the hit, fallback and disagreement totals run on.
void gte_nclip_stats_reset(void) {
    std::memset(s_n.func, 0, sizeof s_n.func);
    std::memset(s_n.site, 0, sizeof s_n.site);
    s_n.func_dropped = s_n.site_dropped = 0;
}

}  // extern "C"
