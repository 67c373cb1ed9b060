// Replays a frame recorded by psx-run --record-gp0 through the test-only rasteriser model,
// starting from the recorded video memory, and compares the model's video memory with what
// the runtime drew. Prints the differing pixels (first few and their count); status 0 when
// the two are identical and the frame changed video memory.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/unit/gpu/ref_gp0.h"
#include "tests/unit/gpu/ref_model.h"

namespace {

bool read_all(std::FILE* f, void* p, size_t size, size_t n) { return std::fread(p, size, n, f) == n; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: frame_compare RECORDING\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "rb");
    char magic[8];
    uint32_t frame = 0, count = 0;
    ref::Model m;
    std::vector<uint16_t> after(1024 * 512);
    std::vector<uint32_t> entries;
    bool ok = f && read_all(f, magic, 1, 8) && std::memcmp(magic, "MVXGP0R1", 8) == 0 && read_all(f, &frame, 4, 1) &&
              read_all(f, m.vram.data(), 2, m.vram.size()) && read_all(f, &count, 4, 1);
    if (ok) {
        entries.resize((size_t)count * 2);
        ok = read_all(f, entries.data(), 4, entries.size()) && read_all(f, after.data(), 2, after.size());
    }
    if (f) std::fclose(f);
    if (!ok) {
        std::fprintf(stderr, "frame_compare: %s is not a whole frame recording\n", argv[1]);
        return 2;
    }
    const std::vector<uint16_t> before = m.vram;
    ref::Gp0Decoder d;
    size_t gp0 = 0;
    for (size_t i = 0; i < entries.size(); i += 2) {
        if (entries[i] == 1) {
            ref::gp1_word(m, d, entries[i + 1]);
        } else {
            ref::gp0_word(m, d, entries[i + 1]);
            gp0 += entries[i] == 0;
        }
    }
    size_t diff = 0;
    for (size_t i = 0; i < after.size(); ++i) {
        if (m.vram[i] == after[i]) continue;
        if (diff < 20)
            std::printf("frame %u: (%zu,%zu) runtime %04X model %04X\n", frame, i % 1024, i / 1024, after[i],
                        m.vram[i]);
        ++diff;
    }
    // A frame that changes nothing would pass without showing anything.
    size_t drawn = 0;
    for (size_t i = 0; i < after.size(); ++i) drawn += before[i] != after[i];
    std::printf("frame %u: %zu GP0 words, %zu pixels changed, %zu pixels differ%s%s%s\n", frame, gp0, drawn, diff,
                d.cmd.empty() ? "" : ", a command left unfinished",
                d.error.empty() ? "" : ", model cannot draw: ", d.error.c_str());
    return diff == 0 && drawn > 0 && d.error.empty() ? 0 : 1;
}
