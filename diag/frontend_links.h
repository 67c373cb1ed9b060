// What the diagnostics read and steer of the frontend and the shell above them, through one
// table that start-up fills.
#pragma once

#include <cstddef>
#include <cstdint>

// One vertical-blank presentation of the presenter's ring.
struct DiagPresentRecord {
    uint32_t frame;
    uint16_t display_width, height, present_width, nw_extra;
    uint8_t kind, fallback, game_mode, native43_request;  // kind: 0 blank, 1 native43, 2 wide, 3 canonical
    int32_t tag_age;
    uint16_t gte_verts, ovh_prims;
    uint8_t backdrop_veto;
};

struct DiagNetplayStatus {
    int32_t active, host, rollback;
    char architecture[32];
    int32_t max_players, players;
    uint32_t tick, resolved_through;
    char stall[64];
    int32_t remote_lead, desync;
    uint32_t desync_tick, local_hash, remote_hash;
};

// The presenter's turbo loading and its audio sink.
struct DiagTurboState {
    int loads_enabled;
    uint64_t loads_frames;  // frames run unpaced while loading
    int audio_sink_enabled, audio_sink_active;
    int wall_multiplier;  // pace while loading: 0 uncapped, 2 and up that many times the frame rate
    int release_frames;   // frames the acceleration holds after a load ends
};

// One load-transition record of the presenter.
struct DiagLoadTransition {
    uint32_t frame, host_ms;
    uint16_t load_run;
    uint8_t read, load, turbo;
};

struct DiagFrontendLinks {
    uint32_t (*present_slow_count)(void);    // slow presents of the software path with sync on
    int32_t (*present_vsync_disabled)(void);  // 1 once the presenter switched vertical sync off
    // The presenter's screenshot: 1 staged for the next present, 0 refused (headless, Vulkan, a
    // path it cannot take); the completion counter and the last shot's success.
    int (*present_shot_request)(const char* path);
    unsigned (*present_shot_seq)(void);
    unsigned (*present_shot_ok)(void);
    // The host on-screen display's text image as 0x00RRGGBB pixels; 0 when it keeps none.
    int (*host_osd_image)(const uint32_t** pixels, int* w, int* h);
    // Dynamic resolution: force a level (0 releases; the level reached, or -1 when it is off),
    // its switch and levels, its status as JSON members (the snprintf-style length).
    int (*dynres_force)(int level);
    void (*dynres_summary)(int* enabled, int* level, int* floor, int* ceiling);
    int (*dynres_status_json)(char* buffer, int size);
    // The configured internal resolution (preset), reference lines, requested scale, high-DPI
    // switch, and the window's size in window units and in pixels.
    void (*video_resolution_info)(int* internal_res, int* ref_lines, int* requested_scale, int* hidpi, int* win_w,
                                  int* win_h, int* pixel_w, int* pixel_h);
    int (*native_wide_get)(void);
    void (*native_wide_set)(int on);  // also refreshes the widescreen projection
    // 1 when the aspect was taken (a fixed one 4:3 or wider, terms 1..99; adaptive 0:0 or so).
    int (*display_aspect)(unsigned num, unsigned den, int adaptive);
    int (*window_size)(int w, int h);                      // 1 when a window was resized
    int (*toggle_key)(int key, char* state, size_t size);  // 1 when the toggle worked
    int (*scanlines_get)(float* strength);                 // the switch; the strength 0..1
    int (*scanlines_set)(int on, float strength);
    uint64_t (*present_ring_total)(void);
    int (*present_ring_get)(uint64_t seq, DiagPresentRecord* out);  // 1 when held
    void (*netplay_status)(DiagNetplayStatus* out);
    int (*controller_source_present)(int player);  // 1 when a mod supplies the player's input
    // The FMV skipper's settings and the active game configuration file ("(null)": none).
    void (*fmv_config)(int* auto_skip, uint32_t* total_table, uint32_t* movie_id, int* no_xa_hold,
                       const char** config_path);
    // The program's orderly end with exit status 0, recording `origin`; does not return.
    void (*quit_exit)(const char* origin);
    void (*turbo_get)(DiagTurboState* out);
    // Each switch 0 or 1 sets it; any other value leaves it.
    void (*turbo_set)(int loads, int audio_sink);
    uint64_t (*load_transition_total)(void);
    // 1 with *out when record `seq` is still kept.
    int (*load_transition_get)(uint64_t seq, DiagLoadTransition* out);
};

// Installs the table; empty slots (and a null table) answer as if no frontend ran: counters 0,
// no shot taken, no image, dynamic resolution off, nothing changed or refused, netplay "off", the
// FMV settings off with no file, no turbo and no load record; the quit slot ends the program with
// exit status 0.
void diag_set_frontend_links(const DiagFrontendLinks* links);
// The installed table, every slot filled.
const DiagFrontendLinks* diag_frontend_links(void);
