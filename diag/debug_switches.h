// What the debug server's start reads from the environment and sets up around its transport:
// the switches read before the listener opens (they act even when it fails to open), the phase
// sampler, and the switches and trace sources set after it. Also the two settings later command
// families read: the function-entry filter and the extra write-ring ranges.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int DEBUG_WTRACE_BOOT_MAX = 8;

struct DebugFnFilter {
    int active;  // 1 when PSX_FN_FILTER gave a range
    uint32_t lo, hi;
};

struct DebugBootRanges {
    int count;  // pairs accepted (0 when the list was refused)
    uint32_t lo[DEBUG_WTRACE_BOOT_MAX], hi[DEBUG_WTRACE_BOOT_MAX];  // physical, [lo, hi)
    char error[96];  // why the list was refused; empty when it was not
};

void debug_switches_read_early(void);
void debug_switches_start_sampler(void);
void debug_switches_read_late(void);

const DebugFnFilter* debug_fn_filter(void);
const DebugBootRanges* debug_wtrace_boot_ranges(void);

// The readers of the two lists, for tests: null or empty text leaves the defaults.
void debug_fn_filter_parse(const char* text, DebugFnFilter* out);
// 1 when accepted, 0 with out->error set.
int debug_wtrace_boot_ranges_parse(const char* text, DebugBootRanges* out);
