// Linked into every program of the whole runtime (morvex_all_layers): the rooms are wired into the
// bus before main, so a tool, benchmark or test that drives the bus without machine_start sees
// the machine the program sees.
#include "runtime/machine/machine.h"

namespace {

const bool s_wired = (machine_install_rooms(), true);

}  // namespace
