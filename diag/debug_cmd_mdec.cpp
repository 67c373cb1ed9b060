// MDEC and movie playback: the decoder's state, its event trace (the decoder keeps none, so the
// trace is always empty), and the FMV skipper's settings beside the disc and pad signals that
// matter while a movie plays. Nothing here changes the machine.
#include <cstdio>
#include <cstdlib>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "diag/debug_shared.h"
#include "diag/frontend_links.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio.h"
#include "runtime/exec/exec_view.h"
#include "runtime/exec/safe_point.h"

namespace {
// Reports the movie decoder and the settings and signals around movie playback, and clears the
// decoder's debug record on request. The handlers copy the decoder's state into a local structure,
// or ask single counters, and send one formatted reply. The movie report joins four sources: the
// front end's settings, the decoder, the disc and the pad. The trace command works out a full
// sequence window even though its entry list is fixed as empty, so clients get the same reply
// shape as from a filled trace.
const ExecView& xv = exec_view();
}  // namespace

namespace {

using ull = unsigned long long;

// Number of events the reported window can reach back; it sets "oldest" and the limit passed for
// "count".
constexpr uint64_t kEventRing = 4096;
// Bytes reserved per event in the buffer handed to mdec_debug_copy_events, which receives a count
// but no byte size.
constexpr size_t kEventBytes = 56;

void handle_mdec_state(int32_t id, const char*) {
    MdecDebugState m{};
    mdec_debug_get_state(&m);
    // Several keys are named differently from their fields: "input_full" prints reserved,
    // "decode_stop_reason" prints end_code, "decode_input_end" prints command_halfwords and
    // "dma_out_words" prints words_read. The arguments must stay in the order of the format.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,\"output_size\":%u,"
        "\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,\"busy\":%u,\"input_full\":%u,"
        "\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\",\"decode_macroblocks\":%u,"
        "\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,\"decode_input_end\":%u,"
        "\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,\"trace_total\":%llu}",
        id, m.command, m.expected, m.received, m.output_length, m.read_position, m.depth, m.signed_flag, m.bit15_flag,
        m.busy, m.reserved, m.dma_in_enable, m.dma_out_enable, m.last_status, m.macroblocks, m.blocks, m.end_code,
        m.final_position, m.command_halfwords, m.dma_in_words, m.words_read, m.reads_past_end,
        static_cast<ull>(mdec_debug_get_event_total()));
}

// A sequence bound: C's unsigned reading in base 0 (a bare decimal arrives rewritten as hex).
bool seq_arg(const char* line, const char* key, uint64_t* out) {
    char text[32];
    // A missing key leaves *out untouched, so callers store their default there first. Text that
    // is not a number reads as 0.
    if (!json_get_str(line, key, text, sizeof text)) return false;
    *out = std::strtoull(text, nullptr, 0);
    return true;
}

void handle_mdec_trace(int32_t id, const char* line) {
    const uint64_t total = mdec_debug_get_event_total();
    const long count = json_get_count(line, "count", 256, static_cast<long>(kEventRing));
    // With 5000 events the window starts at 904 and the default seq_lo is 4744; with 100 both are
    // 0. The comparisons come first because the subtraction is unsigned.
    const uint64_t oldest = total < kEventRing ? 0 : total - kEventRing;
    uint64_t lo = total < 256 ? 0 : total - 256, hi = total;
    seq_arg(line, "seq_lo", &lo);
    // Raises a bound that points before the window, whether it was given or not.
    if (lo < oldest) lo = oldest;
    // The default upper bound already equals total, so the clamp matters just for a value from the
    // request. "-1" reads as the largest 64-bit number and ends up as total.
    if (seq_arg(line, "seq_hi", &hi) && hi > total) hi = total;
    void* events = std::calloc(static_cast<size_t>(count), kEventBytes);
    if (!events) return debug_server_send_error(id, "oom");
    const uint32_t emitted = mdec_debug_copy_events(events, static_cast<uint32_t>(count));
    // The copied events are not printed; the reply needs just the number copied, so the buffer can
    // go before the send.
    std::free(events);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[],"
        "\"emitted\":%u}",
        id, static_cast<ull>(total), static_cast<ull>(oldest), static_cast<ull>(lo), static_cast<ull>(hi), emitted);
}

void handle_fmv_state(int32_t id, const char*) {
    int auto_skip = 0, no_xa_hold = 0;
    uint32_t total_table = 0, movie_id = 0;
    const char* path = nullptr;
    // The front end fills all five values through pointers. The path may come back null, which is
    // shown as "(null)", since escaping needs a string.
    diag_frontend_links()->fmv_config(&auto_skip, &total_table, &movie_id, &no_xa_hold, &path);
    char escaped[1024];  // never ends in half an escape
    debug_json_escape(path ? path : "(null)", escaped, sizeof escaped);
    MdecDebugState m{};
    mdec_debug_get_state(&m);
    // "cd_dataready_fires" is counted by the drive and "cd_irq_delivered" by the safe point, so
    // the two can be compared. The pad value is cut to 16 bits to keep it at four hex digits.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,\"fmv_skip_no_xa_hold\":%d,"
        "\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
        "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,\"cd_dataready_fires\":%llu,"
        "\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
        id, escaped, auto_skip, no_xa_hold, total_table, movie_id, mdec_get_decode_count(), m.macroblocks, m.words_read,
        cdrom_xa_stream_active(), static_cast<ull>(cdrom_get_dataready_fires()),
        static_cast<ull>(xv.psx_safe_point_stats.cdrom_deliveries), static_cast<unsigned>(sio_get_pad_buttons() & 0xFFFFu));
}

void handle_mdec_trace_clear(int32_t id, const char*) {
    mdec_debug_clear();
    send_ok(id);
}

// The name on the left is what a client sends; the function beside it must take the id and the
// request text.
const DebugCommand kCommands[] = {
    {"mdec_state", handle_mdec_state},
    {"mdec_trace", handle_mdec_trace},
    {"fmv_state", handle_fmv_state},
    {"mdec_trace_clear", handle_mdec_trace_clear},
};

}  // namespace

// Makes the table reachable as one family, with its row count taken from the array size.
const DebugCommandFamily kDebugMdecCommands = {"MDEC and FMV state", kCommands, sizeof kCommands / sizeof kCommands[0]};
