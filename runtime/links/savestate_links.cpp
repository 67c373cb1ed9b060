/*
 * Starts the self-check flag at 0 and the table at stubs that do nothing, so both are usable
 * before savestates install their own.
 */
#include "runtime/links/savestate_links.h"

#include "runtime/links/links_table.h"

namespace {

void no_capture(CPUState*) {}
void no_disc_scope(int) {}

constexpr SavestateLinks kAbsent = {
    .boot_state_trigger_capture = no_capture,
    .savestate_set_disc_scope = no_disc_scope,
};

}  // namespace

int g_psx_selfcheck_active;
SavestateLinks g_savestate_links = kAbsent;

void savestate_set_links(const SavestateLinks* links) { g_savestate_links = links_complete(links, kAbsent); }
