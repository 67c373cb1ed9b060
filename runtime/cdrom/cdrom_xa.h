// XA-ADPCM sector decoding, resampling to 44.1 kHz and the CD volume matrix.
// Pure functions over caller buffers; the controller keeps the decoder history.
#pragma once

#include <cstdint>

constexpr int XA_GROUPS = 18;
constexpr int XA_GROUP_BYTES = 128;
constexpr int XA_MAX_INPUT_FRAMES = 4032;
constexpr int XA_MAX_OUTPUT_FRAMES = 9408;

// Decodes the 18 sound groups at `groups` (2,304 bytes) into interleaved stereo frames.
// Mono sectors give 4,032 frames (each sample on both sides), stereo 2,016. The histories
// hold the newest and the older decoded sample of each side.
int cdrom_xa_decode_sector(const uint8_t* groups, int stereo, int32_t hist_l[2], int32_t hist_r[2], int16_t* out);

// Linear resampling of `count` interleaved frames at `rate` Hz to 44,100 Hz, at most 9,408
// output frames; returns the frames written.
int cdrom_xa_resample(const int16_t* in, int count, int rate, int16_t* out);

// The CD volume matrix (LL, LR, RL, RR; 0x80 unity) applied in place; nothing at unity.
void cdrom_apply_volume(int16_t* frames, int count, const uint8_t vol[4]);
