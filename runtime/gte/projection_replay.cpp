// Projection capture and replay: every RTPS/RTPT of a guest frame with the rotation and
// translation behind it, paired with the previous frame, and replayed blended inside a render
// pass through the GTE's projection hook.
#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "runtime/bus/cycles.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/motion.h"

namespace {

// Used for both the trial blend when pairing and the blend when replaying. The replay ignores the
// blend's return value and relies on the trial having passed with this same limit.
constexpr double kReplayAngleLimit = 1.2;
// At 112 bytes a record, the largest set reserves 28 MiB for each of its two record lists.
constexpr uint32_t kMaxRecords = 0x40000;

// One projection command. The key is a hash, so site, command and inputs are kept for an exact
// comparison. The partner is the matched record's matrix from the previous frame and has meaning
// for a blend just when paired is 1.
struct Record {
    uint64_t key;
    uint32_t inputs[6];
    uint32_t site, command;
    PSXMotionMatrix captured, partner;
    uint8_t paired;
    uint8_t zero[7];
};
static_assert(sizeof(Record) == 112, "a projection record is 112 bytes");

bool same_matrix(const PSXMotionMatrix& a, const PSXMotionMatrix& b) {
    // The arrays are compared one by one so that padding in the struct cannot make equal matrices
    // differ.
    return std::memcmp(a.m, b.m, sizeof a.m) == 0 && std::memcmp(a.t, b.t, sizeof a.t) == 0;
}

bool same_inputs(const Record& a, const Record& b) {
    return a.site == b.site && a.command == b.command && std::memcmp(a.inputs, b.inputs, sizeof a.inputs) == 0;
}

}  // namespace

// Holds two frames of records. Capture begin swaps the lists, psx_projection_command appends to
// current, and capture end pairs current with previous. The table indexes previous during that
// pairing and current afterwards, which is what replay looks up. The used marks let duplicate
// commands consume separate records within a replay.
struct PSXProjectionSet {
    uint32_t capacity;
    std::vector<Record> current, previous;
    std::unordered_multimap<uint64_t, uint32_t> table;
    std::vector<uint8_t> used;
    PSXProjectionStats stats;
    uint8_t capturing, replaying, previous_valid;
    double fraction;
};

namespace {

std::vector<PSXProjectionSet*> s_sets;
// One set at a time drives the GTE hook. install and uninstall change this pointer and the hook
// together, so the hook is not left set without a set behind it.
PSXProjectionSet* s_active = nullptr;

void uninstall() {
    s_active = nullptr;
    g_psx_projection_command = nullptr;
}

void install(PSXProjectionSet* s) {
    s_active = s;
    g_psx_projection_command = psx_projection_command;
}

// The table's indices of a key in insertion order.
std::vector<uint32_t> indices_of(const PSXProjectionSet* s, uint64_t key) {
    std::vector<uint32_t> out;
    auto range = s->table.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
    // Hash table order is not relied on. Indices rise with insertion, so sorting restores capture
    // order and duplicates are taken first to first.
    std::sort(out.begin(), out.end());
    return out;
}

void index_records(PSXProjectionSet* s, const std::vector<Record>& records) {
    s->table.clear();
    s->table.max_load_factor(1.0f);
    for (uint32_t i = 0; i < records.size(); ++i) s->table.emplace(records[i].key, i);
}

Record build_record(const CPUState* ctx, uint32_t command) {
    // Zeroing matters for the single-vertex command: its four unused inputs must compare equal in
    // same_inputs.
    Record r{};
    const bool triple = (command & 0x3Fu) == 0x30u;
    r.inputs[0] = ctx->gte_data[0];
    r.inputs[1] = ctx->gte_data[1] & 0xFFFFu;
    if (triple) {
        r.inputs[2] = ctx->gte_data[2];
        r.inputs[3] = ctx->gte_data[3] & 0xFFFFu;
        r.inputs[4] = ctx->gte_data[4];
        r.inputs[5] = ctx->gte_data[5] & 0xFFFFu;
    }
    // The return address identifies the caller. Masking the segment bits makes 0x80012340 and
    // 0x00012340 the same site.
    r.site = ctx->gpr[31] & 0x1FFFFFFFu;
    r.command = command;
    r.key = psx_projection_key(r.site, command, r.inputs);
    for (int i = 0; i < 4; ++i) {
        r.captured.m[2 * i] = (int16_t)(ctx->gte_ctrl[i] & 0xFFFFu);
        r.captured.m[2 * i + 1] = (int16_t)(ctx->gte_ctrl[i] >> 16);
    }
    r.captured.m[8] = (int16_t)(ctx->gte_ctrl[4] & 0xFFFFu);
    for (int i = 0; i < 3; ++i) r.captured.t[i] = (int32_t)ctx->gte_ctrl[5 + i];
    return r;
}

}  // namespace

extern "C" {

uint64_t psx_projection_key(uint32_t site, uint32_t command, const uint32_t inputs[6]) {
    uint64_t h = 0x14650FB0739D0383ull;
    // The triple command hashes three vertices of two words each, the single one just its first
    // vertex.
    const int n = (command & 0x3Fu) == 0x30u ? 6 : 2;
    auto mix = [&h](uint32_t v) { h = (h ^ v) * 0x100000001B3ull; };
    mix(site);
    mix(command);
    for (int i = 0; i < n; ++i) mix(inputs[i]);
    return h;
}

PSXProjectionSet* psx_projection_create(uint32_t capacity) {
    if (capacity == 0 || capacity > kMaxRecords) return nullptr;
    PSXProjectionSet* s = new (std::nothrow) PSXProjectionSet();
    if (!s) return nullptr;
    try {
        s->capacity = capacity;
        // Space is reserved up front and appends stop at capacity, so recording a frame does not
        // reallocate.
        s->current.reserve(capacity);
        s->previous.reserve(capacity);
        s->used.reserve(capacity);
        s->fraction = 1.0;
        // Registration is the last step that can throw, so the catch block can delete the set
        // without leaving its pointer in the list.
        s_sets.push_back(s);
    } catch (const std::bad_alloc&) {
        delete s;
        return nullptr;
    }
    return s;
}

void psx_projection_invalidate(PSXProjectionSet* s) {
    if (!s) return;
    if (s_active == s) uninstall();
    s->current.clear();
    s->previous.clear();
    s->table.clear();
    s->used.clear();
    s->stats = PSXProjectionStats{};
    s->capturing = s->replaying = s->previous_valid = 0;
}

void psx_projection_destroy(PSXProjectionSet* s) {
    if (!s) return;
    // Invalidating first takes the hook down if this set is active, so no later command reaches
    // freed memory.
    psx_projection_invalidate(s);
    s_sets.erase(std::remove(s_sets.begin(), s_sets.end(), s), s_sets.end());
    delete s;
}

void psx_projection_reset_session(void) {
    for (PSXProjectionSet* s : s_sets) psx_projection_invalidate(s);
    uninstall();
}

void psx_projection_capture_begin(PSXProjectionSet* s) {
    if (!s || g_psx_render_pass_active) return;
    // The last captured frame becomes the previous one, and swapping keeps the reserved storage of
    // both lists.
    s->previous.swap(s->current);
    s->current.clear();
    s->stats = PSXProjectionStats{};
    // The previous frame's validity is what the coming pairing needs; it stays.
    s->replaying = 0;
    s->capturing = 1;
    install(s);
}

void psx_projection_capture_end(PSXProjectionSet* s, uint32_t k, double x) {
    if (!s) return;
    s->capturing = 0;
    if (s_active == s) uninstall();
    s->stats.captured = (uint32_t)s->current.size();
    s->table.clear();
    // Pairing needs a valid previous frame and a complete current one. Otherwise the captured
    // records all count as unmatched.
    if (k >= 1 && k <= 8 && s->previous_valid && s->stats.overflowed == 0) {
        index_records(s, s->previous);
        std::vector<uint8_t> used(s->previous.size(), 0);
        for (Record& c : s->current) {
            int best = -1;
            double best_d = 0;
            for (uint32_t j : indices_of(s, c.key)) {
                const Record& p = s->previous[j];
                if (used[j] || !same_inputs(p, c)) continue;
                // Squared distance picks the closest of several identical commands. A rotation
                // element off by 64 weighs as much as a translation off by 4, since (64 / 16)^2 =
                // 4^2. On a tie the earlier record wins.
                double d = 0;
                for (int i = 0; i < 9; ++i)
                    d += ((p.captured.m[i] - c.captured.m[i]) / 16.0) * ((p.captured.m[i] - c.captured.m[i]) / 16.0);
                for (int i = 0; i < 3; ++i)
                    d += ((double)p.captured.t[i] - c.captured.t[i]) * ((double)p.captured.t[i] - c.captured.t[i]);
                if (best < 0 || d < best_d) {
                    best = (int)j;
                    best_d = d;
                }
            }
            c.paired = 0;
            if (best < 0) {
                ++s->stats.unmatched;
                continue;
            }
            used[best] = 1;
            c.partner = s->previous[best].captured;
            bool jump = false;
            // The allowed move per axis grows with k: for x = 100 and k = 2, a translation change
            // above 200 is treated as a jump and not blended.
            for (int i = 0; i < 3; ++i) jump |= std::abs((double)c.partner.t[i] - c.captured.t[i]) > x * k;
            PSXMotionMatrix mid;
            if (jump || !psx_motion_blend_matrix(&c.partner, &c.captured, 0.5, kReplayAngleLimit, &mid)) {
                ++s->stats.rejected;
                continue;
            }
            c.paired = 1;
            ++s->stats.paired;
            if (!same_matrix(c.partner, c.captured)) ++s->stats.changed;
        }
    } else {
        s->stats.unmatched = s->stats.captured;
    }
    // Set after the pairing, which still needed the old value; it now describes the frame that the
    // next capture will use as previous.
    s->previous_valid = s->stats.overflowed == 0 && s->stats.captured > 0;
    index_records(s, s->current);
}

void psx_projection_replay_begin(PSXProjectionSet* s, uint32_t fraction16) {
    if (!s || !g_psx_render_pass_active) return;
    s->replaying = 1;
    s->capturing = 0;
    // Clearing the marks lets the same capture be replayed again, for instance at another
    // fraction.
    s->used.assign(s->current.size(), 0);
    // 0x8000 gives 0.5, and anything above 0x10000 is held at 1.0.
    s->fraction = std::min(fraction16, 0x10000u) / 65536.0;
    s->stats.replayed = 0;
    install(s);
}

void psx_projection_replay_end(PSXProjectionSet* s) {
    if (!s) return;
    s->replaying = 0;
    if (s_active == s) uninstall();
}

void psx_projection_stats(const PSXProjectionSet* s, PSXProjectionStats* out) {
    if (out) *out = s ? s->stats : PSXProjectionStats{};
}

// Returns 1 when it has replaced the rotation and translation registers with a blend, and 0 when
// they are untouched. It does not restore them after a replacement.
int psx_projection_command(CPUState* ctx, uint32_t command) {
    PSXProjectionSet* s = s_active;
    const uint32_t fn = command & 0x3Fu;
    if (!s || (fn != 0x01 && fn != 0x30)) return 0;
    // A replay that outlives its render pass ends itself here, so ordinary guest projections are
    // not altered.
    if (s->replaying && !g_psx_render_pass_active) {
        uninstall();
        s->replaying = 0;
        return 0;
    }
    const Record r = build_record(ctx, command);
    if (s->capturing && !g_psx_render_pass_active) {
        if (s->current.size() >= s->capacity) {
            // Even one overflow makes capture end skip pairing and mark the frame unusable as the
            // next previous one.
            ++s->stats.overflowed;
            return 0;
        }
        s->current.push_back(r);
        return 0;
    }
    if (!s->replaying || !g_psx_render_pass_active) return 0;
    for (uint32_t j : indices_of(s, r.key)) {
        Record& c = s->current[j];
        if (s->used[j] || !same_inputs(c, r) || !same_matrix(c.captured, r.captured)) continue;
        // Marked before the pairing check, so an unpaired record is consumed too and later
        // duplicates stay in step with their own records.
        s->used[j] = 1;
        if (!c.paired || same_matrix(c.partner, c.captured)) return 0;
        PSXMotionMatrix m;
        psx_motion_blend_matrix(&c.partner, &c.captured, s->fraction, kReplayAngleLimit, &m);
        for (int i = 0; i < 4; ++i)
            ctx->gte_ctrl[i] = (uint16_t)m.m[2 * i] | ((uint32_t)(uint16_t)m.m[2 * i + 1] << 16);
        // The last element has a register to itself and is written sign-extended.
        ctx->gte_ctrl[4] = (uint32_t)(int32_t)m.m[8];
        for (int i = 0; i < 3; ++i) ctx->gte_ctrl[5 + i] = (uint32_t)m.t[i];
        ++s->stats.replayed;
        return 1;
    }
    return 0;
}

}  // extern "C"
