// The package installer's DEFLATE decoder against zlib's inflate on the same streams (text-like
// data at level 6, and random data zlib stores), and state.toml with a thousand packages saved
// and loaded. Bytes per second are of decoded output.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "mods/mod_package.h"
#include "mods/zip_archive.h"
#include "tests/unit/mods/zip_fixture.h"

namespace {

// The exact decoded size, 4 MiB: sample trims to it, and both decoders are given it as their
// output size.
constexpr size_t kSize = 4 << 20;

// The fixed seed makes both decoders work on identical data for the same argument.
std::string sample(bool random) {
    std::mt19937 rng(7);
    std::string s;
    static const char* const words[] = {"feature ", "option ", "scale = 4\n", "hud ", "package ", "texture ", "0x1F80 "};
    while (s.size() < kSize) {
        if (random) s.push_back(char(rng()));
        else s += words[rng() % 7];
    }
    // The last word can overshoot by up to 9 bytes, since the longest has 10, so the text is cut
    // to the exact size.
    s.resize(kSize);
    return s;
}

void inflate_ours(benchmark::State& state) {
    const std::vector<uint8_t> stream = zip_fixture::deflate_raw(sample(state.range(0) != 0));
    // Kept outside the loop so that later iterations can reuse its storage.
    std::vector<uint8_t> out;
    for (auto _ : state) {
        if (!MorvexV4::inflate_deflate(stream.data(), stream.size(), kSize, out)) state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void inflate_zlib(benchmark::State& state) {
    const std::vector<uint8_t> stream = zip_fixture::deflate_raw(sample(state.range(0) != 0));
    std::vector<uint8_t> out(kSize);
    for (auto _ : state) {
        // Zeroing the structure selects zlib's default allocators, which inflateInit2 reads from
        // it.
        z_stream z{};
        // Negative window bits mean raw DEFLATE without a zlib header or checksum, here with a 32
        // KiB window.
        inflateInit2(&z, -15);
        z.next_in = const_cast<Bytef*>(stream.data());
        z.avail_in = uInt(stream.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        // The whole input and an output buffer of the full size are supplied, so a single Z_FINISH
        // call must reach the end of the stream; any other result is reported as an error.
        if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("zlib failed");
        // Frees what inflateInit2 allocated; setup and teardown are both part of the measured
        // time.
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

// Covers 1,000 packages with 4 features of 2 values each, 8,000 values in all, written to and read
// back from a temporary root that is removed afterwards.
void state_save_load(benchmark::State& state) {
    const std::filesystem::path root = std::filesystem::temp_directory_path() / "morvex_mods_bench";
    MorvexV4::ModPackageManager m(root);
    for (int i = 0; i < 1000; ++i) {
        MorvexV4::ModSelection& s = m.selections["package." + std::to_string(i)];
        s.version = "1.0." + std::to_string(i);
        for (int f = 0; f < 4; ++f) {
            MorvexV4::ModFeatureSelection& fs = s.features["feature" + std::to_string(f)];
            fs.enabled = fs.enabled_set = true;
            fs.values["scale"] = std::to_string(f);
            // The embedded quotes make the saved text need escaping and the loader undo it.
            fs.values["label"] = "text with \"quotes\"";
        }
    }
    for (auto _ : state) {
        // The load runs only if the save succeeded.
        if (!m.save_state() || !m.load_state()) state.SkipWithError("state failed");
    }
    std::filesystem::remove_all(root);
}

}  // namespace

// Argument 0 selects the text-like data and 1 the random data; both decoders take the same
// arguments so that their rows compare directly.
BENCHMARK(inflate_ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(inflate_zlib)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(state_save_load)->Unit(benchmark::kMillisecond);
