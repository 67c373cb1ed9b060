#include "platform/host_clock.h"

#include <cerrno>
#include <ctime>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

static constexpr uint32_t kSleepMsCap = 1000000u;

uint64_t psx_host_mono_ms(void) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);  // cannot fail for this clock on Linux
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t psx_host_mono_ns(void) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t psx_host_process_cpu_ns(void) {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t psx_host_ticks(void) {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return psx_host_mono_ns();
#endif
}

timespec psx_host_mono_deadline_micros(uint64_t micros) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(micros / 1000000u);
    deadline.tv_nsec += static_cast<long>(micros % 1000000u) * 1000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        deadline.tv_sec += 1;
    }
    return deadline;
}

void psx_host_sleep_micros(uint32_t micros) {
    if (micros == 0) return;
    // An absolute deadline keeps the sleep from coming up short when a signal interrupts it.
    const timespec deadline = psx_host_mono_deadline_micros(micros);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {}
}

void psx_host_sleep_ms(uint32_t ms) {
    if (ms == 0) return;
    if (ms > kSleepMsCap) ms = kSleepMsCap;
    psx_host_sleep_micros(ms * 1000u);  // at most 10^9, fits in 32 bits
}
