// The HD-texture session per textured draw (gpu_hd_textures_acquire_draw and the release after
// it), with 256 uploads tracked: a Hashes.ini match whose image is decoded, a draw that its
// candidates do not cover (a miss), and a draw that two Tessel parts cover, whose composed image
// is cached (a composition hit; the parts come from a stand-in pack the benchmark answers for),
// and a draw whose two large parts the decode budget cannot hold together.
#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "content/gpu_hd_textures.h"
#include "content/hd_texture_pack.h"
#include "tests/unit/content/content_test_util.h"

namespace {

namespace fs = std::filesystem;

constexpr int kUploads = 256;

struct Bench {
    fs::path dir;
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
    Bench() {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("morvex_hd_bench_" + std::to_string(rd()));
        fs::create_directories(dir);
        for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 2654435761u >> 13);
    }
    ~Bench() {
        gpu_hd_textures_shutdown();
        gpu_hd_textures_set_vram(nullptr);
        gpu_hd_textures_set_tessel_links(nullptr);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Upload k: 16 x 16 halfwords at (16 (k mod 64), 16 (k div 64)).
int upload_x(int k) { return 16 * (k % 64); }
int upload_y(int k) { return 16 * (k / 64); }


// A Hashes.ini pack naming the 256 uploads, configured and tracked.
void hashes_session(Bench& b) {
    const fs::path root = b.dir / "hashes";
    fs::create_directories(root);
    const std::vector<uint8_t> image = content_test::png_solid(4, 4, 200, 40, 40);
    for (int k = 0; k < kUploads; ++k) {
        std::vector<uint16_t> words;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) words.push_back(b.vram[(upload_y(k) + y) * 1024 + upload_x(k) + x]);
        char name[40];
        std::snprintf(name, sizeof name, "%08x-00000000.png", hd_texture_crc32_words_le(words.data(), words.size()));
        if (std::FILE* f = std::fopen((root / name).c_str(), "wb")) {
            std::fwrite(image.data(), 1, image.size(), f);
            std::fclose(f);
        }
    }
    gpu_hd_textures_set_vram(b.vram.data());
    char error[256];
    if (!gpu_hd_textures_configure(root.c_str(), 1, 0, error, sizeof error)) std::fprintf(stderr, "%s\n", error);
    for (int k = 0; k < kUploads; ++k) gpu_hd_textures_track_upload(upload_x(k), upload_y(k), 16, 16, nullptr);
}

// The 15-bit draw of upload k's texels.
uint16_t texpage_of(int k) { return uint16_t((upload_x(k) / 64) | 2 << 7); }

void BM_AcquireMatchHit(benchmark::State& state) {
    Bench b;
    hashes_session(b);
    const int k = 77;
    const int32_t bounds[4] = {upload_x(k) % 64, upload_y(k), upload_x(k) % 64 + 15, upload_y(k) + 15};
    GpuHdTextureImage img;
    for (int i = 0; i < 2000 && !gpu_hd_textures_acquire_draw(texpage_of(k), 0, 480, bounds, 0, 0, &img); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    gpu_hd_textures_release_image(&img);
    for (auto _ : state) {
        const int r = gpu_hd_textures_acquire_draw(texpage_of(k), 0, 480, bounds, 0, 0, &img);
        benchmark::DoNotOptimize(r);
        gpu_hd_textures_release_image(&img);
    }
    if (!gpu_hd_textures_acquire_draw(texpage_of(k), 0, 480, bounds, 0, 0, &img)) state.SkipWithError("no match");
    gpu_hd_textures_release_image(&img);
}
BENCHMARK(BM_AcquireMatchHit);

void BM_AcquireMiss(benchmark::State& state) {
    Bench b;
    hashes_session(b);
    // Half of upload 77 and half of upload 78: two candidates, neither covers the draw.
    const int k = 77;
    const int32_t bounds[4] = {upload_x(k) % 64 + 8, upload_y(k), upload_x(k) % 64 + 23, upload_y(k) + 15};
    GpuHdTextureImage img;
    for (auto _ : state) {
        const int r = gpu_hd_textures_acquire_draw(texpage_of(k), 0, 480, bounds, 0, 0, &img);
        benchmark::DoNotOptimize(r);
        gpu_hd_textures_release_image(&img);
    }
}
BENCHMARK(BM_AcquireMiss);

// A Tessel pack of two parts side by side over a 32 x 16 draw, each image 64 x 32.
std::vector<uint8_t> s_part_pixels(64 * 32 * 4, 128);
char s_pack_object;

const GpuHdTesselLinks kTwoParts = {
    .create =
        [](const char*, TesselTexturePack** out, char*, size_t) {
            *out = reinterpret_cast<TesselTexturePack*>(&s_pack_object);
            return 1;
        },
    .destroy = [](TesselTexturePack*) {},
    .get_info = [](const TesselTexturePack*, TesselTexturePackInfo* out) { *out = TesselTexturePackInfo{"", ""}; },
    .linear_filter = [](const TesselTexturePack*) { return 0; },
    .track_upload = [](TesselTexturePack*, uint32_t, uint32_t, uint32_t, uint32_t, const uint16_t*,
                       uint64_t) { return 1; },
    .invalidate = [](TesselTexturePack*, uint32_t, uint32_t, uint32_t, uint32_t) {},
    .reset_tracking = [](TesselTexturePack*) {},
    .begin_copy = [](TesselTexturePack*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const uint16_t*,
                     uint64_t) { return 0; },
    .end_copy = [](TesselTexturePack*, const uint16_t*, uint64_t) { return 0; },
    .copy_tracking = [](TesselTexturePack*, const TesselTexturePack*) { return 1; },
    .match_parts =
        [](TesselTexturePack*, const HdTextureDrawQuery*, int, TesselTextureMatch* out, int, int* count) {
            for (int k = 0; k < 2; ++k) {
                out[k] = TesselTextureMatch{};
                out[k].entry_id = uint64_t(k + 1);
                out[k].path = "";
                out[k].placement_x = out[k].visible_x = 16 * k;
                out[k].placement_w = out[k].visible_w = 16;
                out[k].placement_h = out[k].visible_h = 16;
            }
            *count = 2;
            return 1;
        },
    .request_decode = [](TesselTexturePack*, uint64_t) { return 1; },
    .acquire_decoded =
        [](TesselTexturePack*, uint64_t, TesselTexturePixels* out) {
            *out = TesselTexturePixels{s_part_pixels.data(), 64, 32, 256, nullptr};
            return 1;
        },
    .pixels_release = [](TesselTexturePixels* p) { *p = TesselTexturePixels{}; },
    .dump_draw = [](TesselTexturePack*, const HdTextureDrawQuery*, int, char*, size_t) { return 0; },
    .flush_dumps = [](TesselTexturePack*, char*, size_t) { return 1; },
    // XXH3-64, as the pack hashes: what a composition hit costs includes hashing its texels.
    .hash_words_le = [](const uint16_t* w, uint64_t n) { return uint64_t(XXH3_64bits(w, n * 2)); },
    .hash_rect = [](const uint16_t* vram, uint64_t, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        static XXH3_state_t* st = XXH3_createState();
        XXH3_64bits_reset(st);
        for (uint32_t r = 0; r < h; ++r) XXH3_64bits_update(st, vram + (y + r) * 1024 + x, w * 2);
        const uint64_t v = XXH3_64bits_digest(st);
        return v;
    },
    .names_upload = [](const TesselTexturePack*, uint64_t, uint32_t, uint32_t) { return 0; },
    .newest_upload_named = [](const TesselTexturePack*, uint32_t*) { return 0; },
    .decode_budget = [](const TesselTexturePack*) { return uint64_t(64) << 20; },
};

void BM_AcquireCompositionHit(benchmark::State& state) {
    Bench b;
    gpu_hd_textures_set_tessel_links(&kTwoParts);
    gpu_hd_textures_set_vram(b.vram.data());
    char error[256];
    gpu_hd_textures_configure((b.dir / "tessel").c_str(), 1, 0, error, sizeof error);
    for (int k = 0; k < kUploads; ++k) gpu_hd_textures_track_upload(upload_x(k), upload_y(k), 16, 16, nullptr);
    const int32_t bounds[4] = {0, 0, 31, 15};
    GpuHdTextureImage img;
    gpu_hd_textures_acquire_draw(2 << 7, 0, 480, bounds, 0, 0, &img);  // builds it
    gpu_hd_textures_release_image(&img);
    for (auto _ : state) {
        const int r = gpu_hd_textures_acquire_draw(2 << 7, 0, 480, bounds, 0, 0, &img);
        benchmark::DoNotOptimize(r);
        gpu_hd_textures_release_image(&img);
    }
    GpuHdTextureDiag d;
    gpu_hd_textures_get_diag(&d);
    if (d.composition_builds != 1) state.SkipWithError("the composition was built again");
    state.counters["hits"] = double(d.composition_hits);
}
BENCHMARK(BM_AcquireCompositionHit);

// Two halves of a 32 x 32 draw, each a 2,048 x 4,096 image (32 MiB), from a pack whose decode
// budget holds one of them at a time: each draw finds the other half decoded. The composed
// image (4,096 x 4,096, 64 MiB) is grown once from both and kept, so the steady draw costs what
// a composition hit costs; the counters give the builds and the draws' images asked for.
std::vector<uint8_t> s_half_pixels[2] = {std::vector<uint8_t>(2048 * 4096 * 4, 60),
                                         std::vector<uint8_t>(2048 * 4096 * 4, 200)};
uint64_t s_over_draw;  // which half the budget holds now
uint64_t s_over_requests;

GpuHdTesselLinks over_budget_links() {
    GpuHdTesselLinks t = kTwoParts;
    t.match_parts = [](TesselTexturePack*, const HdTextureDrawQuery*, int, TesselTextureMatch* out, int, int* count) {
        for (int k = 0; k < 2; ++k) {
            out[k] = TesselTextureMatch{};
            out[k].entry_id = uint64_t(k + 1);
            out[k].path = "";
            out[k].placement_x = out[k].visible_x = 16 * k;
            out[k].placement_w = out[k].visible_w = 16;
            out[k].placement_h = out[k].visible_h = 32;
        }
        *count = 2;
        return 1;
    };
    t.request_decode = [](TesselTexturePack*, uint64_t id) {
        ++s_over_requests;
        return id == 1 + (s_over_draw & 1) ? 1 : 0;
    };
    t.acquire_decoded = [](TesselTexturePack*, uint64_t id, TesselTexturePixels* out) {
        *out = TesselTexturePixels{};
        if (id != 1 + (s_over_draw & 1)) return 0;
        *out = TesselTexturePixels{s_half_pixels[id - 1].data(), 2048, 4096, 2048 * 4, nullptr};
        return 1;
    };
    t.decode_budget = [](const TesselTexturePack*) { return uint64_t(32) << 20; };
    return t;
}

void BM_AcquireOverBudgetTexture(benchmark::State& state) {
    Bench b;
    static const GpuHdTesselLinks links = over_budget_links();
    gpu_hd_textures_set_tessel_links(&links);
    gpu_hd_textures_set_vram(b.vram.data());
    char error[256];
    gpu_hd_textures_configure((b.dir / "tessel").c_str(), 1, 0, error, sizeof error);
    const int32_t bounds[4] = {0, 0, 31, 31};
    GpuHdTextureImage img;
    s_over_draw = 0;
    s_over_requests = 0;
    for (auto _ : state) {
        const int r = gpu_hd_textures_acquire_draw(2 << 7, 0, 480, bounds, 0, 0, &img);
        benchmark::DoNotOptimize(r);
        gpu_hd_textures_release_image(&img);
        ++s_over_draw;
    }
    GpuHdTextureDiag d;
    gpu_hd_textures_get_diag(&d);
    state.counters["builds"] = double(d.composition_builds);
    state.counters["image_requests"] = double(s_over_requests);
}
BENCHMARK(BM_AcquireOverBudgetTexture)->Iterations(200);

}  // namespace
