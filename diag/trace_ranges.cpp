#include "diag/trace_ranges.h"

#include <cerrno>
#include <cstdlib>

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

const char* skip_space(const char* p) {
    while (is_space(*p)) ++p;
    return p;
}

// A number in prefixed notation at p (after blanks); null when there is none or it is out of range.
const char* number(const char* p, uint32_t* out) {
    p = skip_space(p);
    if (*p == '-' || *p == '+' || *p < '0' || *p > '9') return nullptr;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(p, &end, 0);
    if (end == p || errno == ERANGE || v > 0xFFFFFFFFull) return nullptr;
    *out = static_cast<uint32_t>(v);
    return end;
}

}  // namespace

extern "C" {

int32_t psx_debug_parse_trace_ranges(const char* text, PsxTraceRange* out, int32_t capacity) {
    if (!text || !out || capacity < 0) return -1;
    const char* p = skip_space(text);
    if (!*p) return 0;
    int32_t n = 0;
    for (;;) {
        uint32_t lo = 0, hi = 0;
        p = number(p, &lo);
        if (!p) return -1;
        p = skip_space(p);
        if (*p != ',') return -1;
        p = number(p + 1, &hi);
        if (!p) return -1;
        lo &= 0x1FFFFFFFu;
        hi &= 0x1FFFFFFFu;
        if (lo >= hi) return -1;
        if (n >= capacity) return -2;
        out[n++] = PsxTraceRange{lo, hi};
        p = skip_space(p);
        if (!*p) return n;
        if (*p != ';') return -1;
        p = skip_space(p + 1);
        if (!*p) return -1;  // a separator must be followed by a range
    }
}

}  // extern "C"
