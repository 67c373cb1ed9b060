// The BIOS module builder as a child process: its own process group, output and errors on one
// pipe, echoed as they come and split into progress lines; stopped as a whole after a bound.
#include <cstdio>

#include "platform/host_clock.h"
#include "platform/process.h"
#include "runtime/bios/bios_module.h"

int bios_module_run_builder(const std::vector<std::string>& argv, uint64_t timeout_ms, bool* timed_out) {
    *timed_out = false;
    PsxChild child;
    std::string error;
    if (psx_child_spawn(argv, psx_env_snapshot(), nullptr, &child, &error) != 0) return -1;
    BiosOutputLines lines;
    char buf[511];
    const uint64_t deadline = psx_host_mono_ms() + timeout_ms;
    for (;;) {
        const uint64_t now = psx_host_mono_ms();
        if (now >= deadline) {
            *timed_out = true;
            break;
        }
        const uint64_t left = deadline - now;
        const long n = psx_child_read(&child, buf, sizeof buf, left > 1000 ? 1000 : static_cast<int>(left));
        if (n == -1) continue;  // nothing yet
        if (n <= 0) break;      // every holder closed the pipe, or it failed
        std::fwrite(buf, 1, static_cast<size_t>(n), stdout);
        lines.feed(buf, static_cast<size_t>(n));
    }
    if (!lines.line.empty()) lines.finish();
    std::fflush(stdout);
    while (!*timed_out && !psx_child_wait(&child, 1000)) {
        if (psx_host_mono_ms() >= deadline) *timed_out = true;
    }
    if (*timed_out) psx_child_kill_group(&child);
    psx_child_close(&child);
    return !*timed_out && child.reaped ? child.status : -1;
}
