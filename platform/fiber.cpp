#include "platform/fiber.h"
#include "platform/thread.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define PSX_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PSX_FIBER_ASAN 1
#endif
#endif
#ifdef PSX_FIBER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

struct PsxFiber {
    ucontext_t ctx;
    void* map;  // whole mapping, guard page included; null for a converted thread
    size_t map_size;
    const void* stack_lo;  // usable stack, for the sanitizer's stack bookkeeping
    size_t stack_size;
    PsxFiberStart start;
    void* param;
    void* asan_fake_stack;
};

static constexpr size_t kDefaultStackSize = 1024u * 1024u;

static thread_local PsxFiber* t_current = nullptr;

static size_t page_size(void) {
    static const size_t size = [] {
        long v = sysconf(_SC_PAGESIZE);
        return v > 0 ? static_cast<size_t>(v) : size_t{4096};
    }();
    return size;
}

// Sanitizer hand-over around a context switch, so it tracks which stack is live.
static void switch_begin(PsxFiber* from, PsxFiber* to) {
#ifdef PSX_FIBER_ASAN
    __sanitizer_start_switch_fiber(&from->asan_fake_stack, to->stack_lo, to->stack_size);
#else
    (void)from;
    (void)to;
#endif
}

static void switch_end(PsxFiber* self) {
#ifdef PSX_FIBER_ASAN
    __sanitizer_finish_switch_fiber(self ? self->asan_fake_stack : nullptr, nullptr, nullptr);
#else
    (void)self;
#endif
}

static void fiber_trampoline(void) {
    switch_end(nullptr);
    PsxFiber* self = t_current;
    self->start(self->param);
    std::fprintf(stderr, "psx_fiber: fiber start routine returned; a fiber must switch away instead\n");
    std::abort();
}

// Kept apart from its caller: getcontext returns twice, which would pin the caller's locals.
__attribute__((noinline)) static bool init_context(PsxFiber* f) {
    if (getcontext(&f->ctx) != 0) return false;
    f->ctx.uc_stack.ss_sp = const_cast<void*>(f->stack_lo);
    f->ctx.uc_stack.ss_size = f->stack_size;
    f->ctx.uc_link = nullptr;
    makecontext(&f->ctx, fiber_trampoline, 0);
    return true;
}

PsxFiber* psx_fiber_convert_thread(void) {
    if (t_current) return t_current;
    PsxFiber* f = new (std::nothrow) PsxFiber{};
    if (!f) return nullptr;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* lo = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &lo, &size) == 0) {
            f->stack_lo = lo;
            f->stack_size = size;
        }
        pthread_attr_destroy(&attr);
    }
    t_current = f;
    return f;
}

PsxFiber* psx_fiber_current(void) { return t_current; }

size_t psx_host_stack_in_use(void) {
    static thread_local uintptr_t t_thread_base = 0;
    static thread_local size_t t_thread_size = 0;
    const uintptr_t sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    uintptr_t base = 0, lo = 0;
    if (t_current && t_current->map) {
        lo = reinterpret_cast<uintptr_t>(t_current->stack_lo);
        base = lo + t_current->stack_size;
    } else {
        if (t_thread_base == 0) {
            pthread_attr_t attr;
            if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                void* addr = nullptr;
                size_t size = 0;
                if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
                    t_thread_base = reinterpret_cast<uintptr_t>(addr) + size;
                    t_thread_size = size;
                }
                pthread_attr_destroy(&attr);
            }
        }
        base = t_thread_base;
        lo = base - t_thread_size;
    }
    if (base == 0 || sp > base || sp < lo) return 0;
    return base - sp;
}

PsxFiber* psx_fiber_create(size_t stack_size, PsxFiberStart start, void* param) {
    if (!start) return nullptr;
    const size_t page = page_size();
    if (stack_size == 0) stack_size = kDefaultStackSize;
    if (stack_size > SIZE_MAX - 2 * page) return nullptr;
    stack_size = (stack_size + page - 1) / page * page;
    const size_t map_size = stack_size + page;

    void* map = mmap(nullptr, map_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    // Stacks grow down: the lowest page traps an overflow instead of corrupting a neighbour.
    if (mprotect(map, page, PROT_NONE) != 0) {
        munmap(map, map_size);
        return nullptr;
    }
    PsxFiber* f = new (std::nothrow) PsxFiber{};
    if (!f) {
        munmap(map, map_size);
        return nullptr;
    }
    f->map = map;
    f->map_size = map_size;
    f->stack_lo = static_cast<char*>(map) + page;
    f->stack_size = stack_size;
    f->start = start;
    f->param = param;
    if (!init_context(f)) {
        munmap(map, map_size);
        delete f;
        return nullptr;
    }
    return f;
}

void psx_fiber_switch(PsxFiber* fiber) {
    PsxFiber* self = t_current;
    if (!self) {
        std::fprintf(stderr, "psx_fiber: switch from a thread that is not a fiber\n");
        std::abort();
    }
    if (!fiber || fiber == self) return;
    t_current = fiber;
    switch_begin(self, fiber);
    swapcontext(&self->ctx, &fiber->ctx);
    switch_end(self);
    t_current = self;
}

void psx_fiber_destroy(PsxFiber* fiber) {
    if (!fiber || fiber == t_current) return;
    if (fiber->map) munmap(fiber->map, fiber->map_size);
    delete fiber;
}
