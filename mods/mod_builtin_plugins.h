// The six plugins built into the program. They register from static constructors; the mod
// runtime calls mod_builtin_plugins_linked so that their object is always linked in.
#pragma once

#include <string>

namespace MorvexV4 {

void mod_builtin_plugins_linked();

// The value rules the built-ins read their options by: exactly "true" is true; an integer is
// decimal (leading blanks and a sign allowed), whole, and above 0, else `fallback`.
bool builtin_option_true(bool found, const std::string& text);
long builtin_option_integer(bool found, const std::string& text, long fallback);

}  // namespace MorvexV4
