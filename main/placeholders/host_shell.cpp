// Stand-in for the host shell. Delete when the host shell lands.
#include "main/placeholders/host_shell.h"

#include <cstdlib>
#include <string>

#include "config/brindle_port.h"

int g_headless = 0;
int g_hidden_window = 0;
int g_gl_active = 0;
int g_video_scale = 1;
int g_fullscreen = 0;
int g_video_scanlines = 0;
float g_video_scanline_strength = 0.5f;
void* sdl_window = nullptr;

void shutdown_runtime(void) {}
void host_video_teardown(void) {}

void brindle_port_environment(void) {
    std::string fill = brindle_port.get("fill", "");
    // The final 1 replaces a value already in the environment, while an empty setting leaves that
    // value as it was.
    if (!fill.empty()) setenv("PS1_BRINDLE_FILL_SCREEN", fill.c_str(), 1);
}

int psx_video_set_scanlines(int on, float strength) {
    // Any non-zero request is stored as 1, so readers can compare with 1. The strength is kept
    // even when scanlines go off.
    g_video_scanlines = on ? 1 : 0;
    g_video_scanline_strength = strength;
    return 1;
}
