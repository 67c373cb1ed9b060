// The compiled overlay library of the program's three RAM functions, written by hand in the
// shape generated code has: the interface exports, one function per manifest entry, each
// instruction fetched through the instruction cache and issued with the load-delay credits,
// cycles batched and flushed through the service table, stores through the CPU record.
// func_80100200 and func_80100400 call another function through the dispatcher, as compiled
// overlay code does.
// Built again with OVL_WRONG_V1, whose doubling function also clobbers v1, and OVL_WRONG_HI,
// whose doubling function leaves a value in hi: the shadow diff must catch both.
#include <cstdint>

#include "runtime/bus/cpu_state.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
void* const* s_table = nullptr;
uint32_t s_pending = 0;

// Registers an instruction names, for the credit clear of its issue.
constexpr uint32_t R(uint32_t r) { return 1u << r; }

void fetch(CPUState* c, uint32_t pc) { reinterpret_cast<void (*)(CPUState*, uint32_t)>(s_table[21])(c, pc); }

// One issue: a free cycle left by a load in flight, else one counted cycle; the named registers
// lose their credits; the load in flight commits.
void issue(CPUState* c, uint32_t pc, uint32_t regs) {
    fetch(c, pc);
    uint8_t* credit = &c->ld_credit[c->ld_credit_sel];
    if (*credit)
        --*credit;
    else
        s_pending += 1;
    regs &= ~1u;
    for (uint32_t r = 0; r < 32; ++r)
        if (regs & R(r)) c->ld_credit[r] = 0;
    const uint32_t w = c->ld_pending_reg;
    c->ld_credit[w] = static_cast<uint8_t>(c->ld_pending_credit);
    c->ld_last_reg = static_cast<uint8_t>(w);
    c->ld_credit_sel |= static_cast<uint8_t>(w & 31u);
    c->ld_pending_reg = PSX_LD_NONE;
}

// jr ra; nop
void ret(CPUState* c, uint32_t at) {
    issue(c, at, R(31));
    issue(c, at + 4, 0);
    c->pc = 0;
}
}  // namespace

EXPORT uint32_t overlay_abi(void) { return 0x0002001Eu; }
EXPORT void overlay_init(void* const* table) { s_table = table; }
EXPORT void overlay_flush_cycles(void) {
    if (s_pending && s_table) reinterpret_cast<void (*)(uint32_t)>(s_table[3])(s_pending);
    s_pending = 0;
}

EXPORT void func_80100000(CPUState* c) {  // addiu v0, a0, 1
    issue(c, 0x80100000u, R(4) | R(2));
    c->gpr[2] = c->gpr[4] + 1u;
    ret(c, 0x80100004u);
}

EXPORT void func_80102340(CPUState* c) {  // sll v0, a0, 1
    issue(c, 0x80102340u, R(4) | R(2));
    c->gpr[2] = c->gpr[4] << 1;
#ifdef OVL_WRONG_V1
    c->gpr[3] = 0x0BADC0DEu;
#endif
#ifdef OVL_WRONG_HI
    c->hi = 0x00C0FFEEu;
#endif
    ret(c, 0x80102344u);
}

EXPORT void func_80100100(CPUState* c) {  // sw a0, 0(a1)
    issue(c, 0x80100100u, R(5) | R(4));
    *static_cast<uint32_t*>(s_table[46]) = 0x80100100u;  // the store's pc, as compiled code notes it
    c->write_word(c->gpr[5], c->gpr[4]);
    ret(c, 0x80100104u);
}

namespace {
// addu t0, ra, zero; jal target; nop; jr t0; nop -- the call goes through the dispatcher.
void call_out(CPUState* c, uint32_t at, uint32_t target) {
    issue(c, at, R(8) | R(31));
    c->gpr[8] = c->gpr[31];
    issue(c, at + 4, R(31));
    issue(c, at + 8, 0);
    c->gpr[31] = at + 12;
    if (s_pending) reinterpret_cast<void (*)(uint32_t)>(s_table[3])(s_pending);
    s_pending = 0;
    reinterpret_cast<int (*)(CPUState*, uint32_t, uint32_t)>(s_table[0])(c, target, at + 12);
    issue(c, at + 12, R(8));
    issue(c, at + 16, 0);
    c->pc = 0;
}
}  // namespace

EXPORT void func_80100200(CPUState* c) { call_out(c, 0x80100200u, 0x80100300u); }  // callee not compiled
EXPORT void func_80100400(CPUState* c) { call_out(c, 0x80100400u, 0x80102340u); }  // callee compiled
