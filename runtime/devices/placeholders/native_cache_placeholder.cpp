// Placeholder until the real module lands: keeps the machine linking and running.
// Delete this file (and its line in runtime/devices/CMakeLists.txt) when it does.
// Owner: BIOS backends and native code cache (data shards).
#include "runtime/bus/bus_hooks.h"

extern "C" {
int32_t g_ds_recording = 0;
void ds_note_read(uint32_t, uint32_t) {}
void ds_note_write(uint32_t, uint32_t) {}
void ds_note_dma_write(void) {}
void ds_note_thread_switch(void) {}
void ds_init(const char*, const char*) {}
}
