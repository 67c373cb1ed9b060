// The frontend's surface for mods, the savestate code and the debug server: validated setters of
// the presentation and launcher settings (one "selected" line on standard output when they
// accept, one "rejected" line on standard error when they refuse), the reactions to savestate
// events and a few read-outs. Main (emulation) thread only.
#pragma once

#include <cstdint>
#include <string>

#include "main/frontend/frame_hooks.h"   // mod_register_frame_hook
#include "main/frontend/pad_sampling.h"  // PSXModControllerPolicyFn

// The project file in use, empty without one.
extern std::string g_active_config_path;

extern "C" {
// Savestate reactions. op 0 save, 1 load; returns the length of the notice text.
int psx_frontend_on_savestate_notify(int op, int slot, int ok);
void psx_frontend_on_savestate_refused(int op, int slot, const char* text);
void psx_frontend_on_savestate_loaded(void);
void psx_frontend_on_rb_snap_loaded(void);

int psx_smooth_60fps_set(int on);
void psx_mod_set_texture_filter(int filter);
int psx_mod_allow_direct_shortcut(unsigned shortcut);
int psx_mod_set_rewind_blocked(int blocked);
int psx_mod_set_host_rumble(unsigned port, int small_on, unsigned large);
int psx_mod_set_savestate_blocked(int blocked);
int psx_presentation_fast_forward(void);
void debug_get_fmv_config(int* auto_skip, uint32_t* total_table, uint32_t* movie_id, int* no_xa_hold,
                          const char** config_path);
int psx_mod_set_widescreen_hud_size(unsigned size);
int psx_mod_set_fixed_display_aspect(unsigned w, unsigned h);
int psx_mod_set_adaptive_display_aspect(unsigned max_w, unsigned max_h);
int psx_mod_set_native_vblank_rate(unsigned fps);
int psx_mod_set_frame_interpolation(unsigned presents_per_second);
int psx_mod_set_frame_interpolation_blend(unsigned blend);
int psx_mod_set_frame_interpolation_source(unsigned source);
int psx_mod_set_auto_skip_fmv(int value);
int psx_mod_set_bezel_artwork(const char* path);
int psx_mod_set_load_acceleration(unsigned multiplier, unsigned release_frames);
int psx_mod_set_disc_speed(unsigned divisor, unsigned instant_budget);
int psx_mod_set_controller_mode_override(unsigned player, unsigned mode);
int psx_mod_set_controller_presentation_policy(unsigned player, PSXModControllerPolicyFn policy, unsigned initial_mode,
                                               int config_capable);
void psx_ws_set_native_wide(int on);
int psx_ws_get_native_wide(void);
int psx_debug_display_aspect(unsigned w, unsigned h, int adaptive);
int psx_debug_window_size(int w, int h);
void psx_video_resolution_info(int* internal_res, int* ref_lines, int* requested_scale, int* hidpi, int* win_w,
                               int* win_h, int* pixel_w, int* pixel_h);
}

// The mod-owned values back to "no override" (start-up, after the mod plan is committed and before
// the mod plugins activate).
// `local_view_only`: a netplay plan that shows only the local player's view.
void frontend_entry_reset_mod_values(int local_view_only = 0);
// What the activated plugins chose that the start-up applies itself: load acceleration switches
// the turbo loads on with the mod's multiplier and release frames (the audio sink too from 2x up)
// and prints its line. A pad-mode override needs nothing here: the pad sampling reads it.
void frontend_entry_read_back_mod_values(void);
// Installs the savestate reactions above into the savestate code.
void frontend_entry_install_savestate_links(void);
// Forgets the hooks and the cached probe switch (tests).
void frontend_entry_reset_for_tests(void);
