// Culling sites: tables of guest instructions whose screen tests are widened by the margin M,
// the formulas that widen them, and the automatic recognition of screen-cull code.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/gpu/gpu_display.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_sites.h"
#include "runtime/gte/gte_precision.h"

namespace {

// Decides which guest instructions get a widened screen test and computes the widened result.
// Setters copy site lists into s_cull, and the lookups answer from there, by address alone or by
// address and instruction word. The formulas read the current margin from psx_ws_x_margin, and a
// margin of 0 or less means no widening. Setters that change a site count call
// ws_interp_hooks_refresh, which folds the counts and switches into g_ws_interp_hooks. A separate
// pair of scanners looks for compares against the screen size in raw instruction words, so cull
// code can be recognised without a site list.
constexpr uint32_t kPhys = 0x1FFFFFFFu;
// Too long a list is handled differently by each kind of setter: ws_explicit_store reports and
// cuts it, match_store cuts it silently, the masked reject setter aborts and the NCLIP setter
// refuses it.
constexpr int32_t kCap = 256;

// Physical addresses in ascending order, as table_has searches by halving. Only the first n
// entries count.
struct AddrTable {
    uint32_t a[kCap];
    int32_t n;
};

// Indexes into s_cull.tables. A new kind goes before kTableCount, which sizes the array and bounds
// the loop in ws_interp_hooks_refresh.
enum {
    kBias,
    kSlti,
    kRange,
    kBiasLower,
    kSltiLower,
    kNegsub,
    kVxrange,
    kDepth,
    kPlaneNx,
    kXclipLoad,
    kBltz,
    kBgez,
    kBranchKeep,
    kClipEdgeLoad,
    kTableCount
};

// A site matches only when address and instruction word both agree, so it stays inert while other
// code occupies the address.
struct MatchSite {
    uint32_t address, word;
    int32_t a, b;  // per table: mask; result; operand and half extent
};
// A bit per word address (modulo 4096) lets most instructions skip the linear search.
struct MatchTable {
    MatchSite e[kCap];
    int32_t n;
    uint64_t seen[64];
};

// May say yes wrongly but not no: addresses 16 KiB apart share a bit. 0x10004 gives word index
// 0x4001, modulo 4096 is 1, so bit 1 of seen[0].
inline bool maybe_listed(const uint64_t* seen, uint32_t address) {
    const uint32_t b = (address >> 2) & 4095u;
    return (seen[b >> 6] >> (b & 63)) & 1u;
}

struct NclipSite {
    uint32_t address, word;
    // 1 makes psx_ws_nclip_branch ask for the sign of the previous NCLIP instead of the latest
    // one.
    uint8_t previous;
};

struct CullState {
    AddrTable tables[kTableCount];
    int32_t clip_edge_width = 320;
    MatchTable masked, keep, scale, angle, signed_x;
    NclipSite nclip[kCap];
    int32_t nclip_n = 0;
    uint64_t rescues = 0;
    // Immediates taken as a screen width or height by the automatic recognition;
    // gpu_ws_set_cull_imms replaces them, up to 8 of each.
    int32_t w_imm[8] = {320, 321}, w_imm_n = 2;
    int32_t h_imm[8] = {224, 241}, h_imm_n = 2;
    int32_t auto_cull = 0;
    WsAngleStats angle_stats = {};
};
// Static storage zeroes the members without an initialiser, so lookups made before any setter runs
// find empty tables.
CullState s_cull;

// Clamps instead of wrapping, so a widened bound near the 32-bit limits keeps its sign.
int32_t sat32(int64_t v) { return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : (int32_t)v); }

int32_t simm16(uint32_t w) { return (int32_t)(int16_t)(w & 0xFFFFu); }

// Lower-bound search: lo ends at the first entry not below the address, which is either the
// address itself or proof that it is absent. Masking with kPhys makes the cached and uncached
// mirrors of an address match the same entry.
int table_has(int t, uint32_t address) {
    const AddrTable& tb = s_cull.tables[t];
    const int32_t count = tb.n;
    if (count == 0) return 0;
    address &= kPhys;
    int32_t lo = 0, hi = count;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (tb.a[mid] < address)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < count && tb.a[lo] == address;
}

// Replaces the whole table. A null list or negative count makes ws_explicit_store return 0, which
// leaves the table empty. Returns the number of distinct addresses stored.
int32_t store_table(int t, const uint32_t* addresses, int32_t count, const char* name) {
    AddrTable& tb = s_cull.tables[t];
    tb.n = 0;
    tb.n = ws_explicit_store(tb.a, addresses, count, name);
    ws_interp_hooks_refresh();
    return tb.n;
}

// The bit test comes first because this runs per instruction looked up; the linear search follows
// only on a possible hit. With duplicate entries the first one wins.
const MatchSite* match_find(const MatchTable& t, uint32_t address, uint32_t word) {
    address &= kPhys;
    if (!maybe_listed(t.seen, address)) return nullptr;
    for (int32_t i = 0; i < t.n; ++i)
        if (t.e[i].address == address && t.e[i].word == word) return &t.e[i];
    return nullptr;
}

// Replaces the table in the given order, without sorting or removing duplicates. Null a or b
// arrays store 0 in that field.
void match_store(MatchTable& t, int32_t cap, const uint32_t* addresses, const uint32_t* words, const int32_t* a,
                 const int32_t* b, int32_t count) {
    // With n at 0 the early return below may leave old bits in seen: a stale bit only leads
    // match_find into a loop over no entries.
    t.n = 0;
    if (!addresses || !words || count <= 0) {
        ws_interp_hooks_refresh();
        return;
    }
    int32_t n = count > cap ? cap : count;
    // Bits of the former list must go before the new ones are set, or they would pile up and send
    // more lookups into the linear search.
    std::memset(t.seen, 0, sizeof t.seen);
    for (int32_t i = 0; i < n; ++i) {
        t.e[i] = {addresses[i] & kPhys, words[i], a ? a[i] : 0, b ? b[i] : 0};
        const uint32_t bit = (t.e[i].address >> 2) & 4095u;
        t.seen[bit >> 6] |= 1ull << (bit & 63);
    }
    t.n = n;
    ws_interp_hooks_refresh();
}

int is_slti_or_sltiu(uint32_t w) { return (w >> 26) == 0x0A || (w >> 26) == 0x0B; }

int is_h_imm(int32_t v) {
    for (int32_t i = 0; i < s_cull.h_imm_n; ++i)
        if (s_cull.h_imm[i] == v) return 1;
    return 0;
}

// The immediate is taken without sign extension, so 0xFFFF compares as 65535 and not as -1.
int compare_against_width(uint32_t w) { return is_slti_or_sltiu(w) && psx_ws_is_cull_w_imm((int32_t)(w & 0xFFFFu)); }

}  // namespace

extern "C" {

// Fills a table of kCap entries with masked, sorted and distinct addresses and returns how many
// were kept. The cut to kCap happens before sorting, so the sites dropped are the last in the
// caller's order, not the highest addresses.
int32_t ws_explicit_store(uint32_t* table, const uint32_t* addresses, int32_t count, const char* name) {
    if (!table || !addresses || count < 0) return 0;
    if (count > kCap) {
        std::fprintf(stderr,
                     "[widescreen] %s: %d sites exceed the interpreter cap of %d; sites past the cap stay vanilla "
                     "in interpreted code\n",
                     name, count, kCap);
        count = kCap;
    }
    for (int32_t i = 0; i < count; ++i) table[i] = addresses[i] & kPhys;
    // Sorting serves both the duplicate removal below, which compares neighbours only, and the
    // binary search in table_has.
    std::qsort(table, (size_t)count, sizeof *table, ws_explicit_cmp_u32);
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i)
        if (kept == 0 || table[kept - 1] != table[i]) table[kept++] = table[i];
    return kept;
}

// All three tables are replaced, but the returned count is that of the range table alone.
int32_t gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int32_t bias_n, const uint32_t* slti, int32_t slti_n,
                                       const uint32_t* range, int32_t range_n) {
    store_table(kBias, bias, bias_n, "bias_sites");
    store_table(kSlti, slti, slti_n, "slti_sites");
    return store_table(kRange, range, range_n, "range_sites");
}

// Unlike store_table this keeps duplicates, which the binary search tolerates, and cuts a list
// beyond kCap without a message.
void gpu_ws_set_bias_lower_cull_sites(const uint32_t* addresses, int32_t count) {
    AddrTable& tb = s_cull.tables[kBiasLower];
    tb.n = 0;
    int32_t n = 0;
    if (addresses && count > 0) {
        n = count > kCap ? kCap : count;
        for (int32_t i = 0; i < n; ++i) tb.a[i] = addresses[i] & kPhys;
        std::sort(tb.a, tb.a + n);
    }
    tb.n = n;
    ws_interp_hooks_refresh();
}

int32_t gpu_ws_set_slti_lower_cull_sites(const uint32_t* a, int32_t n) {
    return store_table(kSltiLower, a, n, "slti_lower_sites");
}
int32_t gpu_ws_set_negsub_cull_sites(const uint32_t* a, int32_t n) {
    return store_table(kNegsub, a, n, "negsub_sites");
}
int32_t gpu_ws_set_vxrange_cull_sites(const uint32_t* a, int32_t n) {
    return store_table(kVxrange, a, n, "vxrange_sites");
}
int32_t gpu_ws_set_depth_cull_sites(const uint32_t* a, int32_t n) { return store_table(kDepth, a, n, "depth_sites"); }
int32_t gpu_ws_set_plane_nx_sites(const uint32_t* a, int32_t n) {
    return store_table(kPlaneNx, a, n, "plane_nx_sites");
}
int32_t gpu_ws_set_xclip_load_sites(const uint32_t* a, int32_t n) {
    return store_table(kXclipLoad, a, n, "xclip_load_sites");
}

int32_t gpu_ws_set_branch_cull_sites(const uint32_t* bltz, int32_t bltz_n, const uint32_t* bgez, int32_t bgez_n,
                                     const uint32_t* keep, int32_t keep_n) {
    store_table(kBltz, bltz, bltz_n, "bltz_sites");
    store_table(kBgez, bgez, bgez_n, "bgez_sites");
    return store_table(kBranchKeep, keep, keep_n, "branch_keep_sites");
}

// Width 0 selects 320. The width is kept for psx_ws_clip_edge_width, and the value in force is
// returned.
uint32_t gpu_ws_set_clip_edge_x_load_sites(const uint32_t* addresses, int32_t count, uint32_t width) {
    store_table(kClipEdgeLoad, addresses, count, "clip_edge_x_load_sites");
    s_cull.clip_edge_width = width == 0 ? 320 : (int32_t)width;
    return (uint32_t)s_cull.clip_edge_width;
}

int psx_ws_is_cull_bias_site(uint32_t a) { return table_has(kBias, a); }
int psx_ws_is_cull_bias_lower_site(uint32_t a) { return table_has(kBiasLower, a); }
int psx_ws_is_cull_slti_site(uint32_t a) { return table_has(kSlti, a); }
int psx_ws_is_cull_slti_lower_site(uint32_t a) { return table_has(kSltiLower, a); }
int psx_ws_is_cull_range_site(uint32_t a) { return table_has(kRange, a); }
int psx_ws_is_cull_negsub_site(uint32_t a) { return table_has(kNegsub, a); }
int psx_ws_is_cull_vxrange_site(uint32_t a) { return table_has(kVxrange, a); }
int psx_ws_is_cull_depth_site(uint32_t a) { return table_has(kDepth, a); }
int psx_ws_is_cull_plane_nx_site(uint32_t a) { return table_has(kPlaneNx, a); }
int psx_ws_is_cull_xclip_load_site(uint32_t a) { return table_has(kXclipLoad, a); }
int psx_ws_is_cull_bltz_site(uint32_t a) { return table_has(kBltz, a); }
int psx_ws_is_cull_bgez_site(uint32_t a) { return table_has(kBgez, a); }
int psx_ws_is_cull_branch_keep_site(uint32_t a) { return table_has(kBranchKeep, a); }
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t a) { return table_has(kClipEdgeLoad, a); }

// The count is unsigned, so a negative number passed by a caller turns huge and ends in the abort
// too.
void gpu_ws_set_masked_reject_sites(const uint32_t* addresses, const uint32_t* words, const uint32_t* masks,
                                    uint32_t count) {
    if (count > (uint32_t)kCap) {
        std::fprintf(stderr, "morvex: invalid masked reject site count %d\n", (int)count);
        std::abort();
    }
    match_store(s_cull.masked, kCap, addresses, words, (const int32_t*)masks, nullptr, (int32_t)count);
}

void gpu_ws_set_cull_keep_sites(const uint32_t* addresses, const uint32_t* words, const int32_t* results,
                                int32_t count) {
    match_store(s_cull.keep, kCap, addresses, words, results, nullptr, count);
    // Reduced to 0 or 1 because psx_ws_cull_keep_site hands this field out as the result of the
    // compare.
    for (int32_t i = 0; i < s_cull.keep.n; ++i) s_cull.keep.e[i].a = s_cull.keep.e[i].a != 0;
}

void gpu_ws_set_cull_scale_sites(const uint32_t* addresses, const uint32_t* words, const int32_t* operand_rt,
                                 const int32_t* half_extents, int32_t count) {
    match_store(s_cull.scale, kCap, addresses, words, operand_rt, half_extents, count);
    // Only zero or nonzero matters: nonzero scales the rt operand, zero scales rs. Field b keeps
    // the half extent unchanged.
    for (int32_t i = 0; i < s_cull.scale.n; ++i) s_cull.scale.e[i].a = s_cull.scale.e[i].a != 0;
}

void gpu_ws_set_angle_sites(const uint32_t* addresses, const uint32_t* words, int32_t count) {
    match_store(s_cull.angle, kCap, addresses, words, nullptr, nullptr, count);
    s_cull.angle_stats = {};
}

void gpu_ws_set_signed_x_bound_sites(const uint32_t* addresses, const uint32_t* words, int32_t count) {
    // This table is limited to 64 entries although its array has room for kCap.
    match_store(s_cull.signed_x, 64, addresses, words, nullptr, nullptr, count);
}

// Checks the whole list before storing anything, so a return of -1 leaves the former sites, marks
// and rescue count in place. A count of 0 clears the list, even with null pointers.
int32_t psx_mod_set_native_wide_nclip_sites(const uint32_t* addresses, const uint32_t* branch_words, int32_t count) {
    if (count < 0 || count > kCap) {
        std::fprintf(stderr, "morvex: native-wide NCLIP sites: %d entries exceed the limit of %d; sites unchanged\n",
                     count, kCap);
        return -1;
    }
    if (count > 0 && (!addresses || !branch_words)) {
        std::fprintf(stderr, "morvex: native-wide NCLIP sites: no site list given; sites unchanged\n");
        return -1;
    }
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t w = branch_words[i];
        // Opcode 1 with rt 0 or 1 is BLTZ or BGEZ. 0x04410003 has rt 1 and passes; 0x04510003 has
        // rt 17, a linking branch, and is refused.
        const bool regimm = w >= 0x04000000u && w <= 0x07FFFFFFu && ((w >> 16) & 31u) <= 1;
        // Opcodes 6 and 7 are BLEZ and BGTZ, whose rt field must be 0.
        const bool blez_bgtz = w >= 0x18000000u && w <= 0x1FFFFFFFu && ((w >> 16) & 31u) == 0;
        if (!regimm && !blez_bgtz) {
            std::fprintf(stderr,
                         "morvex: native-wide NCLIP site %d at 0x%08X: 0x%08X is not a sign branch; sites unchanged\n",
                         i, addresses[i], w);
            return -1;
        }
    }
    s_cull.nclip_n = 0;
    // The previous mark starts at 0, so psx_mod_set_native_wide_nclip_previous_site has to be
    // called after the list is set, and again after every new list.
    for (int32_t i = 0; i < count; ++i) s_cull.nclip[i] = {addresses[i] & kPhys, branch_words[i], 0};
    s_cull.nclip_n = count;
    s_cull.rescues = 0;
    ws_interp_hooks_refresh();
    return count;
}

int32_t psx_mod_set_native_wide_nclip_previous_site(uint32_t address, uint32_t branch_word) {
    for (int32_t i = 0; i < s_cull.nclip_n; ++i) {
        if (s_cull.nclip[i].address == (address & kPhys) && s_cull.nclip[i].word == branch_word) {
            s_cull.nclip[i].previous = 1;
            return 0;
        }
    }
    std::fprintf(stderr, "morvex: native-wide NCLIP previous site 0x%08X (0x%08X) is not a listed site; unchanged\n",
                 address, branch_word);
    return -1;
}

// A null or empty list keeps the values in force, so widths and heights can be changed separately.
// Entries past the eighth are dropped.
void gpu_ws_set_cull_imms(const int32_t* widths, int32_t width_n, const int32_t* heights, int32_t height_n) {
    if (widths && width_n > 0) {
        int32_t n = width_n > 8 ? 8 : width_n;
        std::memcpy(s_cull.w_imm, widths, (size_t)n * sizeof *widths);
        s_cull.w_imm_n = n;
    }
    if (heights && height_n > 0) {
        int32_t n = height_n > 8 ? 8 : height_n;
        std::memcpy(s_cull.h_imm, heights, (size_t)n * sizeof *heights);
        s_cull.h_imm_n = n;
    }
}

void gpu_ws_set_auto_hooks(int cull, int backdrop) {
    s_cull.auto_cull = cull != 0;
    ws_auto_backdrop_on = backdrop != 0;
    ws_interp_hooks_refresh();
}

// Left-edge test moved out by the margin: with a margin of 53, x = -40 no longer branches and x =
// -54 still does.
int psx_ws_cull_bltz(int32_t v) {
    int32_t m = psx_ws_x_margin();
    return m <= 0 ? v < 0 : (int64_t)v < -(int64_t)m;
}

// Exact complement of psx_ws_cull_bltz at any margin, so both branch forms agree on the edge.
int psx_ws_cull_bgez(int32_t v) {
    int32_t m = psx_ws_x_margin();
    return m <= 0 ? v >= 0 : (int64_t)v >= -(int64_t)m;
}

// Right-edge test: with immediate 320 and margin 53 the limit is 373. The sum is 64-bit so that a
// large immediate cannot wrap.
int psx_ws_cull_slti(int32_t v, int32_t imm) {
    int32_t m = psx_ws_x_margin();
    return m <= 0 ? v < imm : (int64_t)v < (int64_t)imm + m;
}

// For compares against a left bound, which moves down instead of up: immediate -16 and margin 53
// give v < -69.
int psx_ws_cull_slti_lower(int32_t v, uint32_t instruction) {
    int32_t m = psx_ws_x_margin();
    int32_t b = simm16(instruction);
    return m <= 0 ? v < b : (int64_t)v < (int64_t)b - m;
}

// One unsigned compare covers both edges: adding m shifts the left edge to 0, and the limit grows
// by 2 * m. For 320 and margin 53 the limit is 426: x = -40 becomes 13 and passes, x = -54 becomes
// -1, a huge unsigned number, and fails, x = 373 becomes 426 and fails.
int psx_ws_cull_sltiu(int32_t v, uint32_t imm) {
    int64_t m = std::max(psx_ws_x_margin(), 0);
    uint32_t lhs = (uint32_t)(int32_t)sat32((int64_t)simm16((uint32_t)v) + m);
    uint32_t rhs = (uint32_t)((int64_t)imm + 2 * m);
    return lhs < rhs;
}

// Same window as psx_ws_cull_sltiu, but the sum wraps at 16 bits: 0xFFD8 (-40) plus 53 gives 13,
// while 0xFFC4 (-60) gives 0xFFF9 and falls outside.
int psx_ws_cull_vxrange(uint32_t v, uint32_t instruction) {
    int64_t m = std::max(psx_ws_x_margin(), 0);
    uint32_t lhs = (uint32_t)(((int64_t)v + m) & 0xFFFF);
    uint32_t rhs = (uint32_t)((int64_t)simm16(instruction) + 2 * m);
    return lhs < rhs;
}

// Moves a bound away from zero on its own side: with margin 53, 160 becomes 213 and -160 becomes
// -213. A bound of 0 has no side and stays.
int32_t psx_ws_screen_x_bound(int32_t imm) {
    int32_t m = psx_ws_x_margin();
    if (m <= 0 || imm == 0) return imm;
    return sat32(imm < 0 ? (int64_t)imm - m : (int64_t)imm + m);
}

// For bounds built by LUI, with whole pixels in the upper half: 320 with margin 53 becomes 373, so
// the register gets 0x01750000.
uint32_t psx_ws_cull_lui_hi(int16_t upper) { return ((uint32_t)psx_ws_screen_x_bound(upper) & 0xFFFFu) << 16; }

// The value has 16 fraction bits, so the margin is scaled by 65536; the product needs 64 bits once
// the margin reaches 32769.
int psx_ws_cull_bltz_hi(int32_t v) {
    int32_t m = psx_ws_x_margin();
    return m <= 0 ? v < 0 : (int64_t)v < -(int64_t)m * 65536;
}

// Scales in proportion to the picture instead of adding the margin: 160 with margin 53 becomes 426
// * 160 / 320 = 213.
int32_t psx_ws_player_x_bound(int32_t v) {
    int32_t m = psx_ws_x_margin();
    if (m <= 0) return v;
    return sat32((2 * (int64_t)m + 320) * v / 320);
}

// v * n / d rounded to nearest, halves away from zero.
static int32_t ws_round_div(int64_t v, int64_t n, int64_t d) {
    if (d <= 0) return (int32_t)v;
    int64_t p = v * n;
    // Integer division cuts toward zero, so a negative product is negated, rounded and negated
    // back: -7 / 2 gives -4, as 7 / 2 gives 4.
    int64_t q = p >= 0 ? (p + d / 2) / d : -((-p + d / 2) / d);
    return sat32(q);
}

// Grows the bound by the configured aspect over 4:3. For 16:9 the factor is 48 / 36, so 3000
// becomes 4000.
int32_t psx_ws_depth_bound(int32_t v) {
    if (psx_ws_x_margin() <= 0 || ws_cfg_den <= 0) return v;
    return ws_round_div(v, 3 * (int64_t)ws_cfg_num, 4 * (int64_t)ws_cfg_den);
}

// The inverse of the depth factor: a smaller x component opens the side plane. At 16:9, 4096
// becomes 3072. With a split-screen local viewport the ratio is the native half width over its
// presented width instead.
int32_t psx_ws_plane_nx(int32_t v) {
    if (psx_ws_x_margin() <= 0) return v;
    int32_t half = 0, present = 0;
    if (ws_local_viewport_layout(nullptr, &half, &present, nullptr) && present > 0)
        return ws_round_div(v, half, present);
    if (ws_cfg_num <= 0) return v;
    return ws_round_div(v, 4 * (int64_t)ws_cfg_den, 3 * (int64_t)ws_cfg_num);
}

// The largest signed value lifts the right-hand clip limit altogether instead of moving it by the
// margin.
int32_t psx_ws_xclip_bound(int32_t v) { return psx_ws_x_margin() <= 0 ? v : INT32_MAX; }

// Only the two exact screen edges move: with width 320 and margin 53, 0 becomes -53 and 320
// becomes 373. Any other x is an inner clip edge and passes unchanged.
int32_t psx_ws_clip_edge_x(int32_t v, int32_t width) {
    int32_t m = psx_ws_x_margin();
    if (m <= 0) return v;
    if (v == 0) return -m;
    if (v == width) return sat32((int64_t)width + m);
    return v;
}

int32_t psx_ws_clip_edge_width(void) { return s_cull.clip_edge_width; }

// While widened, only flags inside the mask still reject: value 1 with mask 0xC is kept, though
// without a margin any nonzero value rejects.
int psx_ws_masked_reject(int32_t value, int32_t mask) {
    if (psx_ws_x_margin() <= 0) return value != 0;
    return (value & mask) != 0;
}

// For a listed site the decision is made anew from value, and taken is ignored; for others taken
// passes through.
int psx_ws_masked_reject_site(uint32_t address, uint32_t instruction, int32_t value, int taken) {
    const MatchSite* s = s_cull.masked.n ? match_find(s_cull.masked, address, instruction) : nullptr;
    return s ? psx_ws_masked_reject(value, s->a) : taken;
}

int psx_ws_cull_keep_result(int vanilla, int keep) {
    if (psx_ws_x_margin() <= 0) return vanilla;
    return keep != 0;
}

// Returns whether the site is listed; the result of the compare goes through out. Without a margin
// that is the vanilla result, so a listed site then changes nothing.
int psx_ws_cull_keep_site(uint32_t address, uint32_t instruction, int vanilla, int* out) {
    const MatchSite* s = s_cull.keep.n ? match_find(s_cull.keep, address, instruction) : nullptr;
    if (!s) return 0;
    if (out) *out = psx_ws_x_margin() > 0 ? s->a : vanilla;
    return 1;
}

// Scales by (h + m) / h, cut toward zero: v = 100, h = 160 and m = 53 give 21300 / 160 = 133. The
// h check also keeps the division from a zero divisor.
int32_t psx_ws_cull_scale(int32_t v, int32_t h) {
    int32_t m = psx_ws_x_margin();
    if (m <= 0 || h <= 0) return v;
    return sat32((int64_t)v * ((int64_t)h + m) / h);
}

int psx_ws_cull_scale_site(uint32_t address, uint32_t instruction, int32_t rs, int32_t rt, int* out) {
    const MatchSite* s = s_cull.scale.n ? match_find(s_cull.scale, address, instruction) : nullptr;
    if (!s) return 0;
    if (s->a)
        rt = psx_ws_cull_scale(rt, s->b);
    else
        rs = psx_ws_cull_scale(rs, s->b);
    // Function code 0x2A is SLT, a signed compare; any other listed word is compared unsigned, as
    // SLTU does.
    int r = (instruction & 0x3Fu) == 0x2A ? rs < rt : (uint32_t)rs < (uint32_t)rt;
    if (out) *out = r;
    return 1;
}

// 0 stays 0 and anything above 1023 becomes 1023, so the widening function sees only 1 to 1023.
// Calls without a margin count as identity and leave both maxima alone; max_vanilla records the
// angle before the limit.
uint32_t psx_ws_angle_widen(uint32_t angle) {
    WsAngleStats& st = s_cull.angle_stats;
    ++st.calls;
    int32_t m = psx_ws_x_margin();
    if (m <= 0) {
        ++st.identity_43;
        return angle;
    }
    uint32_t w;
    if (angle == 0)
        w = 0;
    else if (angle > 1023)
        w = 1023;
    else
        w = (uint32_t)psx_ws_widen_angle_q12((int32_t)angle, m);
    if (angle > st.max_vanilla) st.max_vanilla = angle;
    if (w > st.max_widened) st.max_widened = w;
    return w;
}

int psx_ws_angle_site(uint32_t address, uint32_t instruction, uint32_t* out) {
    const MatchSite* s = s_cull.angle.n ? match_find(s_cull.angle, address, instruction) : nullptr;
    if (!s) return 0;
    // The angle is the instruction's own sign-extended immediate. A negative one turns into a huge
    // unsigned number and ends at the 1023 limit while a margin is in force.
    if (out) *out = psx_ws_angle_widen((uint32_t)simm16(instruction));
    return 1;
}

// Replaces the outcome of a listed sign branch by one based on the native-wide NCLIP sign. Any
// missing condition, including no sign available for this value, returns the guest's own outcome.
int psx_ws_nclip_branch(uint32_t address, uint32_t instruction, int32_t value, int taken) {
    if (s_cull.nclip_n == 0 || psx_ws_x_margin() <= 0 || !gpu_ws_precise_nclip_enabled()) return taken;
    address &= kPhys;
    const NclipSite* site = nullptr;
    for (int32_t i = 0; i < s_cull.nclip_n && !site; ++i)
        if (s_cull.nclip[i].address == address && s_cull.nclip[i].word == instruction) site = &s_cull.nclip[i];
    if (!site) return taken;
    int s = 0;
    int have = site->previous ? gte_nclip_native_wide_previous_sign(value, &s) : gte_nclip_native_wide_sign(value, &s);
    if (!have) return taken;
    int decision;
    // Opcode 7 is BGTZ and 6 is BLEZ. The setter lets in only opcode 1 besides these, where bit 16
    // tells BGEZ from BLTZ.
    switch (instruction >> 26) {
    case 7:
        decision = s > 0;
        break;
    case 6:
        decision = s < 1;
        break;
    default:
        decision = (instruction & 0x10000u) ? s >= 0 : s < 0;
        break;
    }
    // Both sides are reduced to true or false first, as taken may be any nonzero value. The
    // counter rises only when the outcome really changes.
    if ((decision != 0) != (taken != 0)) {
        ++s_cull.rescues;
        return decision;
    }
    return taken;
}

uint64_t gpu_ws_native_wide_nclip_rescues(void) { return s_cull.rescues; }

int psx_ws_is_signed_x_bound_site(uint32_t address, uint32_t instruction) {
    return s_cull.signed_x.n && match_find(s_cull.signed_x, address, instruction) != nullptr;
}

int psx_ws_is_cull_w_imm(int32_t value) {
    for (int32_t i = 0; i < s_cull.w_imm_n; ++i)
        if (s_cull.w_imm[i] == value) return 1;
    return 0;
}

int psx_ws_auto_cull_on(void) { return s_cull.auto_cull; }

// Asks for both a width and a height compare, in either order, since one such constant alone is
// weak evidence. With the default lists SLTI 320 and SLTI 241 qualify together. A value in both
// lists counts as width only.
int psx_ws_func_has_screen_cull(const uint32_t* words, int32_t count) {
    if (!words) return 0;
    bool width = false, height = false;
    for (int32_t i = 0; i < count && !(width && height); ++i) {
        if (!is_slti_or_sltiu(words[i])) continue;
        const int32_t imm = (int32_t)(words[i] & 0xFFFFu);
        if (psx_ws_is_cull_w_imm(imm))
            width = true;
        else if (is_h_imm(imm))
            height = true;
    }
    return width && height;
}

// Recognises the left-edge half of a cull test in two shapes: a BLTZ with a width compare in the
// very next word, or a BLTZ on a sum x + w that is followed by x - w and a width compare.
int psx_ws_cull_bltz_at(const uint32_t* words, int32_t count, int32_t i) {
    if (!words || i < 0 || i >= count) return 0;
    const uint32_t w = words[i];
    if ((w >> 26) != 1 || ((w >> 16) & 31u) != 0) return 0;
    if (i + 1 < count && compare_against_width(words[i + 1])) return 1;
    if (i < 1) return 0;
    const uint32_t add = words[i - 1];
    const uint32_t rs = (w >> 21) & 31u;
    // The word before must be an ADDU whose destination is the register the branch tests;
    // otherwise the sum has no tie to this branch.
    if ((add >> 26) != 0 || (add & 0x3Fu) != 0x21 || ((add >> 11) & 31u) != rs) return 0;
    const uint32_t ars = (add >> 21) & 31u, art = (add >> 16) & 31u;
    // Looks for a SUBU of the same two registers in the same order, up to four words on, then for
    // the compare one or two words after it. Stopping at count - 1 leaves at least one word for
    // that compare.
    for (int32_t k = i + 1; k <= i + 4 && k < count - 1; ++k) {
        const uint32_t s = words[k];
        if ((s >> 26) != 0 || (s & 0x3Fu) != 0x23 || ((s >> 21) & 31u) != ars || ((s >> 16) & 31u) != art) continue;
        for (int32_t j = k + 1; j <= k + 2 && j < count; ++j)
            if (compare_against_width(words[j])) return 1;
    }
    return 0;
}

void gpu_ws_get_angle_stats(WsAngleStats* out) {
    if (out) *out = s_cull.angle_stats;
}

// Nonzero while any site list or automatic switch is in use. It is a cached summary, so code that
// changes one of those inputs has to call ws_interp_hooks_refresh.
int32_t g_ws_interp_hooks = 0;

void ws_interp_hooks_refresh(void) {
    int on = s_cull.masked.n || s_cull.keep.n || s_cull.scale.n || s_cull.angle.n || s_cull.signed_x.n ||
             s_cull.nclip_n || s_cull.auto_cull || ws_auto_backdrop_on || ws_aspect_cone_site_count() ||
             ws_backdrop_site_count() || ws_local_viewport_width_site_count();
    for (int t = 0; t < kTableCount && !on; ++t) on = s_cull.tables[t].n != 0;
    g_ws_interp_hooks = on;
}

}  // extern "C"
