/*
 * Holds the table through which plugins reach the host shell. It starts with functions that return
 * 0, and mod_set_host_links replaces it as a whole, handing links_complete the same refusals as
 * fallback.
 */
#include "mods/mod_host_links.h"

#include "runtime/links/links_table.h"

namespace {

int refuse_acceleration(unsigned, unsigned) { return 0; }
int refuse_speed(unsigned, unsigned) { return 0; }
int refuse_bezel(const char*) { return 0; }
int refuse_setting(unsigned) { return 0; }

constexpr ModHostLinks kAbsent = {
    .set_load_acceleration = refuse_acceleration,
    .set_disc_speed = refuse_speed,
    .set_bezel_artwork = refuse_bezel,
    .set_frame_interpolation = refuse_setting,
    .set_frame_interpolation_blend = refuse_setting,
    .set_frame_interpolation_source = refuse_setting,
};

}  // namespace

ModHostLinks g_mod_host_links = kAbsent;

void mod_set_host_links(const ModHostLinks* links) { g_mod_host_links = links_complete(links, kAbsent); }
