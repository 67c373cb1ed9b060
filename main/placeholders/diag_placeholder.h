// Stand-in for diagnostics (latency ring, freeze watchdog) and the native code cache's
// per-frame work (overlay autocapture, code provider poll, compile state): what the host frame
// calls. Delete when diagnostics and the native code cache land.
#pragma once

#include <cstdint>

void latency_ring_frame_begin(void);
void latency_ring_mark(int stage);
void latency_ring_restamp_input(void);
void latency_ring_set_present_mode(int mode);
// Freeze watchdog: exception and cool-down values, and stall classification pause.
void psx_freeze_watchdog_values(int* exc, int* cool);

void overlay_autocapture_tick(void);
// The active code provider's poll slot; null when none.
typedef void (*CodeProviderPoll)(void);
CodeProviderPoll code_provider_active_poll(void);
int autocompile_busy(void);
void freeze_heartbeat_set_paused(int paused);
