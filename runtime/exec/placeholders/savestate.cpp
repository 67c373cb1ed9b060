// PLACEHOLDER for savestates, the self-check, rewind and netplay: nothing is ever pending.
#include "runtime/exec/neighbours.h"

extern "C" {
void savestate_poll(CPUState*, uint32_t) {}
void psx_netplay_poll_snap(CPUState*, uint32_t) {}
void psx_selfcheck_poll(CPUState*, uint32_t) {}
int psx_selfcheck_enabled(void) { return 0; }
void psx_rewind_poll(CPUState*, uint32_t) {}
int psx_netplay_active(void) { return 0; }
uint32_t psx_netplay_rb_recover_null_pc(CPUState*) { return 0; }
void boot_state_trigger_capture(CPUState*) {}
void savestate_set_disc_scope(int) {}
}
