#include "platform/host_path.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string forward_slashes(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

}  // namespace

namespace MorvexV4 {

bool host_path_is_absolute(const std::string& p) {
    if (!p.empty() && is_separator(p[0])) return true;
    return p.size() >= 3 && is_ascii_letter(p[0]) && p[1] == ':' && is_separator(p[2]);
}

fs::path host_resolve(const fs::path& base, const std::string& path) {
    if (host_path_is_absolute(path)) return fs::path(forward_slashes(path));
    fs::path joined = fs::path(forward_slashes(base.string())) / fs::path(forward_slashes(path));
    if (host_path_is_absolute(joined.string())) return joined;
    std::error_code ec;
    fs::path abs = fs::absolute(joined, ec);
    return ec ? joined : abs;
}

}  // namespace MorvexV4
