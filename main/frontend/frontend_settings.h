// The settings the frontend and the renderer read: one record, filled by the start-up sequence
// from the project file (frontend_settings_apply_project), then the user settings, the port
// settings (through the environment) and the command line. Main thread.
//
// The fields that the files and the environment give are the rows of the table of settings
// (config/settings_table.h), which names each one's default once: a field the project file
// sets starts at what the file gives when it leaves the key out, and a field only settings.toml
// sets at that file's own value. The other fields carry their start value here.
#pragma once

#include <cstdint>
#include <string>

#include "config/settings_table.h"

namespace MorvexV4 {
struct RuntimeConfig;
struct UserSettings;
}

struct FrontendSettings {
    // The settings of the table (config/settings_table.h).
    MORVEX_SETTINGS(MVX_FRONTEND_MEMBER)

    // What the command line and the renderer's choice set beside them.
    int video_requested_scale = 1;
    int video_scale_applies = 1;
    int video_internal_res_env = 0;
    int video_dynres_env = -1;  // -1 not given
    int video_dynres_min_env = 0;
    int video_hidpi_window = 0;
    int render_thread_frames = 2;
    int present_thread_slots = 3;
    int frame_interpolation_blend = 0, frame_interpolation_source = 0;
};

extern FrontendSettings g_settings;

// The record as it stands before any file is read.
FrontendSettings frontend_settings_defaults(void);
// Writes the fields the project file's run-time blocks set.
void frontend_settings_apply_project(FrontendSettings* s, const MorvexV4::RuntimeConfig& r);
// Writes the fields settings.toml gives that the frontend takes as they stand (the table's rows
// taken "set"); the shell takes the others by hand.
void frontend_settings_apply_user(FrontendSettings* s, const MorvexV4::UserSettings& u);

// How the host runs, which the shell decides and every part of the frontend reads. All start
// at 0. The launch flags: run without a window; headless but with OpenGL validated in a hidden
// window; the window is created hidden and message boxes are suppressed.
extern int g_headless;
extern int g_headless_opengl;
extern int g_hidden_window;
// The renderer driving the window: OpenGL, Vulkan; OpenGL presenting through the CPU path.
extern int g_gl_active, g_vk_active;
extern int g_gl_fbo_present;

// Mods reach these two by their C names.
extern "C" {
// Scanlines on or off; a strength from 0.0 to 1.0 is stored, any other keeps the stored one.
// Returns what the renderer answers.
int psx_video_set_scanlines(int on, float strength);
// Writes the strength when asked; returns whether scanlines are on.
int psx_video_get_scanlines(float* strength);
}
