// Stand-in: no overlay libraries load, so there is nothing to freeze. Delete when the owner lands.
#include "savestate/placeholders/overlay_freeze.h"

extern "C" {
void overlay_loader_set_load_freeze(int) {}
void overlay_loader_clear_lazy_miss(void) {}
}
