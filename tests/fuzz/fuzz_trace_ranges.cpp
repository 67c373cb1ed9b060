// The guest address range lists a debug client or a switch gives ("0x100,0x200; 0x300,0x400").
// Whatever the text, the parser answers a count within the capacity, -1 or -2, and every range
// it stores is a 29-bit range with lo below hi.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "diag/trace_ranges.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // the parser reads to a NUL
    PsxTraceRange out[8];
    const int32_t n = psx_debug_parse_trace_ranges(text.c_str(), out, 8);
    if (n < -2 || n > 8) std::abort();
    for (int32_t i = 0; i < n; ++i)
        if (out[i].lo >= out[i].hi || out[i].hi > 0x1FFFFFFFu) std::abort();
    return 0;
}
