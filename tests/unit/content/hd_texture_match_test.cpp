// Draw matching and the decode cache of the Hashes.ini pack: which draws an upload covers, where
// the draw begins in it, the palette hash, and images decoded on the worker within a budget.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "content/hd_texture_pack.h"
#include "content/hd_texture_pack_internal.h"
#include "tests/unit/content/content_test_util.h"
#include "tests/unit/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using content_test::crc_words;
using content_test::png_solid;
using content_test::write_file;

// A deterministic model of the 1024 x 512 halfword video memory, stored row by row. The tests hash
// areas of it themselves and compare the results with what the pack computes from the same words.
struct Vram {
    std::vector<uint16_t> words = std::vector<uint16_t>(1024 * 512);
    Vram() {
        // The multiplier spreads the index so neighbouring words differ, and every run gets the
        // same contents. Bits 16 to 31 of the product are kept: i = 1 gives 0x9E37, i = 2 gives
        // 0x3C6E.
        for (size_t i = 0; i < words.size(); ++i) words[i] = uint16_t(i * 2654435761u >> 16);
    }
    // Copies the area row by row, the order in which an upload's halfwords are passed to the pack.
    // Both axes wrap at the memory's edges.
    std::vector<uint16_t> rect(uint32_t x, uint32_t y, uint32_t w, uint32_t h) const {
        std::vector<uint16_t> out;
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c) out.push_back(words[((y + r) % 512) * 1024 + (x + c) % 1024]);
        return out;
    }
    // A palette is one row of n entries. Running past column 1023 continues at column 0 of the
    // same row, not of the next one, and y is taken modulo 512.
    std::vector<uint16_t> palette(uint32_t x, uint32_t y, uint32_t n) const {
        std::vector<uint16_t> out;
        for (uint32_t i = 0; i < n; ++i) out.push_back(words[(y % 512) * 1024 + (x + i) % 1024]);
        return out;
    }
};

// The pack finds an image by its file name: texture hash, then palette hash, each as eight
// lower-case hex digits. Key 1 with palette 0 becomes 00000001-00000000.png.
std::string key_name(uint32_t texture, uint32_t clut, const char* extension = ".png") {
    char name[40];
    std::snprintf(name, sizeof name, "%08x-%08x%s", texture, clut, extension);
    return name;
}

// Fixture for the match tests. pack_for assigns pack_ without freeing an earlier one, so a test
// calls it at most once. A test that never calls it leaves pack_ null, and TearDown passes that
// null on.
class Matching : public ::testing::Test {
protected:
    // Makes a pack whose one entry is keyed by the upload at (x, y, w, h) and the given palette,
    // tracks that upload and returns its CRC-32.
    uint32_t pack_for(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t clut_hash, int copies = 1) {
        const uint32_t crc = crc_words(vram_.rect(x, y, w, h));
        write_file(dir_ / key_name(crc, clut_hash), png_solid(2, 2, 1, 2, 3));
        // The second file has the same key and differs only in the case of its extension, which
        // makes the entry ambiguous. This needs a case-sensitive file system; elsewhere both names
        // would be one file.
        if (copies > 1) write_file(dir_ / key_name(crc, clut_hash, ".PNG"), png_solid(2, 2, 1, 2, 3));
        char error[128];
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions
        // returning void.
        EXPECT_EQ(hd_texture_pack_create(dir_.path.c_str(), &pack_, error, sizeof error), 1) << error;
        const std::vector<uint16_t> px = vram_.rect(x, y, w, h);
        uint32_t got = 0;
        EXPECT_EQ(hd_texture_pack_track_upload(pack_, int(x), int(y), uint16_t(w), uint16_t(h), px.data(), px.size(), &got), 1);
        // The hash reported for the upload has to equal the one in the file name, or no draw could
        // find the entry.
        EXPECT_EQ(got, crc);
        return crc;
    }
    // The U and V bounds are inclusive. Depth 0 is 4-bit, 1 is 8-bit and 2 is 15-bit. The final
    // 0x80000 is the memory's length in halfwords, 1024 * 512.
    HdTextureDrawQuery query(uint16_t page_x, uint8_t depth, uint8_t u0, uint8_t u1, uint8_t v0, uint8_t v1,
                             uint16_t clut_x = 0, uint16_t clut_y = 480) const {
        return HdTextureDrawQuery{page_x, 0, depth, u0, u1, v0, v1, clut_x, clut_y, vram_.words.data(), 0x80000};
    }
    void TearDown() override { hd_texture_pack_destroy(pack_); }

    test_util::ScratchDir dir_{"hdmatch"};
    Vram vram_;
    HdTexturePack* pack_ = nullptr;
};

TEST_F(Matching, AnUploadCoveringTheDrawMatches) {
    const uint32_t clut = crc_words(vram_.palette(0, 480, 256));
    const uint32_t crc = pack_for(640, 0, 64, 64, clut);
    // An 8-bit draw packs two texels in a halfword, so U 64 to 127 reads columns 32 to 63 of the
    // page, x 672 to 703. The upload spans x 640 to 703, hence the origin of 32.
    const HdTextureDrawQuery q = query(640, 1, 64, 127, 0, 63);
    HdTextureMatch m;
    ASSERT_EQ(hd_texture_pack_match(pack_, &q, &m), 1);
    EXPECT_EQ(m.texture_hash, crc);
    EXPECT_EQ(m.clut_hash, clut);
    EXPECT_EQ(m.origin_x, 32u);
    EXPECT_EQ(m.origin_y, 0u);
    EXPECT_EQ(m.upload_width, 64u);
    EXPECT_EQ(m.upload_height, 64u);
    EXPECT_EQ(m.upload_sequence, 1u);
    EXPECT_EQ(hd_texture_pack_match(pack_, &q, nullptr), 1) << "a null answer record";

    hd_texture_pack_invalidate(pack_, 650, 5, 1, 1);  // in the upload, not in what the draw samples
    EXPECT_EQ(hd_texture_pack_match(pack_, &q, &m), 1);
    // Column 690, row 40 lies inside the sampled x 672 to 703, y 0 to 63, so this single halfword
    // is enough to end the match.
    hd_texture_pack_invalidate(pack_, 690, 40, 1, 1);
    EXPECT_EQ(hd_texture_pack_match(pack_, &q, &m), 0);
    // A miss also clears the record that the previous match filled in.
    EXPECT_EQ(m.file_path, nullptr);
}

TEST_F(Matching, WhereTheDrawBeginsInTheUpload) {
    const uint32_t clut = crc_words(vram_.palette(0, 480, 16));
    pack_for(128, 0, 16, 32, clut);
    // Four texels share a halfword at 4 bits, so U 8 to 23 covers columns 2 to 5. V counts rows
    // directly, so the origin's y is 4.
    HdTextureDrawQuery q = query(128, 0, 8, 23, 4, 9);
    HdTextureMatch m;
    ASSERT_EQ(hd_texture_pack_match(pack_, &q, &m), 1) << "a 4-bit draw at U 8 starts at halfword column 2";
    EXPECT_EQ(m.origin_x, 2u);
    EXPECT_EQ(m.origin_y, 4u);
    q.u_max = 64;  // column 16: past the upload
    EXPECT_EQ(hd_texture_pack_match(pack_, &q, &m), 0);
}

TEST_F(Matching, AWrappedSampledAreaNeedsBothParts) {
    pack_for(0, 0, 256, 16, 0);
    // A minimum U above the maximum means the range wraps: 250 to 255, then 0 to 5. At one texel
    // per halfword, the 256-wide upload covers both parts.
    HdTextureDrawQuery q = query(0, 2, 250, 5, 0, 15, 77, 33);  // 15-bit: the CLUT hash is 0 whatever it says
    EXPECT_EQ(hd_texture_pack_match(pack_, &q, nullptr), 1);
    hd_texture_pack_invalidate(pack_, 3, 3, 1, 1);  // in [0, 5]
    EXPECT_EQ(hd_texture_pack_match(pack_, &q, nullptr), 0);
}

TEST_F(Matching, PaletteHashWrapsAtTheRightEdge) {
    std::vector<uint16_t> want = vram_.palette(1020, 300, 16);
    EXPECT_EQ(want[4], vram_.words[300 * 1024 + 0]) << "the model itself wraps";
    // Depth 0 hashes 16 entries: columns 1020 to 1023, then 0 to 11.
    EXPECT_EQ(hd_texture_hash_clut(vram_.words.data(), 0x80000, 1020, 300, 0), crc_words(want));
    // Row 812 wraps to 300, and depth 1 takes 256 entries.
    EXPECT_EQ(hd_texture_hash_clut(vram_.words.data(), 0x80000, 1020, 812, 1), crc_words(vram_.palette(1020, 300, 256)));
    EXPECT_EQ(hd_texture_hash_clut(vram_.words.data(), 0x80000, 0, 0, 2), 0u);
    // One halfword short of the full memory gives 0, even though this palette would lie within the
    // words supplied.
    EXPECT_EQ(hd_texture_hash_clut(vram_.words.data(), 0x7FFFF, 0, 0, 0), 0u);
    EXPECT_EQ(hd_texture_hash_clut(nullptr, 0x80000, 0, 0, 0), 0u);
}

TEST_F(Matching, AnAmbiguousCoverAndBadInput) {
    pack_for(0, 0, 32, 32, 0, 2);
    HdTextureDrawQuery q = query(0, 2, 0, 31, 0, 31);
    HdTextureMatch m;
    // Filled with junk first, so the zero hash and null path below prove that the call itself
    // cleared them.
    std::memset(&m, 0x33, sizeof m);
    EXPECT_EQ(hd_texture_pack_match(pack_, &q, &m), 2);
    EXPECT_EQ(m.texture_hash, 0u);
    EXPECT_EQ(m.file_path, nullptr);

    // From here each call has one thing wrong; the field broken before is restored first, so every
    // -1 has a single cause.
    q.depth = 3;
    EXPECT_EQ(hd_texture_pack_match(pack_, &q, &m), -1);
    q.depth = 2;
    q.vram_words = 0x7FFFF;
    EXPECT_EQ(hd_texture_pack_match(pack_, &q, &m), -1);
    q.vram_words = 0x80000;
    q.vram = nullptr;
    EXPECT_EQ(hd_texture_pack_match(pack_, &q, &m), -1);
    EXPECT_EQ(hd_texture_pack_match(nullptr, &q, &m), -1);
    // Bits 7 and 8 of a texpage hold the depth: 0x180 gives 3, which is rejected, and 0x100 gives
    // 2.
    EXPECT_EQ(hd_texture_pack_match_draw(pack_, 0x180, 0, 0, 0, 31, 0, 31, vram_.words.data(), 0x80000, &m), -1);
    EXPECT_EQ(hd_texture_pack_match_draw(pack_, 0x100, 0, 0, 0, 31, 0, 31, vram_.words.data(), 0x80000, &m), 2)
        << "texpage 0x100: page 0, 15-bit";
}

// ---- decode cache ----

class Decoding : public ::testing::Test {
protected:
    // Keys 1 to 3 are small valid images of different colours, 4 to 6 cannot be decoded, 9 is
    // ambiguous, and 100 to 139 supply enough work to fill the queue. The files must exist before
    // reload creates the pack.
    void SetUp() override {
        add(1, png_solid(4, 3, 10, 20, 30));
        add(2, png_solid(4, 3, 40, 50, 60));
        add(3, png_solid(4, 3, 70, 80, 90));
        write_file(dir_ / key_name(4, 0), {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
        write_file(dir_ / key_name(5, 0), {});
        write_file(dir_ / key_name(6, 0), {0x89});
        fs::resize_file(dir_ / key_name(6, 0), 0x4000001);  // sparse, one byte over the file limit
        for (uint32_t k = 100; k < 140; ++k) add(k, png_solid(1, 1, 0, 0, 0));
        write_file(dir_ / key_name(9, 0), png_solid(1, 1, 0, 0, 0));
        write_file(dir_ / key_name(9, 0, ".PNG"), png_solid(1, 1, 0, 0, 0));
        reload();
    }
    void TearDown() override { hd_texture_pack_destroy(pack_); }
    // A new pack of the folder, for files added since.
    void reload() {
        hd_texture_pack_destroy(pack_);
        char error[128];
        ASSERT_EQ(hd_texture_pack_create(dir_.path.c_str(), &pack_, error, sizeof error), 1) << error;
    }
    void add(uint32_t key, const std::vector<uint8_t>& png) { write_file(dir_ / key_name(key, 0), png); }

    // Asks until the answer is no longer "not yet", at most 30 s.
    int settle(uint32_t key) {
        // Each poll is itself a request, so a key refused by a full queue is asked for again until
        // it gets in. A result of 0 means the time ran out.
        for (int i = 0; i < 3000; ++i) {
            const int r = hd_texture_pack_request_decode(pack_, key, 0);
            if (r != 0) return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }

    test_util::ScratchDir dir_{"hddecode"};
    HdTexturePack* pack_ = nullptr;
};

TEST_F(Decoding, RequestThenAcquire) {
    HdTexturePixels px;
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack_, 1, 0, &px), 0) << "never asked for";
    EXPECT_EQ(hd_texture_pack_request_decode(pack_, 1, 0), 0);
    ASSERT_EQ(settle(1), 1);
    ASSERT_EQ(hd_texture_pack_acquire_decoded(pack_, 1, 0, &px), 1);
    EXPECT_EQ(px.width, 4u);
    EXPECT_EQ(px.height, 3u);
    // Four pixels of four bytes each. The whole image is 48 bytes, so indices 46 and 47 below are
    // the last pixel's blue and alpha.
    EXPECT_EQ(px.stride, 16u);
    EXPECT_EQ(px.pixels[0], 10);
    EXPECT_EQ(px.pixels[4 * 12 - 2], 30);
    EXPECT_EQ(px.pixels[4 * 12 - 1], 255);
    hd_texture_pixels_release(&px);
    EXPECT_EQ(px.lease, nullptr);
    hd_texture_pixels_release(nullptr);
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack_, 1, 0, nullptr), -1);
    EXPECT_EQ(hd_texture_pack_acquire_decoded(nullptr, 1, 0, &px), -1);
}

TEST_F(Decoding, UnusableFilesFailOnceAndForAll) {
    for (uint32_t key : {4u, 5u, 6u}) {
        hd_texture_pack_request_decode(pack_, key, 0);
        EXPECT_EQ(settle(key), -1) << key;
        HdTexturePixels px;
        EXPECT_EQ(hd_texture_pack_acquire_decoded(pack_, key, 0, &px), -1) << key;
        // The failed item stays in the cache, and later requests are answered from it.
        EXPECT_EQ(pack_->decode.items.at(hd_key(key, 0)).state, HD_DECODE_FAILED) << key << ": no second attempt";
    }
    // These are refused before an item is created, so unknown keys don't make the cache grow.
    for (uint32_t key : {9u, 999u}) {
        EXPECT_EQ(hd_texture_pack_request_decode(pack_, key, 0), -1) << "ambiguous or without an entry";
        EXPECT_EQ(pack_->decode.items.count(hd_key(key, 0)), 0u);
    }
    EXPECT_EQ(hd_texture_pack_request_decode(nullptr, 1, 0), -1);
}

TEST_F(Decoding, TheQueueHoldsThirtyTwo) {
    // The worker is held back (marked started without a thread) so the queue fills.
    pack_->decode.started = true;
    // Keys 100 to 131 are exactly 32 requests. No worker thread exists yet, so nothing leaves the
    // queue and the checks below can read it without the lock.
    for (uint32_t k = 100; k < 132; ++k) EXPECT_EQ(hd_texture_pack_request_decode(pack_, k, 0), 0);
    EXPECT_EQ(hd_texture_pack_request_decode(pack_, 132, 0), 0) << "refused quietly";
    EXPECT_EQ(pack_->decode.queue.size(), 32u);
    EXPECT_EQ(pack_->decode.items.count(hd_key(132, 0)), 0u) << "the 33rd is not queued";
    {
        // The lock is held while the worker is started by hand, and the block releases it before
        // settle makes its requests.
        PsxMutexGuard guard(&pack_->decode.lock);
        ASSERT_TRUE(hd_decode_cache_start_worker(&pack_->decode));
    }
    EXPECT_EQ(settle(131), 1);
    EXPECT_EQ(settle(132), 1) << "asked again once the queue drained";
}

TEST_F(Decoding, TheBudget) {
    // The comma operator makes the request first and discards its answer; the extra parentheses
    // keep the pair a single macro argument.
    ASSERT_EQ((hd_texture_pack_request_decode(pack_, 1, 0), settle(1)), 1);
    ASSERT_EQ((hd_texture_pack_request_decode(pack_, 2, 0), settle(2)), 1);
    HdTexturePixels kept;
    ASSERT_EQ(hd_texture_pack_acquire_decoded(pack_, 1, 0, &kept), 1);

    const uint64_t image = 4 * 3 * 4;
    hd_texture_pack_set_decode_budget(pack_, 2 * image);  // room for two
    // A request for a ready image counts as a use. With 1 refreshed, 2 is the oldest, so when 3
    // brings the total to 144 bytes against a budget of 96, 2 is evicted.
    EXPECT_EQ(hd_texture_pack_request_decode(pack_, 1, 0), 1);  // 1 is now the more recent
    ASSERT_EQ((hd_texture_pack_request_decode(pack_, 3, 0), settle(3)), 1);
    EXPECT_EQ(pack_->decode.items.count(hd_key(2, 0)), 0u) << "the least recently used went";
    EXPECT_EQ(hd_texture_pack_request_decode(pack_, 1, 0), 1);

    hd_texture_pack_set_decode_budget(pack_, 0);
    EXPECT_EQ(pack_->decode.used, 0u) << "every ready image goes at once";
    EXPECT_EQ(hd_texture_pack_request_decode(pack_, 2, 0), -1) << "decoding is off";
    EXPECT_EQ(kept.pixels[1], 20) << "a lease outlives the eviction";
    hd_texture_pixels_release(&kept);
}

TEST_F(Decoding, TheDefaultBudgetHoldsFourThousandSquare) {
    // 4096 * 4096 * 4 is 67,108,864 bytes, the whole budget, so even the 48 bytes of key 1 must
    // go. One more row adds 16,384 bytes and can never fit.
    add(7, png_solid(4096, 4096, 1, 1, 1));
    add(8, png_solid(4096, 4097, 1, 1, 1));
    reload();
    ASSERT_EQ((hd_texture_pack_request_decode(pack_, 1, 0), settle(1)), 1);
    ASSERT_EQ((hd_texture_pack_request_decode(pack_, 7, 0), settle(7)), 1) << "exactly 64 MiB";
    EXPECT_EQ(pack_->decode.items.count(hd_key(1, 0)), 0u) << "after evicting everything else";
    EXPECT_EQ((hd_texture_pack_request_decode(pack_, 8, 0), settle(8)), -1) << "4,096 x 4,097";
}

TEST_F(Decoding, LeasesOutliveThePack) {
    ASSERT_EQ((hd_texture_pack_request_decode(pack_, 2, 0), settle(2)), 1);
    HdTexturePixels px;
    ASSERT_EQ(hd_texture_pack_acquire_decoded(pack_, 2, 0, &px), 1);
    // Leaves work waiting so that destroy runs with a busy worker.
    for (uint32_t k = 100; k < 120; ++k) hd_texture_pack_request_decode(pack_, k, 0);
    hd_texture_pack_destroy(pack_);  // returns after the decode in progress, the rest undone
    // Keeps TearDown from destroying the same pack again.
    pack_ = nullptr;
    EXPECT_EQ(px.pixels[0], 40);
    hd_texture_pixels_release(&px);

    HdTexturePack* idle = nullptr;
    char error[64];
    ASSERT_EQ(hd_texture_pack_create(dir_.path.c_str(), &idle, error, sizeof error), 1);
    hd_texture_pack_destroy(idle);  // no worker was started
}

// Run once more by the test command under a 1 GiB address-space limit: a small PNG announcing
// 30,000 x 30,000 pixels must end failed, not take the memory it announces.
TEST_F(Decoding, AHugeHeaderEndsFailedWithoutItsMemory) {
    // The data inflates to 4,096 bytes, while the announced size at four bytes per pixel would be
    // 3,600,000,000.
    std::vector<uint8_t> idat = content_test::deflate_bytes(std::vector<uint8_t>(4096, 0));
    write_file(dir_ / key_name(10, 0), content_test::png_raw(30000, 30000, 8, 6, 0, idat));
    // A separate pack, because pack_ was created before this file was written. settle polls pack_,
    // so the wait is spelled out below.
    HdTexturePack* pack = nullptr;
    char error[64];
    ASSERT_EQ(hd_texture_pack_create(dir_.path.c_str(), &pack, error, sizeof error), 1);
    hd_texture_pack_request_decode(pack, 10, 0);
    for (int i = 0; i < 3000 && hd_texture_pack_request_decode(pack, 10, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Asking once more tells a real failure, -1, from a loop that merely ran out of time at 0.
    EXPECT_EQ(hd_texture_pack_request_decode(pack, 10, 0), -1);
    hd_texture_pack_destroy(pack);
}

}  // namespace
