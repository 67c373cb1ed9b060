// Stand-in for the host shell (start-up, shutdown, launch flags, video settings and their
// setters): headless off, software presentation at scale 1, shutdown doing nothing.
// Delete when the host shell lands.
#pragma once

extern int g_headless;
extern int g_hidden_window;
extern int g_gl_active;
extern int g_video_scale;
extern int g_fullscreen;  // configured screen mode: 0 windowed, 1 borderless, 2 exclusive
extern int g_video_scanlines;
extern float g_video_scanline_strength;
extern void* sdl_window;

void shutdown_runtime(void);
// Renderer, window and SDL teardown after shutdown_runtime.
void host_video_teardown(void);
// Exports the port settings to the environment (fill, aspect and the like).
void brindle_port_environment(void);
int psx_video_set_scanlines(int on, float strength);
