/* The few library routines every guest program gets: TTY output, verdicts, exit, and the memory
   functions the compiler may call on its own. */
#include <stdarg.h>

#include "tty.h"

int guest_failures;
volatile int guest_exit_code;
volatile int guest_exited;

void tty_puts(const char* s) {
    while (*s) tty_putc(*s++);
}

/* Digits emerge lowest first, so they collect in buf and are sent from its end. The do-while gives
   zero its one digit. */
static void put_number(unsigned long v, unsigned base, int upper, int width, char pad, int negative) {
    /* Ten decimal digits of a 32-bit value plus a minus sign take 11 places; base 2 would overrun
       the buffer. */
    char buf[12];
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    int n = 0;
    do {
        buf[n++] = digits[v % base];
        v /= base;
    } while (v);
    /* The sign precedes zero padding and uses up a column: -5 with %04d gives -005. With blanks it
       is stored last, so it prints right before the digits. */
    if (negative && pad == '0') {
        tty_putc('-');
        --width;
    } else if (negative) {
        buf[n++] = '-';
    }
    for (int i = n; i < width; ++i) tty_putc(pad);
    while (n) tty_putc(buf[--n]);
}

void tty_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    for (const char* p = fmt; *p; ++p) {
        if (*p != '%') {
            tty_putc(*p);
            continue;
        }
        ++p;
        char pad = ' ';
        int width = 0;
        if (*p == '0') {
            pad = '0';
            ++p;
        }
        while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
        /* Numbers are fetched as long with or without the 'l', which relies on int and long having
           the same size. */
        if (*p == 'l') ++p;
        switch (*p) {
        case 'd':
        case 'i': {
            long v = va_arg(ap, long);
            /* Negated as unsigned, since the lowest long has no positive counterpart: -2147483648
               reaches put_number as 2147483648 with the sign flag set. */
            put_number(v < 0 ? 0ul - (unsigned long)v : (unsigned long)v, 10, 0, width, pad, v < 0);
            break;
        }
        case 'u':
            put_number(va_arg(ap, unsigned long), 10, 0, width, pad, 0);
            break;
        case 'x':
            put_number(va_arg(ap, unsigned long), 16, 0, width, pad, 0);
            break;
        case 'X':
            put_number(va_arg(ap, unsigned long), 16, 1, width, pad, 0);
            break;
        case 'p':
            tty_puts("0x");
            put_number((unsigned long)va_arg(ap, void*), 16, 0, 8, '0', 0);
            break;
        case 'c':
            tty_putc((char)va_arg(ap, int));
            break;
        case 's': {
            const char* s = va_arg(ap, const char*);
            int len = 0;
            while (s[len]) ++len;
            for (int i = len; i < width; ++i) tty_putc(' ');
            tty_puts(s);
            break;
        }
        case '%':
            tty_putc('%');
            break;
        case '\0':
            /* A format ending in % steps back, so the loop's ++p lands on the terminator instead
               of passing it. */
            --p;
            break;
        default:
            tty_putc('%');
            tty_putc(*p);
            break;
        }
    }
    va_end(ap);
}

int guest_verdict(const char* name) {
    if (guest_failures == 0) {
        tty_printf("PASS %s\n", name);
        return 0;
    }
    tty_printf("FAIL %s (%d failures)\n", name, guest_failures);
    return 1;
}

/* Weak so a program (or a test driver's convention) can replace it. */
__attribute__((weak, noreturn)) void guest_exit(int code) {
    /* The code is stored before the flag, both volatile, so a set guest_exited means
       guest_exit_code is already final. */
    guest_exit_code = code;
    guest_exited = 1;
    for (;;) {}
}

void* memcpy(void* dst, const void* src, unsigned long n) {
    unsigned char* d = dst;
    const unsigned char* s = src;
    while (n--) *d++ = *s++;
    return dst;
}

void* memmove(void* dst, const void* src, unsigned long n) {
    unsigned char* d = dst;
    const unsigned char* s = src;
    /* Copying starts at the end that overlap cannot spoil: upwards when dst lies below src, else
       from the last byte down. */
    if (d < s) {
        while (n--) *d++ = *s++;
    } else {
        while (n--) d[n] = s[n];
    }
    return dst;
}

void* memset(void* dst, int c, unsigned long n) {
    unsigned char* d = dst;
    while (n--) *d++ = (unsigned char)c;
    return dst;
}

int memcmp(const void* a, const void* b, unsigned long n) {
    const unsigned char* x = a;
    const unsigned char* y = b;
    /* Bytes compare as unsigned, so 0x80 ranks above 0x7F. */
    for (unsigned long i = 0; i < n; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}
