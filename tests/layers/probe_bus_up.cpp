// A program at the bus's floor that calls the execution core's safe point above it. Must not link.
#include "runtime/bus/interrupts.h"
#include "runtime/exec/safe_point.h"

int main() {
    interrupts_init();
    psx_safe_point_reset();
    return 0;
}
