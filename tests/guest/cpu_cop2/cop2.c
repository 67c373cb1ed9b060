/* Coprocessor 2 from the CPU's side: MTC2/MFC2, CTC2/CFC2, LWC2/SWC2 and one command (SQR). */
#include "tty.h"

typedef unsigned int u32;

static u32 words[2] __attribute__((aligned(8))) = {0x00050003u, 0};

int main(void) {
    __asm__ volatile("lui $t0, 0x4000\n\tmtc0 $t0, $12\n\tnop\n\tnop" ::: "t0"); /* COP2 usable */

    u32 v;
    __asm__ volatile("mtc2 %1, $0\n\tnop\n\tnop\n\tmfc2 %0, $0\n\tnop" : "=r"(v) : "r"(0x12345678u));
    GUEST_CHECK_EQ(v, 0x12345678u); /* VXY0 is a plain word */
    __asm__ volatile("mtc2 %1, $10\n\tnop\n\tnop\n\tmfc2 %0, $10\n\tnop" : "=r"(v) : "r"(0x0000FFFCu));
    GUEST_CHECK_EQ(v, 0xFFFFFFFCu); /* IR2 reads back sign-extended */
    __asm__ volatile("ctc2 %1, $0\n\tnop\n\tnop\n\tcfc2 %0, $0\n\tnop" : "=r"(v) : "r"(0x87654321u));
    GUEST_CHECK_EQ(v, 0x87654321u); /* RT11/RT12 */

    /* LWC2 into VXY0, SWC2 back out. */
    __asm__ volatile("lwc2 $0, 0(%0)\n\tnop\n\tnop\n\tswc2 $0, 4(%0)\n\tnop" ::"r"(words) : "memory");
    GUEST_CHECK_EQ(words[1], 0x00050003u);

    /* SQR without shift: MAC1..3 = IR1..3 squared. */
    u32 m1, m2, m3, ir1;
    __asm__ volatile(
        "mtc2 %4, $9\n\tmtc2 %5, $10\n\tmtc2 %6, $11\n\tnop\n\tnop\n\t"
        "cop2 0x0A00428\n\tnop\n\tnop\n\tnop\n\tnop\n\tnop\n\t"
        "mfc2 %0, $25\n\tmfc2 %1, $26\n\tmfc2 %2, $27\n\tmfc2 %3, $9\n\tnop"
        : "=&r"(m1), "=&r"(m2), "=&r"(m3), "=&r"(ir1)
        : "r"(3u), "r"(0xFFFFFFFCu), "r"(5u));
    GUEST_CHECK_EQ(m1, 9);
    GUEST_CHECK_EQ(m2, 16);
    GUEST_CHECK_EQ(m3, 25);
    GUEST_CHECK_EQ(ir1, 9);
    return guest_verdict("cpu_cop2");
}
