// Rate-adapting resampler between the emulation thread's bursts and the audio device's
// steady pull: a ring of float frames, a polyphase FIR and a control loop that nudges the
// ratio to hold a target fill. Takes no lock; where two threads meet, the caller locks.
#pragma once

#include <cstdint>

extern "C" {

struct rab_config {
    int32_t channels;
    double input_rate;
    double output_rate;
    int32_t taps;
    int32_t phases;
    double target_fill_ms;
    double max_fill_ms;
    double kp;
    double ki;
    double max_adjust;
    double smoothing_ms;
    double slew_pct_per_s;
    double dead_band_ms;
};

struct rab_state {
    rab_config cfg;
    int32_t half;
    float* table;
    float* ring;
    int64_t capacity;
    uint64_t write_pos;
    double read_pos;
    double step;
    double filtered_error;
    double correction;
    double integrator;
    double gain;
    int32_t primed;
    float last_frame[2];
    uint64_t frames_pushed, frames_pulled, underruns, overflow_drops;
    double last_fill_ms;
    double last_correction;
};

struct rab_stats {
    uint64_t frames_pushed, frames_pulled, underruns, overflow_drops;
    double fill_ms;
    double correction;
};

void rab_config_defaults(rab_config* cfg);
int rab_init(rab_state* st, const rab_config* cfg);
int rab_push(rab_state* st, const int16_t* frames, int count);
int rab_pull(rab_state* st, int16_t* out, int frames);
double rab_fill_ms(const rab_state* st);
void rab_get_stats(const rab_state* st, rab_stats* out);
void rab_free(rab_state* st);

}  // extern "C"
