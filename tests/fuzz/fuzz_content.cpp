// Readers of texture packs: a pack's Hashes.ini, the tracking state "HDT1", the savestate
// residency blob "PHDR", replacement images, a Tessel pack's config.yaml and its replacement
// names. Each input must be refused or taken whole; a block that is taken must save back into a
// block that is taken again, a name that is taken must format back into itself. Any crash,
// sanitizer report or broken round trip is a fault.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "content/gpu_hd_textures.h"
#include "content/hd_texture_pack.h"
#include "content/tessel_pack_internal.h"
#include "content/texture_image.h"
#include "tests/fuzz/fuzz_content.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;

[[maybe_unused]] void check(bool ok) {
    if (!ok) std::abort();
}

[[maybe_unused]] std::vector<uint16_t>& vram() {
    static std::vector<uint16_t> v = fuzz_content::vram_pattern();
    return v;
}

// Some writes and a draw over whatever the input left tracked.
[[maybe_unused]] void exercise(HdTexturePack* pack) {
    hd_texture_pack_invalidate(pack, 70, 4, 3, 3);
    hd_texture_pack_invalidate(pack, 1020, 510, 9, 9);
    const HdTextureDrawQuery q{64, 0, 2, 0, 15, 0, 15, 0, 480, vram().data(), 0x80000};
    hd_texture_pack_match(pack, &q, nullptr);
    const HdTextureDrawQuery wrapped{960, 256, 1, 250, 5, 250, 5, 1020, 511, vram().data(), 0x80000};
    hd_texture_pack_match(pack, &wrapped, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if defined(FUZZ_CONTENT_HASHES_INI)
    static const std::string root = fuzz_content::make_pack(fuzz::scratch_dir(), vram());
    fuzz::write_input("hd_pack/Hashes.ini", data, size);
    HdTexturePack* pack = nullptr;
    char error[256];
    check(hd_texture_pack_create(root.c_str(), &pack, error, sizeof error) == 1);
    HdTexturePackInfo info;
    hd_texture_pack_get_info(pack, &info);
    check(info.replacements == 1);
    HdTextureEntryInfo entry;
    check(hd_texture_pack_lookup(pack, fuzz_content::upload_crc(vram()), 0, &entry) == 1);
    hd_texture_pack_destroy(pack);
#elif defined(FUZZ_CONTENT_HDT1)
    static HdTexturePack* pack = [] {
        HdTexturePack* p = nullptr;
        char error[256];
        check(hd_texture_pack_create(fuzz_content::make_pack(fuzz::scratch_dir(), vram()).c_str(), &p, error,
                                     sizeof error) == 1);
        return p;
    }();
    const int valid = hd_texture_pack_tracking_state_check(data, size);
    const int loaded = hd_texture_pack_tracking_state_load(pack, data, size);
    check(valid == loaded);
    if (loaded) {
        // What was taken saves back whole; later writes may split it past what a block holds.
        uint8_t* saved = nullptr;
        uint64_t saved_size = 0;
        check(hd_texture_pack_tracking_state_save(pack, &saved, &saved_size) == 1);
        check(saved_size == size && hd_texture_pack_tracking_state_check(saved, saved_size) == 1);
        std::free(saved);
        exercise(pack);
    }
    hd_texture_pack_reset_tracking(pack);
#elif defined(FUZZ_CONTENT_PHDR)
    static const bool ready = [] {
        gpu_hd_textures_set_vram(vram().data());
        char error[256];
        return gpu_hd_textures_configure(fuzz_content::make_pack(fuzz::scratch_dir(), vram()).c_str(), 1, 0, error,
                                         sizeof error) == 1;
    }();
    check(ready);
    if (gpu_hd_textures_residency_load(data, size)) {
        uint8_t* blob = nullptr;
        size_t len = 0;
        check(gpu_hd_textures_residency_save(&blob, &len) == 1);
        check(len == size && gpu_hd_textures_residency_load(blob, len) == 1);
        std::free(blob);
        gpu_hd_textures_invalidate(70, 4, 3, 3);
        gpu_hd_textures_track_upload(fuzz_content::kUploadX, fuzz_content::kUploadY, fuzz_content::kUploadW,
                                     fuzz_content::kUploadH, nullptr);
    }
    gpu_hd_textures_reset_tracking();
#elif defined(FUZZ_CONTENT_TESSEL_CONFIG)
    static const fs::path root = fuzz_content::make_tessel_pack(fuzz::scratch_dir(), vram());
    fuzz::write_input("tessel_pack/config.yaml", data, size);
    TesselTexturePack* pack = nullptr;
    char error[256];
    check(tessel_texture_pack_create(root.c_str(), &pack, error, sizeof error) == 1);
    TesselTexturePackInfo info;
    tessel_texture_pack_get_info(pack, &info);
    check(info.replacements >= 1 && info.replacements == pack->entries.size());
    // Every entry is named by its key, and an alias never leads out of the replacement folder.
    const std::string inside = (root / "replacements").string() + "/";
    for (const TesselEntry& e : pack->entries) {
        check(pack->entry_names.at(tessel_stem(e.key)) == uint32_t(&e - pack->entries.data()));
        check(e.path.compare(0, inside.size(), inside) == 0 && e.path.find("/../") == std::string::npos);
    }
    check(pack->rect_hash_limit <= 4096 && pack->snapshot_budget <= (64u << 20) &&
          pack->worker.decode_budget <= (64u << 20));
    check(std::string(info.message).size() <= 2047 + 2 + 4096 + 64);
    tessel_texture_pack_track_upload(pack, fuzz_content::kUploadX, fuzz_content::kUploadY, fuzz_content::kUploadW,
                                     fuzz_content::kUploadH, vram().data(), vram().size());
    const HdTextureDrawQuery q{64, 0, 2, 0, 15, 0, 15, 0, 480, vram().data(), 0x80000};
    TesselTextureMatch parts[64];
    int count = 0;
    // The file's entry matches the upload whenever the snapshot budget leaves room to track it.
    const bool tracked = pack->snapshot_budget >= uint64_t(fuzz_content::kUploadW) * fuzz_content::kUploadH * 2;
    const int matched = tessel_texture_pack_match_parts(pack, &q, 0, parts, 64, &count);
    check(tracked ? matched == 1 && count >= 1 : matched == 0);
    tessel_texture_pack_invalidate(pack, 1020, 510, 9, 9);
    tessel_texture_pack_invalidate(pack, 70, 4, 3, 3);
    tessel_texture_pack_destroy(pack);
#elif defined(FUZZ_CONTENT_TESSEL_NAME)
    const std::string name(reinterpret_cast<const char*>(data), size);
    TesselTextureKey key{};
    if (name.find('\0') == std::string::npos && tessel_texture_parse_name(name.c_str(), &key)) {
        char formatted[193];
        check(tessel_texture_format_name(&key, formatted, sizeof formatted) == 1);
        check(std::strlen(formatted) <= 192);
        TesselTextureKey again{};
        check(tessel_texture_parse_name(formatted, &again) == 1 && std::memcmp(&key, &again, sizeof key) == 0);
        char back[193];
        check(tessel_texture_format_name(&again, back, sizeof back) == 1 && std::strcmp(formatted, back) == 0);
    }
#elif defined(FUZZ_CONTENT_IMAGE)
    TextureImageProbe probe;
    DecodedTextureImage image;
    std::string error;
    const bool probed = texture_image_probe(data, size, 64u << 20, probe, error);
    const bool decoded = texture_image_decode(data, size, 64u << 20, image, error);
    check(!decoded || (probed && image.rgba.size() == size_t(probe.width) * probe.height * 4));
    texture_image_png_inflate_within_header(data, size);
#endif
    return 0;
}
