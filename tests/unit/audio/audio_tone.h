#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A fresh SPU on a guest clock the test drives, at 0 and without a voice set up.
void spu_start_on_test_clock();
// Sets up the SPU with voice 0 looping a square wave made of a high and a low block of 28
// samples each, at pitch 0x0800 (half a sample per output sample): 112 output samples per
// period, 44,100 / 112 = 393.75 Hz, on a clock the test drives.
constexpr double TONE_HZ = 44100.0 / 112.0;
void tone_spu_start();
void tone_spu_advance(uint32_t samples);  // moves the guest clock on
// Frequency of the tone in raw s16 stereo samples, measured on the left channel over the
// steady middle part of the sound; 0 when none is found.
double measure_tone_hz(const std::vector<int16_t>& interleaved, double rate);
std::vector<int16_t> read_s16_file(const std::string& path);
