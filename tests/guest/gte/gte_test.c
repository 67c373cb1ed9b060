/* GTE commands and transfers as guest code issues them: runs a fixed sequence, keeps every
   register after each step in gte_results (the mailbox the test driver reads) and checks them
   against the values of the independent model. */
#include "tty.h"

/* From the generated sequence. */
extern const int gte_steps;
extern unsigned gte_results[];
extern const char* const gte_step_names[];
extern const unsigned gte_expected[];
void gte_run_sequence(unsigned* out);

unsigned gte_stored[3];

int main(void) {
    unsigned sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    sr |= 0x40000000u; /* coprocessor 2 usable */
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(sr));

    gte_run_sequence(gte_results);
    /* SWC2 stores the register words as they stand. */
    __asm__ volatile("swc2 $15, 0(%0)\n\tswc2 $28, 4(%0)\n\tswc2 $31, 8(%0)" : : "r"(gte_stored) : "memory");

    for (int s = 0; s < gte_steps; ++s)
        for (int r = 0; r < 64; ++r)
            if (gte_results[s * 64 + r] != gte_expected[s * 64 + r]) {
                tty_printf("FAIL step %s %s %d: 0x%08X != 0x%08X\n", gte_step_names[s], r < 32 ? "data" : "ctrl",
                           r & 31, gte_results[s * 64 + r], gte_expected[s * 64 + r]);
                ++guest_failures;
            }
    const unsigned* last = &gte_expected[(gte_steps - 1) * 64];
    GUEST_CHECK_EQ(gte_stored[0], last[15]);
    GUEST_CHECK_EQ(gte_stored[1], last[28]);
    GUEST_CHECK_EQ(gte_stored[2], last[31]);
    return guest_verdict("gte");
}
