// Display cadence and frame pacing: the guest's frame period from its video standard, the
// host panel's refresh, who owns the cadence (driver vsync or the wall-clock pacer), the pacer
// itself and the 60 FPS smoothing of frames a 30 fps game shows twice. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

// The one clock the presenter reads and sleeps through (counter ticks, SDL milliseconds);
// tests install their own. Null restores SDL's clock; null slots are filled from it.
struct PresentClockLinks {
    uint64_t (*counter)(void);
    uint64_t (*frequency)(void);
    void (*sleep_ms)(uint32_t ms);
    uint64_t (*ticks_ms)(void);
};
void present_clock_set_links(const PresentClockLinks* links);
// The display's refresh rate for blending and frame generation: the host's when it could be
// read, else the rate the wall-clock pacer keeps.
double present_display_hz(void);
uint64_t present_counter(void);
uint64_t present_frequency(void);
void present_sleep_ms(uint32_t ms);
uint64_t present_ticks_ms(void);

inline constexpr double PSX_NTSC_FRAME_MS = 16.683350016683352;
inline constexpr double PSX_PAL_FRAME_MS = 20.0;

extern double g_guest_frame_period_ms;
extern double g_frame_period_ms;  // 0 or less: uncapped
extern double g_host_refresh_hz;  // 0: the display's rate could not be read
extern double g_host_refresh_max_hz;
extern int g_host_refresh_display_idx;
extern uint64_t g_host_refresh_last_probe_ms;
extern int g_video_timing_generation_seen;
extern uint8_t g_mod_native_vblank_rate;
extern int g_present_vsync_disabled;
extern uint8_t g_netplay_vsync_forced_off;

// Next deadline in counter ticks; 0 is unarmed.
struct FramePacer {
    uint64_t deadline;
};
extern FramePacer s_frame_pacer;

struct Smooth60State {
    std::vector<uint32_t> pixels;
    uint64_t hash;
    uint32_t width, height;
    uint8_t armed, last_repeat, announced;
};
extern Smooth60State g_smooth_60_state;

void sync_guest_cadence_to_video_standard(void);
void refresh_host_display_cadence(int force, int no_throttle);
void apply_present_cadence(void);
int psx_present_vsync_owns_cadence(void);
int present_effective_swap_interval(void);
int present_should_wall_pace(void);
// Waits for the deadline and advances it by one period; the first call only arms.
void frame_pacer_wait(FramePacer* pacer, double period_ms);
// The pacer's sleep rule: whole milliseconds, one short of min(deadline - now, cap); 0 under 2.
uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t cap);
void log_present_cadence(void);
// The presented frame is the even mix of the previous and the new frame right after a repeat.
void smooth_60_present(uint32_t* pixels, uint32_t width, uint32_t height, int allowed);
void smooth_60_reset(void);
