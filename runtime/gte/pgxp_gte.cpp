// Where precise values are born (projections, MVMVA, GTE register moves) and where they are
// consumed (NCLIP, the GPU's vertex and word lookups).
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "runtime/gte/gte_commands.h"
#include "runtime/gte/gte_precision.h"
#include "runtime/gte/gte_projection.h"
#include "runtime/gte/pgxp_internal.h"

using namespace pgxp;

namespace {

constexpr int32_t kClampLo = -0x10000000, kClampHi = 0x0FFFFFFF;

void push(const PGXPValue& v) {
    // Entries 12 to 14 form the screen coordinate FIFO and 15 mirrors the newest. Copying runs
    // from the oldest end, so each entry is moved before it is overwritten.
    g_gte[12] = g_gte[13];
    g_gte[13] = g_gte[14];
    g_gte[14] = v;
    g_gte[15] = g_gte[14];
}

// The coordinate window of one half: h the guest half, p the precise value.
bool in_window(int32_t p, uint32_t half) {
    const int32_t h = (int16_t)half;
    // The GTE saturates screen coordinates to -1024..1023, so a half at either end may be a
    // clamped value and gets the strict floor test. Inside that range the window is just under 4
    // pixels below to just under 5 above: for h = 100, p may run from about 96.00002 to 104.99998.
    if (g_preserve_projection && h >= -1023 && h <= 1022) {
        const int64_t d = (int64_t)p - (int64_t)h * 65536;
        return d >= -0x3FFFF && d <= 0x4FFFF;
    }
    return (p >> 16) == h;
}

// Integer test of one axis of the acceptance rule.
bool axis_ok(int32_t p, int32_t g, uint32_t raw_half, bool rounded) {
    // The difference is taken in 64 bits because p and g * 65536 can lie far enough apart to
    // overflow 32.
    const int64_t d = (int64_t)p - (int64_t)g * 65536;
    if (rounded) return d > -65536 && d < 131072;
    // Bits 11 and 12 of the raw half must continue the sign of g before the wide window applies. A
    // half of 0xFFFB with g = -5 gives 3 and passes; 0x0805 with g = 5 gives 1 and falls through
    // to the floor test.
    const uint32_t sign_bits = g < 0 ? 3u : 0u;
    if (g_preserve_projection && g >= -1023 && g <= 1022 && ((raw_half >> 11) & 3u) == sign_bits)
        return d > -262144 && d < 327680;
    return (p >> 16) == g;
}

bool beyond_tolerance(int32_t p, int32_t g, bool rounded) {
    float e = (float)(((int64_t)p - (int64_t)g * 65536) / 65536.0);
    // A rounded integer may sit up to one below the precise value's floor, so 0 to 1 pixel above g
    // counts as no error: 1.5 above scores 0.5 and 0.3 below scores 0.3. Without rounding the
    // fraction itself is error, so 10.75 against 10 scores 0.75.
    if (rounded)
        e = e < 0 ? -e : e > 1 ? e - 1 : 0;
    else
        e = std::fabs(e);
    return e > g_tolerance;
}

// Precise element of a 16-bit half held in a shadow; false when it cannot be trusted.
bool precise_half(const PGXPValue& s, int half, int16_t element, double* out) {
    if (!current(s)) return false;
    const uint16_t valid = half ? PGXP_Y_VALID : PGXP_X_VALID;
    const uint16_t rnd = half ? PGXP_Y_ROUNDED : PGXP_X_ROUNDED;
    const uint32_t raw_half = half ? s.raw >> 16 : s.raw & 0xFFFFu;
    // The shadow must describe the same 16 bits that the command read. Otherwise it belongs to an
    // earlier value and the caller keeps the integer element.
    if (!(s.flags & valid) || (uint16_t)raw_half != (uint16_t)element) return false;
    const int32_t f = half ? s.y : s.x;
    const double p = f / 65536.0;
    const bool ok = (s.flags & rnd) ? (p - element > -1.0 && p - element < 2.0) : (f >> 16) == element;
    if (ok) *out = p;
    return ok;
}

// Resets the shadows of IR1-3 (9 to 11) and MAC1-3 (25 to 27) to the guest integers and makes
// their scalars stale. It overwrites registers that pgxp_gte_mvmva may read as inputs, so that
// method calls it after gathering them.
void plain_results(const GteMvmvaTrace* t) {
    for (int i = 0; i < 3; ++i) {
        plain(g_gte[9 + i], (uint32_t)t->ir[i]);
        plain(g_gte[25 + i], (uint32_t)t->mac[i]);
        g_gte_s[9 + i].gen = 0;
        g_gte_s[25 + i].gen = 0;
    }
}

// Returns 2 for a hit in the memory shadow, 1 for a hit in the position fallback and 0 for native
// coordinates. With counting off it touches no counters here and uses the probe form of the
// fallback lookup. The outputs are filled on a return of 0 too, and depth can then still be
// nonzero after a tolerance reject.
int vertex_lookup(uint32_t a, uint32_t w, int32_t gx, int32_t gy, int32_t* px, int32_t* py, uint16_t* depth,
                  bool counting) {
    auto cnt = [counting](int k) {
        if (counting) count(k);
    };
    cnt(PGXP_ST_LOOKUPS);
    int32_t x = (int32_t)((uint32_t)gx << 16), y = (int32_t)((uint32_t)gy << 16);
    uint16_t z = 0, flags = 0;
    int result = 0;
    if (a != 0xFFFFFFFFu && g_enabled) {
        const PGXPValue* s = slot(a);
        if (s && current(*s)) {
            const int xy = s->flags & 3;
            if (xy == 3 && s->raw == w) {
                x = s->x;
                y = s->y;
                flags = s->flags;
                if (s->flags & PGXP_Z_VALID) z = (uint16_t)s->z;
                result = 2;
            } else if (xy != 0 || s->raw != w) {
                // A shadow with no valid half but the same word is not a mismatch; it just carries
                // no precision.
                cnt(PGXP_ST_VALUE_MISMATCH);
            }
        }
    }
    if (result == 0) {
        int32_t tx, ty;
        const int found = g_position_fallback && (counting ? gte_geometry_correction_lookup(w, &tx, &ty)
                                                           : gte_geometry_correction_lookup_probe(w, &tx, &ty));
        if (!found) {
            cnt(PGXP_ST_NATIVE);
            if (px) *px = (int32_t)((uint32_t)gx << 16);
            if (py) *py = (int32_t)((uint32_t)gy << 16);
            if (depth) *depth = 0;
            return 0;
        }
        x = tx;
        y = ty;
        result = 1;
    }
    const int32_t lo16 = (int16_t)(w & 0xFFFFu), hi16 = (int16_t)(w >> 16);
    const int32_t lo11 = (int32_t)((w & 0x7FFu) ^ 0x400u) - 0x400,
                  hi11 = (int32_t)(((w >> 16) & 0x7FFu) ^ 0x400u) - 0x400;
    // gx may be the 11-bit reading of a half whose 16-bit value differs. The precise value is then
    // moved by the same distance: half 0x0FFF reads as 4095 in 16 bits and -1 in 11, so 4095.5
    // becomes -0.5. Unsigned arithmetic makes any wrap well defined.
    if (gx == lo11 && gx != lo16) x = (int32_t)((uint32_t)x + (uint32_t)(gx - lo16) * 65536u);
    if (gy == hi11 && gy != hi16) y = (int32_t)((uint32_t)y + (uint32_t)(gy - hi16) * 65536u);
    const int verdict = pgxp_accept(x, y, gx, gy, w, flags);
    if (verdict == 1) {
        cnt(PGXP_ST_TRUNC_REJECT);
        cnt(PGXP_ST_NATIVE);
        // A coordinate outside its window casts doubt on the whole shadow, so the depth goes as
        // well. A tolerance reject keeps it for use with the native position.
        z = 0;
    } else if (verdict == 2) {
        cnt(PGXP_ST_TOLERANCE_REJECT);
        cnt(PGXP_ST_NATIVE);
        if (z != 0) cnt(PGXP_ST_DEPTH_ONLY);
    }
    if (verdict != 0) {
        if (px) *px = (int32_t)((uint32_t)gx << 16);
        if (py) *py = (int32_t)((uint32_t)gy << 16);
        if (depth) *depth = z;
        return 0;
    }
    cnt(result == 2 ? PGXP_ST_DATAFLOW_HIT : PGXP_ST_FALLBACK_HIT);
    if (z != 0) cnt(PGXP_ST_W_VALID);
    if (px) *px = x;
    if (py) *py = y;
    if (depth) *depth = z;
    return result;
}

}  // namespace

extern "C" {

void pgxp_gte_reg_written(uint32_t n, uint32_t v) {
    if (n > 31 || g_suppress > 0) return;
    if (n == 15) {
        PGXPValue p;
        // plain leaves the projection bytes alone, so the local is cleared first to keep
        // indeterminate bytes out of the FIFO.
        std::memset(static_cast<void*>(&p), 0, sizeof p);
        plain(p, v);
        // A write to 15 advances the FIFO, whereas a write to 14 replaces the newest entry in
        // place and refreshes the mirror.
        push(p);
        return;
    }
    plain(g_gte[n], v);
    if (n == 14) g_gte[15] = g_gte[14];
}

void pgxp_gte_push_sxy(int32_t x, int32_t y, int32_t z, uint32_t raw) {
    if (!g_pgxp_active) return;
    count(PGXP_ST_PRODUCED);
    g_gte[12] = g_gte[13];
    g_gte[13] = g_gte[14];
    PGXPValue& s = g_gte[14];
    s.x = x;
    s.y = y;
    // Depth is kept as 16 bits and read back unsigned: 40000 is stored as -25536 and returned as
    // 40000.
    s.z = (int16_t)z;
    // Assigning the flags also drops the projection mark of the entry that was here, so
    // pgxp_gte_set_projection has to come after the push it belongs to.
    s.flags = z != 0 ? 0x07 : 0x03;
    s.raw = raw;
    s.gen = g_gen;
    g_gte[15] = s;
}

void pgxp_gte_set_projection(const GteProjectionRecord* record) {
    if (!g_pgxp_active || !g_projection_tracking || !record) return;
    std::memcpy(g_gte[14].proj, record, 16);
    g_gte[14].flags |= PGXP_HAS_PROJECTION;
    // The mirror is copied again because the push filled it before the projection was attached.
    g_gte[15] = g_gte[14];
}

int pgxp_project_precise(int64_t mac1, int64_t mac2, int64_t mac3, int32_t shift, int32_t ir1, int32_t ir2,
                         uint32_t sz3, uint32_t h, int32_t ofx, int32_t ofy, int64_t num, int64_t den, int32_t* x,
                         int32_t* y) {
    // If an IR differs from its MAC shifted down, the guest value was saturated, and an unclamped
    // projection would no longer correspond to the guest's result.
    if (den <= 0 || shift != 12 || (mac1 >> 12) != ir1 || (mac2 >> 12) != ir2) return 0;
    const int64_t z = mac3 >> 12;
    // Depth must be nonzero, unsaturated and more than half of h; at 2 * z <= h the GTE's own
    // divide overflows and clamps.
    if (z < 1 || z > 0xFFFF || z != (int64_t)sz3 || 2 * z <= (int64_t)h) return 0;
    // The 12 fraction bits of mac1 and mac3 cancel, and 65536 yields 16.16. With mac1 = 100 *
    // 4096, mac3 = 400 * 4096 and h = 200, k is 8 and the product is 3276800, which is 50 pixels.
    // The num/den ratio scales X alone.
    const double k = (double)h * 65536.0 / (double)mac3;
    double px = (double)mac1 * k * (double)num / (double)den + ofx;
    double py = (double)mac2 * k + ofy;
    auto fix = [](double v) {
        // Clamping to -4096 up to just under 4096 pixels comes before the cast, since converting
        // an out-of-range double to int32_t is undefined.
        if (v < -268435456.0) v = -268435456.0;
        v = std::floor(v);
        return v > 268435455.0 ? (int32_t)0x0FFFFFFF : (int32_t)v;
    };
    if (x) *x = fix(px);
    if (y) *y = fix(py);
    return 1;
}

int pgxp_ppp_accept(int32_t x, int32_t y, uint32_t sxy) {
    if (in_window(x, sxy & 0xFFFFu) && in_window(y, sxy >> 16)) {
        count(PGXP_ST_PPP_PRODUCED);
        return 1;
    }
    count(PGXP_ST_PPP_WINDOW_FALLBACK);
    return 0;
}

void pgxp_gte_op_end(uint32_t c) {
    g_gte_s[24].gen = 0;
    // NCLIP, AVSZ3 and AVSZ4 leave IR and MAC1-3 untouched, and MVMVA has its own scalars recorded
    // by pgxp_gte_mvmva; clearing here would lose them.
    if (c == 0x06 || c == 0x12 || c == 0x2D || c == 0x2E) return;
    for (int r : {8, 9, 10, 11, 25, 26, 27}) g_gte_s[r].gen = 0;
}

void pgxp_gte_mvmva(const GteMvmvaTrace* t) {
    if (!g_pgxp_active || !t) return;
    if (!g_cpu_mode || t->mx == 3 || t->cv == 2) return plain_results(t);
    bool any = false;
    double M[9], V[3], T[3] = {0, 0, 0};
    const uint32_t base = t->mx * 8;
    for (int k = 0; k < 9; ++k) {
        M[k] = t->matrix[k];
        double p;
        // Matrices lie eight control registers apart with two elements in each register, odd ones
        // in the high half. Element 5 of matrix 1 is therefore the high half of register 10.
        if (precise_half(g_gtc[base + k / 2], k & 1, t->matrix[k], &p)) {
            M[k] = p;
            any = true;
        }
    }
    for (int i = 0; i < 3; ++i) {
        V[i] = t->vector[i];
        double p = 0;
        bool ok = false;
        if (t->v < 3) {
            const uint32_t r = 2 * t->v + (i == 2 ? 1 : 0);
            ok = precise_half(g_gte[r], i == 1 ? 1 : 0, t->vector[i], &p);
        } else {
            const uint32_t r = 9 + i;
            const uint32_t e = (uint32_t)(int32_t)t->vector[i];
            const PGXPValue& s = g_gte[r];
            if (current(g_gte_s[r]) && g_gte_s[r].guest == e) {
                p = g_gte_s[r].value;
                ok = true;
            } else if (current(s) && s.raw == e && (s.flags & 3) == 3 && s.y == (int32_t)(e & 0xFFFF0000u)) {
                // Without a scalar, the shadow serves if its Y is exactly the sign extension of
                // the integer. For -5 (0xFFFFFFFB) that is Y = -1.0, leaving the precise number in
                // X.
                p = s.x / 65536.0;
                ok = true;
            }
        }
        if (ok) {
            V[i] = p;
            any = true;
        }
    }
    if (t->cv < 2) {
        for (int i = 0; i < 3; ++i) {
            T[i] = (double)t->translation[i];
            const uint32_t r = (t->cv == 0 ? 5 : 13) + i;
            // The trace holds the translation scaled by 4096; dividing recovers the register's
            // word for comparison with the shadows.
            const uint32_t e = (uint32_t)(t->translation[i] / 4096);
            const PGXPScalar& sc = g_gtc_s[r];
            const PGXPValue& s = g_gtc[r];
            const uint16_t xy = PGXP_X_VALID | PGXP_Y_VALID;
            if (current(sc) && sc.guest == e) {
                T[i] = sc.value * 4096.0;
                any = true;
            } else if (current(s) && s.raw == e && (s.flags & xy) == xy && (e <= 0xFFFFu || (int32_t)e == (int16_t)e) &&
                       s.y == (int32_t)(e & 0xFFFF0000u)) {
                // A word from 0x8000 to 0xFFFF is a zero-extended half whose X was read as signed.
                // For 0xFFF0, X is about -16 and adding 65536 gives about 65520.
                T[i] = (s.x / 65536.0 + (e >= 0x8000u && e <= 0xFFFFu ? 65536.0 : 0.0)) * 4096.0;
                any = true;
            }
        }
    }
    plain_results(t);
    if (!any) return;
    static const uint32_t kOver[3] = {(1u << 30) | (1u << 27), (1u << 29) | (1u << 26), (1u << 28) | (1u << 25)};
    static const uint32_t kIrSat[3] = {1u << 24, 1u << 23, 1u << 22};
    for (int i = 0; i < 3; ++i) {
        // The integer sum is recomputed, and a precise value is attached if it reproduces the
        // guest's MAC without overflow.
        const int64_t isum = t->translation[i] + (int64_t)t->matrix[3 * i] * t->vector[0] +
                             (int64_t)t->matrix[3 * i + 1] * t->vector[1] +
                             (int64_t)t->matrix[3 * i + 2] * t->vector[2];
        const bool ok = !(t->flag & kOver[i]) && (int32_t)(isum >> t->shift) == t->mac[i];
        if (!ok) {
            if (i == 2) return;  // MAC3 and IR3 scalars already invalid
            continue;
        }
        // For example T = 40960, one matrix element of 4096 and a precise 2.5 give (40960 + 10240)
        // / 4096 = 12.5, where the guest's MAC is 12.
        const double v =
            (T[i] + M[3 * i] * V[0] + M[3 * i + 1] * V[1] + M[3 * i + 2] * V[2]) / (t->shift == 12 ? 4096.0 : 1.0);
        g_gte_s[25 + i] = PGXPScalar{v, (uint32_t)t->mac[i], g_gen};
        // A saturated IR no longer equals its MAC, so it gets no scalar.
        if (!(t->flag & kIrSat[i]) && t->ir[i] == t->mac[i]) g_gte_s[9 + i] = PGXPScalar{v, (uint32_t)t->ir[i], g_gen};
    }
}

// Returns 0 to accept, 1 when an axis fails its integer window and 2 when it exceeds the
// tolerance. vertex_lookup treats depth differently for 1 and 2.
int pgxp_accept(int32_t x, int32_t y, int32_t gx, int32_t gy, uint32_t raw, uint16_t flags) {
    const bool rx = flags & PGXP_X_ROUNDED, ry = flags & PGXP_Y_ROUNDED;
    if (!axis_ok(x, gx, raw & 0xFFFFu, rx) || !axis_ok(y, gy, raw >> 16, ry)) return 1;
    // Written as a negated comparison so that a NaN tolerance turns the test off, as a negative
    // one does.
    if (!(g_tolerance >= 0)) return 0;
    if (beyond_tolerance(x, gx, rx) || beyond_tolerance(y, gy, ry)) return 2;
    return 0;
}

int pgxp_gte_nclip_precise(uint32_t w0, uint32_t w1, uint32_t w2, int64_t* out) {
    if (!g_pgxp_active) return 0;
    const uint32_t w[3] = {w0, w1, w2};
    int64_t x[3], y[3];
    for (int i = 0; i < 3; ++i) {
        const PGXPValue& s = g_gte[12 + i];
        // One unusable vertex refuses the whole triangle, because mixing precise and integer
        // corners could flip its winding.
        if (!current(s) || (s.flags & 3) != 3 || s.raw != w[i]) return 0;
        if (pgxp_accept(s.x, s.y, (int16_t)(w[i] & 0xFFFFu), (int16_t)(w[i] >> 16), w[i], s.flags) != 0) return 0;
        x[i] = s.x;
        y[i] = s.y;
    }
    // Both factors are 16.16, so the result is the guest's area scaled by 2^32: corners (0,0),
    // (2,0), (0,2) give 4 * 2^32.
    if (out) *out = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    count(PGXP_ST_NCLIP_PRECISE);
    return 1;
}

int pgxp_get_gte_sxy_checked(uint32_t i, uint32_t word, int check, int32_t* x, int32_t* y) {
    if (i > 3) return 0;
    const PGXPValue& s = g_gte[12 + i];
    if (!current(s) || (s.flags & 3) != 3 || (check && s.raw != word)) return 0;
    if (x) *x = s.x;
    if (y) *y = s.y;
    return 1;
}

int pgxp_get_gte_sxy(uint32_t i, int32_t* x, int32_t* y) { return pgxp_get_gte_sxy_checked(i, 0, 0, x, y); }

int pgxp_get_gte_projection(uint32_t i, uint32_t word, void* out16) {
    if (i > 3 || !g_enabled || !g_projection_tracking) return 0;
    const PGXPValue& s = g_gte[12 + i];
    if (!current(s) || s.raw != word || (s.flags & 0x0B) != 0x0B) return 0;
    if (out16) std::memcpy(out16, s.proj, 16);
    return 1;
}

void pgxp_store_gte_reg(uint32_t address, uint32_t reg) {
    if (!g_pgxp_active) return;
    PGXPValue* s = slot_logged(address);
    if (!s) return;
    const PGXPValue& r = g_gte[reg & 31u];
    // A stale register shadow leaves the memory slot as it was; the lookups compare its raw word
    // before using it.
    if (!current(r)) return;
    count(PGXP_ST_SWC2_STORES);
    *s = r;
}

int pgxp_store_flagged_gte_sxy(uint32_t a, uint32_t n, uint32_t w, uint32_t st) {
    // The stored word may differ from the register in bits 11 to 15 of each half, but the 11-bit
    // coordinates must be equal.
    if (!g_pgxp_active || n < 12 || n > 15 || (a & 3u) || ((w ^ st) & 0x07FF07FFu)) return 0;
    const PGXPValue& r = g_gte[n];
    if (!current(r) || r.raw != w || r.z == 0 || (r.flags & 7) != 7) return 0;
    // The shadow moves with the changed bits: half 0x0005 stored as 0x0805 adds 2048 pixels, which
    // vertex_lookup takes off again. Setting bit 15 instead would pass the int32_t range and is
    // refused below.
    const int64_t x = (int64_t)r.x + ((int64_t)(st & 0xFFFFu) - (int64_t)(w & 0xFFFFu)) * 65536;
    const int64_t y = (int64_t)r.y + ((int64_t)(st >> 16) - (int64_t)(w >> 16)) * 65536;
    if (x != (int32_t)x || y != (int32_t)y) return 0;
    PGXPValue* s = slot_logged(a);
    if (!s) return 0;
    *s = r;
    s->x = (int32_t)x;
    s->y = (int32_t)y;
    s->raw = st;
    return 1;
}

int pgxp_get_precise_vertex(uint32_t a, uint32_t w, int32_t x, int32_t y, int32_t* px, int32_t* py, uint16_t* depth) {
    return vertex_lookup(a, w, x, y, px, py, depth, true);
}

int pgxp_probe_precise_vertex(uint32_t a, uint32_t w, int32_t x, int32_t y) {
    return vertex_lookup(a, w, x, y, nullptr, nullptr, nullptr, false);
}

int pgxp_load_precise_word(uint32_t a, uint32_t w, int32_t* x, int32_t* y, uint16_t* depth) {
    if (!g_enabled) return 0;
    count(PGXP_ST_WORD_LOOKUPS);
    const PGXPValue* s = slot(a);
    if (!s || !current(*s)) {
        count(PGXP_ST_WORD_UNTRACKED);
        pgxp_word_miss_note(a, w, s, 1);
        return 0;
    }
    if (s->raw != w) {
        count(PGXP_ST_WORD_MISMATCH);
        pgxp_word_miss_note(a, w, s, 2);
        return 0;
    }
    if ((s->flags & 3) != 3) {
        count(PGXP_ST_WORD_PARTIAL);
        pgxp_word_miss_note(a, w, s, 3);
        return 0;
    }
    // Coordinates are written before the depth test, so a return of 0 for missing depth still
    // delivers them. The earlier misses write nothing.
    if (x) *x = s->x;
    if (y) *y = s->y;
    if (depth) *depth = (s->flags & PGXP_Z_VALID) ? (uint16_t)s->z : 0;
    if ((s->flags & PGXP_Z_VALID) && s->z != 0) {
        count(PGXP_ST_WORD_HIT);
        return 1;
    }
    count(PGXP_ST_WORD_NO_Z);
    pgxp_word_miss_note(a, w, s, 4);
    return 0;
}

int pgxp_load_projection(uint32_t a, uint32_t w, void* out16) {
    const PGXPValue* s = slot(a);
    if (!s || !g_enabled || !g_projection_tracking || !current(*s) || s->raw != w || (s->flags & 0x0B) != 0x0B)
        return 0;
    if (out16) std::memcpy(out16, s->proj, 16);
    return 1;
}

void pgxp_test_seed_gte_sxy(uint32_t i, uint32_t raw, int32_t x, int32_t y, int32_t z, int cur) {
    if (i > 3) return;
    PGXPValue& s = g_gte[12 + i];
    s.x = x;
    s.y = y;
    s.z = (int16_t)z;
    s.flags = z != 0 ? 7 : 3;
    s.raw = raw;
    // Generation 0 stands for a stale entry. Seeding index 2 does not refresh the mirror at index
    // 3.
    s.gen = cur ? g_gen : 0;
}

int pgxp_test_get_gte_sxy(uint32_t i, uint32_t* raw, int32_t* x, int32_t* y, int32_t* z, int* valid) {
    if (i > 3) return 0;
    const PGXPValue& s = g_gte[12 + i];
    if (raw) *raw = s.raw;
    if (x) *x = s.x;
    if (y) *y = s.y;
    if (z) *z = s.z;
    if (valid) *valid = current(s) && (s.flags & 3) != 0;
    return 1;
}

}  // extern "C"
