// The post-load probe.
#include "main/frontend/post_load_probe.h"

#include <cstdio>

#include "diag/diag.h"
#include "main/frontend/present_cadence.h"
#include "render/gl/gl_renderer.h"
#include "runtime/bus/bus_view.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/cdrom/cdrom_diag.h"
#include "runtime/devices/cycle_scale.h"
#include "runtime/exec/idle_skip_view.h"
#include "runtime/exec/vsync_query.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/exec/exec_view.h"
#include "runtime/exec/safe_point.h"
#include "runtime/exec/scheduler.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gpu/gpu_display.h"
#include "runtime/links/diag_links.h"
#include "runtime/overlay/overlay_abi.h"

namespace {
// Measures what the emulated machine and the presenter did between one vertical blank and the
// next, for a fixed number of steps. post_load_probe_arm() clears s_probe and takes a baseline of
// the running totals; post_load_probe_end() reads them again, works with the differences and keeps
// the new readings as the next baseline. A step whose GP0 difference is 0 counts as stalled, and
// its program counters go into two small histograms that are printed when commands resume or the
// probe runs out. The functions share s_probe without a lock.
const BusView& bv = bus_view();
const IdleSkipView& dv = idle_skip_view();
const ExecView& xv = exec_view();
}  // namespace

namespace {

constexpr int HIST = 8;

// pc[i] and n[i] belong together, and only the first `used` entries are valid. Entries stay in
// order of first appearance and are not sorted by count. A zeroed value is an empty table, so
// assigning PcHistogram{} clears it.
struct PcHistogram {
    uint32_t pc[HIST];
    uint32_t n[HIST];
    int used;
};

// The counters the line prints as differences since the previous probe, read from their owners.
struct Counters {
    uint64_t vb_raised, vb_delivered, vb_acked;
    uint64_t dirty_blocks, dirty_insns, dirty_pumps, stores;
    // The printed line shortens these names: in order they come out as e, fsr, fn, mid, eval and
    // irq.
    uint64_t chk_entry, chk_fast_sr, chk_fast_none, chk_total, chk_eval, chk_delivered;
    uint64_t ci_unit, ci_supp, ci_none, ci_sr, ci_deliv, ci_enter;
    uint64_t adv_calls, adv_sum, svc_calls;
    uint64_t idle_skips, idle_cycles;
    uint64_t horizon_hits, horizon_cycles;
};

// Arm and end both read through this one function, so the two sides of a subtraction come from the
// same sources. A new counter needs a field above, a read here and a diff() in the printed line.
Counters read_counters() {
    Counters c{};
    c.vb_raised = bv.vblank_raise_count;
    c.vb_delivered = xv.psx_safe_point_stats.vblank_deliveries;
    c.vb_acked = bv.vblank_ack_count;
    c.dirty_blocks = xv.dirty_ram_blocks_run;
    c.dirty_insns = xv.dirty_ram_insns_run;
    c.dirty_pumps = xv.dirty_pump_count;
    c.stores = g_guest_store_count;
    psx_interrupt_check_path_diag(&c.chk_entry, &c.chk_fast_sr, &c.chk_fast_none, &c.chk_total, &c.chk_eval,
                                  &c.chk_delivered);
    overlay_loader_get_ci_skip_diag(&c.ci_unit, &c.ci_supp, &c.ci_none, &c.ci_sr, &c.ci_deliv, &c.ci_enter);
    c.adv_calls = bv.plp_adv_calls;
    c.adv_sum = bv.plp_adv_sum;
    c.svc_calls = bv.plp_svc_calls;
    c.idle_skips = dv.idle_skip_count;
    c.idle_cycles = dv.idle_skip_cycles;
    psx_vsync_query_hle_horizon_totals(&c.horizon_hits, &c.horizon_cycles);
    return c;
}

// A guest word relative to the global pointer of the running thread; 0 when there is none.
int32_t gp_word(uint32_t offset) {
    uint32_t v = 0;
    // A failed read gives 0 as well, so a printed 0 is either the word's value or no reading at
    // all.
    if (!debug_cpu_ptr || !psx_peek_word(debug_cpu_ptr->gpr[28] + offset, &v)) return 0;
    return (int32_t)v;
}

// `left` counts down while `i` counts up, so their sum stays at the armed length. The totals grow
// over the whole run, the prev fields hold the last step's readings, and the stall fields and both
// histograms describe the current stall only.
struct ProbeState {
    int left, i;
    uint64_t swap_tot, skip_tot, dirty_tot, gp0_tot;
    uint64_t prev_gp0, prev_cycles, prev_counter;
    Counters prev;
    uint8_t in_stall;
    int stall_run;
    PcHistogram stall_pc, live_pc;
};
ProbeState s_probe;

uint64_t gpu_gp0_count_link() { return gpu_get_gp0_count(); }
constexpr PostLoadProbeLinks kGpuLinks = {.gp0_count = gpu_gp0_count_link};
PostLoadProbeLinks s_links = kGpuLinks;

void hist_add(PcHistogram* h, uint32_t pc) {
    // Address 0 means no reading, for example when there is no CPU pointer to take a program
    // counter from.
    if (pc == 0) return;
    for (int i = 0; i < h->used; i++) {
        if (h->pc[i] == pc) {
            // The count stops at its maximum instead of wrapping to 0.
            if (h->n[i] != 0xFFFFFFFFu) h->n[i]++;
            return;
        }
    }
    if (h->used == HIST) return;  // a ninth distinct address is not counted
    h->pc[h->used] = pc;
    h->n[h->used] = 1;
    h->used++;
}

void hist_dump(const PcHistogram* h, const char* what, const char* reason) {
    if (h->used == 0) return;
    std::fprintf(stderr, "post_load_probe %s (%s):", what, reason);
    for (int i = 0; i < h->used; i++) std::fprintf(stderr, " 0x%08X\u00D7%u", h->pc[i], h->n[i]);
    std::fprintf(stderr, "\n");
}

}  // namespace

void post_load_probe_set_links(const PostLoadProbeLinks* links) {
    s_links = links ? *links : kGpuLinks;
    if (!s_links.gp0_count) s_links.gp0_count = kGpuLinks.gp0_count;
}

// Arming again in mid-run drops the totals and an open stall without printing them. A count below
// 1 only clears the state, which makes post_load_probe_end() return at once.
void post_load_probe_arm(int vblanks) {
    s_probe = ProbeState{};
    s_probe.left = vblanks;
    if (vblanks < 1) return;
    // The per-cycle counters of the clock count only while the probe runs.
    bus_set_plp_cycle_diag(1);
    gl_renderer_present_probe_reset();
    // The baselines come after the presenter's counts are reset, so the first step measures only
    // what follows. Left at 0, they would make the first differences equal to the whole running
    // totals.
    s_probe.prev_gp0 = s_links.gp0_count();
    s_probe.prev_cycles = psx_cycle_count;
    s_probe.prev_counter = present_counter();
    s_probe.prev = read_counters();
}

int post_load_probe_left(void) { return s_probe.left; }

void post_load_probe_stall_pc_dump(const char* reason) { hist_dump(&s_probe.stall_pc, "stall_pcs", reason); }
void post_load_probe_live_pc_dump(const char* reason) { hist_dump(&s_probe.live_pc, "live_pcs", reason); }

void post_load_probe_end(int turbo, int reached) {
    ProbeState& p = s_probe;
    // The host frame calls this whether or not a probe is armed, so an idle probe ends here. The
    // last step enters with left at 1 and reaches the closing part below with left at 0.
    if (p.left < 1) return;
    p.i++;
    p.left--;
    uint64_t skipped = 0, swaps = 0, dirty_marks = 0;
    int forced = 0;
    // The three counts are used as amounts for this step and added to the totals as they are,
    // whereas the GP0 count is a running total and has to be subtracted first.
    gl_renderer_present_probe_take(&skipped, &swaps, &dirty_marks, &forced);
    p.skip_tot += skipped;
    p.swap_tot += swaps;
    p.dirty_tot += dirty_marks;
    const uint64_t gp0 = s_links.gp0_count();
    const uint64_t dgp0 = gp0 - p.prev_gp0;
    p.prev_gp0 = gp0;
    p.gp0_tot += dgp0;

    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    // An empty display area has nothing to test, so it is reported as 0 without asking the
    // renderer.
    const int rect_dirty = (d.width && d.height) ? gl_renderer_present_rect_dirty((int)d.display_x, (int)d.display_y,
                                                                                  (int)d.width, (int)d.height)
                                                 : 0;
    const uint64_t now = present_counter();
    const uint64_t f = present_frequency();
    // With a 10 MHz counter, a distance of 166,834 ticks gives 16.68 ms. A frequency of 0 gives
    // 0.0 instead of a division by zero.
    const double host_ms = f ? (double)(now - p.prev_counter) * 1000.0 / (double)f : 0.0;
    p.prev_counter = now;
    const uint64_t cyc = psx_cycle_count - p.prev_cycles;
    p.prev_cycles = psx_cycle_count;
    const uint32_t func = g_debug_current_func_addr;
    int exc = 0, cool = 0;
    psx_freeze_watchdog_values(&exc, &cool);
    const uint32_t live = debug_cpu_ptr ? debug_cpu_ptr->pc : 0;
    const uint32_t ra = debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0;
    const uint32_t irq_pc = psx_last_irq_check_pc();
    const uint32_t resume = psx_compiled_irq_resume_pc();
    const uint32_t tcb = psx_sched_current_tcb();
    const int unit = overlay_loader_call_unit_depth();
    const int disp = g_psx_dispatch_depth;
    // `was` is a reference to p.prev and not a copy, so the diff() calls must run before p.prev is
    // overwritten near the end of this step.
    const Counters now_c = read_counters(), &was = p.prev;
    // Unsigned subtraction stays correct across a counter wrap, but a counter set back to a lower
    // value shows up as a huge number.
    auto diff = [](uint64_t a, uint64_t b) { return (unsigned long long)(a - b); };
    cdrom_debug_state cd{};
    cdrom_debug_snapshot(&cd);
    const uint32_t sr = debug_cpu_ptr ? debug_cpu_ptr->cop0[PSX_COP0_SR] : 0;
    const uint32_t cause = debug_cpu_ptr ? debug_cpu_ptr->cop0[PSX_COP0_CAUSE] : 0;

    // One vertical blank without a GP0 command is enough to open a stall; the first one with
    // commands closes it.
    if (dgp0 == 0) {
        p.stall_run++;
        p.in_stall = 1;
        // Up to two addresses per stalled step go into this table, so its counts can add up to
        // twice stall_run. The resume address is used only when the interrupt check gave 0.
        hist_add(&p.stall_pc, irq_pc ? irq_pc : resume);
        hist_add(&p.stall_pc, func);
        hist_add(&p.live_pc, live);
    } else if (p.in_stall) {
        // The addresses in this line belong to the step that ended the stall; those seen during it
        // follow in the two dumps.
        std::fprintf(stderr,
                     "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X func=0x%08X "
                     "live=0x%08X ra=0x%08X unit=%d disp=%d)\n",
                     p.i, p.stall_run, irq_pc, resume, func, live, ra, unit, disp);
        post_load_probe_stall_pc_dump("end");
        post_load_probe_live_pc_dump("end");
        p.in_stall = 0;
        p.stall_run = 0;
        p.stall_pc = PcHistogram{};
        p.live_pc = PcHistogram{};
    }

    // A line is printed for the first 32 steps, for every fifteenth step, for stalled steps and
    // for the last one. Armed for 300 without a stall, that is 32 lines plus the 18 multiples of
    // 15 from 45 to 300, so 50 in all.
    const bool quiet = dgp0 != 0 && p.i > 32 && p.i % 15 != 0 && p.left > 0;
    if (!quiet) {
        // Values passed through diff() cover one step; registers, addresses and plp_adv_max_chunk
        // are printed as they stand. In the MIPS status word bit 0 enables interrupts and bit 10
        // is one of the mask bits, so sr=0x401 prints iec=1 and im2=1.
        std::fprintf(stderr,
                     "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X store=0x%08X "
                     "idle=0x%08X unit=%d disp=%d turbo=%d reached=%d swap=%llu skip=%llu dirty_marks=%llu force=%d "
                     "rect_dirty=%d fb=%ux%u@(%u,%u) dis=%d d24=%d gp0=%llu cd(pend=%d cmd=0x%02X dly=%d read=%d "
                     "rdly=%d xa=%d wait=%d boost=%d) exc=%d cool=%d istat=0x%X imask=0x%X vb(r=%llu d=%llu a=%llu) "
                     "tcb=0x%08X gp9f8=%d gpA48=%d dirty_blks=%llu dins=%llu dpump=%llu stores=%llu sr=0x%08X iec=%d "
                     "im2=%d cause=0x%08X cyc=%llu host_ms=%.2f chk(e=%llu fsr=%llu fn=%llu mid=%llu eval=%llu "
                     "irq=%llu) ci(unit=%llu supp=%llu none=%llu sr=%llu deliv=%llu enter=%llu) adv(n=%llu sum=%llu "
                     "max=%u svc=%llu) idle_skip(n=%llu cyc=%llu) hz(n=%llu cyc=%llu)\n",
                     p.i, live, ra, irq_pc, resume, func, g_debug_last_store_pc, dv.idle_skip_last_pc, unit, disp,
                     turbo, reached, (unsigned long long)swaps, (unsigned long long)skipped,
                     (unsigned long long)dirty_marks, forced, rect_dirty, d.width, d.height, d.display_x, d.display_y,
                     (int)d.disabled, (int)d.depth24, (unsigned long long)dgp0, (int)cd.pending_active,
                     (unsigned)cd.pending_cmd, (int)cd.pending_left, (int)cd.reading, (int)cd.read_delay,
                     cdrom_xa_stream_active(), cdrom_savestate_cd_wait_active(),
                     (int)cdrom_savestate_boost_vblanks_remaining(), exc, cool, i_stat, i_mask,
                     diff(now_c.vb_raised, was.vb_raised), diff(now_c.vb_delivered, was.vb_delivered),
                     diff(now_c.vb_acked, was.vb_acked), tcb, gp_word(0x9F8), gp_word(0xA48),
                     diff(now_c.dirty_blocks, was.dirty_blocks), diff(now_c.dirty_insns, was.dirty_insns),
                     diff(now_c.dirty_pumps, was.dirty_pumps), diff(now_c.stores, was.stores), sr, (int)(sr & 1u),
                     (int)((sr >> 10) & 1u), cause, (unsigned long long)cyc, host_ms,
                     diff(now_c.chk_entry, was.chk_entry), diff(now_c.chk_fast_sr, was.chk_fast_sr),
                     diff(now_c.chk_fast_none, was.chk_fast_none), diff(now_c.chk_total, was.chk_total),
                     diff(now_c.chk_eval, was.chk_eval), diff(now_c.chk_delivered, was.chk_delivered),
                     diff(now_c.ci_unit, was.ci_unit), diff(now_c.ci_supp, was.ci_supp),
                     diff(now_c.ci_none, was.ci_none), diff(now_c.ci_sr, was.ci_sr), diff(now_c.ci_deliv, was.ci_deliv),
                     diff(now_c.ci_enter, was.ci_enter), diff(now_c.adv_calls, was.adv_calls),
                     diff(now_c.adv_sum, was.adv_sum), bv.plp_adv_max_chunk, diff(now_c.svc_calls, was.svc_calls),
                     diff(now_c.idle_skips, was.idle_skips), diff(now_c.idle_cycles, was.idle_cycles),
                     diff(now_c.horizon_hits, was.horizon_hits), diff(now_c.horizon_cycles, was.horizon_cycles));
    }
    // Stored on quiet steps too, so a line printed after fourteen silent steps still covers only
    // its own step.
    p.prev = now_c;
    if (p.left == 0) {
        // A stall that is still open has not had its addresses printed, since the normal dump
        // waits for commands to resume.
        if (p.in_stall) {
            post_load_probe_stall_pc_dump("done-still-stalled");
            post_load_probe_live_pc_dump("done-still-stalled");
        }
        bus_set_plp_cycle_diag(0);
        std::fprintf(stderr, "post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n",
                     p.i, (unsigned long long)p.swap_tot, (unsigned long long)p.skip_tot,
                     (unsigned long long)p.dirty_tot, (unsigned long long)p.gp0_tot);
    }
}
