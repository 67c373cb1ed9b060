// The parity trace. Every RAM store passes through parity_trace_note_write, which returns after
// one flag test while the trace is off. Guest words are read only through the reader the feeder
// passes, which has no device side effects for RAM.
#include "diag/parity_trace.h"

#include <cstring>

#include "runtime/bus/bus_view.h"
#include "runtime/bus/cycles.h"
#include "runtime/links/links_view.h"

namespace {
const LinksView& lv = links_view();
}  // namespace

namespace {

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;

struct ParityTrace {
    uint32_t watched_tcb, trigger, epc_off, state_off;
    uint32_t watch[PARITY_TRACE_WATCH];
    uint32_t watch_count;
    uint32_t wpc[PARITY_TRACE_WATCH];
    uint64_t wcycle[PARITY_TRACE_WATCH];
    uint32_t wframe[PARITY_TRACE_WATCH];
    uint32_t wtcb[PARITY_TRACE_WATCH];
    uint32_t armed;
    uint8_t frozen;
    uint64_t seq, rseq;
    uint32_t last_current_tcb;
};

struct ParityRings {
    ParityRecord ring[PARITY_TRACE_RECORDS];
    ParityRecord rring[PARITY_TRACE_RECORDS];
};

// This trace's bit of the bus's g_psx_store_traces (the card-data write check has bit 1), which
// sends every compiled store to the bus while the trace is armed.
constexpr uint32_t kStoreTraceBit = 1u;

ParityTrace s_pt = {0, 0, 136, 0, {}, 0, {}, {}, {}, {}, 0, 0, 0, 0, 0};
ParityRings s_prings;  // apart from the configuration so that it stays zero-filled storage

void clear_last_writes() {
    std::memset(s_pt.wpc, 0, sizeof s_pt.wpc);
    std::memset(s_pt.wcycle, 0, sizeof s_pt.wcycle);
    std::memset(s_pt.wframe, 0, sizeof s_pt.wframe);
    std::memset(s_pt.wtcb, 0, sizeof s_pt.wtcb);
}

uint32_t copy_last(const ParityRecord* ring, uint64_t total, ParityRecord* out, uint32_t n) {
    if (!out || n == 0) return 0;
    uint64_t k = n;
    if (k > total) k = total;
    if (k > PARITY_TRACE_RECORDS) k = PARITY_TRACE_RECORDS;
    for (uint64_t i = 0; i < k; ++i) out[i] = ring[(total - k + i) % PARITY_TRACE_RECORDS];
    return static_cast<uint32_t>(k);
}

}  // namespace

extern "C" {

void parity_trace_config(uint32_t tcb, uint32_t trigger, uint32_t saved_pc_offset, uint32_t state_offset,
                         const uint32_t* watch, int count) {
    if (count < 0) count = 0;
    if (count > (int)PARITY_TRACE_WATCH) count = (int)PARITY_TRACE_WATCH;
    s_pt.watched_tcb = tcb;
    s_pt.trigger = trigger;
    s_pt.epc_off = saved_pc_offset;
    s_pt.state_off = state_offset;
    s_pt.watch_count = static_cast<uint32_t>(count);
    for (int i = 0; i < (int)PARITY_TRACE_WATCH; ++i) s_pt.watch[i] = watch && i < count ? watch[i] : 0;
    clear_last_writes();
    s_pt.rseq = 0;
}

void parity_trace_arm(int on) {
    s_pt.armed = on ? 1 : 0;
    bus_set_store_trace_bits(kStoreTraceBit, on);
}
int parity_trace_is_armed(void) { return s_pt.armed ? 1 : 0; }
int parity_trace_is_frozen(void) { return s_pt.frozen ? 1 : 0; }
uint64_t parity_trace_total(void) { return s_pt.seq; }

void parity_trace_reset(void) {
    std::memset(s_prings.ring, 0, sizeof s_prings.ring);
    std::memset(s_prings.rring, 0, sizeof s_prings.rring);
    s_pt.seq = s_pt.rseq = 0;
    s_pt.frozen = 0;
    clear_last_writes();
    s_pt.last_current_tcb = 0;
}

const char* parity_kind_str(uint32_t kind) {
    static const char* const kNames[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

void parity_trace_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target, PsxParityReadFn read,
                         CPUState* ctx) {
    if (!read || !s_pt.armed || s_pt.frozen) return;
    const uint32_t block = read(ctx, 0x108u);
    const uint32_t current = block ? read(ctx, block) : 0;
    s_pt.last_current_tcb = current;
    if (s_pt.watched_tcb && s_pt.watched_tcb != current) return;
    ParityRecord& r = s_prings.ring[s_pt.seq % PARITY_TRACE_RECORDS];
    r.seq = s_pt.seq;
    r.frame = static_cast<uint32_t>(lv.frame_count);
    r.kind = static_cast<uint32_t>(kind);
    r.cycle = bus_cycle_now();
    r.current_tcb = current;
    r.value = pc;
    r.ra = ra;
    r.sp = sp;
    r.extra = target;
    r.epc = s_pt.watched_tcb ? read(ctx, s_pt.watched_tcb + s_pt.epc_off) : 0;
    r.state = s_pt.watched_tcb ? read(ctx, s_pt.watched_tcb + s_pt.state_off) : 0;
    for (uint32_t i = 0; i < PARITY_TRACE_WATCH; ++i)
        r.watched[i] = i < s_pt.watch_count && s_pt.watch[i] ? read(ctx, s_pt.watch[i]) : 0;
    std::memcpy(r.writer_pc, s_pt.wpc, sizeof r.writer_pc);
    std::memcpy(r.write_cycle, s_pt.wcycle, sizeof r.write_cycle);
    std::memcpy(r.write_frame, s_pt.wframe, sizeof r.write_frame);
    std::memcpy(r.writer_tcb, s_pt.wtcb, sizeof r.writer_tcb);
    s_pt.seq += 1;
    if (s_pt.trigger && target == s_pt.trigger) {
        r.kind = PARITY_TRIGGER;
        s_pt.frozen = 1;
    }
}

void parity_trace_note_write(uint32_t ram_off, uint32_t width, uint32_t pc) {
    if (!s_pt.armed || s_pt.frozen) return;
    const uint32_t lo = ram_off & kPhysMask;
    const uint32_t hi = lo + (width ? width : 1);
    for (uint32_t i = 0; i < s_pt.watch_count; ++i) {
        if (!s_pt.watch[i]) continue;
        const uint32_t w = s_pt.watch[i] & kPhysMask;
        if (lo >= w + 4 || hi <= w) continue;
        s_pt.wpc[i] = pc;
        s_pt.wcycle[i] = bus_cycle_now();
        s_pt.wframe[i] = static_cast<uint32_t>(lv.frame_count);
        s_pt.wtcb[i] = s_pt.last_current_tcb;
    }
}

uint32_t parity_trace_get(ParityRecord* out, uint32_t n) { return copy_last(s_prings.ring, s_pt.seq, out, n); }

void parity_trace_note_read(uint32_t address, uint32_t value, uint32_t pc) {
    ParityRecord& r = s_prings.rring[s_pt.rseq % PARITY_TRACE_RECORDS];
    std::memset(&r, 0, sizeof r);
    r.seq = s_pt.rseq;
    r.frame = static_cast<uint32_t>(lv.frame_count);
    r.cycle = bus_cycle_now();
    r.value = address;
    r.extra = value;
    r.ra = pc;
    s_pt.rseq += 1;
}

uint64_t parity_trace_reads_total(void) { return s_pt.rseq; }
uint32_t parity_trace_reads_get(ParityRecord* out, uint32_t n) { return copy_last(s_prings.rring, s_pt.rseq, out, n); }

}  // extern "C"
