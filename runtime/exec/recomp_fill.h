// A store loop's passes taken at once by compiled code. The translator recognises a loop whose
// pass stores one register through an induction register stepped by a constant, compares that
// register with a bound and otherwise only writes constants (a clear of memory, the BIOS's at
// boot), and tests at its head whether the next passes would run the general copies' quiet
// paths alone: every charge batched, no device due, every safe point quiet and no maintenance
// poll among them, every store straight into RAM. Those passes are then one fill, charged and
// counted as they would have been, with the safe points' notes (the idle detector's watch
// included) left as the last of them leaves them. Generated units that hold such a loop
// include this header besides recomp_runtime.h.
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"

extern "C" {

// When the loop goes on, by the induction register as its compare finds it.
enum PsxFillGoesOn : uint8_t {
    PSX_FILL_NE = 0,  // while it differs from the bound
    PSX_FILL_LT,      // below the bound (the stride is positive)
    PSX_FILL_LE,
    PSX_FILL_GT,  // above it (the stride is negative)
    PSX_FILL_GE,
};

// One pass of such a loop from its head, as the translator worked it out.
struct PsxFillLoop {
    uint32_t head;      // the loop's first address, where its back edge's safe point resumes
    uint32_t store_pc;  // the store
    uint32_t cycles;    // the pass's issue cycles, one an instruction
    int32_t stride;     // the induction register's step, a multiple of the width
    int32_t offset;     // the store's address beyond the induction register as the store finds it
    uint32_t bound;     // the bound when `bound_reg` is 0
    uint32_t touched;   // every register the pass names (their load credits must be spent)
    uint8_t width;      // 1, 2 or 4 bytes
    uint8_t base;       // the induction register
    uint8_t value;      // the stored register, which no instruction of the loop writes
    uint8_t bound_reg;  // the bound's register (not written by the loop), or 0 for `bound`
    uint8_t goes_on;    // a PsxFillGoesOn
    uint8_t signed_compare;
    uint8_t stepped_at_store;    // the store finds the induction register stepped in its pass
    uint8_t stepped_at_compare;  // the compare does
    uint8_t checks;              // safe points a pass passes (1 to 4), in pass order
    uint8_t store_after;         // how many of them come before the store
    uint8_t lines;               // addresses whose fetch a pass makes (line and block starts)
    uint8_t pad = 0;
    uint32_t check_pc[4];  // each safe point's resume address; the last is `head`
    uint32_t check_at[4];  // the pass's cycles charged when it is reached
    uint32_t line_pc[8];
};

// How many whole passes of `loop`, from its head with the CPU record as it is, run as one fill:
// their stores made, their cycles charged and their safe points counted and noted; 0 when the
// next pass must run as compiled (a deadline, an interrupt, a maintenance poll, a store the bus
// must see, the loop's last pass ...). The caller then sets the registers the passes write.
uint32_t psx_recomp_fill(CPUState* ctx, const PsxFillLoop* loop);

}  // extern "C"
