#include "runtime/links/savestate_links.h"

#include "runtime/links/links_table.h"

namespace {

int selfcheck_off(void) { return 0; }
void no_capture(CPUState*) {}
void no_disc_scope(int) {}

constexpr SavestateLinks kAbsent = {
    .psx_selfcheck_enabled = selfcheck_off,
    .boot_state_trigger_capture = no_capture,
    .savestate_set_disc_scope = no_disc_scope,
};

}  // namespace

SavestateLinks g_savestate_links = kAbsent;

void savestate_set_links(const SavestateLinks* links) { g_savestate_links = links_complete(links, kAbsent); }
