// Field extraction and classification of R3000A instruction words.
#pragma once

#include <cstdint>

namespace recomp {

inline uint32_t op_of(uint32_t w) { return w >> 26; }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t sa_of(uint32_t w) { return (w >> 6) & 31; }
inline uint32_t fn_of(uint32_t w) { return w & 63; }
inline uint32_t imm_of(uint32_t w) { return w & 0xFFFF; }
inline uint32_t simm_of(uint32_t w) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w & 0xFFFF))); }

enum class Flow {
  None,       // ordinary instruction
  Branch,     // conditional branch (possibly linking)
  Jump,       // J
  Call,       // JAL
  JumpReg,    // JR
  CallReg,    // JALR
  Syscall,
  Break,
  Invalid,    // not translated: code ends before it
};

// What an instruction does to control flow; `target` receives the direct target.
inline Flow classify(uint32_t w, uint32_t a, uint32_t* target) {
  const uint32_t op = op_of(w);
  switch (op) {
    case 0x00:
      switch (fn_of(w)) {
        case 0x08: return Flow::JumpReg;
        case 0x09: return Flow::CallReg;
        case 0x0C: return Flow::Syscall;
        case 0x0D: return Flow::Break;
        case 0x00: case 0x02: case 0x03: case 0x04: case 0x06: case 0x07:
        case 0x10: case 0x11: case 0x12: case 0x13:
        case 0x18: case 0x19: case 0x1A: case 0x1B:
        case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27:
        case 0x2A: case 0x2B:
          return Flow::None;
        default: return Flow::Invalid;
      }
    case 0x01: {
      // REGIMM: rt bit 0 selects BGEZ over BLTZ, bits 4..1 == 1000 select the linking forms;
      // the other rt values decode as the plain forms, as the R3000A does.
      *target = a + 4 + (simm_of(w) << 2);
      return Flow::Branch;
    }
    case 0x02: *target = ((a + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2); return Flow::Jump;
    case 0x03: *target = ((a + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2); return Flow::Call;
    case 0x04: case 0x05: case 0x06: case 0x07:
      *target = a + 4 + (simm_of(w) << 2);
      return Flow::Branch;
    case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F:
      return Flow::None;
    case 0x10: {  // COP0: MFC0, MTC0, RFE
      const uint32_t r = rs_of(w);
      if (r == 0x00 || r == 0x04) return Flow::None;
      if (r == 0x10 && fn_of(w) == 0x10) return Flow::None;
      return Flow::Invalid;
    }
    case 0x12: {  // COP2: MFC2, CFC2, MTC2, CTC2, commands
      const uint32_t r = rs_of(w);
      if (r == 0x00 || r == 0x02 || r == 0x04 || r == 0x06 || (r & 0x10)) return Flow::None;
      return Flow::Invalid;
    }
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26:
    case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x2E:
    case 0x32: case 0x3A:
      return Flow::None;
    default:
      return Flow::Invalid;
  }
}

inline bool is_transfer(Flow f) {
  return f == Flow::Branch || f == Flow::Jump || f == Flow::Call || f == Flow::JumpReg ||
         f == Flow::CallReg;
}

// REGIMM linking form (BLTZAL, BGEZAL).
inline bool regimm_links(uint32_t w) { return (rt_of(w) & 0x1E) == 0x10; }

}  // namespace recomp
