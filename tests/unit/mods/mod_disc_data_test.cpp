// The plan's disc data as the drive reads it through the disc reader: disc writes and overlays on
// each sector (raw and user spaces, Form 1 and Form 2, guards on each read), appended data
// extents with their headers and limits, and CD-DA tracks that replace the disc's CD audio.
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "mods/mod_plugin.h"
#include "runtime/cdrom/iso_reader.h"
#include "tests/unit/mods/mod_disc_test_util.h"
#include "tests/unit/scratch_dir.h"

namespace {

using namespace mod_disc_test;
using MorvexV4::ModPatchTarget;
using MorvexV4::ModResolution;
using MorvexV4::mod_state;

// The tests put a plan or appended data into the runtime's shared state, then read sectors back
// through the disc reader and compare them with bytes worked out from the untouched image. The
// order of steps matters: reset the runtime, start it on an image, commit a plan, append while the
// window is open, and enable disc patches last, since until then the reader shows the disc as it
// is. Some checks call the runtime's own functions directly, to see results and refusals that the
// reader would hide.
const fs::path kFixtures = MORVEX_DISC_FIXTURES;

// A failed read is reported with its LBA and the buffer is still returned, so the caller's
// comparison runs as well.
Bytes raw_at(IsoDisc* d, uint32_t lba) {
    Bytes b(2352);
    EXPECT_EQ(iso_read_raw_sector(d, lba, b.data(), 2352), 1) << lba;
    return b;
}

Bytes user_at(IsoDisc* d, uint32_t lba) {
    Bytes b(2048);
    EXPECT_EQ(iso_read_sector(d, lba, b.data(), 2048), 1) << lba;
    return b;
}

// Raw sectors lie back to back in the image, so sector 5 is bytes 11,760 to 14,111.
Bytes stock_raw(const Bytes& image, uint32_t lba) {
    return Bytes(image.begin() + lba * 2352, image.begin() + (lba + 1) * 2352);
}

// Copies the characters without the closing zero. There is no bounds check: the text has to fit
// into b from `at` on.
void put(Bytes& b, size_t at, const char* text) { std::memcpy(b.data() + at, text, std::strlen(text)); }

Bytes text(const char* t) { return Bytes(t, t + std::strlen(t)); }

TEST(ModDiscSectors, PatchesLandWhereTheSectorsFormSaysAndOverlaysWin) {
    RuntimeReset reset;
    test_util::ScratchDir dir("mod_disc_sectors");
    const fs::path bin = dir / "disc.bin";
    patterned_image(bin, 12, {6});
    // This copy is both the source of the expected bytes that guard the writes and the reference
    // for what an unpatched sector looks like.
    const Bytes image = read_file(bin);
    start_runtime(bin);
    // User data starts at raw byte 24, after 12 bytes of sync, 4 of header and 8 of subheader. The
    // offset `at` counts from there.
    auto user_bytes = [&](uint32_t lba, uint32_t at, size_t n) {
        return Bytes(image.begin() + lba * 2352 + 24 + at, image.begin() + lba * 2352 + 24 + at + n);
    };
    auto raw_bytes = [&](size_t at, size_t n) { return Bytes(image.begin() + at, image.begin() + at + n); };
    ModResolution plan;
    // Form 1 sector 5: a user write at user byte 0, so raw byte 24.
    plan.writes.push_back(disc_write(ModPatchTarget::disc_user, 5 * 2048, user_bytes(5, 0, 4), text("MODS")));
    // Form 2 sector 6: a user write that a raw read must not see, and a raw write it must.
    plan.writes.push_back(disc_write(ModPatchTarget::disc_user, 6 * 2048 + 8, user_bytes(6, 8, 4), text("USER")));
    plan.writes.push_back(disc_write(ModPatchTarget::disc_raw, 6 * 2352 + 1000, raw_bytes(6 * 2352 + 1000, 4), text("RAWP")));
    // Sector 7: a write on user bytes 10..13 and an overlay on 12..19 over it.
    plan.writes.push_back(disc_write(ModPatchTarget::disc_user, 7 * 2048 + 10, user_bytes(7, 10, 4), text("wwww")));
    plan.overlays.push_back(disc_overlay(ModPatchTarget::disc_user, 7 * 2048 + 12, text("OOOOOOOO")));
    // Sectors 8 and 9: an overlay across the boundary of their user data.
    plan.overlays.push_back(disc_overlay(ModPatchTarget::disc_user, 8 * 2048 + 2044, text("ABCDEFGH")));
    // Sector 10 (raw): a sparse write of two fields.
    ModResolution::Write sparse = disc_write(ModPatchTarget::disc_raw, 10 * 2352 + 100, raw_bytes(10 * 2352 + 100, 10), {});
    // Field offsets count from the start of the write, so "x" lands on raw byte 101 and "yz" on
    // 107 and 108. The guard still covers the ten bytes 100 to 109, and those outside the fields
    // must come through unchanged.
    sparse.fields = {{1, text("x")}, {7, text("yz")}};
    plan.writes.push_back(sparse);
    commit(plan);

    IsoDisc* d = iso_open(bin.string().c_str());
    ASSERT_NE(d, nullptr);
    // Until start-up enables them, the drive reads the disc as it is.
    iso_set_mod_hooks(nullptr);
    MorvexV4::mod_runtime_enable_disc_patches();
    // The call above put the hooks back in place; clearing the flag alone now has to be enough to
    // leave sector 5 as it is on the disc.
    mod_state().disc_patches_enabled = false;
    EXPECT_EQ(raw_at(d, 5), stock_raw(image, 5));
    // Asked directly, the runtime returns 0 for a sector it did not change. The temporary buffer
    // lives until the end of this statement.
    EXPECT_EQ(mod_runtime_patch_disc_sector(5, 1, raw_at(d, 5).data(), 2352), 0);
    mod_state().disc_patches_enabled = true;

    // The whole 2,352 bytes are compared, so this also shows that nothing outside the write
    // changes, including the bytes behind the user data.
    Bytes want = stock_raw(image, 5);
    put(want, 24, "MODS");
    EXPECT_EQ(raw_at(d, 5), want);
    Bytes user = user_at(d, 5);
    EXPECT_EQ(Bytes(user.begin(), user.begin() + 4), text("MODS"));

    // The user write would have put "USER" at raw byte 24 + 8 = 32. It is absent from the expected
    // sector, which carries the raw write alone.
    want = stock_raw(image, 6);
    put(want, 1000, "RAWP");
    EXPECT_EQ(raw_at(d, 6), want);

    want = stock_raw(image, 7);
    // The write covers user bytes 10 to 13 and the overlay takes over from 12, so two of the four
    // letters are left.
    put(want, 24 + 10, "ww");
    put(want, 24 + 12, "OOOOOOOO");
    EXPECT_EQ(raw_at(d, 7), want);
    user = user_at(d, 7);
    EXPECT_EQ(Bytes(user.begin() + 10, user.begin() + 20), text("wwOOOOOOOO"));

    // User byte 2044 is raw byte 2068. Four letters fill the user data up to its end at 2072, and
    // the other four continue at raw byte 24 of sector 9, not in the bytes behind sector 8's user
    // data.
    want = stock_raw(image, 8);
    put(want, 24 + 2044, "ABCD");
    EXPECT_EQ(raw_at(d, 8), want);
    want = stock_raw(image, 9);
    put(want, 24, "EFGH");
    EXPECT_EQ(raw_at(d, 9), want);

    want = stock_raw(image, 10);
    put(want, 101, "x");
    put(want, 107, "yz");
    EXPECT_EQ(raw_at(d, 10), want);
    EXPECT_EQ(raw_at(d, 11), stock_raw(image, 11));
    iso_close(d);
}

TEST(ModDiscSectors, AFailingGuardSwitchesEveryDiscPatchOffOnce) {
    RuntimeReset reset;
    test_util::ScratchDir dir("mod_disc_guard");
    const fs::path bin = dir / "disc.bin";
    patterned_image(bin, 8);
    Bytes image = read_file(bin);
    start_runtime(bin);
    auto at = [&](uint32_t lba, uint32_t off) { return Bytes(image.begin() + lba * 2352 + 24 + off, image.begin() + lba * 2352 + 28 + off); };
    ModResolution plan;
    plan.writes.push_back(disc_write(ModPatchTarget::disc_user, 2 * 2048 + 100, at(2, 100), text("AAAA")));
    plan.writes.push_back(disc_write(ModPatchTarget::disc_user, 3 * 2048 + 100, at(3, 100), text("BBBB")));
    plan.overlays.push_back(disc_overlay(ModPatchTarget::disc_user, 4 * 2048, text("CCCC")));
    // Committed while the image still holds the expected bytes, so the mismatch can first show
    // when a sector is read.
    commit(plan);
    // The image changes under the running plan: sector 3's guarded bytes are no longer the disc's.
    image[3 * 2352 + 24 + 101] ^= 0xFF;
    // Written before the reader opens the file, so that the drive sees the changed sector.
    write_file(bin, image);
    MorvexV4::mod_runtime_enable_disc_patches();
    IsoDisc* d = iso_open(bin.string().c_str());
    ASSERT_NE(d, nullptr);
    // Sector 2 is read first, while its own guard still holds, to show that patches do apply until
    // a guard fails.
    const Bytes user = user_at(d, 2);
    EXPECT_EQ(Bytes(user.begin() + 100, user.begin() + 104), text("AAAA"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(raw_at(d, 3), stock_raw(image, 3));
    // The same sector that read as patched a moment ago is stock again: one failing guard turns
    // off the whole plan, including the overlay on sector 4, for which the test gives no expected
    // bytes.
    EXPECT_EQ(raw_at(d, 2), stock_raw(image, 2));
    EXPECT_EQ(raw_at(d, 4), stock_raw(image, 4));
    // Reads the bad sector a second time. The comparison below takes in all the captured output,
    // so a repeated message would fail it.
    EXPECT_EQ(raw_at(d, 3), stock_raw(image, 3));
    // The message gives the start of the guarded range, user byte 100, although the byte that
    // differs is 101.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "morvex: disc mod plan " + kFingerprint +
                  " rejected at LBA 3+100 (expected-byte guard failed; disc overlay disabled)\n");
    iso_close(d);
}

// A plugin of feature p/f whose resource "data" holds `bytes`, with the append window open.
struct PluginWithResource {
    // The runtime is handed a plain pointer to this member, so the object has to stay alive, and
    // at the same address, while a test makes append calls.
    ModResolution::Plugin plugin;
    explicit PluginWithResource(Bytes bytes) {
        ModResolution::Resource r;
        r.package = plugin.package = "p";
        r.feature = plugin.feature = "f";
        plugin.id = "test.disc";
        r.id = "data";
        r.bytes = std::make_shared<const Bytes>(std::move(bytes));
        MorvexV4::RuntimeMods& s = mod_state();
        s.plan.ok = true;
        // Added to the plan already in place, which is why the tests commit first and build this
        // object afterwards.
        s.plan.resources.push_back(r);
        s.current_plugin = &plugin;
        s.append_window_open = true;
    }
    // Reads the last resource of the plan, which is this one as long as nothing is added after it.
    const uint8_t* data() const { return mod_state().plan.resources.back().bytes->data(); }
};

// `count` stored sectors of 2,336 bytes, subheaders doubled, bodies numbered from `first`.
Bytes stored_sectors(uint32_t count, uint32_t first = 0) {
    Bytes b(size_t(count) * 2336);
    for (uint32_t i = 0; i < count; ++i) {
        // Bytes 0 to 3 and 4 to 7 are the two subheader copies, which have to match for the sector
        // to be accepted. The body is numbered by sector and byte, so a read from the wrong place
        // shows.
        uint8_t* s = b.data() + size_t(i) * 2336;
        s[0] = s[4] = 1;
        s[2] = s[6] = 0x08;
        for (uint32_t k = 8; k < 2336; ++k) s[k] = pattern(first + i, k);
    }
    return b;
}

TEST(ModDiscExtents, FollowTheDiscsLastSectorAsOneMoreTrack) {
    RuntimeReset reset;
    test_util::ScratchDir dir("mod_disc_extent");
    const fs::path bin = dir / "big.bin";
    sparse_image(bin, 250000);
    start_runtime(bin);
    commit(ModResolution{});
    PluginWithResource p(stored_sectors(5));
    // Starts at a value that is no valid answer here, so the check proves that the call wrote it.
    uint32_t start = 7;
    ASSERT_EQ(psx_mod_append_disc_extent("data", 0, 3, &start), 1);
    EXPECT_EQ(start, 250000u);
    // Byte offset 7,008 is the fourth stored sector. The second extent goes directly behind the
    // first: 250,000 + 3.
    ASSERT_EQ(psx_mod_append_disc_extent("data", 3 * 2336, 2, &start), 1);
    EXPECT_EQ(start, 250003u);
    mod_state().append_window_open = false;

    IsoDisc* d = iso_open(bin.string().c_str());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(iso_sector_count(d), 250000u);  // not before disc patches are enabled
    EXPECT_EQ(iso_track_count(d), 1);
    MorvexV4::mod_runtime_enable_disc_patches();
    EXPECT_EQ(iso_sector_count(d), 250005u);
    // Two extents still make one extra track, and its pregap position equals its start, so there
    // is no gap before it.
    EXPECT_EQ(iso_track_count(d), 2);
    EXPECT_EQ(iso_track_start_lba(d, 2), 250000u);
    EXPECT_EQ(iso_track_pregap_lba(d, 2), 250000u);
    const Bytes raw = raw_at(d, 250000);
    // Twelve sync bytes, then the address in BCD, then mode 2. 250,000 + 150 = 250,150 frames,
    // which is 55 minutes, 35 seconds and 25 frames. The stored 2,336 bytes follow and fill the
    // sector up to 2,352.
    const uint8_t head[16] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x55, 0x35, 0x25, 0x02};
    EXPECT_EQ(std::memcmp(raw.data(), head, 16), 0);
    EXPECT_EQ(std::memcmp(raw.data() + 16, p.data(), 2336), 0);
    // The fifth appended sector, number 4 in the resource. Its user data starts 8 bytes in, after
    // the two subheader copies.
    EXPECT_EQ(std::memcmp(user_at(d, 250004).data(), p.data() + 4 * 2336 + 8, 2048), 0);
    uint8_t buf[2352];
    EXPECT_EQ(iso_read_sector(d, 250005, buf, 2048), 0);
    // One byte less than the sector needs is refused, for user reads (2,048) and raw reads (2,352)
    // alike.
    EXPECT_EQ(mod_runtime_read_disc_extent(250001, 0, buf, 2047), 0);
    EXPECT_EQ(mod_runtime_read_disc_extent(250001, 1, buf, 2351), 0);
    iso_close(d);
}

TEST(ModDiscExtents, AreRefusedWholeWithStartZero) {
    RuntimeReset reset;
    test_util::ScratchDir dir("mod_disc_extent_refused");
    const fs::path bin = dir / "disc.bin";
    patterned_image(bin, 20);
    start_runtime(bin);
    commit(ModResolution{});
    Bytes bytes = stored_sectors(3);
    // Byte 6 is the second copy of byte 2. The first two sectors stay valid, which the accepted
    // call at the end relies on.
    bytes[2 * 2336 + 6] ^= 1;  // the third sector's subheader copies differ
    PluginWithResource p(bytes);
    struct Case {
        const char* name;
        const char* resource;
        uint64_t offset;
        uint32_t count;
    };
    // The resource holds 7,008 bytes. 1,838,602 sectors of 2,336 bytes come to 4 GiB + 6,976,
    // which in 32 bits would wrap to 6,976 and seem to fit. Likewise 20 + 0xFFFFFFFF would wrap to
    // an end of 19.
    const Case cases[] = {
        {"a sector with different subheader copies", "data", 0, 3},
        {"no sectors", "data", 0, 0},
        {"fewer bytes than the sectors", "data", 2336, 3},
        {"an offset beyond the bytes", "data", 3 * 2336 + 1, 1},
        {"an unknown resource", "other", 0, 1},
        {"no resource", nullptr, 0, 1},
        {"a count whose 2,336-byte sectors pass 4 GiB", "data", 0, 1838602},
        {"a count that wraps the end", "data", 0, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        uint32_t start = 99;
        EXPECT_EQ(psx_mod_append_disc_extent(c.resource, c.offset, c.count, &start), 0) << c.name;
        EXPECT_EQ(start, 0u) << c.name;
    }
    EXPECT_EQ(psx_mod_append_disc_extent("data", 0, 1, nullptr), 0);
    // A refused call must leave no trace: no extent, and no base LBA fixed.
    EXPECT_TRUE(mod_state().disc_extents.empty());
    EXPECT_EQ(mod_state().extent_base_lba, 0u);
    mod_state().append_window_open = false;
    uint32_t start = 99;
    EXPECT_EQ(psx_mod_append_disc_extent("data", 0, 2, &start), 0);  // outside activation
    EXPECT_EQ(start, 0u);
    mod_state().append_window_open = true;
    // The same arguments as the call just refused, so the open window alone makes the difference.
    // Starting at 20 shows that the refusals used up no sectors.
    ASSERT_EQ(psx_mod_append_disc_extent("data", 0, 2, &start), 1);
    EXPECT_EQ(start, 20u);
}

TEST(ModDiscExtents, MayEndAtTheLastSectorBelowOneHundredMinutes) {
    RuntimeReset reset;
    test_util::ScratchDir dir("mod_disc_extent_limit");
    const fs::path bin = dir / "full.bin";
    sparse_image(bin, 449000);
    start_runtime(bin);
    commit(ModResolution{});
    // Enough bytes for 851 sectors, so the refusal below is due to the disc limit and not to a
    // short resource.
    PluginWithResource p(stored_sectors(851));
    uint32_t start = 0;
    // The last sector would be LBA 449,850, or frame 450,000 with the 150 added: 100:00:00, which
    // two BCD digits of minutes cannot hold. With 850 sectors the end is 99:59:74.
    EXPECT_EQ(psx_mod_append_disc_extent("data", 0, 851, &start), 0);
    ASSERT_EQ(psx_mod_append_disc_extent("data", 0, 850, &start), 1);
    EXPECT_EQ(start, 449000u);
    EXPECT_EQ(psx_mod_append_disc_extent("data", 0, 1, &start), 0);
    MorvexV4::mod_runtime_enable_disc_patches();
    uint8_t raw[2352];
    ASSERT_EQ(mod_runtime_read_disc_extent(449849, 1, raw, sizeof raw), 1);
    // LBA 449,849 + 150 = 449,999 frames: 99:59:74.
    EXPECT_EQ(raw[12], 0x99);
    EXPECT_EQ(raw[13], 0x59);
    EXPECT_EQ(raw[14], 0x74);
}

// 2,352-byte audio sectors, each filled with its number.
Bytes audio_sectors(uint32_t count) {
    Bytes b(size_t(count) * 2352);
    // memset keeps the low byte of the value, so the fill repeats after 256 sectors, but
    // neighbouring sectors differ and a read that is off by one shows.
    for (uint32_t i = 0; i < count; ++i) std::memset(b.data() + size_t(i) * 2352, int(i * 3 + 1), 2352);
    return b;
}

TEST(ModCddaTracks, OneTrackOfAThousandSectorsIsTheWholeCdAudioView) {
    RuntimeReset reset;
    start_runtime(kFixtures / "mixed.cue");
    commit(ModResolution{});
    PluginWithResource p(audio_sectors(1000));
    // Resource, byte offset, sector count, disc track. The disc track is 0 for audio taken from a
    // resource; a spec that names a disc track has a null resource and zeros between.
    const PsxModCddaTrackSpec spec = {"data", 0, 1000, 0};
    uint32_t starts[1] = {9}, counts[1] = {9};
    ASSERT_EQ(psx_mod_append_cdda_tracks(&spec, 1, starts, counts), 1);
    EXPECT_EQ(starts[0], 150u);
    EXPECT_EQ(counts[0], 1000u);
    mod_state().append_window_open = false;

    IsoDisc* d = iso_open((kFixtures / "mixed.cue").string().c_str());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(iso_cdda_track_count(d), 3);  // the disc's own, until disc patches are enabled
    MorvexV4::mod_runtime_enable_disc_patches();
    // Track 1 stands for the data track, so the one appended track is number 2.
    EXPECT_EQ(iso_cdda_track_count(d), 2);
    EXPECT_EQ(iso_cdda_track_is_audio(d, 1), 0);
    EXPECT_EQ(iso_cdda_track_is_audio(d, 2), 1);
    EXPECT_EQ(iso_cdda_track_start_lba(d, 1), 0u);
    EXPECT_EQ(iso_cdda_track_start_lba(d, 2), 150u);
    EXPECT_EQ(iso_cdda_track_pregap_lba(d, 2), 150u);
    // Track 0 asks for the end of the view: 150 + 1,000 = 1,150, one past the last audio sector.
    EXPECT_EQ(iso_cdda_track_start_lba(d, 0), 1150u);
    EXPECT_EQ(iso_cdda_sector_count(d), 1150u);
    EXPECT_EQ(iso_track_count(d), 3);  // the data side keeps the disc's tracks
    uint8_t buf[2352];
    // The sectors just before the first and just after the last have no audio to give.
    EXPECT_EQ(iso_read_cdda_sector(d, 149, buf, 2352), 0);
    EXPECT_EQ(iso_read_cdda_sector(d, 1150, buf, 2352), 0);
    ASSERT_EQ(iso_read_cdda_sector(d, 150, buf, 2352), 1);
    EXPECT_EQ(std::memcmp(buf, p.data(), 2352), 0);
    ASSERT_EQ(iso_read_cdda_sector(d, 1149, buf, 2352), 1);
    EXPECT_EQ(std::memcmp(buf, p.data() + 999 * 2352, 2352), 0);
    uint32_t source = 0;
    EXPECT_EQ(mod_runtime_read_cdda_sector(150, buf, 2351, &source), 0);
    EXPECT_EQ(mod_runtime_read_cdda_sector(150, buf, 2352, nullptr), 0);
    iso_close(d);
}

TEST(ModCddaTracks, ADiscTrackIsReadFromTheImageAndAFailedCallKeepsNone) {
    RuntimeReset reset;
    const fs::path cue = kFixtures / "mixed.cue";
    start_runtime(cue);
    commit(ModResolution{});
    PluginWithResource p(audio_sectors(10));
    // A second reader on the same cue sheet supplies the track positions and raw sectors to
    // compare with, so nothing about the fixture's layout is written into the test.
    PS1::ISOReader image;
    ASSERT_TRUE(image.Open(cue.string()));
    const uint32_t track2 = image.TrackStartLBA(2), track3_gap = image.TrackPregapLBA(3);
    const uint32_t track3 = image.TrackStartLBA(3), end = image.GetSectorCount();

    // The third spec names the data track: nothing of the call stays.
    const PsxModCddaTrackSpec bad[3] = {{"data", 0, 10, 0}, {nullptr, 0, 0, 2}, {nullptr, 0, 0, 1}};
    uint32_t starts[3] = {5, 5, 5}, counts[3] = {5, 5, 5};
    EXPECT_EQ(psx_mod_append_cdda_tracks(bad, 3, starts, counts), 0);
    // The OR is zero only if both values are, so the two valid specs ahead of the bad one must be
    // cleared as well.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(starts[i] | counts[i], 0u) << i;
    EXPECT_TRUE(mod_state().audio_tracks.empty());

    const PsxModCddaTrackSpec good[3] = {{"data", 2352, 9, 0}, {nullptr, 0, 0, 2}, {nullptr, 0, 0, 3}};
    ASSERT_EQ(psx_mod_append_cdda_tracks(good, 3, starts, counts), 1);
    // Again 150: the failed call reserved no sectors. The offset of 2,352 skips the resource's
    // first sector and leaves nine.
    EXPECT_EQ(starts[0], 150u);
    EXPECT_EQ(counts[0], 9u);
    EXPECT_EQ(starts[1], 159u);
    EXPECT_EQ(counts[1], track3_gap - track2);  // up to the next track's pregap
    EXPECT_EQ(starts[2], 159u + counts[1]);
    EXPECT_EQ(counts[2], end - track3);  // the last track runs to the image's end
    MorvexV4::mod_runtime_enable_disc_patches();
    EXPECT_EQ(mod_runtime_cdda_track_count(), 4);
    uint8_t buf[2352];
    uint32_t source = 0;
    // 158 is the ninth sector of the first track. With one sector skipped, that is number 9 in the
    // resource. A result of 1 means that the bytes are in the buffer.
    EXPECT_EQ(mod_runtime_read_cdda_sector(158, buf, sizeof buf, &source), 1);
    EXPECT_EQ(std::memcmp(buf, p.data() + 9 * 2352, 2352), 0);
    // For a disc track the result is 2 and `source` names the image's sector to read. The disc
    // reader does that step itself, as the read of 162 below shows: 162 - 159 = 3 sectors into
    // track 2.
    ASSERT_EQ(mod_runtime_read_cdda_sector(starts[2] + 7, buf, sizeof buf, &source), 2);
    EXPECT_EQ(source, track3 + 7);
    IsoDisc* d = iso_open(cue.string().c_str());
    ASSERT_NE(d, nullptr);
    uint8_t want[2352];
    ASSERT_TRUE(image.ReadRawSector(track2 + 3, want));
    ASSERT_EQ(iso_read_cdda_sector(d, 162, buf, sizeof buf), 1);
    EXPECT_EQ(std::memcmp(buf, want, 2352), 0);
    iso_close(d);
}

TEST(ModCddaTracks, RefuseBadSpecsAndTheLimits) {
    RuntimeReset reset;
    start_runtime(kFixtures / "mixed.cue");
    commit(ModResolution{});
    PluginWithResource p(audio_sectors(4));
    struct Case {
        const char* name;
        PsxModCddaTrackSpec spec;
    };
    // The resource holds 9,408 bytes. 1,826,092 sectors of 2,352 bytes come to 4 GiB + 1,088,
    // which in 32 bits would wrap to 1,088 and seem to fit.
    const Case cases[] = {
        {"a resource and a disc track", {"data", 0, 1, 2}},
        {"a resource without sectors", {"data", 0, 0, 0}},
        {"fewer bytes than the sectors", {"data", 2352, 4, 0}},
        {"an offset beyond the bytes", {"data", 4 * 2352 + 1, 1, 0}},
        {"sectors whose bytes pass 4 GiB", {"data", 0, 1826092, 0}},
        {"an unknown resource", {"other", 0, 1, 0}},
        {"a disc track with an offset", {nullptr, 5, 0, 2}},
        {"a disc track with sectors", {nullptr, 0, 5, 2}},
        {"disc track 0", {nullptr, 0, 0, 0}},
        {"a disc track the disc does not have", {nullptr, 0, 0, 4}},
        {"the data track", {nullptr, 0, 0, 1}},
    };
    uint32_t starts[99], counts[99];
    for (const Case& c : cases) EXPECT_EQ(psx_mod_append_cdda_tracks(&c.spec, 1, starts, counts), 0) << c.name;
    const PsxModCddaTrackSpec one = {"data", 0, 1, 0};
    EXPECT_EQ(psx_mod_append_cdda_tracks(&one, 0, starts, counts), 0);
    EXPECT_EQ(psx_mod_append_cdda_tracks(&one, 1, nullptr, counts), 0);
    EXPECT_EQ(psx_mod_append_cdda_tracks(nullptr, 1, starts, counts), 0);
    // One track number goes to the data track, so 98 of the 99 are left for audio. 97 are
    // accepted, two more are refused together, and one more fills the list.
    std::vector<PsxModCddaTrackSpec> many(99, one);
    EXPECT_EQ(psx_mod_append_cdda_tracks(many.data(), 99, starts, counts), 0);
    ASSERT_EQ(psx_mod_append_cdda_tracks(many.data(), 97, starts, counts), 1);
    // One sector per track, so the 97th starts 96 sectors after the first.
    EXPECT_EQ(starts[96], 150u + 96);
    EXPECT_EQ(psx_mod_append_cdda_tracks(many.data(), 2, starts, counts), 0);  // 99 in all
    EXPECT_EQ(mod_state().audio_tracks.size(), 97u);
    ASSERT_EQ(psx_mod_append_cdda_tracks(many.data(), 1, starts, counts), 1);
    mod_state().append_window_open = false;
    // The list is full by now. Emptying it makes sure that the call below is refused for the
    // closed window and not for the limit.
    mod_state().audio_tracks.clear();
    EXPECT_EQ(psx_mod_append_cdda_tracks(&one, 1, starts, counts), 0);  // outside activation
}

// A disc of a data track and one audio track of `audio` sectors, both files sparse.
fs::path disc_with_audio(const test_util::ScratchDir& dir, uint32_t audio) {
    sparse_image(dir / "data.bin", 20);
    // resize_file needs an existing file. The temporary stream is closed at the end of this
    // statement, before the file is stretched to about a gigabyte without that much being written.
    std::ofstream(dir / "audio.bin", std::ios::binary | std::ios::trunc).put(0);
    fs::resize_file(dir / "audio.bin", uint64_t(audio) * 2352);
    const fs::path cue = dir / "disc.cue";
    std::ofstream(cue) << "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                          "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
    return cue;
}

TEST(ModCddaTracks, MayEndOneSectorShortOfTheExtentsLimit) {
    RuntimeReset reset;
    for (const uint32_t length : {449699u, 449700u}) {
        test_util::ScratchDir dir("mod_cdda_limit");
        start_runtime(disc_with_audio(dir, length));
        commit(ModResolution{});
        // The spec names no resource, so empty bytes will do. The object is still needed for the
        // current plugin and the open window.
        PluginWithResource p(Bytes{});
        const PsxModCddaTrackSpec spec = {nullptr, 0, 0, 2};
        uint32_t start = 0, count = 0;
        // From LBA 150, the track ends at 449,849 or at 449,850.
        EXPECT_EQ(psx_mod_append_cdda_tracks(&spec, 1, &start, &count), length == 449699u ? 1 : 0) << length;
        EXPECT_EQ(count, length == 449699u ? length : 0u);
        // Without this, the first length's track would still be in the list, and the second length
        // would be refused because of it rather than for its own size.
        mod_state().audio_tracks.clear();
    }
}

}  // namespace
