// Disc readers: a cue sheet beside the fixture's track files, a CHD file (in memory and through
// the image reader), or a raw / cooked image with ISO9660 look-ups. Whatever opens is read
// sector by sector and searched for files.
#include <algorithm>
#include <string>
#include <vector>

#include "runtime/cdrom/chd.h"
#include "runtime/cdrom/cue_sheet.h"
#include "runtime/cdrom/iso_reader.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void exercise(PS1::ISOReader& r) {
    uint8_t raw[2352], user[2048];
    const uint32_t n = std::min<uint32_t>(r.GetSectorCount(), 300);
    for (uint32_t lba = 0; lba < n; lba += 5) {
        r.ReadRawSector(lba, raw);
        r.ReadSector(lba, user);
    }
    r.ReadSector(r.GetSectorCount(), user);
    for (int t = -1; t <= int(r.TrackCount()) + 1; ++t) {
        r.TrackStartLBA(t);
        r.TrackPregapLBA(t);
        r.TrackIsAudio(t);
    }
    for (const PS1::ISOFileEntry& e : r.ListFiles("")) {
        if (!e.is_directory) continue;
        r.ListFiles(e.name);
    }
    PS1::ISOFileEntry e;
    r.FindFile("SYSTEM.CNF", &e);
    r.FindFile("DATA/FILE.BIN", &e);
    r.GetFileSize("SYSTEM.CNF");
    std::vector<uint8_t> buf(16384);
    r.ReadFile("SYSTEM.CNF", buf.data(), buf.size());
    r.ReadFile("SLES_000.00", buf.data(), buf.size());
}

void open_and_exercise(const std::string& path) {
    PS1::ISOReader r;
    if (r.Open(path)) exercise(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if defined(FUZZ_DISC_CUE)
    for (const char* f :
         {"data.bin", "audio2.bin", "Audio3.bin", "game.iso", "shared.bin", "mode1.bin", "mode2_2336.bin"})
        fuzz::copy_disc_fixture(f);
    const std::string path = fuzz::write_input("f.cue", data, size);
    MorvexV4::CueSheet sheet = MorvexV4::parse_cue_sheet(path);
    (void)sheet.usable();
    (void)sheet.has_non_binary_file();
    MorvexV4::resolve_disc_path(path);
    open_and_exercise(path);
#elif defined(FUZZ_DISC_CHD)
    ChdFile* f = nullptr;
    if (chd_open_memory(data, size, &f, nullptr) == CHD_OK) {
        const ChdHeader* h = chd_get_header(f);
        if (h->hunk_bytes <= (1u << 20)) {
            std::vector<uint8_t> hunk(h->hunk_bytes);
            for (uint32_t k = 0; k < h->hunk_count && k < 64; ++k) chd_read_hunk(f, k, hunk.data());
        }
        std::vector<uint8_t> meta;
        for (uint32_t k = 0; k < 4; ++k) {
            chd_get_metadata(f, CHD_META_CD_TRACK2, k, &meta);
            chd_get_metadata(f, CHD_META_CD_TRACK, k, &meta);
        }
        chd_close(f);
    }
    open_and_exercise(fuzz::write_input("f.chd", data, size));
#elif defined(FUZZ_DISC_IMAGE)
    // The first byte picks the name: a .bin is probed for raw sectors, an .iso is taken as cooked.
    if (size < 1) return 0;
    open_and_exercise(fuzz::write_input(data[0] & 1 ? "f.iso" : "f.bin", data + 1, size - 1));
#else
#error "one of FUZZ_DISC_CUE, FUZZ_DISC_CHD, FUZZ_DISC_IMAGE"
#endif
    return 0;
}
