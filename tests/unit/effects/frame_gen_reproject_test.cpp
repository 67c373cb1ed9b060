// The reprojection method's arithmetic: projection centres of views seen through a pinhole at
// distance 256 around (160, 120), the small-view threshold, the moving-object test against a
// known camera motion, object placement against a pinhole model (and values computed apart in
// Python), and the depth map's vertex list.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "render/effects/frame_gen_reproject.h"

namespace {

FgPrim pinhole_prim(const float v[3][3], float d) {
    FgPrim p{};
    for (int k = 0; k < 3; ++k) {
        for (int c = 0; c < 3; ++c) p.v[k][c] = v[k][c];
        p.sx[k] = 160 + d * v[k][0] / v[k][2];
        p.sy[k] = 120 + d * v[k][1] / v[k][2];
        p.dist[k] = d;
        p.key[k] = 1 + (uint32_t)k;
    }
    return p;
}

FgVertPlace place(uint8_t kind, int8_t view) {
    FgVertPlace v{};
    v.kind = kind;
    v.view = view;
    return v;
}

}  // namespace

TEST(ReprojectCentres, AverageCameraVerticesOfEachView) {
    const float a[3][3] = {{-40, 10, 200}, {60, -30, 400}, {5, 5, 50}};
    const float b[3][3] = {{100, 100, 100}, {0, 0, 0.5f}, {1, 2, 3}};
    std::vector<FgPrim> prims = {pinhole_prim(a, 256), pinhole_prim(b, 256)};
    // A vertex nearer than 1 or with no distance would pull the centre away if it counted.
    prims[1].sx[1] = 999;
    prims[1].dist[2] = 0;
    prims[1].sx[2] = -999;
    std::vector<FgVertPlace> verts = {place(FG_PLACE_CAMERA, 0),    place(FG_PLACE_CAMERA, 0),
                                      place(FG_PLACE_CAMERA, 0),    place(FG_PLACE_OBJECT, 2),
                                      place(FG_PLACE_CAMERA, 2),    place(FG_PLACE_CAMERA, 2)};
    prims[1].sx[0] = 500;  // an object's vertex does not count either
    const FgPrimList list{prims.data(), 2, 2};
    float c[4][4];
    rp_view_centres(&list, verts.data(), c);
    EXPECT_NEAR(c[0][0], 160, 1e-3);
    EXPECT_NEAR(c[0][1], 120, 1e-3);
    EXPECT_FLOAT_EQ(c[0][2], 256);
    EXPECT_EQ(c[0][3], 1);
    for (int v : {1, 2, 3}) {
        EXPECT_EQ(c[v][0], 0) << v;
        EXPECT_EQ(c[v][1], 0) << v;
        EXPECT_EQ(c[v][2], 1) << v;
        EXPECT_EQ(c[v][3], 0) << v;
    }
}

TEST(ReprojectCentres, SmallViewThresholdIsAFractionOfTheLargestView) {
    FgCamFit fit{};
    EXPECT_EQ(rp_small_area(&fit), 0);
    fit.views = 3;
    const float areas[3][4] = {{0, 0, 100, 50}, {10, 10, 330, 250}, {0, 0, 40, 40}};
    for (int v = 0; v < 3; ++v)
        for (int k = 0; k < 4; ++k) fit.view[v].area[k] = areas[v][k];
    EXPECT_FLOAT_EQ(rp_small_area(&fit), 0.15f * 320 * 240);
}

// One view whose camera moved 10 units along x from the other frame to the base: the base's
// points seen from the other frame sit 10 units back.
TEST(ReprojectCar, MotionBeyondFourPercentOfDepthIsAnObjectOfItsOwn) {
    FgCamFit fit{};
    fit.views = 1;
    fit.view[0].q[0] = 1;
    fit.view[0].t[0] = 10;
    fit.view[0].ok = 1;
    const float b[3][3] = {{0, 0, 100}, {20, 0, 100}, {0, 20, 100}};
    FgPrim prim = pinhole_prim(b, 256);
    struct Case {
        const char* what;
        float extra;  // own motion of vertex 1 along y, beyond the camera's
        uint8_t kind;
        int8_t view;
        int car;
    } cases[] = {
        {"camera motion only", 0, FG_PLACE_OBJECT, 0, 0},
        {"4.0 units at depth 100 (limit 4.04)", 4.0f, FG_PLACE_OBJECT, 0, 0},
        {"4.1 units at depth 100", 4.1f, FG_PLACE_OBJECT, 0, 1},
        {"placed by the camera", 30, FG_PLACE_CAMERA, 0, 0},
        {"no view", 30, FG_PLACE_OBJECT, -1, 0},
        {"a view the fit does not have", 30, FG_PLACE_OBJECT, 1, 0},
    };
    for (const Case& c : cases) {
        FgVertPlace verts[3];
        for (int k = 0; k < 3; ++k) {
            verts[k] = place(FG_PLACE_OBJECT, 0);
            for (int a = 0; a < 3; ++a) verts[k].other[a] = b[k][a] - (a == 0 ? 10.0f : 0.0f);
        }
        verts[1].other[1] += c.extra;
        verts[2].kind = c.kind;
        verts[2].view = c.view;
        EXPECT_EQ(rp_car_test(&prim, verts, &fit, 0), c.car) << c.what;
    }
}

TEST(ReprojectObjects, PlacedByTheirOwnMotionInViewSpace) {
    const float b[3][3] = {{10, 5, 100}, {30, 5, 100}, {10, 25, 120}};
    const float o[3][3] = {{0, 5, 80}, {20, 5, 80}, {0, 25, 100}};
    FgPrim prim = pinhole_prim(b, 256);
    FgVertPlace verts[3];
    for (int k = 0; k < 3; ++k) {
        verts[k] = place(FG_PLACE_OBJECT, 0);
        for (int a = 0; a < 3; ++a) verts[k].other[a] = o[k][a];
    }
    struct Case {
        float t;
        float x[3], y[3];
    } cases[] = {
        // The other frame's moment: the pinhole image of its own positions.
        {0.0f, {160, 224, 160}, {136, 136, 184}},
        {0.5f, {174.2222f, 231.1111f, 171.6364f}, {134.2222f, 134.2222f, 178.1818f}},
        {1.0f, {185.6f, 236.8f, 181.3333f}, {132.8f, 132.8f, 173.3333f}},
    };
    for (const Case& c : cases) {
        float px[3], py[3];
        ASSERT_EQ(rp_object_place(&prim, verts, c.t, px, py), 1) << c.t;
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(px[k], c.x[k], 2e-3) << c.t << " vertex " << k;
            EXPECT_NEAR(py[k], c.y[k], 2e-3) << c.t << " vertex " << k;
        }
    }
    // Nearer than 1 in the base, or on the way: no place.
    verts[2].other[2] = -100;
    float px[3], py[3];
    EXPECT_EQ(rp_object_place(&prim, verts, 0.4f, px, py), 0) << "z = -100 + 220 x 0.4 = -12";
    EXPECT_EQ(rp_object_place(&prim, verts, 0.6f, px, py), 1) << "z = -100 + 220 x 0.6 = 32";
    prim.v[0][2] = 0.5f;
    EXPECT_EQ(rp_object_place(&prim, verts, 1.0f, px, py), 0);
}

TEST(ReprojectVerts, QuadsAreTwoClassZeroTrianglesAndGrowthFailureKeepsWhatWasAppended) {
    RpVerts l{};
    ASSERT_EQ(rp_push_quad(&l, 2, 4, 10, 20), 1);
    ASSERT_EQ(l.n, 6u);
    const float want[6][2] = {{2, 4}, {10, 4}, {2, 20}, {10, 4}, {10, 20}, {2, 20}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(l.v[5 * i], want[i][0]) << i;
        EXPECT_EQ(l.v[5 * i + 1], want[i][1]) << i;
        EXPECT_EQ(l.v[5 * i + 2], 0) << i;
        EXPECT_EQ(l.v[5 * i + 3], RP_CLASS_KEEP) << i;
        EXPECT_EQ(l.v[5 * i + 4], 0) << i;
    }
    EXPECT_EQ(l.cap, 327680u) << "room for 65,536 vertices from the start";
    // Fill to two vertices short of the first capacity: the next quad fits only in part.
    while (l.n < 65534) ASSERT_EQ(rp_push_vertex(&l, 1, 1, 0.5f, RP_CLASS_STATIC, 2), 1);
    l.refuse = 1;
    EXPECT_EQ(rp_push_quad(&l, 0, 0, 1, 1), 0);
    EXPECT_EQ(l.n, 65536u);
    EXPECT_EQ(l.v[5 * 65535], 1) << "the second vertex of the quad stayed";
    l.refuse = 0;
    ASSERT_EQ(rp_push_quad(&l, 0, 0, 1, 1), 1);
    EXPECT_EQ(l.cap, 655360u);
    EXPECT_EQ(l.v[5 * 65533 + 3], RP_CLASS_STATIC);
    rp_verts_free(&l);
    EXPECT_EQ(l.n, 0u);
}
