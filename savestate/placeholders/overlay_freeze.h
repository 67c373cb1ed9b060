// Stand-in: freezing overlay loading during a self-check window and forgetting lazy misses
// after a reload, answered by the overlay loader. Delete when the owner lands.
#pragma once

extern "C" {
void overlay_loader_set_load_freeze(int frozen);
void overlay_loader_clear_lazy_miss(void);
}
