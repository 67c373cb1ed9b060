// PLACEHOLDER for precise interrupt slices: compiled blocks always run as compiled.
#include "runtime/exec/neighbours.h"

extern "C" int psx_slice_block_impl(CPUState*, uint32_t, uint32_t, int) { return 0; }
