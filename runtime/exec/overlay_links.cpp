/*
 * Holds the table through which the execution core calls the overlay loader, with a default in
 * each slot that declines the request. The table starts from constant data, so a call made before
 * bring-up still finds a function to run. An install assigns the whole table at once, so slots
 * from an earlier install do not linger.
 */
#include "runtime/exec/overlay_links.h"

#include <cstring>

#include "runtime/links/links_table.h"

namespace {

int no_candidate(uint32_t) { return 0; }
int nothing_ran(CPUState*, uint32_t) { return 0; }
int no_bail(void) { return 0; }
void no_fixup(uint64_t) {}
void nothing(void) {}
const char* not_degraded(void) { return nullptr; }
int fp_off(void) { return 0; }
// Clears all 34 words, so a caller never reads an uninitialised snapshot; out must not be null.
void no_snap(OverlayRegsSnap* out, const CPUState*) { std::memset(out, 0, sizeof *out); }
uint32_t no_log(uint32_t, const OverlayRegsSnap*, const CPUState*, int) { return 0; }
void no_status(OverlayCrashStatus* out) { std::memset(out, 0, sizeof *out); }

constexpr CoreOverlayLinks kAbsent = {
    .is_candidate = no_candidate,
    .dispatch = nothing_ran,
    .call_native = nothing_ran,
    .shadow_native_thread_switch_bail = no_bail,
    .shadow_escape_fixup = no_fixup,
    .shadow_scheduler_escape_fixup = nothing,
    .note_thread_switch = nothing,
    .autocompile_degraded_reason = not_degraded,
    .fp_enabled = fp_off,
    .regs_snap = no_snap,
    .fp_log = no_log,
    .crash_status = no_status,
};

}  // namespace

extern "C" {

CoreOverlayLinks g_core_overlay_links = kAbsent;
int g_call_unit_depth = 0;

void core_install_overlay_links(const CoreOverlayLinks* links) { g_core_overlay_links = links_complete(links, kAbsent); }

}  // extern "C"
