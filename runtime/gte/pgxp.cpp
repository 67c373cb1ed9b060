// Shadow stores, generations, suppression, checkpoints, settings, the session and the rings.
#include "runtime/gte/pgxp.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/bus/memory.h"
#include "runtime/bus/mod_memory.h"
#include "runtime/exec/env_switch.h"
#include "runtime/exec/env_table.h"
#include "runtime/gte/gte_precision.h"
#include "runtime/gte/gte_projection.h"
#include "runtime/gte/pgxp_internal.h"

namespace pgxp {

// Entries are stamped with the generation in which they were written, so raising this number drops
// them all at once. It starts at 1 and skips 0 when it wraps, which leaves 0 as the stamp of an
// empty entry.
uint32_t g_gen = 1;
int32_t g_enabled = 0;
int32_t g_cpu_mode = 0;
int32_t g_projection_tracking = 0;
float g_tolerance = 0.5f;
int32_t g_position_fallback = 1;
int32_t g_preserve_projection = 0;
// A nesting depth, not a flag. g_pgxp_active follows from it: set only while shadows are enabled
// and the depth is 0.
int32_t g_suppress = 0;
PGXPValue g_gpr[34];
PGXPValue g_gte[32];
PGXPValue g_gtc[32];
PGXPScalar g_gpr_s[34];
PGXPScalar g_gte_s[32];
PGXPScalar g_gtc_s[32];
PGXPStats g_stats;
const PGXPValue kNoShadow{};

}  // namespace pgxp

using namespace pgxp;

namespace {

// Counted in 4-byte words: 0x200000 for 8 MB of RAM, 0x200000 for the window at 0x800000 and
// 0x40000 for the 1 MB window at 0x1F000000.
constexpr uint32_t kRamSlots = 0x440000;  // RAM window, then the two mod arena windows
constexpr uint32_t kScratchBase = kRamSlots;
// The 256 scratchpad words live in an array of their own but share the index space, so one bitmap
// covers both stores.
constexpr uint32_t kCkBits = kRamSlots + 256;
constexpr uint32_t kStoreRing = 262144;
// Must stay a power of two, because pgxp_note_triangle_detail masks with kTriRing - 1.
constexpr uint32_t kTriRing = 65536;
constexpr uint32_t kMissRing = 8192;

// The value a slot had before its first logged write in a checkpoint. index finds the slot's bit
// in ck_bits when the write is undone.
struct UndoEntry {
    PGXPValue* slot;
    uint64_t index;
    PGXPValue saved;
};

// The ck_ members hold the state saved at the outermost checkpoint. ck_lossy means that the undo
// log can no longer restore the memory shadows completely.
struct Module {
    PGXPValue* ram;
    PGXPValue scratch[256];
    int32_t deferred_invalidate;
    int32_t culling;
    int32_t mod_request, mod_request_cpu, mod_request_cull;
    PGXPStoreTrace* store_ring;
    uint64_t store_seq;
    uint8_t tri_ring[kTriRing][80];
    uint64_t tri_seq;
    PGXPWordMiss miss_ring[kMissRing];
    uint64_t miss_seq;
    const uint32_t* trace_pc;
    const uint32_t* trace_frame;
    // Checkpoint.
    uint32_t ck_depth;
    uint8_t* ck_bits;
    UndoEntry* ck_log;
    uint64_t ck_n, ck_cap;
    uint8_t ck_lossy;
    PGXPValue* ck_ram;
    PGXPValue ck_gpr[34], ck_gte[32], ck_gtc[32];
    PGXPScalar ck_gpr_s[34], ck_gte_s[32], ck_gtc_s[32];
    uint32_t ck_gen;
    int32_t ck_suppress, ck_deferred;
};
Module s_m{};

// Indexed by the PGXP_ST values, so the order must follow that enum. The text lookups stands at
// index 0 and again at 21; only the index tells the two apart.
const char* const kStatKeys[PGXP_ST_COUNT] = {
    "lookups",
    "dataflow_hit",
    "fallback_hit",
    "native",
    "value_mismatch",
    "trunc_reject",
    "tolerance_reject",
    "depth_only",
    "w_valid",
    "produced",
    "swc2_stores",
    "ppp_produced",
    "ppp_window_fallback",
    "tri_precise",
    "tri_mixed",
    "tri_native",
    "rect_bypass",
    "rect_partial",
    "nclip_precise",
    "nclip_disagree",
    "nclip_corrected",
    "lookups",
    "hit",
    "untracked",
    "mismatch",
    "partial",
    "no_z",
};

// Slot and its checkpoint index; null where the address has no shadow.
PGXPValue* slot_index(uint32_t address, uint64_t* index) {
    const uint32_t p = address & 0x1FFFFFFFu;
    uint64_t i;
    // Tested first, and served even when the RAM store is not allocated, since the scratchpad
    // shadow is a static array.
    if ((address & 0x1FFFFC00u) == 0x1F800000u) {
        i = (address / 4) & 0xFFu;
        if (index) *index = kScratchBase + i;
        return &s_m.scratch[i];
    }
    // The top three address bits are already gone, so segments share slots, and the RAM mask folds
    // mirrors. In the next window 0x800008 becomes slot 0x200002, and 0x1F000004 becomes 0x400001.
    if (p <= 0x7FFFFFu)
        i = ((p & 0x1FFFFFFCu) & g_psx_ram_mask) / 4;
    else if (p >= 0x800000u && p <= 0xFFFFFFu)
        i = 0x200000u + (p - 0x800000u) / 4;
    else if (p >= 0x1F000000u && p <= 0x1F0FFFFFu)
        i = 0x400000u + (p - 0x1F000000u) / 4;
    else
        return nullptr;
    if (!s_m.ram) return nullptr;
    if (index) *index = i;
    return &s_m.ram[i];
}

// Zeroes entries but keeps the allocation. This is the slow path; normal invalidation only raises
// the generation.
void clear_stores() {
    if (s_m.ram) std::memset(static_cast<void*>(s_m.ram), 0, sizeof(PGXPValue) * kRamSlots);
    std::memset(static_cast<void*>(s_m.scratch), 0, sizeof s_m.scratch);
    std::memset(static_cast<void*>(g_gpr), 0, sizeof g_gpr);
    std::memset(static_cast<void*>(g_gte), 0, sizeof g_gte);
    std::memset(static_cast<void*>(g_gtc), 0, sizeof g_gtc);
    std::memset(static_cast<void*>(g_gpr_s), 0, sizeof g_gpr_s);
    std::memset(static_cast<void*>(g_gte_s), 0, sizeof g_gte_s);
    std::memset(static_cast<void*>(g_gtc_s), 0, sizeof g_gtc_s);
}

void invalidate_all() {
    // While suppressed, the request is only remembered; pgxp_suppress_end carries it out once the
    // depth is back at 0.
    if (g_suppress > 0) {
        s_m.deferred_invalidate = 1;
        return;
    }
    // Costs one increment until the 32-bit counter wraps. Then old stamps could match again, so
    // the stores are zeroed and counting restarts at 1.
    if (++g_gen != 0) return;
    // Zeroing bypasses slot_logged, so an open checkpoint can no longer be undone from its log.
    if (s_m.ck_depth > 0) s_m.ck_lossy = 1;
    clear_stores();
    g_gen = 1;
}

// Accepts aligned words in RAM, the scratchpad or mod memory. Addresses from 0xC0000000 up are
// refused before the segment bits are masked off, since they would otherwise look like RAM.
bool shadow_memory(uint32_t address) {
    if ((address & 3u) != 0 || address >= 0xC0000000u) return false;
    const uint32_t p = address & 0x1FFFFFFFu;
    return p <= 0x7FFFFFu || (address & 0x1FFFFC00u) == 0x1F800000u || psx_mod_gpu_dma_memory_contains(address, 4);
}

// One name for all mirrors and segments of a word: 0x80001236 loses its segment and low two bits
// and becomes 0x1234, as far as the RAM mask keeps those bits.
uint32_t canonical(uint32_t address) {
    uint32_t c = address & 0x1FFFFFFCu;
    if (c <= 0x7FFFFFu) c &= g_psx_ram_mask;
    return c;
}

// Puts a captured shadow back during an open checkpoint. The guest word must equal the captured
// one, and the capture must come from the generation in which the checkpoint began. relocated
// drops the demand that both addresses name the same word.
int restore(uint32_t address, uint32_t raw, const PGXPWordShadow* in, bool relocated) {
    if (!in || s_m.ck_depth == 0 || s_m.ck_lossy) return 0;
    if (!shadow_memory(address) || !shadow_memory(in->address) || canonical(in->address) != in->address) return 0;
    if (!relocated && canonical(address) != in->address) return 0;
    if (in->raw != raw || in->valid > 1 || in->gen != s_m.ck_gen) return 0;
    if (in->valid && !g_enabled) return 0;
    // With no slot there is nothing to clear, so an empty capture counts as restored and a valid
    // one cannot be.
    if (!slot(address)) return in->valid ? 0 : 1;
    // Goes through the log so that a rollback also undoes the restore. The call may itself find
    // that the log is unusable, hence the second look at ck_lossy.
    PGXPValue* s = slot_logged(address);
    if (s_m.ck_lossy) return 0;
    if (in->valid) {
        s->x = in->x;
        s->y = in->y;
        s->z = in->z;
        s->flags = in->flags;
        std::memcpy(s->proj, in->proj, 16);
        s->raw = in->raw;
        // Stamped with the live generation rather than the captured one, because the shadows may
        // have been invalidated since the capture.
        s->gen = g_gen;
    } else {
        std::memset(static_cast<void*>(s), 0, sizeof *s);
    }
    return 1;
}

// Three answers: -1 for an unset variable, else 1 or 0. Callers need the first to fall back to
// settings.
int env_state(const char* name) {
    if (!env_get(name)) return -1;
    return env_switch_read(name, false) ? 1 : 0;
}

// 64-bit FNV-1a, chained: the hash returned by one call is the start value of the next.
inline uint64_t fnv_bytes(uint64_t h, const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001B3ull;
    return h;
}

uint64_t digest_value(uint64_t h, uint32_t tag, const PGXPValue& v) {
    // Stale entries add nothing, and the generation itself is not hashed, so equal contents in
    // different generations give equal digests. The tag makes the same value in another place
    // count differently.
    if (!current(v)) return h;
    h = fnv_bytes(h, &tag, 4);
    h = fnv_bytes(h, &v.x, 4);
    h = fnv_bytes(h, &v.y, 4);
    h = fnv_bytes(h, &v.z, 2);
    h = fnv_bytes(h, &v.flags, 2);
    h = fnv_bytes(h, &v.raw, 4);
    return fnv_bytes(h, v.proj, 16);
}

uint64_t digest_scalar(uint64_t h, uint32_t tag, const PGXPScalar& s) {
    if (!current(s)) return h;
    h = fnv_bytes(h, &tag, 4);
    h = fnv_bytes(h, &s.value, 8);
    return fnv_bytes(h, &s.guest, 4);
}

}  // namespace

namespace pgxp {

// Compares a shadow with the word n that the guest really holds and drops the parts that no longer
// fit. Afterwards raw equals n, so the same change is not judged twice.
void validate(PGXPValue& v, uint32_t n) {
    if (!current(v)) return;
    if (v.raw != n) v.flags &= (uint16_t)~PGXP_HAS_PROJECTION;
    // The low half carries x and the high half y, and z depends on both. With raw 0x00100020 and n
    // 0x00100030, x, z and the projection go while y stays.
    if (((v.raw ^ n) & 0xFFFFu) && (v.flags & PGXP_X_VALID))
        v.flags &= (uint16_t) ~(PGXP_X_VALID | PGXP_Z_VALID | PGXP_X_ROUNDED);
    if (((v.raw ^ n) & 0xFFFF0000u) && (v.flags & PGXP_Y_VALID))
        v.flags &= (uint16_t) ~(PGXP_Y_VALID | PGXP_Z_VALID | PGXP_Y_ROUNDED);
    v.raw = n;
}

PGXPValue* slot(uint32_t address) { return slot_index(address, nullptr); }

// To be called before a slot is changed: it saves the old contents for a rollback and returns the
// slot. Without an open checkpoint it is a plain lookup.
PGXPValue* slot_logged(uint32_t address) {
    uint64_t i = 0;
    PGXPValue* s = slot_index(address, &i);
    if (!s || s_m.ck_depth == 0) return s;
    // A missing bitmap, an earlier loss or a RAM store that moved since the checkpoint makes
    // logging pointless, so the checkpoint is marked and the write goes ahead.
    if (!s_m.ck_bits || s_m.ck_lossy || s_m.ram != s_m.ck_ram) {
        s_m.ck_lossy = 1;
        return s;
    }
    // Only the first write to a slot is logged; a later one would save a value from after the
    // checkpoint. Index 10 is bit 2 of byte 1.
    if (s_m.ck_bits[i >> 3] & (1u << (i & 7))) return s;
    if (s_m.ck_n == s_m.ck_cap) {
        const uint64_t cap = s_m.ck_cap == 0 ? 65536 : s_m.ck_cap * 2;
        void* grown = std::realloc(static_cast<void*>(s_m.ck_log), cap * sizeof(UndoEntry));
        // On failure realloc leaves the old log intact, so the entries recorded so far can still
        // be undone.
        if (!grown) {
            s_m.ck_lossy = 1;
            return s;
        }
        s_m.ck_log = static_cast<UndoEntry*>(grown);
        s_m.ck_cap = cap;
    }
    // The bit is set only once there is room in the log, so a set bit always has a log entry
    // behind it.
    s_m.ck_bits[i >> 3] |= (uint8_t)(1u << (i & 7));
    s_m.ck_log[s_m.ck_n++] = UndoEntry{s, i, *s};
    return s;
}

void store_trace(uint8_t opcode, uint32_t address, uint32_t value, uint32_t src_reg, const PGXPValue* src,
                 const PGXPValue* mem) {
    // The ring is allocated when shadows are first enabled; until then, or if that allocation
    // failed, stores go untraced.
    if (!s_m.store_ring) return;
    // seq runs on without wrapping to the ring size, so record 262144 overwrites slot 0 and still
    // shows its true position.
    PGXPStoreTrace& t = s_m.store_ring[s_m.store_seq % kStoreRing];
    t.seq = s_m.store_seq++;
    t.frame = s_m.trace_frame ? *s_m.trace_frame : 0;
    t.pc = s_m.trace_pc ? *s_m.trace_pc : 0;
    t.address = address;
    t.value = value;
    t.opcode = opcode;
    t.src_reg = (uint8_t)src_reg;
    const bool src_cur = src && current(*src);
    t.src_current = src_cur ? 1 : 0;
    t.zero = 0;
    t.src_flags = src_cur ? src->flags : 0;
    // Flags of a stale shadow read as 0, while x and y are copied in any case; mem_flags tells
    // whether they mean anything.
    const bool mem_cur = mem && current(*mem);
    t.mem_flags = mem_cur ? mem->flags : 0;
    t.x = mem ? mem->x : 0;
    t.y = mem ? mem->y : 0;
}

int checkpoint_open() { return s_m.ck_depth > 0; }

}  // namespace pgxp

const char* pgxp_stat_key(int index) { return index >= 0 && index < PGXP_ST_COUNT ? kStatKeys[index] : "?"; }

extern "C" {

// Returns the state actually reached: if the RAM store cannot be allocated, the answer is 0
// although 1 was asked for. Disabling keeps the memory, so enabling again does not allocate.
int pgxp_set_enabled(int on) {
    int e = on != 0;
    if (e && !s_m.store_ring)
        s_m.store_ring = static_cast<PGXPStoreTrace*>(std::calloc(kStoreRing, sizeof(PGXPStoreTrace)));
    bool allocated = false;
    if (e && !s_m.ram) {
        s_m.ram = static_cast<PGXPValue*>(std::calloc(kRamSlots, sizeof(PGXPValue)));
        if (!s_m.ram)
            e = 0;
        else
            allocated = true;
    }
    // Repeating the present state must not invalidate, or every redundant call would throw away
    // all shadows.
    if (!allocated && g_enabled == e) return g_enabled;
    g_enabled = e;
    invalidate_all();
    g_pgxp_active = e && g_suppress == 0;
    return g_enabled;
}
int pgxp_enabled(void) { return g_enabled; }
int pgxp_active(void) { return g_pgxp_active; }
void pgxp_set_cpu_mode(int on) { g_cpu_mode = on != 0; }
int pgxp_cpu_mode(void) { return g_cpu_mode; }
void pgxp_set_projection_tracking(int on) {
    // A call that changes nothing keeps the shadows; a real change drops them all.
    if (g_projection_tracking == (on != 0)) return;
    g_projection_tracking = on != 0;
    invalidate_all();
}
int pgxp_projection_tracking(void) { return g_projection_tracking; }
void pgxp_set_tolerance(float pixels) { g_tolerance = pixels; }
float pgxp_tolerance(void) { return g_tolerance; }
void pgxp_set_position_fallback(int on) { g_position_fallback = on != 0; }
int pgxp_position_fallback(void) { return g_position_fallback; }
void pgxp_set_preserve_projection(int on) { g_preserve_projection = on != 0; }
int pgxp_preserve_projection(void) { return g_preserve_projection; }
void pgxp_set_culling(int on) { s_m.culling = on != 0; }
int pgxp_culling(void) { return s_m.culling; }

// The cpu and cull wishes count only together with enable, so a request of 0, 1, 1 is stored as no
// request at all.
void pgxp_mod_request(int enable, int cpu, int cull) {
    s_m.mod_request = enable != 0;
    s_m.mod_request_cpu = enable != 0 && cpu != 0;
    s_m.mod_request_cull = enable != 0 && cull != 0;
}
int pgxp_mod_requested(int* cpu, int* cull) {
    if (cpu) *cpu = s_m.mod_request_cpu;
    if (cull) *cull = s_m.mod_request_cull;
    return s_m.mod_request;
}
// Reads and clears in one step, so a request serves a single session.
int pgxp_mod_request_take(int* cpu, int* cull) {
    const int r = pgxp_mod_requested(cpu, cull);
    pgxp_mod_request(0, 0, 0);
    return r;
}
void psx_pgxp_session_reset(void) { pgxp_mod_request(0, 0, 0); }

// Settles each feature in a fixed order: a set environment variable wins, then a mod's request,
// then the user's setting. mod_only takes the user's settings out of play. A null settings pointer
// means all zero settings.
PGXPSessionPlan* psx_pgxp_session_arm(PGXPSessionPlan* plan, const PGXPSessionSettings* settings,
                                      PGXPSessionReport* report) {
    const PGXPSessionSettings st = settings ? *settings : PGXPSessionSettings{};
    const int env_geo = env_state("PSX_GEOMETRY_CORRECTION");
    const int env_persp = env_state("PSX_PERSPECTIVE_TEXTURING");
    const int env_cpu = env_state("PSX_PGXP_CPU_MODE");
    const int env_cull = env_state("PSX_PGXP_CULLING");
    int mod_cpu = 0, mod_cull = 0;
    // The request is used up here even if environment variables override every part of it.
    const int mod = pgxp_mod_request_take(&mod_cpu, &mod_cull) != 0;
    const int mod_only = st.mod_only != 0;

    PGXPSessionPlan p{};
    // With mod_only set, the geometry setting on and no mod request, this gives 0; a mod request
    // makes it 1.
    p.geometry_correction = env_geo >= 0 ? env_geo : (mod || (st.geometry_correction != 0 && !mod_only));
    if (env_persp >= 0)
        p.texture_correction = env_persp;
    else
        p.texture_correction = mod_only ? mod : (st.perspective_texturing != 0 || mod);
    p.cpu_mode = env_cpu >= 0 ? env_cpu : ((mod && mod_cpu) || (st.cpu_mode != 0 && !mod_only));
    // Culling is forced off in netplay or without geometry correction, and here even the
    // environment variable has no say. It has no user setting.
    if (st.netplay || !p.geometry_correction)
        p.culling = 0;
    else
        p.culling = env_cull >= 0 ? env_cull : (mod && mod_cull);

    pgxp_set_tolerance(st.tolerance_set ? st.tolerance : -1.0f);
    pgxp_set_position_fallback(st.position_fallback_set ? st.position_fallback : 0);
    pgxp_set_preserve_projection(st.preserve_projection);
    pgxp_set_culling(p.culling);
    gte_geometry_correction_set(p.geometry_correction);
    gte_links().texture_correction_set(p.texture_correction);
    pgxp_set_cpu_mode(p.cpu_mode);

    if (report) {
        *report = PGXPSessionReport{st.geometry_correction != 0,
                                    st.perspective_texturing != 0,
                                    st.cpu_mode != 0,
                                    env_geo,
                                    env_persp,
                                    env_cpu,
                                    env_cull,
                                    mod,
                                    mod_cpu,
                                    mod_cull,
                                    mod_only,
                                    st.netplay != 0};
    }
    if (plan) *plan = p;
    return plan;
}

// Calls nest; each one needs its own pgxp_suppress_end before shadowing resumes.
int pgxp_suppress_begin(void) {
    ++g_suppress;
    g_pgxp_active = 0;
    return g_suppress;
}

void pgxp_suppress_end(void) {
    // A surplus end is ignored, so the depth cannot go negative.
    if (g_suppress == 0) return;
    if (--g_suppress == 0) {
        // The depth is already 0 at this point; otherwise invalidate_all would merely defer the
        // request again.
        if (s_m.deferred_invalidate) {
            s_m.deferred_invalidate = 0;
            invalidate_all();
        }
        g_pgxp_active = g_enabled;
    }
}

void pgxp_invalidate_all(void) { invalidate_all(); }

void pgxp_invalidate_word(uint32_t address) {
    if (!g_pgxp_active) return;
    // Stamp 0 marks the entry empty. Logging it first lets a rollback bring the shadow back.
    if (PGXPValue* s = slot_logged(address)) s->gen = 0;
}

void pgxp_checkpoint_begin(void) {
    // Nested checkpoints only count; the saved state stays that of the outermost one.
    if (s_m.ck_depth++ != 0) return;
    if (!s_m.ck_bits) {
        s_m.ck_bits = static_cast<uint8_t*>(std::calloc(kCkBits / 8, 1));
        if (!s_m.ck_bits) s_m.ck_lossy = 1;
    }
    // Remembered because first enabling shadows inside a checkpoint allocates the store, and slots
    // logged against another store would not match.
    s_m.ck_ram = s_m.ram;
    s_m.ck_n = 0;
    std::memcpy(static_cast<void*>(s_m.ck_gpr), g_gpr, sizeof g_gpr);
    std::memcpy(static_cast<void*>(s_m.ck_gte), g_gte, sizeof g_gte);
    std::memcpy(static_cast<void*>(s_m.ck_gtc), g_gtc, sizeof g_gtc);
    std::memcpy(static_cast<void*>(s_m.ck_gpr_s), g_gpr_s, sizeof g_gpr_s);
    std::memcpy(static_cast<void*>(s_m.ck_gte_s), g_gte_s, sizeof g_gte_s);
    std::memcpy(static_cast<void*>(s_m.ck_gtc_s), g_gtc_s, sizeof g_gtc_s);
    s_m.ck_gen = g_gen;
    s_m.ck_suppress = g_suppress;
    s_m.ck_deferred = s_m.deferred_invalidate;
}

int pgxp_checkpoint_rollback(void) {
    if (s_m.ck_depth == 0) return 0;
    // Ending an inner level undoes nothing yet; everything since the outermost begin is undone
    // when the depth reaches 0.
    if (--s_m.ck_depth != 0) return 1;
    // Clearing each logged bit leaves the bitmap empty for the next checkpoint without sweeping
    // its 557056 plus 32 bytes.
    for (uint64_t k = s_m.ck_n; k-- > 0;) {
        const UndoEntry& e = s_m.ck_log[k];
        *e.slot = e.saved;
        s_m.ck_bits[e.index >> 3] &= (uint8_t) ~(1u << (e.index & 7));
    }
    s_m.ck_n = 0;
    std::memcpy(static_cast<void*>(g_gpr), s_m.ck_gpr, sizeof g_gpr);
    std::memcpy(static_cast<void*>(g_gte), s_m.ck_gte, sizeof g_gte);
    std::memcpy(static_cast<void*>(g_gtc), s_m.ck_gtc, sizeof g_gtc);
    std::memcpy(static_cast<void*>(g_gpr_s), s_m.ck_gpr_s, sizeof g_gpr_s);
    std::memcpy(static_cast<void*>(g_gte_s), s_m.ck_gte_s, sizeof g_gte_s);
    std::memcpy(static_cast<void*>(g_gtc_s), s_m.ck_gtc_s, sizeof g_gtc_s);
    // The old generation returns together with the old slots, so entries that were current at the
    // checkpoint are current again even if an invalidation came in between.
    g_gen = s_m.ck_gen;
    g_suppress = s_m.ck_suppress;
    s_m.deferred_invalidate = s_m.ck_deferred;
    // g_enabled is not part of the checkpoint, so the active flag is worked out anew from its
    // present value.
    g_pgxp_active = g_enabled && g_suppress == 0;
    // With a complete log and the same store the undo is exact. Otherwise an invalidation follows,
    // at once or when suppression ends.
    if (!s_m.ck_lossy && s_m.ram == s_m.ck_ram) return 1;
    s_m.ck_lossy = 0;
    if (g_suppress > 0)
        s_m.deferred_invalidate = 1;
    else
        invalidate_all();
    return 1;
}

// Returns 1 for any word that can have a shadow, even if it has none now; valid then stays 0, and
// restoring such a capture clears the slot. A shadow whose raw differs from the guest word is not
// captured.
int pgxp_capture_word_shadow(uint32_t address, uint32_t raw, PGXPWordShadow* out) {
    if (!out || !shadow_memory(address)) return 0;
    std::memset(static_cast<void*>(out), 0, sizeof *out);
    out->address = canonical(address);
    out->raw = raw;
    out->gen = g_gen;
    const PGXPValue* s = slot(address);
    if (g_enabled && s && current(*s) && s->raw == raw) {
        out->valid = 1;
        out->x = s->x;
        out->y = s->y;
        out->z = s->z;
        out->flags = s->flags;
        std::memcpy(out->proj, s->proj, 16);
    }
    return 1;
}

int pgxp_restore_word_shadow(uint32_t address, uint32_t raw, const PGXPWordShadow* in) {
    return restore(address, raw, in, false);
}

int pgxp_restore_relocated_word_shadow(uint32_t address, uint32_t raw, const PGXPWordShadow* in) {
    return restore(address, raw, in, true);
}

void pgxp_get_stats(PGXPStats* out) {
    if (out) *out = g_stats;
}

// Returns the number of records ever written, not the number held. With n as the result, the
// newest is at (n - 1) % capacity, and once n exceeds the capacity the oldest is at n % capacity.
uint64_t pgxp_store_ring(const PGXPStoreTrace** ring, uint32_t* capacity) {
    if (ring) *ring = s_m.store_ring;
    if (capacity) *capacity = s_m.store_ring ? kStoreRing : 0;
    return s_m.store_ring ? s_m.store_seq : 0;
}

uint64_t pgxp_tri_ring(const void** ring, uint32_t* capacity) {
    if (ring) *ring = s_m.tri_ring;
    if (capacity) *capacity = kTriRing;
    return s_m.tri_seq;
}

uint64_t pgxp_word_miss_ring(const PGXPWordMiss** ring, uint32_t* capacity) {
    if (ring) *ring = s_m.miss_ring;
    if (capacity) *capacity = kMissRing;
    return s_m.miss_seq;
}

// The pointers are kept and read at each traced store, so they must stay valid until replaced. A
// null one records 0.
void pgxp_set_trace_sources(const uint32_t* pc, const uint32_t* frame) {
    s_m.trace_pc = pc;
    s_m.trace_frame = frame;
}

int pgxp_debug_shadow(int kind, uint32_t index, int* cur, uint32_t* raw, uint32_t* flags, int32_t* x, int32_t* y,
                      int32_t* z) {
    const PGXPValue* v = nullptr;
    // For kind 0 the index is a guest address; for the other kinds it is a register number.
    if (kind == 0)
        v = slot(index);
    else if (kind == 1 && index < 34)
        v = &g_gpr[index];
    else if (kind == 2 && index < 32)
        v = &g_gte[index];
    if (!v) return 0;
    // Stale shadows are reported too, with cur telling them apart, unlike pgxp_debug_scalar, which
    // refuses them.
    if (cur) *cur = current(*v);
    if (raw) *raw = v->raw;
    if (flags) *flags = v->flags;
    if (x) *x = v->x;
    if (y) *y = v->y;
    if (z) *z = v->z;
    return 1;
}

int pgxp_debug_scalar(int kind, uint32_t index, double* value, uint32_t* guest) {
    const PGXPScalar* s = pgxp_test_scalar(kind, index);
    if (!s || !current(*s)) return 0;
    if (value) *value = s->value;
    if (guest) *guest = s->guest;
    return 1;
}

// Each store has its own tag range, so no two places share a tag. It visits all 0x440000 RAM slots
// when the store exists, which makes it costly to call often.
uint64_t pgxp_shadow_digest(void) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint32_t i = 0; i < 34; ++i) h = digest_value(h, 0x10000u + i, g_gpr[i]);
    for (uint32_t i = 0; i < 32; ++i) h = digest_value(h, 0x20000u + i, g_gte[i]);
    for (uint32_t i = 0; i < 32; ++i) h = digest_value(h, 0x30000u + i, g_gtc[i]);
    for (uint32_t i = 0; i < 34; ++i) h = digest_scalar(h, 0x40000u + i, g_gpr_s[i]);
    for (uint32_t i = 0; i < 32; ++i) h = digest_scalar(h, 0x50000u + i, g_gte_s[i]);
    for (uint32_t i = 0; i < 32; ++i) h = digest_scalar(h, 0x60000u + i, g_gtc_s[i]);
    for (uint32_t i = 0; i < 256; ++i) h = digest_value(h, 0x70000u + i, s_m.scratch[i]);
    if (s_m.ram)
        for (uint32_t i = 0; i < kRamSlots; ++i) h = digest_value(h, 0x1000000u + i, s_m.ram[i]);
    return h;
}

uint32_t pgxp_test_generation(void) { return g_gen; }
void pgxp_test_set_generation(uint32_t gen) { g_gen = gen; }
int pgxp_test_suppress_depth(void) { return g_suppress; }
int pgxp_test_active(void) { return g_pgxp_active; }
void pgxp_test_checkpoint_log(uint64_t* entries, uint64_t* capacity) {
    if (entries) *entries = s_m.ck_n;
    if (capacity) *capacity = s_m.ck_cap;
}

// Hands out the live register entry, not a copy, so writes through the pointer take effect at
// once.
PGXPValue* pgxp_test_reg(int kind, uint32_t index) {
    if (kind == 1 && index < 34) return &g_gpr[index];
    if (kind == 2 && index < 32) return &g_gte[index];
    if (kind == 3 && index < 32) return &g_gtc[index];
    return nullptr;
}

PGXPScalar* pgxp_test_scalar(int kind, uint32_t index) {
    if (kind == 1 && index < 34) return &g_gpr_s[index];
    if (kind == 2 && index < 32) return &g_gte_s[index];
    if (kind == 3 && index < 32) return &g_gtc_s[index];
    return nullptr;
}

// Uses the unlogged lookup, so a rollback does not undo changes made through this pointer unless
// the slot was already logged.
PGXPValue* pgxp_test_slot(uint32_t address) { return slot(address); }

void pgxp_note_triangle(int n) {
    // Three or more counts as precise, none as native, and 1 or 2 as mixed.
    count(n >= 3 ? PGXP_ST_TRI_PRECISE : n <= 0 ? PGXP_ST_TRI_NATIVE : PGXP_ST_TRI_MIXED);
}
void pgxp_note_rect_bypass(int bypassed) { count(bypassed ? PGXP_ST_RECT_BYPASS : PGXP_ST_RECT_PARTIAL); }
void pgxp_note_nclip(int disagreed, int corrected) {
    if (disagreed) count(PGXP_ST_NCLIP_DISAGREE);
    if (corrected) count(PGXP_ST_NCLIP_CORRECTED);
}

void pgxp_note_triangle_detail(const void* record80) {
    if (!record80) return;
    uint8_t* e = s_m.tri_ring[s_m.tri_seq & (kTriRing - 1)];
    // The record must be 80 bytes long. Its first eight bytes are then replaced by the sequence
    // number, so this copy has to come first.
    std::memcpy(e, record80, 80);
    const uint64_t seq = s_m.tri_seq++;
    std::memcpy(e, &seq, 8);
    e[17] = s_m.ck_depth > 0 ? 1 : 0;  // the record's spare flag byte after the opcode
}

}  // extern "C"

// Miss ring writer for the word lookups in pgxp_gte.cpp.
void pgxp_word_miss_note(uint32_t address, uint32_t word, const PGXPValue* s, uint8_t reason) {
    // s may be null when the address has no shadow; raw, flags and current are then 0. Only the
    // low eight bits of the flags are kept.
    PGXPWordMiss& m = s_m.miss_ring[s_m.miss_seq % kMissRing];
    m.seq = s_m.miss_seq++;
    m.address = address;
    m.word = word;
    m.raw = s ? s->raw : 0;
    m.flags = s ? (uint8_t)s->flags : 0;
    m.current = s && current(*s) ? 1 : 0;
    m.reason = reason;
    m.zero = 0;
}
