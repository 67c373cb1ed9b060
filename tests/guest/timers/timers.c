/* Root counters as a game reads them: counter 2 on the system clock divided by 8 timed
   against counter 0 on the system clock over the same loop, then a counter-2 target seen
   through the status bits and the interrupt controller. */
#include "tty.h"

#define REG(a) (*(volatile unsigned*)(a))
#define I_STAT REG(0x1F801070)
#define T_COUNT(i) REG(0x1F801100 + 16 * (i))
#define T_MODE(i) REG(0x1F801104 + 16 * (i))
#define T_TARGET(i) REG(0x1F801108 + 16 * (i))

#define MODE_RESET_AT_TARGET 0x0008u
#define MODE_IRQ_AT_TARGET 0x0010u
#define MODE_REPEAT 0x0040u
#define MODE_CLOCK_DIV8 0x0200u
#define MODE_REACHED_TARGET 0x0800u

static volatile unsigned sink;

static void spin(int n) {
    for (int i = 0; i < n; ++i) sink += (unsigned)i;
}

int main(void) {
    /* Both counters restart on their mode writes; the loop stays well inside 16 bits. */
    T_MODE(2) = MODE_CLOCK_DIV8;
    T_MODE(0) = 0;
    spin(2000);
    unsigned c0 = T_COUNT(0);
    unsigned c2 = T_COUNT(2);
    tty_printf("counter 0 %u, counter 2 %u\n", c0, c2);
    GUEST_CHECK(c2 > 500);
    GUEST_CHECK(c0 < 0xFFFFu);
    if (c2) {
        unsigned ratio = (c0 + c2 / 2) / c2;
        tty_printf("ratio %u\n", ratio);
        GUEST_CHECK_EQ(ratio, 8);
        int diff = (int)c0 - (int)(8 * c2);
        GUEST_CHECK(diff > -64 && diff < 64);
    }

    /* Target 300 in /8 mode: reached after 2,400 cycles, seen in the mode register once and
       on interrupt line 6. */
    I_STAT = ~0x40u;
    T_TARGET(2) = 300;
    T_MODE(2) = MODE_CLOCK_DIV8 | MODE_RESET_AT_TARGET | MODE_IRQ_AT_TARGET | MODE_REPEAT;
    GUEST_CHECK_EQ(I_STAT & 0x40u, 0);
    int waited = 0;
    while (!(I_STAT & 0x40u) && waited < 100000) ++waited;
    GUEST_CHECK(I_STAT & 0x40u);
    unsigned mode = T_MODE(2);
    GUEST_CHECK(mode & MODE_REACHED_TARGET);
    GUEST_CHECK_EQ(T_MODE(2) & MODE_REACHED_TARGET, 0);
    GUEST_CHECK(T_COUNT(2) < 300);
    I_STAT = ~0x40u;
    T_MODE(2) = 0;
    return guest_verdict("timers");
}
