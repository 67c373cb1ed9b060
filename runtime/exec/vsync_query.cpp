// VSync query shortcut.
#include "runtime/exec/vsync_query.h"

#include <cstdio>

#include "runtime/bus/cycles.h"
#include "runtime/bus/device_ports.h"
#include "runtime/bus/interrupts.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/exec/interp_calls.h"
#include "runtime/exec/safe_point.h"

namespace {

// The routine's pointer variables must hold exactly these two addresses, or the shortcut declines.
constexpr uint32_t kGpuStat = 0x1F801814u;
constexpr uint32_t kTimer1Count = 0x1F801110u;
constexpr uint32_t kMaxSites = 48;
// A jump in time is made only when its length lies between these two bounds, both included.
constexpr uint32_t kMinHorizon = 65;
constexpr uint32_t kMaxHorizon = 1200000;

enum : uint32_t { V0 = 2, V1 = 3, S0 = 16, S1 = 17, SP = 29, RA = 31 };
// Register sets are passed to the cycle functions as masks with one bit per register.
constexpr uint32_t bit(uint32_t r) { return 1u << r; }

// A function address of 0 means that nothing is configured.
uint32_t s_cfg_func = 0, s_cfg_counter = 0, s_cfg_gpustat_ptr = 0, s_cfg_timer1_ptr = 0, s_cfg_timer1_cache = 0;
int32_t s_enabled = 1, s_horizon_enabled = 1, s_extra_horizon_enabled = 1, s_horizon_any = 0;
uint32_t s_horizon_sites[kMaxSites], s_extra_horizon_sites[kMaxSites];
uint32_t s_horizon_site_count = 0, s_extra_horizon_site_count = 0;
// Every call ends as handled or as one of the three fallbacks, so those four add up to s_calls.
uint64_t s_calls = 0, s_fallback_mode = 0, s_fallback_diagnostic = 0, s_fallback_layout = 0, s_handled = 0,
         s_horizon_hits = 0, s_horizon_cycles = 0, s_extra_horizon_hits = 0, s_extra_horizon_cycles = 0;

bool in_list(const uint32_t* list, uint32_t n, uint32_t a) {
    for (uint32_t k = 0; k < n; ++k)
        if (list[k] == a) return true;
    return false;
}

void add_site(uint32_t* list, uint32_t& n, uint32_t a) {
    // Zero, repeated addresses and anything past the 48th site are ignored without notice.
    if (a == 0 || n >= kMaxSites || in_list(list, n, a)) return;
    list[n++] = a;
}

// While the drive loads, a wait loop polling from a known site jumps to the next event.
void event_horizon(CPUState* ctx) {
    const uint32_t ra = ctx->gpr[RA];
    const bool plain = in_list(s_horizon_sites, s_horizon_site_count, ra);
    const bool extra = s_extra_horizon_enabled && in_list(s_extra_horizon_sites, s_extra_horizon_site_count, ra);
    if (!s_horizon_enabled || !cdrom_load_in_progress() || !(s_horizon_any || plain || extra)) return;
    uint32_t g = cycles_to_next_event();
    // When the next event is too close to be worth a jump, the drive's own interrupt is used
    // instead: with an event at 20 cycles and the drive at 5000, the clock moves by 5000.
    // 0xFFFFFFFF is not accepted as a distance.
    if (g < kMinHorizon) {
        const uint32_t cd = g_psx_device_ops.cdrom_cycles_to_irq(0xFFFFFFFFu);
        if (cd >= kMinHorizon && cd <= 0xFFFFFFFEu) g = cd;
    }
    if (g < kMinHorizon || g > kMaxHorizon) return;
    psx_advance_cycles(g);
    // A site on both lists counts as plain, and so does an unlisted one let in by the "any"
    // switch.
    if (extra && !plain) {
        ++s_extra_horizon_hits;
        s_extra_horizon_cycles += g;
    } else {
        ++s_horizon_hits;
        s_horizon_cycles += g;
    }
}

// The routine's query path, instruction by instruction, with the charges its compiled form
// makes. The two device reads are timed but not performed.
void run_query_path(CPUState* ctx, uint32_t p, uint32_t counter, uint32_t gpustat_ptr, uint32_t timer1_ptr,
                    uint32_t cache) {
    uint32_t* r = ctx->gpr;
    psx_icache_fetch(ctx, p);
    psx_cyc_step(ctx, bit(V0));                                // lui v0
    r[V0] = psx_cyc_load_word(ctx, gpustat_ptr, V0, bit(V0));  // lw v0, (gpustat ptr)
    psx_cyc_step(ctx, bit(V1));                                // lui v1
    r[V1] = psx_cyc_load_word(ctx, timer1_ptr, V1, bit(V1));   // lw v1, (timer-1 ptr)
    // Pending charges are flushed before each new group of four instructions is fetched. The order
    // of charges, fetches and interrupt checks determines the timing, so keep it when editing.
    psx_cyc_batch_flush();
    psx_icache_fetch(ctx, p + 0x10);
    psx_cyc_step(ctx, bit(SP));  // addiu sp, sp, -32
    r[SP] -= 32;
    const uint32_t stores[3][2] = {{RA, 24}, {S1, 20}, {S0, 16}};  // sw ra/s1/s0
    for (uint32_t k = 0; k < 3; ++k) {
        psx_cyc_step(ctx, bit(SP) | bit(stores[k][0]));
        g_debug_last_store_pc = p + 0x14 + 4 * k;
        // The saves really go to guest memory, because the registers are reloaded from there at
        // the end. g_debug_last_store_pc takes the values p + 0x14, p + 0x18 and p + 0x1C.
        ctx->write_word(r[SP] + stores[k][1], r[stores[k][0]]);
    }
    psx_cyc_batch_flush();
    psx_icache_fetch(ctx, p + 0x20);
    psx_cyc_load_word_timing_only(ctx, kGpuStat, S0, bit(V0));  // lw s0, 0(v0)
    // The device value is replaced by 0, here and for v0 below. Neither reaches the caller: s0 is
    // reloaded from the stack, and v0 is overwritten by the counter.
    r[S0] = 0;
    psx_cyc_load_word_timing_only(ctx, kTimer1Count, V0, bit(V1));  // lw v0, 0(v1)
    r[V0] = 0;
    psx_cyc_step(ctx, bit(V1));                          // lui v1
    r[V1] = psx_cyc_load_word(ctx, cache, V1, bit(V1));  // lw v1, (cache)
    psx_cyc_batch_flush();
    psx_icache_fetch(ctx, p + 0x30);
    psx_cyc_step(ctx, bit(V0) | bit(V1));  // subu v0, v0, v1
    // With v0 at 0 and a cached value of 0x10, v0 becomes 0xFFFFFFF0 and s1 becomes 0xFFF0.
    r[V0] -= r[V1];
    psx_cyc_step(ctx, bit(V0) | bit(S1));  // andi s1, v0, 0xFFFF
    r[S1] = r[V0] & 0xFFFFu;
    // The entry check has made sure that a0 is -1, so this branch is never taken.
    psx_cyc_step(ctx, bit(4));  // bgez a0 (not taken)
    psx_cyc_step(ctx, 0);       // delay slot
    psx_cyc_batch_flush();
    // Interrupts are checked where control moves to a new block, with the address at which the
    // guest would resume. The registers must therefore match the routine's state here, not just at
    // its end.
    psx_check_interrupts_at(ctx, p + 0x40);
    psx_icache_fetch(ctx, p + 0x40);
    psx_cyc_step(ctx, bit(V0));                            // lui v0
    psx_cyc_step(ctx, 0);                                  // b p + 0x130
    // This load sits in the branch's delay slot and supplies the result the caller receives in v0.
    r[V0] = psx_cyc_load_word(ctx, counter, V0, bit(V0));  // lw v0, (counter)
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, p + 0x130);
    psx_icache_fetch(ctx, p + 0x130);
    r[RA] = psx_cyc_load_word(ctx, r[SP] + 24, RA, bit(SP));  // lw ra, 24(sp)
    r[S1] = psx_cyc_load_word(ctx, r[SP] + 20, S1, bit(SP));  // lw s1, 20(sp)
    r[S0] = psx_cyc_load_word(ctx, r[SP] + 16, S0, bit(SP));  // lw s0, 16(sp)
    psx_cyc_step(ctx, bit(RA));                               // jr ra
    psx_cyc_batch_flush();
    psx_icache_fetch(ctx, p + 0x140);
    psx_cyc_step(ctx, bit(SP));  // addiu sp, sp, 32
    // The delay slot of the jr: the stack pointer is back at its entry value before the last
    // interrupt check.
    r[SP] += 32;
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, r[RA]);
}

}  // namespace

extern "C" {

void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter, uint32_t gpustat_ptr, uint32_t timer1_ptr,
                                   uint32_t timer1_cache) {
    s_cfg_func = func;
    s_cfg_counter = counter;
    s_cfg_gpustat_ptr = gpustat_ptr;
    s_cfg_timer1_ptr = timer1_ptr;
    s_cfg_timer1_cache = timer1_cache;
}

// A result of 0 means the shortcut did not apply and left the guest state alone, so the routine
// itself has to run.
int psx_vsync_query_hle_try(CPUState* ctx, uint32_t pc) {
    if (s_cfg_func == 0 || s_cfg_func != pc) return 0;
    return psx_vsync_query_hle_enter(ctx, pc, s_cfg_counter, s_cfg_gpustat_ptr, s_cfg_timer1_ptr, s_cfg_timer1_cache);
}

int psx_vsync_query_hle_enter(CPUState* ctx, uint32_t pc, uint32_t counter, uint32_t gpustat_ptr, uint32_t timer1_ptr,
                              uint32_t timer1_cache) {
    ++s_calls;
    // Only the query form, called with a0 = -1, has a shortcut; other arguments go to the real
    // routine.
    if (!s_enabled || ctx->gpr[4] != 0xFFFFFFFFu) {
        ++s_fallback_mode;
        return 0;
    }
    if (g_precise_mode) {
        ++s_fallback_diagnostic;
        return 0;
    }
    // The path charges for reads of fixed device addresses, which is right only if the guest's
    // pointers name them.
    if (ctx->read_word(gpustat_ptr) != kGpuStat || ctx->read_word(timer1_ptr) != kTimer1Count) {
        ++s_fallback_layout;
        return 0;
    }
    ++s_handled;
    // Time moves forward before the path runs, so its interrupt checks and the counter load happen
    // at the later clock.
    event_horizon(ctx);
    run_query_path(ctx, pc, counter, gpustat_ptr, timer1_ptr, timer1_cache);
    ctx->pc = ctx->gpr[RA];
    return 1;
}

// Any non-zero flag is stored as 1, and the stored value is returned; the setters below do the
// same.
int psx_vsync_query_hle_set_enabled(int flag) { return s_enabled = flag != 0; }
int psx_vsync_query_hle_set_horizon_enabled(int flag) { return s_horizon_enabled = flag != 0; }
int psx_vsync_query_hle_set_extra_horizon_enabled(int flag) { return s_extra_horizon_enabled = flag != 0; }
int psx_vsync_query_hle_set_horizon_any(int flag) { return s_horizon_any = flag != 0; }

void psx_vsync_query_hle_add_event_horizon_site(uint32_t return_address) {
    add_site(s_horizon_sites, s_horizon_site_count, return_address);
}
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t return_address) {
    add_site(s_extra_horizon_sites, s_extra_horizon_site_count, return_address);
}

int psx_vsync_query_hle_stats_json(char* buf, uint32_t size) {
    // Produces only the members, so the caller has to add the enclosing braces. A result of size
    // or more means the text was cut.
    return std::snprintf(
        buf, size,
        "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,"
        "\"calls\":%llu,\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,"
        "\"fallback_layout\":%llu,\"horizon_sites\":%u,\"horizon_hits\":%llu,"
        "\"horizon_cycles\":%llu,\"extra_horizon_sites\":%u,\"extra_horizon_hits\":%llu,"
        "\"extra_horizon_cycles\":%llu",
        s_enabled, s_horizon_enabled, s_extra_horizon_enabled, s_horizon_any, (unsigned long long)s_calls,
        (unsigned long long)s_handled, (unsigned long long)s_fallback_mode, (unsigned long long)s_fallback_diagnostic,
        (unsigned long long)s_fallback_layout, s_horizon_site_count, (unsigned long long)s_horizon_hits,
        (unsigned long long)s_horizon_cycles, s_extra_horizon_site_count, (unsigned long long)s_extra_horizon_hits,
        (unsigned long long)s_extra_horizon_cycles);
}

void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles) {
    if (hits) *hits = s_horizon_hits + s_extra_horizon_hits;
    if (cycles) *cycles = s_horizon_cycles + s_extra_horizon_cycles;
}

void psx_vsync_query_hle_reset(void) {
    psx_vsync_query_hle_configure(0, 0, 0, 0, 0);
    s_enabled = s_horizon_enabled = s_extra_horizon_enabled = 1;
    s_horizon_any = 0;
    // Zeroing the counts is enough to drop the sites, since lookups stop at the count.
    s_horizon_site_count = s_extra_horizon_site_count = 0;
    s_calls = s_fallback_mode = s_fallback_diagnostic = s_fallback_layout = s_handled = 0;
    s_horizon_hits = s_horizon_cycles = s_extra_horizon_hits = s_extra_horizon_cycles = 0;
}

}  // extern "C"
