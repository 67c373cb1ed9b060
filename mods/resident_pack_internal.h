// The resident pack's records and the steps its files share: request checks, the cache key, the
// build from the disc, the "PSXRES01" file and the status records. Internal to mods/ and its
// tests.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mods/resident_pack.h"

struct PSXResidentPack {
    struct FileRec {
        uint32_t lba = 0, length = 0, size = 0, stock = 0, blob = 0;
    };
    struct DerivedRec {
        uint32_t file = 0, kind = 0;
        std::array<uint8_t, 16> tag{};
        uint32_t blob = 0;
    };
    struct Blob {
        uint64_t offset = 0;
        uint32_t size = 0;
        std::array<uint8_t, 32> sha256{};
    };
    std::vector<uint8_t> data;
    std::vector<FileRec> files;
    std::vector<DerivedRec> derived;
    std::vector<Blob> blobs;
    std::vector<uint32_t> lba_index;
    uint32_t modified = 0;
};

struct PSXResidentSink {
    PSXResidentPack pack;
    std::map<std::array<uint8_t, 32>, uint32_t> by_digest;
    uint32_t file_count = 0;
    std::string error;
};

namespace MorvexV4 {

inline constexpr uint32_t kResidentDefaultMaxFile = 737280000u;
inline constexpr uint64_t kResidentMaxData = 0x80000000ull;
inline constexpr uint32_t kResidentDefaultKeep = 3;

// How the pack reaches the effective disc; tests put a disc of their own here.
struct ResidentDisc {
    // The file's whole sectors, first sector and length; false with "<path>: <reason>".
    bool (*read_sectors)(const std::string& path, uint32_t max_bytes, std::vector<uint8_t>& out, uint32_t& lba,
                         uint32_t& size, std::string* error);
    // 1 with the file's first sector and length.
    int (*extent)(const char* path, uint32_t* lba, uint32_t* size);
    // The committed plan's fingerprint (empty: nothing committed, nothing cached).
    const std::string& (*plan_fingerprint)();
};
// Null restores the effective disc of the mod runtime.
void resident_set_disc(const ResidentDisc* disc);
const ResidentDisc& resident_disc();

bool resident_spec_valid(const PSXResidentSpec* spec);
std::array<uint8_t, 32> resident_key(const PSXResidentSpec& spec, const std::string& plan_fingerprint);
// Null with `error` set when the build fails; nothing of a failed build is kept.
std::unique_ptr<PSXResidentPack> resident_build(const PSXResidentSpec& spec, std::string& error);
// Header, records and table digest; the blob store follows them in the file.
std::vector<uint8_t> resident_serialise(const PSXResidentPack& pack, const std::array<uint8_t, 32>& key);
// The pack in the file, when every check holds (the disc check included); else null.
std::unique_ptr<PSXResidentPack> resident_load(const std::string& path, const PSXResidentSpec& spec,
                                               const std::array<uint8_t, 32>& key);
void resident_index_lba(PSXResidentPack& pack);
// Deletes the older pack files of `format` beside `cache_file` past the `keep` newest.
void resident_prune(const std::string& cache_file, const std::string& format, uint32_t keep);
// The cache folder of a title: PSX_RESIDENT_CACHE/<title>, else the user's cache folder
// ($XDG_CACHE_HOME/morvex, else ~/.cache/morvex)/<title>/seamless; empty when neither exists.
std::string resident_title_folder(const std::string& title);

struct ResidentRecord {
    std::string title, format, state, error, path;
    std::unique_ptr<PSXResidentPack> pack;
    double ms = 0.0;
};
std::vector<ResidentRecord>& resident_records();

}  // namespace MorvexV4
