// PLACEHOLDER for the overlay autocompiler: never degraded. Delete when the owner lands.
#include "runtime/exec/neighbours.h"

extern "C" {
const char* autocompile_degraded_reason(void) { return nullptr; }
}
