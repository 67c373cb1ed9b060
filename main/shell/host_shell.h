// What the host shell offers the presenter and the input side: the launch flags, the frontend
// settings and their setters, the host handles, the widescreen projection, the port settings
// export and the shutdown.
#pragma once

#include "main/frontend/present_window.h"  // the game window
#include "main/shell/launch_options.h"
#include "main/shell/port_environment.h"
#include "main/shell/shutdown.h"
#include "main/shell/video_settings.h"
#include "main/shell/widescreen_projection.h"
