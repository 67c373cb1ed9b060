/*
 * Estimates how each camera view moved between two lists of projected triangles and places the
 * second list's vertices at a moment between them. fg_cam_fit pairs vertices by key, fits one
 * rigid motion per view and gives every vertex a kind; fg_cam_place then needs that fit, those
 * kinds and the same base list to turn a fraction x into screen positions. The fitted motion
 * carries a point of the first list to the base list, so x = 0 stands for the first and x = 1 for
 * the base. Triangles without keys take a separate path, matched by draw hash and interpolated on
 * the screen.
 */
#include "render/effects/frame_gen_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// One keyed vertex as the matching sees it. The dist member travels along for the inlier tolerance
// but takes no part in ordering or equality.
struct Gathered {
    uint32_t key;
    float x, y, z, dist;
};

// One non-zero vertex key is enough to count the triangle as projected. Triangles with three zero
// keys open no view in fg_cam_fit and are the ones fg_hud_lerp handles.
int has_key(const FgPrim& p) { return p.key[0] || p.key[1] || p.key[2]; }

// A total order (numbers before NaN) so that sorting stays sound on any input.
int cmp_f(float a, float b) {
    const bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
    return a < b ? -1 : (a > b ? 1 : 0);
}

// The key comes first so that all entries of one key lie side by side; fg_cam_fit relies on this
// when it searches the sorted array by key alone.
int src_cmp(const Gathered& a, const Gathered& b) {
    if (a.key != b.key) return a.key < b.key ? -1 : 1;
    if (int c = cmp_f(a.x, b.x)) return c;
    if (int c = cmp_f(a.y, b.y)) return c;
    return cmp_f(a.z, b.z);
}

// Exact; an unordered comparison counts as different.
bool same_point(const Gathered& a, const Gathered& b) { return a.key == b.key && a.x == b.x && a.y == b.y && a.z == b.z; }

// Collects the keyed vertices of one view, sorted by src_cmp and without exact duplicates. A
// corner shared by several triangles thus counts once, and no longer competes with its own copy
// when the nearest and second nearest partners are compared.
void gather(const FgPrimList* l, uint32_t id, std::vector<Gathered>* out) {
    out->clear();
    for (uint32_t i = 0; i < l->count; ++i) {
        const FgPrim& p = l->p[i];
        if (p.view_id != id) continue;
        for (int j = 0; j < 3; ++j)
            if (p.key[j]) out->push_back({p.key[j], p.v[j][0], p.v[j][1], p.v[j][2], p.dist[j]});
    }
    std::sort(out->begin(), out->end(), [](const Gathered& a, const Gathered& b) { return src_cmp(a, b) < 0; });
    // Compacts in place: sorting has put equal points next to each other, so comparing with the
    // last kept entry finds each duplicate. Points holding a NaN equal nothing and all stay.
    size_t kept = 0;
    for (size_t i = 0; i < out->size(); ++i)
        if (kept == 0 || !same_point((*out)[i], (*out)[kept - 1])) (*out)[kept++] = (*out)[i];
    out->resize(kept);
}

// Row-major matrix of a quaternion stored w first. The formula holds for unit length, so callers
// normalise beforehand.
void quat_matrix(const double q[4], double r[9]) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    r[0] = 1 - 2 * (y * y + z * z), r[1] = 2 * (x * y - w * z), r[2] = 2 * (x * z + w * y);
    r[3] = 2 * (x * y + w * z), r[4] = 1 - 2 * (x * x + z * z), r[5] = 2 * (y * z - w * x);
    r[6] = 2 * (x * z - w * y), r[7] = 2 * (y * z + w * x), r[8] = 1 - 2 * (x * x + y * y);
}

// The output must not overlap v, because out[0] is written before v is read for the next row.
void mat_vec(const double m[9], const double v[3], double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = m[3 * i] * v[0] + m[3 * i + 1] * v[1] + m[3 * i + 2] * v[2];
}

// a x b^T style product of 3 x 3 matrices, a times the transpose of b.
void mat_mul_bt(const double a[9], const double b[9], double out[9]) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[3 * i + j] = a[3 * i] * b[3 * j] + a[3 * i + 1] * b[3 * j + 1] + a[3 * i + 2] * b[3 * j + 2];
}

// Angle in radians, 0 to pi. The absolute value makes q and -q, which are the same rotation, give
// the same angle, and the minimum keeps a w rounded slightly above 1 inside the domain of acos.
double quat_angle(const double q[4]) { return 2 * std::acos(std::min(std::fabs(q[0]), 1.0)); }

// The rotation by x times the angle of q, about the same axis.
void partial_rotation(const double q[4], double x, double out[9]) {
    const double w = q[0];
    // The sine of half the angle, which is also the length of the vector part. Near zero the axis
    // cannot be recovered by dividing by it, so the result is the identity.
    const double s = std::sqrt(std::max(0.0, 1 - w * w));
    if (s <= 1e-9) {
        const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::memcpy(out, id, sizeof id);
        return;
    }
    // quat_angle measures the short way round, so for a negative w the axis has to be flipped to
    // match. For a turn of 0.2 and x = 0.5, half becomes 0.05 and the resulting rotation is 0.1.
    const double sign = w < 0 ? -1.0 : 1.0;
    const double half = 0.5 * x * quat_angle(q);
    const double qx[4] = {std::cos(half), sign * q[1] / s * std::sin(half), sign * q[2] / s * std::sin(half),
                          sign * q[3] / s * std::sin(half)};
    quat_matrix(qx, out);
}

// A view's motion prepared for one x: the full rotation r, the partial rotation times the inverse
// of r, the full translation t and x times t. A base point b goes to rx_rt * (b - t) + xt, which
// takes it back to the first list's camera and forward again by the fraction x.
struct ViewMotion {
    double r[9], rx_rt[9], t[3], xt[3];
};

void view_motion(const FgCamView& v, double x, ViewMotion* m) {
    double rx[9];
    quat_matrix(v.q, m->r);
    partial_rotation(v.q, x, rx);
    // The transpose of a rotation is its inverse, so this product undoes the full turn and applies
    // the partial one in a single matrix. At x = 1 it is the identity up to rounding.
    mat_mul_bt(rx, m->r, m->rx_rt);
    for (int i = 0; i < 3; ++i) m->t[i] = v.t[i], m->xt[i] = x * v.t[i];
}

// The edges are inclusive, hence the + 1: 0 to 319 is 320 wide. An inverted or NaN rectangle has
// area 0.
float view_area(const float a[4]) {
    const float w = a[2] - a[0] + 1, h = a[3] - a[1] + 1;
    return w > 0 && h > 0 ? w * h : 0.0f;
}

// Doubles from floor until n fits: n = 100 with a floor of 64 gives 128. The floor has to be a
// power of two itself, since the hash tables use size - 1 as their index mask.
uint32_t pow2_at_least(uint64_t n, uint32_t floor) {
    uint64_t p = floor;
    while (p < n) p <<= 1;
    return static_cast<uint32_t>(p);
}

// Rounds to sixteenths of a pixel, so positions that differ by float noise usually share a table
// key: 10.01 and 10.02 both become 160.
int32_t q16(float v) { return static_cast<int32_t>(std::floor(v * 16.0f + 0.5f)); }

uint32_t pos_hash(uint32_t x, uint32_t y) { return (x * 73856093u) ^ (y * 19349663u); }

// A slot of an open-addressing table that sums displacements per screen position; dividing by
// count gives their mean.
struct SumEntry {
    uint32_t x, y;
    double dx, dy;
    uint32_t count;  // 0: empty
};

// Returns the slot of this position or claims the first empty one on its probe path. The caller
// has to raise count, as a slot with count 0 still reads as empty. The probing ends only at a
// match or an empty slot, so tables are made at least twice as large as the number of insertions.
SumEntry* sum_find(std::vector<SumEntry>& table, uint32_t x, uint32_t y) {
    const uint32_t mask = static_cast<uint32_t>(table.size()) - 1;
    for (uint32_t h = pos_hash(x, y) & mask;; h = (h + 1) & mask) {
        SumEntry& e = table[h];
        if (e.count == 0 || (e.x == x && e.y == y)) {
            e.x = x, e.y = y;
            return &e;
        }
    }
}

// Like sum_find but without claiming a slot: reaching an empty one proves that the position was
// not added, because nothing is ever removed from a table.
SumEntry* sum_lookup(std::vector<SumEntry>& table, uint32_t x, uint32_t y) {
    const uint32_t mask = static_cast<uint32_t>(table.size()) - 1;
    for (uint32_t h = pos_hash(x, y) & mask;; h = (h + 1) & mask) {
        SumEntry& e = table[h];
        if (e.count == 0) return nullptr;
        if (e.x == x && e.y == y) return &e;
    }
}

}  // namespace

// FNV-1a over the words, low byte first, so the result does not depend on the host's byte order.
// Passing an earlier result as the seed continues that hash.
uint32_t fg_hash(uint32_t seed, const uint32_t* words, int n) {
    uint32_t h = seed;
    for (int i = 0; i < n; ++i)
        for (int b = 0; b < 4; ++b) h = (h ^ ((words[i] >> (8 * b)) & 0xFFu)) * 16777619u;
    return h;
}

// Keeps the allocated buffer, so refilling the list needs no new allocation until it outgrows its
// capacity.
void fg_prims_reset(FgPrimList* l) { l->count = 0; }

// Appends a copy of the record and returns 1, or returns 0 with the list unchanged when it cannot
// grow. The record must not lie in the list's own buffer, which realloc may move before the copy
// is made.
int fg_prims_add(FgPrimList* l, const FgPrim* prim) {
    if (l->count == l->cap) {
        const uint32_t cap = l->cap ? l->cap * 2 : 1024;
        // Doubling 2^31 wraps to 0 in 32 bits; this catches it before the buffer would be shrunk.
        if (cap < l->cap) return 0;
        void* p = std::realloc(l->p, sizeof(FgPrim) * static_cast<size_t>(cap));
        if (!p) return 0;
        l->p = static_cast<FgPrim*>(p);
        l->cap = cap;
    }
    l->p[l->count++] = *prim;
    return 1;
}

// Leaves an empty list that fg_prims_add can fill again.
void fg_prims_free(FgPrimList* l) {
    std::free(l->p);
    *l = FgPrimList{};
}

// The values are assigned by position, so they have to follow the member order of FgCamOptions.
void fg_cam_defaults(FgCamOptions* o) {
    *o = FgCamOptions{64, 1.0f, 0.5f, 24, 0.35f, 0.5f, 0.25f, 0, 0};
}

// Least-squares rotation and translation, without scale, that carry the chosen points of a onto
// those of b. The rotation comes from Horn's quaternion method: it is the eigenvector of a
// symmetric 4 x 4 matrix for its largest eigenvalue. Writes the unit quaternion, w first, to
// out[0..3] and the translation to out[4..6]; returns 0 without touching out when there are no
// points or no usable eigenvector.
int fit_rigid(const float* a_xyz, const float* b_xyz, const uint32_t* idx, unsigned n, double out[7]) {
    if (n == 0) return 0;
    double ca[3] = {0, 0, 0}, cb[3] = {0, 0, 0};
    for (unsigned i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) ca[k] += a_xyz[3 * idx[i] + k], cb[k] += b_xyz[3 * idx[i] + k];
    // With both sets moved to their centroids the rotation can be solved on its own; the
    // translation follows from the centroids at the end.
    for (int k = 0; k < 3; ++k) ca[k] /= n, cb[k] /= n;
    double s[3][3] = {};
    for (unsigned i = 0; i < n; ++i) {
        double a[3], b[3];
        for (int k = 0; k < 3; ++k) a[k] = a_xyz[3 * idx[i] + k] - ca[k], b[k] = b_xyz[3 * idx[i] + k] - cb[k];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) s[r][c] += a[r] * b[c];
    }
    const double sxx = s[0][0], sxy = s[0][1], sxz = s[0][2], syx = s[1][0], syy = s[1][1], syz = s[1][2],
                 szx = s[2][0], szy = s[2][1], szz = s[2][2];
    double m[4][4] = {
        {sxx + syy + szz, syz - szy, szx - sxz, sxy - syx},
        {syz - szy, sxx - syy - szz, sxy + syx, szx + sxz},
        {szx - sxz, sxy + syx, -sxx + syy - szz, syz + szy},
        {sxy - syx, szx + sxz, syz + szy, -sxx - syy + szz},
    };
    // Starts as the identity and collects every rotation applied to m, so that its columns end up
    // as the eigenvectors.
    double v[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    // Cyclic Jacobi rotations.
    for (int sweep = 0; sweep < 50; ++sweep) {
        double off = 0;
        for (int p = 0; p < 4; ++p)
            for (int q = p + 1; q < 4; ++q) off += m[p][q] * m[p][q];
        // The squared off-diagonal elements vanish as m becomes diagonal. This is the normal way
        // out; the sweep limit bounds the work if the values are too large to get below the
        // threshold.
        if (off < 1e-30) break;
        for (int p = 0; p < 4; ++p)
            for (int q = p + 1; q < 4; ++q) {
                if (std::fabs(m[p][q]) < 1e-300) continue;
                const double theta = (m[q][q] - m[p][p]) / (2 * m[p][q]);
                // The smaller root of the quadratic for the tangent, at most 1 in size, so each
                // rotation is 45 degrees or less, which keeps the iteration stable.
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), sn = t * c;
                // The columns and then the rows of m are rotated, which keeps it symmetric and
                // clears m[p][q]. Both old values are read before either is overwritten.
                for (int k = 0; k < 4; ++k) {
                    const double mkp = m[k][p], mkq = m[k][q];
                    m[k][p] = c * mkp - sn * mkq;
                    m[k][q] = sn * mkp + c * mkq;
                }
                for (int k = 0; k < 4; ++k) {
                    const double mpk = m[p][k], mqk = m[q][k];
                    m[p][k] = c * mpk - sn * mqk;
                    m[q][k] = sn * mpk + c * mqk;
                }
                for (int k = 0; k < 4; ++k) {
                    const double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = c * vkp - sn * vkq;
                    v[k][q] = sn * vkp + c * vkq;
                }
            }
    }
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (m[i][i] > m[best][best]) best = i;
    double q[4] = {v[0][best], v[1][best], v[2][best], v[3][best]};
    const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // Written as a negation so that a NaN length fails as well.
    if (!(len > 0)) return 0;
    // Of the two quaternions for the same rotation, the one with w not negative is returned.
    const double sign = q[0] < 0 ? -1.0 : 1.0;
    for (double& e : q) e = e / len * sign;
    double r[9], rca[3];
    quat_matrix(q, r);
    mat_vec(r, ca, rca);
    for (int k = 0; k < 4; ++k) out[k] = q[k];
    // The rotated centroid of a has to land on the centroid of b, which fixes the translation.
    for (int k = 0; k < 3; ++k) out[4 + k] = cb[k] - rca[k];
    return 1;
}

// Fits a camera per view and sorts the base vertices into kinds. Each view goes through pairing,
// random trials, refinement and plausibility checks, and its vertices are placed once it has
// passed. The verts array needs three entries per base triangle. Returns 0 with a reason when
// there are no views, too many, or a view with at least min_pairs triangles fails and partial
// results are not accepted; smaller views may fail without failing the fit, and their vertices
// stay where they are.
int fg_cam_fit(const FgPrimList* first, const FgPrimList* base, const FgCamOptions* opts, FgCamFit* out,
               FgVertPlace* verts) {
    *out = FgCamFit{};
    // Copied into the result because fg_cam_place gets no options.
    out->small_view_freeze = static_cast<uint32_t>(opts->small_view_freeze);
    out->prims = base->count;
    for (uint32_t i = 0; i < 3 * base->count; ++i) verts[i] = FgVertPlace{0, -1, 0, {0, 0, 0}};

    // Keyed base triangles per view. The count decides whether a view that fails is large enough
    // to reject the whole fit.
    uint32_t records[FG_MAX_VIEWS] = {};
    uint32_t nviews = 0;
    for (uint32_t i = 0; i < base->count; ++i) {
        const FgPrim& p = base->p[i];
        if (!has_key(p)) continue;
        uint32_t g = 0;
        while (g < nviews && out->view[g].id != p.view_id) ++g;
        if (g == nviews) {
            if (nviews == FG_MAX_VIEWS) {
                out->reason = "too many views";
                return 0;
            }
            out->view[g].id = p.view_id;
            // A unit quaternion without translation, so a view that gets no fit still describes a
            // valid motion, namely none.
            out->view[g].q[0] = 1;  // no rotation until fitted
            std::memcpy(out->view[g].area, p.area, sizeof p.area);
            ++nviews;
        }
        ++records[g];
    }
    if (nviews == 0) {
        out->reason = "no projections";
        return 0;
    }
    out->views = nviews;

    // Holds the reason of the first sufficiently large view that failed; later failures do not
    // replace it.
    const char* failed = nullptr;
    std::vector<Gathered> fa, fb;
    std::vector<int32_t> partner;  // per base entry: the pair that holds it, -1 none
    std::vector<uint32_t> pa, pb;  // pairs: first entry, base entry
    std::vector<float> axyz, bxyz;
    std::vector<uint8_t> inlier;
    std::vector<uint32_t> sel;
    for (uint32_t g = 0; g < nviews; ++g) {
        FgCamView& view = out->view[g];
        try {
            gather(first, view.id, &fa);
            gather(base, view.id, &fb);
            view.unique = static_cast<uint32_t>(fb.size());
            partner.assign(fb.size(), -1);
            pa.clear(), pb.clear();
            // Each base point looks for the nearest point of the same key in the first list.
            // Several base points may settle on the same partner, since nothing marks one as
            // taken.
            for (uint32_t b = 0; b < fb.size(); ++b) {
                const Gathered& e = fb[b];
                auto lo = std::lower_bound(fa.begin(), fa.end(), e.key,
                                           [](const Gathered& a, uint32_t k) { return a.key < k; });
                double nearest = INFINITY, second = INFINITY;
                int64_t at = -1;
                for (auto it = lo; it != fa.end() && it->key == e.key; ++it) {
                    const double dx = it->x - e.x, dy = it->y - e.y, dz = it->z - e.z;
                    const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
                    if (at < 0 || d < nearest) {
                        if (at >= 0) second = nearest;
                        nearest = d;
                        at = it - fa.begin();
                    } else if (d < second) {
                        second = d;
                    }
                }
                // Ambiguous matches are dropped: the nearest candidate counts when it is the sole
                // one or at most half as far away as the second. Distances 3 and 10 make a pair, 6
                // and 10 do not.
                if (at >= 0 && (second == INFINITY || nearest <= 0.5 * second)) {
                    // Remembers the pair's index, not the partner itself, so the placement below
                    // can reach both the partner and the inlier flag through it.
                    partner[b] = static_cast<int32_t>(pa.size());
                    pa.push_back(static_cast<uint32_t>(at));
                    pb.push_back(b);
                }
            }
            const uint32_t pairs = static_cast<uint32_t>(pa.size());
            view.pairs = pairs;
            axyz.resize(3 * static_cast<size_t>(pairs));
            bxyz.resize(3 * static_cast<size_t>(pairs));
            inlier.assign(pairs, 0);
            sel.clear();
            for (uint32_t i = 0; i < pairs; ++i) {
                const Gathered &a = fa[pa[i]], &b = fb[pb[i]];
                axyz[3 * i] = a.x, axyz[3 * i + 1] = a.y, axyz[3 * i + 2] = a.z;
                bxyz[3 * i] = b.x, bxyz[3 * i + 1] = b.y, bxyz[3 * i + 2] = b.z;
            }
        } catch (const std::bad_alloc&) {
            // Running out of memory costs this view alone; the loop goes on with the next.
            view.reason = "out of memory";
            if (!failed && records[g] >= static_cast<uint32_t>(opts->min_pairs)) failed = view.reason;
            continue;
        }
        const uint32_t pairs = view.pairs;
        // Zero pairs are refused even if min_pairs is 0, because the draws below take a remainder
        // by the number of pairs.
        if (pairs < static_cast<uint32_t>(opts->min_pairs) || pairs == 0)
            view.reason = "few pairs";
        else if (opts->iterations < 1)
            view.reason = "no consistent camera";
        if (view.reason) {
            if (!failed && records[g] >= static_cast<uint32_t>(opts->min_pairs)) failed = view.reason;
            continue;
        }

        // Counts (and flags, when asked) the pairs the model carries within tolerance.
        auto count_inliers = [&](const double model[7], uint8_t* flags) {
            double r[9];
            quat_matrix(model, r);
            uint32_t n = 0;
            for (uint32_t i = 0; i < pairs; ++i) {
                const double a[3] = {axyz[3 * i], axyz[3 * i + 1], axyz[3 * i + 2]};
                double ra[3];
                mat_vec(r, a, ra);
                const Gathered& b = fb[pb[i]];
                const double ex = ra[0] + model[4] - b.x, ey = ra[1] + model[5] - b.y, ez = ra[2] + model[6] - b.z;
                // Turns a tolerance on the screen into one in space at the point's depth, as a
                // projection scales by dist / z. At z = 2000, dist = 500 and a tolerance of 1 the
                // limit is 2000 * 1 / 500 = 4 units.
                const double lim = std::max(std::fabs(static_cast<double>(b.z)), 1.0) * opts->tolerance /
                                   std::max(static_cast<double>(b.dist), 1.0);
                const bool in = ex * ex + ey * ey + ez * ez < lim * lim;
                if (flags) flags[i] = in;
                n += in;
            }
            return n;
        };

        // Seeded from the pair count alone, so the same input gives the same camera every time.
        uint32_t s = pairs ^ 2654435769u;
        double best[7] = {};
        uint32_t best_n = 0;
        for (int round = 0; round < opts->iterations; ++round) {
            // The three draws are successive steps of one linear congruential generator, with two
            // and three steps folded into single formulas: 389569705 is 1664525 squared modulo
            // 2^32. The constants therefore belong together and cannot be changed one by one. The
            // shift drops the low bits, which repeat soonest in such a generator.
            const uint32_t i0 = ((1664525u * s + 1013904223u) >> 8) % pairs;
            const uint32_t i1 = ((389569705u * s + 1196435762u) >> 8) % pairs;
            s = 0xAF490A95u * s + 0xD1CCF6E9u;
            const uint32_t i2 = (s >> 8) % pairs;
            // A repeated index leaves too few points to fix a rotation. The round is spent all the
            // same, and with one or two pairs every round ends here.
            if (i0 == i1 || i0 == i2 || i1 == i2) continue;
            const uint32_t three[3] = {i0, i1, i2};
            double model[7];
            if (!fit_rigid(axyz.data(), bxyz.data(), three, 3, model)) continue;
            const uint32_t n = count_inliers(model, nullptr);
            if (n > best_n) best_n = n, std::memcpy(best, model, sizeof best);
        }
        // Three inliers are the least that a trial of three points should explain; below that no
        // trial produced a usable model.
        if (best_n < 3) {
            view.reason = "no consistent camera";
            if (!failed && records[g] >= static_cast<uint32_t>(opts->min_pairs)) failed = view.reason;
            continue;
        }
        // The best trial rests on three points and carries their noise. Refitting to all of its
        // inliers averages that out, and the second pass does so again with the inliers of the
        // improved model.
        for (int refine = 0; refine < 2; ++refine) {
            count_inliers(best, inlier.data());
            sel.clear();
            for (uint32_t i = 0; i < pairs; ++i)
                if (inlier[i]) sel.push_back(i);
            double model[7];
            if (sel.size() >= 3 && fit_rigid(axyz.data(), bxyz.data(), sel.data(), static_cast<unsigned>(sel.size()), model))
                std::memcpy(best, model, sizeof best);
        }
        // The last refit may have changed the model, so the flags are taken anew; the placement
        // below reads them.
        view.inliers = count_inliers(best, inlier.data());
        for (int k = 0; k < 4; ++k) view.q[k] = best[k];
        for (int k = 0; k < 3; ++k) view.t[k] = best[4 + k];

        double median = 0;
        if (!fb.empty()) {
            float zmin = fb[0].z, zmax = fb[0].z;
            for (const Gathered& e : fb) zmin = std::min(zmin, e.z), zmax = std::max(zmax, e.z);
            if (zmax > zmin) {
                // An approximate median depth from 64 equal bins, without sorting by z. The factor
                // 63.999 puts the largest depth into bin 63. With depths from 0 to 6400 and the
                // middle reached in bin 10, the result is 6400 * 10.5 / 64 = 1050.
                uint32_t hist[64] = {};
                for (const Gathered& e : fb) {
                    const int bin = static_cast<int>((e.z - zmin) / (zmax - zmin) * 63.999f);
                    hist[std::clamp(bin, 0, 63)]++;
                }
                uint32_t run = 0;
                int bin = 63;
                for (int i = 0; i < 64; ++i) {
                    run += hist[i];
                    if (2 * run >= fb.size()) {
                        bin = i;
                        break;
                    }
                }
                median = zmin + (static_cast<double>(zmax) - zmin) * (bin + 0.5) / 64;
            } else {
                median = zmin;
            }
        }

        // The translation is judged against the scene's depth because its units mean nothing
        // alone: with a median of 1000 and max_move 0.25, moves up to 250 pass. The test is
        // skipped when the median is not positive.
        const double tlen = std::sqrt(view.t[0] * view.t[0] + view.t[1] * view.t[1] + view.t[2] * view.t[2]);
        if (pairs * opts->inlier_ratio > view.inliers || view.inliers < static_cast<uint32_t>(opts->min_pairs))
            view.reason = "few inliers";
        else if (quat_angle(view.q) > opts->max_turn)
            view.reason = "camera turned too far";
        else if (median > 0 && tlen > median * opts->max_move)
            view.reason = "camera moved too far";
        if (view.reason) {
            if (!failed && records[g] >= static_cast<uint32_t>(opts->min_pairs)) failed = view.reason;
            continue;
        }
        view.ok = 1;

        // Keyed vertices of an accepted view follow the camera unless their pair shows another
        // motion, so even vertices without a partner get a place.
        for (uint32_t i = 0; i < base->count; ++i) {
            const FgPrim& p = base->p[i];
            if (p.view_id != view.id) continue;
            for (int j = 0; j < 3; ++j) {
                if (!p.key[j]) continue;
                FgVertPlace& vp = verts[3 * i + j];
                vp.view = static_cast<int8_t>(g);
                vp.kind = FG_PLACE_CAMERA;
                // Found again in fb by its exact values, using the order it was sorted by. The
                // zero for dist is harmless since src_cmp ignores that member.
                const Gathered e{p.key[j], p.v[j][0], p.v[j][1], p.v[j][2], 0};
                auto it = std::lower_bound(fb.begin(), fb.end(), e,
                                           [](const Gathered& a, const Gathered& b) { return src_cmp(a, b) < 0; });
                if (it == fb.end() || !same_point(*it, e)) continue;
                const int32_t pair = partner[it - fb.begin()];
                if (pair < 0) continue;
                vp.paired = 1;
                const Gathered& a = fa[pa[pair]];
                // A fitted camera is only near the truth; what did not move must not move between.
                vp.still = a.x == e.x && a.y == e.y && a.z == e.z;
                // An inlier agrees with the camera and keeps that kind.
                if (inlier[pair]) continue;
                const double dx = a.x - e.x, dy = a.y - e.y, dz = a.z - e.z;
                // A pair the camera does not explain is taken as an object moving by itself,
                // provided the step is small for its depth: at z = 1000 and a ratio of 0.25, less
                // than 251 units. A larger step leaves the vertex with the camera.
                if (std::sqrt(dx * dx + dy * dy + dz * dz) < std::fabs(e.z) * opts->object_ratio + 1) {
                    vp.kind = FG_PLACE_OBJECT;
                    vp.other[0] = a.x, vp.other[1] = a.y, vp.other[2] = a.z;
                }
            }
        }
    }

    if (failed) {
        // With partial_views set, one accepted view is enough to go on; otherwise all vertices go
        // back to unchanged and the fit is refused.
        bool any_ok = false;
        for (uint32_t g = 0; g < nviews; ++g) any_ok |= out->view[g].ok != 0;
        if (!(opts->partial_views && any_ok)) {
            for (uint32_t i = 0; i < 3 * base->count; ++i) verts[i].kind = FG_PLACE_UNCHANGED;
            out->reason = failed;
            return 0;
        }
        for (uint32_t i = 0; i < 3 * base->count; ++i)
            if (verts[i].view >= 0 && !out->view[verts[i].view].ok) verts[i] = FgVertPlace{0, -1, 0, {0, 0, 0}};
    }

    // Settles triangles whose corners would move differently. An unpaired corner beside an object
    // corner stops following the camera, and a corner without a key beside placed ones stops
    // standing still; both become neighbours whose motion fg_cam_place derives from the placed
    // vertices.
    for (uint32_t i = 0; i < base->count; ++i) {
        FgVertPlace* v = verts + 3 * i;
        if (v[0].kind == FG_PLACE_OBJECT || v[1].kind == FG_PLACE_OBJECT || v[2].kind == FG_PLACE_OBJECT)
            for (int j = 0; j < 3; ++j)
                if (v[j].kind == FG_PLACE_CAMERA && !v[j].paired) v[j].kind = FG_PLACE_NEIGHBOUR;
        const int placed = (v[0].kind != 0) + (v[1].kind != 0) + (v[2].kind != 0);
        if (placed == 1 || placed == 2) {
            // A corner without a key has no view of its own, so it inherits one from a placed
            // corner, the last in order that has one.
            const int8_t view = v[2].view >= 0 ? v[2].view : (v[1].view >= 0 ? v[1].view : v[0].view);
            for (int j = 0; j < 3; ++j)
                if (v[j].kind == FG_PLACE_UNCHANGED && !base->p[i].key[j]) v[j].kind = FG_PLACE_NEIGHBOUR, v[j].view = view;
        }
    }
    for (uint32_t i = 0; i < 3 * base->count; ++i) out->placed[verts[i].kind]++;
    out->ok = 1;
    return 1;
}

// Writes the screen positions of all base vertices for the fraction x; px and py need three
// entries per triangle. Displacements are worked out in stages (camera and objects, neighbours,
// welding, small views) and added at the end. With x at 1 or above, a refused fit or no memory for
// the displacements, the result is the base positions. The margins, if wanted, hold four values
// per view: left, top, right, bottom.
void fg_cam_place(const FgPrimList* base, FgCamFit* fit, const FgVertPlace* verts, double x, float* px, float* py,
                  float margins[16]) {
    if (margins) std::memset(margins, 0, 16 * sizeof(float));
    fit->clamped = fit->guessed = 0;
    const uint32_t nrec = base->count;
    for (uint32_t i = 0; i < nrec; ++i)
        for (int j = 0; j < 3; ++j) px[3 * i + j] = base->p[i].sx[j], py[3 * i + j] = base->p[i].sy[j];
    if (x >= 1 || !fit->ok) return;
    if (x < 0) x = 0;
    ViewMotion motion[FG_MAX_VIEWS];
    for (uint32_t g = 0; g < fit->views && g < FG_MAX_VIEWS; ++g) view_motion(fit->view[g], x, &motion[g]);

    const size_t nv = 3 * static_cast<size_t>(nrec);
    // Kept apart from px and py, because the later stages still match vertices by their unmoved
    // positions.
    std::vector<float> dx, dy;
    try {
        dx.assign(nv, 0.0f);
        dy.assign(nv, 0.0f);
    } catch (const std::bad_alloc&) {
        return;
    }
    // Neighbours are left out: their motion is derived from these two kinds and must not feed back
    // into it.
    auto placed = [&](size_t k) { return verts[k].kind == FG_PLACE_CAMERA || verts[k].kind == FG_PLACE_OBJECT; };
    size_t neighbours = 0;
    for (uint32_t i = 0; i < nrec; ++i) {
        const FgPrim& p = base->p[i];
        for (int j = 0; j < 3; ++j) {
            const size_t k = 3 * i + j;
            const FgVertPlace& vp = verts[k];
            if (vp.kind == FG_PLACE_NEIGHBOUR) ++neighbours;
            if (!placed(k) || vp.still) continue;
            const double b[3] = {p.v[j][0], p.v[j][1], p.v[j][2]};
            // The projection divides by this depth. Vertices nearer than 1, or with a NaN depth,
            // keep a zero displacement.
            if (!(b[2] >= 1)) continue;
            double q[3];
            if (vp.kind == FG_PLACE_OBJECT) {
                for (int c = 0; c < 3; ++c) q[c] = vp.other[c] + (b[c] - vp.other[c]) * x;
            } else {
                if (vp.view < 0 || static_cast<uint32_t>(vp.view) >= fit->views) continue;
                const ViewMotion& m = motion[vp.view];
                // Example without rotation: t = (8, 0, 0), x = 0.5 and b = (100, 0, 400) give d =
                // 92 and then q = 92 + 4 = 96 along the first axis. With dist = 200 the vertex
                // moves by 96 * 200 / 400 - 100 * 200 / 400 = -2 pixels.
                const double d[3] = {b[0] - m.t[0], b[1] - m.t[1], b[2] - m.t[2]};
                mat_vec(m.rx_rt, d, q);
                for (int c = 0; c < 3; ++c) q[c] += m.xt[c];
            }
            // Keeps a point from coming so near, or behind the camera, that its projection
            // explodes. A base depth of 1000 allows 250 at the least, one of 40 allows 16.
            const double zmin = std::max(0.25 * b[2], 16.0);
            if (q[2] < zmin) q[2] = zmin, fit->clamped++;
            const double dist = p.dist[j];
            // The difference of two projections, not a new position: the screen offset cancels
            // out, and the displacement goes to zero as x nears 1, so the base positions are met
            // without a jump.
            dx[k] = static_cast<float>(q[0] * dist / q[2] - b[0] * dist / b[2]);
            dy[k] = static_cast<float>(q[1] * dist / q[2] - b[1] * dist / b[2]);
        }
    }

    if (neighbours) {
        try {
            // Neighbours on an edge take the displacement interpolated along it.
            std::vector<uint8_t> reached(nv, 0);
            // The start value doubles as the limit: an edge has to pass within 0.75 pixel of the
            // vertex to move it.
            std::vector<float> best(nv, 0.75f);
            // Cells of 16 pixels. The clamp to -64 .. 128 limits the grid to 193 cells a side
            // however far out a vertex lies.
            auto cell = [](float v) { return std::clamp(static_cast<int>(std::floor(v * 0.0625f)), -64, 128); };
            // Starts inverted, so that the test below recognises the case of no finite vertex.
            int cx0 = 128, cy0 = 128, cx1 = -64, cy1 = -64;
            for (size_t k = 0; k < nv; ++k) {
                if (!std::isfinite(px[k]) || !std::isfinite(py[k])) continue;
                cx0 = std::min(cx0, cell(px[k])), cx1 = std::max(cx1, cell(px[k]));
                cy0 = std::min(cy0, cell(py[k])), cy1 = std::max(cy1, cell(py[k]));
            }
            if (cx0 <= cx1 && cy0 <= cy1) {
                const int gw = cx1 - cx0 + 1, gh = cy1 - cy0 + 1;
                // Neighbours are bucketed by counting: after the prefix sum, the items of cell c
                // are those from start[c] up to start[c + 1].
                std::vector<uint32_t> start(static_cast<size_t>(gw) * gh + 1, 0), items;
                auto cell_of = [&](size_t k) {
                    return static_cast<size_t>(std::clamp(cell(py[k]), cy0, cy1) - cy0) * gw +
                           (std::clamp(cell(px[k]), cx0, cx1) - cx0);
                };
                auto eligible = [&](size_t k) {
                    return verts[k].kind == FG_PLACE_NEIGHBOUR && std::isfinite(px[k]) && std::isfinite(py[k]);
                };
                for (size_t k = 0; k < nv; ++k)
                    if (eligible(k)) start[cell_of(k) + 1]++;
                for (size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
                items.resize(start.back());
                // A separate write cursor per cell, as start itself must survive for the searches.
                std::vector<uint32_t> fill(start.begin(), start.end() - 1);
                for (size_t k = 0; k < nv; ++k)
                    if (eligible(k)) items[fill[cell_of(k)]++] = static_cast<uint32_t>(k);
                for (uint32_t i = 0; i < nrec; ++i)
                    for (int e = 0; e < 3; ++e) {
                        const size_t k0 = 3 * i + e, k1 = 3 * i + (e + 1) % 3;
                        if (!placed(k0) || !placed(k1)) continue;
                        const float x0 = px[k0], y0 = py[k0], ex = px[k1] - x0, ey = py[k1] - y0;
                        const float len2 = ex * ex + ey * ey;
                        // Shorter edges have no dependable direction, and the division by len2
                        // needs a value well above zero. NaN fails here too.
                        if (!(len2 >= 1.0f)) continue;
                        const int ax = std::clamp(cell(std::min(x0, px[k1])), cx0, cx1), bx = std::clamp(cell(std::max(x0, px[k1])), cx0, cx1);
                        const int ay = std::clamp(cell(std::min(y0, py[k1])), cy0, cy1), by = std::clamp(cell(std::max(y0, py[k1])), cy0, cy1);
                        // Bounds the work for one edge: a span of 64 x 64 cells is still searched,
                        // 65 x 64 is not.
                        if (static_cast<int64_t>(bx - ax + 1) * (by - ay + 1) > 4096) continue;
                        for (int cy = ay; cy <= by; ++cy)
                            for (int cx = ax; cx <= bx; ++cx) {
                                const size_t c = static_cast<size_t>(cy - cy0) * gw + (cx - cx0);
                                for (uint32_t it = start[c]; it < start[c + 1]; ++it) {
                                    const uint32_t k = items[it];
                                    // Position along the edge, 0 at its first end and 1 at its
                                    // second. The ends themselves are excluded.
                                    const float t = ((px[k] - x0) * ex + (py[k] - y0) * ey) / len2;
                                    if (!(t > 0 && t < 1)) continue;
                                    const float qx = x0 + ex * t - px[k], qy = y0 + ey * t - py[k];
                                    const float d = std::sqrt(qx * qx + qy * qy);
                                    // The nearest edge of any triangle wins. The edge's ends are
                                    // placed vertices, which this search does not change, so their
                                    // displacements are final here.
                                    if (d < best[k]) {
                                        best[k] = d;
                                        reached[k] = 1;
                                        dx[k] = dx[k0] + (dx[k1] - dx[k0]) * t;
                                        dy[k] = dy[k0] + (dy[k1] - dy[k0]) * t;
                                    }
                                }
                            }
                    }
            }

            // The rest take the mean motion of the placed vertices of the triangles they share.
            std::vector<SumEntry> table(pow2_at_least(2 * static_cast<uint64_t>(neighbours), 64), SumEntry{});
            // Marks vertices whose motion is a guess because the placed corners they were averaged
            // from disagree.
            std::vector<uint8_t> doubtful(nv, 0);
            for (uint32_t i = 0; i < nrec; ++i) {
                double mx = 0, my = 0;
                int n = 0;
                for (int j = 0; j < 3; ++j) {
                    const size_t k = 3 * i + j;
                    if (placed(k) && std::isfinite(dx[k]) && std::isfinite(dy[k])) mx += dx[k], my += dy[k], ++n;
                }
                if (n == 0) continue;
                mx /= n, my /= n;
                // True when a placed corner moves more than one pixel away from the triangle's
                // mean.
                bool spread = false;
                for (int j = 0; j < 3; ++j) {
                    const size_t k = 3 * i + j;
                    if (placed(k) && std::isfinite(dx[k]) && std::isfinite(dy[k]))
                        spread |= (dx[k] - mx) * (dx[k] - mx) + (dy[k] - my) * (dy[k] - my) > 1.0;
                }
                for (int j = 0; j < 3; ++j) {
                    const size_t k = 3 * i + j;
                    if (verts[k].kind != FG_PLACE_NEIGHBOUR || reached[k]) continue;
                    if (!std::isfinite(px[k]) || !std::isfinite(py[k])) continue;
                    // Summed by position, so neighbours of different triangles meeting at one spot
                    // end up with one motion: means of 2 and 4 from two triangles give 3.
                    SumEntry* e = sum_find(table, static_cast<uint32_t>(q16(px[k])), static_cast<uint32_t>(q16(py[k])));
                    e->dx += mx, e->dy += my, e->count++;
                    doubtful[k] |= spread;
                }
            }
            // A second pass, because a mean is complete only after every triangle has contributed.
            // A vertex whose spot got no contribution keeps a zero displacement.
            for (size_t k = 0; k < nv; ++k) {
                if (verts[k].kind != FG_PLACE_NEIGHBOUR || reached[k]) continue;
                if (!std::isfinite(px[k]) || !std::isfinite(py[k])) continue;
                if (const SumEntry* e = sum_lookup(table, static_cast<uint32_t>(q16(px[k])), static_cast<uint32_t>(q16(py[k])))) {
                    dx[k] = static_cast<float>(e->dx / e->count);
                    dy[k] = static_cast<float>(e->dy / e->count);
                }
                fit->guessed += doubtful[k];
            }
        } catch (const std::bad_alloc&) {
            // The camera and object displacements still apply.
        }
    }

    // Vertices at one spot of one view move together.
    try {
        // Two slots for each vertex, so probing finds an empty one even if no two vertices share a
        // position.
        std::vector<SumEntry> weld(pow2_at_least(6 * static_cast<uint64_t>(nrec), 64), SumEntry{});
        // The low 24 bits hold x in sixteenths of a pixel and the top byte the view, which keeps
        // overlapping vertices of different views apart.
        auto weld_key = [&](size_t k, uint32_t* kx, uint32_t* ky) {
            *kx = (static_cast<uint32_t>(q16(px[k])) & 0x00FFFFFFu) | (static_cast<uint32_t>(static_cast<uint8_t>(verts[k].view)) << 24);
            *ky = static_cast<uint32_t>(q16(py[k]));
        };
        auto weldable = [&](size_t k) {
            return verts[k].kind != 0 && std::isfinite(px[k]) && std::isfinite(py[k]) && std::isfinite(dx[k]) &&
                   std::isfinite(dy[k]);
        };
        for (size_t k = 0; k < nv; ++k) {
            if (!weldable(k)) continue;
            uint32_t kx, ky;
            weld_key(k, &kx, &ky);
            SumEntry* e = sum_find(weld, kx, ky);
            e->dx += dx[k], e->dy += dy[k], e->count++;
        }
        // Without this averaging, adjoining triangles whose shared corner was classed differently
        // would open a crack. The positions have not changed since the first pass, so each lookup
        // finds its entry.
        for (size_t k = 0; k < nv; ++k) {
            if (!weldable(k)) continue;
            uint32_t kx, ky;
            weld_key(k, &kx, &ky);
            const SumEntry* e = sum_lookup(weld, kx, ky);
            dx[k] = static_cast<float>(e->dx / e->count), dy[k] = static_cast<float>(e->dy / e->count);
        }
    } catch (const std::bad_alloc&) {
    }

    // Views under 15 percent of the largest one's area stand still. Next to a 320 x 240 view,
    // 76800 pixels, the limit is 11520, so a 100 x 100 view is frozen.
    if (fit->small_view_freeze) {
        float largest = 0;
        for (uint32_t g = 0; g < fit->views; ++g) largest = std::max(largest, view_area(fit->view[g].area));
        for (size_t k = 0; k < nv; ++k) {
            const int v = verts[k].view;
            if (v >= 0 && static_cast<uint32_t>(v) < fit->views && view_area(fit->view[v].area) < 0.15f * largest)
                dx[k] = dy[k] = 0;
        }
    }

    for (size_t k = 0; k < nv; ++k) {
        // The margin tests need the position before the move, to tell which vertices lay on the
        // view's border.
        const float x0 = px[k], y0 = py[k];
        px[k] += dx[k], py[k] += dy[k];
        const int v = verts[k].view;
        if (!margins || verts[k].kind == 0 || v < 0 || static_cast<uint32_t>(v) >= fit->views) continue;
        if (!std::isfinite(dx[k]) || !std::isfinite(dy[k])) continue;
        const float* a = fit->view[v].area;
        float* m = margins + 4 * v;
        // A vertex within one pixel of a border that moves inwards uncovers a strip there; the
        // margin is the widest such strip. A vertex moving from 0 to 3 at a left border of 0 gives
        // 3, while outward moves leave the margin as it was.
        if (std::fabs(x0 - a[0]) <= 1) m[0] = std::max(m[0], px[k] - a[0]);
        if (std::fabs(y0 - a[1]) <= 1) m[1] = std::max(m[1], py[k] - a[1]);
        if (std::fabs(x0 - a[2]) <= 1) m[2] = std::max(m[2], a[2] - px[k]);
        if (std::fabs(y0 - a[3]) <= 1) m[3] = std::max(m[3], a[3] - py[k]);
    }
}

// The motion fg_cam_place applies to camera vertices as one matrix and offset: m * b + t in place
// of rx_rt * (b - t) + xt, without the depth limit. x is not clamped, and the view's ok flag is
// not consulted, so the caller has to check it. Returns 0 for a view index out of range.
int fg_view_affine(const FgCamFit* fit, int view, double x, float m[9], float t[3]) {
    if (view < 0 || static_cast<uint32_t>(view) >= fit->views || view >= FG_MAX_VIEWS) return 0;
    ViewMotion vm;
    view_motion(fit->view[view], x, &vm);
    double mt[3];
    mat_vec(vm.rx_rt, vm.t, mt);
    for (int i = 0; i < 9; ++i) m[i] = static_cast<float>(vm.rx_rt[i]);
    for (int i = 0; i < 3; ++i) t[i] = static_cast<float>(vm.xt[i] - mt[i]);
    return 1;
}

// Moves triangles without keys from base towards other by the weight w. Writes px and py just for
// triangles that matched and moved, so the caller fills both with the base positions first.
// Returns 0 when there is nothing to do (w not strictly between 0 and 1, or a null list),
// otherwise the base count and not the number moved.
uint32_t fg_hud_lerp(const FgPrimList* base, const FgPrimList* other, double w, float* px, float* py, float tol) {
    if (!(w > 0) || !(w < 1) || !base || !other) return 0;
    // Both lists are walked in drawing order, and the cursor moves past each match, so a triangle
    // of other serves at most one of base.
    uint32_t cursor = 0;
    for (uint32_t i = 0; i < base->count; ++i) {
        const FgPrim& b = base->p[i];
        if (has_key(b)) continue;
        // The search looks at up to eight unkeyed triangles; keyed ones in between do not count
        // towards the limit.
        uint32_t j = cursor, looked = 0;
        int64_t found = -1;
        for (; j < other->count && looked < 8; ++j) {
            const FgPrim& o = other->p[j];
            if (has_key(o)) continue;
            ++looked;
            if (o.draw_hash == b.draw_hash && o.view_id == b.view_id) {
                found = j;
                break;
            }
        }
        // The cursor stays put after a miss, so an element missing from other does not cost the
        // later ones their partners: with A B C against A C, B finds nothing and C still matches.
        if (found < 0) continue;
        cursor = static_cast<uint32_t>(found) + 1;
        const FgPrim& o = other->p[found];
        bool within = true, moved = false;
        for (int k = 0; k < 3; ++k) {
            const float mx = o.sx[k] - b.sx[k], my = o.sy[k] - b.sy[k];
            // All three corners have to stay within tol on both axes. A larger jump is more likely
            // a different element with the same hash, and the triangle is left in place.
            within &= std::fabs(mx) <= tol && std::fabs(my) <= tol;
            moved |= mx != 0 || my != 0;
        }
        if (!within || !moved) continue;
        for (int k = 0; k < 3; ++k) {
            px[3 * i + k] = static_cast<float>(b.sx[k] + (o.sx[k] - b.sx[k]) * w);
            py[3 * i + k] = static_cast<float>(b.sy[k] + (o.sy[k] - b.sy[k]) * w);
        }
    }
    return base->count;
}

// Flags the small unkeyed triangles that moved between the lists, one byte per base triangle. No
// flag is set when other is null or memory runs out.
void fg_hud_match(const FgPrimList* base, const FgPrimList* other, float tol, uint8_t* moving) {
    std::memset(moving, 0, base->count);
    if (!other || base->count == 0) return;
    std::vector<float> px, py;
    try {
        px.resize(3 * static_cast<size_t>(base->count));
        py.resize(px.size());
    } catch (const std::bad_alloc&) {
        return;
    }
    for (uint32_t i = 0; i < base->count; ++i)
        for (int k = 0; k < 3; ++k) px[3 * i + k] = base->p[i].sx[k], py[3 * i + k] = base->p[i].sy[k];
    // The weight serves as a probe: at 0.5 a matched triangle that moved lands off its base
    // position, while the others keep the values filled in above.
    fg_hud_lerp(base, other, 0.5, px.data(), py.data(), tol);
    for (uint32_t i = 0; i < base->count; ++i) {
        const FgPrim& b = base->p[i];
        const float w = std::max({b.sx[0], b.sx[1], b.sx[2]}) - std::min({b.sx[0], b.sx[1], b.sx[2]});
        const float h = std::max({b.sy[0], b.sy[1], b.sy[2]}) - std::min({b.sy[0], b.sy[1], b.sy[2]});
        bool changed = false;
        for (int k = 0; k < 3; ++k) changed |= px[3 * i + k] != b.sx[k] || py[3 * i + k] != b.sy[k];
        // Triangles wider or taller than 48 pixels are not reported even when they moved.
        moving[i] = w <= 48 && h <= 48 && changed;
    }
}
