// What one guest frame costs the render thread: wall time less idle and swap time on the CPU,
// and up to four GL time-elapsed segments per frame on the GPU, harvested without waiting.
// On Mesa's software renderer a query whose begin and end fall in two scenes counts the wall
// time between their passes, idle time included, and a query left in the scene after a swap
// costs the rasteriser threads a pass of its own. So a segment ends before any swap and before
// an in-between frame, and the next one begins with the frame's next command, in the scene
// that command draws into.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "render/gl/gl_frame_gen.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_rth.h"
#include "runtime/exec/env_switch.h"
#include "runtime/gpu/thread/render_ring.h"

namespace {

constexpr int kSlots = 8, kSegs = 4;

struct RthCost {
    std::atomic<int> want{0};
    int qok = -1;  // GPU timing: -1 untested, 0 no, 1 yes
    GLuint q[kSlots * kSegs];
    uint32_t nseg[kSlots];
    uint64_t slot_cpu[kSlots];
    uint32_t head, tail;
    int open, paused, taint, has_q;
    int seg;       // a segment's query has begun and not ended
    int seg_next;  // a segment ended at a swap or an in-between frame: the next command begins one
    uint64_t t0, idle0, swap0, excl, pause_t0, pause_swap;
    uint64_t swap_ns;
    std::atomic<uint64_t> frames{0}, cost_ns{0}, cpu_ns{0}, gpu_ns{0}, gpu_frames{0}, dropped{0};
    double real_ema, real_gpu_ema;
};

RthCost g_cost;

void ema(double* avg, double x) { *avg = *avg <= 0 ? x : 0.9 * *avg + 0.1 * x; }

// Frame generation plans with these averages.
void publish_emas() {
    g_fg.real_ema = g_cost.real_ema;
    g_fg.real_gpu_ema = g_cost.real_gpu_ema;
}

bool gpu_timer_allowed() { return env_switch_read("PSX_DYNRES_GPU_TIMER", true); }

void decide_qok() {
    RthCost& c = g_cost;
    if (c.qok >= 0) return;
    c.qok = p_glGenQueries && p_glBeginQuery && p_glEndQuery && p_glGetQueryObjectui64v && gpu_timer_allowed();
    if (c.qok) p_glGenQueries(kSlots * kSegs, c.q);
}

GLuint query(uint32_t counter, uint32_t seg) { return g_cost.q[(counter & (kSlots - 1)) * kSegs + seg]; }

void seg_end() {
    RthCost& c = g_cost;
    if (!c.seg) return;
    p_glEndQuery(GL_TIME_ELAPSED);
    c.seg = 0;
}

// The open frame's next segment; a fifth one taints the frame instead.
void seg_begin() {
    RthCost& c = g_cost;
    c.seg_next = 0;
    if (!c.has_q || c.taint || c.paused || c.seg) return;
    uint32_t& n = c.nseg[c.head & (kSlots - 1)];
    if (n >= kSegs) {
        c.taint = 1;  // the segments cannot time this frame
        return;
    }
    p_glBeginQuery(GL_TIME_ELAPSED, query(c.head, n++));
    c.seg = 1;
}

void harvest() {
    RthCost& c = g_cost;
    while (c.tail != c.head) {
        const uint32_t slot = c.tail & (kSlots - 1);
        uint64_t gpu = 0;
        if (c.nseg[slot]) {
            GLint ready = 0;
            p_glGetQueryObjectiv(query(c.tail, c.nseg[slot] - 1), GL_QUERY_RESULT_AVAILABLE, &ready);
            if (!ready) return;
            for (uint32_t i = 0; i < c.nseg[slot]; ++i) {
                GLuint64 v = 0;
                p_glGetQueryObjectui64v(query(c.tail, i), GL_QUERY_RESULT, &v);
                gpu += v;
            }
        }
        const uint64_t cpu = c.slot_cpu[slot];
        c.cpu_ns.fetch_add(cpu);
        c.gpu_ns.fetch_add(gpu);
        c.gpu_frames.fetch_add(1);
        c.cost_ns.fetch_add(cpu > gpu ? cpu : gpu);
        c.frames.fetch_add(1);
        ema(&c.real_ema, (double)cpu / 1e9);
        ema(&c.real_gpu_ema, (double)gpu / 1e9);
        publish_emas();
        ++c.tail;
    }
}

}  // namespace

void rthf_forget_gl() {
    RthCost& c = g_cost;
    c.qok = -1;
    c.head = c.tail = 0;
    c.open = c.paused = c.has_q = c.seg = c.seg_next = 0;
}

void rthf_add_swap_ns(uint64_t ns) { g_cost.swap_ns += ns; }

void rthf_taint() {
    if (g_cost.open) g_cost.taint = 1;
}

void rthf_open_if_wanted() {
    RthCost& c = g_cost;
    if (c.open) {
        if (c.seg_next) seg_begin();
        return;
    }
    if (!(c.want.load() || g_fg.on.load())) return;
    decide_qok();
    c.open = 1;
    c.taint = c.paused = c.seg_next = 0;
    c.excl = 0;
    c.t0 = rt_now_ns();
    c.idle0 = rt_render_idle_ns();
    c.swap0 = c.swap_ns;
    c.has_q = c.qok == 1 && c.head - c.tail < kSlots;
    if (c.has_q) {
        c.nseg[c.head & (kSlots - 1)] = 0;
        seg_begin();
    }
}

void rthf_before_swap() {
    RthCost& c = g_cost;
    if (!c.open || c.paused || !c.seg) return;
    seg_end();
    c.seg_next = 1;
}

void rthf_pause() {
    RthCost& c = g_cost;
    if (!c.open || c.paused) return;
    c.paused = 1;
    c.pause_t0 = rt_now_ns();
    c.pause_swap = c.swap_ns;
    seg_end();
}

void rthf_resume() {
    RthCost& c = g_cost;
    if (!c.open || !c.paused) return;
    c.paused = 0;
    c.excl += rt_now_ns() - c.pause_t0;
    c.swap_ns = c.pause_swap;  // the in-between frames' swaps are not the real frame's
    c.seg_next = 1;
}

void rthf_close() {
    RthCost& c = g_cost;
    if (!c.open) return;
    rthf_resume();
    c.open = 0;
    c.seg_next = 0;
    if (c.taint) {
        seg_end();
        if (c.has_q) ++c.head;
        c.tail = c.head;  // the outstanding slots go with the tainted frame
        c.dropped.fetch_add(1);
        return;
    }
    const uint64_t now = rt_now_ns();
    const uint64_t wall = now - c.t0;
    const uint64_t away = (rt_render_idle_ns() + c.swap_ns) - (c.idle0 + c.swap0) + c.excl;
    const uint64_t cpu = wall > away ? wall - away : 0;
    if (c.has_q) {
        seg_end();
        c.slot_cpu[c.head & (kSlots - 1)] = cpu;
        ++c.head;
    } else {
        c.cpu_ns.fetch_add(cpu);
        c.cost_ns.fetch_add(cpu);
        c.frames.fetch_add(1);
        ema(&c.real_ema, (double)cpu / 1e9);
        publish_emas();
    }
    if (c.qok == 1) harvest();
}

extern "C" {

int gl_renderer_render_thread_measure(int on) { return g_cost.want.exchange(on != 0); }

void gl_renderer_render_thread_costs(uint64_t out[6]) {
    if (!out) return;
    const RthCost& c = g_cost;
    out[0] = c.frames.load();
    out[1] = c.cost_ns.load();
    out[2] = c.cpu_ns.load();
    out[3] = c.gpu_ns.load();
    out[4] = c.gpu_frames.load();
    out[5] = c.dropped.load();
}

}  // extern "C"

int gl_rth_measure_wanted() { return g_cost.want.load(); }
