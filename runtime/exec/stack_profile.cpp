/*
 * Keeps the latest and largest stack use plus a ring of periodic samples, and prints them as JSON.
 * Recording writes a ring slot first and then advances the running sample number. The JSON view
 * works out from that number alone how many slots hold data and which is the oldest, so the two
 * must change together.
 */
#include "runtime/exec/stack_profile.h"

#include <cstdio>

uint32_t g_stack_frame_now = 0, g_stack_used_now_kb = 0, g_stack_used_max_kb = 0;
StackSample g_stack_prof[STACK_PROFILE_RING];
uint32_t g_stack_prof_seq = 0;

namespace {

// Appends like snprintf at `*used`; `*used` grows by the full length even when cut.
void put(char* buf, uint32_t cap, uint32_t* used, const char* fmt, uint32_t a, uint32_t b, uint32_t c = 0,
         uint32_t d = 0, uint32_t e = 0) {
    // With no room left this passes null and size 0, for which snprintf writes nothing but still
    // returns the full length.
    char* at = *used < cap ? buf + *used : nullptr;
    const size_t room = *used < cap ? cap - *used : 0;
    const int n = std::snprintf(at, room, fmt, a, b, c, d, e);
    if (n > 0) *used += (uint32_t)n;
}

}  // namespace

extern "C" int32_t stack_profile_json(char* buf, uint32_t cap) {
    if (!buf) cap = 0;
    uint32_t used = 0;
    const uint32_t count = g_stack_prof_seq < STACK_PROFILE_RING ? g_stack_prof_seq : STACK_PROFILE_RING;
    put(buf, cap, &used, "{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[",
        g_stack_frame_now, g_stack_used_now_kb, g_stack_used_max_kb, STACK_PROFILE_STRIDE, count);
    // Small buffers take no samples at all rather than a negative limit.
    const uint32_t limit = cap > 48 ? cap - 48 : 0;
    // After 600 samples count is 512 and first is 88, so slots 88 to 511 are read, then 0 to 87.
    const uint32_t first = g_stack_prof_seq - count;
    for (uint32_t i = 0; i < count && used < limit; i++) {
        const StackSample& s = g_stack_prof[(first + i) % STACK_PROFILE_RING];
        const char* sep = i ? "," : "";
        char* at = buf + used;
        // An entry takes at most 33 characters and over 48 bytes are free here, so it is never cut
        // and the closing "]}" still fits.
        const int n = std::snprintf(at, cap - used, "%s{\"f\":%u,\"kb\":%u}", sep, s.frame, s.kib);
        if (n > 0) used += (uint32_t)n;
    }
    put(buf, cap, &used, "]}", 0, 0);
    return (int32_t)used;
}

void stack_profile_note(uint32_t frame, uint32_t kib) {
    g_stack_frame_now = frame;
    g_stack_used_now_kb = kib;
    if (kib > g_stack_used_max_kb) g_stack_used_max_kb = kib;
    if (g_stack_frame_now % STACK_PROFILE_STRIDE == 0) {
        // The mask equals a modulo only while the ring size is a power of two.
        g_stack_prof[g_stack_prof_seq & (STACK_PROFILE_RING - 1)] = StackSample{g_stack_frame_now, kib};
        g_stack_prof_seq++;
    }
}
