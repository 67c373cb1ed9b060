// PLACEHOLDER for the load/store shadow verifier: never records.
#include "runtime/exec/neighbours.h"

extern "C" {
void ls_note_exception_entry(void) {}
}
