// GTE command execution on a working copy: bit-exact arithmetic with 44-bit accumulator checks,
// saturation and FLAG bits, and the table-driven division of the perspective projection.
#pragma once

#include <cstdint>

#include "runtime/gte/gte_registers.h"

// Command function numbers (low 6 bits of the command word).
enum : uint32_t {
    GTE_OP_RTPS = 0x01,
    GTE_OP_NCLIP = 0x06,
    GTE_OP_OP = 0x0C,
    GTE_OP_DPCS = 0x10,
    GTE_OP_INTPL = 0x11,
    GTE_OP_MVMVA = 0x12,
    GTE_OP_NCDS = 0x13,
    GTE_OP_CDP = 0x14,
    GTE_OP_NCDT = 0x16,
    GTE_OP_NCCS = 0x1B,
    GTE_OP_CC = 0x1C,
    GTE_OP_NCS = 0x1E,
    GTE_OP_NCT = 0x20,
    GTE_OP_SQR = 0x28,
    GTE_OP_DPCL = 0x29,
    GTE_OP_DPCT = 0x2A,
    GTE_OP_AVSZ3 = 0x2D,
    GTE_OP_AVSZ4 = 0x2E,
    GTE_OP_RTPT = 0x30,
    GTE_OP_GPF = 0x3D,
    GTE_OP_GPL = 0x3E,
    GTE_OP_NCCT = 0x3F,
};

// What an MVMVA hands to the precise-geometry layer.
struct GteMvmvaTrace {
    uint32_t mx, v, cv;
    int32_t shift;  // 12 or 0
    int16_t matrix[9];
    int16_t vector[3];
    int64_t translation[3];  // already multiplied by 4096; the far colour for cv = 2
    int32_t mac[3];
    int32_t ir[3];  // after saturation
    uint32_t flag;
};

// Non-zero when the function number of the command word names a command.
int gte_is_command(uint32_t command);

// Commands that return the resulting FLAG.
uint32_t gte_rtps(Morvex::GTE::GTEState& s, uint32_t command);
uint32_t gte_rtpt(Morvex::GTE::GTEState& s, uint32_t command);
uint32_t gte_nccs(Morvex::GTE::GTEState& s, uint32_t command);
uint32_t gte_ncct(Morvex::GTE::GTEState& s, uint32_t command);
uint32_t gte_ncds(Morvex::GTE::GTEState& s, uint32_t command);
uint32_t gte_ncdt(Morvex::GTE::GTEState& s, uint32_t command);
uint32_t gte_ncs(Morvex::GTE::GTEState& s, uint32_t command);
uint32_t gte_nct(Morvex::GTE::GTEState& s, uint32_t command);
uint32_t gte_cc(Morvex::GTE::GTEState& s, uint32_t command);
uint32_t gte_op(Morvex::GTE::GTEState& s, uint32_t command);
uint32_t gte_sqr(Morvex::GTE::GTEState& s, uint32_t command);
uint32_t gte_avsz3(Morvex::GTE::GTEState& s, uint32_t command);
uint32_t gte_avsz4(Morvex::GTE::GTEState& s, uint32_t command);
// Commands that leave their FLAG in the working copy only.
void gte_nclip(Morvex::GTE::GTEState& s, uint32_t command);
void gte_dpcs(Morvex::GTE::GTEState& s, uint32_t command);
void gte_dpct(Morvex::GTE::GTEState& s, uint32_t command);
void gte_dpcl(Morvex::GTE::GTEState& s, uint32_t command);
void gte_intpl(Morvex::GTE::GTEState& s, uint32_t command);
void gte_cdp(Morvex::GTE::GTEState& s, uint32_t command);
void gte_mvmva(Morvex::GTE::GTEState& s, uint32_t command);
void gte_gpf(Morvex::GTE::GTEState& s, uint32_t command);
void gte_gpl(Morvex::GTE::GTEState& s, uint32_t command);

// Runs any command on a working copy. Returns 0 when the function number is not a command
// (the copy is then unchanged).
int gte_run_command(Morvex::GTE::GTEState& s, uint32_t command);

// Fills a working copy from the words, runs the command and writes the words back in
// read-back form. Returns 0, touching nothing, when the function number is not a command.
int gte_execute_words(uint32_t* data, uint32_t* ctrl, uint32_t command);

// RTPS or RTPT run straight on the words (in read-back form), with the same result as gte_execute_words, while the
// projection controls are neutral and no precise shadows are kept. Returns 0, touching nothing,
// for any other command or state.
int gte_project_words(uint32_t* data, uint32_t* ctrl, uint32_t command);
// The commands that can run straight on the words with that result: the projections above, and
// NCS, AVSZ3 and AVSZ4 in any state. Returns 0, touching nothing, for the others.
int gte_direct_words(uint32_t* data, uint32_t* ctrl, uint32_t command);

// Unsigned division of the projection (h < 2 * sz3 required), and the seed table behind it.
uint32_t gte_divide(uint32_t h, uint32_t sz3);
const uint8_t* gte_div_table();
