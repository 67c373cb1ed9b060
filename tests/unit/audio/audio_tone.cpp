/*
 * Plays a square tone on the SPU through its registers and measures the pitch of captured audio.
 * The SPU takes its time from a counter that moves only when a test advances it, so the start
 * routine must run before any advance. Measurement works separately on interleaved 16-bit stereo,
 * from memory or a raw file, and looks at the left channel only.
 */
#include "tests/unit/audio/audio_tone.h"

#include <algorithm>
#include <cstdio>

#include "runtime/spu/spu.h"

namespace {

uint64_t s_clock;

// Fills all 28 samples of a block with one value: 7 packs to 0x77, -7 to 0x99. The transfer
// address counts in 8-byte units.
void write_block(uint32_t addr, uint8_t flags, int nibble) {
    spu_write(0x1F801DA6, addr / 8);
    uint8_t b[16] = {0x02, flags};  // shift 2, filter 0
    uint8_t packed = (uint8_t)((nibble & 0xF) | ((nibble & 0xF) << 4));
    for (int i = 2; i < 16; i++) b[i] = packed;
    for (int i = 0; i < 16; i += 2) spu_write(0x1F801DA8, (uint32_t)b[i] | ((uint32_t)b[i + 1] << 8));
}

}  // namespace

void spu_start_on_test_clock() {
    s_clock = 0;
    SpuLinks links{};
    links.cycle_count = [] { return s_clock; };
    spu_set_links(&links);
    spu_init();
    spu_catch_up();
}

// One cycle is 28 high and 28 low samples; pitch 0x0800 plays at half speed, so it lasts 112
// output samples, 393.75 Hz at 44,100 Hz. Key-on comes last, once the blocks and voice are set.
void tone_spu_start() {
    spu_start_on_test_clock();
    write_block(0x1000, 0x04, 7);   // loop start, high half
    write_block(0x1010, 0x03, -7);  // loop end + repeat, low half
    spu_write(0x1F801C00, 0x3FFF);
    spu_write(0x1F801C02, 0x3FFF);
    spu_write(0x1F801C04, 0x0800);
    spu_write(0x1F801C06, 0x1000 / 8);
    spu_write(0x1F801C08, 0x00FF);
    spu_write(0x1F801C0A, 0x0000);
    spu_write(0x1F801D80, 0x3FFF);
    spu_write(0x1F801D82, 0x3FFF);
    spu_write(0x1F801DAA, 0x8000);
    spu_write(0x1F801D88, 1);
}

// 768 CPU cycles make one sample: 33,868,800 / 44,100.
void tone_spu_advance(uint32_t samples) { s_clock += 768ull * samples; }

double measure_tone_hz(const std::vector<int16_t>& s, double rate) {
    size_t frames = s.size() / 2;
    size_t first_sound = frames;
    for (size_t i = 0; i < frames; i++) {
        if (s[2 * i] > 1000 || s[2 * i] < -1000) {
            first_sound = i;
            break;
        }
    }
    size_t last_sound = 0;
    for (size_t i = frames; i-- > 0;) {
        if (s[2 * i] > 1000 || s[2 * i] < -1000) {
            last_sound = i;
            break;
        }
    }
    // Silent or empty input ends here, as first_sound is still `frames` and last_sound 0.
    if (first_sound >= last_sound) return 0.0;
    // Skip the fades at both ends.
    size_t margin = (last_sound - first_sound) / 5;
    size_t begin = first_sound + margin, end = last_sound - margin;
    // Periods between rising zero crossings; a glitch from a late pump spoils one or two of
    // them, so the mean is taken over those within 10 % of the median.
    std::vector<double> periods;
    long prev = -1;
    for (size_t i = begin + 1; i < end; i++) {
        if (s[2 * (i - 1)] < 0 && s[2 * i] >= 0) {
            if (prev >= 0) periods.push_back((double)((long)i - prev));
            prev = (long)i;
        }
    }
    // Three periods take at least four rising crossings.
    if (periods.size() < 3) return 0.0;
    std::vector<double> sorted = periods;
    std::sort(sorted.begin(), sorted.end());
    double median = sorted[sorted.size() / 2];
    double sum = 0;
    int n = 0;
    for (double p : periods) {
        if (p > median * 0.9 && p < median * 1.1) {
            sum += p;
            n++;
        }
    }
    return n ? rate / (sum / n) : 0.0;
}

// A file that cannot be opened gives an empty vector, which measures as 0.0 Hz.
std::vector<int16_t> read_s16_file(const std::string& path) {
    std::vector<int16_t> out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    int16_t buf[4096];
    size_t n;
    while ((n = fread(buf, 2, 4096, f)) > 0) out.insert(out.end(), buf, buf + n);
    fclose(f);
    return out;
}
