/* Ends the run by jumping to address 0 (what returning to ra = 0 does) without a verdict, after
   leaving known values in a few registers for the dump. */
#include "tty.h"

int main(void) {
    tty_printf("no verdict here\n");
    __asm__ volatile(
        "li $s0, 0x12345678\n\t"
        "li $s1, 0x9ABCDEF0\n\t"
        "jr $zero\n\t"
        "nop");
    return 0;
}
