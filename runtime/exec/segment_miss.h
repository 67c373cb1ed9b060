// Ledger of dispatches that reach compiled code through another address segment than the
// one the code is registered under (its home). Diagnostics only: never changes emulation.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t {
    PSX_SEGMENT_MISS_GAME = 0,
    PSX_SEGMENT_MISS_BIOS = 1,
};

struct PsxSegmentMissEvent {
    uint64_t seq;
    uint32_t pc;
    uint32_t home;
    uint32_t ra;
    uint32_t sp;
    uint32_t frame;
    uint32_t kind;
};

typedef int (*PsxEntryTestFn)(uint32_t address);

void psx_segment_miss_record_kind(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame, uint32_t kind);
void psx_segment_miss_record(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame);

// Home of `address` in another segment per `test`, recorded as a game miss; 0 (nothing
// recorded) when the test is null, accepts the address itself, or finds no home.
uint32_t psx_segment_miss_note(uint32_t address, PsxEntryTestFn test, uint32_t ra, uint32_t sp, uint32_t frame);
uint32_t psx_segment_miss_home(uint32_t address, PsxEntryTestFn test);

uint64_t psx_segment_miss_total(void);
uint32_t psx_segment_miss_unique(void);
PsxSegmentMissEvent psx_segment_miss_get(uint32_t n);
const char* psx_segment_miss_kind_name(uint32_t kind);

// Top entries of the unique table, largest count first, then smallest pc; any output may be
// null. Returns the number written.
uint32_t psx_segment_miss_summary(uint32_t* pcs, uint32_t* homes, uint64_t* counts, uint32_t* kinds, uint32_t max);
void psx_segment_miss_reset(void);

}  // extern "C"
