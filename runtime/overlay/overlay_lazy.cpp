// Lazy loading: a library is opened only once the guest code its manifest describes is in RAM
// and called. The warm-up thread maps the small libraries of the first region ahead of time so
// that the main thread's load finds them mapped.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "platform/host_clock.h"
#include "platform/thread.h"
#include "runtime/bus/text_guard.h"
#include "runtime/exec/env_table.h"
#include "runtime/overlay/overlay_internal.h"
#include "runtime/overlay/overlay_loader.h"

// Picks, from the indexed manifest records, a library whose hashed code is in RAM at a called
// address, and hands its path to load_one_dll. Match results are kept per record with the page
// generation sum, so unchanged ranges are not hashed again. The loading side and the warm-up
// thread meet in g_ovl_warm: state 0 is idle, 1 queued, 2 opened with a handle, 3 withdrawn by the
// loading side and -1 failed to open. Changes that can race go through compare-exchange, so one
// side alone ends up closing a handle.
OverlayWarmSlot g_ovl_warm[OVL_CACHE_IDX_CAP];
extern "C" {
std::atomic<int32_t> g_overlay_image_warm_pending{0};
std::atomic<int32_t> g_overlay_image_warm_loaded{0};
}

void overlay_loader_image_warm_counts(int32_t* loaded, int32_t* pending) {
    if (loaded) *loaded = g_overlay_image_warm_loaded.load();
    if (pending) *pending = g_overlay_image_warm_pending.load();
}

namespace {

// Refuses indices out of range, -1 included. The loaded flag is a stored path search, repeated
// only when nloaded differs from the count seen last time.
bool entry_usable(int ci) {
    if (ci < 0 || ci >= g_ovl->cache_n) return false;
    OverlayCacheEntry& e = g_ovl->cache[ci];
    if (!e.manifest_ok || e.load_failed || e.suppressed) return false;
    if (e.loaded_check_count != g_ovl->nloaded) {
        e.loaded = ovl_is_loaded_path(e.path);
        e.loaded_check_count = g_ovl->nloaded;
    }
    return !e.loaded;
}

// Needs each announced function indexed and each record's code matching RAM now. With fcount 8 and
// 7 indexed records it fails before a range is looked at.
bool complete(int ci) {
    const OverlayCacheEntry& e = g_ovl->cache[ci];
    if (e.fcount < 1 || e.fcount != e.indexed) return false;
    for (int li = g_ovl->lazy_bundle_head[ci]; li >= 0; li = g_ovl->lazy[li].next_bundle)
        if (!ovl_lazy_man_matches(li)) return false;
    return true;
}

// The higher tier, then the later file, then the greater path.
bool preferred(int a, int b) {
    if (b < 0) return true;
    const OverlayCacheEntry& x = g_ovl->cache[a];
    const OverlayCacheEntry& y = g_ovl->cache[b];
    if (x.tier != y.tier) return x.tier > y.tier;
    if (x.mtime != y.mtime) return x.mtime > y.mtime;
    return std::strcmp(x.path, y.path) > 0;
}

bool in_ranges(const OverlayManRecord& r, uint32_t physical) {
    for (int i = 0; i < r.nranges; ++i) {
        // The end is formed in 64 bits so it cannot wrap. Start 0x12000 with length 0x100 holds
        // 0x120FF but not 0x12100.
        const uint64_t s = r.start[i] & 0x1FFFFFFFu;
        if (s <= physical && physical < s + r.len[i]) return true;
    }
    return false;
}

struct WarmJob {
    uint64_t not_before_ms;
    // Paths are copied so that the worker never reads the cache table; the index only leads to the
    // slot in g_ovl_warm.
    std::vector<std::pair<int, std::string>> items;
};

int warm_main(void* arg) {
    auto* job = static_cast<WarmJob*>(arg);
    const uint64_t now = psx_host_mono_ms();
    if (job->not_before_ms > now) psx_host_sleep_ms(static_cast<uint32_t>(job->not_before_ms - now));
    for (auto& [ci, path] : job->items) {
        if (g_ovl_warm[ci].state.load() == 1) {
            char err[256];
            void* h = psx_dynlib_open(path.c_str(), err, sizeof err);
            // Stored before the state turns 2, because the loading side uses the handle as soon as
            // it sees 2.
            g_ovl_warm[ci].handle = h;
            int32_t expect = 1;
            if (g_ovl_warm[ci].state.compare_exchange_strong(expect, h ? 2 : -1)) {
                if (h) g_overlay_image_warm_loaded.fetch_add(1);
            } else {
                g_ovl_warm[ci].handle = nullptr;
                psx_dynlib_close(h);
                g_ovl_warm[ci].state.store(0);
            }
        }
        g_overlay_image_warm_pending.fetch_sub(1);
    }
    delete job;
    return 0;
}

}  // namespace

// Answers 1 when the record's code is in RAM. State 0 means matched and 1 failed; while gen_sum is
// unchanged that answer is returned without hashing.
int ovl_lazy_man_matches(int li) {
    OverlayLazyRec& L = g_ovl->lazy[li];
    if (!man_structurally_valid(&L.rec)) {
        L.state = 1;
        return 0;
    }
    const uint32_t sum = ovl_ranges_gen_sum(L.rec.start, L.rec.len, L.rec.nranges);
    if (sum == L.gen_sum && L.state == 1) return 0;
    if (sum == L.gen_sum && L.state == 0) return 1;
    int ok = 0;
    uint32_t starts[16];
    for (int i = 0; i < L.rec.nranges; ++i) starts[i] = L.rec.start[i] & 0x1FFFFFFFu;
    const uint32_t crc = ovl_ranges_crc(starts, L.rec.len, L.rec.nranges, &ok);
    // An equal CRC is not enough: ranges_delay_slots_hashed must accept the ranges as well.
    const bool good = ok && crc == L.rec.crc && ranges_delay_slots_hashed(starts, L.rec.len, L.rec.nranges);
    L.state = good ? 0 : 1;
    L.gen_sum = sum;
    g_ovlv.last_crc = crc;
    return good ? 1 : 0;
}

// Walks down while the page below is marked dirty, and stops at a floor chosen by address. For
// 0x12345 with pages 0x11000 and 0x10000 marked and g_overlay_region_floor above it, the walk goes
// 0x12000, 0x11000, 0x10000 and ends there, even if page 0xF000 is marked too.
uint32_t ovl_region_start(uint32_t physical) {
    uint32_t floor_page;
    if (physical < 0x10000u)
        floor_page = 0;
    else if (physical < g_overlay_region_floor)
        floor_page = 0x10000u;
    else
        floor_page = g_overlay_region_floor & ~0xFFFu;
    uint32_t page = physical & ~0xFFFu;
    while (page > floor_page) {
        const uint32_t below = page - 0x1000u;
        const uint32_t idx = below >> 12;
        if (!((dirty_ram_get_bitmap_word(idx >> 5) >> (idx & 31u)) & 1u)) break;
        page = below;
    }
    return page;
}

// Returns 1 once a library has loaded. A refused or duplicate load marks its entry load_failed, so
// the next attempt chooses among the rest and the loop cannot pick one entry twice.
int ovl_try_load_region(uint32_t segment, uint32_t physical) {
    if (g_ovlv.load_freeze) return 0;
    const uint32_t region = ovl_region_start(physical);
    bool listed = false;
    for (int i = 0; i < g_ovlv.nchecked; ++i) listed = listed || g_ovlv.checked[i] == region;
    if (!listed && g_ovlv.nchecked < static_cast<int32_t>(OVL_CHECKED_MAX)) g_ovlv.checked[g_ovlv.nchecked++] = region;
    OverlayTables& t = *g_ovl;
    for (int attempt = 0; attempt < t.cache_n; ++attempt) {
        int exact = -1, exact_ci = -1, bundle = -1, bundle_ci = -1;
        auto consider = [&](int li, bool entry_chain) {
            const OverlayLazyRec& L = t.lazy[li];
            const int ci = L.cache_index;
            if ((L.rec.entry & 0xE0000000u) != segment || !entry_usable(ci)) return;
            // A record from the entry chain may belong to another region, but can then win only as
            // a complete bundle. One from the page chain must share the region and cover the
            // address.
            if (!entry_chain && (t.cache[ci].region != region || !in_ranges(L.rec, physical))) return;
            if (!ovl_lazy_man_matches(li)) return;
            if (t.cache[ci].region == region && preferred(ci, exact_ci)) {
                exact = li;
                exact_ci = ci;
            }
            if (complete(ci) && preferred(ci, bundle_ci)) {
                bundle = li;
                bundle_ci = ci;
            }
        };
        // Only the low 16 bits of the address decide the chain: 0x00012340 and 0x00022340 share
        // one, hence the full comparison on each record.
        const uint32_t h = (physical * 31153u) & 0xFFFFu;
        for (int li = t.lazy_entry_head[h]; li >= 0; li = t.lazy[li].next_entry)
            if ((t.lazy[li].rec.entry & 0x1FFFFFFFu) == physical) consider(li, true);
        // Fallback for an address inside a recorded range when no entry record of this region
        // fits. The bound keeps the page index below 0x800.
        if (exact < 0 && physical < 0x800000u) {
            for (int l = t.lazy_page_head[physical >> 12]; l >= 0; l = t.lazy_links[l].next) {
                const int li = t.lazy_links[l].item;
                if ((t.lazy[li].rec.entry & 0x1FFFFFFFu) != physical) consider(li, false);
            }
        }
        int chosen_ci;
        // A complete bundle wins unless the exact match has a strictly higher tier: exact 2 beats
        // bundle 1, but at 2 against 2 the bundle is taken.
        if (bundle_ci < 0)
            chosen_ci = exact_ci;
        else if (exact_ci >= 0 && t.cache[exact_ci].tier > t.cache[bundle_ci].tier)
            chosen_ci = exact_ci;
        else
            chosen_ci = bundle_ci;
        (void)exact;
        (void)bundle;
        if (chosen_ci < 0) return 0;
        OverlayCacheEntry& e = t.cache[chosen_ci];
        if (!entry_usable(chosen_ci) || e.fcount < 1) return 0;
        int32_t expect = 1;
        // Withdraws a queued warm-up, so the worker either skips this entry or closes what it has
        // just opened.
        g_ovl_warm[chosen_ci].state.compare_exchange_strong(expect, 3);
        g_ovlv.last_file_found = 1;
        const int r = load_one_dll(e.path, nullptr);
        if (r < 1) e.load_failed = 1;
        // The warm handle is given up only after the load, so its mapping still exists while
        // load_one_dll opens the same path.
        expect = 2;
        if (g_ovl_warm[chosen_ci].state.compare_exchange_strong(expect, 0)) {
            psx_dynlib_close(g_ovl_warm[chosen_ci].handle);
            g_ovl_warm[chosen_ci].handle = nullptr;
        }
        if (r > 0) return 1;
    }
    return 0;
}

void ovl_warm_start(void) {
    const char* v = env_get("PSX_OVERLAY_IMAGE_WARM");
    const bool off = v && (*v == '0' || *v == 'N' || *v == 'n');
    OverlayTables& t = *g_ovl;
    if (off || g_ovlv.capacity_warm_dropped || t.cand_n >= static_cast<int32_t>(OVL_CAND_CAP)) return;
    auto* job = new WarmJob;
    job->not_before_ms = psx_host_mono_ms() + 5000;
    for (int ci = 0; ci < t.cache_n; ++ci) {
        const OverlayCacheEntry& e = t.cache[ci];
        if (e.region != 0x00010000u || e.suppressed || e.fcount < 1 || e.fcount > 8) continue;
        int32_t expect = 0;
        if (!g_ovl_warm[ci].state.compare_exchange_strong(expect, 1)) continue;
        job->items.emplace_back(ci, e.path);
        // Counted before the thread exists, so its decrements cannot take the count below zero.
        g_overlay_image_warm_pending.fetch_add(1);
    }
    if (job->items.empty()) {
        delete job;
        return;
    }
    // A started thread owns the job and deletes it; without one, the slots, the count and the job
    // are undone here.
    PsxThread* th = psx_thread_start("overlay-warm", warm_main, job, PSX_THREAD_PRIORITY_BELOW_NORMAL);
    if (!th) {
        for (auto& item : job->items) {
            g_ovl_warm[item.first].state.store(0);
            g_overlay_image_warm_pending.fetch_sub(1);
        }
        delete job;
        return;
    }
    psx_thread_detach(th);
}

extern "C" {

// Also checks current RAM through complete, so the answer can change with guest memory. A library
// that is already loaded still counts.
int overlay_loader_has_cached_crc(uint32_t region, uint32_t crc) {
    const OverlayTables& t = *g_ovl;
    for (int ci = 0; ci < t.cache_n; ++ci) {
        const OverlayCacheEntry& e = t.cache[ci];
        if (e.region == region && e.crc == crc && e.manifest_ok && !e.load_failed && complete(ci)) return 1;
    }
    return 0;
}

int overlay_loader_dump_lazy_at(uint32_t address, char* buf, uint32_t size) {
    const uint32_t physical = address & 0x1FFFFFFFu;
    JsonOut w = json_out(buf, size);
    w.add("{\"recovered_region\":\"0x%08X\",\"entries\":[", ovl_region_start(physical));
    const OverlayTables& t = *g_ovl;
    int listed = 0;
    const uint32_t h = (physical * 31153u) & 0xFFFFu;
    for (int li = t.lazy_entry_head[h]; li >= 0; li = t.lazy[li].next_entry) {
        const OverlayLazyRec& L = t.lazy[li];
        if ((L.rec.entry & 0x1FFFFFFFu) != physical) continue;
        if (w.room() < 320) break;
        const OverlayCacheEntry& e = t.cache[L.cache_index];
        const char* slash = std::strrchr(e.path, '/');
        uint32_t starts[16];
        for (int i = 0; i < L.rec.nranges; ++i) starts[i] = L.rec.start[i] & 0x1FFFFFFFu;
        int ok = 0;
        // Hashed afresh, leaving the record's stored state alone. The match field compares the CRC
        // only, without the delay slot test of ovl_lazy_man_matches.
        const uint32_t live = ovl_ranges_crc(starts, L.rec.len, L.rec.nranges, &ok);
        const bool contains = (L.rec.entry & 0x1FFFFFFFu) == physical || in_ranges(L.rec, physical);
        w.add(
            "%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"entry\":\"0x%08X\",\"file\":\"%s\",\"funcs\":%d,"
            "\"indexed\":%d,"
            "\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"contains\":%d}",
            listed++ ? "," : "", li, L.cache_index, e.region, L.rec.entry, slash ? slash + 1 : e.path, e.fcount,
            e.indexed, ovl_is_loaded_path(e.path) ? 1 : 0, L.rec.crc, live, ok && live == L.rec.crc ? 1 : 0,
            contains ? 1 : 0);
    }
    w.add("]}");
    return static_cast<int>(w.len);
}

}  // extern "C"
