/* A stand-in for a compiled overlay library: the exports of the library interface around one
   or two tiny guest functions. Variants are chosen with FIX_* definitions by the test build. */
#include <stdint.h>

typedef struct {
    uint32_t gpr[32];
    uint32_t pc;
} Regs; /* the leading fields of the CPU record */

typedef void (*ChargeFn)(uint32_t);

#define EXPORT __attribute__((visibility("default")))

static void* const* s_table;
static uint32_t s_pending;

EXPORT uint32_t overlay_abi(void) { return FIX_ABI; }
EXPORT void overlay_init(void* const* table) { s_table = table; }
#ifndef FIX_NO_FLUSH
EXPORT void overlay_flush_cycles(void) {
    if (s_pending && s_table) ((ChargeFn)s_table[3])(s_pending);
    s_pending = 0;
}
#endif
#ifdef FIX_PAIR_ID
EXPORT uint64_t overlay_pair_id(void) { return FIX_PAIR_ID; }
#endif

/* guest: addiu v0, a0, 1; jr ra; nop */
EXPORT void FIX_FUNC_A(Regs* c) {
    c->gpr[2] = c->gpr[4] + FIX_ADD;
    s_pending += 3;
    c->pc = 0;
}
#ifdef FIX_FUNC_B
/* guest: sll v0, a0, 1; jr ra; nop */
EXPORT void FIX_FUNC_B(Regs* c) {
    c->gpr[2] = c->gpr[4] << 1;
    s_pending += 3;
    c->pc = 0;
}
#endif
#ifdef FIX_FUNC_EXTRA
EXPORT void FIX_FUNC_EXTRA(Regs* c) { c->pc = 0; }
#endif
