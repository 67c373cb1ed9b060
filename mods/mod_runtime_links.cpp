// What the mod runtime gives the layers below it. Only the draw-distance clamp sites are kept
// by this build; the hooks answer through the table's defaults until the mod runtime lands.
#include "mods/mod_runtime.h"

namespace {

constexpr ModLinks kModLinks = {
    .psx_draw_distance_clamp_find = psx_draw_distance_clamp_find,
};

}  // namespace

void mod_runtime_install_links(void) { mod_set_links(&kModLinks); }
