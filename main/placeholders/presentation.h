// Stand-in for the presentation side (on-screen display, host volume, window mode and title):
// the display and volume record nothing, the window stays windowed.
// Delete when the presentation driver lands.
#pragma once

extern int s_window_fullscreen;

void host_osd_push(const char* text, int duration_ms);
void host_osd_set_status(const char* text);
void host_volume_adjust(int delta);
// 1 on success.
int psx_window_fullscreen_set(void* window, int mode);
// 0 x 0 when there is no window.
void host_window_size(int* w, int* h);
void host_window_set_title(const char* title);
