// Read-only views of the loader for the debug server, crash reports and test drivers, and the
// fingerprint log of register sets around overlay calls.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/bus/cycles.h"
#include "runtime/bus/memory.h"
#include "runtime/cdrom/digest.h"
#include "runtime/exec/env_switch.h"
#include "runtime/overlay/overlay_internal.h"
#include "runtime/overlay/overlay_loader.h"

namespace {

// Copies the loader's state out to callers and keeps a ring of register sets taken around overlay
// calls. The getters read the tables in g_ovl and the counters in g_ovlv and write through
// optional pointers, so a caller passes null for what it does not want. The candidate dumps hash
// guest RAM afresh while leaving candidate states and counters alone. For the fingerprint log, a
// caller snapshots the registers before the call and passes that snapshot to overlay_fp_log
// afterwards; overlay_loader_write_fp_file later turns the ring into JSON. The crash summary is
// assembled from the same getters.
struct FpRecord {
    uint64_t seq, cycle;
    uint32_t addr, in_crc, out_crc;
    int32_t native;
    // Slots 0 to 31 are the general registers, 32 is hi and 33 is lo, the layout overlay_regs_snap
    // fills.
    uint32_t in[34], out[34];
};
// Must stay a power of two: a sequence number becomes a slot by masking with kFpRing - 1.
constexpr uint32_t kFpRing = 65536;
FpRecord* s_fp = nullptr;
// Counts records ever stored, not records held; it keeps growing after the ring wraps.
uint64_t s_fp_seq = 0;
int s_fp_enabled = -1;  // -1: not read yet

// Starts at r[1] because register 0 is hardwired to zero on MIPS; the 33 words hashed are
// registers 1 to 31, hi and lo.
uint32_t set_crc(const uint32_t* r) { return crc32_compute(r + 1, 33 * 4); }

}  // namespace

extern "C" {

void overlay_loader_get_counters(int32_t* ndlls, int32_t* invalidations, uint32_t* no_manifest, uint64_t* native,
                                 uint64_t* interp, uint64_t* stale_blocked, uint32_t* write_pc, uint32_t* write_addr,
                                 uint32_t* write_size, int32_t* ndlls_again, uint64_t* revalidations) {
    if (ndlls) *ndlls = g_ovl->ndlls;
    if (invalidations) *invalidations = g_ovlv.invalidations;
    if (no_manifest) *no_manifest = g_ovlv.no_manifest;
    if (native) *native = g_ovlv.disp_native;
    if (interp) *interp = g_ovlv.disp_interp;
    if (stale_blocked) *stale_blocked = g_ovlv.stale_blocked;
    if (write_pc) *write_pc = g_ovlv.last_write_pc;
    if (write_addr) *write_addr = g_ovlv.last_write_addr;
    if (write_size) *write_size = g_ovlv.last_write_size;
    // Receives the same value as ndlls.
    if (ndlls_again) *ndlls_again = g_ovl->ndlls;
    if (revalidations) *revalidations = g_ovlv.revalidations;
}

void overlay_loader_get_load_timing(uint64_t* total_us, uint64_t* max_us, uint64_t* last_us) {
    if (total_us) *total_us = g_ovlv.load_total_us;
    if (max_us) *max_us = g_ovlv.load_max_us;
    if (last_us) *last_us = g_ovlv.load_last_us;
}

int32_t overlay_loader_registered_count(void) { return g_ovlv.valid_count; }
uint64_t overlay_loader_gen_fastpath(void) { return g_ovlv.gen_fastpath; }
int32_t overlay_loader_range_link_count(void) { return g_ovl->range_link_n; }
int32_t overlay_loader_range_index_overflow(void) { return g_ovl->range_overflow; }
int32_t overlay_loader_lazy_manifest_count(void) { return g_ovl->lazy_n; }
int32_t overlay_loader_lazy_manifest_overflow(void) { return g_ovl->lazy_overflow; }
uint64_t overlay_loader_candidate_overflow(void) { return g_ovlv.cand_overflow; }
uint32_t overlay_loader_pair_aliases(void) { return g_ovlv.pair_aliases; }
uint64_t overlay_loader_segment_alias_interp(void) { return g_ovlv.segment_alias_interp; }
uint64_t overlay_loader_segment_native(void) { return g_ovlv.segment_native; }
int32_t overlay_loader_cache_entry_count(void) { return g_ovl->cache_n; }

void overlay_loader_get_status(int32_t* active, int32_t* valid, int32_t* checked_count, char* cache_dir,
                               uint32_t cache_dir_cap, char* game_id, uint32_t game_id_cap, uint32_t* regions,
                               uint32_t regions_cap, int32_t* regions_out, uint32_t* last_crc,
                               int32_t* last_file_found) {
    if (active) *active = g_ovlv.active;
    if (valid) *valid = g_ovlv.valid_count;
    if (checked_count) *checked_count = g_ovlv.nchecked;
    // snprintf cuts a long path to the capacity and still terminates it; a zero capacity skips the
    // copy.
    if (cache_dir && cache_dir_cap) std::snprintf(cache_dir, cache_dir_cap, "%s", g_ovlv.cache_dir);
    if (game_id && game_id_cap) std::snprintf(game_id, game_id_cap, "%s", g_ovlv.game_id);
    int32_t n = 0;
    // Stops at whichever is smaller, the checked list or the caller's array. With 10 regions
    // checked and room for 4, four are copied and regions_out gets 4, while checked_count still
    // reports 10.
    for (; regions && n < g_ovlv.nchecked && static_cast<uint32_t>(n) < regions_cap; ++n)
        regions[n] = g_ovlv.checked[n];
    if (regions_out) *regions_out = n;
    if (last_crc) *last_crc = g_ovlv.last_crc;
    if (last_file_found) *last_file_found = g_ovlv.last_file_found;
}

// Writes the candidates in table order as a JSON array and returns the length the writer reports.
// Every record costs a CRC over all of that candidate's ranges, so the time grows with the amount
// of code registered.
int overlay_loader_dump_candidates(char* buf, uint32_t size) {
    JsonOut w = json_out(buf, size);
    w.add("[");
    const OverlayTables& t = *g_ovl;
    for (int c = 0; c < t.cand_n; ++c) {
        // Ends the list early once fewer than 160 bytes are left, so a small buffer gives only the
        // first candidates; a reader can't take the array as the full table.
        if (w.room() < 160) break;
        const OverlayCand& k = t.cand[c];
        int ok = 0;
        // Hashes directly instead of calling ovl_validate, which would change the state, the
        // stored generation sum and the counters being reported.
        const uint32_t live = ovl_ranges_crc(k.start, k.len, k.nranges, &ok);
        // The segment is or-ed back onto the 29-bit entry: 0x00012340 with segment 0x80000000
        // prints as 0x80012340. When val_gen and gen differ, the ranges' generation sum has moved
        // since it was last stored, and the next ovl_validate hashes again. The match flag also
        // needs ok, because a range outside RAM yields a CRC of 0 that must not count as a hit.
        w.add(
            "%s{\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,"
            "\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u}",
            c ? "," : "", k.entry | k.segment, k.state, k.nranges, k.crc, live, ok && live == k.crc ? 1 : 0, k.gen_sum,
            ovl_ranges_gen_sum(k.start, k.len, k.nranges), k.owner, k.diff_passes);
    }
    w.add("]");
    return static_cast<int>(w.len);
}

int overlay_loader_dump_candidates_at(uint32_t address, char* buf, uint32_t size) {
    JsonOut w = json_out(buf, size);
    w.add("[");
    const OverlayTables& t = *g_ovl;
    // Dropping the segment bits lists the candidates of every segment that share this physical
    // entry; the seg field tells them apart.
    const uint32_t e29 = address & 0x1FFFFFFFu;
    // Separates records by the number written, since the first match can sit at any table index.
    int listed = 0;
    for (int c = 0; c < t.cand_n; ++c) {
        const OverlayCand& k = t.cand[c];
        if (k.entry != e29) continue;
        if (w.room() < 180) break;
        int ok = 0;
        const uint32_t live = ovl_ranges_crc(k.start, k.len, k.nranges, &ok);
        w.add(
            "%s{\"index\":%d,\"addr\":\"0x%08X\",\"seg\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\","
            "\"live\":\"0x%08X\",\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u,"
            "\"device_touch\":%d}",
            listed++ ? "," : "", c, k.entry, k.segment, k.state, k.nranges, k.crc, live, ok && live == k.crc ? 1 : 0,
            k.gen_sum, ovl_ranges_gen_sum(k.start, k.len, k.nranges), k.owner, k.diff_passes,
            static_cast<int>(k.device_touch));
    }
    w.add("]");
    return static_cast<int>(w.len);
}

void overlay_loader_get_reload_debug(int32_t* valid, int32_t* selfmod, int32_t* candidates, int32_t* ndlls,
                                     uint32_t* last_crc, int32_t* rehashes, int32_t* rehash_miss,
                                     uint32_t* last_crc_again) {
    if (valid) *valid = g_ovlv.valid_count;
    if (selfmod) *selfmod = g_ovlv.selfmod;
    if (candidates) *candidates = g_ovl->cand_n;
    if (ndlls) *ndlls = g_ovl->ndlls;
    if (last_crc) *last_crc = g_ovlv.last_crc;
    if (rehashes) *rehashes = g_ovlv.rehashes;
    if (rehash_miss) *rehash_miss = g_ovlv.rehash_miss;
    if (last_crc_again) *last_crc_again = g_ovlv.last_crc;
}

// Reads the environment on the first call only. A call to overlay_fp_set_enabled before that
// leaves 0 or 1 here, so the variable is then never consulted.
int overlay_fp_enabled(void) {
    if (s_fp_enabled < 0) {
        s_fp_enabled = env_switch_read("PSX_OVERLAY_FP_LOG", false) ? 1 : 0;
    }
    return s_fp_enabled;
}

void overlay_fp_set_enabled(int flag) { s_fp_enabled = flag ? 1 : 0; }

// A null argument leaves the destination untouched, so a caller that goes on to read it must pass
// both pointers.
void overlay_regs_snap(OverlayRegsSnap* out, const CPUState* ctx) {
    if (!out || !ctx) return;
    for (int i = 0; i < 32; ++i) out->r[i] = ctx->gpr[i];
    out->r[32] = ctx->hi;
    out->r[33] = ctx->lo;
}

uint32_t overlay_regs_crc(const CPUState* ctx) {
    OverlayRegsSnap s;
    overlay_regs_snap(&s, ctx);
    return set_crc(s.r);
}

// Call it after the overlay code has run, with the snapshot taken before. The CRC of the resulting
// registers is returned even when nothing is stored, which happens when the ring can't be
// allocated or no input snapshot is given.
uint32_t overlay_fp_log(uint32_t address, const OverlayRegsSnap* in, const CPUState* ctx, int native) {
    // The ring is allocated on first use and kept; after a failed allocation the next call tries
    // again.
    if (!s_fp) s_fp = static_cast<FpRecord*>(std::calloc(kFpRing, sizeof(FpRecord)));
    OverlayRegsSnap out;
    overlay_regs_snap(&out, ctx);
    const uint32_t out_crc = set_crc(out.r);
    if (!s_fp || !in) return out_crc;
    const uint64_t seq = s_fp_seq++;
    // Record 65536 lands in slot 0 again and replaces record 0, so the ring holds the latest 65536
    // calls.
    FpRecord& r = s_fp[seq & (kFpRing - 1)];
    r.seq = seq;
    r.cycle = psx_get_cycle_count();
    r.addr = address & 0x1FFFFFFFu;
    r.in_crc = set_crc(in->r);
    r.out_crc = out_crc;
    r.native = native;
    std::memcpy(r.in, in->r, sizeof r.in);
    std::memcpy(r.out, out.r, sizeof r.out);
    return out_crc;
}

// Writes the held records oldest first and returns their number, or -1 for a null path or a file
// that can't be opened. The ring is left as it was, so a later call writes those records again
// unless newer ones have replaced them.
int64_t overlay_loader_write_fp_file(const char* path) {
    FILE* f = path ? std::fopen(path, "w") : nullptr;
    if (!f) return -1;
    std::fputs("[", f);
    const uint64_t n = s_fp_seq < kFpRing ? s_fp_seq : kFpRing;
    for (uint64_t i = 0; i < n && s_fp; ++i) {
        // Begins n records before the next sequence number. After 65540 records n is 65536, so the
        // first index is 4, the slot of the oldest record left; after 10 records it is 0.
        const FpRecord& r = s_fp[(s_fp_seq - n + i) & (kFpRing - 1)];
        std::fprintf(
            f,
            "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\",\"native\":%d,"
            "\"in_regs\":[",
            i ? ",\n" : "", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cycle), r.addr,
            r.in_crc, r.out_crc, r.native);
        for (int k = 0; k < 34; ++k) std::fprintf(f, "%s\"0x%08X\"", k ? "," : "", r.in[k]);
        std::fputs("],\"out_regs\":[", f);
        for (int k = 0; k < 34; ++k) std::fprintf(f, "%s\"0x%08X\"", k ? "," : "", r.out[k]);
        std::fputs("]}", f);
    }
    std::fputs("]\n", f);
    std::fclose(f);
    return static_cast<int64_t>(n);
}

// The target must not be null. It is reset first, then filled through the getters; their arguments
// are positional, so a change to either parameter list has to be carried over here.
void overlay_loader_crash_status(OverlayCrashStatus* out) {
    *out = OverlayCrashStatus{};
    overlay_loader_get_status(&out->active, &out->valid, &out->regions_checked, nullptr, 0, nullptr, 0, nullptr, 0,
                              nullptr, &out->last_crc, &out->file_found);
    // loads receives the count of loaded libraries, the getter's first output.
    overlay_loader_get_counters(&out->loads, &out->invalidations, nullptr, &out->disp_native, &out->disp_interp,
                                &out->stale_blocked, nullptr, nullptr, nullptr, nullptr, &out->revalidations);
    out->load_frozen = overlay_loader_load_frozen();
    out->inprogress = overlay_loader_get_inprogress();
    out->registered = overlay_loader_registered_count();
}

}  // extern "C"
