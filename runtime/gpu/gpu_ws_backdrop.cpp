// Backdrop hooks: the x a game stores for its backdrop is stretched with the picture, and the
// values with which it preloads backdrop data are extended so the revealed columns get filled.
// Every preload value is noted in a ring for diagnosis.
#include <cstdio>
#include <cstring>

#include "runtime/gpu/gpu_display.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_link.h"
#include "runtime/gpu/gpu_ws_sites.h"
#include "runtime/links/diag_links.h"

// Selects how preload values are extended: zero or more is a fixed amount, -2 scales with the
// current margin, and other negative values go straight to the limits 0 and 32767.
int32_t g_ws_bd_margin = 0;
// One-shot flag: the next psx_ws_backdrop_value call clears it and, if it was set, leaves the ring
// note out.
int32_t g_ws_bd_from_interp = 0;
uint32_t g_ws_backdrop_lo = 0, g_ws_backdrop_hi = 0;
int32_t ws_auto_backdrop_on = 0;

namespace {

constexpr uint32_t kRing = 512;

struct RingEntry {
    int32_t frame, pc, input, final_value, base, display_list, kind, magnitude, extent, camera, count;
};
static_assert(sizeof(RingEntry) == 44);

struct BackdropState {
    uint32_t sites[16];
    int32_t site_n;
    RingEntry ring[kRing];
    uint32_t seq;
};
BackdropState s_bd;

// Centre and half-picture width of the stretch: the local layout's, else the display's.
void picture_centre(int32_t* centre, int32_t* width) {
    int32_t base = 0, half = 0;
    int32_t w;
    if (ws_local_viewport_layout(&base, &half, nullptr, nullptr) && half > 0) {
        w = half;
    } else {
        // The layout may write its out values even when it returns false, so the base must be
        // zeroed again here.
        base = 0;
        w = gpu_ws_display_width();
        // The width is a divisor in the callers and must stay positive.
        if (w <= 0) w = 320;
    }
    *centre = base + w / 2;
    *width = w;
}

int32_t clamp_s32(int64_t v) { return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : (int32_t)v); }

}  // namespace

extern "C" {

void psx_ws_set_backdrop_sites(const uint32_t* addresses, int32_t count) {
    s_bd.site_n = 0;
    int32_t n = !addresses || count <= 0 ? 0 : (count > 16 ? 16 : count);
    // Keeping the low 29 bits makes mirrored addresses equal: 0x80012340 and 0xA0012340 both
    // become 0x00012340. Lookups mask the same way.
    for (int32_t i = 0; i < n; ++i) s_bd.sites[i] = addresses[i] & 0x1FFFFFFFu;
    s_bd.site_n = n;
    // Runs last, when the new list and count are both in place.
    ws_interp_hooks_refresh();
}

int psx_ws_is_backdrop_site(uint32_t address) {
    address &= 0x1FFFFFFFu;
    for (int32_t i = 0; i < s_bd.site_n; ++i)
        if (s_bd.sites[i] == address) return 1;
    return 0;
}

int32_t ws_backdrop_site_count(void) { return s_bd.site_n; }

// Scales the distance from the picture centre, rounding halves away from zero so both sides stay
// symmetric. With width 320, base 0 and a reveal of 53, x = 0 gives d = -160 and -160 * 426 / 320
// = -213, hence -53, the new left edge.
int32_t psx_ws_backdrop_x(int32_t x) {
    x = (int16_t)(x & 0xFFFF);
    int32_t c = 0, w = 0;
    picture_centre(&c, &w);
    const int64_t d = (int64_t)x - c;
    if (ws_native_wide_active()) {
        const int64_t r = ws_nw_configured_offset();
        const int64_t p = (w + 2 * r) * d;
        return clamp_s32(c + (p >= 0 ? (p + w / 2) / w : -((-p + w / 2) / w)));
    }
    // Squash mode: at a ratio of 3/4 and centre 160, x = 0 moves to 160 - 120 = 40. Frames shown
    // in native 4:3 keep their x.
    if (ws_xnum != ws_xden && !gpu_ws_present_native_43()) {
        const int64_t p = d * ws_xnum;
        return clamp_s32(c + (p >= 0 ? (p + ws_xden / 2) / ws_xden : (p - ws_xden / 2) / ws_xden));
    }
    return x;
}

int psx_ws_backdrop_preload(void) { return ws_auto_backdrop_on && ws_native_wide_active(); }

void gpu_ws_set_adaptive_backdrop_preload(int on) { g_ws_bd_margin = on ? -2 : 0; }

int32_t psx_ws_backdrop_value(uint32_t value, int increase, int32_t magnitude) {
    const int from_interp = g_ws_bd_from_interp;
    // Cleared before the early return, so that a flag left over from an inactive call cannot
    // suppress a later note.
    g_ws_bd_from_interp = 0;
    if (!psx_ws_backdrop_preload()) return (int32_t)value;
    const int32_t v = (int32_t)value;
    int64_t result;
    if (g_ws_bd_margin == -2) {
        const int64_t m = psx_ws_x_margin();
        int32_t c = 0, w = 0;
        picture_centre(&c, &w);
        const int64_t mag = magnitude < 0 ? -(int64_t)magnitude : magnitude;
        int64_t h = 0;
        if (magnitude != 0 && m >= 1) {
            // The margin is converted to the units of the magnitude and rounded up, so a partly
            // revealed step is still loaded: margin 53, magnitude 256 and width 320 give 42.4,
            // hence 43.
            h = (m * mag + w - 1) / w;
            if (h > 16383) h = 16383;
        }
        result = increase ? (int64_t)v + h : (int64_t)v - h;
        // Only this mode confines the result to 0..32767; a fixed margin is limited just by the
        // 32-bit range.
        result = result < 0 ? 0 : (result > 32767 ? 32767 : result);
    } else if (g_ws_bd_margin < 0) {
        result = increase ? 32767 : 0;
    } else {
        result = increase ? (int64_t)v + g_ws_bd_margin : (int64_t)v - g_ws_bd_margin;
    }
    const int32_t out = clamp_s32(result);
    if (!from_interp)
        psx_ws_backdrop_ring_note(0, increase ? 2 : 1, magnitude < 0 ? -magnitude : magnitude, v, out, 0, 0, 0, 0, 0);
    return out;
}

void psx_ws_backdrop_ring_note(uint32_t pc, int32_t kind, int32_t magnitude, int32_t input, int32_t final_value,
                               int32_t extent, int32_t camera, int32_t count, uint32_t base, uint32_t display_list) {
    // Once 512 notes are held, each new one overwrites the oldest.
    RingEntry& e = s_bd.ring[s_bd.seq % kRing];
    e = {(int32_t)(uint32_t)s_frame_count,
         (int32_t)pc,
         input,
         final_value,
         (int32_t)base,
         (int32_t)display_list,
         kind,
         magnitude,
         extent,
         camera,
         count};
    ++s_bd.seq;
}

void ws_backdrop_ring_reset(void) {
    std::memset(s_bd.ring, 0, sizeof s_bd.ring);
    s_bd.seq = 0;
}

int32_t psx_ws_backdrop_ring_json(char* buffer, int32_t size) {
    int32_t used = 0;
    const uint32_t seq = s_bd.seq;
    const uint32_t n = seq < kRing ? seq : kRing;
    ws_json_append(buffer, size, &used, "\"seq\":%u,\"n\":%d,\"ents\":[", seq, (int)n);
    // Entries run from oldest to newest and stop when fewer than about 200 bytes remain, so a
    // small buffer loses the newest ones. "n" counts the entries held, not those printed.
    for (uint32_t i = seq - n, first = 1; i < seq && used < size - 200; ++i, first = 0) {
        const RingEntry& e = s_bd.ring[i % kRing];
        ws_json_append(buffer, size, &used,
                       "%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,\"cam\":%d,"
                       "\"cnt\":%d,\"base\":\"%08x\",\"dl\":\"%08x\"}",
                       first ? "" : ",", (uint32_t)e.frame, (uint32_t)e.pc, e.kind, e.magnitude, (int16_t)e.input,
                       (int16_t)e.final_value, e.extent, e.camera, e.count, (uint32_t)e.base, (uint32_t)e.display_list);
    }
    ws_json_append(buffer, size, &used, "]");
    return used;
}

}  // extern "C"
