// The aspect-cone test: at a guest's cone-visibility compare, keep objects inside a cone widened
// by the margin, keep recently visible ones a little longer, and refuse extra objects when
// their render queue is nearly full.
#include <cstring>

#include "runtime/bus/cpu_state.h"
#include "runtime/bus/memory.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_sites.h"
#include "runtime/links/diag_links.h"

namespace {

constexpr int32_t kSites = 256;
// The table is probed eight slots at a time with the index taken modulo this size, so a probe that
// starts near the end wraps round to slot 0.
constexpr uint32_t kSlots = 512;
constexpr uint32_t kStaleFrames = 120;

struct ConeSite {
    uint32_t address;
    int32_t word, threshold;
    uint8_t obj, x, y, z, type_check;
    WsConeCounters c;
};
struct Hyst {
    uint32_t site, object, frame;
    uint8_t visible;
};
struct ConeState {
    ConeSite sites[kSites];
    int32_t n;
    uint64_t seen[64];  // a bit per site word address modulo 4096
    uint32_t forward;
    int32_t type_offset, hysteresis, reserve;
    WsConeQueue queues[3];
    Hyst table[kSlots];
    // Set by a test made with a positive margin. The first test after the margin falls to zero
    // clears it together with the table, so the memset does not run again on every later call.
    int wide_latched;
    WsConeCounters total;
    uint32_t highwater[3];
};
ConeState s_cone;

uint32_t now() { return (uint32_t)s_frame_count; }

// Bit 1 of the address picks the half of the aligned word, so an address ending in 2 takes the
// upper 16 bits. Callers holding an unsigned count mask the result with 0xFFFF to undo the sign
// extension.
int32_t peek_s16(uint32_t address) {
    uint32_t w = 0;
    psx_peek_word(address & ~3u, &w);
    return (int16_t)((w >> ((address & 2u) * 8)) & 0xFFFFu);
}

uint32_t peek_u8(uint32_t address) {
    uint32_t w = 0;
    psx_peek_word(address & ~3u, &w);
    return (w >> ((address & 3u) * 8)) & 0xFFu;
}

void count(ConeSite& s, uint64_t WsConeCounters::*field) {
    ++(s.c.*field);
    ++(s_cone.total.*field);
}

// Finds or claims the entry for a site and object pair within eight probes. Object 0 marks a free
// slot, so a null object never matches and gets a fresh entry on each call. A new entry starts
// with visible at 0, which denies it the hysteresis band until some test has kept it.
Hyst& hysteresis_entry(uint32_t site, uint32_t object) {
    const uint32_t frame = now();
    const uint32_t hash = ((object >> 2) * 433u) ^ ((site >> 2) * 119u);
    Hyst* chosen = nullptr;
    Hyst* oldest = nullptr;
    for (uint32_t i = 0; i < 8; ++i) {
        Hyst& h = s_cone.table[(hash + i) % kSlots];
        if (h.object != 0 && h.site == site && h.object == object) {
            h.frame = frame;
            return h;
        }
        // The loop goes on after finding a reusable slot, because the matching entry may sit
        // further along and claiming early would duplicate it. The unsigned difference gives the
        // right age even across a wrap of the frame counter.
        if (!chosen && (h.object == 0 || frame - h.frame > kStaleFrames)) chosen = &h;
        if (!oldest || h.frame < oldest->frame) oldest = &h;
    }
    // With all eight slots live, the one with the smallest frame stamp is evicted and its object
    // loses its remembered visibility.
    Hyst& h = chosen ? *chosen : *oldest;
    h = {site, object, frame, 0};
    return h;
}

}  // namespace

extern "C" {

// Replaces the whole setup and drops history, counters and high-water marks. Null arrays fall back
// to zeros, except that the type check defaults to on. The site count is stored last, just before
// the hooks are refreshed.
void gpu_ws_set_aspect_cone(const uint32_t* addresses, const int32_t* words, const int32_t* thresholds,
                            const int32_t* obj_regs, const int32_t* x_regs, const int32_t* y_regs,
                            const int32_t* z_regs, const int32_t* type_checks, int32_t count, uint32_t forward_address,
                            int32_t type_offset, int32_t hysteresis_pixels, int32_t queue_reserve,
                            const WsConeQueue* queues) {
    s_cone.n = 0;
    std::memset(s_cone.sites, 0, sizeof s_cone.sites);
    std::memset(s_cone.seen, 0, sizeof s_cone.seen);
    int32_t n = count < 0 ? 0 : (count > kSites ? kSites : count);
    if (!addresses) n = 0;
    for (int32_t i = 0; i < n; ++i) {
        ConeSite& s = s_cone.sites[i];
        s.address = addresses[i] & 0x1FFFFFFFu;
        s.word = words ? words[i] : 0;
        s.threshold = thresholds ? thresholds[i] : 0;
        // The mask keeps each register number within the 32 general registers that the site
        // handler indexes.
        s.obj = (uint8_t)((obj_regs ? obj_regs[i] : 0) & 31);
        s.x = (uint8_t)((x_regs ? x_regs[i] : 0) & 31);
        s.y = (uint8_t)((y_regs ? y_regs[i] : 0) & 31);
        s.z = (uint8_t)((z_regs ? z_regs[i] : 0) & 31);
        s.type_check = type_checks ? type_checks[i] != 0 : 1;
        const uint32_t bit = (s.address >> 2) & 4095u;
        s_cone.seen[bit >> 6] |= 1ull << (bit & 63);
    }
    s_cone.forward = forward_address;
    s_cone.type_offset = type_offset;
    s_cone.hysteresis = hysteresis_pixels;
    s_cone.reserve = queue_reserve;
    for (int q = 0; q < 3; ++q) s_cone.queues[q] = queues ? queues[q] : WsConeQueue{0, 0, 0};
    std::memset(s_cone.table, 0, sizeof s_cone.table);
    s_cone.wide_latched = 0;
    s_cone.total = {};
    std::memset(s_cone.highwater, 0, sizeof s_cone.highwater);
    s_cone.n = n;
    ws_interp_hooks_refresh();
}

int32_t ws_aspect_cone_site_count(void) { return s_cone.n; }

// Returns 0 to keep the object and 1 to reject it, and `vanilla` uses the same sense. Tests run
// from narrow to wide: the guest's own verdict, the inner cone, the full margin, then the
// hysteresis band. Only objects that needed one of the last two face the queue limit.
int psx_ws_aspect_cone_result(uint32_t address, int vanilla, uint32_t object, int32_t x, int32_t y, int32_t z) {
    address &= 0x1FFFFFFFu;
    ConeSite* site = nullptr;
    for (int32_t i = 0; i < s_cone.n && !site; ++i)
        if (s_cone.sites[i].address == address) site = &s_cone.sites[i];
    if (!site) return vanilla;
    ConeSite& s = *site;
    count(s, &WsConeCounters::calls);
    const int32_t m = psx_ws_x_margin();
    if (m <= 0) {
        count(s, &WsConeCounters::identity_43);
        // History from the wide view is forgotten here, so an object seen long ago cannot claim
        // hysteresis when the margin becomes positive again.
        if (s_cone.wide_latched) {
            std::memset(s_cone.table, 0, sizeof s_cone.table);
            s_cone.wide_latched = 0;
        }
        return vanilla;
    }
    s_cone.wide_latched = 1;
    for (int q = 0; q < 3; ++q) {
        if (!s_cone.queues[q].count_address) continue;
        const uint32_t c = (uint32_t)(peek_s16(s_cone.queues[q].count_address) & 0xFFFF);
        if (c > s_cone.highwater[q]) s_cone.highwater[q] = c;
    }
    // Looked up before the guest's verdict is used, so that objects the guest keeps are also
    // remembered as visible and get the hysteresis band once they leave its cone.
    Hyst& h = hysteresis_entry(s.address, object);
    if (!vanilla) {
        h.visible = 1;
        count(s, &WsConeCounters::vanilla_keep);
        return 0;
    }
    const int32_t fx = peek_s16(s_cone.forward), fy = peek_s16(s_cone.forward + 2), fz = peek_s16(s_cone.forward + 4);
    const int32_t guard = ws_cull_guard_pixels;
    // With a margin of 60, a guard of 16 and a hysteresis of 8, the three cones use 44, 60 and 68.
    const int32_t inner = m - guard > 0 ? m - guard : 0;
    if (psx_ws_aspect_cone_contains(x, y, z, fx, fy, fz, s.threshold, inner)) {
        h.visible = 1;
        count(s, &WsConeCounters::visible_keep);
        return 0;
    }
    const bool guard_ok = psx_ws_aspect_cone_contains(x, y, z, fx, fy, fz, s.threshold, m) != 0;
    int64_t wide = (int64_t)m + s_cone.hysteresis;
    if (wide > INT32_MAX) wide = INT32_MAX;
    // The widest cone only prolongs visibility. An object rejected once has its flag cleared and
    // must come back inside the plain margin to be kept.
    const bool hyst_ok =
        !guard_ok && h.visible && psx_ws_aspect_cone_contains(x, y, z, fx, fy, fz, s.threshold, (int32_t)wide);
    if (!guard_ok && !hyst_ok) {
        h.visible = 0;
        count(s, &WsConeCounters::outside_reject);
        return 1;
    }
    if (s.type_check) {
        bool reject = object == 0;
        if (!reject) {
            const uint32_t t = peek_u8(object + (uint32_t)s_cone.type_offset);
            // A type above 31 has no bit in the masks, and shifting by it would be undefined, so
            // it skips the queues and is kept. Otherwise the first queue whose mask holds the type
            // decides alone.
            for (int q = 0; q < 3 && t <= 31; ++q) {
                const WsConeQueue& qu = s_cone.queues[q];
                if (!(qu.type_mask & (1u << t))) continue;
                // A capacity of 100 with a reserve of 20 refuses extra objects from a count of 80
                // on. A reserve at or above the capacity gives a limit of 0, which refuses them at
                // any count.
                const int32_t limit = qu.capacity - s_cone.reserve > 0 ? qu.capacity - s_cone.reserve : 0;
                if (qu.capacity > 0 && qu.count_address && (int32_t)(peek_s16(qu.count_address) & 0xFFFF) >= limit)
                    reject = true;
                break;
            }
        }
        if (reject) {
            h.visible = 0;
            count(s, &WsConeCounters::queue_reject);
            return 1;
        }
    }
    h.visible = 1;
    count(s, guard_ok ? &WsConeCounters::guard_keep : &WsConeCounters::hysteresis_keep);
    return 0;
}

// Returns 1 when the address is a configured site, with the verdict in `out`, and 0 when the
// caller's own result stands.
int psx_ws_aspect_cone_site(const CPUState* ctx, uint32_t address, uint32_t instruction, int vanilla, int* out) {
    if (s_cone.n == 0) return 0;
    const uint32_t phys = address & 0x1FFFFFFFu;
    // Addresses 0x4000 bytes apart share a bit, so a clear bit rules a site out cheaply while a
    // set one still needs the exact search below.
    const uint32_t bit = (phys >> 2) & 4095u;
    if (!((s_cone.seen[bit >> 6] >> (bit & 63)) & 1u)) return 0;
    for (int32_t i = 0; i < s_cone.n; ++i) {
        const ConeSite& s = s_cone.sites[i];
        // The instruction word must match too, so different code loaded at the same address is not
        // taken for the site. An instruction of 0 skips that check.
        if (s.address != phys || (instruction != 0 && (uint32_t)s.word != instruction)) continue;
        const uint32_t* g = ctx->gpr;
        const int r = psx_ws_aspect_cone_result(address, vanilla, g[s.obj], (int16_t)(g[s.x] & 0xFFFFu),
                                                (int16_t)(g[s.y] & 0xFFFFu), (int16_t)(g[s.z] & 0xFFFFu));
        if (out) *out = r;
        return 1;
    }
    return 0;
}

void gpu_ws_get_aspect_cone_stats(WsConeCounters* out, uint32_t queue_highwater[3]) {
    if (out) *out = s_cone.total;
    if (queue_highwater) std::memcpy(queue_highwater, s_cone.highwater, sizeof s_cone.highwater);
}

// `out` must hold 18 words: the KSEG0 address in word 0, then eight 64-bit counters from word 2
// on. Word 1 is not written.
int gpu_ws_get_aspect_cone_site_debug(uint32_t address, uint32_t* out) {
    if (!out) return 0;
    address &= 0x1FFFFFFFu;
    for (int32_t i = 0; i < s_cone.n; ++i) {
        const ConeSite& s = s_cone.sites[i];
        if (s.address != address) continue;
        out[0] = address | 0x80000000u;
        const uint64_t v[8] = {s.c.calls,      s.c.identity_43,     s.c.vanilla_keep,   s.c.visible_keep,
                               s.c.guard_keep, s.c.hysteresis_keep, s.c.outside_reject, s.c.queue_reject};
        std::memcpy(out + 2, v, sizeof v);
        return 1;
    }
    return 0;
}

}  // extern "C"
