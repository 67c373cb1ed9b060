// What the host shell offers the presenter and the input side: the launch flags, the frontend
// settings and their setters, the host handles, the widescreen projection, the port settings
// export and the shutdown.
#pragma once

#include "main/shell/launch_options.h"
#include "main/shell/port_environment.h"
#include "main/shell/shutdown.h"
#include "main/shell/video_settings.h"
#include "main/shell/widescreen_projection.h"

struct SDL_Window;

// The game window (windowed mode only), and the hidden window of the hidden OpenGL mode; null
// when not created.
extern SDL_Window* sdl_window;
extern SDL_Window* s_headless_gl_window;
