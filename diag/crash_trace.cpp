// Crash-trace and call records. Recording never allocates: the rings and the count tables are
// fixed arrays written on the emulation thread; the crash report reads them without a lock and
// may see an entry half old, half new.
#include "diag/crash_trace.h"

#include <cstdio>
#include <cstring>

#include "runtime/bus/bus_view.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/exec/safe_point.h"
#include "runtime/links/links_view.h"

namespace {
const LinksView& lv = links_view();
}  // namespace

namespace {
const BusView& bv = bus_view();
}  // namespace

namespace {

// Two logs of the same build: a ring of the latest records and a table with one counter per
// distinct key. The sequence numbers count all records since the last reset, so a number modulo
// the ring size names its slot. All bytes zero is the empty state.
struct CrashTrace {
    PsxUnknownDispatchRecord unknown[CRASH_TRACE_UNKNOWN_RING];
    uint64_t unknown_seq;
    PsxUnknownDispatchCount unknown_unique[CRASH_TRACE_UNKNOWN_UNIQUE];
    uint32_t unknown_unique_count;
    PsxBiosCallRecord bioscall[CRASH_TRACE_BIOSCALL_RING];
    uint64_t bioscall_seq;
    PsxBiosCallCount bioscall_unique[CRASH_TRACE_BIOSCALL_UNIQUE];
    uint64_t bioscall_unique_count;
};

CrashTrace s_ct;

uint32_t frame32() { return static_cast<uint32_t>(lv.frame_count); }

// Linear probing from a slot derived from the address. The mask works only for a table size that
// is a power of two. The two low bits are dropped, so 0x1000 and 0x1004 start in neighbouring
// slots. When the table is full, a new address is not counted, though the ring still holds its
// record.
void count_unknown(uint32_t phys) {
    const uint32_t start = (phys >> 2) & (CRASH_TRACE_UNKNOWN_UNIQUE - 1);
    for (uint32_t k = 0; k < CRASH_TRACE_UNKNOWN_UNIQUE; ++k) {
        PsxUnknownDispatchCount& slot = s_ct.unknown_unique[(start + k) & (CRASH_TRACE_UNKNOWN_UNIQUE - 1)];
        if (slot.phys == phys) {
            slot.count += 1;
            return;
        }
        // An address of zero marks a free slot. Entries are cleared only all together, so the
        // search can end at the first free one.
        if (slot.phys == 0) {
            slot = PsxUnknownDispatchCount{phys, 1};
            s_ct.unknown_unique_count += 1;
            return;
        }
    }
}

void count_bioscall(uint32_t table, uint32_t index) {
    // Mixes both keys before masking: table 0xA0 and index 0x3F give 0x28 ^ 0x6A8F = 0x6AA7. This
    // table size must be a power of two too.
    const uint32_t start = ((table >> 2) ^ (index * 433u)) & (CRASH_TRACE_BIOSCALL_UNIQUE - 1);
    for (uint32_t k = 0; k < CRASH_TRACE_BIOSCALL_UNIQUE; ++k) {
        PsxBiosCallCount& slot = s_ct.bioscall_unique[(start + k) & (CRASH_TRACE_BIOSCALL_UNIQUE - 1)];
        if (slot.count != 0 && slot.table == table && slot.index == index) {
            slot.count += 1;
            return;
        }
        // Here the count marks a free slot, not the key, so that table 0 or index 0 can be stored
        // like the rest.
        if (slot.count == 0) {
            slot = PsxBiosCallCount{table, index, 1};
            s_ct.bioscall_unique_count += 1;
            return;
        }
    }
}

}  // namespace

extern "C" {

void psx_unknown_dispatch_record(uint32_t target, uint32_t physical, uint32_t ra, uint32_t a0, uint32_t a1) {
    // The number is stored in the record as well, which lets a reader see whether a slot still
    // holds the entry it asked for.
    const uint64_t n = s_ct.unknown_seq;
    s_ct.unknown_seq = n + 1;
    s_ct.unknown[n % CRASH_TRACE_UNKNOWN_RING] = PsxUnknownDispatchRecord{n, target, physical, ra, a0, a1, frame32()};
    count_unknown(physical);
}

uint64_t crash_trace_unknown_seq_get(void) { return s_ct.unknown_seq; }

void crash_trace_unknown_get(PsxUnknownDispatchRecord* out, uint64_t index) {
    // An index older than the ring's length returns the newer record that took its slot.
    if (out) *out = s_ct.unknown[index % CRASH_TRACE_UNKNOWN_RING];
}

PsxUnknownDispatchCount crash_trace_unknown_unique_get(uint32_t slot) {
    return slot < CRASH_TRACE_UNKNOWN_UNIQUE ? s_ct.unknown_unique[slot] : PsxUnknownDispatchCount{};
}

uint32_t crash_trace_unknown_unique_count(void) { return s_ct.unknown_unique_count; }

// Recounts from the ring alone, so calls whose records were overwritten drop out of the counts.
// With a ring of 4 and 10 records, numbers 6 to 9 are counted again.
void crash_trace_unknown_unique_rebuild(void) {
    for (PsxUnknownDispatchCount& slot : s_ct.unknown_unique) slot = PsxUnknownDispatchCount{};
    s_ct.unknown_unique_count = 0;
    const uint64_t total = s_ct.unknown_seq;
    const uint64_t held = total < CRASH_TRACE_UNKNOWN_RING ? total : CRASH_TRACE_UNKNOWN_RING;
    for (uint64_t n = total - held; n < total; ++n) count_unknown(s_ct.unknown[n % CRASH_TRACE_UNKNOWN_RING].physical);
}

// No dispatch ring is kept.
uint64_t crash_trace_dispatch_seq_get(void) { return 0; }
uint32_t crash_trace_dispatch_ring_get(uint16_t) { return 0; }

void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                         uint32_t a3, uint32_t ra) {
    const uint64_t n = s_ct.bioscall_seq;
    s_ct.bioscall_seq = n + 1;
    // The current function and the exception flag are read now, since they describe the moment of
    // the call and cannot be recovered later.
    s_ct.bioscall[n % CRASH_TRACE_BIOSCALL_RING] =
        PsxBiosCallRecord{n,  table, index, func, a0, a1, a2, a3, ra, bv.debug_current_func_addr, frame32(),
                          static_cast<uint8_t>(psx_get_in_exception() ? 1 : 0)};
    count_bioscall(table, index);
}

uint64_t crash_trace_bioscall_seq_get(void) { return s_ct.bioscall_seq; }

void crash_trace_bioscall_get(PsxBiosCallRecord* out, uint64_t index) {
    if (out) *out = s_ct.bioscall[index % CRASH_TRACE_BIOSCALL_RING];
}

PsxBiosCallCount crash_trace_bioscall_unique_get(uint32_t slot) {
    return slot < CRASH_TRACE_BIOSCALL_UNIQUE ? s_ct.bioscall_unique[slot] : PsxBiosCallCount{};
}

uint64_t crash_trace_bioscall_unique_count(void) { return s_ct.bioscall_unique_count; }

// No call-entry profile is collected: the fragment has its shape with empty values.
int32_t ce_profile_json(char* buf, uint32_t cap) {
    // Without a buffer the text is only measured: the size passed on is 0, so nothing is written,
    // and `scratch` just gives the pointer arithmetic a valid base.
    char scratch[1];
    char* out = buf && cap ? buf : scratch;
    const size_t room = buf && cap ? cap : 0;
    const int a = std::snprintf(out, room,
                                "{\"cur_frame\":%u,\"cur_entries\":%u,\"cur_max_kb\":%u,\"trip\":{\"frame\":%u,\"kb\":%u,"
                                "\"base\":\"0x%llX\",\"dealloc\":\"0x%llX\",\"sp\":\"0x%llX\"},\"frames\":[",
                                4294967295u, 0u, 0u, 0u, 0u, 0ull, 0ull, 0ull);
    if (a < 0) return 0;
    // Where the second part starts. If the first was cut, this is its terminator: with 16 bytes
    // `used` is 15, and the one byte left takes the new terminator.
    const size_t used = static_cast<size_t>(a) < room ? static_cast<size_t>(a) : (room ? room - 1 : 0);
    const int b = std::snprintf(out + used, room > used ? room - used : 0, "]}");
    // The full length, even if the text was cut, so a result of `cap` or more means that the
    // buffer was too small.
    return a + (b < 0 ? 0 : b);
}

// The one hook in this group with an effect; the empty ones below take their calls and record
// nothing.
void debug_server_log_call_entry_fn(uint32_t address) { bus_set_last_fn_entry(address); }
void debug_server_log_call_entry_cpu(void) {}
void debug_server_cyc_observe(void) {}
void debug_server_trace_write_check(void) {}

void debug_server_trace_dispatch(uint32_t) {}
void debug_server_trace_mmio_read(uint32_t, uint32_t, uint32_t) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, uint32_t) {}
void debug_server_log_sio_write(uint32_t, uint32_t, uint32_t) {}
void debug_server_log_thread_event(uint32_t, CPUState*, uint32_t, uint32_t, uint32_t) {}
void debug_server_log_restore_event(uint32_t, uint32_t, uint32_t) {}

// Zero bytes are valid here because they mark the slots of both tables as free; the sequence
// numbers start again at 0.
void crash_trace_reset(void) { std::memset(&s_ct, 0, sizeof s_ct); }

}  // extern "C"
