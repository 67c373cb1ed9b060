// Polyphase resampler with a fill-level control loop.
#include "runtime/audio/resampler.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double PI = 3.14159265358979323846;

double clampd(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Fills one row of FIR weights for each of the `phases` fractional read positions, a windowed sinc
// centred on that fraction, so that rab_pull only has to look up a row.
void build_table(rab_state* st) {
    const rab_config& c = st->cfg;
    const double ratio = c.output_rate / c.input_rate;
    // The cutoff follows the lower of the two rates to hold back aliasing: 48,000 to 44,100 Hz
    // gives 0.92 * 0.91875, about 0.845 of the input's Nyquist frequency.
    const double cutoff = 0.92 * (ratio < 1.0 ? ratio : 1.0);
    const double half = st->half;
    for (int p = 0; p < c.phases; p++) {
        float* row = st->table + (size_t)p * (size_t)c.taps;
        double sum = 0.0;
        for (int j = 0; j < c.taps; j++) {
            double x = j - half + 1 - (double)p / c.phases;
            double u = x / half;
            double w =
                std::fabs(u) < 1.0 ? 0.42 - 0.5 * std::cos(PI * (u + 1)) + 0.08 * std::cos(2 * PI * (u + 1)) : 0.0;
            double t = cutoff * x;
            double sinc = std::fabs(t) < 1e-9 ? 1.0 : std::sin(PI * t) / (PI * t);
            row[j] = (float)(w * cutoff * sinc);
            sum += row[j];
        }
        // Each row is scaled to sum to 1, so the level does not vary with the phase.
        if (sum > 1e-12) {
            for (int j = 0; j < c.taps; j++) row[j] = (float)(row[j] / sum);
        }
    }
}

}  // namespace

void rab_config_defaults(rab_config* cfg) {
    if (!cfg) return;
    cfg->channels = 2;
    cfg->input_rate = 48000.0;
    cfg->output_rate = 48000.0;
    cfg->taps = 32;
    cfg->phases = 512;
    cfg->target_fill_ms = 180.0;
    cfg->max_fill_ms = 280.0;
    cfg->kp = 0.02;
    cfg->ki = 0.0;
    cfg->max_adjust = 0.005;
    cfg->smoothing_ms = 75.0;
    cfg->slew_pct_per_s = 0.75;
    cfg->dead_band_ms = 1.0;
}

// Returns 0 on success and a different code for each refusal. The state is zeroed without freeing,
// so a live one must go through rab_free first.
int rab_init(rab_state* st, const rab_config* cfg) {
    if (!st || !cfg) return 1;
    if (cfg->channels != 1 && cfg->channels != 2) return 2;
    if (cfg->taps < 4 || (cfg->taps & 1)) return 3;
    if (cfg->phases < 16) return 4;
    if (!(cfg->input_rate > 0.0) || !(cfg->output_rate > 0.0)) return 5;
    memset(st, 0, sizeof *st);
    st->cfg = *cfg;
    st->half = cfg->taps / 2;
    st->table = static_cast<float*>(malloc(sizeof(float) * (size_t)cfg->phases * (size_t)cfg->taps));
    if (!st->table) return 6;
    // Leaves at least 40 ms above the target: the defaults at 48 kHz take 280 ms, or 13,440
    // frames, plus 34 for the filter.
    double fill = cfg->target_fill_ms + 40.0 > cfg->max_fill_ms ? cfg->target_fill_ms + 40.0 : cfg->max_fill_ms;
    st->capacity = (int64_t)(fill * cfg->input_rate / 1000.0) + cfg->taps + 2;
    st->ring = static_cast<float*>(calloc((size_t)st->capacity * (size_t)cfg->channels, sizeof(float)));
    if (!st->ring) {
        free(st->table);
        st->table = nullptr;
        return 7;
    }
    build_table(st);
    // The first tap then falls on frame 0 and no window reaches before the start.
    st->read_pos = st->half - 1;
    st->step = cfg->input_rate / cfg->output_rate;
    return 0;
}

int rab_push(rab_state* st, const int16_t* frames, int count) {
    if (!st || !st->ring || !frames || count <= 0) return 0;
    const int ch = st->cfg.channels;
    for (int i = 0; i < count; i++) {
        // write_pos counts up without wrapping and is reduced only for indexing. A full ring gives
        // up its oldest frame, so each push is taken whole.
        if ((double)st->write_pos - st->read_pos >= (double)(st->capacity - 1)) {
            st->read_pos += 1.0;
            st->overflow_drops++;
        }
        float* slot = st->ring + (size_t)(st->write_pos % (uint64_t)st->capacity) * (size_t)ch;
        for (int c = 0; c < ch; c++) slot[c] = (float)frames[(size_t)i * ch + c] * (1.0f / 32768.0f);
        st->write_pos++;
    }
    st->frames_pushed += (uint64_t)count;
    return count;
}

int rab_pull(rab_state* st, int16_t* out, int frames) {
    if (!st || !st->ring || !out || frames <= 0) return 0;
    const rab_config& c = st->cfg;
    const int ch = c.channels;

    double avail = (double)st->write_pos - st->read_pos;
    double fill = (avail > 0 ? avail : 0.0) * 1000.0 / c.input_rate;
    st->last_fill_ms = fill;
    // Output starts only when the fill first reaches the target. Later underruns do not reset
    // this, so playback resumes as soon as the filter window is covered.
    if (!st->primed && fill >= c.target_fill_ms) st->primed = 1;

    double dt = clampd(frames * 1000.0 / c.output_rate, 0.1, 100.0);
    // Relative error, zero inside the dead band: 198 ms against 180 gives 0.1, which, once
    // smoothed, the default kp turns into a goal of 0.002, reading 0.2 % faster.
    double err = (fill > c.target_fill_ms - c.dead_band_ms && fill < c.target_fill_ms + c.dead_band_ms)
                     ? 0.0
                     : (fill - c.target_fill_ms) / c.target_fill_ms;
    st->filtered_error += (err - st->filtered_error) * dt / (c.smoothing_ms + dt);
    double u = c.kp * st->filtered_error + st->integrator;
    const double mx = c.max_adjust;
    // The integrator holds still while the output is saturated, unless the error pulls it back;
    // otherwise it would wind up.
    if ((u >= -mx && u <= mx) || (u > mx && st->filtered_error < 0) || (u < -mx && st->filtered_error > 0))
        st->integrator = clampd(st->integrator + st->filtered_error * c.ki * dt / 1000.0, -mx, mx);
    double goal = clampd(u, -mx, mx);
    // Limits the change of pitch per block: at 0.75 % a second, a 20 ms block moves the correction
    // by at most 0.00015.
    double max_move = c.slew_pct_per_s / 100.0 * dt / 1000.0;
    st->correction += clampd(goal - st->correction, -max_move, max_move);
    st->step = (st->correction + 1.0) * c.input_rate / c.output_rate;
    st->last_correction = st->correction;

    const double gain_step = 1.0 / (c.output_rate * 0.003);
    for (int i = 0; i < frames; i++) {
        double basef = std::floor(st->read_pos);
        int64_t base = (int64_t)basef;
        // The taps span base - half + 1 to base + half, all of which must already be written and
        // not lie before frame 0.
        if (st->primed && base + st->half < (int64_t)st->write_pos && base - st->half >= -1) {
            int phase = (int)(c.phases * (st->read_pos - basef));
            if (phase > c.phases - 1) phase = c.phases - 1;
            const float* row = st->table + (size_t)phase * (size_t)c.taps;
            for (int k = 0; k < ch; k++) {
                float y = 0.0f;
                for (int j = 0; j < c.taps; j++) {
                    int64_t pos = (base - st->half + 1 + j) % st->capacity;
                    y += row[j] * st->ring[(size_t)pos * (size_t)ch + k];
                }
                st->last_frame[k] = y;
            }
            st->read_pos += st->step;
            st->gain = st->gain + gain_step > 1.0 ? 1.0 : st->gain + gain_step;
        } else {
            // The read position stays put and the last frame fades out instead of cutting off with
            // a click. Underruns count output frames, not gaps, and none before priming.
            st->gain = st->gain - gain_step < 0.0 ? 0.0 : st->gain - gain_step;
            if (st->primed && base + st->half >= (int64_t)st->write_pos) st->underruns++;
        }
        for (int k = 0; k < ch; k++) {
            double v = clampd((double)st->last_frame[k] * st->gain * 32768.0, -32768.0, 32767.0);
            out[(size_t)i * ch + k] = (int16_t)std::lrint(v);
        }
    }
    st->frames_pulled += (uint64_t)frames;
    return frames;
}

double rab_fill_ms(const rab_state* st) {
    if (!st) return 0.0;
    double avail = (double)st->write_pos - st->read_pos;
    return (avail > 0 ? avail : 0.0) * 1000.0 / st->cfg.input_rate;
}

void rab_get_stats(const rab_state* st, rab_stats* out) {
    if (!st || !out) return;
    out->frames_pushed = st->frames_pushed;
    out->frames_pulled = st->frames_pulled;
    out->underruns = st->underruns;
    out->overflow_drops = st->overflow_drops;
    out->fill_ms = st->last_fill_ms;
    out->correction = st->last_correction;
}

// With the pointers null, a second call does nothing more, and push and pull return 0.
void rab_free(rab_state* st) {
    if (!st) return;
    free(st->table);
    free(st->ring);
    st->table = nullptr;
    st->ring = nullptr;
}
