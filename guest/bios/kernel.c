/* Kernel start-up, the exception dispatcher and the B0/C0 call tables. */
#include "kernel.h"

/* Brings the machine from reset state to a running program, then serves exceptions and the B0 and
   C0 calls. kernel_main clears RAM, installs the vector stubs, fills the thread and event tables,
   publishes their addresses in low RAM and then enables interrupts, before running the shell and
   booting the disc. Afterwards control comes back through kern_exception, which works on the saved
   registers in the current TCB. Changing k_pcb there is what switches threads. */
u32 kern_get_sr(void);
void kern_set_sr(u32 sr);

extern u32 __shell_start[], __shell_end[];

u32 k_pcb; /* process control block: the current TCB */
u8 k_tcbs[TCB_COUNT * TCB_SIZE] __attribute__((aligned(4)));
EvCB k_evcbs[EVCB_COUNT];
u32 k_custom_exit;
u32 k_exec_save[8];

#define KSEG0(p) (0x80000000u | (u32)(p))

/* LUI reg / ADDIU reg,reg / JR reg / NOP at a low-RAM vector. */
static void write_stub(u32 at, u32 reg, u32 target) {
    volatile u32* w = (volatile u32*)(0x80000000u + at);
    /* ADDIU sign-extends its immediate, so adding 0x8000 corrects the upper half. For target
       0x80018004 LUI loads 0x8002, and the low half 0x8004 counts as -0x7FFC, which gives
       0x80018004 again. */
    w[0] = 0x3C000000u | (reg << 16) | ((target + 0x8000u) >> 16);
    w[1] = 0x24000000u | (reg << 21) | (reg << 16) | (target & 0xFFFFu);
    w[2] = 0x00000008u | (reg << 21);
    /* Fills the branch delay slot of the JR, which executes before the jump lands. */
    w[3] = 0;
}

static void clear_words(u32 from, u32 to) {
    /* The end address is excluded. Volatile keeps each store as a plain word write. */
    for (volatile u32* p = (volatile u32*)from; p < (volatile u32*)to; ++p) *p = 0;
}

void kernel_main(void) {
    /* Must come before write_stub, since the four vectors lie inside this range. */
    clear_words(0x80000000u, 0x80000500u);
    clear_words(0x8000E000u, (u32)__shell_start); /* the shell is already in place */
    clear_words((u32)__shell_end, 0x80200000u);

    /* Register 26 (k0) is reserved for the kernel, so the exception stub disturbs no register of
       the interrupted code. The call vectors use 8 (t0), which a caller does not expect to survive
       a call. */
    write_stub(0x80, 26, (u32)kern_exception_entry);
    write_stub(0xA0, 8, (u32)kern_a0_entry);
    write_stub(0xB0, 8, (u32)kern_b0_entry);
    write_stub(0xC0, 8, (u32)kern_c0_entry);

    for (u32 i = 0; i < TCB_COUNT; ++i) *(u32*)(k_tcbs + i * TCB_SIZE) = TCB_FREE;
    *(u32*)k_tcbs = TCB_USED;
    /* The code running now becomes thread 0, so the first exception has a TCB to save into. */
    k_pcb = KSEG0(k_tcbs);
    KWORD(K_PCB_PTR) = KSEG0(&k_pcb);
    KWORD(K_TCB_TABLE) = KSEG0(k_tcbs);
    KWORD(K_TCB_SIZE) = sizeof k_tcbs;
    kern_events_init();
    KWORD(K_EVCB_TABLE) = KSEG0(k_evcbs);
    KWORD(K_EVCB_SIZE) = sizeof k_evcbs;

    /* Old requests are dropped before any line is unmasked, and the status register comes last,
       because an interrupt may arrive as soon as it is written and needs the stubs, the TCB and
       the event table. */
    I_STAT = 0;
    I_MASK = 0x0001u;         /* vertical blank */
    kern_set_sr(0x40000401u); /* GTE usable, RAM exception vector, interrupts on */

    printf("Morvex BIOS\n");
    ((void (*)(void))0x80030000u)(); /* the shell: intro */
    boot_from_disc();
    for (;;) {}
}

/* Called from the exception entry with the current TCB, whose words hold the interrupted
   context; the return path resumes whichever thread is current afterwards. */
void kern_exception(u32 tcb) {
    u32* t = (u32*)tcb;
    /* Bits 2 to 6 of the cause register hold the exception code: 0 is an interrupt, 8 a syscall. */
    const u32 code = (t[TCB_CAUSE / 4] >> 2) & 0x1Fu;
    if (code == 0) {
        kern_irq_dispatch();
        return;
    }
    if (code == 8) {
        /* The saved address is that of the syscall instruction itself; without the step it would
           run again forever. Interrupts need no step, as their instruction has yet to run. */
        t[TCB_EPC / 4] += 4;
        u32* sr = &t[TCB_SR / 4];
        switch (t[TCB_REG(4) / 4]) {
        case 1:
            /* 0x404 covers the interrupt mask bit and the previous-enable bit, which the return
               from exception moves into the current one. The old state is read before it is
               cleared: 0x40000404 returns 1 and leaves 0x40000000. */
            t[TCB_REG(2) / 4] = (*sr & 0x404u) == 0x404u;
            *sr &= ~0x404u;
            break;
        case 2:
            *sr |= 0x404u;
            t[TCB_REG(2) / 4] = 0;
            break;
        case 3: {
            const u32 next = t[TCB_REG(5) / 4];
            /* Unsigned, so an address below the table wraps to a large offset and fails the range
               test. Offset 192 selects TCB 1, while 200 fails the multiple-of-192 test. */
            const u32 off = next - KSEG0(k_tcbs);
            /* Written to the calling thread's saved registers, so it sees 1 when it next runs,
               even if the switch was refused. */
            t[TCB_REG(2) / 4] = 1;
            if (off < sizeof k_tcbs && off % TCB_SIZE == 0 && *(u32*)(k_tcbs + off) == TCB_USED) k_pcb = next;
            break;
        }
        default:
            t[TCB_REG(2) / 4] = 0;
            break;
        }
        return;
    }
    printf("BIOS: unexpected exception %u at %08X\n", code, t[TCB_EPC / 4]);
    for (;;) {}
}

/* --- root counters --- */
#define RCNT_VALUE(n) REG32(0x1F801100u + 0x10u * (n))
#define RCNT_MODE(n) REG32(0x1F801104u + 0x10u * (n))
#define RCNT_TARGET(n) REG32(0x1F801108u + 0x10u * (n))

static u32 SetRCnt(u32 spec, u32 target, u32 mode) {
    const u32 n = spec & 3u;
    if (n == 3) return 0;
    /* Masks the counter's line while it is being set up; StartRCnt unmasks it again. */
    I_MASK &= ~(0x10u << n);
    u32 hw = 0x0048u; /* reset at the target, repeat */
    /* Raise the interrupt when the target is reached. */
    if (mode & 0x1000u) hw |= 0x0010u;
    /* Selects the alternative clock, whose bit differs for counter 2 (system clock divided by 8). */
    if (mode & 0x0001u) hw |= n == 2 ? 0x0200u : 0x0100u;
    RCNT_MODE(n) = hw;
    RCNT_TARGET(n) = target & 0xFFFFu;
    return 1;
}
static u32 GetRCnt(u32 spec) { return (spec & 3u) == 3 ? 0 : RCNT_VALUE(spec & 3u) & 0xFFFFu; }
static u32 StartRCnt(u32 spec) {
    const u32 n = spec & 3u;
    I_MASK |= n == 3 ? 1u : 0x10u << n;
    return 1;
}
static u32 StopRCnt(u32 spec) {
    const u32 n = spec & 3u;
    /* Stopping counter 3 also halts pad_poll, which the dispatcher calls on vertical blank. */
    I_MASK &= ~(n == 3 ? 1u : 0x10u << n);
    return 1;
}
static u32 ResetRCnt(u32 spec) {
    if ((spec & 3u) != 3) RCNT_VALUE(spec & 3u) = 0;
    return 1;
}

static u32 SetCustomExitFromException(u32 buf) {
    k_custom_exit = buf;
    return 1;
}
static u32 SetDefaultExitFromException(void) {
    k_custom_exit = 0;
    return 1;
}
static u32 GetB0Table(void);
static u32 GetC0Table(void);
static u32 ChangeClearRCnt(u32 t, u32 flag) {
    (void)t;
    (void)flag;
    return 1;
}
static u32 get_errno(void) { return 0; }

#define F(x) ((void*)(x))
/* Indexed by the B0 call number. Slots without an entry are null. */
void* k_b0_table[0x5E] = {
    [0x00] = F(SysMalloc),
    [0x01] = F(SysFree),
    [0x02] = F(SetRCnt),
    [0x03] = F(GetRCnt),
    [0x04] = F(StartRCnt),
    [0x05] = F(StopRCnt),
    [0x06] = F(ResetRCnt),
    [0x07] = F(DeliverEvent),
    [0x08] = F(OpenEvent),
    [0x09] = F(CloseEvent),
    [0x0A] = F(WaitEvent),
    [0x0B] = F(TestEvent),
    [0x0C] = F(EnableEvent),
    [0x0D] = F(DisableEvent),
    [0x0E] = F(OpenThread),
    [0x0F] = F(CloseThread),
    [0x10] = F(ChangeThread),
    [0x12] = F(pad_init),
    [0x13] = F(pad_start),
    [0x14] = F(pad_stop),
    [0x17] = F(kern_return_from_exception),
    [0x18] = F(SetDefaultExitFromException),
    [0x19] = F(SetCustomExitFromException),
    [0x20] = F(UnDeliverEvent),
    [0x32] = F(file_open),
    [0x33] = F(file_lseek),
    [0x34] = F(file_read),
    [0x36] = F(file_close),
    [0x3D] = F(putchar),
    [0x3F] = F(puts),
    [0x41] = F(card_format),
    [0x42] = F(card_firstfile),
    [0x43] = F(card_nextfile),
    [0x4A] = F(card_init),
    [0x4B] = F(card_start),
    [0x4C] = F(card_stop),
    [0x4E] = F(card_write),
    [0x4F] = F(card_read),
    [0x54] = F(get_errno),
    [0x55] = F(get_errno),
    [0x56] = GetC0Table,
    [0x57] = GetB0Table,
};

void* k_c0_table[0x1E] = {
    [0x02] = F(SysEnqIntRP),
    [0x03] = F(SysDeqIntRP),
    [0x0A] = F(ChangeClearRCnt),
};

/* Hands out the address of the live table, not of a copy. */
static u32 GetB0Table(void) { return KSEG0(k_b0_table); }
static u32 GetC0Table(void) { return KSEG0(k_c0_table); }
