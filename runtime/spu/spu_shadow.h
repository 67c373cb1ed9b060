// Audio shadow: an optional floating-point re-mix of the voices with cubic interpolation,
// trusted only after a verifier has seen it follow the exact mix.
#pragma once

#include <cstdint>

struct SpuShadowVoiceTap {
    int16_t p[4];          // decoded samples x[-1], x[0], x[+1], x[+2]
    float frac;            // pitch fraction, 0 to below 1
    uint16_t level;        // envelope level
    int16_t vol_l, vol_r;  // halved effective volumes
    uint8_t valid;
};

struct SpuShadowTapRecord {
    SpuShadowVoiceTap voice[48];
    int16_t main_l, main_r;  // halved effective main volumes
    uint32_t enabled;        // SPU-enable bit of the control register
};

struct ShadowVerifier {
    float env[4];  // canonical L, R, shadow L, R
    float canon_hist[1024][2];
    float shadow_hist[1024][2];
    uint32_t hist_count;
    uint32_t decim;
    uint32_t strikes;
    float gain;
    uint8_t calibrated;
    float ratio_samples[3];
    uint32_t calib_attempts;
    uint8_t engaged;
    uint32_t required_streak;
    uint32_t streak;
    uint64_t degrade_count;
    char reason[160];
    float last_corr;
    float last_ratio;
    uint8_t low_corr;
};

struct SpuShadowInfo {
    int32_t active;
    int32_t engaged;
    uint64_t degrade_count;
    float last_corr, last_ratio;
    float gain;
    char message[160];
};

void spu_shadow_set_enabled(int on);
bool spu_shadow_enabled();
void spu_shadow_reset();
void spu_shadow_process(int16_t* block, int n);
void spu_shadow_get_info(SpuShadowInfo* out);
SpuShadowTapRecord* spu_shadow_tap_buffer();
int spu_shadow_tap_count();

void shadow_verifier_init(ShadowVerifier* v);
void shadow_verifier_judge(ShadowVerifier* v, float canon_l, float canon_r, float shadow_l, float shadow_r);

// Used by the mixer while it renders a block.
void spu_shadow_tap_clear();
void spu_shadow_tap_begin_block(bool on);
bool spu_shadow_tap_on();
SpuShadowTapRecord* spu_shadow_tap_record(int frame);  // null beyond the tap
void spu_shadow_tap_commit_frame();
