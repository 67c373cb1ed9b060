// PLACEHOLDER for the BIOS high-level emulation front: no call hook is ever installed.
#include "runtime/exec/neighbours.h"

extern "C" {
PsxBiosHleHook g_psx_bios_hle_hook;
void psx_bios_hle_configure(int, int) { g_psx_bios_hle_hook = nullptr; }
}
