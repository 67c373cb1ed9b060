// The services compiled game code calls besides memory and the safe point: the block-head
// slice test and the precise-geometry hooks. They go through one table so that a test can
// watch them without defining functions the runtime also defines.
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"

struct PsxCodeLinks {
    int (*slice_block)(CPUState* ctx, uint32_t block, uint32_t count, int force);
    void (*pgxp_load)(CPUState* ctx, uint32_t word, uint32_t address, uint32_t value);
    void (*pgxp_store)(CPUState* ctx, uint32_t word, uint32_t address, uint32_t value);
    void (*pgxp_alu)(CPUState* ctx, uint32_t word, uint32_t result, uint32_t a, uint32_t b);
    void (*pgxp_muldiv)(CPUState* ctx, uint32_t word, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt);
    void (*pgxp_cop2)(CPUState* ctx, uint32_t word, uint32_t value, uint32_t address);
};

// Always complete: compiled code calls its slots without checking them.
extern "C" PsxCodeLinks g_psx_code_links;

// Copies `links`; its empty slots do nothing (the slice test answers "run natively"). Null
// restores the machine's services.
void psx_code_set_links(const PsxCodeLinks* links);
