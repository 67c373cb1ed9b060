/*
 * Checks how ISOReader finds, lists and reads files of an ISO9660 volume. Two tests use ready-made
 * fixtures for name matching and for the byte counts of ReadFile. The third builds a small image
 * by hand, because it needs a directory with an empty sector in its middle. The record helper
 * encodes the directory entries of that image and also feeds ParseDirectoryRecord directly.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/cdrom/iso_reader.h"
#include "tests/unit/cdrom/disc_test_util.h"

using namespace disc_test;
using PS1::ISOFileEntry;
using PS1::ISOReader;

namespace {

// One directory record as the format lays it out (both-endian fields).
std::vector<uint8_t> record(const std::string& id, uint32_t lba, uint32_t size, bool dir) {
    // A record is 33 fixed bytes plus the name, rounded up to an even length: "LATE.BIN;1" has 10
    // characters, so 43 becomes 44.
    size_t len = 33 + id.size();
    len += len & 1;
    std::vector<uint8_t> r(len, 0);
    r[0] = uint8_t(len);
    // Each number is stored twice, low byte first and then high byte first. The second copy is
    // filled from its end, so for lba 20 both r[2] and r[9] hold 20.
    for (int i = 0; i < 4; ++i) {
        r[2 + i] = uint8_t(lba >> (8 * i));
        r[9 - i] = uint8_t(lba >> (8 * i));
        r[10 + i] = uint8_t(size >> (8 * i));
        r[17 - i] = uint8_t(size >> (8 * i));
    }
    // Bit 1 of the flags byte marks a directory.
    r[25] = dir ? 2 : 0;
    r[32] = uint8_t(id.size());
    std::memcpy(&r[33], id.data(), id.size());
    return r;
}

// A cooked image: volume descriptor at 16, a three-sector root at 20 whose middle sector
// begins with a zero length byte.
std::vector<uint8_t> crafted_image() {
    // 24 sectors make 23 the last one, which is where both file records point.
    std::vector<uint8_t> img(2048 * 24, 0);
    uint8_t* pvd = &img[16 * 2048];
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    // The name of a directory's own entry is a single zero byte. It needs the count constructor,
    // since a plain literal would give an empty string.
    std::vector<uint8_t> root = record(std::string(1, '\0'), 20, 3 * 2048, true);
    std::memcpy(pvd + 156, root.data(), root.size());
    // The three records take 34 + 34 + 44 = 112 bytes. The rest of sector 20 stays zero, as does
    // all of sector 21.
    size_t off = 20 * 2048;
    for (auto r : {record(std::string(1, '\0'), 20, 6144, true), record(std::string(1, '\1'), 20, 6144, true),
                   record("FIRST.BIN;1", 23, 10, false)}) {
        std::memcpy(&img[off], r.data(), r.size());
        off += r.size();
    }
    std::vector<uint8_t> late = record("LATE.BIN;1", 23, 10, false);
    std::memcpy(&img[22 * 2048], late.data(), late.size());
    return img;
}

}  // namespace

// Names match without regard to case, either slash separates folders and a leading one is ignored.
// The version suffix is not part of a stored name, so asking for ";1" fails, while the dot of
// "README." is part of it. The path with two folder levels is not found.
TEST(ISO9660, FindFileNamesAndSeparators) {
    ISOReader r;
    ASSERT_TRUE(r.Open(fixture("game.iso").string()));
    struct Case {
        const char* path;
        bool found;
        const char* name;
    } cases[] = {
        {"system.cnf", true, "SYSTEM.CNF"},
        {"SYSTEM.CNF;1", false, ""},
        {"/SYSTEM.CNF", true, "SYSTEM.CNF"},
        {"\\SYSTEM.CNF", true, "SYSTEM.CNF"},
        {"README.", true, "README."},
        {"README", false, ""},
        {"data/file.bin", true, "FILE.BIN"},
        {"DATA\\FILE.BIN", true, "FILE.BIN"},
        {"A/B/C.BIN", false, ""},
        {"F59.DAT", true, "F59.DAT"},
        {"DATA", true, "DATA"},
    };
    for (const Case& c : cases) {
        ISOFileEntry e;
        EXPECT_EQ(r.FindFile(c.path, &e), c.found) << c.path;
        if (c.found) {
            EXPECT_EQ(e.name, c.name) << c.path;
        }
    }
    ISOFileEntry d;
    ASSERT_TRUE(r.FindFile("DATA", &d));
    EXPECT_TRUE(d.is_directory);
    EXPECT_EQ(r.GetFileSize("SLES_000.00"), 5000u);
    // A missing file and an empty one cannot be told apart by this size.
    EXPECT_EQ(r.GetFileSize("nothing"), 0u);
    // The root needs two sectors: 60 filler files and the rest.
    EXPECT_EQ(r.ListFiles("").size(), 60u + 5u);
    EXPECT_EQ(r.ListFiles("data").size(), 1u);
    EXPECT_TRUE(r.ListFiles("A/B").empty());
}

TEST(ISO9660, ReadFileCopiesUpToCapacityOrSize) {
    ISOReader r;
    // This image has raw 2352-byte sectors, so the file's bytes have to be gathered from the user
    // data of each sector.
    ASSERT_TRUE(r.Open(fixture("data.bin").string()));
    std::vector<uint8_t> host = read_all(fixture("iso_root/DATA/FILE.BIN"));
    ASSERT_EQ(host.size(), 3000u);
    // The 0xEE filling exposes a write past the returned count.
    std::vector<uint8_t> buf(8192, 0xEE);
    EXPECT_EQ(r.ReadFile("DATA/FILE.BIN", buf.data(), buf.size()), 3000u);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 3000), host);
    EXPECT_EQ(buf[3000], 0xEE);
    std::fill(buf.begin(), buf.end(), 0xEE);
    // 2100 is 2048 + 52, so the copy has to stop inside the second sector and not at a sector
    // boundary.
    EXPECT_EQ(r.ReadFile("DATA/FILE.BIN", buf.data(), 2100), 2100u);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 2100),
              std::vector<uint8_t>(host.begin(), host.begin() + 2100));
    EXPECT_EQ(buf[2100], 0xEE);
    EXPECT_EQ(r.ReadFile("DATA/FILE.BIN", nullptr, 10), 0u);
    EXPECT_EQ(r.ReadFile("NOPE", buf.data(), 10), 0u);
}

TEST(ISO9660, ZeroLengthAtSectorStartEndsTheListing) {
    ScratchDir dir("crafted");
    std::vector<uint8_t> img = crafted_image();
    write_all(dir / "c.iso", img.data(), img.size());
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "c.iso").string()));
    std::vector<ISOFileEntry> list = r.ListFiles("");
    // The two entries for the directory itself and its parent are left out. LATE.BIN in sector 22
    // must not appear either, because the empty sector 21 ends the listing first.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "FIRST.BIN");
    EXPECT_EQ(list[0].lba, 23u);
    EXPECT_EQ(list[0].size, 10u);
    // A start of zero, a size of zero and an extent beyond the 24 sectors of the image each give
    // an empty list.
    EXPECT_TRUE(r.ListFilesByLBA(0, 2048).empty());
    EXPECT_TRUE(r.ListFilesByLBA(20, 0).empty());
    EXPECT_TRUE(r.ListFilesByLBA(22, 2048 * 10).empty());  // runs past the image

    std::vector<uint8_t> dot = record(std::string(1, '\0'), 20, 2048, true);
    ISOFileEntry e;
    ASSERT_TRUE(ISOReader::ParseDirectoryRecord(dot.data(), dot.size(), &e));
    EXPECT_EQ(e.name, ".");
    EXPECT_TRUE(e.is_directory);
    // A record of 32 bytes is shorter than the fixed part of 33, so it is rejected before its name
    // is looked at.
    std::vector<uint8_t> shortrec(32, 0);
    shortrec[0] = 32;
    EXPECT_FALSE(ISOReader::ParseDirectoryRecord(shortrec.data(), shortrec.size(), &e));
    EXPECT_EQ(ISOReader::Read733(dot.data() + 2), 20u);
}
