// DMA controller: registers, channel starts, paced and delayed transfers, completion and
// the DICR interrupt, distances for the device service, host writes and the snapshot.
#include "runtime/devices/dma.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/device_ports.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/mmio.h"
#include "runtime/bus/snap_stream.h"
#include "runtime/bus/text_guard.h"
#include "runtime/devices/dma_internal.h"
#include "runtime/devices/mdec.h"
#include "runtime/links/diag_links.h"
#include "runtime/spu/audio_trace.h"
#include "runtime/spu/spu.h"


namespace dma_detail {
// Registers, paced transfers, the GPU list walk and delayed completions all live here. A snapshot
// restore leaves the per-channel initiator PCs as they were, since the section does not carry
// them.
DmaState g_dma;
}

using namespace dma_detail;

namespace {

constexpr uint32_t kRegBase = 0x1F801080u;
constexpr uint32_t kDpcr = 0x1F8010F0u;
constexpr uint32_t kDicr = 0x1F8010F4u;
// 0x80000 words are 2 MB. The limit only decides whether a message is printed; it does not shorten
// a transfer.
constexpr uint64_t kSaneWords = 0x80000u;
// Cycles of credit spent per word, indexed by channel: 1 for MDEC input, 14 for MDEC output.
constexpr uint32_t kMdecCost[2] = {1, 14};
// About two frames of cycles.
constexpr uint32_t kMaxCredit = 1u << 20;

// dma_init does not clear this, so the message appears once per process, not once per reset.
bool s_insane_logged = false;

// Forces word alignment and wraps into RAM. With a RAM mask of 0x1FFFFF, 0x80200004 becomes 0x4.
// The loops pass each stepped address through here, so running off either end of RAM continues at
// the other.
inline uint32_t ram_addr(uint32_t a) { return a & g_psx_ram_mask & 0x7FFFFCu; }
// Bit 1 of CHCR selects descending addresses. The step is then -4 as an unsigned value, which
// relies on 32-bit wraparound when it is added to an address.
inline uint32_t step_of(uint32_t ch) { return (g_dma.channels[ch].chcr & 2u) ? (uint32_t)-4 : 4u; }
inline uint32_t sync_mode(uint32_t ch) { return (g_dma.channels[ch].chcr >> 9) & 3u; }
inline bool from_ram(uint32_t ch) { return (g_dma.channels[ch].chcr & 1u) != 0; }
inline uint32_t umin(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Words of a transfer: BCR low (0 = 65,536), times the block count (0 = 1) in block mode.
uint64_t transfer_words(uint32_t ch) {
    const uint32_t bcr = g_dma.channels[ch].bcr;
    const uint32_t low = bcr & 0xFFFFu;
    // A zero count on the CD-ROM channel means the drive's sector size, not 65,536 words, and this
    // return also bypasses the block count.
    if (ch == 3 && low == 0) return cdrom_dma_sector_word_count();
    uint64_t n = low ? low : 0x10000u;
    // Only mode 1 multiplies. BCR 0x00040010 gives 4 * 16 = 64 words in block mode and 16 words in
    // the other modes.
    if (sync_mode(ch) == 1) {
        const uint32_t blocks = bcr >> 16;
        n *= blocks ? blocks : 1u;
    }
    return n;
}

// A count beyond RAM is not a reason to stop the machine: the hardware keeps going with
// the address wrapping inside RAM. Say so once.
void check_transfer_length(uint32_t ch, uint64_t words) {
    if (words <= kSaneWords || s_insane_logged) return;
    s_insane_logged = true;
    const DmaChannelRegs& r = g_dma.channels[ch];
    std::fprintf(stderr, "DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)\n", (int)ch,
                 (unsigned)words, r.madr, r.bcr, r.chcr);
}

void set_current(uint32_t ch, uint32_t madr) {
    // Describes the transfer now touching memory. Most word loops refresh madr before each access,
    // and ch goes back to -1 once the channel stops moving data.
    g_dma_transfer.ch = (int32_t)ch;
    g_dma_transfer.madr = madr;
    g_dma_transfer.bcr = g_dma.channels[ch].bcr;
}

void arm_delayed(uint32_t ch, uint32_t words, uint32_t cycles) {
    // The data has already moved when this is armed. The channel stays busy until dma_advance has
    // counted the cycles down and calls complete_transfer.
    g_dma.delayed_complete[ch] = DmaDelayedCompletion{1, words, cycles};
    g_diag_links.event_ring_record_aux(9, (uint8_t)(17 + ch), cycles);
}

void finish_async_mdec_transfer(uint32_t ch, uint32_t addr, uint32_t total) {
    if (ch == 0)
        mdec_debug_dma_in_end(addr, total);
    else
        mdec_debug_dma_out_end(addr, total);
    // The records are cleared before completion, so the channel already counts as idle when the
    // interrupt is raised. The total comes in by value because its record is wiped here.
    g_dma.mdec_async[ch] = DmaAsyncTransfer{};
    g_dma.delayed_complete[ch] = DmaDelayedCompletion{};
    complete_transfer(ch);
}

void start_mdec(uint32_t ch, uint64_t words, uint32_t addr) {
    DmaAsyncTransfer& t = g_dma.mdec_async[ch];
    // Starting a channel that is still running changes nothing: the first transfer keeps its
    // counts and credit. No data moves here either; advance_mdec_channel does that as cycles pass,
    // working from the channel's MADR.
    if (t.active) return;
    t = DmaAsyncTransfer{};
    t.active = 1;
    t.total_words = t.remaining_words = (uint32_t)words;
    if (ch == 0)
        mdec_debug_dma_in_start(addr);
    else
        mdec_debug_dma_out_start(addr);
    t.started = 1;
}

void run_gpu_block(uint64_t count, uint32_t addr) {
    DmaChannelRegs& r = g_dma.channels[2];
    const uint32_t start = addr;
    const uint32_t step = step_of(2);
    uint64_t words = 0;
    if (from_ram(2)) {
        // Block mode multiplies the raw BCR halves again, so a zero half yields no words here,
        // although transfer_words reads it as 65,536 words or one block.
        words = sync_mode(2) == 1 ? (uint64_t)(r.bcr >> 16) * (r.bcr & 0xFFFFu) : count;
        for (uint64_t k = 0; k < words; ++k) {
            g_dma_transfer.madr = addr;
            const uint32_t w = psx_read_word(addr);
            // The GPU is told the source address before it gets the word, so the two calls must
            // stay paired and in this order.
            g_psx_device_ops.gpu_set_gp0_source(addr);
            g_psx_device_ops.gpu_write_gp0(w);
            addr = ram_addr(addr + step);
        }
    } else if (sync_mode(2) == 1) {
        words = (uint64_t)(r.bcr >> 16) * (r.bcr & 0xFFFFu);
        for (uint64_t k = 0; k < words; ++k) {
            g_dma_transfer.madr = addr;
            psx_write_word(addr, g_psx_device_ops.gpu_read_gpuread());
            addr = ram_addr(addr + step);
        }
    } else {
        complete_transfer(2);  // other modes to RAM move nothing
        return;
    }
    // Reached only in block mode with a zero BCR half. Nothing was moved, so the channel completes
    // at once with no delay to count.
    if (words == 0) {
        r.madr = start;
        complete_transfer(2);
        return;
    }
    r.madr = addr;
    // All words have been moved by now. Outside a render pass the completion is put off by one
    // cycle per word, so 64 words finish 64 cycles later; inside one it happens immediately.
    if (g_psx_render_pass_active)
        complete_transfer(2);
    else
        arm_delayed(2, (uint32_t)words, words > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)words);
}

void start_cdrom(uint64_t words, uint32_t addr) {
    DmaChannelRegs& r = g_dma.channels[3];
    if (from_ram(3)) {
        r.chcr &= ~(kBusy | kTrigger);  // the drive takes no data: refused, no completion
        return;
    }
    DmaAsyncTransfer& t = g_dma.cdrom_async;
    // A repeated start while sectors are still arriving is ignored, so the running transfer's
    // counts and history entry survive.
    if (t.active) return;
    t = DmaAsyncTransfer{};
    t.active = 1;
    t.total_words = t.remaining_words = (uint32_t)words;
    // MADR advances as words arrive, so the original address is kept apart for the log and the
    // overlay capture at the end.
    t.start_addr = addr;
    cd_history_open(addr, (uint32_t)words);
    // Possible only when the drive reports a sector size of zero words. The transfer must end
    // here, because a live one with nothing left to move would not be seen by async_live.
    if (words == 0) {
        cd_history_close(addr);
        t = DmaAsyncTransfer{};
        g_dma.delayed_complete[3] = DmaDelayedCompletion{};
        complete_transfer(3);
    }
}

void run_spu(uint64_t words, uint32_t addr) {
    DmaChannelRegs& r = g_dma.channels[4];
    const uint32_t start = addr;
    const uint32_t step = step_of(4);
    const bool out = from_ram(4);
    // The SPU gets or gives the whole transfer at once; only the completion is spread over time.
    for (uint64_t k = 0; k < words; ++k) {
        g_dma_transfer.madr = addr;
        if (out)
            spu_dma_write(psx_read_word(addr));
        else
            psx_write_word(addr, spu_dma_read());
        addr = ram_addr(addr + step);
    }
    audio_trace_event(out ? 8 : 11, (int32_t)words, start);
    r.madr = addr;
    if (g_psx_render_pass_active) {
        complete_transfer(4);
        return;
    }
    // Each word costs 48 cycles, so 16 words complete after 768. 89,478,486 is the smallest count
    // whose product no longer fits in 32 bits, hence the saturated delay from there on.
    const uint32_t cycles = words >= 89478486ull ? 0xFFFFFFFFu : (uint32_t)(words * 48u);
    arm_delayed(4, (uint32_t)words, cycles);
}

void run_parallel_port(uint64_t words, uint32_t addr) {
    const uint32_t step = step_of(5);
    const bool out = from_ram(5);
    // The port takes zeros in and drops what goes out, so once a transfer has been round all of
    // RAM the rest only repeats it: a block count of billions must not hold the host that long.
    const uint64_t ring = ((uint64_t)(g_psx_ram_mask & 0x7FFFFCu) >> 2) + 1;
    const uint32_t start = addr;
    for (uint64_t k = 0; k < words && k < ring; ++k) {
        g_dma_transfer.madr = addr;
        if (out)
            (void)psx_read_word(addr);
        else
            psx_write_word(addr, 0);
        addr = ram_addr(addr + step);
    }
    // MADR must end where the full count would have left it, not where the shortened loop stopped.
    // With a ring of 524,288 words, 524,290 ascending words end 8 bytes past the start. A
    // descending step works too, because the product is cut to 32 bits.
    if (words > ring) addr = ram_addr(start + (uint32_t)(words * step));
    g_dma.channels[5].madr = addr;
    complete_transfer(5);
}

// Builds an empty ordering table downwards whatever direction CHCR selects: each entry links to
// the word below and the last one holds the end marker. MADR 0x1000 with a count of 4 links 0x1000
// to 0xFFC, 0xFFC to 0xFF8 and 0xFF8 to 0xFF4, then writes 0xFFFFFF at 0xFF4. MADR itself is left
// unchanged.
void run_ot_clear() {
    const DmaChannelRegs& r = g_dma.channels[6];
    uint32_t n = r.bcr & 0xFFFFu;
    if (n == 0) n = 0x10000u;
    uint32_t a = ram_addr(r.madr);
    for (uint32_t k = 1; k < n; ++k) {
        g_dma_transfer.madr = a;
        // The link is a 24-bit address and is not wrapped to the RAM size, whereas the address
        // written next is: from 0 the link reads 0xFFFFFC.
        const uint32_t below = (a - 4u) & 0xFFFFFCu;
        psx_write_word(a, below);
        a = ram_addr(a - 4u);
    }
    g_dma_transfer.madr = a;
    psx_write_word(a, 0xFFFFFFu);
    complete_transfer(6);
}

// Starts a channel that is both busy and enabled. Block GPU, SPU, parallel port and table-clear
// transfers move their data before this returns, while MDEC, CD-ROM and linked-list ones are only
// set up here and progress in dma_advance.
void try_execute(uint32_t ch) {
    DmaChannelRegs& r = g_dma.channels[ch];
    if (!(r.chcr & kBusy) || !channel_enabled(ch)) return;
    r.chcr &= ~kTrigger;
    // DICR and I_STAT are sampled before the start, because a channel that completes inside the
    // switch may change both before anyone could compare them.
    const uint32_t dicr_before = dicr_read_value();
    const uint32_t istat_before = i_stat;
    // Bit 0 set with sync mode 2, that is, from RAM as a linked list. Its length is unknown until
    // the nodes are walked, so it is traced as 0 words and skips the length check.
    const bool linked_list = ch == 2 && (r.chcr & 0x601u) == 0x401u;
    const uint64_t words = linked_list ? 0 : transfer_words(ch);
    trace_channel('S', ch, (uint32_t)words, dicr_before, istat_before);
    g_diag_links.event_ring_record_aux(9, (uint8_t)(17 + ch), (uint32_t)words);
    g_diag_links.event_ring_record_aux(9, (uint8_t)(17 + ch), r.madr);
    if (!linked_list) check_transfer_length(ch, words);

    g_dma.ch_initiator_pc[ch] = g_debug_last_store_pc;
    g_dma_transfer.initiator_pc = g_debug_last_store_pc;
    // Stays raised across the whole start, including a completion that happens inside it. It is a
    // counter rather than a flag, so nested use balances.
    ++g_dma_exec_depth;
    const uint32_t addr = ram_addr(r.madr);
    set_current(ch, addr);
    switch (ch) {
    case 0:
    case 1:
        start_mdec(ch, words, addr);
        break;
    case 2:
        if (linked_list)
            gpu_linked_list_start();
        else
            run_gpu_block(words, addr);
        break;
    case 3:
        start_cdrom(words, addr);
        break;
    case 4:
        run_spu(words, addr);
        break;
    case 5:
        run_parallel_port(words, addr);
        break;
    // Only channel 6 gets here, since the register decoder yields channels 0 to 6.
    default:
        run_ot_clear();
        break;
    }
    --g_dma_exec_depth;
    g_dma_transfer.ch = -1;
}

// Drops the work in progress without calling complete_transfer, so no DICR flag is set and no
// interrupt follows. Words already moved stay where they are.
void cancel_async_transfer(uint32_t ch) {
    if (ch <= 1) {
        g_dma.mdec_async[ch] = DmaAsyncTransfer{};
    } else if (ch == 3) {
        if (g_dma.cdrom_async.active) cd_history_close(g_dma.channels[3].madr, false);
        g_dma.cdrom_async = DmaAsyncTransfer{};
    } else if (ch == 2 && g_dma.gpu_linked_list.active) {
        cancel_gpu_walk();
    }
    // For a block GPU or SPU transfer this is all that is left to cancel, as its data moved at the
    // start.
    g_dma.delayed_complete[ch] = DmaDelayedCompletion{};
}

void write_dicr(uint32_t value, uint32_t mask) {
    const uint32_t before = dicr_read_value();
    const uint32_t istat_before = i_stat;
    // The plain writable bits are 0-6, 15 and 16-23. Flags 24-30 are handled separately below, and
    // bit 31 is not stored from a write.
    const uint32_t w = mask & 0x00FF807Fu;
    uint32_t d = (g_dma.dicr & ~w) | (value & w);
    // With flags 0x03000000 pending, writing 0x01000000 in the flag byte leaves 0x02000000. The
    // mask keeps a narrow write from acknowledging flags in bytes it does not cover.
    d &= ~(value & mask & 0x7F000000u);  // writing 1 acknowledges a flag
    g_dma.dicr = d;
    // The interrupt is raised only when the master flag was clear before the write, so a write
    // made while it is already set adds no second request. Either the force bit, or the master
    // enable together with a pending flag, is enough to raise it.
    if (!(before & 0x80000000u)) {
        const bool force = (d & 0x8000u) != 0;
        const bool flagged = (d & 0x800000u) && (d & 0x7F000000u);
        if (force || flagged) psx_irq_raise(PSX_IRQ_DMA, (d >> 24) & 0x7Fu);
    }
    trace_dicr_write(kDicr, value, mask, before, istat_before);
}

void write_chcr(uint32_t ch, uint32_t value, uint32_t mask) {
    DmaChannelRegs& r = g_dma.channels[ch];
    r.chcr = (r.chcr & ~mask) | (value & mask);
    // A narrow write that does not cover the busy bit only changes the stored bits. Without this
    // test, touching the low byte of a running channel would start or cancel it.
    if (!(mask & kBusy)) return;
    if (!(value & kBusy)) cancel_async_transfer(ch);
    // Writing busy to a channel that is already running comes through here as well; the MDEC and
    // CD-ROM starts ignore it by checking their active flag.
    if (r.chcr & kBusy) try_execute(ch);
}

// ---- Paced transfers ----

// Credit banked while the device stalls is capped, so that one advance never moves more
// than the cap plus its own cycles' worth of words.
uint32_t earn(uint32_t credit, uint32_t n) {
    // Summed in 64 bits so that the cap is applied to the true value: 1,000,000 banked plus
    // 100,000 new cycles gives 1,048,576, not 1,100,000.
    const uint64_t sum = (uint64_t)credit + n;
    return sum > kMaxCredit ? kMaxCredit : (uint32_t)sum;
}

// A paced transfer as the channel leaves it: idle ones are all zero, and a live one has no
// more words to go than it started with and no more credit than the cap.
bool async_plausible(const DmaAsyncTransfer& t) {
    if (t.active > 1 || t.started > 1) return false;
    if (!t.active)
        return t.started == 0 && t.total_words == 0 && t.remaining_words == 0 && t.cycle_credit == 0 &&
               t.start_addr == 0;
    return t.remaining_words <= t.total_words && t.cycle_credit <= kMaxCredit;
}

void advance_mdec_channel(uint32_t ch, uint32_t n) {
    DmaAsyncTransfer& t = g_dma.mdec_async[ch];
    // A channel that is disabled partway through is paused, not cancelled: it keeps its counts and
    // earns no credit until it is enabled again.
    if (!t.active || !busy(ch) || !channel_enabled(ch)) return;
    DmaChannelRegs& r = g_dma.channels[ch];
    uint32_t addr = ram_addr(r.madr);
    // Channel 0 must read RAM and channel 1 must write it. The other combination still has to
    // complete, or the guest would wait on the busy bit.
    if ((ch == 0) != from_ram(ch)) {  // wrong direction: finished without moving data
        finish_async_mdec_transfer(ch, addr, t.total_words);
        return;
    }
    const bool ready = ch == 0 ? mdec_dma_write_ready() : mdec_dma_read_ready();
    // Cycles that pass while the MDEC is not ready at the start of an advance are not banked.
    if (!ready) return;
    const uint32_t c = kMdecCost[ch];
    t.cycle_credit = earn(t.cycle_credit, n);
    // Too little for one word, so the credit waits. On channel 1, 10 banked plus 20 new cycles
    // make 30, which buys 2 words and leaves 2 cycles.
    if (t.cycle_credit < c) return;
    uint32_t allowed = t.cycle_credit / c;
    uint32_t moved = 0;
    const uint32_t step = step_of(ch);
    set_current(ch, addr);
    // Ascending input hands the MDEC a pointer straight into host RAM, so every chunk has to be
    // contiguous.
    if (ch == 0 && step == 4u) {
        while (t.remaining_words && allowed && mdec_dma_write_ready()) {
            // Cuts the chunk at the end of RAM. ram_addr then wraps the address and the next pass
            // carries on from the bottom.
            const uint32_t to_end = (g_psx_ram_size - addr) / 4u;
            uint32_t k = umin(umin(t.remaining_words, allowed), to_end);
            if (k == 0) break;
            // The MDEC may take fewer words than offered, so everything below counts what was
            // taken. Zero ends the loop, which would otherwise spin.
            const uint32_t taken = mdec_dma_write_words(reinterpret_cast<const uint32_t*>(g_psx_ram + addr), k);
            if (taken == 0) break;
            addr = ram_addr(addr + 4u * taken);
            t.remaining_words -= taken;
            allowed -= taken;
            moved += taken;
        }
    } else if (ch == 0) {
        while (t.remaining_words && allowed && mdec_dma_write_ready()) {
            g_dma_transfer.madr = addr;
            mdec_dma_write_word(psx_read_word(addr));
            addr = ram_addr(addr + step);
            --t.remaining_words;
            --allowed;
            ++moved;
        }
    } else {
        while (t.remaining_words && allowed && mdec_dma_read_ready()) {
            g_dma_transfer.madr = addr;
            psx_write_word(addr, mdec_dma_read_word());
            addr = ram_addr(addr + step);
            --t.remaining_words;
            --allowed;
            ++moved;
        }
    }
    // Only words that moved are paid for. If the MDEC stopped early, the rest of the credit stays
    // for the next advance.
    t.cycle_credit -= moved * c;
    // MADR is stored before finishing because complete_transfer records it, and because the next
    // advance resumes from it.
    r.madr = addr;
    g_dma_transfer.ch = -1;
    if (t.remaining_words == 0) finish_async_mdec_transfer(ch, addr, t.total_words);
}

void advance_cdrom(uint32_t n) {
    DmaAsyncTransfer& t = g_dma.cdrom_async;
    DmaChannelRegs& r = g_dma.channels[3];
    // While the drive has no data ready, the transfer stalls and its cycles are not banked.
    if (!t.active || !busy(3) || from_ram(3) || !channel_enabled(3) || !cdrom_dma_ready()) return;
    t.cycle_credit = earn(t.cycle_credit, n);
    uint32_t addr = ram_addr(r.madr);
    const uint32_t step = step_of(3);
    set_current(3, addr);
    // Equal counts mean that no word has landed yet. This is the last moment at which the old
    // contents of the destination can be captured, so it has to come before the loop.
    if (t.remaining_words == t.total_words) {
        const uint32_t off = addr & 0x7FFFFFu;
        // The range 0x1C0000-0x1FFFFF, which dma_host_cdrom_write treats as the stack area, is
        // left out of overlay capture.
        if (off < 0x1C0000u || off > 0x1FFFFFu) {
            const uint64_t bytes = 4ull * t.remaining_words;
            const uint32_t room = g_psx_ram_size > addr ? g_psx_ram_size - addr : 0;
            overlay_capture_before_dma(addr, bytes < room ? (uint32_t)bytes : room);
        }
    }
    uint32_t moved = 0;
    // One cycle buys one word: 100 cycles of credit against 512 words leave 412. The drive is
    // asked again before each word, since its data can run out midway.
    while (t.remaining_words && moved < t.cycle_credit && cdrom_dma_ready()) {
        g_dma_transfer.madr = addr;
        const uint32_t w = cdrom_dma_read();
        psx_write_word(addr, w);
        cd_history_capture(w);
        // Marked word by word, so that a transfer cancelled halfway has still flagged exactly what
        // it overwrote.
        dirty_ram_mark_executable_range(addr, 4);
        addr = ram_addr(addr + step);
        --t.remaining_words;
        ++moved;
    }
    t.cycle_credit -= moved;
    r.madr = addr;
    g_dma_transfer.ch = -1;
    if (t.remaining_words) return;
    cd_history_close(addr);
    const uint32_t start = t.start_addr;
    const uint32_t off = start & 0x7FFFFFu;
    // Only ascending transfers are reported, because start and length describe the written range
    // only when the start is its lowest address. The length is cut at the end of RAM.
    if (step == 4u && t.total_words && (off < 0x1C0000u || off > 0x1FFFFFu)) {
        const uint64_t bytes = 4ull * t.total_words;
        const uint32_t room = g_psx_ram_size > start ? g_psx_ram_size - start : 0;
        const uint32_t len = bytes < room ? (uint32_t)bytes : room;
        const int32_t lba = cdrom_get_setloc_lba();
        if (lba >= 0) cd_log_add(lba, start, len);
        overlay_capture_on_dma(start, len, g_psx_ram + start);
    }
    t = DmaAsyncTransfer{};
    g_dma.delayed_complete[3] = DmaDelayedCompletion{};
    complete_transfer(3);
}

// Stricter than the active flag: the transfer must also have words left, and its channel must be
// busy and enabled, or an advance would not move it.
bool async_live(uint32_t ch, const DmaAsyncTransfer& t) {
    return t.active && t.remaining_words && busy(ch) && channel_enabled(ch);
}

// Cycles to the next completion of each source; `deliverable` counts only sources whose
// completion would set a DICR flag.
uint32_t cycles_to_completion(uint32_t irq_mask, bool deliverable) {
    if (!(irq_mask & (1u << PSX_IRQ_DMA))) return PSX_NO_EVENT;
    auto counts = [&](uint32_t ch) {
        // Bit 23 is the DICR master enable and bit 16 + ch the channel's own. complete_transfer
        // tests the same pair before it sets a flag.
        return !deliverable || ((g_dma.dicr & 0x800000u) && (g_dma.dicr & (1u << (16 + ch))));
    };
    uint32_t best = PSX_NO_EVENT;
    auto paced = [&](uint32_t ch, const DmaAsyncTransfer& t) {
        if (!t.active || !t.remaining_words || !counts(ch)) return;
        // Counts one cycle per word and subtracts the credit: 100 words with 30 banked give 70.
        // For MDEC output, at 14 cycles a word, this is a lower bound, so the estimate comes early
        // rather than late.
        const uint32_t d = t.remaining_words > t.cycle_credit ? t.remaining_words - t.cycle_credit : 0;
        best = umin(best, d);
    };
    paced(0, g_dma.mdec_async[0]);
    paced(1, g_dma.mdec_async[1]);
    paced(3, g_dma.cdrom_async);
    if (g_dma.gpu_linked_list.active && counts(2))
        best = umin(best, dma_gpu_ll_cycles_to_event(&g_dma.gpu_linked_list));
    for (uint32_t ch = 0; ch < 7; ++ch)
        if (g_dma.delayed_complete[ch].active && counts(ch)) best = umin(best, g_dma.delayed_complete[ch].cycles_left);
    return best;
}

// The CD-ROM transfer never tells the MDEC, and only it keeps its start address.
void snap_async(SnapStream* s, const DmaAsyncTransfer& t, bool cdrom) {
    // Each record takes 18 bytes whatever the channel. Fields that do not apply are written as 0
    // so that the layout stays fixed.
    snap_u8(s, t.active);
    snap_u8(s, cdrom ? 0 : t.started);
    snap_u32(s, t.total_words);
    snap_u32(s, t.remaining_words);
    snap_u32(s, t.cycle_credit);
    snap_u32(s, cdrom ? t.start_addr : 0);
}

DmaAsyncTransfer snap_get_async(SnapReader* r, bool cdrom) {
    DmaAsyncTransfer t{};
    t.active = snap_get_u8(r);
    // Read even for the CD-ROM, to keep the stream in step, and then dropped.
    const uint8_t started = snap_get_u8(r);
    t.started = cdrom ? 0 : started;
    t.total_words = snap_get_u32(r);
    t.remaining_words = snap_get_u32(r);
    t.cycle_credit = snap_get_u32(r);
    const uint32_t start = snap_get_u32(r);
    t.start_addr = cdrom ? start : 0;
    return t;
}

}  // namespace

namespace dma_detail {

// Lists the RAM that paced transfers may still write, from the current MADR over the remaining
// words, with a mark for descending ones. Two entries suffice, as each of the two calls adds at
// most one.
uint32_t ram_write_spans(RamWriteSpan out[2]) {
    uint32_t n = 0;
    // MDEC input only reads RAM, and a transfer going the wrong way ends without data. The
    // MDEC has output only from input, and the CD-ROM data request is set only by the CPU:
    // without them a stalled transfer stays stalled while the CPU is held.
    auto add = [&](uint32_t ch, const DmaAsyncTransfer& t, bool can_move) {
        if (async_live(ch, t) && !from_ram(ch) && can_move)
            out[n++] = {ram_addr(g_dma.channels[ch].madr), 4ull * t.remaining_words, step_of(ch) != 4u};
    };
    // MDEC output counts even before it is ready if a live input transfer could still feed it.
    add(1, g_dma.mdec_async[1], mdec_dma_read_ready() || (async_live(0, g_dma.mdec_async[0]) && from_ram(0)));
    add(3, g_dma.cdrom_async, cdrom_dma_requested() != 0);
    return n;
}

// Every transfer that ends normally passes through here. It clears busy, sets the channel's DICR
// flag if that is enabled, and raises the interrupt only if the master flag was clear. For channel
// 2, enable bit 18 leads to flag bit 26.
void complete_transfer(uint32_t ch) {
    DmaChannelRegs& r = g_dma.channels[ch];
    const uint32_t dicr_before = dicr_read_value();
    const uint32_t istat_before = i_stat;
    r.chcr &= ~(kBusy | kTrigger);
    if ((g_dma.dicr & (1u << (16 + ch))) && (g_dma.dicr & 0x800000u)) {
        g_dma.dicr |= 1u << (24 + ch);
        if (!(dicr_before & 0x80000000u)) psx_irq_raise(PSX_IRQ_DMA, (g_dma.dicr >> 24) & 0x7Fu);
    }
    trace_channel('C', ch, 0, dicr_before, istat_before);
    g_diag_links.event_ring_record_aux(10, (uint8_t)(17 + ch), (uint32_t)psx_get_cycle_count());
    g_diag_links.event_ring_record_aux(10, (uint8_t)(17 + ch), r.madr);
}

}  // namespace dma_detail

extern "C" {

// After everything is zeroed, DPCR gets its start value and the current channel becomes -1,
// because 0 would name a real channel.
void dma_init(void) {
    g_dma = DmaState{};
    g_dma.dpcr = 0x07654321u;
    g_dma_exec_depth = 0;
    g_dma_transfer.ch = -1;
    g_dma_transfer.madr = 0;
    g_dma_transfer.bcr = 0;
    g_dma_transfer.initiator_pc = 0;
    diag_reset();
}

void dma_reset(void) { dma_init(); }
void dma_shutdown(void) {}

uint32_t dma_read(uint32_t address) {
    if (address == kDpcr) return g_dma.dpcr;
    if (address == kDicr) return dicr_read_value();
    if (address >= kRegBase && address < kRegBase + 7 * 16) {
        // Registers are 16 bytes apart per channel: 0x1F8010A8 is channel 2 at offset 8, its CHCR.
        // The fourth slot of each channel reads as 0 and is not counted as open bus.
        const uint32_t ch = (address - kRegBase) >> 4;
        switch (address & 0xCu) {
        case 0:
            return g_dma.channels[ch].madr;
        case 4:
            return g_dma.channels[ch].bcr;
        case 8:
            // A guest read of the GPU channel's CHCR is recorded as a poll for the statistics.
            if (ch == 2) ot_stats_chcr_poll();
            return g_dma.channels[ch].chcr;
        default:
            return 0;
        }
    }
    mmio_count_openbus_read();
    return 0;
}

void dma_write(uint32_t address, uint32_t value) { dma_write_masked(address, value, 0xFFFFFFFFu); }

// The mask selects the bits a narrow access really covers; the others keep their old value. In the
// channel registers only CHCR has side effects.
void dma_write_masked(uint32_t address, uint32_t value, uint32_t mask) {
    if (address == kDpcr) {
        g_dma.dpcr = (g_dma.dpcr & ~mask) | (value & mask);
        return;
    }
    if (address == kDicr) {
        write_dicr(value, mask);
        return;
    }
    if (address >= kRegBase && address < kRegBase + 7 * 16) {
        const uint32_t ch = (address - kRegBase) >> 4;
        DmaChannelRegs& r = g_dma.channels[ch];
        switch (address & 0xCu) {
        case 0:
            // Kept unmasked, since ram_addr is applied when the address is used. MDEC and CD-ROM
            // transfers reload MADR at each advance, so a write here moves a running one; a BCR
            // write does not change its word count.
            r.madr = (r.madr & ~mask) | (value & mask);
            break;
        case 4:
            r.bcr = (r.bcr & ~mask) | (value & mask);
            break;
        case 8:
            write_chcr(ch, value, mask);
            // A start changes the controller's next event; the deadline must not pass it.
            if (!psx_in_device_service) psx_devices_recompute_deadline();
            break;
        default:
            break;
        }
        return;
    }
    mmio_count_openbus_write();
}

void dma_advance(uint32_t cycles) {
    // Every step below starts from a transfer or completion in progress.
    if (cycles == 0 || dma_quiescent()) return;
    ++g_dma_exec_depth;
    // Input runs before output, so words fed to the MDEC in this advance can already make output
    // ready for channel 1.
    advance_mdec_channel(0, cycles);
    advance_mdec_channel(1, cycles);
    DmaLinkedListWalk& walk = g_dma.gpu_linked_list;
    if (walk.active && busy(2) && channel_enabled(2)) {
        set_current(2, walk.node_addr);
        dma_gpu_ll_advance(&walk, cycles, &gpu_ll_ops, nullptr);
        g_dma_transfer.ch = -1;
    }
    advance_cdrom(cycles);
    for (uint32_t ch = 0; ch < 7; ++ch) {
        DmaDelayedCompletion& d = g_dma.delayed_complete[ch];
        if (!d.active) continue;
        // A completion due exactly at the end of this span fires now: 64 left and 64 cycles
        // complete, while 40 cycles leave 24.
        if (d.cycles_left > cycles) {
            d.cycles_left -= cycles;
        } else {
            // Cleared first, so the channel no longer looks pending while its completion runs.
            d = DmaDelayedCompletion{};
            complete_transfer(ch);
        }
    }
    --g_dma_exec_depth;
}

// Finds when dma_advance next has something to do, which may be a single word and not only a
// completion. A transfer waiting for its device adds nothing.
uint32_t dma_cycles_to_internal_event(void) {
    if (dma_quiescent()) return PSX_NO_EVENT;
    uint32_t best = PSX_NO_EVENT;
    for (uint32_t ch = 0; ch < 2; ++ch) {
        const DmaAsyncTransfer& t = g_dma.mdec_async[ch];
        if (!async_live(ch, t)) continue;
        if ((ch == 0) != from_ram(ch)) {
            best = 1;
        } else if (ch == 0) {
            if (mdec_dma_write_ready()) best = umin(best, 1);
        } else if (mdec_dma_read_ready()) {
            // The cycles still missing for one output word: 10 banked leave 4 to go. With enough
            // banked already, the next cycle will do.
            const uint32_t need = t.cycle_credit >= 14 ? 1 : 14 - t.cycle_credit;
            best = umin(best, need);
        }
    }
    if (async_live(3, g_dma.cdrom_async) && (from_ram(3) || cdrom_dma_ready())) best = umin(best, 1);
    const DmaLinkedListWalk& walk = g_dma.gpu_linked_list;
    if (walk.active && busy(2) && channel_enabled(2)) {
        // A non-zero held distance takes the place of the per-step distance of the walk.
        const uint32_t to_end = held_walk_distance();
        best = umin(best, to_end ? to_end : dma_gpu_ll_cycles_to_event(&walk));
    }
    for (uint32_t ch = 0; ch < 7; ++ch)
        if (g_dma.delayed_complete[ch].active) best = umin(best, g_dma.delayed_complete[ch].cycles_left);
    return best;
}

// Counts completions whether or not DICR would flag them; the deliverable form below leaves those
// out. Both report no event when the DMA line is absent from the given mask.
uint32_t dma_cycles_to_irq(uint32_t irq_mask) { return cycles_to_completion(irq_mask, false); }
uint32_t dma_cycles_to_deliverable_irq(uint32_t irq_mask) { return cycles_to_completion(irq_mask, true); }

uint32_t dma_get_dicr(void) { return dicr_read_value(); }
uint32_t dma_get_dpcr(void) { return g_dma.dpcr; }
int dma_gpu_linked_list_active(void) { return g_dma.gpu_linked_list.active ? 1 : 0; }

int dma_cdrom_transfer_active(void) {
    return g_dma.cdrom_async.active && busy(3) && channel_enabled(3) && !from_ram(3);
}

int dma_quiescent(void) {
    // Asked several times at every device service: one pass over the flags, without branches.
    const DmaDelayedCompletion* d = g_dma.delayed_complete;
    static_assert(sizeof g_dma.delayed_complete / sizeof *d == 7);
    // These flags must cover everything dma_advance steps. Any new kind of pending work has to be
    // added here too, or dma_advance would return early and it would not progress.
    const uint32_t live = g_dma.mdec_async[0].active | g_dma.mdec_async[1].active | g_dma.cdrom_async.active |
                          g_dma.gpu_linked_list.active | d[0].active | d[1].active | d[2].active | d[3].active |
                          d[4].active | d[5].active | d[6].active;
    return live == 0;
}

int dma_host_cdrom_write(uint32_t addr, const uint8_t* data, uint32_t len, int32_t lba) {
    if ((addr & 3u) || (len & 3u) || (!data && len)) return 0;
    const uint32_t pos = addr & g_psx_ram_mask & 0x7FFFFCu;
    // Subtracting instead of adding avoids overflow for a huge length. Unlike a guest transfer, a
    // range that passes the end of RAM is refused, not wrapped.
    const bool ok = pos < g_psx_ram_size && len <= g_psx_ram_size - pos;
    if (len == 0 || !ok) return ok ? 1 : 0;
    // The channel and count are put back at the end, so a transfer that was being described keeps
    // them. Channel 3's registers are not touched and no completion is signalled.
    const int32_t saved_ch = g_dma_transfer.ch;
    const uint32_t saved_bcr = g_dma_transfer.bcr;
    ++g_dma_exec_depth;
    g_dma_transfer.ch = 3;
    g_dma_transfer.bcr = len / 4;
    const uint32_t off = pos & 0x7FFFFFu;
    const bool stack_area = off >= 0x1C0000u && off <= 0x1FFFFFu;
    if (!stack_area) overlay_capture_before_dma(pos, len);
    for (uint32_t k = 0; k < len; k += 4) {
        // Assembled byte by byte, so neither the buffer's alignment nor the host's byte order
        // matters: 78 56 34 12 becomes 0x12345678.
        const uint32_t w = (uint32_t)data[k] | ((uint32_t)data[k + 1] << 8) | ((uint32_t)data[k + 2] << 16) |
                           ((uint32_t)data[k + 3] << 24);
        g_dma_transfer.madr = pos + k;
        psx_write_word(pos + k, w);
    }
    dirty_ram_mark_executable_range(pos, len);
    if (!stack_area) {
        if (lba >= 0) cd_log_add(lba, pos, len);
        overlay_capture_on_dma(pos, len, g_psx_ram + pos);
    }
    --g_dma_exec_depth;
    g_dma_transfer.ch = saved_ch;
    g_dma_transfer.bcr = saved_bcr;
    return 1;
}

// 84 bytes of channel registers, 8 for DPCR and DICR, 54 for three paced transfers, 44 for the
// list walk and 63 for seven delayed completions. dma_snapshot_read accepts exactly this size, so
// a changed field must change this number.
uint32_t dma_snapshot_bytes(void) { return 253; }

void dma_snapshot_write(uint8_t* dst) {
    SnapStream s = snap_stream(dst, dma_snapshot_bytes());
    for (const DmaChannelRegs& r : g_dma.channels) {
        snap_u32(&s, r.madr);
        snap_u32(&s, r.bcr);
        snap_u32(&s, r.chcr);
    }
    snap_u32(&s, g_dma.dpcr);
    snap_u32(&s, g_dma.dicr);
    snap_async(&s, g_dma.mdec_async[0], false);
    snap_async(&s, g_dma.mdec_async[1], false);
    snap_async(&s, g_dma.cdrom_async, true);
    const DmaLinkedListWalk& w = g_dma.gpu_linked_list;
    snap_u8(&s, w.active);
    snap_u8(&s, w.state);
    snap_u8(&s, w.emit);
    snap_u8(&s, w.error);
    for (uint32_t v : {w.start_addr, w.node_addr, w.next_addr, w.node_words, w.word_index, w.cycles_to_step,
                       w.nodes_visited, w.node_limit, w.steps, w.ot_rank})
        snap_u32(&s, v);
    for (const DmaDelayedCompletion& d : g_dma.delayed_complete) {
        snap_u8(&s, d.active);
        snap_u32(&s, d.words);
        snap_u32(&s, d.cycles_left);
    }
}

int dma_snapshot_read(const uint8_t* data, uint32_t size) {
    if (!data || size != dma_snapshot_bytes()) return 0;
    // Everything is read into copies and checked before anything changes, so a refused section
    // leaves the machine as it was instead of half restored.
    SnapReader r = snap_reader(data, size);
    DmaChannelRegs channels[7];
    for (DmaChannelRegs& c : channels) {
        c.madr = snap_get_u32(&r);
        c.bcr = snap_get_u32(&r);
        c.chcr = snap_get_u32(&r);
    }
    const uint32_t dpcr = snap_get_u32(&r);
    // Bit 31 is derived when DICR is read, so a saved copy of it is dropped.
    const uint32_t dicr = snap_get_u32(&r) & 0x7FFFFFFFu;
    const DmaAsyncTransfer mdec0 = snap_get_async(&r, false);
    const DmaAsyncTransfer mdec1 = snap_get_async(&r, false);
    const DmaAsyncTransfer cd = snap_get_async(&r, true);
    DmaLinkedListWalk walk{};
    walk.active = snap_get_u8(&r);
    walk.state = snap_get_u8(&r);
    walk.emit = snap_get_u8(&r);
    walk.error = snap_get_u8(&r);
    for (uint32_t* f : {&walk.start_addr, &walk.node_addr, &walk.next_addr, &walk.node_words, &walk.word_index,
                        &walk.cycles_to_step, &walk.nodes_visited, &walk.node_limit, &walk.steps, &walk.ot_rank})
        *f = snap_get_u32(&r);
    DmaDelayedCompletion delayed[7];
    for (DmaDelayedCompletion& d : delayed) {
        d.active = snap_get_u8(&r);
        d.words = snap_get_u32(&r);
        d.cycles_left = snap_get_u32(&r);
    }
    if (!r.ok) return 0;
    if (walk.word_index > walk.node_words || walk.node_words > 0xFFu || walk.state >= 4) return 0;
    // The node limit bounds the CPU hold of a restarted walk, one device service per step: a
    // walk only ever carries the guest limit, and steps cost 0 or 1 cycles.
    if (walk.active > 1 || walk.node_limit > kNodeLimit || walk.cycles_to_step > 1) return 0;
    if (!async_plausible(mdec0) || !async_plausible(mdec1) || !async_plausible(cd)) return 0;

    // Must be taken before the state is overwritten, because it tells whether the old walk still
    // has to be closed.
    const bool was_active = g_dma.gpu_linked_list.active != 0;
    std::memcpy(g_dma.channels, channels, sizeof channels);
    g_dma.dpcr = dpcr;
    g_dma.dicr = dicr;
    g_dma.mdec_async[0] = mdec0;
    g_dma.mdec_async[1] = mdec1;
    g_dma.cdrom_async = cd;
    g_dma.gpu_linked_list = walk;
    std::memcpy(g_dma.delayed_complete, delayed, sizeof delayed);
    if (was_active) gpu_ws_end_linked_list();
    if (walk.active) {
        // The order matters: the old walk is ended, the new one is opened and its list scanned
        // from the start, and only then is the saved rank put back.
        gpu_ws_begin_linked_list();
        (void)gpu_ws_prepass_linked_list(walk.start_addr);
        gpu_ws_restore_linked_list_rank((int32_t)walk.ot_rank);
    }
    return 1;
}

void dma_debug_get_state(DmaDebugState* out) {
    if (!out) return;
    std::memcpy(out->channels, g_dma.channels, sizeof out->channels);
    out->dpcr = g_dma.dpcr;
    // Reports DICR as the guest would read it, while the snapshot holds the stored value.
    out->dicr = dicr_read_value();
    out->mdec[0] = g_dma.mdec_async[0];
    out->mdec[1] = g_dma.mdec_async[1];
    out->cdrom = g_dma.cdrom_async;
    out->walk = g_dma.gpu_linked_list;
    std::memcpy(out->delayed, g_dma.delayed_complete, sizeof out->delayed);
    out->exec_depth = g_dma_exec_depth;
    out->cur_ch = g_dma_transfer.ch;
    std::memcpy(out->initiator_pc, g_dma.ch_initiator_pc, sizeof out->initiator_pc);
}

}  // extern "C"
