// Software rasteriser throughput: pixels per second for flat, Gouraud, textured and
// shaded-textured triangles of mixed sizes (textured ones under each span form, the second
// argument), for 4-bit triangles blended with what they cover (half their texels semi-transparent),
// for 4-bit triangles mapped as sprites, and for textured rectangles; and each kind's rate over
// the flat triangle's from interleaved runs (BM_RasterRatios).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <random>
#include <vector>

#include "runtime/gpu/sw/sw_backend.h"

namespace {

struct Tri {
    int x[3], y[3], u[3], v[3];
    uint16_t c[3];
    uint32_t c24[3];
};

std::vector<uint16_t>& memory() {
    static std::vector<uint16_t> m = [] {
        std::vector<uint16_t> v(1024 * 512);
        std::mt19937 rng(7);
        for (auto& p : v) p = (uint16_t)(rng() | 1);
        return v;
    }();
    return m;
}

// Triangles with a known pixel count: right triangles of legs n, which cover
// n + (n - 1) + ... + 1 pixels by the fill rule.
std::vector<Tri> make_triangles(int leg) {
    std::vector<Tri> out;
    std::mt19937 rng(11);
    for (int i = 0; i < 256; ++i) {
        int x0 = (int)(rng() % (1024 - leg)), y0 = (int)(rng() % (512 - leg));
        Tri t{};
        t.x[0] = x0, t.y[0] = y0;
        t.x[1] = x0 + leg, t.y[1] = y0;
        t.x[2] = x0, t.y[2] = y0 + leg;
        for (int k = 0; k < 3; ++k) {
            t.u[k] = (int)(rng() % 256);
            t.v[k] = (int)(rng() % 256);
            t.c[k] = (uint16_t)(rng() & 0x7FFF);
            t.c24[k] = rng() & 0xFFFFFF;
        }
        out.push_back(t);
    }
    return out;
}

// Triangles as games map sprites and walls: each row reads along one texel row, one or two
// texels a pixel (scale 1 or 2), u rising or falling; half the triangles are a quad's far half,
// so that rows start on a slanted edge as well as a straight one.
std::vector<Tri> make_mapped_triangles(int leg, int scale) {
    std::vector<Tri> out;
    std::mt19937 rng(13);
    for (int i = 0; i < 256; ++i) {
        const int x0 = (int)(rng() % (1024 - leg)), y0 = (int)(rng() % (512 - leg));
        const int span = leg * scale, u0 = (int)(rng() % (256 - span)), v0 = (int)(rng() % (256 - leg));
        const bool flip = rng() & 1, far = rng() & 1;
        const int ua = flip ? u0 + span : u0, ub = flip ? u0 : u0 + span;
        Tri t{};
        t.x[0] = far ? x0 + leg : x0, t.y[0] = far ? y0 + leg : y0, t.u[0] = far ? ub : ua,
        t.v[0] = far ? v0 + leg : v0;
        t.x[1] = x0 + leg, t.y[1] = y0, t.u[1] = ub, t.v[1] = v0;
        t.x[2] = x0, t.y[2] = y0 + leg, t.u[2] = ua, t.v[2] = v0 + leg;
        out.push_back(t);
    }
    return out;
}

enum Kind { FLAT, GOURAUD, TEXTURED, SHADED_TEXTURED, MAPPED_TEXTURED, BLENDED_TEXTURED };

void draw(Kind kind, const Tri& t) {
    switch (kind) {
    case FLAT:
        sw_draw_flat_triangle(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], t.c[0]);
        break;
    case GOURAUD:
        sw_draw_gouraud_triangle(t.x[0], t.y[0], t.c[0], t.x[1], t.y[1], t.c[1], t.x[2], t.y[2], t.c[2]);
        break;
    case TEXTURED:
    case MAPPED_TEXTURED:
    case BLENDED_TEXTURED:
        sw_draw_textured_triangle(t.x[0], t.y[0], t.u[0], t.v[0], t.x[1], t.y[1], t.u[1], t.v[1], t.x[2], t.y[2],
                                  t.u[2], t.v[2], 0, 480, 0x005);  // 4-bit page
        break;
    case SHADED_TEXTURED:
        sw_draw_shaded_textured_triangle(t.x[0], t.y[0], t.u[0], t.v[0], t.c24[0], t.x[1], t.y[1], t.u[1], t.v[1],
                                         t.c24[1], t.x[2], t.y[2], t.u[2], t.v[2], t.c24[2], 0, 480, 0x105,
                                         0);  // 15-bit page
        break;
    }
}

void run(benchmark::State& state, Kind kind) {
    int leg = (int)state.range(0);
    if (kind == TEXTURED || kind == SHADED_TEXTURED || kind == MAPPED_TEXTURED || kind == BLENDED_TEXTURED) {
        if (!sw_use_span_form((int)state.range(1))) {
            state.SkipWithError("span form not run by this CPU");
            return;
        }
    }
    sw_renderer_init(memory().data());
    sw_renderer_set_scale(1);
    sw_set_color_modulation(128, 128, 128, 0);
    const bool mapped = kind == MAPPED_TEXTURED;
    std::vector<Tri> tris = mapped ? make_mapped_triangles(leg, (int)state.range(2)) : make_triangles(leg);
    // A mapped quad's two halves cover leg * leg pixels.
    int64_t per_tri = mapped ? (int64_t)leg * leg / 2 : (int64_t)leg * (leg + 1) / 2;
    if (kind == BLENDED_TEXTURED) sw_set_semi_transparency(1, 0);
    size_t i = 0;
    for (auto _ : state) draw(kind, tris[i++ & 255]);
    sw_set_semi_transparency(0, 0);
    state.counters["pixels/s"] =
        benchmark::Counter((double)(state.iterations() * per_tri), benchmark::Counter::kIsRate);
}

void BM_FlatTriangle(benchmark::State& s) { run(s, FLAT); }
void BM_GouraudTriangle(benchmark::State& s) { run(s, GOURAUD); }
void BM_TexturedTriangle(benchmark::State& s) { run(s, TEXTURED); }
void BM_ShadedTexturedTriangle(benchmark::State& s) { run(s, SHADED_TEXTURED); }
void BM_BlendedTexturedTriangle(benchmark::State& s) { run(s, BLENDED_TEXTURED); }

// 4-bit triangles of legs 16 and 32 mapped as sprites (scale 1 or 2, the third argument).
void BM_MappedTexturedTriangle(benchmark::State& s) { run(s, MAPPED_TEXTURED); }

void BM_TexturedRect16(benchmark::State& state) {
    sw_renderer_init(memory().data());
    sw_renderer_set_scale(1);
    sw_set_color_modulation(128, 128, 128, 0);
    int i = 0;
    for (auto _ : state) {
        sw_draw_textured_rect((i * 37) & 1007, (i * 13) & 495, 16, 16, i & 255, (i * 3) & 255, 0, 480, 0x005);
        ++i;
    }
    state.counters["pixels/s"] = benchmark::Counter((double)(state.iterations() * 256), benchmark::Counter::kIsRate);
}

// Each kind's pixel rate over the flat triangle's, triangles of leg 64, from runs interleaved in
// each iteration (flat, Gouraud, textured and shaded-textured under each span form), as the
// median over the iterations: runs side by side see the shared machine's speed alike. The runs
// are timed in processor time, so that a run the scheduler pauses is not charged for the pause,
// and the flat runs draw eight times as many triangles, so that both runs last about as long.
void BM_RasterRatios(benchmark::State& state) {
    struct Run {
        const char* name;
        Kind kind;
        int form;
        std::vector<double> ratio;
    };
    std::vector<Run> runs = {{"gouraud", GOURAUD, -1, {}},
                             {"textured_baseline", TEXTURED, SW_SPAN_BASELINE, {}},
                             {"textured_avx2", TEXTURED, SW_SPAN_AVX2, {}},
                             {"shaded_baseline", SHADED_TEXTURED, SW_SPAN_BASELINE, {}},
                             {"shaded_avx2", SHADED_TEXTURED, SW_SPAN_AVX2, {}}};
    sw_renderer_init(memory().data());
    sw_renderer_set_scale(1);
    sw_set_color_modulation(128, 128, 128, 0);
    const std::vector<Tri> tris = make_triangles(64);
    constexpr int kRounds = 8;  // 2,048 triangles a run
    // Seconds a pixel.
    const auto timed = [&](Kind kind, int rounds) {
        const std::clock_t t0 = std::clock();
        for (int r = 0; r < rounds; ++r)
            for (const Tri& t : tris) draw(kind, t);
        const double pixels = (double)rounds * (double)tris.size() * 64.0 * 65.0 / 2.0;
        return (double)(std::clock() - t0) / CLOCKS_PER_SEC / pixels;
    };
    std::vector<double> flat_rate;
    for (auto _ : state) {
        double total = 0.0;
        for (Run& r : runs) {
            if (r.form >= 0 && !sw_use_span_form(r.form)) continue;
            const double flat = timed(FLAT, 8 * kRounds), other = timed(r.kind, kRounds);
            r.ratio.push_back(flat / other);
            flat_rate.push_back(1.0 / flat);
            total += (flat * 8 + other) * kRounds * (double)tris.size() * 64.0 * 65.0 / 2.0;
        }
        state.SetIterationTime(total);
    }
    sw_use_span_form(SW_SPAN_AVX2) || sw_use_span_form(SW_SPAN_BASELINE);
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    for (Run& r : runs) state.counters[r.name] = median(r.ratio);
    state.counters["flat_Mpixels/s"] = median(flat_rate) / 1e6;
}

}  // namespace

BENCHMARK(BM_RasterRatios)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatTriangle)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK(BM_GouraudTriangle)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK(BM_TexturedTriangle)->ArgsProduct({{16, 64, 256}, {SW_SPAN_BASELINE, SW_SPAN_AVX2}});
BENCHMARK(BM_ShadedTexturedTriangle)->ArgsProduct({{16, 64, 256}, {SW_SPAN_BASELINE, SW_SPAN_AVX2}});
BENCHMARK(BM_BlendedTexturedTriangle)->ArgsProduct({{16, 64}, {SW_SPAN_BASELINE, SW_SPAN_AVX2}});
BENCHMARK(BM_MappedTexturedTriangle)->ArgsProduct({{16, 32}, {SW_SPAN_BASELINE, SW_SPAN_AVX2}, {1, 2}});
BENCHMARK(BM_TexturedRect16);
