// Small helpers the diagnostics tests share: a file's bytes, counts of a text in another, a
// debug request served as a poll serves it, and a wide compositor that paints a known picture.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "diag/debug_server.h"

namespace diag_test {

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The reply to one request line, run on this thread as the server's poll would run it.
inline std::string run(const std::string& line) {
    static char out[8 << 20];
    const size_t n = debug_server_run_line(line.c_str(), out, sizeof out);
    return std::string(out, n < sizeof out ? n : sizeof out - 1);
}

inline bool has(const std::string& reply, const std::string& part) { return reply.find(part) != std::string::npos; }

// A wide compositor's picture: x in red (mod 256), the line in blue.
inline int paint_wide(uint32_t* out, int pitch_bytes, int, int, int lines) {
    const int w = pitch_bytes / 4;
    for (int y = 0; y < lines; ++y)
        for (int x = 0; x < w; ++x) out[(size_t)y * w + x] = 0xFF000000u | (uint32_t)(x & 0xFF) << 16 | (uint32_t)y;
    return 1;
}

}  // namespace diag_test
