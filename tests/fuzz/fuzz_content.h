// The fixture the content fuzz targets and their seeds share: a video memory pattern and a
// Hashes.ini pack folder whose one entry names an upload of that pattern. Seeds made from it
// reach past the identity and CRC checks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "content/hd_texture_pack.h"
#include "content/tessel_texture_pack.h"
#include "tests/unit/content/content_test_util.h"

namespace fuzz_content {

// The upload whose CRC-32 names the pack's entry.
constexpr int kUploadX = 64, kUploadY = 0, kUploadW = 16, kUploadH = 16;

inline std::vector<uint16_t> vram_pattern() {
    std::vector<uint16_t> vram(1024 * 512);
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 40503u + (i >> 10));
    return vram;
}

inline uint32_t upload_crc(const std::vector<uint16_t>& vram) {
    std::vector<uint16_t> words;
    for (int y = 0; y < kUploadH; ++y)
        for (int x = 0; x < kUploadW; ++x) words.push_back(vram[(kUploadY + y) * 1024 + kUploadX + x]);
    return hd_texture_crc32_words_le(words.data(), words.size());
}

// Makes the pack folder below `dir`; its root.
inline std::string make_pack(const std::filesystem::path& dir, const std::vector<uint16_t>& vram) {
    const std::filesystem::path root = dir / "hd_pack";
    std::filesystem::create_directories(root);
    char name[40];
    std::snprintf(name, sizeof name, "%08x-00000000.png", upload_crc(vram));
    const std::vector<uint8_t> image = content_test::png_solid(4, 4, 200, 40, 40);
    if (std::FILE* f = std::fopen((root / name).c_str(), "wb")) {
        std::fwrite(image.data(), 1, image.size(), f);
        std::fclose(f);
    }
    return root.string();
}

// A Tessel pack below `dir` whose one file names the upload as a 15-bit texture (a solid PNG),
// and art files for config.yaml aliases to name; its root.
inline std::filesystem::path make_tessel_pack(const std::filesystem::path& dir, const std::vector<uint16_t>& vram) {
    const std::filesystem::path root = dir / "tessel_pack";
    std::vector<uint16_t> words;
    for (int y = 0; y < kUploadH; ++y)
        for (int x = 0; x < kUploadW; ++x) words.push_back(vram[(kUploadY + y) * 1024 + kUploadX + x]);
    TesselTextureKey key{};
    key.hash = tessel_texture_hash_words_le(words.data(), words.size());
    key.width = key.w = kUploadW;
    key.height = key.h = kUploadH;
    key.format = TESSEL_FORMAT_C16;
    char name[192];
    tessel_texture_format_name(&key, name, sizeof name);
    const std::vector<uint8_t> image = content_test::png_solid(4, 4, 200, 40, 40);
    content_test::write_file(root / "replacements" / (std::string(name) + ".png"), image);
    content_test::write_file(root / "replacements" / "art" / "floor.png", image);
    content_test::write_file(root / "replacements" / "art" / "wall.webp", image);
    return root;
}

}  // namespace fuzz_content
