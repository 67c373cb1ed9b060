// PLACEHOLDER for the text translation layer: never armed.
#include "runtime/exec/neighbours.h"

extern "C" void text_xlate_on_dispatch(CPUState*, uint32_t) {}
