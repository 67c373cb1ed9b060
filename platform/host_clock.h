// Monotonic host clock and precise sleep. Safe to call from any thread, and inside a signal
// handler: they use only the clock and the sleep of the kernel.
#pragma once

#include <cstdint>
#include <ctime>

// Milliseconds since an arbitrary host epoch; never decreases.
uint64_t psx_host_mono_ms(void);
// Nanoseconds on the same clock.
uint64_t psx_host_mono_ns(void);
// Nanoseconds of processor time spent by all the process's threads (a driver's worker threads
// included), for costs measured on a machine that others load too.
uint64_t psx_host_process_cpu_ns(void);
// A cheap counter of host time in units of its own (the processor's time-stamp counter where
// there is one), for shares of time measured on one thread; only differences mean anything.
uint64_t psx_host_ticks(void);

// The monotonic clock's time `micros` microseconds from now, for absolute-deadline waits: a wait
// interrupted by a signal and resumed still ends on time.
timespec psx_host_mono_deadline_micros(uint64_t micros);

// Blocks the calling thread for at least `micros` microseconds; 0 returns at once.
void psx_host_sleep_micros(uint32_t micros);

// 0 returns at once; otherwise sleeps min(ms, 1,000,000) milliseconds.
void psx_host_sleep_ms(uint32_t ms);
