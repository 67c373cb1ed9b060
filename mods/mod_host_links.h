// What the built-in plugins ask of the host shell above the mods: load acceleration, disc speed,
// bezel artwork and the temporal blending that render passes feed. The shell fills the table at start-up (shell_install_links); the defaults
// refuse (0), as if no shell were there.
#pragma once

struct ModHostLinks {
    int (*set_load_acceleration)(unsigned multiplier, unsigned release_frames);
    int (*set_disc_speed)(unsigned divisor, unsigned instant_budget);
    int (*set_bezel_artwork)(const char* path);
    int (*set_frame_interpolation)(unsigned presents_per_second);
    int (*set_frame_interpolation_blend)(unsigned blend);
    int (*set_frame_interpolation_source)(unsigned source);
};

extern ModHostLinks g_mod_host_links;
// Installs a copy of *links whose empty slots take the defaults; null restores every default.
void mod_set_host_links(const ModHostLinks* links);
