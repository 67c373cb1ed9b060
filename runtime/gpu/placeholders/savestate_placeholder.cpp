// Stand-in for the rollback query of the savestate subsystem until it lands: no sticky
// block address. Delete when it lands.
#include "runtime/gpu/gpu_links.h"

extern "C" {
uint32_t psx_netplay_rb_sticky_bb_pc(void) { return 0; }
}
