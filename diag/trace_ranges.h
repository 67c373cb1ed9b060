// The parser of guest address range lists: "lo,hi" pairs in prefixed notation (decimal, 0x hex,
// or octal after a leading 0) separated by semicolons, such as "0x100,0x200; 0x300,0x400".
#pragma once

#include <cstdint>

extern "C" {

struct PsxTraceRange {
    uint32_t lo, hi;  // [lo, hi), masked to 29 bits
};

// The number of ranges stored in order into `out`; -1 for a syntax error (also a missing text or
// array, a negative capacity, a bound out of range or hi not above lo), -2 when the ranges do not
// fit in `capacity`. An empty or blank text holds no range (0).
int32_t psx_debug_parse_trace_ranges(const char* text, PsxTraceRange* out, int32_t capacity);

}  // extern "C"
