// Internal and dynamic resolution (the presets and their parser live with the configuration,
// config/value_parsers.h): supersampling texts, the rule that turns a target line
// count into the renderer's integer scale, the presets' labels, and dynamic resolution's set-up,
// per-vertical-blank measurement, step and status. Dynamic resolution runs only with OpenGL.
// Main thread only.
#pragma once

#include <cstdint>

// Thousandths 1000..4000, or 0 when refused.
int psx_ss_parse_milli(const char* text);
// Scale for target lines (-1: the display), reference lines (240 when not positive), display
// pixel height, maximum scale and supersampling thousandths.
int psx_resolve_internal_scale_ss(int lines, int ref_lines, int display_height, int max_scale, int ss_milli);
// Sets g_settings.video_scale from the requested lines (no change for 0).
void apply_internal_resolution(unsigned display_height);
// The preset's label for exactly these lines, or null.
const char* psx_ir_label_for(int lines);

void dynres_setup(void);
// The per-vertical-blank measurement and step (enabled and OpenGL active only).
void dynres_vblank_tick(void);
void dynres_apply_level(int level);
int dynres_enabled(void);
// The render-cost controller's last window load (0 before its first window).
double dynres_render_cost_load(void);
void dynres_add_pacing(uint64_t ticks);
void dynres_post_savestate_hold(double seconds);
// The level applied, or -1 when dynamic resolution is not active.
int psx_dynres_force(int level);
void psx_dynres_summary(int* enabled, int* level, int* floor, int* ceiling);
int psx_dynres_status_json(char* buffer, int size);
