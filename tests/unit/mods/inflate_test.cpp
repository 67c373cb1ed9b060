// The installer's DEFLATE decoder and its Huffman tables, held against zlib: zlib's streams
// decode to their input, a spoiled stream decodes as zlib decodes it or not at all, and streams
// written bit by bit here hit each way a block can be malformed.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mods/zip_archive.h"
#include "tests/unit/mods/zip_fixture.h"

namespace {

using namespace MorvexV4;
using zip_fixture::deflate_raw;
using zip_fixture::inflate_raw;

// Bits least significant first; Huffman codes most significant bit first, as RFC 1951 packs them.
struct BitWriter {
    std::vector<uint8_t> bytes;
    int used = 8;
    void bit(uint32_t b) {
        if (used == 8) {
            bytes.push_back(0);
            used = 0;
        }
        bytes.back() |= uint8_t((b & 1) << used++);
    }
    void bits(uint32_t value, int n) {
        for (int i = 0; i < n; ++i) bit(value >> i);
    }
    void code(uint32_t code, int len) {
        for (int i = len - 1; i >= 0; --i) bit(code >> i);
    }
    // The fixed literal/length code of RFC 1951, 3.2.6.
    void fixed_symbol(int s) {
        if (s < 144)
            code(0x30 + uint32_t(s), 8);
        else if (s < 256)
            code(0x190 + uint32_t(s - 144), 9);
        else if (s < 280)
            code(uint32_t(s - 256), 7);
        else
            code(0xC0 + uint32_t(s - 280), 8);
    }
};

// Canonical codes from lengths, RFC 1951 3.2.2, written out apart from the decoder's builder.
std::vector<uint32_t> canonical_codes(const std::vector<uint8_t>& lengths) {
    uint32_t count[16] = {}, next[16] = {};
    for (uint8_t n : lengths) ++count[n];
    count[0] = 0;
    uint32_t code = 0;
    for (int n = 1; n < 16; ++n) {
        code = (code + count[n - 1]) << 1;
        next[n] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s]) codes[s] = next[lengths[s]]++;
    return codes;
}

// A final dynamic block with the given literal/length and distance lengths, written with a
// code-length code of sixteen 4-bit codes for lengths 0 to 15, then the literal symbols.
std::vector<uint8_t> dynamic_block(const std::vector<uint8_t>& lit, const std::vector<uint8_t>& dist,
                                   const std::vector<int>& symbols) {
    BitWriter w;
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(uint32_t(lit.size() - 257), 5);
    w.bits(uint32_t(dist.size() - 1), 5);
    w.bits(15, 4);
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (int s : order) w.bits(s < 16 ? 4 : 0, 3);
    for (uint8_t n : lit) w.code(n, 4);
    for (uint8_t n : dist) w.code(n, 4);
    const std::vector<uint32_t> codes = canonical_codes(lit);
    for (int s : symbols) w.code(codes[size_t(s)], lit[size_t(s)]);
    return w.bytes;
}

bool ours(const std::vector<uint8_t>& stream, size_t expected, std::vector<uint8_t>& out) {
    return inflate_deflate(stream.data(), stream.size(), expected, out);
}

std::string random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(rng());
    return s;
}

std::string text_bytes(size_t n, uint32_t seed) {
    static const char* const words[] = {"hud ", "scale ", "mod ", "package ", "feature ", "\n", "0123 ", "zz"};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) s += words[rng() % 8];
    s.resize(n);
    return s;
}

TEST(ModHuffman, BuildsCanonicalTables) {
    DeflateHuffman h;
    ASSERT_TRUE(build_huffman({1, 1}, h));
    EXPECT_EQ(h.counts[1], 2);
    EXPECT_EQ(h.symbols, (std::vector<uint16_t>{0, 1}));

    for (const std::vector<uint8_t>& refused : std::vector<std::vector<uint8_t>>{
             {1, 1, 1},  // over-subscribed
             {16},       // longer than 15
             {0, 0, 0},  // nothing used
             {},
         }) {
        EXPECT_FALSE(build_huffman(refused, h)) << refused.size();
        EXPECT_TRUE(h.symbols.empty());
    }

    ASSERT_TRUE(build_huffman({0, 2}, h));  // one code of length 2: incomplete, accepted
    EXPECT_EQ(h.counts[2], 1);
    EXPECT_EQ(h.symbols, (std::vector<uint16_t>{1}));

    // Within a length, symbols in increasing order.
    ASSERT_TRUE(build_huffman({3, 2, 3, 2, 2}, h));
    EXPECT_EQ(h.symbols, (std::vector<uint16_t>{1, 3, 4, 0, 2}));

    std::vector<uint8_t> fixed(288);
    for (int s = 0; s < 288; ++s) fixed[size_t(s)] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    ASSERT_TRUE(build_huffman(fixed, h));
    uint32_t kraft = 0;  // in units of 2^-15: complete when it fills 2^15
    for (int n = 1; n <= 15; ++n) kraft += uint32_t(h.counts[size_t(n)]) << (15 - n);
    EXPECT_EQ(kraft, 1u << 15);
    ASSERT_EQ(h.symbols.size(), 288u);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(h.symbols[size_t(i)], 256 + i);
    EXPECT_EQ(h.symbols[24], 0);
}

TEST(ModInflate, DecodesZlibStreams) {
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    std::vector<std::pair<const char*, std::string>> inputs = {
        {"empty", ""},
        {"one byte", "x"},
        {"text", text_bytes(20000, 1)},
        {"random run over 64 KiB", random_bytes(200000, 2)},  // stored blocks at level 0 and where it does not shrink
        {"zeros", std::string(100000, '\0')},
    };
    // The same 32,000 random bytes twice: the second half is matches reaching almost 32 KiB back.
    const std::string half = random_bytes(32000, 3);
    inputs.push_back({"matches 32 KiB back", half + half + half.substr(0, 777)});
    for (const auto& [what, input] : inputs) {
        for (int level = 0; level <= 9; ++level) {
            for (int strategy : strategies) {
                const std::vector<uint8_t> stream = deflate_raw(input, level, strategy);
                std::vector<uint8_t> out;
                ASSERT_TRUE(ours(stream, input.size(), out)) << what << " level " << level << " strategy " << strategy;
                EXPECT_TRUE(std::string(out.begin(), out.end()) == input) << what << " level " << level;
                // One byte less room than the stream makes is a failure, never a cut.
                if (!input.empty()) {
                    EXPECT_FALSE(ours(stream, input.size() - 1, out)) << what << " level " << level;
                }
            }
        }
    }
}

TEST(ModInflate, DistanceOf32KiB) {
    // A stored block of 32,768 bytes, then a fixed block copying 258 bytes from the very first.
    const std::string start = random_bytes(32768, 4);
    BitWriter w;
    w.bits(0, 1);
    w.bits(0, 2);
    w.bytes.push_back(0x00);
    w.bytes.push_back(0x80);
    w.bytes.push_back(0xFF);
    w.bytes.push_back(0x7F);
    w.bytes.insert(w.bytes.end(), start.begin(), start.end());
    w.used = 8;
    w.bits(1, 1);
    w.bits(1, 2);
    w.fixed_symbol(285);  // length 258
    w.code(29, 5);        // distances 24577 and up
    w.bits(8191, 13);     // 32768
    w.fixed_symbol(256);
    std::vector<uint8_t> model, out;
    ASSERT_TRUE(inflate_raw(w.bytes, 40000, model));
    ASSERT_EQ(model.size(), 32768u + 258u);
    ASSERT_TRUE(ours(w.bytes, model.size(), out));
    EXPECT_EQ(out, model);
}

TEST(ModInflate, SpoiledStreamsDecodeAsZlibDoesOrNotAtAll) {
    const std::string input = text_bytes(3000, 5) + random_bytes(500, 6);
    size_t agreed = 0;
    for (int level : {1, 6, 9}) {
        for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY}) {
            const std::vector<uint8_t> stream = deflate_raw(input, level, strategy);
            for (size_t bit = 0; bit < stream.size() * 8; bit += 7) {
                std::vector<uint8_t> spoiled = stream;
                spoiled[bit / 8] ^= uint8_t(1u << (bit % 8));
                std::vector<uint8_t> model, out;
                if (!inflate_raw(spoiled, 4 * input.size() + 4096, model)) continue;
                if (!ours(spoiled, model.size(), out)) continue;
                EXPECT_EQ(out, model) << "level " << level << " bit " << bit;
                ++agreed;
            }
        }
    }
    EXPECT_GT(agreed, 100u);  // the comparison has to have run
}

TEST(ModInflate, MalformedStreamsFailInBoth) {
    std::vector<std::pair<const char*, std::vector<uint8_t>>> streams;
    {
        BitWriter w;  // block type 3
        w.bits(1, 1);
        w.bits(3, 2);
        w.bits(0, 8);
        streams.push_back({"block type 3", w.bytes});
    }
    streams.push_back(
        {"stored length and complement disagree", {0x01, 0x05, 0x00, 0x00, 0x00, 'a', 'b', 'c', 'd', 'e'}});
    {
        BitWriter w;  // every code-length code of length 1
        w.bits(1, 1);
        w.bits(2, 2);
        w.bits(0, 5);
        w.bits(0, 5);
        w.bits(15, 4);
        for (int i = 0; i < 19; ++i) w.bits(1, 3);
        w.bits(0, 16);
        streams.push_back({"over-subscribed code lengths", w.bytes});
    }
    {
        BitWriter w;
        w.bits(1, 1);
        w.bits(1, 2);
        w.fixed_symbol('a');
        w.fixed_symbol(286);
        w.fixed_symbol(256);
        streams.push_back({"length symbol 286", w.bytes});
    }
    {
        BitWriter w;
        w.bits(1, 1);
        w.bits(1, 2);
        w.fixed_symbol('a');
        w.fixed_symbol(257);
        w.code(30, 5);
        w.fixed_symbol(256);
        streams.push_back({"distance symbol 30", w.bytes});
    }
    {
        BitWriter w;
        w.bits(1, 1);
        w.bits(1, 2);
        w.fixed_symbol('a');
        w.fixed_symbol(257);  // length 3
        w.code(1, 5);         // distance 2, one byte written so far
        w.fixed_symbol(256);
        streams.push_back({"distance before the start", w.bytes});
    }
    {
        BitWriter w;
        w.bits(1, 1);
        w.bits(1, 2);
        w.fixed_symbol('a');
        streams.push_back({"stream ends inside the block", w.bytes});
    }
    for (const auto& [what, stream] : streams) {
        std::vector<uint8_t> model, out;
        EXPECT_FALSE(inflate_raw(stream, 1000, model)) << what << " (zlib)";
        EXPECT_FALSE(ours(stream, 1000, out)) << what;
    }
}

TEST(ModInflate, DistanceCodes) {
    // Literals a (1 bit), b and end-of-block (2 bits each); "abba".
    std::vector<uint8_t> lit(257, 0);
    lit['a'] = 1;
    lit['b'] = 2;
    lit[256] = 2;
    const std::vector<int> symbols = {'a', 'b', 'b', 'a', 256};

    std::vector<uint8_t> out, model;
    EXPECT_FALSE(ours(dynamic_block(lit, {0}, symbols), 100, out)) << "no distance code at all";

    const std::vector<uint8_t> one = dynamic_block(lit, {1}, symbols);
    ASSERT_TRUE(ours(one, 100, out)) << "one 1-bit distance code";
    EXPECT_EQ(std::string(out.begin(), out.end()), "abba");
    ASSERT_TRUE(inflate_raw(one, 100, model));
    EXPECT_EQ(out, model);
}

TEST(ModInflate, BytesAfterTheFinalBlockAreIgnored) {
    std::vector<uint8_t> stream = deflate_raw("hello, hello, hello");
    stream.insert(stream.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    std::vector<uint8_t> out;
    ASSERT_TRUE(ours(stream, 19, out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "hello, hello, hello");
}

}  // namespace
