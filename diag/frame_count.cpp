// The host frame counter lives with the machine's libraries rather than with the presenter, so
// programs that run the machine without presenting (psx-run, tests, benchmarks) read 0.
#include "diag/diag.h"

extern "C" {
uint64_t s_frame_count = 0;
}
