/* The guest TTY interface as the host build of the CPU-bound program sees it: the verdict is
   kept, printing is dropped. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void tty_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
extern int g_cpu_bound_host_failures;
int guest_verdict(const char* name);
int cpu_bound_host_main(void); /* the program's main, renamed */

#define GUEST_CHECK(cond)                         \
    do {                                          \
        if (!(cond)) ++g_cpu_bound_host_failures; \
    } while (0)

#ifdef __cplusplus
}
#endif
