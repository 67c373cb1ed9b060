// The host in one include, for the shell's own files and the tests that drive the whole host: the
// launch flags, the frontend settings and their setters, the host handles, the widescreen
// projection, the port settings export and the shutdown. The frontend never includes it: what it
// reads of these lives in main/frontend, and it reaches the shell through g_shell_links.
#pragma once

#include "main/frontend/present_window.h"  // the game window
#include "main/frontend/widescreen_projection.h"
#include "main/shell/launch_options.h"
#include "main/shell/port_environment.h"
#include "main/shell/shutdown.h"
#include "main/shell/video_settings.h"
