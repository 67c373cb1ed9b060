// Profiling commands: where the emulation thread spends its time (phase shares per second and
// the hottest addresses per phase), where guest cycles go (the guest cycle profile, aggregated or
// written as CSV), where host time goes (the host sampler), how deep the host stack runs, the
// frame latency summary, the call-entry profile and the Vulkan timings. They only read state.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/crash_trace.h"
#include "diag/debug_commands.h"
#include "diag/debug_files.h"
#include "diag/debug_server.h"
#include "diag/diag.h"
#include "diag/guest_cycle_profile.h"
#include "diag/latency_ring.h"
#include "diag/probes.h"
#include "platform/host_clock.h"
#include "render/vk/vk_backend.h"
#include "runtime/exec/stack_profile.h"

namespace {

using ull = unsigned long long;

// A fraction from 0 to 1 when part is within whole. An empty whole gives 0.0, since a division by
// zero would print as text that is not valid JSON.
double share(uint64_t part, uint64_t whole) { return whole ? static_cast<double>(part) / static_cast<double>(whole) : 0.0; }

// Adds up the per-second buckets of the last "window" seconds and reports each phase as a count
// and as a share of all samples in that window.
void handle_phase_profile(int32_t id, const char* line) {
    const long window = json_get_count(line, "window", 10, 62);
    const PhaseSamplerState* p = phase_sampler_state();
    // Bucket stamps are compared with this value, so they have to be seconds of the same monotonic
    // clock.
    const uint64_t now = psx_host_mono_ms() / 1000;
    uint32_t total = 0, interp = 0, native = 0, statik = 0, gpu = 0, exc = 0;
    // Whole seconds only, ending with the one before the current: a bucket counts when it was
    // written in the second it stands for.
    for (long back = 1; back <= window && static_cast<uint64_t>(back) <= now; ++back) {
        // The loop condition keeps back at or below now, so this subtraction cannot wrap shortly
        // after the clock's start.
        const uint64_t sec = now - static_cast<uint64_t>(back);
        const uint32_t i = static_cast<uint32_t>(sec % PHASE_SECONDS);
        // The buckets form a ring, so a slot may still hold a second from an earlier lap. Its
        // stamp then differs and the slot is skipped; a second with no matching bucket adds
        // nothing.
        if (p->sec[i] != sec) continue;
        total += p->total[i];
        interp += p->interp[i];
        native += p->native[i];
        statik += p->statik[i];
        gpu += p->gpu[i];
        exc += p->exc[i];
    }
    // What remains after the four phases: of 1000 samples with 400, 300, 100 and 50 in them, 150
    // are other. Exception samples are not subtracted, so they are reported as an overlapping
    // count and the shares should not be summed with them.
    const uint32_t other = total - interp - native - statik - gpu;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%u,\"interp_samples\":%u,\"interp_share\":%.4f,"
        "\"native_samples\":%u,\"native_share\":%.4f,\"static_samples\":%u,\"static_share\":%.4f,"
        "\"gpu_samples\":%u,\"gpu_share\":%.4f,\"other_samples\":%u,\"other_share\":%.4f,\"exc_samples\":%u,"
        "\"exc_share\":%.4f,\"samples_total\":%llu,\"interp_total\":%llu}",
        id, static_cast<int>(window), total, interp, share(interp, total), native, share(native, total), statik,
        share(statik, total), gpu, share(gpu, total), other, share(other, total), exc, share(exc, total),
        static_cast<ull>(p->samples_all), static_cast<ull>(p->interp_all));
}

// Picks the addresses with the highest counts from one of two hot tables. A "set" beginning with s
// means the static table; anything else, or no "set", means the native one. Shares are relative to
// that phase's total.
void handle_phase_hot(int32_t id, const char* line) {
    const long top = json_get_count(line, "top", 20, 64);
    char set[16];
    const bool is_static = json_get_str(line, "set", set, sizeof set) && set[0] == 's';
    const PhaseSamplerState* p = phase_sampler_state();
    const uint32_t* addr = is_static ? p->static_addr : p->native_addr;
    const uint64_t* cnt = is_static ? p->static_cnt : p->native_cnt;
    const uint64_t phase_total = is_static ? p->static_total : p->native_total;
    const uint64_t drops = is_static ? p->static_drops : p->native_drops;
    // A list sorted by count, largest first; among equal counts the slot seen first stays ahead.
    uint32_t keep_addr[64];
    // 64 matches the upper bound given for "top" above, so the kept list cannot outgrow these
    // arrays.
    uint64_t keep_cnt[64];
    int kept = 0;
    for (uint32_t i = 0; i < PHASE_HOT_SLOTS; ++i) {
        // Address 0 marks a free slot of the table.
        if (addr[i] == 0) continue;
        const uint64_t c = cnt[i];
        // Once the list is full, a count must beat the smallest one kept; an equal count does not
        // displace it.
        if (kept == top && c <= keep_cnt[kept - 1]) continue;
        // Insertion starts at the end of the list, or on the last entry when full, which is then
        // overwritten. With top 3 and counts 9, 5, 2, a count of 6 moves 5 down over 2 and gives
        // 9, 6, 5.
        int at = kept < top ? kept : kept - 1;
        while (at > 0 && keep_cnt[at - 1] < c) {
            keep_addr[at] = keep_addr[at - 1];
            keep_cnt[at] = keep_cnt[at - 1];
            --at;
        }
        keep_addr[at] = addr[i];
        keep_cnt[at] = c;
        if (kept < top) ++kept;
    }
    char text[4096];
    int n = std::snprintf(text, sizeof text,
                          "{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,\"hash_drops\":%llu,\"top\":[",
                          id, is_static ? "static" : "native", static_cast<ull>(phase_total), static_cast<ull>(drops));
    // Stopping at 4000 leaves at least 96 bytes for the entry being written, which is more than
    // one needs. A list that reaches this mark ends early but stays well formed.
    for (int i = 0; i < kept && n < 4000; ++i)
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%.4f}",
                           i ? "," : "", keep_addr[i], static_cast<ull>(keep_cnt[i]), share(keep_cnt[i], phase_total));
    // Keeps three bytes for the closing brackets and the terminating zero, which the memcpy below
    // copies together.
    if (n > static_cast<int>(sizeof text) - 3) n = static_cast<int>(sizeof text) - 3;
    std::memcpy(text + n, "]}", 3);
    debug_server_send_line(text);
}

// Size of the open-addressed table that handle_gcp_ring uses to sum weights by address. Its three
// arrays take 13 bytes per slot, about 208 KiB, and are allocated for each aggregated request.
constexpr uint32_t kAggSlots = 16384;

// Has three forms. With "path" the samples of the frame range go to a CSV file; otherwise with
// "key" their weights are summed by address; with neither, just the header describing the ring is
// sent. "path" wins when both are given.
void handle_gcp_ring(int32_t id, const char* line) {
    long lo_arg = json_get_num_or(line, "frame_lo", 0);
    long hi_arg = json_get_num_or(line, "frame_hi", -1);
    if (lo_arg < 0) lo_arg = 0;
    // A negative upper bound becomes -1, which turns into 0xFFFFFFFF in the cast below and so
    // admits every frame. A missing "frame_hi" means the same.
    if (hi_arg < 0) hi_arg = -1;
    const uint32_t frame_lo = static_cast<uint32_t>(lo_arg), frame_hi = static_cast<uint32_t>(hi_arg);
    char path[512], key[16];
    const bool has_path = json_get_str(line, "path", path, sizeof path) && path[0];
    const bool has_key = json_get_str(line, "key", key, sizeof key) && key[0];
    const long top = json_get_count(line, "top", 32, 256);

    const uint64_t total = guest_cycle_profile_total();
    const uint64_t oldest = guest_cycle_profile_oldest();
    GuestCycleSample first{}, last{};
    // Valid sequence numbers run from oldest up to total - 1. The test for total comes first
    // because total - 1 would wrap on an empty ring. If either end cannot be read, the header
    // shows zeros for both.
    const bool any = total > 0 && guest_cycle_profile_get(oldest, &first) && guest_cycle_profile_get(total - 1, &last);
    // Holds the fields without the opening brace, so that each of the three replies can wrap them
    // and add its own.
    char header[384];
    std::snprintf(header, sizeof header,
                  "\"id\":%d,\"ok\":true,\"period\":%u,\"total\":%llu,\"capacity\":%u,\"oldest_frame\":%u,"
                  "\"newest_frame\":%u,\"oldest_cycle\":%llu,\"newest_cycle\":%llu",
                  id, guest_cycle_profile_period(), static_cast<ull>(total), guest_cycle_profile_capacity(),
                  any ? first.frame : 0, any ? last.frame : 0, static_cast<ull>(any ? first.cycle : 0),
                  static_cast<ull>(any ? last.cycle : 0));
    if (has_path) {
        const long overwrite = json_get_num_or(line, "overwrite", 0);
        char file[600];
        // The requested name is resolved first, and an existing file is replaced only when
        // "overwrite" is not zero.
        if (!debug_files_path(path, overwrite != 0, file, sizeof file)) {
            debug_server_send_error(id, "bad path");
            return;
        }
        uint64_t rows = 0, weight = 0;
        if (!guest_cycle_profile_write_csv(file, frame_lo, frame_hi, &rows, &weight)) {
            debug_server_send_error(id, "cannot open path");
            return;
        }
        debug_server_send_fmt("{%s,\"rows\":%llu,\"weight\":%llu}", header, static_cast<ull>(rows), static_cast<ull>(weight));
        return;
    }
    if (!has_key) {
        debug_server_send_fmt("{%s}", header);
        return;
    }
    uint32_t* slot_addr = static_cast<uint32_t*>(std::calloc(kAggSlots, sizeof(uint32_t)));
    uint64_t* slot_weight = static_cast<uint64_t*>(std::calloc(kAggSlots, sizeof(uint64_t)));
    uint8_t* used = static_cast<uint8_t*>(std::calloc(kAggSlots, 1));
    DebugText t{};
    // Earlier failures skip debug_text_open, and t was zeroed so that freeing its buffer is
    // harmless in that case. Freeing a null pointer does nothing, so one clean-up serves every
    // partial failure. The size allows 96 bytes per entry plus 1024 for the head.
    if (!slot_addr || !slot_weight || !used || !debug_text_open(&t, static_cast<size_t>(top) * 96 + 1024)) {
        std::free(slot_addr);
        std::free(slot_weight);
        std::free(used);
        std::free(t.buf);
        debug_server_send_error(id, "oom");
        return;
    }
    // The first letter decides which address is summed: r, n, b and d select ra, native, block and
    // disp, and any other letter selects fn.
    const char k = key[0];
    uint64_t rows = 0, weight = 0, drops = 0;
    for (uint64_t seq = oldest; seq < total; ++seq) {
        GuestCycleSample r;
        // Both frame bounds are inclusive. A sample that can no longer be fetched is skipped and
        // enters neither rows nor weight.
        if (!guest_cycle_profile_get(seq, &r) || r.frame < frame_lo || r.frame > frame_hi) continue;
        ++rows;
        weight += r.weight;
        const uint32_t a = k == 'r' ? r.ra : k == 'n' ? r.native : k == 'b' ? r.block : k == 'd' ? r.disp : r.fn;
        // Dividing by 4 drops the low bits that are equal in word-aligned addresses. The
        // multiplier is odd and the table size a power of two, so the 16384 words of one 64 KiB
        // block start at different slots: 0x80010000 gives 0 and 0x80010004 gives 14769. The
        // product is 64-bit so that it cannot overflow.
        uint32_t at = static_cast<uint32_t>((static_cast<uint64_t>(a / 4) * 14769u) % kAggSlots);
        bool placed = false;
        // Linear probing: up to 64 slots are tried, wrapping at the table's end, until a free one
        // or the same address turns up. The separate used flag lets address 0 be a real key.
        for (int probe = 0; probe < 64 && !placed; ++probe, at = (at + 1) % kAggSlots) {
            if (!used[at]) {
                used[at] = 1;
                slot_addr[at] = a;
                slot_weight[at] = r.weight;
                placed = true;
            } else if (slot_addr[at] == a) {
                slot_weight[at] += r.weight;
                placed = true;
            }
        }
        // Weight that found no slot is still part of the overall weight, so the listed shares can
        // add up to less than 1 and "drops" tells how much is missing.
        if (!placed) drops += r.weight;
    }
    debug_text_put(&t, "{%s,\"key\":\"%s\",\"rows\":%llu,\"weight\":%llu,\"drops\":%llu,\"top\":[", header, key,
                   static_cast<ull>(rows), static_cast<ull>(weight), static_cast<ull>(drops));
    // Each pass finds the heaviest slot left, and clearing its used flag takes it out of the next
    // pass. Equal weights come out in slot order. At the largest "top" of 256 this is about 4.2
    // million steps, which avoids sorting the table. The flags are consumed, so nothing may read
    // the table afterwards.
    for (long written = 0; written < top; ++written) {
        int best = -1;
        for (uint32_t i = 0; i < kAggSlots; ++i)
            if (used[i] && (best < 0 || slot_weight[i] > slot_weight[best])) best = static_cast<int>(i);
        if (best < 0) break;
        debug_text_put(&t, "%s{\"addr\":\"0x%08X\",\"weight\":%llu,\"share\":%.4f}", written ? "," : "", slot_addr[best],
                       static_cast<ull>(slot_weight[best]), share(slot_weight[best], weight));
        used[best] = 0;
    }
    debug_text_put(&t, "]}");
    std::free(slot_addr);
    std::free(slot_weight);
    std::free(used);
    debug_text_send(&t);
}

// Sends the summary over "window" frames, and with a nonzero "raw" also the list of "count"
// frames. Both texts are JSON already and are inserted unquoted.
void handle_latency(int32_t id, const char* line) {
    static char summary[2048];
    // Static because of its size. The next request overwrites it, so the reply has to be formed
    // before the handler returns.
    static char frames[16384];
    const long window = json_get_num_or(line, "window", 240);
    const long raw = json_get_num_or(line, "raw", 0);
    const long count = json_get_num_or(line, "count", 120);
    summary[0] = '\0';
    latency_ring_summary_json(summary, sizeof summary, static_cast<int>(window));
    if (!raw) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s}", id, summary);
        return;
    }
    frames[0] = '\0';
    latency_ring_dump_json(frames, sizeof frames, static_cast<int>(count));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s,\"frames\":%s}", id, summary, frames);
}

void handle_vk_perf(int32_t id, const char* line) {
    // The buffer is emptied before vk_perf_json fills it, so that text from the previous request
    // cannot show up in this reply.
    static char buf[49152];
    buf[0] = '\0';
    vk_perf_json(buf, sizeof buf, static_cast<int>(json_get_num_or(line, "count", 60)));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"vk_perf\":%s}", id, buf);
}

// Wraps the ready-made JSON of stack_profile_json under "sp"; the request takes no arguments.
void handle_stack_profile(int32_t id, const char*) {
    static char buf[24576];
    buf[0] = '\0';
    stack_profile_json(buf, sizeof buf);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"sp\":%s}", id, buf);
}

// Same pattern as handle_stack_profile, with a larger buffer and the result under "ce".
void handle_ce_profile(int32_t id, const char*) {
    static char buf[49152];
    buf[0] = '\0';
    ce_profile_json(buf, sizeof buf);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ce\":%s}", id, buf);
}

// The host sampler keeps an address and a stamp per sample, no frame and no pass, so "frames"
// and "pass" select nothing here; in this system it is unsupported and holds no sample.
constexpr int kHostBins = 4096;
// Bin i pairs this address with s_bin_count[i]. Entries below the handler's local bins are valid
// during a call; older contents need no clearing because a new bin sets both values.
uint64_t s_bin_rva[kHostBins];
uint32_t s_bin_count[kHostBins];

// Counts samples by exact address in the host image and lists the most frequent as pairs of
// address and count.
void handle_host_profile(int32_t id, const char* line) {
    const long since = json_get_num_or(line, "since", -1);
    const long top = json_get_count(line, "top", 60, 400);
    const uint64_t seq = host_sampler_seq();
    const uint64_t base = host_sampler_image_base();
    uint64_t from = seq > HOST_SAMPLER_RING ? seq - HOST_SAMPLER_RING : 0;
    // "since" can move the start forward but not before the oldest sample the ring can hold.
    // Passing the "seq" of the previous reply gives just the samples taken after it; a value
    // beyond seq gives none.
    if (since >= 0 && static_cast<uint64_t>(since) > from) from = static_cast<uint64_t>(since);
    int bins = 0;
    uint64_t samples = 0, unbinned = 0;
    for (uint64_t i = from; i < seq; ++i) {
        HostSample h;
        if (!host_sampler_get(i, &h)) continue;
        ++samples;
        // Relative to the image base, so that addresses can be compared between runs that load the
        // program elsewhere.
        const uint64_t rva = h.ip - base;
        int b = 0;
        while (b < bins && s_bin_rva[b] != rva) ++b;
        if (b == bins) {
            // With all bins taken, a new address is counted as unbinned while known addresses keep
            // counting. Such samples remain in the samples total.
            if (bins == kHostBins) {
                ++unbinned;
                continue;
            }
            s_bin_rva[bins] = rva;
            s_bin_count[bins++] = 0;
        }
        s_bin_count[b] += 1;
    }
    DebugText t;
    if (!debug_text_open(&t, static_cast<size_t>(top) * 48 + 256)) {
        debug_server_send_error(id, "oom");
        return;
    }
    debug_text_put(&t,
                   "{\"id\":%d,\"ok\":true,\"supported\":%d,\"seq\":%llu,\"image_base\":\"0x%llX\",\"samples\":%llu,"
                   "\"unbinned\":%llu,\"top\":[",
                   id, host_sampler_supported(), static_cast<ull>(seq), static_cast<ull>(base), static_cast<ull>(samples),
                   static_cast<ull>(unbinned));
    // Repeated selection of the largest count, where a count set to zero marks a bin as already
    // listed. The list ends early when no bin is left, and equal counts keep the order in which
    // their addresses first appeared.
    for (long written = 0; written < top; ++written) {
        int best = -1;
        for (int b = 0; b < bins; ++b)
            if (s_bin_count[b] && (best < 0 || s_bin_count[b] > s_bin_count[best])) best = b;
        if (best < 0) break;
        debug_text_put(&t, "%s[\"0x%llX\",%u]", written ? "," : "", static_cast<ull>(s_bin_rva[best]), s_bin_count[best]);
        s_bin_count[best] = 0;
    }
    debug_text_put(&t, "]}");
    debug_text_send(&t);
}

const DebugCommand kCommands[] = {
    {"phase_profile", handle_phase_profile}, {"phase_hot", handle_phase_hot},
    {"gcp_ring", handle_gcp_ring},           {"latency", handle_latency},
    {"vk_perf", handle_vk_perf},             {"stack_profile", handle_stack_profile},
    {"ce_profile", handle_ce_profile},       {"host_profile", handle_host_profile},
};

}  // namespace

// Publishes the table as one family; its size is computed, so adding a row is enough.
const DebugCommandFamily kDebugProfileCommands = {"profiling", kCommands, sizeof kCommands / sizeof kCommands[0]};
