// Replacement files a pack leaves out: each reason, the one line per file and reason, the counts
// the debug report reads, and the folders both pack kinds meet while they scan.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "content/hd_texture_pack.h"
#include "content/tessel_texture_pack.h"
#include "content/texture_skip.h"
#include "tests/unit/content/content_test_util.h"
#include "tests/unit/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using content_test::png_raw;
using content_test::png_solid;
using content_test::write_file;

class TextureSkip : public ::testing::Test {
protected:
    void SetUp() override { texture_skip_forget(); }
    void TearDown() override { texture_skip_forget(); }
    std::vector<uint64_t> counts() const {
        uint64_t c[TEXTURE_SKIP_REASONS];
        texture_skip_counts(c);
        return std::vector<uint64_t>(c, c + TEXTURE_SKIP_REASONS);
    }
    static std::string line(const fs::path& p, const std::string& detail) {
        return "morvex: texture pack: left out " + p.string() + ": " + detail + "\n";
    }

    test_util::ScratchDir dir_{"texskip"};
};

TEST_F(TextureSkip, EachReasonGetsItsLineAndCount) {
    const std::vector<uint8_t> png = png_solid(8, 8, 1, 2, 3);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool folder;
        uint64_t max_file, budget;
        TextureSkipReason reason;
        std::string detail;
    } cases[] = {
        {"folder.png", {}, true, 1000, 1u << 20, TEXTURE_SKIP_NOT_FILE, "is a folder, not an image file"},
        {"empty.png", {}, false, 1000, 1u << 20, TEXTURE_SKIP_EMPTY, "is empty"},
        {"long.png", std::vector<uint8_t>(1001, 7), false, 1000, 1u << 20, TEXTURE_SKIP_TOO_LARGE,
         "is larger than 1000 bytes"},
        {"words.png", {'h', 'e', 'l', 'l', 'o'}, false, 1000, 1u << 20, TEXTURE_SKIP_NOT_IMAGE,
         "texture image must be PNG, JPEG, or WebP"},
        {"cut.png", std::vector<uint8_t>(png.begin(), png.begin() + long(png.size() / 2)), false, 1000, 1u << 20,
         TEXTURE_SKIP_CUT, "malformed PNG/JPEG texture image payload"},
        {"wide.png", png_raw(8193, 1, 8, 6, 0, {}), false, 1000, 64u << 20, TEXTURE_SKIP_TOO_LARGE,
         "texture image dimensions exceed 8192 pixels per side"},
        {"many.png", png_raw(4097, 4096, 8, 6, 0, {}), false, 1000, 64u << 20, TEXTURE_SKIP_TOO_LARGE,
         "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
        {"budget.png", png, false, 1000, 255, TEXTURE_SKIP_OVER_BUDGET,
         "its 256 bytes of pixels do not fit the decode budget of 255 bytes"},
    };
    std::vector<uint64_t> want(TEXTURE_SKIP_REASONS, 0);
    for (const Case& c : cases) {
        const fs::path p = dir_ / c.name;
        if (c.folder)
            fs::create_directories(p);
        else
            write_file(p, c.bytes);
        DecodedTextureImage out;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(texture_skip_load_image(p.string(), c.max_file, c.budget, &out)) << c.name;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), line(p, c.detail)) << c.name;
        ++want[c.reason];
        EXPECT_EQ(counts(), want) << c.name;
    }
    DecodedTextureImage out;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(texture_skip_load_image((dir_ / "none.png").string(), 1000, 1u << 20, &out));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), line(dir_ / "none.png", "no longer exists"));
    write_file(dir_ / "good.png", png);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(texture_skip_load_image((dir_ / "good.png").string(), 1000, 256, &out)) << "exactly the budget";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(out.width, 8u);
}

TEST_F(TextureSkip, OneLinePerFileAndReasonInARun) {
    const fs::path p = dir_ / "x.png";
    write_file(p, {});
    DecodedTextureImage out;
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) texture_skip_load_image(p.string(), 1000, 1u << 20, &out);
    write_file(p, {'n', 'o'});  // the author saves something else under the name
    texture_skip_load_image(p.string(), 1000, 1u << 20, &out);
    texture_skip_load_image(p.string(), 1000, 1u << 20, &out);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              line(p, "is empty") + line(p, "texture image must be PNG, JPEG, or WebP"));
    const std::vector<uint64_t> c = counts();
    EXPECT_EQ(c[TEXTURE_SKIP_EMPTY], 1u);
    EXPECT_EQ(c[TEXTURE_SKIP_NOT_IMAGE], 1u);
    texture_skip_forget();
    EXPECT_EQ(counts(), std::vector<uint64_t>(TEXTURE_SKIP_REASONS, 0));
}

// A folder whose name is a replacement's is no entry of either pack kind, and says so.
TEST_F(TextureSkip, FoldersNamedAsReplacementsAreSaidAtTheScan) {
    const fs::path hashes = dir_ / "hashes";
    write_file(hashes / "0000abcd-00000000.png", png_solid(4, 4, 1, 2, 3));
    fs::create_directories(hashes / "0000abce-00000000.png");
    const fs::path tessel_folder = dir_ / "tessel" / "replacements" / "texupload-C16-0123456789ABCDEF-64x64-0-0-64x64.png";
    fs::create_directories(tessel_folder);
    fs::create_directories(dir_ / "tessel" / "replacements" / "art");  // a folder of another name says nothing

    ::testing::internal::CaptureStderr();
    HdTexturePack* hp = nullptr;
    char error[256];
    ASSERT_EQ(hd_texture_pack_create(hashes.c_str(), &hp, error, sizeof error), 1) << error;
    TesselTexturePack* tp = nullptr;
    ASSERT_EQ(tessel_texture_pack_create((dir_ / "tessel").c_str(), &tp, error, sizeof error), 1) << error;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              line(hashes / "0000abce-00000000.png", "is a folder, not an image file") +
                  line(tessel_folder, "is a folder, not an image file"));
    HdTexturePackInfo hi{};
    hd_texture_pack_get_info(hp, &hi);
    EXPECT_EQ(hi.replacements, 1u);
    TesselTexturePackInfo ti{};
    tessel_texture_pack_get_info(tp, &ti);
    EXPECT_EQ(ti.replacements, 0u);
    EXPECT_EQ(counts()[TEXTURE_SKIP_NOT_FILE], 2u);
    hd_texture_pack_destroy(hp);
    tessel_texture_pack_destroy(tp);
}

}  // namespace
