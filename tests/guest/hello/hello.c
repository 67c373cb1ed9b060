/* The smallest guest program: prints a greeting and its verdict through the TTY port. */
#include "tty.h"

static int counter = 3; /* data section */
static int zeroed[16];  /* BSS, cleared by crt0 */

int main(void) {
    GUEST_CHECK_EQ(counter, 3);
    for (int i = 0; i < 16; ++i) GUEST_CHECK_EQ(zeroed[i], 0);
    tty_printf("Hello from the guest: %d %u 0x%08X %s %c\n", -42, 42u, 0xBEEFu, "ok", '!');
    return guest_verdict("hello");
}
