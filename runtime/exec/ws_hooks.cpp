// Widescreen and draw-distance hooks of the interpreter, with the per-site caches of the two
// code heuristics (automatic cull sites, backdrop preload sites) and their backward tracers.
#include "runtime/exec/ws_hooks.h"

#include "runtime/bus/memory.h"
#include "runtime/bus/text_guard.h"
#include "runtime/exec/dispatch_tables.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_sites.h"
#include "runtime/links/mod_links.h"

namespace {

// Drops the top three address bits, so the cached and uncached aliases of an instruction share one
// physical address: 0x80012340 and 0xA0012340 both become 0x00012340.
constexpr uint32_t kPhys = 0x1FFFFFFFu;
// One slot per instruction word of a 32 KB stretch; cache_slot masks with 0x7FFC to match, so
// changing one means changing the other.
constexpr int kCacheSize = 8192;

// Direct-mapped cache record: address, gen and word form the key, verdict and value the result.
// `valid` tells a stored entry from a zero-initialised one, which would otherwise match address 0
// holding word 0 in generation 0.
struct SiteEntry {
    uint32_t address, gen, word;
    uint8_t verdict, valid;
    int16_t value;
};
SiteEntry s_cull_cache[kCacheSize];
SiteEntry s_bltz_cache[kCacheSize];
SiteEntry s_backdrop_cache[kCacheSize];
// Scratch shared by the three caches' scans and overwritten by each load_window call, so a result
// must be taken out before the next load. The largest request is 128 words before pc plus 130 from
// it, 258 in all.
uint32_t s_window[260];

// Sign-extends a 16-bit immediate: 0xFFFC becomes 0xFFFFFFFC, so adding it as unsigned subtracts
// 4.
inline uint32_t sext16(uint32_t w) { return (uint32_t)(int32_t)(int16_t)(w & 0xFFFFu); }
inline uint32_t op_of(uint32_t w) { return w >> 26; }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31u; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31u; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31u; }
inline uint32_t fn_of(uint32_t w) { return w & 0x3Fu; }

inline int32_t sat32(int64_t v) { return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : (int32_t)v); }

// The guest's sum moved by a margin: with no margin it is the guest's own (wrapping) result, with
// one it stops at the ends of the i32 range instead of wrapping to the other side of the screen.
inline uint32_t widened(uint32_t sum, int64_t by) {
    return by == 0 ? sum : (uint32_t)sat32((int64_t)(int32_t)sum + by);
}

// Assembles a little-endian word byte by byte, whatever the host's byte order. The caller must
// keep phys + 3 inside RAM.
inline uint32_t ram_word(uint32_t phys) {
    const uint8_t* ram = memory_get_ram_ptr();
    return (uint32_t)ram[phys] | (uint32_t)ram[phys + 1] << 8 | (uint32_t)ram[phys + 2] << 16 |
           (uint32_t)ram[phys + 3] << 24;
}

// Copies RAM words from max(phys - 512, 0) to before min(phys + after, RAM size); the index of
// phys in the window goes to *index. -1 when pc is not in RAM.
int32_t load_window(uint32_t pc, uint32_t after, int32_t* index) {
    // Aligned down so that the word holding pc falls exactly on a window position.
    const uint32_t phys = pc & kPhys & ~3u;
    const uint32_t size = g_psx_ram_size;
    if (phys >= size) return -1;
    // Near the start of RAM the window is shorter in front, so pc's position varies: phys 0x1000
    // gives index 128, phys 0x40 gives index 16.
    const uint32_t start = phys >= 512 ? phys - 512 : 0;
    const uint32_t end = phys + after < size ? phys + after : size;
    int32_t n = 0;
    for (uint32_t a = start; a < end && n < 260; a += 4) s_window[n++] = ram_word(a);
    *index = (int32_t)((phys - start) / 4);
    return n;
}

// The cache entry for pc when it is still valid for this word and code generation.
SiteEntry* cache_slot(SiteEntry* cache, uint32_t pc) { return &cache[(pc & 0x7FFCu) / 4]; }
// Only pc's own word is compared. A change in the surrounding words, on which the verdict also
// depends, shows up only through the code generation.
bool cache_hit(const SiteEntry* e, uint32_t phys, uint32_t word) {
    return e->valid && e->address == phys && e->gen == g_dirty_ram_code_gen && e->word == word;
}
void cache_store(SiteEntry* e, uint32_t phys, uint32_t word, uint8_t verdict, int16_t value) {
    *e = {phys, g_dirty_ram_code_gen, word, verdict, 1, value};
}
// Yields 0 outside RAM. Such a pc then fails load_window and gets a cached verdict of 0.
uint32_t current_word(uint32_t phys) { return phys + 4 <= g_psx_ram_size ? ram_word(phys) : 0; }

// REGIMM (1) and BEQ, BNE, BLEZ, BGTZ (4 to 7); jumps are tested separately because their targets
// are not relative to their position.
bool is_branch(uint32_t w) { return op_of(w) == 1 || (op_of(w) >= 4 && op_of(w) <= 7); }
bool is_jr_jalr(uint32_t w) { return op_of(w) == 0 && (fn_of(w) == 8 || fn_of(w) == 9); }

// The register an instruction writes, or -1.
int written_register(uint32_t w) {
    const uint32_t op = op_of(w);
    if (op >= 0x08 && op <= 0x0F) return (int)rt_of(w);
    if (op >= 0x20 && op <= 0x26) return (int)rt_of(w);
    if ((op == 0x10 || op == 0x12) && (rs_of(w) == 0 || rs_of(w) == 2)) return (int)rt_of(w);
    if (op == 3) return 31;
    if (op == 0) {
        const uint32_t f = fn_of(w);
        if (f <= 7 || f == 0x10 || f == 0x12 || f == 9 || (f >= 0x20 && f <= 0x2B)) return (int)rd_of(w);
    }
    return -1;
}

// Finds the producer of reg before position cur; -1 when the trace fails. *depth pays for a
// jump across a J's delay slot.
int32_t find_producer(const uint32_t* words, int32_t cur, int32_t lower, uint32_t reg, int32_t* depth) {
    while (cur > lower) {
        if (cur >= 2 && op_of(words[cur - 2]) == 2) {
            // cur follows a J's delay slot: it is reached only by a branch.
            int32_t found = -1, hits = 0;
            // Exactly one earlier branch in the window must target cur; with none or several the
            // path into cur is not known and the trace fails.
            for (int32_t b = lower; b < cur && b >= 0; ++b) {
                if (!is_branch(words[b])) continue;
                if (b + 1 + (int32_t)sext16(words[b]) == cur) {
                    found = b;
                    ++hits;
                }
            }
            if (hits != 1 || *depth <= 1) return -1;
            --*depth;
            // Continues with the branch's delay slot, which runs before the target. With a J at 14
            // and a branch at 10 with offset 5, cur = 16 becomes 12 and word 11 is examined next.
            cur = found + 2;
            if (cur <= lower) return -1;
        }
        const int32_t k = cur - 1;
        const uint32_t w = words[k];
        // A call may destroy any register except the callee-saved s0 to s7 (16 to 23), so only
        // those can be traced across JAL or JALR.
        if (op_of(w) == 3 || (op_of(w) == 0 && fn_of(w) == 9)) {
            if (reg < 16 || reg > 23) return -1;
        }
        if (written_register(w) == (int)reg) return k;
        cur = k;
    }
    return -1;
}

// ADDU or OR with register zero as an operand is a plain register copy.
bool one_zero_operand(uint32_t w) { return rs_of(w) == 0 || rt_of(w) == 0; }

}  // namespace

extern "C" {

void ws_interp_draw_distance_clamp(CPUState* ctx, uint32_t pc, uint32_t word) {
    const PSXDrawDistanceClampSite* s = g_mod_links.psx_draw_distance_clamp_find(pc, word);
    // The site must match both address and instruction word, so other code loaded at the same
    // address is left alone.
    if (!s || !psx_game_address_in_text(pc)) return;
    int32_t& v = *reinterpret_cast<int32_t*>(&ctx->gpr[s->reg & 31u]);
    // Signed and upper-bound only: smaller and negative values pass unchanged.
    if (v > s->maximum) v = s->maximum;
    ctx->gpr[0] = 0;
}

// Resolves reg recursively through its producers: LUI ends the chain, while ORI, ADDIU and
// register copies resolve their source first. LUI 0x6666 followed by ORI 0x6667 gives 0x66666667.
// Each instruction in the chain costs one depth; *out is written only on success.
int psx_ws_bd_constant(const uint32_t* words, int32_t j, int32_t lower, uint32_t reg, int32_t depth, uint32_t* out) {
    if (reg == 0) {
        *out = 0;
        return 1;
    }
    if (depth <= 0) return 0;
    const int32_t k = find_producer(words, j, lower, reg, &depth);
    if (k < 0) return 0;
    const uint32_t w = words[k];
    uint32_t v = 0;
    switch (op_of(w)) {
    case 0x0F:
        *out = (w & 0xFFFFu) << 16;
        return 1;
    case 0x0D:
        if (!psx_ws_bd_constant(words, k, lower, rs_of(w), depth - 1, &v)) return 0;
        *out = v | (w & 0xFFFFu);
        return 1;
    case 0x09:
        if (!psx_ws_bd_constant(words, k, lower, rs_of(w), depth - 1, &v)) return 0;
        *out = v + sext16(w);
        return 1;
    case 0x00:
        if ((fn_of(w) == 0x21 || fn_of(w) == 0x25) && one_zero_operand(w)) {
            const uint32_t other = rs_of(w) == 0 ? rt_of(w) : rs_of(w);
            if (!psx_ws_bd_constant(words, k, lower, other, depth - 1, &v)) return 0;
            *out = v;
            return 1;
        }
        return 0;
    default:
        return 0;
    }
}

// Follows reg back through additions, subtractions and copies to a halfword load, LH or LHU, whose
// resolved address is 0x1F800176. Offsets added on the way are ignored: the answer says where the
// value came from, not what it is.
int psx_ws_bd_camera(const uint32_t* words, int32_t j, int32_t lower, uint32_t reg, int32_t depth) {
    if (reg == 0 || depth <= 0) return 0;
    const int32_t k = find_producer(words, j, lower, reg, &depth);
    if (k < 0) return 0;
    const uint32_t w = words[k];
    const uint32_t op = op_of(w);
    if (op == 0x21 || op == 0x25) {
        uint32_t c = 0;
        // The base register must itself resolve to a constant; for example base 0x1F800000 with
        // offset 0x176 matches.
        return psx_ws_bd_constant(words, k, lower, rs_of(w), 4, &c) && c + sext16(w) == 0x1F800176u;
    }
    if (op == 0x08 || op == 0x09) return rs_of(w) != 0 && psx_ws_bd_camera(words, k, lower, rs_of(w), depth - 1);
    if (op == 0) {
        const uint32_t f = fn_of(w);
        if (f == 0x21 || f == 0x23 || (f == 0x25 && one_zero_operand(w))) {
            if (psx_ws_bd_camera(words, k, lower, rs_of(w), depth - 1)) return 1;
            // SUBU is followed through its first operand only, because a subtracted camera value
            // would move the opposite way.
            return f != 0x23 && psx_ws_bd_camera(words, k, lower, rt_of(w), depth - 1);
        }
    }
    return 0;
}

// Looks for camera * 0x66666667, its high word shifted right by 5, then two results derived from
// that quotient with different offsets. The product divided by 2^37 is a division by 80: 800 gives
// 10. The two deriving instructions become the sites.
int32_t ws_backdrop_classify(const uint32_t* words, int32_t n, WsBackdropRecord* out, int32_t capacity) {
    int32_t count = 0;
    for (int32_t j = 0; j + 1 < n; ++j) {
        const uint32_t m = words[j];
        if (op_of(m) != 0 || fn_of(m) != 0x18 || rs_of(m) == rt_of(m)) continue;
        const int32_t lower = j > 48 ? j - 48 : 0;
        bool traced = false;
        // MULT is commutative, so the constant may be in either operand.
        for (int order = 0; order < 2 && !traced; ++order) {
            const uint32_t c = order == 0 ? rs_of(m) : rt_of(m), cam = order == 0 ? rt_of(m) : rs_of(m);
            uint32_t v = 0;
            traced = psx_ws_bd_constant(words, j, lower, c, 4, &v) && v == 0x66666667u &&
                     psx_ws_bd_camera(words, j, lower, cam, 8);
        }
        if (!traced) continue;
        // MFHI then SRA 5 of its register.
        int32_t sra = -1;
        int mfhi = -1;
        // At most 16 words after the MULT are searched, and a jump or branch ends the search, so
        // MFHI and SRA must lie in the same straight run of code.
        const int32_t end2 = j + 17 < n ? j + 17 : n;
        for (int32_t k = j + 1; k < end2; ++k) {
            const uint32_t w = words[k];
            if (op_of(w) == 2 || op_of(w) == 3 || is_branch(w) || is_jr_jalr(w)) break;
            if (op_of(w) == 0 && fn_of(w) == 0x10) mfhi = (int)rd_of(w);
            if (op_of(w) == 0 && fn_of(w) == 0x03 && ((w >> 6) & 31u) == 5 && (int)rt_of(w) == mfhi) {
                sra = k;
                break;
            }
        }
        if (sra < 0) continue;
        // The register holding the quotient at the current scan position; it changes when a sum or
        // difference carries the value on.
        uint32_t tracked = rd_of(words[sra]);
        int32_t end = sra + 9 < n ? sra + 9 : n;
        int32_t site_pos[2] = {-1, -1}, site_imm[2] = {0, 0};
        int sites = 0;
        int first_dest = -1;
        bool abandon = false;
        for (int32_t k = sra + 1; k < end && sites < 2 && !abandon; ++k) {
            const uint32_t w = words[k];
            const uint32_t op = op_of(w), f = fn_of(w);
            if (op == 2) {
                // The J's delay slot still executes, so the scan is cut to end just after it.
                if (k + 2 < end) end = k + 2;
                continue;
            }
            if (op == 3 || is_branch(w) || is_jr_jalr(w)) break;
            const bool addu_or = op == 0 && (f == 0x21 || f == 0x25);
            const bool move = addu_or && one_zero_operand(w) && (rs_of(w) != 0 || rt_of(w) != 0) &&
                              (rs_of(w) == 0 ? rt_of(w) : rs_of(w)) == tracked;
            const bool addi = (op == 0x08 || op == 0x09) && rs_of(w) == tracked;
            if (move || addi) {
                const int dest = move ? (int)rd_of(w) : (int)rt_of(w);
                // A copy onto itself cannot be a site.
                if (move && dest == (int)tracked) break;
                if (sites == 0) {
                    // An ADDI or ADDIU that changes the quotient in place before a first site
                    // exists leaves nothing to compare a second offset with.
                    if (dest == (int)tracked) {
                        abandon = true;
                        break;
                    }
                    site_pos[0] = k;
                    site_imm[0] = move ? 0 : (int32_t)sext16(w);
                    first_dest = dest;
                    sites = 1;
                    // SLL t,t,16 / BGEZ t,+3 / ADDIU t,d,imm / ADDU d,zero,zero / ADDIU t,d,imm
                    if (move && k + 6 < n) {
                        const uint32_t t = tracked, d = (uint32_t)dest;
                        const uint32_t* q = &words[k + 1];
                        const bool idiom = q[0] == ((t << 16) | (t << 11) | (16u << 6)) &&
                                           q[1] == (0x04000000u | (t << 21) | (1u << 16) | 3u) && op_of(q[2]) == 0x09 &&
                                           rs_of(q[2]) == d && rt_of(q[2]) == t && q[3] == ((d << 11) | 0x21u) &&
                                           q[4] == q[2];
                        // This sequence tests the sign of the low halfword and zeroes d when it is
                        // negative. Its SLL writes the tracked register and would end the scan, so
                        // k jumps to its last word and the search gets eight more words behind it.
                        if (idiom) {
                            end = k + 14 < n ? k + 14 : n;
                            k += 5;
                        }
                    }
                    continue;
                }
                // A repeated copy into the first site's register is harmless, but an offset one
                // replaces the first result, so the pair is given up.
                if (dest == first_dest) {
                    if (move) continue;
                    break;
                }
                site_pos[1] = k;
                site_imm[1] = move ? 0 : (int32_t)sext16(w);
                sites = 2;
                break;
            }
            const bool subu_addu2 = op == 0 && (f == 0x23 || (f == 0x21 && rs_of(w) != 0 && rt_of(w) != 0));
            // A sum or difference before the first site, such as the sign correction of a signed
            // division, passes tracking to its result. After the first site it would make the two
            // offsets incomparable, so the scan stops.
            if (subu_addu2 && (rs_of(w) == tracked || rt_of(w) == tracked)) {
                if (sites) break;
                tracked = rd_of(w);
                continue;
            }
            // From here the register no longer holds the quotient or the first result, so later
            // uses must not be matched.
            if (op == 0 && ((int)rd_of(w) == (int)tracked || (int)rd_of(w) == first_dest)) break;
            if (op >= 0x08 && op <= 0x0F && ((int)rt_of(w) == (int)tracked || (int)rt_of(w) == first_dest)) break;
        }
        if (abandon || sites < 2 || site_imm[0] == site_imm[1]) continue;
        // Distance between the two offsets. With -1 and 5 both records get value 6; the site
        // adding -1 is kind 1 and the one adding 5 is kind 2.
        const int32_t value = site_imm[0] > site_imm[1] ? site_imm[0] - site_imm[1] : site_imm[1] - site_imm[0];
        for (int s = 0; s < 2 && count < capacity; ++s) {
            bool dup = false;
            // Several multiplies can lead to the same instruction; the first record stands.
            for (int32_t r = 0; r < count; ++r) dup = dup || out[r].position == site_pos[s];
            if (dup) continue;
            out[count++] = {site_pos[s], site_imm[s] > site_imm[1 - s] ? 2 : 1, value};
        }
    }
    return count;
}

// Cached screen-cull verdict for pc; with `bltz`, also that pc is a BLTZ cull test.
static int cull_verdict(SiteEntry* cache, uint32_t pc, bool bltz) {
    const uint32_t phys = pc & kPhys;
    SiteEntry* e = cache_slot(cache, phys);
    const uint32_t word = current_word(phys);
    if (cache_hit(e, phys, word)) return e->verdict;
    int32_t index = 0;
    int32_t n = load_window(phys, 516, &index);
    // 128 words before pc plus 129 from it; near either end of RAM there are fewer.
    if (n > 257) n = 257;
    const int v =
        n > 0 && psx_ws_func_has_screen_cull(s_window, n) && (!bltz || psx_ws_cull_bltz_at(s_window, n, index));
    cache_store(e, phys, word, (uint8_t)v, 0);
    return v;
}

int ws_cull_site(uint32_t pc) { return cull_verdict(s_cull_cache, pc, false); }
int ws_cull_bltz_site(uint32_t pc) { return cull_verdict(s_bltz_cache, pc, true); }

int ws_backdrop_site_kind(uint32_t pc, int32_t* value) {
    const uint32_t phys = pc & kPhys;
    SiteEntry* e = cache_slot(s_backdrop_cache, phys);
    const uint32_t word = current_word(phys);
    if (!cache_hit(e, phys, word)) {
        int32_t index = 0;
        const int32_t n = load_window(phys, 520, &index);
        WsBackdropRecord rec[32];
        // The whole window is classified, but only the record at pc's own position is kept; other
        // sites are classified when they are reached.
        const int32_t count = n > 0 ? ws_backdrop_classify(s_window, n > 258 ? 258 : n, rec, 32) : 0;
        uint8_t kind = 0;
        int16_t v = 0;
        for (int32_t i = 0; i < count; ++i)
            if (rec[i].position == index) {
                kind = (uint8_t)rec[i].kind;
                v = (int16_t)rec[i].value;
            }
        cache_store(e, phys, word, kind, v);
    }
    if (value) *value = e->value;
    return e->verdict;
}

int32_t ws_clip_edge_load(uint32_t pc, int32_t value) {
    if (!psx_ws_is_cull_clip_edge_x_load_site(pc)) return value;
    return psx_ws_clip_edge_x(value, psx_ws_clip_edge_width());
}

// Backdrop preload: the instruction's result becomes the widened preload value.
static int backdrop_value_hook(CPUState* ctx, uint32_t pc, uint32_t w) {
    const uint32_t op = op_of(w);
    const bool special = op == 0 && (fn_of(w) == 0x21 || fn_of(w) == 0x25);
    // Tests the opcode first, since the classifier only reports ADDI, ADDIU, ADDU and OR; other
    // instructions never cost a cache lookup.
    if (!(op == 0x08 || op == 0x09 || special) || !psx_ws_backdrop_preload()) return 0;
    int32_t value = 0;
    const int kind = ws_backdrop_site_kind(pc, &value);
    if (kind == 0) return 0;
    uint32_t* g = ctx->gpr;
    uint32_t dest, source;
    if (special) {
        dest = rd_of(w);
        // Register sites are copies with one zero operand, so the source is whichever operand is
        // not register zero.
        source = rt_of(w) != 0 ? g[rt_of(w)] : g[rs_of(w)];
    } else {
        dest = rt_of(w);
        source = g[rs_of(w)] + sext16(w);
    }
    g_ws_bd_from_interp = 1;
    const int32_t result = psx_ws_backdrop_value(source, kind == 2, value);
    const int32_t extent = (int16_t)(g[23] & 0xFFFFu);
    uint32_t cam_word = 0, count_word = 0;
    // The aligned word is read and its upper half taken, which is the halfword at 0x1F800176 that
    // psx_ws_bd_camera traces.
    psx_peek_word(0x1F800174u, &cam_word);
    const uint32_t count_at = g[16] + 3;
    psx_peek_word(count_at & ~3u, &count_word);
    // Picks one byte out of the aligned word: an address ending in 3 shifts by 24, one ending in 0
    // by 0.
    const int32_t count = (int32_t)((count_word >> ((count_at & 3u) * 8)) & 0xFFu);
    psx_ws_backdrop_ring_note(pc, kind, value, (int32_t)source, result, extent, (int32_t)(int16_t)(cam_word >> 16),
                              count, g[20], g[16]);
    // Outside 1 to 256 the published range keeps its earlier bounds. Inside it, the word at g[20]
    // + 4 * extent is an offset from g[20]: 0x2000 with g[20] = 0x80100000 gives an upper bound of
    // 0x80102400.
    if (extent >= 1 && extent <= 256) {
        uint32_t entry = 0;
        psx_peek_word(g[20] + 4u * (uint32_t)extent, &entry);
        g_ws_backdrop_lo = g[20];
        g_ws_backdrop_hi = entry + g[20] + 0x400u;
    }
    // Written last because dest may be one of the registers read above, such as 16, 20 or 23.
    g[dest] = (uint32_t)result;
    g[0] = 0;
    return 1;
}

// Computes the replacement result by opcode and writes it at the common exit. Each path returning
// 0 leaves the registers untouched, so the interpreter can still run the instruction from its
// original operands. Where several site kinds could match, the first test wins.
int ws_interp_exec(CPUState* ctx, uint32_t pc, uint32_t w) {
    if (backdrop_value_hook(ctx, pc, w)) return 1;
    uint32_t* g = ctx->gpr;
    const uint32_t op = op_of(w), rs = rs_of(w), rt = rt_of(w);
    const uint32_t a = g[rs], imm = w & 0xFFFFu, simm = sext16(w);
    uint32_t result = 0, dest = rt;
    int r = 0, out = 0;
    switch (op) {
    case 0x08:
    case 0x09: {
        uint32_t angle = 0;
        if (psx_ws_angle_site(pc, w, &angle)) {
            result = angle;
        } else if (op == 0x09 && rs == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(pc, w)) {
            result = (uint32_t)psx_ws_screen_x_bound((int32_t)simm);
        } else if (psx_ws_is_cull_bias_lower_site(pc)) {
            // With a margin of 40 and a guest sum of 10, a lower site yields -30 and the other
            // bias site below yields 50.
            result = widened(a + simm, -(int64_t)psx_ws_activation_margin());
        } else if (psx_ws_is_cull_bias_site(pc)) {
            result = widened(a + simm, (int64_t)psx_ws_activation_margin());
        } else {
            return 0;
        }
        break;
    }
    case 0x0D:
        if (rs != 0 || rt == 0 || !psx_ws_is_signed_x_bound_site(pc, w)) return 0;
        // ORI zero-extends its immediate, unlike ADDIU above: 0xFFFF is passed as 65535, not -1.
        result = (uint32_t)psx_ws_screen_x_bound((int32_t)imm);
        break;
    case 0x0F:
        if (!psx_ws_is_signed_x_bound_site(pc, w)) return 0;
        result = (uint32_t)psx_ws_player_x_bound((int32_t)(imm << 16));
        break;
    case 0x0A:
        // The guest's own outcome is computed first because the cone and keep tests take it as
        // input.
        r = (int32_t)a < (int32_t)simm;
        if (psx_ws_aspect_cone_site(ctx, pc, w, r, &out) || psx_ws_cull_keep_site(pc, w, r, &out))
            r = out;
        else if (psx_ws_is_cull_depth_site(pc))
            r = (int32_t)a < psx_ws_depth_bound((int32_t)simm);
        else if (psx_ws_is_cull_slti_lower_site(pc))
            r = psx_ws_cull_slti_lower((int32_t)a, w);
        else if (psx_ws_is_cull_slti_site(pc) ||
                 (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm((int32_t)imm) && ws_cull_site(pc)))
            r = psx_ws_cull_slti((int32_t)a, (int32_t)imm);
        else
            return 0;
        result = (uint32_t)r;
        break;
    case 0x0B:
        // SLTIU sign-extends its immediate and then compares unsigned, so 0xFFFF means 0xFFFFFFFF.
        r = a < simm;
        if (psx_ws_cull_keep_site(pc, w, r, &out))
            r = out;
        else if (psx_ws_is_cull_depth_site(pc))
            r = a < (uint32_t)psx_ws_depth_bound((int32_t)simm);
        else if (psx_ws_is_cull_vxrange_site(pc))
            r = psx_ws_cull_vxrange(a, w);
        else if (psx_ws_is_cull_range_site(pc))
            r = (uint64_t)a < (uint64_t)simm + 2 * (uint64_t)psx_ws_activation_margin();  // 64 bits: no wrap
        else if (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm((int32_t)imm) && ws_cull_site(pc))
            r = psx_ws_cull_sltiu((int32_t)a, imm);
        else
            return 0;
        result = (uint32_t)r;
        break;
    case 0x00: {
        const uint32_t f = fn_of(w), b = g[rt];
        // Register-form instructions write rd, not the rt assumed at the top.
        dest = rd_of(w);
        if (f == 0x2A) {
            r = (int32_t)a < (int32_t)b;
            if (psx_ws_cull_scale_site(pc, w, (int32_t)a, (int32_t)b, &out) ||
                psx_ws_aspect_cone_site(ctx, pc, w, r, &out) || psx_ws_cull_keep_site(pc, w, r, &out))
                result = (uint32_t)out;
            else
                return 0;
        } else if (f == 0x2B) {
            r = a < b;
            if (psx_ws_cull_scale_site(pc, w, (int32_t)a, (int32_t)b, &out) || psx_ws_cull_keep_site(pc, w, r, &out))
                result = (uint32_t)out;
            else
                return 0;
        } else if ((f == 0x22 || f == 0x23) && rs == 0 && psx_ws_is_cull_negsub_site(pc)) {
            // Only a positive margin lowers the negated value: b = 160 with margin 53 gives -213,
            // while a margin of 0 or less leaves -160.
            const int32_t m = psx_ws_x_margin();
            result = widened(0u - b, m > 0 ? -(int64_t)m : 0);
        } else {
            return 0;
        }
        break;
    }
    default:
        return 0;
    }
    g[dest] = result;
    // dest may be register zero, which must keep reading as 0.
    g[0] = 0;
    return 1;
}

// Returns the final decision only; registers and pc are left to the caller. The cull tests may
// replace the outcome first, the keep site may then cancel a taken branch, and the last filter
// sees the result of both.
int ws_interp_branch(CPUState* ctx, uint32_t pc, uint32_t w, int taken) {
    const uint32_t op = op_of(w);
    const int32_t v = (int32_t)ctx->gpr[rs_of(w)];
    const bool regimm = op == 1;
    const uint32_t rt = rt_of(w);
    if (regimm && rt == 0) {
        // Listed sites are tested first; the cached code scan runs only when automatic culling is
        // on.
        if (psx_ws_is_cull_bltz_site(pc) || (psx_ws_auto_cull_on() && ws_cull_bltz_site(pc)))
            taken = psx_ws_cull_bltz(v);
    } else if (regimm && rt == 1) {
        if (psx_ws_is_cull_bgez_site(pc)) taken = psx_ws_cull_bgez(v);
    }
    // Applies to every branch opcode, BEQ included, but only while there is extra width to show.
    if (taken && psx_ws_is_cull_branch_keep_site(pc) && psx_ws_x_margin() > 0) taken = 0;
    if (op == 5) return psx_ws_masked_reject_site(pc, w, v, taken);
    if (regimm || op == 6 || op == 7) return psx_ws_nclip_branch(pc, w, v, taken);
    return taken;
}

uint32_t ws_interp_load(uint32_t pc, uint32_t w, uint32_t value) {
    // The three word-sized site kinds apply to LW alone. An LW matching none of them still reaches
    // the clip-edge test, as LH and LHU do.
    if (op_of(w) == 0x23) {
        if (psx_ws_is_local_viewport_width_site(pc)) return (uint32_t)psx_ws_local_viewport_width((int32_t)value);
        if (psx_ws_is_cull_plane_nx_site(pc)) return (uint32_t)psx_ws_plane_nx((int32_t)value);
        if (psx_ws_is_cull_xclip_load_site(pc)) return (uint32_t)psx_ws_xclip_bound((int32_t)value);
    }
    return (uint32_t)ws_clip_edge_load(pc, (int32_t)value);
}

uint32_t ws_interp_store_half(uint32_t pc, uint32_t value) {
    if (!psx_ws_is_backdrop_site(pc)) return value;
    // Only the low halfword is stored, so it is sign-extended before adjustment: 0xFFF0 is passed
    // as -16.
    return (uint32_t)psx_ws_backdrop_x((int16_t)(value & 0xFFFFu));
}

}  // extern "C"
