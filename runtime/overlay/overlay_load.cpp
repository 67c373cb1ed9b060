// Turning one cache library into candidates: the library, its manifest and the interface are
// checked against each other, and the library is taken whole or not at all.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/text_guard.h"
#include "runtime/cdrom/digest.h"
#include "runtime/overlay/overlay_cache.h"
#include "runtime/overlay/overlay_internal.h"

namespace {

// Checks one library against its manifest and the host interface, then turns its exported
// functions into candidates that can be found by entry address or by an address within their
// ranges. load_one_dll reads the manifest before it opens a library itself, calls the library's
// init only after its checks have passed, and then lets the export walk register the functions.
// Loaded pairs are remembered, so a second copy with the same records is accepted without new
// candidates. Each registration moves range_gen on, which outdates the answers cached by
// ovl_find_by_range.
struct LoadedPair {
    uint64_t pair_id;
    OverlayManRecord* recs;
    int32_t count, tier, provenance;
};
LoadedPair s_pairs[4096];
int32_t s_npairs = 0;

// Compares index by index, so the order of records and ranges matters. Starts are compared without
// their segment bits, while entries must be equal in full.
bool same_records(const OverlayManRecord* a, const OverlayManRecord* b, int n) {
    for (int i = 0; i < n; ++i) {
        if (a[i].entry != b[i].entry || a[i].crc != b[i].crc || a[i].valid != b[i].valid ||
            a[i].nranges != b[i].nranges)
            return false;
        for (int k = 0; k < a[i].nranges; ++k)
            if ((a[i].start[k] & 0x1FFFFFFFu) != (b[i].start[k] & 0x1FFFFFFFu) || a[i].len[k] != b[i].len[k])
                return false;
    }
    return true;
}

int loaded_pair_find(int tier, int prov, uint64_t id, const OverlayManRecord* recs, int n) {
    // Provenance -1 never counts as a duplicate, and loaded_pair_commit does not store it. For the
    // rest an equal id does not settle the matter: the records are compared too.
    if (prov == -1) return -1;
    for (int i = 0; i < s_npairs; ++i) {
        const LoadedPair& p = s_pairs[i];
        if (p.tier == tier && p.provenance == prov && p.pair_id == id && p.count == n && same_records(p.recs, recs, n))
            return i;
    }
    return -1;
}

void loaded_pair_commit(int tier, int prov, uint64_t id, const OverlayManRecord* recs, int n) {
    if (prov == -1 || n <= 0 || s_npairs >= 4096 || loaded_pair_find(tier, prov, id, recs, n) >= 0) return;
    // The table needs its own copy because load_one_dll frees the parsed records before it
    // returns. If memory or the 4096 places run out, the pair is not remembered and a later copy
    // goes through as a library of its own.
    auto* copy = static_cast<OverlayManRecord*>(std::malloc(sizeof(OverlayManRecord) * static_cast<size_t>(n)));
    if (!copy) return;
    std::memcpy(copy, recs, sizeof(OverlayManRecord) * static_cast<size_t>(n));
    s_pairs[s_npairs++] = {id, copy, n, tier, prov};
}

// Compares whole path components: a/tcc/x gives 1, a/tcc/gcc/x gives 2 and a/gcc2/x gives 0.
// load_one_dll falls back on this for a path that has no cache entry.
int path_tier(const char* path) {
    const std::string p(path);
    size_t b = 0;
    int tier = 0;
    while (b <= p.size()) {
        size_t e = p.find('/', b);
        if (e == std::string::npos) e = p.size();
        const std::string part = p.substr(b, e - b);
        if (part == "gcc") return 2;
        if (part == "tcc") tier = 1;
        b = e + 1;
    }
    return tier;
}

int free_slots(void) { return static_cast<int>(OVL_CAND_CAP) - g_ovl->cand_n; }

// Cancels the warm-up of one entry (or of all, the first time the table is completely full).
void warm_cancel(int ci) {
    auto cancel = [](int i) {
        int32_t expect = 1;
        // Only a queued slot changes; one that is already open stays at 2 and keeps its handle.
        g_ovl_warm[i].state.compare_exchange_strong(expect, 3);
    };
    if (free_slots() <= 0 && !g_ovlv.capacity_warm_dropped) {
        for (int i = 0; i < g_ovl->cache_n; ++i) cancel(i);
        g_ovlv.capacity_warm_dropped = 1;
    } else {
        cancel(ci);
    }
}

// Returns 1 when the entry cannot fit whole. With 5 free slots and 20 needed it is marked
// suppressed and 20 goes onto the overflow count; a repeated call returns 1 without counting
// again.
int cache_entry_suppress_for_shortfall(int ci, int needed) {
    if (needed <= 0 || ci < 0 || ci >= g_ovl->cache_n || free_slots() >= needed) return 0;
    OverlayCacheEntry& e = g_ovl->cache[ci];
    if (e.suppressed) return 1;
    warm_cancel(ci);
    e.suppressed = 1;
    g_ovlv.cand_overflow += static_cast<uint64_t>(needed);
    ovl_log(
        "*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); native "
        "coverage is falling back to the interpreter",
        static_cast<int>(OVL_CAND_CAP), e.path, needed, free_slots());
    return 1;
}

void range_link(int c, uint32_t page) {
    OverlayTables& t = *g_ovl;
    // When a link cannot be added the page lists are incomplete, so this flag makes
    // ovl_find_by_range scan the whole candidate table instead.
    if (!ovl_link_page(t.range_head, t.range_tail, t.range_links, &t.range_link_n, OVL_RANGE_LINK_CAP, c, page))
        t.range_overflow = 1;
}

struct ExportWalk {
    const OverlayManRecord* recs;
    int n;
    int owner;
    int tier;
    int registered;
};

int cand_register(uint32_t e29, OverlayNativeFn fn, const OverlayManRecord* r, int owner, int tier);

// Takes names made of func_ and eight hex digits, 13 characters in all. func_80012340 must equal a
// record's full entry 0x80012340 and is then registered under 0x00012340. An export without a
// record is counted and left out.
void on_export(const char* name, void* address, void* user) {
    auto* w = static_cast<ExportWalk*>(user);
    if (std::strncmp(name, "func_", 5) != 0 || std::strlen(name) != 13) return;
    uint32_t v = 0;
    if (!parse_hex8(name + 5, &v) || v == 0) return;
    for (int i = 0; i < w->n; ++i) {
        if (w->recs[i].entry == v) {
            w->registered += cand_register(v & 0x1FFFFFFFu, reinterpret_cast<OverlayNativeFn>(address), &w->recs[i],
                                           w->owner, w->tier);
            return;
        }
    }
    g_ovlv.no_manifest += 1;
}

// Returns 1 for a registered candidate, even if its code is not in RAM at the moment: that one is
// entered as stale. A full table or a malformed record gives 0.
int cand_register(uint32_t e29, OverlayNativeFn fn, const OverlayManRecord* r, int owner, int tier) {
    OverlayTables& t = *g_ovl;
    if (t.cand_n >= static_cast<int32_t>(OVL_CAND_CAP)) {
        g_ovlv.cand_overflow += 1;
        return 0;
    }
    if (!man_structurally_valid(r)) return 0;
    const int c = t.cand_n;
    OverlayCand& k = t.cand[c];
    std::memset(&k, 0, sizeof k);
    k.entry = e29;
    k.segment = r->entry & 0xE0000000u;
    k.fn = fn;
    k.owner = owner;
    k.tier = static_cast<uint8_t>(tier);
    k.nranges = r->nranges;
    k.crc = r->crc;
    for (int i = 0; i < r->nranges; ++i) {
        k.start[i] = r->start[i] & 0x1FFFFFFFu;
        k.len[i] = r->len[i];
        // A range outside RAM is not watched. It also adds nothing to the generation sum and makes
        // the CRC fail, so its candidate starts stale.
        if (ovl_range_in_ram(k.start[i], k.len[i])) overlay_watch_set_range(k.start[i] & g_psx_ram_mask, k.len[i]);
    }
    k.gen_sum = ovl_ranges_gen_sum(k.start, k.len, k.nranges);
    int ok = 0;
    const uint32_t crc = ovl_ranges_crc(k.start, k.len, k.nranges, &ok);
    k.state = (ok && crc == k.crc && ranges_delay_slots_hashed(k.start, k.len, k.nranges)) ? OVL_VALID : OVL_STALE;
    k.next = -1;
    t.cand_n += 1;

    // Entry index: highest tier first, newest first among equals.
    uint32_t slot = (e29 * 31153u) & 0xFFFFu;
    // Linear probing, where key 0 marks a free slot. The test is repeated after the loop because
    // the probes may run out with no slot found; the candidate is then left out of this index.
    for (uint32_t probes = 0; probes < OVL_IDX_SLOTS; ++probes, slot = (slot + 1) & 0xFFFFu) {
        if (t.idx_key[slot] == 0 || t.idx_key[slot] == e29) break;
    }
    if (t.idx_key[slot] == 0 || t.idx_key[slot] == e29) {
        if (t.idx_key[slot] == 0) {
            t.idx_key[slot] = e29;
            t.idx_first[slot] = -1;
        }
        int head = t.idx_first[slot];
        if (head < 0 || t.cand[head].tier <= k.tier) {
            k.next = head;
            t.idx_first[slot] = c;
        } else {
            // Example: for a chain of tiers 2, 1 and a new candidate of tier 1, the walk stops at
            // the head and gives 2, new 1, old 1.
            int prev = head;
            while (t.cand[prev].next >= 0 && t.cand[t.cand[prev].next].tier > k.tier) prev = t.cand[prev].next;
            k.next = t.cand[prev].next;
            t.cand[prev].next = c;
        }
    }
    ovl_exact_mark(e29);
    for (int i = 0; i < k.nranges; ++i) {
        const uint32_t s = k.start[i];
        if (s >= 0x800000u) continue;
        // The last byte decides the last page: start 0x12F80 with length 0x100 ends at 0x1307F, so
        // pages 0x12 and 0x13 are linked. The clamp below keeps the index inside the page table.
        const uint64_t last = (static_cast<uint64_t>(s) + k.len[i] - 1) >> 12;
        const uint32_t stop = static_cast<uint32_t>(last < OVL_PAGES - 1 ? last : OVL_PAGES - 1);
        for (uint32_t pg = s >> 12; pg <= stop; ++pg) {
            bool seen = false;  // once per page, even when two ranges share it
            for (int j = 0; j < i && !seen; ++j) {
                const uint32_t js = k.start[j];
                if (js >= 0x800000u) continue;
                const uint64_t jl = (static_cast<uint64_t>(js) + k.len[j] - 1) >> 12;
                seen = (js >> 12) <= pg && pg <= jl;
            }
            if (!seen) range_link(c, pg);
        }
    }
    t.range_gen += 1;
    // Zero is skipped on wrap-around, because cleared lookup slots carry generation 0 and would
    // look current.
    if (t.range_gen == 0) t.range_gen = 1;
    if (k.state == OVL_VALID) g_ovlv.valid_count += 1;
    return 1;
}

}  // namespace

// The start is folded into RAM before the end is tested. With a mask of 0x1FFFFF and a size of
// 0x200000, 0x210000 folds to 0x10000 and fits, while 0x1FFF80 with length 0x100 would end at
// 0x200080 and is refused.
int ovl_range_in_ram(uint32_t s29, uint32_t len) {
    return s29 < 0x800000u && len != 0 && static_cast<uint64_t>(s29 & g_psx_ram_mask) + len <= g_psx_ram_size;
}

// A cheap change test: an equal sum lets ovl_lazy_man_matches keep its earlier result. Ranges
// outside RAM are skipped silently here; ovl_ranges_crc is what reports them.
uint32_t ovl_ranges_gen_sum(const uint32_t* start, const uint32_t* len, int n) {
    uint32_t sum = 0;
    for (int i = 0; i < n; ++i) {
        const uint32_t s = start[i] & 0x1FFFFFFFu;
        if (ovl_range_in_ram(s, len[i])) sum += overlay_watch_pagegen_sum(s & g_psx_ram_mask, len[i]);
    }
    return sum;
}

// Runs one CRC through the ranges in list order, so the same ranges in another order give another
// value. Failure returns 0, which is also a possible CRC, so callers must read ok.
uint32_t ovl_ranges_crc(const uint32_t* start, const uint32_t* len, int n, int* ok) {
    uint32_t crc = 0xFFFFFFFFu;
    *ok = g_psx_ram != nullptr;
    for (int i = 0; i < n && *ok; ++i) {
        const uint32_t s = start[i] & 0x1FFFFFFFu;
        if (!ovl_range_in_ram(s, len[i])) {
            *ok = 0;
            break;
        }
        crc = crc32_update(crc, g_psx_ram + (s & g_psx_ram_mask), len[i]);
    }
    return *ok ? ~crc : 0;
}

int ovl_is_loaded_path(const char* path) {
    for (int i = 0; i < g_ovl->nloaded; ++i)
        if (ovl_path_equal(g_ovl->loaded_paths[i], path)) return 1;
    return 0;
}

// Answers candidates registered, 0 when refused, -1 for a duplicate of a loaded pair.
int load_one_dll(const char* path, void* module) {
    // This function takes over module and closes it on refusal. If module is null, the library is
    // opened further down from path.
    OverlayTables& t = *g_ovl;
    if (t.nloaded >= static_cast<int32_t>(OVL_MAX_LOADED)) {
        ovl_log("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise MAX_LOADED_DLLS.",
                static_cast<int>(OVL_MAX_LOADED), path);
        psx_dynlib_close(module);
        return 0;
    }
    int tier = path_tier(path);
    const int ci = ovl_cache_find(path);
    if (ci >= 0) tier = t.cache[ci].tier;
    const auto t0 = std::chrono::steady_clock::now();
    const std::string p(path);
    const size_t sfx = sizeof(PSX_DYNLIB_SUFFIX) - 1;
    // The suffix is cut off by length: with a suffix of .so, dir/x.so leads to dir/x.ranges.
    const std::string man = p.size() > sfx ? p.substr(0, p.size() - sfx) + ".ranges" : p + ".ranges";
    int n = 0, pair_present = 0, prov = 0;
    uint64_t pair_id = 0;
    uint32_t seg = 0;
    OverlayManRecord* recs = parse_manifest(man.c_str(), &n, &pair_id, &pair_present, &prov, &seg);
    int result = 0;
    void* lib = module;
    // Shared exit that takes the time and frees the records. A duplicate (-1) has its path
    // recorded too, so it counts as loaded from then on, but it does not raise ndlls because it
    // owns no candidates.
    auto finish = [&](int r) {
        const auto us =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
        const uint64_t u = static_cast<uint64_t>(us < 0 ? 0 : us);
        g_ovlv.load_total_us += u;
        g_ovlv.load_last_us = u;
        if (u > g_ovlv.load_max_us) g_ovlv.load_max_us = u;
        std::free(recs);
        if (r != 0) {
            ovl_loader_gen_bump();
            std::snprintf(t.loaded_paths[t.nloaded], OVL_PATH_MAX, "%s", path);
            t.nloaded += 1;
            if (r > 0) t.ndlls += 1;
        }
        return r;
    };
    auto refuse = [&]() {
        psx_dynlib_close(lib);
        lib = nullptr;
        return finish(0);
    };
    if (!recs || n == 0) {
        ovl_log("no/empty manifest %s \xE2\x80\x94 DLL left to interpreter", man.c_str());
        psx_dynlib_close(module);
        std::free(recs);
        return 0;
    }
    const uint32_t dir_seg = ovl_seg_of_dir(path);
    if (seg != dir_seg) {
        ovl_log("manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to interpreter", man.c_str(),
                seg, dir_seg);
        return refuse();
    }
    // Worked out before the room test: a duplicate needs no candidate slots and can be accepted
    // while the table is full.
    const bool known_pair = pair_present && loaded_pair_find(tier, prov, pair_id, recs, n) >= 0;
    if (!known_pair && ci >= 0) {
        if (free_slots() > 0) {
            if (cache_entry_suppress_for_shortfall(ci, n)) return refuse();
        } else {
            OverlayCacheEntry& e = t.cache[ci];
            if (!e.suppressed) {
                // The loss is counted from the cache entry: its indexed records, else its function
                // count, else 1.
                const int need = e.indexed > 0 ? e.indexed : (e.fcount > 0 ? e.fcount : 1);
                e.suppressed = 1;
                g_ovlv.cand_overflow += static_cast<uint64_t>(need);
            }
            return refuse();
        }
    }
    if (!lib) {
        char err[256];
        lib = psx_dynlib_open(path, err, sizeof err);
        if (!lib) {
            ovl_log("LoadLibrary(%s) failed: %s", path, err);
            return finish(0);
        }
    }
    auto abi = reinterpret_cast<OverlayAbiFn>(psx_dynlib_symbol(lib, "overlay_abi"));
    const uint32_t abi_value = abi ? abi() : 0;
    if (abi_value != OVERLAY_ABI_TAG) {
        ovl_log("ABI/flavor mismatch in %s: dll=0x%X runtime=0x%X \xE2\x80\x94 rejecting without pathname deletion",
                path, abi_value, OVERLAY_ABI_TAG);
        return refuse();
    }
    auto pid = reinterpret_cast<OverlayPairIdFn>(psx_dynlib_symbol(lib, "overlay_pair_id"));
    // Manifest and library must both carry a pair id or both lack one, and two ids must be equal.
    // This shows up a pair of which only one half has been replaced.
    if ((pid != nullptr) != (pair_present != 0) || (pid && pid() != pair_id)) {
        ovl_log("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)",
                path);
        return refuse();
    }
    auto init = reinterpret_cast<OverlayInitFn>(psx_dynlib_symbol(lib, "overlay_init"));
    if (!init) {
        ovl_log("no overlay_init in %s", path);
        return refuse();
    }
    // Each record must have its export before the first candidate is registered, so a missing
    // symbol cannot leave a library half registered.
    for (int i = 0; i < n; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "func_%08X", recs[i].entry);
        if (!psx_dynlib_symbol(lib, name)) {
            ovl_log("manifest/export mismatch in %s: missing %s -- rejecting whole DLL", path, name);
            return refuse();
        }
    }
    auto flush = reinterpret_cast<OverlayFlushFn>(psx_dynlib_symbol(lib, "overlay_flush_cycles"));
    if (!flush) {
        ovl_log("no ABI-v11 cycle flush export in %s", path);
        return refuse();
    }
    // The duplicate has passed the same interface checks by now. Its own mapping is dropped and
    // the candidates of the first copy stay in use.
    if (known_pair) {
        g_ovlv.pair_aliases += 1;
        ovl_log("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path);
        psx_dynlib_close(lib);
        return finish(-1);
    }
    if (t.ndlls >= static_cast<int32_t>(OVL_MAX_OWNERS)) {
        ovl_log("overlay DLL owner table full for %s", path);
        return refuse();
    }
    // Matters for a path without a cache entry, which skipped the earlier room test.
    if (free_slots() < n) {
        g_ovlv.cand_overflow += static_cast<uint64_t>(n);
        ovl_log(
            "*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); native coverage "
            "is falling back to the interpreter",
            static_cast<int>(OVL_CAND_CAP), path, n);
        return refuse();
    }
    // A walk without a callback: if the exports cannot be listed, the library is refused before
    // its init runs.
    if (psx_dynlib_exports(lib, nullptr, nullptr) < 0) {
        ovl_log("no export dir in %s", path);
        return refuse();
    }
    init(overlay_loader_callbacks());
    // finish raises ndlls only for a positive result, which keeps this index in step with
    // dll_flush.
    const int owner = t.ndlls;
    t.dll_flush[owner] = flush;
    const uint64_t overflow_before = g_ovlv.cand_overflow;
    ExportWalk w{recs, n, owner, tier, 0};
    psx_dynlib_exports(lib, on_export, &w);
    result = w.registered;
    // Remembered only if each record became a candidate; otherwise a later duplicate would be
    // closed in favour of an incomplete set.
    if (pair_present && result == n) loaded_pair_commit(tier, prov, pair_id, recs, n);
    if (g_ovlv.cand_overflow != overflow_before) {
        ovl_log(
            "*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is falling back "
            "to the interpreter. Raise CAND_CAP.",
            static_cast<int>(OVL_CAND_CAP), path, result,
            static_cast<unsigned long long>(g_ovlv.cand_overflow - overflow_before));
    } else {
        ovl_log("loaded %s -> %d candidates (%u no-manifest)", path, result, g_ovlv.no_manifest);
    }
    // No candidate points into the library, so it can be unmapped and the owner slot used again.
    if (result == 0) {
        t.dll_flush[owner] = nullptr;
        return refuse();
    }
    return finish(result);  // the library stays mapped for the life of the process
}

int ovl_find_by_range(uint32_t segment, uint32_t physical) {
    OverlayTables& t = *g_ovl;
    if (!g_ovlv.active || physical > 0x7FFFFFu) return -1;
    const uint32_t key = segment | physical;
    const uint32_t slot = (key * 14769u) & 0x3FFFu;
    auto matches = [&](int c) {
        const OverlayCand& k = t.cand[c];
        if (k.state == OVL_BLACKLISTED || k.segment != segment || k.nranges < 1) return false;
        bool inside = false;
        uint32_t lowest = 0xFFFFFFFFu;
        for (int i = 0; i < k.nranges; ++i) {
            if (k.start[i] < lowest) lowest = k.start[i];
            if (k.start[i] <= physical && physical < static_cast<uint64_t>(k.start[i]) + k.len[i]) inside = true;
        }
        // The entry must be the lowest range start. With ranges at 0x12000 and 0x12400, a function
        // entered at 0x12000 qualifies for addresses in either, one entered at 0x12400 does not.
        // Validation runs last, after the cheaper tests.
        return inside && k.entry == lowest && ovl_validate(c, 0);
    };
    if (t.rcache_gen[slot] == t.range_gen && t.rcache_key[slot] == key) {
        const int r = t.rcache_result[slot];
        // A cached hit is tested again, since RAM can change without a new registration. A cached
        // -1 is not relied on and leads to a fresh search.
        if (r >= 0 && matches(r)) return r;
    }
    int best = -1;
    auto consider = [&](int c) {
        if (!matches(c)) return;
        // At equal tier the higher index wins, which is the candidate registered later.
        if (best < 0 || t.cand[c].tier > t.cand[best].tier || (t.cand[c].tier == t.cand[best].tier && c > best))
            best = c;
    };
    if (t.range_overflow) {
        for (int c = 0; c < t.cand_n; ++c) consider(c);
    } else {
        for (int l = t.range_head[physical >> 12]; l >= 0; l = t.range_links[l].next) consider(t.range_links[l].item);
    }
    t.rcache_key[slot] = key;
    t.rcache_gen[slot] = t.range_gen;
    t.rcache_result[slot] = best;
    return best;
}

void ovl_load_bios_resident_shards(void) {
    OverlayTables& t = *g_ovl;
    int libs = 0, cands = 0;
    for (int i = 0; i < t.cache_n; ++i) {
        const OverlayCacheEntry& e = t.cache[i];
        // Passing over loaded paths lets overlay_loader_rescan repeat this call without loading a
        // file twice. Files that are only partly indexed wait for a later scan.
        if (!e.bios_resident || e.suppressed || e.fcount < 1 || e.indexed != e.fcount || ovl_is_loaded_path(e.path))
            continue;
        const int r = load_one_dll(e.path, nullptr);
        if (r > 0) {
            ++libs;
            cands += r;
        }
    }
    if (libs > 0) ovl_log("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", libs, cands);
}
