// Probes and samplers: the pc-probe table (up to 16 guest pcs from built-in presets and lists;
// configured and reported, fed by nothing), the phase sampler (a host thread that samples once
// a millisecond which kind of code the emulation thread runs, with per-second counts of the last
// 64 seconds and the hottest native-overlay and recompiled addresses), and the host sampler,
// which reports itself unsupported.
#pragma once

#include <cstdint>

extern "C" {

constexpr int PC_PROBE_SLOTS = 16;
constexpr uint32_t PHASE_SECONDS = 64;
constexpr uint32_t PHASE_HOT_SLOTS = 4096;
constexpr uint32_t HOST_SAMPLER_RING = 65536;

struct PcProbe {
    uint32_t pc;  // 29-bit
    uint64_t count, t0_zero, t0_nonzero;
    uint32_t last_t0, fp, v0, mode, depth, ot_base, ot_index, last_frame;
};
struct PcProbeTable {
    PcProbe probes[PC_PROBE_SLOTS];
    int32_t n;
    uint32_t armed;
    uint32_t sample_max;  // 32 at start, 48 once cleared by the server's start
};
const PcProbeTable* pc_probe_table(void);
// Unarmed, empty, sample max 48.
void pc_probe_clear(void);
void pc_probe_set_armed(int on);
// The number of samples a client asks the table to keep, clamped to 1..64.
void pc_probe_set_sample_max(uint32_t n);
// The presets; each adds its pcs in order, skipping those present, while fewer than 16 are held.
void pc_probe_arm_quillon_defaults(void);
void pc_probe_arm_quillon_ot_defaults(void);
void pc_probe_arm_quillon_wood_defaults(void);
void pc_probe_arm_quillon_depth_defaults(void);
void pc_probe_arm_quillon_wood_dl_defaults(void);
// Adds the pcs of a list split at commas, blanks and newlines (the first 511 characters).
void pc_probe_parse_list(const char* text);
// The server's start: `preset` and `list` are the texts of its two switches (null when unset).
// A preset that is set, not empty and does not start with "0", or a list that is not empty,
// clears the table; the preset number (1 or anything but 2 to 5: the default preset) and then
// the list are added; with at least one pc the table is armed. Answers the pcs held when armed,
// else 0 (the table untouched when neither switch asks for anything).
int pc_probe_arm_from(const char* preset, const char* list);

struct PhaseSamplerState {
    uint64_t sec[PHASE_SECONDS];
    uint32_t total[PHASE_SECONDS], interp[PHASE_SECONDS], native[PHASE_SECONDS], statik[PHASE_SECONDS],
        gpu[PHASE_SECONDS], exc[PHASE_SECONDS];
    uint64_t samples_all, interp_all, native_total, static_total;
    uint32_t native_addr[PHASE_HOT_SLOTS];
    uint64_t native_cnt[PHASE_HOT_SLOTS];
    uint64_t native_drops;
    uint32_t static_addr[PHASE_HOT_SLOTS];
    uint64_t static_cnt[PHASE_HOT_SLOTS];
    uint64_t static_drops;
};
const PhaseSamplerState* phase_sampler_state(void);
// One sample at `ms` milliseconds of the host's monotonic clock.
void phase_sampler_sample(uint64_t ms);
// The thread body: a sample a millisecond, until the process ends.
int phase_sampler_main(void* unused);
// Starts the sampler thread once; 1 when it runs.
int phase_sampler_start(void);
// Counts one sample of `address` in a hot-address table (address 0 is ignored).
void phot_add_to(uint32_t* addr, uint64_t* cnt, uint64_t* drops, uint32_t address);

struct HostSample {
    uint64_t ip, stamp;
};
void host_sampler_start(void);
int host_sampler_supported(void);
uint64_t host_sampler_seq(void);
uint64_t host_sampler_image_base(void);
int host_sampler_get(uint64_t seq, HostSample* out);

// Tests: the table as at start (sample max 32) and the sampler's counts empty.
void probes_reset(void);

}  // extern "C"
