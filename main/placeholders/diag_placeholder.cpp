// Stand-in for diagnostics and the native code cache's per-frame work: nothing recorded,
// nothing to poll. Delete when diagnostics and the native code cache land.
#include "main/placeholders/diag_placeholder.h"

void latency_ring_frame_begin(void) {}
void latency_ring_mark(int) {}
void latency_ring_restamp_input(void) {}
void latency_ring_set_present_mode(int) {}
void psx_freeze_watchdog_values(int* exc, int* cool) {
    *exc = 0;
    *cool = 0;
}
void overlay_autocapture_tick(void) {}
CodeProviderPoll code_provider_active_poll(void) { return nullptr; }
int autocompile_busy(void) { return 0; }
void freeze_heartbeat_set_paused(int) {}
