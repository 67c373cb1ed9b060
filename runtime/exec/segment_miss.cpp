/*
 * Records addresses that an entry test rejects although it accepts the same physical address in
 * another segment, the address's home. Each record goes into a ring of recent events and into a
 * hash table that counts by distinct address, from which the summary is drawn.
 * psx_segment_miss_note looks up and records, while psx_segment_miss_home only looks up.
 */
#include "runtime/exec/segment_miss.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kRingSize = 4096;
constexpr uint32_t kUniqueSize = 1024;

struct UniqueSlot {
    uint32_t pc;  // 0 = empty
    uint32_t home;
    uint32_t kind;
    uint64_t count;
};

PsxSegmentMissEvent s_ring[kRingSize];
uint64_t s_seq;
UniqueSlot s_unique[kUniqueSize];
uint32_t s_unique_count;

// Tries the other forms of the physical address in a fixed order and returns the first accepted.
// For 0xA0012340 these are 0x00012340 and then 0x80012340; the form equal to the address itself is
// skipped. 0 means no home.
uint32_t find_home(uint32_t a, PsxEntryTestFn test) {
    if (!test) return 0;
    const uint32_t p = a & 0x1FFFFFFFu;
    if (a >= 0x20000000u && p != 0 && test(p)) return p;
    const uint32_t k0 = p + 0x80000000u;
    if (k0 != a && test(k0)) return k0;
    const uint32_t k1 = p + 0xA0000000u;
    if (k1 != a && test(k1)) return k1;
    return 0;
}

}  // namespace

extern "C" {

void psx_segment_miss_record_kind(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame, uint32_t kind) {
    s_ring[s_seq % kRingSize] = PsxSegmentMissEvent{s_seq, pc, home, ra, sp, frame, kind};
    s_seq += 1;
    // 0 marks an empty slot, so such an event stays in the ring alone.
    if (pc == 0) return;
    // Probed in pairs from the home slot; the whole table at most once.
    const uint32_t start = (pc >> 2) % kUniqueSize;
    // Slots are freed only by a full reset, so the first empty one proves the address is new.
    // 0x80010008 starts at slot 2; 0x80011008 does too and moves on to 3. A repeat raises the
    // count but keeps the first home and kind. Once the table is full, new addresses reach only
    // the ring.
    for (uint32_t i = 0; i < kUniqueSize; ++i) {
        UniqueSlot& slot = s_unique[(start + i) % kUniqueSize];
        if (slot.pc == pc) {
            slot.count += 1;
            return;
        }
        if (slot.pc == 0) {
            slot = UniqueSlot{pc, home, kind, 1};
            s_unique_count += 1;
            return;
        }
    }
}

void psx_segment_miss_record(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame) {
    psx_segment_miss_record_kind(pc, home, ra, sp, frame, PSX_SEGMENT_MISS_GAME);
}

uint32_t psx_segment_miss_note(uint32_t address, PsxEntryTestFn test, uint32_t ra, uint32_t sp, uint32_t frame) {
    if (!test || test(address)) return 0;
    const uint32_t home = find_home(address, test);
    if (home == 0) return 0;
    psx_segment_miss_record_kind(address, home, ra, sp, frame, PSX_SEGMENT_MISS_GAME);
    return home;
}

uint32_t psx_segment_miss_home(uint32_t address, PsxEntryTestFn test) {
    if (!test || test(address)) return 0;
    return find_home(address, test);
}

uint64_t psx_segment_miss_total(void) { return s_seq; }
uint32_t psx_segment_miss_unique(void) { return s_unique_count; }
// Takes a sequence number modulo 4096, so an old one yields the event that replaced it: after 5000
// events, 100 returns event 4196.
PsxSegmentMissEvent psx_segment_miss_get(uint32_t n) { return s_ring[n % kRingSize]; }
const char* psx_segment_miss_kind_name(uint32_t kind) { return kind == PSX_SEGMENT_MISS_BIOS ? "bios" : "game"; }

// Fills the arrays with the highest counts first, equal counts by ascending address, and returns
// how many entries were written. Null arrays are skipped.
uint32_t psx_segment_miss_summary(uint32_t* pcs, uint32_t* homes, uint64_t* counts, uint32_t* kinds, uint32_t max) {
    if (max == 0) return 0;
    static uint16_t order[kUniqueSize];
    uint32_t used = 0;
    for (uint32_t i = 0; i < kUniqueSize; ++i)
        if (s_unique[i].pc != 0) order[used++] = static_cast<uint16_t>(i);
    std::sort(order, order + used, [](uint16_t a, uint16_t b) {
        const UniqueSlot& x = s_unique[a];
        const UniqueSlot& y = s_unique[b];
        if (x.count != y.count) return x.count > y.count;
        return x.pc < y.pc;
    });
    const uint32_t n = std::min(used, max);
    for (uint32_t i = 0; i < n; ++i) {
        const UniqueSlot& s = s_unique[order[i]];
        if (pcs) pcs[i] = s.pc;
        if (homes) homes[i] = s.home;
        if (counts) counts[i] = s.count;
        if (kinds) kinds[i] = s.kind;
    }
    return n;
}

void psx_segment_miss_reset(void) {
    std::memset(s_ring, 0, sizeof s_ring);
    std::memset(s_unique, 0, sizeof s_unique);
    s_seq = 0;
    s_unique_count = 0;
}

}  // extern "C"
