// Placeholder until the real module lands: keeps the machine linking and running.
// Delete this file (and its line in runtime/devices/CMakeLists.txt) when it does.
// Owner: BIOS backends and native code cache (data shards and overlay capture).
#include <cstdio>
#include <cstring>

#include "runtime/bus/bus_hooks.h"
#include "runtime/overlay/overlay_capture.h"

extern "C" {
int32_t g_ds_recording = 0;
void ds_note_read(uint32_t, uint32_t) {}
void ds_note_write(uint32_t, uint32_t) {}
void ds_note_dma_write(void) {}
void ds_note_thread_switch(void) {}
void ds_init(const char*, const char*) {}
void overlay_capture_before_dma(uint32_t, uint32_t) {}
void overlay_capture_on_dma(uint32_t, uint32_t, const uint8_t*) {}
}

// Capture set-up answers like the owner: paths of 768 bytes or more are refused.
int overlay_capture_set_path(const char* path) {
    const size_t n = path ? std::strlen(path) : 0;
    if (n >= 768) {
        std::fprintf(stderr, "morvex: overlay capture path is too long (%zu bytes)\n", n);
        return 0;
    }
    return 1;
}
void overlay_capture_set_enabled(int) {}
void overlay_capture_configure_history(int, const char*, const char*) {}
void overlay_autocapture_set_enabled(int) {}
