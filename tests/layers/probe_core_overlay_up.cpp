// A program of the execution core's layer that asks the overlay loader above it whether an
// address is overlay code, as the dirty-RAM dispatch does through the core's table of it. Must
// not link.
#include "runtime/overlay/overlay_loader.h"

int main() { return overlay_loader_is_candidate(0x80100000u); }
