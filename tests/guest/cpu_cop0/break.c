/* BREAK stops the run: the driver reports a fatal stop (exit 1) with the trap's reason. */
#include "tty.h"

int main(void) {
    tty_printf("before break\n");
    __asm__ volatile(".word 0x002AF34D"); /* BREAK with code 0xABCD */
    tty_printf("PASS must not be reached\n");
    return 0;
}
