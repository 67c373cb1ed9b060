// "test.clamp-switch": switches the project's draw-distance clamp on at activation.
#include "mods/mod_plugin.h"

namespace {

void switch_on() { psx_mod_set_draw_distance_clamp(1); }

__attribute__((constructor)) void register_clamp_switch() {
    psx_mod_register_activation_plugin("test.clamp-switch", switch_on);
}

}  // namespace
