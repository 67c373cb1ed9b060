/* Output for guest programs: each byte stored to the TTY port reaches the runtime's TTY capture.
   Verdict lines start with "PASS" or "FAIL". */
#ifndef MORVEX_GUEST_TTY_H
#define MORVEX_GUEST_TTY_H

#define GUEST_TTY_PORT ((volatile unsigned char*)0x1F802023)

static inline void tty_putc(char c) { *GUEST_TTY_PORT = (unsigned char)c; }

void tty_puts(const char* s); /* no newline added */
/* printf subset: %d %i %u %x %X %p %c %s %%, with optional '0' flag, width and 'l'. */
void tty_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/* Checks that print a FAIL line and count failures; guest_verdict prints the final line. */
extern int guest_failures;
#define GUEST_CHECK(cond)                                              \
    do {                                                               \
        if (!(cond)) {                                                 \
            tty_printf("FAIL %s:%d: %s\n", __FILE__, __LINE__, #cond); \
            ++guest_failures;                                          \
        }                                                              \
    } while (0)
#define GUEST_CHECK_EQ(a, b)                                                                                           \
    do {                                                                                                               \
        unsigned long guest_a_ = (unsigned long)(a), guest_b_ = (unsigned long)(b);                                    \
        if (guest_a_ != guest_b_) {                                                                                    \
            tty_printf("FAIL %s:%d: %s == %s (0x%08lx != 0x%08lx)\n", __FILE__, __LINE__, #a, #b, guest_a_, guest_b_); \
            ++guest_failures;                                                                                          \
        }                                                                                                              \
    } while (0)

/* Prints "PASS <name>" when no check failed, else "FAIL <name> (<n> failures)";
   answers 0 or 1 for main to return. */
int guest_verdict(const char* name);

/* Called with main's result when main returns; never returns. Programs may call it early. */
void guest_exit(int code) __attribute__((noreturn));

/* The memory routines of the guest library (the compiler may also call them). */
void* memcpy(void* dst, const void* src, unsigned long n);
void* memmove(void* dst, const void* src, unsigned long n);
void* memset(void* dst, int c, unsigned long n);
int memcmp(const void* a, const void* b, unsigned long n);

#endif
