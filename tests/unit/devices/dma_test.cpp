// DMA controller: GPU linked lists and blocks, ordering-table clear, SPU and parallel-port
// transfers, MDEC pacing and cancellation, DICR flags and the master interrupt, distances,
// host CD-ROM writes and their log, oversized counts and the snapshot section.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/bus/cycles.h"
#include "runtime/bus/device_ports.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/timers.h"
#include "runtime/spu/spu.h"
#include "tests/unit/bus/bus_fixture.h"

namespace {

constexpr uint32_t kMadr(int ch) { return 0xBF801080u + 16u * ch; }
constexpr uint32_t kBcr(int ch) { return 0xBF801084u + 16u * ch; }
constexpr uint32_t kChcr(int ch) { return 0xBF801088u + 16u * ch; }
constexpr uint32_t kDpcr = 0xBF8010F0u;
constexpr uint32_t kDicr = 0xBF8010F4u;
constexpr uint32_t kStart = 1u << 24;

struct Gp0 {
    uint32_t source, word;
    bool operator==(const Gp0& o) const { return source == o.source && word == o.word; }
};
std::vector<Gp0> g_gp0;
uint32_t g_source = 0;
uint32_t g_gpuread_next = 0;

class Dma : public bus_test::Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        timers_init();
        dma_init();
        mdec_init();
        spu_init();
        g_gp0.clear();
        g_source = 0;
        g_gpuread_next = 0x1000;
        g_psx_device_ops.gpu_set_gp0_source = [](uint32_t a) { g_source = a; };
        g_psx_device_ops.gpu_write_gp0 = [](uint32_t w) { g_gp0.push_back({g_source, w}); };
        g_psx_device_ops.gpu_write_gp0_words = psx_device_gp0_words_by_word;
        g_psx_device_ops.gpu_read_gpuread = [] { return g_gpuread_next++; };
    }
    void TearDown() override {
        psx_device_ops_reset();
        Machine::TearDown();
    }
    void enable(int ch) { psx_write_word(kDpcr, psx_read_word(kDpcr) | (8u << (4 * ch))); }
    void irq_on(int ch) { psx_write_word(kDicr, (1u << 23) | (1u << (16 + ch))); }
    uint32_t ram(uint32_t a) { return psx_read_word(0x80000000u | a); }
    void set_ram(uint32_t a, uint32_t v) { psx_write_word(0x80000000u | a, v); }
    bool busy(int ch) { return (psx_read_word(kChcr(ch)) & kStart) != 0; }
    // A 17-word MDEC input from 0x8000: a decode-colour command for 32 halfword pairs, then
    // the data words.
    void start_mdec_input() {
        enable(0);
        set_ram(0x8000, 0x30000000u | 16u);
        for (uint32_t k = 1; k <= 16; ++k) set_ram(0x8000 + 4 * k, 0xFE00FE00u);
        psx_write_word(kMadr(0), 0x8000);
        psx_write_word(kBcr(0), 0x00010011u);
        psx_write_word(kChcr(0), 0x01000201u);
    }
};

TEST_F(Dma, RegistersAfterInit) {
    EXPECT_EQ(psx_read_word(kDpcr), 0x07654321u);
    EXPECT_EQ(psx_read_word(kDicr), 0u);
    psx_write_word(kMadr(5), 0x123456u);
    psx_write_word(kBcr(5), 0x00040010u);
    EXPECT_EQ(psx_read_word(kMadr(5)), 0x123456u);
    EXPECT_EQ(psx_read_word(kBcr(5)), 0x00040010u);
    psx_write_word(kMadr(5) + 12, 0xFFFFFFFFu);
    EXPECT_EQ(psx_read_word(kMadr(5) + 12), 0u);
    dma_init();
    EXPECT_EQ(psx_read_word(kMadr(5)), 0u);
    EXPECT_EQ(dma_get_dpcr(), 0x07654321u);
}

TEST_F(Dma, TwoNodeGpuListSendsItsWordsAndHoldsTheCpu) {
    set_ram(0x1000, (3u << 24) | 0x2000u);
    set_ram(0x1004, 0xA0000001u);
    set_ram(0x1008, 0xA0000002u);
    set_ram(0x100C, 0xA0000003u);
    set_ram(0x2000, 0x00FFFFFFu);
    enable(2);
    irq_on(2);
    psx_write_word(kMadr(2), 0x1000);
    i_stat = 0;
    const uint64_t before = psx_cycle_count;
    psx_write_word(kChcr(2), 0x01000401u);
    EXPECT_EQ(psx_cycle_count - before, 5u);
    EXPECT_EQ(g_gp0, (std::vector<Gp0>{{0x1004, 0xA0000001u}, {0x1008, 0xA0000002u}, {0x100C, 0xA0000003u}}));
    EXPECT_EQ(psx_read_word(kMadr(2)), 0xFFFFFFu);
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(psx_read_word(kDicr), 0x80000000u | (1u << 26) | (1u << 23) | (1u << 18));
    EXPECT_EQ(i_stat & (1u << 3), 1u << 3);
    EXPECT_FALSE(dma_gpu_linked_list_active());
    DmaHoldStats hold;
    dma_debug_get_gpu_hold(&hold, nullptr);
    EXPECT_EQ(hold.holds, 1u);
    EXPECT_EQ(hold.cycles, 5u);
    EXPECT_EQ(hold.steps, 5u);  // two headers and three words
    // The trace ring ends with the start and the completion of channel 2.
    const DmaTraceRecord* ring = nullptr;
    const uint64_t n = dma_debug_get_trace(&ring);
    ASSERT_GE(n, 3u);
    const DmaTraceRecord& w = ring[(n - 3) % DMA_TRACE_SIZE];
    const DmaTraceRecord& st = ring[(n - 2) % DMA_TRACE_SIZE];
    const DmaTraceRecord& done = ring[(n - 1) % DMA_TRACE_SIZE];
    EXPECT_EQ(w.kind, (uint32_t)'W');
    EXPECT_EQ(w.channel, 0xFFFFFFFFu);
    EXPECT_EQ(st.kind, (uint32_t)'S');
    EXPECT_EQ(st.channel, 2u);
    EXPECT_EQ(st.madr, 0x1000u);
    EXPECT_EQ(done.kind, (uint32_t)'C');
    EXPECT_EQ(done.dicr_before >> 31, 0u);
    EXPECT_EQ(done.dicr_after >> 31, 1u);
    EXPECT_EQ(done.istat_after & (1u << 3), 1u << 3);
    EXPECT_EQ(done.seq, n - 1);
}

// A longer held walk with an empty node, during which counter 2 (system clock, target 20)
// raises its line. The walker costs a cycle per header and a cycle per word, so the k-th
// word leaves at its own cycle; the counter's interrupt must fall between the words sent
// before its cycle and those sent after, and the CPU is held for exactly the walk's cycles.
std::vector<std::pair<uint32_t, bool>> g_words_seen;

TEST_F(Dma, HeldWalkSendsEachWordAtItsCycleAroundAnotherDevicesInterrupt) {
    struct Node {
        uint32_t addr, words;
    };
    const Node nodes[] = {{0x1000, 6}, {0x1100, 0}, {0x1200, 9}, {0x1300, 4}, {0x1400, 7}};
    const int n = (int)(sizeof nodes / sizeof nodes[0]);
    std::vector<uint32_t> word_cycle;  // the model: when each word leaves, from the start
    uint32_t c = 0;
    for (int i = 0; i < n; ++i) {
        const uint32_t next = i + 1 < n ? nodes[i + 1].addr : 0xFFFFFFu;
        set_ram(nodes[i].addr, (nodes[i].words << 24) | next);
        ++c;  // header
        for (uint32_t k = 0; k < nodes[i].words; ++k) {
            set_ram(nodes[i].addr + 4 + 4 * k, 0xE1000000u | (uint32_t)(i << 8) | k);
            word_cycle.push_back(++c);
        }
    }
    const uint32_t total = c;
    g_words_seen.clear();
    g_psx_device_ops.gpu_write_gp0 = [](uint32_t w) { g_words_seen.push_back({w, ((i_stat >> 6) & 1u) != 0}); };
    enable(2);
    psx_write_word(kMadr(2), nodes[0].addr);
    i_stat = 0;
    constexpr uint32_t kTarget = 20;
    psx_write_word(0xBF801128u, kTarget);
    psx_write_word(0xBF801124u, 1u << 4);    // interrupt on target, system clock
    const uint64_t start = psx_cycle_count;  // the counter starts from 0 here, as does the walk
    psx_write_word(kChcr(2), 0x01000401u);
    ASSERT_FALSE(dma_gpu_linked_list_active());
    EXPECT_EQ(psx_cycle_count - start, total);
    ASSERT_EQ(g_words_seen.size(), word_cycle.size());
    const uint32_t irq_at = kTarget;
    for (size_t k = 0; k < word_cycle.size(); ++k) {
        if (word_cycle[k] == irq_at) continue;  // same cycle: order within the cycle is not the point
        EXPECT_EQ(g_words_seen[k].second, word_cycle[k] > irq_at) << "word " << k << " at cycle " << word_cycle[k];
    }
    EXPECT_EQ((i_stat >> 6) & 1u, 1u);
}

// A held walk over a list that loops runs until it has read the guest limit of 0x40000
// headers, then stops at the node it would read next (MADR2 keeps that node). The first
// header is read a cycle after the start and a node of k words costs k + 1 cycles before the
// next step, which for the 0x40001st header is the limit check: the CPU is held for
// 1 + the sum of (k + 1) over the headers read. The loop A (2 words) -> B (empty) ->
// C (5 words) -> A takes 3 headers and 10 cycles a turn.
TEST_F(Dma, HeldWalkOverALoopingListStopsAtTheNodeLimitOnItsCycle) {
    constexpr uint32_t kA = 0x5000, kB = 0x5100, kC = 0x5200, kLeadIn = 0x4000, kSelf = 0x3000;
    set_ram(kSelf, kSelf);
    set_ram(kLeadIn, (1u << 24) | kA);
    set_ram(kLeadIn + 4, 0xE1000000u);
    set_ram(kA, (2u << 24) | kB);
    set_ram(kB, kC);
    set_ram(kC, (5u << 24) | kA);
    for (uint32_t k = 1; k <= 5; ++k) {
        set_ram(kA + 4 * k, 0xE1000000u | k);
        set_ram(kC + 4 * k, 0xE2000000u | k);
    }
    struct Case {
        const char* what;
        uint32_t start;
        bool mdec_output_over_the_loop;  // live, but with nothing decoded it never writes
        uint64_t cycles, words;
        uint32_t stops_at;
    };
    const Case cases[] = {
        // 0x40000 empty headers of a cycle each.
        {"empty node linking to itself", kSelf, false, 1 + 0x40000, 0, kSelf},
        // 0x40000 = 3 * 87381 + 1: 87381 turns and A again.
        {"loop entered at its first node", kA, false, 1 + 87381ull * 10 + 3, 87381ull * 7 + 2, kB},
        // The lead-in (2 cycles, 1 word), then 0x3FFFF = 3 * 87381 headers: whole turns.
        {"lead-in, then the loop", kLeadIn, false, 1 + 2 + 87381ull * 10, 1 + 87381ull * 7, kA},
        {"lead-in, then the loop, MDEC output pending over it", kLeadIn, true, 1 + 2 + 87381ull * 10, 1 + 87381ull * 7,
         kA},
    };
    enable(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.mdec_output_over_the_loop) {
            enable(1);
            psx_write_word(kMadr(1), kA);
            psx_write_word(kBcr(1), 0x00100020u);
            psx_write_word(kChcr(1), 0x01000200u);
        }
        g_gp0.clear();
        DmaHoldStats before, after;
        dma_debug_get_gpu_hold(&before, nullptr);
        psx_write_word(kMadr(2), c.start);
        const uint64_t start = psx_cycle_count;
        psx_write_word(kChcr(2), 0x01000401u);
        EXPECT_EQ(psx_cycle_count - start, c.cycles);
        EXPECT_EQ(g_gp0.size(), c.words);
        EXPECT_FALSE(dma_gpu_linked_list_active());
        EXPECT_FALSE(busy(2));
        EXPECT_EQ(psx_read_word(kMadr(2)), c.stops_at);
        dma_debug_get_gpu_hold(&after, nullptr);
        EXPECT_EQ(after.cycles - before.cycles, c.cycles);
        // The end is known from the start, so the hold jumps from one device deadline to the
        // next instead of servicing the devices at each of its steps.
        EXPECT_LT(after.iterations - before.iterations, c.cycles / 64);
        if (c.mdec_output_over_the_loop) {
            EXPECT_TRUE(busy(1));
        }
    }
}

// Lists that end: the hold knows the end from the start (a cycle per header and one per word),
// so it takes one jump to it, with no device deadline on the way.
TEST_F(Dma, HeldWalkKnowsTheEndOfAListThatEnds) {
    struct Case {
        const char* what;
        std::vector<uint32_t> words;  // per node, chained from 0x6000 at 0x400 apart
        uint64_t cycles;
    };
    const Case cases[] = {
        {"one empty node", {0}, 1},
        {"one full node", {255}, 256},
        {"ends on an empty node", {2, 0, 5, 0}, 3 + 1 + 6 + 1},
        {"ends on a node with words", {0, 0, 1, 255}, 1 + 1 + 2 + 256},
    };
    enable(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t n = (uint32_t)c.words.size();
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t at = 0x6000 + 0x400 * i;
            set_ram(at, (c.words[i] << 24) | (i + 1 < n ? at + 0x400 : 0xFFFFFFu));
            for (uint32_t k = 1; k <= c.words[i]; ++k) set_ram(at + 4 * k, 0xE1000000u | k);
        }
        g_gp0.clear();
        DmaHoldStats before, after;
        dma_debug_get_gpu_hold(&before, nullptr);
        psx_write_word(kMadr(2), 0x6000);
        const uint64_t start = psx_cycle_count;
        psx_write_word(kChcr(2), 0x01000401u);
        dma_debug_get_gpu_hold(&after, nullptr);
        EXPECT_EQ(psx_cycle_count - start, c.cycles);
        EXPECT_EQ(after.cycles - before.cycles, c.cycles);
        EXPECT_EQ(after.iterations - before.iterations, 1u);
        uint64_t words = 0;
        for (uint32_t w : c.words) words += w;
        EXPECT_EQ(g_gp0.size(), words);
        EXPECT_FALSE(busy(2));
    }
}

// A node's words at the top of RAM go on from its start, as the address wraps there.
TEST_F(Dma, NodeWordsWrapAtTheEndOfRam) {
    constexpr uint32_t kTop = 0x1FFFF8u;
    set_ram(kTop, (3u << 24) | 0x2000u);
    set_ram(kTop + 4, 0xE1000001u);
    set_ram(0x0, 0xE1000002u);
    set_ram(0x4, 0xE1000003u);
    set_ram(0x2000, 0x00FFFFFFu);
    enable(2);
    psx_write_word(kMadr(2), kTop);
    psx_write_word(kChcr(2), 0x01000401u);
    EXPECT_EQ(g_gp0, (std::vector<Gp0>{{kTop + 4, 0xE1000001u}, {0x0, 0xE1000002u}, {0x4, 0xE1000003u}}));
    EXPECT_FALSE(busy(2));
}

TEST_F(Dma, SecondStartDuringAWalkDoesNotRestartIt) {
    set_ram(0x3000, (2u << 24) | 0x3100u);
    set_ram(0x3004, 1);
    set_ram(0x3008, 2);
    set_ram(0x3100, 0x00FFFFFFu);
    enable(2);
    psx_write_word(kMadr(2), 0x3000);
    // Started from inside the device service the CPU is not held: the walk runs on.
    psx_in_device_service = 1;
    dma_write(0x1F8010A8u, 0x01000401u);
    psx_in_device_service = 0;
    ASSERT_TRUE(dma_gpu_linked_list_active());
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    dma_advance(2);  // header, begin node, first word
    ASSERT_EQ(g_gp0.size(), 1u);
    psx_in_device_service = 1;
    dma_write(0x1F8010A8u, 0x01000401u);
    psx_in_device_service = 0;
    DmaGpuOtStats st;
    dma_debug_get_gpu_ot_stats(&st);
    EXPECT_EQ(st.walks_started, 1u);
    EXPECT_EQ(st.restarts, 1u);
    dma_advance(100);
    EXPECT_EQ(g_gp0, (std::vector<Gp0>{{0x3004, 1}, {0x3008, 2}}));
    EXPECT_FALSE(dma_gpu_linked_list_active());
    EXPECT_EQ(psx_read_word(kMadr(2)), 0xFFFFFFu);
}

TEST_F(Dma, CancellingAWalkEndsItWithoutFlagOrInterrupt) {
    set_ram(0x3000, (8u << 24) | 0xFFFFFFu);
    enable(2);
    irq_on(2);
    psx_write_word(kMadr(2), 0x3000);
    psx_in_device_service = 1;
    dma_write(0x1F8010A8u, 0x01000401u);
    psx_in_device_service = 0;
    dma_advance(3);
    ASSERT_TRUE(dma_gpu_linked_list_active());
    i_stat = 0;
    psx_write_word(kChcr(2), 0x00000401u);
    EXPECT_FALSE(dma_gpu_linked_list_active());
    EXPECT_EQ(dma_cycles_to_internal_event(), PSX_NO_EVENT);
    EXPECT_EQ(psx_read_word(kDicr), (1u << 23) | (1u << 18));
    EXPECT_EQ(i_stat, 0u);
    DmaGpuOtStats st;
    dma_debug_get_gpu_ot_stats(&st);
    EXPECT_EQ(st.walks_cancelled, 1u);
    EXPECT_EQ(st.cancels[0].steps, 3u);  // the header and two words
    EXPECT_EQ(g_gp0.size(), 2u);
}

TEST_F(Dma, RenderPassCompletesGpuTransfersAtOnce) {
    set_ram(0x3000, (1u << 24) | 0x3100u);
    set_ram(0x3004, 0x77);
    set_ram(0x3100, 0x00FFFFFFu);
    enable(2);
    g_psx_render_pass_active = 1;
    psx_write_word(kMadr(2), 0x3000);
    psx_write_word(kBcr(2), 0x00010001u);
    psx_write_word(kChcr(2), 0x01000201u);  // a one-word block
    EXPECT_FALSE(busy(2));
    psx_write_word(kMadr(2), 0x3000);
    const uint64_t before = psx_cycle_count;
    psx_write_word(kChcr(2), 0x01000401u);  // the list runs to its end without holding the CPU
    g_psx_render_pass_active = 0;
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(psx_cycle_count, before);
    EXPECT_EQ(psx_read_word(kMadr(2)), 0xFFFFFFu);
    EXPECT_EQ(g_gp0.size(), 2u);
}

TEST_F(Dma, GpuBlocksMoveAtOnceAndCompleteOneCyclePerWordLater) {
    for (uint32_t k = 0; k < 64; ++k) set_ram(0x4000 + 4 * k, 0x100 + k);
    enable(2);
    irq_on(2);
    psx_write_word(kMadr(2), 0x4000);
    psx_write_word(kBcr(2), 0x00040010u);  // 4 blocks of 16 words
    psx_write_word(kChcr(2), 0x01000201u);
    ASSERT_EQ(g_gp0.size(), 64u);
    EXPECT_EQ(g_gp0[63], (Gp0{0x40FC, 0x13F}));
    EXPECT_EQ(psx_read_word(kMadr(2)), 0x4100u);
    EXPECT_EQ(dma_cycles_to_irq(1u << 3), 64u);
    psx_advance_cycles(63);
    EXPECT_TRUE(busy(2));
    psx_advance_cycles(1);
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(psx_read_word(kDicr) >> 24, 0x80u | (1u << 2));

    // Block mode to RAM reads GPUREAD; a list or burst to RAM moves nothing.
    psx_write_word(kMadr(2), 0x5000);
    psx_write_word(kBcr(2), 0x00020002u);
    psx_write_word(kChcr(2), 0x01000200u);
    EXPECT_EQ(ram(0x5000), 0x1000u);
    EXPECT_EQ(ram(0x500C), 0x1003u);
    EXPECT_EQ(psx_read_word(kMadr(2)), 0x5010u);
    psx_write_word(kChcr(2), 0x01000000u);
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(g_gpuread_next, 0x1004u);
}

TEST_F(Dma, OrderingTableClear) {
    struct Case {
        uint32_t bcr;
        std::vector<std::pair<uint32_t, uint32_t>> words;
    };
    const Case cases[] = {
        {3, {{0x100008, 0x100004}, {0x100004, 0x100000}, {0x100000, 0xFFFFFF}}},
        {1, {{0x100008, 0xFFFFFF}, {0x100004, 0xDEAD}}},
    };
    enable(6);
    for (const Case& c : cases) {
        for (uint32_t a = 0x100000; a <= 0x10000C; a += 4) set_ram(a, 0xDEAD);
        psx_write_word(kMadr(6), 0x100008);
        psx_write_word(kBcr(6), c.bcr);
        psx_write_word(kChcr(6), 0x11000002u);
        for (const auto& [addr, v] : c.words) EXPECT_EQ(ram(addr), v) << "BCR " << c.bcr << " at " << addr;
        EXPECT_EQ(ram(0x10000C), 0xDEADu);
        EXPECT_EQ(psx_read_word(kMadr(6)), 0x100008u);  // left as written
        EXPECT_EQ(psx_read_word(kChcr(6)), 0x00000002u);
    }
}

TEST_F(Dma, WatchedGameWordRecordsTheChannelMovingIt) {
    enable(6);
    const uint64_t seq = g_d44_seq;
    psx_write_word(kMadr(6), 0x79D48);
    psx_write_word(kBcr(6), 2);
    psx_write_word(kChcr(6), 0x11000002u);
    ASSERT_EQ(g_d44_seq, seq + 1);
    const PsxD44Record& r = g_d44_ring[seq % 32];
    EXPECT_EQ(r.new_value, 0xFFFFFFu);
    EXPECT_EQ(r.dma_depth, 1u);
    EXPECT_EQ(r.dma_channel, 6u);
    EXPECT_EQ(r.dma_base, 0x79D44u);
    EXPECT_EQ(r.dma_bcr, 2u);
    set_ram(0x79D44, 5);  // a CPU store: no channel
    EXPECT_EQ(g_d44_ring[(seq + 1) % 32].dma_channel, 0xFFFFFFFFu);
    EXPECT_EQ(g_d44_ring[(seq + 1) % 32].dma_depth, 0u);
}

TEST_F(Dma, DisabledChannelDoesNotStart) {
    psx_write_word(kMadr(6), 0x100008);
    psx_write_word(kBcr(6), 2);
    set_ram(0x100008, 0xDEAD);
    psx_write_word(kChcr(6), 0x11000002u);  // DPCR leaves channel 6 disabled
    EXPECT_EQ(ram(0x100008), 0xDEADu);
    EXPECT_EQ(psx_read_word(kChcr(6)), 0x11000002u);
}

TEST_F(Dma, DicrFlagsAcknowledgeAndMasterInterruptEdge) {
    enable(6);
    psx_write_word(kMadr(6), 0x2000);
    psx_write_word(kBcr(6), 1);
    psx_write_word(kDicr, (1u << 23) | (0x7Fu << 16) | 0x15u);
    i_stat = 0;
    psx_write_word(kChcr(6), 0x11000002u);
    EXPECT_EQ(psx_read_word(kDicr), 0x80000000u | (1u << 30) | 0x00FF0015u);
    EXPECT_EQ(i_stat, 1u << 3);
    // A completion while bit 31 already reads 1 sets the flag and raises nothing new.
    enable(5);
    i_stat = 0;
    psx_write_word(kBcr(5), 1);
    psx_write_word(kChcr(5), 0x01000001u);
    EXPECT_EQ(psx_read_word(kDicr) >> 24, 0x80u | 0x60u);
    EXPECT_EQ(i_stat, 0u);
    // Writing 1 to a flag clears only that flag; the other bits keep what the store says.
    psx_write_word(kDicr, (1u << 30) | (1u << 23) | (0x7Fu << 16) | 0x15u);
    EXPECT_EQ(psx_read_word(kDicr), 0x80000000u | (1u << 29) | 0x00FF0015u);
    // A byte store to the flag byte acknowledges without touching the enables.
    psx_write_byte(kDicr + 3, 0x20);
    EXPECT_EQ(psx_read_word(kDicr), 0x00FF0015u);
    // The force bit raises on its edge only.
    i_stat = 0;
    psx_write_word(kDicr, 0x8000u);
    EXPECT_EQ(i_stat, 1u << 3);
    i_stat = 0;
    psx_write_word(kDicr, 0x8000u);
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(psx_read_word(kDicr), 0x80008000u);
    psx_write_word(kDicr, 0);
    EXPECT_EQ(psx_read_word(kDicr), 0u);
    // Flags without the master enable do not raise bit 31.
    psx_write_word(kDicr, 1u << 22);
    psx_write_word(kChcr(6), 0x11000002u);
    EXPECT_EQ(psx_read_word(kDicr), 1u << 22);  // the channel completes without its flag
    EXPECT_EQ(i_stat, 0u);
}

TEST_F(Dma, SpuTransferCompletes48CyclesPerWordAfterItStarted) {
    enable(4);
    irq_on(4);
    for (uint32_t k = 0; k < 16; ++k) set_ram(0x6000 + 4 * k, k * 0x01010101u);
    psx_write_word(kMadr(4), 0x6000);
    psx_write_word(kBcr(4), 0x00010010u);
    psx_write_word(kChcr(4), 0x01000201u);
    EXPECT_EQ(psx_read_word(kMadr(4)), 0x6040u);
    EXPECT_EQ(dma_cycles_to_irq(1u << 3), 768u);
    EXPECT_EQ(dma_cycles_to_irq(~(1u << 3)), PSX_NO_EVENT);
    EXPECT_EQ(dma_cycles_to_deliverable_irq(1u << 3), 768u);
    psx_write_word(kDicr, 1u << 23);  // master on, channel off: not deliverable
    EXPECT_EQ(dma_cycles_to_deliverable_irq(1u << 3), PSX_NO_EVENT);
    EXPECT_EQ(dma_cycles_to_irq(1u << 3), 768u);
    psx_advance_cycles(767);
    EXPECT_TRUE(busy(4));
    psx_advance_cycles(1);
    EXPECT_FALSE(busy(4));
}

TEST_F(Dma, ParallelPortAndOversizedCountsWrapInRam) {
    enable(5);
    const uint32_t ram_size = g_psx_ram_size;
    set_ram(0x0, 0x4444);
    set_ram(0x8000, 0x5555);
    set_ram(ram_size - 4, 0x6666);
    psx_write_word(kMadr(5), 0x10000);
    psx_write_word(kBcr(5), 0x00118000u);  // 17 blocks of 32,768 words: 557,056 words
    ::testing::internal::CaptureStderr();
    psx_write_word(kChcr(5), 0x01000200u);
    const uint32_t madr_after_first = psx_read_word(kMadr(5));
    set_ram(0x8000, 0x5555);
    psx_write_word(kMadr(5), 0x10000);
    psx_write_word(kChcr(5), 0x01000201u);  // from RAM: read and dropped; not logged again
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "DMA ch5 insane transfer length 0x88000 words (MADR=0x00010000 BCR=0x00118000 "
              "CHCR=0x01000200)\n");
    // More words than RAM holds: the address went all the way round and on.
    EXPECT_EQ(madr_after_first, (0x10000u + 557056u * 4u) % ram_size);
    EXPECT_EQ(ram(0x0), 0u);
    EXPECT_EQ(ram(ram_size - 4), 0u);
    EXPECT_EQ(ram(0x8000), 0x5555u);
    EXPECT_FALSE(busy(5));
    // Backwards, with every word the same count: the address runs round the other way.
    set_ram(0x8000, 0x5555);
    psx_write_word(kMadr(5), 0x10000);
    psx_write_word(kChcr(5), 0x01000202u);
    EXPECT_EQ(psx_read_word(kMadr(5)), (0x10000u + ram_size * 2u - (557056u * 4u) % ram_size) % ram_size);
    EXPECT_EQ(ram(0x8000), 0u);
    EXPECT_FALSE(busy(5));
    // A small burst to RAM writes zeros and stops where it should.
    set_ram(0x9000, 0x11);
    set_ram(0x9008, 0x22);
    psx_write_word(kMadr(5), 0x9000);
    psx_write_word(kBcr(5), 2);
    psx_write_word(kChcr(5), 0x01000000u);
    EXPECT_EQ(ram(0x9000), 0u);
    EXPECT_EQ(ram(0x9008), 0x22u);
    EXPECT_EQ(psx_read_word(kMadr(5)), 0x9008u);
}

TEST_F(Dma, MdecCancelByByteStoreRaisesNothing) {
    enable(1);
    irq_on(1);
    psx_write_word(kMadr(1), 0x7000);
    psx_write_word(kBcr(1), 0x00100020u);
    psx_write_word(kChcr(1), 0x01000200u);  // output, nothing decoded yet
    DmaDebugState st;
    dma_debug_get_state(&st);
    ASSERT_EQ(st.mdec[1].active, 1u);
    EXPECT_EQ(st.mdec[1].total_words, 0x200u);
    psx_advance_cycles(1000);
    i_stat = 0;
    psx_write_byte(kChcr(1) + 1, 0);  // another byte: neither cancels nor starts
    dma_debug_get_state(&st);
    EXPECT_EQ(st.mdec[1].active, 1u);
    EXPECT_TRUE(busy(1));
    psx_write_byte(kChcr(1) + 3, 0);
    dma_debug_get_state(&st);
    EXPECT_EQ(st.mdec[1].active, 0u);
    EXPECT_FALSE(busy(1));
    EXPECT_EQ(psx_read_word(kDicr), (1u << 23) | (1u << 17));  // enables only, no flag
    EXPECT_EQ(i_stat, 0u);
}

TEST_F(Dma, MdecInputIsPacedOneWordPerCycle) {
    start_mdec_input();
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    psx_advance_cycles(5);
    DmaDebugState st;
    dma_debug_get_state(&st);
    EXPECT_EQ(st.mdec[0].remaining_words, 17u - 5u);
    EXPECT_EQ(psx_read_word(kMadr(0)), 0x8014u);
    psx_advance_cycles(50);
    EXPECT_FALSE(busy(0));
}

TEST_F(Dma, CdromFromRamIsRefusedWithoutCompletion) {
    enable(3);
    irq_on(3);
    psx_write_word(kChcr(3), 0x11000001u);
    EXPECT_EQ(psx_read_word(kChcr(3)), 0x00000001u);
    EXPECT_EQ(psx_read_word(kDicr) >> 24, 0x80u & 0u);
    EXPECT_EQ(dma_cdrom_transfer_active(), 0);
}

TEST_F(Dma, HostCdromWritesAndTheirLog) {
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(dma_host_cdrom_write(0x9002, bytes, 4, 7), 0);
    EXPECT_EQ(dma_host_cdrom_write(0x9000, bytes, 6, 7), 0);
    EXPECT_EQ(dma_host_cdrom_write(0x9000, nullptr, 4, 7), 0);
    EXPECT_EQ(dma_host_cdrom_write(0x9000, nullptr, 0, 7), 1);
    EXPECT_EQ(dma_host_cdrom_write(g_psx_ram_size - 4, bytes, 8, 7), 0);
    ASSERT_EQ(dma_host_cdrom_write(0x80009000u, bytes, 8, 7), 1);
    EXPECT_EQ(ram(0x9000), 0x04030201u);
    EXPECT_EQ(ram(0x9004), 0x08070605u);
    EXPECT_EQ(g_dma_exec_depth, 0);
    ASSERT_EQ(cd_dma_log_get_total(), 1u);
    int32_t lba = 0;
    uint32_t addr = 0, len = 0;
    EXPECT_EQ(cd_dma_log_get_entry(0, &lba, &addr, &len), 0u);
    EXPECT_EQ(lba, 7);
    EXPECT_EQ(addr, 0x9000u);
    EXPECT_EQ(len, 8u);
    // A negative LBA and the stack area are not logged.
    dma_host_cdrom_write(0x9000, bytes, 4, -1);
    dma_host_cdrom_write(0x1C0000, bytes, 4, 3);
    EXPECT_EQ(cd_dma_log_get_total(), 1u);
    for (int k = 0; k < 65536 + 4; ++k) dma_host_cdrom_write(0xA000, bytes, 4, 100 + k);
    ASSERT_EQ(cd_dma_log_get_total(), 65541u);
    EXPECT_EQ(cd_dma_log_get_entry(0, &lba, &addr, &len), 5u);
    EXPECT_EQ(lba, -1);
    EXPECT_EQ(cd_dma_log_get_entry(5, &lba, &addr, &len), 5u);
    EXPECT_EQ(lba, 104);
    EXPECT_EQ(cd_dma_log_get_entry(65541, &lba, &addr, &len), 5u);
    EXPECT_EQ(lba, -1);
}

// Paced transfers the channels cannot be in. A credit of 4e9 cycles on a billion-word input
// used to move about 1e9 words in the next advance.
TEST_F(Dma, SnapshotRefusesPacedTransfersNoChannelHoldsWithoutChange) {
    struct Damage {
        const char* what;
        uint32_t offset;  // within the MDEC input transfer
        uint32_t value;
    };
    const Damage cases[] = {
        {"credit of about 4e9 cycles", 10, 0xFFFFFFFFu},
        {"credit one past the cap", 10, (1u << 20) + 1},
        {"more words to go than the transfer has", 6, 18},
        {"active flag 2", 0, 2},
    };
    start_mdec_input();
    psx_advance_cycles(5);
    std::vector<uint8_t> good(253), now(253);
    dma_snapshot_write(good.data());
    ASSERT_EQ(good[92], 1);  // the MDEC input is live
    auto put = [](std::vector<uint8_t>& v, uint32_t o, uint32_t x) {
        for (int k = 0; k < 4; ++k) v[o + k] = (uint8_t)(x >> (8 * k));
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        std::vector<uint8_t> bad = good;
        if (d.offset == 0)
            bad[92] = (uint8_t)d.value;
        else
            put(bad, 92 + d.offset, d.value);
        EXPECT_EQ(dma_snapshot_read(bad.data(), 253), 0);
        dma_snapshot_write(now.data());
        EXPECT_EQ(now, good);
    }
    // An idle transfer carries nothing.
    std::vector<uint8_t> bad = good;
    put(bad, 110 + 10, 7);
    EXPECT_EQ(dma_snapshot_read(bad.data(), 253), 0);
    // The billion-word input of the report: refused, and the real one finishes at its pace.
    bad = good;
    put(bad, 92 + 2, 1000000000u);
    put(bad, 92 + 6, 1000000000u);
    put(bad, 92 + 10, 0xFFFFFFFFu);
    EXPECT_EQ(dma_snapshot_read(bad.data(), 253), 0);
    psx_advance_cycles(50);
    EXPECT_FALSE(busy(0));
    // Credit at the cap is kept.
    bad = good;
    put(bad, 92 + 10, 1u << 20);
    EXPECT_EQ(dma_snapshot_read(bad.data(), 253), 1);
}

// A walk only ever carries the guest node limit 0x40000 and steps of 0 or 1 cycles. A restored
// limit of 0xFFFFFFFF over a list that loops used to hold the CPU for about 4e9 device
// services when the guest started channel 2 again.
TEST_F(Dma, SnapshotRefusesAWalkTheMachineCannotMake) {
    set_ram(0x3000, 0x003000u);  // an empty node that links to itself
    enable(2);
    psx_write_word(kMadr(2), 0x3000);
    psx_in_device_service = 1;
    dma_write(0x1F8010A8u, 0x01000401u);
    psx_in_device_service = 0;
    dma_advance(10);
    ASSERT_TRUE(dma_gpu_linked_list_active());
    std::vector<uint8_t> good(253), now(253);
    dma_snapshot_write(good.data());
    auto get = [](const std::vector<uint8_t>& v, uint32_t o) {
        return v[o] | (v[o + 1] << 8) | (v[o + 2] << 16) | (uint32_t(v[o + 3]) << 24);
    };
    auto put = [](std::vector<uint8_t>& v, uint32_t o, uint32_t x) {
        for (int k = 0; k < 4; ++k) v[o + k] = (uint8_t)(x >> (8 * k));
    };
    constexpr uint32_t kActive = 146, kCyclesToStep = 170, kNodesVisited = 174, kNodeLimit = 178;
    ASSERT_EQ(good[kActive], 1);
    ASSERT_EQ(get(good, kNodeLimit), 0x40000u);
    ASSERT_EQ(get(good, kCyclesToStep), 1u);
    struct Damage {
        const char* what;
        uint32_t offset;
        uint32_t value;
    };
    const Damage cases[] = {
        {"node limit one past the guest limit", kNodeLimit, 0x40001u},
        {"node limit 0xFFFFFFFF", kNodeLimit, 0xFFFFFFFFu},
        {"two cycles to the next step", kCyclesToStep, 2},
        {"about 4e9 cycles to the next step", kCyclesToStep, 0xFFFFFFFFu},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        std::vector<uint8_t> bad = good;
        put(bad, d.offset, d.value);
        EXPECT_EQ(dma_snapshot_read(bad.data(), 253), 0);
        dma_snapshot_write(now.data());
        EXPECT_EQ(now, good);
    }
    std::vector<uint8_t> bad = good;
    bad[kActive] = 2;
    EXPECT_EQ(dma_snapshot_read(bad.data(), 253), 0);
    // A walk five nodes short of the limit is one the machine makes; started again, it holds
    // the CPU for those five nodes and stops at the limit on the node it was at.
    std::vector<uint8_t> late = good;
    put(late, kNodesVisited, 0x40000u - 5);
    ASSERT_EQ(dma_snapshot_read(late.data(), 253), 1);
    DmaHoldStats before, after;
    dma_debug_get_gpu_hold(&before, nullptr);
    psx_write_word(kChcr(2), 0x01000401u);
    dma_debug_get_gpu_hold(&after, nullptr);
    EXPECT_FALSE(dma_gpu_linked_list_active());
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(psx_read_word(kMadr(2)), 0x3000u);
    EXPECT_EQ(after.holds - before.holds, 1u);
    EXPECT_EQ(after.steps - before.steps, 5u);
}

TEST_F(Dma, SnapshotSectionRoundTripsAndRefusesBadSections) {
    enable(4);
    enable(1);
    psx_write_word(kMadr(1), 0x7000);
    psx_write_word(kBcr(1), 0x00020010u);
    psx_write_word(kChcr(1), 0x01000200u);
    psx_write_word(kBcr(4), 0x00010004u);
    psx_write_word(kChcr(4), 0x01000201u);
    psx_write_word(kDicr, 0x00950003u);
    ASSERT_EQ(dma_snapshot_bytes(), 253u);
    std::vector<uint8_t> a(253), b(253);
    dma_snapshot_write(a.data());
    // Layout spot checks: DPCR, DICR, the MDEC output words, the SPU delayed completion.
    EXPECT_EQ(a[84] | (a[85] << 8) | (a[86] << 16) | (a[87] << 24), (int)psx_read_word(kDpcr));
    EXPECT_EQ(a[88] | (a[89] << 8) | (a[90] << 16), 0x950003);
    EXPECT_EQ(a[110], 1);                     // MDEC output active
    EXPECT_EQ(a[112] | (a[113] << 8), 0x20);  // its total words
    EXPECT_EQ(a[190 + 4 * 9], 1);             // channel 4 delayed completion active
    EXPECT_EQ(a[190 + 4 * 9 + 5] | (a[190 + 4 * 9 + 6] << 8), 4 * 48);

    dma_init();
    EXPECT_EQ(dma_snapshot_read(a.data(), 252), 0);
    EXPECT_EQ(dma_snapshot_read(nullptr, 253), 0);
    std::vector<uint8_t> bad = a;
    bad[147] = 4;  // walk state 4
    EXPECT_EQ(dma_snapshot_read(bad.data(), 253), 0);
    bad = a;
    bad[146 + 4 + 12] = 2;  // node words 2
    bad[146 + 4 + 16] = 3;  // word index 3
    EXPECT_EQ(dma_snapshot_read(bad.data(), 253), 0);
    EXPECT_EQ(psx_read_word(kDpcr), 0x07654321u);  // a refused section changes nothing
    ASSERT_EQ(dma_snapshot_read(a.data(), 253), 1);
    dma_snapshot_write(b.data());
    EXPECT_EQ(a, b);
    // The nearest completion is the MDEC output's remaining words.
    EXPECT_EQ(dma_cycles_to_irq(1u << 3), 32u);
    psx_write_byte(kChcr(1) + 3, 0);
    EXPECT_EQ(dma_cycles_to_irq(1u << 3), 4u * 48u);
}

// While a transfer runs, the guest polls its channel, the interrupt status and a counter, which move
// no event of their own; DMA's distance shrinks with each advance and a counter reaches its
// target between polls. After every sync the deadline the service carried must be the one a
// search asking every device afresh finds.
TEST_F(Dma, CarriedDeadlineMatchesAFreshSearchWhileATransferRuns) {
    psx_write_word(0xBF801108u, 1000);  // counter 0, system clock, target 1000, repeating
    psx_write_word(0xBF801104u, 0x0058u);
    enable(4);
    irq_on(4);
    psx_write_word(kMadr(4), 0x6000);
    psx_write_word(kBcr(4), 0x00010010u);
    psx_write_word(kChcr(4), 0x01000201u);  // 16 words: done 768 cycles on
    psx_devices_recompute_deadline();
    const uint32_t spans[] = {5, 40, 1, 300, 121, 250, 50, 1, 600, 7, 2000, 3};
    for (uint32_t span : spans) {
        psx_advance_cycles(span);
        (void)psx_read_word(kChcr(4));
        (void)psx_read_word(0xBF801070u);
        (void)psx_read_word(0xBF801100u);
        psx_devices_mmio_sync();
        const uint64_t carried = psx_next_service_cycle;
        psx_devices_recompute_deadline();  // every device asked again
        EXPECT_EQ(carried, psx_next_service_cycle) << "after " << span << " at " << psx_cycle_count;
    }
    EXPECT_FALSE(busy(4));
}

}  // namespace
