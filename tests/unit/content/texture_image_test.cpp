// The texture image decoder: recognising the encoding by its bytes, the header limits checked
// before any pixel memory, the bound on what a PNG's data inflates to, and the decoded pixels.
#include <gtest/gtest.h>
#include <webp/encode.h>

#include <cstring>
#include <string>
#include <vector>

#include "content/texture_image.h"
#include "tests/unit/content/content_test_util.h"

namespace {

using content_test::deflate_bytes;
using content_test::png_raw;

constexpr uint64_t kBudget = 64ull << 20;

// A PNG of the given size whose data is `rows` bytes of zeros: filter 0 rows of black.
std::vector<uint8_t> png_zeros(uint32_t w, uint32_t h, uint64_t bytes, uint8_t interlace = 0) {
    return png_raw(w, h, 8, 6, interlace, deflate_bytes(std::vector<uint8_t>(bytes, 0)));
}

std::string probe_error(const std::vector<uint8_t>& data, uint64_t budget = kBudget) {
    TextureImageProbe p{7, 7, 7};
    std::string error = "stale";
    const bool ok = texture_image_probe(data.data(), data.size(), budget, p, error);
    if (ok) return "ok " + std::to_string(p.width) + "x" + std::to_string(p.height) + " " + std::to_string(p.format);
    EXPECT_EQ(p.width + p.height + p.format, 0u) << "a refused probe leaves every field 0";
    return error;
}

TEST(TextureImage, HeaderChecks) {
    std::vector<uint8_t> png = content_test::png_solid(3, 2, 1, 2, 3);
    std::vector<uint8_t> riff_wave = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
    std::vector<uint8_t> riff_webp = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P', 0, 0};
    struct Case {
        const char* why;
        std::vector<uint8_t> data;
        uint64_t budget;
        const char* want;
    };
    const Case cases[] = {
        {"a PNG", png, kBudget, "ok 3x2 0"},
        {"nothing", {}, kBudget, "texture image is empty"},
        {"seven bytes of the PNG signature", std::vector<uint8_t>(png.begin(), png.begin() + 7), kBudget,
         "texture image must be PNG, JPEG, or WebP"},
        {"one byte", {0xFF}, kBudget, "texture image must be PNG, JPEG, or WebP"},
        {"a JPEG start alone", {0xFF, 0xD8}, kBudget, "malformed JPEG texture image header"},
        {"a PNG signature alone", std::vector<uint8_t>(png.begin(), png.begin() + 8), kBudget,
         "malformed PNG texture image header"},
        {"a WAVE file", riff_wave, kBudget, "texture image must be PNG, JPEG, or WebP"},
        {"a WebP header of nothing", riff_webp, kBudget, "malformed WebP texture image header"},
        {"8,192 x 2,048 is the most", png_zeros(8192, 2048, 1), kBudget, "ok 8192x2048 0"},
        {"a side of 8,193", png_zeros(8193, 1, 1), kBudget, "texture image dimensions exceed 8192 pixels per side"},
        // More than 2^30 bytes of pixels: stb_image's own header reader refuses it already.
        {"30,000 x 30,000", png_zeros(30000, 30000, 1), kBudget, "malformed PNG texture image header"},
        {"4,097 x 4,096 pixels", png_zeros(4097, 4096, 1), kBudget,
         "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
        {"a budget below the image", png, 3 * 2 * 4 - 1, "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
    };
    for (const Case& c : cases) EXPECT_EQ(probe_error(c.data, c.budget), c.want) << c.why;
}

TEST(TextureImage, TheEncodedSizeLimit) {
    std::vector<uint8_t> data(67108864, 0);
    std::memcpy(data.data(), "\x89PNG\r\n\x1a\n", 8);
    EXPECT_EQ(probe_error(data), "malformed PNG texture image header") << "64 MiB passes the size test";
    data.push_back(0);
    EXPECT_EQ(probe_error(data), "texture image exceeds 64 MiB encoded limit");
}

TEST(TextureImage, DecodesPngAndWebP) {
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 5 * 3; ++i) rgba.insert(rgba.end(), {uint8_t(i * 10), uint8_t(255 - i), 7, uint8_t(1 + i * 17)});
    DecodedTextureImage out;
    std::string error;
    const std::vector<uint8_t> png = content_test::png_rgba(5, 3, rgba);
    ASSERT_TRUE(texture_image_decode(png.data(), png.size(), kBudget, out, error)) << error;
    EXPECT_EQ(out.width, 5u);
    EXPECT_EQ(out.height, 3u);
    EXPECT_EQ(out.rgba, rgba);

    uint8_t* webp = nullptr;
    const size_t n = WebPEncodeLosslessRGBA(rgba.data(), 5, 3, 5 * 4, &webp);
    ASSERT_GT(n, 0u);
    const std::vector<uint8_t> webp_bytes(webp, webp + n);
    WebPFree(webp);
    ASSERT_TRUE(texture_image_decode(webp_bytes.data(), webp_bytes.size(), kBudget, out, error)) << error;
    EXPECT_EQ(out.rgba, rgba);

    // A refusal empties what the record held.
    const std::vector<uint8_t> bad = png_zeros(16, 16, 1);
    EXPECT_FALSE(texture_image_decode(bad.data(), bad.size(), kBudget, out, error));
    EXPECT_EQ(error, "malformed PNG/JPEG texture image payload");
    EXPECT_EQ(out.width, 0u);
    EXPECT_TRUE(out.rgba.empty());
}

TEST(TextureImage, PngDataMayNotInflatePastItsHeader) {
    const uint64_t rows = 16 * (1 + 16 * 4);
    const std::vector<uint8_t> exact = png_zeros(16, 16, rows);
    EXPECT_TRUE(texture_image_png_inflate_within_header(exact.data(), exact.size()));
    DecodedTextureImage out;
    std::string error;
    EXPECT_TRUE(texture_image_decode(exact.data(), exact.size(), kBudget, out, error)) << error;

    const std::vector<uint8_t> one_more = png_zeros(16, 16, rows + 1);
    EXPECT_FALSE(texture_image_png_inflate_within_header(one_more.data(), one_more.size()));
    const std::vector<uint8_t> flood = png_zeros(16, 16, 32ull << 20);
    EXPECT_FALSE(texture_image_decode(flood.data(), flood.size(), kBudget, out, error));
    EXPECT_EQ(error, "malformed PNG/JPEG texture image payload");

    // Interlaced: the seven passes of a 16 x 16 image at 4 bytes a pixel, each row with its
    // filter byte: passes of 2x2, 2x2, 4x2, 4x4, 8x4, 8x8 and 16x8 pixels.
    const uint64_t passes = 2 * 9 + 2 * 9 + 2 * 17 + 4 * 17 + 4 * 33 + 8 * 33 + 8 * 65;
    const std::vector<uint8_t> laced = png_zeros(16, 16, passes, 1);
    EXPECT_TRUE(texture_image_decode(laced.data(), laced.size(), kBudget, out, error)) << error;
    const std::vector<uint8_t> laced_more = png_zeros(16, 16, passes + 1, 1);
    EXPECT_FALSE(texture_image_png_inflate_within_header(laced_more.data(), laced_more.size()));

    // Image data split over several chunks is measured as one stream.
    std::vector<uint8_t> z = deflate_bytes(std::vector<uint8_t>(rows + 40, 0));
    std::vector<uint8_t> split = png_raw(16, 16, 8, 6, 0, std::vector<uint8_t>(z.begin(), z.begin() + 5));
    split.resize(split.size() - 12);  // drop IEND, add the rest of the stream and IEND again
    content_test::png_chunk(&split, "IDAT", std::vector<uint8_t>(z.begin() + 5, z.end()));
    content_test::png_chunk(&split, "IEND", {});
    EXPECT_FALSE(texture_image_png_inflate_within_header(split.data(), split.size()));

    // A chunk announcing more than the file holds, which the decoder would make room for first.
    std::vector<uint8_t> lying = exact;
    lying.resize(lying.size() - 12);  // IEND gone
    content_test::put_be32(&lying, 0x7FFFFF00);
    lying.insert(lying.end(), {'I', 'D', 'A', 'T', 0, 0, 0, 0});
    EXPECT_FALSE(texture_image_png_inflate_within_header(lying.data(), lying.size()));
    EXPECT_FALSE(texture_image_decode(lying.data(), lying.size(), kBudget, out, error));
    // The same with the file ending inside the chunk, its length and type whole.
    lying.resize(lying.size() - 2);
    EXPECT_FALSE(texture_image_png_inflate_within_header(lying.data(), lying.size()));
    EXPECT_FALSE(texture_image_decode(lying.data(), lying.size(), kBudget, out, error));

    // Not a PNG, or no header to measure by: left to the decoder.
    const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF};
    EXPECT_TRUE(texture_image_png_inflate_within_header(jpeg, sizeof jpeg));
}

// A lossless WebP of 5 x 3 pixels.
std::vector<uint8_t> webp_image() {
    std::vector<uint8_t> rgba(5 * 3 * 4, 200);
    uint8_t* webp = nullptr;
    const size_t n = WebPEncodeLosslessRGBA(rgba.data(), 5, 3, 5 * 4, &webp);
    std::vector<uint8_t> bytes(webp, webp + n);
    WebPFree(webp);
    return bytes;
}

std::string decode_error(const std::vector<uint8_t>& data) {
    DecodedTextureImage out;
    out.width = 9;
    out.rgba.assign(4, 1);
    std::string error = "stale";
    EXPECT_FALSE(texture_image_decode(data.data(), data.size(), kBudget, out, error));
    EXPECT_EQ(out.width + out.height, 0u);
    EXPECT_TRUE(out.rgba.empty()) << "a refusal leaves the record empty";
    return error;
}

TEST(TextureImage, WebPRefusals) {
    // An extended header (VP8X) whose flags announce an animation, canvas 4 x 4.
    const std::vector<uint8_t> animated = {'R', 'I', 'F', 'F', 22, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X',
                                           10,  0,   0,   0,   0x02, 0, 0, 0, 3, 0, 0, 3, 0, 0};
    EXPECT_EQ(probe_error(animated), "animated WebP texture images are unsupported");
    EXPECT_EQ(decode_error(animated), "animated WebP texture images are unsupported");

    // A header that reads, and pixel data that does not.
    std::vector<uint8_t> broken = webp_image();
    ASSERT_GT(broken.size(), 30u);
    for (size_t i = 25; i < broken.size(); ++i) broken[i] = 0xFF;
    EXPECT_EQ(probe_error(broken), "ok 5x3 2");
    EXPECT_EQ(decode_error(broken), "malformed WebP texture image payload");
}

TEST(TextureImage, EveryRefusalOfDecodeLeavesTheRecordEmpty) {
    EXPECT_EQ(decode_error({}), "texture image is empty");
    EXPECT_EQ(decode_error({'G', 'I', 'F', '8'}), "texture image must be PNG, JPEG, or WebP");
    EXPECT_EQ(decode_error({0xFF, 0xD8}), "malformed JPEG texture image header");
    EXPECT_EQ(decode_error(png_zeros(8193, 1, 1)), "texture image dimensions exceed 8192 pixels per side");
    EXPECT_EQ(decode_error(png_zeros(4097, 4096, 1)), "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
    EXPECT_EQ(decode_error(png_zeros(16, 16, 1)), "malformed PNG/JPEG texture image payload");
}

// 16 x 16 pixels whose data inflates to 512 MiB of zeros, made without holding them: the test
// also runs under an address-space limit of 256 MiB.
TEST(TextureImage, DataInflatingTo512MiBIsRefusedWithoutItsMemory) {
    z_stream zs{};
    ASSERT_EQ(deflateInit(&zs, 9), Z_OK);
    std::vector<uint8_t> zeros(1 << 20, 0), out(1 << 16), z;
    for (int i = 0; i <= 512; ++i) {
        zs.next_in = zeros.data();
        zs.avail_in = uInt(zeros.size());
        const int flush = i == 512 ? Z_FINISH : Z_NO_FLUSH;
        if (i == 512) zs.avail_in = 0;
        int r;
        do {
            zs.next_out = out.data();
            zs.avail_out = uInt(out.size());
            r = deflate(&zs, flush);
            z.insert(z.end(), out.data(), out.data() + (out.size() - zs.avail_out));
        } while (zs.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
    }
    deflateEnd(&zs);
    const std::vector<uint8_t> png = png_raw(16, 16, 8, 6, 0, z);
    EXPECT_LT(png.size(), 1u << 20);
    EXPECT_EQ(probe_error(png), "ok 16x16 0");
    EXPECT_FALSE(texture_image_png_inflate_within_header(png.data(), png.size())) << "refused before the decoder";
    EXPECT_EQ(decode_error(png), "malformed PNG/JPEG texture image payload");
}

}  // namespace
