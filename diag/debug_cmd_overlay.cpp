// Overlay loader commands: the loader's status and counters, its candidate table, the native call
// ring, the shadow comparison, interrupt-check suppression, native execution and its block list,
// the candidate probe, the call log file and a rescan of the cache.
#include <cstdlib>
#include <cstring>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/debug_shared.h"
#include "runtime/bus/bus_view.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/bus/json_out.h"
#include "runtime/exec/safe_point.h"
#include "runtime/overlay/overlay_abi.h"
#include "runtime/overlay/overlay_loader.h"

namespace {
// Reports on the overlay loader and switches its debug modes. Nearly all the work is done by
// loader calls: a handler reads its arguments, makes the call and wraps the result in JSON. Dumps
// that the loader writes as ready JSON are inserted into the reply as they are, while plain
// strings are escaped first. The large dump buffers are static, so a handler must finish before it
// is entered again. Switches for suppression, comparison and native execution keep their state in
// the loader, not here.
const BusView& bv = bus_view();
}  // namespace

namespace {

using ull = unsigned long long;

void handle_overlay_loader_status(int32_t id, const char*) {
    int32_t active = 0, valid = 0, checked = 0, regions_out = 0, file_found = 0;
    char cache_dir[768] = {}, game_id[64] = {};
    uint32_t regions[256] = {}, last_crc = 0;
    // Up to 256 region values are fetched, although the reply lists no more than eight;
    // regions_out receives how many there are.
    overlay_loader_get_status(&active, &valid, &checked, cache_dir, sizeof cache_dir, game_id, sizeof game_id, regions,
                              256, &regions_out, &last_crc, &file_found);
    int32_t ndlls = 0, invalidations = 0, ndlls_again = 0;
    uint32_t no_manifest = 0, write_pc = 0, write_addr = 0, write_size = 0;
    uint64_t native = 0, interp = 0, stale = 0, revalidations = 0;
    overlay_loader_get_counters(&ndlls, &invalidations, &no_manifest, &native, &interp, &stale, &write_pc, &write_addr,
                                &write_size, &ndlls_again, &revalidations);
    int32_t r_valid = 0, selfmod = 0, candidates = 0, r_ndlls = 0, rehashes = 0, rehash_miss = 0;
    uint32_t r_crc = 0, r_crc_again = 0;
    overlay_loader_get_reload_debug(&r_valid, &selfmod, &candidates, &r_ndlls, &r_crc, &rehashes, &rehash_miss,
                                    &r_crc_again);
    uint64_t irq[6] = {};
    // The order of the six results matters: defer, delivery, then the skips for none, status
    // register, cooldown and nesting. The "irq_" keys further down print them by index.
    psx_interrupt_delivery_diag(&irq[0], &irq[1], &irq[2], &irq[3], &irq[4], &irq[5]);
    int32_t warm_loaded = 0, warm_pending = 0;
    overlay_loader_image_warm_counts(&warm_loaded, &warm_pending);

    // Each buffer has more than twice the room of its source, so text in which all characters need
    // a backslash still fits: 767 characters of cache_dir need 1535 bytes of 1600.
    char dir[1600], gid[400], msg[1100];
    debug_json_escape(cache_dir, dir, sizeof dir);
    // Guarantees an end to the string even if the loader filled all 64 bytes.
    game_id[63] = '\0';
    debug_json_escape(game_id, gid, sizeof gid);
    char last_msg[512];
    // A null message becomes an empty one. strncpy adds no terminator when the source fills the
    // limit, so the next line sets the last byte; longer messages are cut to 511 characters.
    std::strncpy(last_msg, overlay_loader_last_msg() ? overlay_loader_last_msg() : "", sizeof last_msg - 1);
    last_msg[sizeof last_msg - 1] = '\0';
    debug_json_escape(last_msg, msg, sizeof msg);

    char buf[4096];
    JsonOut o = json_out(buf, sizeof buf);
    o.add("{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%d,\"last_crc\":\"0x%08X\","
          "\"file_found\":%d,\"cache_dir\":\"%s\",\"game_id\":\"%s\",\"last_msg\":\"%s\"",
          id, active, valid, checked, last_crc, file_found, dir, gid, msg);
    // The key "checked" is absent when there are no regions, and longer lists are cut to the first
    // eight.
    if (regions_out > 0) {
        o.add(",\"checked\":[");
        for (int32_t i = 0; i < regions_out && i < 8; ++i) o.add("%s\"0x%08X\"", i ? "," : "", regions[i]);
        o.add("]");
    }
    // "regions" and "loads" both print ndlls, and "unregistered_funcs" prints no_manifest.
    o.add(",\"regions\":%d,\"loads\":%d,\"invalidations\":%d,\"revalidations\":%llu,\"unregistered_funcs\":%u,"
          "\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,\"stale_blocked\":%llu,"
          "\"last_write_pc\":\"0x%08X\",\"last_write_addr\":\"0x%08X\",\"last_write_size\":%u",
          ndlls, ndlls, invalidations, static_cast<ull>(revalidations), no_manifest, static_cast<ull>(native),
          static_cast<ull>(interp), static_cast<ull>(stale), write_pc, write_addr, write_size);
    // The keys, not the local names, tell what a client sees: "r0_writes_since_invalid" prints
    // selfmod, and "r0_fn_lo" and "r0_fn_hi" print candidates and r_ndlls as hex.
    o.add(",\"r0_valid\":%d,\"r0_writes_since_invalid\":%d,\"r0_fn_lo\":\"0x%08X\",\"r0_fn_hi\":\"0x%08X\","
          "\"r0_crc_live\":\"0x%08X\",\"reval_attempts\":%d,\"reval_crc_miss\":%d,\"last_reval_crc\":\"0x%08X\","
          "\"gen_fastpath\":%llu",
          r_valid, selfmod, static_cast<uint32_t>(candidates), static_cast<uint32_t>(ndlls), r_crc, rehashes,
          rehash_miss, r_crc_again, static_cast<ull>(overlay_loader_gen_fastpath()));
    o.add(",\"range_links\":%d,\"range_index_overflow\":%d,\"lazy_manifests\":%d,\"lazy_manifest_overflow\":%d,"
          "\"candidate_overflow\":%llu,\"pair_aliases\":%u,\"segment_alias_interp\":%llu,\"segment_native\":%llu",
          overlay_loader_range_link_count(), overlay_loader_range_index_overflow(), overlay_loader_lazy_manifest_count(),
          overlay_loader_lazy_manifest_overflow(), static_cast<ull>(overlay_loader_candidate_overflow()),
          overlay_loader_pair_aliases(), static_cast<ull>(overlay_loader_segment_alias_interp()),
          static_cast<ull>(overlay_loader_segment_native()));
    o.add(",\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,\"irq_skip_sr\":%llu,"
          "\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu,\"image_warm_loaded\":%ld,\"image_warm_pending\":%ld",
          static_cast<ull>(irq[0]), static_cast<ull>(irq[1]), static_cast<ull>(irq[2]), static_cast<ull>(irq[3]),
          static_cast<ull>(irq[4]), static_cast<ull>(irq[5]), static_cast<long>(warm_loaded),
          static_cast<long>(warm_pending));
    // The closing brace goes in even when the counters filled the block.
    if (o.len + 3 > sizeof buf) o.len = sizeof buf - 3;
    // Brace, newline and terminator take the three bytes kept free above: a length of 4095 is
    // pulled back to 4093 and ends at 4095 again.
    o.add("}\n");
    debug_server_send_text(buf, o.len);
}

void handle_overlay_candidates(int32_t id, const char* line) {
    // Static to keep 64 KB off the stack. The contents survive between calls, so the first byte is
    // cleared before the loader writes.
    static char report[65536];
    report[0] = '\0';
    uint32_t pc = 0;
    // Without "pc" the whole candidate table is dumped. With it, a nonzero "lazy" selects the lazy
    // entries at that address and otherwise the candidates there; "lazy" alone has no effect.
    if (!json_get_addr(line, "pc", &pc))
        overlay_loader_dump_candidates(report, sizeof report);
    else if (json_get_num_or(line, "lazy", 0) != 0)
        overlay_loader_dump_lazy_at(pc, report, sizeof report);
    else
        overlay_loader_dump_candidates_at(pc, report, sizeof report);
    // The report goes in unquoted and unescaped, so the loader has to produce a complete JSON
    // value.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"candidates\":%s}\n", id, report);
}

// Answers with an error whatever the request holds, so a client gets a stated reason.
void handle_overlay_static_entries(int32_t id, const char*) {
    debug_server_send_error(id, "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
}

void handle_overlay_native_ring(int32_t id, const char*) {
    // Two mebibytes, far too much for a typical stack, hence static.
    static char ring[2u << 20];
    ring[0] = '\0';
    const int n = overlay_loader_dump_native_ring(ring, sizeof ring);
    // A zero or negative result counts as no text, which also keeps a negative number from turning
    // into a huge size.
    const size_t len = n > 0 ? static_cast<size_t>(n) : 0;
    DebugText t{};
    // The extra 128 bytes cover the opening text, the closing brace and the terminator.
    if (!debug_text_open(&t, len + 128)) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
        return;
    }
    debug_text_put(&t, "{\"id\":%d,\"ok\":true,\"ring\":", id);
    // The returned length may exceed the buffer if the loader reports the untruncated size, so the
    // copy stops at the last byte before the terminator: 3000000 copies 2097151. The same limit
    // must be applied to t.len on the next line.
    std::memcpy(t.buf + t.len, ring, len < sizeof ring ? len : sizeof ring - 1);
    t.len += len < sizeof ring ? len : sizeof ring - 1;
    t.buf[t.len] = '\0';
    debug_text_put(&t, "}");
    debug_text_send(&t);
}

void handle_overlay_irq_suppress_on(int32_t id, const char*) {
    // Suppression on with a rate of 0, in contrast to the rate-limit command, which passes at
    // least 1.
    overlay_loader_set_irq_suppress(1, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}\n", id);
}

void handle_overlay_irq_suppress_off(int32_t id, const char*) {
    int flag = 0;
    uint32_t rate = 0;
    uint64_t suppressed = 0;
    // The count is taken before switching off, so "was_suppressed" describes the period that is
    // ending whatever the switch does to the counter.
    overlay_loader_get_irq_suppress(&flag, &rate, &suppressed);
    overlay_loader_set_irq_suppress(0, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}\n", id,
                          static_cast<ull>(suppressed));
}

void handle_overlay_irq_ratelimit(int32_t id, const char* line) {
    long n = json_get_num_or(line, "n", 1);
    // The lower limit keeps a request for 0 from becoming the plain suppression above. The upper
    // one keeps n positive when the reply prints it as an int.
    if (n < 1) n = 1;
    if (n > 0x7FFFFFFF) n = 0x7FFFFFFF;
    overlay_loader_set_irq_suppress(1, static_cast<uint32_t>(n));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}\n", id, static_cast<int>(n));
}

void handle_overlay_native_event_granularity(int32_t id, const char* line) {
    char mode[32];
    if (!json_get_str(line, "mode", mode, sizeof mode)) {
        debug_server_send_error(id, "missing mode (conservative|normal)");
        return;
    }
    // Just the exact word "conservative" selects that mode; other text, "fast" for instance,
    // selects normal. The reply prints the switch as the bus view holds it, so a client sees the
    // mode in effect.
    bus_set_event_step_conservative(std::strcmp(mode, "conservative") == 0 ? 1 : 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}\n", id,
                          bv.psx_exact_switches.event_step_conservative ? "conservative" : "normal");
}

void handle_overlay_diff_on(int32_t id, const char*) {
    overlay_loader_set_diff_mode(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":1}\n", id);
}

void handle_overlay_diff_off(int32_t id, const char*) {
    overlay_loader_set_diff_mode(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":0}\n", id);
}

void handle_overlay_shadow_dump(int32_t id, const char*) {
    // A quarter of a mebibyte, static for the same reason as the other dumps and likewise emptied
    // before use.
    static char report[256u * 1024];
    report[0] = '\0';
    overlay_loader_dump_shadow(report, sizeof report);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"shadow\":%s}\n", id, report);
}

void handle_overlay_shadow_detail(int32_t id, const char*) {
    static char report[8192];
    report[0] = '\0';
    overlay_loader_dump_shadow_detail(report, sizeof report);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"detail\":%s}\n", id, report);
}

void handle_overlay_fp_dump(int32_t id, const char* line) {
    // The shared helper handles the request and the reply; this handler supplies the file name,
    // the loader's writer function and the error text.
    send_client_file(id, line, "overlay_fp.json", 511, overlay_loader_write_fp_file, "cannot open file");
}

void handle_overlay_native_on(int32_t id, const char*) {
    // The setting lives in the loader and remains until the opposite command or other code changes
    // it.
    overlay_loader_set_native_exec(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":1}\n", id);
}

void handle_overlay_native_off(int32_t id, const char*) {
    overlay_loader_set_native_exec(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":0}\n", id);
}

void handle_overlay_native_block(int32_t id, const char* line) {
    // Clearing comes before adding, so a request with both "clear" and "addr" leaves that one
    // address. A request with neither just reports the list.
    if (json_get_num_or(line, "clear", 0) != 0) overlay_loader_native_block_clear();
    uint32_t addr = 0;
    if (json_get_addr(line, "addr", &addr)) overlay_loader_native_block_add(addr);
    uint32_t list[64];
    const int n = overlay_loader_native_block_list(list, 64);
    // Sixty-four addresses need 831 characters and the text around them about 90, so 1200 holds
    // the longest reply.
    char buf[1200];
    JsonOut o = json_out(buf, sizeof buf);
    o.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", id, n,
          static_cast<ull>(overlay_loader_native_block_hits()));
    // The second limit protects the 64-entry array should n be the full number of blocked
    // addresses; "count" still prints n.
    for (int i = 0; i < n && i < 64; ++i) o.add("%s\"0x%08X\"", i ? "," : "", list[i]);
    o.add("]}\n");
    debug_server_send_text(buf, o.len);
}

void handle_overlay_cps_probe(int32_t id, const char* line) {
    uint32_t addr = 0;
    // The probe is set only when an address is given. A client can set it, let the program run and
    // then ask again without "addr" to read the results without setting it anew.
    if (json_get_addr(line, "addr", &addr)) overlay_loader_cps_probe_set(addr);
    uint32_t pc = 0, found = 0;
    uint64_t count = 0;
    int32_t ci = 0, nrange = 0, matched = 0, outcome = 0, in_range = 0;
    overlay_loader_cps_probe_get(&pc, &count, &found, &ci, &nrange, &matched, &outcome, &in_range);
    // in_range is printed before matched, the reverse of the order in which the getter returns
    // them.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\","
                          "\"ci\":%d,\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}\n",
                          id, pc, static_cast<ull>(count), found, ci, nrange, in_range, matched, outcome);
}

void handle_overlay_rescan(int32_t id, const char*) {
    // The reply goes out after the rescan call has returned, and carries no result of it.
    overlay_loader_rescan();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

// On and off are separate commands rather than one with an argument, so a new switch needs two
// rows.
const DebugCommand kCommands[] = {
    {"overlay_loader_status", handle_overlay_loader_status},
    {"overlay_candidates", handle_overlay_candidates},
    {"overlay_static_entries", handle_overlay_static_entries},
    {"overlay_native_ring", handle_overlay_native_ring},
    {"overlay_irq_suppress_on", handle_overlay_irq_suppress_on},
    {"overlay_irq_suppress_off", handle_overlay_irq_suppress_off},
    {"overlay_irq_ratelimit", handle_overlay_irq_ratelimit},
    {"overlay_native_event_granularity", handle_overlay_native_event_granularity},
    {"overlay_diff_on", handle_overlay_diff_on},
    {"overlay_diff_off", handle_overlay_diff_off},
    {"overlay_shadow_dump", handle_overlay_shadow_dump},
    {"overlay_shadow_detail", handle_overlay_shadow_detail},
    {"overlay_fp_dump", handle_overlay_fp_dump},
    {"overlay_native_on", handle_overlay_native_on},
    {"overlay_native_off", handle_overlay_native_off},
    {"overlay_native_block", handle_overlay_native_block},
    {"overlay_cps_probe", handle_overlay_cps_probe},
    {"overlay_rescan", handle_overlay_rescan},
};

}  // namespace

// Exposes the table as one family, with the number of rows computed from the array.
const DebugCommandFamily kDebugOverlayCommands = {"overlay loader", kCommands, sizeof kCommands / sizeof kCommands[0]};
