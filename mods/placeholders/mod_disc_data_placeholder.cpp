// Stand-in for the mod disc data: the drive serves the mounted image as it is (a derived disc
// included); the plan's disc writes and overlays, checked at installation, are not served and
// nothing is appended to the disc. Delete when the mod disc data lands.
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

namespace MorvexV4 {
void mod_runtime_enable_disc_patches() { mod_state().disc_patches_enabled = true; }
}  // namespace MorvexV4
