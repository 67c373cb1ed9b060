// The host brought up for a session, in one of three modes: headless (audio pumps only),
// hidden OpenGL (the renderer validated on a hidden window, no audio device, no input) and
// windowed (SDL, input, audio device, the game window, OpenGL or the SDL software path, the
// report lines and the staging buffers). The presenter is then registered with the GPU's
// vertical blank.
#pragma once

#include "main/shell/startup_state.h"

// 0 on success; 1 when the host cannot be brought up (reported).
int host_bringup(StartupState* st);

// The window size: the configured width with the display aspect, replaced by
// PS1_BRINDLE_WINDOW_WIDTH / _HEIGHT when both are set within 640..7680 and 480..4320.
void host_window_size(int* width, int* height);
// The deadzones of both players from the global one (negative: absent) and each player's
// (negative: the global one); player 1's becomes the controllers' deadzone.
void host_apply_deadzones(int global, const int player[2]);
