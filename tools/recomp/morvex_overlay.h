/* What a plain-C overlay library written by morvex-recomp calls beyond the shared services: its
   interface exports, the guest call through the dispatcher, BREAK and the exception entry.
   Compiled by gcc or tcc into one library per translation unit. Installed into the toolchain's
   include folder beside morvex_services.h. */
#ifndef MORVEX_OVERLAY_H
#define MORVEX_OVERLAY_H

#include "morvex_services.h"

OVL_EXPORT uint32_t overlay_abi(void) { return MORVEX_OVERLAY_ABI_TAG; }
OVL_EXPORT void overlay_flush_cycles(void) { psx_cyc_batch_flush(); }
OVL_EXPORT void overlay_init(void* const* table) { ovl_take_services(table); }

/* BREAK stops the program: the instruction is handed back to the interpreter, which stops there. */
static void psx_break(CPUState* ctx, uint32_t code, uint32_t pc) {
    (void)code;
    psx_cyc_batch_flush();
    ctx->pc = pc;
}
static void psx_native_bad_entry(CPUState* ctx, int32_t owner, uint32_t pc) {
    ((void (*)(CPUState*, int32_t, uint32_t))ovl_slots[OVL_S_BAD_ENTRY])(ctx, owner, pc);
}

/* A guest call: the target runs through the dispatcher until it returns to `ret`. 1 when an
   inner level is unwinding the call: the record's pc then says where execution goes on. */
static int psx_overlay_call(CPUState* ctx, uint32_t target, uint32_t ret) {
    psx_cyc_batch_flush();
    ((int (*)(CPUState*, uint32_t, uint32_t))ovl_slots[OVL_S_DISPATCH_CALL])(ctx, target, ret);
    return *(int32_t*)ovl_slots[OVL_S_CALL_BAIL] != 0;
}

/* Exception entry as the hardware makes it: cause code (and BD for a delay slot), the mode
   stack pushed, EPC, and the continuation at the vector. */
static void psx_recomp_exception(CPUState* ctx, uint32_t epc, uint32_t code, uint32_t bd) {
    const uint32_t sr = ctx->cop0[12];
    ctx->cop0[13] = (ctx->cop0[13] & 0x7FFFFF83u) | (code << 2) | (bd << 31);
    ctx->cop0[12] = (sr & ~0x3Fu) | ((sr & 0xFu) << 2);
    ctx->cop0[14] = epc;
    psx_cyc_batch_flush();
    ctx->pc = (sr & (1u << 22)) ? 0xBFC00180u : 0x80000080u;
}

#endif
