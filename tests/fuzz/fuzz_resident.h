// The resident pack request and disc shared by the pack file's fuzz target and its seed: two
// files at fixed sectors of a disc made of a byte pattern, each with one derived blob.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "mods/resident_pack_internal.h"

namespace fuzz_resident {

inline const PSXResidentFileSpec kFiles[2] = {{"A.BIN", 0, nullptr}, {"DATA/B.BIN", 3000, nullptr}};

inline PSXResidentSpec spec() {
    PSXResidentSpec s{};
    s.struct_size = sizeof s;
    s.title = "Fuzz";
    s.format = "fz";
    s.files = kFiles;
    s.file_count = 2;
    s.derive = [](PSXResidentSink* sink, uint32_t file, const uint8_t* bytes, uint32_t, int, void*) {
        return psx_resident_emit(sink, file, 1, nullptr, bytes, 16);
    };
    return s;
}

inline const std::string& plan_fp() {
    static const std::string fp = "fuzz plan";
    return fp;
}

inline bool place(const char* path, uint32_t& lba, uint32_t& size) {
    if (std::strcmp(path, "A.BIN") == 0) {
        lba = 30, size = 2048;
        return true;
    }
    if (std::strcmp(path, "DATA/B.BIN") == 0) {
        lba = 40, size = 3000;
        return true;
    }
    return false;
}

inline void install_disc() {
    static constexpr MorvexV4::ResidentDisc kDisc = {
        .read_sectors =
            [](const std::string& path, uint32_t, std::vector<uint8_t>& out, uint32_t& lba, uint32_t& size,
               std::string* error) {
                if (!place(path.c_str(), lba, size)) {
                    if (error) *error = path + ": not found on the disc";
                    return false;
                }
                out.resize((size + 2047) / 2048 * 2048);
                for (size_t i = 0; i < out.size(); i++) out[i] = (uint8_t)(lba + i * 13);
                return true;
            },
        .extent = [](const char* path, uint32_t* lba, uint32_t* size) { return place(path, *lba, *size) ? 1 : 0; },
        .plan_fingerprint = plan_fp,
    };
    MorvexV4::resident_set_disc(&kDisc);
}

}  // namespace fuzz_resident
