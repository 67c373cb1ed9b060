// PLACEHOLDER for the disc drive's game-start notice.
#include "runtime/exec/neighbours.h"

extern "C" void cdrom_notify_game_started(void) {}
