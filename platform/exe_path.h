// Where the running program lives. Files the program keeps beside itself (its BIOS, settings,
// hotkeys, bindings) are found from here.
#pragma once

#include <string>

// Absolute path of the running executable, from /proc/self/exe; empty when it cannot be read.
std::string psx_host_exe_path(void);

// Folder of the running executable without a trailing separator; "." when the path is unknown.
std::string psx_host_exe_dir(void);
