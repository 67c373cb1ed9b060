// Seeded mutation runs over cue sheets, CHD headers and maps, and ISO directories. The
// readers must neither crash nor touch memory outside their buffers (run under ASan too),
// and a CHD read that succeeds must still return the right bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "runtime/cdrom/chd.h"
#include "runtime/cdrom/cue_sheet.h"
#include "runtime/cdrom/iso_reader.h"
#include "tests/unit/cdrom/disc_test_util.h"

using namespace disc_test;
using PS1::ISOReader;

namespace {

// Makes up to the given number of one-byte edits in the half-open range lo to hi. A range past the
// end of the buffer is clamped and an empty one is left alone, so a caller may pass offsets taken
// from a header. Two edits can hit the same byte, and an edit can write the value already there,
// so a mutated copy may equal its source.
void mutate(std::vector<uint8_t>& b, std::mt19937& rng, size_t lo, size_t hi, int edits) {
    if (hi > b.size()) hi = b.size();
    if (lo >= hi) return;
    for (int i = 0; i < edits; ++i) {
        // The early return above keeps hi - lo above zero; without it this modulo could divide by
        // zero.
        size_t at = lo + rng() % (hi - lo);
        switch (rng() % 4) {
        case 0:
            b[at] ^= uint8_t(1u << (rng() % 8));
            break;
        case 1:
            b[at] = uint8_t(rng());
            break;
        case 2:
            b[at] = (rng() & 1) ? 0xFF : 0x00;
            break;
        default:
            b[at] = uint8_t(b[at] + 1);
            break;
        }
    }
}

// Walks the reader's main calls and drops their results, because with damaged input either answer
// is acceptable and just a crash or a bad memory access counts.
void exercise(ISOReader& r) {
    uint8_t raw[2352], user[2048];
    // The cap of 400 sectors, read in steps of seven, keeps an iteration short even when the
    // damaged image claims a huge size.
    uint32_t n = std::min<uint32_t>(r.GetSectorCount(), 400);
    for (uint32_t lba = 0; lba < n; lba += 7) {
        r.ReadRawSector(lba, raw);
        r.ReadSector(lba, user);
    }
    // Track numbers start at 1, so this range also asks for one number below and one above the
    // valid ones.
    for (int t = 0; t <= int(r.TrackCount()) + 1; ++t) r.TrackStartLBA(t);
    r.ListFiles("");
    PS1::ISOFileEntry e;
    r.FindFile("SYSTEM.CNF", &e);
    r.FindFile("DATA/FILE.BIN", &e);
    // A damaged record can claim any file size, so the capacity passed to ReadFile is what bounds
    // the copy.
    std::vector<uint8_t> buf(8192);
    r.ReadFile("SLES_000.00", buf.data(), buf.size());
}

}  // namespace

TEST(DiscFuzz, MutatedCueSheets) {
    ScratchDir dir("fuzzcue");
    std::vector<uint8_t> base = read_all(fixture("mixed.cue"));
    // The track files are copied unchanged, so the text of the sheet is the sole thing that
    // varies.
    for (const char* f : {"data.bin", "audio2.bin", "Audio3.bin"}) std::filesystem::copy_file(fixture(f), dir / f);
    const char* tokens[] = {"FILE ", "TRACK ",     "INDEX 00 ", "INDEX 01 ",  "PREGAP ", "POSTGAP ",
                            "\"",    "99:99:99",   "-5:00:00",  "4294967295", " BINARY", "\n",
                            "AUDIO", "MODE1/2048", "\\..\\",    "\r"};
    std::mt19937 rng(1234);
    for (int iter = 0; iter < 300; ++iter) {
        std::string s(base.begin(), base.end());
        int edits = 1 + int(rng() % 4);
        for (int k = 0; k < edits; ++k) {
            // The position may equal the length, which appends the token and also keeps the modulo
            // valid once the string has been emptied.
            size_t at = rng() % (s.size() + 1);
            if (rng() % 2)
                s.insert(at, tokens[rng() % (sizeof(tokens) / sizeof(tokens[0]))]);
            else if (at < s.size())
                s.erase(at, 1 + rng() % 8);
        }
        write_text(dir / "f.cue", s);
        MorvexV4::CueSheet sheet = MorvexV4::parse_cue_sheet(dir / "f.cue");
        (void)sheet.usable();
        // Parsing and path resolving run for sheets that cannot be mounted too, since they take
        // the damaged text before the reader does.
        MorvexV4::resolve_disc_path(dir / "f.cue");
        ISOReader r;
        if (r.Open((dir / "f.cue").string())) exercise(r);
    }
}

TEST(DiscFuzz, MutatedChdHeadersAndMaps) {
    std::vector<uint8_t> base = read_all(fixture("mixed_default.chd"));
    std::vector<uint8_t> truth = read_all(fixture("mixed_default_x.bin"));
    // Guarantees that the header range and some bytes behind it exist before offsets such as 124
    // are used.
    ASSERT_GT(base.size(), 200u);
    ChdFile* f = nullptr;
    ASSERT_EQ(chd_open_memory(base.data(), base.size(), &f, nullptr), CHD_OK);
    // Copied by value, because the map offset and hunk size of the undamaged file are needed after
    // the handle is closed.
    const ChdHeader h = *chd_get_header(f);
    chd_close(f);
    const size_t map_at = size_t(h.map_offset);
    std::vector<uint8_t> hunk(h.hunk_bytes);

    std::mt19937 rng(99);
    int opened = 0;
    for (int iter = 0; iter < 400; ++iter) {
        std::vector<uint8_t> b = base;
        // Each kind of damage gets 100 of the 400 runs, so header edits that fail early do not
        // crowd out edits to the map.
        switch (iter % 4) {
        case 0:
            mutate(b, rng, 0, 124, 1 + int(rng() % 3));
            break;  // header
        case 1:
            mutate(b, rng, map_at, map_at + 16, 1 + int(rng() % 2));
            break;  // map header
        case 2:
            mutate(b, rng, map_at + 16, base.size(), 1 + int(rng() % 4));
            break;  // map bits
        default:
            mutate(b, rng, 124, base.size(), 1 + int(rng() % 6));
            break;  // anything
        }
        // About one run in sixteen is also cut short, to anything from zero bytes to one less than
        // its full length.
        if (rng() % 16 == 0) b.resize(rng() % b.size());
        f = nullptr;
        std::string reason;
        if (chd_open_memory(b.data(), b.size(), &f, &reason) != CHD_OK) {
            // A refusal must come with an explanation, whatever was damaged.
            EXPECT_FALSE(reason.empty());
            continue;
        }
        ++opened;
        const ChdHeader* hh = chd_get_header(f);
        // chd_read_hunk is given no buffer size, so a header whose hunk size has changed must not
        // be read into a buffer made for the original size.
        if (hh->hunk_bytes == h.hunk_bytes) {
            // The limit of 64 stops a damaged hunk count from stretching the run.
            for (uint32_t k = 0; k < hh->hunk_count && k < 64; ++k) chd_read_hunk(f, k, hunk.data());
        }
        std::vector<uint8_t> meta;
        for (uint32_t k = 0; k < 4; ++k) chd_get_metadata(f, CHD_META_CD_TRACK2, k, &meta);
        chd_close(f);
    }
    // If every mutation were refused, the read calls above would never run and the test would
    // prove nothing.
    EXPECT_GT(opened, 0);

    // Through the reader: damaged files either fail to open or never return wrong bytes
    // for the data track.
    ScratchDir dir("fuzzchd");
    const uint32_t n = iso_sectors();
    for (int iter = 0; iter < 40; ++iter) {
        std::vector<uint8_t> b = base;
        mutate(b, rng, 124, b.size(), 1 + int(rng() % 3));
        write_all(dir / "m.chd", b.data(), b.size());
        ISOReader r;
        if (!r.Open((dir / "m.chd").string())) continue;
        const auto& sp = r.chd->spans;  // skip files whose metadata moved the data track
        // The comparison below assumes that disc sector lba sits at lba * 2352 in the expected
        // data, which holds just while the first span is the whole raw data track starting at
        // zero.
        if (sp.empty() || sp[0].start_lba != 0 || sp[0].count != n || sp[0].chd_frame != 0 || !sp[0].has_data ||
            sp[0].mode != PS1::CHD_MODE2_RAW)
            continue;
        uint8_t raw[2352];
        for (uint32_t lba = 0; lba < n; lba += 3)
            if (r.ReadRawSector(lba, raw)) {
                // A failed read is acceptable here, a wrong one is not. For lba 3 the bytes 7056
                // to 9407 must match.
                ASSERT_EQ(std::memcmp(raw, &truth[size_t(lba) * 2352], 2352), 0) << iter << " " << lba;
            }
    }
}

TEST(DiscFuzz, MutatedIsoDirectories) {
    std::vector<uint8_t> base = read_all(fixture("game.iso"));
    ISOReader probe;
    ASSERT_TRUE(probe.Open(fixture("game.iso").string()));
    uint32_t root = 0, root_size = 0;
    // The extents come from the undamaged image, so the edits below land on real directory data.
    probe.GetRootDirectory(&root, &root_size);
    PS1::ISOFileEntry data;
    ASSERT_TRUE(probe.FindFile("DATA", &data));
    probe.Close();

    ScratchDir dir("fuzziso");
    std::mt19937 rng(7);
    for (int iter = 0; iter < 250; ++iter) {
        std::vector<uint8_t> b = base;
        switch (iter % 3) {
        case 0:
            // The root record lies at byte 156 of the descriptor in sector 16 and is 34 bytes
            // long, so it ends right at the upper bound of 190.
            mutate(b, rng, 16 * 2048 + 150, 16 * 2048 + 190, 1 + int(rng() % 3));
            break;  // root record
        case 1:
            mutate(b, rng, size_t(root) * 2048, size_t(root) * 2048 + root_size, 1 + int(rng() % 8));
            break;
        default:
            mutate(b, rng, size_t(data.lba) * 2048, size_t(data.lba) * 2048 + 2048, 1 + int(rng() % 8));
            break;
        }
        write_all(dir / "m.iso", b.data(), b.size());
        ISOReader r;
        // The edits leave the descriptor's signature alone, so a damaged directory must not keep
        // the image from opening.
        ASSERT_TRUE(r.Open((dir / "m.iso").string()));
        exercise(r);
        r.ListFiles("DATA");
        // Steps of 97 mostly start in the middle of a record, so arbitrary bytes get parsed as
        // one. The last offset is 1940, with 108 bytes left, and the remaining length is passed
        // along as the limit.
        for (size_t off = 0; off + 34 < 2048; off += 97) {
            PS1::ISOFileEntry e;
            ISOReader::ParseDirectoryRecord(&b[size_t(root) * 2048 + off], 2048 - off, &e);
        }
    }
}
