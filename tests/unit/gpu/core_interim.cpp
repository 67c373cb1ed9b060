// Interim stand-ins for the execution and machine core until they land on main.
#include <cstdio>
#include <cstdlib>
#include <cstdint>

uint32_t g_exec_phase = 0;
[[noreturn]] void psx_fatal_halt(const char* reason) {
    std::fprintf(stderr, "morvex: fatal: %s\n", reason);
    std::exit(1);
}
void psx_irq_raise(int, int) {}
int psx_video_timing_set_pal(int) { return 0; }
