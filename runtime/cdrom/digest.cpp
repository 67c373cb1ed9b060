/*
 * Computes CRC-32 and SHA-256 over memory, files and streams. The CRC runs on tables fixed at
 * compile time, and its state is just the value the caller passes from one call to the next.
 * SHA-256 keeps its state in a context that must go through init, then updates of whatever length,
 * then final; the one-shot, stream and file functions are built on those three steps. Full 64-byte
 * blocks go straight from the input to the compression function, and a remainder waits in the
 * context for the next update or for final.
 */
#include "runtime/cdrom/digest.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Byte tables for slicing by eight, built at compile time so no thread ever sees them half made.
struct CrcTables {
    // t[k][b] is what byte b contributes to the CRC once k further zero bytes have followed it.
    uint32_t t[8][256];
};

constexpr CrcTables make_crc_tables() {
    CrcTables tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // Works from the low bit up, which is the reflected form of the polynomial. For i = 0x80,
        // seven shifts bring the bit down to 1 and the eighth step gives 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        tables.t[0][i] = c;
    }
    // Each table is the one before it moved on by a zero byte, so t[0] must be complete first.
    for (int k = 1; k < 8; ++k)
        for (uint32_t i = 0; i < 256; ++i)
            tables.t[k][i] = (tables.t[k - 1][i] >> 8) ^ tables.t[0][tables.t[k - 1][i] & 0xFF];
    return tables;
}

constexpr CrcTables s_crc = make_crc_tables();

// Built from single bytes, so neither the alignment of p nor the byte order of the host matters.
inline uint32_t load_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint32_t load_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Needs n between 1 and 31: with 0 the left shift would be by 32, which is undefined for a 32-bit
// value.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

constexpr uint32_t kSha256Init[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Compresses one 64-byte block into state. The message words are read big-endian, as SHA-256
// defines them, and the additions rely on unsigned wraparound modulo 2^32.
void block(uint32_t state[8], const uint8_t* data) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(data + 4 * i);
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        uint32_t ch = (e & f) ^ (~e & g);
        uint32_t t1 = h + s1 + ch + kSha256K[i] + w[i];
        uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        uint32_t t2 = s0 + maj;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding the working variables to the old state, instead of replacing it, chains this block to
    // the ones before.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

}  // namespace

uint32_t crc32_update(uint32_t crc, const void* data, uint64_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const auto& t = s_crc.t;
    while (length >= 8) {
        // The running CRC overlaps the first four bytes, so it is folded into lo alone. The first
        // byte has seven more behind it and uses t[7]; the eighth has none and uses t[0].
        uint32_t lo = crc ^ load_le32(p);
        uint32_t hi = load_le32(p + 4);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF] ^
              t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        length -= 8;
    }
    while (length--) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
    return crc;
}

// With length 0 the start value comes back unchanged and its complement is 0.
uint32_t crc32_compute(const void* data, uint64_t length) { return ~crc32_update(0xFFFFFFFFu, data, length); }

void psx_sha256_init(psx_sha256_ctx* ctx) {
    std::memcpy(ctx->state, kSha256Init, sizeof ctx->state);
    ctx->total_bytes = 0;
    ctx->block_len = 0;
}

// Between calls block_len stays in 0..63. With 60 bytes waiting and 100 arriving, 4 complete the
// waiting block, 64 are compressed directly from the input and 32 are kept.
void psx_sha256_update(psx_sha256_ctx* ctx, const void* data, uint64_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    ctx->total_bytes += length;
    if (ctx->block_len > 0) {
        uint64_t take = 64 - ctx->block_len;
        if (take > length) take = length;
        std::memcpy(ctx->block + ctx->block_len, p, take);
        ctx->block_len += take;
        p += take;
        length -= take;
        // The input ran out before the block was full, so nothing can be compressed yet.
        if (ctx->block_len < 64) return;
        block(ctx->state, ctx->block);
        ctx->block_len = 0;
    }
    while (length >= 64) {
        block(ctx->state, p);
        p += 64;
        length -= 64;
    }
    if (length > 0) {
        std::memcpy(ctx->block, p, length);
        ctx->block_len = length;
    }
}

// Works on copies of the state and the waiting bytes, so the context can take more updates
// afterwards and give a later digest.
void psx_sha256_final(psx_sha256_ctx* ctx, uint8_t out[32]) {
    uint32_t state[8];
    std::memcpy(state, ctx->state, sizeof state);
    uint8_t tail[128] = {};
    const uint64_t waiting = ctx->block_len;
    std::memcpy(tail, ctx->block, waiting);
    tail[waiting] = 0x80;
    // The 0x80 marker and the 8-byte length need 9 bytes: 55 waiting bytes just fit in 64, while
    // 56 need a second block.
    const uint64_t tail_len = waiting <= 55 ? 64 : 128;
    const uint64_t bits = ctx->total_bytes * 8;
    // Stores the message length in bits, big-endian, in the last eight bytes of the padding.
    for (int i = 0; i < 8; ++i) tail[tail_len - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    block(state, tail);
    if (tail_len == 128) block(state, tail + 64);
    for (int i = 0; i < 8; ++i) {
        out[4 * i + 0] = static_cast<uint8_t>(state[i] >> 24);
        out[4 * i + 1] = static_cast<uint8_t>(state[i] >> 16);
        out[4 * i + 2] = static_cast<uint8_t>(state[i] >> 8);
        out[4 * i + 3] = static_cast<uint8_t>(state[i]);
    }
}

void psx_sha256_compute(const void* data, uint64_t length, uint8_t out[32]) {
    psx_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, data, length);
    psx_sha256_final(&ctx, out);
}

int psx_sha256_file(const char* path, uint8_t out[32]) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return 1;
    const int rc = psx_sha256_stream(f, out);
    std::fclose(f);
    return rc;
}

int psx_sha256_stream(std::FILE* f, uint8_t out[32]) {
    constexpr size_t kChunk = 1u << 20;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kChunk]());
    psx_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    for (;;) {
        size_t got = std::fread(buffer.get(), 1, kChunk, f);
        if (got > 0) psx_sha256_update(&ctx, buffer.get(), got);
        // A short read means the end or an error. A stream whose length is an exact multiple of
        // the chunk takes one more read, which returns 0.
        if (got < kChunk) break;
    }
    // Tells the two causes of a short read apart, so a digest of partial data is not reported as
    // success.
    const bool clean = std::feof(f) && !std::ferror(f);
    if (!clean) return 2;
    psx_sha256_final(&ctx, out);
    return 0;
}
