// A seeded stream of primitive shapes for the OpenGL benchmarks.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

struct BenchPrim {
    int x[3], y[3], w, h;
    uint16_t c[3];
};

// n primitives inside 320 x 240, rectangles 1 to max_size wide and high.
inline std::vector<BenchPrim> bench_prim_stream(int n, uint32_t seed, int max_size) {
    std::mt19937 r(seed);
    std::vector<BenchPrim> v((size_t)n);
    for (BenchPrim& p : v) {
        for (int i = 0; i < 3; ++i) {
            p.x[i] = (int)(r() % 320);
            p.y[i] = (int)(r() % 240);
            p.c[i] = (uint16_t)(r() & 0x7FFF);
        }
        p.w = 1 + (int)(r() % (uint32_t)max_size);
        p.h = 1 + (int)(r() % (uint32_t)max_size);
    }
    return v;
}
