// Stand-in for diagnostics: the freeze watchdog's stall-classification pause.
// Delete when diagnostics land.
#pragma once

void freeze_heartbeat_set_paused(int paused);
