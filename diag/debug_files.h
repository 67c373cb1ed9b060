// Files a debug client names. Every one lives under the folder "morvex-diag" of the working
// directory, which is made for this user alone (mode 0700) and refused when it is a link, another
// user's, or writable by others. A client's name is relative and made of plain components: no
// "/" first, no empty, "." or ".." component, no control character, no link anywhere on the way.
#pragma once

#include <cstddef>

constexpr const char* DEBUG_FILES_DIR = "morvex-diag";

// The path to write the client's `name` to, in `out` (`size` bytes): missing folders on the way
// are made (0700). An existing file is refused unless `overwrite`. 1 with the path, 0 when the
// name or the folder is refused (the commands answer "bad path").
int debug_files_path(const char* name, bool overwrite, char* out, size_t size);
// The path of the folder `name` in `out`, made (0700, with the folders on the way) when missing;
// 1 with the path, 0 when the name is refused or a file or link stands in its place.
int debug_files_folder(const char* name, char* out, size_t size);
