#include "platform/stack_walk.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>
#include <execinfo.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <ucontext.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/elf_symbols.h"
#include "platform/host_clock.h"

namespace {

// Room for the handler's own frame and the signal trampoline above the walked frames.
constexpr int kRawFrames = PSX_STACK_WALK_MAX_FRAMES + 8;
constexpr size_t kAltStackBytes = 256 * 1024;

struct StackWalk {
    std::atomic<int> installed;
    int signo;
    pthread_t target;
    std::atomic<int> have_target;
    sem_t finished;
    std::atomic<uint32_t> request;  // the walk asked for last
    uint32_t served;                // the last one the handler took (the handler's own)
    std::atomic<uint32_t> done;     // the last one whose frames are in `raw`
    void* raw[kRawFrames];
    int raw_count;
    uint64_t interrupted_pc;
};

StackWalk s_walk;  // zero until the first watch
pthread_mutex_t s_walkers = PTHREAD_MUTEX_INITIALIZER;  // one walk (or watch) at a time

// Runs on the watched thread. A request is served once: a signal queued behind one that already
// served it finds nothing to do, so the frames never change while a walker copies them.
void on_walk_signal(int, siginfo_t*, void* context) {
    const int saved_errno = errno;
    const uint32_t req = s_walk.request.load(std::memory_order_acquire);
    if (req != s_walk.served) {
        s_walk.served = req;
        s_walk.raw_count = backtrace(s_walk.raw, kRawFrames);
        uint64_t pc = 0;
#if defined(__x86_64__)
        if (context) pc = static_cast<uint64_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#else
        (void)context;
#endif
        s_walk.interrupted_pc = pc;
        s_walk.done.store(req, std::memory_order_release);
        sem_post(&s_walk.finished);
    }
    errno = saved_errno;
}

int install_once() {
    if (s_walk.installed.load()) return 1;
    if (sem_init(&s_walk.finished, 0, 0) != 0) return 0;
    // Loads the unwinder now: the first backtrace() may open a library, which a handler must not.
    void* warm[4];
    backtrace(warm, 4);
    s_walk.signo = SIGRTMIN + 5;
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sa.sa_sigaction = on_walk_signal;
    if (sigaction(s_walk.signo, &sa, nullptr) != 0) return 0;
    s_walk.installed.store(1);
    return 1;
}

// The handler runs on the alternate stack, so a thread on a small stack (a fiber's) is walked too.
int ensure_alt_stack() {
    stack_t old{};
    if (sigaltstack(nullptr, &old) != 0) return 0;
    if (!(old.ss_flags & SS_DISABLE)) return 1;
    // Kept for the life of the thread, which may be the life of the process.
    void* mem = std::malloc(kAltStackBytes);
    if (!mem) return 0;
    stack_t ss{};
    ss.ss_sp = mem;
    ss.ss_size = kAltStackBytes;
    if (sigaltstack(&ss, nullptr) != 0) {
        std::free(mem);
        return 0;
    }
    return 1;
}

}  // namespace

int psx_stack_walk_watch_self(void) {
    pthread_mutex_lock(&s_walkers);
    const int ok = install_once() && ensure_alt_stack();
    if (ok) {
        s_walk.target = pthread_self();
        s_walk.have_target.store(1);
    }
    pthread_mutex_unlock(&s_walkers);
    return ok;
}

void psx_stack_walk_forget(void) {
    pthread_mutex_lock(&s_walkers);
    s_walk.have_target.store(0);
    pthread_mutex_unlock(&s_walkers);
}

int psx_stack_walk_is_watched_thread(void) {
    return s_walk.have_target.load() && pthread_equal(s_walk.target, pthread_self()) ? 1 : 0;
}

int psx_stack_walk(uint64_t* frames, int cap, uint32_t timeout_ms) {
    if (!frames || cap <= 0) return -1;
    if (cap > PSX_STACK_WALK_MAX_FRAMES) cap = PSX_STACK_WALK_MAX_FRAMES;
    pthread_mutex_lock(&s_walkers);
    if (!s_walk.have_target.load() || pthread_equal(s_walk.target, pthread_self())) {
        pthread_mutex_unlock(&s_walkers);
        return -1;
    }
    while (sem_trywait(&s_walk.finished) == 0) {}  // completions of walks that gave up
    const uint32_t req = s_walk.request.load() + 1;
    s_walk.request.store(req, std::memory_order_release);
    int result = -1;
    if (pthread_kill(s_walk.target, s_walk.signo) == 0) {
        const timespec deadline = psx_host_mono_deadline_micros(static_cast<uint64_t>(timeout_ms) * 1000u);
        while (s_walk.done.load(std::memory_order_acquire) != req) {
            if (sem_clockwait(&s_walk.finished, CLOCK_MONOTONIC, &deadline) != 0 && errno == ETIMEDOUT) break;
        }
        if (s_walk.done.load(std::memory_order_acquire) == req) {
            const int n = s_walk.raw_count;
            // Frames above the interrupted instruction are the handler's own and the trampoline's.
            int first = n < 2 ? n : 2;
            for (int i = 0; i < n; ++i) {
                if (reinterpret_cast<uint64_t>(s_walk.raw[i]) == s_walk.interrupted_pc) {
                    first = i;
                    break;
                }
            }
            result = 0;
            for (int i = first; i < n && result < cap; ++i) frames[result++] = reinterpret_cast<uint64_t>(s_walk.raw[i]);
        }
    }
    pthread_mutex_unlock(&s_walkers);
    return result;
}

namespace {

// The symbol tables of the modules named so far, each read once, kept for the process's life.
constexpr int kTableModules = 16;
struct ModuleTable {
    uintptr_t bias;  // the loader's displacement of the module: file address + bias = address
    int loaded;      // 1 with symbols, -1 when the file has none
    PsxElfSymbols symbols;
};
ModuleTable s_tables[kTableModules];
int s_table_count;
pthread_mutex_t s_tables_lock = PTHREAD_MUTEX_INITIALIZER;

// The module's own table: the program itself is read through /proc/self/exe, whose name holds
// wherever it was started from.
const PsxElfSymbols* module_symbols(const link_map* lm) {
    for (int i = 0; i < s_table_count; ++i)
        if (s_tables[i].bias == lm->l_addr) return s_tables[i].loaded > 0 ? &s_tables[i].symbols : nullptr;
    if (s_table_count == kTableModules) return nullptr;
    ModuleTable& t = s_tables[s_table_count++];
    t.bias = lm->l_addr;
    const char* path = lm->l_name && lm->l_name[0] ? lm->l_name : "/proc/self/exe";
    t.loaded = psx_elf_symbols_load(path, &t.symbols) ? 1 : -1;
    return t.loaded > 0 ? &t.symbols : nullptr;
}

void put_name(const char* raw, char* name, size_t cap) {
    int status = -1;
    char* plain = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    std::snprintf(name, cap, "%s", status == 0 && plain ? plain : raw);
    std::free(plain);
}

}  // namespace

int psx_symbol_of(uint64_t addr, char* name, size_t cap, uint64_t* displacement) {
    Dl_info info{};
    link_map* lm = nullptr;
    if (!name || cap == 0 ||
        dladdr1(reinterpret_cast<void*>(addr), &info, reinterpret_cast<void**>(&lm), RTLD_DL_LINKMAP) == 0)
        return 0;
    if (info.dli_sname && info.dli_saddr) {
        put_name(info.dli_sname, name, cap);
        if (displacement) *displacement = addr - reinterpret_cast<uint64_t>(info.dli_saddr);
        return 1;
    }
    if (!lm) return 0;
    pthread_mutex_lock(&s_tables_lock);
    const PsxElfSymbols* table = module_symbols(lm);
    uint64_t off = 0;
    const char* raw = table ? psx_elf_symbols_find(table, addr - lm->l_addr, &off) : nullptr;
    if (raw) put_name(raw, name, cap);
    pthread_mutex_unlock(&s_tables_lock);
    if (!raw) return 0;
    if (displacement) *displacement = off;
    return 1;
}
