// R3000A instruction words: the fields and the named opcodes, one decoder for the interpreter
// and the recompiler.
#pragma once

#include <cstdint>

// Primary opcodes (bits 31..26).
enum MipsOp : uint32_t {
    MIPS_SPECIAL = 0x00,
    MIPS_REGIMM = 0x01,
    MIPS_J = 0x02,
    MIPS_JAL = 0x03,
    MIPS_BEQ = 0x04,
    MIPS_BNE = 0x05,
    MIPS_BLEZ = 0x06,
    MIPS_BGTZ = 0x07,
    MIPS_ADDI = 0x08,
    MIPS_ADDIU = 0x09,
    MIPS_SLTI = 0x0A,
    MIPS_SLTIU = 0x0B,
    MIPS_ANDI = 0x0C,
    MIPS_ORI = 0x0D,
    MIPS_XORI = 0x0E,
    MIPS_LUI = 0x0F,
    MIPS_COP0 = 0x10,
    MIPS_COP2 = 0x12,
    MIPS_LB = 0x20,
    MIPS_LH = 0x21,
    MIPS_LWL = 0x22,
    MIPS_LW = 0x23,
    MIPS_LBU = 0x24,
    MIPS_LHU = 0x25,
    MIPS_LWR = 0x26,
    MIPS_SB = 0x28,
    MIPS_SH = 0x29,
    MIPS_SWL = 0x2A,
    MIPS_SW = 0x2B,
    MIPS_SWR = 0x2E,
    MIPS_LWC2 = 0x32,
    MIPS_SWC2 = 0x3A,
};

// SPECIAL function codes (bits 5..0).
enum MipsFn : uint32_t {
    MIPS_SLL = 0x00,
    MIPS_SRL = 0x02,
    MIPS_SRA = 0x03,
    MIPS_SLLV = 0x04,
    MIPS_SRLV = 0x06,
    MIPS_SRAV = 0x07,
    MIPS_JR = 0x08,
    MIPS_JALR = 0x09,
    MIPS_SYSCALL = 0x0C,
    MIPS_BREAK = 0x0D,
    MIPS_MFHI = 0x10,
    MIPS_MTHI = 0x11,
    MIPS_MFLO = 0x12,
    MIPS_MTLO = 0x13,
    MIPS_MULT = 0x18,
    MIPS_MULTU = 0x19,
    MIPS_DIV = 0x1A,
    MIPS_DIVU = 0x1B,
    MIPS_ADD = 0x20,
    MIPS_ADDU = 0x21,
    MIPS_SUB = 0x22,
    MIPS_SUBU = 0x23,
    MIPS_AND = 0x24,
    MIPS_OR = 0x25,
    MIPS_XOR = 0x26,
    MIPS_NOR = 0x27,
    MIPS_SLT = 0x2A,
    MIPS_SLTU = 0x2B,
};

// REGIMM rt values of the four named branches (the others decode as the plain forms).
enum MipsRegimm : uint32_t {
    MIPS_BLTZ = 0x00,
    MIPS_BGEZ = 0x01,
    MIPS_BLTZAL = 0x10,
    MIPS_BGEZAL = 0x11,
};

// Coprocessor rs values: moves from and to, control moves, and RFE's COP0 function.
enum MipsCop : uint32_t {
    MIPS_MFC = 0x00,
    MIPS_CFC = 0x02,
    MIPS_MTC = 0x04,
    MIPS_CTC = 0x06,
    MIPS_COP_CMD = 0x10,  // rs bit 4: a coprocessor command (RFE on COP0, a GTE command on COP2)
    MIPS_RFE = 0x10,      // COP0 function of RFE
};

inline uint32_t mips_op(uint32_t w) { return w >> 26; }
inline uint32_t mips_rs(uint32_t w) { return (w >> 21) & 31u; }
inline uint32_t mips_rt(uint32_t w) { return (w >> 16) & 31u; }
inline uint32_t mips_rd(uint32_t w) { return (w >> 11) & 31u; }
inline uint32_t mips_sa(uint32_t w) { return (w >> 6) & 31u; }
inline uint32_t mips_fn(uint32_t w) { return w & 63u; }
inline uint32_t mips_imm(uint32_t w) { return w & 0xFFFFu; }
inline uint32_t mips_simm(uint32_t w) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w & 0xFFFFu)));
}
// The 20-bit code field of SYSCALL and BREAK.
inline uint32_t mips_code(uint32_t w) { return (w >> 6) & 0xFFFFFu; }
// Target of J and JAL at address a (the delay slot's region).
inline uint32_t mips_jump_target(uint32_t w, uint32_t a) { return ((a + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2); }
// Target of a branch at address a.
inline uint32_t mips_branch_target(uint32_t w, uint32_t a) { return a + 4 + (mips_simm(w) << 2); }
