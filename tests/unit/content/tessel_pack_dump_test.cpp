// Texture dumping: what a draw leaves to dump, the names and pixels of the dump files, the PNG
// they are written as, and the failures that stop dumping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/content/tessel_test_util.h"

namespace {

namespace fs = std::filesystem;
using tessel_test::DumpPng;
using tessel_test::PackTest;
using tessel_test::files_in;
using tessel_test::query;
using tessel_test::read_dump_png;
using tessel_test::xxh3_words;

// Spreads 5 bits over 0 to 255 with rounding: 16 gives (4080 + 15) / 31 = 132, and 31 gives 255.
// The mask lets callers pass a colour shifted by 5 or 10 without clearing the higher bits.
uint8_t widen(uint32_t v) { return uint8_t(((v & 31) * 255 + 15) / 31); }

class TesselDump : public PackTest {
protected:
    void SetUp() override {
        // Flushing needs an encoder to be installed. The test that goes without one takes it out
        // again.
        real_png_writer();
        // The palette at (0, 480): colour 0 is 0, odd colours carry bit 15.
        for (uint32_t i = 0; i < 256; ++i)
            vram_[480 * 1024 + i] = i == 0 ? 0 : uint16_t((i * 2654435761u >> 9) & 0x7FFF) | (i & 1 ? 0x8000 : 0);
    }
    fs::path dumps() const { return dir_ / "pack" / "dumps"; }
    // A P4 texture of w x h texels at (x, y), its indices from `index`.
    template <typename F>
    void p4_texture(uint32_t x, uint32_t y, uint32_t w, uint32_t h, F index) {
        // The width should be a multiple of 4, as w / 4 drops the texels of a halfword that is not
        // full.
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t hw = 0; hw < w / 4; ++hw) {
                uint16_t word = 0;
                // The leftmost texel goes in the lowest four bits: indices 1, 2, 3, 4 give the
                // halfword 0x4321.
                for (uint32_t t = 0; t < 4; ++t) word |= uint16_t((index(hw * 4 + t, r) & 15) << (4 * t));
                vram_[(y + r) * 1024 + x + hw] = word;
            }
    }
    // Gives 1 when the draw adds something to dump, 0 when it does not and -1 on failure. The
    // message is emptied first so that one from an earlier call is not taken for this one's.
    int draw(const HdTextureDrawQuery& q, int semi = 0) {
        error_[0] = '\0';
        return tessel_texture_pack_dump_draw(pack_, &q, semi, error_, sizeof error_);
    }
    int flush() {
        error_[0] = '\0';
        return tessel_texture_pack_flush_dumps(pack_, error_, sizeof error_);
    }
    // The one dump's name and picture.
    std::pair<TesselTextureKey, DumpPng> only_dump() {
        const std::vector<std::string> names = files_in(dumps());
        // An ASSERT cannot be used in a function that returns a value, so the check below returns
        // an empty result before names[0] could be read from an empty list.
        EXPECT_EQ(names.size(), 1u);
        TesselTextureKey key{};
        if (names.size() != 1) return {key, DumpPng{}};
        EXPECT_EQ(tessel_texture_parse_name(names[0].c_str(), &key), 1) << names[0];
        return {key, read_dump_png(dumps() / names[0])};
    }
};

TEST_F(TesselDump, ATextureDrawnOnceIsDumpedOnce) {
    p4_texture(64, 0, 16, 16, [](uint32_t t, uint32_t r) { return 2 + (t + r) % 11; });  // indices 2..12
    open();
    // Uploads are measured in halfwords and draws in texels: 4 halfwords of P4 are the 16 texels
    // sampled below.
    ASSERT_EQ(upload(64, 0, 4, 16), 1);
    const HdTextureDrawQuery q = query(vram_, 64, 0, 0, 0, 15, 0, 15);
    EXPECT_EQ(draw(q), 1);
    EXPECT_EQ(draw(q), 0) << "nothing new";
    EXPECT_EQ(info().pending_dump_sources, 1u);
    EXPECT_EQ(info().pending_observations, 1u);
    EXPECT_FALSE(fs::exists(dumps())) << "nothing written before a flush";
    ASSERT_EQ(flush(), 1) << error_;
    EXPECT_EQ(info().pending_dump_sources, 0u);
    EXPECT_EQ(info().dumped_textures, 1u);

    const auto [key, png] = only_dump();
    EXPECT_EQ(key.kind, TESSEL_KIND_TEXUPLOAD);
    EXPECT_EQ(key.format, TESSEL_FORMAT_P4);
    // The hash covers the raw 4 x 16 halfwords of VRAM, not the decoded colours.
    EXPECT_EQ(key.hash, xxh3_words(tessel_test::rect_words(vram_, 64, 0, 4, 16)));
    // Width and height are those of the upload in halfwords, while w and h further down are the
    // sampled region in texels, hence 4 against 16.
    EXPECT_EQ(key.width, 4);
    EXPECT_EQ(key.height, 16);
    EXPECT_EQ(key.w, 16);
    EXPECT_EQ(key.h, 16);
    EXPECT_EQ(key.palette_min, 2);
    EXPECT_EQ(key.palette_max, 12);
    // The range 2..12 gives a count of 12 - 2 + 1 = 11, but the words hashed are entries 0 to 10,
    // not 2 to 12. Starting at entry 2 would change the names of the dumps.
    EXPECT_EQ(key.palette_hash, xxh3_words(tessel_test::rect_words(vram_, 0, 480, 11, 1)))
        << "11 words from the palette's first";
    EXPECT_EQ(key.st, 0);
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, 16u);
    EXPECT_EQ(png.height, 16u);
    EXPECT_EQ(png.depth, 8);
    EXPECT_EQ(png.colour, 6);
    EXPECT_EQ(png.idat_chunks, 1);
    for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t t = 0; t < 16; ++t) {
            // The picture has to use the real indices, 2 and up, even though the palette hash
            // starts at entry 0.
            const uint16_t c = vram_[480 * 1024 + 2 + (t + r) % 11];
            const uint8_t* px = &png.rgba[(r * 16 + t) * 4];
            ASSERT_EQ(px[0], widen(c)) << t << "," << r;
            ASSERT_EQ(px[1], widen(c >> 5));
            ASSERT_EQ(px[2], widen(c >> 10));
            ASSERT_EQ(px[3], 255) << "opaque draws keep every colour opaque";
        }

    // The flush ended the earlier observation, so the same draw counts as new. The pack still
    // remembers the name, so no second file comes of it.
    EXPECT_EQ(draw(q), 1) << "observed anew after the flush";
    ASSERT_EQ(flush(), 1) << error_;
    EXPECT_EQ(files_in(dumps()).size(), 1u) << "a name dumped before is not written again";
}

// The same texture is dumped with the palette range reduced and then in full. Two P8 texels share
// a halfword, the left one in the low byte.
TEST_F(TesselDump, TheNamedPaletteRange) {
    // P8: 16 x 16 texels (8 x 16 halfwords) at (128, 0), indices 3..9.
    for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t hw = 0; hw < 8; ++hw)
            vram_[r * 1024 + 128 + hw] = uint16_t((3 + (hw + r) % 7) | (3 + (hw * 3 + r) % 7) << 8);
    open();
    ASSERT_EQ(upload(128, 0, 8, 16), 1);
    ASSERT_EQ(draw(query(vram_, 128, 0, 1, 0, 15, 0, 15)), 1);
    ASSERT_EQ(flush(), 1) << error_;
    auto [key, png] = only_dump();
    EXPECT_EQ(key.format, TESSEL_FORMAT_P8);
    EXPECT_EQ(key.palette_min, 3);
    EXPECT_EQ(key.palette_max, 9);
    // 9 - 3 + 1 = 7 entries, again counted from the palette's first.
    EXPECT_EQ(key.palette_hash, xxh3_words(tessel_test::rect_words(vram_, 0, 480, 7, 1)));
    EXPECT_NE(files_in(dumps())[0].find("-P3-9.png"), std::string::npos);

    // The full range gives a different name, so the first file would stay beside the second and
    // only_dump() would find two.
    fs::remove_all(dumps());
    config("ReducePaletteRange: off\n");
    open();
    ASSERT_EQ(upload(128, 0, 8, 16), 1);
    ASSERT_EQ(draw(query(vram_, 128, 0, 1, 0, 15, 0, 15)), 1);
    ASSERT_EQ(flush(), 1) << error_;
    std::tie(key, png) = only_dump();
    // With the reduction off, the indices in use no longer matter: the name gives 0 to 255 and the
    // hash covers all 256 entries.
    EXPECT_EQ(key.palette_min, 0);
    EXPECT_EQ(key.palette_max, 255);
    EXPECT_EQ(key.palette_hash, xxh3_words(tessel_test::rect_words(vram_, 0, 480, 256, 1)));
}

TEST_F(TesselDump, SemiTransparentDrawsCodeAlpha) {
    // Every row holds the indices 0 to 15, so checking the first row of the picture covers each
    // colour.
    p4_texture(64, 0, 16, 16, [](uint32_t t, uint32_t) { return t; });  // colour 0 and odd (bit 15) colours
    open();
    ASSERT_EQ(upload(64, 0, 4, 16), 1);
    const HdTextureDrawQuery q = query(vram_, 64, 0, 0, 0, 15, 0, 15);
    ASSERT_EQ(draw(q, 0), 1);
    // The second draw alters the existing observation instead of adding another, which is why one
    // file is expected afterwards.
    EXPECT_EQ(draw(q, 1), 1) << "a semi-transparent draw changes the observation";
    ASSERT_EQ(flush(), 1) << error_;
    auto [key, png] = only_dump();
    EXPECT_EQ(key.st, 1);
    EXPECT_NE(files_in(dumps())[0].find("texupload-STP4-"), std::string::npos);
    ASSERT_TRUE(png.ok);
    for (uint32_t t = 0; t < 16; ++t) {
        const uint16_t c = vram_[480 * 1024 + t];
        // The zero word becomes fully transparent, a colour with bit 15 set gets 143, and the rest
        // stay opaque. So texel 0 gives 0, texel 1 gives 143 and texel 2 gives 255.
        const uint8_t want = c == 0 ? 0 : (c & 0x8000) ? 143 : 255;
        EXPECT_EQ(png.rgba[t * 4 + 3], want) << "texel " << t;
    }

    fs::remove_all(dumps());
    // With this option the same semi-transparent draw loses its mark in the name, and even colour
    // 0 comes out opaque.
    config("DumpTextureForceAlphaChannel: true\n");
    open();
    ASSERT_EQ(upload(64, 0, 4, 16), 1);
    ASSERT_EQ(draw(q, 1), 1);
    ASSERT_EQ(flush(), 1) << error_;
    std::tie(key, png) = only_dump();
    EXPECT_EQ(key.st, 0);
    for (uint32_t t = 0; t < 16; ++t) EXPECT_EQ(png.rgba[t * 4 + 3], 255);
}

TEST_F(TesselDump, ThresholdsAndDirectColour) {
    open();
    ASSERT_EQ(upload(64, 0, 3, 16), 1);
    ASSERT_EQ(upload(128, 0, 16, 16), 1);
    // 3 halfwords are 12 texels. The draw is still observed and gives 1, because the width is
    // judged only when the dump is finalised.
    ASSERT_EQ(draw(query(vram_, 64, 0, 0, 0, 11, 0, 15)), 1);
    // Direct colour, in contrast, is turned down at the draw itself.
    ASSERT_EQ(draw(query(vram_, 128, 0, 2, 0, 15, 0, 15)), 0) << "C16 is not dumped by default";
    ASSERT_EQ(flush(), 1) << error_;
    EXPECT_FALSE(fs::exists(dumps())) << "12 texels are narrower than the threshold";

    // A threshold of 4 lets the 12 texels through, and the C16 texture now counts too, which makes
    // two files.
    config("DumpC16Textures: on\nDumpTextureWidthThreshold: 4\n");
    open();
    ASSERT_EQ(upload(64, 0, 3, 16), 1);
    ASSERT_EQ(upload(128, 0, 16, 16), 1);
    ASSERT_EQ(draw(query(vram_, 64, 0, 0, 0, 11, 0, 15)), 1);
    ASSERT_EQ(draw(query(vram_, 128, 0, 2, 0, 15, 0, 15)), 1);
    ASSERT_EQ(flush(), 1) << error_;
    EXPECT_EQ(files_in(dumps()).size(), 2u);
}

TEST_F(TesselDump, TexturePages) {
    config("DumpTexturePages: yes\n");
    open();
    // No upload comes first: in this mode the draw takes its snapshot of the page straight from
    // VRAM.
    const HdTextureDrawQuery q = query(vram_, 128, 256, 1, 16, 47, 8, 23);
    ASSERT_EQ(draw(q), 1);
    ASSERT_EQ(pack_->page_sources.size(), 1u);
    // The rectangle is in halfwords. 128 of them hold the 256 texels of a P8 page, whatever part
    // the draw sampled.
    EXPECT_TRUE(pack_->page_sources[0].source->rect == (TesselRect{128, 256, 128, 256}));
    // Another region of the same page with the same palette adds to the observation but needs no
    // new snapshot.
    ASSERT_EQ(draw(query(vram_, 128, 256, 1, 0, 15, 0, 15)), 1);
    EXPECT_EQ(pack_->page_sources.size(), 1u) << "the page is reused";
    ASSERT_EQ(draw(query(vram_, 128, 256, 1, 0, 15, 0, 15, 16, 480)), 1);
    EXPECT_EQ(pack_->page_sources.size(), 2u) << "another palette, another page snapshot";
    // The point (200, 300) lies inside 128..255 by 256..511, so a write of one halfword drops both
    // snapshots.
    tessel_texture_pack_invalidate(pack_, 200, 300, 1, 1);
    EXPECT_TRUE(pack_->page_sources.empty()) << "a write in the page drops it";
    ASSERT_EQ(flush(), 1) << error_;
    // Dropping a snapshot does not lose what was observed on it: both dumps are still written.
    EXPECT_EQ(files_in(dumps()).size(), 2u);

    fs::remove_all(dumps());
    config("DumpTexturePages: yes\nDumpFullTexturePages: yes\n");
    open();
    ASSERT_EQ(draw(q), 1);
    ASSERT_EQ(flush(), 1) << error_;
    auto [key, png] = only_dump();
    EXPECT_EQ(key.kind, TESSEL_KIND_TEXPAGE);
    // The draw sampled 32 x 16 texels, but the full-page option widens the dump to the whole 256 x
    // 256.
    EXPECT_EQ(key.w, 256);
    EXPECT_EQ(key.h, 256);
    EXPECT_EQ(key.hash, xxh3_words(tessel_test::rect_words(vram_, 128, 256, 128, 256)));
    EXPECT_EQ(png.width, 256u);
    EXPECT_EQ(png.height, 256u);
}

TEST_F(TesselDump, LargeImagesSpanSeveralStoredBlocks) {
    open();
    ASSERT_EQ(upload(0, 0, 64, 64), 1);  // 256 x 64 texels: 64 rows of 1 + 1,024 bytes
    ASSERT_EQ(draw(query(vram_, 0, 0, 0, 0, 255, 0, 63)), 1);
    ASSERT_EQ(flush(), 1) << error_;
    const auto [key, png] = only_dump();
    ASSERT_TRUE(png.ok);
    // A stored deflate block holds at most 65,535 bytes. 64 rows of 1,025 bytes are 65,600, which
    // leaves 65 for a second block, the only one marked final.
    EXPECT_EQ(png.blocks, (std::vector<size_t>{65535, 64 * 1025 - 65535}));
    EXPECT_EQ(png.finals, (std::vector<uint8_t>{0, 1}));
    EXPECT_EQ(png.rgba.size(), 256u * 64 * 4);
}

TEST_F(TesselDump, AnExistingDumpIsLeftAlone) {
    open();
    ASSERT_EQ(upload(64, 0, 4, 16), 1);
    ASSERT_EQ(draw(query(vram_, 64, 0, 0, 0, 15, 0, 15)), 1);
    ASSERT_EQ(flush(), 1) << error_;
    const std::string name = files_in(dumps())[0];
    // Other contents under the same name make any rewrite visible.
    content_test::write_text(dumps() / name, "not a PNG");
    // The new pack does not know the name, so only the file found on disk can keep it from
    // writing.
    open();  // a new pack: a new history
    ASSERT_EQ(upload(64, 0, 4, 16), 1);
    ASSERT_EQ(draw(query(vram_, 64, 0, 0, 0, 15, 0, 15)), 1);
    ASSERT_EQ(flush(), 1) << error_;
    EXPECT_EQ(files_in(dumps()), std::vector<std::string>{name}) << "no temporary file stays";
    std::FILE* f = std::fopen((dumps() / name).c_str(), "rb");
    char text[16] = {};
    ASSERT_TRUE(f);
    EXPECT_EQ(std::fread(text, 1, sizeof text, f), 9u);
    std::fclose(f);
    EXPECT_STREQ(text, "not a PNG");
}

TEST_F(TesselDump, AFolderThatCannotBeMadeStopsDumpingUntilReset) {
    // A plain file in the way makes creating the folder fail whatever rights the tests run with.
    content_test::write_text(dir_ / "pack" / "dumps", "a file where the folder goes");
    open();
    ASSERT_EQ(upload(64, 0, 4, 16), 1);
    const HdTextureDrawQuery q = query(vram_, 64, 0, 0, 0, 15, 0, 15);
    ASSERT_EQ(draw(q), 1);
    EXPECT_EQ(flush(), -1);
    const std::string prefix = "cannot create texture dump directory: ";
    // The system's part of the message varies, so the fixed prefix is compared and the rest need
    // only be there.
    EXPECT_EQ(std::string(error_).rfind(prefix, 0), 0u) << error_;
    EXPECT_GT(std::strlen(error_), prefix.size()) << "with the system's text";
    const std::string message = error_;
    // The failure is kept: later draws are refused with the same message, and the pack's
    // information repeats it.
    EXPECT_EQ(draw(q), -1);
    EXPECT_EQ(error_, message);
    EXPECT_EQ(draw(q), -1) << "until reset";
    EXPECT_NE(std::string(info().message).find(message), std::string::npos);

    fs::remove(dir_ / "pack" / "dumps");
    tessel_texture_pack_reset_dump(pack_);
    // Either 0 or 1 will do here; what counts is that the refusal is over. The upload after it
    // makes sure there is something new to dump.
    EXPECT_GE(draw(q), 0) << error_;
    ASSERT_EQ(upload(64, 0, 4, 16), 1);
    ASSERT_EQ(draw(q), 1) << error_;
    EXPECT_EQ(flush(), 1) << error_;
    EXPECT_EQ(files_in(dumps()).size(), 1u);
}

TEST_F(TesselDump, WithoutAnEncoderADumpFails) {
    tessel_texture_pack_set_links(nullptr);
    open();
    ASSERT_EQ(upload(64, 0, 4, 16), 1);
    // A draw does not need the encoder, so the lack of one comes out at the flush.
    ASSERT_EQ(draw(query(vram_, 64, 0, 0, 0, 15, 0, 15)), 1);
    EXPECT_EQ(flush(), -1);
    EXPECT_STREQ(error_, "cannot write texture dump PNG");
    EXPECT_TRUE(files_in(dumps()).empty()) << "the temporary file went";
}

TEST_F(TesselDump, ObservationsBeyondTheBudgetFinaliseTheOldest) {
    open();
    ASSERT_EQ(upload(64, 0, 1, 16), 1);  // 4 texels wide: below the threshold, nothing is written
    for (uint32_t k = 0; k < 8193; ++k) {
        // Each k gets its own palette position, 64 to a VRAM line in steps of 16, so each draw is
        // a separate observation. The last, k = 8192, uses (0, 128).
        const HdTextureDrawQuery q = query(vram_, 64, 0, 0, 0, 3, 0, 15, uint16_t((k % 64) * 16), uint16_t(k / 64));
        ASSERT_EQ(draw(q), 1) << k << ": " << error_;
    }
    // The limit ends all 8,192 observations of the snapshot together, not one at a time, and the
    // new draw is the only one left.
    EXPECT_EQ(pack_->observation_count, 1u) << "the 8,193rd finalised the snapshot's 8,192";
    EXPECT_STREQ(info().message, "");
}

TEST_F(TesselDump, DrawsThatLeaveNothing) {
    open();
    EXPECT_EQ(tessel_texture_pack_dump_draw(nullptr, nullptr, 0, error_, sizeof error_), -1);
    EXPECT_EQ(draw(query(vram_, 960, 0, 1, 0, 0, 0, 0)), 0) << "no sampled region";
    // This must come before the upload, which would give the draw something to observe.
    EXPECT_EQ(draw(query(vram_, 64, 0, 0, 0, 15, 0, 15)), 0) << "nothing tracked there";
    ASSERT_EQ(upload(64, 0, 4, 16), 1);
    // Palettes start at multiples of 16 halfwords, and 8 is not one.
    EXPECT_EQ(draw(query(vram_, 64, 0, 0, 0, 15, 0, 15, 8, 480)), 0) << "a palette off its grid";
    // With nothing pending, a flush and a checkpoint both succeed.
    EXPECT_EQ(flush(), 1);
    EXPECT_EQ(tessel_texture_pack_flush_dumps(nullptr, error_, sizeof error_), -1);
    EXPECT_EQ(tessel_texture_pack_checkpoint_dumps(pack_, error_, sizeof error_), 1);
}

}  // namespace
