// Small helpers the diagnostics tests share: a file's bytes and counts of a text in another.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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

}  // namespace diag_test
