// Frame generation's camera fit over synthetic scenes: points in view space moved by a known rigid
// motion (a roll by atan2(16, 63) on coordinates that are multiples of 65 keeps both frames exact
// in single precision), projected with a pinhole at distance 256 around (160, 120). Expected
// reasons, motions and positions follow from the scene's construction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "render/effects/frame_gen_fit.h"

namespace {

// Builds pairs of scenes from FgPrim records and checks what fg_cam_fit and its companions make of
// them. A test fills a first and a base scene, usually through point_pair, which gives
// corresponding points the same key; run_fit then fits the motion that carries first to base and
// returns one place per base vertex. Those places go to fg_cam_place with a position x, where 1 is
// the base and 0 the first frame. Places and output coordinates are indexed 3 * record + vertex in
// base order, so expectations depend on the order in which records were added.
constexpr double kDist = 256;
// 16, 63 and 65 form a Pythagorean triple (256 + 3969 = 4225), so the cosine is exactly 63/65 and
// the sine 16/65, the factors roll() uses.
const double kRoll = std::atan2(16.0, 63.0);

struct P3 {
    double x, y, z;
};

struct Scene {
    std::vector<FgPrim> prims;
    // The list borrows the vector's storage, so it goes stale once another record is added and
    // must never be given to fg_prims_free. Tests therefore take it after the scene is complete.
    // Capacity equals count, so it has no spare room either.
    FgPrimList list() { return FgPrimList{prims.data(), static_cast<uint32_t>(prims.size()), static_cast<uint32_t>(prims.size())}; }
};

const int32_t kFull[4] = {0, 0, 319, 239};

// z must not be 0. A point at x = 65, z = 900 lands at 160 + 65 * 256 / 900, about 178.5.
float sx_of(const P3& p) { return static_cast<float>(160 + p.x * kDist / p.z); }
float sy_of(const P3& p) { return static_cast<float>(120 + p.y * kDist / p.z); }

// One triangle; a key of 0 leaves the vertex without a projection.
void add_tri(Scene* s, const int32_t area[4], const uint32_t keys[3], const P3 pts[3], uint32_t own_hash = 7) {
    FgPrim p{};
    p.index = static_cast<int32_t>(s->prims.size());
    const uint32_t words[4] = {static_cast<uint32_t>(area[0]), static_cast<uint32_t>(area[1]),
                               static_cast<uint32_t>(area[2]), static_cast<uint32_t>(area[3])};
    // The area is mixed into both hashes, so the same own_hash under another area gives another
    // draw_hash. view_id depends on the area alone: records with equal areas belong to one view,
    // and a test opens a second view just by passing a different rectangle.
    p.draw_hash = fg_hash(own_hash, words, 4);
    p.view_id = fg_hash(2166136261u, words, 4);
    for (int i = 0; i < 4; ++i) p.area[i] = static_cast<float>(area[i]);
    for (int j = 0; j < 3; ++j) {
        p.key[j] = keys[j];
        p.sx[j] = sx_of(pts[j]);
        p.sy[j] = sy_of(pts[j]);
        // The positions are stored next to their projections, even for vertices whose key is 0,
        // because later checks read v and sx of the same record.
        p.v[j][0] = static_cast<float>(pts[j].x), p.v[j][1] = static_cast<float>(pts[j].y), p.v[j][2] = static_cast<float>(pts[j].z);
        p.dist[j] = static_cast<float>(kDist);
    }
    s->prims.push_back(p);
}

// A record whose vertex 0 is the keyed point; the others, beside it, have no key.
void add_point(Scene* s, const int32_t area[4], uint32_t key, const P3& p) {
    const uint32_t keys[3] = {key, 0, 0};
    // The two extra vertices sit 5 units away at the same depth. They give the record a real
    // triangle and serve as the keyless vertices that ObjectsAndNeighbours looks at.
    const P3 pts[3] = {p, {p.x + 5, p.y, p.z}, {p.x, p.y + 5, p.z}};
    add_tri(s, area, keys, pts);
}

P3 grid_point(int i) {
    // x runs over seven columns from -195 to 195 and y over five rows from -130 to 130, while the
    // depth cycles through 900 to 1000. Points 0 to 34 have distinct x, y pairs, which covers the
    // 30 points most tests use. Keep x and y multiples of 65, or roll() stops giving whole
    // numbers.
    return {65.0 * (i % 7 - 3), 65.0 * ((i / 7) % 5 - 2), 900.0 + 10 * (i % 11)};
}

P3 roll(const P3& a, const P3& t) {
    // Rotates about the view axis and then translates. grid_point(0) = (-195, -130, 900) with t =
    // (5, -3, 20) becomes (-189 + 32 + 5, -48 - 126 - 3, 920) = (-152, -177, 920).
    return {(63 * a.x - 16 * a.y) / 65 + t.x, (16 * a.x + 63 * a.y) / 65 + t.y, a.z + t.z};
}

P3 yaw(const P3& a, double angle) {
    // Turns about the y axis, so y stays and depth changes. Unlike roll(), the results are not
    // whole numbers and get rounded when stored as float.
    return {std::cos(angle) * a.x + std::sin(angle) * a.z, a.y, -std::sin(angle) * a.x + std::cos(angle) * a.z};
}

struct Fit {
    FgCamFit fit;
    std::vector<FgVertPlace> verts;
    int ok;
};

Fit run_fit(Scene* first, Scene* base, const FgCamOptions* opts = nullptr) {
    FgCamOptions o;
    fg_cam_defaults(&o);
    // Passed options replace the defaults as a whole, so a caller has to run fg_cam_defaults on
    // its own copy before changing a field.
    if (opts) o = *opts;
    Fit r;
    // Three places per base record, zeroed by resize. The extra element keeps data() pointing at
    // real storage even for a scene without records.
    r.verts.resize(3 * base->prims.size() + 1);
    FgPrimList a = first->list(), b = base->list();
    r.ok = fg_cam_fit(&a, &b, &o, &r.fit, r.verts.data());
    return r;
}

P3 near_point(int i) {
    const P3 g = grid_point(i);
    // The grid shrunk to a tenth, at depths 90 to 110. A shift of some tens of units is then a
    // large share of the depth, while on grid_point it would be a few percent.
    return {g.x / 10, g.y / 10, 90.0 + i % 21};
}

// n keyed points moved by motion(i, point), one record each.
template <class F>
void point_pair(Scene* first, Scene* base, int n, F motion, const int32_t area[4] = kFull, uint32_t key0 = 1000,
                P3 (*gen)(int) = grid_point) {
    for (int i = 0; i < n; ++i) {
        // Both scenes get a record on each pass, so record i of one corresponds to record i of the
        // other as long as they started at equal length. Groups in the same scene need separate
        // key0 ranges, since a repeated key adds candidates for pairing.
        const P3 a = gen(i);
        add_point(first, area, key0 + i, a);
        add_point(base, area, key0 + i, motion(i, a));
    }
}

}  // namespace

TEST(FrameGenFit, HashIsFnv1aOverLittleEndianWords) {
    // Values from an independent FNV-1a in Python.
    const uint32_t w4[4] = {1, 2, 3, 4};
    EXPECT_EQ(fg_hash(2166136261u, w4, 4), 1041505217u);
    // No words means the seed comes back unchanged and the null pointer is not read.
    EXPECT_EQ(fg_hash(2166136261u, nullptr, 0), 2166136261u);
    const uint32_t w1 = 0xDEADBEEF;
    EXPECT_EQ(fg_hash(12345, &w1, 1), 187485631u);
    const uint32_t area[4] = {0, 0, 319, 239};
    // Same seed and words as add_tri uses for view_id, so this is the view id of every record
    // placed in kFull.
    EXPECT_EQ(fg_hash(2166136261u, area, 4), 1006911818u);
}

TEST(FrameGenFit, Reasons) {
    struct Case {
        const char* name;
        void (*make)(Scene* first, Scene* base);
        const char* reason;  // null: the fit is usable
    } cases[] = {
        {"no keyed triangle",
         [](Scene* f, Scene* b) {
             // Key 0 on vertex 0 leaves all three vertices keyless, so the scenes hold records but
             // nothing to pair.
             for (Scene* s : {f, b}) add_point(s, kFull, 0, grid_point(1));
         },
         "no projections"},
        {"five draw areas",
         [](Scene* f, Scene* b) {
             for (int v = 0; v < 5; ++v) {
                 // The third value differs on each pass, which gives five different view ids with
                 // one record each.
                 const int32_t area[4] = {0, 0, 100 + v, 100};
                 for (Scene* s : {f, b}) add_point(s, area, 10 + v, grid_point(v));
             }
         },
         "too many views"},
        {"23 pairs",
         [](Scene* f, Scene* b) {
             point_pair(f, b, 24, [](int, const P3& a) { return a; });
             // Dropping the last record of the first scene leaves base with 24 records but 23
             // partners. The view stays large enough not to be ignored as a small one, so it is
             // the pair count that fails.
             f->prims.pop_back();
         },
         "few pairs"},
        {"14 of 30 pairs agree",
         [](Scene* f, Scene* b) {
             point_pair(f, b, 30, [](int i, const P3& a) {
                 // Even i below 28 stay put: 0, 2, ... 26, which is 14 points. The other 16 are
                 // scattered so that no common motion explains them; i = 1 moves by (20 + 37, -15
                 // - 13, 29) = (57, -28, 29).
                 if (i % 2 == 0 && i < 28) return a;
                 return P3{a.x + 20 + (i * 37) % 50, a.y - 15 - (i * 53) % 40, a.z + (i * 29) % 30};
             });
         },
         "few inliers"},
        {"turned 0.4 rad", [](Scene* f, Scene* b) { point_pair(f, b, 30, [](int, const P3& a) { return yaw(a, 0.4); }); },
         "camera turned too far"},
        {"turned 0.3 rad", [](Scene* f, Scene* b) { point_pair(f, b, 30, [](int, const P3& a) { return yaw(a, 0.3); }); },
         nullptr},
        {"moved 60 at depth 100",
         [](Scene* f, Scene* b) {
             // 60 units at a depth near 100 is about 0.6 of the depth and is refused, while the
             // next case's 0.4 is accepted. kFull and 1000 repeat the defaults because the
             // generator is the last parameter.
             point_pair(f, b, 30, [](int, const P3& a) { return P3{a.x + 60, a.y, a.z}; }, kFull, 1000, near_point);
         },
         "camera moved too far"},
        {"moved 40 at depth 100",
         [](Scene* f, Scene* b) {
             point_pair(f, b, 30, [](int, const P3& a) { return P3{a.x + 40, a.y, a.z}; }, kFull, 1000, near_point);
         },
         nullptr},
        {"a failing view of fewer than 24 records is ignored",
         [](Scene* f, Scene* b) {
             point_pair(f, b, 30, [](int, const P3& a) { return roll(a, {5, -3, 20}); });
             const int32_t small[4] = {0, 0, 99, 75};
             // A turn of 0.5 rad is beyond the 0.4 that fails above, so this view cannot succeed.
             // Its ten records must not spoil the good full view, and its keys start at 5000 to
             // stay clear of 1000 to 1029.
             point_pair(f, b, 10, [](int, const P3& a) { return yaw(a, 0.5); }, small, 5000);
         },
         nullptr},
    };
    for (const Case& c : cases) {
        Scene first, base;
        c.make(&first, &base);
        Fit r = run_fit(&first, &base);
        if (c.reason) {
            EXPECT_EQ(r.ok, 0) << c.name;
            EXPECT_STREQ(r.fit.reason, c.reason) << c.name;
            // run_fit hands over zeroed places, so this proves that a refused fit leaves no vertex
            // with a placement kind.
            for (size_t i = 0; i < 3 * base.prims.size(); ++i) ASSERT_EQ(r.verts[i].kind, 0) << c.name;
        } else {
            EXPECT_EQ(r.ok, 1) << c.name << ": " << (r.fit.view[0].reason ? r.fit.view[0].reason : "");
        }
    }
}

TEST(FrameGenFit, FewInliersCountsTheAgreeingPairs) {
    Scene first, base;
    // The same scatter as in Reasons. The fit is refused here, yet the view's pair and inlier
    // counts must still be filled in.
    point_pair(&first, &base, 30, [](int i, const P3& a) {
        if (i % 2 == 0 && i < 28) return a;
        return P3{a.x + 20 + (i * 37) % 50, a.y - 15 - (i * 53) % 40, a.z + (i * 29) % 30};
    });
    Fit r = run_fit(&first, &base);
    EXPECT_EQ(r.fit.view[0].pairs, 30u);
    EXPECT_EQ(r.fit.view[0].inliers, 14u);
}

TEST(FrameGenFit, RecoversAKnownRigidMotion) {
    const P3 t{5, -3, 20};
    Scene first, base;
    for (int i = 0; i < 10; ++i) {
        uint32_t keys[3];
        P3 a[3], b[3];
        for (int j = 0; j < 3; ++j) {
            // Keys 100 to 129, a different one for each vertex. Ten triangles thus give 30 pairs,
            // which lets the test cover keyed vertices 1 and 2 as well as vertex 0.
            keys[j] = 100 + 3 * i + j;
            a[j] = grid_point(3 * i + j);
            b[j] = roll(a[j], t);
        }
        add_tri(&first, kFull, keys, a);
        add_tri(&base, kFull, keys, b);
    }
    FgCamOptions o;
    fg_cam_defaults(&o);
    o.min_pairs = 8;  // ten records of three keyed points
    Fit r = run_fit(&first, &base, &o);
    ASSERT_EQ(r.ok, 1) << (r.fit.view[0].reason ? r.fit.view[0].reason : "");
    const FgCamView& v = r.fit.view[0];
    EXPECT_EQ(v.pairs, 30u);
    EXPECT_EQ(v.inliers, 30u);
    // The quaternion is stored scalar first and the rotation is about z, so the x and y parts
    // vanish. With cos(kRoll) = 63/65 the half-angle values are 8/sqrt(65), about 0.9923, and
    // 1/sqrt(65), about 0.1240.
    EXPECT_NEAR(v.q[0], std::cos(kRoll / 2), 1e-6);
    EXPECT_NEAR(v.q[1], 0, 1e-6);
    EXPECT_NEAR(v.q[2], 0, 1e-6);
    EXPECT_NEAR(v.q[3], std::sin(kRoll / 2), 1e-6);
    EXPECT_NEAR(v.t[0], t.x, 1e-6);
    EXPECT_NEAR(v.t[1], t.y, 1e-6);
    EXPECT_NEAR(v.t[2], t.z, 1e-6);
    EXPECT_EQ(r.fit.placed[FG_PLACE_CAMERA], 30u);

    // Placement: at 1 the base itself, at 0 the first frame's projection, between the two in
    // view space (a pinhole of the partly rolled and moved point).
    std::vector<float> px(30), py(30);
    FgPrimList bl = base.list();
    float margins[16];
    fg_cam_place(&bl, &r.fit, r.verts.data(), 1.0, px.data(), py.data(), margins);
    // Exact equality on purpose: at 1 the stored base coordinates must come back without the
    // rounding of an unproject and project round trip.
    for (int k = 0; k < 30; ++k) EXPECT_EQ(px[k], base.prims[k / 3].sx[k % 3]);
    // -1.0 checks that a position below 0 is held at 0 and not extrapolated.
    const double xs[] = {0.0, 0.5, -1.0};
    for (double x : xs) {
        fg_cam_place(&bl, &r.fit, r.verts.data(), x, px.data(), py.data(), margins);
        const double f = x < 0 ? 0 : x, ang = kRoll * f;
        for (int k = 0; k < 30; ++k) {
            const P3 a = grid_point(k);
            // The angle and the translation are scaled separately. At 0.5 the point is rolled by
            // half the angle and moved by (2.5, -1.5, 10), which differs from the straight line
            // between the two screen positions.
            const P3 p{std::cos(ang) * a.x - std::sin(ang) * a.y + f * t.x, std::sin(ang) * a.x + std::cos(ang) * a.y + f * t.y,
                       a.z + f * t.z};
            EXPECT_NEAR(px[k], sx_of(p), 2e-3) << "x " << x << " vertex " << k;
            EXPECT_NEAR(py[k], sy_of(p), 2e-3) << "x " << x << " vertex " << k;
        }
    }
    EXPECT_EQ(r.fit.clamped, 0u);

    // The affine map of the view carries base positions to the same places.
    float m[9], tv[3];
    // x = 0 asks for the map from base back to the first frame. The matrix is read row by row, and
    // the translation is added after it.
    ASSERT_EQ(fg_view_affine(&r.fit, 0, 0.0, m, tv), 1);
    for (int k = 0; k < 30; ++k) {
        const float* b = base.prims[k / 3].v[k % 3];
        const P3 a = grid_point(k);
        EXPECT_NEAR(m[0] * b[0] + m[1] * b[1] + m[2] * b[2] + tv[0], a.x, 1e-3);
        EXPECT_NEAR(m[3] * b[0] + m[4] * b[1] + m[5] * b[2] + tv[1], a.y, 1e-3);
        EXPECT_NEAR(m[6] * b[0] + m[7] * b[1] + m[8] * b[2] + tv[2], a.z, 1e-3);
    }
    // The scene has a single view, so index 1 is just past the end. It and a negative index must
    // be refused with 0.
    EXPECT_EQ(fg_view_affine(&r.fit, 1, 0.0, m, tv), 0);
    EXPECT_EQ(fg_view_affine(&r.fit, -1, 0.0, m, tv), 0);

    // Horn's fit alone, on the same points.
    std::vector<float> axyz, bxyz;
    std::vector<uint32_t> idx;
    for (int k = 0; k < 30; ++k) {
        const P3 a = grid_point(k), b = roll(a, t);
        // The coordinates are whole numbers small enough for float to hold exactly, which is why
        // tolerances of 1e-9 work below.
        axyz.insert(axyz.end(), {float(a.x), float(a.y), float(a.z)});
        bxyz.insert(bxyz.end(), {float(b.x), float(b.y), float(b.z)});
        idx.push_back(k);
    }
    double out[7];
    // The result holds the quaternion in out[0..3], scalar first, and the translation in
    // out[4..6].
    ASSERT_EQ(fit_rigid(axyz.data(), bxyz.data(), idx.data(), 30, out), 1);
    EXPECT_NEAR(out[0], std::cos(kRoll / 2), 1e-9);
    EXPECT_NEAR(out[3], std::sin(kRoll / 2), 1e-9);
    EXPECT_NEAR(out[4], 5, 1e-9);
    EXPECT_NEAR(out[6], 20, 1e-9);
}

TEST(FrameGenFit, PairsOnlyAnUnambiguousNearestCandidate) {
    struct Case {
        P3 c1, c2;
        uint32_t pairs;
    } cases[] = {
        {{2, 0, 1000}, {0, 3, 1000}, 24},  // 2 > 0.5 x 3
        {{1, 0, 1000}, {0, 3, 1000}, 25},  // 1 <= 1.5
        {{1, 0, 1000}, {0, 0, 1000}, 25},  // the exact one, the other at 1
    };
    for (const Case& c : cases) {
        Scene first, base;
        // These 24 unmoved pairs have unique keys and always match, so the count shows directly
        // whether the 25th point was paired.
        point_pair(&first, &base, 24, [](int, const P3& a) { return a; });
        add_point(&base, kFull, 77, {0, 0, 1000});
        add_point(&first, kFull, 77, c.c1);
        // Two first-frame points now share key 77 with a single base point. The last case adds the
        // nearest one second, so the choice may not depend on the order of the records.
        add_point(&first, kFull, 77, c.c2);
        Fit r = run_fit(&first, &base);
        EXPECT_EQ(r.fit.view[0].pairs, c.pairs) << c.c1.x << " " << c.c2.y;
    }
}

TEST(FrameGenFit, ObjectsAndNeighbours) {
    Scene first, base;
    // The camera's share of the motion is 2 units along x. Point 900 below is 28 units off that
    // and point 901 is 298 off, on either side of a quarter of their depth of 1000.
    point_pair(&first, &base, 30, [](int, const P3& a) { return P3{a.x + 2, a.y, a.z}; });
    // A point of its own moving 30 units: no inlier, but within a quarter of its depth.
    add_point(&first, kFull, 900, {0, 0, 1000});
    add_point(&base, kFull, 900, {30, 0, 1000});
    // One too far to be an object: left to the camera.
    add_point(&first, kFull, 901, {0, 65, 1000});
    add_point(&base, kFull, 901, {300, 65, 1000});
    Fit r = run_fit(&first, &base);
    ASSERT_EQ(r.ok, 1);
    const FgVertPlace* obj = &r.verts[3 * 30];
    EXPECT_EQ(obj[0].kind, FG_PLACE_OBJECT);
    // other holds the position in the first frame, x = 0 here, and not the base's 30.
    EXPECT_EQ(obj[0].other[0], 0.0f);
    EXPECT_EQ(obj[1].kind, FG_PLACE_NEIGHBOUR) << "keyless vertices of a placed record";
    EXPECT_EQ(obj[1].view, 0);
    EXPECT_EQ(r.verts[3 * 31].kind, FG_PLACE_CAMERA);
    EXPECT_EQ(r.verts[0].kind, FG_PLACE_CAMERA);
    EXPECT_EQ(r.verts[1].kind, FG_PLACE_NEIGHBOUR);
    EXPECT_EQ(r.fit.placed[FG_PLACE_CAMERA], 31u);
    EXPECT_EQ(r.fit.placed[FG_PLACE_OBJECT], 1u);
    // The three counts cover every vertex: 32 records with two keyless vertices make 64, and 31 +
    // 1 + 64 = 96 = 3 * 32.
    EXPECT_EQ(r.fit.placed[FG_PLACE_NEIGHBOUR], 64u);

    // At 0 the object stands where the first frame had it, the camera points 2 units back.
    std::vector<float> px(96), py(96);
    FgPrimList bl = base.list();
    fg_cam_place(&bl, &r.fit, r.verts.data(), 0.0, px.data(), py.data(), nullptr);
    EXPECT_NEAR(px[3 * 30], sx_of({0, 0, 1000}), 1e-3);
    EXPECT_NEAR(px[0], sx_of(grid_point(0)), 1e-3);
    // A neighbour beside a camera vertex takes the motion of the triangle's placed vertex.
    EXPECT_NEAR(px[1] - base.prims[0].sx[1], px[0] - base.prims[0].sx[0], 1e-3);
}

TEST(FrameGenFit, StillSceneryStaysWhileTheCameraFitIsNearlyStill) {
    // The camera does not move: 40 points of scenery are where they were, and 12 points of an
    // object moved 3 units sideways at depth 900 or more, under a pixel, so the fit counts them as
    // inliers and its refined camera drifts with them. The scenery must not drift along.
    Scene first, base;
    point_pair(&first, &base, 40, [](int, const P3& a) { return a; });
    // 3 units at depth 950 are 3 * 256 / 950, about 0.81 pixel. The separate generator puts the
    // object on its own 4 by 3 grid.
    point_pair(&first, &base, 12, [](int, const P3& a) { return P3{a.x + 3, a.y, a.z}; }, kFull, 5000,
               [](int i) { return P3{65.0 * (i % 4), 65.0 * (i / 4), 950.0}; });
    Fit r = run_fit(&first, &base);
    ASSERT_EQ(r.ok, 1) << (r.fit.reason ? r.fit.reason : "");
    // Guards the premise. If the object's points were rejected as outliers, the camera would not
    // drift and the checks below would pass without testing anything.
    ASSERT_EQ(r.fit.view[0].inliers, 52u) << "the object's points agree with a nearly still camera";
    std::vector<float> px(3 * 52), py(3 * 52);
    FgPrimList bl = base.list();
    for (double x : {0.0, 0.25, 0.5}) {
        fg_cam_place(&bl, &r.fit, r.verts.data(), x, px.data(), py.data(), nullptr);
        for (int i = 0; i < 40; ++i) {
            // Equality without a tolerance, since even a small drift would count. Only vertex 0 of
            // the scenery records is compared, hence the stride of 3.
            EXPECT_EQ(px[3 * i], base.prims[i].sx[0]) << "x " << x << " point " << i;
            EXPECT_EQ(py[3 * i], base.prims[i].sy[0]) << "x " << x << " point " << i;
        }
    }
}

TEST(FrameGenFit, SmallViewsFreezeWhenAsked) {
    const int32_t small[4] = {0, 0, 99, 75};  // about a tenth of the full area
    for (int freeze = 0; freeze < 2; ++freeze) {
        Scene first, base;
        // Both views get the same 10-unit shift, so any difference between them comes from the
        // option. At depth 900 it is 10 * 256 / 900, about 2.8 pixels, enough for the margin of 1
        // used below.
        point_pair(&first, &base, 30, [](int, const P3& a) { return P3{a.x + 10, a.y, a.z}; });
        point_pair(&first, &base, 30, [](int, const P3& a) { return P3{a.x + 10, a.y, a.z}; }, small, 5000);
        FgCamOptions o;
        fg_cam_defaults(&o);
        o.small_view_freeze = freeze;
        Fit r = run_fit(&first, &base, &o);
        ASSERT_EQ(r.ok, 1);
        ASSERT_EQ(r.fit.views, 2u);
        std::vector<float> px(180), py(180);
        FgPrimList bl = base.list();
        fg_cam_place(&bl, &r.fit, r.verts.data(), 0.0, px.data(), py.data(), nullptr);
        EXPECT_LT(px[0], base.prims[0].sx[0] - 1) << "the full view moves";
        if (freeze)
            EXPECT_EQ(px[3 * 30], base.prims[30].sx[0]) << "the small view stands";
        else
            EXPECT_LT(px[3 * 30], base.prims[30].sx[0] - 1);
    }
}

TEST(FrameGenFit, HudElementsMoveByTheirDrawHash) {
    // Two keyless triangles of a 16-pixel quad and one of a 100-pixel panel, each moved by dx.
    auto make = [](Scene* s, float dx) {
        const uint32_t none[3] = {0, 0, 0};
        // At depth 256 one unit is one pixel, so these coordinates are pixel offsets from (160,
        // 120).
        const P3 quad_a[3] = {{0, 0, 256}, {16, 0, 256}, {0, 16, 256}}, quad_b[3] = {{16, 0, 256}, {16, 16, 256}, {0, 16, 256}};
        const P3 panel[3] = {{-100, -100, 256}, {0, -100, 256}, {-100, 0, 256}};
        // The last argument differs per triangle, giving three draw hashes. Each triangle
        // therefore has exactly one counterpart in the other scene.
        add_tri(s, kFull, none, quad_a, 1);
        add_tri(s, kFull, none, quad_b, 2);
        add_tri(s, kFull, none, panel, 3);
        for (FgPrim& p : s->prims)
            for (float& x : p.sx) x += dx;
    };
    struct Case {
        float dx;
        float tol;
        float want_shift;
        uint8_t small_moving;
    } cases[] = {
        {10, 24, 5, 1},   // halfway at w = 0.5
        {30, 24, 0, 0},   // beyond the tolerance
        {0, 24, 0, 0},    // not moving
    };
    for (const Case& c : cases) {
        Scene base, other;
        make(&base, 0);
        make(&other, c.dx);
        FgPrimList bl = base.list(), ol = other.list();
        std::vector<float> px(9), py(9);
        for (int k = 0; k < 9; ++k) px[k] = base.prims[k / 3].sx[k % 3], py[k] = base.prims[k / 3].sy[k % 3];
        // The result is 3 in all the cases, even where nothing is shifted, so it must not be read
        // as the number of triangles that moved.
        EXPECT_EQ(fg_hud_lerp(&bl, &ol, 0.5, px.data(), py.data(), c.tol), 3u);
        // The panel is checked too: it shifts by 5 in the first case although fg_hud_match does
        // not mark it. The size limit affects the marking and not the interpolation.
        for (int k = 0; k < 9; ++k) EXPECT_FLOAT_EQ(px[k] - base.prims[k / 3].sx[k % 3], c.want_shift) << c.dx << " " << k;
        uint8_t moving[3];
        fg_hud_match(&bl, &ol, c.tol, moving);
        EXPECT_EQ(moving[0], c.small_moving);
        EXPECT_EQ(moving[1], c.small_moving);
        EXPECT_EQ(moving[2], 0) << "the panel is too large to count";
    }
    Scene base;
    make(&base, 0);
    FgPrimList bl = base.list();
    float px[9] = {}, py[9] = {};
    // Both end positions and a missing other list return 0, which tells the caller that nothing
    // was interpolated.
    EXPECT_EQ(fg_hud_lerp(&bl, &bl, 0.0, px, py, 24), 0u);
    EXPECT_EQ(fg_hud_lerp(&bl, &bl, 1.0, px, py, 24), 0u);
    EXPECT_EQ(fg_hud_lerp(&bl, nullptr, 0.5, px, py, 24), 0u);
    // Prefilled with 9 to show that fg_hud_match writes zeros without another list and does not
    // simply return.
    uint8_t moving[3] = {9, 9, 9};
    fg_hud_match(&bl, nullptr, 24, moving);
    EXPECT_EQ(moving[0] + moving[1] + moving[2], 0);
}

TEST(FrameGenFit, PrimListGrowsFrom1024) {
    // A zeroed list is a valid empty one. Unlike Scene::list(), it owns its storage and has to be
    // released with fg_prims_free.
    FgPrimList l{};
    FgPrim p{};
    // One more than the first capacity of 1024, so the last add has to grow the list, and the
    // capacity doubles to 2048.
    for (int i = 0; i < 1025; ++i) {
        p.index = i;
        ASSERT_EQ(fg_prims_add(&l, &p), 1);
    }
    EXPECT_EQ(l.count, 1025u);
    EXPECT_EQ(l.cap, 2048u);
    EXPECT_EQ(l.p[1024].index, 1024);
    fg_prims_reset(&l);
    EXPECT_EQ(l.count, 0u);
    fg_prims_free(&l);
    EXPECT_EQ(l.p, nullptr);
}
