// The transaction of one render pass, its checkpoint and digest, the watchdog and read-rule
// aborts, and the statistics the debug server reports.
#include "render/effects/render_pass_txn.h"

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/effects/render_pass_access.h"
#include "render/effects/render_pass_links.h"
#include "render/effects/render_pass_views.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/mod_memory.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/devices/cycle_scale.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/timers.h"
#include "runtime/exec/env_table.h"
#include "runtime/exec/netplay_inactive.h"
#include "runtime/exec/safe_point.h"
#include "runtime/gpu/gpu_snapshot.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gte/gte_projection.h"
#include "runtime/links/mod_links.h"
#include "runtime/machine/machine_checkpoint.h"
#include "runtime/spu/spu.h"

namespace {

// Both the default and the ceiling: the environment can only lower it.
constexpr uint64_t kWatchdogDefault = 8000000;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;
// Shared with the mod-arena digest: both are only ever compared within one run.
constexpr uint64_t kDigestSeed = 0x14650FB0739D0383ull;
constexpr uint32_t kFaultLimit = 8;


// The single instance below holds everything, so one pass at most can be open at a time; the
// nesting flag enforces that.
struct Module {
    RenderPassStats stats;
    RenderPassFailure attempt;
    RenderStereoStats stereo;
    // Set by the watchdog and read at the end of the transaction to name the fault, then cleared.
    int32_t watchdog_flag;
    MachineCheckpoint ck;
    // The RAM and DMA copies are kept from pass to pass, so a pass normally allocates nothing
    // here.
    uint8_t* ram_copy;
    uint32_t ram_copy_cap;
    uint8_t* dma_copy;
    // Number of the current plan. A capture may be reused only while this is unchanged.
    uint64_t plan_serial;
    uint32_t plan_period;
    // Set when a plan with at least one phase is noted, and cleared by the next begin that
    // succeeds, so the first pass opens the generation and the later ones join it.
    bool open_generation;
    bool nesting;
    bool local_scope;
    // Blocks the commit even if the callback went on and reported success.
    bool device_read_fault;
    // True only while the callback runs under the setjmp in render_transaction; at any other time
    // abort_jmp must not be jumped to.
    bool abort_armed;
    jmp_buf abort_jmp;
    CPUState* pass_cpu;
    char abort_detail[192];
    const char* checkpoint_failure;
    PsxCycleFreezeState freeze;
    // Together with the three values below, this describes the machine right after the last
    // rollback. If plan, cycle and store count all still match, the guest has not moved since.
    int32_t restored_valid;
    uint64_t restored_plan, restored_cycle, restored_stores;
    int32_t netplay_allowed;
    // 0 until the first transaction asks for the clock frequency.
    double ms_per_tick;
    // -1 until the environment is read, then 0 or 1.
    int32_t verify;
    uint64_t watchdog_budget;
    uint64_t unrestored;  // passes whose rollback did not verify
};

Module s_rp{.verify = -1};

// The first sample is taken whole, later ones weigh a tenth: an average of 2 and a sample of 12
// give 3.
void ema(double* avg, double sample) { *avg = *avg > 0.0 ? 0.1 * sample + 0.9 * *avg : sample; }

// The attempt record is wiped by the next attempt, while this copy stays in the statistics until
// another failure or a session reset.
void keep_failure() {
    s_rp.stats.failure = s_rp.attempt;
}

// Reason and resource are copied as pointers, not as text, so the renderer's strings must outlive
// the statistics.
void copy_gl_diag(const RenderPassGlDiag& d) {
    RenderPassFailure& a = s_rp.attempt;
    a.gl_reason = d.reason;
    a.gl_resource = d.resource;
    a.gl_status = (uint32_t)d.status;
    a.active = d.active;
    a.open_gen = d.open_gen;
    a.generation = d.generation;
    a.valid = d.valid;
    a.promoted = d.promoted;
    a.hr_scale = d.hr_scale;
    a.out_scale = d.out_scale;
    a.source_path = d.source_path;
    a.wide = d.wide;
    a.requested_w = d.requested_w;
    a.requested_h = d.requested_h;
    a.capture_w = d.capture_w;
    a.capture_h = d.capture_h;
    std::memcpy(a.gen_rect, d.generation_rect, sizeof a.gen_rect);
    a.fbo_status = (uint32_t)d.fbo_status;
    a.gl_error_before = (uint32_t)d.gl_error_before;
    a.gl_error = (uint32_t)d.gl_error;
}

void fill_gl_diag() {
    RenderPassGlDiag d{};
    g_render_pass_links.pass_begin_diag(&d);
    copy_gl_diag(d);
}

// Only the first character counts: unset, empty or a leading 0 is off, anything else is on.
int switch_on(const char* v) { return v && v[0] && v[0] != '0'; }

int verify_on() {
    if (s_rp.verify < 0) s_rp.verify = switch_on(env_get("PSX_RENDER_PASS_VERIFY"));
    return s_rp.verify;
}

uint64_t watchdog_cycles() {
    if (s_rp.watchdog_budget) return s_rp.watchdog_budget;
    s_rp.watchdog_budget = kWatchdogDefault;
    const char* v = env_get("PSX_RENDER_PASS_WATCHDOG");
    if (v && *v) {
        char* end = nullptr;
        const unsigned long long n = std::strtoull(v, &end, 10);
        // The whole text must be a decimal number from 1000 to 7999999. Values such as "500",
        // "9000000" or "5000x" leave the default in place.
        if (end && *end == '\0' && n >= 1000 && n < kWatchdogDefault) {
            s_rp.watchdog_budget = n;
            std::fprintf(stderr, "morvex: render pass watchdog lowered to %llu guest cycles (PSX_RENDER_PASS_WATCHDOG)\n",
                         n);
        }
    }
    return s_rp.watchdog_budget;
}

// Disarms first, so a further fault during cleanup cannot jump again. The frames between here and
// render_transaction are dropped without running their exits, which leaves depth counters raised
// until the checkpoint is restored.
[[noreturn]] void abort_pass() {
    s_rp.abort_armed = false;
    std::longjmp(s_rp.abort_jmp, 1);
}

// Called by the cycle freeze once the budget is spent. Everything to be recorded is written before
// abort_pass, which does not return. Only the first four overruns are printed.
void watchdog_overrun(uint64_t) {
    ++s_rp.stats.watchdog;
    s_rp.watchdog_flag = 1;
    if (s_rp.stats.watchdog <= 4 && s_rp.pass_cpu) {
        MachineStateView m;
        machine_state_view(&m);
        std::fprintf(stderr, "morvex: render pass watchdog pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                     s_rp.pass_cpu->pc, m.current_func, s_rp.pass_cpu->gpr[31], m.last_store_pc);
    }
    if (s_rp.abort_armed) abort_pass();
}

// A kind of 0 or more is the index of a stereo eye, so the constants for the other two kinds have
// to be negative.
uint32_t status_kind_of(int kind) {
    if (kind == RENDER_PASS_KIND_PASS) return RENDER_PASS_STATUS_PASS;
    if (kind == RENDER_PASS_KIND_LOCAL) return RENDER_PASS_STATUS_LOCAL;
    return RENDER_PASS_STATUS_STEREO;
}

// ---- checkpoint ----

int checkpoint_save(CPUState* cpu) {
    const uint32_t dma_size = machine_checkpoint_dma_bytes();
    const uint32_t ram_size = machine_checkpoint_ram_bytes();
    s_rp.checkpoint_failure = nullptr;
    // The buffer only grows. The result of realloc goes into a temporary first, because on failure
    // the old buffer is still valid and still owned here.
    if (s_rp.ram_copy_cap < ram_size) {
        void* grown = std::realloc(s_rp.ram_copy, ram_size);
        if (!grown) {
            s_rp.checkpoint_failure = "checkpoint_ram";
            return 0;
        }
        s_rp.ram_copy = (uint8_t*)grown;
        s_rp.ram_copy_cap = ram_size;
    }
    // Allocated once and never resized, so the DMA size has to stay the same for the whole run. At
    // least one byte is requested, since malloc(0) may return null, which would look like a
    // failure.
    if (!s_rp.dma_copy) {
        s_rp.dma_copy = (uint8_t*)std::malloc(dma_size ? dma_size : 1);
        if (!s_rp.dma_copy) {
            s_rp.checkpoint_failure = "checkpoint_dma";
            return 0;
        }
    }
    if (!machine_checkpoint_save(&s_rp.ck, cpu, s_rp.ram_copy, s_rp.dma_copy)) {
        s_rp.checkpoint_failure = "checkpoint_gpu";
        return 0;
    }
    return 1;
}

// Needs a successful checkpoint_save before it. The mod arenas are not in the machine checkpoint
// and are rolled back by their own call.
void checkpoint_restore(CPUState* cpu) {
    machine_checkpoint_restore(&s_rp.ck, cpu, s_rp.ram_copy, s_rp.dma_copy);
    render_pass_mod_arenas_rollback();
}

// ---- digest ----

struct Digest {
    uint64_t h = kDigestSeed;
    void word(uint64_t w) { h = (h ^ w) * kFnvPrime; }
    // Mixes eight bytes at a time and the rest singly: 12 bytes make one word step and four byte
    // steps. memcpy keeps the read valid at any alignment.
    void bytes(const void* p, size_t n) {
        const uint8_t* b = (const uint8_t*)p;
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t w;
            std::memcpy(&w, b + i, 8);
            word(w);
        }
        for (; i < n; ++i) h = (h ^ b[i]) * kFnvPrime;
    }
    // A size of 0 or a failed allocation adds nothing to the digest.
    void snapshot(uint32_t size, void (*write)(uint8_t*)) {
        if (size == 0) return;
        uint8_t* tmp = (uint8_t*)std::malloc(size);
        if (!tmp) return;
        write(tmp);
        bytes(tmp, size);
        std::free(tmp);
    }
};

void cdrom_write(uint8_t* dst) { cdrom_snapshot_write(dst); }
void spu_write(uint8_t* dst) { spu_snapshot_write(dst); }
void sio_write(uint8_t* dst) { sio_snapshot_write(dst); }
void mdec_write(uint8_t* dst) { mdec_snapshot_write(dst); }

// Covers the state a rollback has to bring back; render_transaction compares the value from before
// the callback with the one after the restore. State added to the checkpoint should be added here
// too, or verification will not notice when it is lost.
uint64_t state_hash(const CPUState* cpu) {
    Digest d;
    d.bytes(cpu->gpr, sizeof cpu->gpr);
    // Reads eight bytes from hi onward, so the field that follows hi in CPUState is hashed with
    // it.
    const uint8_t* hl = (const uint8_t*)&cpu->hi;
    for (int i = 0; i < 8; ++i) d.h = (d.h ^ hl[i]) * kFnvPrime;
    // One run over three arrays, which relies on cop0, gte_data and gte_ctrl lying next to each
    // other in that order.
    d.bytes(cpu->cop0, sizeof cpu->cop0 + sizeof cpu->gte_data + sizeof cpu->gte_ctrl);
    MachineStateView m;
    machine_state_view(&m);
    d.bytes(m.ram, m.ram_size);
    d.bytes(m.scratchpad, PSX_SCRATCHPAD_SIZE);
    d.word(render_pass_mod_arenas_hash());
    d.bytes(m.icache, 1024 * sizeof(uint32_t));
    const uint32_t irq[3] = {m.i_stat, m.i_mask, m.since_vblank};
    for (uint32_t v : irq) d.bytes(&v, 4);
    d.word(m.cycle);
    uint32_t gcs[3];
    psx_guest_cycle_scale_snapshot(&gcs[0], &gcs[1], &gcs[2]);
    d.bytes(gcs, sizeof gcs);
    uint16_t counts[3], targets[3];
    uint32_t modes[3], toggles[3], fractions[3];
    timers_get_snapshot(counts, modes, targets, toggles, fractions);
    d.bytes(counts, sizeof counts);
    d.bytes(modes, sizeof modes);
    d.bytes(targets, sizeof targets);
    d.bytes(toggles, sizeof toggles);
    d.bytes(fractions, sizeof fractions);
    if (s_rp.dma_copy) d.snapshot(dma_snapshot_bytes(), dma_snapshot_write);
    d.word(gpu_pass_state_hash());
    d.snapshot(cdrom_snapshot_bytes(), cdrom_write);
    d.snapshot(spu_snapshot_bytes(), spu_write);
    d.snapshot(sio_snapshot_bytes(), sio_write);
    d.snapshot(mdec_snapshot_bytes(), mdec_write);
    return d.h;
}

// ---- nesting ----

bool mod_ctx_equal(const ModFunctionEntryContext& a, const ModFunctionEntryContext& b) {
    return a.depth == b.depth && a.plugin == b.plugin && a.cpu == b.cpu && a.finished == b.finished;
}

// Used in verify mode on a callback that returned normally, where each depth and flag should be
// back at its checkpoint value. Cycle deferral and the pending load are left out here;
// nesting_describe does look at them.
int nesting_balanced() {
    const MachineNesting& c = s_rp.ck.nesting;
    MachineNesting n;
    machine_nesting_now(&n);
    return n.call_unit_depth == c.call_unit_depth && n.dma_exec_depth == c.dma_exec_depth &&
           n.host_store_depth == c.host_store_depth && n.interp_active == c.interp_active &&
           n.exec_phase == c.exec_phase && n.precise == c.precise && n.overlay_depth == c.overlay_depth &&
           n.overlay_flush == c.overlay_flush && n.span_start == c.span_start && n.span_end == c.span_end &&
           mod_ctx_equal(n.mod_ctx, c.mod_ctx) && n.host_call_depth == c.host_call_depth;
}

struct DetailText {
    char* out;
    size_t cap, len = 0;
    int items = 0;
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        char item[96];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(item, sizeof item, fmt, ap);
        va_end(ap);
        const int n = std::snprintf(out + len, cap - len, "%s%s", items ? ", " : "", item);
        // snprintf returns the length it wanted, so the sum is capped: with a capacity of 192, a
        // length of 190 and 12 more characters, len becomes 191. Later items then add no text but
        // still count.
        if (n > 0) len = std::min(cap - 1, len + (size_t)n);
        ++items;
    }
};

// Lists what an aborted callback left raised and returns the number of differences. Signed figures
// are the current value minus the saved one, so "+2" means two exits were skipped. It must run
// before checkpoint_restore, which removes the evidence.
int nesting_describe(uint32_t saved_defer) {
    const MachineNesting& c = s_rp.ck.nesting;
    s_rp.abort_detail[0] = '\0';
    DetailText t{s_rp.abort_detail, sizeof s_rp.abort_detail};
    MachineNesting n;
    machine_nesting_now(&n);
    // Deferral is compared with the value the cycle freeze saved, not with the one in the
    // checkpoint.
    if (n.cycle_defer != (int32_t)saved_defer) t.add("cycle deferral %+d", (int)(n.cycle_defer - (int32_t)saved_defer));
    if (n.call_unit_depth != c.call_unit_depth) t.add("call unit %+d", n.call_unit_depth - c.call_unit_depth);
    if (n.overlay_depth != c.overlay_depth) t.add("shard stack %+d", (int)(n.overlay_depth - c.overlay_depth));
    if (n.overlay_flush != c.overlay_flush) t.add("shard cycle hook");
    if (n.dma_exec_depth != c.dma_exec_depth) t.add("DMA depth %+d", (int)(n.dma_exec_depth - c.dma_exec_depth));
    if (n.host_store_depth != c.host_store_depth)
        t.add("host store depth %+d", n.host_store_depth - c.host_store_depth);
    if (n.interp_active != c.interp_active) t.add("interpreter flag");
    if (n.precise != c.precise) t.add("precise flag");
    // Printed as current then saved, while the host adapter depth further down is printed as saved
    // then current.
    if (n.exec_phase != c.exec_phase) t.add("exec phase %d->%d", (int)n.exec_phase, (int)c.exec_phase);
    if (n.load_pending != c.load_pending) t.add("pending load");
    if (n.mod_ctx.depth != c.mod_ctx.depth)
        t.add("mod entries %+d", (int)((int64_t)n.mod_ctx.depth - (int64_t)c.mod_ctx.depth));
    if (n.mod_ctx.plugin != c.mod_ctx.plugin) t.add("mod owner");
    if (n.mod_ctx.cpu != c.mod_ctx.cpu || n.mod_ctx.finished != c.mod_ctx.finished) t.add("mod completion context");
    if (n.host_call_depth != c.host_call_depth)
        t.add("host adapter depth %u->%u", c.host_call_depth, n.host_call_depth);
    if (n.span_end != c.span_end) t.add("guest span");
    return t.items;
}

void note_fault(const char* reason) {
    RenderPassStats& st = s_rp.stats;
    ++st.aborted;
    if (st.aborted <= 4) {
        const bool detail = s_rp.abort_detail[0] != '\0';
        std::fprintf(stderr, "morvex: render pass rolled back (%s%s%s)\n", reason,
                     detail ? "; restored skipped exits: " : "", detail ? s_rp.abort_detail : "");
    }
    // Cleared after use so that the next fault does not print this one's details.
    s_rp.abort_detail[0] = '\0';
    // A rollback that did not verify counts with the faults that disable passes.
    const uint64_t sum = st.vram_leaks + st.watchdog + st.device_reads + s_rp.unrestored;
    // One pass can add several leaks, so fewer than eight bad passes may reach the limit. The flag
    // stays set until render_pass_reset_session clears the statistics.
    if (sum >= kFaultLimit && !st.disabled) {
        st.disabled = 1;
        std::fprintf(stderr, "morvex: render passes disabled for this session after %u faults\n", kFaultLimit);
    }
}

uint32_t renderer_status(uint32_t status_kind) {
    if (status_kind == RENDER_PASS_STATUS_LOCAL) return g_render_pass_links.local_view_unavailable();
    if (status_kind == RENDER_PASS_STATUS_STEREO) return g_render_pass_links.stereo_unavailable();
    return g_render_pass_links.pass_unavailable();
}

int transaction_begin_renderer(int kind, const RenderPassRequest& r, int reuse) {
    if (kind == RENDER_PASS_KIND_PASS)
        return g_render_pass_links.pass_begin(r.x, r.y, r.w, r.h, s_rp.open_generation, s_rp.plan_period, reuse);
    if (kind == RENDER_PASS_KIND_LOCAL) return g_render_pass_links.local_view_begin(r.x, r.y, r.w, r.h);
    return g_render_pass_links.stereo_begin(r.x, r.y, r.w, r.h, reuse);
}

// The eye test comes first because the index doubles as the kind. pass_end reports nothing, so an
// ordinary pass always counts as ended; the other two can still fail here.
int transaction_end(int kind, uint32_t alpha, int commit) {
    if (kind >= 0) return g_render_pass_links.stereo_end(kind, commit);
    if (kind == RENDER_PASS_KIND_LOCAL) return g_render_pass_links.local_view_end(commit);
    g_render_pass_links.pass_end(alpha, commit);
    return 1;
}

double ticks_ms(uint64_t ticks) { return (double)ticks * s_rp.ms_per_tick; }

// A fresh attempt record: its number, the plan, the clock and what the request asked for.
void begin_attempt(RenderPassFailure& a, uint32_t attempt, const RenderPassRequest* request) {
    a = RenderPassFailure{};
    a.attempt = attempt;
    a.plan = (uint32_t)s_rp.plan_serial;
    a.guest_cycle = machine_guest_cycle();
    if (!request) return;
    a.struct_size = request->struct_size;
    // The fields are read only if the caller's struct claims to be large enough to hold them.
    if (request->struct_size >= 16) {
        a.alpha_q16 = request->alpha_q16;
        a.rect[0] = request->x;
        a.rect[1] = request->y;
        a.rect[2] = request->w;
        a.rect[3] = request->h;
    }
}

}  // namespace

extern "C" {

// The order decides which answer wins when several apply: disabled, then blocked modes, then
// shedding, then the renderer's own status, and last the busy states of the moment.
uint32_t transaction_status(int status_kind) {
    const bool local = status_kind == RENDER_PASS_STATUS_LOCAL;
    if (s_rp.stats.disabled) return RENDER_PASS_DISABLED;
    // Local views exist only during netplay; the other kinds are blocked during netplay unless it
    // was explicitly allowed.
    if (local ? !psx_netplay_active() : (psx_netplay_active() && !s_rp.netplay_allowed)) return RENDER_PASS_BLOCKED;
    if (g_render_pass_links.selfcheck_resim_active() || g_render_pass_links.rewind_open() || g_ls_mode ||
        g_ls_replay_active)
        return RENDER_PASS_BLOCKED;
    if (g_render_pass_links.presentation_fast_forward()) return RENDER_PASS_SHED;
    if (local && g_render_pass_links.netplay_local_view_shed()) return RENDER_PASS_SHED;
    const uint32_t renderer = renderer_status((uint32_t)status_kind);
    if (renderer) return renderer;
    // These pass by themselves, so the caller may try again: a pass already open, frozen guest
    // time, a guest exception, or a linked-list DMA in progress.
    if (s_rp.nesting || g_psx_guest_time_frozen || psx_get_in_exception() || dma_gpu_linked_list_active())
        return RENDER_PASS_BUSY;
    return RENDER_PASS_READY;
}

// Runs one pass from start to finish: check, renderer begin, checkpoint, frozen guest time,
// callback, renderer end, rollback. Once the checkpoint is taken, every path goes through the
// rollback, whether the picture is kept or not. Returns 1 only if the picture was committed and,
// in verify mode, the state was found restored.
uint32_t render_transaction(CPUState* cpu, const RenderPassRequest* request, RenderPassCallback callback, void* user,
                            int kind) {
    RenderPassStats& st = s_rp.stats;
    RenderPassFailure& a = s_rp.attempt;
    const uint32_t skind = status_kind_of(kind);
    begin_attempt(a, (uint32_t)++st.pass_attempts, request);
    // An ordinary pass needs a phase strictly inside the span, so 0 and 65536 are refused; the
    // other kinds ignore this value here.
    const bool args_ok = cpu && request && callback && request->struct_size >= 16 && request->w && request->h &&
                         (kind != RENDER_PASS_KIND_PASS || (request->alpha_q16 >= 1 && request->alpha_q16 <= 65535));
    if (!args_ok) {
        ++st.argument_refused;
        a.status = transaction_status((int)skind);
        a.reason = "arguments";
        keep_failure();
        return 0;
    }
    a.status = transaction_status((int)skind);
    if (a.status) {
        ++st.status_refused;
        a.reason = "status";
        keep_failure();
        return 0;
    }
    // Settled before the clock is read, so that the attempt record, the reuse test and the
    // checkpoint all see the same cycle.
    machine_settle_owed_cycles();
    a.guest_cycle = machine_guest_cycle();
    const uint64_t t0 = g_render_pass_links.perf_ticks();
    if (s_rp.ms_per_tick == 0.0) {
        const uint64_t f = g_render_pass_links.perf_frequency();
        s_rp.ms_per_tick = 1000.0 / (double)(f ? f : 1);
    }
    // The pass that opens a generation never reuses a capture, and neither does a local view.
    const bool may_reuse = (kind == RENDER_PASS_KIND_PASS && !s_rp.open_generation) || kind >= 0;
    // The same plan, cycle and store count as right after the last rollback mean the guest has not
    // run since, so the renderer may reuse what it captured.
    const int reuse = may_reuse && s_rp.restored_valid && s_rp.restored_plan == s_rp.plan_serial &&
                      s_rp.restored_cycle == machine_guest_cycle() && s_rp.restored_stores == machine_guest_stores();
    // Nothing has been saved or changed in the machine yet, so a refusal needs no rollback.
    if (!transaction_begin_renderer(kind, *request, reuse)) {
        fill_gl_diag();
        ++st.begin_refused;
        a.reason = a.gl_reason ? a.gl_reason : "gl_begin";
        a.status = a.gl_status;
        keep_failure();
        return 0;
    }
    s_rp.open_generation = false;
    const uint64_t leaks0 = g_render_pass_links.pass_leaks();
    if (!checkpoint_save(cpu)) {
        // The diagnosis and the status are taken while the renderer's pass is still open; the pass
        // is then closed without a commit.
        fill_gl_diag();
        ++st.checkpoint_refused;
        const uint32_t status = transaction_status((int)skind);
        transaction_end(kind, 0, 0);
        a.reason = s_rp.checkpoint_failure ? s_rp.checkpoint_failure : "checkpoint";
        a.status = status;
        keep_failure();
        return 0;
    }
    const int verify = verify_on();
    // Taken before guest time is frozen, and compared again only after the freeze has ended.
    const uint64_t hash_before = verify ? state_hash(cpu) : 0;
    const uint64_t t1 = g_render_pass_links.perf_ticks();
    // Makes transaction_status answer busy, so the callback cannot start a second pass and
    // overwrite the only checkpoint.
    s_rp.nesting = true;
    s_rp.device_read_fault = false;
    const uint64_t cycle0 = machine_guest_cycle();
    if (kind >= 0) {
        s_rp.stereo.eye_cycles[kind] = cycle0;
        s_rp.stereo.eye_hashes[kind] = hash_before;
    }
    psx_cycle_freeze_begin(&s_rp.freeze, watchdog_cycles(), watchdog_overrun);
    if (kind == RENDER_PASS_KIND_LOCAL) {
        s_rp.local_scope = true;
        gpu_ws_set_local_view_scope(1);
    }
    // Written between the jump point and the jump, so kept out of registers.
    volatile int ok = 0;
    // setjmp returns 0 on the direct path and 1 when abort_pass jumps back. The target is valid
    // only while this function is active, which is why the flag is cleared as soon as the callback
    // returns.
    if (setjmp(s_rp.abort_jmp) == 0) {
        s_rp.pass_cpu = cpu;
        s_rp.abort_armed = true;
        const int kept = callback(cpu, user, request->alpha_q16);
        s_rp.abort_armed = false;
        // A callback that returns 0 asks for its picture to be dropped. That is counted as
        // discarded, not as a fault.
        ok = kept != 0;
        if (!kept) ++st.discarded;
        if (verify && !nesting_balanced()) {
            ++st.verify_mismatch;
            std::fprintf(stderr, "morvex: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)\n");
            // An unbalanced eye is refused outright; for the other kinds the mismatch is only
            // counted.
            if (kind >= 0) ok = 0;
        }
    } else {
        s_rp.abort_armed = false;
        // The jump may have left cycles owed; they are settled so that the cycle count below
        // includes them.
        machine_settle_owed_cycles();
        if (nesting_describe(s_rp.freeze.bb_defer)) ++st.nesting_repairs;
        std::snprintf(st.abort_detail, 192, "%s", s_rp.abort_detail);
        ok = 0;
    }
    st.guest_cycles_last = machine_guest_cycle() - cycle0;
    // Read now because the rollback comes later: this is the view the callback drew with.
    if (kind >= 0) {
        GteRenderView v{};
        gte_render_view_get(&v);
        s_rp.stereo.eye_view[kind][0] = v.x;
        s_rp.stereo.eye_view[kind][1] = v.y;
        s_rp.stereo.eye_view[kind][2] = v.z;
    }
    const uint64_t t2 = g_render_pass_links.perf_ticks();
    s_rp.pass_cpu = nullptr;
    const uint64_t leaks = g_render_pass_links.pass_leaks();
    const bool leaked = leaks != leaks0;
    // A leak, a forbidden device read, an abort or a refusal by the callback each prevents the
    // commit.
    const int commit = !leaked && !s_rp.device_read_fault && ok;
    if (leaked) st.vram_leaks += leaks - leaks0;
    const int end = transaction_end(kind, commit ? request->alpha_q16 : 0, commit);
    uint32_t result = commit && end;
    if (kind >= 0 && !end) {
        std::snprintf(s_rp.stereo.last_failure, sizeof s_rp.stereo.last_failure, "eye_capture");
        result = 0;
    }
    const uint64_t t3 = g_render_pass_links.perf_ticks();
    s_rp.local_scope = false;
    gpu_ws_set_local_view_scope(0);
    // The restore runs while guest time is still frozen and nesting is still set; only then are
    // both released.
    checkpoint_restore(cpu);
    psx_cycle_freeze_end(&s_rp.freeze);
    s_rp.nesting = false;
    // A local view that succeeded does not leave a capture the next pass may reuse.
    s_rp.restored_valid = result == 0 || kind != RENDER_PASS_KIND_LOCAL;
    s_rp.restored_plan = s_rp.plan_serial;
    // Read after the restore, since these are the values the next transaction compares with.
    s_rp.restored_cycle = machine_guest_cycle();
    s_rp.restored_stores = machine_guest_stores();
    const uint64_t t4 = g_render_pass_links.perf_ticks();
    ema(&st.avg_begin_ms, ticks_ms(t1 - t0));
    ema(&st.avg_guest_ms, ticks_ms(t2 - t1));
    ema(&st.avg_end_ms, ticks_ms(t3 - t2));
    ema(&st.avg_restore_ms, ticks_ms(t4 - t3));
    bool unrestored = false;
    if (verify) {
        const uint64_t hash_after = state_hash(cpu);
        ++st.verify_checks;
        // The digest covers the machine, while the renderer checks video memory itself. Either one
        // failing marks the pass as not restored.
        if (hash_after != hash_before || !g_render_pass_links.pass_verify_vram()) {
            ++st.verify_mismatch;
            unrestored = true;
            if (st.verify_mismatch <= 8)
                std::fprintf(stderr, "morvex: RENDER PASS VERIFY mismatch (state %016llx -> %016llx)\n",
                             (unsigned long long)hash_before, (unsigned long long)hash_after);
        }
    }
    const uint64_t now = g_render_pass_links.perf_ticks();
    st.last_pass_ms = ticks_ms(now - t0);
    ema(&st.avg_pass_ms, st.last_pass_ms);
    // Only ordinary passes feed the cost estimate. The time runs from t0, so in verify mode it
    // includes both digests.
    if (kind == RENDER_PASS_KIND_PASS) g_render_pass_links.pass_note_cost(now - t0);
    if (unrestored) {
        // A picture drawn from a state that was not put back must not be shown.
        if (kind >= 0) std::snprintf(s_rp.stereo.last_failure, sizeof s_rp.stereo.last_failure, "restore_verify");
        if (kind == RENDER_PASS_KIND_PASS && result) g_render_pass_links.pass_withdraw(request->alpha_q16);
        result = 0;
        // Counted apart from verify_mismatch, which also rises for unbalanced nesting; only this
        // count leads towards disabling passes.
        ++s_rp.unrestored;
        note_fault("state not restored after the pass");
    } else if (kind == RENDER_PASS_KIND_LOCAL && result) {
        ++st.local_views;
        g_render_pass_links.netplay_local_view_clear();
        s_rp.watchdog_flag = 0;
        return 1;
    }
    // A failure with no leak, watchdog or device read behind it, such as a discarded picture, is
    // not reported as a fault.
    if (result) {
        ++st.passes;
    } else if (!unrestored) {
        if (leaked)
            note_fault("VRAM write outside the pass rect");
        else if (s_rp.watchdog_flag)
            note_fault("guest-cycle watchdog");
        else if (s_rp.device_read_fault)
            note_fault("read from an uncheckpointed device");
    }
    s_rp.watchdog_flag = 0;
    if (kind == RENDER_PASS_KIND_PASS) g_render_pass_links.pass_service_presents();
    return result;
}

// Outside a pass every read is allowed. Inside one, a read the checkpoint cannot undo dooms the
// pass: while the callback is armed this function does not return, and otherwise it answers 0.
int render_pass_mmio_read_allowed(uint32_t address, uint32_t width) {
    if (!g_psx_render_pass_active || render_pass_device_readable(address)) return 1;
    RenderPassStats& st = s_rp.stats;
    s_rp.device_read_fault = true;
    ++st.device_reads;
    st.last_device_read = address;
    st.last_device_read_width = width;
    if (st.device_reads <= 4 && s_rp.pass_cpu) {
        MachineStateView m;
        machine_state_view(&m);
        std::fprintf(stderr,
                     "morvex: render pass device read=0x%08X pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                     address, s_rp.pass_cpu->pc, m.current_func, s_rp.pass_cpu->gpr[31], m.last_store_pc);
    }
    // Stored before the jump, because nothing after abort_pass would run.
    s_rp.attempt.reason = "device_read";
    keep_failure();
    if (s_rp.abort_armed) abort_pass();
    return 0;
}

void render_pass_get_stats(RenderPassStats* out) {
    if (!out) return;
    *out = s_rp.stats;
    // The dropped-store counts are kept elsewhere and are laid over the copied statistics.
    render_pass_dropped_writes_copy(out->dropped);
}

void render_pass_stereo_session_reset(void) {
    s_rp.stereo = RenderStereoStats{};
    // -1 stands for no eye yet, since 0 is a valid index.
    s_rp.stereo.last_eye = -1;
}

// Clearing the statistics also lifts the disabled flag, and the unrestored count goes with it so
// that old faults do not count in the new session. The plan serial, the verify switch and the
// watchdog budget are kept.
void render_pass_reset_session(void) {
    s_rp.netplay_allowed = 0;
    s_rp.stats = RenderPassStats{};
    render_pass_dropped_writes_clear();
    s_rp.open_generation = false;
    s_rp.device_read_fault = false;
    s_rp.restored_valid = 0;
    s_rp.attempt = RenderPassFailure{};
    s_rp.unrestored = 0;
    render_pass_stereo_session_reset();
    render_pass_views_reset();
    g_render_pass_links.stereo_reset();
    g_render_pass_links.pass_set_flip_shown(0);
}

void render_pass_reset_for_tests(void) {
    // Back to the unread markers, so the next pass reads both environment settings again.
    s_rp.verify = -1;
    s_rp.watchdog_budget = 0;
    s_rp.plan_serial = 0;
    s_rp.plan_period = 0;
    render_pass_reset_session();
}

void render_pass_install_links(void) {
    static constexpr EffectsLinks kLinks = {
        .render_pass_store_to = render_pass_store_to,
        .render_pass_mmio_read_allowed = render_pass_mmio_read_allowed,
    };
    effects_set_links(&kLinks);
}

// Hands out the live record. A session reset overwrites it in place, so the pointer stays valid
// but its contents change.
RenderStereoStats* render_pass_stereo_record(void) { return &s_rp.stereo; }

// A plan with no passes counts as refused only if presents were due: wanted 3 and count 0 adds one
// refusal and opens no generation.
void render_pass_note_plan(uint32_t wanted, uint32_t count, uint32_t period) {
    s_rp.stats.wanted += wanted;
    if (count == 0) {
        if (wanted) ++s_rp.stats.refused;
        return;
    }
    ++s_rp.stats.plans;
    s_rp.stats.planned += count;
    ++s_rp.plan_serial;
    s_rp.open_generation = true;
    s_rp.plan_period = period;
}

int render_pass_netplay_enabled(void) { return s_rp.netplay_allowed; }
void render_pass_set_netplay_allowed(int allowed) { s_rp.netplay_allowed = allowed != 0; }
uint64_t render_pass_plan_serial(void) { return s_rp.plan_serial; }
// Makes the saved plan number differ from the current one, so the next pass cannot reuse the last
// capture.
void render_pass_bump_plan_serial(void) { ++s_rp.plan_serial; }
void render_pass_clear_open_generation(void) { s_rp.open_generation = false; }
int render_pass_local_scope(void) { return s_rp.local_scope; }
void render_pass_note_local_attempt(void) { ++s_rp.stats.local_attempts; }

void render_pass_note_span(int ok) {
    if (ok)
        ++s_rp.stats.spans;
    else
        ++s_rp.stats.span_failures;
}

void render_pass_refuse_arguments(const RenderPassRequest* request, int status_kind) {
    RenderPassFailure& a = s_rp.attempt;
    // Uses the current attempt number without raising it, as no transaction was started.
    begin_attempt(a, (uint32_t)s_rp.stats.pass_attempts, request);
    ++s_rp.stats.argument_refused;
    a.status = transaction_status(status_kind);
    a.reason = "arguments";
    keep_failure();
}

uint32_t psx_mod_render_pass_status(void) { return transaction_status(RENDER_PASS_STATUS_PASS); }
uint32_t psx_mod_render_local_view_status(void) { return transaction_status(RENDER_PASS_STATUS_LOCAL); }

}  // extern "C"
