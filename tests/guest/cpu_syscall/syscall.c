/* Many system calls through the RAM kernel: each one enters the exception vector and the
   handler's JR k0 / RFE returns after the SYSCALL, so a program may make any number of them. */
#include "ram_kernel.h"
#include "tty.h"

typedef unsigned int u32;

#define CALLS 1000u

static volatile u32 calls_seen, last_a0, bad_code, bad_epc;

static void on_exception(RamKernelFrame* f) {
    if (((f->cause >> 2) & 31u) != 8u) ++bad_code;
    /* The EPC must point at the SYSCALL itself (function field 0x0C). */
    if ((*(volatile u32*)f->epc & 0xFC00003Fu) != 0x0000000Cu) ++bad_epc;
    ++calls_seen;
    last_a0 = f->r[4];
    f->r[2] = f->r[4] * 3u + 1u; /* the service's answer in v0 */
    f->epc += 4;
}

/* One call with service number a0; the handler's v0 comes back. */
static u32 service(u32 a0) {
    register u32 r_a0 __asm__("$4") = a0;
    register u32 r_v0 __asm__("$2");
    __asm__ volatile("syscall 0" : "=r"(r_v0), "+r"(r_a0) : : "memory");
    return r_v0;
}

int main(void) {
    ram_kernel_install();
    ram_kernel_set_exception_callback(on_exception);
    cop0_set_sr(0x00000401u);

    u32 wrong_v0 = 0;
    u32 sum = 0;
    for (u32 i = 0; i < CALLS; ++i) {
        const u32 a0 = 16u + i; /* above the critical-section and thread services */
        const u32 v0 = service(a0);
        if (v0 != a0 * 3u + 1u) ++wrong_v0;
        sum += v0;
    }
    GUEST_CHECK_EQ(calls_seen, CALLS);
    GUEST_CHECK_EQ(ram_kernel_exceptions, CALLS);
    GUEST_CHECK_EQ(last_a0, 16u + CALLS - 1u);
    GUEST_CHECK_EQ(wrong_v0, 0);
    GUEST_CHECK_EQ(bad_code, 0);
    GUEST_CHECK_EQ(bad_epc, 0);
    /* sum of 3 * (16 + i) + 1 for i < 1000 = 3 * (16,000 + 499,500) + 1,000 */
    GUEST_CHECK_EQ(sum, 1547500u);
    /* Every RFE popped the mode stack back: interrupts enabled in user state again. */
    GUEST_CHECK_EQ(cop0_sr() & 0x3Fu, 0x01u);
    return guest_verdict("cpu_syscall");
}
