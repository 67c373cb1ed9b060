// Stand-in for the presentation's run-time performance record. Delete when the presentation
// lands.
#include "main/placeholders/runtime_perf.h"

RuntimePerf g_runtime_perf;
