// Which Tessel entries cover a textured draw: upload and page entries, palettes, the variants for
// semi-transparent draws, the order of the parts, the budgets and the cache of outcomes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/content/tessel_test_util.h"

namespace {

using tessel_test::PackTest;
using tessel_test::query;
using tessel_test::rect_words;
using tessel_test::upload_key;
using tessel_test::xxh3_words;

// Checks which parts of a texture pack a textured draw gets, by writing entry files named after
// hashes of the simulated video memory and then asking the pack. The order matters: files are
// added, the pack is opened, the upload is tracked, and only then is a draw matched. The helper
// match() stores its results in parts_ and count_, which the assertions read until the next call
// replaces them. Its result is 1 for a covered draw, 0 for no match, 2 for an ambiguous one and -1
// for a refused call or an exceeded limit.
class TesselMatch : public PackTest {
protected:
    // Resets both outputs before the call, so a count of 0 seen afterwards was written by the pack
    // and is not left over. A capacity of 0 passes a null array. parts_ itself holds 64 elements,
    // so a larger capacity must not be given.
    int match(const HdTextureDrawQuery& q, int semi = 0, int capacity = 64) {
        parts_.assign(64, TesselTextureMatch{});
        count_ = -1;
        return tessel_texture_pack_match_parts(pack_, &q, semi, capacity ? parts_.data() : nullptr, capacity, &count_);
    }
    // The P4 upload of 16 x 16 halfwords at (64, 0): texture page 1, 64 x 16 texels.
    TesselTextureKey p4_key(uint16_t x = 0, uint16_t y = 0, uint16_t w = 64, uint16_t h = 16) {
        // A halfword holds four P4 texels, so 16 halfwords make the default width of 64. x, y, w
        // and h choose the part of the upload, in texels.
        return upload_key(vram_, TESSEL_FORMAT_P4, 64, 0, 16, 16, x, y, w, h);
    }
    std::vector<TesselTextureMatch> parts_;
    int count_ = -1;
};

TEST_F(TesselMatch, AnUploadEntryCoversTheDrawThatSamplesIt) {
    add_file(tessel_test::name_of(p4_key()) + ".png");
    open();
    ASSERT_EQ(upload(64, 0, 16, 16), 1);
    // The box runs over u 4..40 and v 2..9 with both ends included, which gives the visible size
    // 37 x 8 below.
    ASSERT_EQ(match(query(vram_, 64, 0, 0, 4, 40, 2, 9)), 1);
    ASSERT_EQ(count_, 1);
    const TesselTextureMatch& m = parts_[0];
    EXPECT_EQ(m.entry_id, 1u);
    EXPECT_EQ(std::string(m.path), pack_->entries[0].path);
    EXPECT_EQ(m.key.hash, p4_key().hash);
    EXPECT_EQ(m.placement_x, 0);
    EXPECT_EQ(m.placement_y, 0);
    EXPECT_EQ(m.placement_w, 64);
    EXPECT_EQ(m.placement_h, 16);
    EXPECT_EQ(m.visible_x, 4) << "the sampled box, within the placement";
    EXPECT_EQ(m.visible_y, 2);
    EXPECT_EQ(m.visible_w, 37);
    EXPECT_EQ(m.visible_h, 8);
    // Matching marks the snapshot as used. Uploads that were sampled are no longer merged with
    // later neighbours, so this flag also affects tracking.
    EXPECT_EQ(pack_->uploads[0].source->used, 1);

    EXPECT_EQ(match(query(vram_, 64, 0, 0, 0, 63, 0, 15, 16, 480)), 0) << "another palette";
    EXPECT_EQ(match(query(vram_, 64, 0, 0, 0, 63, 0, 15, 8, 480)), 0) << "a palette off its 16-word grid";
    EXPECT_EQ(match(query(vram_, 64, 0, 0, 0, 63, 20, 30)), 0) << "below the upload";
    // The same texels uploaded elsewhere match there.
    for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t c = 0; c < 16; ++c) vram_[(300 + r) * 1024 + 700 + c] = vram_[r * 1024 + 64 + c];
    ASSERT_EQ(upload(700, 300, 16, 16), 1);
    // Page (640, 256) holds the copy at u = (700 - 640) * 4 = 240 and v = 300 - 256 = 44. Only 16
    // of its 64 columns lie on the 256-texel page, hence u 240..255.
    ASSERT_EQ(match(query(vram_, 640, 256, 0, 240, 255, 44, 59)), 1);
    EXPECT_EQ(parts_[0].placement_x, 240);
    EXPECT_EQ(parts_[0].placement_y, 44);
}

TEST_F(TesselMatch, QueriesThatSampleNothing) {
    open();
    // Malformed draws give 0, an ordinary miss, and not -1. In the first case a P8 page spans 256
    // / 2 = 128 halfwords, and 960 + 128 = 1,088 is past the 1,024 of a row.
    struct Case {
        const char* why;
        HdTextureDrawQuery q;
    } cases[] = {
        {"P8 at page x 960 runs past video memory", query(vram_, 960, 0, 1, 0, 0, 0, 0)},
        {"u min above u max", query(vram_, 64, 0, 0, 9, 8, 0, 0)},
        {"page x off its grid", query(vram_, 65, 0, 0, 0, 0, 0, 0)},
        {"page y neither 0 nor 256", query(vram_, 64, 128, 0, 0, 0, 0, 0)},
        {"colour depth 3", query(vram_, 64, 0, 3, 0, 0, 0, 0)},
    };
    for (const Case& c : cases) EXPECT_EQ(match(c.q), 0) << c.why;
    HdTextureDrawQuery small = query(vram_, 64, 0, 0, 0, 0, 0, 0);
    // One word short of 1,024 * 512 = 0x80000, so the buffer can't be all of video memory.
    small.vram_words = 0x7FFFF;
    EXPECT_EQ(match(small), 0);
    const HdTextureDrawQuery q = query(vram_, 64, 0, 0, 0, 0, 0, 0);
    // Missing arguments are errors, unlike the misses above: no count, no pack, or a null array
    // that is said to have room for 4 parts.
    EXPECT_EQ(tessel_texture_pack_match_parts(pack_, &q, 0, parts_.data(), 64, nullptr), -1);
    EXPECT_EQ(tessel_texture_pack_match_parts(nullptr, &q, 0, parts_.data(), 64, &count_), -1);
    EXPECT_EQ(tessel_texture_pack_match_parts(pack_, &q, 0, nullptr, 4, &count_), -1);
}

TEST_F(TesselMatch, PaletteRanges) {
    // P8 upload of 16 x 16 halfwords at (128, 256): 32 x 16 texels of page (128, 256).
    const TesselTextureKey part = upload_key(vram_, TESSEL_FORMAT_P8, 128, 256, 16, 16, 0, 0, 32, 16, 0, 480, 4, 19);
    TesselTextureKey whole = upload_key(vram_, TESSEL_FORMAT_P8, 128, 256, 16, 16, 0, 0, 16, 16, 0, 480, 0, 255);
    // The full range near the right edge of video memory hashes what is left of the row.
    whole.palette_hash = xxh3_words(rect_words(vram_, 896, 480, 128, 1));
    add_file(tessel_test::name_of(part) + ".png");
    add_file(tessel_test::name_of(whole) + ".png");
    open();
    ASSERT_EQ(upload(128, 256, 16, 16), 1);
    ASSERT_EQ(match(query(vram_, 128, 256, 1, 0, 31, 0, 15)), 1);
    ASSERT_EQ(count_, 1) << "indices 4..19 hash 16 words from the palette's first";
    EXPECT_EQ(parts_[0].key.palette_min, 4);
    // The same texels with the palette at (896, 480): now the whole-range entry matches and the
    // one for indices 4..19 drops out.
    ASSERT_EQ(match(query(vram_, 128, 256, 1, 0, 31, 0, 15, 896, 480)), 1);
    ASSERT_EQ(count_, 1);
    EXPECT_EQ(parts_[0].key.palette_max, 255);
    // The entry covers 16 of the 32 columns sampled, so the visible box is clipped to its
    // placement.
    EXPECT_EQ(parts_[0].visible_w, 16);
}

TEST_F(TesselMatch, VariantsForSemiTransparentDraws) {
    TesselTextureKey plain = p4_key();
    TesselTextureKey st = plain;
    st.st = 1;
    add_file(tessel_test::name_of(plain) + ".png");
    add_file(tessel_test::name_of(st) + ".png");
    // The upload at (128, 0) gets a semi-transparent variant and no plain one, to test the
    // fallback.
    const TesselTextureKey only_st = [&] {
        TesselTextureKey k = upload_key(vram_, TESSEL_FORMAT_P4, 128, 0, 16, 16, 0, 0, 64, 16);
        k.st = 1;
        return k;
    }();
    add_file(tessel_test::name_of(only_st) + ".png");
    open();
    ASSERT_EQ(upload(64, 0, 16, 16), 1);
    ASSERT_EQ(upload(128, 0, 16, 16), 1);
    const HdTextureDrawQuery q = query(vram_, 64, 0, 0, 0, 63, 0, 15);
    // With both variants present, the draw gets the one that fits its semi-transparency, and not
    // both.
    ASSERT_EQ(match(q, 1), 1);
    ASSERT_EQ(count_, 1);
    EXPECT_EQ(parts_[0].key.st, 1);
    ASSERT_EQ(match(q, 0), 1);
    ASSERT_EQ(count_, 1);
    EXPECT_EQ(parts_[0].key.st, 0);
    const HdTextureDrawQuery other = query(vram_, 128, 0, 0, 0, 63, 0, 15);
    ASSERT_EQ(match(other, 0), 1) << "one variant serves both";
    EXPECT_EQ(parts_[0].key.st, 1);
}

TEST_F(TesselMatch, PartsComeInTheirOrder) {
    // A C16 page at (256, 0): a page entry over texels (16, 16, 32, 32) and two upload entries.
    TesselTextureKey page{};
    page.kind = TESSEL_KIND_TEXPAGE;
    page.format = TESSEL_FORMAT_C16;
    page.width = 256;
    page.height = 256;
    page.x = 16;
    page.y = 16;
    page.w = 32;
    page.h = 32;
    // C16 has one texel per halfword, so texel (16, 16) of the page at (256, 0) is the word at
    // (272, 16).
    page.hash = xxh3_words(rect_words(vram_, 256 + 16, 16, 32, 32));
    add_file(tessel_test::name_of(page) + ".png");
    add_file(tessel_test::name_of(upload_key(vram_, TESSEL_FORMAT_C16, 256, 0, 64, 64, 0, 0, 8, 8)) + ".png");
    add_file(tessel_test::name_of(upload_key(vram_, TESSEL_FORMAT_C16, 256, 0, 64, 64, 0, 0, 64, 64)) + ".png");
    open();
    ASSERT_EQ(upload(256, 0, 64, 64), 1);
    ASSERT_EQ(match(query(vram_, 256, 0, 2, 0, 63, 0, 63)), 1);
    ASSERT_EQ(count_, 3);
    EXPECT_EQ(parts_[0].key.kind, TESSEL_KIND_TEXPAGE) << "page entries first";
    EXPECT_EQ(parts_[0].placement_x, 16);
    EXPECT_EQ(parts_[1].placement_w, 64) << "then the larger placement";
    EXPECT_EQ(parts_[2].placement_w, 8);
    EXPECT_EQ(pack_->rect_hashes.size(), 1u) << "the page rectangle's hash is kept";

    TesselTextureMatch one{};
    const HdTextureDrawQuery inside_both = query(vram_, 256, 0, 2, 20, 30, 20, 30);
    // The page entry spans 16..47 and the large upload entry 0..63 on both axes, so each contains
    // 20..30. The 8 x 8 entry ends at 7. Two full covers give 2, which the caller must tell apart
    // from a single match.
    EXPECT_EQ(tessel_texture_pack_match_draw(pack_, &inside_both, 0, &one), 2) << "two parts hold the whole box";
    // 50..60 lies past the page entry's last texel 47, which leaves the 64 x 64 entry alone.
    const HdTextureDrawQuery inside_one = query(vram_, 256, 0, 2, 50, 60, 50, 60);
    EXPECT_EQ(tessel_texture_pack_match(pack_, &inside_one, &one), 1);
    EXPECT_EQ(one.placement_w, 64);
    const HdTextureDrawQuery wide = query(vram_, 256, 0, 2, 0, 255, 0, 63);
    EXPECT_EQ(tessel_texture_pack_match(pack_, &wide, &one), 0) << "parts, but none holds the whole box";
    EXPECT_EQ(tessel_texture_pack_match(pack_, nullptr, &one), -1);
}

TEST_F(TesselMatch, AnAmbiguousEntryBlocksTheDraw) {
    add_file(tessel_test::name_of(p4_key()) + ".png");
    add_file(tessel_test::name_of(p4_key()) + ".webp");
    open();
    ASSERT_EQ(upload(64, 0, 16, 16), 1);
    // Two files with the same key but different extensions leave no single answer, so the result
    // is 2 and no parts are returned.
    EXPECT_EQ(match(query(vram_, 64, 0, 0, 0, 63, 0, 15)), 2);
    EXPECT_EQ(count_, 0);
}

// Entries of 1 x 1 texels on a C16 upload of 32 x 16 at (0, 0): n of them, row by row.
class TesselManyParts : public TesselMatch {
protected:
    void make(int n) {
        // The upload has 32 * 16 = 512 texels, so up to 512 entries get distinct places. Entry 64
        // is the first of row 2 and entry 256 the first of row 8.
        for (int i = 0; i < n; ++i)
            add_file(tessel_test::name_of(upload_key(vram_, TESSEL_FORMAT_C16, 0, 0, 32, 16, uint16_t(i % 32),
                                                     uint16_t(i / 32), 1, 1)) +
                     ".png");
        open();
        ASSERT_EQ(upload(0, 0, 32, 16), 1);
    }
    // Samples the whole upload, so each entry from make() is a candidate.
    const HdTextureDrawQuery q_ = query(vram_, 0, 0, 2, 0, 31, 0, 15);
};

TEST_F(TesselManyParts, SixtyFourPartsFitSixtyFiveDoNot) {
    make(65);
    // All 65 entries touch the draw, one more than the 64 parts a match can return. The result is
    // -1 with no parts, not a shortened list.
    EXPECT_EQ(match(q_), -1);
    EXPECT_EQ(count_, 0);
    EXPECT_EQ(info().ignored, 0u) << "too many parts is no budget note";
    // 64 of them: the draw of the first two rows only.
    ASSERT_EQ(match(query(vram_, 0, 0, 2, 0, 31, 0, 1)), 1);
    EXPECT_EQ(count_, 64);
    // The same 64 parts with room for 63: a caller's array that is too small also fails as a
    // whole.
    EXPECT_EQ(match(query(vram_, 0, 0, 2, 0, 31, 0, 1), 0, 63), -1) << "more than fit";
}

TEST_F(TesselManyParts, The257thCandidateSpendsTheBudget) {
    make(257);
    EXPECT_EQ(match(q_), -1);
    EXPECT_EQ(std::string(info().message), "page candidate geometry/hash budget exceeded");
    // Ending at v = 14 makes this a different draw, so the cached outcome can't answer it. The
    // budget is exceeded a second time, yet the note is counted once.
    EXPECT_EQ(match(query(vram_, 0, 0, 2, 0, 31, 0, 14)), -1);
    EXPECT_EQ(info().ignored, 1u) << "noted once";

    // Cached: the same answer whatever the room, until tracked content changes.
    parts_.clear();
    EXPECT_EQ(tessel_texture_pack_match_parts(pack_, &q_, 0, nullptr, 0, &count_), -1);
    EXPECT_EQ(match(q_, 0, 1), -1);
    // Row 15 is the upload's last. Touching it is enough to forget the whole upload, since splits
    // are not allowed by default.
    tessel_texture_pack_invalidate(pack_, 0, 15, 32, 1);
    EXPECT_EQ(match(q_), 0) << "the upload is gone";
}

TEST_F(TesselMatch, TheCacheHoldsUntilContentChanges) {
    add_file(tessel_test::name_of(p4_key()) + ".png");
    open();
    ASSERT_EQ(upload(64, 0, 16, 16), 1);
    const HdTextureDrawQuery q = query(vram_, 64, 0, 0, 0, 63, 0, 15, 32, 480);
    EXPECT_EQ(match(q), 0) << "another palette";
    // Writes to video memory behind the pack's back. The words now equal those of the palette at
    // (0, 480) that the entry was hashed with, but the pack learns of writes only through its
    // calls.
    for (int i = 0; i < 16; ++i) vram_[480 * 1024 + 32 + i] = vram_[480 * 1024 + i];
    EXPECT_EQ(match(q), 0) << "the palette changed unseen: the cached answer stands";
    // The rectangle covers only the palette and not the upload at (64, 0), so the upload stays
    // tracked and the draw can match afterwards.
    tessel_texture_pack_invalidate(pack_, 32, 480, 16, 1);
    EXPECT_EQ(match(q), 1) << "a write over the palette row drops the answer";
    EXPECT_EQ(match(q, 1), 1) << "cached per semi-transparency too";
    EXPECT_EQ(pack_->match_cache.size(), 2u);
}

}  // namespace
