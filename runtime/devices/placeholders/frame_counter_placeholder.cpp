// Stand-in for the host frame counter in programs that link the machine without the host
// presenter (unit tests, psx-run). The presenter in main/ defines s_frame_count for morvex and
// for tests that link it; this object is then never pulled from the archive. It holds nothing
// else so that it stays out of such links. Delete when nothing links the machine alone.
#include "runtime/bus/bus_hooks.h"

extern "C" {
uint64_t s_frame_count = 0;
}
