/*
 * Translates environment variables into armed probes, watches and filters. The early pass hands
 * each value on to the module that acts on it; the late pass prepares the frame history, connects
 * the trace sources and fills s_sw, which the two accessors expose. Until the late pass has run,
 * those accessors show the defaults: no filter and no ranges. A bad value never stops the start;
 * it is reported, ignored or clamped, depending on the switch.
 */
#include "diag/debug_switches.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/diag.h"
#include "diag/frame_history.h"
#include "diag/probes.h"
#include "diag/run_control.h"
#include "platform/hex_digit.h"
#include "runtime/bus/bus_view.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/exec/env_table.h"
#include "runtime/exec/fntrace.h"
#include "runtime/gte/pgxp.h"
#include "runtime/links/links_view.h"

namespace {
const LinksView& lv = links_view();
}  // namespace

namespace {
const BusView& bv = bus_view();
}  // namespace

namespace {

struct Switches {
    DebugFnFilter fn_filter{0, 0, 0xFFFFFFFFu};
    DebugBootRanges boot{};
};

Switches s_sw;

const char* skip_blanks(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// A hexadecimal number with an optional "0x"; false when no digit follows.
bool read_hex(const char** p, uint32_t* out) {
    const char* q = *p;
    // The prefix is not counted as digits, so "0x" alone fails. On failure neither *p nor *out has
    // been changed.
    if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) q += 2;
    uint64_t v = 0;
    int digits = 0;
    for (;; ++q, ++digits) {
        const int d = hex_digit_value(*q);
        if (d < 0) break;
        // The mask stops the accumulator from overflowing on long input; the later cast keeps the
        // last eight digits, so 123456789 reads as 0x23456789.
        v = (v << 4 | static_cast<uint64_t>(d)) & 0xFFFFFFFFFull;
    }
    if (digits == 0) return false;
    *out = static_cast<uint32_t>(v);
    *p = q;
    return true;
}

}  // namespace

void debug_fn_filter_parse(const char* text, DebugFnFilter* out) {
    *out = DebugFnFilter{0, 0, 0xFFFFFFFFu};
    if (!text || !*text) return;
    char* end = nullptr;
    // Base 0 means hexadecimal bounds need their "0x" here, unlike in the boot range list. In
    // "0x1000-0x2000" the number ends at the separator, where end then points.
    const uint32_t lo = static_cast<uint32_t>(std::strtoul(text, &end, 0));
    const char* p = skip_blanks(end);
    if (*p != ',' && *p != '-' && *p != ':' && *p != ';') return;
    p = skip_blanks(p + 1);
    const uint32_t hi = static_cast<uint32_t>(std::strtoul(p, &end, 0));
    // An empty or reversed range leaves the inactive default written at the top, so callers need
    // to test just the active flag.
    if (end == p || hi <= lo) return;
    *out = DebugFnFilter{1, lo, hi};
}

int debug_wtrace_boot_ranges_parse(const char* text, DebugBootRanges* out) {
    *out = DebugBootRanges{};
    if (!text || !*text) return 1;
    const char* p = text;
    int n = 0;
    for (;;) {
        p = skip_blanks(p);
        // Tested before parsing, so eight ranges pass and whatever follows an eighth comma is
        // refused, even when it is empty.
        if (n == DEBUG_WTRACE_BOOT_MAX) {
            std::snprintf(out->error, sizeof out->error, "more than %d ranges", DEBUG_WTRACE_BOOT_MAX);
            break;
        }
        uint32_t lo = 0, hi = 0;
        bool ok = read_hex(&p, &lo);
        if (ok) {
            p = skip_blanks(p);
            ok = *p == '-';
            if (ok) {
                p = skip_blanks(p + 1);
                ok = read_hex(&p, &hi);
            }
        }
        p = skip_blanks(p);
        // A range must run up to a comma or the end of the text. A trailing comma starts another
        // range that has no digits, so "100-200," is refused at range 2.
        if (!ok || (*p != ',' && *p != '\0')) {
            std::snprintf(out->error, sizeof out->error, "range %d: expected hex lo-hi", n + 1);
            break;
        }
        // Dropping the top three bits folds the segment mirrors onto one physical address:
        // 80010000-80020000 is stored as 0x10000 to 0x20000. The order test comes after this, so
        // 80000000-A0000000 is refused, both ends being 0.
        lo &= 0x1FFFFFFFu;
        hi &= 0x1FFFFFFFu;
        if (hi <= lo) {
            std::snprintf(out->error, sizeof out->error, "range %d: hi must exceed lo (physical)", n + 1);
            break;
        }
        out->lo[n] = lo;
        out->hi[n] = hi;
        ++n;
        if (*p == '\0') {
            out->count = n;
            return 1;
        }
        ++p;
    }
    // One bad range refuses the whole list. Ranges accepted before it stay in the arrays, so
    // readers must go by count.
    out->count = 0;
    return 0;
}

void debug_switches_read_early(void) {
    if (const char* v = env_get("PSX_DEBUG_INITIAL_PAD_TYPE"); v && *v) {
        char* end = nullptr;
        const long type = std::strtol(v, &end, 0);
        // The whole text must be a number: "1x" is refused because end does not reach the
        // terminator.
        if (end != v && *end == '\0' && type >= 0 && type <= 2) {
            debug_server_apply_cold_boot_pad_type(static_cast<int32_t>(type));
            std::printf("morvex: debug cold-boot pad type=%ld\n", type);
            std::fflush(stdout);
        } else {
            std::fprintf(stderr, "morvex: invalid PSX_DEBUG_INITIAL_PAD_TYPE='%s' (expected 0, 1, or 2)\n", v);
        }
    }
    if (const char* v = env_get("PSX_RECORD_FRAME"); v && *v)
        debug_server_set_record_frame(static_cast<int64_t>(std::strtoll(v, nullptr, 0)));
    if (const char* v = env_get("PSX_READ_WATCH"); v && *v) {
        char text[64];
        // Works on a copy because the comma is overwritten to split the text, and the environment
        // string must stay intact.
        std::snprintf(text, sizeof text, "%s", v);
        char* comma = std::strchr(text, ',');
        if (comma) {
            *comma = '\0';
            const uint32_t lo = static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
            const uint32_t hi = static_cast<uint32_t>(std::strtoul(comma + 1, nullptr, 0));
            if (hi > lo) debug_server_set_read_watch(lo, hi);
        }
    }
    const int pcs = pc_probe_arm_from(env_get("PSX_QUILLON_PROBE"), env_get("PSX_PC_PROBE"));
    if (pcs > 0) {
        std::printf("morvex: pc_probe armed (%d pcs)\n", pcs);
        std::fflush(stdout);
    }
    if (const char* v = env_get("PSX_CYC_WATCH"); v && *v) {
        char* end = nullptr;
        const uint32_t anchor = static_cast<uint32_t>(std::strtoul(v, &end, 0));
        // Without a "-" directly after the first number, the stop address is 0.
        const uint32_t stop = *end == '-' ? static_cast<uint32_t>(std::strtoul(end + 1, nullptr, 0)) : 0;
        uint32_t limit = 16;
        if (const char* n = env_get("PSX_CYC_WATCH_N"); n && *n) {
            // Text that is not a number reads as 0 and so becomes a limit of 1, not the default of
            // 16.
            const long l = std::strtol(n, nullptr, 0);
            limit = l < 1 ? 1 : l > 1024 ? 1024 : static_cast<uint32_t>(l);
        }
        // The full addresses are passed on; only the printed line masks them to physical ones.
        debug_server_cyc_watch_arm(anchor, stop, limit);
        std::printf("morvex: cyc_watch armed from boot pc=0x%08X end=0x%08X n=%u\n", anchor & 0x1FFFFFFFu,
                    stop & 0x1FFFFFFFu, limit);
        std::fflush(stdout);
    }
}

void debug_switches_start_sampler(void) { phase_sampler_start(); }

void debug_switches_read_late(void) {
    frame_history_alloc();
    frame_snapshots_clear();
    // Passes addresses rather than values, so the variables behind them must outlive the tracing.
    // The cast presents the frame counter as an unsigned 32-bit word.
    pgxp_set_trace_sources(&bv.debug_last_store_pc, reinterpret_cast<const uint32_t*>(&lv.frame_count));
    fntrace_arm_from_env("PSX_FNTRACE_ARM");
    debug_fn_filter_parse(env_get("PSX_FN_FILTER"), &s_sw.fn_filter);
    if (!debug_wtrace_boot_ranges_parse(env_get("PSX_WTRACE_BOOT_RANGES"), &s_sw.boot)) {
        std::printf("morvex: PSX_WTRACE_BOOT_RANGES refused (%s); no extra write-ring ranges armed\n", s_sw.boot.error);
        std::fflush(stdout);
    }
}

// Points into static storage, so the pointer stays valid for the whole run and shows whatever the
// last late pass stored.
const DebugFnFilter* debug_fn_filter(void) { return &s_sw.fn_filter; }
const DebugBootRanges* debug_wtrace_boot_ranges(void) { return &s_sw.boot; }
