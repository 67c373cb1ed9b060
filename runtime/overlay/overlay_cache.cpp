/*
 * Finds compiled overlay libraries on disk and indexes their functions in memory.
 * ovl_scan_cache_dir walks the folders of both tiers, takes files by the form of their names and
 * drops those with another interface word. It then reads the manifests and links usable functions
 * by entry address, by library and by 4 KB page. The links are array indexes into fixed tables, so
 * a full table ends the indexing instead of growing. The tables are shared through g_ovl, and an
 * index into the cache is valid only until an entry is removed.
 */
#include "runtime/overlay/overlay_cache.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "platform/hex_digit.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/text_guard.h"
#include "runtime/exec/env_switch.h"
#include "runtime/overlay/overlay_internal.h"

namespace {

OverlayTables s_tables;

// Checks only length and underscores: two groups of eight characters make 17, three make 26, each
// followed by the platform's library suffix. Whether the groups are hexadecimal is left to
// psx_overlay_cache_name_parse.
bool name_form_ok(const char* name, size_t n) {
    const size_t sfx = sizeof(PSX_DYNLIB_SUFFIX) - 1;
    if (n == 17 + sfx) return name[8] == '_';
    if (n == 26 + sfx) return name[8] == '_' && name[17] == '_';
    return false;
}

// The path must end in the library suffix, which is cut off by length and not compared. With the
// suffix .so, 80010000_1234abcd.so becomes 80010000_1234abcd.ranges.
std::string lib_to_manifest(const std::string& path) {
    const size_t sfx = sizeof(PSX_DYNLIB_SUFFIX) - 1;
    return path.substr(0, path.size() - sfx) + ".ranges";
}

struct NameList {
    std::vector<std::string> files;
    std::vector<std::string> dirs;
};

void collect(const char* name, int is_dir, void* user) {
    auto* l = static_cast<NameList*>(user);
    (is_dir ? l->dirs : l->files).push_back(name);
}

// The build tag is the last folder, so libraries made with another code generator or configuration
// lie elsewhere and are not picked up.
std::string tier_folder(const char* tier) {
    char tag[64];
    overlay_cache_build_tag(g_ovlv.config_hash, tag, sizeof tag);
    return std::string(g_ovlv.cache_dir) + "/" + g_ovlv.game_id + "/" + tier + "/" + PSX_DYNLIB_ARCH_ABI + "/" + tag;
}

void scan_one_cache_dir(const std::string& folder, int tier) {
    NameList list;
    // A folder that cannot be listed adds nothing and is not an error.
    if (psx_dir_list(folder.c_str(), collect, &list) != 0) return;
    // ovl_seg_of_dir looks at the folder that holds a file, so a dummy file name is appended to
    // make this folder the one it reads.
    const uint32_t seg = ovl_seg_of_dir((folder + "/x").c_str());
    for (const std::string& name : list.files) {
        uint32_t region = 0, crc = 0;
        if (!psx_overlay_cache_name_parse(name.c_str(), &region, &crc)) continue;
        if (g_ovl->cache_n >= static_cast<int32_t>(OVL_CACHE_IDX_CAP)) {
            ovl_log(
                "*** CACHE INDEX FULL (%d): further DLLs in %s are being IGNORED \xE2\x80\x94 their regions will run "
                "interpreted. Raise CACHE_IDX_CAP.",
                static_cast<int>(OVL_CACHE_IDX_CAP), folder.c_str());
            return;
        }
        const std::string path = folder + "/" + name;
        // The length test leaves room for the terminator in e.path. The search skips files that
        // are indexed already, so the scan can be repeated without duplicates.
        if (path.size() >= OVL_PATH_MAX || ovl_cache_find(path.c_str()) >= 0) continue;
        OverlayCacheEntry& e = g_ovl->cache[g_ovl->cache_n];
        std::memset(&e, 0, sizeof e);
        e.region = region;
        e.crc = crc;
        e.segment = seg;
        e.mtime = psx_file_mtime_ns(path.c_str());
        e.tier = static_cast<uint8_t>(tier);
        e.loaded_check_count = -1;
        std::memcpy(e.path, path.c_str(), path.size() + 1);
        e.bios_resident = cache_path_is_bios_resident(e.path);
        // The warm slots run parallel to the cache entries under the same index, so a new entry
        // must not inherit the state or handle of an earlier one.
        g_ovl_warm[g_ovl->cache_n].state.store(0);
        g_ovl_warm[g_ovl->cache_n].handle = nullptr;
        g_ovl->cache_n += 1;
    }
}

// Fills the hole with the last entry instead of shifting the rest. Removing entry 2 of 10 turns
// entry 9 into entry 2, so no index may be held across the call; the scan links functions to
// entries only after the removals are done. The atomic state cannot be assigned as a whole and is
// carried over by load and store.
void cache_remove(int i) {
    const int last = g_ovl->cache_n - 1;
    if (i != last) {
        g_ovl->cache[i] = g_ovl->cache[last];
        g_ovl_warm[i].state.store(g_ovl_warm[last].state.load());
        g_ovl_warm[i].handle = g_ovl_warm[last].handle;
    }
    g_ovl->cache_n = last;
}

// Opens each library in the folder once to compare its interface word, and takes those that differ
// out of the index; the files stay on disk. The marker file carries the tag in its name, so a new
// tag leads to a new sweep.
void abi_preflight_sweep(const std::string& folder) {
    char marker[64];
    std::snprintf(marker, sizeof marker, "/.abi_%08x.ok", OVERLAY_ABI_TAG);
    const std::string marker_path = folder + marker;
    if (psx_path_exists(marker_path.c_str())) return;
    NameList list;
    if (psx_dir_list(folder.c_str(), collect, &list) != 0) return;
    int rejected = 0, kept = 0;
    for (const std::string& name : list.files) {
        if (!name_form_ok(name.c_str(), name.size())) continue;
        const std::string path = folder + "/" + name;
        char err[256];
        void* lib = psx_dynlib_open(path.c_str(), err, sizeof err);
        // Stays 0 when the library cannot be opened or lacks the export, so both cases go through
        // the same comparison as a wrong word.
        uint32_t abi = 0;
        if (lib) {
            auto fn = reinterpret_cast<OverlayAbiFn>(psx_dynlib_symbol(lib, "overlay_abi"));
            abi = fn ? fn() : 0;
            psx_dynlib_close(lib);
        }
        if (abi == OVERLAY_ABI_TAG) {
            ++kept;
            continue;
        }
        ++rejected;
        const int i = ovl_cache_find(path.c_str());
        if (i >= 0) cache_remove(i);
    }
    if (rejected > 0) {
        ovl_log("abi preflight: rejected %d stale DLL(s), kept %d in %s", rejected, kept, folder.c_str());
        return;
    }
    // Reached only when nothing was rejected. A folder with stale libraries gets no marker and is
    // swept again at the next scan, which is needed because that scan indexes them again.
    psx_file_touch(marker_path.c_str());
}

void scan_tier_cache_dirs(const char* tier, int value) {
    const std::string base = tier_folder(tier);
    const std::string folders[3] = {base, base + "/seg-kuseg", base + "/seg-kseg1"};
    for (const std::string& f : folders) {
        // The scan has to come before the sweep, which can only remove entries that are already in
        // the index.
        scan_one_cache_dir(f, value);
        abi_preflight_sweep(f);
    }
}

// Explains an empty index: it looks beside this build's tag folder for other folders starting with
// cg, and reports those that really hold libraries. Empty leftovers are passed over.
void warn_on_cgtag_mismatch(const char* tier) {
    char tag[64];
    overlay_cache_build_tag(g_ovlv.config_hash, tag, sizeof tag);
    const std::string arch =
        std::string(g_ovlv.cache_dir) + "/" + g_ovlv.game_id + "/" + tier + "/" + PSX_DYNLIB_ARCH_ABI;
    NameList list;
    if (psx_dir_list(arch.c_str(), collect, &list) != 0) return;
    for (const std::string& d : list.dirs) {
        if (d.compare(0, 2, "cg") != 0 || d == tag) continue;
        NameList inner;
        psx_dir_list((arch + "/" + d).c_str(), collect, &inner);
        bool has_lib = false;
        for (const std::string& f : inner.files)
            if (psx_overlay_cache_name_parse(f.c_str(), nullptr, nullptr)) has_lib = true;
        if (!has_lib) continue;
        ovl_log(
            "*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The autocompile "
            "is writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL overlays run INTERPRETED "
            "(slow). Fix overlay_autocompile_cmd's --recompiler/--runtime-include to match THIS build's framework.",
            tier, tag, tier, d.c_str());
    }
}

bool env_on(const char* name) { return env_switch_read(name, false); }

}  // namespace

OverlayTables* g_ovl = &s_tables;

namespace {

// The lists end at -1; they start empty, so a walk that comes before the loader's first scan
// (a tool or test without a cache, a debug command) finds nothing instead of following entry 0.
struct ListsStartEmpty {
    // Bytes of 0xFF make a signed integer of any width read as -1, so memset can write the end
    // mark.
    ListsStartEmpty() {
        OverlayTables& t = s_tables;
        std::memset(t.lazy_entry_head, 0xFF, sizeof t.lazy_entry_head);
        std::memset(t.lazy_entry_tail, 0xFF, sizeof t.lazy_entry_tail);
        std::memset(t.lazy_bundle_head, 0xFF, sizeof t.lazy_bundle_head);
        std::memset(t.lazy_page_head, 0xFF, sizeof t.lazy_page_head);
        std::memset(t.lazy_page_tail, 0xFF, sizeof t.lazy_page_tail);
        std::memset(t.range_head, 0xFF, sizeof t.range_head);
        std::memset(t.range_tail, 0xFF, sizeof t.range_tail);
        std::memset(t.rcache_result, 0xFF, sizeof t.rcache_result);
    }
} s_lists_start_empty;

}  // namespace

extern "C" {

// Reads exactly eight digits and ignores what follows, so it can be pointed into the middle of a
// name. A shorter string stops at its terminator, which is no hex digit. On failure *value is left
// alone.
int parse_hex8(const char* t, uint32_t* value) {
    if (!t) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
        const char c = t[i];
        const int d = hex_digit_value(c);
        if (d < 0) return 0;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    if (value) *value = v;
    return 1;
}

int psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* crc) {
    if (!name) return 0;
    const size_t n = std::strlen(name);
    const size_t sfx = sizeof(PSX_DYNLIB_SUFFIX) - 1;
    // The form check goes first: it proves the name longer than the suffix, so the pointer to the
    // suffix stays inside the string.
    if (!name_form_ok(name, n) || std::strcmp(name + n - sfx, PSX_DYNLIB_SUFFIX) != 0) return 0;
    uint32_t r = 0, c = 0, x = 0;
    // Offsets 9 and 18 step over the underscores. From 80010000_1234abcd come region 0x80010000
    // and crc 0x1234ABCD; a third group must be valid hex too but is not handed out.
    if (!parse_hex8(name, &r) || !parse_hex8(name + 9, &c)) return 0;
    if (n == 26 + sfx && !parse_hex8(name + 18, &x)) return 0;
    if (region) *region = r;
    if (crc) *crc = c;
    return 1;
}

const char* overlay_loader_arch_abi(void) { return PSX_DYNLIB_ARCH_ABI; }

// Needs at most 35 characters and the terminator, so the 64-byte buffers in this file suffice. A
// smaller buffer would cut the tag short and name a different folder.
void overlay_cache_build_tag(uint32_t config_hash, char* out, size_t capacity) {
    std::snprintf(out, capacity, "cg%u_%08x_gc%08x_f%u", static_cast<unsigned>(CODEGEN_VERSION),
                  static_cast<unsigned>(CODEGEN_HASH), static_cast<unsigned>(config_hash), OVERLAY_FLAVOR);
}

// Looks for a .resident file beside the library and for the marker text in its first 255 bytes, at
// any position. A missing file simply means no.
int cache_path_is_bios_resident(const char* library_path) {
    const std::string p(library_path);
    const size_t sfx = sizeof(PSX_DYNLIB_SUFFIX) - 1;
    if (p.size() < sfx) return 0;
    FILE* f = std::fopen((p.substr(0, p.size() - sfx) + ".resident").c_str(), "rb");
    if (!f) return 0;
    char buf[256];
    const size_t n = std::fread(buf, 1, 255, f);
    std::fclose(f);
    buf[n] = '\0';
    static const char kText[] = "morvex bios resident shard v1";
    // Adding to i, rather than subtracting the text's length from n, keeps the unsigned comparison
    // right for a file shorter than the text.
    for (size_t i = 0; i + sizeof kText - 1 <= n; ++i)
        if (std::memcmp(buf + i, kText, sizeof kText - 1) == 0) return 1;
    return 0;
}

int overlay_path_canonicalize(const char* path, char* out, size_t capacity) {
    return psx_dynlib_canonical_path(path, out, capacity);
}

}  // extern "C"

// Goes by the name of the folder that directly holds the file, in any case of letters and with
// either kind of slash: .../seg-kseg1/a.so gives 0xA0000000. Any other folder, or a path without
// one, counts as 0x80000000.
uint32_t ovl_seg_of_dir(const char* path) {
    const std::string p(path);
    const size_t slash = p.find_last_of("/\\");
    if (slash == std::string::npos) return 0x80000000u;
    const size_t prev = p.find_last_of("/\\", slash == 0 ? std::string::npos : slash - 1);
    std::string dir =
        p.substr(prev == std::string::npos ? 0 : prev + 1, slash - (prev == std::string::npos ? 0 : prev + 1));
    for (char& c : dir) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (dir == "seg-kuseg") return 0u;
    if (dir == "seg-kseg1") return 0xA0000000u;
    return 0x80000000u;
}

int ovl_path_equal(const char* a, const char* b) { return std::strcmp(a, b) == 0; }
int ovl_cache_find(const char* path) {
    for (int i = 0; i < g_ovl->cache_n; ++i)
        if (ovl_path_equal(g_ovl->cache[i].path, path)) return i;
    return -1;
}

// Appends to the page's list, so items keep the order in which they came: 4 and then 9 read as 4,
// 9, -1. All pages draw their links from one pool counted by *n. When it is full the answer is
// false and nothing has changed. The caller keeps page within the head and tail arrays.
bool ovl_link_page(int32_t* head, int32_t* tail, OverlayLink* links, int32_t* n, uint32_t cap, int32_t item,
                   uint32_t page) {
    if (*n >= static_cast<int32_t>(cap)) return false;
    links[*n] = {item, -1};
    if (tail[page] >= 0)
        links[tail[page]].next = *n;
    else
        head[page] = *n;
    tail[page] = *n;
    *n += 1;
    return true;
}

// One bit for each aligned word of the first 8 MB, 32 to an element. For 0x10084 the element is
// 0x201 and the bit is 1. Other addresses leave no mark, so a clear bit says nothing about them.
void ovl_exact_mark(uint32_t e29) {
    if (e29 < 0x800000u && (e29 & 3u) == 0) g_ovl->exact_bitmap[e29 >> 7] |= 1u << ((e29 >> 2) & 31u);
}

// Can be called again: known cache entries stay, new files are added, and the function index is
// rebuilt from nothing each time.
void ovl_scan_cache_dir(void) {
    OverlayTables& t = *g_ovl;
    // The gcc folders go first, so if the cache index fills up, it is tcc libraries that are left
    // out.
    scan_tier_cache_dirs("gcc", 2);
    scan_tier_cache_dirs("tcc", 1);
    // Entries from an earlier scan are skipped by the folder scan, so their marker files are read
    // again here.
    for (int i = 0; i < t.cache_n; ++i) t.cache[i].bios_resident = cache_path_is_bios_resident(t.cache[i].path);
    std::memset(t.exact_bitmap, 0, sizeof t.exact_bitmap);
    std::memset(t.lazy_entry_head, 0xFF, sizeof t.lazy_entry_head);
    std::memset(t.lazy_entry_tail, 0xFF, sizeof t.lazy_entry_tail);
    std::memset(t.lazy_bundle_head, 0xFF, sizeof t.lazy_bundle_head);
    std::memset(t.lazy_page_head, 0xFF, sizeof t.lazy_page_head);
    std::memset(t.lazy_page_tail, 0xFF, sizeof t.lazy_page_tail);
    t.lazy_n = 0;
    t.lazy_link_n = 0;
    t.lazy_overflow = 0;
    for (int ci = 0; ci < t.cache_n && !t.lazy_overflow; ++ci) {
        OverlayCacheEntry& e = t.cache[ci];
        e.fcount = 0;
        e.indexed = 0;
        e.manifest_ok = 0;
        int n = 0;
        uint32_t seg = 0;
        const std::string man = lib_to_manifest(e.path);
        OverlayManRecord* recs = parse_manifest(man.c_str(), &n, nullptr, nullptr, nullptr, &seg);
        if (!recs) continue;
        // A library whose manifest and folder disagree keeps its cache entry, but with no
        // functions indexed and manifest_ok at 0.
        if (seg != e.segment) {
            ovl_log("manifest %s names segment 0x%08X, its directory 0x%08X -- left to the interpreter", man.c_str(),
                    seg, e.segment);
            std::free(recs);
            continue;
        }
        e.manifest_ok = 1;
        e.fcount = n;
        for (int k = 0; k < n; ++k) {
            const OverlayManRecord& r = recs[k];
            if (r.valid != 1 || r.nranges < 1) continue;
            if (t.lazy_n >= static_cast<int32_t>(OVL_LAZY_CAP)) {
                t.lazy_overflow = 1;
                break;
            }
            // Drops the segment bits, so 0x80012340 and 0xA0012340 both become 0x00012340.
            const uint32_t e29 = r.entry & 0x1FFFFFFFu;
            ovl_exact_mark(e29);
            const int li = t.lazy_n++;
            OverlayLazyRec& L = t.lazy[li];
            L.cache_index = ci;
            L.rec = r;
            L.gen_sum = 0;
            L.state = 255;
            L.next_bundle = t.lazy_bundle_head[ci];
            t.lazy_bundle_head[ci] = li;
            // Picks one of 65,536 buckets; a lookup must use the same formula. Entry 4 gives
            // 124,612, whose low 16 bits are 0xE6C4.
            const uint32_t h = (e29 * 31153u) & 0xFFFFu;
            L.next_entry = t.lazy_entry_head[h];
            // Tests the old head, so it has to stand before the next line replaces it. New records
            // go in at the front here, so the first one in a bucket remains its tail.
            if (t.lazy_entry_head[h] < 0) t.lazy_entry_tail[h] = li;
            t.lazy_entry_head[h] = li;
            e.indexed += 1;
            for (int q = 0; q < r.nranges; ++q) {
                const uint32_t s29 = r.start[q] & 0x1FFFFFFFu;
                // The watch takes the address folded to the RAM size, while the page links below
                // keep it unfolded.
                if (ovl_range_in_ram(s29, r.len[q])) overlay_watch_set_range(s29 & g_psx_ram_mask, r.len[q]);
                if (s29 > 0x7FFFFFu) continue;
                // Page of the last byte, worked out in 64 bits so that start plus length cannot
                // wrap. A range of 0x200 bytes from 0x11F00 ends at 0x120FF and is linked to pages
                // 0x11 and 0x12. The next line stops at the last page of the tables.
                const uint64_t last = (static_cast<uint64_t>(s29) + r.len[q] - 1) >> 12;
                const uint32_t stop = static_cast<uint32_t>(last < OVL_PAGES - 1 ? last : OVL_PAGES - 1);
                for (uint32_t pg = s29 >> 12; pg <= stop; ++pg) {
                    if (!ovl_link_page(t.lazy_page_head, t.lazy_page_tail, t.lazy_links, &t.lazy_link_n,
                                       OVL_LAZY_LINK_CAP, li, pg)) {
                        t.lazy_overflow = 1;
                        break;
                    }
                }
            }
            // Leaves the record loop, not the function, so the manifest is still freed below and
            // the outer loop then ends on the same flag.
            if (t.lazy_overflow) break;
        }
        std::free(recs);
    }
    // Clearing the bitmap also wiped the marks of the candidates already registered, so they are
    // set again here.
    for (int c = 0; c < t.cand_n; ++c) ovl_exact_mark(t.cand[c].entry);
    if (t.cache_n == 0) {
        warn_on_cgtag_mismatch("gcc");
        warn_on_cgtag_mismatch("tcc");
    }
    if (env_on("PSX_OVERLAY_CACHE_INVENTORY")) {
        std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", t.cache_n,
                     PSX_DYNLIB_ARCH_ABI);
        for (int i = 0; i < t.cache_n; ++i) {
            const char* slash = std::strrchr(t.cache[i].path, '/');
            std::fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", i, slash ? slash + 1 : t.cache[i].path,
                         t.cache[i].region, t.cache[i].indexed, t.cache[i].bios_resident ? ", BIOS-resident" : "");
        }
        std::fflush(stderr);
    }
}
