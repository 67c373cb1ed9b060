/*
 * Checks how ISOReader turns image files and cue sheets into one run of disc sectors. Single files
 * are tested for their sector format and size, sheets for the place of each track, including gaps
 * that no file stores. Sector content is compared with the bytes of the track files, or with the
 * cooked game.iso, which holds the same user data. Further tests cover sheets that must be
 * refused, with the exact message where one is given, and images without a volume.
 */
#include "runtime/cdrom/iso_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/unit/cdrom/disc_test_util.h"

using namespace disc_test;
using PS1::ISOReader;

namespace {

// The twelve bytes that open a raw data sector; a file that starts with them is read as 2352-byte
// sectors.
const uint8_t k_sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Copies sector i out of a file with the given sector size. The file must hold at least i + 1
// whole sectors, since the range is not checked.
std::vector<uint8_t> sector_of(const std::vector<uint8_t>& file, size_t size, uint32_t i) {
    return std::vector<uint8_t>(file.begin() + i * size, file.begin() + (i + 1) * size);
}

}  // namespace

TEST(ISOReader, SingleImageRawOrCookedBySyncPattern) {
    ScratchDir dir("single");
    // An incomplete last sector is dropped, so 100 extra bytes do not change the count. Without
    // the sync pattern even a .bin with a length divisible by 2352 is read as 2048-byte sectors,
    // here 1148 of them. A file shorter than the pattern still opens, with no sectors.
    struct Case {
        const char* name;
        size_t bytes;
        bool sync;
        bool raw;
        uint32_t sectors;
    } cases[] = {
        {"sync.bin", 2352 * 1000 + 100, true, true, 1000},
        {"nosync.bin", 2352 * 1000, false, false, 2352 * 1000 / 2048},
        {"cooked.img", 2048 * 1000 + 100, false, false, 1000},
        {"tiny.bin", 11, false, false, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data(c.bytes, 0x11);
        if (c.sync) std::memcpy(data.data(), k_sync, 12);
        write_all(dir / c.name, data.data(), data.size());
        // Starts as the opposite of the expected answer, so the check fails if the function leaves
        // the value alone.
        bool raw = !c.raw;
        ASSERT_TRUE(ISOReader::FirstFileIsRaw((dir / c.name).string(), &raw)) << c.name;
        EXPECT_EQ(raw, c.raw) << c.name;
        ISOReader r;
        ASSERT_TRUE(r.Open((dir / c.name).string())) << c.name;
        EXPECT_EQ(r.GetSectorCount(), c.sectors) << c.name;
        EXPECT_EQ(r.TrackCount(), 1u);
        EXPECT_EQ(r.GetVolumeID(), "");
        uint8_t buf[2352];
        // A raw read works just on a raw image, as a cooked one has no header or checksum bytes to
        // return.
        EXPECT_EQ(r.ReadRawSector(0, buf), c.raw && c.sectors > 0) << c.name;
    }
    ISOReader closed;
    EXPECT_EQ(closed.GetSectorCount(), 0u);
    EXPECT_FALSE(closed.Open((dir / "absent.bin").string()));
}

TEST(ISOReader, CueSheetsThatCannotOpen) {
    ScratchDir dir("badcue");
    std::vector<uint8_t> z(2352 * 4, 0);
    write_all(dir / "a.bin", z.data(), z.size());
    // A folder with the name of a track file tests an entry that exists but cannot be read as one.
    std::filesystem::create_directories(dir / "tracks");
    // Each sheet with the one reason the reader gives; the faults of the FILE entries name the
    // sheet, the entry as written and what is wrong with it.
    const struct {
        const char* sheet;
        // An empty text means that just the refusal is checked and not its message.
        std::string why;
    } sheets[] = {
        {"FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2336\n    INDEX 01 00:00:00\n", ""},
        {"FILE \"a.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 "
         "00:00:02\n",
         ""},
        {"FILE \"missing.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n",
         "the cue sheet \"t.cue\" names FILE \"missing.bin\", which does not exist next to it (" +
             (dir / "missing.bin").string() + ")"},
        {"FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\nFILE \"tracks\" BINARY\n"
         "  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n",
         "the cue sheet \"t.cue\" names FILE \"tracks\", which is a folder, not a track file"},
        {"FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n",
         "the cue sheet \"t.cue\" names FILE \"a.wav\", which is not of type BINARY (only BINARY track files can be "
         "mounted)"},
        {"REM nothing here\n", "the cue sheet \"t.cue\" names no FILE"},
        {"REM no files\n", ""},  // "FILE" anywhere makes a FILE line: it names "s", of no type
    };
    for (const auto& c : sheets) {
        write_text(dir / "t.cue", c.sheet);
        ISOReader r;
        EXPECT_FALSE(r.Open((dir / "t.cue").string())) << c.sheet;
        // A failed Open must leave the reader closed.
        EXPECT_FALSE(r.IsOpen());
        if (!c.why.empty()) {
            EXPECT_EQ(r.GetOpenError(), c.why) << c.sheet;
        }
    }
}

TEST(ISOReader, MultiFileCueLayoutWithPregapAndIndex00) {
    const uint32_t n = iso_sectors();
    ISOReader r;
    ASSERT_TRUE(r.Open(fixture("mixed.cue").string()));
    // Track 2 has a 150-sector PREGAP not stored anywhere; track 3 has 30 stored sectors
    // between INDEX 00 and INDEX 01.
    ASSERT_EQ(r.TrackCount(), 3u);
    EXPECT_EQ(r.TrackStartLBA(1), 0u);
    // The pregap address is where the gap begins and the start address is INDEX 01, so the two
    // differ by 150 for track 2 and by 30 for track 3.
    EXPECT_EQ(r.TrackPregapLBA(2), n);
    EXPECT_EQ(r.TrackStartLBA(2), n + 150);
    EXPECT_EQ(r.TrackPregapLBA(3), n + 170);
    EXPECT_EQ(r.TrackStartLBA(3), n + 200);
    EXPECT_EQ(r.GetSectorCount(), n + 220);
    EXPECT_FALSE(r.TrackIsAudio(1));
    EXPECT_TRUE(r.TrackIsAudio(2));
    // An unknown track number gives 0, the same value as the start of track 1, so the result alone
    // does not show that a track exists.
    EXPECT_EQ(r.TrackStartLBA(9), 0u);
    EXPECT_EQ(r.GetVolumeID(), "MORVEXTEST");

    std::vector<uint8_t> data = read_all(fixture("data.bin"));
    std::vector<uint8_t> a2 = read_all(fixture("audio2.bin"));
    std::vector<uint8_t> a3 = read_all(fixture("Audio3.bin"));
    std::vector<uint8_t> iso = read_all(fixture("game.iso"));
    uint8_t raw[2352], user[2048];
    ASSERT_TRUE(r.ReadRawSector(16, raw));
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 2352), sector_of(data, 2352, 16));
    ASSERT_TRUE(r.ReadSector(16, user));
    EXPECT_EQ(std::vector<uint8_t>(user, user + 2048), sector_of(iso, 2048, 16));
    // Sector n + 10 lies in the pregap that no file stores, and such sectors read as zeros.
    ASSERT_TRUE(r.ReadRawSector(n + 10, raw));
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 2352), std::vector<uint8_t>(2352, 0));
    ASSERT_TRUE(r.ReadRawSector(n + 150, raw));
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 2352), sector_of(a2, 2352, 0));
    // The gap of track 3 is stored, so its first sector is sector 0 of the file and not a zero
    // sector.
    ASSERT_TRUE(r.ReadRawSector(n + 170, raw));
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 2352), sector_of(a3, 2352, 0));
    // 219 - 170 = 49, the last of the 50 sectors in that file.
    ASSERT_TRUE(r.ReadRawSector(n + 219, raw));
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 2352), sector_of(a3, 2352, 49));
    EXPECT_FALSE(r.ReadRawSector(n + 220, raw));
    // The range has to be checked before the buffer is written, since this one is null.
    EXPECT_FALSE(r.ReadSector(n + 220, nullptr));
}

TEST(ISOReader, SharedFileIndex00AndPostgap) {
    const uint32_t n = iso_sectors();
    ISOReader r;
    ASSERT_TRUE(r.Open(fixture("shared.cue").string()));
    // Both tracks share a file here, so the 30 gap sectors follow the data directly and nothing is
    // added to the file's own length.
    EXPECT_EQ(r.TrackPregapLBA(2), n);
    EXPECT_EQ(r.TrackStartLBA(2), n + 30);
    EXPECT_EQ(r.GetSectorCount(), n + 50);

    // POSTGAP adds virtual sectors after the track's data, before the next track.
    ScratchDir dir("postgap");
    // Track 1 takes file sectors 0 to 3, then 5 virtual sectors follow, and track 2 takes file
    // sectors 4 to 9. Track 2 therefore starts at 9 and the disc has 10 + 5 = 15 sectors.
    std::vector<uint8_t> d(2352 * 10, 0x22);
    write_all(dir / "p.bin", d.data(), d.size());
    write_text(dir / "p.cue",
               "FILE \"p.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n    POSTGAP 00:00:05\n"
               "  TRACK 02 AUDIO\n    INDEX 01 00:00:04\n");
    ISOReader p;
    ASSERT_TRUE(p.Open((dir / "p.cue").string()));
    EXPECT_EQ(p.TrackStartLBA(2), 9u);
    EXPECT_EQ(p.GetSectorCount(), 15u);
    uint8_t raw[2352];
    ASSERT_TRUE(p.ReadRawSector(5, raw));
    EXPECT_EQ(raw[0], 0);
    // Disc sector 9 is file sector 4, so the virtual sectors must be taken off again to find the
    // place in the file.
    ASSERT_TRUE(p.ReadRawSector(9, raw));
    EXPECT_EQ(raw[0], 0x22);
}

TEST(ISOReader, CookedIsoHasNoRawSectors) {
    ISOReader r;
    ASSERT_TRUE(r.Open(fixture("game.iso").string()));
    std::vector<uint8_t> iso = read_all(fixture("game.iso"));
    EXPECT_EQ(r.GetSectorCount(), iso.size() / 2048);
    uint8_t raw[2352], user[2048];
    EXPECT_FALSE(r.ReadRawSector(0, raw));
    EXPECT_FALSE(r.ReadRawSector(16, raw));
    ASSERT_TRUE(r.ReadSector(17, user));
    EXPECT_EQ(std::vector<uint8_t>(user, user + 2048), sector_of(iso, 2048, 17));
    uint32_t lba = 0, size = 0;
    r.GetRootDirectory(&lba, &size);
    const uint8_t* pvd = iso.data() + 16 * 2048;
    // The root record starts at byte 156, with its address at offset 2 and its size at offset 10,
    // hence 158 and 166. Three bytes are enough while both values stay below 2 to the power of 24.
    EXPECT_EQ(lba, uint32_t(pvd[158] | pvd[159] << 8 | pvd[160] << 16));
    EXPECT_EQ(size, uint32_t(pvd[166] | pvd[167] << 8 | pvd[168] << 16));
    EXPECT_EQ(r.GetBinPath(), fixture("game.iso").string());
    r.Close();
    // After Close the reader answers like one that was never opened.
    EXPECT_FALSE(r.ReadSector(17, user));
    EXPECT_EQ(r.TrackCount(), 0u);
}

// In a Mode 1 sector the user data follows 12 sync and 4 header bytes, while a Mode 2 Form 1
// sector has 8 more bytes of subheader before it. Using the wrong offset would shift the content
// and break the match with game.iso.
TEST(ISOReader, Mode1RawUserDataStartsAfterTheHeader) {
    std::vector<uint8_t> iso = read_all(fixture("game.iso"));
    uint8_t user[2048];
    for (const char* image : {"mode1.cue", "mode1.bin"}) {
        ISOReader r;
        ASSERT_TRUE(r.Open(fixture(image).string())) << image;
        ASSERT_TRUE(r.ReadSector(16, user));
        EXPECT_EQ(std::memcmp(user + 1, "CD001", 5), 0) << image;
        EXPECT_EQ(std::vector<uint8_t>(user, user + 2048), sector_of(iso, 2048, 16));
        EXPECT_EQ(r.GetVolumeID(), "MORVEXTEST");
    }
    ISOReader single;
    ASSERT_TRUE(single.Open(fixture("data.bin").string()));
    ASSERT_TRUE(single.ReadSector(20, user));
    EXPECT_EQ(std::vector<uint8_t>(user, user + 2048), sector_of(iso, 2048, 20));
}

TEST(ISOReader, AudioOnlyImageOpensWithoutVolume) {
    ISOReader r;
    ASSERT_TRUE(r.Open(fixture("audio2.bin").string()));
    EXPECT_EQ(r.GetVolumeID(), "");
    // Both start at 1, so the zeros below prove that they were written although no volume was
    // found.
    uint32_t lba = 1, size = 1;
    r.GetRootDirectory(&lba, &size);
    EXPECT_EQ(lba, 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(r.ListFiles("").empty());
}
