// Instruction timing: load and MMIO access times, the instruction-cache model, the
// latency tables and the CPU timing snapshot section.
#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

#include "runtime/bus/cycles.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/snap_stream.h"
#include "runtime/exec/env_switch.h"
#include "runtime/exec/env_table.h"

extern "C" {

// One tag per instruction word, 1024 words for 4 KB. A slot hits only when it equals the whole
// fetch address, so a tag with either low bit set can never match a word-aligned pc.
uint32_t g_psx_icache_tv[1024];
// Negative means not yet resolved; the first query or psx_icache_reset turns it into 0 or 1.
int32_t g_psx_icache_active = -1;
int32_t g_psx_load_delay = -1;
int32_t g_boot_state_cpu_timing_restored = 0;
// Negative until first use, then the number of extra cycles charged for each RAM load outside a
// replay.
int32_t g_psx_poll_proof = -1;

// Index: leading zeros of the operand magnitude ORed with 0x400 (at most 21).
const uint8_t PSX_MULT_TAB24[24] = {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14,
                                    10, 10, 10, 10, 10, 10, 10, 10, 10, 7,  7,  7};

// Cycles the GTE stays busy after the issuing instruction's own cycle, by command.
const uint8_t PSX_GTE_LAT_M1[64] = {
    /*00*/ 14, 14, 0, 0,  0,  0, 7,  0, 0, 0, 0,  0,  5,  0, 0,  0,
    /*10*/ 7,  7,  7, 18, 12, 0, 43, 0, 0, 0, 7,  16, 10, 0, 13, 0,
    /*20*/ 29, 0,  0, 0,  0,  0, 0,  0, 4, 7, 16, 0,  0,  4, 4,  0,
    /*30*/ 22, 0,  0, 0,  0,  0, 0,  0, 0, 0, 0,  0,  0,  4, 4,  38,
};

}  // extern "C"

namespace {

int s_icache_env = -1;
int s_mw = -1;
// The entry copy holds the tags as recording began, the live copy those set aside while a replay
// runs. State 0 is idle, 1 recorded, 2 replaying.
uint32_t s_icache_shadow_entry[1024];
uint32_t s_icache_shadow_live[1024];
int s_icache_shadow_state = 0;

int icache_env() {
    if (s_icache_env < 0) s_icache_env = env_switch_read("PSX_ICACHE", true) ? 1 : 0;
    return s_icache_env;
}

// An unset, empty or non-numeric value gives 0. A negative number is clamped to 0, since it would
// otherwise read as unresolved and be parsed again on each call.
int poll_proof() {
    if (g_psx_poll_proof < 0) {
        const char* e = env_get("PSX_POLL_PROOF");
        g_psx_poll_proof = (e && e[0]) ? std::atoi(e) : 0;
        if (g_psx_poll_proof < 0) g_psx_poll_proof = 0;
    }
    return g_psx_poll_proof;
}

// The tags are touched during a shadow replay only while the tags themselves replay.
bool icache_model_live() {
    if (g_ls_replay_active && s_icache_shadow_state != 2) return false;
    if (g_psx_icache_active < 0) g_psx_icache_active = icache_env();
    return g_psx_icache_active != 0;
}

[[gnu::noinline]] void icache_charge_rare(uint32_t n) { psx_cpu_charge(n); }

// The low bits of a line's four tags when it is filled from word w: each word's offset, and
// bit 1 (not valid) on the words before w, which the fill does not fetch.
alignas(16) constexpr uint32_t kLineTags[4][4] = {{0, 4, 8, 12}, {2, 4, 8, 12}, {2, 6, 8, 12}, {2, 6, 10, 12}};

// The miss with the model known live. The common one calls nothing but a due device service
// at its end, so that it saves no register: the rare charges go out of line.
__attribute__((always_inline)) inline void icache_miss_live(CPUState* ctx, uint32_t pc) {
    // Bits 2 to 11 of the pc pick the slot, so addresses 4 KB apart evict each other.
    uint32_t* slot = &g_psx_icache_tv[(pc & 0xFFCu) >> 2];
    if (*slot == pc) return;
    // A miss forfeits what is left in the selected credit entry and selects entry 0, as
    // psx_cyc_readmem also does.
    ctx->ld_credit[ctx->ld_credit_sel] = 0;
    ctx->ld_credit_sel = 0;
    uint32_t n = 4;  // uncached fetch
    // From 0xA0000000 up the tags stay untouched, so a repeated fetch there misses and pays 4
    // cycles each time.
    if (pc < 0xA0000000u) {
        const uint32_t w = (pc >> 2) & 3u;
        // For pc 0x80010008, w is 2 and the tags become 0x80010002, 0x80010006, 0x80010008 and
        // 0x8001000C at a cost of 5. A following fetch of 0x8001000C hits, while 0x80010000 still
        // misses.
        const __m128i tags = _mm_or_si128(_mm_set1_epi32(static_cast<int>(pc & 0xFFFFFFF0u)),
                                          _mm_load_si128(reinterpret_cast<const __m128i*>(kLineTags[w])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&g_psx_icache_tv[(pc & 0xFF0u) >> 2]), tags);
        n = 7 - w;  // 3 plus one per word fetched
    }
    // The sum b + n below is formed in 32 bits before it reaches the clock, so the wrap test must
    // come first: with n = 7, the largest batch accepted is 0xFFFFFFF8.
    const uint32_t b = g_psx_cyc_batch;
    if (g_psx_gcs_recip_q16 != 0x10000u || b > 0xFFFFFFFFu - n || g_event_step_conservative || g_ls_replay_active) {
        icache_charge_rare(n);
        return;
    }
    // psx_cpu_charge(n) where nothing scales and the batch folded in cannot wrap.
    if (b) {
        // The batch is cleared because b, its copy, goes into the clock below; left in place it
        // would be counted twice.
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
    }
    psx_cycle_count += b + n;
    // A next service cycle of 0 counts as due. The in-service flag keeps a miss taken during
    // device service from entering it again.
    if (!psx_in_device_service && (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle))
        psx_devices_service_to_now();
}

// Taken when the switch may be unresolved or a replay is running, so the model is asked before any
// tag or credit changes.
[[gnu::noinline]] void icache_miss_asked(CPUState* ctx, uint32_t pc) {
    if (icache_model_live()) icache_miss_live(ctx, pc);
}

// Bytes beyond width stay zero. Only the start offset is masked, so the caller must ensure that
// the whole access fits inside RAM.
inline uint32_t ram_read_direct(uint32_t phys, uint32_t width) {
    uint32_t v = 0;
    std::memcpy(&v, g_psx_ram + (phys & g_psx_ram_mask), width);
    return v;
}

}  // namespace

extern "C" {

int psx_load_delay_resolve(void) {
    if (g_psx_load_delay < 0) g_psx_load_delay = env_switch_read("PSX_LOAD_DELAY", true) ? 1 : 0;
    return g_psx_load_delay;
}

// Expects a physical address with the segment bits already stripped. With the switch off every
// register reads without wait.
uint32_t psx_mmio_read_wait(uint32_t phys, uint32_t size) {
    if (s_mw < 0) s_mw = env_switch_read("PSX_MMIO_WAIT", true) ? 1 : 0;
    if (!s_mw) return 0;
    if (phys >= 0x1F801C00u && phys < 0x1F802000u) return size == 4 ? 36 : 16;
    // The cost here grows with the width: 6 cycles for a byte, 12 for a halfword, 24 for a word.
    if (phys >= 0x1F801800u && phys < 0x1F801810u) return 6 * size;
    // Gaps between these blocks fall through to 0.
    if ((phys >= 0x1F801000u && phys < 0x1F801024u) || (phys >= 0x1F801040u && phys < 0x1F801060u) ||
        (phys >= 0x1F801070u && phys < 0x1F801078u) || (phys >= 0x1F801080u && phys < 0x1F801100u) ||
        (phys >= 0x1F801100u && phys < 0x1F801140u) || (phys >= 0x1F801810u && phys < 0x1F801818u) ||
        (phys >= 0x1F801820u && phys < 0x1F801828u))
        return 1;
    return 0;
}

// Charges the read and leaves it as the pending load, overwriting the previous one; a caller that
// still needs the old pending register must commit it first.
void psx_cyc_readmem(CPUState* ctx, uint32_t phys, uint32_t size, uint32_t extra, uint32_t rt) {
    ctx->ld_credit[ctx->ld_credit_sel] = 0;
    ctx->ld_credit_sel = 0;
    // The 1 KB scratchpad costs nothing here and earns no credit, but the load still becomes the
    // pending one.
    if ((phys & 0x1FFFFC00u) == 0x1F800000u) {
        ctx->ld_pending_credit = 0;
        ctx->ld_pending_reg = (uint8_t)rt;
        return;
    }
    uint32_t base = 0;
    bool ram = phys < 0x800000u;
    if (ram)
        base = 3;
    else if (phys >= 0x1F801000u && phys < 0x1F803000u)
        base = psx_mmio_read_wait(phys, size);
    ctx->ld_pending_credit = base + extra;
    // The last term moves bit 5 of ld_last_reg down to bit 1: registers 0 to 31 add nothing, a
    // value of 32 adds 2. A RAM load with extra 2 thus costs 5 or 7 cycles, while its credit is 5
    // either way.
    psx_cpu_charge(base + extra + ((ctx->ld_last_reg >> 4) & 2u));
    ctx->ld_pending_reg = (uint8_t)rt;
    // This surcharge is kept out of the pending credit.
    if (ram && !g_ls_replay_active) {
        int pp = poll_proof();
        if (pp > 0) psx_cpu_charge((uint32_t)pp);
    }
}

// The order matters: the earlier pending load is committed before psx_cyc_readmem replaces it with
// this one. With load delay switched off, nothing is charged or recorded.
void psx_cyc_load_timing(CPUState* ctx, uint32_t addr, uint32_t size, uint32_t rt, uint32_t mask) {
    if (!psx_load_delay_enabled()) return;
    psx_cyc_issue(ctx);
    psx_cyc_clear_credits(ctx, mask);
    uint32_t pending = ctx->ld_pending_reg;
    // A load into the register that is already pending supersedes the earlier one, so 0 is
    // committed instead.
    psx_cyc_commit(ctx, rt == pending ? 0 : pending);
    psx_cyc_readmem(ctx, addr & 0x1FFFFFFFu, size, 2, rt);
}

// The load's cycles are charged before the value is read, so the read comes after any clock change
// the charge makes.
uint32_t psx_cyc_load_word_slow(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask) {
    psx_cyc_load_timing(ctx, addr, 4, rt, mask);
    return psx_read_word(addr);
}

uint32_t psx_cyc_load_half_slow(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask) {
    psx_cyc_load_timing(ctx, addr, 2, rt, mask);
    return psx_read_half(addr);
}

void psx_cyc_load_word_timing_only(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask) {
    psx_cyc_load_timing(ctx, addr, 4, rt, mask);
}

// Charges with 1 extra cycle and no destination register. It does not test the load-delay switch
// or commit an earlier load itself.
uint32_t psx_cyc_lwc2_read(CPUState* ctx, uint32_t addr) {
    uint32_t phys = addr & 0x1FFFFFFFu;
    psx_cyc_readmem(ctx, phys, 4, 1, PSX_LD_NONE);
    // Direct RAM access is used only when none of these modes needs the bus path. Addresses from
    // 0xC0000000 are excluded because masking would fold them onto RAM, and the last test stops a
    // word from running past the end of RAM.
    if (g_ls_mode || g_ls_replay_active || addr >= 0xC0000000u || g_ds_recording || g_ram_read_watch_active ||
        g_dma_exec_depth > 0 || phys >= 0x800000u || (phys & g_psx_ram_mask) > g_psx_ram_mask - 3)
        return psx_read_word(addr);
    return ram_read_direct(phys, 4);
}

uint32_t psx_cyc_load_byte_read(uint32_t addr) { return psx_read_byte(addr); }

void psx_icache_fetch_miss(CPUState* ctx, uint32_t pc) {
    // A positive switch outside a replay already proves the model live, so the common miss skips
    // the question.
    if (g_ls_replay_active != 0 || g_psx_icache_active <= 0) {
        icache_miss_asked(ctx, pc);
        return;
    }
    icache_miss_live(ctx, pc);
}

void psx_icache_fetch_fn(CPUState* ctx, uint32_t pc) { psx_icache_fetch(ctx, pc); }

// Rewrites the tags of one four-word line instead of storing to memory. It needs bit 11 and at
// least one of the low three bits of cache_ctrl.
void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t addr, uint32_t value) {
    if (!icache_model_live()) return;
    if (!(cache_ctrl & 7u) || !(cache_ctrl & 0x800u)) return;
    // With bit 2 set, the low four bits of the shifted value say which words are valid: value 5 at
    // an aligned address validates words 0 and 2. At any other byte offset the shift clears those
    // bits, and without bit 2 all four words become invalid.
    uint32_t v = (cache_ctrl & 4u) ? value << (8 * (addr & 3u)) : 0;
    uint32_t base = addr & 0xFFFFFFF0u;
    uint32_t* line = &g_psx_icache_tv[(addr & 0xFF0u) >> 2];
    for (uint32_t i = 0; i < 4; ++i) line[i] = base | (4 * i) | (((v >> i) & 1u) ? 0u : 2u);
}

void psx_icache_reset(void) {
    g_psx_icache_active = icache_env();
    // No aligned pc equals 1, so every cached fetch misses after a reset.
    for (uint32_t& t : g_psx_icache_tv) t = 1;
}

int psx_icache_enabled(void) { return icache_env(); }

// Recording, replay and end must follow in that order; a call in the wrong state changes nothing,
// and the two begin calls report it with 0.
int psx_icache_shadow_record_begin(void) {
    if (s_icache_shadow_state != 0) return 0;
    std::memcpy(s_icache_shadow_entry, g_psx_icache_tv, sizeof g_psx_icache_tv);
    s_icache_shadow_state = 1;
    return 1;
}

int psx_icache_shadow_replay_begin(void) {
    if (s_icache_shadow_state != 1) return 0;
    // The live tags must be saved before the recorded ones overwrite them. State 2 then lets the
    // model run during the replay.
    std::memcpy(s_icache_shadow_live, g_psx_icache_tv, sizeof g_psx_icache_tv);
    std::memcpy(g_psx_icache_tv, s_icache_shadow_entry, sizeof g_psx_icache_tv);
    s_icache_shadow_state = 2;
    return 1;
}

void psx_icache_shadow_replay_end(void) {
    if (s_icache_shadow_state != 2) return;
    // Tag changes made by the replay are discarded here.
    std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof g_psx_icache_tv);
    s_icache_shadow_state = 0;
}

void psx_icache_shadow_abort(void) {
    // Only a running replay has swapped the tags; in state 1 the live copy is stale and must not
    // be copied back.
    if (s_icache_shadow_state == 2) std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof g_psx_icache_tv);
    s_icache_shadow_state = 0;
}

void psx_cpu_timing_reset(CPUState* ctx) {
    // A ready cycle equal to the clock means that the unit is idle.
    ctx->muldiv_ready_cycle = psx_cycle_count;
    ctx->gte_ready_cycle = psx_cycle_count;
    std::memset(ctx->ld_credit, 0, sizeof ctx->ld_credit);
    ctx->ld_credit_sel = 0;
    ctx->ld_last_reg = PSX_LD_NONE;
    ctx->ld_pending_reg = PSX_LD_NONE;
    ctx->ld_pending_credit = 0;
}

// 1024 tags of 4 bytes each; the reader refuses any other length.
uint32_t psx_icache_snapshot_bytes(void) { return 4096; }
void psx_icache_snapshot_write(uint8_t* dst) {
    SnapStream s = snap_stream(dst, psx_icache_snapshot_bytes());
    for (uint32_t tag : g_psx_icache_tv) snap_u32(&s, tag);
}
int psx_icache_snapshot_read(const uint8_t* src, uint32_t len) {
    if (!src || len != psx_icache_snapshot_bytes()) return 0;
    SnapReader r = snap_reader(src, len);
    // Tags are decoded into a local array first, so a failed read leaves the model as it was.
    uint32_t tags[sizeof g_psx_icache_tv / 4];
    for (uint32_t& tag : tags) tag = snap_get_u32(&r);
    if (!r.ok) return 0;
    std::memcpy(g_psx_icache_tv, tags, sizeof tags);
    return 1;
}

// Has to cover the 15 bytes of other fields plus ld_credit, so it must follow any change to that
// array or the fields written.
uint32_t psx_cpu_timing_snapshot_bytes(void) { return 48; }

void psx_cpu_timing_snapshot_write(const CPUState* ctx, uint8_t* dst) {
    const uint64_t now = psx_get_cycle_count();
    SnapStream s = snap_stream(dst, psx_cpu_timing_snapshot_bytes());
    // Ready cycles are kept as distances from the clock, which the clock section restores.
    snap_u32(&s, ctx->gte_ready_cycle > now ? (uint32_t)(ctx->gte_ready_cycle - now) : 0);
    // With the clock at 1000, a ready cycle of 1012 is stored as 12; one already passed is stored
    // as 0.
    snap_u32(&s, ctx->muldiv_ready_cycle > now ? (uint32_t)(ctx->muldiv_ready_cycle - now) : 0);
    snap_bytes(&s, ctx->ld_credit, sizeof ctx->ld_credit);
    snap_u8(&s, ctx->ld_credit_sel);
    snap_u8(&s, ctx->ld_last_reg);
    snap_u8(&s, ctx->ld_pending_reg);
    snap_u32(&s, ctx->ld_pending_credit);
}

// All fields are read and checked before ctx is touched, so a rejected section changes nothing.
int psx_cpu_timing_snapshot_read(CPUState* ctx, const uint8_t* src, uint32_t len) {
    if (!ctx || !src || len != psx_cpu_timing_snapshot_bytes()) return 0;
    SnapReader r = snap_reader(src, len);
    const uint32_t gte = snap_get_u32(&r);
    const uint32_t md = snap_get_u32(&r);
    uint8_t credit[sizeof ctx->ld_credit];
    snap_get(&r, credit, sizeof credit);
    const uint8_t sel = snap_get_u8(&r);
    const uint8_t last = snap_get_u8(&r);
    const uint8_t pending = snap_get_u8(&r);
    const uint32_t pending_credit = snap_get_u32(&r);
    // Indexes outside the record would let a damaged file write past the credits.
    if (!r.ok || sel > 31 || last > PSX_LD_NONE || pending > PSX_LD_NONE) return 0;
    // The distances are added to the current clock, so the clock must be restored before this
    // section is read.
    ctx->gte_ready_cycle = psx_cycle_count + gte;
    ctx->muldiv_ready_cycle = psx_cycle_count + md;
    std::memcpy(ctx->ld_credit, credit, sizeof credit);
    ctx->ld_credit_sel = sel;
    ctx->ld_last_reg = last;
    ctx->ld_pending_reg = pending;
    ctx->ld_pending_credit = pending_credit;
    g_boot_state_cpu_timing_restored = 1;
    return 1;
}

}  // extern "C"
