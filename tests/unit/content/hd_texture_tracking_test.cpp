// Upload tracking of the Hashes.ini pack and its state block "HDT1": fragments of wrapping and
// overwritten uploads, the CRC-32, the block's layout, its round trip and its refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "content/hd_texture_pack.h"
#include "content/hd_texture_pack_internal.h"
#include "tests/unit/content/content_test_util.h"
#include "tests/unit/scratch_dir.h"

namespace {

using content_test::add_le16;
using content_test::add_le32;
using content_test::le16;
using content_test::le32;

// Drives upload tracking through a fixture that owns one pack, then inspects the pack's internal
// list of uploads directly. An upload is kept as rectangles of video memory, each with its offset
// in the uploaded image, and later writes cut or remove them. The second half saves that list to a
// byte block, loads it into another pack, and feeds hand-built blocks to the check and load calls.
// Frag and frags() make the fragments comparable, while block() assembles blocks field by field,
// so that a case can break one rule at a time.
struct Frag {
    uint32_t x, y, w, h, sx, sy;
    bool operator==(const Frag&) const = default;
};

// Keeps the order of the fragments, so the comparisons below also fix the order in which cutting
// and wrapping produce them.
std::vector<Frag> frags(const HdUpload& u) {
    std::vector<Frag> out;
    for (const HdFragment& f : u.fragments) out.push_back(Frag{f.x, f.y, f.w, f.h, f.sx, f.sy});
    return out;
}

class Tracking : public ::testing::Test {
protected:
    void SetUp() override {
        // Creation refuses a folder without a numeric PNG, so one is needed even though tracking
        // never looks at its pixels here.
        content_test::write_file(dir_ / "1-1.png", content_test::png_solid(1, 1, 0, 0, 0));
        char error[128];
        ASSERT_EQ(hd_texture_pack_create(dir_.path.c_str(), &pack_, error, sizeof error), 1) << error;
    }
    void TearDown() override { hd_texture_pack_destroy(pack_); }

    // Tracks an upload of the given size whose halfwords count up from `seed`.
    uint32_t upload(int x, int y, uint16_t w, uint16_t h, uint16_t seed = 1) {
        std::vector<uint16_t> px(size_t(w) * h);
        // The cast lets the count wrap past 65,535, so an upload of any size is valid.
        for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t(seed + i);
        uint32_t crc = 0;
        EXPECT_EQ(hd_texture_pack_track_upload(pack_, x, y, w, h, px.data(), px.size(), &crc), 1);
        return crc;
    }
    // Copies the block into a vector and releases the original with std::free, because the caller
    // owns what saving returns.
    std::vector<uint8_t> save() {
        uint8_t* data = nullptr;
        uint64_t size = 0;
        EXPECT_EQ(hd_texture_pack_tracking_state_save(pack_, &data, &size), 1);
        std::vector<uint8_t> out(data, data + size);
        std::free(data);
        return out;
    }

    test_util::ScratchDir dir_{"hdtrack"};
    HdTexturePack* pack_ = nullptr;
};

TEST_F(Tracking, CrcOfHalfwordsLowByteFirst) {
    const uint16_t zero = 0;
    EXPECT_EQ(hd_texture_crc32_words_le(&zero, 1), 0x41D912FFu) << "the CRC-32 of two zero bytes";
    // Low byte first, these words are the bytes 34 12 CD AB 01 00.
    const std::vector<uint16_t> words = {0x1234, 0xABCD, 0x0001};
    EXPECT_EQ(hd_texture_crc32_words_le(words.data(), 3), content_test::crc_words(words));
    EXPECT_EQ(hd_texture_crc32_words_le(nullptr, 3), 0u);
    // Repeats the pixels that upload() makes for 16 by 4 with its default seed, so the CRC
    // reported by tracking can be checked against the model.
    std::vector<uint16_t> px(16 * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t(1 + i);
    EXPECT_EQ(upload(0, 0, 16, 4), content_test::crc_words(px));
}

TEST_F(Tracking, UploadsWrapAtTheEdgesOfVideoMemory) {
    // Columns 1000 to 1023 take the first 24 halfwords of each row, and the other 76 continue at x
    // 0. The second fragment therefore starts at source x 24.
    upload(1000, 40, 100, 8);
    ASSERT_EQ(pack_->uploads.size(), 1u);
    const HdUpload& u = pack_->uploads[0];
    EXPECT_EQ(frags(u), (std::vector<Frag>{{1000, 40, 24, 8, 0, 0}, {0, 40, 76, 8, 24, 0}}));
    EXPECT_EQ(u.bounds.x, 0u);
    // The bounds are one rectangle around both pieces, so they span the full width although
    // columns 76 to 999 are not covered.
    EXPECT_EQ(u.bounds.w, 1024u);
    EXPECT_EQ(u.cells.size(), 32u) << "listed in all 32 columns of its one row of cells";

    // Rows 500 to 511 hold 12 of the 20 rows, and the other 8 wrap to y 0. This upload and the
    // next overlap no earlier one, so the indices used here stay put.
    upload(8, 500, 4, 20);
    EXPECT_EQ(frags(pack_->uploads[1]), (std::vector<Frag>{{8, 500, 4, 12, 0, 0}, {8, 0, 4, 8, 0, 12}}));
    // Modulo 1024 and 512 the position is 1000, 510, so the upload wraps both ways and splits into
    // four pieces.
    upload(-24, -2, 32, 4);  // the low bits of negative positions
    EXPECT_EQ(frags(pack_->uploads[2]), (std::vector<Frag>{{1000, 510, 24, 2, 0, 0},
                                                           {0, 510, 8, 2, 24, 0},
                                                           {1000, 0, 24, 2, 0, 2},
                                                           {0, 0, 8, 2, 24, 2}}));
}

TEST_F(Tracking, LaterWritesCutOlderUploads) {
    upload(0, 0, 64, 64);
    const uint64_t first = pack_->uploads[0].sequence;
    hd_texture_pack_invalidate(pack_, 16, 16, 16, 16);
    const HdUpload& u = pack_->uploads[0];
    // The hole leaves a full-width strip above and one below, then the pieces to its left and
    // right. Source offsets equal positions because the upload began at 0, 0.
    EXPECT_EQ(frags(u), (std::vector<Frag>{{0, 0, 64, 16, 0, 0},
                                           {0, 32, 64, 32, 0, 32},
                                           {0, 16, 16, 16, 0, 16},
                                           {32, 16, 32, 16, 32, 16}}));
    // The remaining pieces still touch all four edges, so the bounds stay as they were.
    EXPECT_EQ(u.bounds.x, 0u);
    EXPECT_EQ(u.bounds.y, 0u);
    EXPECT_EQ(u.bounds.w, 64u);
    EXPECT_EQ(u.bounds.h, 64u);

    // Writes that change nothing: empty, oversized, or where nothing is tracked.
    const uint32_t nothing[][4] = {{0, 0, 0, 8},    {0, 0, 8, 0},       {0, 0, 1025, 8},
                                   {0, 0, 8, 513}, {0, 0, 0x10000, 8}, {500, 300, 8, 8}};
    // 1025 and 513 are one more than the width and height of video memory, and the last rectangle
    // is valid but lies away from the upload.
    for (const auto& r : nothing) hd_texture_pack_invalidate(pack_, r[0], r[1], r[2], r[3]);
    EXPECT_EQ(pack_->uploads[0].fragments.size(), 4u);

    // The tracked bounds now run from 0 to 108, around both uploads.
    upload(100, 0, 8, 8);
    hd_texture_pack_invalidate(pack_, 0, 40, 64, 8);  // shrinks the first without removing it
    EXPECT_EQ(pack_->tracked_bounds.w, 108u) << "a shrinking write leaves the tracked bounds";
    // This takes the last pieces of the first upload, and only such a removal makes the tracked
    // bounds shrink.
    hd_texture_pack_invalidate(pack_, 0, 0, 64, 64);
    ASSERT_EQ(hd_texture_pack_tracking_upload_count(pack_), 1u) << "a fully overwritten upload is forgotten";
    EXPECT_EQ(pack_->tracked_bounds.x, 100u) << "the bounds shrink to what is left";
    EXPECT_EQ(pack_->tracked_bounds.w, 8u);

    upload(100, 0, 8, 8);
    ASSERT_EQ(hd_texture_pack_tracking_upload_count(pack_), 1u) << "the same rectangle again supersedes it";
    const uint64_t last = pack_->uploads[0].sequence;
    // The two uploads at x 100 took first + 1 and first + 2; the invalidations between them took
    // no number.
    EXPECT_EQ(last, first + 2);
    hd_texture_pack_reset_tracking(pack_);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack_), 0u);
    upload(0, 0, 4, 4);
    EXPECT_EQ(pack_->uploads[0].sequence, last + 1) << "sequences go on after a reset";
}

TEST_F(Tracking, AShortUploadChangesNothing) {
    upload(0, 0, 8, 8);
    // One halfword short of the 64 that an 8 by 8 upload needs.
    std::vector<uint16_t> px(8 * 8 - 1, 7);
    // A value other than zero, so that the refusal is seen to write the output.
    uint32_t crc = 99;
    EXPECT_EQ(hd_texture_pack_track_upload(pack_, 0, 0, 8, 8, px.data(), px.size(), &crc), 0);
    EXPECT_EQ(crc, 0u);
    EXPECT_EQ(pack_->uploads[0].fragments.size(), 1u) << "the rectangle was not invalidated";
    EXPECT_EQ(hd_texture_pack_track_upload(pack_, 0, 0, 0, 8, px.data(), px.size(), &crc), 0);
    // The stated count would be enough for 1025 halfwords, so the width is what is refused, and it
    // must be refused before the pixels are read.
    EXPECT_EQ(hd_texture_pack_track_upload(pack_, 0, 0, 1025, 1, px.data(), 2000, &crc), 0);
    EXPECT_EQ(hd_texture_pack_track_upload(nullptr, 0, 0, 1, 1, px.data(), 1, &crc), 0);
}

TEST_F(Tracking, AnEmptyPackSavesTheHeaderAlone) {
    const std::vector<uint8_t> block = save();
    // The header is the magic, the version, the next sequence as two 32-bit halves, the number of
    // uploads and a reserved zero.
    ASSERT_EQ(block.size(), 24u);
    EXPECT_EQ(std::memcmp(block.data(), "HDT1", 4), 0);
    EXPECT_EQ(le32(&block[4]), 1u);
    // The low half of the next sequence: numbering starts at 1, and 0 is never a valid sequence in
    // a block.
    EXPECT_EQ(le32(&block[8]), 1u);
    EXPECT_EQ(le32(&block[12]), 0u);
    EXPECT_EQ(le32(&block[16]), 0u);
    EXPECT_EQ(le32(&block[20]), 0u);
    uint8_t* data = nullptr;
    uint64_t size = 7;
    ASSERT_EQ(hd_texture_pack_tracking_state_save(nullptr, &data, &size), 1) << "a null pack saves an empty record";
    EXPECT_EQ(size, 24u);
    EXPECT_EQ(std::memcmp(data, block.data(), 24), 0);
    std::free(data);
    EXPECT_EQ(hd_texture_pack_tracking_state_save(pack_, nullptr, &size), 0);
}

TEST_F(Tracking, SavedStateLoadsIntoANewPackOfTheSameFolder) {
    upload(1000, 40, 100, 8, 3);
    // This covers columns 0 to 63 of the first upload's wrapped piece and leaves it 12 wide at x
    // 64. The first upload keeps two fragments, and the hole cut next gives the second upload
    // four, which makes the six counted below.
    upload(0, 0, 64, 64, 9);
    hd_texture_pack_invalidate(pack_, 16, 16, 16, 16);
    const std::vector<uint8_t> block = save();
    // 24 bytes of header, 20 for each upload and 12 for each fragment: 24 + 40 + 72 = 136.
    EXPECT_EQ(block.size(), 24u + 2 * 20 + 6 * 12);
    EXPECT_EQ(le32(&block[8]), 3u) << "next sequence";
    // An upload's record holds its sequence in 8 bytes, then the CRC at 8, the width at 12, the
    // height at 14 and the number of fragments at 16.
    EXPECT_EQ(le32(&block[24 + 8]), pack_->uploads[0].crc);
    EXPECT_EQ(le16(&block[24 + 12]), 100u);

    HdTexturePack* other = nullptr;
    char error[128];
    ASSERT_EQ(hd_texture_pack_create(dir_.path.c_str(), &other, error, sizeof error), 1);
    uint32_t crc;
    std::vector<uint16_t> px(4, 1);
    hd_texture_pack_track_upload(other, 500, 300, 2, 2, px.data(), 4, &crc);
    // Eleven uploads in all bring this pack's next sequence to 12, above the 3 stored in the
    // block.
    for (int i = 0; i < 10; ++i) hd_texture_pack_track_upload(other, 500, 300, 2, 2, px.data(), 4, &crc);
    ASSERT_EQ(hd_texture_pack_tracking_state_load(other, block.data(), block.size()), 1);
    ASSERT_EQ(other->uploads.size(), 2u) << "only the block's uploads are left";
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(other->uploads[i].sequence, pack_->uploads[i].sequence);
        EXPECT_EQ(other->uploads[i].crc, pack_->uploads[i].crc);
        EXPECT_EQ(frags(other->uploads[i]), frags(pack_->uploads[i]));
        EXPECT_EQ(other->uploads[i].bounds.w, pack_->uploads[i].bounds.w);
        // Bounds and cells are not part of the block, so equality here shows that loading rebuilds
        // them from the fragments.
        EXPECT_EQ(other->uploads[i].cells, pack_->uploads[i].cells);
    }
    EXPECT_EQ(other->next_sequence, 3u) << "the next sequence may move down";
    EXPECT_EQ(other->tracked_bounds.w, pack_->tracked_bounds.w);
    // Removes the second upload and misses the first, whose pieces lie at x 64 and x 1000.
    hd_texture_pack_invalidate(other, 0, 0, 64, 64);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(other), 1u) << "the rebuilt grid finds the uploads";
    hd_texture_pack_destroy(other);
}

// A block from its parts: uploads of {sequence, crc, width, height, fragments}.
struct BlockUpload {
    uint64_t sequence;
    // Kept in 32 bits here but written as 16-bit fields.
    uint32_t width, height;
    std::vector<Frag> fragments;
};
// Writes the fields as given and checks nothing, so a case can produce a block that saving would
// not. The counts come from the vectors and always agree with the data that follows.
std::vector<uint8_t> block(uint64_t next, const std::vector<BlockUpload>& uploads, uint32_t version = 1,
                           uint32_t reserved = 0) {
    std::vector<uint8_t> b = {'H', 'D', 'T', '1'};
    add_le32(&b, version);
    add_le32(&b, uint32_t(next));
    add_le32(&b, uint32_t(next >> 32));
    add_le32(&b, uint32_t(uploads.size()));
    add_le32(&b, reserved);
    for (const BlockUpload& u : uploads) {
        add_le32(&b, uint32_t(u.sequence));
        add_le32(&b, uint32_t(u.sequence >> 32));
        // The CRC is an arbitrary number: the valid cases pass with it, so it is not tested
        // against anything.
        add_le32(&b, 0x12345678);
        add_le16(&b, u.width);
        add_le16(&b, u.height);
        add_le32(&b, uint32_t(u.fragments.size()));
        for (const Frag& f : u.fragments)
            for (uint32_t v : {f.x, f.y, f.w, f.h, f.sx, f.sy}) add_le16(&b, v);
    }
    return b;
}

TEST_F(Tracking, StateRefusals) {
    const BlockUpload one{1, 16, 16, {{0, 0, 16, 16, 0, 0}}};
    std::vector<uint8_t> longer = block(2, {one});
    longer.push_back(0);
    std::vector<uint8_t> shorter = block(2, {one});
    shorter.pop_back();
    // All these uploads share one halfword, which is allowed between different uploads. With
    // distinct sequences below 9000, their number is the only ground for refusal.
    std::vector<BlockUpload> many(8193, BlockUpload{0, 1, 1, {{0, 0, 1, 1, 0, 0}}});
    for (size_t i = 0; i < many.size(); ++i) many[i].sequence = i + 1;
    struct Case {
        const char* why;
        std::vector<uint8_t> data;
        int want;
    };
    // Each refused block departs from an acceptable one in a single respect. Examples: source x 9
    // plus width 8 is 17, past the width 16; x 1020 plus width 8 is 1028, past 1024; the
    // overlapping fragments share columns and rows 4 to 7.
    const Case cases[] = {
        {"a valid block", block(2, {one}), 1},
        {"one byte more", longer, 0},
        {"one byte less", shorter, 0},
        {"version 2", block(2, {one}, 2), 0},
        {"reserved not zero", block(2, {one}, 1, 1), 0},
        {"next sequence 0", block(0, {}), 0},
        {"the largest sequence equals the next", block(1, {one}), 0},
        {"8,193 uploads", block(9000, many), 0},
        {"two uploads of one sequence", block(5, {one, one}), 0},
        {"overlapping fragments of one upload", block(2, {{1, 16, 16, {{0, 0, 8, 8, 0, 0}, {4, 4, 8, 8, 4, 4}}}}), 0},
        {"equal fragments in different uploads", block(3, {one, {2, 16, 16, {{0, 0, 16, 16, 0, 0}}}}), 1},
        {"source x equal to the width", block(2, {{1, 16, 16, {{0, 0, 1, 1, 16, 0}}}}), 0},
        {"past the upload's right edge through its source", block(2, {{1, 16, 16, {{0, 0, 8, 1, 9, 0}}}}), 0},
        {"past the right edge of video memory", block(2, {{1, 16, 16, {{1020, 0, 8, 1, 0, 0}}}}), 0},
        {"no fragments", block(2, {{1, 16, 16, {}}}), 0},
        {"sequence 0", block(2, {{0, 16, 16, {{0, 0, 1, 1, 0, 0}}}}), 0},
        {"width 0", block(2, {{1, 0, 16, {{0, 0, 1, 1, 0, 0}}}}), 0},
        {"an empty record", block(1, {}), 1},
        {"too short for a header", std::vector<uint8_t>(23, 0), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hd_texture_pack_tracking_state_check(c.data.data(), c.data.size()), c.want) << c.why;
        // Places a known upload of width 4 at the end of the list before each load. If it is still
        // last afterwards, the refused block replaced nothing.
        upload(300, 300, 4, 4);
        EXPECT_EQ(hd_texture_pack_tracking_state_load(pack_, c.data.data(), c.data.size()), c.want) << c.why;
        if (!c.want) {
            EXPECT_EQ(pack_->uploads.back().width, 4u) << c.why << ": a refused block changes nothing";
        }
    }
    EXPECT_EQ(hd_texture_pack_tracking_state_check(nullptr, 24), 0);
}

TEST_F(Tracking, SavingRefusesMoreUploadsThanTheBlockHolds) {
    std::vector<uint16_t> px(1, 5);
    uint32_t crc;
    // Each upload gets its own halfword across eight rows, so none supersedes another and all
    // 8,192 remain.
    for (int i = 0; i < 8192; ++i)
        ASSERT_EQ(hd_texture_pack_track_upload(pack_, i % 1024, i / 1024, 1, 1, px.data(), 1, &crc), 1);
    uint8_t* data = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(hd_texture_pack_tracking_state_save(pack_, &data, &size), 1);
    std::free(data);
    // Row 100 is untouched so far, which makes this the 8,193rd upload and not a replacement.
    hd_texture_pack_track_upload(pack_, 0, 100, 1, 1, px.data(), 1, &crc);
    // Both outputs are dirty now, since size still has the value from the successful save, so the
    // refusal has to clear them.
    data = reinterpret_cast<uint8_t*>(&size);
    EXPECT_EQ(hd_texture_pack_tracking_state_save(pack_, &data, &size), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
}

// A block at its limits: 8,192 uploads of 32 fragments (262,144 in all), each a column of
// video memory, the fragments of each upload side by side. It must load; one more fragment
// anywhere would overlap.
TEST_F(Tracking, ABlockAtItsLimitsLoads) {
    std::vector<BlockUpload> uploads(8192);
    for (uint32_t i = 0; i < uploads.size(); ++i) {
        uploads[i] = BlockUpload{i + 1, 1024, 512, {}};
        // 32 strips of 32 columns fill the width of 1024 exactly, and the source offsets equal the
        // positions, so they stay inside the upload as well.
        for (uint32_t k = 0; k < 32; ++k) uploads[i].fragments.push_back(Frag{k * 32, 0, 32, 512, k * 32, 0});
    }
    // The next sequence must be above the largest one used, which is 8192.
    std::vector<uint8_t> b = block(8193, uploads);
    EXPECT_EQ(b.size(), 24u + 20u * 8192 + 12u * 262144);
    EXPECT_EQ(hd_texture_pack_tracking_state_check(b.data(), b.size()), 1);
    // The strip stood at 992. At 990 it shares columns 990 and 991 with the strip from 960 to 991
    // and still ends inside video memory, so the overlap is the only fault.
    uploads[8191].fragments[31].x = 990;  // now meets its neighbour
    b = block(8193, uploads);
    EXPECT_EQ(hd_texture_pack_tracking_state_check(b.data(), b.size()), 0);
}

}  // namespace
