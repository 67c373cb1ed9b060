// Interrupt, timer and DMA commands: the interrupt controller with the CPU's enable bits, the
// vertical-blank counters and video timing, the cycles to each device's next interrupt, the root
// counters, the DMA controller with the GPU list walker, the DMA trace and the CD-ROM transfers.
#include <cstdlib>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/debug_shared.h"
#include "runtime/bus/bus_view.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/bus/device_ports.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/json_out.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/timers.h"
#include "runtime/exec/exec_view.h"
#include "runtime/exec/safe_point.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/gpu/gpu_view.h"
#include "runtime/links/diag_links.h"
#include "runtime/links/links_view.h"

namespace {
// Answers debug-server requests about interrupts, timers and DMA with JSON replies. A request
// reaches its handler through the name table at the end; the handler gets the request id, which it
// hands on to the reply, and the request text to take arguments from. State comes from the shared
// views and from snapshot calls into the devices. Replies of fixed shape go out through one
// formatted send, short lists are built in a stack block, and the two ring dumps use a text block
// sized from the requested count. Both ring dumps walk sequence numbers from old to new and check
// the number stored in the slot before printing it.
const LinksView& lv = links_view();
}  // namespace

namespace {
const GpuView& gv = gpu_view();
}  // namespace

namespace {
const BusView& bv = bus_view();
}  // namespace

namespace {
const ExecView& xv = exec_view();
}  // namespace

namespace {

using ull = unsigned long long;

void handle_irq_state(int32_t id, const char*) {
    // Coprocessor 0 register 12 is the status register. With no CPU attached the value is 0, so
    // IEc, IM2 and BEV all read 0 in the reply rather than the command failing.
    const uint32_t sr = lv.debug_cpu_ptr ? lv.debug_cpu_ptr->cop0[12] : 0;
    // The three flags are bits 0, 10 and 22 of the status register: 0x00400401 gives 1 for each.
    // "pending" is the AND of status and mask, so i_stat 0x0D with i_mask 0x09 shows 0x09.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\","
        "\"cop0_sr\":\"0x%08X\",\"IEc\":%d,\"IM2\":%d,\"BEV\":%d,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}",
        id, bv.i_stat, bv.i_mask, bv.i_stat & bv.i_mask, sr, (int)(sr & 1), (int)((sr >> 10) & 1), (int)((sr >> 22) & 1),
        dma_get_dpcr(), dma_get_dicr());
}

void handle_vblank_rate(int32_t id, const char*) {
    // The counts have three owners: raises paced by cycles come from the bus, deliveries from the
    // safe point and poll-driven raises from the GPU. A gap between raises and deliveries can
    // therefore be read from one reply. The casts to ull match %llu whatever type uint64_t is on
    // the platform.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%llu,\"doff_min\":%d,"
        "\"doff_max\":%d,\"doff_cnt\":%u,\"video_standard\":\"%s\",\"vblank_cycles\":%u,\"hblank_cycles\":%u,"
        "\"lines_per_frame\":%u,\"video_standard_changes\":%u}",
        id, (ull)bv.vblank_raise_count, (ull)xv.psx_safe_point_stats.vblank_deliveries, (ull)gv.pollhack_vblank_count,
        gv.doff_min_last, gv.doff_max_last, (uint32_t)gv.doff_cnt_last, psx_video_timing_is_pal() ? "PAL" : "NTSC",
        bv.psx_vblank_cycles, bv.psx_hblank_cycles, bv.psx_lines_per_frame, psx_video_timing_generation());
}

void handle_cycles_to_next_event(int32_t id, const char*) {
    // Read once, so that the mask printed and the mask given to the four device queries are the
    // same value. cycles_to_next_event() takes no mask from here.
    const uint32_t mask = bv.i_mask;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,"
        "\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
        id, bv.i_stat, mask, cycles_to_next_event(), timers_cycles_to_irq(mask), cdrom_cycles_to_irq(mask),
        dma_cycles_to_irq(mask), sio_cycles_to_irq(mask));
}

void handle_timers_state(int32_t id, const char*) {
    uint16_t counts[3], targets[3];
    uint32_t modes[3], toggles[3], fractions[3];
    // One call fills all five arrays, indexed by counter number, before any formatting starts.
    timers_get_snapshot(counts, modes, targets, toggles, fractions);
    // An entry is about 100 characters at its longest, so three of them and the frame around them
    // stay well below 768.
    char buf[768];
    JsonOut o = json_out(buf, sizeof buf);
    o.add("{\"id\":%d,\"ok\":true,\"timers\":[", id);
    for (int ch = 0; ch < 3; ++ch)
        o.add("%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,\"frac\":%u}",
              ch ? "," : "", ch, counts[ch], modes[ch], targets[ch], (int)toggles[ch], fractions[ch]);
    o.add("]}");
    debug_server_send_text(o.buf, o.len);
}

// What a channel is still doing: the MDEC and CD-ROM transfers run on their own, the GPU list
// walks, the others complete after a delay.
void channel_progress(const DmaDebugState& s, int ch, uint32_t* active, uint32_t* words, uint32_t* cycles) {
    // Channels 0 and 1 are the two MDEC directions and 3 is the CD-ROM. The null pointer for the
    // rest sends channel 2 to the list-walk test and the others to the delayed record.
    const DmaAsyncTransfer* async = ch == 0 ? &s.mdec[0] : ch == 1 ? &s.mdec[1] : ch == 3 ? &s.cdrom : nullptr;
    // A channel whose own transfer or walk is idle falls through to its delayed record. The cycle
    // figure depends on the branch: a credit for MDEC and CD-ROM, the cycles to the next step for
    // the walk, the cycles left for a delayed completion. The walk's word count covers the current
    // node alone: node_words 5 and word_index 2 give 2 fewer, 3, while an index at or past the end
    // gives 0 instead of an unsigned wrap.
    if (async && async->active) {
        *active = 1, *words = async->remaining_words, *cycles = async->cycle_credit;
    } else if (ch == 2 && s.walk.active) {
        *active = 1, *words = s.walk.node_words > s.walk.word_index ? s.walk.node_words - s.walk.word_index : 0,
        *cycles = s.walk.cycles_to_step;
    } else {
        *active = s.delayed[ch].active, *words = s.delayed[ch].words, *cycles = s.delayed[ch].cycles_left;
    }
}

void handle_dma_state(int32_t id, const char*) {
    DmaDebugState s{};
    dma_debug_get_state(&s);
    DmaGpuOtStats ot{};
    dma_debug_get_gpu_ot_stats(&ot);
    char buf[4096];
    JsonOut o = json_out(buf, sizeof buf);
    o.add("{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id, dma_get_dpcr(),
          dma_get_dicr());
    for (int ch = 0; ch < 7; ++ch) {
        // 4096 - 192 = 3904, so an entry is started with more than 192 bytes free... its longest
        // form takes about 143.
        if (o.len >= 3904) break;
        uint32_t active = 0, words = 0, cycles = 0;
        channel_progress(s, ch, &active, &words, &cycles);
        o.add(
            "%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,\"remaining_words\":"
            "%u,"
            "\"cycles_accum\":%u}",
            ch ? "," : "", ch, s.channels[ch].madr, s.channels[ch].bcr, s.channels[ch].chcr, active, words, cycles);
    }
    // Some reply keys differ from the fields behind them: "starts_dropped" carries restarts, and
    // "words_last" and "words_max" carry the step counts.
    o.add(
        "],\"gpu_ot\":{\"starts\":%llu,\"starts_dropped\":%llu,\"completes\":%llu,\"cancels\":%llu,\"nodes_last\":%u,"
        "\"nodes_max\":%u,\"words_last\":%u,\"words_max\":%u,\"cycles_last\":%llu,\"cycles_max\":%llu,\"active\":%u}",
        (ull)ot.walks_started, (ull)ot.restarts, (ull)ot.walks_completed, (ull)ot.walks_cancelled, ot.last_nodes,
        ot.max_nodes, ot.last_steps, ot.max_steps, (ull)ot.last_cycles, (ull)ot.max_cycles, ot.walk_active ? 1u : 0u);
    // "cancel_ring_count" is the running total of cancels, not the number of entries held; the
    // loop below lists at most eight.
    o.add(
        ",\"gpu_ot_chcr\":{\"reads_total\":%llu,\"reads_in_walk\":%llu,\"cancel_ring_count\":%u,\"initiator_pc\":\"0x%"
        "08X\"},"
        "\"gpu_ot_cancels\":[",
        (ull)ot.chcr_polls, (ull)ot.polls_during_walks, (uint32_t)ot.cancel_count, ot.initiator_pc);
    const uint64_t c = ot.cancel_count;
    bool first = true;
    // The ring keeps the last eight cancels, and cancel k sits in slot k % 8. With 11 cancels k
    // runs from 3 to 10, reading slots 3 to 7 and then 0 to 2, oldest first; with none the array
    // stays empty. The length test leaves room for an entry and the closing brackets.
    for (uint64_t k = c > 8 ? c - 8 : 0; k < c && o.len <= 3903; ++k, first = false) {
        const DmaGpuOtStats::Cancel& e = ot.cancels[k % 8];
        o.add("%s{\"pc\":\"0x%08X\",\"chcr\":\"0x%08X\",\"nodes\":%u,\"words\":%u,\"cycles\":%u,\"polls\":%u}",
              first ? "" : ",", e.store_pc, e.chcr, e.nodes, e.steps, e.cycles, e.polls);
    }
    o.add("]}");
    debug_server_send_text(o.buf, o.len);
}

// Record kinds are stored as character codes; a code outside the three still yields a printable
// word, so the reply stays well formed.
const char* dma_kind_name(uint32_t kind) {
    switch (kind) {
    case 'W':
        return "write";
    case 'S':
        return "start";
    case 'C':
        return "complete";
    default:
        return "unknown";
    }
}

void handle_dma_trace_dump(int32_t id, const char* line) {
    const long count = json_get_count(line, "count", 256, DMA_TRACE_SIZE);
    const DmaTraceRecord* ring = nullptr;
    const uint64_t total = dma_debug_get_trace(&ring);
    // Budget of 512 bytes a record plus 256 for the text around them: a count of 256 gives 131328.
    const size_t cap = (size_t)count * 512 + 256;
    DebugText t{};
    uint64_t oldest = 0;
    // On false there is no block to fill and the handler just leaves. On true the block is open,
    // the reply has been started and oldest holds the first sequence number to consider.
    if (!debug_ring_reply_open(id, &t, cap, total, DMA_TRACE_SIZE, &oldest)) return;
    // Start count records before the end, but not before the oldest one held. The first comparison
    // keeps the unsigned subtraction from wrapping: total 1000 and count 256 start at 744, total
    // 100 and count 256 start at oldest.
    const uint64_t from =
        total > (uint64_t)count && total - (uint64_t)count > oldest ? total - (uint64_t)count : oldest;
    int emitted = 0;
    for (uint64_t seq = from; seq < total && t.len < cap - 512; ++seq) {
        const DmaTraceRecord& r = ring[seq % DMA_TRACE_SIZE];
        // A slot holding another sequence number does not contain the record asked for, so it is
        // passed over and "emitted" can be below the requested count.
        if (r.seq != seq) continue;
        debug_text_put(
            &t,
            "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%u,\"words\":%u,\"madr\":\"0x%08X\",\"bcr\":\"0x%"
            "08X\","
            "\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\",\"dicr_after\":\"0x%08X\","
            "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
            emitted ? "," : "", (ull)r.seq, r.frame, dma_kind_name(r.kind), r.channel, r.words, r.madr, r.bcr, r.chcr,
            r.dpcr, r.dicr_before, r.dicr_after, r.istat_before, r.istat_after, r.func, r.store_pc);
        ++emitted;
    }
    debug_text_put(&t, "],\"emitted\":%d}", emitted);
    debug_text_send(&t);
}

void handle_dma_trace_clear(int32_t id, const char*) {
    dma_debug_clear_trace();
    send_ok(id);
}

// "[" and the words as quoted hex joined by ",", then "]"; stops early, still closed, when fewer
// than 16 bytes of the block remain.
void put_words(DebugText* t, const uint32_t* ring, uint32_t count, uint32_t first_slot) {
    debug_text_put(t, "[");
    // An element takes at most 13 characters, so 16 free bytes also cover the bracket and the
    // terminator. The slot wraps at 16: a first slot of 4 reads 4 to 15, then 0 to 3.
    for (uint32_t i = 0; i < count && t->cap - t->len >= 16; ++i)
        debug_text_put(t, "%s\"0x%08X\"", i ? "," : "", ring[(first_slot + i) % 16]);
    debug_text_put(t, "]");
}

void handle_dma_cdrom_history(int32_t id, const char* line) {
    const long count = json_get_count(line, "count", 256, DMA_CD_HISTORY_SIZE);
    // A negative bound, which is also the default, switches that side of the frame filter off.
    const long frame_lo = json_get_num_or(line, "frame_lo", -1);
    const long frame_hi = json_get_num_or(line, "frame_hi", -1);
    const bool newest = json_get_num_or(line, "newest", 0) != 0;
    const DmaCdromHistoryRecord* ring = nullptr;
    const uint64_t total = dma_debug_get_cdrom_history(&ring);
    const size_t cap = (size_t)count * 1152 + 256;
    DebugText t{};
    uint64_t oldest = 0;
    if (!debug_ring_reply_open(id, &t, cap, total, DMA_CD_HISTORY_SIZE, &oldest)) return;
    uint64_t seq = oldest;
    // Without "newest" the listing begins at the oldest record held. With it, the start moves to
    // the last count records before the frame filter is applied, so total 500 and count 10 examine
    // 490 to 499 and may list fewer than 10.
    if (newest && (uint64_t)count < total && total - (uint64_t)count > oldest) seq = total - (uint64_t)count;
    int emitted = 0;
    for (; seq < total && emitted < count && t.len < cap - 1152; ++seq) {
        const DmaCdromHistoryRecord& r = ring[seq % DMA_CD_HISTORY_SIZE];
        if (r.seq != seq) continue;
        // The sign is tested before the cast because a negative bound would become a huge unsigned
        // number. Both bounds look at the starting frame; a transfer that began before frame_lo is
        // left out even if it ended inside the range.
        if (frame_lo >= 0 && r.frame_start < (uint64_t)frame_lo) continue;
        if (frame_hi >= 0 && r.frame_start > (uint64_t)frame_hi) continue;
        // The object is left open after "first_words": so that the two word arrays can be appended
        // to it.
        debug_text_put(
            &t,
            "%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\",\"final_addr\":\"0x%08X\","
            "\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\","
            "\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\",\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\","
            "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"lba\":%d,\"sector_size\":%d,\"sector_read_pos_start\":%d,"
            "\"sector_read_pos_end\":%d,\"mode\":\"0x%02X\",\"sector_available_start\":%u,"
            "\"sector_available_end\":%u,\"completed\":%u,\"first_words\":",
            emitted ? "," : "", (ull)r.seq, r.frame_start, r.frame_end, r.start_addr, r.end_addr, r.words, r.moved,
            r.bcr, r.chcr, r.dpcr, r.dicr, r.dicr_end, r.istat, r.istat_end, r.func, r.store_pc, r.cd_lba,
            r.cd_last_sector_size, r.cd_slot_pos, r.cd_slot_pos_end, r.cd_mode, r.cd_available_start,
            r.cd_available_end, r.completed);
        // A record keeps up to 16 words from each end of the transfer. After 20 words the oldest
        // of the last 16 is in slot 20 % 16 = 4, so the second array starts there; after 5 words
        // both arrays hold the same five from slot 0.
        const uint32_t kept = r.moved < 16 ? r.moved : 16;
        put_words(&t, r.first_words, kept, 0);
        debug_text_put(&t, ",\"last_words\":");
        put_words(&t, r.last_words, kept, r.moved < 16 ? 0 : r.moved % 16);
        debug_text_put(&t, "}");
        ++emitted;
    }
    debug_text_put(&t, "],\"emitted\":%d}", emitted);
    debug_text_send(&t);
}

// A new command needs a row here and a handler taking the id and the request text; handlers
// without arguments leave the text unnamed.
const DebugCommand kCommands[] = {
    {"irq_state", handle_irq_state},
    {"vblank_rate", handle_vblank_rate},
    {"cycles_to_next_event", handle_cycles_to_next_event},
    {"timers_state", handle_timers_state},
    {"dma_state", handle_dma_state},
    {"dma_trace_dump", handle_dma_trace_dump},
    {"dma_trace_clear", handle_dma_trace_clear},
    {"dma_cdrom_history", handle_dma_cdrom_history},
};

}  // namespace

// The row count is computed from the array, so adding a row needs no edit here.
const DebugCommandFamily kDebugIrqCommands = {"interrupts, timers and DMA", kCommands,
                                              sizeof kCommands / sizeof kCommands[0]};
