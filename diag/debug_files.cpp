#include "diag/debug_files.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file_replace.h"

namespace {

bool plain_component(const char* s, size_t n) {
    if (n == 0 || (n == 1 && s[0] == '.') || (n == 2 && s[0] == '.' && s[1] == '.')) return false;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F || c == '\\') return false;
    }
    return true;
}

// The path of `name` under the folder; its last component a file to write or, for `folder`, a
// folder that is made when missing.
int resolve(const char* name, bool overwrite, bool folder, char* out, size_t size) {
    if (!name || !*name || name[0] == '/' || !out || size == 0) return 0;
    // Every component is checked before anything is made.
    for (const char* p = name;;) {
        const char* slash = std::strchr(p, '/');
        const size_t n = slash ? static_cast<size_t>(slash - p) : std::strlen(p);
        if (!plain_component(p, n)) return 0;
        if (!slash) break;
        p = slash + 1;
    }
    if (psx_private_dir_prepare(DEBUG_FILES_DIR, nullptr) != 0) return 0;
    std::string path = DEBUG_FILES_DIR;
    for (const char* p = name;;) {
        const char* slash = std::strchr(p, '/');
        path += '/';
        path.append(p, slash ? static_cast<size_t>(slash - p) : std::strlen(p));
        const int kind = psx_path_kind_nofollow(path.c_str());
        if (slash || folder) {
            if (kind == 0 && psx_make_dirs_private(path.c_str(), nullptr) != 0) return 0;
            if (psx_path_kind_nofollow(path.c_str()) != 2) return 0;
            if (!slash) break;
            p = slash + 1;
            continue;
        }
        if (kind == 2 || kind == 3 || kind < 0) return 0;
        if (kind == 1 && !overwrite) return 0;
        break;
    }
    if (path.size() + 1 > size) return 0;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return 1;
}

}  // namespace

int debug_files_path(const char* name, bool overwrite, char* out, size_t size) {
    return resolve(name, overwrite, false, out, size);
}

int debug_files_folder(const char* name, char* out, size_t size) { return resolve(name, false, true, out, size); }
