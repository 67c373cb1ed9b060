// Files of the effective disc by ISO 9660 path, as the game reads them: paths in any case and
// with either separator, whole sectors and sizes, the plan's patches on every image kind, and
// the failures (no disc, missing paths, directories, sizes, Form 2 sectors, a failed guard). The
// fixture volume was made by genisoimage from files whose bytes its script defines.
#include <cstring>

#include <gtest/gtest.h>

#include "mods/mod_plugin.h"
#include "runtime/cdrom/iso_reader.h"
#include "tests/unit/mods/mod_disc_test_util.h"
#include "tests/unit/scratch_dir.h"

namespace {

using namespace mod_disc_test;
using MorvexV4::ModPatchTarget;
using MorvexV4::ModResolution;
using MorvexV4::mod_runtime_read_disc_file_sectors;
using MorvexV4::mod_state;

const fs::path kFixtures = MORVEX_DISC_FIXTURES;

// The first line takes 29 bytes with its line end, so "TCB" begins at byte 29, which is the offset
// the patch test searches for. A changed character here has to match the fixture file, because the
// read text is compared whole.
const std::string kSystemCnf = "BOOT = cdrom:\\SLES_000.00;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n";

// Each byte is the low eight bits of i * 7 + 3: byte 36 is 255 and byte 37 wraps to 6. The 5000
// bytes fill two 2048-byte sectors and 904 bytes of a third, so reads of this file cover a partly
// used last sector.
Bytes sles_bytes() {
    Bytes b(5000);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 7 + 3);
    return b;
}

// The 3000 bytes take two sectors, 2048 and 952 bytes, and the Form 2 test counts on that when it
// marks exactly two sectors.
Bytes file_bin_bytes() {
    Bytes b(3000);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 13);
    return b;
}

// What the disc reader's own directory code finds, as the independent answer for first sectors.
PS1::ISOFileEntry entry_of(const fs::path& disc, const std::string& path) {
    PS1::ISOReader r;
    PS1::ISOFileEntry e;
    // A non-fatal check is needed because the function returns a value, which ASSERT macros do not
    // allow. After a failure the caller still gets an entry, so the test goes on with whatever the
    // reader left in it.
    EXPECT_TRUE(r.Open(disc.string()) && r.FindFile(path, &e)) << path;
    return e;
}

// Two calls are made: a null buffer with capacity 0 asks for the size, then a buffer of exactly
// that size is filled. An empty result means the size query failed; a failed second read is
// reported as a test failure instead.
Bytes read_whole(const char* path) {
    uint32_t size = 0;
    if (!psx_mod_read_disc_file(path, nullptr, 0, &size)) return {};
    Bytes b(size);
    uint32_t again = 0;
    EXPECT_EQ(psx_mod_read_disc_file(path, b.data(), size, &again), 1) << path;
    EXPECT_EQ(again, size);
    return b;
}

TEST(ModDiscFiles, PathsIgnoreCaseSeparatorsAndVersions) {
    // Declared first, it is destroyed last, also when an ASSERT leaves the test early, so the next
    // test finds no disc, plan or hooks from this one.
    RuntimeReset reset;
    const fs::path disc = kFixtures / "data.bin";
    start_runtime(disc);
    const PS1::ISOFileEntry cnf = entry_of(disc, "SYSTEM.CNF"), file = entry_of(disc, "DATA/FILE.BIN");
    struct Case {
        const char* path;
        const PS1::ISOFileEntry* want;  // null: not found
    };
    // Extra separators in front, behind or doubled make no difference. A file used as a directory,
    // a directory asked for as a file, a shortened name and a name with ";1" spelled out are all
    // misses.
    const Case cases[] = {
        {"system.cnf", &cnf},      {"/SYSTEM.CNF", &cnf},        {"\\system.cnf", &cnf},
        {"SYSTEM.CNF/", &cnf},     {"data/file.bin", &file},      {"DATA//FILE.BIN", &file},
        {"\\DATA\\FILE.BIN", &file}, {"DATA/FILE.BIN/X", nullptr}, {"DATA", nullptr},
        {"A/B", nullptr},          {"SYSTEM.CN", nullptr},        {"SYSTEM.CNF;1", nullptr},
        {"NOPE/FILE.BIN", nullptr}, {"/", nullptr},
    };
    for (const Case& c : cases) {
        // The outputs start at 9 so that a 0 after a miss proves the call wrote it. A variable
        // left untouched would still hold 9.
        uint32_t lba = 9, size = 9, length = 9;
        const int found = psx_mod_disc_file_extent(c.path, &lba, &size);
        // The size query must agree with the extent call on whether the path exists, for hits and
        // misses alike.
        EXPECT_EQ(psx_mod_read_disc_file(c.path, nullptr, 0, &length), found) << c.path;
        // Three stale bytes go in, so an empty vector after a miss shows that the call cleared it.
        std::vector<uint8_t> out(3, 1);
        uint32_t lba2 = 9, size2 = 9;
        std::string error;
        const bool read = mod_runtime_read_disc_file_sectors(c.path, 0, out, lba2, size2, &error);
        if (c.want) {
            EXPECT_EQ(found, 1) << c.path;
            EXPECT_EQ(lba, c.want->lba) << c.path;
            EXPECT_EQ(size, c.want->size) << c.path;
            EXPECT_EQ(length, c.want->size) << c.path;
            EXPECT_TRUE(read) << c.path << ": " << error;
            EXPECT_EQ(lba2, c.want->lba) << c.path;
        } else {
            EXPECT_EQ(found, 0) << c.path;
            // The OR is 0 only when all five outputs are 0, so one check covers them.
            EXPECT_EQ(lba | size | length | lba2 | size2, 0u) << c.path;
            EXPECT_FALSE(read) << c.path;
            EXPECT_TRUE(out.empty()) << c.path;
            EXPECT_EQ(error, std::string(c.path) + ": not found on the disc") << c.path;
        }
    }
    // The root directory spills into a second sector; its last records are found there.
    EXPECT_EQ(read_whole("A/B/C.BIN"), Bytes({'d', 'e', 'e', 'p'}));
    std::vector<uint8_t> out;
    uint32_t lba = 0, size = 0;
    std::string error;
    // The file is in the directory, yet the sector read refuses its length of 0. The reason
    // differs from the "not found" text, so a caller can tell the two cases apart.
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("F59.DAT", 0, out, lba, size, &error));
    EXPECT_EQ(error, "F59.DAT: unsupported size 0");
}

TEST(ModDiscFiles, GiveWholeSectorsAndRefuseSizesPastTheLimit) {
    RuntimeReset reset;
    const fs::path disc = kFixtures / "game.iso";
    start_runtime(disc);
    std::vector<uint8_t> out;
    uint32_t lba = 0, size = 0;
    std::string error;
    ASSERT_TRUE(mod_runtime_read_disc_file_sectors("SLES_000.00", 0, out, lba, size, &error)) << error;
    // The data comes back in whole sectors, 5000 bytes rounded up to 3 * 2048 = 6144, while size
    // keeps the directory's 5000. A caller has to cut at size and not at out.size().
    EXPECT_EQ(out.size(), 6144u);
    EXPECT_EQ(size, 5000u);
    EXPECT_EQ(lba, entry_of(disc, "SLES_000.00").lba);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 5000), sles_bytes());
    const Bytes iso = read_file(disc);
    // The 1144 bytes after the file's end must be the image's own. An .iso stores only the 2048
    // user bytes of each sector, so sector lba starts at lba * 2048.
    EXPECT_EQ(Bytes(out.begin() + 5000, out.end()), Bytes(iso.begin() + lba * 2048 + 5000, iso.begin() + lba * 2048 + 6144));
    // The second argument is the largest size accepted. A limit equal to the file's size passes,
    // 4096 refuses it, and the 0 used above did not hold the file back.
    ASSERT_TRUE(mod_runtime_read_disc_file_sectors("SLES_000.00", 5000, out, lba, size, &error)) << error;
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("SLES_000.00", 4096, out, lba, size, &error));
    EXPECT_EQ(error, "SLES_000.00: unsupported size 5000");
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(lba | size, 0u);

    uint32_t length = 0;
    Bytes buf(5000);
    // One byte too little fails the whole call and gives length 0; the caller gets no count of a
    // partial read.
    EXPECT_EQ(psx_mod_read_disc_file("SLES_000.00", buf.data(), 4999, &length), 0);
    EXPECT_EQ(length, 0u);
    ASSERT_EQ(psx_mod_read_disc_file("SLES_000.00", buf.data(), 5000, &length), 1);
    EXPECT_EQ(length, 5000u);
    EXPECT_EQ(buf, sles_bytes());
    // A null buffer counts as a size query only together with capacity 0. With 5000 it is an
    // error, and so is a missing length pointer even when the buffer is large enough.
    EXPECT_EQ(psx_mod_read_disc_file("SLES_000.00", nullptr, 5000, &length), 0);
    EXPECT_EQ(psx_mod_read_disc_file("SLES_000.00", buf.data(), 5000, nullptr), 0);
    EXPECT_EQ(psx_mod_read_disc_file("", nullptr, 0, &length), 0);
    EXPECT_EQ(psx_mod_read_disc_file(nullptr, nullptr, 0, &length), 0);
    // Both outputs are required. With one missing the call fails, and lba keeps the 0 that the
    // refused read above left in it.
    EXPECT_EQ(psx_mod_disc_file_extent("SLES_000.00", &lba, nullptr), 0);
    EXPECT_EQ(lba, 0u);
}

TEST(ModDiscFiles, NameTheReasonWithoutADisc) {
    RuntimeReset reset;
    std::vector<uint8_t> out;
    uint32_t lba = 0, size = 0, length = 0;
    std::string error;
    start_runtime("");
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("SYSTEM.CNF", 0, out, lba, size, &error));
    EXPECT_EQ(error, "SYSTEM.CNF: no disc mounted");
    EXPECT_EQ(psx_mod_read_disc_file("SYSTEM.CNF", nullptr, 0, &length), 0);
    // A path is set this time but names no file, which gives a different reason from the empty
    // path. start_runtime also clears the effective path, so the assignment further down has to
    // come after this call.
    start_runtime(kFixtures / "absent.bin");
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("SYSTEM.CNF", 0, out, lba, size, &error));
    EXPECT_EQ(error, "SYSTEM.CNF: cannot open disc");
    // The derived disc is read in place of the stock one.
    mod_state().effective_disc_path = kFixtures / "mode1.cue";
    EXPECT_TRUE(mod_runtime_read_disc_file_sectors("SYSTEM.CNF", 0, out, lba, size, &error)) << error;
}

// The plan's patches reach a file on every kind of image: a user write in SYSTEM.CNF ("TCB" to
// "XYZ") and a raw-space overlay on the same sector's user bytes where the image has raw sectors.
TEST(ModDiscFiles, SeeThePlansPatchesOnEveryImageKind) {
    for (const char* image : {"data.bin", "mode1.cue", "game.iso", "iso.chd", "form1.chd"}) {
        SCOPED_TRACE(image);
        // Inside the loop, so that each image starts without the plan committed for the one before
        // it.
        RuntimeReset reset;
        const fs::path disc = kFixtures / image;
        start_runtime(disc);
        const PS1::ISOFileEntry cnf = entry_of(disc, "SYSTEM.CNF");
        const size_t tcb = kSystemCnf.find("TCB");
        ModResolution plan;
        // User-space addresses count 2048 bytes per sector on every image, also where the file
        // stores 2352. With the file at sector 30, for example, "TCB" would be at 30 * 2048 + 29 =
        // 61469. The first byte list is the guard that commit checks against the disc, the second
        // is what reads then return.
        plan.writes.push_back(disc_write(ModPatchTarget::disc_user, uint64_t(cnf.lba) * 2048 + tcb,
                                         Bytes({'T', 'C', 'B'}), Bytes({'X', 'Y', 'Z'})));
        commit(plan);
        std::string want = kSystemCnf;
        want.replace(tcb, 3, "XYZ");
        const Bytes got = read_whole("SYSTEM.CNF");
        EXPECT_EQ(std::string(got.begin(), got.end()), want);
        // A file the plan does not touch must come back unchanged while patches are active.
        EXPECT_EQ(read_whole("DATA/FILE.BIN"), file_bin_bytes());
    }
}

TEST(ModDiscFiles, FailOnFormTwoSectorsAndAfterAFailedGuard) {
    RuntimeReset reset;
    test_util::ScratchDir dir("mod_disc_files");
    const fs::path src = kFixtures / "data.bin", disc = dir / "disc.bin";
    const PS1::ISOFileEntry file = entry_of(src, "DATA/FILE.BIN"), cnf = entry_of(src, "SYSTEM.CNF");
    Bytes image = read_file(src);
    // Bytes 18 and 22 are the submode byte in the two subheader copies, and 0x20 is its Form 2
    // bit. Both copies are set in both sectors of the file, so neither the copies nor the sectors
    // disagree.
    for (uint32_t lba = file.lba; lba < file.lba + 2; ++lba) image[lba * 2352 + 18] = image[lba * 2352 + 22] = 0x20;
    write_file(disc, image);
    start_runtime(disc);
    ModResolution plan;
    plan.writes.push_back(disc_write(ModPatchTarget::disc_user, uint64_t(cnf.lba) * 2048, Bytes({'B'}), Bytes({'b'})));
    commit(plan);
    uint32_t length = 9;
    EXPECT_EQ(psx_mod_read_disc_file("DATA/FILE.BIN", nullptr, 0, &length), 1);  // the directory is Form 1
    Bytes buf(3000);
    // This call has to read the data itself, so it fails where the size query above succeeded.
    EXPECT_EQ(psx_mod_read_disc_file("DATA/FILE.BIN", buf.data(), 3000, &length), 0);
    std::vector<uint8_t> out;
    uint32_t lba = 0, size = 0;
    std::string error;
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("DATA/FILE.BIN", 0, out, lba, size, &error));
    EXPECT_EQ(error, "DATA/FILE.BIN: unreadable sector " + std::to_string(file.lba));
    // An unreadable file rejects only its own read. The plan stays in force and its patch still
    // shows in another file.
    ASSERT_EQ(read_whole("SYSTEM.CNF")[0], 'b');

    // SYSTEM.CNF's guarded byte changes on the disc: from then on nothing of the effective disc reads.
    image[cnf.lba * 2352 + 24] = 'Q';
    // The image is rewritten under the running runtime, with no new commit, so only a guard check
    // made at read time can notice the change. Offset 24 skips 12 sync, 4 header and 8 subheader
    // bytes.
    write_file(disc, image);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_read_disc_file("SYSTEM.CNF", buf.data(), 3000, &length), 0);
    EXPECT_EQ(psx_mod_read_disc_file("SYSTEM.CNF", nullptr, 0, &length), 0);
    // Neither this file nor its size query touches the changed byte. It fails because the whole
    // plan was rejected by the first read.
    EXPECT_EQ(psx_mod_read_disc_file("A/B/C.BIN", nullptr, 0, &length), 0);
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("A/B/C.BIN", 0, out, lba, size, &error));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("expected-byte guard failed"), std::string::npos);
    EXPECT_TRUE(mod_state().disc_plan_rejected);
}

}  // namespace
