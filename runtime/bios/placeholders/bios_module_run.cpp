// PLACEHOLDER for running the BIOS module builder as a child process: answers -1 (the builder
// could not be started), so every build fails with "bios_module_build.py exited -1". Delete when
// the background child processes of platform/process land.
#include "runtime/bios/bios_module.h"

int bios_module_run_builder(const std::vector<std::string>&, uint64_t, bool* timed_out) {
  *timed_out = false;
  return -1;
}
