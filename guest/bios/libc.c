/* The C-library calls of the A0 table and the console output. */
#include <stdarg.h>

#include "kernel.h"

/* Implements the string, number, heap, console and program calls that k_a0_table exposes by call
   number. Two heaps share one first-fit allocator: the program's, which InitHeap must set up
   first, and a kernel heap that sets itself up on first use. Console output, printf included, ends
   in putchar, which writes single bytes to the TTY port. strtok_ and rand_ keep their state in
   globals, so all threads share it. */
int k_setjmp(u32* buf);
void k_longjmp(u32* buf, int v);

void* memcpy(void* d, const void* s, size_t n) {
    u8* dp = d;
    const u8* sp = s;
    while (n--) *dp++ = *sp++;
    return d;
}

void* memmove(void* d, const void* s, size_t n) {
    u8* dp = d;
    const u8* sp = s;
    /* An upward copy is correct if the destination starts at or before the source, or past its
       end. Otherwise it would overwrite bytes not read yet, so the loop below runs from the end:
       copying 8 bytes from 100 to 104 starts with 107 to 111. This relies on memcpy copying
       upward. */
    if (dp <= sp || dp >= sp + n) return memcpy(d, s, n);
    while (n--) dp[n] = sp[n];
    return d;
}

void* memset(void* d, int c, size_t n) {
    u8* dp = d;
    while (n--) *dp++ = (u8)c;
    return d;
}

int memcmp(const void* a, const void* b, size_t n) {
    const u8 *x = a, *y = b;
    for (; n; --n, ++x, ++y)
        if (*x != *y) return *x - *y;
    return 0;
}

static void* memchr_(const void* s, int c, size_t n) {
    const u8* p = s;
    for (; n; --n, ++p)
        if (*p == (u8)c) return (void*)p;
    return 0;
}

size_t strlen(const char* s) {
    size_t n = 0;
    /* A null pointer counts as an empty string. */
    if (!s) return 0;
    while (s[n]) ++n;
    return n;
}

int strcmp(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    /* Compared as unsigned, so characters from 0x80 up sort after ASCII. */
    return (u8)*a - (u8)*b;
}

int strncmp(const char* a, const char* b, size_t n) {
    for (; n; --n, ++a, ++b) {
        if (*a != *b) return (u8)*a - (u8)*b;
        if (!*a) return 0;
    }
    return 0;
}

char* strcpy(char* d, const char* s) {
    char* r = d;
    while ((*d++ = *s++)) {}
    return r;
}

static char* strncpy_(char* d, const char* s, size_t n) {
    char* r = d;
    for (; n && *s; --n) *d++ = *s++;
    /* Fills the rest with zeros. If s has n or more characters, nothing is left to fill and the
       result has no terminator. */
    for (; n; --n) *d++ = 0;
    return r;
}

static char* strcat_(char* d, const char* s) {
    strcpy(d + strlen(d), s);
    return d;
}

static char* strncat_(char* d, const char* s, size_t n) {
    /* Appends at most n characters and then a terminator, so d needs room for n + 1 more bytes. */
    char* p = d + strlen(d);
    while (n-- && *s) *p++ = *s++;
    *p = 0;
    return d;
}

static char* strchr_(const char* s, int c) {
    for (;; ++s) {
        /* Tested before the end check, so searching for 0 finds the terminator. strspn_ and
           strcspn_ therefore test for the end of s themselves. */
        if (*s == (char)c) return (char*)s;
        if (!*s) return 0;
    }
}

static char* strrchr_(const char* s, int c) {
    const char* r = 0;
    for (;; ++s) {
        if (*s == (char)c) r = s;
        if (!*s) return (char*)r;
    }
}

static char* strstr_(const char* h, const char* n) {
    const size_t len = strlen(n);
    for (; *h; ++h)
        if (strncmp(h, n, len) == 0) return (char*)h;
    /* Reached with an empty needle only when h is empty too; the match is then h itself. */
    return len ? 0 : (char*)h;
}

static size_t strspn_(const char* s, const char* set) {
    size_t n = 0;
    while (s[n] && strchr_(set, s[n])) ++n;
    return n;
}

static size_t strcspn_(const char* s, const char* set) {
    size_t n = 0;
    while (s[n] && !strchr_(set, s[n])) ++n;
    return n;
}

static char* strpbrk_(const char* s, const char* set) {
    s += strcspn_(s, set);
    return *s ? (char*)s : 0;
}

/* Where the next strtok_ call with a null string resumes; null once the string is used up. */
static char* k_strtok_next;
static char* strtok_(char* s, const char* set) {
    if (!s) s = k_strtok_next;
    if (!s) return 0;
    /* Skips leading separators, so runs of them yield no empty tokens: ",,a,b" split at commas
       gives "a", then "b", then null. */
    s += strspn_(s, set);
    if (!*s) return k_strtok_next = 0;
    char* end = s + strcspn_(s, set);
    /* Cuts the token inside the caller's string, which must therefore be writable. */
    if (*end)
        *end++ = 0;
    else
        end = 0;
    k_strtok_next = end;
    return s;
}

int toupper(int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }
static int tolower_(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

static int digit_of(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = toupper(c);
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    /* Larger than any base up to 36, so a character that is no digit ends the number. */
    return 99;
}

static u32 strtoul_(const char* s, char** end, int base) {
    while (*s == ' ' || *s == '\t' || *s == '\n') ++s;
    /* Base 0 takes the base from the prefix: "0x1F" gives 31, "017" gives 15 and "17" gives 17.
       Base 16 accepts the 0x prefix but does not need it. */
    if ((base == 0 || base == 16) && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s += 2;
        base = 16;
    } else if (base == 0) {
        base = s[0] == '0' ? 8 : 10;
    }
    u32 v = 0;
    int d;
    while ((d = digit_of(*s)) < base) {
        /* Wraps modulo 2^32 on overflow, with no error reported. */
        v = v * (u32)base + (u32)d;
        ++s;
    }
    /* Points at the first character that was not used, which lets the caller continue from there. */
    if (end) *end = (char*)s;
    return v;
}

static s32 strtol_(const char* s, char** end, int base) {
    while (*s == ' ' || *s == '\t' || *s == '\n') ++s;
    int neg = 0;
    /* Consumes either sign, but only a minus sets neg. */
    if (*s == '-' || *s == '+') neg = *s++ == '-';
    const u32 v = strtoul_(s, end, base);
    return neg ? -(s32)v : (s32)v;
}

static s32 atoi_(const char* s) { return strtol_(s, 0, 10); }
static s32 abs_(s32 v) { return v < 0 ? -v : v; }

static u32 k_rand_state = 0x24040001u;
static int rand_(void) {
    k_rand_state = k_rand_state * 1103515245u + 12345u;
    /* Returns bits 16 to 30, a value from 0 to 32767, as the low bits of such a generator repeat
       quickly. After srand_(1) the first result is 16838. */
    return (int)((k_rand_state >> 16) & 0x7FFFu);
}
static void srand_(u32 seed) { k_rand_state = seed; }

/* Source comes first here, the reverse of memmove; overlapping ranges are allowed. */
static void bcopy_(const void* s, void* d, size_t n) { memmove(d, s, n); }
static void bzero_(void* d, size_t n) { memset(d, 0, n); }
static int bcmp_(const void* a, const void* b, size_t n) { return memcmp(a, b, n); }

/* --- heaps: first fit over blocks {size with bit 0 = used}; the program's heap (A0 33/34,
   set up by InitHeap) and the kernel's own (B0 00/01, in kernel data) --- */
typedef struct {
    u32* base;
    /* Size of the whole heap in words, block headers included. Zero means not set up, and
       heap_alloc then returns null. */
    u32 words;
} Heap;

static Heap k_user_heap;
#define KERNEL_HEAP_BYTES 4096u
static u32 k_kernel_heap_space[KERNEL_HEAP_BYTES / 4];
static Heap k_kernel_heap = {k_kernel_heap_space, 0};

static void heap_init(Heap* h, u32* base, u32 size) {
    h->base = base;
    h->words = size / 4;
    /* One free block covers everything after its own header: 64 bytes are 16 words, so the header
       reads 60. */
    if (h->words) h->base[0] = (h->words - 1) * 4;
}

static void* heap_alloc(Heap* heap, size_t n) {
    u32* const k = heap->base;
    /* Sizes are multiples of 4, which leaves bit 0 of the header free for the used flag. */
    n = (n + 3u) & ~3u;
    for (u32 i = 0; i < heap->words;) {
        const u32 h = k[i];
        const u32 size = h & ~3u;
        if (!(h & 1u)) {
            /* merge free neighbours */
            u32 j = i + 1 + size / 4;
            u32 merged = size;
            while (j < heap->words && !(k[j] & 1u)) {
                /* Absorbs the neighbour's header word as well as its payload. */
                merged += 4 + (k[j] & ~3u);
                j = i + 1 + merged / 4;
            }
            /* Stored even if the block is still too small, so the merge is kept and the step to
               the next block uses the new size. */
            k[i] = merged;
            if (merged >= n) {
                /* Split only if the rest can hold a header and at least 4 bytes; otherwise the
                   whole block is handed out. Asking for 10 bytes of a 60-byte block rounds to 12,
                   writes a free header of 44 at word 4 and makes the first header 13, which is 12
                   plus the used bit. */
                if (merged >= n + 8) {
                    k[i + 1 + n / 4] = merged - n - 4;
                    k[i] = n;
                }
                k[i] |= 1u;
                return &k[i + 1];
            }
        }
        i += 1 + (k[i] & ~3u) / 4;
    }
    return 0;
}

static void heap_free(void* p) {
    /* Only clears the used bit; joining with free neighbours waits until a later heap_alloc walks
       past. p must be exactly the pointer that was handed out, because the header is the word just
       before it. */
    if (p) ((u32*)p)[-1] &= ~1u;
}

/* Calling this again starts over with one free block, which forgets every earlier allocation. */
static void InitHeap(u32* base, u32 size) { heap_init(&k_user_heap, base, size); }
static void* malloc_(size_t n) { return heap_alloc(&k_user_heap, n); }
static void free_(void* p) { heap_free(p); }

/* The kernel heap is set up on its first use. */
void* SysMalloc(size_t n) {
    if (!k_kernel_heap.words) heap_init(&k_kernel_heap, k_kernel_heap_space, KERNEL_HEAP_BYTES);
    return heap_alloc(&k_kernel_heap, n);
}

void SysFree(void* p) {
    /* Dropping the top three address bits makes cached, uncached and user-segment aliases compare
       equal. Pointers outside the kernel heap are ignored, as is its first word, which is a
       header. */
    const u32 a = (u32)p & 0x1FFFFFFFu, lo = (u32)k_kernel_heap_space & 0x1FFFFFFFu;
    if (a > lo && a < lo + KERNEL_HEAP_BYTES) heap_free(p);
}

static void* calloc_(size_t n, size_t size) {
    void* p = malloc_(n * size);
    if (p) memset(p, 0, n * size);
    return p;
}

static void* realloc_(void* p, size_t n) {
    if (!p) return malloc_(n);
    /* The block's own size, which may exceed what was asked for, so small growth can stay in
       place. */
    const u32 old = ((u32*)p)[-1] & ~3u;
    if (old >= n) return p;
    void* q = malloc_(n);
    /* If no new block is found, the old one stays allocated and unchanged and null is returned. */
    if (q) {
        memcpy(q, p, old);
        free_(p);
    }
    return q;
}

/* --- console --- */

int putchar(int c) {
    TTY_PORT = (u8)c;
    return c;
}

int puts(const char* s) {
    while (*s) putchar(*s++);
    putchar('\n');
    return 0;
}

static void put_field(const char* s, int len, int width, int left, char pad) {
    /* width is a minimum: longer text is printed in full. Padding on the right is done with
       spaces, as zeros there would change a number. */
    if (!left)
        for (; width > len; --width) putchar(pad);
    for (int i = 0; i < len; ++i) putchar(s[i]);
    if (left)
        for (; width > len; --width) putchar(' ');
}

/* Supports flags, width and the conversions below, but no precision. It returns 0 rather than a
   character count. */
int printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    for (; *fmt; ++fmt) {
        if (*fmt != '%') {
            putchar(*fmt);
            continue;
        }
        ++fmt;
        int left = 0, width = 0;
        char pad = ' ';
        /* Flags are taken in this order, so "%-05d" is read as both, but "%0-5d" is not. */
        if (*fmt == '-') left = 1, ++fmt;
        if (*fmt == '0') pad = '0', ++fmt;
        while (*fmt >= '0' && *fmt <= '9') width = width * 10 + (*fmt++ - '0');
        while (*fmt == 'l' || *fmt == 'h') ++fmt;
        /* Enough for the longest number, "-2147483648", which is 11 characters and needs no
           terminator because the length is passed on. */
        char buf[12];
        int len = 0;
        const char* out = buf;
        switch (*fmt) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'p': {
            u32 v = va_arg(ap, u32);
            const u32 base = (*fmt == 'x' || *fmt == 'X' || *fmt == 'p') ? 16u : 10u;
            const char* digits = *fmt == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
            int neg = 0;
            /* Negated as unsigned, which also works for 0x80000000, whose positive value does not
               fit in s32. */
            if ((*fmt == 'd' || *fmt == 'i') && (s32)v < 0) neg = 1, v = 0u - v;
            char tmp[12];
            int n = 0;
            /* Produces digits from the last to the first, and runs at least once so that 0 prints
               as "0". */
            do {
                tmp[n++] = digits[v % base];
                v /= base;
            } while (v);
            if (neg) {
                /* The sign has to come before the zeros: "%05d" with -42 prints '-' here, then
                   pads 42 to the remaining width of 4, giving "-0042". */
                if (pad == '0' && width > 0) {
                    putchar('-');
                    --width;
                } else {
                    tmp[n++] = '-';
                }
            }
            while (n) buf[len++] = tmp[--n];
            break;
        }
        case 'c':
            buf[0] = (char)va_arg(ap, int);
            len = 1;
            break;
        case 's':
            out = va_arg(ap, const char*);
            if (!out) out = "(null)";
            len = (int)strlen(out);
            break;
        case '%':
            buf[0] = '%';
            len = 1;
            break;
        case 0:
            /* The format ended after a percent sign; stepping back lets the loop's ++fmt land on
               the terminator instead of beyond it. */
            --fmt;
            break;
        default:
            /* An unknown conversion is echoed, and no argument is consumed. */
            buf[0] = '%';
            buf[1] = *fmt;
            len = 2;
            break;
        }
        put_field(out, len, width, left, pad);
    }
    va_end(ap);
    return 0;
}

/* --- programs --- */

static u32 Load(const char* name, ExecInfo* info) { return exe_load(name, info) == 0; }
static u32 Exec(ExecInfo* info, u32 argc, u32 argv) { return exe_exec(info, argc, argv); }
static u32 LoadExec(const char* name, u32 sp, u32 sp_size) {
    ExecInfo info;
    if (exe_load(name, &info) != 0) return 0;
    /* Set after loading, so the caller's stack values replace whatever exe_load left in these
       fields. */
    info.s_addr = sp;
    info.s_size = sp_size;
    return exe_exec(&info, 0, 0);
}
static void FlushCache(void) {}
static void exit_(int code) {
    printf("BIOS: program exited with %d\n", code);
    /* There is no caller to go back to, so the machine idles here with the message on the console. */
    for (;;) {}
}

#define F(x) ((void*)(x))
/* Indexed by the A0 call number; unlisted slots are null. Some functions serve two numbers, such
   as strchr_ at 0x1C and 0x1E. */
void* k_a0_table[0xB5] = {
    [0x00] = F(file_open), [0x01] = F(file_lseek), [0x02] = F(file_read),  [0x04] = F(file_close), [0x06] = F(exit_),
    [0x0C] = F(strtoul_),  [0x0D] = F(strtol_),    [0x0E] = F(abs_),       [0x0F] = F(abs_),       [0x10] = F(atoi_),
    [0x11] = F(atoi_),     [0x13] = F(k_setjmp),   [0x14] = F(k_longjmp),  [0x15] = F(strcat_),    [0x16] = F(strncat_),
    [0x17] = F(strcmp),    [0x18] = F(strncmp),    [0x19] = F(strcpy),     [0x1A] = F(strncpy_),   [0x1B] = F(strlen),
    [0x1C] = F(strchr_),   [0x1D] = F(strrchr_),   [0x1E] = F(strchr_),    [0x1F] = F(strrchr_),   [0x20] = F(strpbrk_),
    [0x21] = F(strspn_),   [0x22] = F(strcspn_),   [0x23] = F(strtok_),    [0x24] = F(strstr_),    [0x25] = F(toupper),
    [0x26] = F(tolower_),  [0x27] = F(bcopy_),     [0x28] = F(bzero_),     [0x29] = F(bcmp_),      [0x2A] = F(memcpy),
    [0x2B] = F(memset),    [0x2C] = F(memmove),    [0x2D] = F(memcmp),     [0x2E] = F(memchr_),    [0x2F] = F(rand_),
    [0x30] = F(srand_),    [0x33] = F(malloc_),    [0x34] = F(free_),      [0x37] = F(calloc_),    [0x38] = F(realloc_),
    [0x39] = F(InitHeap),  [0x3A] = F(exit_),      [0x3C] = F(putchar),    [0x3E] = F(puts),       [0x3F] = F(printf),
    [0x42] = F(Load),      [0x43] = F(Exec),       [0x44] = F(FlushCache), [0x51] = F(LoadExec),
};
