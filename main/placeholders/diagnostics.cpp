// Stand-in for diagnostics. Delete when diagnostics land.
#include "main/placeholders/diagnostics.h"

void freeze_heartbeat_set_paused(int) {}
