/* Morvex BIOS: shared declarations of the kernel, the shell and the start-up code. */
#ifndef MORVEX_BIOS_KERNEL_H
#define MORVEX_BIOS_KERNEL_H

/* Fixes the memory layout and constants that the kernel, event, library, pad, card, disc and shell
   code share. Low RAM words lead to the thread and event tables, and the TCB offsets describe how
   an interrupted context is stored. Status values and handle tags tie the event calls to the
   interrupt dispatcher. Addresses travel as u32 throughout, so the code relies on 32-bit pointers. */
typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef signed int s32;
typedef unsigned int size_t;

/* Volatile, so that the compiler neither drops, merges nor reorders these accesses among
   themselves. */
#define REG32(a) (*(volatile u32*)(a))
#define REG16(a) (*(volatile u16*)(a))
#define REG8(a) (*(volatile u8*)(a))

/* Reads give the pending lines. A write acknowledges the lines whose bit is 0, so a plain
   read-modify-write is the wrong way to clear one. */
#define I_STAT REG32(0x1F801070)
#define I_MASK REG32(0x1F801074)
#define TTY_PORT REG8(0x1F802023)

/* Low RAM words the runtime and games read. */
#define KWORD(a) (*(volatile u32*)(0x80000000u + (a)))
/* Two steps lead to the running thread: this word holds the address of k_pcb, and k_pcb holds the
   address of the current TCB. */
#define K_PCB_PTR 0x108u
#define K_TCB_TABLE 0x110u
/* In bytes, not entries: 4 * 192 = 768. */
#define K_TCB_SIZE 0x114u
#define K_EVCB_TABLE 0x120u
/* Also in bytes: 16 * 28 = 448. */
#define K_EVCB_SIZE 0x124u

/* Thread control block: 192 bytes. */
#define TCB_SIZE 192u
#define TCB_COUNT 4u
/* The TCB offsets are in bytes; code that indexes a TCB as u32 words divides them by 4. */
#define TCB_STATUS 0x00u
/* Registers 0 to 31 fill 0x08 to 0x84, directly below TCB_EPC. TCB_REG(29), the stack pointer, is
   0x7C. */
#define TCB_REG(n) (0x08u + 4u * (n))
#define TCB_EPC 0x88u
#define TCB_HI 0x8Cu
#define TCB_LO 0x90u
#define TCB_SR 0x94u
#define TCB_CAUSE 0x98u
/* Not zero, so cleared memory does not count as a free slot and each TCB must be marked explicitly
   at start-up. */
#define TCB_FREE 0x1000u
#define TCB_USED 0x4000u

/* Event control block: 28 bytes. */
typedef struct {
    u32 cls;
    /* OpenEvent sets EV_DISABLED and EnableEvent EV_ENABLED. In mark mode a delivery then moves it
       to EV_DELIVERED, and reading it moves it back. */
    u32 status;
    u32 spec;
    u32 mode;
    u32 handler;
    /* Unused by the event calls, but keeps the table stride at 28 bytes. */
    u32 pad[2];
} EvCB;
#define EVCB_COUNT 16u
#define EV_FREE 0u
#define EV_DISABLED 0x1000u
#define EV_ENABLED 0x2000u
#define EV_DELIVERED 0x4000u
#define EV_MODE_CALL 0x1000u
#define EV_MODE_MARK 0x2000u
#define EV_HANDLE 0xF1000000u

/* n is 0 to 2 for the hardware counters and 3 for vertical blank. */
#define EV_CLASS_RCNT(n) (0xF2000000u + (n))
#define EV_CLASS_CDROM 0xF0000003u
#define EV_CLASS_HWCARD 0xF0000011u
#define EV_CLASS_SWCARD 0xF4000001u
#define EV_SPEC_INT 0x0002u
#define EV_SPEC_IOE 0x0004u
#define EV_SPEC_ERROR 0x8000u

typedef struct {
    u32 pc0, gp0, t_addr, t_size, d_addr, d_size, b_addr, b_size, s_addr, s_size;
    u32 sp, fp, gp, ret, base;
} ExecInfo;

/* vectors.S */
void kern_exception_entry(void);
void kern_a0_entry(void);
void kern_b0_entry(void);
void kern_c0_entry(void);
/* code and arg arrive in registers 4 and 5, where kern_exception finds them in the saved context. */
u32 kern_syscall(u32 code, u32 arg);
void kern_call_handler(u32 fn);
u32 kern_call2(u32 fn, u32 arg);
u32 kern_jump_exec(u32 pc, u32 sp, u32 gp, u32 argc, u32 argv);
void kern_return_from_exception(void);

/* kernel.c */
void kernel_main(void);
/* Holds the current TCB address; a change made during an exception takes effect on return. */
extern u32 k_pcb;
extern u8 k_tcbs[TCB_COUNT * TCB_SIZE];
extern EvCB k_evcbs[EVCB_COUNT];
void kern_exception(u32 tcb);
extern u32 k_custom_exit;

/* events.c */
u32 DeliverEvent(u32 cls, u32 spec);
u32 OpenEvent(u32 cls, u32 spec, u32 mode, u32 handler);
u32 CloseEvent(u32 h);
u32 WaitEvent(u32 h);
u32 TestEvent(u32 h);
u32 EnableEvent(u32 h);
u32 DisableEvent(u32 h);
u32 UnDeliverEvent(u32 cls, u32 spec);
u32 OpenThread(u32 pc, u32 sp, u32 gp);
u32 CloseThread(u32 h);
u32 ChangeThread(u32 h);
u32 SysEnqIntRP(u32 prio, u32* entry);
u32 SysDeqIntRP(u32 prio, u32* entry);
void kern_irq_dispatch(void);
void kern_events_init(void);

/* libc.c */
void* memcpy(void* d, const void* s, size_t n);
void* memmove(void* d, const void* s, size_t n);
void* memset(void* d, int c, size_t n);
int memcmp(const void* a, const void* b, size_t n);
size_t strlen(const char* s);
int strcmp(const char* a, const char* b);
int strncmp(const char* a, const char* b, size_t n);
char* strcpy(char* d, const char* s);
int toupper(int c);
int printf(const char* fmt, ...);
int putchar(int c);
int puts(const char* s);
extern void* k_a0_table[];
void* SysMalloc(size_t n);
void SysFree(void* p);

/* sio.c */
void pad_init(u8* buf1, u32 size1, u8* buf2, u32 size2);
void pad_start(void);
void pad_stop(void);
void pad_poll(void);
u32 card_init(u32 pads);
u32 card_start(void);
u32 card_stop(void);
u32 card_write(u32 port, u32 sector, const u8* src);
u32 card_read(u32 port, u32 sector, u8* dst);
/* One 128-byte sector, no event: 1 when the card took or gave it whole. */
int card_sector(int write, u32 port, u32 sector, u8* buf);

/* card_dir.c */
typedef struct DirEntry {
    char name[20];
    u32 attr;
    u32 size;
    struct DirEntry* next;
    u32 head;
    u8 system[4];
} DirEntry;
u32 card_format(const char* device);
DirEntry* card_firstfile(const char* pattern, DirEntry* d);
DirEntry* card_nextfile(DirEntry* d);

/* cdrom.c */
int cd_init(void);
int cd_read_sectors(u32 lba, u32 count, u8* dst);
int cd_read_async(u32 lba, u32 count, u8* dst);
/* Nonzero tells kern_irq_dispatch that the disc line is already acknowledged and must not be
   cleared again. */
u32 cd_async_irq(void);
#define FILE_ASYNC 0x8000u
int file_open(const char* name, u32 mode);
DirEntry* cd_firstfile(const char* path, DirEntry* d);
int file_read(int fd, void* dst, u32 n);
int file_lseek(int fd, u32 off, u32 whence);
int file_close(int fd);
/* Returns 0 on success, the reverse of the Load call built on it. */
int exe_load(const char* name, ExecInfo* info);
u32 exe_exec(ExecInfo* info, u32 argc, u32 argv);
void boot_from_disc(void);

/* shell.c */
void shell_main(void);

#endif
