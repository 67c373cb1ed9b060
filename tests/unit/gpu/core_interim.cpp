// Interim stand-ins for the execution core until it lands on main.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" {
int32_t g_exec_phase = 0;
[[noreturn]] void psx_fatal_halt(const char* reason) {
    std::fprintf(stderr, "%s\n", reason);
    std::exit(1);
}
}
