// "test.resident": at activation, prepares a resident pack of three demo files with their stock
// sizes and SHA-256s from MORVEX_TEST_RESIDENT_FILES ("<size>:<sha>,<size>:<sha>,<size>:<sha>"),
// each with its first 16 bytes derived, keeping MORVEX_TEST_RESIDENT_KEEP older packs; prints the
// status JSON and the resident counters.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mods/mod_plugin.h"
#include "mods/mod_runtime.h"  // the counters' snapshot

namespace {

// Emits at most 16 bytes and less for a shorter file: a 10-byte file gives 10, so nothing is read
// past its end.
int first_16(PSXResidentSink* sink, uint32_t file, const uint8_t* bytes, uint32_t size, int, void*) {
    return psx_resident_emit(sink, file, 1, nullptr, bytes, size < 16 ? size : 16);
}

void activated() {
    static const char* const kPaths[3] = {"OVERLAY.BIN", "TILE.TEX", "SOUND.BIN"};
    // Static because the file specs point into these strings, which must not die with this call.
    static std::string shas[3];
    PSXResidentFileSpec files[3] = {};
    const char* list = std::getenv("MORVEX_TEST_RESIDENT_FILES");
    std::string rest = list ? list : "";
    for (int i = 0; i < 3; i++) {
        files[i].path = kPaths[i];
        // With "5:ab,7:cd" the first item is "5:ab" and the rest "7:cd"; without a comma the item
        // is the whole rest, and later rounds get empty items.
        const size_t comma = rest.find(',');
        const std::string item = rest.substr(0, comma);
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        const size_t colon = item.find(':');
        // An item without a colon leaves its file with a path but size 0 and a null hash; it still
        // counts among the three.
        if (colon == std::string::npos) continue;
        // strtoul stops at the colon, so the item needs no cutting first.
        files[i].stock_size = (uint32_t)std::strtoul(item.c_str(), nullptr, 10);
        shas[i] = item.substr(colon + 1);
        files[i].stock_sha256 = shas[i].c_str();
    }
    PSXResidentSpec spec{};
    spec.struct_size = sizeof spec;
    spec.title = "Morvex Demo";
    spec.format = "demo-files";
    spec.files = files;
    spec.file_count = 3;
    spec.derive = first_16;
    const char* keep = std::getenv("MORVEX_TEST_RESIDENT_KEEP");
    spec.keep_packs = keep ? (uint32_t)std::strtoul(keep, nullptr, 10) : 0;
    psx_resident_prepare(&spec);
    char json[4096];
    if (psx_resident_status_json(json, sizeof json)) std::printf("test.resident: status %s\n", json);
    const char* names[128];
    uint64_t counts[128], stamps[128];
    const int n = psx_mod_counters_snapshot(names, counts, stamps, 128, nullptr);
    // The second bound keeps the loop inside the arrays should the returned count exceed their 128
    // places.
    for (int i = 0; i < n && i < 128; i++)
        if (std::strncmp(names[i], "resident.", 9) == 0)
            std::printf("test.resident: counter %s %llu\n", names[i], (unsigned long long)counts[i]);
    std::fflush(stdout);
}

__attribute__((constructor)) void register_resident() { psx_mod_register_activation_plugin("test.resident", activated); }

}  // namespace
