// The guest cycle profile: a statistical profiler in guest time. Every PSX_GCP_PERIOD guest
// cycles (4,096 by default, 0 for none) the device service calls the recorder, which notes where
// the guest is; the last 524,288 samples are kept and can be written as CSV.
#pragma once

#include <cstdint>

extern "C" {

constexpr uint32_t GUEST_CYCLE_PROFILE_RECORDS = 524288;

struct GuestCycleSample {
    uint64_t cycle;
    uint32_t frame, block, fn, ra, native, disp;
    uint32_t weight;  // sample periods this sample stands for
    uint8_t phase;    // 1 interpreter, 2 native overlay code, 3 recompiled code, 4 GPU
    uint8_t flags;    // 1 inside the guest's exception handler
};

// Reads PSX_GCP_PERIOD (once), hooks the recorder into the device service and answers the period.
uint32_t guest_cycle_profile_install(void);
// The recorder: one sample at `cycle` standing for `weight` periods.
void gcp_record(uint64_t cycle, uint32_t weight);
uint32_t guest_cycle_profile_period(void);
uint64_t guest_cycle_profile_total(void);
uint32_t guest_cycle_profile_capacity(void);
// The oldest sequence number still held.
uint64_t guest_cycle_profile_oldest(void);
// 1 and the sample when `seq` is written and still held.
int guest_cycle_profile_get(uint64_t seq, GuestCycleSample* out);
// Writes the samples whose frame lies in [lo_frame, hi_frame] as CSV with a header line; the
// rows and their weights' sum through the pointers that are not null. 1, or 0 when the file
// cannot be written.
int guest_cycle_profile_write_csv(const char* path, uint32_t lo_frame, uint32_t hi_frame, uint64_t* rows,
                                  uint64_t* weight_sum);

// Tests: no samples, the hook removed, the switch read again at the next install.
void guest_cycle_profile_reset(void);

}  // extern "C"
