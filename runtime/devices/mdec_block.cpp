/*
 * Turns run-length coded halfwords into pixels: coefficients are unpacked and scaled, put through
 * a two-pass inverse transform in place, and then written as mono blocks or as 16 x 16 colour
 * macroblocks. The functions work on the caller's arrays and keep no state between calls, apart
 * from the position and counter passed in. The transform and the colour conversion each exist in a
 * plain reference form and a faster SSE2 form that must agree bit for bit, wrapping included. The
 * self-check at the end compares the two, so a change to one form needs the same change in the
 * other.
 */
#include "runtime/devices/mdec_block.h"

#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
// Without SSE2 the functions named for it still exist and call the reference forms, so callers
// need no condition.
#define MDEC_HAVE_SSE2 1
#else
#define MDEC_HAVE_SSE2 0
#endif

// Maps a scan position to 8 * row + column. Position 1 goes to index 8 and position 2 to index 1,
// the transpose of the usual zigzag, so a row here is a horizontal frequency. The transform's
// passes turn it back: output rows come from the columns of the block.
const uint8_t zigzag_to_linear[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63,
};

namespace {

// Sign-extends the low 10 bits: 0x3FF gives -1 and 0x200 gives -512.
inline int sx10(uint32_t v) { return (int)((v & 0x3FF) ^ 0x200) - 0x200; }
// Wraps to 9 bits before any clamp, so 200 stays 200 but 300 becomes -212 and then clamps to -128,
// not 127.
inline int sx9(int32_t v) { return (int)(((uint32_t)v & 0x1FF) ^ 0x100) - 0x100; }
inline int clamp8(int v) { return v < -128 ? -128 : (v > 127 ? 127 : v); }
inline int clamp_coef(int v) { return v < -16384 ? -16384 : (v > 16383 ? 16383 : v); }
// Pulls a nonzero coefficient 8 towards zero.
inline int round_term(int v) { return v == 0 ? 0 : (v < 0 ? 8 : -8); }

// Dot product of two rows of eight 16-bit values, wrapping 32-bit sum.
inline int32_t dot8(const int16_t* a, const int16_t* b) {
    // Each product fits 32 bits but eight of them may not; the unsigned sum wraps without
    // undefined behaviour, as the SSE2 additions do.
    uint32_t sum = 0;
    for (int k = 0; k < 8; k++) sum += (uint32_t)((int32_t)a[k] * (int32_t)b[k]);
    return (int32_t)sum;
}

// Adds half of 32768 before the shift, so 16383 gives 0 and 16384 gives 1.
inline int32_t idct_round(int32_t sum) { return (int32_t)((uint32_t)sum + 0x4000u) >> 15; }

}  // namespace

// Stores the table transposed, so that each stored row is a contiguous run of eight factors for
// one dot product. The cast before the shift keeps the sign; 0x5A82 is stored as 2896.
void mdec_scale_table_store(int16_t stored[64], const uint16_t halfwords[64]) {
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) stored[8 * r + c] = (int16_t)((int16_t)halfwords[8 * c + r] >> 3);
}

// The first halfword that is not padding holds the block's quantiser in its top 6 bits and the DC
// value in the low 10. Each later one holds a run of zeros and a value. On return `*pos` is just
// past the last halfword used; with no data left the block is zero and the position unchanged.
void mdec_rle_coefficients(int16_t block[64], const uint8_t qt[64], const uint16_t* params, uint32_t* pos,
                           uint32_t count) {
    std::memset(block, 0, 64 * sizeof(int16_t));
    uint32_t p = *pos;
    if (p >= count) return;
    uint32_t h = params[p++];
    while (h == 0xFE00 && p < count) h = params[p++];

    int q = (int)(h >> 10);
    int v = sx10(h);
    int t = qt[0];
    // The DC value ignores the quantiser. A value of 100 with table entry 2 gives 100 * 2 * 16 - 8
    // = 3192; an entry of 0 selects the unquantised form, 3200.
    int c = t != 0 ? v * t * 16 + round_term(v) : v * 32;
    block[0] = (int16_t)clamp_coef(c);

    int k = 0;
    while (p < count) {
        h = params[p++];
        if (h == 0xFE00) break;
        // The run counts the skipped zeros, so a run of 2 after the DC value moves k to 3, which
        // is index 2 of the block.
        k += (int)(h >> 10) + 1;
        // A run past the end finishes the block, and its halfword stays consumed.
        if (k > 63) break;
        v = sx10(h);
        // The table is indexed by scan position, not by the position in the block.
        int f = qt[k] * q;
        // The mask rounds down, so signs are not symmetric: with f = 6, a value of 5 gives 24 * 2
        // - 8 = 40 and -5 gives -32 * 2 + 8 = -56.
        c = f != 0 ? ((v * f) & ~7) * 2 + round_term(v) : v * 32;
        block[zigzag_to_linear[k]] = (int16_t)clamp_coef(c);
        // A block filled to the last position needs no end marker; if one follows, the next block
        // skips it as padding.
        if (k == 63) break;
    }
    *pos = p;
}

// Returns 0 only when no halfword is left. Otherwise it consumes at least one, which is what ends
// the callers' loops.
int decode_rle_block(int16_t block[64], const uint8_t qt[64], const int16_t scale[64], const uint16_t* params,
                     uint32_t* pos, uint32_t count, uint32_t* blocks_counter) {
    if (blocks_counter) (*blocks_counter)++;  // every attempt counts, the last failing one too
    if (*pos >= count) {
        std::memset(block, 0, 64 * sizeof(int16_t));
        return 0;
    }
    mdec_rle_coefficients(block, qt, params, pos, count);
    idct_block_sse2(block, scale);
    return 1;
}

// The first pass multiplies block rows by scale rows and keeps the low 16 bits of each result; the
// second combines those rows with the scale rows again, wraps to 9 bits and clamps to -128..127.
// The separate array is needed because the first pass reads the whole block.
void idct_block_reference(int16_t block[64], const int16_t scale[64]) {
    int16_t p[64];
    for (int j = 0; j < 8; j++)
        for (int i = 0; i < 8; i++) p[8 * j + i] = (int16_t)idct_round(dot8(&block[8 * i], &scale[8 * j]));
    for (int j = 0; j < 8; j++)
        for (int m = 0; m < 8; m++) block[8 * j + m] = (int16_t)clamp8(sx9(idct_round(dot8(&p[8 * j], &scale[8 * m]))));
}

// Valid only when the other 63 coefficients are zero. With 3192 and 2896 throughout scale column
// 0, the first pass gives 282 and every output is 25.
void idct_block_dc_only(int16_t block[64], const int16_t scale[64]) {
    // Only column 0 of the intermediate rows can be nonzero.
    int32_t dc = block[0];
    int16_t out[64];
    for (int j = 0; j < 8; j++) {
        // Rounded and cut to 16 bits between the passes, exactly as in the reference; multiplying
        // the two scale factors first would round differently.
        int32_t pj = (int16_t)idct_round((int32_t)((uint32_t)dc * (uint32_t)(int32_t)scale[8 * j]));
        for (int m = 0; m < 8; m++) {
            int32_t prod = (int32_t)((uint32_t)pj * (uint32_t)(int32_t)scale[8 * m]);
            out[8 * j + m] = (int16_t)clamp8(sx9(idct_round(prod)));
        }
    }
    std::memcpy(block, out, sizeof(out));
}

#if MDEC_HAVE_SSE2
namespace {

// Horizontal sums of four vectors of four 32-bit partial sums.
inline __m128i hsum4(__m128i v0, __m128i v1, __m128i v2, __m128i v3) {
    // Each step halves the partial sums while keeping the inputs apart, so lane i of the result is
    // the total of vector i.
    __m128i t0 = _mm_add_epi32(_mm_unpacklo_epi32(v0, v1), _mm_unpackhi_epi32(v0, v1));
    __m128i t1 = _mm_add_epi32(_mm_unpacklo_epi32(v2, v3), _mm_unpackhi_epi32(v2, v3));
    return _mm_add_epi32(_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1));
}

// Eight dot products of `row` with the eight rows of `m`, rounded and shifted.
inline void dot_row(__m128i row, const __m128i m[8], __m128i* lo, __m128i* hi) {
    const __m128i bias = _mm_set1_epi32(0x4000);
    __m128i a = hsum4(_mm_madd_epi16(row, m[0]), _mm_madd_epi16(row, m[1]), _mm_madd_epi16(row, m[2]),
                      _mm_madd_epi16(row, m[3]));
    __m128i b = hsum4(_mm_madd_epi16(row, m[4]), _mm_madd_epi16(row, m[5]), _mm_madd_epi16(row, m[6]),
                      _mm_madd_epi16(row, m[7]));
    *lo = _mm_srai_epi32(_mm_add_epi32(a, bias), 15);
    *hi = _mm_srai_epi32(_mm_add_epi32(b, bias), 15);
}

// Keeps the low 16 bits of each 32-bit lane, sign-extended, so packing cannot saturate.
inline __m128i low16_pack(__m128i lo, __m128i hi) {
    // The saturating pack alone would turn 40000 into 32767, while the reference cast gives
    // -25536.
    lo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
    hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
    return _mm_packs_epi32(lo, hi);
}

inline bool row_is_zero(__m128i v) { return _mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128())) == 0xFFFF; }

}  // namespace
#endif

// Works in place and gives the reference result on every path. A block without AC values takes the
// short form.
void idct_block_sse2(int16_t block[64], const int16_t scale[64]) {
    bool ac_zero = true;
    for (int i = 1; i < 64 && ac_zero; i++) ac_zero = block[i] == 0;
    if (ac_zero) {
        idct_block_dc_only(block, scale);
        return;
    }
#if MDEC_HAVE_SSE2
    __m128i s[8], b[8];
    for (int r = 0; r < 8; r++) {
        // Unaligned loads, since the caller's arrays are only known to be aligned for 16-bit
        // values. The whole block is loaded before the first row is written back.
        s[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&scale[8 * r]));
        b[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&block[8 * r]));
    }
    // First pass: intermediate row j holds the dot products of scale row j with every
    // input row, so it comes out contiguous (no transpose).
    alignas(16) int16_t p[8][8];
    for (int j = 0; j < 8; j++) {
        __m128i lo, hi;
        dot_row(s[j], b, &lo, &hi);
        _mm_store_si128(reinterpret_cast<__m128i*>(p[j]), low16_pack(lo, hi));
    }

    const __m128i lim_lo = _mm_set1_epi16(-128), lim_hi = _mm_set1_epi16(127);
    for (int j = 0; j < 8; j++) {
        __m128i pr = _mm_load_si128(reinterpret_cast<const __m128i*>(p[j]));
        __m128i out;
        // A zero row needs no second pass: the rounding term alone shifts down to 0.
        if (row_is_zero(pr)) {
            out = _mm_setzero_si128();
        } else {
            __m128i lo, hi;
            dot_row(pr, s, &lo, &hi);
            // sign-extend from 9 bits, then clamp
            lo = _mm_srai_epi32(_mm_slli_epi32(lo, 23), 23);
            // Shifting by 23 both ways keeps 9 bits with their sign, the counterpart of sx9.
            // Results lie in -256..255, so the pack cannot saturate.
            hi = _mm_srai_epi32(_mm_slli_epi32(hi, 23), 23);
            out = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(lo, hi), lim_lo), lim_hi);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&block[8 * j]), out);
    }
#else
    idct_block_reference(block, scale);
#endif
}

// Factors are in 1/256 units, with 128 added for rounding. The blue-difference part of green is
// first rounded down to a multiple of 32, so cb = 1 contributes -96, not -88. Sums wrap before
// clamping: y = 100 with cr = 127 gives 278, which wraps to -234 and ends as -128.
void mdec_ycbcr_to_rgb(int y, int cb, int cr, int* r, int* g, int* b) {
    *r = clamp8(sx9(y + ((359 * cr + 128) >> 8)));
    *g = clamp8(sx9(y + ((((-88 * cb) & ~31) + (-183 * cr) + 128) >> 8)));
    *b = clamp8(sx9(y + ((454 * cb + 128) >> 8)));
}

// Each chroma sample serves two neighbouring pixels. Adding 128 makes components unsigned, and a
// bias of 0x80 flips them back to two's complement: -5 becomes 123, then 0xFB.
void mdec_encode_row24_reference(const int16_t y[8], const int16_t cb[4], const int16_t cr[4], uint8_t bias,
                                 uint8_t dst[24]) {
    for (int x = 0; x < 8; x++) {
        int r, g, b;
        mdec_ycbcr_to_rgb(y[x], cb[x / 2], cr[x / 2], &r, &g, &b);
        dst[3 * x + 0] = (uint8_t)((r + 128) ^ bias);
        dst[3 * x + 1] = (uint8_t)((g + 128) ^ bias);
        dst[3 * x + 2] = (uint8_t)((b + 128) ^ bias);
    }
}

void mdec_encode_row24_sse2(const int16_t y[8], const int16_t cb[4], const int16_t cr[4], uint8_t bias,
                            uint8_t dst[24]) {
#if MDEC_HAVE_SSE2
    __m128i yv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    __m128i cb4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb));
    __m128i cr4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr));
    __m128i cbv = _mm_unpacklo_epi16(cb4, cb4);  // each chroma sample covers two pixels
    __m128i crv = _mm_unpacklo_epi16(cr4, cr4);
    const __m128i one = _mm_set1_epi16(1);
    const __m128i c128 = _mm_set1_epi32(128);

    // (value, 1) pairs against (factor, 128) give factor * value + 128 in 32 bits.
    const __m128i kr = _mm_set1_epi32((128 << 16) | 359);
    const __m128i kb = _mm_set1_epi32((128 << 16) | 454);
    __m128i r_lo = _mm_madd_epi16(_mm_unpacklo_epi16(crv, one), kr);
    __m128i r_hi = _mm_madd_epi16(_mm_unpackhi_epi16(crv, one), kr);
    __m128i b_lo = _mm_madd_epi16(_mm_unpacklo_epi16(cbv, one), kb);
    __m128i b_hi = _mm_madd_epi16(_mm_unpackhi_epi16(cbv, one), kb);
    // -88 * Cb fits 16 bits; its low 5 bits are cleared before the sum.
    __m128i gcb = _mm_and_si128(_mm_mullo_epi16(cbv, _mm_set1_epi16(-88)), _mm_set1_epi16(~31));
    // Each pair is (masked Cb term, Cr) against (1, -183). The shift is done on an unsigned value
    // because the factor is negative.
    const __m128i kg = _mm_set1_epi32((int32_t)(((uint32_t)(uint16_t)(int16_t)-183 << 16) | 1u));
    __m128i g_lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(gcb, crv), kg), c128);
    __m128i g_hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(gcb, crv), kg), c128);

    // Doubling each sample and shifting right by 16 sign-extends it to 32 bits.
    __m128i y_lo = _mm_srai_epi32(_mm_unpacklo_epi16(yv, yv), 16);
    __m128i y_hi = _mm_srai_epi32(_mm_unpackhi_epi16(yv, yv), 16);
    const __m128i lim_lo = _mm_set1_epi16(-128), lim_hi = _mm_set1_epi16(127);
    // The tail shared by the three components, in the reference's order: add luma, wrap to 9 bits,
    // clamp, then offset. Clamping before the wrap would change results for sums outside 9 bits.
    auto finish = [&](__m128i lo, __m128i hi) {
        lo = _mm_add_epi32(y_lo, _mm_srai_epi32(lo, 8));
        hi = _mm_add_epi32(y_hi, _mm_srai_epi32(hi, 8));
        lo = _mm_srai_epi32(_mm_slli_epi32(lo, 23), 23);
        hi = _mm_srai_epi32(_mm_slli_epi32(hi, 23), 23);
        __m128i v = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(lo, hi), lim_lo), lim_hi);
        // value + 128, then the output bias
        v = _mm_add_epi16(v, _mm_set1_epi16(128));
        return _mm_xor_si128(v, _mm_set1_epi16(bias));
    };
    alignas(16) uint16_t rr[8], gg[8], bb[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(rr), finish(r_lo, r_hi));
    _mm_store_si128(reinterpret_cast<__m128i*>(gg), finish(g_lo, g_hi));
    _mm_store_si128(reinterpret_cast<__m128i*>(bb), finish(b_lo, b_hi));
    // SSE2 has no general byte shuffle, so the components are interleaved pixel by pixel.
    for (int x = 0; x < 8; x++) {
        dst[3 * x + 0] = (uint8_t)rr[x];
        dst[3 * x + 1] = (uint8_t)gg[x];
        dst[3 * x + 2] = (uint8_t)bb[x];
    }
#else
    mdec_encode_row24_reference(y, cb, cr, bias, dst);
#endif
}

namespace {

// Gathers the inputs of half row `half` (0 left, 1 right) of macroblock row `y`.
inline void half_row_inputs(const int16_t blocks[6][64], int y, int half, const int16_t** yrow, const int16_t** cbrow,
                            const int16_t** crrow) {
    // For y = 9 and half = 1 this picks block 5, row 1. The chroma pointers then start at index
    // 36, row 4 and column 4, where four samples cover the eight pixels.
    int yb = 2 + (y >= 8 ? 2 : 0) + half;  // Y1..Y4 at indices 2..5
    *yrow = &blocks[yb][8 * (y & 7)];
    *crrow = &blocks[0][8 * (y / 2) + 4 * half];
    *cbrow = &blocks[1][8 * (y / 2) + 4 * half];
}

}  // namespace

void mdec_macroblock_24(const int16_t blocks[6][64], int signed_out, uint8_t dst[768]) {
    uint8_t bias = signed_out ? 0x80 : 0;
    for (int y = 0; y < 16; y++)
        for (int half = 0; half < 2; half++) {
            const int16_t *yr, *cbr, *crr;
            half_row_inputs(blocks, y, half, &yr, &cbr, &crr);
            // A row is 16 pixels of 3 bytes, 48 in all, and each half fills 24.
            mdec_encode_row24_sse2(yr, cbr, crr, bias, dst + 48 * y + 24 * half);
        }
}

void mdec_macroblock_15(const int16_t blocks[6][64], int signed_out, int bit15, uint8_t dst[512]) {
    // 0x4210 is the top bit of each 5-bit component; flipping it converts unsigned to signed after
    // packing.
    uint16_t flip = (uint16_t)((bit15 ? 0x8000 : 0) ^ (signed_out ? 0x4210 : 0));
    for (int y = 0; y < 16; y++)
        for (int half = 0; half < 2; half++) {
            const int16_t *yr, *cbr, *crr;
            half_row_inputs(blocks, y, half, &yr, &cbr, &crr);
            uint8_t rgb[24];
            mdec_encode_row24_sse2(yr, cbr, crr, 0, rgb);  // unsigned components
            for (int x = 0; x < 8; x++) {
                unsigned c5[3];
                for (int k = 0; k < 3; k++) {
                    // Drops two bits, then rounds to 5: 123 gives 15 and 124 gives 16. Values from
                    // 252 up give 32, hence the limit of 31.
                    unsigned v = ((rgb[3 * x + k] & 0xFCu) + 4) >> 3;
                    c5[k] = v > 31 ? 31 : v;
                }
                uint16_t px = (uint16_t)((c5[0] | (c5[1] << 5) | (c5[2] << 10)) ^ flip);
                uint8_t* o = dst + 32 * y + 16 * half + 2 * x;
                // Written low byte first whatever the host's byte order, with red in the lowest
                // five bits.
                o[0] = (uint8_t)px;
                o[1] = (uint8_t)(px >> 8);
            }
        }
}

void mdec_mono_block(const int16_t block[64], int signed_out, uint8_t dst[64]) {
    for (int i = 0; i < 64; i++) dst[i] = (uint8_t)(signed_out ? block[i] : block[i] + 128);
}

namespace {

// A xorshift step. The state must not be zero, since zero would stay zero.
uint32_t check_rng(uint32_t* s) {
    uint32_t x = *s;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return *s = x;
}

void describe_block(char* out, unsigned size, const char* what, int index, const int16_t* in, int n, int at, int got,
                    int want) {
    if (!out || size == 0) return;
    int len = std::snprintf(out, size, "%s case %d: output %d is %d, expected %d; input", what, index, at, got, want);
    // snprintf returns the length it wanted, so a truncated message makes len reach size and ends
    // the loop before the remaining space could go negative.
    for (int i = 0; i < n && len > 0 && (unsigned)len < size; i++)
        len += std::snprintf(out + len, size - (unsigned)len, " %d", in[i]);
}

}  // namespace

// Returns 0 when both forms agree on every case, or -1 at the first difference, described in
// `failure`. It does not compare against known results, so an error shared by both forms passes.
int mdec_block_self_check(char* failure, unsigned failure_size) {
    int16_t scale[64];
    // Synthetic factors, multiples of 256 from -1024 to 1024, with a different pattern in each row
    // so that mixed-up rows show.
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) scale[8 * r + c] = (int16_t)((((c - r) % 9 + 9) % 9 - 4) * 256);

    // A fixed seed gives the same cases on each run, so a reported case number can be reproduced.
    uint32_t seed = 0x2545F491u;
    for (int n = 0; n < 512; n++) {
        int16_t in[64], fast[64], ref[64];
        std::memset(in, 0, sizeof(in));
        // The first eight cases have only a DC value, 0 to 700, to exercise the short form; the
        // others fill all 64 positions.
        if (n < 8)
            in[0] = (int16_t)(100 * n);
        else
            for (int i = 0; i < 64; i++) in[i] = (int16_t)check_rng(&seed);
        std::memcpy(fast, in, sizeof(in));
        std::memcpy(ref, in, sizeof(in));
        idct_block_sse2(fast, scale);
        idct_block_reference(ref, scale);
        for (int i = 0; i < 64; i++)
            if (fast[i] != ref[i]) {
                describe_block(failure, failure_size, "idct", n, in, 64, i, fast[i], ref[i]);
                return -1;
            }
    }

    for (int n = 0; n < 256 + 64; n++) {
        uint8_t bias = n < 256 ? 0 : 0x80;
        int16_t in[16];
        // Gives -128 to 126: eight luma samples, then four Cb and four Cr. The first 256 cases use
        // unsigned output, the last 64 signed.
        for (int i = 0; i < 16; i++) in[i] = (int16_t)((int)(check_rng(&seed) % 255) - 128);
        uint8_t fast[24], ref[24];
        mdec_encode_row24_sse2(in, in + 8, in + 12, bias, fast);
        mdec_encode_row24_reference(in, in + 8, in + 12, bias, ref);
        for (int i = 0; i < 24; i++)
            if (fast[i] != ref[i]) {
                describe_block(failure, failure_size, "row24", n, in, 16, i, fast[i], ref[i]);
                return -1;
            }
    }
    return 0;
}
