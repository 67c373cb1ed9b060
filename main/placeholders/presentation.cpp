// Stand-in for the presentation side. Delete when the presentation driver lands.
#include "main/placeholders/presentation.h"

int s_window_fullscreen = 0;

void host_osd_push(const char*, int) {}
void host_osd_set_status(const char*) {}
void host_volume_adjust(int) {}

int psx_window_fullscreen_set(void* window, int mode) {
    if (!window) return 0;
    s_window_fullscreen = mode;
    return 1;
}

void host_window_size(int* w, int* h) {
    if (w) *w = 0;
    if (h) *h = 0;
}

void host_window_set_title(const char*) {}
