// The interpreter's decoded records, shared by its general path (interpreter.cpp) and its quiet
// stretch (interp_quiet.cpp). Not for callers outside runtime/exec.
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"
#include "runtime/exec/interpreter.h"

namespace interp {

inline constexpr const char* kReasonDelaySlot = "control-transfer in delay slot";

// ---- Decoded records -----------------------------------------------------------------
// Each RAM word that runs keeps the record it decodes to, together with the word itself; a
// record is used only while RAM (or the word handed in) still holds that word, so a store, a
// DMA, a load of a state or of a program can never leave a stale record behind.

enum : uint8_t {
    kFlagLoad = 1,          // timed by its loader, may keep the hardware's load delay
    kFlagMerge = 2,         // LWL and LWR: merge with a pending load of the same register
    kFlagCop0Read = 4,      // MFC0 and CFC0 read COP0 ahead of the issue step
    kFlagTransfer = 8,      // a branch or jump (refused in a delay slot)
    kFlagSimple = 16,       // a register-only ALU operation: the quiet path may run it
    kFlagQuietBranch = 32,  // a branch without link, J or JR: the quiet path may run it
    kFlagQuietMem = 64,     // a load but LWC2, or SB, SH or SW: the quiet path may run it
};

struct InterpRecord {
    uint32_t word;
    uint32_t imm;      // the immediate as the handler uses it (extended, shifted or the shift count)
    uint8_t freed[3];  // registers whose load credits the issue step clears (repeats fill; none: 0)
    uint8_t handler, rs, rt, flags;
    uint8_t dest;         // the register a simple operation writes (rd or rt), else 0
    uint32_t freed_mask;  // the same registers as bits
    uint32_t seen;        // the quiet stretch that found its word's tag and executed bit in place (0: none)
};
static_assert(sizeof(InterpRecord) == 24);

enum : uint8_t {
    H_SLL,
    H_SRL,
    H_SRA,
    H_SLLV,
    H_SRLV,
    H_SRAV,
    H_JR,
    H_JALR,
    H_SYSCALL,
    H_BREAK,
    H_MFHI,
    H_MTHI,
    H_MFLO,
    H_MTLO,
    H_MULT,
    H_MULTU,
    H_DIV,
    H_DIVU,
    H_ADD,
    H_SUB,
    H_AND,
    H_OR,
    H_XOR,
    H_NOR,
    H_SLT,
    H_SLTU,
    H_SPECIAL_NONE,
    H_BLTZ,
    H_BGEZ,
    H_BLTZAL,
    H_BGEZAL,
    H_BAD_REGIMM,
    H_J,
    H_JAL,
    H_BEQ,
    H_BNE,
    H_BLEZ,
    H_BGTZ,
    H_ADDI,
    H_SLTI,
    H_SLTIU,
    H_ANDI,
    H_ORI,
    H_XORI,
    H_LUI,
    H_COP0,
    H_COP2,
    H_LB,
    H_LH,
    H_LWL,
    H_LW,
    H_LBU,
    H_LHU,
    H_LWR,
    H_SB,
    H_SH,
    H_SWL,
    H_SW,
    H_SWR,
    H_LWC2,
    H_SWC2,
    H_BAD_PRIMARY,
    H_COUNT,
};

// The result of a register-only ALU operation from rs (a), rt (b) and the record's immediate,
// for the general handlers and the quiet path alike.
template <uint8_t H>
inline uint32_t alu(uint32_t a, uint32_t b, const InterpRecord& r) {
    if constexpr (H == H_SLL) return b << r.imm;
    if constexpr (H == H_SRL) return b >> r.imm;
    if constexpr (H == H_SRA) return static_cast<uint32_t>(static_cast<int32_t>(b) >> r.imm);
    if constexpr (H == H_SLLV) return b << (a & 31u);
    if constexpr (H == H_SRLV) return b >> (a & 31u);
    if constexpr (H == H_SRAV) return static_cast<uint32_t>(static_cast<int32_t>(b) >> (a & 31u));
    if constexpr (H == H_ADD) return a + b;
    if constexpr (H == H_SUB) return a - b;
    if constexpr (H == H_AND) return a & b;
    if constexpr (H == H_OR) return a | b;
    if constexpr (H == H_XOR) return a ^ b;
    if constexpr (H == H_NOR) return ~(a | b);
    if constexpr (H == H_SLT) return static_cast<int32_t>(a) < static_cast<int32_t>(b) ? 1u : 0u;
    if constexpr (H == H_SLTU) return a < b ? 1u : 0u;
    if constexpr (H == H_ADDI) return a + r.imm;
    if constexpr (H == H_SLTI) return static_cast<int32_t>(a) < static_cast<int32_t>(r.imm) ? 1u : 0u;
    if constexpr (H == H_SLTIU) return a < r.imm ? 1u : 0u;
    if constexpr (H == H_ANDI) return a & r.imm;
    if constexpr (H == H_ORI) return a | r.imm;
    if constexpr (H == H_XORI) return a ^ r.imm;
    if constexpr (H == H_LUI) return r.imm;
}

// Reports the instruction unsupported (the run stops); answers 1, as a handler that set pc.
int unsupported(uint32_t pc, uint32_t word, const char* reason);
void decode(InterpRecord& r, uint32_t w);
// A fresh mark for the records a quiet stretch fetches.
uint32_t stretch_mark();
// The delay slot of J, JAL and the branches (and, through exec_delay_slot, of JR and JALR).
// True when the slot raised an exception: pc is then at the vector, and the branch must not go on.
bool run_slot(CPUState* ctx, uint32_t address);
// The general path of a delay slot's instruction whose record is at hand; answers as run_slot.
bool exec_slot_record(CPUState* ctx, uint32_t address, const InterpRecord& r);
// A quiet stretch's delay slot on the general path (its record r, or fetched when null), the
// branch then leaving for next unless the slot raised an exception.
void slot_general(CPUState* ctx, uint32_t address, const InterpRecord* r, uint32_t next);

// What exec_run knows of its page and its limits.
struct PageRun {
    CPUState* ctx;
    InterpRecord* records;
    const uint8_t* words;
    uint32_t* executed;  // the page's words of the executed-code bitmap, null beyond RAM's size
    uint32_t page, stop_at, budget, count;
    bool watch_entries, follow;
    uint32_t dirty_page;  // *dirty_page while the run lasts
};

enum StretchEnd : uint8_t {
    kStretchGeneral,  // the instruction at pc takes the general path
    kStretchResume,   // the stretch is over; the run goes on at pc
    kStretchDone,     // the run is over, *end written
};

// Runs on the quiet path from pc for as long as it can: until an instruction it does not take
// (the clock given back first), the run's end, or anything after which the switches must be
// tested again. kStretchGeneral too when the quiet path cannot begin.
StretchEnd quiet_stretch(PageRun& run, uint32_t& pc_io, uint32_t& before_io, InterpRunEnd* end);

}  // namespace interp
