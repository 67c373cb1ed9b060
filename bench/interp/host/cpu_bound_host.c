/* The CPU-bound guest program compiled for the host: its main under another name, and the
   TTY calls it makes. */
#include <stdarg.h>

#include "tty.h"

int g_cpu_bound_host_failures;
static volatile unsigned int s_sink;

/* The printed value is consumed so that the optimiser keeps the work that produced it. */
void tty_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    s_sink += va_arg(ap, unsigned int);
    va_end(ap);
}

int guest_verdict(const char* name) {
    (void)name;
    return g_cpu_bound_host_failures ? 1 : 0;
}

#define main cpu_bound_host_main
#include "../cpu_bound.c"
