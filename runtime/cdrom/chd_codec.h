// Hunk decompressors of CD CHD files: cdzl, cdlz, cdfl and cdzs.
#pragma once

#include <cstdint>

struct ChdCodec;

// Null when the codec is not one of the CD codecs.
ChdCodec* chd_codec_create(uint32_t tag, uint32_t hunk_bytes);
void chd_codec_destroy(ChdCodec* codec);
// dest_len must be the hunk size (a whole number of 2448-byte frames).
bool chd_codec_decompress(ChdCodec* codec, const uint8_t* src, uint32_t src_len, uint8_t* dest, uint32_t dest_len);
