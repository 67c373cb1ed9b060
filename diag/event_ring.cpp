// The event ring. Recording is a handful of stores into a preallocated slot with no enabled
// flag, so the ring stays on in every run; readers take no lock and may see a record being
// written.
#include "diag/event_ring.h"

#include <cstdio>
#include <cstring>

#include "runtime/bus/bus_view.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/overlay/overlay_loader.h"

namespace {
const BusView& bv = bus_view();
}  // namespace

namespace {

// seq counts the records made since the last clear, not those held, and record s lives in slot s %
// EVENT_RING_RECORDS. After 70000 records the ring holds 4464 to 69999.
struct EventRing {
    EventRingRecord ring[EVENT_RING_RECORDS];
    uint64_t seq;
};

EventRing s_ev;

// Returns snprintf's length, which event_ring_dump_json uses as a copy length, so a longer format
// must still fit the callers' 512-byte line.
int format_record(char* out, size_t size, const EventRingRecord& r) {
    return std::snprintf(out, size,
                         "{\"seq\":%llu,\"cycle\":%llu,\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\",\"func\":"
                         "\"0x%08X\",\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"detail\":%u,"
                         "\"aux\":\"0x%08X\"}",
                         (unsigned long long)r.seq, (unsigned long long)r.cycle, event_ring_kind_name(r.kind),
                         event_ring_mode_name(r.mode), r.pc, r.func, r.ovl, r.istat, r.imask, (unsigned)r.detail,
                         r.aux);
}

}  // namespace

extern "C" {

void event_ring_record_aux(uint32_t kind, uint32_t detail, uint32_t value) {
    const uint64_t n = s_ev.seq;
    // The count moves on before the slot is filled, so a reader on another thread can be handed
    // this number while the slot still has old fields.
    s_ev.seq = n + 1;
    EventRingRecord& r = s_ev.ring[n % EVENT_RING_RECORDS];
    const uint32_t ovl = overlay_loader_get_inprogress();
    r.seq = n;
    r.cycle = bus_cycle_now();
    r.pc = bv.debug_last_store_pc;
    r.func = bv.debug_current_func_addr;
    r.ovl = ovl;
    r.istat = bv.i_stat;
    r.imask = bv.i_mask;
    r.aux = value;
    r.kind = static_cast<uint16_t>(kind);
    // An overlay in progress takes precedence: the interpreter is asked about only when the
    // overlay address is 0.
    r.mode = static_cast<uint8_t>(ovl                           ? EVENT_MODE_NATIVE_OVERLAY
                                   : dirty_ram_interp_is_active() ? EVENT_MODE_INTERP
                                                                  : EVENT_MODE_STATIC);
    // Only the low 8 bits are kept, so a detail of 0x123 is stored as 0x23; a value that needs
    // more bits belongs in aux.
    r.detail = static_cast<uint8_t>(detail);
}

void event_ring_record(uint32_t kind, uint32_t detail) { event_ring_record_aux(kind, detail, 0); }

void event_ring_clear(void) { std::memset(&s_ev, 0, sizeof s_ev); }

uint64_t event_ring_total(void) { return s_ev.seq; }

int event_ring_get(uint64_t seq, EventRingRecord* out) {
    // The difference is taken only after seq < total is known, so it cannot wrap. With a total of
    // 70000, 4464 is exactly 65536 back and still held, while 4463 has been overwritten.
    if (!out || seq >= s_ev.seq || s_ev.seq - seq > EVENT_RING_RECORDS) return 0;
    *out = s_ev.ring[seq % EVENT_RING_RECORDS];
    return 1;
}

int event_ring_dump_file(const char* path) {
    std::FILE* f = std::fopen(path ? path : "event_ring.json", "wb");
    if (!f) return -1;
    // The total is read once, so the count and every slot index agree even if recording goes on
    // during the dump. Records come out oldest first.
    const uint64_t total = s_ev.seq;
    const uint64_t count = total < EVENT_RING_RECORDS ? total : EVENT_RING_RECORDS;
    char line[512];
    std::fputs("[", f);
    for (uint64_t i = 0; i < count; ++i) {
        format_record(line, sizeof line, s_ev.ring[(total - count + i) % EVENT_RING_RECORDS]);
        if (i) std::fputs(",\n", f);
        std::fputs(line, f);
    }
    std::fputs("]\n", f);
    // The stream's error flag has to be read before fclose ends the stream; fclose can fail as
    // well, when it flushes the last buffered text.
    const bool bad = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || bad) return -1;
    return static_cast<int>(count);
}

int event_ring_dump_json(char* buf, int size, int n) {
    if (n <= 0) n = 256;
    char scratch[1];
    char* out = buf && size > 0 ? buf : scratch;
    // Without a usable buffer the capacity is 0: add then copies nothing and only counts, and the
    // scratch byte just keeps the pointer valid.
    const size_t cap = buf && size > 0 ? static_cast<size_t>(size) : 0;
    const uint64_t total = s_ev.seq;
    size_t len = 0;
    auto add = [&](const char* text, size_t tlen) {
        if (len < cap) {
            // One byte is kept for the terminator. len grows by the full text length even when the
            // copy is cut, so the result can exceed what was stored.
            const size_t room = cap - len - 1;
            std::memcpy(out + len, text, tlen < room ? tlen : room);
            out[len + (tlen < room ? tlen : room)] = '\0';
        }
        len += tlen;
    };
    char line[512];
    int w = std::snprintf(line, sizeof line, "{\"total\":%llu,\"events\":[", (unsigned long long)total);
    add(line, static_cast<size_t>(w));
    const uint64_t from = total > static_cast<uint64_t>(n) ? total - static_cast<uint64_t>(n) : 0;
    const uint64_t oldest = total > EVENT_RING_RECORDS ? total - EVENT_RING_RECORDS : 0;
    bool first = true;
    for (uint64_t s = from < oldest ? oldest : from; s < total; ++s) {
        // Stops while 600 bytes are left, enough for a comma, one line of up to 511 characters and
        // the closing brackets, so the JSON stays complete. A 4096-byte buffer takes no new record
        // once len reaches 3496. Below 600 bytes no record is written at all.
        if (cap < 600 || len >= cap - 600) break;
        w = format_record(line, sizeof line, s_ev.ring[s % EVENT_RING_RECORDS]);
        if (!first) add(",", 1);
        add(line, static_cast<size_t>(w));
        first = false;
    }
    add("]}", 2);
    return static_cast<int>(len);
}

const char* event_ring_kind_name(uint32_t kind) {
    // Indexed by EventRingKind, so the order must follow the enum: EVENT_DMA_SCHED is 8 and finds
    // the ninth entry.
    static const char* const kNames[] = {"NONE",     "IRQ_DELIVER", "IRQ_GATE", "ISTAT_RAISE", "ISTAT_CHANGE", "DMA_KICK",
                                         "DMA_DONE", "MODE",        "DMA_SCHED", "ENQ",        "DEQ"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "NONE";
}

const char* event_ring_mode_name(uint32_t mode) {
    switch (mode) {
        case EVENT_MODE_STATIC: return "STATIC";
        case EVENT_MODE_NATIVE_OVERLAY: return "NATIVE_OVERLAY";
        case EVENT_MODE_INTERP: return "INTERP";
        default: return "UNKNOWN";
    }
}

}  // extern "C"
