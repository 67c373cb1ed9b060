// An independent, deliberately plain model of the MDEC arithmetic for tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace mdec_model {

// Maps a coefficient's position in the stream to its place in the block. Position 1 lands at 8,
// not 1, so the block is held transposed until the first pass of idct turns it back.
inline const int kZigzag[64] = {0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
                                13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
                                51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

// 0x1FF gives 511 and 0x200 gives -512.
inline int s10(int v) {
    v &= 0x3FF;
    return v >= 512 ? v - 1024 : v;
}
// Wraps rather than clamps: 300 becomes -212, so c8 applied afterwards yields -128 and not 127.
inline int s9(int64_t v) {
    int x = (int)(v & 0x1FF);
    return x >= 256 ? x - 512 : x;
}
inline int c8(int v) { return v < -128 ? -128 : v > 127 ? 127 : v; }
inline int cq(int v) { return v < -16384 ? -16384 : v > 16383 ? 16383 : v; }
inline int rnd(int v) { return v == 0 ? 0 : v < 0 ? 8 : -8; }

// Stored scale S[r][c] = T[8c + r] >> 3.
inline void scale_from_upload(int16_t s[64], const uint16_t t[64]) {
    // Division rounds toward zero, so a negative remainder takes one more off to match an
    // arithmetic shift: -9 gives -2.
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++)
            s[8 * r + c] = (int16_t)(((int16_t)t[8 * c + r]) / 8 - (((int16_t)t[8 * c + r]) % 8 < 0 ? 1 : 0));
}

// Returns false when no data is left.
inline bool rle(int16_t b[64], const uint8_t qt[64], const std::vector<uint16_t>& d, size_t& pos) {
    for (int i = 0; i < 64; i++) b[i] = 0;
    if (pos >= d.size()) return false;
    int h = d[pos++];
    while (h == 0xFE00 && pos < d.size()) h = d[pos++];
    int q = h >> 10, v = s10(h);
    // The DC term ignores q. A table entry of 0 passes v * 32 through; 511 with entry 255 makes
    // 2084880, which clamps to 16383.
    b[0] = (int16_t)cq(qt[0] ? v * qt[0] * 16 + rnd(v) : v * 32);
    int k = 0;
    while (pos < d.size()) {
        h = d[pos++];
        if (h == 0xFE00) break;
        k += (h >> 10) + 1;
        // A run that overshoots ends the block, and its halfword is used up.
        if (k > 63) break;
        v = s10(h);
        int f = qt[k] * q;
        int prod = v * f;
        // Rounds down to a multiple of 8, below zero too: -3 becomes -8.
        int cleared = prod - (((prod % 8) + 8) % 8);
        b[kZigzag[k]] = (int16_t)cq(f ? cleared * 2 + rnd(v) : v * 32);
        // Position 63 ends the block without an end marker. If a marker follows and more data
        // after it, the next call skips it as padding.
        if (k == 63) break;
    }
    return true;
}

inline int32_t wrap32(int64_t v) { return (int32_t)(uint32_t)(uint64_t)v; }
inline int64_t floor_shift15(int64_t v) { return v >= 0 ? v / 32768 : -((-v + 32767) / 32768); }

// Both passes use the same scale rows; the first stores its results transposed, so the second
// covers the other dimension. Sums wrap to 32 bits, and adding 0x4000 rounds to nearest before the
// shift.
inline void idct(int16_t b[64], const int16_t s[64]) {
    int16_t p[8][8];
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++) {
            int64_t sum = 0;
            for (int k = 0; k < 8; k++) sum += (int64_t)b[8 * i + k] * s[8 * j + k];
            int64_t v = floor_shift15((int64_t)wrap32(sum) + 0x4000);
            p[j][i] = (int16_t)(uint16_t)(v & 0xFFFF);
        }
    for (int j = 0; j < 8; j++)
        for (int m = 0; m < 8; m++) {
            int64_t sum = 0;
            for (int k = 0; k < 8; k++) sum += (int64_t)p[j][k] * s[8 * m + k];
            b[8 * j + m] = (int16_t)c8(s9(floor_shift15((int64_t)wrap32(sum) + 0x4000)));
        }
}

inline int fl8(int v) { return v >= 0 ? v / 256 : -((-v + 255) / 256); }

inline void rgb(int y, int cb, int cr, int& r, int& g, int& b) {
    int gcb = -88 * cb;
    // Rounds down to a multiple of 32: cb = 1 gives -88, then -96.
    gcb -= ((gcb % 32) + 32) % 32;
    r = c8(s9(y + fl8(359 * cr + 128)));
    g = c8(s9(y + fl8(gcb - 183 * cr + 128)));
    b = c8(s9(y + fl8(454 * cb + 128)));
}

// Decodes a whole colour stream as the console would: returns the output bytes.
inline std::vector<uint8_t> decode_colour(const std::vector<uint16_t>& d, const uint8_t lum[64],
                                          const uint8_t chrom[64], const int16_t s[64], int depth, bool sgn,
                                          bool bit15) {
    std::vector<uint8_t> out;
    size_t pos = 0;
    for (;;) {
        int16_t blk[6][64];
        int n = 0;
        for (; n < 6; n++) {
            if (!rle(blk[n], n < 2 ? chrom : lum, d, pos)) break;
            idct(blk[n], s);
        }
        // rle fails only when the data has run out, so an incomplete macroblock is dropped whole.
        if (n < 6) break;
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) {
                // Pixel x = 9, y = 3 falls in block 3, and x = 3, y = 9 in block 4.
                int yb = 2 + (x >= 8 ? 1 : 0) + (y >= 8 ? 2 : 0);
                int Y = blk[yb][8 * (y % 8) + (x % 8)];
                int Cr = blk[0][8 * (y / 2) + x / 2], Cb = blk[1][8 * (y / 2) + x / 2];
                int c[3];
                rgb(Y, Cb, Cr, c[0], c[1], c[2]);
                if (depth == 2) {
                    for (int k = 0; k < 3; k++) out.push_back((uint8_t)(sgn ? c[k] : c[k] + 128));
                } else {
                    int px = 0;
                    for (int k = 0; k < 3; k++) {
                        int u = c[k] + 128;
                        // 255 rounds up to 32, hence the limit of 31 below.
                        int v = ((u & 0xFC) + 4) >> 3;
                        px |= (v > 31 ? 31 : v) << (5 * k);
                    }
                    if (bit15) px ^= 0x8000;
                    // Flips the top bit of each 5-bit field, so 31 becomes 15.
                    if (sgn) px ^= 0x4210;
                    out.push_back((uint8_t)px);
                    out.push_back((uint8_t)(px >> 8));
                }
            }
    }
    return out;
}

}  // namespace mdec_model
