// Bounded text output for the diagnostics' JSON writers: every write is clamped to the room
// left, the text always ends terminated inside the buffer, and nothing is written past it
// (a buffer too small for the fixed text just gets a shorter text).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

struct JsonOut {
    char* buf;
    uint32_t cap;
    uint32_t len;

    // Bytes still free (the terminator's byte included).
    uint32_t room() const { return len < cap ? cap - len : 0; }

    __attribute__((format(printf, 2, 3))) void add(const char* fmt, ...) {
        const uint32_t r = room();
        if (r == 0) return;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(buf + len, r, fmt, ap);
        va_end(ap);
        if (n > 0) len += static_cast<uint32_t>(n) < r ? static_cast<uint32_t>(n) : r - 1;
    }
};

inline JsonOut json_out(char* buf, uint32_t cap) {
    if (buf && cap) buf[0] = 0;
    return JsonOut{buf, buf ? cap : 0, 0};
}
