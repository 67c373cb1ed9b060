// The path rules of files the program is given: a path that begins with "/" or "\" is absolute,
// and so are "C:\x", "C:/x" and share paths; "C:x" and "x" are relative. A backslash is a
// separator wherever a path is joined or split, because files written on other hosts carry
// them. Nothing else is normalised: no ".." folding, no case change, no check that a path exists.
#pragma once

#include <filesystem>
#include <string>

namespace MorvexV4 {

bool host_path_is_absolute(const std::string& path);

// The path as it is when absolute, else joined to base; a result still relative is completed
// with the current folder. Backslashes come back as "/".
std::filesystem::path host_resolve(const std::filesystem::path& base, const std::string& path);

}  // namespace MorvexV4
