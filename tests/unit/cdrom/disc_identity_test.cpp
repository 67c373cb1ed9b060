/*
 * Checks what identify_disc reports about an image: boot serial, region, volume name, CRC, track
 * layout and the netplay verdict. The lower steps, serial scanning, region lookup and the netplay
 * rules, are also called directly with small tables of input. The image tests run whole fixtures
 * or generated files through the full path and compare the result with values worked out
 * independently, such as a zlib CRC over the same bytes. Expected serials and CRCs are inputs to
 * identify_disc, so match flags are checked alongside the values found.
 */
#include "runtime/cdrom/disc_identity.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "tests/unit/cdrom/disc_test_util.h"

using namespace disc_test;
using MorvexV4::DiscIdentity;
using MorvexV4::identify_disc;
using MorvexV4::NetplayDiscExpect;

namespace {

// Hands over the text with its length and without the terminating zero, so the scan has to stop at
// the given size. The input "cdrom:" ends right where a name would start.
std::string serial_of(const std::string& text) {
    return scan_boot_serial(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Computes the reference CRC in a single zlib call, starting from zlib's own initial value. The
// length is narrowed to uInt, so the buffer must stay below 4 GiB.
uint32_t zlib_crc(const std::vector<uint8_t>& b) {
    return uint32_t(crc32(crc32(0L, Z_NULL, 0), b.data(), uInt(b.size())));
}

}  // namespace

TEST(DiscIdentity, BootSerialScan) {
    // A found serial is put into one form: upper case, a hyphen for the underscore and no dot, so
    // slps_123.45 becomes SLPS-12345. A boot path without a serial does not end the scan, as the
    // MAIN.EXE line followed by SLUS_987.65 shows. An empty serial means nothing was found.
    struct Case {
        const char* text;
        const char* serial;
    } cases[] = {
        {"BOOT = cdrom:\\SLES_000.00;1\r\n", "SLES-00000"},
        {"BOOT=cdrom:SCUS_000.00;1", "SCUS-00000"},
        {"BOOT = CDROM:\\\\DIR\\slps_123.45;1", "SLPS-12345"},
        {"BOOT = cdrom:\\MAIN.EXE;1\nX = cdrom:\\SLUS_987.65;1", "SLUS-98765"},
        {"BOOT = cdrom:\\MAIN.EXE;1", ""},
        {"cdrom:ABCD1234", ""},
        {"cdrom:", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(serial_of(c.text), c.serial) << c.text;
    EXPECT_EQ(region_from_serial("SLES-00000"), "PAL");
    // The prefix is matched without regard to case. An unknown prefix and a string too short to
    // hold one both give an empty region.
    EXPECT_EQ(region_from_serial("scus-00000"), "NTSC-U");
    EXPECT_EQ(region_from_serial("SLPM-00000"), "NTSC-J");
    EXPECT_EQ(region_from_serial("ABCD-00000"), "");
    EXPECT_EQ(region_from_serial("SLE"), "");
}

TEST(DiscIdentity, CookedIsoSerialRegionAndCrc) {
    std::vector<uint8_t> iso = read_all(fixture("game.iso"));
    // The expected serial is given in lower case and still has to match. No netplay rules are
    // passed, and netplay is then allowed as long as the layout could be read.
    DiscIdentity id = identify_disc(fixture("game.iso").string(), "sles-00000", zlib_crc(iso), true, true, nullptr);
    EXPECT_TRUE(id.image_opened);
    EXPECT_TRUE(id.iso_found);
    EXPECT_TRUE(id.toc_ok);
    EXPECT_EQ(id.serial, "SLES-00000");
    EXPECT_EQ(id.region, "PAL");
    // The space inside the name is kept here, whereas ISOReader::GetVolumeID returns MORVEXTEST
    // for the same volume.
    EXPECT_EQ(id.volume_id, "MORVEX TEST");
    EXPECT_TRUE(id.serial_expected && id.serial_match);
    EXPECT_TRUE(id.crc_done && id.crc_expected && id.crc_match);
    EXPECT_EQ(id.crc, zlib_crc(iso));
    EXPECT_EQ(id.tracks, 1u);
    // With one track starting at zero, the lead-out is simply the number of 2048-byte sectors.
    EXPECT_EQ(id.leadout, uint32_t(iso.size() / 2048));
    EXPECT_EQ(id.reason, "");
    EXPECT_TRUE(id.netplay_ok);

    // With both flags off no CRC is computed, and a serial that differs from the disc's clears the
    // match flag without touching the rest of this check.
    DiscIdentity other = identify_disc(fixture("game.iso").string(), "SCUS-94163", 0, false, false, nullptr);
    EXPECT_FALSE(other.serial_match);
    EXPECT_FALSE(other.crc_done);
}

TEST(DiscIdentity, TocFingerprintOfOneTrackImage) {
    ScratchDir dir("toc");
    // An image of zeros has no sync pattern, so it counts as 2048-byte sectors and gives a
    // lead-out of exactly 1000, the number in the hashed text below.
    std::vector<uint8_t> img(2048 * 1000, 0);
    write_all(dir / "plain.img", img.data(), img.size());
    DiscIdentity id = identify_disc((dir / "plain.img").string(), "", 0, false, false, nullptr);
    EXPECT_TRUE(id.toc_ok);
    EXPECT_EQ(id.leadout, 1000u);
    // sha256sum of "morvex-toc-v1\ntracks=1\nleadout=1000\nt=1,a=0,start=0,pregap=0\n"
    EXPECT_EQ(id.toc_fingerprint, "72ae38ef33012545f3b8dc0dc88dd6ca8c007f9345563f097f070c037093d7be");
    // The layout and the file system are judged separately: an image without a volume still has a
    // valid fingerprint, and the reason tells what is missing.
    EXPECT_FALSE(id.iso_found);
    EXPECT_EQ(id.reason, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
}

TEST(DiscIdentity, DescriptorSearchDependsOnImageSize) {
    ScratchDir dir("size");
    std::vector<uint8_t> iso = read_all(fixture("game.iso"));
    // The descriptor is sector 16, so the image needs 17 whole sectors, 17 * 2048 = 34816 bytes.
    // One byte less leaves 16 whole sectors and the descriptor can no longer be read, although the
    // image still opens.
    struct Case {
        size_t bytes;
        bool found;
    } cases[] = {{34816, true}, {34815, false}};
    for (const Case& c : cases) {
        write_all(dir / "cut.iso", iso.data(), c.bytes);
        DiscIdentity id = identify_disc((dir / "cut.iso").string(), "SLES-00000", 0, false, false, nullptr);
        EXPECT_TRUE(id.image_opened) << c.bytes;
        EXPECT_EQ(id.iso_found, c.found) << c.bytes;
        if (!c.found) {
            EXPECT_EQ(id.reason, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
            EXPECT_EQ(id.region, "PAL");  // from the expected serial
        }
    }
}

TEST(DiscIdentity, LoneBinIdentifiedThroughItsCue) {
    const uint32_t n = iso_sectors();
    DiscIdentity id = identify_disc(fixture("data.bin").string(), "SLES_000.00", 0, false, false, nullptr);
    EXPECT_TRUE(id.cue_mounted);
    // The path names a bare track file, but the sheet that lists it is found and mounted. That is
    // why three tracks are reported instead of one.
    EXPECT_TRUE(id.owning_cue_used);
    EXPECT_EQ(id.tracks, 3u);
    // After the n data sectors come 150 pregap sectors, 20 of track 2 and 50 of track 3, which
    // adds up to 220.
    EXPECT_EQ(id.leadout, n + 220);
    EXPECT_TRUE(id.iso_found);
    EXPECT_EQ(id.serial, "SLES-00000");
    // The expected serial is written as on the disc, SLES_000.00, and has to match the form with
    // the hyphen.
    EXPECT_TRUE(id.serial_match);

    DiscIdentity m1 = identify_disc(fixture("mode1.cue").string(), "", 0, false, false, nullptr);
    EXPECT_TRUE(m1.iso_found);
    EXPECT_EQ(m1.serial, "SLES-00000");
}

TEST(DiscIdentity, ChdScanAndCrcOverRawSectors) {
    const uint32_t n = iso_sectors();
    std::vector<uint8_t> x = read_all(fixture("mixed_cdlz_x.bin"));
    // Raw disc: the stored sectors with the 150 unstored pregap sectors as zeros.
    std::vector<uint8_t> disc(x.begin(), x.begin() + size_t(n) * 2352);
    // The CRC runs over the disc in sector order, so the gap that the CHD does not store has to be
    // inserted between the data track and the audio. Without these zeros the reference CRC would
    // cover a shorter disc and not match.
    disc.resize(disc.size() + 150 * 2352, 0);
    disc.insert(disc.end(), x.begin() + size_t(n) * 2352, x.end());
    NetplayDiscExpect ex;
    ex.required_tracks = 9;  // never applied to a CHD
    DiscIdentity id = identify_disc(fixture("mixed_cdlz.chd").string(), "", zlib_crc(disc), true, true, &ex);
    EXPECT_TRUE(id.image_opened && id.iso_found && id.toc_ok);
    EXPECT_EQ(id.serial, "SLES-00000");
    EXPECT_EQ(id.region, "PAL");
    EXPECT_EQ(id.tracks, 3u);
    EXPECT_EQ(id.leadout, n + 220);
    EXPECT_TRUE(id.crc_done);
    EXPECT_TRUE(id.crc_match);
    EXPECT_TRUE(id.netplay_ok);

    ScratchDir dir("badchd");
    // A repeated 0x5A gives no valid CHD header, so the failure comes from the content and not
    // from a missing file.
    std::vector<uint8_t> junk(4096, 0x5A);
    write_all(dir / "junk.chd", junk.data(), junk.size());
    DiscIdentity bad = identify_disc((dir / "junk.chd").string(), "SLUS-00001", 0, false, false, nullptr);
    EXPECT_FALSE(bad.toc_ok);
    EXPECT_FALSE(bad.image_opened);
    EXPECT_EQ(bad.reason, "Could not open or decode the CHD disc image.");
}

TEST(DiscIdentity, NetplayRules) {
    // The rules are applied to a hand-made identity, so no image is needed. Its three tracks,
    // lead-out 1234 and fingerprint "ab" are what the cases below agree or disagree with.
    DiscIdentity base;
    base.toc_ok = true;
    base.cue_mounted = true;
    base.tracks = 3;
    base.leadout = 1234;
    base.toc_fingerprint = "ab";
    struct Case {
        const char* what;
        bool toc_ok, cue_mounted, fell_back;
        // In order: cue needed, track count, whether the lead-out is checked, the lead-out, and
        // the fingerprint. A zero count, a false flag and an empty fingerprint switch their check
        // off, which is why the "any" case passes with default values.
        NetplayDiscExpect ex;
        const char* reason;
    } cases[] = {
        {"any", true, false, false, {}, ""},
        {"no toc", false, true, false, {}, "Disc TOC could not be opened for netplay."},
        {"cue required",
         true,
         false,
         false,
         {true, 0, false, 0, ""},
         "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
        {"fell back",
         true,
         true,
         true,
         {true, 0, false, 0, ""},
         "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
        {"tracks",
         true,
         true,
         false,
         {false, 2, false, 0, ""},
         "Disc has 3 track(s); netplay requires 2 (use the supported multi-track .cue dump)."},
        {"leadout", true, true, false, {false, 3, true, 1000, ""}, "Disc lead-out LBA 1234 != required 1000."},
        {"leadout ok", true, true, false, {false, 3, true, 1234, "ab"}, ""},
        {"fingerprint",
         true,
         true,
         false,
         {false, 0, false, 0, "cd"},
         "Disc TOC fingerprint does not match this build's required dump."},
    };
    for (const Case& c : cases) {
        // Each case starts from a new copy, so the verdict and reason of one case cannot reach the
        // next.
        DiscIdentity id = base;
        id.toc_ok = c.toc_ok;
        id.cue_mounted = c.cue_mounted;
        id.fell_back = c.fell_back;
        MorvexV4::apply_netplay_disc_expect(id, c.ex);
        EXPECT_EQ(id.netplay_reason, c.reason) << c.what;
        // The verdict and the reason must agree: netplay is allowed exactly when no reason is
        // given.
        EXPECT_EQ(id.netplay_ok, std::string(c.reason).empty()) << c.what;
    }

    // A missing image: neither the mount nor the scan opens, and netplay is refused.
    ScratchDir dir("nomount");
    DiscIdentity id = identify_disc((dir / "gone.bin").string(), "", 0, false, false, nullptr);
    EXPECT_FALSE(id.toc_ok);
    EXPECT_FALSE(id.image_opened);
    EXPECT_FALSE(id.netplay_ok);
    EXPECT_EQ(id.reason, "Could not open the disc image or its CUE-referenced BIN file.");
}
