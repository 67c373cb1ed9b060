/* Kernel services of the BIOS as a program booted from disc uses them: printf, events, threads,
   the vertical-blank event callback, a pad read, a memory-card sector written and read back, and
   the card's directory. */
#include <stdint.h>

#include "tty.h"

uint32_t kcall(uint32_t vector, uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);
int k_printf(const char* fmt, ...);

#define B0(f, a0, a1, a2, a3) kcall(0xB0, (f), (uint32_t)(a0), (uint32_t)(a1), (uint32_t)(a2), (uint32_t)(a3))
#define C0(f, a0, a1) kcall(0xC0, (f), (uint32_t)(a0), (uint32_t)(a1), 0, 0)

#define OpenEvent(c, s, m, h) B0(0x08, c, s, m, h)
#define CloseEvent(e) B0(0x09, e, 0, 0, 0)
#define TestEvent(e) B0(0x0B, e, 0, 0, 0)
#define EnableEvent(e) B0(0x0C, e, 0, 0, 0)
#define DisableEvent(e) B0(0x0D, e, 0, 0, 0)
#define DeliverEvent(c, s) B0(0x07, c, s, 0, 0)
#define OpenThread(pc, sp, gp) B0(0x0E, pc, sp, gp, 0)
#define CloseThread(t) B0(0x0F, t, 0, 0, 0)
#define ChangeThread(t) B0(0x10, t, 0, 0, 0)

#define REG32(a) (*(volatile uint32_t*)(a))
#define WORD(a) (*(volatile uint32_t*)(0x80000000u + (a)))

#define A0(f, a0, a1, a2) kcall(0xA0, (f), (uint32_t)(a0), (uint32_t)(a1), (uint32_t)(a2), 0)

static void check_libc(void) {
    static char buf[32];
    static uint8_t bytes[8];
    GUEST_CHECK_EQ(A0(0x1B, "morvex", 0, 0), 6u);        /* strlen */
    GUEST_CHECK((int32_t)A0(0x17, "abc", "abd", 0) < 0); /* strcmp */
    GUEST_CHECK_EQ(A0(0x18, "abcX", "abcY", 3), 0u);     /* strncmp */
    A0(0x19, buf, "kernel", 0);                          /* strcpy */
    A0(0x15, buf, "-calls", 0);                          /* strcat */
    GUEST_CHECK_EQ(A0(0x17, buf, "kernel-calls", 0), 0u);
    GUEST_CHECK_EQ(A0(0x1E, buf, 'l', 0), (uint32_t)&buf[5]);  /* strchr */
    GUEST_CHECK_EQ(A0(0x1F, buf, 'l', 0), (uint32_t)&buf[10]); /* strrchr */
    GUEST_CHECK_EQ(A0(0x0D, "  -0x1F", 0, 0), (uint32_t)-31);  /* strtol base 0 */
    GUEST_CHECK_EQ(A0(0x10, "1234xyz", 0, 0), 1234u);          /* atoi */
    GUEST_CHECK_EQ(A0(0x0E, -9, 0, 0), 9u);                    /* abs */
    for (uint32_t i = 0; i < 8; ++i) bytes[i] = (uint8_t)(i + 1);
    A0(0x27, bytes, bytes + 2, 4); /* bcopy: source first, overlapping */
    GUEST_CHECK_EQ(bytes[2], 1u);
    GUEST_CHECK_EQ(bytes[5], 4u);
    A0(0x28, bytes, 2, 0); /* bzero */
    GUEST_CHECK_EQ(bytes[1], 0u);
    GUEST_CHECK_EQ(A0(0x2D, "same", "same", 4), 0u);    /* memcmp */
    GUEST_CHECK_EQ(A0(0x25, 'q', 0, 0), (uint32_t)'Q'); /* toupper */
}

static volatile uint32_t handler_calls;
static void event_handler(void) { handler_calls += 1; }

static void check_events(void) {
    const uint32_t cls = 0xF3000005u, spec = 0x0004u;
    const uint32_t e = OpenEvent(cls, spec, 0x2000, 0);
    GUEST_CHECK_EQ(e & 0xFFFF0000u, 0xF1000000u);
    const uint32_t evcb = WORD(0x120) + (e & 0xFFFFu) * 28u;
    GUEST_CHECK_EQ(WORD(0x124), 16u * 28u);
    GUEST_CHECK_EQ(*(volatile uint32_t*)(evcb + 4), 0x1000u); /* opened disabled */
    DeliverEvent(cls, spec);
    GUEST_CHECK_EQ(TestEvent(e), 0u); /* disabled: not delivered */
    GUEST_CHECK_EQ(EnableEvent(e), 1u);
    DeliverEvent(cls, 0x0008u); /* other spec */
    GUEST_CHECK_EQ(TestEvent(e), 0u);
    DeliverEvent(cls, spec);
    GUEST_CHECK_EQ(*(volatile uint32_t*)(evcb + 4), 0x4000u);
    GUEST_CHECK_EQ(TestEvent(e), 1u);
    GUEST_CHECK_EQ(TestEvent(e), 0u);
    GUEST_CHECK_EQ(*(volatile uint32_t*)(evcb + 4), 0x2000u);

    const uint32_t h = OpenEvent(cls, spec, 0x1000, event_handler);
    EnableEvent(h);
    handler_calls = 0;
    DeliverEvent(cls, spec);
    GUEST_CHECK_EQ(handler_calls, 1u);
    DisableEvent(h);
    DeliverEvent(cls, spec);
    GUEST_CHECK_EQ(handler_calls, 1u);
    CloseEvent(h);
    CloseEvent(e);
    GUEST_CHECK_EQ(*(volatile uint32_t*)(evcb + 4), 0u);
}

static uint32_t thread_stack[1024];
static volatile uint32_t thread_runs, thread_saw;
static uint32_t main_thread = 0xFF000000u;

static void thread_main(void) {
    for (;;) {
        thread_runs += 1;
        thread_saw = WORD(WORD(0x108)) - WORD(0x110); /* current TCB as seen by this thread */
        ChangeThread(main_thread);
    }
}

static void check_threads(void) {
    uint32_t gp;
    __asm__ volatile("move %0, $gp" : "=r"(gp));
    const uint32_t t = OpenThread(thread_main, &thread_stack[1020], gp);
    GUEST_CHECK_EQ(t, 0xFF000001u);
    GUEST_CHECK_EQ(WORD(0x114), 4u * 192u);
    volatile uint32_t keep = 0x1234u;
    ChangeThread(t);
    GUEST_CHECK_EQ(thread_runs, 1u);
    GUEST_CHECK_EQ(thread_saw, 192u);
    GUEST_CHECK_EQ(WORD(WORD(0x108)), WORD(0x110)); /* back on the boot thread */
    ChangeThread(t);                                /* resumes inside its loop */
    GUEST_CHECK_EQ(thread_runs, 2u);
    GUEST_CHECK_EQ(keep, 0x1234u);
    GUEST_CHECK_EQ(CloseThread(t), 1u);
}

static volatile uint32_t vblanks, lines_total, last_line;
static void vblank_handler(void) {
    const uint32_t now = REG32(0x1F801110) & 0xFFFFu;
    if (vblanks > 0) lines_total += (now - last_line) & 0xFFFFu;
    last_line = now;
    vblanks += 1;
}

static void check_vblank(void) {
    REG32(0x1F801114) = 0x0100u; /* root counter 1 counts scanlines */
    const uint32_t e = OpenEvent(0xF2000003u, 0x0002u, 0x1000, vblank_handler);
    EnableEvent(e);
    while (vblanks < 61) {}
    DisableEvent(e);
    CloseEvent(e);
    /* 60 frames of an NTSC picture, 262 or 263 lines each; the first and last readings may lag
       their vertical blank by a line or two, which the rounded mean absorbs */
    const uint32_t per_frame = (lines_total + 30u) / 60u;
    GUEST_CHECK(per_frame == 262u || per_frame == 263u);
}

/* Exactly 60 vertical-blank callbacks in 60 frames: a window of 60 NTSC frames (60 x 263 lines,
   counted by root counter 1 on scanlines) that starts half a frame after a vertical blank, so a
   callback that lags its blank by a few lines still falls inside and the 61st blank outside. */
static volatile uint32_t blank_calls;
static void blank_counter(void) { blank_calls += 1; }

static uint32_t lines_since(uint32_t t0) { return (REG32(0x1F801110) - t0) & 0xFFFFu; }

static void check_vblank_count(void) {
    REG32(0x1F801114) = 0x0100u;
    const uint32_t e = OpenEvent(0xF2000003u, 0x0002u, 0x1000, blank_counter);
    EnableEvent(e);
    const uint32_t start = blank_calls;
    while (blank_calls == start) {}
    const uint32_t t0 = REG32(0x1F801110) & 0xFFFFu;
    while (lines_since(t0) < 131u) {}
    const uint32_t first = blank_calls;
    while (lines_since(t0) < 131u + 60u * 263u) {}
    const uint32_t counted = blank_calls - first;
    DisableEvent(e);
    CloseEvent(e);
    GUEST_CHECK_EQ(counted, 60u);
}

static volatile uint32_t rcnt_events, queue_calls, queue_handled;
static void rcnt_handler(void) { rcnt_events += 1; }
static uint32_t queue_verifier(void) { return REG32(0x1F801070) & 0x40u; } /* root counter 2 pending */
static void queue_handler(uint32_t line) {
    queue_calls += 1;
    queue_handled |= line;
}
static uint32_t queue_entry[4] = {0, (uint32_t)queue_handler, (uint32_t)queue_verifier, 0};

static void check_root_counter(void) {
    const uint32_t spec = 0xF2000002u;
    GUEST_CHECK_EQ(C0(0x02, 0, queue_entry), 1u); /* SysEnqIntRP */
    const uint32_t e = OpenEvent(spec, 0x0002u, 0x1000, rcnt_handler);
    EnableEvent(e);
    GUEST_CHECK_EQ(B0(0x02, spec, 0x1000, 0x1001, 0), 1u); /* SetRCnt: system clock / 8, interrupt at 0x1000 */
    GUEST_CHECK_EQ(B0(0x04, spec, 0, 0, 0), 1u);           /* StartRCnt */
    while (rcnt_events < 5) {}
    GUEST_CHECK_EQ(B0(0x05, spec, 0, 0, 0), 1u); /* StopRCnt */
    CloseEvent(e);
    GUEST_CHECK_EQ(C0(0x03, 0, queue_entry), 1u); /* SysDeqIntRP */
    GUEST_CHECK(queue_calls >= 5u);
    GUEST_CHECK_EQ(queue_handled, 0x40u);
    const uint32_t calls = queue_calls;
    const uint32_t e2 = OpenEvent(spec, 0x0002u, 0x2000, 0);
    EnableEvent(e2);
    B0(0x04, spec, 0, 0, 0);
    while (!TestEvent(e2)) {}
    B0(0x05, spec, 0, 0, 0);
    CloseEvent(e2);
    GUEST_CHECK_EQ(queue_calls, calls); /* dequeued: not called again */
}

/* A DMA interrupt callback queued with SysEnqIntRP: channel 6 clears an ordering table and
   raises the DMA line (2), which the program unmasks itself; the handler acknowledges the
   channel's flag in DICR. */
#define DPCR REG32(0x1F8010F0)
#define DICR REG32(0x1F8010F4)
static volatile uint32_t dma_calls, dma_line;
static uint32_t ot[16];
static uint32_t dma_verifier(void) { return REG32(0x1F801070) & 0x08u; }
static void dma_handler(uint32_t line) {
    dma_calls += 1;
    dma_line |= line;
    DICR = 0x00C00000u | 0x40000000u; /* keep channel 6 and the master enable, clear its flag */
}
static uint32_t dma_entry[4] = {0, (uint32_t)dma_handler, (uint32_t)dma_verifier, 0};

static void check_dma_callback(void) {
    GUEST_CHECK_EQ(C0(0x02, 1, dma_entry), 1u); /* SysEnqIntRP, priority 1 */
    DPCR |= 0x08000000u;                        /* channel 6 on */
    DICR = 0x00C00000u;                         /* channel 6 interrupt, master enable */
    REG32(0x1F801074) |= 0x08u;                 /* I_MASK: DMA */
    REG32(0x1F8010E0) = (uint32_t)&ot[15];
    REG32(0x1F8010E4) = 16;
    REG32(0x1F8010E8) = 0x11000002u; /* start, backwards */
    for (uint32_t spin = 0; dma_calls == 0 && spin < 1000000u; ++spin) {}
    REG32(0x1F801074) &= ~0x08u;
    GUEST_CHECK_EQ(C0(0x03, 1, dma_entry), 1u); /* SysDeqIntRP */
    GUEST_CHECK_EQ(dma_calls, 1u);
    GUEST_CHECK_EQ(dma_line, 0x08u);
    GUEST_CHECK_EQ(DICR & 0x7F000000u, 0u); /* acknowledged */
    GUEST_CHECK_EQ(ot[0], 0x00FFFFFFu);     /* end of the table */
    GUEST_CHECK_EQ(ot[15], (uint32_t)&ot[14] & 0x00FFFFFFu);
}

/* A CD-ROM interrupt callback queued with SysEnqIntRP: Getstat answers with interrupt 3 and
   the drive status on the CD-ROM line (2); the handler takes the response and acknowledges. */
#define REG8(a) (*(volatile uint8_t*)(a))
static volatile uint32_t cd_calls, cd_line, cd_type, cd_stat;
static uint32_t cd_verifier(void) { return REG32(0x1F801070) & 0x04u; }
static void cd_handler(uint32_t line) {
    cd_calls += 1;
    cd_line |= line;
    REG8(0x1F801800) = 1;
    cd_type = REG8(0x1F801803) & 7u;
    cd_stat = REG8(0x1F801801);
    REG8(0x1F801803) = 0x1F;
    REG8(0x1F801800) = 0;
}
static uint32_t cd_entry[4] = {0, (uint32_t)cd_handler, (uint32_t)cd_verifier, 0};

static void check_cdrom_callback(void) {
    GUEST_CHECK_EQ(C0(0x02, 0, cd_entry), 1u); /* SysEnqIntRP, priority 0 */
    REG8(0x1F801800) = 1;
    REG8(0x1F801803) = 0x1F; /* nothing pending */
    REG8(0x1F801802) = 0x1F; /* controller interrupts on */
    REG8(0x1F801800) = 0;
    REG32(0x1F801070) = ~0x04u;
    REG32(0x1F801074) |= 0x04u; /* I_MASK: CD-ROM */
    REG8(0x1F801801) = 0x01;    /* Getstat */
    for (uint32_t spin = 0; cd_calls == 0 && spin < 1000000u; ++spin) {}
    REG32(0x1F801074) &= ~0x04u;
    GUEST_CHECK_EQ(C0(0x03, 0, cd_entry), 1u); /* SysDeqIntRP */
    GUEST_CHECK_EQ(cd_calls, 1u);
    GUEST_CHECK_EQ(cd_line, 0x04u);
    GUEST_CHECK_EQ(cd_type, 3u);            /* acknowledge */
    GUEST_CHECK_EQ(cd_stat & 0x02u, 0x02u); /* the disc is spinning */
}

/* An SPU interrupt callback queued with SysEnqIntRP: a manual transfer writes sound RAM across
   the SPU's interrupt address, which raises the SPU line (9); the handler turns the SPU's
   interrupt off again, which acknowledges it. */
#define REG16(a) (*(volatile uint16_t*)(a))
#define SPU_CTRL REG16(0x1F801DAA)
static volatile uint32_t spu_calls, spu_line, spu_stat;
static uint32_t spu_verifier(void) { return REG32(0x1F801070) & 0x200u; }
static void spu_handler(uint32_t line) {
    spu_calls += 1;
    spu_line |= line;
    spu_stat = REG16(0x1F801DAE);
    SPU_CTRL = 0x8000u;
}
static uint32_t spu_entry[4] = {0, (uint32_t)spu_handler, (uint32_t)spu_verifier, 0};

static void check_spu_callback(void) {
    GUEST_CHECK_EQ(C0(0x02, 2, spu_entry), 1u); /* SysEnqIntRP, priority 2 */
    SPU_CTRL = 0x8000u;
    REG16(0x1F801DA4) = 0x2000u / 8u; /* interrupt address */
    REG16(0x1F801DAC) = 0x0004u;      /* normal transfer */
    REG16(0x1F801DA6) = 0x1FF0u / 8u; /* transfer address, below it */
    SPU_CTRL = 0x8040u;               /* SPU interrupt on */
    REG32(0x1F801070) = ~0x200u;
    REG32(0x1F801074) |= 0x200u; /* I_MASK: SPU */
    for (uint32_t i = 0; i < 16; ++i) REG16(0x1F801DA8) = (uint16_t)(0x1111u * i);
    SPU_CTRL = 0x8050u; /* manual write: 0x1FF0..0x200F */
    for (uint32_t spin = 0; spu_calls == 0 && spin < 1000000u; ++spin) {}
    REG32(0x1F801074) &= ~0x200u;
    SPU_CTRL = 0x8000u;
    GUEST_CHECK_EQ(C0(0x03, 2, spu_entry), 1u); /* SysDeqIntRP */
    GUEST_CHECK_EQ(spu_calls, 1u);
    GUEST_CHECK_EQ(spu_line, 0x200u);
    GUEST_CHECK_EQ(spu_stat & 0x40u, 0x40u); /* the SPU's interrupt flag */
}

/* DATA/PATTERN.BIN on the disc: 3,000 bytes, byte i = (i * 13 + 7) & 0xFF */
static uint8_t file_buf[2100];

static void check_files(void) {
    const int fd = (int)B0(0x32, "cdrom:\\DATA\\PATTERN.BIN;1", 1, 0, 0); /* open */
    GUEST_CHECK(fd >= 0);
    GUEST_CHECK_EQ(B0(0x33, fd, 2000, 0, 0), 2000u);      /* lseek from the start */
    GUEST_CHECK_EQ(B0(0x34, fd, file_buf, 100, 0), 100u); /* read across a sector end */
    uint32_t ok = 1;
    for (uint32_t i = 0; i < 100; ++i) ok &= file_buf[i] == (uint8_t)((2000u + i) * 13u + 7u);
    GUEST_CHECK(ok);
    B0(0x33, fd, 0, 0, 0);
    GUEST_CHECK_EQ(B0(0x34, fd, file_buf, 2048, 0), 2048u); /* one whole sector */
    GUEST_CHECK_EQ(file_buf[2047], (uint8_t)(2047u * 13u + 7u));
    B0(0x33, fd, 2900, 0, 0);
    GUEST_CHECK_EQ(B0(0x34, fd, file_buf, 500, 0), 100u); /* stops at the end */
    GUEST_CHECK_EQ(file_buf[99], (uint8_t)(2999u * 13u + 7u));
    GUEST_CHECK_EQ(B0(0x36, fd, 0, 0, 0), (uint32_t)fd); /* close */
    GUEST_CHECK_EQ(B0(0x32, "cdrom:\\DATA\\MISSING.BIN;1", 1, 0, 0), 0xFFFFFFFFu);
}

/* A background read (open with the asynchronous bit 0x8000): read returns at once, the program
   runs on while the sectors arrive, and the end comes as CD-ROM event 0xF0000003 spec 0x0004.
   Only whole sectors into a word-aligned buffer are taken, one read at a time. */
static uint8_t async_buf[4096] __attribute__((aligned(4)));

/* Opens the done and error events and the file, and starts a background read of its first two
   sectors into async_buf (filled with 0xEE first). Answers the file. */
static int start_async_read(const char* path, uint32_t* done, uint32_t* fail) {
    *done = OpenEvent(0xF0000003u, 0x0004u, 0x2000, 0);
    *fail = OpenEvent(0xF0000003u, 0x8000u, 0x2000, 0);
    EnableEvent(*done);
    EnableEvent(*fail);
    const int fd = (int)B0(0x32, path, 0x8001, 0, 0);
    GUEST_CHECK(fd >= 0);
    for (uint32_t i = 0; i < sizeof async_buf; ++i) async_buf[i] = 0xEE;
    GUEST_CHECK_EQ(B0(0x34, fd, async_buf, 4096, 0), 4096u);
    return fd;
}

static void check_async_read(void) {
    uint32_t done, fail;
    const int fd = start_async_read("cdrom:\\DATA\\PATTERN.BIN;1", &done, &fail); /* both sectors */
    B0(0x33, fd, 0, 0, 0);
    GUEST_CHECK_EQ(B0(0x34, fd, async_buf, 2048, 0), 0xFFFFFFFFu); /* one read at a time */
    GUEST_CHECK_EQ(TestEvent(done), 0u);                           /* a drive takes milliseconds */
    uint32_t meanwhile = 0;
    while (!TestEvent(done) && meanwhile < 20000000u) ++meanwhile;
    GUEST_CHECK(meanwhile > 1000u); /* the program ran during the read */
    GUEST_CHECK_EQ(TestEvent(fail), 0u);
    uint32_t ok = 1;
    for (uint32_t i = 0; i < 3000; ++i) ok &= async_buf[i] == (uint8_t)(i * 13u + 7u);
    GUEST_CHECK(ok);
    B0(0x33, fd, 4096, 0, 0);
    GUEST_CHECK_EQ(B0(0x34, fd, async_buf, 2048, 0), 0u); /* at the end: nothing started */
    B0(0x33, fd, 2048, 0, 0);
    GUEST_CHECK_EQ(B0(0x34, fd, async_buf, 4096, 0), 0xFFFFFFFFu); /* past the file's last sector */
    B0(0x33, fd, 100, 0, 0);
    GUEST_CHECK_EQ(B0(0x34, fd, async_buf, 2048, 0), 0xFFFFFFFFu); /* not on a sector start */
    B0(0x33, fd, 0, 0, 0);
    GUEST_CHECK_EQ(B0(0x34, fd, async_buf + 1, 2048, 0), 0xFFFFFFFFu); /* unaligned buffer */
    GUEST_CHECK_EQ(B0(0x34, fd, async_buf, 100, 0), 0xFFFFFFFFu);      /* part of a sector */
    /* a polled read right after a background one waits for it instead of cutting in */
    GUEST_CHECK_EQ(B0(0x34, fd, async_buf, 2048, 0), 2048u);
    const int plain = (int)B0(0x32, "cdrom:\\DATA\\PATTERN.BIN;1", 1, 0, 0);
    B0(0x33, plain, 2048, 0, 0);
    static uint8_t tail[16];
    GUEST_CHECK_EQ(B0(0x34, plain, tail, 16, 0), 16u);
    GUEST_CHECK_EQ(tail[15], (uint8_t)((2048u + 15u) * 13u + 7u));
    GUEST_CHECK_EQ(TestEvent(done), 1u);
    GUEST_CHECK_EQ(async_buf[2047], (uint8_t)(2047u * 13u + 7u));
    B0(0x36, plain, 0, 0, 0);
    B0(0x36, fd, 0, 0, 0);
    CloseEvent(done);
    CloseEvent(fail);
}

/* DATA/FAULT.BIN: two sectors, the second starting with the marker below. From the disc as
   built both arrive; from the copy on which the drive ends its data at the marked sector, the
   background read ends with the error event and no done event. Either way the drive is free
   again for the next background read. */
static void check_async_fault(void) {
    static const char marker[] = "MORVEX DRIVE FAULT";
    uint32_t done, fail;
    const int fd = start_async_read("cdrom:\\DATA\\FAULT.BIN;1", &done, &fail);
    uint32_t ended = 0, failed = 0;
    for (uint32_t spins = 0; !ended && !failed && spins < 20000000u; ++spins) {
        ended = TestEvent(done);
        failed = TestEvent(fail);
    }
    GUEST_CHECK_EQ(ended + failed, 1u);
    GUEST_CHECK_EQ(TestEvent(done) + TestEvent(fail), 0u); /* one end, reported once */
    const uint32_t marked = memcmp(async_buf + 2048, marker, sizeof marker - 1) == 0;
    GUEST_CHECK_EQ(marked, ended); /* the marked sector arrives only when the read ends well */
    uint32_t first = 1;
    for (uint32_t i = 0; i < 2048; ++i) first &= async_buf[i] == (uint8_t)(i * 5u + 1u);
    GUEST_CHECK(first); /* the sector before it arrives either way */
    tty_printf("async fault file: %s\n", ended ? "read" : "drive error");
    B0(0x33, fd, 0, 0, 0);
    for (uint32_t i = 0; i < 2048; ++i) async_buf[i] = 0xEE;
    GUEST_CHECK_EQ(B0(0x34, fd, async_buf, 2048, 0), 2048u);
    uint32_t again = 0;
    for (uint32_t spins = 0; !again && spins < 20000000u; ++spins) again = TestEvent(done);
    GUEST_CHECK(again);
    GUEST_CHECK_EQ(TestEvent(fail), 0u);
    GUEST_CHECK_EQ(async_buf[2047], (uint8_t)(2047u * 5u + 1u));
    B0(0x36, fd, 0, 0, 0);
    CloseEvent(done);
    CloseEvent(fail);
}

static uint8_t pad1[34], pad2[34];

static void check_pad(void) {
    B0(0x12, pad1, 34, pad2, 34); /* InitPad */
    B0(0x13, 0, 0, 0, 0);         /* StartPad */
    const uint32_t start = vblanks;
    const uint32_t e = OpenEvent(0xF2000003u, 0x0002u, 0x1000, vblank_handler);
    EnableEvent(e);
    while (vblanks < start + 3) {}
    CloseEvent(e);
    B0(0x14, 0, 0, 0, 0);           /* StopPad */
    GUEST_CHECK_EQ(pad1[0], 0x00u); /* slot 1 answered */
    GUEST_CHECK_EQ(pad1[1], 0x41u); /* digital pad, one button half-word */
    GUEST_CHECK_EQ(pad1[2], 0xFFu); /* nothing pressed */
    GUEST_CHECK_EQ(pad1[3], 0xFFu);
    GUEST_CHECK_EQ(pad2[0], 0xFFu); /* slot 2 empty */
}

static uint8_t sector_out[128], sector_in[128];

static void check_card(void) {
    B0(0x4A, 1, 0, 0, 0); /* InitCard */
    B0(0x4B, 0, 0, 0, 0); /* StartCard */
    const uint32_t done = OpenEvent(0xF4000001u, 0x0004u, 0x2000, 0);
    const uint32_t fail = OpenEvent(0xF4000001u, 0x8000u, 0x2000, 0);
    EnableEvent(done);
    EnableEvent(fail);
    for (uint32_t i = 0; i < 128; ++i) sector_out[i] = (uint8_t)(i * 7u + 3u);
    GUEST_CHECK_EQ(B0(0x4E, 0x00, 77, sector_out, 0), 1u); /* _card_write slot 1, sector 77 */
    GUEST_CHECK_EQ(TestEvent(done), 1u);
    GUEST_CHECK_EQ(TestEvent(fail), 0u);
    GUEST_CHECK_EQ(B0(0x4F, 0x00, 77, sector_in, 0), 1u); /* _card_read */
    GUEST_CHECK_EQ(TestEvent(done), 1u);
    uint32_t same = 1;
    for (uint32_t i = 0; i < 128; ++i) same &= sector_in[i] == sector_out[i];
    GUEST_CHECK(same);
    GUEST_CHECK_EQ(B0(0x4F, 0x00, 0x400, sector_in, 0), 1u); /* past the last sector: refused */
    GUEST_CHECK_EQ(TestEvent(fail), 1u);
    GUEST_CHECK_EQ(TestEvent(done), 0u);
    CloseEvent(done);
    CloseEvent(fail);
}

/* The card's directory through the BIOS: format (B0 41) leaves the layout of an empty card, and
   the search (B0 42 firstfile, B0 43 nextfile) lists the first blocks of saves whose names match,
   in frame order, passing over free, deleted, middle and damaged frames. */
struct dir_entry {
    char name[20];
    uint32_t attr, size, next, head;
    uint8_t system[4];
};

static uint8_t frame[128];

static uint8_t frame_sum(void) {
    uint8_t x = 0;
    for (uint32_t i = 0; i < 127; ++i) x ^= frame[i];
    return x;
}

static void put_dir_frame(uint32_t n, uint8_t state, uint32_t size, const char* name, int damaged) {
    memset(frame, 0, sizeof frame);
    frame[0] = state;
    frame[4] = (uint8_t)size;
    frame[5] = (uint8_t)(size >> 8);
    frame[6] = (uint8_t)(size >> 16);
    frame[8] = frame[9] = 0xFF;
    for (uint32_t i = 0; name[i]; ++i) frame[10 + i] = (uint8_t)name[i];
    frame[127] = (uint8_t)(frame_sum() ^ (damaged ? 1u : 0u));
    GUEST_CHECK_EQ(B0(0x4E, 0x00, n, frame, 0), 1u);
}

static int names_equal(const char* a, const char* b) {
    uint32_t i = 0;
    for (; i < 20 && b[i]; ++i)
        if (a[i] != b[i]) return 0;
    return i == 20 || a[i] == 0;
}

static void check_card_dir(void) {
    static struct dir_entry d;
    GUEST_CHECK_EQ(B0(0x41, "bu00:", 0, 0, 0), 1u);
    GUEST_CHECK_EQ(B0(0x41, "cdrom:", 0, 0, 0), 0u);
    const struct {
        uint32_t n;
        uint8_t b0, b1, b8;
    } layout[] = {{0, 'M', 'C', 0x00},    {1, 0xA0, 0x00, 0xFF},  {15, 0xA0, 0x00, 0xFF}, {16, 0xFF, 0xFF, 0xFF},
                  {35, 0xFF, 0xFF, 0xFF}, {36, 0x00, 0x00, 0x00}, {63, 'M', 'C', 0x00}};
    for (uint32_t k = 0; k < sizeof layout / sizeof layout[0]; ++k) {
        GUEST_CHECK_EQ(B0(0x4F, 0x00, layout[k].n, frame, 0), 1u);
        GUEST_CHECK_EQ(frame[0], layout[k].b0);
        GUEST_CHECK_EQ(frame[1], layout[k].b1);
        GUEST_CHECK_EQ(frame[8], layout[k].b8);
        GUEST_CHECK_EQ(frame[127], frame_sum());
    }
    GUEST_CHECK_EQ(B0(0x42, "bu00:*", &d, 0, 0), 0u); /* nothing on an empty card */

    put_dir_frame(2, 0xA1, 8192, "BAMVRX-00021GONE", 0); /* deleted */
    put_dir_frame(3, 0x51, 8192, "BAMVRX-00021HISCORE", 0);
    put_dir_frame(4, 0x51, 8192, "BAMVRX-00021BROKEN", 1); /* bad checksum */
    put_dir_frame(6, 0x51, 16384, "BAMVRX-00021OPTIONS", 0);
    put_dir_frame(7, 0x52, 0, "", 0); /* OPTIONS' second block */
    put_dir_frame(9, 0x51, 8192, "BASLUS-00001DATA", 0);

    GUEST_CHECK_EQ(B0(0x42, "bu00:BAMVRX-00021*", &d, 0, 0), (uint32_t)&d);
    GUEST_CHECK(names_equal(d.name, "BAMVRX-00021HISCORE"));
    GUEST_CHECK_EQ(d.size, 8192u);
    GUEST_CHECK_EQ(d.head, 3u);
    GUEST_CHECK_EQ(d.attr, 0x51u);
    GUEST_CHECK_EQ(B0(0x43, &d, 0, 0, 0), (uint32_t)&d);
    GUEST_CHECK(names_equal(d.name, "BAMVRX-00021OPTIONS"));
    GUEST_CHECK_EQ(d.size, 16384u);
    GUEST_CHECK_EQ(d.head, 6u);
    GUEST_CHECK_EQ(B0(0x43, &d, 0, 0, 0), 0u);
    GUEST_CHECK_EQ(B0(0x43, &d, 0, 0, 0), 0u); /* and stays at the end */

    const struct {
        const char* pattern;
        uint32_t head; /* 0: none */
    } finds[] = {
        {"bu00:*", 3},
        {"bu00:BAMVRX-00021HISCORE", 3},
        {"bu00:BAMVRX-00021HISCOR?", 3},
        {"bu00:BAMVRX-00021HISCOR", 0}, /* a shorter name is another name */
        {"bu00:BAMVRX-00021HISCORES", 0},
        {"bu00:??????????????????S", 6}, /* OPTIONS */
        {"bu00:BAS*", 9},
        {"bu00:BAMVRX-00021GONE", 0},
        {"bu00:BAMVRX-00021BROKEN", 0},
        {"cdrom:*", 0},
    };
    for (uint32_t k = 0; k < sizeof finds / sizeof finds[0]; ++k) {
        const uint32_t got = B0(0x42, finds[k].pattern, &d, 0, 0);
        GUEST_CHECK_EQ(got ? d.head : 0u, finds[k].head);
    }
    uint32_t listed = 0;
    for (uint32_t r = B0(0x42, "bu00:*", &d, 0, 0); r; r = B0(0x43, &d, 0, 0, 0)) ++listed;
    GUEST_CHECK_EQ(listed, 3u);

    /* On the disc, firstfile finds one file by its exact name: its size and first sector. */
    GUEST_CHECK_EQ(B0(0x42, "cdrom:\\DATA\\FAULT.BIN;1", &d, 0, 0), (uint32_t)&d);
    GUEST_CHECK(names_equal(d.name, "FAULT.BIN"));
    GUEST_CHECK_EQ(d.size, 4096u);
    const uint32_t fault_head = d.head;
    GUEST_CHECK(fault_head >= 16u && fault_head < 1000u); /* past the volume descriptors, on this small disc */
    GUEST_CHECK_EQ(B0(0x43, &d, 0, 0, 0), 0u);
    GUEST_CHECK_EQ(B0(0x42, "cdrom:\\DATA\\PATTERN.BIN;1", &d, 0, 0), (uint32_t)&d);
    GUEST_CHECK_EQ(d.size, 3000u);
    GUEST_CHECK(d.head != fault_head);
    GUEST_CHECK_EQ(B0(0x42, "cdrom:\\DATA\\MISSING.BIN;1", &d, 0, 0), 0u);
}

/* The kernel heap (B0 00/01): blocks inside kernel memory, reused once freed, and a request
   larger than the whole heap refused. */
static void check_kernel_heap(void) {
    const uint32_t a = B0(0x00, 100, 0, 0, 0);
    const uint32_t b = B0(0x00, 40, 0, 0, 0);
    GUEST_CHECK(a != 0 && b != 0 && a != b);
    GUEST_CHECK((a & 0x1FFFFFFFu) < 0x10000u); /* kernel memory, below the program */
    GUEST_CHECK(b >= a + 100u || a >= b + 40u);
    *(volatile uint32_t*)a = 0x12345678u;
    B0(0x01, a, 0, 0, 0);
    GUEST_CHECK_EQ(B0(0x00, 64, 0, 0, 0), a); /* first fit: the freed block again */
    GUEST_CHECK_EQ(B0(0x00, 8192, 0, 0, 0), 0u);
    B0(0x01, b, 0, 0, 0);
}

int main(void) {
    k_printf("kernel printf %d %s %x %05u\n", -42, "ok", 0xBEEFu, 42u);
    check_libc();
    check_events();
    check_threads();
    check_vblank();
    check_vblank_count();
    check_root_counter();
    check_dma_callback();
    check_cdrom_callback();
    check_spu_callback();
    check_pad();
    check_card();
    check_card_dir();
    check_files();
    check_async_read();
    check_async_fault();
    check_kernel_heap();
    return guest_verdict("bios_services");
}
