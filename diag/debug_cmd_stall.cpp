// Stall diagnosis: where the guest is stuck and what led there. The CD-ROM sector timing, the
// watched word's writes, the interrupt contexts and exception totals, the GPU DMA holds, the
// stack-domain changes and the last dispatches are kept by their owners whether or not a client
// asks; these commands only read them. The cycle watch is the one thing they set.
#include <cstdio>
#include <cstdlib>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/run_control.h"
#include "runtime/bus/bus_view.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/cdrom/cdrom_diag.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/sio_diag.h"
#include "runtime/exec/async_rfe.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/exec/exec_view.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/precise_slice.h"
#include "runtime/exec/safe_point.h"
#include "runtime/exec/traps.h"
#include "runtime/links/diag_links.h"
#include "runtime/links/links_view.h"

namespace {
// Turns counters and ring records held by other subsystems into JSON replies for the debug client.
// A handler reads its keys from the request line, takes the owner's running total and, for a ring,
// walks the sequence numbers upward so that entries come out oldest first. Some replies are sent
// piece by piece; the others are built in a DebugText whose size is fixed before the first record
// is written, and sent once. A table near the end ties command names to handlers. The view
// references are bound once and read again by each command, so a reply shows the values at the
// time it is built.
const LinksView& lv = links_view();
}  // namespace

namespace {
// Bound during static initialisation, so bus_view() must not rely on objects that another source
// file initialises dynamically: C++ leaves the order between files open.
const BusView& bv = bus_view();
}  // namespace

namespace {
const ExecView& xv = exec_view();
}  // namespace

namespace {

using ull = unsigned long long;

// The ring dumps pass the requested count, the records ever written and the ring size. Taking the
// smallest keeps total - n from going below zero and the walk from visiting a slot twice. For
// example, min3(64, 10, 32) gives 10, so a young ring is listed from sequence 0.
uint64_t min3(uint64_t a, uint64_t b, uint64_t c) {
    const uint64_t m = a < b ? a : b;
    return m < c ? m : c;
}

// A frame passes [lo, hi] where a bound below 0 is open.
bool frame_in(uint32_t frame, long lo, long hi) {
    const long f = static_cast<long>(frame);
    // Both ends are inclusive. With lo = 100 and hi = -1, frames from 100 upward pass; with lo =
    // 200 and hi = 100, none does.
    return (lo < 0 || f >= lo) && (hi < 0 || f <= hi);
}

// Streams the reply instead of building it in memory, so no buffer has to be sized for the number
// of records. The tail limits the sequence numbers visited, not the entries sent: overwritten
// records and those outside the LBA range still use up part of it.
void handle_cdrom_timing_dump(int32_t id, const char* line) {
    const uint64_t tail = static_cast<uint64_t>(json_get_count(line, "tail", 1024, 4096));
    const long lba_lo = json_get_num_or(line, "lba_lo", -1);
    const long lba_hi = json_get_num_or(line, "lba_hi", -1);
    const uint64_t total = cdrom_timing_total();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<ull>(total));
    bool first = true;
    // The test comes before the subtraction because the values are unsigned. With total = 5000 and
    // tail = 1024 the walk starts at 3976. With total = 10 a plain subtraction would wrap to a
    // huge number and the loop would end at once, so it starts at 0 instead.
    for (uint64_t seq = total > tail ? total - tail : 0; seq < total; ++seq) {
        CdromTimingRecord r;
        if (!cdrom_timing_record(seq, &r)) continue;  // overwritten
        // Inclusive bounds, each open when negative: lba_lo = 150 without lba_hi keeps block 150
        // and everything above it.
        if ((lba_lo >= 0 && r.block < lba_lo) || (lba_hi >= 0 && r.block > lba_hi)) continue;
        // Bits 0 to 5 become the members data, dma, pended, lost, irq_armed and intc_seen, in that
        // order. A value of 0x13 therefore reports data, dma and irq_armed as 1 and the rest as 0.
        // The shifts bind tighter than the &, so the expressions need no brackets.
        const unsigned f = r.flags;
        debug_server_send_fmt(
            "%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,\"intc\":%llu,"
            "\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,\"irq_armed\":%u,\"intc_seen\":%u}",
            first ? "" : ",", static_cast<ull>(r.seq), r.block, static_cast<unsigned>(r.frame),
            static_cast<ull>(r.scheduled), static_cast<ull>(r.service), static_cast<ull>(r.armed),
            static_cast<ull>(r.exposed), f & 1u, f >> 1 & 1u, f >> 2 & 1u, f >> 3 & 1u, f >> 4 & 1u, f >> 5 & 1u);
        // Cleared only after an entry has gone out. Doing it at the top of the loop would put a
        // comma before the first entry whenever the first record is skipped.
        first = false;
    }
    debug_server_send_line("]}\n");
}

// Collects one flat object from the exception, SIO, dirty-RAM, slice and safe-point counters, so a
// client can compare two replies and see which counters still move. It changes none of them
// itself. The window key is only echoed back and selects nothing.
void handle_freeze_check(int32_t id, const char* line) {
    const long window = json_get_count(line, "window", 256, 65536);
    uint64_t checks = 0, cooldown = 0, entries = 0, blocks = 0;
    uint32_t dispatches = 0, in_exc = 0;
    psx_get_freeze_diag(&checks, &dispatches, &in_exc, &cooldown, &entries, &blocks);
    int sio_pending = 0, card_active = 0;
    int32_t sio_countdown = 0;
    uint16_t sio_stat = 0, sio_ctrl = 0;
    sio_get_freeze_diag(&sio_pending, &sio_countdown, &sio_stat, &sio_ctrl, &card_active);
    // A reference, not a copy: the nestgate counters are read when the last part of the reply is
    // formatted.
    const PsxSafePointStats& st = xv.psx_safe_point_stats;
    DebugText t;
    // On failure the error is the whole reply and nothing is sent from t. After a successful open
    // there is no other return before debug_text_send, and the other handlers that use a DebugText
    // keep to the same pairing.
    if (!debug_text_open(&t, 8192)) return debug_server_send_error(id, "oom");
    // The object is written in three parts. The first two end in a comma and only the third closes
    // the brace, so a member added at a seam must keep that comma. Arguments are matched to the
    // format by position alone, and the ull casts make 64-bit counters fit %llu on platforms where
    // uint64_t is a different type.
    debug_text_put(&t,
                   "{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"total_checks\":%llu,"
                   "\"dispatch_count\":%u,\"in_exception\":%d,\"post_exception_cooldown\":%d,\"exception_entries\":%llu,"
                   "\"exception_reentry_blocks\":%llu,\"sio_irq_pending\":%d,\"sio_irq_countdown\":%d,"
                   "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_card_active\":%d,\"i_stat\":\"0x%08X\","
                   "\"i_mask\":\"0x%08X\",\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\","
                   "\"async_rfe_set\":%llu,\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,"
                   "\"reach_async\":\"0x%08X\",",
                   id, bv.debug_current_func_addr, bv.debug_last_store_pc, static_cast<ull>(checks), dispatches,
                   static_cast<int>(in_exc), static_cast<int>(cooldown), static_cast<ull>(entries),
                   static_cast<ull>(blocks), sio_pending, sio_countdown, sio_stat, sio_ctrl, card_active, bv.i_stat, bv.i_mask,
                   xv.async_rfe_resume_pc, bv.dirty_safe_resume_pc, static_cast<ull>(xv.async_rfe_set_count),
                   static_cast<ull>(xv.async_rfe_fire_count), static_cast<ull>(xv.sentinel_reach_dirty),
                   static_cast<ull>(xv.sentinel_reach_traps), xv.sentinel_reach_async);
    // Several members here are constants in the format text, such as fn_entry_total, paused,
    // step_count and the recent_ group; their zeros are not measurements. sio_get_irq_ring gets
    // null for both pointers because only its return value is wanted, as sio_irq_total.
    debug_text_put(&t,
                   "\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,"
                   "\"dirty_ram_guard_yields\":%llu,\"slice_fired\":%llu,\"slice_irq_taken\":%llu,"
                   "\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\",\"slice_first_insn\":\"0x%08X\","
                   "\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\",\"slice_imask\":\"0x%08X\","
                   "\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%u,\"fn_entry_total\":0,\"sio_irq_total\":%u,"
                   "\"sio_byte_seq\":%u,\"mc_max_state\":%d,\"mc_aborts\":%d,\"mc_read_done\":%d,\"tx_writes\":%d,"
                   "\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":0,\"step_count\":0,\"run_to\":0,"
                   "\"client_connected\":0,\"window\":%ld,\"recent_func_min\":\"0x00000000\","
                   "\"recent_func_max\":\"0x00000000\",\"recent_total\":0,",
                   static_cast<ull>(xv.dirty_ram_blocks_run), static_cast<ull>(xv.dirty_ram_insns_run),
                   static_cast<ull>(xv.dirty_ram_aborts), static_cast<ull>(xv.dirty_ram_guard_yields),
                   static_cast<ull>(xv.slice_fired), static_cast<ull>(xv.slice_irq_taken), xv.slice_last_block,
                   xv.slice_last_first_pc, xv.slice_last_first_insn, xv.slice_last_committed, xv.slice_last_istat,
                   xv.slice_last_imask, xv.slice_last_sr, xv.slice_entry_deliverable, sio_get_irq_ring(nullptr, nullptr),
                   sio_get_seq(), static_cast<int>(sio_get_mc_max_state()), static_cast<int>(sio_get_mc_abort_count()),
                   static_cast<int>(sio_get_mc_read_done()), static_cast<int>(sio_get_tx_writes()),
                   static_cast<ull>(bus_cycle_now()), static_cast<ull>(lv.frame_count), window);
    // The pczero members come from the execution view, and the nestgate members from the
    // safe-point statistics referenced above. The hist array is a fixed empty list.
    debug_text_put(&t,
                   "\"pczero_count\":%llu,\"pczero_addr\":\"0x%08X\",\"pczero_ra\":\"0x%08X\",\"pczero_in_exc\":%u,"
                   "\"pczero_async_rfe\":\"0x%08X\",\"pczero_dirty_safe\":\"0x%08X\",\"nestgate_depth\":%llu,"
                   "\"nestgate_rfepend\":%llu,\"nestgate_escreason\":%llu,\"nestgate_iec\":%llu,\"hist\":[]}",
                   static_cast<ull>(xv.pczero_count), xv.pczero_addr, xv.pczero_ra, xv.pczero_in_exc, xv.pczero_async_rfe,
                   xv.pczero_dirty_safe, static_cast<ull>(st.nestgate_depth), static_cast<ull>(st.nestgate_rfepend),
                   static_cast<ull>(st.nestgate_escreason), static_cast<ull>(st.nestgate_iec));
    debug_text_send(&t);
}

// Takes no keys: the reply covers the last 32 writes to the watched word, or fewer while the ring
// is still filling.
void handle_d44_ring(int32_t id, const char*) {
    DebugText t;
    if (!debug_text_open(&t, 8192)) return debug_server_send_error(id, "oom");
    // Read once into a local so that the reported total, the start of the walk and its end all
    // agree.
    const uint64_t total = bv.d44_seq;
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<ull>(total));
    // With total = 5 the walk covers sequences 0 to 4. With total = 100 it covers 68 to 99, which
    // are slots 4 to 31 and then 0 to 3.
    const uint64_t n = total < 32 ? total : 32;
    // Stopping at 7936 of 8192 bytes leaves 256 for a record begun just below the limit and for
    // the closing text. A record prints to about 200 bytes at most, so 32 of them stay under the
    // limit; it starts to matter if the record gains members, and then the newest entries are the
    // ones dropped.
    for (uint64_t seq = total - n; seq < total && t.len < 7936; ++seq) {
        // The modulus, the cap of 32 above and the length of the ring have to stay equal, or
        // sequence numbers would map to the wrong slots.
        const PsxD44Record& r = bv.d44_ring[seq % 32];
        // Comparing with the first sequence number is enough to place commas because this loop
        // skips no record. Loops with a filter count the emitted entries instead.
        debug_text_put(&t,
                       "%s{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                       "\"dma_depth\":%d,\"dma_ch\":%d,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
                       seq == total - n ? "" : ",", static_cast<ull>(r.seq), r.frame, r.old_value, r.new_value, r.pc,
                       static_cast<int32_t>(r.dma_depth), static_cast<int32_t>(r.dma_channel), r.dma_base, r.dma_bcr);
    }
    debug_text_put(&t, "]}");
    debug_text_send(&t);
}

// Lists interrupt contexts, pairing register values at entry with those at exit. The frame filter
// works only on the last count records, so finding an older frame takes a larger count as well as
// the frame bounds.
void handle_irqctx_ring(int32_t id, const char* line) {
    const long frame_lo = json_get_num_or(line, "frame_lo", -1);
    const long frame_hi = json_get_num_or(line, "frame_hi", -1);
    const uint64_t count = static_cast<uint64_t>(json_get_count(line, "count", 128, PSX_IRQCTX_RING_SIZE));
    const uint64_t total = xv.irqctx_seq;
    // When nothing has been recorded n is 0, the loop body does not run and the reply is an empty
    // list with emitted 0.
    const uint64_t n = min3(count, total, PSX_IRQCTX_RING_SIZE);
    // Beyond the guard, room for one record of the widest values and the closing text.
    const size_t guard = static_cast<size_t>(n) * 480;
    DebugText t;
    // For n = 128 the guard is 61440 bytes and the buffer 62464. The loop may start a record
    // anywhere below the guard, so the extra 1024 must hold that whole record and the tail of the
    // reply.
    if (!debug_text_open(&t, guard + 1024)) return debug_server_send_error(id, "oom");
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<ull>(total));
    int emitted = 0;
    for (uint64_t seq = total - n; seq < total && t.len < guard; ++seq) {
        const PsxIrqCtxRecord& r = xv.irqctx_ring[seq % PSX_IRQCTX_RING_SIZE];
        if (!frame_in(r.frame, frame_lo, frame_hi)) continue;
        // Several JSON names differ from the fields: take_pc is resume_candidate, real_epc is epc,
        // redirects is restore_escapes, and the _saved members are the _entry fields. Clients see
        // only the JSON names, so a field can be renamed without touching them.
        debug_text_put(&t,
                       "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\",\"cdrom_active\":%u,"
                       "\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\","
                       "\"take_pc\":\"0x%08X\",\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,"
                       "\"same_thread\":%u,\"restored\":%u,\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\","
                       "\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\",\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\","
                       "\"redirects\":%u,\"entry_sp\":\"0x%08X\",\"pump_site\":%u,\"exit_cycle\":%llu}",
                       emitted ? "," : "", static_cast<ull>(r.seq), static_cast<ull>(r.cycle_entry), r.frame, r.vblank,
                       r.word_80079d44, r.cdrom_dma_active, static_cast<int32_t>(r.dma_depth), r.sr_before, r.i_stat,
                       r.i_mask, r.resume_candidate, r.epc, r.pc_exit, r.reason_exit, r.same_thread, r.regs_restored,
                       r.v0_exit, r.v0_entry, r.v1_exit, r.v1_entry, r.ra_exit, r.ra_entry, r.restore_escapes,
                       r.sp_entry, r.pump_site, static_cast<ull>(r.cycle_exit));
        ++emitted;
    }
    // Tells the client how many entries passed the filter, which can be fewer than the count asked
    // for.
    debug_text_put(&t, "],\"emitted\":%d}", emitted);
    debug_text_send(&t);
}

// Reports running totals together with the current cycle and frame, so two replies can be
// subtracted to get rates: a source whose n grows from 100 to 160 over 60 frames was delivered
// once per frame on average.
void handle_irq_exc_stats(int32_t id, const char*) {
    // The position of a name is the index into src_deliveries and src_cycles, so the order must
    // match the owner's. Entries 0 to 10 follow the bit order of the PlayStation interrupt status
    // register; "sw" comes after them at 11.
    static const char* const kSources[12] = {"vblank", "gpu",  "cdrom", "dma", "tmr0",     "tmr1",
                                             "tmr2",   "sio0", "sio1",  "spu", "lightpen", "sw"};
    const PsxSafePointStats& st = xv.psx_safe_point_stats;
    DebugText t;
    if (!debug_text_open(&t, 2048)) return debug_server_send_error(id, "oom");
    // The deliveries member is the sequence counter of the interrupt context ring, the same number
    // irqctx_ring reports as total.
    debug_text_put(&t,
                   "{\"id\":%d,\"ok\":true,\"cycle\":%llu,\"frame\":%llu,\"deliveries\":%llu,\"exits\":%llu,"
                   "\"exc_cycles\":%llu,\"src\":{",
                   id, static_cast<ull>(bus_cycle_now()), static_cast<ull>(lv.frame_count),
                   static_cast<ull>(xv.irqctx_seq), static_cast<ull>(st.exc_exits), static_cast<ull>(st.exc_cycles));
    // No length check is needed: an entry takes at most 65 bytes, so twelve of them and the header
    // stay well inside the 2048 opened above.
    for (int i = 0; i < 12; ++i)
        debug_text_put(&t, "%s\"%s\":{\"n\":%llu,\"cyc\":%llu}", i ? "," : "", kSources[i],
                       static_cast<ull>(st.src_deliveries[i]), static_cast<ull>(st.src_cycles[i]));
    debug_text_put(&t, "}}");
    debug_text_send(&t);
}

// Asks the DMA owner for the totals only, passing null for the ring pointer; dma_hold_ring makes
// the opposite request through the same function.
void handle_dma_hold_stats(int32_t id, const char*) {
    DmaHoldStats s{};
    dma_debug_get_gpu_hold(&s, nullptr);
    // The member words is filled from the field steps, and the member steps from iterations. The
    // ring dump uses the same mapping, so the two replies can be compared, and a change to one has
    // to be made in both.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"count\":%llu,\"held_cycles\":%llu,\"host_us\":%llu,\"words\":%llu,"
        "\"steps\":%llu,\"exc_count\":%llu,\"exc_held_cycles\":%llu,\"exc_host_us\":%llu}",
        id, static_cast<ull>(lv.frame_count), static_cast<ull>(s.holds), static_cast<ull>(s.cycles),
        static_cast<ull>(s.host_us), static_cast<ull>(s.steps), static_cast<ull>(s.iterations),
        static_cast<ull>(s.exc_holds), static_cast<ull>(s.exc_cycles), static_cast<ull>(s.exc_host_us));
}

void handle_dma_hold_ring(int32_t id, const char* line) {
    const long count = json_get_num_or(line, "count", 256);
    const long frame_lo = json_get_num_or(line, "frame_lo", -1);
    const long frame_hi = json_get_num_or(line, "frame_hi", -1);
    const DmaHoldRecord* ring = nullptr;
    // One call returns the total and sets the ring pointer. The pointer is used only inside the
    // loop, which does not run when the total is 0.
    const uint64_t total = dma_debug_get_gpu_hold(nullptr, &ring);
    // The count comes straight from the request, so it is raised to at least 1 while still signed.
    // Cast first, a count of -5 would become an enormous unsigned number and select the whole
    // ring.
    const uint64_t n = min3(count < 1 ? 1 : static_cast<uint64_t>(count), total, DMA_HOLD_RING_SIZE);
    const size_t guard = static_cast<size_t>(n) * 260;
    DebugText t;
    if (!debug_text_open(&t, guard + 512)) return debug_server_send_error(id, "oom");
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<ull>(total));
    int emitted = 0;
    // A record prints to at most about 250 bytes, under the 260 allowed for each, and one started
    // just below the guard still fits in the extra 512.
    for (uint64_t seq = total - n; seq < total && t.len + 4 < guard; ++seq) {
        const DmaHoldRecord& r = ring[seq % DMA_HOLD_RING_SIZE];
        if (!frame_in(r.frame, frame_lo, frame_hi)) continue;
        debug_text_put(&t,
                       "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"held_cycles\":%u,\"words\":%u,\"steps\":%u,"
                       "\"host_us\":%u,\"kick_pc\":\"0x%08X\",\"madr\":\"0x%08X\",\"in_exc\":%u,\"still_active\":%u}",
                       emitted ? "," : "", static_cast<ull>(r.seq), static_cast<ull>(r.start_cycle), r.frame, r.cycles,
                       r.steps, r.iterations, r.host_us, r.store_pc, r.madr2, static_cast<unsigned>(r.in_exception),
                       static_cast<unsigned>(r.still_active));
        ++emitted;
    }
    debug_text_put(&t, "],\"emitted\":%d}", emitted);
    debug_text_send(&t);
}

// Lists stack-domain changes with the stack pointer before and after each. There is no frame
// filter, so every record visited is written and the comma test can use the sequence number.
void handle_sp_ring(int32_t id, const char* line) {
    const long count = json_get_num_or(line, "count", 64);
    const uint64_t total = xv.spdom_seq;
    const uint64_t n = min3(count < 1 ? 1 : static_cast<uint64_t>(count), total, PSX_SPDOM_RING_SIZE);
    // The widest record is about 180 bytes, so the list fits below the guard. Adding members means
    // raising the 200 to match.
    const size_t guard = static_cast<size_t>(n) * 200;
    DebugText t;
    if (!debug_text_open(&t, guard + 512)) return debug_server_send_error(id, "oom");
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<ull>(total));
    for (uint64_t seq = total - n; seq < total && t.len < guard; ++seq) {
        const PsxSpdomRecord& r = xv.spdom_ring[seq % PSX_SPDOM_RING_SIZE];
        debug_text_put(&t,
                       "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\",\"new_sp\":\"0x%08X\","
                       "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
                       seq == total - n ? "" : ",", static_cast<ull>(r.seq), static_cast<ull>(r.cycle), r.frame,
                       r.prev_sp, r.new_sp, r.target, r.ra, r.tcb);
    }
    debug_text_put(&t, "]}");
    debug_text_send(&t);
}

// Lists the last dispatches with target, return address and stack pointer, following the same
// clamp, guard and walk as the stack ring.
void handle_disp_ring(int32_t id, const char* line) {
    const long count = json_get_num_or(line, "count", 64);
    const uint64_t total = xv.disp_tail_seq;
    const uint64_t n = min3(count < 1 ? 1 : static_cast<uint64_t>(count), total, PSX_DISP_TAIL_SIZE);
    const size_t guard = static_cast<size_t>(n) * 130 + 56;
    DebugText t;
    if (!debug_text_open(&t, guard + 512)) return debug_server_send_error(id, "oom");
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<ull>(total));
    for (uint64_t seq = total - n; seq < total && t.len < guard; ++seq) {
        const PsxDispTailRecord& r = xv.disp_tail[seq % PSX_DISP_TAIL_SIZE];
        // The sequence number printed is the loop's own, unlike the other rings here, which print
        // the one stored in the record.
        debug_text_put(&t, "%s{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}",
                       seq == total - n ? "" : ",", static_cast<ull>(seq), static_cast<ull>(r.cycle), r.target, r.ra,
                       r.sp);
    }
    debug_text_put(&t, "]}");
    debug_text_send(&t);
}

// Arms the cycle watch and then reports it. The pc key is required and checked before anything is
// changed, so a request without it leaves an earlier watch as it was.
void handle_cyc_watch(int32_t id, const char* line) {
    uint32_t pc = 0, end = 0;
    if (!json_get_addr(line, "pc", &pc)) return debug_server_send_error(id, "cyc_watch requires pc");
    // The result is ignored because end is optional. This relies on end keeping its initial 0 when
    // the key is absent.
    json_get_addr(line, "end", &end);
    const long n = json_get_num_or(line, "n", 16);
    // The hit limit is clamped to 1 through 1024 before the cast to unsigned: 0 and -3 both become
    // 1, and 5000 becomes 1024.
    debug_server_cyc_watch_arm(pc, end, n < 1 ? 1 : n > 1024 ? 1024 : static_cast<uint32_t>(n));
    CycWatchState s;
    // Read back after arming, so the reply shows the addresses and limit the watch holds and not
    // merely those requested. The region member is 1 when the stored end is nonzero.
    debug_server_cyc_watch_state(&s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\",\"end_phys\":\"0x%08X\","
        "\"region\":%d,\"max_hits\":%u}",
        id, s.anchor_raw, s.anchor, s.end_raw, s.end, s.end ? 1 : 0, s.limit);
}

// Reads the watch without clearing it, so it can be repeated while hits come in; cyc_watch_clear
// is the command that resets it.
void handle_cyc_watch_dump(int32_t id, const char*) {
    CycWatchState s;
    debug_server_cyc_watch_state(&s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\",\"end_phys\":\"0x%08X\","
        "\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
        id, s.anchor_raw, s.anchor, s.end_raw, s.end, s.end ? 1 : 0, s.armed ? 1 : 0, s.limit, s.hits);
    // Hits are listed from slot 0 without a modulo, and the second bound keeps the index inside
    // the array whatever the hit count says.
    for (uint32_t i = 0; i < s.hits && i < CYC_WATCH_RING; ++i) {
        const CycWatchHit& h = s.ring[i];
        debug_server_send_fmt("%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", i ? "," : "", h.index, h.pc,
                              static_cast<ull>(h.cycles));
    }
    debug_server_send_line("]}");
}

void handle_cyc_watch_clear(int32_t id, const char*) {
    debug_server_cyc_watch_clear();
    send_ok(id);
}

// The strings are the command names clients send, so renaming one breaks existing clients. A new
// handler needs just a row here.
const DebugCommand kCommands[] = {
    {"cdrom_timing_dump", handle_cdrom_timing_dump},
    {"freeze_check", handle_freeze_check},
    {"d44_ring", handle_d44_ring},
    {"irqctx_ring", handle_irqctx_ring},
    {"irq_exc_stats", handle_irq_exc_stats},
    {"dma_hold_stats", handle_dma_hold_stats},
    {"dma_hold_ring", handle_dma_hold_ring},
    {"sp_ring", handle_sp_ring},
    {"disp_ring", handle_disp_ring},
    {"cyc_watch", handle_cyc_watch},
    {"cyc_watch_dump", handle_cyc_watch_dump},
    {"cyc_watch_clear", handle_cyc_watch_clear},
};

}  // namespace

// The count is computed from the table, so it follows added rows. A const object at namespace
// scope has internal linkage unless an earlier declaration says extern, so that declaration is
// what lets other files link to it.
const DebugCommandFamily kDebugStallCommands = {"stall diagnosis and interrupt, DMA and stack rings", kCommands,
                                                sizeof kCommands / sizeof kCommands[0]};
