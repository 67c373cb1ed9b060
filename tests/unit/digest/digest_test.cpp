/*
 * Checks the CRC-32 and SHA-256 routines against zlib, digests from sha256sum and fixed check
 * values. Both are run over whole buffers and over the same bytes cut into pieces, so state
 * carried from one update to the next is tested along with the arithmetic. The file tests write
 * real files into a temporary directory that the fixture makes and removes around each test, and
 * hash them by path.
 */
#include "runtime/cdrom/digest.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// A fixed seed gives the same bytes on every run, so a failing length can be reproduced.
std::vector<uint8_t> pseudo_random_bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The top byte is
        // used because the low bits of such a generator repeat after short periods.
        seed = seed * 1664525u + 1013904223u;
        v[i] = static_cast<uint8_t>(seed >> 24);
    }
    return v;
}

uint32_t zlib_crc(const std::vector<uint8_t>& v) {
    return static_cast<uint32_t>(crc32(0L, v.data(), static_cast<uInt>(v.size())));
}

// High nibble first and in lower case, the form of the expected strings: byte 0xba becomes "ba".
std::string hex(const uint8_t d[32]) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 32; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

TEST(Crc32, CheckValueAndEmptyInput) {
    EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_compute("", 0), 0u);
    // A zero-length update must hand back the running value as it was, without the final
    // inversion.
    EXPECT_EQ(crc32_update(0x12345678u, "", 0), 0x12345678u);
}

TEST(Crc32, MatchesZlibWholeAndInPieces) {
    // Lengths around the 8-byte step, and misaligned starts through the odd piece sizes.
    for (size_t len : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 1000u, 65537u}) {
        std::vector<uint8_t> data = pseudo_random_bytes(len, static_cast<uint32_t>(len));
        const uint32_t expected = zlib_crc(data);
        ASSERT_EQ(crc32_compute(data.data(), data.size()), expected) << "length " << len;
        for (size_t piece : {1u, 7u, 8u, 9u}) {
            // crc32_update works on the raw register, so the caller starts it at all ones and
            // inverts it at the end; crc32_compute needs neither step.
            uint32_t running = 0xFFFFFFFFu;
            for (size_t at = 0; at < data.size(); at += piece) {
                // The last piece may be short: 9 bytes in pieces of 8 are fed as 8, then 1.
                size_t n = std::min(piece, data.size() - at);
                running = crc32_update(running, data.data() + at, n);
            }
            EXPECT_EQ(~running, expected) << "length " << len << " piece " << piece;
        }
    }
}

// Expected digests from sha256sum.
struct ShaCase {
    std::string message;
    const char* digest;
};

// The lengths sit around the padding limits. Padding takes at least 9 bytes (a marker and a 64-bit
// length), so 55 bytes still fit one 64-byte block and 56 need a second; 119 and 120 repeat this
// one block later.
std::vector<ShaCase> sha_cases() {
    return {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
}

TEST(Sha256, KnownDigestsInOneCallAndInPieces) {
    for (const ShaCase& c : sha_cases()) {
        uint8_t out[32];
        psx_sha256_compute(c.message.data(), c.message.size(), out);
        EXPECT_EQ(hex(out), c.digest) << "length " << c.message.size();
        // Pieces that straddle the 64-byte block boundary in every phase.
        for (size_t piece : {1u, 13u, 63u, 64u, 65u, 100u}) {
            psx_sha256_ctx ctx;
            psx_sha256_init(&ctx);
            // For the empty message the loop never runs, so final directly follows init.
            for (size_t at = 0; at < c.message.size(); at += piece)
                psx_sha256_update(&ctx, c.message.data() + at, std::min(piece, c.message.size() - at));
            psx_sha256_final(&ctx, out);
            EXPECT_EQ(hex(out), c.digest) << "length " << c.message.size() << " piece " << piece;
        }
    }
}

// Taking a digest must not disturb the running state: the first result covers "ab", and one more
// byte must then give the digest of "abc".
TEST(Sha256, FinalLeavesTheContextUsable) {
    psx_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, "ab", 2);
    uint8_t first[32];
    psx_sha256_final(&ctx, first);
    EXPECT_EQ(hex(first), "fb8e20fc2e4c3f248c60c39bd652f3c1347298bb977b8b4d5903b85055620603");
    psx_sha256_update(&ctx, "c", 1);  // still hashing "ab" + "c"
    uint8_t second[32];
    psx_sha256_final(&ctx, second);
    EXPECT_EQ(hex(second), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

class Sha256File : public ::testing::Test {
protected:
    void SetUp() override {
        // The random number and the test name keep tests running at the same time out of each
        // other's directories.
        dir_ =
            std::filesystem::temp_directory_path() / ("morvex_sha_" + std::to_string(std::random_device{}()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Binary mode keeps the bytes exact, and closing before the return flushes them, so the hash
    // reads the full content.
    std::string write(const char* name, const std::string& content) {
        std::string path = (dir_ / name).string();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
        return path;
    }
    std::filesystem::path dir_;
};

TEST_F(Sha256File, HashesFilesAcrossReadChunks) {
    // 1 MiB + 1 bytes crosses the read chunk; digest from sha256sum.
    const struct {
        const char* name;
        std::string content;
        const char* digest;
    } cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"big", std::string(1048577, 'a'), "4a3f0c0c213adea174f9a3d4c13177315b588bdb2e9c1012d3d0bf0453ca0f6a"},
    };
    for (const auto& c : cases) {
        uint8_t out[32] = {};
        EXPECT_EQ(psx_sha256_file(write(c.name, c.content).c_str(), out), 0) << c.name;
        EXPECT_EQ(hex(out), c.digest) << c.name;
    }
}

TEST_F(Sha256File, FailuresLeaveTheOutputUntouched) {
    uint8_t out[32];
    // A non-zero fill makes any write to the buffer show, even one that clears it.
    std::memset(out, 0x5A, sizeof out);
    // The return value tells the failures apart: 1 when the file cannot be opened, 2 when reading
    // fails, against 0 for success.
    EXPECT_EQ(psx_sha256_file((dir_ / "missing.bin").string().c_str(), out), 1);
    // A directory opens but cannot be read.
    EXPECT_EQ(psx_sha256_file(dir_.string().c_str(), out), 2);
    for (uint8_t b : out) ASSERT_EQ(b, 0x5A);
}

}  // namespace
