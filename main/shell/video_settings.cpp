/*
 * Defines the mods' overrides, all starting at -1, and the bezel path.
 */
#include "main/shell/video_settings.h"

int g_mod_texfilter = -1;
int g_mod_load_wall_multiplier = -1, g_mod_load_release_frames = -1;
int g_mod_disc_speed_divisor = -1, g_mod_disc_instant_rate = -1;

std::string g_bezel_path;
