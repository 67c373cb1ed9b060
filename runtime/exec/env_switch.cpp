#include "runtime/exec/env_switch.h"

#include <cstdlib>

bool env_switch_read(const char* name, bool unset) {
  const char* v = std::getenv(name);
  if (!v || !v[0]) return unset;
  return v[0] != '0';
}

bool env_switch_is_one(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] == '1';
}
