#include "platform/exe_path.h"

#include <unistd.h>
#include <climits>

std::string psx_host_exe_path(void) {
    char buf[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return std::string();
    return std::string(buf, static_cast<size_t>(n));
}

std::string psx_host_exe_dir(void) {
    std::string path = psx_host_exe_path();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}
