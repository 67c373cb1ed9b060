// What the mod runtime gives the layers below it: the plan's guarded writes at the apply address,
// the VBlank count and the draw-distance clamp sites; the hooks answer through the table's
// defaults until the mods in the machine land.
#include "mods/mod_runtime.h"

namespace {

constexpr ModLinks kModLinks = {
    .mod_runtime_on_dispatch = mod_runtime_on_dispatch,
    .psx_draw_distance_clamp_find = psx_draw_distance_clamp_find,
    .mod_runtime_on_vblank = mod_runtime_on_vblank,
};

}  // namespace

void mod_runtime_install_links(void) { mod_set_links(&kModLinks); }
