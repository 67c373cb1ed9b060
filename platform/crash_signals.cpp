#include "platform/crash_signals.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/hex_digit.h"

volatile std::sig_atomic_t psx_crash_soft_exit_flag;

namespace {

constexpr size_t kAltStackSize = 256 * 1024;
alignas(16) char s_alt_stack[kAltStackSize];
PsxFatalSignalFn s_fatal;
PsxAbortSignalFn s_abort;

struct Mapping {
    uint64_t lo, hi;
    uint8_t readable, executable;
    uint32_t path_off;  // into s_paths; 0 = no path
};
constexpr size_t kMaxMappings = 8192;
constexpr size_t kMapsBuf = 1 << 20;
constexpr size_t kPathsBuf = 256 * 1024;
Mapping s_maps[kMaxMappings];
size_t s_map_count;
char s_maps_text[kMapsBuf];
char s_paths[kPathsBuf];
size_t s_paths_len;

uint64_t s_main_base, s_main_text_lo, s_main_text_hi;
int s_main_known;

uint64_t parse_hex(const char*& s) {
    uint64_t v = 0;
    for (;; ++s) {
        const int d = hex_digit_value(*s);
        if (d < 0) return v;
        v = v * 16 + static_cast<uint64_t>(d);
    }
}

int main_phdr_cb(struct dl_phdr_info* info, size_t, void*) {
    // The first object is the executable itself.
    s_main_base = info->dlpi_addr;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X)) {
            s_main_text_lo = ph.p_vaddr;
            s_main_text_hi = ph.p_vaddr + ph.p_memsz;
            s_main_known = 1;
            break;
        }
    }
    return 1;
}

void fatal_handler(int signo, siginfo_t* si, void* uc_void) {
    PsxCrashContext c{};
    c.signo = signo;
    c.code = si ? si->si_code : 0;
    c.fault_addr = si ? reinterpret_cast<uint64_t>(si->si_addr) : 0;
    c.access = -1;
#if defined(__x86_64__)
    if (auto* uc = static_cast<ucontext_t*>(uc_void)) {
        const greg_t* r = uc->uc_mcontext.gregs;
        c.pc = static_cast<uint64_t>(r[REG_RIP]);
        c.sp = static_cast<uint64_t>(r[REG_RSP]);
        c.rax = static_cast<uint64_t>(r[REG_RAX]);
        c.rcx = static_cast<uint64_t>(r[REG_RCX]);
        c.rdx = static_cast<uint64_t>(r[REG_RDX]);
        c.r8 = static_cast<uint64_t>(r[REG_R8]);
        c.r9 = static_cast<uint64_t>(r[REG_R9]);
        if (signo == SIGSEGV) {
            const uint64_t err = static_cast<uint64_t>(r[REG_ERR]);
            c.access = (err & 0x10) ? 2 : (err & 0x2) ? 1 : 0;  // page-fault error code bits
        }
    }
#else
    (void)uc_void;
#endif
    if (s_fatal) s_fatal(&c);
    psx_crash_exit_now(1);
}

void abort_handler(int signo) {
    if (s_abort) s_abort(signo);
    psx_crash_reraise(signo);
}

void soft_handler(int signo) {
    if (psx_crash_soft_exit_flag != 0) _exit(128 + signo);  // asked twice: stop without waiting
    psx_crash_soft_exit_flag = signo;
}

}  // namespace

int psx_crash_signals_install(PsxFatalSignalFn fatal, PsxAbortSignalFn abort_fn) {
    s_fatal = fatal;
    s_abort = abort_fn;
    dl_iterate_phdr(main_phdr_cb, nullptr);
    psx_crash_maps_refresh();
    psx_crash_thread_stack(nullptr, nullptr);  // known before any handler asks

    stack_t ss{};
    ss.ss_sp = s_alt_stack;
    ss.ss_size = kAltStackSize;
    if (sigaltstack(&ss, nullptr) != 0) return 0;

    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sa.sa_sigaction = fatal_handler;
    for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE})
        if (sigaction(s, &sa, nullptr) != 0) return 0;

    struct sigaction ab {};
    sigemptyset(&ab.sa_mask);
    ab.sa_flags = SA_ONSTACK;
    ab.sa_handler = abort_handler;
    if (sigaction(SIGABRT, &ab, nullptr) != 0) return 0;

    struct sigaction soft {};
    sigemptyset(&soft.sa_mask);
    soft.sa_flags = SA_RESTART;
    soft.sa_handler = soft_handler;
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        if (sigaction(s, &soft, nullptr) != 0) return 0;
    return 1;
}

int psx_crash_soft_exit_signal(void) { return psx_crash_soft_exit_flag; }
void psx_crash_soft_exit_clear(void) { psx_crash_soft_exit_flag = 0; }

void psx_crash_reraise(int signo) {
    signal(signo, SIG_DFL);
    raise(signo);
}

void psx_crash_exit_now(int status) { _exit(status); }

void psx_crash_write_stderr(const char* text, size_t len) {
    while (len > 0) {
        const ssize_t n = write(2, text, len);
        if (n <= 0) return;
        text += n;
        len -= static_cast<size_t>(n);
    }
}

const char* psx_crash_signal_name(int signo) {
    switch (signo) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

int psx_crash_working_dir(char* out, size_t cap) {
    if (!out || cap == 0) return 0;
    if (!getcwd(out, cap)) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}

int psx_crash_thread_stack(uint64_t* base, uint64_t* limit) {
    // Asked once per thread: for the main thread pthread_getattr_np reads /proc/self/maps under
    // a lock, which a crash handler interrupting that very read would wait for forever.
    thread_local uint64_t s_base = 0, s_limit = 0;
    thread_local int s_known = -1;
    if (s_known < 0) {
        s_known = 0;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* addr = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
                s_limit = reinterpret_cast<uint64_t>(addr);
                s_base = s_limit + size;
                s_known = 1;
            }
            pthread_attr_destroy(&attr);
        }
    }
    if (!s_known) return 0;
    if (limit) *limit = s_limit;
    if (base) *base = s_base;
    return 1;
}

uint64_t psx_crash_current_sp(void) { return reinterpret_cast<uint64_t>(__builtin_frame_address(0)); }

uint64_t psx_crash_thread_id(void) { return static_cast<uint64_t>(syscall(SYS_gettid)); }

void psx_crash_maps_refresh(void) {
    s_map_count = 0;
    s_paths_len = 1;  // offset 0 means "no path"
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    size_t len = 0;
    for (;;) {
        const ssize_t n = read(fd, s_maps_text + len, kMapsBuf - 1 - len);
        if (n <= 0) break;
        len += static_cast<size_t>(n);
        if (len >= kMapsBuf - 1) break;
    }
    close(fd);
    s_maps_text[len] = '\0';
    const char* s = s_maps_text;
    while (*s && s_map_count < kMaxMappings) {
        Mapping m{};
        m.lo = parse_hex(s);
        if (*s == '-') ++s;
        m.hi = parse_hex(s);
        while (*s == ' ') ++s;
        m.readable = s[0] == 'r';
        m.executable = s[0] && s[1] && s[2] == 'x';
        // Skip perms, offset, dev, inode.
        for (int field = 0; field < 4 && *s && *s != '\n'; ++field) {
            while (*s && *s != ' ' && *s != '\n') ++s;
            while (*s == ' ') ++s;
        }
        const char* path = s;
        while (*s && *s != '\n') ++s;
        const size_t plen = static_cast<size_t>(s - path);
        if (plen > 0 && path[0] == '/' && s_paths_len + plen + 1 < kPathsBuf) {
            m.path_off = static_cast<uint32_t>(s_paths_len);
            std::memcpy(s_paths + s_paths_len, path, plen);
            s_paths[s_paths_len + plen] = '\0';
            s_paths_len += plen + 1;
        }
        if (*s == '\n') ++s;
        s_maps[s_map_count++] = m;
    }
}

int psx_crash_readable(uint64_t addr, uint64_t len) {
    const uint64_t end = addr + len;
    uint64_t at = addr;
    for (size_t i = 0; i < s_map_count && at < end; ++i) {
        const Mapping& m = s_maps[i];
        if (at >= m.lo && at < m.hi) {
            if (!m.readable) return 0;
            at = m.hi;
        }
    }
    return at >= end;
}

int psx_crash_exec_image(uint64_t addr, char* path, size_t cap, uint64_t* base) {
    for (size_t i = 0; i < s_map_count; ++i) {
        const Mapping& m = s_maps[i];
        if (addr < m.lo || addr >= m.hi) continue;
        if (!m.executable || m.path_off == 0) return 0;
        const char* p = s_paths + m.path_off;
        uint64_t lowest = m.lo;
        for (size_t j = 0; j < i; ++j)
            if (s_maps[j].path_off && std::strcmp(s_paths + s_maps[j].path_off, p) == 0 && s_maps[j].lo < lowest)
                lowest = s_maps[j].lo;
        if (path && cap) {
            std::strncpy(path, p, cap - 1);
            path[cap - 1] = '\0';
        }
        if (base) *base = lowest;
        return 1;
    }
    return 0;
}

int psx_crash_module_of(uint64_t addr, char* path, size_t cap, uint64_t* base) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(addr), &info) == 0 || !info.dli_fname || !info.dli_fbase) return 0;
    const char* name = info.dli_fname;
    // The executable itself comes back under the name it was started by: use the mapped path.
    char mapped[512];
    if (name[0] != '/' && psx_crash_exec_image(addr, mapped, sizeof mapped, nullptr)) name = mapped;
    if (path && cap) {
        std::strncpy(path, name, cap - 1);
        path[cap - 1] = '\0';
    }
    if (base) *base = reinterpret_cast<uint64_t>(info.dli_fbase);
    return 1;
}

int psx_crash_main_text(uint64_t* base, uint64_t* text_lo, uint64_t* text_hi) {
    if (!s_main_known) dl_iterate_phdr(main_phdr_cb, nullptr);
    if (base) *base = s_main_base;
    if (text_lo) *text_lo = s_main_known ? s_main_text_lo : 0;
    if (text_hi) *text_hi = s_main_known ? s_main_text_hi : 0;
    return s_main_known;
}

int psx_crash_write_file(const char* path, const char* data, size_t len) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    size_t done = 0;
    while (done < len) {
        const ssize_t n = write(fd, data + done, len - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    return done == len;
}

int psx_crash_replace_file(const char* from, const char* to) { return rename(from, to) == 0; }
