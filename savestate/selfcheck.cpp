// The determinism self-check. Phases: 0 off, 1 idle, 2 armed for the snapshot, 3 recording,
// 4 armed for a reload, 5 replaying. Everything runs on the emulation thread; a reload resumes
// the guest at the snapshot through the scheduler and does not return.
#include "savestate/selfcheck.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/text_guard.h"
#include "runtime/devices/cycle_scale.h"
#include "runtime/exec/idle_skip_view.h"
#include "runtime/devices/sio.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/env_switch.h"
#include "runtime/exec/env_table.h"
#include "runtime/exec/exec_view.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/ls_shadow.h"
#include "runtime/exec/neighbours.h"
#include "runtime/exec/safe_point.h"
#include "runtime/exec/scheduler.h"
#include "runtime/exec/traps.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/gte/gte.h"
#include "runtime/links/diag_links.h"
#include "runtime/links/savestate_links.h"
#include "runtime/overlay/overlay_loader.h"
#include "runtime/spu/spu.h"
#include "savestate/boot_state.h"
#include "savestate/savestate.h"
#include "savestate/savestate_internal.h"
#include "savestate/state_digest.h"

namespace {

// Records the digests and pads of a span of frames after a raw snapshot, then reloads the snapshot
// and replays the span with the same pads. psx_selfcheck_finish_frame drives the phases once per
// frame: it opens windows, records rows and compares replays, while psx_selfcheck_poll takes the
// snapshot and psx_selfcheck_flush_load starts each reload. Optional warm-up replays are not
// compared. Of the three counted ones, the first is held against the recording, the second against
// the first and the third against the second; the last comparison decides between PASS and FAIL.
// Progress lives in statics because a reload abandons the call stack.
constexpr uint32_t kMaxSpan = 120;
// How many frame boundaries phases 2 and 4 may wait for their chance. Armed at boundary 900, the
// deadline is 910 and the window is cancelled at 911.
constexpr uint32_t kArmFrames = 10;
enum {
    // The order matters: the first seven entries match the array copied in sc_capture_digests, and
    // the SIO entries must stay adjacent because one call fills them through a pointer to
    // DIG_SIO_R.
    DIG_CPU,
    DIG_CLK,
    DIG_TIM,
    DIG_RAM,
    DIG_DIRTY,
    DIG_MOD,
    DIG_CORE,
    DIG_AV,
    DIG_AUX,
    DIG_CD,
    DIG_SPAD,
    DIG_DMA,
    DIG_SIO_R,
    DIG_SIO_P,
    DIG_SIO_M,
    DIG_SIO_T,
    DIG_SIO_TAIL,
    DIG_COUNT
};

struct Row {
    PsxNetPad pads[8];
    uint32_t dig[DIG_COUNT];
};
// 8 pads of 8 bytes plus 17 digests of 4 bytes: 64 + 68 = 132.
static_assert(sizeof(Row) == 132);

// Compared parts, in report order.
const struct {
    // Index into Row::dig. The mod, core and SIO tail digests are absent from the table, so a
    // difference in those alone is not counted; core is still printed as a reference.
    int index;
    const char* name;
} kParts[] = {{DIG_CPU, "cpu"},    {DIG_CLK, "clk"},    {DIG_TIM, "tim"},    {DIG_RAM, "ram"},   {DIG_DIRTY, "dirty"},
              {DIG_AV, "av"},      {DIG_AUX, "aux"},    {DIG_CD, "cd"},      {DIG_SPAD, "spad"}, {DIG_DMA, "dma"},
              {DIG_SIO_R, "sioR"}, {DIG_SIO_P, "sioP"}, {DIG_SIO_M, "sioM"}, {DIG_SIO_T, "sioT"}};

// Single-bit masks with 1 meaning pressed; psx_selfcheck_mash_override inverts the combined word
// before use.
const uint16_t sc_mash_bits[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                   0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};

struct Options {
    uint32_t interval = 600, span = 32, prime = 1, rate = 75, seed = 12648430;
    int fault = 0, mash = 0;
};

Options s_opt;
int s_phase = 0;

// The safe point tests the flag, not the phase.
void set_phase(int phase) {
    s_phase = phase;
    g_psx_selfcheck_active = phase != 0;
}

CPUState* s_cpu = nullptr;
uint32_t s_bios_checksum, s_entry_pc;
// Boundaries count finished frames while the check is on; the next window and the deadline are
// given in the same count.
uint32_t s_boundary, s_next_window, s_window_no, s_arm_deadline;
// Owned here: filled by take_snapshot, kept through all replays of a window and released by
// free_blob.
uint8_t* s_blob = nullptr;
size_t s_blob_len = 0;
uint32_t s_snap_boundary, s_snap_csv;
uint64_t s_snap_host_frame;
// Pads noted since the last frame boundary, cleared at each one so that no input carries over into
// the next row.
PsxNetPad s_staged[8];
// s_rec is the recording. s_r1 and the arrays beside it hold the latest counted replay kept for
// comparison: the first, and after the second replay that one.
Row s_rec[kMaxSpan], s_r1[kMaxSpan];
uint32_t s_r1_gpr[kMaxSpan][32], s_r1_csv[kMaxSpan], s_r1_pc[kMaxSpan];
uint64_t s_r1_cyc[kMaxSpan];
// State right after the first counted reload, against which the later reloads are compared before
// the guest runs.
int s_post_load_r1_valid;
Row s_post_load_r1;
uint32_t s_post_load_r1_gpr[32], s_post_load_r1_pc;
uint64_t s_post_load_r1_cyc, s_post_load_r1_host_frame;
uint32_t s_pass, s_prime_left, s_replay_idx;
int s_warming, s_load_after_present;
uint32_t s_drift, s_drift_first_idx;
char s_drift_parts[128];
uint32_t s_cold_mismatches, s_cold_first_idx, s_mismatches, s_first_bad_idx;
uint32_t s_windows_pass, s_windows_fail;
uint32_t s_mash_rng, s_mash_word = 0xFFFF, s_mash_hold_left, s_mash_latched_boundary = 0xFFFFFFFFu, s_mash_edges;

uint32_t env_u32(const char* name, uint32_t def) {
    const char* v = env_get(name);
    if (!v) return def;
    // Text that is not a decimal number gives 0, and "0x20" does too; for the ranged options the
    // caller's clamp then raises it to the minimum.
    return static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
}

bool env_on(const char* name) { return env_switch_read(name, false); }

uint32_t clampu(uint32_t v, uint32_t lo, uint32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// A xorshift step. Zero would map to itself for good, so it is replaced by a fixed non-zero value;
// the same seed always yields the same sequence.
uint32_t xs(uint32_t s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s ? s : 0xA5A5A5A5u;
}

void sc_capture_digests(Row* row) {
    // The read-back form, as a snapshot stores it: registers computed on read (LZCR) would
    // otherwise differ between a running record and one just loaded.
    CPUState copy = *s_cpu;
    gte_canonicalize_cpu_state(&copy);
    // Keeps the program counter out of the digests; it is logged separately as raw_pc.
    copy.pc = 0;
    NetplayCoreDigestParts p;
    netplay_core_digest_parts(&copy, &p);
    // Must list the parts in the order of DIG_CPU to DIG_CORE, as they are copied in one block.
    const uint32_t core[7] = {p.cpu, p.clk, p.tim, p.ram, p.dirty, p.mod, p.core};
    std::memcpy(row->dig, core, sizeof core);
    row->dig[DIG_AV] = netplay_av_digest();
    row->dig[DIG_AUX] = netplay_aux_digest();
    row->dig[DIG_CD] = netplay_cdrom_digest();
    row->dig[DIG_SPAD] = netplay_spad_digest();
    row->dig[DIG_DMA] = netplay_dma_digest();
    netplay_sio_digest_parts(&row->dig[DIG_SIO_R]);
}

// Number of differing parts; their names joined by "," into out (127 characters at most).
uint32_t sc_diff_parts(const Row& a, const Row& b, char* out, size_t size) {
    uint32_t n = 0;
    out[0] = '\0';
    for (const auto& part : kParts) {
        if (a.dig[part.index] == b.dig[part.index]) continue;
        // Appends at the current end. All fourteen names with their commas take 60 characters, so
        // a 128-byte buffer holds any result.
        const size_t used = std::strlen(out);
        std::snprintf(out + used, size - used, "%s%s", n ? "," : "", part.name);
        n += 1;
    }
    return n;
}

void sc_dump_gpr_diff(const uint32_t* saved, const CPUState* cpu, const char* tag) {
    char text[512] = "";
    int n = 0;
    bool more = false;
    for (int r = 0; r < 32; ++r) {
        if (saved[r] == cpu->gpr[r]) continue;
        // Lists at most 12 registers and marks the rest with "..."; the printed n therefore stops
        // at 12. Twelve entries need at most 264 characters of the 512.
        if (n == 12) {
            more = true;
            break;
        }
        const size_t used = std::strlen(text);
        std::snprintf(text + used, sizeof text - used, "%sr%d=%08x/%08x", n ? " " : "", r, saved[r], cpu->gpr[r]);
        n += 1;
    }
    std::fprintf(stderr, "morvex: selfcheck %s gpr_diff n=%d %s%s\n", tag, n, n ? text : "(none)", more ? " ..." : "");
}

void free_blob() {
    std::free(s_blob);
    s_blob = nullptr;
    s_blob_len = 0;
}

// The interval runs from the end of a window, not its start: one ending at boundary 1000 with
// interval 600 lets the next open at 1600.
void end_window() {
    set_phase(1);
    s_next_window = s_boundary + s_opt.interval;
}

// Gives up the window but not the check: the snapshot is dropped, the overlay load freeze set on
// arming is lifted, and phase 1 waits for the next window. Pass and fail counts stay as they were.
void sc_cancel(const char* reason) {
    std::fprintf(stderr, "morvex: selfcheck win#%u aborted (%s)\n", s_window_no, reason);
    free_blob();
    overlay_loader_set_load_freeze(0);
    s_load_after_present = 0;
    s_warming = 0;
    end_window();
}

// Asks for a reload instead of doing it, because a reload does not return and finish_frame still
// has to complete. The flag makes the poll leave the work to psx_selfcheck_flush_load.
void rearm_reload() {
    set_phase(4);
    s_load_after_present = 1;
    s_arm_deadline = s_boundary + kArmFrames;
}

PsxSelfcheckPadApply s_pad_apply = nullptr;

// Used when no pad callback is installed; it serves ports 0 and 1 and ignores the rest.
void apply_direct(int port, const PsxNetPad* pad) {
    if (port < 0 || port > 1) return;
    sio_set_pad_state_slot(port, pad->buttons);
    sio_set_pad_sticks(port, pad->sticks[0], pad->sticks[1], pad->sticks[2], pad->sticks[3]);
}

void sc_apply_rows(const Row& row) {
    for (int port = 0; port < 8; ++port) {
        // Works on a copy, so the type correction below does not alter the recording. Ports
        // without a valid pad are left as they are.
        PsxNetPad p = row.pads[port];
        if (!p.valid) continue;
        if (p.type > 3) p.type = 0;
        (s_pad_apply ? s_pad_apply : apply_direct)(port, &p);
    }
}

void sc_report() {
    char drift[192];
    if (s_drift)
        std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s_drift, s_opt.span,
                      s_drift_first_idx, s_drift_parts);
    else
        std::snprintf(drift, sizeof drift, "restore-drift 0/%u", s_opt.span);
    // Only the third replay's mismatches decide the verdict; drift and cold mismatches are printed
    // for information. The totals are raised before printing and so include this window.
    if (s_mismatches) {
        s_windows_fail += 1;
        std::fprintf(stderr,
                     "morvex: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; cold(#1vs#2) "
                     "mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)",
                     s_window_no, s_mismatches, s_opt.span, s_first_bad_idx, s_cold_mismatches, s_opt.span,
                     s_cold_first_idx, drift, s_windows_pass, s_windows_fail);
    } else {
        s_windows_pass += 1;
        std::fprintf(stderr,
                     "morvex: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s "
                     "(pass=%u fail=%u)",
                     s_window_no, s_opt.span, s_opt.span, s_cold_mismatches, s_opt.span, drift, s_windows_pass,
                     s_windows_fail);
    }
    if (s_opt.mash) std::fprintf(stderr, " mash_edges=%u", s_mash_edges);
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
    // Ends the freeze begun when the window was armed; a cancelled window does the same in
    // sc_cancel.
    overlay_loader_set_load_freeze(0);
}

// Keeps this replay's row (with the recorded input) and machine for the next replay to compare.
void store_r1(uint32_t idx, Row* fresh) {
    // A fresh row carries digests but no pads, so the recorded ones are filled in before it is
    // kept.
    std::memcpy(fresh->pads, s_rec[idx].pads, sizeof fresh->pads);
    s_r1[idx] = *fresh;
    std::memcpy(s_r1_gpr[idx], s_cpu->gpr, sizeof s_cpu->gpr);
    s_r1_cyc[idx] = psx_get_cycle_count();
    s_r1_csv[idx] = interrupts_get_cycles_since_vblank();
    s_r1_pc[idx] = s_cpu->pc;
}

void replay_step() {
    const uint32_t idx = s_replay_idx;
    // The recorded pads go in before the digests are taken, at the same frame boundary where
    // recording took its own.
    sc_apply_rows(s_rec[idx]);
    Row fresh{};
    sc_capture_digests(&fresh);
    char parts[128];
    // Warm-up replays run the full span without comparing anything. With prime = 2 there are two
    // of them before the counted ones begin.
    if (s_warming) {
        s_replay_idx += 1;
        if (s_replay_idx < s_opt.span) return;
        s_prime_left -= 1;
        if (s_prime_left > 0) {
            std::fprintf(stderr, "morvex: selfcheck win#%u ambient-prime pass done (%u left)\n", s_window_no,
                         s_prime_left);
        } else {
            std::fprintf(stderr, "morvex: selfcheck win#%u ambient-prime done — starting counted resims\n",
                         s_window_no);
            s_warming = 0;
            // Zero makes the next sc_do_load reset the window's counters and start counted replay
            // 1.
            s_pass = 0;
        }
        rearm_reload();
        return;
    }
    if (s_pass == 1) {
        store_r1(idx, &fresh);
        // A difference here means that running on from a reload is not the same as the original
        // run. It counts as drift and does not fail the window.
        if (sc_diff_parts(s_rec[idx], fresh, parts, sizeof parts)) {
            if (s_drift == 0) {
                s_drift_first_idx = idx;
                std::snprintf(s_drift_parts, sizeof s_drift_parts, "%s", parts);
            }
            s_drift += 1;
        }
    } else if (s_pass == 2) {
        // Compares with the first replay, and must do so before store_r1 below replaces that row.
        // After this pass the stored rows are those of the second replay.
        if (sc_diff_parts(s_r1[idx], fresh, parts, sizeof parts)) {
            if (s_cold_mismatches == 0) {
                s_cold_first_idx = idx;
                std::fprintf(stderr, "morvex: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n", s_window_no,
                             idx, parts, s_r1_pc[idx], s_cpu->pc);
                char tag[64];
                std::snprintf(tag, sizeof tag, "win#%u cold idx=%u", s_window_no, idx);
                sc_dump_gpr_diff(s_r1_gpr[idx], s_cpu, tag);
                interrupts_log_last_vblank_irqctx(tag);
            }
            s_cold_mismatches += 1;
        }
        store_r1(idx, &fresh);
    } else if (s_pass == 3) {
        // Compares with the second replay. Each differing frame gets a line, while registers and
        // interrupt context are dumped for the first one only, as later frames often just follow
        // from it.
        if (sc_diff_parts(s_r1[idx], fresh, parts, sizeof parts)) {
            const Row& a = s_r1[idx];
            const uint64_t cyc = psx_get_cycle_count();
            std::fprintf(stderr,
                         "morvex: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x "
                         "clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu d_cyc=%lld csv=%u/%u "
                         "host_f=%llu raw_pc=%08x/%08x\n",
                         s_window_no, idx, parts, a.dig[DIG_CORE], fresh.dig[DIG_CORE], a.dig[DIG_RAM],
                         fresh.dig[DIG_RAM], a.dig[DIG_CPU], fresh.dig[DIG_CPU], a.dig[DIG_CLK], fresh.dig[DIG_CLK],
                         a.dig[DIG_AV], fresh.dig[DIG_AV], a.dig[DIG_CD], fresh.dig[DIG_CD], a.dig[DIG_SIO_T],
                         fresh.dig[DIG_SIO_T], static_cast<unsigned long long>(s_r1_cyc[idx]),
                         static_cast<unsigned long long>(cyc), static_cast<long long>(cyc - s_r1_cyc[idx]),
                         s_r1_csv[idx], interrupts_get_cycles_since_vblank(),
                         static_cast<unsigned long long>(s_frame_count), s_r1_pc[idx], s_cpu->pc);
            if (s_mismatches == 0) {
                s_first_bad_idx = idx;
                char tag[48];
                std::snprintf(tag, sizeof tag, "win#%u idx=%u", s_window_no, idx);
                sc_dump_gpr_diff(s_r1_gpr[idx], s_cpu, tag);
                interrupts_log_last_vblank_irqctx(tag);
            }
            s_mismatches += 1;
        }
    }
    s_replay_idx += 1;
    if (s_replay_idx < s_opt.span) return;
    // The report comes first because it also lifts the load freeze; then the snapshot is released
    // and the window closed.
    if (s_pass == 3) {
        sc_report();
        free_blob();
        end_window();
        return;
    }
    if (s_pass == 1 && s_opt.fault) {
        // Flips one bit in the stored RAM digest of the middle frame, index 16 for a span of 32.
        // The second replay then reports a cold mismatch there and stores its own row over it.
        s_r1[s_opt.span / 2].dig[DIG_RAM] ^= 1u;
        std::fprintf(stderr, "morvex: selfcheck win#%u fault injected idx=%u\n", s_window_no, s_opt.span / 2);
    }
    rearm_reload();
}

// An address qualifies if it is word-aligned, dispatchable and not one of the listed vectors.
bool snapshot_pc_ok(uint32_t pc) {
    if ((pc & 3u) || !psx_is_dispatchable(pc) || pc == 0xBFC00180u || pc == 0x80000000u || pc == 0x80000080u)
        return false;
    // Accepts 0xBFC00000 to 0xBFCFFFFF directly, since the RAM limits below do not apply to this
    // range.
    if ((pc >> 20) == 0xBFCu) return true;
    // Drops the segment bits, so 0x80010000 is tested as 0x00010000. The first 4 KiB are refused:
    // 0x80000F00 becomes 0xF00, below 0x1000.
    const uint32_t phys = pc & 0x1FFFFFFCu;
    return phys >= 0x1000u && phys < g_psx_ram_size;
}

void take_snapshot(CPUState* cpu, uint32_t hint) {
    // In order of preference, with the poll's hint first; the first usable address wins.
    const uint32_t candidates[] = {hint, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc(), cpu->gpr[31], cpu->pc};
    uint32_t pc = 0;
    for (uint32_t c : candidates)
        if (snapshot_pc_ok(c)) {
            pc = c;
            break;
        }
    // Without a usable address the phase stays at 2, so the next poll tries again until the
    // deadline cancels the window.
    if (!pc) return;
    CPUState copy = *cpu;
    // The chosen address goes into a copy; the running CPU record is not changed by taking a
    // snapshot.
    copy.pc = pc;
    free_blob();
    if (!boot_state_save_buffer_raw(&copy, s_bios_checksum, s_entry_pc, &s_blob, &s_blob_len)) {
        // Cleared before cancelling so that free_blob does not release whatever a failed save left
        // in the pointer.
        s_blob = nullptr;
        sc_cancel("snap save failed");
        return;
    }
    s_snap_boundary = s_boundary;
    // This count and the host frame number are kept beside the blob because sc_do_load puts them
    // back by hand.
    s_snap_csv = interrupts_get_cycles_since_vblank();
    s_snap_host_frame = s_frame_count;
    set_phase(3);
    std::fprintf(stderr, "morvex: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n",
                 s_window_no, s_boundary, pc, s_blob_len, s_opt.span, s_snap_csv,
                 static_cast<unsigned long long>(s_frame_count), pc != hint ? " (picked)" : "");
}

void sc_do_load(CPUState* cpu, const char* via) {
    if (!cpu) {
        sc_cancel("load with null cpu");
        return;
    }
    if (!s_blob) {
        sc_cancel("no snap blob");
        return;
    }
    s_load_after_present = 0;
    PsxKernelBlessStats kb{};
    psx_kernel_bless_stats(&kb);
    // Printed before the load, while the values still show what the previous pass left behind;
    // comparing these lines between passes helps to find state that a reload does not restore. A
    // warm-up shows as pass 0.
    std::fprintf(stderr,
                 "morvex: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x "
                 "irq_chk_pc=%08x irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu "
                 "ls_sup=%d ls_mode=%d idle_skip=%d ovl=%d txt_div=%u kb_clean=%llu kb_mism=%llu\n",
                 s_window_no, s_warming ? 0 : static_cast<int>(s_pass + 1), via, g_dirty_safe_resume_pc,
                 psx_compiled_irq_resume_pc(), psx_last_irq_check_pc(),
                 static_cast<unsigned long long>(psx_last_irq_check_cycle()),
                 static_cast<unsigned long long>(psx_interrupt_total_checks()), psx_interrupt_fast_maintenance(),
                 g_dirty_ram_code_gen, static_cast<unsigned long long>(g_guest_store_count),
                 static_cast<unsigned long long>(exec_view().irqctx_seq), static_cast<int>(g_ls_suppress_record),
                 static_cast<int>(g_ls_mode), idle_skip_view().idle_skip_enabled, overlay_loader_registered_count(),
                 dirty_ram_text_diverged_pages(), static_cast<unsigned long long>(kb.equal),
                 static_cast<unsigned long long>(kb.differ));
    if (!boot_state_load_buffer(s_blob, s_blob_len, s_bios_checksum, s_entry_pc, cpu)) {
        sc_cancel("snap load failed");
        return;
    }
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    // Set after the interrupt resync, so the snapshot's count is the one that stays in force.
    interrupts_set_cycles_since_vblank(s_snap_csv);
    // Puts the host frame counter back too, so that each replay starts from the same number.
    s_frame_count = s_snap_host_frame;
    overlay_loader_clear_lazy_miss();
    spu_cd_audio_reset();
    savestate_frontend_rb_snap_loaded();
    // The resume below does not come back to the caller, so the present state has to be settled
    // before it.
    gpu_vblank_release_present_flush_guard();
    gpu_vblank_clear_deferred_present();
    s_replay_idx = 0;
    s_cpu = cpu;
    if (s_warming) {
        set_phase(5);
        std::fprintf(stderr, "morvex: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", s_window_no,
                     cpu->pc, s_opt.span, via);
        // Does not return; what follows is for counted replays.
        psx_scheduler_resume_at(cpu->pc);
    }
    // Counters are cleared at the first counted reload and then build up over the three replays of
    // the window.
    if (s_pass == 0) {
        s_drift = s_drift_first_idx = 0;
        s_drift_parts[0] = '\0';
        s_cold_mismatches = s_cold_first_idx = 0;
        s_mismatches = s_first_bad_idx = 0;
        s_post_load_r1_valid = 0;
    }
    s_pass += 1;
    set_phase(5);
    Row row{};
    // Digests taken before the guest runs separate two causes: a mismatch here lies in the reload,
    // one that shows up only in later rows lies in the execution.
    sc_capture_digests(&row);
    const uint64_t cyc = psx_get_cycle_count();
    if (s_pass == 1) {
        s_post_load_r1 = row;
        s_post_load_r1_valid = 1;
        std::memcpy(s_post_load_r1_gpr, cpu->gpr, sizeof cpu->gpr);
        s_post_load_r1_pc = cpu->pc;
        s_post_load_r1_cyc = cyc;
        s_post_load_r1_host_frame = s_frame_count;
        std::fprintf(stderr,
                     "morvex: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x cpu=%08x "
                     "clk=%08x cyc=%llu host_f=%llu ovl=%d freeze=%d\n",
                     s_window_no, cpu->pc, s_opt.span, row.dig[DIG_CORE], row.dig[DIG_RAM], row.dig[DIG_CPU],
                     row.dig[DIG_CLK], static_cast<unsigned long long>(cyc),
                     static_cast<unsigned long long>(s_frame_count), overlay_loader_registered_count(),
                     overlay_loader_load_frozen());
    } else if (s_post_load_r1_valid) {
        char parts[128];
        const uint32_t n = sc_diff_parts(s_post_load_r1, row, parts, sizeof parts);
        const Row& a = s_post_load_r1;
        std::fprintf(stderr,
                     "morvex: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s core=%08x/%08x "
                     "ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu ovl=%d freeze=%d\n",
                     s_window_no, static_cast<int>(s_pass), cpu->pc, s_opt.span, n ? "MISMATCH" : "MATCH",
                     n ? parts : "-", a.dig[DIG_CORE], row.dig[DIG_CORE], a.dig[DIG_RAM], row.dig[DIG_RAM],
                     a.dig[DIG_CPU], row.dig[DIG_CPU], a.dig[DIG_CLK], row.dig[DIG_CLK],
                     static_cast<unsigned long long>(s_post_load_r1_cyc), static_cast<unsigned long long>(cyc),
                     static_cast<unsigned long long>(s_post_load_r1_host_frame),
                     static_cast<unsigned long long>(s_frame_count), overlay_loader_registered_count(),
                     overlay_loader_load_frozen());
        char tag[48];
        if (n) {
            std::snprintf(tag, sizeof tag, "win#%u post_load", s_window_no);
            sc_dump_gpr_diff(s_post_load_r1_gpr, cpu, tag);
        } else if (std::memcmp(s_post_load_r1_gpr, cpu->gpr, sizeof cpu->gpr) != 0) {
            std::snprintf(tag, sizeof tag, "win#%u post_load_gpr", s_window_no);
            sc_dump_gpr_diff(s_post_load_r1_gpr, cpu, tag);
        }
        if (cpu->pc != s_post_load_r1_pc)
            std::fprintf(stderr, "morvex: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", s_window_no, cpu->pc,
                         s_post_load_r1_pc);
    }
    psx_scheduler_resume_at(cpu->pc);
}

}  // namespace

// The check stays in phase 0 unless PSX_RB_SELFCHECK is on and the HLE scheduler is enabled,
// because reloads resume the guest through that scheduler.
void psx_selfcheck_init(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc) {
    if (!env_on("PSX_RB_SELFCHECK")) return;
    if (!psx_hle_scheduler_enabled()) {
        std::fprintf(stderr, "morvex: selfcheck disabled — requires the HLE scheduler (rewind longjmp)\n");
        return;
    }
    s_cpu = cpu;
    s_bios_checksum = bios_checksum;
    s_entry_pc = entry_pc;
    s_opt = Options{};
    const uint32_t interval = env_u32("PSX_RB_SELFCHECK_INTERVAL", 600);
    s_opt.interval = clampu(interval, 120, 1000000);
    // The upper limit is the size of the row arrays, so the span must not be raised without
    // kMaxSpan. A setting of 500 becomes 120 and 1 becomes 4.
    s_opt.span = clampu(env_u32("PSX_RB_SELFCHECK_SPAN", 32), 4, kMaxSpan);
    s_opt.fault = env_on("PSX_RB_SELFCHECK_FAULT");
    s_opt.prime = clampu(env_u32("PSX_RB_SELFCHECK_PRIME", 1), 0, 4);
    s_opt.mash = env_on("PSX_RB_SELFCHECK_MASH");
    s_opt.rate = clampu(env_u32("PSX_RB_SELFCHECK_MASH_RATE", 75), 1, 100);
    s_opt.seed = env_u32("PSX_RB_SELFCHECK_MASH_SEED", 12648430);
    if (s_opt.seed == 0) s_opt.seed = 1;
    s_mash_rng = s_opt.seed;
    s_mash_word = 0xFFFF;
    s_mash_hold_left = 0;
    s_mash_latched_boundary = 0xFFFFFFFFu;
    s_mash_edges = 0;
    set_phase(1);
    // No window opens before boundary 900, whatever the interval; the interval applies from the
    // end of the first window on.
    s_next_window = 900;
    if (psx_idle_skip_is_enabled()) {
        // Switched off for as long as the program runs: no code here turns it back on after a
        // window.
        idle_skip_set_enabled(0);
        std::fprintf(stderr, "morvex: selfcheck — idle_skip forced off\n");
    }
    std::fprintf(stderr, "morvex: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n",
                 s_opt.interval, s_opt.span, s_opt.fault, s_opt.prime, s_opt.mash, s_opt.rate, s_opt.seed);
}

void psx_selfcheck_set_pad_apply(PsxSelfcheckPadApply apply) { s_pad_apply = apply; }

extern "C" int psx_selfcheck_enabled(void) { return s_phase != 0; }
// These queries compare against phase thresholds, so the numeric order of the phases is part of
// their meaning: 2 and up holds back presenting, 3 and up locks input, 4 and up takes input from
// the recording. A new phase has to fit this order.
int psx_selfcheck_resim_active(void) { return s_phase >= 3; }
int psx_selfcheck_input_locked(void) { return s_phase >= 3; }
int psx_selfcheck_replay_input(void) { return s_phase >= 4; }
int psx_selfcheck_defer_present(void) { return s_phase >= 2; }

void psx_selfcheck_note_pad(int port, const PsxNetPad* pad) {
    // Pads are also collected in phase 2, because the snapshot can fall in the middle of a frame
    // whose pads were noted before it; they belong to the first recorded row.
    if ((s_phase != 2 && s_phase != 3) || port < 0 || port > 7 || !pad) return;
    s_staged[port] = *pad;
    s_staged[port].valid = 1;
}

int psx_selfcheck_mash_override(PsxNetPad* pad) {
    // Made-up input is supplied while idle, armed or recording. Replays (phases 4 and 5) get what
    // was recorded instead.
    if (!s_opt.mash || s_phase < 1 || s_phase > 3 || !pad) return 0;
    // One draw per frame boundary; further calls within the frame, for instance for another port,
    // get the same word. The starting value 0xFFFFFFFF makes the first call draw.
    if (s_boundary != s_mash_latched_boundary) {
        s_mash_latched_boundary = s_boundary;
        const uint32_t before = s_mash_word;
        if (s_mash_hold_left > 0) {
            s_mash_hold_left -= 1;
        } else {
            const uint32_t g = xs(s_mash_rng);
            // A press is drawn in rate percent of cases: at 75, remainders 0 to 74 press and 75 to
            // 99 release.
            if (g % 100 < s_opt.rate) {
                const uint32_t l = xs(g);
                // Adds 0 to 2 further buttons to the first one. Repeated picks merge, so one to
                // three different bits result.
                const uint32_t n = l % 3;
                uint32_t t = xs(l);
                uint32_t buttons = sc_mash_bits[t % 12];
                for (uint32_t i = 0; i < n; ++i) {
                    t = xs(t);
                    buttons |= sc_mash_bits[t % 12];
                }
                const uint32_t v = xs(t);
                if (v % 100 < 8) buttons |= 0x0008;
                // In the pad word a pressed button is a cleared bit: buttons 0x0050 give 0xFFAF,
                // and 0xFFFF means nothing pressed.
                s_mash_word = ~buttons & 0xFFFFu;
                s_mash_rng = xs(v);
                // Held for 1 to 3 boundaries beyond this one, so a press lasts 2 to 4 frames; a
                // release below lasts 1 to 3.
                s_mash_hold_left = s_mash_rng % 3 + 1;
            } else {
                const uint32_t d = xs(g);
                s_mash_word = 0xFFFF;
                s_mash_rng = d;
                s_mash_hold_left = d % 3;
            }
        }
        // Counts changes of the word; drawing the same word again is no edge.
        if (s_mash_word != before) s_mash_edges += 1;
    }
    pad->buttons = static_cast<uint16_t>(s_mash_word);
    return 1;
}

void psx_selfcheck_finish_frame(int no_new_window) {
    if (s_phase == 0) return;
    // Netplay switches the check off for good, since phase 1 is entered again only from a running
    // window or from psx_selfcheck_init.
    if (psx_netplay_active()) {
        std::fprintf(stderr, "morvex: selfcheck off (netplay active)\n");
        free_blob();
        overlay_loader_set_load_freeze(0);
        set_phase(0);
        return;
    }
    if (s_phase == 5) psx_scheduler_top_level_resume_clear();
    const uint32_t before = s_boundary;
    s_boundary += 1;
    switch (s_phase) {
    case 1:
        // no_new_window holds back only the opening; a window already under way goes on. A pending
        // user save or load also delays the start.
        if (!no_new_window && s_boundary >= s_next_window && fntrace_is_game_started() && !gpu_display_is_depth24() &&
            !savestate_pending()) {
            s_window_no += 1;
            std::memset(s_staged, 0, sizeof s_staged);
            // Overlay loading stays frozen from arming until the report, a cancel or the netplay
            // shutdown, so the recording and its replays share one freeze period.
            overlay_loader_set_load_freeze(1);
            set_phase(2);
            s_arm_deadline = s_boundary + kArmFrames;
        }
        break;
    case 2:
        // Leaves only the pads of the current frame for the first recorded row while the snapshot
        // is still awaited.
        std::memset(s_staged, 0, sizeof s_staged);
        if (s_boundary > s_arm_deadline) sc_cancel("no BB-edge save opportunity");
        break;
    case 3: {
        // A user's save or load takes precedence: the window is dropped, not paused.
        if (savestate_pending()) {
            sc_cancel("user savestate during record");
            break;
        }
        // Index of the frame just finished. With a snapshot at boundary 900 the first frame has
        // before = 900 and i = 0; for a span of 32 the last has i = 31, and s_boundary = 932 then
        // ends the recording.
        const uint32_t i = before - s_snap_boundary;
        if (i < s_opt.span) {
            std::memcpy(s_rec[i].pads, s_staged, sizeof s_staged);
            sc_capture_digests(&s_rec[i]);
        }
        std::memset(s_staged, 0, sizeof s_staged);
        if (s_boundary - s_snap_boundary >= s_opt.span) {
            s_pass = 0;
            s_prime_left = s_opt.prime;
            // With prime = 0 the first reload already starts counted replay 1.
            s_warming = s_opt.prime != 0;
            rearm_reload();
        }
        break;
    }
    case 4:
        if (s_boundary > s_arm_deadline) sc_cancel("no BB-edge load opportunity");
        break;
    case 5:
        if (savestate_pending()) {
            sc_cancel("user savestate during replay");
            break;
        }
        if (s_replay_idx >= s_opt.span) {
            end_window();
            break;
        }
        replay_step();
        break;
    default:
        break;
    }
}

extern "C" void psx_selfcheck_poll(CPUState* cpu, uint32_t hint) {
    if (!cpu) return;
    if (s_phase == 2) {
        take_snapshot(cpu, hint);
    } else if (s_phase == 4 && !s_load_after_present) {
        sc_do_load(cpu, "poll");
    }
}

void psx_selfcheck_flush_load(void) {
    // Takes no CPU argument, so it uses the record remembered by psx_selfcheck_init or the last
    // reload. When a reload is due and succeeds, this call does not return.
    if (s_phase == 4 && s_load_after_present) sc_do_load(s_cpu, "present");
}
