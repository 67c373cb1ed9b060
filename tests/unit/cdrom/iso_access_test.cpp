/*
 * Checks the C-style functions around an open disc, with and without mod hooks that change what
 * the disc seems to hold. The fake hooks answer from one shared plan, s_plan, which a test fills
 * in after opening the disc. HooksInstalled resets that plan and installs the hooks for the length
 * of a test. The plain functions show the image plus an appended extent, with patches applied to
 * sectors read, while the cdda functions show the mod's audio tracks when there are some.
 */
#include "runtime/cdrom/iso_access.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/unit/cdrom/disc_test_util.h"

using namespace disc_test;

namespace {

// A stand-in mod plan: an appended extent, optional CD-DA tracks and a patch that marks
// byte 0 of every sector it sees.
struct FakePlan {
    uint32_t extent_start = 0;
    // Zero means that the plan has no extent, and the start is then ignored.
    uint32_t extent_count = 0;
    int cdda_tracks = 0;      // mod audio tracks (the count reported adds the data track)
    uint32_t cdda_first = 0;  // start of the first mod audio track, each 100 sectors long
    // Counts the calls of fake_patch, so a test can prove that a read went round the patches.
    int patches = 0;
} s_plan;

const uint8_t k_sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// With three mod tracks this reports 4, and zero stands for no mod audio at all.
int fake_cdda_count() { return s_plan.cdda_tracks ? s_plan.cdda_tracks + 1 : 0; }
uint32_t fake_cdda_start(int index) {
    if (!s_plan.cdda_tracks) return 0;
    // Index 0 asks for the lead-out. With three tracks from 5000 it is 5300, and index 3, the
    // second audio track, gives 5100.
    if (index == 0) return s_plan.cdda_first + 100u * uint32_t(s_plan.cdda_tracks);
    if (index >= 2 && index - 2 < s_plan.cdda_tracks) return s_plan.cdda_first + 100u * uint32_t(index - 2);
    return 0;
}
uint32_t fake_extent_start() { return s_plan.extent_count ? s_plan.extent_start : 0; }
uint32_t fake_sector_count(uint32_t base) {
    if (!s_plan.extent_count) return base;
    // The extent may start far behind the image, so the end is the larger of the two and not their
    // sum.
    return std::max(base, s_plan.extent_start + s_plan.extent_count);
}
// Writes its mark whatever the sector or its format, which makes a patched sector easy to tell
// from the original.
int fake_patch(uint32_t, int, uint8_t* buf, uint32_t) {
    ++s_plan.patches;
    buf[0] = 0xA5;
    return 1;
}
// The result has three meanings: 0 is not handled, 1 means the buffer has been filled, and 2 asks
// the caller to read the base disc at the sector stored in source.
int fake_read_cdda(uint32_t lba, uint8_t* buf, uint32_t len, uint32_t* source) {
    if (!buf || !source || len < 2352 || !s_plan.cdda_tracks) return 0;
    if (lba < s_plan.cdda_first || lba >= fake_cdda_start(0)) return 0;
    if (lba < s_plan.cdda_first + 100) {
        std::memset(buf, 0x77, 2352);
        return 1;
    }
    *source = 16;  // later tracks map onto the base disc
    return 2;
}
int fake_read_extent(uint32_t lba, int raw, uint8_t* buf, uint32_t len) {
    if (!buf || !s_plan.extent_count || len < (raw ? 2352u : 2048u)) return 0;
    // Comparing the distance from the start avoids adding start and count, which could wrap
    // around.
    if (lba < s_plan.extent_start || lba - s_plan.extent_start >= s_plan.extent_count) return 0;
    if (raw) {
        // The sync bytes make it look like a raw sector, and the filling from byte 12 on still
        // shows where it came from.
        std::memcpy(buf, k_sync, 12);
        std::memset(buf + 12, 0x33, 2340);
    } else {
        std::memset(buf, 0x33, 2048);
    }
    return 1;
}

const IsoModHooks k_hooks = {
    .cdda_track_count = fake_cdda_count,
    .cdda_track_start = fake_cdda_start,
    .disc_extent_start = fake_extent_start,
    .disc_sector_count = fake_sector_count,
    .patch_disc_sector = fake_patch,
    .read_cdda_sector = fake_read_cdda,
    .read_disc_extent = fake_read_extent,
};

// The destructor takes the hooks out even when a failed ASSERT leaves the test early, so the
// following tests see a plain disc again.
struct HooksInstalled {
    HooksInstalled() {
        s_plan = FakePlan{};
        iso_set_mod_hooks(&k_hooks);
    }
    ~HooksInstalled() { iso_set_mod_hooks(nullptr); }
};

}  // namespace

TEST(IsoAccess, NullHandleAnswers) {
    uint8_t buf[2352];
    EXPECT_EQ(iso_open(nullptr), nullptr);
    EXPECT_EQ(iso_open(fixture("absent.cue").string().c_str()), nullptr);
    // Without a disc both track counts answer 1, while the sector count and the reads answer 0.
    EXPECT_EQ(iso_track_count(nullptr), 1);
    EXPECT_EQ(iso_cdda_track_count(nullptr), 1);
    EXPECT_EQ(iso_sector_count(nullptr), 0u);
    EXPECT_EQ(iso_read_sector(nullptr, 16, buf, 2048), 0);
    EXPECT_EQ(iso_read_cdda_sector(nullptr, 16, buf, 2352), 0);
    EXPECT_EQ(iso_track_is_audio(nullptr, 1), 0);
    iso_close(nullptr);
}

TEST(IsoAccess, PlainDiscWithoutModPlan) {
    const uint32_t n = iso_sectors();
    IsoDisc* d = iso_open(fixture("mixed.cue").string().c_str());
    ASSERT_NE(d, nullptr);
    uint8_t buf[2352];
    // The capacity has to cover a whole sector; one byte less is refused for both sector formats.
    EXPECT_EQ(iso_read_sector(d, 16, buf, 2047), 0);
    ASSERT_EQ(iso_read_sector(d, 16, buf, 2048), 1);
    EXPECT_EQ(std::memcmp(buf + 1, "CD001", 5), 0);
    EXPECT_EQ(iso_read_raw_sector(d, 16, buf, 2351), 0);
    ASSERT_EQ(iso_read_raw_sector(d, 16, buf, 2352), 1);
    EXPECT_EQ(iso_track_count(d), 3);
    // Without hooks the cdda functions describe the image's own tracks, including the 150-sector
    // gap before track 2.
    EXPECT_EQ(iso_cdda_track_count(d), 3);
    EXPECT_EQ(iso_track_start_lba(d, 2), n + 150);
    EXPECT_EQ(iso_cdda_track_pregap_lba(d, 2), n);
    EXPECT_EQ(iso_cdda_track_is_audio(d, 3), 1);
    EXPECT_EQ(iso_cdda_sector_count(d), n + 220);
    ASSERT_EQ(iso_read_cdda_sector(d, n + 150, buf, 2352), 1);
    iso_close(d);
}

TEST(IsoAccess, AppendedExtentAndPatches) {
    HooksInstalled hooks;
    IsoDisc* d = iso_open(fixture("game.iso").string().c_str());
    ASSERT_NE(d, nullptr);
    const uint32_t base = iso_sectors();
    // The plan is set after the disc was opened, so the extent has to be looked up on each query
    // and not remembered from iso_open.
    s_plan.extent_start = 200000;
    s_plan.extent_count = 50;
    // The one-track image gains its extent as a second track, which is data and has no pregap.
    EXPECT_EQ(iso_track_count(d), 2);
    EXPECT_EQ(iso_track_start_lba(d, 2), 200000u);
    EXPECT_EQ(iso_track_pregap_lba(d, 2), 200000u);
    EXPECT_EQ(iso_track_is_audio(d, 2), 0);
    EXPECT_EQ(iso_track_start_lba(d, 1), 0u);
    EXPECT_EQ(iso_sector_count(d), 200050u);
    EXPECT_EQ(iso_sector_count(d) > base, true);

    uint8_t buf[2352];
    ASSERT_EQ(iso_read_sector(d, 16, buf, 2048), 1);
    EXPECT_EQ(buf[0], 0xA5);  // patched
    EXPECT_EQ(std::memcmp(buf + 1, "CD001", 5), 0);
    EXPECT_EQ(iso_read_raw_sector(d, 16, buf, 2352), 0);  // cooked image, not in the extent
    ASSERT_EQ(iso_read_raw_sector(d, 200010, buf, 2352), 1);
    // Patches apply to the extent as well: the sync pattern starts with 0x00, so 0xA5 can only
    // come from fake_patch.
    EXPECT_EQ(buf[0], 0xA5);
    EXPECT_EQ(buf[12], 0x33);
    // 200000 + 50 sectors end at 200049, and the next one is out of range.
    ASSERT_EQ(iso_read_sector(d, 200049, buf, 2048), 1);
    EXPECT_EQ(buf[1], 0x33);
    EXPECT_EQ(iso_read_sector(d, 200050, buf, 2048), 0);
    iso_close(d);
}

TEST(IsoAccess, ModCddaTracksReplaceTheAudioView) {
    HooksInstalled hooks;
    IsoDisc* d = iso_open(fixture("mixed.cue").string().c_str());
    ASSERT_NE(d, nullptr);
    s_plan.cdda_tracks = 3;
    s_plan.cdda_first = 5000;
    EXPECT_EQ(iso_cdda_track_count(d), 4);
    EXPECT_EQ(iso_track_count(d), 3);  // the plain view keeps the image's tracks
    // Indexed by track number: 0 and 5 do not exist, 1 is the data track and 2 to 4 are the mod's
    // audio.
    const int audio[] = {0, 0, 1, 1, 1, 0};
    for (int t = 0; t <= 5; ++t) EXPECT_EQ(iso_cdda_track_is_audio(d, t), audio[t]) << t;
    EXPECT_EQ(iso_cdda_track_start_lba(d, 3), 5100u);
    EXPECT_EQ(iso_cdda_track_pregap_lba(d, 3), 5100u);
    // Three tracks of 100 sectors from 5000 end at 5300, in place of the image's own lead-out.
    EXPECT_EQ(iso_cdda_sector_count(d), 5300u);

    uint8_t buf[2352];
    ASSERT_EQ(iso_read_cdda_sector(d, 5000, buf, 2352), 1);
    EXPECT_EQ(buf[0], 0x77);  // the mod's own audio, no patches
    // Sector 5150 belongs to the second mod track, for which the hook returns 2 and names sector
    // 16 of the base disc.
    ASSERT_EQ(iso_read_cdda_sector(d, 5150, buf, 2352), 1);
    EXPECT_EQ(std::memcmp(buf, k_sync, 12), 0);  // base-disc sector 16, raw, unpatched
    // The image does have a sector 10, but once mod audio is present a sector the hook turns down
    // is not read from the image instead.
    EXPECT_EQ(iso_read_cdda_sector(d, 10, buf, 2352), 0);
    EXPECT_EQ(iso_read_cdda_sector(d, 5000, buf, 2351), 0);
    EXPECT_EQ(s_plan.patches, 0);
    iso_close(d);
}
