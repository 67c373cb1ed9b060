// The Tessel-format pack per textured draw (tessel_texture_pack_match_parts): a draw whose outcome
// is cached, and the search itself with 8,192 uploads tracked (the cache emptied before each
// draw); a write that cuts no tracked upload; and the image decoder on a 1,024 x 1,024 PNG, as
// the pack's worker runs it, with the share of it that bounds what the PNG data inflates to.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "content/tessel_pack_internal.h"
#include "content/texture_image.h"
#include "tests/unit/content/content_test_util.h"

namespace {

namespace fs = std::filesystem;

constexpr int kUploads = 8192;

struct Bench {
    fs::path dir;
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
    TesselTexturePack* pack = nullptr;
    Bench() {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("morvex_tessel_bench_" + std::to_string(rd()));
        for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 2654435761u >> 13);
    }
    ~Bench() {
        tessel_texture_pack_destroy(pack);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Upload k: 8 x 8 halfwords, 128 to a row of video memory.
uint32_t upload_x(int k) { return 8 * uint32_t(k % 128); }
uint32_t upload_y(int k) { return 8 * uint32_t(k / 128); }

// A pack naming `uploads` 8 x 8 C16 uploads, all of them tracked.
void tracked_pack(Bench& b, int uploads) {
    for (int k = 0; k < uploads; ++k) {
        std::vector<uint16_t> words;
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x) words.push_back(b.vram[(upload_y(k) + y) * 1024 + upload_x(k) + x]);
        TesselTextureKey key{};
        key.format = TESSEL_FORMAT_C16;
        key.hash = tessel_texture_hash_words_le(words.data(), words.size());
        key.width = key.height = key.w = key.h = 8;
        char name[192];
        tessel_texture_format_name(&key, name, sizeof name);
        content_test::write_file(b.dir / "replacements" / (std::string(name) + ".png"), {});
    }
    char error[256];
    if (!tessel_texture_pack_create(b.dir.c_str(), &b.pack, error, sizeof error)) return;
    for (int k = 0; k < uploads; ++k)
        tessel_texture_pack_track_upload(b.pack, upload_x(k), upload_y(k), 8, 8, b.vram.data(), b.vram.size());
}

// The 15-bit draw of upload k's texels.
HdTextureDrawQuery draw_of(const Bench& b, int k) {
    // A 15-bit page is 256 halfwords wide: the last one starts at 768.
    const uint16_t page_x = uint16_t(std::min(upload_x(k) / 64 * 64, 768u)), page_y = upload_y(k) >= 256 ? 256 : 0;
    const uint8_t u = uint8_t(upload_x(k) - page_x), v = uint8_t(upload_y(k) - page_y);
    return HdTextureDrawQuery{page_x, page_y, 2, u, uint8_t(u + 7), v, uint8_t(v + 7), 0, 480, b.vram.data(), 0x80000};
}

void BM_MatchCached(benchmark::State& state) {
    Bench b;
    tracked_pack(b, 256);
    const HdTextureDrawQuery q = draw_of(b, 77);
    TesselTextureMatch parts[64];
    int count = 0;
    if (tessel_texture_pack_match_parts(b.pack, &q, 0, parts, 64, &count) != 1) state.SkipWithError("no match");
    for (auto _ : state) {
        benchmark::DoNotOptimize(tessel_texture_pack_match_parts(b.pack, &q, 0, parts, 64, &count));
        benchmark::DoNotOptimize(parts[0]);
    }
}
BENCHMARK(BM_MatchCached);

void BM_MatchUncached8192Uploads(benchmark::State& state) {
    Bench b;
    tracked_pack(b, kUploads);
    if (!b.pack || b.pack->uploads.size() != size_t(kUploads)) state.SkipWithError("uploads not tracked");
    TesselTextureMatch parts[64];
    int count = 0;
    int k = 0;
    for (auto _ : state) {
        b.pack->match_cache.clear();
        const HdTextureDrawQuery q = draw_of(b, k);
        k = (k + 997) % kUploads;
        const int r = tessel_texture_pack_match_parts(b.pack, &q, 0, parts, 64, &count);
        if (r != 1) {
            state.SkipWithError(("no match: " + std::to_string(r) + " at " + std::to_string(k)).c_str());
            break;
        }
        benchmark::DoNotOptimize(parts[0]);
    }
}
BENCHMARK(BM_MatchUncached8192Uploads);

// A draw into the frame buffer reports its rectangle; with 4,096 uploads tracked elsewhere it
// cuts nothing.
void BM_InvalidateMiss4096Uploads(benchmark::State& state) {
    Bench b;
    tracked_pack(b, 4096);  // rows 0 to 255
    for (auto _ : state) tessel_texture_pack_invalidate(b.pack, 0, 300, 320, 16);
}
BENCHMARK(BM_InvalidateMiss4096Uploads);

std::vector<uint8_t> png_1024() {
    std::vector<uint8_t> rgba(size_t(1024) * 1024 * 4);
    for (size_t i = 0; i < rgba.size() / 4; ++i) {
        const uint32_t x = uint32_t(i % 1024), y = uint32_t(i / 1024);
        rgba[4 * i] = uint8_t(x);
        rgba[4 * i + 1] = uint8_t(y);
        rgba[4 * i + 2] = uint8_t((x * y) >> 5);
        rgba[4 * i + 3] = 255;
    }
    return content_test::png_rgba(1024, 1024, rgba);
}

void BM_DecodePng1024(benchmark::State& state) {
    const std::vector<uint8_t> png = png_1024();
    DecodedTextureImage out;
    std::string error;
    for (auto _ : state) {
        if (!texture_image_decode(png.data(), png.size(), 64ull << 20, out, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(out.rgba.data());
    }
    state.counters["encoded_bytes"] = double(png.size());
}
BENCHMARK(BM_DecodePng1024)->Unit(benchmark::kMillisecond);

// The share of the decode that measures what the image data inflates to before the decoder runs.
void BM_PngInflateBound1024(benchmark::State& state) {
    const std::vector<uint8_t> png = png_1024();
    for (auto _ : state) benchmark::DoNotOptimize(texture_image_png_inflate_within_header(png.data(), png.size()));
}
BENCHMARK(BM_PngInflateBound1024)->Unit(benchmark::kMillisecond);

}  // namespace
