/* COP0 moves, RFE, SYSCALL and address errors through the RAM kernel's exception callback. */
#include "ram_kernel.h"
#include "tty.h"

typedef unsigned int u32;

static volatile u32 seen_cause, seen_epc, seen_badvaddr, seen_sr, resume_skip;

static void on_exception(RamKernelFrame* f) {
    seen_cause = f->cause;
    seen_epc = f->epc;
    seen_badvaddr = f->badvaddr;
    seen_sr = f->sr;
    f->epc += resume_skip;
}

static u32 code_of(u32 cause) { return (cause >> 2) & 31u; }

static u32 mem[2] __attribute__((aligned(8))) = {0x11223344u, 0x55667788u};
/* Pages of their own, away from the program's code and data. */
static u32 pages[2048] __attribute__((aligned(4096)));

int main(void) {
    ram_kernel_install();
    ram_kernel_set_exception_callback(on_exception);

    /* SR reads back what was written; CAUSE takes only its two software bits. */
    cop0_set_sr(0x00000600u);
    GUEST_CHECK_EQ(cop0_sr(), 0x00000600u);
    cop0_set_cause(0xFFFFFFFFu);
    GUEST_CHECK_EQ(cop0_cause() & 0x300u, 0x300u);
    cop0_set_cause(0);
    GUEST_CHECK_EQ(cop0_cause() & 0x300u, 0);

    /* RFE pops the mode stack: bits 0-3 take bits 2-5, bits 4-5 stay. */
    cop0_set_sr(0x00000014u);
    __asm__ volatile("rfe");
    GUEST_CHECK_EQ(cop0_sr(), 0x00000015u);
    cop0_set_sr(0x00000001u);

    /* SYSCALL (a0 not a critical-section service): code 8, EPC at the SYSCALL, back after it. */
    u32 at;
    resume_skip = 4;
    __asm__ volatile(".set noreorder\n\tla %0, 1f\n\tli $a0, 0x55\n1:\n\tsyscall 0x123\n\tnop\n\t.set reorder"
                     : "=&r"(at)
                     :
                     : "a0", "memory");
    GUEST_CHECK_EQ(ram_kernel_exceptions, 1);
    GUEST_CHECK_EQ(code_of(seen_cause), 8);
    GUEST_CHECK_EQ(seen_epc, at);
    GUEST_CHECK_EQ(seen_sr & 0x3Fu, 0x04);   /* IEc pushed to IEp on entry */
    GUEST_CHECK_EQ(cop0_sr() & 0x3Fu, 0x01); /* and popped by RFE */

    /* Address errors: misaligned loads and stores, code 4 on load and 5 on store. */
    u32 val = 0x5A5A5A5Au;
    __asm__ volatile(".set noreorder\n\tla %0, 1f\n1:\n\tlw %1, 1(%2)\n\tnop\n\t.set reorder"
                     : "=&r"(at), "+r"(val)
                     : "r"(mem)
                     : "memory");
    GUEST_CHECK_EQ(code_of(seen_cause), 4);
    GUEST_CHECK_EQ(seen_epc, at);
    GUEST_CHECK_EQ(seen_badvaddr, (u32)mem + 1);
    GUEST_CHECK_EQ(val, 0x5A5A5A5Au); /* the load did not happen */

    __asm__ volatile(".set noreorder\n\tla %0, 1f\n1:\n\tlh %1, 3(%2)\n\tnop\n\t.set reorder"
                     : "=&r"(at), "+r"(val)
                     : "r"(mem)
                     : "memory");
    GUEST_CHECK_EQ(code_of(seen_cause), 4);
    GUEST_CHECK_EQ(seen_badvaddr, (u32)mem + 3);

    __asm__ volatile(".set noreorder\n\tla %0, 1f\n1:\n\tsh %1, 1(%2)\n\tnop\n\t.set reorder"
                     : "=&r"(at)
                     : "r"(val), "r"(mem)
                     : "memory");
    GUEST_CHECK_EQ(code_of(seen_cause), 5);
    GUEST_CHECK_EQ(seen_epc, at);
    GUEST_CHECK_EQ(seen_badvaddr, (u32)mem + 1);
    __asm__ volatile(".set noreorder\n\tla %0, 1f\n1:\n\tsw %1, 6(%2)\n\tnop\n\t.set reorder"
                     : "=&r"(at)
                     : "r"(val), "r"(mem)
                     : "memory");
    GUEST_CHECK_EQ(code_of(seen_cause), 5);
    GUEST_CHECK_EQ(seen_badvaddr, (u32)mem + 6);
    GUEST_CHECK_EQ(mem[0], 0x11223344u);
    GUEST_CHECK_EQ(mem[1], 0x55667788u);

    /* A word store in a loop that compiled code runs without leaving, to a page it has stored
       to on every pass before, 2 bytes off on the ninth and tenth passes: the address error is
       taken there too, and the handler resumes past the store. */
    u32 passes, p = (u32)&pages[1024];
    __asm__ volatile(
        ".set noreorder\n\tmove %0, $zero\n"
        "1:\n\tsw %2, 0(%1)\n\taddiu %0, %0, 1\n\tsltiu $1, %0, 10\n\tbeq $1, $zero, 3f\n\tnop\n"
        "\taddiu %1, %1, 4\n\txori $1, %0, 8\n\tbne $1, $zero, 1b\n\tnop\n"
        "\tb 1b\n\taddiu %1, %1, -2\n"
        "3:\n\t.set reorder"
        : "=&r"(passes), "+r"(p)
        : "r"(val)
        : "memory");
    GUEST_CHECK_EQ(passes, 10);
    GUEST_CHECK_EQ(code_of(seen_cause), 5);
    GUEST_CHECK_EQ(seen_badvaddr, (u32)&pages[1024] + 34);
    GUEST_CHECK_EQ(pages[1024 + 7], val);
    GUEST_CHECK_EQ(pages[1024 + 8], 0);
    GUEST_CHECK_EQ(pages[1024 + 9], 0);
    GUEST_CHECK_EQ(ram_kernel_exceptions, 7);

    /* JR to an address ending in 2: BadVaddr is the target, EPC the JR; the handler resumes past
       the JR and its delay slot. */
    u32 target;
    resume_skip = 8;
    __asm__ volatile(
        ".set noreorder\n\tla %1, 2f\n\taddiu %1, %1, 2\n\tla %0, 1f\n1:\n\tjr %1\n\tnop\n2:\n\tnop\n\t.set reorder"
        : "=&r"(at), "=&r"(target)
        :
        : "memory");
    GUEST_CHECK_EQ(code_of(seen_cause), 4);
    GUEST_CHECK_EQ(seen_epc, at);
    GUEST_CHECK_EQ(seen_badvaddr, target);
    GUEST_CHECK_EQ(seen_cause & 0x80000000u, 0); /* branch-delay bit clear */
    GUEST_CHECK_EQ(ram_kernel_exceptions, 8);
    return guest_verdict("cpu_cop0");
}
