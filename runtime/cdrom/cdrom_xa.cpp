// XA-ADPCM decoding, resampling and the CD volume matrix.
#include "runtime/cdrom/cdrom_xa.h"

namespace {

// Predictor weights in 64ths for the newest and the older sample: {60, 0} predicts 60/64 of the
// newest.
const int32_t kFilter[4][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}};

int16_t clamp16(int32_t v) { return (int16_t)(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// 28 samples of sound unit `unit` of one group, through `hist`, to out[0], out[step], ...
void decode_unit(const uint8_t* group, int unit, int32_t hist[2], int16_t* out, int step) {
    uint8_t p = group[4 + unit];
    // Low nibbles 13 to 15 would give a negative shift, so they act like 12. A nibble of 2 gives
    // shift 10, so the code -3 becomes -3072 before prediction.
    int shift = 12 - (p & 0x0F);
    if (shift < 0) shift = 0;
    const int32_t* c = kFilter[(p >> 4) & 3];
    for (int j = 0; j < 28; j++) {
        // Two units share each byte column, even units in the low nibble and odd ones in the high.
        // The last index is 16 + 4 * 27 + 3 = 127, the group's final byte.
        uint8_t b = group[16 + 4 * j + unit / 2];
        int32_t nib = (unit & 1) ? (b >> 4) : (b & 0x0F);
        if (nib >= 8) nib -= 16;
        int32_t s = nib * (1 << shift) + ((hist[0] * c[0] + hist[1] * c[1] + 32) >> 6);
        int16_t v = clamp16(s);
        hist[1] = hist[0];
        // The history takes the clamped sample, so prediction follows what was output.
        hist[0] = v;
        out[j * step] = v;
    }
}

}  // namespace

int cdrom_xa_decode_sector(const uint8_t* groups, int stereo, int32_t hist_l[2], int32_t hist_r[2], int16_t* out) {
    int frames = 0;
    for (int g = 0; g < XA_GROUPS; g++) {
        const uint8_t* group = groups + g * XA_GROUP_BYTES;
        if (stereo) {
            for (int pair = 0; pair < 4; pair++) {
                decode_unit(group, 2 * pair, hist_l, out + 2 * frames, 2);
                decode_unit(group, 2 * pair + 1, hist_r, out + 2 * frames + 1, 2);
                frames += 28;
            }
        } else {
            for (int u = 0; u < 8; u++) {
                int16_t mono[28];
                decode_unit(group, u, hist_l, mono, 1);
                for (int j = 0; j < 28; j++) {
                    out[2 * (frames + j)] = mono[j];
                    out[2 * (frames + j) + 1] = mono[j];
                }
                frames += 28;
            }
        }
    }
    // Mono advances only the left history; the copy lets a following stereo sector start both
    // sides from it.
    if (!stereo) {
        hist_r[0] = hist_l[0];
        hist_r[1] = hist_l[1];
    }
    return frames;
}

int cdrom_xa_resample(const int16_t* in, int count, int rate, int16_t* out) {
    int i = 0, n = 0;
    int32_t phase = 0;
    while (i < count && n < XA_MAX_OUTPUT_FRAMES) {
        // The last frame has no successor and is interpolated with itself.
        int next = i + 1 < count ? i + 1 : i;
        for (int ch = 0; ch < 2; ch++) {
            int32_t a = in[2 * i + ch], b = in[2 * next + ch];
            out[2 * n + ch] = (int16_t)(a + (int64_t)(b - a) * phase / 44100);  // the product needs 33 bits
        }
        n++;
        phase += rate;
        // At 37800 Hz the phase runs 0, 37800, then 75600, which steps one input frame and leaves
        // 31500.
        while (phase >= 44100) {
            i++;
            phase -= 44100;
        }
    }
    return n;
}

void cdrom_apply_volume(int16_t* f, int count, const uint8_t vol[4]) {
    if (vol[0] == 0x80 && vol[1] == 0 && vol[2] == 0 && vol[3] == 0x80) return;
    for (int k = 0; k < count; k++) {
        int32_t l = f[2 * k], r = f[2 * k + 1];
        int32_t nl = ((l * vol[0]) >> 7) + ((r * vol[2]) >> 7);
        int32_t nr = ((l * vol[1]) >> 7) + ((r * vol[3]) >> 7);
        // Clamping follows the sum: two 32767 inputs at 0x80 reach 65534 and come out as 32767.
        f[2 * k] = clamp16(nl);
        f[2 * k + 1] = clamp16(nr);
    }
}
