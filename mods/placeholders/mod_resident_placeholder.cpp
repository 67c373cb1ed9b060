// Stand-in for the resident pack: no resident pack is prepared and no resident event recorded. Delete
// when the resident pack lands.
#include <cstdio>

#include "mods/mod_runtime.h"

extern "C" {

int psx_resident_status_json(char* buf, int size) {
    return std::snprintf(buf, size > 0 ? (size_t)size : 0, "[]") < size ? 1 : 0;
}

int psx_resident_events_json(char* buf, int size, uint64_t, uint64_t, uint32_t) {
    return std::snprintf(buf, size > 0 ? (size_t)size : 0, "{\"total\":0,\"capacity\":8192,\"entries\":[]}") < size ? 1 : 0;
}

}  // extern "C"
