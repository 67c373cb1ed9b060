// What the Tessel pack tracks of video memory: uploads and their snapshots, merging, cutting,
// eviction, copies followed as writes, the reset, and tracking carried into a reopened pack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/content/tessel_test_util.h"

namespace {

using tessel_test::PackTest;
using tessel_test::rect_words;
using tessel_test::xxh3_words;

// Checks the table of uploads that a pack keeps while video memory is written, cut, copied and
// reset. Each upload refers to a snapshot of its words, which pieces of a cut upload share and
// which goes when no upload refers to it. Tests drive the pack with upload(), invalidation and the
// begin and end of copies, then read its tables directly. The table's order is part of what is
// checked, since eviction takes the oldest from the front. Configuration has to be written before
// open(), which starts with an empty table.
class TesselTracking : public PackTest {
protected:
    // Lists the rectangles in table order, so comparisons check the order as well as the contents.
    std::vector<TesselRect> rects() const {
        std::vector<TesselRect> out;
        for (const TesselUpload& u : pack_->uploads) out.push_back(u.rect);
        return out;
    }
    // Runs parallel to rects(): element i is the number of cuts behind the rectangle at i.
    std::vector<uint32_t> splits() const {
        std::vector<uint32_t> out;
        for (const TesselUpload& u : pack_->uploads) out.push_back(u.splits);
        return out;
    }
};

// Compares element by element, so the same rectangles in another order count as different.
bool operator_eq(const std::vector<TesselRect>& a, const std::vector<TesselRect>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

// Writes the rectangles as text for failure messages, as (x,y,w,h) one after another.
std::string show(const std::vector<TesselRect>& rs) {
    std::string s;
    for (const TesselRect& r : rs)
        s += "(" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) + "," +
             std::to_string(r.h) + ")";
    return s;
}

TEST_F(TesselTracking, AnUploadIsSnapshottedWithTheHashOfItsWords) {
    open();
    ASSERT_EQ(upload(1000, 500, 24, 12), 1) << "x + w = 1,024 and y + h = 512";
    ASSERT_EQ(pack_->sources.size(), 1u);
    EXPECT_EQ(pack_->sources[0]->hash, xxh3_words(rect_words(vram_, 1000, 500, 24, 12)));
    // The budget counts bytes, at two per halfword: 24 * 12 * 2 = 576.
    EXPECT_EQ(pack_->snapshot_bytes, 24u * 12 * 2);
    EXPECT_EQ(info().hash_cache_bytes, 24u * 12 * 2);
    // One more column leaves video memory: refused, after its rectangle was cut out.
    EXPECT_EQ(upload(1000, 500, 25, 12), 0);
    EXPECT_TRUE(pack_->uploads.empty());
    EXPECT_TRUE(pack_->sources.empty()) << "the snapshot nothing refers to went";
    // Called on the pack directly, so that the buffer and its size can be wrong too. The cases are
    // an empty width, an empty height, no buffer, a buffer one word short of 0x80000, and rows
    // 510..512 where the last row is 511.
    struct Case {
        uint32_t x, y, w, h;
        const uint16_t* vram;
        uint64_t words;
    } refused[] = {{0, 0, 0, 4, vram_.data(), 0x80000},
                   {0, 0, 4, 0, vram_.data(), 0x80000},
                   {0, 0, 4, 4, nullptr, 0x80000},
                   {0, 0, 4, 4, vram_.data(), 0x7FFFF},
                   {0, 510, 4, 3, vram_.data(), 0x80000}};
    for (const Case& c : refused) EXPECT_EQ(tessel_texture_pack_track_upload(pack_, c.x, c.y, c.w, c.h, c.vram, c.words), 0);
    EXPECT_EQ(tessel_texture_pack_track_upload(nullptr, 0, 0, 4, 4, vram_.data(), 0x80000), 0);
}

TEST_F(TesselTracking, AWriteAcrossTheCornerIsCutIntoFourPieces) {
    open();
    // The four pieces of (1,020, 510, 8, 4) and a neighbour just outside each.
    const TesselRect inside[] = {{1020, 510, 4, 2}, {0, 510, 4, 2}, {1020, 0, 4, 2}, {0, 0, 4, 2}};
    // Each of these shares an edge with a piece without overlapping it, so a cut that is one
    // halfword or one row too large would remove one of them.
    const TesselRect outside[] = {{1016, 510, 4, 2}, {4, 510, 4, 2}, {1020, 2, 4, 2}, {0, 2, 4, 2}, {1020, 508, 4, 2}};
    for (const TesselRect& r : inside) ASSERT_EQ(upload(r.x, r.y, r.w, r.h), 1);
    for (const TesselRect& r : outside) ASSERT_EQ(upload(r.x, r.y, r.w, r.h), 1);
    uint64_t revision = tessel_texture_pack_revision(pack_);
    tessel_texture_pack_invalidate(pack_, 1020, 510, 8, 4);
    // The revision is what tells users of the pack that earlier answers may be stale. It moves for
    // the write itself and once more because uploads were retired, not once for each of the four.
    EXPECT_EQ(tessel_texture_pack_revision(pack_), revision + 2) << "once for the call, once for what it retired";
    revision = tessel_texture_pack_revision(pack_);
    // Nothing is tracked at (300, 300), so only the step for the call remains.
    tessel_texture_pack_invalidate(pack_, 300, 300, 2, 2);
    EXPECT_EQ(tessel_texture_pack_revision(pack_), revision + 1) << "once per call, whatever its pieces";
    EXPECT_TRUE(operator_eq(rects(), std::vector<TesselRect>(std::begin(outside), std::end(outside)))) << show(rects());
    EXPECT_EQ(pack_->sources.size(), 5u);

    revision = tessel_texture_pack_revision(pack_);
    // 0x10000 has its low 16 bits clear, so the width becomes 0 and the call returns before it
    // touches the revision.
    tessel_texture_pack_invalidate(pack_, 0, 0, 0x10000, 4);
    EXPECT_EQ(pack_->uploads.size(), 5u) << "a width of 0 in 16 bits does nothing";
    EXPECT_EQ(tessel_texture_pack_revision(pack_), revision);
    // 1,025 is one more than a row holds. Such a write isn't wrapped onto itself but clears the
    // table, although it is only one row high.
    tessel_texture_pack_invalidate(pack_, 0, 0, 1025, 1);
    EXPECT_TRUE(pack_->uploads.empty()) << "wider than video memory resets all tracking";
    EXPECT_TRUE(pack_->sources.empty());
}

TEST_F(TesselTracking, CutsLeavePiecesWhileSplitsAreAllowed) {
    config("MaxVRAMWriteSplits: 2\n");
    open();
    ASSERT_EQ(upload(0, 0, 64, 64), 1);
    tessel_texture_pack_invalidate(pack_, 24, 24, 16, 16);
    // The remainders come as top, bottom, left, right. Top and bottom keep the full width of 64,
    // while left and right have only the 16 rows of the hole, so no two pieces overlap.
    const std::vector<TesselRect> pieces = {{0, 0, 64, 24}, {0, 40, 64, 24}, {0, 24, 24, 16}, {40, 24, 24, 16}};
    EXPECT_TRUE(operator_eq(rects(), pieces)) << show(rects());
    EXPECT_EQ(splits(), (std::vector<uint32_t>{1, 1, 1, 1}));
    // Pieces refer to the snapshot of the full 64 x 64 upload. Their content can still be looked
    // up by the hash of the upload they came from.
    EXPECT_EQ(pack_->sources.size(), 1u) << "the pieces keep the snapshot";
    EXPECT_TRUE(pack_->uploads[0].source == pack_->uploads[3].source);

    // Cuts (0, 0, 64, 24) at rows 8..15 and columns 8..15. Its four remainders have count 2, and
    // the three pieces that weren't touched stay at 1.
    tessel_texture_pack_invalidate(pack_, 8, 8, 8, 8);  // inside the top piece
    // The remainders take the cut piece's place in the table.
    EXPECT_TRUE(operator_eq(rects(), {{0, 0, 64, 8}, {0, 16, 64, 8}, {0, 8, 8, 8}, {16, 8, 48, 8}, {0, 40, 64, 24},
                                      {0, 24, 24, 16}, {40, 24, 24, 16}}))
        << show(rects());
    EXPECT_EQ(splits(), (std::vector<uint32_t>{2, 2, 2, 2, 1, 1, 1}));
    // The piece (0, 0, 64, 8) already has 2 cuts, which is the limit. One overwritten halfword
    // therefore drops it whole, and the other pieces stay.
    tessel_texture_pack_invalidate(pack_, 0, 0, 1, 1);  // a third cut drops the piece
    EXPECT_TRUE(operator_eq(rects(), {{0, 16, 64, 8}, {0, 8, 8, 8}, {16, 8, 48, 8}, {0, 40, 64, 24},
                                      {0, 24, 24, 16}, {40, 24, 24, 16}}))
        << show(rects());

    config("");
    open();
    ASSERT_EQ(upload(0, 0, 64, 64), 1);
    tessel_texture_pack_invalidate(pack_, 24, 24, 16, 16);
    // Without the setting no cut is allowed, so even a hole in the middle drops the upload
    // together with its snapshot.
    EXPECT_TRUE(pack_->uploads.empty()) << "by default an overwritten upload is forgotten";
    EXPECT_TRUE(pack_->sources.empty());
}

TEST_F(TesselTracking, AdjacentUploadsMergeOnlyWhereAllowed) {
    open();
    ASSERT_EQ(upload(0, 0, 64, 32), 1);
    ASSERT_EQ(upload(64, 0, 64, 32), 1);
    EXPECT_EQ(pack_->uploads.size(), 2u) << "no merging by default";
    EXPECT_EQ(pack_->sources.size(), 2u);

    config("MaxVRAMWriteCoalesceWidth: 64\nMaxVRAMWriteCoalesceHeight: 16\n");
    open();
    ASSERT_EQ(upload(0, 0, 64, 32), 1);
    ASSERT_EQ(upload(64, 0, 64, 32), 1);
    // The second upload continues the first on the right with the same rows, and its width of 64
    // is just within the limit.
    ASSERT_EQ(pack_->uploads.size(), 1u);
    EXPECT_TRUE(pack_->uploads[0].rect == (TesselRect{0, 0, 128, 32}));
    // Merging replaces the two snapshots with one over the joined rectangle, so entries are looked
    // up by the hash of the whole.
    ASSERT_EQ(pack_->sources.size(), 1u);
    EXPECT_EQ(pack_->sources[0]->hash, xxh3_words(rect_words(vram_, 0, 0, 128, 32))) << "hashed over both";
    // Also touches the merged upload, but 65 columns exceed the width limit of 64.
    ASSERT_EQ(upload(128, 0, 65, 32), 1);
    EXPECT_EQ(pack_->uploads.size(), 2u) << "wider than the limit";
    // Merging downwards is judged by the height, 16 of at most 16. The width of 65 doesn't stop it
    // here, and rows 0..31 and 32..47 become one upload of 48.
    ASSERT_EQ(upload(128, 32, 65, 16), 1);
    EXPECT_EQ(pack_->uploads.size(), 2u) << "below, no higher than the limit";
    EXPECT_TRUE(pack_->uploads[1].rect == (TesselRect{128, 0, 65, 48}));

    // Not after a draw sampled the previous upload.
    ASSERT_EQ(upload(0, 100, 64, 32), 1);
    const HdTextureDrawQuery q = tessel_test::query(vram_, 0, 0, 2, 0, 7, 100, 107);
    TesselTextureMatch parts[4];
    int count = -1;
    // No entry exists, so the match finds nothing, but the draw still counts as having sampled the
    // upload at (0, 100).
    EXPECT_EQ(tessel_texture_pack_match_parts(pack_, &q, 0, parts, 4, &count), 0);
    // Fits beside the previous upload in the same way as the pair that merged above. It stays
    // separate only because of the draw, which brings the table from 3 to 4.
    ASSERT_EQ(upload(64, 100, 64, 32), 1);
    EXPECT_EQ(pack_->uploads.size(), 4u);
}

// The session remembers the uploads whose content a "texupload" entry names, to track them again
// after a savestate load: the newest upload answers with its whole (merged) rectangle.
TEST_F(TesselTracking, WhichUploadsAnEntryNames) {
    using tessel_test::upload_key;
    // The entry covers just 16 x 16 texels, but its name carries the hash and size of the full 128
    // x 32 upload, and that is what the queries compare.
    add_image(upload_key(vram_, TESSEL_FORMAT_C16, 0, 0, 128, 32, 0, 0, 16, 16), content_test::png_solid(4, 4, 1, 2, 3));
    add_image(upload_key(vram_, TESSEL_FORMAT_P4, 0, 200, 8, 32, 8, 0, 8, 32), content_test::png_solid(4, 4, 1, 2, 3));
    config("MaxVRAMWriteCoalesceWidth: 64\n");
    open();
    // Taken from video memory before anything is uploaded, so the names can be asked about while
    // the table is still empty.
    const uint64_t merged = xxh3_words(rect_words(vram_, 0, 0, 128, 32));
    const uint64_t tile = xxh3_words(rect_words(vram_, 0, 200, 8, 32));
    struct Case {
        uint64_t hash;
        uint32_t w, h;
        int want;
        const char* why;
    } cases[] = {
        {merged, 128, 32, 1, "a 15-bit entry's upload"},
        {tile, 8, 32, 1, "a 4-bit entry's upload, named in halfwords"},
        {tile, 8, 16, 0, "the same hash for an upload of another size"},
        {merged ^ 1, 128, 32, 0, "another content"},
    };
    // Hash, width and height must all agree. Sizes are in halfwords, also for the P4 entry, whose
    // 8 halfwords are 32 texels wide.
    for (const Case& c : cases) EXPECT_EQ(tessel_texture_pack_names_upload(pack_, c.hash, c.w, c.h), c.want) << c.why;
    EXPECT_EQ(tessel_texture_pack_names_upload(nullptr, merged, 128, 32), 0);

    uint32_t rect[4] = {};
    EXPECT_EQ(tessel_texture_pack_newest_upload_named(pack_, rect), 0) << "nothing tracked";
    // The left half has its own hash, which differs from the one over 128 x 32, so no entry names
    // it yet.
    ASSERT_EQ(upload(0, 0, 64, 32), 1);
    EXPECT_EQ(tessel_texture_pack_newest_upload_named(pack_, rect), 0) << "the first half names nothing";
    ASSERT_EQ(upload(64, 0, 64, 32), 1);
    ASSERT_EQ(tessel_texture_pack_newest_upload_named(pack_, rect), 1) << "merged, the whole does";
    EXPECT_EQ((std::vector<uint32_t>(rect, rect + 4)), (std::vector<uint32_t>{0, 0, 128, 32}));
    ASSERT_EQ(upload(0, 200, 8, 32), 1);
    ASSERT_EQ(tessel_texture_pack_newest_upload_named(pack_, rect), 1);
    EXPECT_EQ((std::vector<uint32_t>(rect, rect + 4)), (std::vector<uint32_t>{0, 200, 8, 32}));
    // An upload that no entry names is now the newest. The query doesn't fall back to the older
    // ones, though two of them are named.
    ASSERT_EQ(upload(300, 0, 8, 8), 1);
    EXPECT_EQ(tessel_texture_pack_newest_upload_named(pack_, rect), 0) << "only the newest is asked about";
    EXPECT_EQ(tessel_texture_pack_newest_upload_named(nullptr, rect), 0);
}

TEST_F(TesselTracking, AMergeIsRefusedAfterACut) {
    config("MaxVRAMWriteCoalesceWidth: 64\nMaxVRAMWriteSplits: 1\n");
    open();
    ASSERT_EQ(upload(0, 0, 64, 32), 1);
    // Removes the last row and leaves (0, 0, 64, 31) with a split count of 1.
    tessel_texture_pack_invalidate(pack_, 0, 31, 64, 1);
    // Lies directly to the right of what is left and is within the width limit, yet it is tracked
    // on its own.
    ASSERT_EQ(upload(64, 0, 64, 32), 1);
    EXPECT_EQ(pack_->uploads.size(), 2u);
}

TEST_F(TesselTracking, SnapshotBudgets) {
    config("MaxHashCacheVRAMUsageMB: 0\n");
    open();
    // With a budget of 0 even these 32 bytes are too much, and the upload is refused with a
    // message instead of tracked without a snapshot.
    EXPECT_EQ(upload(0, 0, 4, 4), 0);
    EXPECT_STREQ(info().message, "upload snapshot exceeds bounded authoring budget");

    config("MaxHashCacheVRAMUsageMB: 1\n");
    open();
    EXPECT_EQ(pack_->snapshot_budget, 1u << 20);
    // Lowered by hand because 1 MiB equals all of video memory, 1,024 * 512 * 2 bytes, and the
    // uploads below have to go over the budget.
    pack_->snapshot_budget = 512 << 10;
    ASSERT_EQ(upload(0, 0, 256, 512), 1);    // 256 KiB
    ASSERT_EQ(upload(256, 0, 256, 256), 1);  // 128 KiB more
    // 256 + 128 + 256 = 640 KiB is over 512, so the first upload is evicted and 384 KiB remain.
    ASSERT_EQ(upload(512, 0, 256, 512), 1);  // over the budget: the oldest goes
    EXPECT_TRUE(operator_eq(rects(), {{256, 0, 256, 256}, {512, 0, 256, 512}})) << show(rects());
    EXPECT_EQ(pack_->snapshot_bytes, 384u << 10);
    // 512 * 512 * 2 bytes are 512 KiB. The upload at (256, 0) lies under the new one and is
    // overwritten, while the one at (512, 0) isn't touched and has to be evicted for the budget.
    EXPECT_EQ(upload(0, 0, 512, 512), 1) << "exactly the budget";
    EXPECT_TRUE(operator_eq(rects(), {{0, 0, 512, 512}})) << show(rects());
    EXPECT_EQ(pack_->sources.size(), 1u);
}

TEST_F(TesselTracking, The8193rdUploadEvictsTheOldest) {
    open();
    // Single halfwords laid out row by row, so none overwrites another and only the limit on the
    // count can remove one. The last, k = 8,192, lands at (0, 8).
    for (uint32_t k = 0; k < 8193; ++k) ASSERT_EQ(upload(k % 1024, k / 1024, 1, 1), 1) << k;
    ASSERT_EQ(pack_->uploads.size(), 8192u);
    EXPECT_EQ(pack_->sources.size(), 8192u);
    EXPECT_TRUE(pack_->uploads.front().rect == (TesselRect{1, 0, 1, 1}));
    EXPECT_TRUE(pack_->uploads.back().rect == (TesselRect{0, 8, 1, 1}));
}

TEST_F(TesselTracking, CopiesConvertedToWrites) {
    config("ConvertCopiesToWrites: yes\nMaxVRAMWriteSplits: 2\n");
    open();
    ASSERT_EQ(upload(0, 0, 256, 256), 1);
    // The cut makes the tracked rectangle differ from its snapshot's 256 x 256, so the checks
    // after the copy can tell which of the two was restored.
    tessel_texture_pack_invalidate(pack_, 0, 255, 256, 1);  // leaves (0, 0, 256, 255) with split count 1
    ASSERT_EQ(upload(512, 0, 64, 64), 1);

    EXPECT_EQ(tessel_texture_pack_end_copy(pack_, vram_.data(), 0x80000), 0) << "no copy begun";
    // The arguments are the source (700, 300), the destination (64, 64) and the size 16 x 16. The
    // destination lies wholly inside the first upload, so that upload is set aside and not cut.
    ASSERT_EQ(tessel_texture_pack_begin_copy(pack_, 700, 300, 64, 64, 16, 16, vram_.data(), 0x80000), 1);
    EXPECT_TRUE(operator_eq(rects(), {{512, 0, 64, 64}})) << "the upload holding the copy waits for its end";
    EXPECT_EQ(pack_->sources.size(), 1u) << "its old snapshot went";
    // The test moves the words itself, between begin and end. The end call hashes what is in video
    // memory at that time, so a copy made later would be missed.
    for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t c = 0; c < 16; ++c) vram_[(64 + r) * 1024 + 64 + c] = vram_[(300 + r) * 1024 + 700 + c];
    const uint64_t revision = tessel_texture_pack_revision(pack_);
    ASSERT_EQ(tessel_texture_pack_end_copy(pack_, vram_.data(), 0x80000), 1);
    EXPECT_GT(tessel_texture_pack_revision(pack_), revision);
    // The upload returns at the back of the table, as if just written, and keeps its shortened
    // height of 255.
    EXPECT_TRUE(operator_eq(rects(), {{512, 0, 64, 64}, {0, 0, 256, 255}})) << show(rects());
    EXPECT_EQ(pack_->uploads[1].splits, 1u) << "with its old split count";
    EXPECT_TRUE(pack_->uploads[1].source->rect == (TesselRect{0, 0, 256, 256}));
    EXPECT_EQ(pack_->uploads[1].source->hash, xxh3_words(rect_words(vram_, 0, 0, 256, 256))) << "of the new content";
    EXPECT_EQ(tessel_texture_pack_end_copy(pack_, vram_.data(), 0x80000), 0) << "ended already";

    // Partly over an upload: cut by invalidation alone.
    ASSERT_EQ(tessel_texture_pack_begin_copy(pack_, 700, 300, 560, 60, 32, 8, vram_.data(), 0x80000), 1);
    ASSERT_EQ(tessel_texture_pack_end_copy(pack_, vram_.data(), 0x80000), 1);
    EXPECT_TRUE(operator_eq(rects(), {{512, 0, 64, 60}, {512, 60, 48, 4}, {0, 0, 256, 255}})) << show(rects());

    // Leaving video memory: the destination is cut and the copy not followed.
    EXPECT_EQ(tessel_texture_pack_begin_copy(pack_, 1000, 0, 0, 0, 32, 8, vram_.data(), 0x80000), 0);
    EXPECT_TRUE(operator_eq(rects(), {{512, 0, 64, 60}, {512, 60, 48, 4}, {0, 8, 256, 247}, {32, 0, 224, 8}}))
        << show(rects());
    // The refused begin left no copy open, so there is nothing to end.
    EXPECT_EQ(tessel_texture_pack_end_copy(pack_, vram_.data(), 0x80000), 0);
}

TEST_F(TesselTracking, ResetForgetsEverythingButTheEntries) {
    add_file("texupload-C16-0123456789ABCDEF-64x64-0-0-64x64.png");
    open();
    ASSERT_EQ(upload(0, 0, 16, 16), 1);
    const uint64_t revision = tessel_texture_pack_revision(pack_);
    tessel_texture_pack_reset_tracking(pack_);
    EXPECT_TRUE(pack_->uploads.empty());
    EXPECT_TRUE(pack_->sources.empty());
    EXPECT_EQ(pack_->snapshot_bytes, 0u);
    // A reset moves the revision, so answers kept from before it can be recognised as stale.
    EXPECT_EQ(tessel_texture_pack_revision(pack_), revision + 1);
    EXPECT_EQ(info().replacements, 1u);
    // A null pack is accepted here: the first two calls do nothing and the revision reads 0.
    tessel_texture_pack_reset_tracking(nullptr);
    tessel_texture_pack_invalidate(nullptr, 0, 0, 1, 1);
    EXPECT_EQ(tessel_texture_pack_revision(nullptr), 0u);
}

TEST_F(TesselTracking, TrackingCarriedIntoAReopenedPack) {
    real_png_writer();
    open();
    ASSERT_EQ(upload(64, 0, 16, 16), 1);
    const HdTextureDrawQuery q = tessel_test::query(vram_, 64, 0, 0, 0, 63, 0, 15);
    // Dumping the draw gives the pack an observation and a dump history, which the copies below
    // have to carry over along with the upload.
    ASSERT_EQ(tessel_texture_pack_dump_draw(pack_, &q, 0, error_, sizeof error_), 1) << error_;

    TesselTexturePack* same = nullptr;
    ASSERT_EQ(tessel_texture_pack_create((dir_ / "pack").c_str(), &same, error_, sizeof error_), 1);
    ASSERT_EQ(tessel_texture_pack_copy_tracking(same, pack_), 1);
    ASSERT_EQ(same->uploads.size(), 1u);
    EXPECT_TRUE(same->uploads[0].rect == (TesselRect{64, 0, 16, 16}));
    ASSERT_EQ(same->sources.size(), 1u);
    // The snapshot names its pack as owner, so it can't be shared between packs. The copy gets its
    // own, with the same hash and the new owner.
    EXPECT_NE(same->sources[0], pack_->sources[0]) << "a clone";
    EXPECT_EQ(same->sources[0]->owner, same);
    EXPECT_EQ(same->sources[0]->hash, pack_->sources[0]->hash);
    EXPECT_EQ(same->observation_count, 1u);
    EXPECT_EQ(same->dump_history, pack_->dump_history) << "the same root shares what was dumped";
    // Copying a pack onto itself succeeds, while a missing target is reported as 0.
    EXPECT_EQ(tessel_texture_pack_copy_tracking(same, same), 1);
    EXPECT_EQ(tessel_texture_pack_copy_tracking(nullptr, pack_), 0);

    TesselTexturePack* other = nullptr;
    ASSERT_EQ(tessel_texture_pack_create((dir_ / "other").c_str(), &other, error_, sizeof error_), 1);
    // Marks the observations as already dumped, so that the 1 expected in the other pack can't
    // simply have been copied.
    pack_->sources[0]->pending = 0;
    ASSERT_EQ(tessel_texture_pack_copy_tracking(other, pack_), 1);
    EXPECT_NE(other->dump_history, pack_->dump_history);
    EXPECT_EQ(other->sources[0]->pending, 1) << "another root has these observations still to dump";
    // Puts back the flag that was changed by hand before the test ends.
    pack_->sources[0]->pending = 1;
    // Both packs were created in this test and not by open(), so they are destroyed here.
    tessel_texture_pack_destroy(other);
    tessel_texture_pack_destroy(same);
}

}  // namespace
