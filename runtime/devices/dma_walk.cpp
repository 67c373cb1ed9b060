// GPU linked-list walk of DMA channel 2: the node walker, the guest's walk operations,
// and the CPU hold that runs the clock to the walker's steps until the list ends.
#include <chrono>
#include <cstring>

#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/device_ports.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/mod_memory.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/dma_internal.h"
#include "runtime/links/diag_links.h"

using namespace dma_detail;

namespace {

constexpr uint32_t kEndOfList = 0xFFFFFFu;

// The held walk's end cycle, while it is known.
uint64_t s_held_end = 0;
uint8_t s_held_known = 0;

uint32_t ll_resolve(void*, uint32_t addr) { return psx_mod_gpu_dma_resolve_address(addr); }
uint32_t ll_read(void*, uint32_t addr) { return psx_read_word(addr); }
void ll_observe(void*, uint32_t addr, uint32_t header) { gpu_ws_validate_linked_list_header(addr, header); }
int ll_begin_node(void*, uint32_t addr, uint32_t words) {
    gpu_ws_validate_linked_list_node(addr, words);
    gpu_set_gp0_linked_list_node(addr, words);
    return 1;
}
void ll_emit(void*, uint32_t addr, uint32_t word) {
    g_dma_transfer.madr = addr;
    g_psx_device_ops.gpu_set_gp0_source(addr);
    g_psx_device_ops.gpu_write_gp0(word);
}
void ll_complete(void*, int error) {
    const DmaLinkedListWalk& w = g_dma.gpu_linked_list;
    ot_stats_completed(w, psx_get_cycle_count());
    g_diag_links.gpu_timeline_note(5, w.nodes_visited, w.steps);
    g_dma.channels[2].madr = error ? w.node_addr : kEndOfList;
    gpu_ws_end_linked_list();
    complete_transfer(2);
}

uint32_t resolve(const DmaLinkedListOps* ops, void* ctx, uint32_t addr) {
    return ops->resolve_address ? ops->resolve_address(ctx, addr) : addr;
}

void finish(DmaLinkedListWalk* w, const DmaLinkedListOps* ops, void* ctx, int error) {
    w->error = (uint8_t)(error ? 1 : w->error);
    w->active = 0;
    w->state = 0;
    w->cycles_to_step = 0;
    if (ops->complete) ops->complete(ctx, error);
}

// One step of the walk; returns its cost in cycles.
uint32_t walk_step(DmaLinkedListWalk* w, const DmaLinkedListOps* ops, void* ctx) {
    switch (w->state) {
    case 1: {
        if (w->nodes_visited >= w->node_limit) {
            finish(w, ops, ctx, 1);
            return 0;
        }
        w->node_addr = resolve(ops, ctx, w->node_addr);
        const uint32_t header = ops->read_word(ctx, w->node_addr);
        if (ops->observe_header) ops->observe_header(ctx, w->node_addr, header);
        w->node_words = header >> 24;
        w->word_index = 0;
        w->next_addr = header & kEndOfList;
        ++w->nodes_visited;
        ++w->steps;
        if (w->node_words) {
            w->state = 2;
            w->emit = 1;
            return 0;
        }
        ++w->ot_rank;
        w->emit = ops->begin_node ? (ops->begin_node(ctx, w->node_addr, 0) != 0) : 1;
        if (w->next_addr == kEndOfList)
            finish(w, ops, ctx, 0);
        else
            w->node_addr = resolve(ops, ctx, w->next_addr);
        return 1;
    }
    case 2:
        w->emit = ops->begin_node ? (ops->begin_node(ctx, w->node_addr, w->node_words) != 0) : 1;
        w->state = 3;
        return 1;
    case 3: {
        const uint32_t a = resolve(ops, ctx, w->node_addr + 4u * w->word_index + 4u);
        if (w->emit) {
            const uint32_t v = ops->read_word(ctx, a);
            if (ops->emit_word) ops->emit_word(ctx, a, v);
        }
        ++w->word_index;
        ++w->steps;
        if (w->word_index >= w->node_words) {
            if (w->next_addr == kEndOfList) {
                finish(w, ops, ctx, 0);
            } else {
                w->state = 1;
                w->node_addr = resolve(ops, ctx, w->next_addr);
            }
        }
        return 1;
    }
    default:
        finish(w, ops, ctx, 1);
        return 0;
    }
}

// Header reads of the cycle count below: plain RAM only, no hooks. A node anywhere else, or
// one that a live paced transfer has still to write, makes the count unknown.
struct CountCtx {
    RamWriteSpan writes[2];
    uint32_t n_writes;
    bool unknown;
};
bool will_be_written(const CountCtx& c, uint32_t addr) {
    for (uint32_t k = 0; k < c.n_writes; ++k) {
        const RamWriteSpan& s = c.writes[k];
        const uint32_t ahead = (s.down ? s.start - addr : addr - s.start) & g_psx_ram_mask;
        if (s.bytes >= g_psx_ram_size || ahead < s.bytes) return true;
    }
    return false;
}
uint32_t count_read(void* ctx, uint32_t addr) {
    CountCtx& c = *static_cast<CountCtx*>(ctx);
    if (addr >= 0x800000u || addr + 4u > g_psx_ram_size || will_be_written(c, addr)) {
        c.unknown = true;
        return kEndOfList;
    }
    uint32_t v;
    std::memcpy(&v, g_psx_ram + addr, 4);
    return v;
}
// Words are not read: only headers decide the walk's timing.
int count_begin_node(void*, uint32_t, uint32_t) { return 0; }
constexpr DmaLinkedListOps kCountOps = {
    .resolve_address = ll_resolve,
    .read_word = count_read,
    .begin_node = count_begin_node,
};

// Cycles until the held walk ends, found by walking a copy over the same RAM; 0 when it
// cannot be known. While the CPU is held only paced transfers write RAM, and the count
// refuses any header they may still write.
//
// A list that comes back to a node it has read repeats itself until the node limit, since
// the walk at a header depends only on the node and RAM. Once a repeat is seen (Brent's
// marks, doubling apart), whole turns of the loop are added at once: those that end with the
// walk's visit count at most the limit, so that every limit check within them still passes.
//
// From a node's header the walk takes a cycle, and one more per word of a node that has any.
// A list that ends within the limit has visited no node twice, so no loop was seen on the way
// and those sums are the answer; a list that reaches the limit is walked step by step.
uint32_t held_walk_cycles(const DmaLinkedListWalk& w) {
    if ((g_ls_mode | g_ds_recording | g_ram_read_watch_active) != 0) return 0;
    CountCtx ctx{};
    ctx.n_writes = ram_write_spans(ctx.writes);
    if (w.active && w.state == 1 && w.cycles_to_step == 1) {
        uint64_t sum = 0;
        uint32_t addr = w.node_addr;
        for (uint32_t visited = w.nodes_visited; visited < w.node_limit; ++visited) {
            const uint32_t header = count_read(&ctx, ll_resolve(nullptr, addr));
            if (ctx.unknown) return 0;
            sum += 1u + (header >> 24);
            if ((header & kEndOfList) == kEndOfList) return sum < 0xFFFFFFF0u ? (uint32_t)sum : 0;
            addr = header & kEndOfList;
        }
    }
    DmaLinkedListWalk copy = w;
    struct Mark {
        uint32_t node_addr, cycles_to_step, nodes_visited;
        uint64_t cycles;
    } mark{};
    bool marked = false, looped = false;
    uint32_t gap = 1, since_mark = 0;
    uint64_t cycles = 0;
    while (copy.active && !ctx.unknown && cycles < 0xFFFFFFF0u) {
        if (copy.state == 1 && !looped) {
            if (marked && copy.node_addr == mark.node_addr && copy.cycles_to_step == mark.cycles_to_step &&
                copy.nodes_visited > mark.nodes_visited) {
                const uint32_t turn_nodes = copy.nodes_visited - mark.nodes_visited;
                const uint32_t turns =
                    copy.node_limit > copy.nodes_visited ? (copy.node_limit - copy.nodes_visited) / turn_nodes : 0;
                copy.nodes_visited += turns * turn_nodes;
                cycles += (uint64_t)turns * (cycles - mark.cycles);
                looped = true;
            } else if (!marked || ++since_mark == gap) {
                mark = {copy.node_addr, copy.cycles_to_step, copy.nodes_visited, cycles};
                marked = true;
                since_mark = 0;
                gap *= 2;
            }
        }
        // A node's words are not read here and take a cycle each: all but the last, whose step
        // decides where the walk goes, are passed at once.
        if (copy.state == 3 && !copy.emit && copy.cycles_to_step == 1 && copy.word_index + 1u < copy.node_words) {
            const uint32_t skip = copy.node_words - copy.word_index - 1u;
            copy.word_index += skip;
            copy.steps += skip;
            cycles += skip;
            continue;
        }
        dma_gpu_ll_advance(&copy, 1, &kCountOps, &ctx);
        ++cycles;
    }
    return copy.active || ctx.unknown || cycles >= 0xFFFFFFF0u ? 0 : (uint32_t)cycles;
}

// Holds the CPU while the walk runs: the clock jumps to each step of the walker and the
// devices are serviced there, so everything else keeps its own timing meanwhile. When the
// walk's end is known, the walker is one event at its end and the clock jumps from deadline
// to deadline instead; the walker is stepped the same way inside those advances.
void hold_cpu() {
    DmaLinkedListWalk& w = g_dma.gpu_linked_list;
    const auto host_start = std::chrono::steady_clock::now();
    psx_cyc_batch_flush();
    const uint64_t start = psx_cycle_count;
    const uint32_t steps_start = w.steps;
    uint32_t iterations = 0;
    if (const uint32_t left = held_walk_cycles(w)) {
        s_held_end = psx_cycle_count + left;
        s_held_known = 1;
        psx_devices_recompute_deadline();
    }
    while (w.active && busy(2) && channel_enabled(2)) {
        const uint32_t steps_before = w.steps;
        uint64_t n = dma_gpu_ll_cycles_to_event(&w);
        if (s_held_known && psx_next_service_cycle > psx_cycle_count) n = psx_next_service_cycle - psx_cycle_count;
        psx_advance_cycles((uint32_t)n);
        // A charge that reached the deadline has serviced the devices already.
        if (w.active && w.steps == steps_before) psx_devices_service_to_now();
        ++iterations;
        if (w.active && w.steps == steps_before) break;
    }
    s_held_known = 0;
    const auto host_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - host_start).count();
    const uint64_t held = psx_cycle_count - start;
    hold_record(start, held > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)held, w.steps - steps_start, iterations,
                (uint64_t)host_ns, w.active != 0);
}

}  // namespace

extern "C" {

const DmaLinkedListOps gpu_ll_ops = {
    .resolve_address = ll_resolve,
    .read_word = ll_read,
    .observe_header = ll_observe,
    .begin_node = ll_begin_node,
    .emit_word = ll_emit,
    .complete = ll_complete,
};

void dma_gpu_ll_start(DmaLinkedListWalk* walk, uint32_t start, uint32_t node_limit) {
    *walk = DmaLinkedListWalk{};
    walk->active = 1;
    walk->state = 1;
    walk->start_addr = walk->node_addr = start;
    walk->cycles_to_step = 1;
    walk->node_limit = node_limit;
    walk->ot_rank = 0xFFFFFFFFu;
}

void dma_gpu_ll_cancel(DmaLinkedListWalk* walk) { *walk = DmaLinkedListWalk{}; }

uint32_t dma_gpu_ll_cycles_to_event(const DmaLinkedListWalk* walk) {
    if (!walk->active) return PSX_NO_EVENT;
    return walk->cycles_to_step ? walk->cycles_to_step : 1;
}

void dma_gpu_ll_advance(DmaLinkedListWalk* walk, uint32_t cycles, const DmaLinkedListOps* ops, void* ctx) {
    if (!ops || !cycles || !walk->active || !ops->read_word) return;
    if (cycles < walk->cycles_to_step) {
        walk->cycles_to_step -= cycles;
        return;
    }
    for (;;) {
        cycles -= walk->cycles_to_step;
        // The guest's walk sends a node's words a cycle each: all but the node's last (whose
        // step decides where the walk goes) that the cycles reach are sent in one run.
        if (ops == &gpu_ll_ops && walk->state == 3 && walk->emit && walk->word_index + 1u < walk->node_words) {
            const uint32_t left = walk->node_words - walk->word_index - 1u;
            const uint32_t run = left <= cycles ? left : cycles + 1u;
            // Words in plain RAM below its end resolve to themselves and are read as stored.
            const uint32_t first = walk->node_addr + 4u * walk->word_index + 4u;
            if (first + 4u * run <= g_psx_ram_size && (g_ls_mode | g_ds_recording | g_ram_read_watch_active) == 0) {
                g_psx_device_ops.gpu_write_gp0_words(reinterpret_cast<const uint32_t*>(g_psx_ram + first), first, run,
                                                     &g_dma_transfer.madr);
                walk->word_index += run;
            } else {
                for (uint32_t k = 0; k < run; ++k) {
                    const uint32_t a = psx_mod_gpu_dma_resolve_address(walk->node_addr + 4u * walk->word_index + 4u);
                    ll_emit(nullptr, a, psx_read_word(a));
                    ++walk->word_index;
                }
            }
            walk->steps += run;
            cycles -= run - 1u;
            walk->cycles_to_step = 1;
            if (cycles < 1) return;
            continue;
        }
        const uint32_t cost = walk_step(walk, ops, ctx);
        if (!walk->active) return;
        walk->cycles_to_step = cost;
        if (cost > cycles) return;
    }
}

}  // extern "C"

namespace dma_detail {

void gpu_linked_list_start() {
    DmaLinkedListWalk& w = g_dma.gpu_linked_list;
    if (w.active) {
        ot_stats_restart();
    } else {
        const uint32_t start = psx_mod_gpu_dma_resolve_address(g_dma.channels[2].madr & 0xFFFFFFu);
        gpu_ws_begin_linked_list();
        (void)gpu_ws_prepass_linked_list(start);
        dma_gpu_ll_start(&w, start, kNodeLimit);
        g_diag_links.gpu_timeline_note(4, start, 0);
        g_diag_links.event_ring_record_aux(9, 19, start);
        ot_stats_walk_started(psx_get_cycle_count());
    }
    if (g_psx_render_pass_active) {
        while (w.active && g_psx_render_pass_active) dma_gpu_ll_advance(&w, 0xFFFFFFFFu, &gpu_ll_ops, nullptr);
    }
    if (!psx_in_device_service && !g_ls_replay_active && !g_psx_guest_time_frozen && w.active) hold_cpu();
}

uint32_t held_walk_distance() {
    if (!s_held_known || s_held_end <= psx_cycle_count) return 0;
    const uint64_t d = s_held_end - psx_cycle_count;
    return d > 0xFFFFFFF0u ? 0xFFFFFFF0u : (uint32_t)d;
}

void cancel_gpu_walk() {
    DmaLinkedListWalk& w = g_dma.gpu_linked_list;
    ot_stats_cancelled(w, g_dma.channels[2].chcr, psx_get_cycle_count());
    gpu_ws_end_linked_list();
    dma_gpu_ll_cancel(&w);
}

}  // namespace dma_detail
