// The ".ranges" manifest beside every overlay library: which functions the library holds, the
// guest code ranges each was compiled from and their CRC-32. Nothing in a library runs unless
// its manifest describes it and the guest bytes still hash to that CRC.
#pragma once

#include <cstdint>

struct OverlayManRecord {
    uint32_t entry;  // as written (full 32 bits)
    uint32_t crc;
    int32_t valid;
    uint32_t start[16];
    uint32_t len[16];
    int32_t nranges;
};

// Parses a manifest; the whole file or nothing. Answers a malloc'd array (free with free) or
// null. Outputs are cleared first (segment to 0x80000000); pair id and flag are written when a
// "P" line is read. provenance: 0 none, 1 hosted-v1, 2 orphan-v1, -1 unknown or repeated.
OverlayManRecord* parse_manifest(const char* path, int* count, uint64_t* pair_id, int* pair_present, int* provenance,
                                 uint32_t* segment);

// 1 when the record may become a candidate.
int man_structurally_valid(const OverlayManRecord* rec);

// 1 when every branch and jump in the ranges has its delay slot inside them (and that slot is
// an ordinary instruction) and no branch-likely or coprocessor branch occurs; needs guest RAM.
int ranges_delay_slots_hashed(const uint32_t* starts, const uint32_t* lengths, int count);
