// Motion sets: per-frame snapshots of tracked guest locations, pairing with the previous frame
// and the blends, the rotation blend above all (shared with the projection replay).
#include "runtime/gte/motion.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/links/mod_links.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// v fits the widest kind: nine rotation elements, then three translation words from index 9.
// Smaller kinds use the leading elements and leave the rest zero. seq is the buffer position at
// recording time and decides which duplicate is the later one.
struct Entry {
    uint32_t address, tag, seq;
    uint8_t kind;
    int32_t v[12];
};

// sorted means ordered by address, then kind, with duplicates dropped; the merge in
// psx_motion_prepare and the binary search in psx_motion_blend_at both rely on it.
struct Buffer {
    Entry* e;
    uint32_t count, frame;
    uint8_t open, sorted;
};

// Indices into the two sorted buffers, not pointers, so reordering either buffer makes them stale.
struct Pair {
    uint32_t prev, cur;
};

}  // namespace

// The two buffers swap roles at every begin: cur is the index of the current one and cur ^ 1 the
// previous one. A set of all zero bytes is a valid empty set, which is why calloc is enough to
// build it.
struct PSXMotionSet {
    uint32_t capacity;
    Buffer buf[2];
    uint32_t cur;
    uint8_t has_prev;
    Pair* pairs;
    uint32_t pair_count;
    uint32_t frame_delta;
};

namespace {

struct Quat {
    double w, x, y, z;
};

bool orthonormal(const int32_t* m) {
    for (int r = 0; r < 3; ++r) {
        const double len = std::sqrt((double)m[3 * r] * m[3 * r] + (double)m[3 * r + 1] * m[3 * r + 1] +
                                     (double)m[3 * r + 2] * m[3 * r + 2]);
        // The length test allows 4 percent of 1.0 in 4.12, so rows from 3932.16 to 4259.84 long
        // pass.
        if (std::fabs(len - 4096.0) > 163.84) return false;
    }
    for (int a = 0; a < 3; ++a)
        for (int b = a + 1; b < 3; ++b) {
            const double dot =
                (double)m[3 * a] * m[3 * b] + (double)m[3 * a + 1] * m[3 * b + 1] + (double)m[3 * a + 2] * m[3 * b + 2];
            // A dot product of two 4.12 rows carries the scale 4096 * 4096 = 16777216, and the
            // bound is again 4 percent of that.
            if (std::fabs(dot) > 671088.64) return false;
        }
    return true;
}

// The result is scaled by 4096 cubed, about 6.9e10 for a unit matrix, so the products must be
// formed in double.
double det(const int32_t* m) {
    return (double)m[0] * ((double)m[4] * m[8] - (double)m[5] * m[7]) -
           (double)m[1] * ((double)m[3] * m[8] - (double)m[5] * m[6]) +
           (double)m[2] * ((double)m[3] * m[7] - (double)m[4] * m[6]);
}

// A reflection gets its third row negated; answers whether it did.
bool proper(int32_t* m) {
    // Negating one row flips the sign of the determinant, which turns a reflection into a rotation
    // that a quaternion can express. blend_rotation negates the same row again at the end.
    if (det(m) >= 0) return false;
    for (int c = 6; c < 9; ++c) m[c] = -m[c];
    return true;
}

// Each branch derives one component from the diagonal and divides by it, so the branch is picked
// to keep s well away from zero. A half turn about z has the diagonal -1, -1, 1 and trace -1: the
// last branch gives s = 4 and z = 1.
Quat to_quat(const int32_t* e) {
    double m[3][3];
    for (int i = 0; i < 9; ++i) m[i / 3][i % 3] = e[i] / 4096.0;
    Quat q;
    const double tr = m[0][0] + m[1][1] + m[2][2];
    if (tr > 0) {
        const double s = std::sqrt(tr + 1.0) * 2;
        q = {0.25 * s, (m[2][1] - m[1][2]) / s, (m[0][2] - m[2][0]) / s, (m[1][0] - m[0][1]) / s};
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        const double s = std::sqrt(1.0 + m[0][0] - m[1][1] - m[2][2]) * 2;
        q = {(m[2][1] - m[1][2]) / s, 0.25 * s, (m[0][1] + m[1][0]) / s, (m[0][2] + m[2][0]) / s};
    } else if (m[1][1] > m[2][2]) {
        const double s = std::sqrt(1.0 + m[1][1] - m[0][0] - m[2][2]) * 2;
        q = {(m[0][2] - m[2][0]) / s, (m[0][1] + m[1][0]) / s, 0.25 * s, (m[1][2] + m[2][1]) / s};
    } else {
        const double s = std::sqrt(1.0 + m[2][2] - m[0][0] - m[1][1]) * 2;
        q = {(m[1][0] - m[0][1]) / s, (m[0][2] + m[2][0]) / s, (m[1][2] + m[2][1]) / s, 0.25 * s};
    }
    // The 4 percent tolerance lets slightly scaled matrices in, so the length must be brought to 1
    // before dot products can be read as cosines.
    const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    return {q.w / n, q.x / n, q.y / n, q.z / n};
}

int32_t to_element(double v) {
    // Rounds and clamps to the signed 16-bit range of a guest element: 1.0 becomes 4096, and 8.0
    // would stop at 32767.
    v = std::nearbyint(v * 4096.0);
    return (int32_t)std::min(32767.0, std::max(-32768.0, v));
}

// The relative angle of two rotations, 2*pi for a rotation against a reflection; NaN when
// either is not orthonormal.
double relative_angle(const int32_t* a, const int32_t* b) {
    if (!orthonormal(a) || !orthonormal(b)) return NAN;
    int32_t pa[9], pb[9];
    std::memcpy(pa, a, sizeof pa);
    std::memcpy(pb, b, sizeof pb);
    // No rotation leads from one handedness to the other. 2*pi lies above the largest real result,
    // pi, so limits up to pi reject the pair.
    if (proper(pa) != proper(pb)) return 2 * kPi;
    const Quat qa = to_quat(pa), qb = to_quat(pb);
    const double d = qa.w * qb.w + qa.x * qb.x + qa.y * qb.y + qa.z * qb.z;
    // q and -q are the same rotation, hence the absolute value. The cap at 1.0 keeps rounding from
    // pushing acos outside its domain. A dot product of 0 gives the maximum, pi.
    return 2 * std::acos(std::min(1.0, std::fabs(d)));
}

// Returns true when out holds a blend running from a at t = 0 to b at t = 1. On false, out holds b
// unchanged, so the caller has usable elements either way. A limit of 0 or less means pi.
bool blend_rotation(const int32_t* a, const int32_t* b, double t, double limit, int32_t* out) {
    if (limit <= 0) limit = kPi;
    if (orthonormal(a) && orthonormal(b)) {
        int32_t pa[9], pb[9];
        std::memcpy(pa, a, sizeof pa);
        std::memcpy(pb, b, sizeof pb);
        const bool fa = proper(pa), fb = proper(pb);
        if (fa == fb) {
            const Quat qa = to_quat(pa);
            Quat qb = to_quat(pb);
            const double d = qa.w * qb.w + qa.x * qb.x + qa.y * qb.y + qa.z * qb.z;
            const double th = std::acos(std::min(1.0, std::fabs(d)));
            // th is the angle between the quaternions, which is half the angle between the
            // rotations, so it is doubled before meeting the limit.
            if (!(2 * th > limit)) {
                // Flipping the sign of qb keeps its rotation but makes the blend take the shorter
                // arc.
                if (d < 0) qb = {-qb.w, -qb.x, -qb.y, -qb.z};
                double wa = 1 - t, wb = t;
                // Spherical weights divide by sin(th), so nearly equal rotations keep the linear
                // weights. For rotations 90 degrees apart, th is pi/4, and t = 0.5 gives both
                // weights 0.3827 / 0.7071 = 0.541.
                if (th > 1e-6) {
                    wa = std::sin((1 - t) * th) / std::sin(th);
                    wb = std::sin(t * th) / std::sin(th);
                }
                Quat q{wa * qa.w + wb * qb.w, wa * qa.x + wb * qb.x, wa * qa.y + wb * qb.y, wa * qa.z + wb * qb.z};
                const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
                q = {q.w / n, q.x / n, q.y / n, q.z / n};
                const double m[9] = {
                    1 - 2 * (q.y * q.y + q.z * q.z), 2 * (q.x * q.y - q.z * q.w),     2 * (q.x * q.z + q.y * q.w),
                    2 * (q.x * q.y + q.z * q.w),     1 - 2 * (q.x * q.x + q.z * q.z), 2 * (q.y * q.z - q.x * q.w),
                    2 * (q.x * q.z - q.y * q.w),     2 * (q.y * q.z + q.x * q.w),     1 - 2 * (q.x * q.x + q.y * q.y),
                };
                for (int i = 0; i < 9; ++i) out[i] = to_element(m[i]);
                // Both inputs had their third row negated by proper; negating it again gives back
                // a reflection.
                if (fa)
                    for (int c = 6; c < 9; ++c) out[c] = -out[c];
                return true;
            }
        }
        // Opposite handedness or too wide a turn: snap to b instead of sweeping through
        // orientations in between.
        std::memcpy(out, b, 9 * sizeof(int32_t));
        return false;
    }
    // Scaled or skewed matrices have no quaternion here, so they blend element by element,
    // provided no element moves by more than 4096, which is 1.0 in 4.12.
    bool close = true;
    for (int i = 0; i < 9; ++i) close &= std::abs((int64_t)a[i] - b[i]) <= 4096;
    if (close) {
        for (int i = 0; i < 9; ++i) out[i] = (int32_t)std::lround(a[i] + (b[i] - a[i]) * t);
        return true;
    }
    std::memcpy(out, b, 9 * sizeof(int32_t));
    return false;
}

bool rotation_ok(const int32_t* a, const int32_t* b, double limit) {
    const double angle = relative_angle(a, b);
    // NaN means a matrix is not orthonormal. The element test equals the one in blend_rotation, so
    // a pair let through here is really blended there.
    if (std::isnan(angle)) {
        for (int i = 0; i < 9; ++i)
            if (std::abs((int64_t)a[i] - b[i]) > 4096) return false;
        return true;
    }
    return angle <= (limit > 0 ? limit : kPi);
}

// The difference is taken in double because two int32 values can lie further apart than an int32
// holds. Halves round away from zero: 10 to 20 at t = 0.25 gives 12.5, hence 13.
int32_t lerp(int32_t p, int32_t c, double t) { return (int32_t)std::llround(p + ((double)c - p) * t); }

double distance3(const int32_t* a, const int32_t* b) {
    double s = 0;
    for (int i = 0; i < 3; ++i) s += ((double)a[i] - b[i]) * ((double)a[i] - b[i]);
    return std::sqrt(s);
}

// Takes the value from guest memory at the moment of the call. Zeroing first gives the elements a
// kind does not use the same value in both frames. Halfwords pass through int16_t for their sign:
// 0xF000 becomes -4096.
void read_payload(Entry& e) {
    std::memset(e.v, 0, sizeof e.v);
    const uint32_t a = e.address;
    switch (e.kind) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_MATRIX_TRANSLATION:
    case PSX_MOTION_ROTATION:
        for (int i = 0; i < 9; ++i) e.v[i] = (int16_t)g_mod_links.psx_mod_read_half(a + 2 * i);
        // The translation starts at byte 20: nine halfwords take 18 bytes and two bytes of padding
        // follow.
        if (e.kind != PSX_MOTION_ROTATION)
            for (int i = 0; i < 3; ++i) e.v[9 + i] = (int32_t)g_mod_links.psx_mod_read_word(a + 20 + 4 * i);
        break;
    case PSX_MOTION_WORDS3:
        for (int i = 0; i < 3; ++i) e.v[i] = (int32_t)g_mod_links.psx_mod_read_word(a + 4 * i);
        break;
    case PSX_MOTION_HALVES3:
    case PSX_MOTION_ANGLES3:
        for (int i = 0; i < 3; ++i) e.v[i] = (int16_t)g_mod_links.psx_mod_read_half(a + 2 * i);
        break;
    default:
        e.v[0] = (int32_t)g_mod_links.psx_mod_read_word(a);
        break;
    }
}

// seq comes last so that duplicates stand in recording order; std::sort is not stable and would
// not keep that order by itself.
bool entry_less(const Entry& a, const Entry& b) {
    if (a.address != b.address) return a.address < b.address;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.seq < b.seq;
}

void sort_buffer(Buffer& b) {
    if (b.sorted) return;
    std::sort(b.e, b.e + b.count, entry_less);
    // Compacts in place. n never overtakes i, so no entry is overwritten before it has been looked
    // at.
    uint32_t n = 0;
    for (uint32_t i = 0; i < b.count; ++i) {
        // Of the same address and kind only the last recorded survives.
        if (i + 1 < b.count && b.e[i + 1].address == b.e[i].address && b.e[i + 1].kind == b.e[i].kind) continue;
        b.e[n++] = b.e[i];
    }
    b.count = n;
    b.sorted = 1;
}

// A matching pair of the same location: plausible motion or a cut.
bool accept(const Entry& p, const Entry& c, double L, double angle_limit) {
    switch (c.kind) {
    case PSX_MOTION_MATRIX:
        return distance3(p.v + 9, c.v + 9) <= L && rotation_ok(p.v, c.v, angle_limit);
    case PSX_MOTION_ROTATION:
        return rotation_ok(p.v, c.v, angle_limit);
    // The rotation is not compared, because blend_entry does not blend it for this kind either.
    case PSX_MOTION_MATRIX_TRANSLATION:
        return distance3(p.v + 9, c.v + 9) <= L;
    case PSX_MOTION_WORDS3:
    case PSX_MOTION_HALVES3:
        return distance3(p.v, c.v) <= L;
    case PSX_MOTION_WORD:
        return std::fabs((double)c.v[0] - p.v[0]) <= L;
    case PSX_MOTION_ANGLES3: {
        // Converts radians to units of 4096 per turn: pi/2 becomes 1024. Without a limit, 2048 is
        // half a turn, which every wrapped difference satisfies.
        const double S = angle_limit > 0 ? angle_limit * 4096.0 / (2 * kPi) : 2048.0;
        for (int i = 0; i < 3; ++i) {
            // Wraps the difference into -2047..2048, the short way round. From 4000 to 100 the raw
            // difference is -3900, which masks to 196, a small forward step.
            int32_t d = (c.v[i] - p.v[i]) & 0xFFF;
            if (d > 2048) d -= 4096;
            if (std::abs(d) > S) return false;
        }
        return true;
    }
    default:
        return false;
    }
}

void blend_entry(const Entry& p, const Entry& c, double t, int32_t* out) {
    // Starting from the current values means that whatever a kind does not blend, or
    // blend_rotation declines, stays as it is in the current frame.
    std::memcpy(out, c.v, sizeof c.v);
    switch (c.kind) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_ROTATION:
        // The limit of 2*pi is above any angle that can come up, so angles are not judged a second
        // time; accept has already applied the caller's limit.
        blend_rotation(p.v, c.v, t, 2 * kPi, out);
        if (c.kind == PSX_MOTION_MATRIX)
            for (int i = 9; i < 12; ++i) out[i] = lerp(p.v[i], c.v[i], t);
        break;
    case PSX_MOTION_MATRIX_TRANSLATION:
        for (int i = 9; i < 12; ++i) out[i] = lerp(p.v[i], c.v[i], t);
        break;
    case PSX_MOTION_ANGLES3:
        for (int i = 0; i < 3; ++i) {
            int32_t b = (c.v[i] - p.v[i]) & 0xFFF;
            if (b > 2048) b -= 4096;
            // The result may leave 0..4095: from 4000 with a step of 196, t = 0.5 gives 4098.
            // write_values masks that to 2, while psx_motion_blend_at returns it unwrapped.
            out[i] = (int32_t)std::lround(p.v[i] + b * t);
        }
        break;
    default:
        // For a single word the second and third elements are zero in both frames and so blend to
        // zero.
        for (int i = 0; i < 3; ++i) out[i] = lerp(p.v[i], c.v[i], t);
        break;
    }
}

void write_values(const Entry& c, const int32_t* v) {
    const uint32_t a = c.address;
    switch (c.kind) {
    case PSX_MOTION_WORDS3:
        for (int i = 0; i < 3; ++i) g_mod_links.psx_mod_write_word(a + 4 * i, (uint32_t)v[i]);
        break;
    case PSX_MOTION_HALVES3:
        for (int i = 0; i < 3; ++i) g_mod_links.psx_mod_write_half(a + 2 * i, (uint32_t)v[i] & 0xFFFFu);
        break;
    case PSX_MOTION_ANGLES3:
        for (int i = 0; i < 3; ++i) g_mod_links.psx_mod_write_half(a + 2 * i, (uint32_t)v[i] & 0xFFFu);
        break;
    case PSX_MOTION_WORD:
        g_mod_links.psx_mod_write_word(a, (uint32_t)v[0]);
        break;
    case PSX_MOTION_ROTATION:
        for (int i = 0; i < 9; ++i) g_mod_links.psx_mod_write_half(a + 2 * i, (uint32_t)v[i] & 0xFFFFu);
        break;
    default: {
        PSXMotionMatrix m{};
        for (int i = 0; i < 9; ++i) m.m[i] = (int16_t)v[i];
        for (int i = 0; i < 3; ++i) m.t[i] = v[9 + i];
        // The translation-only kind passes false here, so the rotation in guest memory is left
        // alone.
        psx_motion_write_matrix(a, &m, c.kind == PSX_MOTION_MATRIX);
        break;
    }
    }
}

// The caller's buffer must hold 32 bytes for the matrix kinds, 4 for a word and 12 otherwise.
// Copying with memcpy puts no alignment demand on it. A rotation reports a zero translation.
void value_out(uint32_t kind, const int32_t* v, void* out) {
    if (!out) return;
    if (kind == PSX_MOTION_MATRIX || kind == PSX_MOTION_MATRIX_TRANSLATION || kind == PSX_MOTION_ROTATION) {
        PSXMotionMatrix m{};
        for (int i = 0; i < 9; ++i) m.m[i] = (int16_t)v[i];
        if (kind != PSX_MOTION_ROTATION)
            for (int i = 0; i < 3; ++i) m.t[i] = v[9 + i];
        std::memcpy(out, &m, sizeof m);
    } else if (kind == PSX_MOTION_WORD) {
        const uint32_t w = (uint32_t)v[0];
        std::memcpy(out, &w, 4);
    } else {
        std::memcpy(out, v, 12);
    }
}

}  // namespace

extern "C" {

PSXMotionSet* psx_motion_set_create(uint32_t capacity) {
    if (capacity == 0) return nullptr;
    PSXMotionSet* s = static_cast<PSXMotionSet*>(std::calloc(1, sizeof(PSXMotionSet)));
    if (!s) return nullptr;
    s->capacity = capacity;
    s->buf[0].e = static_cast<Entry*>(std::calloc(capacity, sizeof(Entry)));
    s->buf[1].e = static_cast<Entry*>(std::calloc(capacity, sizeof(Entry)));
    s->pairs = static_cast<Pair*>(std::calloc(capacity, sizeof(Pair)));
    if (!s->buf[0].e || !s->buf[1].e || !s->pairs) {
        // Destroy copes with a half-built set because calloc left the missing pointers null and
        // free ignores null.
        psx_motion_set_destroy(s);
        return nullptr;
    }
    return s;
}

void psx_motion_set_destroy(PSXMotionSet* s) {
    if (!s) return;
    std::free(s->buf[0].e);
    std::free(s->buf[1].e);
    std::free(s->pairs);
    std::free(s);
}

// Keeps the allocations but closes both buffers: tracking is refused until the next begin, and
// that begin finds no previous frame to pair with.
void psx_motion_invalidate(PSXMotionSet* s) {
    if (!s) return;
    for (Buffer& b : s->buf) b.count = 0, b.open = 0;
    s->has_prev = 0;
    s->pair_count = 0;
    s->frame_delta = 0;
}

void psx_motion_begin(PSXMotionSet* s, uint32_t frame_id) {
    if (!s) return;
    // Must be read before the flip, while cur still names the buffer that is about to become the
    // previous frame.
    s->has_prev = s->buf[s->cur].open;
    s->cur ^= 1u;
    Buffer& b = s->buf[s->cur];
    b.count = 0;
    b.frame = frame_id;
    b.open = 1;
    b.sorted = 0;
    s->pair_count = 0;
    s->frame_delta = 0;
}

// Records the value as it is now, so call it after the guest has written the location. Returns 0
// for an unknown kind, a full buffer or a set that has not begun a frame.
int psx_motion_track(PSXMotionSet* s, uint32_t kind, uint32_t address, uint32_t tag) {
    if (!s || kind < 1 || kind > 7) return 0;
    Buffer& b = s->buf[s->cur];
    if (!b.open || b.count >= s->capacity) return 0;
    Entry& e = b.e[b.count];
    e.address = address;
    e.tag = tag;
    e.seq = b.count;
    e.kind = (uint8_t)kind;
    read_payload(e);
    ++b.count;
    b.sorted = 0;
    return 1;
}

// Pairs are rebuilt from scratch on each call, so it can be repeated with other limits. stats is
// filled even when there is nothing to prepare.
uint32_t psx_motion_prepare(PSXMotionSet* s, const PSXMotionLimits* limits, PSXMotionStats* stats) {
    PSXMotionStats st{};
    if (!s || !s->buf[s->cur].open) {
        if (stats) *stats = st;
        return 0;
    }
    Buffer& cur = s->buf[s->cur];
    Buffer& prev = s->buf[s->cur ^ 1u];
    sort_buffer(cur);
    s->pair_count = 0;
    s->frame_delta = 0;
    st.entries = cur.count;
    // Unsigned subtraction survives a wrap of the frame counter: 0xFFFFFFFF to 1 gives 2. A
    // repeated id gives 0 and a step back gives a huge number; both leave every entry unmatched.
    const uint32_t d = cur.frame - prev.frame;
    if (!s->has_prev || !prev.open || d < 1 || d > 8) {
        st.unmatched = cur.count;
    } else {
        s->frame_delta = d;
        sort_buffer(prev);
        const double per = limits ? limits->distance_per_frame : 0;
        // The allowed distance grows with the gap: 100 per frame over 3 frames permits 300.
        const double L = per > 0 ? d * per : INFINITY;
        const double angle = limits ? limits->angle : 0;
        uint32_t j = 0;
        for (uint32_t i = 0; i < cur.count; ++i) {
            const Entry& c = cur.e[i];
            // Both buffers share one order, so j only moves forward and the merge is linear. It
            // need not step past a match, since the next current entry has a greater key.
            while (j < prev.count &&
                   (prev.e[j].address < c.address || (prev.e[j].address == c.address && prev.e[j].kind < c.kind)))
                ++j;
            // The same location under another tag counts as a different object and is not paired.
            if (j >= prev.count || prev.e[j].address != c.address || prev.e[j].kind != c.kind ||
                prev.e[j].tag != c.tag) {
                ++st.unmatched;
                continue;
            }
            if (accept(prev.e[j], c, L, angle))
                s->pairs[s->pair_count++] = Pair{j, i};
            else
                ++st.rejected;
        }
    }
    st.pairs = s->pair_count;
    st.frame_delta = s->frame_delta;
    if (stats) *stats = st;
    return s->pair_count;
}

// Writes the blends into guest memory for paired entries only. Values come from the snapshots, not
// from guest memory, so repeated calls with different t do not build on each other.
void psx_motion_apply(PSXMotionSet* s, double t) {
    if (!s) return;
    const Buffer& cur = s->buf[s->cur];
    const Buffer& prev = s->buf[s->cur ^ 1u];
    for (uint32_t k = 0; k < s->pair_count; ++k) {
        int32_t v[12];
        blend_entry(prev.e[s->pairs[k].prev], cur.e[s->pairs[k].cur], t, v);
        write_values(cur.e[s->pairs[k].cur], v);
    }
}

int psx_motion_blend_at(PSXMotionSet* s, uint32_t kind, uint32_t address, double t, void* out) {
    if (!s) return -1;
    const Buffer& cur = s->buf[s->cur];
    // Before psx_motion_prepare there are no pairs to blend. Scanning backwards finds the last
    // recorded duplicate, the one that sorting would keep.
    if (!cur.sorted) {
        for (uint32_t i = cur.count; i-- > 0;)
            if (cur.e[i].address == address && cur.e[i].kind == kind) {
                value_out(kind, cur.e[i].v, out);
                return 0;
            }
        return -1;
    }
    Entry key{};
    key.address = address;
    key.kind = (uint8_t)kind;
    const Entry* end = cur.e + cur.count;
    // seq is left out of the comparison, since a sorted buffer holds at most one entry for an
    // address and kind.
    const Entry* it = std::lower_bound(static_cast<const Entry*>(cur.e), end, key, [](const Entry& a, const Entry& b) {
        return a.address != b.address ? a.address < b.address : a.kind < b.kind;
    });
    // kind is compared at full width because the key holds only its low eight bits; 257 would
    // otherwise find kind 1.
    if (it == end || it->address != address || it->kind != kind) return -1;
    const uint32_t i = (uint32_t)(it - cur.e);
    for (uint32_t k = 0; k < s->pair_count; ++k)
        if (s->pairs[k].cur == i) {
            int32_t v[12];
            blend_entry(s->buf[s->cur ^ 1u].e[s->pairs[k].prev], *it, t, v);
            value_out(kind, v, out);
            return 1;
        }
    value_out(kind, it->v, out);
    return 0;
}

void psx_motion_read_matrix(uint32_t address, PSXMotionMatrix* out) {
    if (!out) return;
    *out = PSXMotionMatrix{};
    for (int i = 0; i < 9; ++i) out->m[i] = (int16_t)g_mod_links.psx_mod_read_half(address + 2 * i);
    for (int i = 0; i < 3; ++i) out->t[i] = (int32_t)g_mod_links.psx_mod_read_word(address + 20 + 4 * i);
}

// The two padding bytes at offset 18 are not written, with or without the rotation.
void psx_motion_write_matrix(uint32_t address, const PSXMotionMatrix* m, int with_rotation) {
    if (!m) return;
    if (with_rotation)
        for (int i = 0; i < 9; ++i) g_mod_links.psx_mod_write_half(address + 2 * i, (uint16_t)m->m[i]);
    for (int i = 0; i < 3; ++i) g_mod_links.psx_mod_write_word(address + 20 + 4 * i, (uint32_t)m->t[i]);
}

int psx_motion_blend_matrix(const PSXMotionMatrix* from, const PSXMotionMatrix* to, double t, double limit,
                            PSXMotionMatrix* out) {
    if (!from || !to || !out) return 0;
    int32_t a[9], b[9], r[9];
    for (int i = 0; i < 9; ++i) a[i] = from->m[i], b[i] = to->m[i];
    const bool ok = blend_rotation(a, b, t, limit, r);
    PSXMotionMatrix m{};
    for (int i = 0; i < 9; ++i) m.m[i] = (int16_t)r[i];
    // If the rotation could not be blended, the translation also comes from the target, so both
    // halves describe the same moment.
    for (int i = 0; i < 3; ++i) m.t[i] = ok ? lerp(from->t[i], to->t[i], t) : to->t[i];
    *out = m;
    return ok ? 1 : 0;
}

// 32-bit FNV-1a over the three words, low byte first by shifting, so the result does not depend on
// the host's byte order. Swapping arguments changes the hash.
uint32_t psx_motion_identity(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t h = 0x811C9DC5u;
    for (uint32_t w : {a, b, c})
        for (int i = 0; i < 4; ++i) h = (h ^ ((w >> (8 * i)) & 0xFFu)) * 0x01000193u;
    return h;
}

}  // extern "C"
