// MDEC block arithmetic: run-length decoding, dequantisation, inverse DCT,
// YCbCr to RGB conversion and pixel packing. Pure integer code with the
// console's rounding, wrap-around and clamping.
#pragma once

#include <cstdint>

// Coding position -> block index (row-major, 8 * row + column).
extern const uint8_t zigzag_to_linear[64];

// Turns the 64 halfwords of a set-scale-table command into the stored form:
// transposed and shifted right by 3 with sign.
void mdec_scale_table_store(int16_t stored[64], const uint16_t halfwords[64]);

// Decodes one block starting at *pos (in halfwords); returns 1 when a block was
// decoded (IDCT included), 0 when *pos was already at or past count. Every call
// increments *blocks_counter (if given).
int decode_rle_block(int16_t block[64], const uint8_t qt[64], const int16_t scale[64], const uint16_t* params,
                     uint32_t* pos, uint32_t count, uint32_t* blocks_counter);

// Only the run-length and dequantisation step, without the IDCT.
void mdec_rle_coefficients(int16_t block[64], const uint8_t qt[64], const uint16_t* params, uint32_t* pos,
                           uint32_t count);

// In-place inverse DCT with the stored scale table; vectorised where available.
void idct_block_sse2(int16_t block[64], const int16_t scale[64]);
// Shortcut for a block whose 63 AC coefficients are zero.
void idct_block_dc_only(int16_t block[64], const int16_t scale[64]);
// Plain reference of the same arithmetic (used by the self-check and tests).
void idct_block_reference(int16_t block[64], const int16_t scale[64]);

// One half row of a colour macroblock: 8 Y samples, 4 Cb and 4 Cr samples,
// 24 output bytes (R, G, B per pixel). bias 0x80 gives signed bytes, 0 unsigned.
void mdec_encode_row24_sse2(const int16_t y[8], const int16_t cb[4], const int16_t cr[4], uint8_t bias,
                            uint8_t dst[24]);
void mdec_encode_row24_reference(const int16_t y[8], const int16_t cb[4], const int16_t cr[4], uint8_t bias,
                                 uint8_t dst[24]);

// Colour conversion of one pixel; outputs are signed samples in -128..127.
void mdec_ycbcr_to_rgb(int y, int cb, int cr, int* r, int* g, int* b);

// Writes a complete colour macroblock (blocks Cr, Cb, Y1..Y4) as 24-bit
// (768 bytes) or 15-bit (512 bytes) pixels.
void mdec_macroblock_24(const int16_t blocks[6][64], int signed_out, uint8_t dst[768]);
void mdec_macroblock_15(const int16_t blocks[6][64], int signed_out, int bit15, uint8_t dst[512]);
// Writes a monochrome block as 64 bytes.
void mdec_mono_block(const int16_t block[64], int signed_out, uint8_t dst[64]);

// Compares the vectorised paths with the reference on generated inputs;
// returns 0 when they agree, else fills `failure` with a description.
int mdec_block_self_check(char* failure, unsigned failure_size);
