/* Prints a failing verdict: the driver must exit with 1. */
#include "tty.h"

int main(void) {
    tty_printf("FAIL on purpose\n");
    tty_printf("PASS must not be reached\n");
    return 0;
}
