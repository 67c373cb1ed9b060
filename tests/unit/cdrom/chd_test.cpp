/*
 * Checks that CD images in CHD version 5 form read back exactly. One group of tests opens prepared
 * fixture images through ISOReader and compares sectors with chdman's extraction or with the
 * source files. Another builds small images in memory byte by byte (plain_chd for uncompressed
 * ones, mapped_chd for compressed maps), so that layouts, refusals and error codes can be forced.
 * In both, a stored frame is 2448 bytes: 2352 of sector followed by 96 of subcode. Tests that open
 * a path write their built image to a ScratchDir first, while the map test opens it straight from
 * memory.
 */
#include <gtest/gtest.h>

#include <zstd.h>

#include <cstring>

#include "runtime/cdrom/chd.h"
#include "runtime/cdrom/chd_codec.h"
#include "runtime/cdrom/cue_sheet.h"
#include "runtime/cdrom/iso_reader.h"
#include "tests/unit/cdrom/disc_test_util.h"

using namespace disc_test;
using PS1::ISOReader;

namespace {

// Copies sector i as a vector, so that a mismatch is printed by gtest. The file must hold at least
// (i + 1) * size bytes, since the range isn't checked here.
std::vector<uint8_t> sector_of(const std::vector<uint8_t>& file, size_t size, uint32_t i) {
    return std::vector<uint8_t>(file.begin() + i * size, file.begin() + (i + 1) * size);
}

// Stores the low `bytes` bytes of v with the most significant first, the byte order of CHD fields:
// put_be(f, 8, 124, 4) gives 00 00 00 7C. It overwrites in place, so b must already reach at +
// bytes.
void put_be(std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = uint8_t(v >> (8 * (bytes - 1 - i)));
}

// One metadata entry to be written: the four-character tag packed in a number, and its text
// without the closing zero, which plain_chd adds.
struct Meta {
    uint32_t tag;
    std::string text;
};

// An uncompressed version 5 CHD: header, map of hunk offsets in hunk units, metadata
// entries, then the hunks, each at a multiple of the hunk size.
std::vector<uint8_t> plain_chd(const std::vector<uint8_t>& frames, const std::vector<Meta>& metas,
                               uint32_t hunk_bytes = 2448 * 4, uint32_t unit_bytes = 2448) {
    // Rounded up, so a partial last hunk still gets a map entry: 12 frames at 4 frames a hunk make
    // 3 hunks, and 13 would make 4.
    uint32_t hunks = uint32_t((frames.size() + hunk_bytes - 1) / hunk_bytes);
    // Bytes not set below stay zero, and that carries meaning: zero codec fields from offset 16
    // mark the image as uncompressed, and a zero parent hash means it stands alone.
    std::vector<uint8_t> f(124, 0);
    std::memcpy(f.data(), "MComprHD", 8);
    put_be(f, 8, 124, 4);
    put_be(f, 12, 5, 4);
    put_be(f, 32, frames.size(), 8);
    put_be(f, 40, 124, 8);
    put_be(f, 56, hunk_bytes, 4);
    put_be(f, 60, unit_bytes, 4);
    f.resize(124 + 4 * hunks, 0);
    // The map has just been reserved, so the current end of the file is where the first metadata
    // entry will go. Zero means there is no metadata.
    put_be(f, 48, metas.empty() ? 0 : f.size(), 8);
    for (size_t i = 0; i < metas.size(); ++i) {
        size_t at = f.size();
        // The stored length counts the closing zero byte, which the resize below supplies.
        size_t len = metas[i].text.size() + 1;
        f.resize(at + 16 + len, 0);
        put_be(f, at, metas[i].tag, 4);
        // The top byte holds flags and the lower 24 bits the length.
        put_be(f, at + 4, 0x01000000u | uint32_t(len), 4);
        // The file has already grown by this entry, so its size is the offset of the next one. The
        // last entry stores 0, which ends the chain.
        put_be(f, at + 8, i + 1 < metas.size() ? f.size() : 0, 8);
        std::memcpy(&f[at + 16], metas[i].text.data(), metas[i].text.size());
    }
    // Map entries count in whole hunks from the start of the file, so the data must begin on a
    // hunk boundary. With 9792-byte hunks and a few hundred bytes of header, map and metadata,
    // first is 1 and hunk 2 lands at 3 * 9792 = 29376.
    size_t first = (f.size() + hunk_bytes - 1) / hunk_bytes;
    for (uint32_t h = 0; h < hunks; ++h) {
        size_t at = (first + h) * hunk_bytes;
        put_be(f, 124 + 4 * h, first + h, 4);
        f.resize(at + hunk_bytes, 0);
        // The last hunk may have fewer frame bytes left than a full hunk; the remainder keeps the
        // zeros from the resize.
        size_t n = std::min<size_t>(hunk_bytes, frames.size() - size_t(h) * hunk_bytes);
        std::memcpy(&f[at], &frames[size_t(h) * hunk_bytes], n);
    }
    return f;
}

// Fills frames so that a misplaced read shows up: the high four bits carry the frame number and
// the low four a counter from 0 to 12. Byte 2448 is 1 * 16 + 2448 % 13 = 20. Frame numbers repeat
// after 16 frames. Neighbouring bytes differ, so a missing byte swap is noticed too.
std::vector<uint8_t> pattern_frames(uint32_t n) {
    std::vector<uint8_t> f(size_t(n) * 2448);
    for (size_t i = 0; i < f.size(); ++i) f[i] = uint8_t((i / 2448) * 16 + (i % 13));
    return f;
}

// Formats the text of the newer track entry. The frames and pregap values go in unchecked, which
// lets the tests describe impossible tracks. Whether frames includes the pregap depends on pgtype,
// as PregapStoredOrNotByPgtype shows.
std::string cht2(int track, const char* type, int frames, int pregap, const char* pgtype) {
    return "TRACK:" + std::to_string(track) + " TYPE:" + type + " SUBTYPE:NONE FRAMES:" + std::to_string(frames) +
           " PREGAP:" + std::to_string(pregap) + " PGTYPE:" + pgtype + " PGSUB:NONE POSTGAP:0";
}

}  // namespace

// The parameter is the base name shared by a fixture's files: name.chd, and chdman's extraction in
// name_x.cue and name_x.bin.
class ChdFixture : public ::testing::TestWithParam<const char*> {};

// Every codec choice of chdman: all raw sectors equal chdman's own extraction, and the
// track layout equals the extracted cue's.
TEST_P(ChdFixture, SectorsAndTracksMatchChdmanExtraction) {
    const std::string name = GetParam();
    const uint32_t n = iso_sectors();
    ISOReader r;
    ASSERT_TRUE(r.Open(fixture(name + ".chd").string())) << r.GetOpenError();
    ASSERT_EQ(r.TrackCount(), 3u);
    // Track 1 fills LBAs 0 to n - 1. Track 2 has a 150-sector pregap from n and 20 sectors from n
    // + 150; track 3 has a 30-sector pregap from n + 170 and 20 sectors from n + 200, ending at n
    // + 220.
    const uint32_t starts[] = {0, n + 150, n + 200}, pregaps[] = {0, n, n + 170};
    ISOReader x;
    ASSERT_TRUE(x.Open(fixture(name + "_x.cue").string()));
    for (int t = 1; t <= 3; ++t) {
        EXPECT_EQ(r.TrackStartLBA(t), starts[t - 1]) << t;
        EXPECT_EQ(r.TrackPregapLBA(t), pregaps[t - 1]) << t;
        EXPECT_EQ(x.TrackStartLBA(t), starts[t - 1]) << t;
        EXPECT_EQ(x.TrackPregapLBA(t), pregaps[t - 1]) << t;
        EXPECT_EQ(r.TrackIsAudio(t), t != 1);
    }
    EXPECT_EQ(r.GetSectorCount(), n + 220);
    EXPECT_EQ(r.GetVolumeID(), "MORVEXTEST");

    // The extraction holds the stored sectors in order; the unstored pregap reads as zeros.
    std::vector<uint8_t> bin = read_all(fixture(name + "_x.bin"));
    // Of the n + 220 sectors on the disc, track 2's 150 pregap sectors aren't in the extraction,
    // which leaves n + 70. Track 3's pregap is stored and so counted.
    ASSERT_EQ(bin.size(), size_t(n + 70) * 2352);
    // Index of the next sector in the extraction. It stands still across the unstored pregap, so
    // from LBA n + 150 on it equals lba - 150.
    uint32_t k = 0;
    uint8_t raw[2352];
    for (uint32_t lba = 0; lba < n + 220; ++lba) {
        ASSERT_TRUE(r.ReadRawSector(lba, raw)) << lba;
        if (lba >= n && lba < n + 150) {
            ASSERT_EQ(std::vector<uint8_t>(raw, raw + 2352), std::vector<uint8_t>(2352, 0)) << lba;
            continue;
        }
        ASSERT_EQ(std::memcmp(raw, &bin[size_t(k) * 2352], 2352), 0) << lba;
        ++k;
    }
    EXPECT_FALSE(r.ReadRawSector(n + 220, raw));
    std::vector<uint8_t> a2 = read_all(fixture("audio2.bin"));
    // Second sector of track 2, compared with the source audio rather than with the extraction, so
    // that a byte order mistake shared by both sides would show.
    ASSERT_TRUE(r.ReadRawSector(n + 151, raw));
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 2352), sector_of(a2, 2352, 1));
    uint8_t user[2048];
    std::vector<uint8_t> iso = read_all(fixture("game.iso"));
    ASSERT_TRUE(r.ReadSector(16, user));
    EXPECT_EQ(std::vector<uint8_t>(user, user + 2048), sector_of(iso, 2048, 16));
}

INSTANTIATE_TEST_SUITE_P(Codecs, ChdFixture,
                         ::testing::Values("mixed_cdzl", "mixed_cdlz", "mixed_cdfl", "mixed_none", "mixed_default"));

TEST(Chd, ReadsInOneHunkDecompressItOnce) {
    ISOReader r;
    ASSERT_TRUE(r.Open(fixture("mixed_default.chd").string()));
    ASSERT_NE(r.chd, nullptr);
    EXPECT_EQ(r.chd->frames_per_hunk, 8u);
    uint8_t raw[2352];
    // Counted from here because opening has already read the volume ID and may have decoded hunks.
    // The test looks at differences only.
    uint64_t before = chd_hunks_decoded(r.chd->file);
    ASSERT_TRUE(r.ReadRawSector(0, raw));
    // LBA 7 is the last of the 8 frames in hunk 0, so it must come from the cache. LBA 8 is the
    // first frame of hunk 1 and forces the second decode.
    ASSERT_TRUE(r.ReadRawSector(7, raw));
    EXPECT_EQ(chd_hunks_decoded(r.chd->file), before + 1);
    ASSERT_TRUE(r.ReadRawSector(8, raw));
    EXPECT_EQ(chd_hunks_decoded(r.chd->file), before + 2);
    EXPECT_EQ(r.chd->cached_hunk, 1);
}

TEST(Chd, CookedTracksHoldUserDataFromTheFirstByte) {
    std::vector<uint8_t> iso = read_all(fixture("game.iso"));
    std::vector<uint8_t> mode1 = read_all(fixture("mode1.bin"));
    std::vector<uint8_t> mode2 = read_all(fixture("data.bin"));
    const uint32_t n = iso_sectors();
    // One image per way of storing a data sector. Extraction is checked against the sources first,
    // then the reader against the same sources, so a stale fixture fails before the reader is
    // blamed.
    struct Case {
        const char* chd;
        const std::vector<uint8_t>* raw;  // expected raw sectors, or null when none can be made
        const char* extracted;            // chdman extractcd output
        uint32_t stored;                  // its sector size; the raw sector's last bytes
    } cases[] = {
        {"iso.chd", &mode1, "iso_x.bin", 2048},                // MODE1 from an .iso: header, EDC, parity rebuilt
        {"mode1.chd", &mode1, "mode1_x.bin", 2352},            // MODE1_RAW
        {"mode2_2336.chd", &mode2, "mode2_2336_x.bin", 2336},  // MODE2: the subheader leads the stored body
        {"form1.chd", nullptr, "form1_x.bin", 2048},           // MODE2_FORM1: no subheader stored, no raw sector
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> x = read_all(fixture(c.extracted));
        ASSERT_EQ(x.size(), size_t(n) * c.stored) << c.extracted;
        for (uint32_t lba = 0; lba < n; ++lba) {
            // chdman's extraction agrees with the sources the expectations come from.
            const uint8_t* want =
                c.stored == 2048 ? &iso[size_t(lba) * 2048] : &(*c.raw)[size_t(lba) * 2352 + 2352 - c.stored];
            ASSERT_EQ(std::memcmp(&x[size_t(lba) * c.stored], want, c.stored), 0) << c.extracted << " " << lba;
        }
        ISOReader r;
        ASSERT_TRUE(r.Open(fixture(c.chd).string())) << c.chd << ": " << r.GetOpenError();
        EXPECT_EQ(r.GetSectorCount(), n) << c.chd;
        EXPECT_EQ(r.GetVolumeID(), "MORVEXTEST") << c.chd;
        uint8_t user[2048], raw[2352];
        for (uint32_t lba = 0; lba < n; ++lba) {
            ASSERT_TRUE(r.ReadSector(lba, user)) << c.chd << " " << lba;
            ASSERT_EQ(std::memcmp(user, &iso[size_t(lba) * 2048], 2048), 0) << c.chd << " " << lba;
            // Without its subheader a Form 1 sector can't be put together again, so the raw read
            // must report failure while the user data read above still succeeds.
            if (c.raw) {
                ASSERT_TRUE(r.ReadRawSector(lba, raw)) << c.chd << " " << lba;
                ASSERT_EQ(std::memcmp(raw, &(*c.raw)[size_t(lba) * 2352], 2352), 0) << c.chd << " " << lba;
            } else {
                EXPECT_FALSE(r.ReadRawSector(lba, raw)) << c.chd << " " << lba;
            }
        }
    }
}

TEST(Chd, PregapStoredOrNotByPgtype) {
    ScratchDir dir("pgtype");
    std::vector<uint8_t> frames = pattern_frames(12);
    // FRAMES is 8 and PREGAP 2 in each case. With a V in front of the type the pregap is part of
    // those 8 frames, so LBA 3 already has data. Without it the pregap has no frames in the file,
    // and the first stored frame moves to LBA 5. Track 2 starts at LBA 3 + 2 = 5 either way.
    struct Case {
        const char* pgtype;
        uint32_t start2;
        uint32_t first_data_lba;  // LBA that reads track 2's first stored frame (frame 4)
    } cases[] = {{"VAUDIO", 5, 3}, {"vAUDIO", 5, 3}, {"AUDIO", 5, 5}};
    for (const Case& c : cases) {
        std::vector<uint8_t> f = plain_chd(frames, {{CHD_META_CD_TRACK2, cht2(1, "MODE1_RAW", 3, 0, "MODE1")},
                                                    {CHD_META_CD_TRACK2, cht2(2, "AUDIO", 8, 2, c.pgtype)}});
        write_all(dir / "p.chd", f.data(), f.size());
        ISOReader r;
        ASSERT_TRUE(r.Open((dir / "p.chd").string())) << c.pgtype << ": " << r.GetOpenError();
        EXPECT_EQ(r.TrackPregapLBA(2), 3u) << c.pgtype;
        EXPECT_EQ(r.TrackStartLBA(2), c.start2) << c.pgtype;
        uint8_t raw[2352];
        ASSERT_TRUE(r.ReadRawSector(c.first_data_lba, raw));
        // Frame 4 (tracks start on a multiple of 4 frames), audio words swapped to host order.
        const uint8_t* stored = &frames[4 * 2448];
        for (int i = 0; i < 2352; i += 2) {
            ASSERT_EQ(raw[i], stored[i + 1]) << c.pgtype << " " << i;
            ASSERT_EQ(raw[i + 1], stored[i]) << c.pgtype << " " << i;
        }
        // LBA 3 lies in the pregap that has no stored frames, so it reads as silence instead of
        // failing.
        if (c.first_data_lba == 5) {
            ASSERT_TRUE(r.ReadRawSector(3, raw));
            EXPECT_EQ(std::vector<uint8_t>(raw, raw + 2352), std::vector<uint8_t>(2352, 0));
        }
        // Data tracks are copied unswapped.
        ASSERT_TRUE(r.ReadRawSector(1, raw));
        EXPECT_EQ(std::memcmp(raw, &frames[2448], 2352), 0);
    }
}

TEST(Chd, MetadataAndHeaderRefusals) {
    ScratchDir dir("refuse");
    std::vector<uint8_t> frames = pattern_frames(8);
    auto one = [](const std::string& t) { return std::vector<Meta>{{CHD_META_CD_TRACK2, t}}; };
    // Each refused image differs from the good one in a single respect, so the refusal can be
    // traced to it. The odd hunk size is 2448 * 2 + 8 = 4904 with 4-byte units, which passes as a
    // multiple of the unit but not of a frame.
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        bool opens;
    } cases[] = {
        {"good", plain_chd(frames, one(cht2(1, "MODE1_RAW", 8, 0, "MODE1"))), true},
        {"older form only", plain_chd(frames, {{CHD_META_CD_TRACK, "TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:8"}}),
         true},
        {"no metadata", plain_chd(frames, {}), false},
        {"track out of order", plain_chd(frames, one(cht2(2, "MODE1_RAW", 8, 0, "MODE1"))), false},
        {"zero frames", plain_chd(frames, one(cht2(1, "MODE1_RAW", 0, 0, "MODE1"))), false},
        {"unknown type", plain_chd(frames, one(cht2(1, "MODE3", 8, 0, "MODE1"))), false},
        {"hunk not whole frames", plain_chd(frames, one(cht2(1, "MODE1_RAW", 8, 0, "MODE1")), 2448 * 2 + 8, 4), false},
        {"truncated newer form", plain_chd(frames, one("TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:8 PREGAP:0")),
         false},
    };
    for (Case& c : cases) {
        write_all(dir / "m.chd", c.file.data(), c.file.size());
        ISOReader r;
        EXPECT_EQ(r.Open((dir / "m.chd").string()), c.opens) << c.what;
        if (!c.opens) {
            EXPECT_FALSE(r.GetOpenError().empty()) << c.what;
            EXPECT_FALSE(r.IsOpen());
        }
    }

    std::vector<uint8_t> good = plain_chd(frames, one(cht2(1, "MODE1_RAW", 8, 0, "MODE1")));
    std::vector<uint8_t> v4 = good;
    // Only the version field at offset 12 changes; the rest still has the version 5 layout, so the
    // version has to be judged before other fields are used.
    put_be(v4, 12, 4, 4);
    write_all(dir / "v4.chd", v4.data(), v4.size());
    ISOReader r;
    EXPECT_FALSE(r.Open((dir / "v4.chd").string()));
    EXPECT_EQ(r.GetOpenError(), "CHD version 4 is not supported; only version 5 images can be read");
    std::vector<uint8_t> child = good;
    // Offset 110 lies inside the parent SHA-1, which takes up bytes 104 to 123. Any nonzero byte
    // there marks the image as a child.
    child[110] = 0x42;
    write_all(dir / "child.chd", child.data(), child.size());
    EXPECT_FALSE(r.Open((dir / "child.chd").string()));
    EXPECT_EQ(r.GetOpenError(), "the CHD image needs a parent image, which is not supported");
}

TEST(Chd, DamagedHunkFailsAndIsRetried) {
    std::vector<uint8_t> f = read_all(fixture("mixed_cdlz.chd"));
    std::vector<uint8_t> x = read_all(fixture("mixed_cdlz_x.bin"));
    ScratchDir dir("damaged");
    // Spoil bytes across the hunk area; every read either fails or returns exact bytes.
    for (size_t at = 2000; at + 4000 < f.size(); at += 9000) f[at] ^= 0xA5;
    write_all(dir / "d.chd", f.data(), f.size());
    ISOReader r;
    if (!r.Open((dir / "d.chd").string())) GTEST_SKIP() << "damage hit the map: " << r.GetOpenError();
    const uint32_t n = iso_sectors();
    uint8_t raw[2352];
    int failures = 0;
    for (uint32_t lba = 0; lba < n; ++lba) {
        if (!r.ReadRawSector(lba, raw)) {
            ++failures;
            // A failed decode must leave no hunk marked as cached, or the next read of the same
            // hunk would hand out a half-written buffer as good. The second read therefore decodes
            // again, and failed attempts count as well.
            EXPECT_EQ(r.chd->cached_hunk, -1);
            uint64_t before = chd_hunks_decoded(r.chd->file);
            EXPECT_FALSE(r.ReadRawSector(lba, raw));
            EXPECT_EQ(chd_hunks_decoded(r.chd->file), before + 1);
            continue;
        }
        // Only track 1 is read, where the LBA equals the sector's index in the extraction.
        ASSERT_EQ(std::memcmp(raw, &x[size_t(lba) * 2352], 2352), 0) << lba;
    }
    // Guards the test itself: if none of the changed bytes mattered, the checks in the failure
    // branch would never have run.
    EXPECT_GT(failures, 0);
}

// chdman here cannot write cdzs, so its hunk layout is built by hand: a bitmap of frames
// whose sync and parity were dropped, the 2-byte length of the zstd sector stream, then
// the zstd subcode stream.
TEST(Chd, CdzsHunkWithDroppedParity) {
    // The hunk is 4896 bytes. In the payload all sectors come first and all subcode after them; in
    // the output each sector is followed by its own 96 bytes.
    const uint32_t frames = 2, hunk = frames * 2448;
    std::vector<uint8_t> iso = read_all(fixture("game.iso"));
    std::vector<uint8_t> mode1 = read_all(fixture("mode1.bin"));
    std::vector<uint8_t> sectors(frames * 2352), subcode(frames * 96);
    std::memcpy(&sectors[0], &mode1[16 * 2352], 2352);
    std::memset(&sectors[0], 0, 12);              // sync dropped
    // 2076 is 12 sync + 4 header + 2048 data + 4 EDC + 8 zero bytes, the point where the 276
    // parity bytes of a Mode 1 sector begin.
    std::memset(&sectors[2076], 0, 2352 - 2076);  // parity dropped
    // The second frame has no valid sync or parity. Its bitmap bit is clear, so it must come back
    // exactly as it is.
    for (uint32_t i = 0; i < 2352; ++i) sectors[2352 + i] = uint8_t(i * 5);
    for (uint32_t i = 0; i < subcode.size(); ++i) subcode[i] = uint8_t(i ^ 0x3C);
    std::vector<uint8_t> zs(ZSTD_compressBound(sectors.size())), zsub(ZSTD_compressBound(subcode.size()));
    zs.resize(ZSTD_compress(zs.data(), zs.size(), sectors.data(), sectors.size(), 3));
    zsub.resize(ZSTD_compress(zsub.data(), zsub.size(), subcode.data(), subcode.size(), 3));
    // Two frames need one bitmap byte, and 0x01 marks frame 0 alone. The length follows with its
    // high byte first.
    std::vector<uint8_t> payload = {0x01, uint8_t(zs.size() >> 8), uint8_t(zs.size())};
    payload.insert(payload.end(), zs.begin(), zs.end());
    payload.insert(payload.end(), zsub.begin(), zsub.end());

    ChdCodec* c = chd_codec_create(CHD_CODEC_CDZS, hunk);
    ASSERT_NE(c, nullptr);
    std::vector<uint8_t> out(hunk);
    ASSERT_TRUE(chd_codec_decompress(c, payload.data(), uint32_t(payload.size()), out.data(), hunk));
    EXPECT_EQ(std::memcmp(&out[0], &mode1[16 * 2352], 2352), 0);  // sync and parity rebuilt
    EXPECT_EQ(std::memcmp(&out[2352], &subcode[0], 96), 0);
    EXPECT_EQ(std::memcmp(&out[2448], &sectors[2352], 2352), 0);
    EXPECT_EQ(std::memcmp(&out[2448 + 2352], &subcode[96], 96), 0);

    // The length becomes at least 0xFF00 = 65280 bytes, far more than the payload has.
    payload[1] = 0xFF;  // sector stream longer than the payload
    EXPECT_FALSE(chd_codec_decompress(c, payload.data(), uint32_t(payload.size()), out.data(), hunk));
    // Two bytes end in the middle of the length field, so the codec must check the size before it
    // reads the header.
    EXPECT_FALSE(chd_codec_decompress(c, payload.data(), 2, out.data(), hunk));
    chd_codec_destroy(c);
    // Creation returns null for a tag that is no CD codec, and for a hunk size that isn't a
    // multiple of 2448.
    EXPECT_EQ(chd_codec_create(chd_tag('z', 'l', 'i', 'b'), hunk), nullptr);
    EXPECT_EQ(chd_codec_create(CHD_CODEC_CDZL, 1000), nullptr);
}

namespace {

// Appends bit fields with the highest bit first, as the map's bit stream is read. A new zero byte
// is added whenever the count reaches a multiple of 8, so the unused bits of the last byte stay 0.
// put(5, 3) on an empty writer gives the byte 0xA0.
struct BitWriter {
    std::vector<uint8_t> bytes;
    size_t bits = 0;
    void put(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (bits % 8 == 0) bytes.push_back(0);
            if ((v >> i) & 1) bytes.back() |= uint8_t(0x80 >> (bits % 8));
            ++bits;
        }
    }
};

// A compressed-map CHD of one-frame hunks: two stored (type 4) hunks and self references
// in every form. Every code length is 4, so each map type is written as its own value in
// 4 bits. types: the per-hunk symbols; self_offsets: the explicit type-5 references.
std::vector<uint8_t> mapped_chd(const std::vector<uint8_t>& symbols, const std::vector<uint32_t>& self_offsets,
                                const uint8_t* a, const uint8_t* b, bool spoil_crc) {
    const uint32_t hb = 2448, hunks = 8;
    std::vector<uint8_t> f(124, 0);
    std::memcpy(f.data(), "MComprHD", 8);
    put_be(f, 8, 124, 4);
    put_be(f, 12, 5, 4);
    // Only codec slot 0 is filled. Slots 1 to 3 stay zero, which is what the "codec slot without
    // codec" case relies on.
    put_be(f, 16, CHD_CODEC_CDZL, 4);
    put_be(f, 32, uint64_t(hunks) * hb, 8);
    put_be(f, 56, hb, 4);
    put_be(f, 60, hb, 4);
    // The compressed map holds byte offsets, so hunk data may follow the header directly without
    // being aligned to the hunk size.
    const uint64_t first = 124;
    f.insert(f.end(), a, a + hb);
    f.insert(f.end(), b, b + hb);
    const uint16_t crc_a = chd_crc16(a, hb), crc_b = chd_crc16(b, hb);

    BitWriter w;
    for (int i = 0; i < 16; ++i) w.put(4, 4);  // RLE-coded code lengths
    // The stream holds all type symbols first and the per-hunk fields after them, hence the second
    // walk over the same symbols below.
    for (uint8_t s : symbols) w.put(s, 4);
    // Second pass: per-hunk fields, and the 12-byte raw entries the CRC covers.
    std::vector<uint8_t> raw;
    uint64_t cur = first, last_self = 0;
    size_t next_self = 0;
    uint8_t last = 0;
    uint32_t repeat = 0;
    size_t si = 0;
    for (uint32_t h = 0; h < hunks; ++h) {
        uint8_t t;
        if (repeat) {
            t = last;
            --repeat;
        } else {
            t = symbols[si++];
            if (t == 7) {
                // Symbol 7 repeats the last type for this hunk and 2 + x more, x being the next
                // symbol. With 7, 0 that is three hunks in all. last keeps the repeated type,
                // never 7 itself.
                repeat = 2 + symbols[si++];
                t = last;
            } else {
                last = t;
            }
        }
        uint8_t type = t;
        uint32_t length = 0;
        uint64_t offset = cur;
        uint16_t crc = 0;
        if (t == 4) {
            length = hb;
            // Tells A from B by position, which holds as long as symbols has exactly two stored
            // hunks. cur moves on only for stored hunks, since references take no space.
            crc = (cur == first) ? crc_a : crc_b;
            cur += hb;
            w.put(crc, 16);
        } else if (t == 5) {
            // The offset of a self reference is a hunk number, not a byte position. It is written
            // in 3 bits, matching the self bits field set below. self_offsets needs one entry per
            // symbol 5.
            offset = last_self = self_offsets[next_self++];
            w.put(uint32_t(offset), 3);
        } else if (t == 9 || t == 10) {
            // 10 points one hunk past the previous reference and 9 at the same hunk again; neither
            // writes any bits. Both become plain type 5 in the expanded entry, because that is the
            // form the CRC is taken over.
            if (t == 10) ++last_self;
            type = 5;
            offset = last_self;
        }
        // Expanded entry: type in 1 byte, length in 3, offset in 6 and CRC in 2, high bytes first.
        uint8_t e[12] = {type, uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)};
        for (int k = 0; k < 6; ++k) e[4 + k] = uint8_t(offset >> (40 - 8 * k));
        e[10] = uint8_t(crc >> 8);
        e[11] = uint8_t(crc);
        raw.insert(raw.end(), e, e + 12);
    }
    uint16_t map_crc = chd_crc16(raw.data(), raw.size());
    // Changing one bit of the stored CRC leaves the map itself valid, so only the CRC comparison
    // can reject it.
    if (spoil_crc) map_crc ^= 1;
    size_t map_at = f.size();
    put_be(f, 40, map_at, 8);
    f.resize(map_at + 16, 0);
    put_be(f, map_at, w.bytes.size(), 4);
    put_be(f, map_at + 4, first, 6);
    put_be(f, map_at + 10, map_crc, 2);
    // Width of a compressed hunk's length field. It goes unused here, as stored hunks write no
    // length.
    f[map_at + 12] = 8;  // length bits
    f[map_at + 13] = 3;  // self bits
    f.insert(f.end(), w.bytes.begin(), w.bytes.end());
    return f;
}

}  // namespace

TEST(Chd, CompressedMapWithStoredHunksAndSelfReferences) {
    const char* check = "123456789";
    EXPECT_EQ(chd_crc16(reinterpret_cast<const uint8_t*>(check), 9), 0x29B1);  // CRC-16/CCITT-FALSE check value

    std::vector<uint8_t> a(2448), b(2448);
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = uint8_t(i * 3);
        b[i] = uint8_t(255 - i);
    }
    // h0 stored A, h1 stored B, h2 self->0, h3 self+1 -> 1, then a run of three more self+1
    // (-> 2, 3, 4) by a short repeat, h7 self+0 -> 4.
    const std::vector<uint8_t> symbols = {4, 4, 5, 10, 7, 0, 9};
    // References are followed through other references: h4 points to h2, which points to h0, so it
    // gives A. h6 and h7 both end at h4 and give A as well.
    const std::vector<const std::vector<uint8_t>*> expect = {&a, &b, &a, &b, &a, &b, &a, &a};
    std::vector<uint8_t> file = mapped_chd(symbols, {0}, a.data(), b.data(), false);
    ChdFile* f = nullptr;
    std::string reason;
    ASSERT_EQ(chd_open_memory(file.data(), file.size(), &f, &reason), CHD_OK) << reason;
    std::vector<uint8_t> out(2448);
    for (uint32_t h = 0; h < 8; ++h) {
        ASSERT_EQ(chd_read_hunk(f, h, out.data()), CHD_OK) << h;
        EXPECT_EQ(out, *expect[h]) << h;
    }
    // Hunks run from 0 to 7, so 8 is the first number out of range.
    EXPECT_EQ(chd_read_hunk(f, 8, out.data()), CHD_ERR_HUNK_RANGE);
    chd_close(f);

    // The first case keeps the good symbols and spoils the CRC. In the second, h2 refers to hunk
    // 3; only earlier hunks may be referred to, which also rules out loops. Symbol 6 asks for a
    // parent image and symbol 1 for codec slot 1, which is empty.
    struct Bad {
        const char* what;
        std::vector<uint8_t> symbols;
        std::vector<uint32_t> selfs;
        bool spoil;
        ChdError err;
    } bad[] = {
        {"map crc", symbols, {0}, true, CHD_ERR_MAP},
        {"forward self reference", {4, 4, 5, 10, 7, 0, 9}, {3}, false, CHD_ERR_MAP},
        {"parent reference", {4, 4, 6, 10, 7, 0, 9}, {}, false, CHD_ERR_PARENT},
        {"codec slot without codec", {4, 4, 1, 10, 7, 0, 9}, {}, false, CHD_ERR_MAP},
    };
    for (Bad& c : bad) {
        std::vector<uint8_t> bf = mapped_chd(c.symbols, c.selfs, a.data(), b.data(), c.spoil);
        // The pointer still holds the closed file from above or the result of the previous case.
        // It is cleared so that the null check after a failed open means something.
        f = nullptr;
        EXPECT_EQ(chd_open_memory(bf.data(), bf.size(), &f, &reason), c.err) << c.what;
        EXPECT_EQ(f, nullptr);
    }
}
