// What the savestates give the layers below them: the self-check's switch, the boot-state
// capture, the disc a state file is named for, and their safe-point work in the order the
// safe point has always run it (saves and loads, the self-check, rewind).
#include "runtime/links/savestate_links.h"
#include "runtime/exec/safe_point.h"
#include "savestate/boot_state.h"
#include "savestate/inactive.h"
#include "savestate/savestate.h"
#include "savestate/selfcheck.h"

namespace {

constexpr SavestateLinks kSavestateLinks = {
    .boot_state_trigger_capture = boot_state_trigger_capture,
    .savestate_set_disc_scope = savestate_set_disc_scope,
};

}  // namespace

void savestate_install_links(void) {
    savestate_set_links(&kSavestateLinks);
    psx_safe_point_add_state_poll(savestate_poll);
    psx_safe_point_add_state_poll(psx_selfcheck_poll);
    psx_safe_point_add_state_poll(psx_rewind_poll);
}
