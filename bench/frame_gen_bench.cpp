// Frame generation's camera fit and vertex placement over a synthetic frame pair: triangles of
// keyed vertices at depth about 1000, moved by a small roll and translation, with a tenth of the
// vertices moving on their own and a keyless 2D triangle beside every tenth. Sizes: 140 triangles
// (the demo's round scene) and 3,000.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "render/effects/frame_gen_fit.h"

namespace {

// Two frames whose primitives match by index, and the output arrays of the fit and placement, with
// three elements per primitive of base.
struct Pair {
    std::vector<FgPrim> first, base;
    std::vector<FgVertPlace> verts;
    std::vector<float> px, py;
};

// Builds the first frame from fixed arithmetic patterns and derives the base frame from it by a
// roll of 0.02 radians and a shift of (2, -1, 3).
Pair make_pair(int triangles) {
    Pair p;
    const uint32_t area[4] = {0, 0, 319, 239};
    const uint32_t view = fg_hash(2166136261u, area, 4);
    const double c = std::cos(0.02), s = std::sin(0.02);
    uint32_t key = 1;
    for (int i = 0; i < triangles; ++i) {
        FgPrim a{}, b{};
        a.view_id = b.view_id = view;
        // The same in both frames but different for each triangle, so a triangle can be paired
        // with its counterpart.
        a.draw_hash = b.draw_hash = fg_hash(7, area, 4) + (uint32_t)i;
        const bool keyless = i % 10 == 9;
        for (int k = 0; k < 3; ++k) {
            const double x = ((i * 37 + k * 11) % 400) - 200.0, y = ((i * 53 + k * 17) % 300) - 150.0;
            const double z = 900.0 + (i * 7 + k * 5) % 200;
            const bool own = i % 10 == 3;
            // Triangles with i % 10 == 3 move 6 further in x, so they disagree with the common
            // camera motion. Vertex 0 goes from (-200, -150, 900) to about (-195, -155, 903).
            const double bx = c * x - s * y + 2 + (own ? 6 : 0), by = s * x + c * y - 1, bz = z + 3;
            // Keys start at 1 because 0 marks a vertex without one; keyless triangles use up no
            // keys.
            a.key[k] = b.key[k] = keyless ? 0 : key++;
            a.v[k][0] = (float)x, a.v[k][1] = (float)y, a.v[k][2] = (float)z;
            b.v[k][0] = (float)bx, b.v[k][1] = (float)by, b.v[k][2] = (float)bz;
            a.dist[k] = b.dist[k] = 256;
            // Perspective projection with distance 256 about the centre (160, 120): vertex 0 lands
            // at x = 160 - 200 x 256 / 900 = 103.1 and, in the base frame, at about 104.7.
            a.sx[k] = (float)(160 + x * 256 / z), a.sy[k] = (float)(120 + y * 256 / z);
            b.sx[k] = (float)(160 + bx * 256 / bz), b.sy[k] = (float)(120 + by * 256 / bz);
        }
        for (int k = 0; k < 4; ++k) a.area[k] = b.area[k] = (float)area[k];
        p.first.push_back(a);
        p.base.push_back(b);
    }
    p.verts.resize(3 * p.base.size());
    p.px.resize(3 * p.base.size());
    p.py.resize(3 * p.base.size());
    return p;
}

// Borrows the vector's storage, so the vector must outlive the list and must not grow while it is
// in use.
FgPrimList list_of(std::vector<FgPrim>& v) { return FgPrimList{v.data(), (uint32_t)v.size(), (uint32_t)v.size()}; }

void BM_CameraFit(benchmark::State& state) {
    Pair p = make_pair((int)state.range(0));
    FgPrimList a = list_of(p.first), b = list_of(p.base);
    FgCamOptions o;
    fg_cam_defaults(&o);
    FgCamFit fit;
    for (auto _ : state) benchmark::DoNotOptimize(fg_cam_fit(&a, &b, &o, &fit, p.verts.data()));
    state.counters["ok"] = fit.ok;
    // All triangles share one view id, so view 0 holds the whole result.
    state.counters["inliers"] = fit.view[0].inliers;
}
BENCHMARK(BM_CameraFit)->Arg(140)->Arg(3000)->Unit(benchmark::kMillisecond);

void BM_CameraPlace(benchmark::State& state) {
    Pair p = make_pair((int)state.range(0));
    FgPrimList a = list_of(p.first), b = list_of(p.base);
    FgCamOptions o;
    fg_cam_defaults(&o);
    FgCamFit fit;
    // Fitted once outside the timed loop; placement needs both the fit and the vertex records it
    // fills.
    fg_cam_fit(&a, &b, &o, &fit, p.verts.data());
    float margins[16];
    for (auto _ : state) {
        fg_cam_place(&b, &fit, p.verts.data(), 0.5, p.px.data(), p.py.data(), margins);
        // Follows the placement because it works on the same px and py arrays, here also for the
        // halfway point, 0.5.
        fg_hud_lerp(&b, &a, 0.5, p.px.data(), p.py.data(), 24.0f);
        benchmark::ClobberMemory();
    }
    state.counters["neighbours"] = fit.placed[FG_PLACE_NEIGHBOUR];
}
BENCHMARK(BM_CameraPlace)->Arg(140)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace
