// Guest clock, cycle charging and instruction timing. Every charge of guest time goes
// through the small functions below; they are compiled into every unit (generated
// code included) so that one instruction costs a few byte operations on the CPU
// record and the batch. Only the slow paths are ordinary functions.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/bus/cpu_state.h"
#include "runtime/bus/memory.h"

extern "C" {

// ---- Clock state (defined with the clock) -------------------------------------------
// Shared, the next 5: the guest clock: charged inline per instruction by compiled code and every device.
extern uint64_t psx_cycle_count;         // guest CPU cycles added so far
extern uint32_t g_psx_cyc_batch;         // charged, not yet added
extern uint32_t g_psx_cyc_batch_limit;   // batch size that forces an add outside functions
extern uint32_t* g_psx_cyc_local_acc;    // optional accumulator of the running code
extern uint64_t psx_next_service_cycle;  // device deadline; 0 = service at the next charge
extern uint64_t g_psx_cycle_fast_limit;
// Shared: tested inline at every safe point and by the DMA; a render pass freezes time.
extern int32_t g_psx_guest_time_frozen;
// Shared: tested by every store of compiled code and every device access during a render pass.
extern int32_t g_psx_render_pass_active;
extern int32_t g_plp_cycle_diag;  // the post-load probe's extra cycle diagnostics
extern uint64_t g_plp_svc_calls;  // device services while g_plp_cycle_diag is set
extern uint64_t g_plp_adv_calls, g_plp_adv_sum;  // kept for the probe; nothing here updates them
extern uint32_t g_plp_adv_max_chunk;
extern int32_t g_boot_state_cpu_timing_restored;

// ---- State owned by neighbouring modules, read on the hot path ----------------------
// Shared, the next 2: the guest clock: charged inline per instruction by compiled code and every device.
extern uint32_t g_psx_gcs_recip_q16;  // guest cycle scale multiplier, 0x10000 = 1.0
extern uint32_t g_psx_gcs_frac;       // its fractional remainder (1/65536 cycles)
extern int32_t g_ram_read_watch_active;  // shared: the read watch the bus, the core and the DMA test per load

// ---- Instruction timing state --------------------------------------------------------
// Shared: the instruction cache tags compiled code tests per fetch.
extern uint32_t g_psx_icache_tv[1024];  // tag per instruction word of the 4 KB cache
// Shared: the instruction cache switch compiled code tests per fetch.
extern int32_t g_psx_icache_active;     // -1 unresolved, 0 off, 1 on
// Shared: the load-delay switch the interpreter and overlay code test per run.
extern int32_t g_psx_load_delay;        // -1 unresolved, 0 off, 1 on
// Shared: extra cycles of every timed RAM read, charged inline by compiled code.
extern int32_t g_psx_poll_proof;        // extra cycles of every timed RAM read; -1 unresolved
extern const uint8_t PSX_MULT_TAB24[24];
extern const uint8_t PSX_GTE_LAT_M1[64];

// ---- Slow paths and services ---------------------------------------------------------
void psx_advance_cycles_slow(uint32_t n);
void psx_devices_service_to_now(void);
void psx_devices_recompute_deadline(void);
void psx_devices_mmio_sync(void);
// The cycle the devices were last brought to (device distances count from there).
uint64_t psx_devices_synced_cycle(void);

// Saved clock state of a freeze window or an uncharged span; owned by the caller.
struct PsxCycleFreezeState {
    uint64_t cycle_count;
    uint64_t next_service_cycle;
    uint64_t fast_limit;
    uint32_t batch;
    uint32_t batch_limit;
    uint32_t* local_acc;
    uint32_t local_acc_value;
    uint32_t in_device_service;
    uint32_t bb_defer;
    uint32_t gcs_frac;
    uint32_t gcs_gate_open;
    uint32_t gcs_ram_open;
};
typedef void (*PsxFreezeOverrunFn)(uint64_t limit);

int psx_cycle_freeze_begin(PsxCycleFreezeState* state, uint64_t limit, PsxFreezeOverrunFn overrun);
void psx_cycle_freeze_end(PsxCycleFreezeState* state);
int psx_cycle_uncharged_begin(PsxCycleFreezeState* state, uint64_t limit);
uint64_t psx_cycle_uncharged_counted(void);
int psx_cycle_uncharged_end(PsxCycleFreezeState* state);
int psx_cycle_replay_begin(uint64_t cycle);
uint64_t psx_cycle_replay_end(void);
void psx_cycles_reset_for_boot(void);
void psx_cycles_resync_after_restore(CPUState* ctx);  // ctx may be null
void psx_event_step_conservative_env_init(void);
void psx_cycles_watchdog_fire(void);
void psx_cycles_pc_sample_fire(void);
// The device-starvation diagnostics; inert in this build: nothing is recorded, the totals are 0.
void starvation_ring_record(void);
void starvation_watchdog_heartbeat(void);
void starvation_watchdog_check(void);
void starvation_ring_dump(void);
void starvation_ring_reset(void);
void starvation_ring_pc_sample(void);
uint64_t starvation_ring_total(void);
uint64_t starvation_ring_get(void);

// Profiler hook of the diagnostics.
typedef void (*PsxCycleSampleHook)(uint64_t now, uint32_t periods);
extern uint32_t psx_cycle_sample_period;
extern PsxCycleSampleHook psx_cycle_sample_hook;

// Clock snapshot section: 8 bytes, the clock after flushing the batch.
uint32_t psx_cycles_snapshot_bytes(void);
void psx_cycles_snapshot_write(uint8_t* dst);
int psx_cycles_snapshot_read(const uint8_t* src, uint32_t len);

// Instruction timing (out of line).
int psx_load_delay_resolve(void);
uint32_t psx_mmio_read_wait(uint32_t phys, uint32_t size);
void psx_cyc_load_timing(CPUState* ctx, uint32_t addr, uint32_t size, uint32_t rt, uint32_t mask);
void psx_cyc_readmem(CPUState* ctx, uint32_t phys, uint32_t size, uint32_t extra, uint32_t rt);
uint32_t psx_cyc_load_word_slow(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask);
uint32_t psx_cyc_load_half_slow(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask);
void psx_cyc_load_word_timing_only(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask);
uint32_t psx_cyc_lwc2_read(CPUState* ctx, uint32_t addr);
uint32_t psx_cyc_load_byte_read(uint32_t addr);
void psx_icache_fetch_miss(CPUState* ctx, uint32_t pc);
void psx_icache_fetch_fn(CPUState* ctx, uint32_t pc);
void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t addr, uint32_t value);
void psx_icache_reset(void);
int psx_icache_enabled(void);
int psx_icache_shadow_record_begin(void);
int psx_icache_shadow_replay_begin(void);
void psx_icache_shadow_replay_end(void);
void psx_icache_shadow_abort(void);
void psx_cpu_timing_reset(CPUState* ctx);  // ready cycles = clock, no credits, nothing in flight

// Instruction-cache snapshot section: 4,096 bytes of tags.
uint32_t psx_icache_snapshot_bytes(void);
void psx_icache_snapshot_write(uint8_t* dst);
int psx_icache_snapshot_read(const uint8_t* src, uint32_t len);

// CPU timing snapshot section: 48 bytes. The CPU record is the caller's, not the module's, so
// write and read take it in front of the arguments every other section has.
uint32_t psx_cpu_timing_snapshot_bytes(void);
void psx_cpu_timing_snapshot_write(const CPUState* ctx, uint8_t* dst);
int psx_cpu_timing_snapshot_read(CPUState* ctx, const uint8_t* src, uint32_t len);

// Guest memory reads used by the slow paths (memory map).
uint32_t psx_read_word(uint32_t address);
uint32_t psx_read_half(uint32_t address);
uint32_t psx_read_byte(uint32_t address);

// ---- Charging ------------------------------------------------------------------------

// The common tail of every charge: add n and service the devices when due.
inline void psx_charge_direct(uint32_t n) {
    if (g_event_step_conservative || g_ls_replay_active) {
        psx_advance_cycles_slow(n);
        return;
    }
    psx_cycle_count += n;
    if (!psx_in_device_service && (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle))
        psx_devices_service_to_now();
}

// Folds the pending batch into a charge of n.
inline void psx_fold_batch_and_charge(uint32_t n) {
    uint32_t b = g_psx_cyc_batch;
    if (b) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        uint32_t sum = b + n;
        if (sum < b) {  // would overflow 32 bits: add the older amount first
            psx_charge_direct(b);
        } else {
            n = sum;
        }
    }
    if (n) psx_charge_direct(n);
}

// Applies the guest cycle scale to an instruction count (shared fraction).
inline uint32_t psx_gcs_scale(uint32_t n) {
    if (g_psx_gcs_recip_q16 == 0x10000u) return n;
    uint64_t t = (uint64_t)n * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
    g_psx_gcs_frac = (uint32_t)(t & 0xFFFFu);
    return (uint32_t)(t >> 16);
}

inline void psx_advance_cycles(uint32_t n) { psx_fold_batch_and_charge(n); }

inline void psx_cpu_charge(uint32_t n) {
    if (g_psx_gcs_recip_q16 != 0x10000u) {
        n = psx_gcs_scale(n);
        if (n == 0) return;
    }
    psx_fold_batch_and_charge(n);
}

// The per-instruction charge of recompiled code: small charges are batched.
inline void psx_cyc_charge(uint32_t n) {
    if (g_psx_gcs_recip_q16 != 0x10000u) {
        psx_cpu_charge(n);
        return;
    }
    if (g_event_step_conservative || g_ls_replay_active) {
        psx_advance_cycles(n);
        return;
    }
    if (psx_in_device_service) {
        psx_cycle_count += n;
        return;
    }
    if (uint32_t* acc = g_psx_cyc_local_acc) {
        uint32_t v = *acc;
        uint32_t sum = v + n;
        if (sum >= v && sum <= 0x0FFFFFFFu) {
            *acc = sum;
            return;
        }
        *acc = 0;
        g_psx_cyc_local_acc = nullptr;
        psx_fold_batch_and_charge(v);
        g_psx_cyc_local_acc = acc;
        *acc = n;
        return;
    }
    uint32_t b = g_psx_cyc_batch;
    uint32_t sum = b + n;
    if (sum < b) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        psx_charge_direct(b);
        psx_charge_direct(n);
        return;
    }
    if (g_psx_cyc_bb_defer > 0) {
        g_psx_cyc_batch = sum;
        return;
    }
    if (b > 0) {
        if (sum < g_psx_cyc_batch_limit) {
            g_psx_cyc_batch = sum;
        } else {
            g_psx_cyc_batch = 0;
            g_psx_cyc_batch_limit = 0;
            psx_charge_direct(sum);
        }
        return;
    }
    uint32_t limit = 1;
    if (psx_next_service_cycle > psx_cycle_count) {
        uint64_t ahead = psx_next_service_cycle - psx_cycle_count;
        limit = ahead < 64 ? (uint32_t)ahead : 64u;
    }
    if (n < limit) {
        g_psx_cyc_batch = n;
        g_psx_cyc_batch_limit = limit;
    } else if (n) {
        psx_charge_direct(n);
    }
}

// Adds the attached accumulator and the batch to the clock.
inline void psx_cyc_batch_flush(void) {
    if (uint32_t* acc = g_psx_cyc_local_acc) {
        uint32_t v = *acc;
        if (v) {
            *acc = 0;
            g_psx_cyc_local_acc = nullptr;
            psx_fold_batch_and_charge(v);
            g_psx_cyc_local_acc = acc;
        }
    }
    uint32_t b = g_psx_cyc_batch;
    if (b) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        psx_charge_direct(b);
    }
}

// psx_cyc_batch_flush without the call when nothing waits: a safe point in compiled code
// comes straight after the block's own flush.
__attribute__((always_inline)) inline void psx_cyc_batch_flush_if_due(void) {
    const uint32_t* acc = g_psx_cyc_local_acc;
    if (__builtin_expect(g_psx_cyc_batch != 0 || (acc != nullptr && *acc != 0), 0)) psx_cyc_batch_flush();
}

// "Now" in guest cycles, unflushed charges included.
inline uint64_t psx_get_cycle_count(void) {
    uint64_t now = psx_cycle_count + g_psx_cyc_batch;
    if (g_psx_cyc_local_acc) now += *g_psx_cyc_local_acc;
    return now;
}

// ---- Instruction issue and load-delay credits ----------------------------------------

inline int psx_load_delay_enabled(void) {
    int32_t v = g_psx_load_delay;
    return v >= 0 ? v : psx_load_delay_resolve();
}

// One issue cycle, free when the selected credit has one left.
inline void psx_cyc_issue(CPUState* ctx) {
    uint8_t* c = &ctx->ld_credit[ctx->ld_credit_sel];
    if (*c)
        --*c;
    else
        psx_cyc_charge(1);
}

inline void psx_cyc_clear_credits(CPUState* ctx, uint32_t mask) {
    mask &= ~1u;
    while (mask) {
        ctx->ld_credit[__builtin_ctz(mask)] = 0;
        mask &= mask - 1;
    }
}

// Commits the load in flight (w is its register, or 0 when it was cancelled).
inline void psx_cyc_commit(CPUState* ctx, uint32_t w) {
    ctx->ld_credit[w] = (uint8_t)ctx->ld_pending_credit;
    ctx->ld_last_reg = (uint8_t)w;
    ctx->ld_credit_sel |= (uint8_t)(w & 31);
    ctx->ld_pending_reg = PSX_LD_NONE;
}

// Issue of one instruction that is not a load; mask names the registers it uses.
inline void psx_cyc_step(CPUState* ctx, uint32_t mask) {
    psx_cyc_issue(ctx);
    psx_cyc_clear_credits(ctx, mask);
    psx_cyc_commit(ctx, ctx->ld_pending_reg);
}

// The issue step of a load whose value arrives after `credit` spare cycles: earlier loads'
// credits spent, the one in flight committed (unless this load overwrites it), this one pending.
inline void psx_cyc_load_issue(CPUState* ctx, uint32_t rt, uint32_t mask, uint32_t credit) {
    psx_cyc_issue(ctx);
    psx_cyc_clear_credits(ctx, mask);
    uint32_t pending = ctx->ld_pending_reg;
    psx_cyc_commit(ctx, rt == pending ? 0 : pending);
    ctx->ld_credit[ctx->ld_credit_sel] = 0;
    ctx->ld_credit_sel = 0;
    ctx->ld_pending_credit = credit;
}

// Timing of a RAM load, inlined: base 3 plus 2 extra cycles, +2 without a load committed.
inline void psx_cyc_ram_load_timing(CPUState* ctx, uint32_t rt, uint32_t mask) {
    psx_cyc_load_issue(ctx, rt, mask, 5);
    psx_cyc_charge(5u + ((ctx->ld_last_reg >> 4) & 2u));
    ctx->ld_pending_reg = (uint8_t)rt;
}

// Timing of a scratchpad load: the issue cycle only, and no wait for the next one to spend.
inline void psx_cyc_scratch_load_timing(CPUState* ctx, uint32_t rt, uint32_t mask) {
    psx_cyc_load_issue(ctx, rt, mask, 0);
    ctx->ld_pending_reg = (uint8_t)rt;
}

inline bool psx_is_scratchpad(uint32_t phys) { return (phys & 0x1FFFFC00u) == 0x1F800000u; }

inline uint32_t psx_cyc_load_word(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask) {
    uint32_t phys = addr & 0x1FFFFFFFu;
    // The RAM read watch sees word loads, so they take the bus while it is armed.
    if (g_ls_mode || g_ds_recording || g_ram_read_watch_active || addr >= 0xC0000000u)
        return psx_cyc_load_word_slow(ctx, addr, rt, mask);
    uint32_t v;
    if (phys < 0x800000u) {
        if (psx_load_delay_enabled()) psx_cyc_ram_load_timing(ctx, rt, mask);
        std::memcpy(&v, g_psx_ram + (phys & g_psx_ram_mask), 4);
        return v;
    }
    if (!psx_is_scratchpad(phys)) return psx_cyc_load_word_slow(ctx, addr, rt, mask);
    if (psx_load_delay_enabled()) psx_cyc_scratch_load_timing(ctx, rt, mask);
    std::memcpy(&v, psx_scratchpad + (phys & 0x3FFu), 4);
    return v;
}

inline uint32_t psx_cyc_load_half(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask) {
    uint32_t phys = addr & 0x1FFFFFFFu;
    if (g_ls_mode || g_ds_recording || addr >= 0xC0000000u) return psx_cyc_load_half_slow(ctx, addr, rt, mask);
    uint16_t v;
    if (phys < 0x800000u) {
        if (psx_load_delay_enabled()) psx_cyc_ram_load_timing(ctx, rt, mask);
        std::memcpy(&v, g_psx_ram + (phys & g_psx_ram_mask), 2);
        return v;
    }
    if (!psx_is_scratchpad(phys)) return psx_cyc_load_half_slow(ctx, addr, rt, mask);
    if (psx_load_delay_enabled()) psx_cyc_scratch_load_timing(ctx, rt, mask);
    std::memcpy(&v, psx_scratchpad + (phys & 0x3FFu), 2);
    return v;
}

inline uint32_t psx_cyc_load_byte(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask) {
    if (psx_is_scratchpad(addr & 0x1FFFFFFFu) && addr < 0xC0000000u && (g_ls_mode | g_ds_recording) == 0) {
        if (psx_load_delay_enabled()) psx_cyc_scratch_load_timing(ctx, rt, mask);
        return psx_scratchpad[addr & 0x3FFu];
    }
    psx_cyc_load_timing(ctx, addr, 1, rt, mask);
    uint32_t phys = addr & 0x1FFFFFFFu;
    if (g_ls_mode || g_ls_replay_active || addr >= 0xC0000000u || g_ds_recording || g_ram_read_watch_active ||
        g_dma_exec_depth > 0 || phys >= 0x800000u)
        return psx_read_byte(addr);
    return g_psx_ram[phys & g_psx_ram_mask];
}

// ---- Instruction cache ---------------------------------------------------------------

inline void psx_icache_fetch(CPUState* ctx, uint32_t pc) {
    const int32_t a = g_psx_icache_active;
    // Off, the miss path returns at once whatever else holds (a replay only narrows it).
    if (a == 0) return;
    if (a == 1 && !g_ls_replay_active && g_psx_icache_tv[(pc & 0xFFCu) >> 2] == pc) return;
    psx_icache_fetch_miss(ctx, pc);
}

// ---- Multiply/divide and GTE busy time ----------------------------------------------

inline uint32_t psx_mult_latency_s(uint32_t x) {
    uint32_t m = (x ^ (uint32_t)((int32_t)x >> 31)) | 0x400u;
    return PSX_MULT_TAB24[__builtin_clz(m)];
}

inline uint32_t psx_mult_latency_u(uint32_t x) { return PSX_MULT_TAB24[__builtin_clz(x | 0x400u)]; }

enum { PSX_DIV_LATENCY = 37 };

inline void psx_muldiv_set(CPUState* ctx, uint32_t latency) {
    psx_cyc_batch_flush();
    ctx->muldiv_ready_cycle = psx_cycle_count + psx_gcs_scale(latency);
}

inline void psx_muldiv_stall(CPUState* ctx) {
    psx_cyc_batch_flush();
    uint64_t now = psx_cycle_count;
    uint64_t ready = ctx->muldiv_ready_cycle;
    if (ready <= now) return;
    if (ready == now + 1) {
        ctx->muldiv_ready_cycle = ready - 1;
        return;
    }
    uint64_t s = ready - now;
    uint8_t* c = &ctx->ld_credit[ctx->ld_credit_sel];
    *c = s >= *c ? 0 : (uint8_t)(*c - s);
    psx_advance_cycles((uint32_t)s);
}

inline uint32_t psx_gte_cmd_latency(uint32_t command) { return PSX_GTE_LAT_M1[command & 63]; }

inline void psx_gte_stall(CPUState* ctx) {
    psx_cyc_batch_flush();
    if (ctx->gte_ready_cycle > psx_cycle_count) psx_advance_cycles((uint32_t)(ctx->gte_ready_cycle - psx_cycle_count));
}

inline void psx_gte_set(CPUState* ctx, uint32_t latency) {
    psx_gte_stall(ctx);
    ctx->gte_ready_cycle = psx_cycle_count + psx_gcs_scale(latency);
}

inline void psx_gte_read(CPUState* ctx, uint32_t rt) {
    psx_cyc_batch_flush();
    if (ctx->gte_ready_cycle > psx_cycle_count) {
        uint32_t s = (uint32_t)(ctx->gte_ready_cycle - psx_cycle_count);
        ctx->ld_pending_credit = s;
        psx_advance_cycles(s);
    } else {
        ctx->ld_pending_credit = 0;
    }
    ctx->ld_pending_reg = (uint8_t)rt;
}

}  // extern "C"
