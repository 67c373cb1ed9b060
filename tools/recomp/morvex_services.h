/* What plain-C code written by morvex-recomp outside the executable (overlay libraries and BIOS
   modules) calls: the names the recompiled instructions use, each reaching the runtime only
   through the CPU record and the service table the library is handed. Issue cycles are batched
   in the library and charged through the cycle service before anything that reads the guest
   clock; a library that defines MORVEX_CHARGE_EACH_STEP first charges every step at once
   instead. Every name here is static; the includer adds its own exports. Installed into the
   toolchain's include folder beside the generated morvex_overlay_abi.h. */
#ifndef MORVEX_SERVICES_H
#define MORVEX_SERVICES_H

#include <stdbool.h>
#include <stdint.h>

#include "morvex_overlay_abi.h"

#define OVL_EXPORT __attribute__((visibility("default")))

/* Service slots, in the table's fixed order. */
enum {
    OVL_S_DISPATCH_CALL = 0,
    OVL_S_CHECK_INTERRUPTS = 1,
    OVL_S_CI_AT = 2,
    OVL_S_CHARGE = 3,
    OVL_S_GTE_EXECUTE = 4,
    OVL_S_SYSCALL = 5,
    OVL_S_UNKNOWN_DISPATCH = 6,
    OVL_S_RESTORE_ESCAPE = 8,
    OVL_S_CALL_BAIL = 9,
    OVL_S_BAIL_FIRST = 10,
    OVL_S_BAIL_RESOLVED = 11,
    OVL_S_BAD_ENTRY = 16,
    OVL_S_LOAD_WORD = 17,
    OVL_S_LOAD_HALF = 18,
    OVL_S_LOAD_BYTE = 19,
    OVL_S_LWC2_READ = 20,
    OVL_S_ICACHE_FETCH = 21,
    OVL_S_MULDIV_SET = 22,
    OVL_S_MULDIV_STALL = 23,
    OVL_S_MULT_LATENCY_S = 24,
    OVL_S_MULT_LATENCY_U = 25,
    OVL_S_GTE_STALL = 26,
    OVL_S_GTE_READ = 27,
    OVL_S_GTE_READ_DATA = 29,
    OVL_S_GTE_READ_CTRL = 30,
    OVL_S_GTE_WRITE_DATA = 31,
    OVL_S_GTE_WRITE_CTRL = 32,
    OVL_S_RFE_ESCAPE = 33,
    OVL_S_GTE_PRECISION_STORE = 35,
    OVL_S_PGXP_HOOKS = 43,
    OVL_S_LAST_STORE_PC = 46,
    OVL_S_COUNT = 52
};

enum { PSX_DIV_LATENCY = 37 };

static void* const* ovl_slots;
static uint32_t ovl_pending; /* issue cycles counted, not yet charged */

/* The precision hooks return at once while precise geometry is off, so they are always called. */
typedef void (*OvlHook4)(CPUState*, uint32_t, uint32_t, uint32_t);
typedef void (*OvlHook5)(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t);
typedef void (*OvlHook6)(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
static struct {
    OvlHook4 pgxp_load, pgxp_store;
    OvlHook5 pgxp_alu;
    OvlHook6 pgxp_muldiv;
    OvlHook4 pgxp_cop2;
} g_psx_code_links;
#define g_pgxp_active 1

#define g_debug_last_store_pc (*(uint32_t*)ovl_slots[OVL_S_LAST_STORE_PC])

/* Takes the service table the runtime hands over (it outlives the library). */
static void ovl_take_services(void* const* table) {
    void* const* hooks = (void* const*)table[OVL_S_PGXP_HOOKS];
    ovl_slots = table;
    g_psx_code_links.pgxp_load = (OvlHook4)hooks[0];
    g_psx_code_links.pgxp_store = (OvlHook4)hooks[1];
    g_psx_code_links.pgxp_alu = (OvlHook5)hooks[2];
    g_psx_code_links.pgxp_muldiv = (OvlHook6)hooks[3];
    g_psx_code_links.pgxp_cop2 = (OvlHook4)hooks[4];
}

static void ovl_charge(uint32_t n) { ((void (*)(uint32_t))ovl_slots[OVL_S_CHARGE])(n); }

static void psx_cyc_batch_flush(void) {
    if (ovl_pending) {
        const uint32_t n = ovl_pending;
        ovl_pending = 0;
        ovl_charge(n);
    }
}
#define psx_recomp_flush psx_cyc_batch_flush
/* Game units may store straight into guest RAM when nothing watches; a library has no view of
   those watchers, so every store goes through the record's function. */
#define psx_recomp_store(record, bus, ad, v, width) (record)((ad), (v))

/* One instruction's issue: a cycle left free by a load in flight, else one counted cycle; the
   named registers lose their credits; the load in flight commits. */
static void psx_recomp_step(CPUState* ctx, uint32_t mask) {
    uint8_t* c = &ctx->ld_credit[ctx->ld_credit_sel];
    uint32_t r, w;
    if (*c)
        --*c;
    else
#ifdef MORVEX_CHARGE_EACH_STEP
        ovl_charge(1u);
#else
        ovl_pending += 1;
#endif
    mask &= ~1u;
    for (r = 1; mask; ++r, mask >>= 1)
        if (mask & 2u) ctx->ld_credit[r] = 0;
    w = ctx->ld_pending_reg;
    ctx->ld_credit[w] = (uint8_t)ctx->ld_pending_credit;
    ctx->ld_last_reg = (uint8_t)w;
    ctx->ld_credit_sel |= (uint8_t)(w & 31u);
    ctx->ld_pending_reg = PSX_LD_NONE;
}

static void psx_icache_fetch(CPUState* ctx, uint32_t pc) {
    psx_cyc_batch_flush();
    ((void (*)(CPUState*, uint32_t))ovl_slots[OVL_S_ICACHE_FETCH])(ctx, pc);
}

static void psx_safe_point_at(CPUState* ctx, uint32_t resume) {
    psx_cyc_batch_flush();
    ((void (*)(CPUState*, uint32_t))ovl_slots[OVL_S_CI_AT])(ctx, resume);
}

typedef uint32_t (*OvlLoad)(CPUState*, uint32_t, uint32_t, uint32_t);
static uint32_t psx_cyc_load_word(CPUState* ctx, uint32_t ad, uint32_t rt, uint32_t mask) {
    psx_cyc_batch_flush();
    return ((OvlLoad)ovl_slots[OVL_S_LOAD_WORD])(ctx, ad, rt, mask);
}
static uint32_t psx_cyc_load_half(CPUState* ctx, uint32_t ad, uint32_t rt, uint32_t mask) {
    psx_cyc_batch_flush();
    return ((OvlLoad)ovl_slots[OVL_S_LOAD_HALF])(ctx, ad, rt, mask);
}
static uint32_t psx_cyc_load_byte(CPUState* ctx, uint32_t ad, uint32_t rt, uint32_t mask) {
    psx_cyc_batch_flush();
    return ((OvlLoad)ovl_slots[OVL_S_LOAD_BYTE])(ctx, ad, rt, mask);
}
static uint32_t psx_cyc_lwc2_read(CPUState* ctx, uint32_t ad) {
    psx_cyc_batch_flush();
    return ((uint32_t(*)(CPUState*, uint32_t))ovl_slots[OVL_S_LWC2_READ])(ctx, ad);
}

static void psx_muldiv_set(CPUState* ctx, uint32_t latency) {
    psx_cyc_batch_flush();
    ((void (*)(CPUState*, uint32_t))ovl_slots[OVL_S_MULDIV_SET])(ctx, latency);
}
static void psx_muldiv_stall(CPUState* ctx) {
    psx_cyc_batch_flush();
    ((void (*)(CPUState*))ovl_slots[OVL_S_MULDIV_STALL])(ctx);
}
static uint32_t psx_mult_latency_s(uint32_t x) { return ((uint32_t(*)(uint32_t))ovl_slots[OVL_S_MULT_LATENCY_S])(x); }
static uint32_t psx_mult_latency_u(uint32_t x) { return ((uint32_t(*)(uint32_t))ovl_slots[OVL_S_MULT_LATENCY_U])(x); }

static void gte_execute(CPUState* ctx, uint32_t cmd) {
    psx_cyc_batch_flush();
    ((void (*)(CPUState*, uint32_t))ovl_slots[OVL_S_GTE_EXECUTE])(ctx, cmd);
}
static void psx_gte_stall(CPUState* ctx) {
    psx_cyc_batch_flush();
    ((void (*)(CPUState*))ovl_slots[OVL_S_GTE_STALL])(ctx);
}
static void psx_gte_read(CPUState* ctx, uint32_t rt) {
    psx_cyc_batch_flush();
    ((void (*)(CPUState*, uint32_t))ovl_slots[OVL_S_GTE_READ])(ctx, rt);
}
static uint32_t gte_read_data(CPUState* ctx, uint32_t reg) {
    return ((uint32_t(*)(CPUState*, uint32_t))ovl_slots[OVL_S_GTE_READ_DATA])(ctx, reg);
}
static uint32_t gte_read_ctrl(CPUState* ctx, uint32_t reg) {
    return ((uint32_t(*)(CPUState*, uint32_t))ovl_slots[OVL_S_GTE_READ_CTRL])(ctx, reg);
}
static void gte_write_data(CPUState* ctx, uint32_t reg, uint32_t v) {
    ((void (*)(CPUState*, uint32_t, uint32_t))ovl_slots[OVL_S_GTE_WRITE_DATA])(ctx, reg, v);
}
static void gte_write_ctrl(CPUState* ctx, uint32_t reg, uint32_t v) {
    ((void (*)(CPUState*, uint32_t, uint32_t))ovl_slots[OVL_S_GTE_WRITE_CTRL])(ctx, reg, v);
}
static void gte_precision_store_word(uint32_t ad, uint32_t reg) {
    ((void (*)(uint32_t, uint32_t))ovl_slots[OVL_S_GTE_PRECISION_STORE])(ad, reg);
}

static int psx_syscall(CPUState* ctx, uint32_t code) {
    psx_cyc_batch_flush();
    return ((int (*)(CPUState*, uint32_t))ovl_slots[OVL_S_SYSCALL])(ctx, code);
}
static void psx_rfe_mark_escape(void) { ((void (*)(void))ovl_slots[OVL_S_RFE_ESCAPE])(); }
static void psx_restore_state_escape(void) {
    psx_cyc_batch_flush();
    ((void (*)(void))ovl_slots[OVL_S_RESTORE_ESCAPE])();
}

/* Whether guest memory still holds the words the code was compiled from. */
static bool psx_recomp_words_match(CPUState* ctx, uint32_t at, const uint32_t* words, uint32_t n) {
    uint32_t i;
    for (i = 0; i < n; ++i)
        if (ctx->read_word(at + 4 * i) != words[i]) return 0;
    return 1;
}

#include "recomp_words.h"

#endif
