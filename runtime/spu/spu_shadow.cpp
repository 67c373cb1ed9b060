// Audio shadow re-mix and its verifier.
#include "runtime/spu/spu_shadow.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/exec/env_switch.h"

namespace {

// Rebuilds the mix in floating point from per-voice taps, judges it against the canon block, and
// overwrites that block while the verifier is engaged. A block's taps start with
// spu_shadow_tap_begin_block; each frame is then recorded and committed, and spu_shadow_process
// consumes them. The verifier compares smoothed level envelopes window by window, and its verdicts
// move gain, strikes and streak. State is static and shared by all callers, and spu_shadow_reset
// must set the starting gain before processing.
constexpr int TAP_FRAMES = 2048;
constexpr uint32_t HIST = 1024;
// Counted in history points: 56 * 64 = 3584 frames, about 81 ms at 44.1 kHz.
constexpr uint32_t MAX_LAG = 56;

SpuShadowTapRecord s_shadow_tap[TAP_FRAMES];
int s_shadow_tap_frame;
int s_shadow_tap_on;
ShadowVerifier s_verifier;
SpuShadowInfo s_info;
int s_cfg;
// Negative means undecided; spu_shadow_enabled resolves it on the next query.
int s_enabled = -1;

// A channel that is nearly flat on either side has no usable correlation, and dividing by its
// variance could divide by zero; *counted then tells the caller to leave it out.
float pearson(const float (*a)[2], const float (*b)[2], uint32_t n, int ch, bool* counted) {
    double ma = 0, mb = 0;
    for (uint32_t i = 0; i < n; i++) {
        ma += a[i][ch];
        mb += b[i][ch];
    }
    ma /= n;
    mb /= n;
    double va = 0, vb = 0, cov = 0;
    for (uint32_t i = 0; i < n; i++) {
        double da = a[i][ch] - ma, db = b[i][ch] - mb;
        va += da * da;
        vb += db * db;
        cov += da * db;
    }
    va /= n;
    vb /= n;
    cov /= n;
    *counted = va > 1e-12 && vb > 1e-12;
    return *counted ? (float)(cov / std::sqrt(va * vb)) : 0.0f;
}

// Takes the best match over shifts of 0 to 56 points, each comparing canon with shadow points k
// earlier. Comparing 1024 - 56 = 968 points keeps every shift inside both histories.
float window_correlation(const ShadowVerifier* v) {
    double m[2] = {0, 0};
    for (uint32_t i = 0; i < HIST; i++) {
        m[0] += v->canon_hist[i][0];
        m[1] += v->canon_hist[i][1];
    }
    m[0] /= HIST;
    m[1] /= HIST;
    double msd = 0;
    for (uint32_t i = 0; i < HIST; i++) {
        double d0 = v->canon_hist[i][0] - m[0], d1 = v->canon_hist[i][1] - m[1];
        msd += d0 * d0 + d1 * d1;
    }
    // A steady canon envelope has no shape to compare, so it counts as a match and the level ratio
    // alone decides.
    if (msd / HIST <= 1e-10) return 1.0f;
    const uint32_t n = HIST - MAX_LAG;
    bool any = false;
    float best = 0.0f;
    for (uint32_t k = 0; k <= MAX_LAG; k += 2) {
        float sum = 0.0f;
        int channels = 0;
        for (int ch = 0; ch < 2; ch++) {
            bool counted;
            float c = pearson(&v->canon_hist[MAX_LAG], &v->shadow_hist[MAX_LAG - k], n, ch, &counted);
            if (counted) {
                sum += c;
                channels++;
            }
        }
        if (channels == 0) continue;
        float value = sum / (float)channels;
        if (!any || value > best) best = value;
        any = true;
    }
    return any ? best : 0.0f;
}

void evaluate_window(ShadowVerifier* v) {
    double canon = 0, shadow = 0;
    for (uint32_t i = 0; i < HIST; i++) {
        canon += v->canon_hist[i][0] + v->canon_hist[i][1];
        shadow += v->shadow_hist[i][0] + v->shadow_hist[i][1];
    }
    canon /= 2.0 * HIST;
    shadow /= 2.0 * HIST;
    // A near-silent window gives no verdict: strikes, streak and the last figures stay as they
    // were.
    if (canon < 0.002) return;
    float ratio = (float)(shadow / canon);
    float corr = window_correlation(v);
    v->last_corr = corr;
    v->last_ratio = ratio;

    // Windows that match in shape but are off in level go to calibration and return before they
    // can count as strikes or towards the streak. After five such attempts the ordinary verdict
    // applies.
    if (!v->calibrated && v->calib_attempts < 5 && corr >= 0.7f && ratio >= 0.2f && ratio <= 5.0f &&
        (ratio < 0.85f || ratio > 1.15f)) {
        // The slots rotate, so a fourth or fifth attempt replaces the oldest ratio and the last
        // three are compared.
        v->ratio_samples[v->calib_attempts % 3] = ratio;
        v->calib_attempts++;
        if (v->calib_attempts >= 3) {
            float m = (v->ratio_samples[0] + v->ratio_samples[1] + v->ratio_samples[2]) / 3.0f;
            bool close = true;
            for (float s : v->ratio_samples) close = close && std::fabs(s - m) <= 0.1f * m;
            if (close) {
                // Ratios 0.50, 0.52 and 0.48 average 0.50 and agree within 10%, so a gain of 1
                // becomes 2, which brings the ratio to about 1.
                float g = v->gain / m;
                v->gain = g < 0.25f ? 0.25f : (g > 4.0f ? 4.0f : g);
                v->calibrated = 1;
                v->strikes = 0;
            }
        }
        return;
    }

    bool ratio_ok = ratio >= 0.55f && ratio <= 1.6f;
    bool good = corr >= 0.5f && ratio_ok;
    v->low_corr = (corr < 0.5f && ratio_ok) ? 1 : 0;
    if (v->engaged) {
        if (good) {
            // A good window takes back one strike, so bad, good, bad, bad stands at 2 and stays
            // engaged; one more bad window disengages.
            if (v->strikes > 0) v->strikes--;
        } else if (++v->strikes >= 3) {
            snprintf(v->reason, sizeof v->reason,
                     "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                     (double)corr, (double)ratio);
            v->engaged = 0;
            v->streak = 0;
            v->strikes = 0;
            // Each degrade doubles the good windows needed in a row to engage again: 1, 2, 4, 8,
            // then 16 at most.
            v->required_streak = v->required_streak * 2 > 16 ? 16 : v->required_streak * 2;
            v->degrade_count++;
        }
    } else if (good) {
        if (++v->streak >= v->required_streak) {
            v->engaged = 1;
            v->strikes = 0;
        }
    } else {
        v->streak = 0;
    }
}

}  // namespace

void shadow_verifier_init(ShadowVerifier* v) {
    memset(v, 0, sizeof *v);
    v->gain = 1.0f;
    v->required_streak = 1;
}

void shadow_verifier_judge(ShadowVerifier* v, float canon_l, float canon_r, float shadow_l, float shadow_r) {
    const float in[4] = {canon_l, canon_r, shadow_l, shadow_r};
    // One-pole smoothing of the absolute level, with a time constant of about 133 frames. It runs
    // on every frame, before the decimation by 64.
    for (int i = 0; i < 4; i++) v->env[i] += (std::fabs(in[i]) - v->env[i]) * 0.0075f;
    if (++v->decim < 64) return;
    v->decim = 0;
    v->canon_hist[v->hist_count][0] = v->env[0];
    v->canon_hist[v->hist_count][1] = v->env[1];
    v->shadow_hist[v->hist_count][0] = v->env[2];
    v->shadow_hist[v->hist_count][1] = v->env[3];
    if (++v->hist_count < HIST) return;
    v->hist_count = 0;
    evaluate_window(v);
}

void spu_shadow_set_enabled(int on) {
    s_cfg = on;
    s_enabled = -1;
}

bool spu_shadow_enabled() {
    if (s_enabled < 0) {
        int env = env_switch_first_of("PSX_AUDIO_SHADOW", "OTYoty1");
        // A setting from the environment overrides the configured one.
        s_enabled = env >= 0 ? env : (s_cfg ? 1 : 0);
    }
    return s_enabled != 0;
}

void spu_shadow_reset() {
    shadow_verifier_init(&s_verifier);
    s_info = SpuShadowInfo{};
    s_info.active = spu_shadow_enabled() ? 1 : 0;
    s_info.gain = 1.0f;
}

void spu_shadow_process(int16_t* block, int n) {
    if (!spu_shadow_enabled() || n < 1 || !block) return;
    // Only frames with a committed tap are handled; the rest of the block keeps its canon samples.
    int c = n < s_shadow_tap_frame ? n : s_shadow_tap_frame;
    if (c < 1) return;
    static float shadow[TAP_FRAMES][2];
    const float gain = s_verifier.gain;
    for (int i = 0; i < c; i++) {
        const SpuShadowTapRecord& rec = s_shadow_tap[i];
        float left = 0.0f, right = 0.0f;
        if (rec.enabled) {
            for (const SpuShadowVoiceTap& t : rec.voice) {
                if (!t.valid) continue;
                float p0 = t.p[0], p1 = t.p[1], p2 = t.p[2], p3 = t.p[3], x = t.frac;
                // Catmull-Rom cubic through p1 at x = 0 and p2 at x = 1. Points 0, 0, 100, 100 at
                // x = 0.5 give 50.
                float a = 1.5f * p1 - 0.5f * p0 - 1.5f * p2 + 0.5f * p3;
                float b = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
                float d = 0.5f * p2 - 0.5f * p0;
                float y = ((a * x + b) * x + d) * x + p1;
                float v = y * (float)t.level / 32768.0f;
                // A volume of 16384 is unity gain.
                left += v * (float)t.vol_l / 16384.0f;
                right += v * (float)t.vol_r / 16384.0f;
            }
            left *= (float)rec.main_l / 16384.0f;
            right *= (float)rec.main_r / 16384.0f;
        }
        shadow[i][0] = gain * left / 32768.0f;
        shadow[i][1] = gain * right / 32768.0f;
    }
    bool was_engaged = s_verifier.engaged != 0;
    // Judging comes before the overwrite below, while the block still holds canon samples;
    // otherwise the shadow would be compared with itself.
    for (int i = 0; i < c; i++) {
        shadow_verifier_judge(&s_verifier, (float)block[2 * i] / 32768.0f, (float)block[2 * i + 1] / 32768.0f,
                              shadow[i][0], shadow[i][1]);
    }
    s_info.active = 1;
    s_info.engaged = s_verifier.engaged;
    s_info.degrade_count = s_verifier.degrade_count;
    s_info.last_corr = s_verifier.last_corr;
    s_info.last_ratio = s_verifier.last_ratio;
    s_info.gain = s_verifier.gain;
    if (was_engaged && !s_verifier.engaged && s_verifier.reason[0]) {
        memcpy(s_info.message, s_verifier.reason, sizeof s_info.message);
        fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix \u2014 %s\n", s_verifier.reason);
        s_verifier.reason[0] = '\0';
    }
    if (s_verifier.engaged) {
        for (int i = 0; i < c; i++) {
            for (int ch = 0; ch < 2; ch++) {
                float s = shadow[i][ch] * 32768.0f;
                // The clamp must precede the cast, since converting an out-of-range float to
                // int16_t is undefined.
                s = s < -32768.0f ? -32768.0f : (s > 32767.0f ? 32767.0f : s);
                block[2 * i + ch] = (int16_t)s;
            }
        }
    }
}

void spu_shadow_get_info(SpuShadowInfo* out) {
    if (out) *out = s_info;
}

SpuShadowTapRecord* spu_shadow_tap_buffer() { return s_shadow_tap; }
int spu_shadow_tap_count() { return s_shadow_tap_frame; }

void spu_shadow_tap_clear() {
    s_shadow_tap_frame = 0;
    s_shadow_tap_on = 0;
}

void spu_shadow_tap_begin_block(bool on) {
    s_shadow_tap_on = on ? 1 : 0;
    s_shadow_tap_frame = 0;
}

bool spu_shadow_tap_on() { return s_shadow_tap_on != 0; }

// Returns a zeroed record, which mixes as silence until the caller fills it and sets enabled, or
// null when recording is off or the frame is out of range.
SpuShadowTapRecord* spu_shadow_tap_record(int frame) {
    if (!s_shadow_tap_on || frame < 0 || frame >= TAP_FRAMES) return nullptr;
    memset(&s_shadow_tap[frame], 0, sizeof s_shadow_tap[frame]);
    return &s_shadow_tap[frame];
}

// Processing reads records from 0 up to this count, so frames must be filled in order and
// committed once each.
void spu_shadow_tap_commit_frame() { s_shadow_tap_frame++; }
