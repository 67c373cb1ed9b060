// Control-flow classification of R3000A instruction words (fields and opcodes: mips_decode.h).
#pragma once

#include <cstdint>

#include "runtime/exec/mips_decode.h"

namespace recomp {

enum class Flow {
    None,     // ordinary instruction
    Branch,   // conditional branch (possibly linking)
    Jump,     // J
    Call,     // JAL
    JumpReg,  // JR
    CallReg,  // JALR
    Syscall,
    Break,
    Invalid,  // not translated: code ends before it
};

// What an instruction does to control flow; `target` receives the direct target.
inline Flow classify(uint32_t w, uint32_t a, uint32_t* target) {
    switch (mips_op(w)) {
    case MIPS_SPECIAL:
        switch (mips_fn(w)) {
        case MIPS_JR:
            return Flow::JumpReg;
        case MIPS_JALR:
            return Flow::CallReg;
        case MIPS_SYSCALL:
            return Flow::Syscall;
        case MIPS_BREAK:
            return Flow::Break;
        case MIPS_SLL:
        case MIPS_SRL:
        case MIPS_SRA:
        case MIPS_SLLV:
        case MIPS_SRLV:
        case MIPS_SRAV:
        case MIPS_MFHI:
        case MIPS_MTHI:
        case MIPS_MFLO:
        case MIPS_MTLO:
        case MIPS_MULT:
        case MIPS_MULTU:
        case MIPS_DIV:
        case MIPS_DIVU:
        case MIPS_ADD:
        case MIPS_ADDU:
        case MIPS_SUB:
        case MIPS_SUBU:
        case MIPS_AND:
        case MIPS_OR:
        case MIPS_XOR:
        case MIPS_NOR:
        case MIPS_SLT:
        case MIPS_SLTU:
            return Flow::None;
        default:
            return Flow::Invalid;
        }
    case MIPS_REGIMM: {
        // REGIMM: rt bit 0 selects BGEZ over BLTZ, bits 4..1 == 1000 select the linking forms;
        // the other rt values decode as the plain forms, as the R3000A does.
        *target = mips_branch_target(w, a);
        return Flow::Branch;
    }
    case MIPS_J:
        *target = mips_jump_target(w, a);
        return Flow::Jump;
    case MIPS_JAL:
        *target = mips_jump_target(w, a);
        return Flow::Call;
    case MIPS_BEQ:
    case MIPS_BNE:
    case MIPS_BLEZ:
    case MIPS_BGTZ:
        *target = mips_branch_target(w, a);
        return Flow::Branch;
    case MIPS_ADDI:
    case MIPS_ADDIU:
    case MIPS_SLTI:
    case MIPS_SLTIU:
    case MIPS_ANDI:
    case MIPS_ORI:
    case MIPS_XORI:
    case MIPS_LUI:
        return Flow::None;
    case MIPS_COP0: {  // MFC0, MTC0, RFE
        const uint32_t r = mips_rs(w);
        if (r == MIPS_MFC || r == MIPS_MTC) return Flow::None;
        if (r == MIPS_COP_CMD && mips_fn(w) == MIPS_RFE) return Flow::None;
        return Flow::Invalid;
    }
    case MIPS_COP2: {  // MFC2, CFC2, MTC2, CTC2, commands
        const uint32_t r = mips_rs(w);
        if (r == MIPS_MFC || r == MIPS_CFC || r == MIPS_MTC || r == MIPS_CTC || (r & MIPS_COP_CMD)) return Flow::None;
        return Flow::Invalid;
    }
    case MIPS_LB:
    case MIPS_LH:
    case MIPS_LWL:
    case MIPS_LW:
    case MIPS_LBU:
    case MIPS_LHU:
    case MIPS_LWR:
    case MIPS_SB:
    case MIPS_SH:
    case MIPS_SWL:
    case MIPS_SW:
    case MIPS_SWR:
    case MIPS_LWC2:
    case MIPS_SWC2:
        return Flow::None;
    default:
        return Flow::Invalid;
    }
}

inline bool is_transfer(Flow f) {
    return f == Flow::Branch || f == Flow::Jump || f == Flow::Call || f == Flow::JumpReg || f == Flow::CallReg;
}

// REGIMM linking form (BLTZAL, BGEZAL).
inline bool regimm_links(uint32_t w) { return (mips_rt(w) & 0x1E) == 0x10; }

}  // namespace recomp
