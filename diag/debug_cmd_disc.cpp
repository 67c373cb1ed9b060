// Disc, CD-ROM timing and turbo-loading commands: the CD-ROM DMA log, the multi-disc roster and
// a forced reinsert, the instant-read budget, bursts, timing statistics and interrupt overwrites,
// and the presenter's turbo loading with its audio sink and load transitions.
#include <cstdlib>
#include <cstring>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/debug_shared.h"
#include "diag/frontend_links.h"
#include "runtime/audio/audio_view.h"
#include "runtime/audio/host_audio.h"
#include "runtime/bus/json_out.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/cdrom/cdrom_diag.h"
#include "runtime/cdrom/cdrom_view.h"
#include "runtime/devices/dma.h"
#include "runtime/exec/fntrace.h"

namespace {
// The turbo sink's discarded frame count is read through this view, while its settings come from
// the front end.
const AudioView& av = audio_view();
}  // namespace

namespace {
const CdromView& cv = cdrom_view();
}  // namespace

namespace {

using ull = unsigned long long;

// Sends the latest tail entries, oldest first, as a series of short messages that together form
// one JSON object. No reply buffer is needed, but an early return after the opening message would
// leave the object unfinished.
void handle_cd_read_log(int32_t id, const char* line) {
    // A negative tail becomes a huge unsigned number, so it selects everything up to the limit of
    // 65536 below.
    const uint64_t tail = static_cast<uint64_t>(json_get_num_or(line, "tail", 256));
    const long lba_lo = json_get_num_or(line, "lba_lo", -1);
    // The default of -1 becomes 0xFFFFFFFF, which no 32-bit address exceeds, so there is no upper
    // limit.
    const uint32_t lba_hi = static_cast<uint32_t>(json_get_num_or(line, "lba_hi", -1));
    const long max_entries = json_get_num_or(line, "max_entries", 65536);
    const uint64_t total = cd_dma_log_get_total();
    uint64_t count = total < tail ? total : tail;
    if (count > 65536) count = 65536;
    // The count is the size of the window before the address filter and max_entries are applied,
    // so fewer entries may follow.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id,
                          static_cast<uint32_t>(total), static_cast<int>(count));
    long listed = 0;
    for (uint64_t k = 0; k < count && listed < max_entries; ++k) {
        // Starting at -1 makes an entry that the getter does not fill in look invalid, and the
        // test below passes over it.
        int32_t lba = -1;
        uint32_t dest = 0, size = 0;
        // With a total of 1000 and a count of 256 this reads entries 744 to 999.
        cd_dma_log_get_entry(total - count + k, &lba, &dest, &size);
        // The negative test is needed beside the unsigned one: -1 as unsigned is 0xFFFFFFFF, which
        // the default upper bound would let through.
        if (lba < 0 || lba < lba_lo || static_cast<uint32_t>(lba) > lba_hi) continue;
        debug_server_send_fmt("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", listed ? "," : "", lba, dest, size);
        ++listed;
    }
    debug_server_send_fmt("]}\n");
}

// Changes the disc when n is given and reports the roster in either case. A refused selection
// still gets the full listing, with ok set to false.
void handle_disc_select(int32_t id, const char* line) {
    const int32_t count = cdrom_disc_roster_count();
    if (count == 0) {
        debug_server_send_error(id, "no multi-disc roster registered");
        return;
    }
    const long n = json_get_num_or(line, "n", 0);
    // An n of 0 or none at all is a pure query: the select call is short-circuited and ok is true.
    const bool ok = n == 0 || cdrom_disc_select(static_cast<int32_t>(n)) != 0;
    constexpr uint32_t kCap = 32u * 1024;
    char* buf = static_cast<char*>(std::malloc(kCap));
    if (!buf) {
        debug_server_send_error(id, "oom");
        return;
    }
    JsonOut o = json_out(buf, kCap);
    // The selected disc is read after the selection attempt, so the reply shows its outcome.
    o.add("{\"id\":%d,\"ok\":%s,\"count\":%d,\"selected\":%d,\"discs\":[", id, ok ? "true" : "false", count,
          cdrom_disc_selected());
    char path[2048];
    // Discs are numbered from 1, which leaves n = 0 free for the query. If the list is cut for
    // space, count still gives the full number.
    for (int32_t i = 1; i <= count; ++i) {
        debug_json_escape(cdrom_disc_roster_path(i), path, sizeof path);
        // The closing part is written by byte 32,704 at the latest.
        if (o.len + std::strlen(path) + 4 > 32704) break;
        o.add("%s\"%s\"", i > 1 ? "," : "", path);
    }
    o.add("],\"has_disc\":%s,\"sectors\":%u,\"tracks\":%d}", cdrom_has_disc() ? "true" : "false",
          cdrom_mounted_sector_count(), static_cast<int>(cdrom_mounted_track_count()));
    debug_server_send_text(buf, o.len);
    std::free(buf);
}

void handle_cd_reinsert(int32_t id, const char*) {
    debug_force_cd_reinsert();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"has_disc\":%s}", id, cdrom_has_disc() ? "true" : "false");
}

// A missing, zero or negative n changes nothing and simply reports the current rate. Larger values
// are held to the 32-bit maximum before the cast, and the reply reads the rate back instead of
// echoing n.
void handle_cdrom_instant_rate(int32_t id, const char* line) {
    const long n = json_get_num_or(line, "n", 0);
    if (n > 0) cdrom_set_instant_rate(n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(n));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}\n", id, cdrom_get_instant_rate());
}

// The first and last records are sent whatever the count is, so a client should look at overwrites
// before relying on them.
void handle_cd_overwrite(int32_t id, const char*) {
    const CdromOverwrite& f = cv.cd_overwrite_first;
    const CdromOverwrite& l = cv.cd_overwrite_last;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"overwrites\":%u,\"first\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u},"
                          "\"last\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u}}\n",
                          id, cv.cd_overwrite_count, f.prev_int, f.new_int, f.frame, l.prev_int, l.new_int, l.frame);
}

void handle_cdrom_bursts(int32_t id, const char* line) {
    // The limit matches the local array's length, so the fetch is never asked for more bursts than
    // fit.
    const long count = json_get_count(line, "count", 32, CDROM_BURST_SLOTS);
    CdromBurst bursts[CDROM_BURST_SLOTS];
    const int32_t n = cdrom_get_bursts(bursts, static_cast<int32_t>(count));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", id,
                          cdrom_get_burst_total(), cdrom_get_instant_rate());
    for (int32_t i = 0; i < n; ++i) {
        const CdromBurst& b = bursts[i];
        // The frame count includes both ends: a burst from frame 100 to frame 103 lasts 4 frames.
        debug_server_send_fmt(
            "%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,\"rate\":%u,\"divisor\":%u}",
            i ? "," : "", b.first_frame, b.last_frame, b.last_frame - b.first_frame + 1,
            static_cast<ull>(b.last_tick_ms - b.first_tick_ms), static_cast<uint32_t>(b.sectors),
            static_cast<uint32_t>(b.rate), static_cast<uint32_t>(b.divisor));
    }
    debug_server_send_fmt("]}\n");
}

void handle_cdrom_timing(int32_t id, const char* line) {
    // The reset runs before the statistics are read, so a request with reset 1 gets the figures
    // from after it. Any other value only reads.
    if (json_get_num_or(line, "reset", 0) == 1) cdrom_timing_reset();
    char stats[2048];
    stats[0] = '\0';
    cdrom_timing_stats_json(stats, sizeof stats);
    // The statistics text is inserted as bare members inside this object, so it must come without
    // braces of its own.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}\n", id, stats);
}

void handle_turbo_loads(int32_t id, const char* line) {
    const DiagFrontendLinks* fe = diag_frontend_links();
    // The first argument is the loading switch and the second the audio sink; -1 is passed for the
    // one this command does not address. The state is fetched afterwards, so the reply shows what
    // took effect.
    fe->turbo_set(json_get_switch(line, "n"), -1);
    DiagTurboState t{};
    fe->turbo_get(&t);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,"
                          "\"wall_multiplier\":%d,\"release_frames\":%d,\"turbo_frames\":%llu}\n",
                          id, t.loads_enabled, cdrom_load_in_progress(), fntrace_is_game_started(), t.wall_multiplier,
                          t.release_frames, static_cast<ull>(t.loads_frames));
}

void handle_turbo_audio_sink(int32_t id, const char* line) {
    const DiagFrontendLinks* fe = diag_frontend_links();
    fe->turbo_set(-1, json_get_switch(line, "n"));
    DiagTurboState t{};
    fe->turbo_get(&t);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}\n", id,
                          t.audio_sink_enabled, t.audio_sink_active, static_cast<ull>(av.turbo_audio_sink_frames));
}

// Lists the latest transitions, oldest first. With 40 recorded and the default count of 128 it
// covers sequence numbers 0 to 39; taking the smaller number keeps total - n from wrapping.
void handle_load_transitions(int32_t id, const char* line) {
    const DiagFrontendLinks* fe = diag_frontend_links();
    const uint64_t count = static_cast<uint64_t>(json_get_count(line, "count", 128, 512));
    const uint64_t total = fe->load_transition_total();
    const uint64_t n = count < total ? count : total;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id, static_cast<ull>(total));
    bool first = true;
    for (uint64_t seq = total - n; seq < total; ++seq) {
        DiagLoadTransition r{};
        // A transition that cannot be fetched leaves a gap in the sequence numbers. That is why
        // commas follow the first flag: testing the loop position would put a stray comma in front
        // when the earliest one is skipped.
        if (!fe->load_transition_get(seq, &r)) continue;
        debug_server_send_fmt("%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,"
                              "\"load_run\":%u}",
                              first ? "" : ",", static_cast<ull>(seq), r.frame, r.host_ms, r.read, r.load, r.turbo,
                              r.load_run);
        first = false;
    }
    debug_server_send_fmt("]}\n");
}

const DebugCommand kCommands[] = {
    {"cd_read_log", handle_cd_read_log},
    {"disc_select", handle_disc_select},
    {"cd_reinsert", handle_cd_reinsert},
    {"cdrom_instant_rate", handle_cdrom_instant_rate},
    {"cd_overwrite", handle_cd_overwrite},
    {"cdrom_bursts", handle_cdrom_bursts},
    {"cdrom_timing", handle_cdrom_timing},
    {"turbo_loads", handle_turbo_loads},
    {"turbo_audio_sink", handle_turbo_audio_sink},
    {"load_transitions", handle_load_transitions},
};

}  // namespace

// The count follows the table automatically, so adding a row above needs no change here.
const DebugCommandFamily kDebugDiscCommands = {"disc, CD-ROM timing and turbo loading", kCommands,
                                                sizeof kCommands / sizeof kCommands[0]};
