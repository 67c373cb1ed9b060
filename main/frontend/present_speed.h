// Speed control of the host frame: turbo loads while the game reads from disc, movie
// auto-skip, fast-forward, and the per-frame audio hand-off (gate, fade and the movie-skip
// drain) over host audio. Main thread only.
#pragma once

#include <cstdint>

extern int g_turbo_loads_enabled;
extern int g_turbo_load_release_frames;
extern int g_turbo_load_wall_multiplier;
extern int g_turbo_audio_sink_enabled;
extern uint64_t g_turbo_loads_frames;
extern int g_turbo_audio_sink_active;
extern int g_manual_turbo_latched;
extern int s_presentation_fast_forward;

// What the speed steps ask of the host; tests install their own. Null restores the host's.
struct PresentSpeedLinks {
    void (*osd_push)(const char* message, int duration_ms);
    int (*turbo_key_down)(void);  // the "Turbo" action held (with window focus)
};
void present_speed_set_links(const PresentSpeedLinks* links);

// Turbo-load decision for one vertical blank from whether the game is loading; 1 turbo.
int turbo_load_step(int loading, int blocked);
// Load detection, turbo loads, the load-transition record and movie auto-skip (one vertical
// blank); writes the turbo and movie-skip flags.
void present_speed_detect(int blocked, int* turbo, int* movie_skip);
// Movie auto-skip (its settings in g_settings) from the decoder's count and the XA state; 1 when the movie is being skipped.
int fmv_skip_step(uint32_t decode_count, int xa);
void sdl_audio_update(int movie_skip, int turbo);
// Speed: -1 unlimited, else 2..16 (PSX_FAST_FORWARD_SPEED, read once).
int manual_fast_forward_multiplier(void);
// Each returns 1 when the vertical blank is still to be presented, 0 when it is thinned; `paced`
// becomes 1 when it waited on the pacer.
int fast_forward_step(int* paced);
int turbo_present_step(int* paced);
int movie_skip_present_step(void);
void present_speed_reset(void);
// Test support: every counter and cached switch back to its start.
void present_speed_reset_for_tests(void);
