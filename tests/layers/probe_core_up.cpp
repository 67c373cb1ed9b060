// A program of the execution core's layer that picks a BIOS backend, which the registry above it
// does. Must not link.
#include "runtime/bios/bios_registry.h"

int main() { return psx_bios_find("OPENBIOS") != nullptr; }
