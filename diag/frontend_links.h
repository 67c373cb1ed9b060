// What the diagnostics read of the frontend above them, through one table that start-up fills.
#pragma once

#include <cstdint>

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
};

// Installs the table; empty slots (and a null table) answer as if no frontend ran: counters 0,
// no shot taken, no image, dynamic resolution off.
void diag_set_frontend_links(const DiagFrontendLinks* links);
// The installed table, every slot filled.
const DiagFrontendLinks* diag_frontend_links(void);
